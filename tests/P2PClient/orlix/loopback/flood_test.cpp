// Hostile datagrams at the rendezvous server's two ports and at a device while a phone connects,
// closes and connects again: random bytes, mutated handshake messages, and handshakes that take
// a slot and then send something other than the connection request. Every connect must still
// succeed, and the device must stay registered. The connect times with and without the flood
// are printed.
#include "LoopbackSessions.h"
#include "P2PClient.h"
#include "QuickClientTimings.h"
#include "P2PPeer.h"
#include "PeerDatagrams.h"
#include "PeerUtils.h"
#include "ReliabilityLayer.h"
#include "RendezvousServer.h"
#include "UdpSocket.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace P2PNet;

// Each connect of a cycle must end within 20 s. A connect that does not end in time makes cycle()
// return -1, as a failed connect does.
constexpr int kFloodCycleDeadlineMs = 20000;

using lumora::test::waitUntil;

// Sends hostile datagrams at a set of loopback ports from a few sockets of its own until stopped.
// Owns its thread; the pacing pause is flow control, not synchronisation.
class Flooder {
public:
    // The ports must not be empty, because run() picks each round's target by random() %
    // m_ports.size().
    explicit Flooder(std::vector<uint16_t> ports) : m_ports(std::move(ports)) {}
    // The destructor stops and joins the thread. A Flooder that leaves scope early, for example
    // after a failed assertion, therefore never destroys a joinable std::thread.
    ~Flooder() { stop(); }

