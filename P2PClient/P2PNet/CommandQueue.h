// Work queued for the peer's update round: sends, closes, address changes, holds and socket
// questions, in the order they were queued.
//
// Threads: any thread queues (the application's, a plug-in's, the round's own); the thread running
// an update round takes them, a batch at a time (TakeBatch), and runs the batch with no lock held.
//
// Lock: m_lock guards m_commands and m_woken; it is a leaf (nothing is locked or called under it).
// m_queued is read without it, so that a round with nothing queued takes no lock. The batch is the
// round's alone (under the peer's round lock). The lock with what it guards, and the flag, are
// each on cache lines of their own: a round looking at the flag does not take the line the
// senders lock.
#pragma once

#include "P2PPeerInterface.h"
#include "PlatformThread.h"
#include "RemoteSystem.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace P2PNet {

struct QueuedCommand {
    enum class Kind { Send, Close, ChangeAddress, SocketQuery, Hold };
    // A send's bytes: up to kInlineBytes in the command itself, so that a small message
    // costs no heap block that the sending thread allocates and the round's thread frees;
    // longer ones in data, which the reliability layer may take over.
    static constexpr std::size_t kInlineBytes = 128;
    const uint8_t* Bytes() const { return inlineLength > 0 ? inlineData.data() : data.data(); }
    std::vector<uint8_t>* OwnedData() { return inlineLength > 0 ? nullptr : &data; }
    Kind kind = Kind::Send;
    std::vector<uint8_t> data;
    std::array<uint8_t, kInlineBytes> inlineData{};  // the first inlineLength bytes are the send's
    uint32_t inlineLength = 0;
    uint32_t bits = 0;
    SendPriority priority = SendPriority::High;
    ReliabilityKind reliability = ReliabilityKind::Reliable;
    uint8_t orderingChannel = 0;
    PeerTarget target;
    bool broadcast = false;  // Hold: true holds, false releases
    bool setState = false;
    RemoteSystemState state = RemoteSystemState::NoAction;
    uint32_t receipt = 0;
    uint64_t queryId = 0;  // socket queries: the asker's ticket
};

class CommandQueue {
public:
    // Queues command. True when the caller should wake the update thread for it: a send of
    // Immediate priority, or the first command of a batch, unless a wake-up already given for
    // commands no round has taken yet serves it too (a burst costs one).
    bool PushSend(QueuedCommand&& command, bool immediate);
    // Queues command; waking the update thread is the caller's choice.
    void Push(QueuedCommand&& command);
    // True while commands may wait (read without the lock; a command queued after the read is
    // taken by the round its queuing woke, or by the next one).
    bool MayHaveQueued() const { return m_queued.load(std::memory_order_acquire); }
    // The round's thread: the commands queued so far, or null when none are. The batch is the
    // caller's to run and then to clear; the two vectors trade places and keep their storage, so
    // a steady stream of sends allocates nothing here.
    std::vector<QueuedCommand>* TakeBatch();
    // Drops every queued command (Stop, after the last round).
    void Clear();

private:
    void PushLocked(QueuedCommand&& command);

    alignas(64) platform::AdaptiveMutex m_lock;
    std::vector<QueuedCommand> m_commands;
    // The update thread was woken for m_commands and no round has taken them since.
    bool m_woken = false;
    // Set when a command is queued, cleared when a round takes them; read without the lock.
    alignas(64) std::atomic<bool> m_queued{false};
    std::vector<QueuedCommand> m_batch;
};

} // namespace P2PNet
