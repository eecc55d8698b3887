// The values the application sets on a peer and its rounds read: one struct, so that a new
// setting has one place to go.
//
// Threads: any thread sets them (the application's, a plug-in's); the update round and the
// receive threads' rounds read them.
//
// Lock: the plain values (atomics) need none: each is read whole where it is used, and a change
// reaches the next round that reads it. m_lock guards the values that are not one word (the join
// password, the offline reply, the cycle hook with its data); it is a leaf: nothing is locked or
// called under it (the cycle hook is copied out and called after).
#pragma once

#include "BitStream.h"
#include "P2PPeerInterface.h"
#include "ReliabilityLayer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace P2PNet {

inline constexpr uint32_t kDefaultTimeoutMs = 6000;

struct PeerSettings {
    // Connections the peer accepts from others (SetIncomingLimit).
    std::atomic<uint16_t> maximumIncomingConnections{0};
    // Time-out a new connection starts with (SetLinkTimeout with no target).
    std::atomic<uint32_t> defaultTimeoutMs{kDefaultTimeoutMs};
    // How long a slot that got the remote's close notice waits for its data to be acknowledged.
    std::atomic<uint32_t> closeGraceMs{1000};
    std::atomic<uint32_t> unreliableTimeoutMs{1000};
    std::atomic<int> splitProgressStep{0};
    std::atomic<AckRule> ackRule{AckRule::EndOfRound};
    std::atomic<int> bitsPerSecondLimit{0};
    // Refuses a second connection from an address within 100 ms (SetRejoinLimit).
    std::atomic<bool> limitConnectionFrequency{false};
    std::atomic<bool> occasionalPing{false};
    std::atomic<bool> acceptJoinInAnyState{false};
    std::atomic<void*> hookPointer{nullptr};
    // Longest wait of the update thread between two rounds (timers: resends, pings, time-outs);
    // tests lengthen it to show what goes out without waiting for it.
    std::atomic<uint64_t> roundWaitMicros{10'000};

    // ---- under m_lock ----
    // Keeps at most maxLength bytes of data; null or a length <= 0 clears it.
    void SetJoinPassword(const char* data, int length, std::size_t maxLength);
    // Copies up to *length bytes to data (when given) and sets *length to the password's length.
    void GetJoinPassword(char* data, int* length);
    // True when the length bytes at data are the join password.
    bool JoinPasswordIs(const uint8_t* data, std::size_t length);
    void SetOfflineReply(const char* data, unsigned length);
    // The reply's bytes stay where *data points until the reply is set again (which may free
    // them, on any thread: the caller must not set it while it reads them).
    void GetOfflineReply(char** data, unsigned* length);
    // Appends the offline reply, if any.
    void WriteOfflineReply(BitStream& out);
    void SetCycleHook(CycleHook hook, void* userData);
    void GetCycleHook(CycleHook* hook, void** userData);

private:
    std::mutex m_lock;
    CycleHook m_cycleHook = nullptr;
    void* m_cycleHookData = nullptr;
    std::vector<uint8_t> m_joinPassword;
    std::vector<char> m_offlineReply;
};

} // namespace P2PNet
