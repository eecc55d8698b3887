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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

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

// ---- Every operation of the peer that takes a host text -------------------------------------

// A bare loopback socket at 127.0.0.1 (peer.lumora.test in the hosts file), which takes whatever
// arrives: the datagrams an operation sent, seen as they went out.
class Listener {
public:
    Listener()
    {
        m_open = m_socket.openAndBind("127.0.0.1", 0, platform::AddressFamily::IPv4) == platform::NetError::None &&
                 m_socket.setNonBlocking(true) == platform::NetError::None;
        platform::NetAddress local;
        if (m_open && m_socket.localAddress(local) == platform::NetError::None)
            m_port = local.port;
    }
    bool open() const { return m_open && m_port != 0; }
    uint16_t port() const { return m_port; }

    // The next datagram, or an empty one at the deadline.
    std::vector<uint8_t> next()
    {
        std::vector<uint8_t> datagram;
        waitUntil([&] {
            uint8_t buffer[2048];
            platform::NetAddress from;
            const int n = m_socket.receiveFrom(buffer, sizeof buffer, from);
            if (n > 0)
                datagram.assign(buffer, buffer + n);
            return n > 0;
        });
        return datagram;
    }

private:
    platform::UdpSocket m_socket;
    bool m_open = false;
    uint16_t m_port = 0;
};

// The out-of-band header in front of raw data: id, sender's GUID, offline marker.
constexpr std::size_t kOutOfBandHeader = 1 + 8 + 16;
constexpr int kReportsNothing = -1;

// One operation that takes a host text and a port: how to call it (its result as an int, or
// kReportsNothing for one that reports nothing), its result when it sent and when the name did
// not resolve, and how what it sends looks.
struct HostSlot {
    const char* name;
    int (*call)(P2PPeer& peer, const char* host, uint16_t port);
    int whenSent;
    int whenUnresolved;
    bool (*isItsDatagram)(const std::vector<uint8_t>& datagram);

    friend void PrintTo(const HostSlot& slot, std::ostream* out) { *out << slot.name; }
};

bool isOpenRequest(const std::vector<uint8_t>& d)
{
    return !d.empty() && d[0] == ID_OPEN_REQUEST;
}

const HostSlot kHostSlots[] = {
    {"PingHost",
     [](P2PPeer& peer, const char* host, uint16_t port) { return int{peer.PingHost(host, port, false)}; }, 1, 0,
     [](const std::vector<uint8_t>& d) { return !d.empty() && d[0] == ID_OFFLINE_PING; }},
    {"ConnectByHostText",
     [](P2PPeer& peer, const char* host, uint16_t port) {
         return static_cast<int>(peer.ConnectByHostText(host, port, nullptr, 0, nullptr, 0, 1));
     },
     static_cast<int>(ConnectResult::AttemptStarted), static_cast<int>(ConnectResult::CannotResolveDomainName),
     isOpenRequest},
    {"ConnectThroughSocket",
     [](P2PPeer& peer, const char* host, uint16_t port) {
         std::vector<PlatformSocket*> sockets;
         peer.QuerySockets(sockets);
         if (sockets.empty())
             return -2;
         return static_cast<int>(peer.ConnectThroughSocket(host, port, nullptr, 0, sockets.front(), nullptr, 1));
     },
     static_cast<int>(ConnectResult::AttemptStarted), static_cast<int>(ConnectResult::CannotResolveDomainName),
     isOpenRequest},
    {"SendRawToHost",
     [](P2PPeer& peer, const char* host, uint16_t port) { return int{peer.SendRawToHost(host, port, "raw", 3)}; },
     1, 0,
     [](const std::vector<uint8_t>& d) {
         return d.size() == kOutOfBandHeader + 3 && d[0] == ID_OUT_OF_BAND &&
                std::string(d.begin() + kOutOfBandHeader, d.end()) == "raw";
     }},
    {"SendAdvertisement",
     [](P2PPeer& peer, const char* host, uint16_t port) {
         peer.SendAdvertisement(host, port, "ad", 2);
         return kReportsNothing;
     },
     kReportsNothing, kReportsNothing,
     [](const std::vector<uint8_t>& d) {
         return d.size() == kOutOfBandHeader + 3 && d[0] == ID_OUT_OF_BAND && d[kOutOfBandHeader] == ID_ADVERTISE;
     }},
    {"SendTtlProbe",
     [](P2PPeer& peer, const char* host, uint16_t port) {
         peer.SendTtlProbe(host, port, 2);
         return kReportsNothing;
     },
     kReportsNothing, kReportsNothing, [](const std::vector<uint8_t>& d) { return d == std::vector<uint8_t>{0x00, 0x01}; }},
};