    void start()
    {
        // The thread uses this, so the Flooder must outlive it; stop() and the destructor both
        // join. Call start() only once.
        m_thread = std::thread([this] { run(); });
    }
    void stop()
    {
        // run() checks the flag once per round, so the join waits for at most one round plus the 1
        // ms pause.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // Counts only datagrams that sendTo reported as sent, not every attempt.
    uint64_t sent() const { return m_sent.load(); }

private:
    // One sending socket, with the loopback port the system gave it when it was bound to port 0.
    struct Socket {
        platform::UdpSocket udp;
        uint16_t port = 0;
    };

    void send(Socket& from, uint16_t port, const uint8_t* data, std::size_t length)
    {
        if (from.udp.sendTo(data, length, platform::NetAddress::ipv4Loopback(port)) > 0)
            m_sent.fetch_add(1);
    }

    // Turns the test helper's open request into a byte vector that the caller can mutate or
    // resend.
    static std::vector<uint8_t> openRequest(uint64_t guid)
    {
        const BitStream out = lumora::test::OpenRequest(guid, kPeerProtocolVersion, 540);
        return std::vector<uint8_t>(out.GetData(), out.GetData() + out.GetNumberOfBytesUsed());
    }

    // A confirmation sent without answering any request. It names the target's own loopback port
    // and the given guid.
    static std::vector<uint8_t> openConfirm(uint64_t guid, uint16_t port)
    {
        BitStream out;
        out.WriteU8(ID_OPEN_CONFIRM);
        out.WriteBytesAligned(kOfflineMarker, 16);
        SystemAddress::FromIPv4(127, 0, 0, 1, port).Serialize(out);
        out.WriteU16(1200);
        out.WriteU64(guid);
        return std::vector<uint8_t>(out.GetData(), out.GetData() + out.GetNumberOfBytesUsed());
    }

    void run()
    {
        std::vector<std::unique_ptr<Socket>> sockets;
        // The datagrams come from up to eight source ports. A socket that fails to open or bind is
        // skipped, so there may be fewer.
        for (int i = 0; i < 8; ++i) {
            auto socket = std::make_unique<Socket>();
            if (socket->udp.open(platform::AddressFamily::IPv4) != platform::NetError::None ||
                socket->udp.bind(platform::NetAddress::ipv4Loopback(0)) != platform::NetError::None)
                continue;
            // Non-blocking, so the drain loop below returns as soon as nothing is waiting instead
            // of stalling the flood.
            socket->udp.setNonBlocking(true);
            platform::NetAddress local;
            socket->udp.localAddress(local);
            socket->port = local.port;
            sockets.push_back(std::move(socket));
        }
        // With no socket bound, nothing is sent and sent() stays 0.
        if (sockets.empty())
            return;
        // The fixed seed repeats the same kinds, targets and bytes in every run; only the timing
        // differs.
        std::mt19937 random(20261210);
        // junk is the scratch buffer for random datagrams: case 0 sends 1 to 1472 bytes of it, and
        // the default case sends 4 to 63.
        std::vector<uint8_t> junk(1472);
        uint8_t drain[1500];
        for (uint64_t round = 0; !m_stop.load(); ++round) {
            // The sockets take turns. With eight sockets, round 9 uses socket 1.
            Socket& from = *sockets[round % sockets.size()];
            const uint16_t port = m_ports[random() % m_ports.size()];
            // mt19937 yields 32 bits per draw, so two draws fill a 64-bit guid. A new guid each
            // round makes every message look like it comes from a new peer.
            const uint64_t guid = (static_cast<uint64_t>(random()) << 32) | random();
            // Five kinds of hostile traffic, each chosen about one round in five.
            switch (random() % 5) {
            case 0: { // random bytes
                // random() % 1472 is 0 to 1471, so the length is 1 to 1472 bytes.
                const std::size_t length = 1 + random() % junk.size();
                for (std::size_t i = 0; i < length; ++i)
                    junk[i] = static_cast<uint8_t>(random());
                send(from, port, junk.data(), length);
                break;
            }
            case 1: { // a mutated open request
                std::vector<uint8_t> request = openRequest(guid);
                // One to three flips. Each XORs a value from 1 to 255, which is never zero, so
                // each flip changes its byte.
                for (int flips = 1 + static_cast<int>(random() % 3); flips > 0; --flips)
                    request[random() % request.size()] ^= static_cast<uint8_t>(1 + random() % 255);
                send(from, port, request.data(), request.size());
                break;
            }
            case 2: { // a confirmation without a request
                const std::vector<uint8_t> confirm = openConfirm(guid, port);
                send(from, port, confirm.data(), confirm.size());
                break;
            }
            case 3: { // a whole handshake, then user data instead of the connection request
                const std::vector<uint8_t> request = openRequest(guid);
                send(from, port, request.data(), request.size());
                const std::vector<uint8_t> confirm = openConfirm(guid, port);
                send(from, port, confirm.data(), confirm.size());
                // A throwaway reliability layer frames the user message as reliable session data.
                // Update sends it at once through this round's socket. The layer is then dropped,
                // so nothing is resent and no answer is handled.
                ReliabilityLayer layer(1200 - 28, NowMicros());
                const SystemAddress target = SystemAddress::FromIPv4(127, 0, 0, 1, port);
                DatagramSender sender = [&](const uint8_t* data, uint32_t length) { send(from, port, data, length); };
                const uint8_t user[3] = {0x88, 1, 2};
                layer.Send(user, 24, SendPriority::Immediate, ReliabilityKind::Reliable, 0, NowMicros());
                layer.Update(target, sender, NowMicros(), 0, {});
                break;
            }
            default: { // something that looks like a reliability datagram
                const std::size_t length = 4 + random() % 60;
                for (std::size_t i = 0; i < length; ++i)
                    junk[i] = static_cast<uint8_t>(random());
                // Only the first byte's top bit is forced on; the remaining bytes stay random.
                junk[0] |= 0x80;
                send(from, port, junk.data(), length);
                break;
            }
            }
            // Answers are read and thrown away, so the sockets' buffers never fill.
            platform::NetAddress source;
            while (from.udp.receiveFrom(drain, sizeof drain, source) > 0) {
            }
            // Rounds 15, 31, 47 and so on pause for 1 ms, so the flood goes out in bursts of 16
            // datagrams.
            if (round % 16 == 15)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::vector<uint16_t> m_ports;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_sent{0};
    std::thread m_thread;
};

class Flood : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This server stays silent on lookups of ids it does not know.
        m_server = loopbacktest::startSilentServer();
        ASSERT_NE(m_server, nullptr);
        m_device = std::make_unique<P2PClient>();
        m_device->SetLoginInfo("cam-flood", "secret", P2PClient::kModeDevice);
        ASSERT_EQ(m_device->Initialize(m_server->serverString().c_str(), nullptr, nullptr, nullptr), 0);
        // The device must be registered before any cycle, or the first connect's time would
        // include its registration.
        ASSERT_TRUE(m_server->waitRegistered("cam-flood", 15000));
        m_phone = std::make_unique<P2PClient>();
        m_phone->SetLoginInfo("phone", "secret", P2PClient::kModeConnecting);
        ASSERT_EQ(m_phone->Initialize(m_server->serverString().c_str(), nullptr, nullptr, nullptr), 0);
        // Likewise, the phone's login is finished here so that no quiet cycle's time includes it.
        ASSERT_TRUE(waitUntil([&] { return m_phone->ServerState(0) == kServerLoggedIn; }));
    }

    // The test's Flooder is a local, so it is already stopped when this shutdown runs.
    void TearDown() override { loopbacktest::shutDown(m_phone.get(), m_device.get(), m_server.get()); }

    // One connect, a message each way and a close; the connect's milliseconds, or -1.
    long cycle()
    {
        long ms = 0;
        // ms receives the connect's duration, which is the value the cycle reports.
        const int handle = loopbacktest::connectWithin(*m_phone, "cam-flood", 0, kFloodCycleDeadlineMs, &ms);
        if (handle < 0)
            return -1;
        const int deviceHandle = loopbacktest::acceptSession(*m_device);
        // Carrying is tried only when the device accepted the session. A cycle counts only if
        // "ping" arrived.
        const bool carried = deviceHandle >= 0 && loopbacktest::carries(*m_phone, handle, *m_device, deviceHandle, "ping");
        m_phone->Close(handle);
        SessionInfo info{};
        // Waits until the device's Check stops returning 0 (the session is gone on its side), so
        // the next connect does not meet the old session.
        waitUntil([&] { return m_device->Check(deviceHandle, &info) != 0; });
        return carried ? ms : -1;
    }

    // Takes the times by value, so sorting leaves the caller's order alone. The median is the
    // upper middle: of 6 times, index 3. The vector must not be empty.
    static std::string summary(std::vector<long> times)
    {
        std::sort(times.begin(), times.end());
        return "median " + std::to_string(times[times.size() / 2]) + " ms, max " + std::to_string(times.back()) +
               " ms";
    }

    std::unique_ptr<rendezvous::RendezvousServer> m_server;
    std::unique_ptr<P2PClient> m_device;
    std::unique_ptr<P2PClient> m_phone;
};

TEST_F(Flood, ConnectsGoOnWhileHostileDatagramsArrive)
{
    constexpr int kCycles = 6;
    std::vector<long> quiet;
    for (int i = 0; i < kCycles; ++i) {
        const long ms = cycle();
        // A failure without the flood ends the test at once. Under the flood, EXPECT lets all six
        // cycles run.
        ASSERT_GE(ms, 0) << "quiet cycle " << i;
        quiet.push_back(ms);
    }

    // The targets are the server's port, the port above it (the server's second port), and the
    // device's own port.
    Flooder flooder({m_server->port(), static_cast<uint16_t>(m_server->port() + 1), m_device->BoundAddress().GetPort()});
    flooder.start();
    std::vector<long> flooded;
    for (int i = 0; i < kCycles; ++i) {
        const long ms = cycle();
        EXPECT_GE(ms, 0) << "cycle " << i << " under the flood";
        // Only successful cycles enter the flooded summary.
        if (ms >= 0)
            flooded.push_back(ms);
    }
    // Stopping first makes sent() final before it is printed.
    flooder.stop();
    EXPECT_TRUE(m_server->isRegistered("cam-flood"));
    EXPECT_EQ(m_phone->ServerState(0), kServerLoggedIn);
    // summary() indexes the vector, so at least one flooded cycle must have succeeded.
    ASSERT_FALSE(flooded.empty());
    std::printf("connect without flood: %s; under a flood of %llu datagrams: %s\n", summary(quiet).c_str(),
                static_cast<unsigned long long>(flooder.sent()), summary(flooded).c_str());
}

} // namespace
