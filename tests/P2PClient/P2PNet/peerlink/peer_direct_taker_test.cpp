// The direct taker: a message that a receive round makes while the application waits on an empty
// queue goes to the taker on the round's thread instead of through Receive. Across the two the
// application sees the messages in the order they were sent: while its reader is still busy with
// an earlier message, later ones wait in the queue for it, even those the taker would take; a
// message the taker leaves goes to Receive, and so does everything behind it.
#include "support/PeerLinkHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace peerlink {
namespace {

using namespace P2PNet;

constexpr uint8_t kTakenKind = kUserMessage;     // the taker takes these
constexpr uint8_t kReaderKind = kUserMessage + 1; // only the reader's; it holds the first one

// Set on the test's reader thread.
thread_local bool t_onReader = false;

uint32_t sequenceOf(const Packet* packet)
{
    uint32_t sequence = 0;
    std::memcpy(&sequence, packet->data + 1, sizeof sequence);
    return sequence;
}

// What the application saw, in the order its handling of each message ended.
struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint32_t> order;
    int taken = 0;
    bool readerHolding = false;
    bool released = false;

    void add(uint32_t sequence, bool byTaker)
    {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(sequence);
        taken += byTaker ? 1 : 0;
        changed.notify_all();
    }
};

TEST(PeerDirectTaker, TakenAndReceivedMessagesKeepTheOrderSentWhileTheReaderIsBusy)
{
    TestPeer server;
    TestPeer client;
    std::optional<Connection> made = startAndConnect(server, client);
    ASSERT_TRUE(made.has_value());

    Seen seen;
    std::atomic<bool> takerOnReader{false};
    server->SetDirectTaker([&](Packet* packet) {
        if (packet->length < 5 || packet->data[0] != kTakenKind)
            return false;
        if (t_onReader)
            takerOnReader = true;
        seen.add(sequenceOf(packet), true);
        return true;
    });

    std::atomic<bool> stop{false};
    std::thread reader([&] {
        t_onReader = true;
        bool held = false;
        while (!stop.load()) {
            Packet* packet = server->Receive();
            if (packet == nullptr)
                continue;
            const uint8_t id = packet->length > 0 ? packet->data[0] : 0;
            if ((id == kTakenKind || id == kReaderKind) && packet->length >= 5) {
                if (id == kReaderKind && !held) {
                    // The reader is busy with this one until the test lets it go: what arrives
                    // meanwhile must not overtake it.
                    held = true;
                    std::unique_lock<std::mutex> lock(seen.mutex);
                    seen.readerHolding = true;
                    seen.changed.notify_all();
                    seen.changed.wait_for(lock, kDeadline, [&] { return seen.released; });
                }
                seen.add(sequenceOf(packet), false);
            }
            server->ReleasePacket(packet);
        }
    });
    // However the test ends, the reader is let go and joined, and the taker (which sees this
    // frame's locals) removed, before the locals go.
    struct Ending {
        Seen& seen;
        std::atomic<bool>& stop;
        std::thread& reader;
        TestPeer& server;
        ~Ending()
        {
            {
                std::lock_guard<std::mutex> lock(seen.mutex);
                seen.released = true;
                seen.changed.notify_all();
            }
            stop = true;
            if (reader.joinable())
                reader.join();
            server->SetDirectTaker(nullptr);
        }
    } ending{seen, stop, reader, server};

    // Ten for the taker while the reader waits, one the reader holds, then more of both kinds.
    constexpr uint32_t kCount = 200;
    auto send = [&](uint32_t from, uint32_t to) {
        for (uint32_t i = from; i < to; ++i) {
            std::vector<uint8_t> message(24, 0);
            message[0] = (i == 10 || i % 50 == 30) ? kReaderKind : kTakenKind;
            std::memcpy(message.data() + 1, &i, sizeof i);
            ASSERT_TRUE(client.sendBytes(message, PeerTarget(made->accepted.guid, made->accepted.address)));
        }
    };
    // One at a time, each once the one before was seen: the reader waits on an empty queue when
    // the next comes.
    for (uint32_t i = 0; i < 10; ++i) {
        send(i, i + 1);
        std::unique_lock<std::mutex> lock(seen.mutex);
        ASSERT_TRUE(seen.changed.wait_for(lock, kDeadline, [&] { return seen.order.size() > i; }));
    }
    send(10, 11);
    {
        std::unique_lock<std::mutex> lock(seen.mutex);
        ASSERT_TRUE(seen.changed.wait_for(lock, kDeadline, [&] { return seen.readerHolding; }));
    }
    send(11, kCount);
    // Everything after the held message has come while the reader holds it: it all waits in the
    // queue.
    // (The server's own reader is busy; the client's wait polls the client alone.)
    EXPECT_TRUE(client.waitUntil([&] { return server->PendingPacketCount() >= kCount - 11; }))
        << server->PendingPacketCount() << " queued";
    {
        std::lock_guard<std::mutex> lock(seen.mutex);
        seen.released = true;
        seen.changed.notify_all();
    }
    {
        std::unique_lock<std::mutex> lock(seen.mutex);
        EXPECT_TRUE(seen.changed.wait_for(lock, kDeadline, [&] { return seen.order.size() >= kCount; }))
            << seen.order.size() << " of " << kCount;
    }
    stop = true;
    reader.join();

    std::lock_guard<std::mutex> lock(seen.mutex);
    std::vector<uint32_t> expected(kCount);
    for (uint32_t i = 0; i < kCount; ++i)
        expected[i] = i;
    EXPECT_EQ(seen.order, expected);
    // Of the first ten, which came while the reader waited on an empty queue, the taker took
    // some; nothing that came while the reader was busy.
    EXPECT_GT(seen.taken, 0);
    EXPECT_LE(seen.taken, 10);
    EXPECT_FALSE(takerOnReader.load());
}

} // namespace
} // namespace peerlink
