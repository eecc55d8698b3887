// Immediate sends on the caller's thread: on a quiet peer a send of priority Immediate leaves on
// the thread that makes it, so it reaches the remote while the sender's update thread is held;
// a send queued before it (another priority, or a round busy on another thread) keeps it behind,
// in order; a plug-in that sends from inside a round does not block itself; and a stop while
// another thread keeps sending returns.
#include "support/PeerLinkHarness.h"
#include "support/RoundGate.h"

#include "PeerPlugin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace peerlink {
namespace {

using namespace P2PNet;

bool send(TestPeer& from, const std::vector<uint8_t>& bytes, SendPriority priority, const PeerTarget& to)
{
    return from->SendBytes(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), priority,
                           ReliabilityKind::ReliableOrdered, 0, to, false) != 0;
}

std::vector<std::vector<uint8_t>> userMessages(TestPeer& peer)
{
    std::vector<std::vector<uint8_t>> got;
    for (const Received& r : peer.received())
        if (r.id() == kUserMessage)
            got.push_back(r.data);
    return got;
}

// Two connected peers on IPv4 loopback; the client is the sender of every test.
class PeerImmediateSend : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::optional<Connection> made = startAndConnect(server, client);
        ASSERT_TRUE(made.has_value());
        link = *made;
        target = PeerTarget(link.accepted.guid, link.accepted.address);
        P2PPeerTestHooks::SetRoundWaitMicros(client.peer(), kNoTimerMicros);
    }

    // Holds the client's update thread in its cycle hook until gate is released.
    void holdUpdateThread()
    {
        cycleGate.Arm();
        client->SetCycleHook(&passGate, &cycleGate);
        // The update thread comes to its hook once the round it may be in has ended.
        client->PingConnected(link.accepted.address);
        ASSERT_TRUE(cycleGate.WaitHolding());
        // The ping that brought it there is a queued command: a round on this thread sends it,
        // so that nothing waits in the queue.
        client->UpdateCycle();
    }

    Gate cycleGate;  // outlives the client, whose update thread may pass it
    TestPeer server;
    TestPeer client;
    Connection link;
    PeerTarget target;
};

TEST_F(PeerImmediateSend, LeavesOnTheCallersThreadWhileTheUpdateThreadIsHeld)
{
    holdUpdateThread();
    const std::vector<uint8_t> message = patternBytes(64, kUserMessage, 1);
    ASSERT_TRUE(send(client, message, SendPriority::Immediate, target));
    EXPECT_TRUE(server.waitUntil([&] { return server.countId(kUserMessage) == 1; }))
        << "an Immediate send waited for the sender's update thread";
    cycleGate.Release();
    ASSERT_TRUE(server.waitUntil([&] { return server.countId(kUserMessage) == 1; }));
    EXPECT_EQ(userMessages(server), std::vector<std::vector<uint8_t>>{message});
}

// A send queued before the Immediate one (on the same ordering channel) comes first, whatever
// held it; once the hold ends both arrive, in the order they were sent.
struct QueuedFirstCase {
    const char* name;
    bool roundOnAnotherThread;  // held: another thread's round (else the update thread)
    SendPriority first;         // the priority of the send made before the Immediate one
};

class PeerImmediateSendBehindQueued : public PeerImmediateSend,
                                      public ::testing::WithParamInterface<QueuedFirstCase> {};

