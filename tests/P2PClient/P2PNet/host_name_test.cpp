// Host names where the peer core takes address texts: parsing (SystemAddress), the offline ping
// and the queued connection attempt. Names come from a hosts file of the test's own
// (PrivateHosts.h); under the loopback guard nothing else answers them.
#include "CaseName.h"
#include "MessageIdentifiers.h"
#include "P2PPeer.h"
#include "PrivateHosts.h"
#include "SystemAddress.h"
#include "TestPeer.h"
#include "UdpSocket.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

using namespace P2PNet;
using lumora::test::Received;
using lumora::test::TestPeer;
using lumora::test::waitUntil;

namespace {

constexpr char kHosts[] = "127.0.0.1 localhost\n"
                          "# the test's cameras\n"
                          "127.0.0.7\tcam.lumora.test cam4\n"
                          "::1 six.lumora.test\n"
                          "127.0.0.1 peer.lumora.test\n";

// Runs body with kHosts as /etc/hosts and the loopback guard on; skips the test when the hosts
// file cannot be the test's own.
#define WITH_TEST_HOSTS(body)                                                                              \
    do {                                                                                                   \
        platform::forceLoopbackOnly();                                                                     \
        const std::string why = lumora::test::withHostsText(kHosts, [&] body);                             \
        if (!why.empty())                                                                                  \
            GTEST_SKIP() << "no hosts file of the test's own: " << why;                                    \
    } while (false)

// ---- Parsing ----------------------------------------------------------------------------------

TEST(HostNameParsing, ParseDottedTakesTheNamesIPv4AddressAndKeepsThePort)
{
    WITH_TEST_HOSTS({
        SystemAddress a = SystemAddress::FromIPv4(1, 2, 3, 4, 5000);
        a.systemIndex = 3;
        ASSERT_TRUE(a.ParseDotted("cam.lumora.test"));
        EXPECT_EQ(a, SystemAddress::FromIPv4(127, 0, 0, 7, 5000));
        EXPECT_EQ(a.debugPort, 5000);
        EXPECT_EQ(a.systemIndex, 3);
        ASSERT_TRUE(a.ParseDotted("CAM4"));
        EXPECT_EQ(a, SystemAddress::FromIPv4(127, 0, 0, 7, 5000));

        // No IPv4 address, no such name: unassigned.
        EXPECT_FALSE(a.ParseDotted("six.lumora.test"));
        EXPECT_TRUE(a.IsUnassigned());
        a = SystemAddress::FromIPv4(1, 2, 3, 4, 5000);
        EXPECT_FALSE(a.ParseDotted("gone.lumora.test"));
        EXPECT_TRUE(a.IsUnassigned());
    });
}

struct NameCase {
    const char* text;
    int ipVersion;
    bool numericOnly;
    const char* expected;  // address text with port, or nullptr: does not parse
};

class HostNameParseWithPort : public ::testing::TestWithParam<NameCase> {};

TEST_P(HostNameParseWithPort, FollowsTheFamilyAsked)
{
    const NameCase c = GetParam();
    WITH_TEST_HOSTS({
        SystemAddress a = SystemAddress::FromIPv4(1, 2, 3, 4, 5);
        a.systemIndex = 9;
        const bool parsed = a.ParseWithPort(c.text, 32100, c.numericOnly, c.ipVersion);
        if (c.expected == nullptr) {
            EXPECT_FALSE(parsed);
            EXPECT_TRUE(a.IsUnassigned());
            return;
        }
        ASSERT_TRUE(parsed);
        EXPECT_EQ(a.ToString(true), c.expected);
        EXPECT_EQ(a.systemIndex, 9);
    });
}

INSTANTIATE_TEST_SUITE_P(
    SystemAddress, HostNameParseWithPort,
    ::testing::Values(NameCase{"cam.lumora.test", 4, false, "127.0.0.7|32100"},
                      NameCase{"cam.lumora.test", 0, false, "127.0.0.7|32100"},
                      // An IPv6 socket asks for IPv6 first, then takes what there is.
                      NameCase{"cam.lumora.test", 6, false, "127.0.0.7|32100"},
                      NameCase{"six.lumora.test", 6, false, "::1|32100"},
                      NameCase{"six.lumora.test", 0, false, "::1|32100"},
                      NameCase{"six.lumora.test", 4, false, nullptr},
                      NameCase{"gone.lumora.test", 0, false, nullptr},
                      NameCase{"localhost", 4, false, "127.0.0.1|32100"},
                      // Numeric texts parse as before, whatever numericOnly says.
                      NameCase{"127.0.0.9", 4, false, "127.0.0.9|32100"},
                      NameCase{"::1", 6, false, "::1|32100"},
                      // Callers that take numeric texts only never look a name up.
                      NameCase{"cam.lumora.test", 4, true, nullptr},
                      NameCase{"localhost", 0, true, nullptr}),
    [](const auto& paramInfo) {
        return lumora::test::caseName(paramInfo.param.text, "v", paramInfo.param.ipVersion,
                                      paramInfo.param.numericOnly ? "numeric" : "names");
    });

// ---- The peer ---------------------------------------------------------------------------------

constexpr lumora::test::Bind kLoopback{kWireFamilyIPv4, "127.0.0.1", 4, 4};

// The offline ping and the queued connection attempt take a host name: each reaches the peer
// the hosts file names; a name that does not resolve is told at once and nothing is queued.
TEST(PeerHostNames, PingAndConnectionAttemptReachTheNamedPeer)
{
    WITH_TEST_HOSTS({
        TestPeer caller{kLoopback};
        TestPeer named{kLoopback};
        ASSERT_TRUE(caller.started());
        ASSERT_TRUE(named.started());

        EXPECT_FALSE(caller->PingHost("gone.lumora.test", named.port(), false));
        ASSERT_TRUE(caller->PingHost("peer.lumora.test", named.port(), false));
        Received pong;
        ASSERT_TRUE(caller.takeId(ID_OFFLINE_PONG, &pong));
        EXPECT_EQ(pong.guid, named.guid());

        EXPECT_EQ(caller->ConnectByHostText("gone.lumora.test", named.port(), nullptr, 0),
                  ConnectResult::CannotResolveDomainName);
        EXPECT_EQ(caller->QueryLinkState(PeerTarget(SystemAddress::FromIPv4(127, 0, 0, 1, named.port()))),
                  LinkState::NotConnected);
        ASSERT_TRUE(lumora::test::connectPeers(caller, named, "peer.lumora.test"));
        EXPECT_EQ(caller->ConnectByHostText("peer.lumora.test", named.port(), nullptr, 0),
                  ConnectResult::AlreadyConnectedToEndpoint);
    });
}

// A lookup that takes long (here: a hosts file that does not answer) holds only the thread that
// asked: meanwhile the peer's update thread carries a link's messages, another ping goes out, and
// Stop ends the peer.
TEST(PeerHostNames, ALookupThatTakesLongHoldsOnlyItsCaller)
{
    platform::forceLoopbackOnly();
    lumora::test::SilentHosts hosts;
    const std::string why = hosts.run([&] {
        TestPeer caller{kLoopback};
        TestPeer other{kLoopback};
        ASSERT_TRUE(caller.started());
        ASSERT_TRUE(other.started());
        ASSERT_TRUE(lumora::test::connectPeers(caller, other, "127.0.0.1"));

        auto connecting = std::async(std::launch::async, [&] {
            return caller->ConnectByHostText("slow.lumora.test", 9, nullptr, 0);
        });
        struct Answer {
            lumora::test::SilentHosts& hosts;
            ~Answer() { hosts.answer(); }
        } answerAtTheEnd{hosts};
        ASSERT_TRUE(waitUntil([&] { return hosts.readerWaiting(); })) << "the name was never looked up";

        ASSERT_TRUE(caller.sendBytes({200, 1}, PeerTarget(other.guid())));
        EXPECT_TRUE(other.take([](const Received& r) { return r.id() == 200 && r.sub() == 1; }));
        EXPECT_TRUE(caller->PingHost("127.0.0.1", other.port(), false));
        EXPECT_TRUE(caller.takeId(ID_OFFLINE_PONG));

        auto stopping = std::async(std::launch::async, [&] { caller->Stop(0); });
        EXPECT_EQ(stopping.wait_for(lumora::test::kWaitLimit), std::future_status::ready)
            << "Stop waited for the lookup";
        EXPECT_EQ(connecting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

        hosts.answer();
        // The peer stopped while the name was looked up: the attempt is refused, not queued.
        EXPECT_EQ(connecting.get(), ConnectResult::CannotResolveDomainName);
        stopping.wait();
    });
    if (!why.empty())
        GTEST_SKIP() << "no hosts file of the test's own: " << why;
}

} // namespace