class PeerHostSlots : public ::testing::TestWithParam<HostSlot> {};

// Each operation sends to the host a name stands for; a name that does not resolve gives the
// operation's failure result and sends nothing (the first datagram after it is the marker sent
// next).
TEST_P(PeerHostSlots, ANameReachesItsHostAndOneThatDoesNotResolveSendsNothing)
{
    const HostSlot slot = GetParam();
    WITH_TEST_HOSTS({
        TestPeer caller{kLoopback};
        Listener listener;
        ASSERT_TRUE(caller.started());
        ASSERT_TRUE(listener.open());

        EXPECT_EQ(slot.call(caller.peer(), "gone.lumora.test", listener.port()), slot.whenUnresolved);
        ASSERT_TRUE(caller->SendRawTo(SystemAddress::FromIPv4(127, 0, 0, 1, listener.port()), "marker", 6));
        const std::vector<uint8_t> first = listener.next();
        EXPECT_EQ(std::string(first.begin() + static_cast<std::ptrdiff_t>(std::min(first.size(), kOutOfBandHeader)),
                              first.end()),
                  "marker")
            << "something went out for a name that does not resolve";

        EXPECT_EQ(slot.call(caller.peer(), "peer.lumora.test", listener.port()), slot.whenSent);
        const std::vector<uint8_t> sent = listener.next();
        EXPECT_TRUE(slot.isItsDatagram(sent)) << "nothing (or something else) reached the named host: "
                                              << sent.size() << " bytes";
    });
}

// A lookup that takes long holds only the thread that asked, whichever operation asked: Stop
// ends the peer meanwhile, and the operation, once the lookup fails, sends nothing through the
// sockets Stop deleted.
TEST_P(PeerHostSlots, ALookupThatTakesLongHoldsOnlyItsCaller)
{
    const HostSlot slot = GetParam();
    platform::forceLoopbackOnly();
    lumora::test::SilentHosts hosts;
    const std::string why = hosts.run([&] {
        TestPeer caller{kLoopback};
        ASSERT_TRUE(caller.started());
        auto calling = std::async(std::launch::async, [&] { return slot.call(caller.peer(), "slow.lumora.test", 9); });
        struct Answer {
            lumora::test::SilentHosts& hosts;
            ~Answer() { hosts.answer(); }
        } answerAtTheEnd{hosts};
        ASSERT_TRUE(waitUntil([&] { return hosts.readerWaiting(); })) << "the name was never looked up";

        auto stopping = std::async(std::launch::async, [&] { caller->Stop(0); });
        EXPECT_EQ(stopping.wait_for(lumora::test::kWaitLimit), std::future_status::ready)
            << "Stop waited for the lookup";
        EXPECT_EQ(calling.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
        hosts.answer();
        EXPECT_EQ(calling.get(), slot.whenUnresolved);
        stopping.wait();
    });
    if (!why.empty())
        GTEST_SKIP() << "no hosts file of the test's own: " << why;
}

INSTANTIATE_TEST_SUITE_P(P2PPeer, PeerHostSlots, ::testing::ValuesIn(kHostSlots), lumora::test::CaseName{});

} // namespace