TEST_P(PeerImmediateSendBehindQueued, KeepsItsPlaceBehindWhatWasQueuedFirst)
{
    const QueuedFirstCase& c = GetParam();
    std::future<void> heldRound;
    Gate* gate = &cycleGate;
    if (c.roundOnAnotherThread) {
        MarkerGate& marker = client.add<MarkerGate>();
        gate = &marker.gate;
        marker.gate.Arm();
        heldRound = std::async(std::launch::async, [&] {
            P2PPeerTestHooks::ProcessDatagram(client.peer(), kRoundMarker, sizeof kRoundMarker, link.accepted.address);
        });
        ASSERT_TRUE(marker.gate.WaitHolding());
    } else {
        holdUpdateThread();
    }
    const std::vector<std::vector<uint8_t>> sent = {patternBytes(40, kUserMessage, 2),
                                                    patternBytes(3000, kUserMessage, 3),
                                                    patternBytes(50, kUserMessage, 4)};
    ASSERT_TRUE(send(client, sent[0], c.first, target));
    ASSERT_TRUE(send(client, sent[1], SendPriority::Immediate, target));
    ASSERT_TRUE(send(client, sent[2], SendPriority::Immediate, target));
    gate->Release();
    if (heldRound.valid())
        heldRound.get();
    // The first queued send woke the update thread, which takes them all once let go.
    ASSERT_TRUE(server.waitUntil([&] { return server.countId(kUserMessage) == sent.size(); }))
        << server.countId(kUserMessage) << " of " << sent.size();
    EXPECT_TRUE(userMessages(server) == sent) << "messages out of order or damaged";
}

INSTANTIATE_TEST_SUITE_P(
    Loopback, PeerImmediateSendBehindQueued,
    ::testing::Values(QueuedFirstCase{"high_priority_send_first", false, SendPriority::High},
                      QueuedFirstCase{"low_priority_send_first", false, SendPriority::Low},
                      QueuedFirstCase{"round_busy_on_another_thread", true, SendPriority::Immediate}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// Answers every user message with an Immediate send from inside the round that hands it over
// for Receive.
struct Echo : PeerPlugin {
    P2PPeerInterface* peer = nullptr;
    std::atomic<int> answered{0};
    void AttachedTo(P2PPeerInterface* attached) override { peer = attached; }
    void OnPushBack(const uint8_t* data, uint32_t bitCount, const SystemAddress& from) override
    {
        if (bitCount > 8 && data[0] == kUserMessage) {
            peer->SendBytes(reinterpret_cast<const char*>(data), static_cast<int>(bitCount / 8), SendPriority::Immediate,
                            ReliabilityKind::ReliableOrdered, 0, PeerTarget(from), false);
            ++answered;
        }
    }
};

TEST_F(PeerImmediateSend, APlugInSendingFromInsideARoundIsAnswered)
{
    Echo& echo = server.add<Echo>();
    std::vector<std::vector<uint8_t>> sent;
    for (uint32_t i = 0; i < 20; ++i) {
        sent.push_back(patternBytes(30 + i, kUserMessage, 10 + i));
        ASSERT_TRUE(send(client, sent.back(), SendPriority::Immediate, target));
    }
    // The server's plug-in sends from its rounds; its update thread keeps its usual timer.
    server.startPump();
    EXPECT_TRUE(client.waitUntil([&] { return client.countId(kUserMessage) == sent.size(); }))
        << client.countId(kUserMessage) << " of " << sent.size() << " answered";
    server.stopPump();
    EXPECT_EQ(echo.answered.load(), static_cast<int>(sent.size()));
    EXPECT_TRUE(userMessages(client) == sent);
}

TEST_F(PeerImmediateSend, StopWhileAnotherThreadKeepsSendingReturns)
{
    constexpr int kMessages = 5000;
    std::atomic<bool> sending{true};
    std::atomic<int> accepted{0};
    std::thread sender([&] {
        const std::vector<uint8_t> message = patternBytes(100, kUserMessage, 7);
        for (int i = 0; i < kMessages && sending.load(); ++i)
            if (send(client, message, SendPriority::Immediate, target))
                ++accepted;
    });
    const bool flowing = server.waitUntil([&] { return server.countId(kUserMessage) >= 50; });
    auto stopped = std::async(std::launch::async, [&] { client->Stop(0, 0, SendPriority::Low); });
    const bool returned = stopped.wait_for(kDeadline) == std::future_status::ready;
    sending = false;
    sender.join();
    if (!returned) {
        std::fprintf(stderr, "the stop did not return\n");
        std::_Exit(1);
    }
    stopped.get();
    EXPECT_TRUE(flowing) << server.countId(kUserMessage) << " arrived, " << accepted.load() << " sent";
    EXPECT_FALSE(client->IsRunning());
}

} // namespace
} // namespace peerlink
