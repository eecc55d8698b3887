// Close and connect again, by every path: the connect after a close must not lean on the link
// time-out (lengthened here to two minutes, so that a reconnect that waits for it fails the
// deadline of its cycle), and each new session carries data both ways.
#include "LoopbackSessions.h"
#include "MessageIdentifiers.h"
#include "P2PClient.h"
#include "PeerUtils.h"
#include "QuickClientTimings.h"
#include "RendezvousServer.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <ostream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kLongLinkTimeoutMs = 120000;
// A cycle that needs the link time-out or a second lookup round runs far past this.
constexpr int kCycleDeadlineMs = 20000;

using lumora::test::waitUntil;
using loopbacktest::carries;

struct ReconnectCase {
    const char* name;
    uint8_t natType;
    bool serverRelay;
    bool lanOnly;
    // The device keeps writing until the phone closes: the close then meets data of the
    // device's own that the phone has not acknowledged.
    bool deviceStreams;
    // Which side closes: the phone (true) or the device.
    bool phoneCloses;
};

void PrintTo(const ReconnectCase& c, std::ostream* out)
{
    *out << c.name;
}

class Reconnect : public ::testing::TestWithParam<ReconnectCase> {
protected:
    void SetUp() override
    {
        const ReconnectCase& c = GetParam();
        rendezvous::RendezvousOptions options;
        options.natType = c.natType;
        options.serverRelay = c.serverRelay;
        m_server = loopbacktest::startSilentServer(std::move(options));
        ASSERT_NE(m_server, nullptr);

        m_device = std::make_unique<P2PClient>();
        m_device->SetTimings(lumora::test::quickClientTimings());
        m_device->SetLinkTimeout(kLongLinkTimeoutMs);
        m_device->SetLoginInfo("cam-again", "secret", P2PClient::kModeDevice);
        ASSERT_EQ(m_device->Initialize(c.lanOnly ? "" : m_server->serverString().c_str(), nullptr, nullptr, nullptr),
                  0);
        if (!c.lanOnly) {
            ASSERT_TRUE(m_server->waitRegistered("cam-again", 15000));
        }

        m_phone = std::make_unique<P2PClient>();
        m_phone->SetTimings(lumora::test::quickClientTimings());
        m_phone->SetLinkTimeout(kLongLinkTimeoutMs);
        m_phone->SetLoginInfo("phone", "secret", P2PClient::kModeConnecting);
        ASSERT_EQ(m_phone->Initialize(m_server->serverString().c_str(), nullptr, nullptr, nullptr), 0);
        ASSERT_TRUE(waitUntil([&] { return m_phone->ServerState(0) == kServerLoggedIn; }));
        if (c.lanOnly)
            m_phone->SetLanSearchTarget("127.0.0.1", m_device->BoundAddress().GetPort());
    }

    void TearDown() override { loopbacktest::shutDown(m_phone.get(), m_device.get(), m_server.get()); }

    // The device side's handle of the next accepted session.
    int accept() { return loopbacktest::acceptSession(*m_device); }

    // A connect to the device within the cycle's deadline; its milliseconds are added to connectMs.
    int connect(bool lanOnly, std::vector<long>& connectMs)
    {
        long ms = 0;
        const int handle = loopbacktest::connectWithin(*m_phone, "cam-again", lanOnly ? 1 : 0, kCycleDeadlineMs, &ms);
        if (handle != loopbacktest::kConnectDidNotEnd)
            connectMs.push_back(ms);
        return handle;
    }

    // A connect within the cycle that the device accepts: both sides' handles of the session.
    void connectAndAccept(bool lanOnly, std::vector<long>& connectMs, int& handle, int& deviceHandle)
    {
        handle = connect(lanOnly, connectMs);
        ASSERT_NE(handle, loopbacktest::kConnectDidNotEnd) << "the connect did not end within its cycle";
        ASSERT_GE(handle, 0);
        deviceHandle = accept();
        ASSERT_GE(deviceHandle, 0);
    }

    std::unique_ptr<rendezvous::RendezvousServer> m_server;
    std::unique_ptr<P2PClient> m_device;
    std::unique_ptr<P2PClient> m_phone;
};

