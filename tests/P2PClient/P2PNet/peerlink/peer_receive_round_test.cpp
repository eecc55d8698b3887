// Rounds on the receive threads: a socket's receive thread runs the round for the datagrams it
// read when no other round is on its way, so a message reaches Receive while the update thread
// is held; datagrams read while another thread's round runs wait for it and are handled after it,
// without the update thread's timer; and a Stop while datagrams keep arriving, with rounds on the
// receive thread under way, returns, loses nothing delivered before it, and leaves a peer that
// starts and connects again.
#include "support/PeerLinkHarness.h"
#include "support/RoundGate.h"

#include "PeerPlugin.h"
#include "PeerUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace peerlink {
namespace {

using namespace P2PNet;

// Messages of the tests: small ones around one that is split into several datagrams.
std::vector<std::vector<uint8_t>> messages()
{
    std::vector<std::vector<uint8_t>> out;
    for (uint32_t i = 0; i < 40; ++i)
        out.push_back(patternBytes(i == 20 ? 6000 : 24 + i * 7, kUserMessage, i));
    return out;
}

// Where the receiver's round is held while the messages come in, and whether they reach Receive
// meanwhile.
enum class Hold {
    UpdateThread,         // the update thread waits in its cycle hook: the receive thread runs rounds
    RoundOnAnotherThread, // another thread's round waits in a plug-in: nothing can run a round
};

struct HoldCase {
    const char* name;
    Hold hold;
    bool arriveWhileHeld;
};

class PeerReceiveRound : public ::testing::TestWithParam<HoldCase> {};

TEST_P(PeerReceiveRound, MessagesReachReceiveWithoutTheRoundTimer)
{
    const HoldCase& c = GetParam();
    Gate cycleGate;  // outlives the server, whose update thread may pass it
    TestPeer server;
    TestPeer client;
    MarkerGate& marker = server.add<MarkerGate>();
    std::optional<Connection> made = startAndConnect(server, client);
    ASSERT_TRUE(made.has_value());
    P2PPeerTestHooks::SetRoundWaitMicros(server.peer(), kNoTimerMicros);

    Gate& gate = c.hold == Hold::UpdateThread ? cycleGate : marker.gate;
    std::future<void> heldRound;
    gate.Arm();
    if (c.hold == Hold::UpdateThread) {
        server->SetCycleHook(&passGate, &cycleGate);
        // The update thread comes to its hook once the round it may be in has ended.
        server->PingConnected(made->incoming.address);
    } else {
        // The update thread sleeps on its long timer: only a wake-up brings it to the datagrams.
        server->PingConnected(made->incoming.address);
        ASSERT_TRUE(server.waitUntil([&] {
            return P2PPeerTestHooks::UpdateThreadWakeMicros(server.peer()) > NowMicros() + kNoTimerMicros / 2;
        }));
        heldRound = std::async(std::launch::async, [&] {
            P2PPeerTestHooks::ProcessDatagram(server.peer(), kRoundMarker, sizeof kRoundMarker, made->incoming.address);
        });
    }
    ASSERT_TRUE(gate.WaitHolding());

    auto bytesSent = [&] {
        ReliabilityStatistics statistics;
        return client->LinkStatistics(made->accepted.address, &statistics) != nullptr
                   ? statistics.total[static_cast<int>(LayerCounter::BytesSent)]
                   : 0;
    };
    const uint64_t sentBefore = bytesSent();
    const std::vector<std::vector<uint8_t>> sent = messages();
    uint64_t sentBytes = 0;
    for (const std::vector<uint8_t>& message : sent) {
        ASSERT_TRUE(client.sendBytes(message, PeerTarget(made->accepted.guid, made->accepted.address)));
        sentBytes += message.size();
    }
    auto allArrived = [&] { return server.countId(kUserMessage) == sent.size(); };
    if (c.arriveWhileHeld) {
        EXPECT_TRUE(server.waitUntil(allArrived)) << server.countId(kUserMessage) << " of " << sent.size();
        EXPECT_TRUE(gate.Holding()) << "the hold ended before the messages arrived";
    } else {
        // Every message has left the client once and the server's receive thread has read them
        // and left them for the round after the held one. The client sends nothing more, so no
        // later datagram starts a round on the receive thread: the datagrams already read wait
        // for the update thread.
        EXPECT_TRUE(client.waitUntil([&] {
            return bytesSent() >= sentBefore + sentBytes && P2PPeerTestHooks::QueuedDatagrams(server.peer()) > 0;
        }));
        // A round counts its data as sent before it hands the datagrams to the socket: a round
        // of our own waits for one on its way to end, so that the loss below drops none of them.
        client->UpdateCycle();
        P2PPeerTestHooks::SetSendLoss(client.peer(), 1.0);
        EXPECT_EQ(server.countId(kUserMessage), 0u);
    }
    gate.Release();
    if (heldRound.valid())
        heldRound.get();
    EXPECT_TRUE(server.waitUntil(allArrived)) << server.countId(kUserMessage) << " of " << sent.size();

    std::vector<std::vector<uint8_t>> got;
    for (const Received& r : server.received())
        if (r.id() == kUserMessage)
            got.push_back(r.data);
    EXPECT_TRUE(got == sent) << "messages out of order or damaged";
}

INSTANTIATE_TEST_SUITE_P(
    Loopback, PeerReceiveRound,
    ::testing::Values(HoldCase{"update_thread_held", Hold::UpdateThread, true},
                      HoldCase{"round_busy_on_another_thread", Hold::RoundOnAnotherThread, false}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// ---- Stop while datagrams keep arriving ----------------------------------------------------------

// Once armed, holds the round that pushes the next message for Receive until the peer has begun
// to stop, then asks the peer for its socket's address, as a plug-in may from any callback.
struct QueryWhileStopping : PeerPlugin {
    std::atomic<bool> armed{false};
    std::atomic<bool> stopping{false};
    std::atomic<bool> asked{false};
    std::atomic<bool> sawSocket{false};
    P2PPeerInterface* peer = nullptr;

    void PeerStopping() override { stopping = true; }
    void OnPushBack(const uint8_t*, uint32_t, const SystemAddress&) override
    {
        if (!armed.exchange(false))
            return;
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while ((!stopping || peer->IsRunning()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        sawSocket = !peer->GetBoundAddress(0).IsUnassigned();
        asked = true;
    }
};

struct StopCase {
    const char* name;
    bool pluginQueries;  // a round under way when the stop begins asks the peer for its socket
};

class PeerStopWhileReceiving : public ::testing::TestWithParam<StopCase> {};

// Runs stop on a thread of its own and waits for it up to kDeadline; a stop that does not return
// ends the program, as nothing more can run.
void stopWithin(TestPeer& peer)
{
    auto done = std::async(std::launch::async, [&] { peer->Stop(0, 0, SendPriority::Low); });
    if (done.wait_for(kDeadline) != std::future_status::ready) {
        std::fprintf(stderr, "the stop did not return\n");
        std::_Exit(1);
    }
    done.get();
}

TEST_P(PeerStopWhileReceiving, StopReturnsAndLosesNothingDelivered)
{
    const StopCase& c = GetParam();
    TestPeer server;
    TestPeer client;
    QueryWhileStopping& query = server.add<QueryWhileStopping>();
    query.peer = &server.peer();
    std::optional<Connection> made = startAndConnect(server, client);
    ASSERT_TRUE(made.has_value());
    const PeerTarget toServer(made->accepted.guid, made->accepted.address);

    // Numbered messages, as fast as the client takes them, until the server has stopped.
    std::atomic<bool> flooding{true};
    std::atomic<uint32_t> sentCount{0};
    std::thread flood([&] {
        std::vector<uint8_t> message(64, 0);
        message[0] = kUserMessage;
        for (uint32_t n = 0; flooding && n < 200'000; ++n) {
            std::memcpy(message.data() + 1, &n, sizeof n);
            if (!client.sendBytes(message, toServer))
                break;
            sentCount = n + 1;
            if (n % 64 == 63)
                std::this_thread::yield();
        }
    });
    server.startPump();
    ASSERT_TRUE(lumora::test::waitUntil([&] { return server.countId(kUserMessage) >= 200; }));
    if (c.pluginQueries) {
        // The round that pushes the next message waits in the plug-in for the stop.
        query.armed = true;
        ASSERT_TRUE(lumora::test::waitUntil([&] { return !query.armed.load(); }));
    }
    stopWithin(server);
    flooding = false;
    flood.join();
    server.stopPump();
    EXPECT_FALSE(server->IsRunning());
    if (c.pluginQueries) {
        EXPECT_TRUE(query.asked.load());
        EXPECT_TRUE(query.sawSocket.load()) << "the sockets went while a round was under way";
    }

    // What reached Receive before the stop came whole and in order: 0, 1, 2, ...
    uint32_t expected = 0;
    for (const Received& r : server.received()) {
        if (r.id() != kUserMessage)
            continue;
        uint32_t n = 0;
        ASSERT_EQ(r.data.size(), 64u);
        std::memcpy(&n, r.data.data() + 1, sizeof n);
        ASSERT_EQ(n, expected) << "a message was lost, repeated or overtaken";
        ++expected;
    }
    EXPECT_GE(expected, 200u);

    // The stopped peer starts again and takes a new connection.
    TestPeer second;
    std::optional<Connection> again = startAndConnect(server, second);
    ASSERT_TRUE(again.has_value());
    const std::vector<uint8_t> last = patternBytes(100, kUserMessage, 7);
    ASSERT_TRUE(second.sendBytes(last, PeerTarget(again->accepted.guid, again->accepted.address)));
    EXPECT_TRUE(server.saw([&](const Received& r) { return r.data == last; }));
}

INSTANTIATE_TEST_SUITE_P(Loopback, PeerStopWhileReceiving,
                         ::testing::Values(StopCase{"flood", false}, StopCase{"plugin_queries_in_a_round", true}),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

} // namespace
} // namespace peerlink
