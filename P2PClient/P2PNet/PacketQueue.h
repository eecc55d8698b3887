// The packets waiting for the application's Receive, oldest first, with the back-pressure they
// put on the peer, and the allocation of the peer's packets.
//
// Back-pressure: once the queued packets hold more than kMaxBytes, the queue counts as full and
// the peer takes no connection's data in, as if each were held (HoldIncoming), until Receive has
// taken it down to half of that: an application slower than the network holds its senders back
// instead of growing this queue without bound.
//
// Locks: m_lock guards m_packets, where packets are pushed at the tail; m_takeLock guards
// m_taken, the packets Pop hands out first, refilled from m_packets a whole batch at a time, so
// that the thread that pushes and the one that pops seldom wait for each other. m_takeLock is
// taken before m_lock, never the other way; nothing else is locked under either. m_bytes,
// m_count, m_full, m_arrived, m_sleepers and m_spinMicros are safe without them. A pusher counts
// the packet in, then looks for sleepers; a reader counts itself a sleeper, then looks at the
// count (both sequentially consistent): one of them sees the other, so no packet is left behind
// a sleeping reader.
#pragma once

#include "Packet.h"
#include "PlatformThread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace P2PNet {

class PacketQueue {
public:
    static constexpr uint64_t kMaxBytes = 4 * 1024 * 1024;
    // Longest spin of a WaitWhileEmpty before it sleeps.
    static constexpr uint64_t kMaxSpinMicros = 50;

    // A packet and its data in one block from the allocation hooks: unassigned address and GUID,
    // length = bytes, bitSize = bytes * 8. Null when memory runs out.
    static Packet* Allocate(unsigned bytes);
    // Frees a packet from Allocate (and its data, when held apart); null is ignored.
    static void Release(Packet* packet);

    // Queues packet at the tail, or at the head; any thread. The first packet of a burst wakes a
    // Receive waiting on the empty queue.
    void Push(Packet* packet, bool atHead);
    // Queues packets at the tail, in their order, under one lock, and empties the vector: a round
    // that made many packets hands them over at once.
    void PushAll(std::vector<Packet*>& packets);
    // The oldest packet, or null when none is queued. *drained is set when this took a full
    // queue down to half of kMaxBytes: the peer may take data in again.
    Packet* Pop(bool* drained);
    // Waits up to timeoutMs for a packet, only when none is queued: a burst sets the event once,
    // and the caller must be able to take all of it without a wait each. A reader whose last
    // wait ended within kMaxSpinMicros spins up to twice that long before it sleeps: a reply in a
    // conversation then costs no wake-up of this thread, while a reader whose packets come far
    // apart (or not at all) sleeps at once.
    void WaitWhileEmpty(int timeoutMs);
    // Read without the lock: a caller polling the count does not contend with Push.
    std::size_t Count() const;
    // True when nothing is queued and a reader waits in WaitWhileEmpty: a packet handed to the
    // application on another thread now reaches it after every packet the reader has taken and
    // dealt with (the reader leaves the wait before it takes one).
    bool ReaderIdle() const;
    // Ends a WaitWhileEmpty at once.
    void Wake() { m_arrived.set(); }
    // The round's thread, once a round: marks the queue full when it holds more than kMaxBytes.
    void CheckFull();
    bool IsFull() const { return m_full.load(); }
    // Takes every packet out, for the caller to release.
    std::deque<Packet*> TakeAll();

private:
    // Counts packets in, after they were queued; true when none was queued before.
    bool Counted(std::size_t packets, uint64_t bytes);
    // Sets the event when a reader sleeps on it: a reader that is busy, or spinning, finds the
    // packet by its count, and setting the event for nobody costs the pushing thread a lock.
    void WakeSleeper();
    // Spins until a packet is queued or the spin budget from start runs out; true on a packet.
    bool SpinWhileEmpty(uint64_t startMicros, uint64_t spinMicros) const;

    platform::AdaptiveMutex m_takeLock;
    std::deque<Packet*> m_taken;         // older than every packet in m_packets
    platform::AdaptiveMutex m_lock;
    std::deque<Packet*> m_packets;
    std::atomic<uint64_t> m_bytes{0};    // of m_taken and m_packets
    std::atomic<std::size_t> m_count{0}; // packets in m_taken and m_packets
    std::atomic<bool> m_full{false};     // set by CheckFull, cleared by Pop
    platform::AutoResetEvent m_arrived;
    std::atomic<int> m_sleepers{0};        // readers in (or about to enter) the wait on m_arrived
    std::atomic<int> m_waiting{0};         // readers inside WaitWhileEmpty, spinning or asleep
    std::atomic<uint64_t> m_spinMicros{0};  // how long the next wait spins first; 0: not at all
};

} // namespace P2PNet