TEST_P(Reconnect, AConnectAfterACloseOpensAWorkingSessionAtOnce)
{
    const ReconnectCase& c = GetParam();
    constexpr int kCycles = 4;
    std::vector<long> connectMs;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        int handle = -1;
        int deviceHandle = -1;
        ASSERT_NO_FATAL_FAILURE(connectAndAccept(c.lanOnly, connectMs, handle, deviceHandle));
        ASSERT_TRUE(carries(*m_phone, handle, *m_device, deviceHandle, "ask " + std::to_string(cycle)));
        ASSERT_TRUE(carries(*m_device, deviceHandle, *m_phone, handle, "answer " + std::to_string(cycle)));

        std::atomic<bool> stopWriting{false};
        std::thread writer;
        if (c.deviceStreams)
            writer = std::thread([&] {
                const std::vector<char> block(8192, 's');
                while (!stopWriting.load() &&
                       m_device->Write(deviceHandle, 1, block.data(), static_cast<int>(block.size())) > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
        if (c.deviceStreams)
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // let data be in flight
        if (c.phoneCloses) {
            EXPECT_EQ(m_phone->Close(handle), 0);
            // The device learns of the close and drops the session. A session the server relays
            // has no link of its own to close: the device learns of it from the next hello.
            SessionInfo info{};
            if (!c.serverRelay) {
                EXPECT_TRUE(waitUntil([&] { return m_device->Check(deviceHandle, &info) != 0; }, std::chrono::milliseconds(kCycleDeadlineMs)));
            }
        } else {
            EXPECT_EQ(m_device->Close(deviceHandle), 0);
            SessionInfo info{};
            EXPECT_TRUE(waitUntil([&] { return m_phone->Check(handle, &info) != 0; }, std::chrono::milliseconds(kCycleDeadlineMs)));
        }
        stopWriting = true;
        if (writer.joinable())
            writer.join();
    }
    std::string times;
    for (long ms : connectMs)
        times += " " + std::to_string(ms);
    std::printf("connect times (ms):%s\n", times.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Orlix, Reconnect,
    ::testing::Values(ReconnectCase{"lan", 1, false, true, false, true},
                      ReconnectCase{"punched", 1, false, false, false, true},
                      ReconnectCase{"punchedDeviceStreaming", 1, false, false, true, true},
                      ReconnectCase{"punchedDeviceCloses", 1, false, false, false, false},
                      ReconnectCase{"forwarded", 4, false, false, false, true},
                      ReconnectCase{"forwardedDeviceStreaming", 4, false, false, true, true},
                      ReconnectCase{"serverRelay", 1, true, false, false, true}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

} // namespace

namespace {

// A session that failed while its link stayed up (here: the device writes a message larger than
// the phone's lowered channel queue limit, which no hold can make fit) is closed and connected
// again.
class ReconnectAfterFailure : public Reconnect {};

// The device has many megabytes in flight towards the failed session when it is dropped; under a
// loaded parallel run that takes a while to wind down. Still far below the two-minute link
// time-out that a connect waiting for it would need.
constexpr int kFailedCycleDeadlineMs = 60000;

TEST_P(ReconnectAfterFailure, AClosedFailedSessionConnectsAgain)
{
    const ReconnectCase& c = GetParam();
    m_phone->SetReceiveQueueLimit(65536);
    const int handle = m_phone->Connect("cam-again", 0);
    ASSERT_GE(handle, 0);
    const int deviceHandle = accept();
    ASSERT_GE(deviceHandle, 0);
    const std::vector<char> block(P2PClient::kMaxTransfer, 'f');
    int written = 0;
    while (m_phone->SessionError(handle) == 0 && written < 64 &&
           m_device->Write(deviceHandle, 2, block.data(), static_cast<int>(block.size())) > 0)
        ++written;
    ASSERT_TRUE(waitUntil([&] { return m_phone->SessionError(handle) < 0; }));

    if (c.phoneCloses) {
        EXPECT_EQ(m_phone->Close(handle), 0);
    }
    auto connect = std::async(std::launch::async, [&] { return m_phone->Connect("cam-again", 0); });
    if (connect.wait_for(std::chrono::milliseconds(kFailedCycleDeadlineMs)) != std::future_status::ready) {
        m_phone->ConnectBreak("cam-again");
        connect.get();
        FAIL() << "the connect did not end in time";
    }
    const int again = connect.get();
    ASSERT_GE(again, 0);
    const int deviceAgain = accept();
    ASSERT_GE(deviceAgain, 0);
    EXPECT_TRUE(carries(*m_phone, again, *m_device, deviceAgain, "ask again"));
    EXPECT_TRUE(carries(*m_device, deviceAgain, *m_phone, again, "answer again"));
}

// phoneCloses false: the connect follows the failure without a close.
INSTANTIATE_TEST_SUITE_P(Orlix, ReconnectAfterFailure,
                         ::testing::Values(ReconnectCase{"punchedClosed", 1, false, false, false, true},
                                           ReconnectCase{"punchedNotClosed", 1, false, false, false, false},
                                           ReconnectCase{"forwardedClosed", 4, false, false, false, true}),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

} // namespace

namespace {

// A link accepted after its session ended: under load, a search's connect that was still on its
// way when the session closed comes up afterwards. Its acceptance finds the session closed; if the
// link stayed up, the peer would refuse the next connect to that device, and that session would
// wait for an acceptance that has come and gone. The late link is dropped, and the next connect
// opens one of its own.
class ReconnectOverLiveLink : public Reconnect {
protected:
    // A session connected over the local network: both sides' handles, and the device's address
    // as the phone's link has it.
    void connectOverLan(int& handle, int& deviceHandle, P2PNet::SystemAddress& deviceAddress)
    {
        std::vector<long> connectMs;
        ASSERT_NO_FATAL_FAILURE(connectAndAccept(true, connectMs, handle, deviceHandle));
        const auto session = m_phone->SessionByHandle(handle);
        ASSERT_NE(session, nullptr);
        deviceAddress = session->remoteAddress();
    }

    // The acceptance of the phone's link to the device, as the peer hands it over.
    void deliverAcceptance(const P2PNet::SystemAddress& deviceAddress)
    {
        const uint8_t accepted[] = {P2PNet::ID_JOIN_ACCEPTED};
        IncomingMessage message;
        message.data = accepted;
        message.length = sizeof accepted;
        message.address = deviceAddress;
        message.guid = m_device->OwnGuid();
        m_phone->OnMessage(message);
    }

    // The next connect, started without looking at the link first (a connect that finds the link
    // up uses it, which would hide the stall), gets a link of its own and carries data both ways.
    void expectTheNextConnectWorks(int handle)
    {
        ASSERT_EQ(m_phone->BeginConnect("cam-again", 1), handle);
        ASSERT_TRUE(waitUntil([&] { return m_phone->SessionState(handle) == kSessionConnected; },
                              std::chrono::milliseconds(kCycleDeadlineMs)))
            << "the next connect never got a link; state " << m_phone->SessionState(handle);
        const int deviceAgain = accept();
        ASSERT_GE(deviceAgain, 0);
        EXPECT_TRUE(carries(*m_phone, handle, *m_device, deviceAgain, "over a new link"));
        EXPECT_TRUE(carries(*m_device, deviceAgain, *m_phone, handle, "and back"));
    }
};

// The session was broken off: it is closed and still knows the device's GUID.
TEST_P(ReconnectOverLiveLink, ALinkAcceptedAfterTheCloseDoesNotStallTheNextConnect)
{
    int handle = -1;
    int deviceHandle = -1;
    P2PNet::SystemAddress deviceAddress;
    ASSERT_NO_FATAL_FAILURE(connectOverLan(handle, deviceHandle, deviceAddress));
    // The session ends and its link stays up, as a late attempt's would; its acceptance comes now.
    ASSERT_EQ(m_phone->ConnectBreak("cam-again"), 0);
    deliverAcceptance(deviceAddress);
    expectTheNextConnectWorks(handle);
}

// The session failed: it has forgotten the device's GUID (as a closed one has), so that no
// session is found for the acceptance.
TEST_P(ReconnectOverLiveLink, ALinkAcceptedForNoSessionDoesNotStallTheNextConnect)
{
    m_phone->SetReceiveQueueLimit(65536);
    int handle = -1;
    int deviceHandle = -1;
    P2PNet::SystemAddress deviceAddress;
    ASSERT_NO_FATAL_FAILURE(connectOverLan(handle, deviceHandle, deviceAddress));
    // A message larger than the phone's channel queue fails the session; its link stays up.
    const std::vector<char> block(P2PClient::kMaxTransfer, 'f');
    ASSERT_GT(m_device->Write(deviceHandle, 2, block.data(), static_cast<int>(block.size())), 0);
    ASSERT_TRUE(waitUntil([&] { return m_phone->SessionError(handle) < 0; }));
    deliverAcceptance(deviceAddress);
    expectTheNextConnectWorks(handle);
}

// Two attempts to the device at once (a search's answer starts one while an earlier one is still
// on its way): the second is refused because the first's link is up, and the session takes that
// link on the refusal. The first's acceptance, which comes after, is for the same link: the
// session says no second hello on it, which would have the device replace the session it has
// just accepted.
TEST_P(ReconnectOverLiveLink, TheAcceptanceOfTheLinkASessionAlreadyUsesSaysNoSecondHello)
{
    int handle = -1;
    int deviceHandle = -1;
    P2PNet::SystemAddress deviceAddress;
    ASSERT_NO_FATAL_FAILURE(connectOverLan(handle, deviceHandle, deviceAddress));
    deliverAcceptance(deviceAddress);
    EXPECT_TRUE(carries(*m_phone, handle, *m_device, deviceHandle, "still the same session"));
    EXPECT_TRUE(carries(*m_device, deviceHandle, *m_phone, handle, "and back"));
}

INSTANTIATE_TEST_SUITE_P(Orlix, ReconnectOverLiveLink,
                         ::testing::Values(ReconnectCase{"lan", 1, false, true, false, true}),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

} // namespace

namespace {

// Threads, open descriptors and resident memory of this process, from /proc.
struct ProcessUse {
    long threads = 0;
    long descriptors = 0;
    long residentKb = 0;
};

ProcessUse processUse()
{
    ProcessUse use;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            std::sscanf(line, "Threads: %ld", &use.threads);
            std::sscanf(line, "VmRSS: %ld", &use.residentKb);
        }
        std::fclose(status);
    }
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++use.descriptors;
    return use;
}

// Two hundred connect-close cycles by one path: every one succeeds, and the process ends them with
// as many threads and descriptors as it had after the first few. The connect times (first,
// median, max) and the resident memory are printed.
class ReconnectLoop : public Reconnect {};

TEST_P(ReconnectLoop, TwoHundredCyclesLeaveThreadsAndDescriptorsFlat)
{
    const ReconnectCase& c = GetParam();
    constexpr int kCycles = 200;
    constexpr int kWarmUp = 10;
    std::vector<long> connectMs;
    ProcessUse warm;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        if (cycle == kWarmUp)
            warm = processUse();
        int handle = -1;
        int deviceHandle = -1;
        ASSERT_NO_FATAL_FAILURE(connectAndAccept(c.lanOnly, connectMs, handle, deviceHandle));
        ASSERT_TRUE(carries(*m_phone, handle, *m_device, deviceHandle, "cycle " + std::to_string(cycle)));
        ASSERT_EQ(m_phone->Close(handle), 0);
        SessionInfo info{};
        if (!c.serverRelay) {
            ASSERT_TRUE(waitUntil([&] { return m_device->Check(deviceHandle, &info) != 0; }, std::chrono::milliseconds(kCycleDeadlineMs)));
        }
        m_device->Close(deviceHandle);
    }
    // The device side reaps closed sessions on its housekeeping pass; what is left settles there.
    m_device->HousekeepingPass(P2PNet::NowMillis() + 60000);
    const ProcessUse last = processUse();
    EXPECT_LE(last.threads, warm.threads);
    EXPECT_LE(last.descriptors, warm.descriptors);
    std::vector<long> sorted = connectMs;
    std::sort(sorted.begin(), sorted.end());
    std::printf("%s: first connect %ld ms, then median %ld ms, max %ld ms over %d cycles; RSS %ld kB after %d "
                "cycles, %ld kB after %d; threads %ld then %ld; descriptors %ld then %ld\n",
                c.name, connectMs.front(), sorted[sorted.size() / 2], sorted.back(), kCycles, warm.residentKb, kWarmUp,
                last.residentKb, kCycles, warm.threads, last.threads, warm.descriptors, last.descriptors);
}

INSTANTIATE_TEST_SUITE_P(Orlix, ReconnectLoop,
                         ::testing::Values(ReconnectCase{"lan", 1, false, true, false, true},
                                           ReconnectCase{"punched", 1, false, false, false, true},
                                           ReconnectCase{"forwarded", 4, false, false, false, true},
                                           ReconnectCase{"serverRelay", 1, true, false, false, true}),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

} // namespace
