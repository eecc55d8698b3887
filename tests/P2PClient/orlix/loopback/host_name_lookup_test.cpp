// A server string whose host name takes long to look up (a hosts file of the test's own that does
// not answer, PrivateHosts.h) holds only the thread that initialises with it.
#include "LoopbackSessions.h"
#include "P2PClient.h"
#include "PrivateHosts.h"
#include "QuickClientTimings.h"
#include "RendezvousServer.h"
#include "ServerString.h"
#include "UdpSocket.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

namespace {

using lumora::test::waitUntil;

// The device is registered through a server string of numeric addresses; it is then given one
// that names a host whose lookup does not end. Meanwhile the device stays registered and a phone
// still reaches it, and Shutdown ends the client instead of waiting for the lookup.
TEST(ClientHostNames, ALookupThatTakesLongHoldsNeitherTheKnownServersNorShutdown)
{
    platform::forceLoopbackOnly();
    lumora::test::SilentHosts hosts;
    const std::string why = hosts.run([&] {
        rendezvous::RendezvousOptions options;
        options.punchDelayMs = lumora::test::kQuickPunchDelayMs;
        std::unique_ptr<rendezvous::RendezvousServer> server = loopbacktest::startServer(options);
        ASSERT_NE(server, nullptr);
        P2PClient device;
        device.SetTimings(lumora::test::quickClientTimings());
        device.SetLoginInfo("cam-slow-name", "secret", P2PClient::kModeDevice);
        ASSERT_EQ(device.Initialize(server->serverString().c_str(), nullptr, nullptr, nullptr), 0);
        ASSERT_TRUE(server->waitRegistered("cam-slow-name", 15000));

        const std::string named =
            encodeServerString("[tovel,slow.lumora.test," + std::to_string(server->port()) + ",,,,]");
        auto initializing = std::async(std::launch::async, [&] {
            return device.Initialize(named.c_str(), nullptr, nullptr, nullptr);
        });
        struct Answer {
            lumora::test::SilentHosts& hosts;
            ~Answer() { hosts.answer(); }
        } answerAtTheEnd{hosts};
        ASSERT_TRUE(waitUntil([&] { return hosts.readerWaiting(); })) << "the name was never looked up";

        P2PClient phone;
        phone.SetTimings(lumora::test::quickClientTimings());
        ASSERT_EQ(phone.Initialize(server->serverString().c_str(), nullptr, nullptr, nullptr), 0);
        long elapsedMs = 0;
        const int handle = loopbacktest::connectWithin(phone, "cam-slow-name", 0, 15000, &elapsedMs);
        EXPECT_GE(handle, 0) << "the phone did not reach the device while it looked a name up";
        if (handle >= 0) {
            EXPECT_GE(loopbacktest::acceptSession(device), 0);
        }

        auto shuttingDown = std::async(std::launch::async, [&] { device.Shutdown(); });
        EXPECT_EQ(shuttingDown.wait_for(lumora::test::kWaitLimit), std::future_status::ready)
            << "Shutdown waited for the lookup";
        hosts.answer();
        // Shut down meanwhile: the late initialisation is refused.
        EXPECT_EQ(initializing.get(), -1);
        shuttingDown.wait();
        loopbacktest::shutDown(&phone, nullptr, server.get());
    });
    if (!why.empty())
        GTEST_SKIP() << "no hosts file of the test's own: " << why;
}

} // namespace
