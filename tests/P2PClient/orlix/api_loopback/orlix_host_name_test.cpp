// A server string that names its rendezvous servers by host name, through the Orlix_* exports:
// the names come from a hosts file of the test's own (PrivateHosts.h), and the caller's side
// (libTovel) and the device side (a P2PClient of this program) find each other through them.
#include "LoopbackSessions.h"
#include "Orlix.h"
#include "P2PClient.h"
#include "PrivateHosts.h"
#include "QuickClientTimings.h"
#include "RendezvousServer.h"
#include "SystemAddress.h"
#include "UdpSocket.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <sys/socket.h>

namespace {

using lumora::test::waitUntil;

// The IPv4 address a server record holds, as an IPv4 address whatever the socket's family.
P2PNet::SystemAddress serverIPv4(const P2PClient& client, int index)
{
    P2PNet::SystemAddress address = client.ServerAddress(index, 4);
    address.MatchSocketFamily(AF_INET);
    return address;
}

// Server 0 is named by a host name no hosts file knows, server 1 by one the test's hosts file
// gives: the first is left without an address, the second takes the name's address, and the
// device registers there and the caller finds it there.
TEST(OrlixHostNames, ServersNamedByHostNameMeetAndAnUnknownNameIsLeftOut)
{
    // libTovel keeps its own copy of the loopback guard, which only the environment turns on.
    const char* guard = std::getenv("LUMORA_LOOPBACK_ONLY");
    if (guard == nullptr || guard[0] == '\0')
        GTEST_SKIP() << "runs under the loopback guard only (LUMORA_LOOPBACK_ONLY=1): the name that does not "
                        "resolve must not reach a resolver";
    platform::forceLoopbackOnly();
    const std::string why = lumora::test::withHostsText(
        "127.0.0.1 localhost\n# rendezvous servers\n127.0.0.1\trdv.lumora.test rdv\n", [] {
            rendezvous::RendezvousOptions options;
            options.punchDelayMs = lumora::test::kQuickPunchDelayMs;
            options.plainList = [](uint16_t port) {
                const std::string p = std::to_string(port);
                return "[tovel,gone.lumora.test," + p + ",rdv.lumora.test," + p + ",,]";
            };
            std::unique_ptr<rendezvous::RendezvousServer> server = loopbacktest::startServer(options);
            ASSERT_NE(server, nullptr);
            const std::string serverString = server->serverString();

            P2PClient device;
            device.SetTimings(lumora::test::quickClientTimings());
            device.SetLoginInfo("cam-named", "secret", P2PClient::kModeDevice);
            ASSERT_EQ(device.Initialize(serverString.c_str(), nullptr, nullptr, nullptr), 0);
            EXPECT_TRUE(serverIPv4(device, 0).IsUnassigned());
            EXPECT_EQ(serverIPv4(device, 1), P2PNet::SystemAddress::FromIPv4(127, 0, 0, 1, server->port()));
            EXPECT_TRUE(serverIPv4(device, 2).IsUnassigned());
            ASSERT_TRUE(server->waitRegistered("cam-named", 15000)) << "the device never registered";

            ASSERT_EQ(Orlix_Initialize(serverString.c_str()), 0);
            struct DeInitialize {
                ~DeInitialize() { Orlix_DeInitialize(); }
            } deInitializeAtTheEnd;
            const int handle = Orlix_Connect("cam-named", 1, 0);
            EXPECT_GE(handle, 0) << "the caller did not find the device";
            if (handle >= 0) {
                const int deviceHandle = loopbacktest::acceptSession(device);
                ASSERT_GE(deviceHandle, 0);
                ASSERT_EQ(Orlix_Write(handle, 0, "login", 5), 5);
                char buffer[16];
                int length = 0;
                EXPECT_TRUE(waitUntil([&] {
                    length = sizeof(buffer);
                    return device.Read(deviceHandle, 0, buffer, &length, 0) == 0 && length > 0;
                }));
                EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(length > 0 ? length : 0)), "login");
            }
            loopbacktest::shutDown(nullptr, &device, server.get());
        });
    if (!why.empty())
        GTEST_SKIP() << "no hosts file of the test's own: " << why;
}

} // namespace
