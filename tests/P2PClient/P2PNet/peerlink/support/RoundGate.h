// Holding a peer's rounds where a test wants them: a gate a thread waits at until the test lets
// it go, a cycle hook that holds the update thread there, and a plug-in that holds the round
// which shows it a marker datagram.
#pragma once

#include "PeerLinkHarness.h"
#include "PeerPlugin.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace peerlink {

// Far longer than any wait of these tests: whatever a round left for the update thread's timer
// never gets out within them.
inline constexpr uint64_t kNoTimerMicros = 600'000'000;

// Holds the first thread that passes it once armed, until released or at most kDeadline.
class Gate {
public:
    void Arm() { m_armed = true; }
    void Pass()
    {
        if (!m_armed.exchange(false))
            return;
        std::unique_lock lock(m_mutex);
        m_holding = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, kDeadline, [&] { return m_released; });
        m_holding = false;
    }
    bool WaitHolding()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kDeadline, [&] { return m_holding; });
    }
    bool Holding()
    {
        std::lock_guard lock(m_mutex);
        return m_holding;
    }
    void Release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
    }

private:
    std::atomic<bool> m_armed{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_holding = false;
    bool m_released = false;
};

// A cycle hook (SetCycleHook) that passes the gate given as its data.
inline void passGate(P2PNet::P2PPeerInterface*, void* gate)
{
    static_cast<Gate*>(gate)->Pass();
}

// A datagram of two bytes is only shown to the plug-ins (OnRawReceive), inside a round.
inline constexpr uint8_t kRoundMarker[2] = {kUserMessage, 0x5A};

// Holds the round that shows it the marker at the gate.
struct MarkerGate : P2PNet::PeerPlugin {
    Gate gate;
    void OnRawReceive(const uint8_t* data, uint32_t bitCount, const P2PNet::SystemAddress&) override
    {
        if (bitCount == 16 && std::memcmp(data, kRoundMarker, 2) == 0)
            gate.Pass();
    }
};

} // namespace peerlink
