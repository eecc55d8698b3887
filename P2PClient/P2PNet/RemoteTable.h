// The peer's remote-system table: one slot per connection the peer may hold, the active ones, and
// the hash from address to slot that lookups inside an update round use.
//
// Threads: only an update round (one at a time: the update thread, a receive thread, an
// UpdateCycle caller or an application thread sending on its own thread) changes it: takes and
// frees slots, changes their state and address. Start makes the slots and Stop frees them once
// the last round has run. Other threads (the application's queries, plug-ins) read whole values.
//
// Lock: m_lock guards all of it, the slots' fields included; it is recursive, as plug-ins called
// under it may query. In the peer's lock order it comes after the sockets' lock and the round
// lock, and before the connection attempts' lock and the leaf rooms. Members documented "lock
// held" expect the caller to hold it; the others take it themselves.
#pragma once

#include "PeerSettings.h"
#include "PeerUtils.h"
#include "RemoteSystem.h"

#include <memory>
#include <vector>

namespace P2PNet {

class PlatformSocket;

inline constexpr unsigned kDefaultMtu = 576;
inline constexpr unsigned kUdpHeaderSize = 28;

class RemoteTable {
public:
    platform::CriticalSection& Lock() const { return m_lock; }

    // ---- Start and Stop ----
    // True once Allocate has made the slots and Release has not freed them.
    bool IsAllocated() const;
    // Makes slotCount empty slots, each with the default MTU.
    void Allocate(unsigned slotCount);
    // Resets every slot's reliability layer, then frees the slots (Stop, after the last round).
    void Release();
    unsigned SlotCount() const;

    // ---- Lookups ----
    // The slot of address; `activeOnly` restricts to active slots. inRound: the caller runs an
    // update round, and the hash serves.
    RemoteSystem* Find(const SystemAddress& address, bool activeOnly, bool inRound);
    RemoteSystem* Find(const P2PNetGUID& guid, bool activeOnly);
    RemoteSystem* Find(const PeerTarget& target, bool activeOnly, bool inRound);
    static int IndexOf(const RemoteSystem* remote)
    {
        return remote == nullptr ? -1 : remote->systemAddress.systemIndex;
    }
    // Every slot, by index, and the active ones in no order (lock held).
    const std::vector<RemoteSystem*>& Slots() const { return m_slotPointers; }
    const std::vector<RemoteSystem*>& Active() const { return m_activeSystems; }

    // ---- The round's changes ----
    // True when an active slot of address's IP was taken less than 100 ms before nowMs.
    bool TakenTooRecently(const SystemAddress& address, uint64_t nowMs) const;
    // Takes a free slot for address, in state UnverifiedSender, its reliability layer set as the
    // settings say; null when none is free. The caller gives it its sender.
    RemoteSystem* Take(const SystemAddress& address, const P2PNetGUID& guid, unsigned mtu, PlatformSocket* socket,
                       uint64_t nowMs, const PeerSettings& settings);
    // Moves remote to another address (lock held); the caller gives it a sender for it.
    void ChangeAddress(RemoteSystem* remote, const SystemAddress& address);
    // Frees a slot at once, whatever its state (lock held).
    void Remove(RemoteSystem* remote);

    // ---- Counts ----
    // Connected slots the remote opened.
    unsigned CountIncomingConnected() const;
    // Slots of the sender's IP address that wait for their connection request (lock held).
    unsigned CountUnverifiedFrom(const SystemAddress& sender) const;
    // The one of those that has waited longest, or null (lock held).
    RemoteSystem* OldestUnverifiedFrom(const SystemAddress& sender) const;

    // ---- Queries on connected slots (the lock taken) ----
    // Fills up to *count addresses (none when addresses is null) and sets *count to the number.
    void ListConnectedAddresses(SystemAddress* addresses, unsigned short* count) const;
    void ListConnected(std::vector<SystemAddress>& addresses, std::vector<P2PNetGUID>& guids) const;
    SystemAddress ConnectedAddressAt(int index) const;
    P2PNetGUID ConnectedGuidAt(int index) const;
    // The statistics of the active slot at index; false when there is none.
    bool StatisticsAt(int index, ReliabilityStatistics* out) const;
    // The statistics of every active slot added up.
    ReliabilityStatistics TotalStatistics() const;
    void AllStatistics(std::vector<SystemAddress>& addresses, std::vector<P2PNetGUID>& guids,
                       std::vector<ReliabilityStatistics>& statistics) const;

    // ---- Settings applied to the slots ----
    // Calls fn(layer) for the reliability layer of every slot.
    template <class F>
    void ForEachLayer(F&& fn)
    {
        CriticalSectionLock table(m_lock);
        for (RemoteSystem* remote : m_slotPointers)
            fn(remote->reliabilityLayer);
    }
    // Sets the time-out of every active slot.
    void SetActiveTimeouts(uint32_t timeoutMs);

private:
    mutable platform::CriticalSection m_lock;
    unsigned m_slotCount = 0;
    std::vector<std::unique_ptr<RemoteSystem>> m_remoteSystems;
    std::vector<RemoteSystem*> m_slotPointers;  // m_remoteSystems[i].get()
    std::vector<RemoteSystem*> m_activeSystems;
    RemoteSystemHash m_addressHash;
};

} // namespace P2PNet
