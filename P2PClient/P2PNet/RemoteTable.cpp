/*
 * Owns the fixed set of RemoteSystem slots, the list of active ones and the address hash; Allocate
 * builds them and Release destroys them. Take claims the first inactive slot for a new address,
 * ChangeAddress re-keys a slot in the hash, and Remove frees it. Lookups first try the slot named
 * by the systemIndex that an address or GUID carries, then the hash (only when inRound), then a
 * scan of every slot. The public queries take m_lock, while ChangeAddress, Remove,
 * CountUnverifiedFrom and OldestUnverifiedFrom do not take it themselves. Slot pointers stay valid
 * until the next Allocate or Release.
 */
#include "RemoteTable.h"

#include <algorithm>

namespace P2PNet {

// ---- Start and Stop ----------------------------------------------------------------------------

bool RemoteTable::IsAllocated() const
{
    CriticalSectionLock table(m_lock);
    return m_slotCount != 0;
}

void RemoteTable::Allocate(unsigned slotCount)
{
    CriticalSectionLock table(m_lock);
    m_slotCount = slotCount;
    m_remoteSystems.clear();
    m_slotPointers.clear();
    for (unsigned i = 0; i < slotCount; ++i) {
        auto remote = std::make_unique<RemoteSystem>();
        remote->systemAddress = UNASSIGNED_SYSTEM_ADDRESS;
        // Each slot's address carries its own index, which Take later uses to remove that slot's
        // hash entry by index.
        remote->systemAddress.systemIndex = static_cast<uint16_t>(i);
        remote->myExternalAddress = UNASSIGNED_SYSTEM_ADDRESS;
        remote->guid = UNASSIGNED_P2PNET_GUID;
        remote->mtu = kDefaultMtu;
        // The slots live on the heap behind unique_ptr, so these raw pointers do not move as the
        // vectors grow.
        m_slotPointers.push_back(remote.get());
        m_remoteSystems.push_back(std::move(remote));
    }
    m_activeSystems.clear();
    // Take only claims inactive slots, so the active list never holds more than slotCount entries
    // and never reallocates past this reserve.
    m_activeSystems.reserve(slotCount);
    m_addressHash.Reset(slotCount);
}

void RemoteTable::Release()
{
    CriticalSectionLock table(m_lock);
    for (RemoteSystem* remote : m_slotPointers) {
        remote->isActive = false;
        remote->heldUntilAnnounced.clear();
        remote->heldBytes = 0;
        remote->reliabilityLayer.Reset(remote->mtu - kUdpHeaderSize, NowMicros());
    }
    m_slotCount = 0;
    m_activeSystems.clear();
    m_slotPointers.clear();
    m_remoteSystems.clear();
    m_addressHash.Clear();
}

unsigned RemoteTable::SlotCount() const
{
    CriticalSectionLock table(m_lock);
    return m_slotCount;
}

// ---- Lookups -----------------------------------------------------------------------------------

namespace {
// The slot that match accepts, an active one before any other; with activeOnly, only an active one.
template <class Match>
RemoteSystem* SearchSlots(const std::vector<RemoteSystem*>& slots, bool activeOnly, Match match)
{
    for (RemoteSystem* remote : slots)
        if (remote->isActive && match(*remote))
            return remote;
    if (activeOnly)
        return nullptr;
    for (RemoteSystem* remote : slots)
        if (match(*remote))
            return remote;
    return nullptr;
}
} // namespace

RemoteSystem* RemoteTable::Find(const SystemAddress& address, bool activeOnly, bool inRound)
{
    CriticalSectionLock table(m_lock);
    if (address.IsUnassigned() || m_slotPointers.empty())
        return nullptr;
    // The address's systemIndex is used as a hint; it succeeds only if that slot is active and
    // holds exactly this address.
    if (address.systemIndex < m_slotPointers.size()) {
        RemoteSystem* remote = m_slotPointers[address.systemIndex];
        if (remote->isActive && remote->systemAddress == address)
            return remote;
    }
    // The hash is consulted only when inRound. With activeOnly, a miss here is final; otherwise
    // the lookup falls through to a scan that also matches inactive slots that still hold the
    // address.
    if (inRound) {
        const int index = m_addressHash.Find(address);
        // Guards against a hash entry whose index lies beyond the current slots.
        if (index >= 0 && static_cast<unsigned>(index) < m_slotPointers.size()) {
            RemoteSystem* remote = m_slotPointers[index];
            if (remote->systemAddress == address && (!activeOnly || remote->isActive))
                return remote;
        }
        if (activeOnly)
            return nullptr;
    }
    // Remove keeps a freed slot's address, so a search without activeOnly can still return a slot
    // that is no longer in use.
    return SearchSlots(m_slotPointers, activeOnly,
                       [&](const RemoteSystem& remote) { return remote.systemAddress == address; });
}

RemoteSystem* RemoteTable::Find(const P2PNetGUID& guid, bool activeOnly)
{
    CriticalSectionLock table(m_lock);
    if (guid.IsUnassigned() || m_slotPointers.empty())
        return nullptr;
    if (guid.systemIndex < m_slotPointers.size()) {
        RemoteSystem* remote = m_slotPointers[guid.systemIndex];
        if (remote->isActive && remote->guid == guid)
            return remote;
    }
    return SearchSlots(m_slotPointers, activeOnly, [&](const RemoteSystem& remote) { return remote.guid == guid; });
}

RemoteSystem* RemoteTable::Find(const PeerTarget& target, bool activeOnly, bool inRound)
{
    // The GUID decides whenever it is assigned, and the address is then ignored.
    if (target.guid.IsUnassigned())
        return Find(target.address, activeOnly, inRound);
    return Find(target.guid, activeOnly);
}

// ---- The round's changes -----------------------------------------------------------------------

bool RemoteTable::TakenTooRecently(const SystemAddress& address, uint64_t nowMs) const
{
    CriticalSectionLock table(m_lock);
    for (const RemoteSystem* remote : m_activeSystems) {
        SystemAddress samePort = remote->systemAddress;
        samePort.SetPort(address.GetPort());
        // Compares the IP part only, with the port copied over. The nowMs >= check guards the
        // unsigned subtraction. Example: a slot taken at 1000 blocks the address at 1050 but not
        // at 1100.
        if (samePort == address && nowMs >= remote->connectionTime && nowMs - remote->connectionTime < 100)
            return true;
    }
    return false;
}

RemoteSystem* RemoteTable::Take(const SystemAddress& address, const P2PNetGUID& guid, unsigned mtu,
                                PlatformSocket* socket, uint64_t nowMs, const PeerSettings& settings)
{
    CriticalSectionLock table(m_lock);
    RemoteSystem* remote = nullptr;
    // Returns null when every slot is active.
    for (RemoteSystem* candidate : m_slotPointers) {
        if (!candidate->isActive) {
            remote = candidate;
            break;
        }
    }
    if (remote == nullptr)
        return nullptr;
    const uint16_t index = static_cast<uint16_t>(IndexOf(remote));
    // Drops the slot's old entry only if it still leads here, then any entry for the new address,
    // so that afterwards the address leads only to this slot.
    m_addressHash.Remove(remote->systemAddress, index);
    m_addressHash.Remove(address);
    remote->systemAddress = address;
    remote->systemAddress.systemIndex = index;
    m_addressHash.Add(remote->systemAddress, index);

    remote->isActive = true;
    remote->guid = guid;
    remote->guid.systemIndex = index;
    remote->mtu = mtu;
    remote->socket = socket;
    remote->reliabilityLayer.SetAckRule(settings.ackRule);
    remote->reliabilityLayer.Reset(mtu - kUdpHeaderSize, NowMicros());
    // A negative split progress step is clamped to 0.
    remote->reliabilityLayer.SetSplitProgressInterval(static_cast<uint32_t>(std::max(0, settings.splitProgressStep.load())));
    remote->reliabilityLayer.SetUnreliableTimeout(settings.unreliableTimeoutMs);
    remote->timeoutMs = settings.defaultTimeoutMs;
    remote->reliabilityLayer.SetTimeout(remote->timeoutMs);
    remote->ClearPings();
    remote->nextPingTime = 0;
    remote->connectionTime = nowMs;
    remote->lastReliableSend = nowMs;
    remote->remoteTimeBase = 0;
    // Every new slot starts as UnverifiedSender, whatever the caller does with it next.
    remote->state = RemoteSystemState::UnverifiedSender;
    remote->weInitiatedTheConnection = false;
    remote->heldByApplication = false;
    remote->heldUntilAnnounced.clear();
    remote->heldBytes = 0;
    remote->myExternalAddress = UNASSIGNED_SYSTEM_ADDRESS;
    for (SystemAddress& a : remote->theirInternalAddresses)
        a = UNASSIGNED_SYSTEM_ADDRESS;
    m_activeSystems.push_back(remote);
    return remote;
}

void RemoteTable::ChangeAddress(RemoteSystem* remote, const SystemAddress& address)
{
    // Only the hash and the address change; the slot's other state is kept.
    const uint16_t index = static_cast<uint16_t>(IndexOf(remote));
    m_addressHash.Remove(remote->systemAddress, index);
    remote->systemAddress = address;
    remote->systemAddress.systemIndex = index;
    m_addressHash.Add(remote->systemAddress, index);
}

void RemoteTable::Remove(RemoteSystem* remote)
{
    // Swap-remove, so the order of the active list is not kept; a slot that is not in the list is
    // still reset below.
    auto it = std::find(m_activeSystems.begin(), m_activeSystems.end(), remote);
    if (it != m_activeSystems.end()) {
        *it = m_activeSystems.back();
        m_activeSystems.pop_back();
    }
    // systemAddress and its hash entry are left in place; Take clears that entry by index when the
    // slot is reused.
    remote->isActive = false;
    remote->guid = UNASSIGNED_P2PNET_GUID;
    remote->state = RemoteSystemState::NoAction;
    remote->closeNoticeTime = 0;
    remote->heldUntilAnnounced.clear();
    remote->heldBytes = 0;
    remote->reliabilityLayer.Reset(remote->mtu - kUdpHeaderSize, NowMicros());
    remote->socket = nullptr;
    remote->sender = nullptr;
}

// ---- Counts ------------------------------------------------------------------------------------

unsigned RemoteTable::CountIncomingConnected() const
{
    CriticalSectionLock table(m_lock);
    unsigned count = 0;
    for (const RemoteSystem* remote : m_activeSystems)
        if (remote->state == RemoteSystemState::Connected && !remote->weInitiatedTheConnection)
            ++count;
    return count;
}

unsigned RemoteTable::CountUnverifiedFrom(const SystemAddress& sender) const
{
    unsigned count = 0;
    for (const RemoteSystem* remote : m_activeSystems) {
        SystemAddress samePort = remote->systemAddress;
        samePort.SetPort(sender.GetPort());
        // Matches on IP regardless of port, as in TakenTooRecently.
        if (remote->state == RemoteSystemState::UnverifiedSender && samePort == sender)
            ++count;
    }
    return count;
}

RemoteSystem* RemoteTable::OldestUnverifiedFrom(const SystemAddress& sender) const
{
    RemoteSystem* oldest = nullptr;
    for (RemoteSystem* remote : m_activeSystems) {
        SystemAddress samePort = remote->systemAddress;
        samePort.SetPort(sender.GetPort());
        if (remote->state == RemoteSystemState::UnverifiedSender && samePort == sender &&
            (oldest == nullptr || remote->connectionTime < oldest->connectionTime))
            oldest = remote;
    }
    return oldest;
}

// ---- Queries on connected slots ----------------------------------------------------------------

namespace {
bool IsConnected(const RemoteSystem& remote)
{
    return remote.isActive && remote.state == RemoteSystemState::Connected;
}
} // namespace

void RemoteTable::ListConnectedAddresses(SystemAddress* addresses, unsigned short* count) const
{
    CriticalSectionLock table(m_lock);
    unsigned short n = 0;
    // Walks the slots in index order, not the active list.
    for (RemoteSystem* remote : m_slotPointers) {
        if (!IsConnected(*remote))
            continue;
        // With null addresses only counting happens, and *count receives the total. Otherwise
        // *count is the capacity on input, and the output stops at that capacity.
        if (addresses != nullptr) {
            if (n >= *count)
                break;
            addresses[n] = remote->systemAddress;
        }
        ++n;
    }
    *count = n;
}

void RemoteTable::ListConnected(std::vector<SystemAddress>& addresses, std::vector<P2PNetGUID>& guids) const
{
    CriticalSectionLock table(m_lock);
    for (RemoteSystem* remote : m_slotPointers) {
        if (IsConnected(*remote)) {
            // Appends to the caller's vectors without clearing them first.
            addresses.push_back(remote->systemAddress);
            guids.push_back(remote->guid);
        }
    }
}

SystemAddress RemoteTable::ConnectedAddressAt(int index) const
{
    CriticalSectionLock table(m_lock);
    // index is a slot index, not a position among the connected slots.
    if (index < 0 || static_cast<unsigned>(index) >= m_slotPointers.size())
        return UNASSIGNED_SYSTEM_ADDRESS;
    RemoteSystem* remote = m_slotPointers[index];
    return IsConnected(*remote) ? remote->systemAddress : UNASSIGNED_SYSTEM_ADDRESS;
}

P2PNetGUID RemoteTable::ConnectedGuidAt(int index) const
{
    CriticalSectionLock table(m_lock);
    if (index < 0 || static_cast<unsigned>(index) >= m_slotPointers.size())
        return UNASSIGNED_P2PNET_GUID;
    RemoteSystem* remote = m_slotPointers[index];
    return IsConnected(*remote) ? remote->guid : UNASSIGNED_P2PNET_GUID;
}

bool RemoteTable::StatisticsAt(int index, ReliabilityStatistics* out) const
{
    CriticalSectionLock table(m_lock);
    if (out == nullptr || index < 0 || static_cast<unsigned>(index) >= m_slotPointers.size())
        return false;
    RemoteSystem* remote = m_slotPointers[index];
    // Any active slot qualifies here, including one not yet Connected, unlike the other queries.
    if (!remote->isActive)
        return false;
    *out = remote->reliabilityLayer.GetStatistics();
    return true;
}

ReliabilityStatistics RemoteTable::TotalStatistics() const
{
    CriticalSectionLock table(m_lock);
    ReliabilityStatistics total{};
    // The sum includes active slots that are still in handshake or closing states.
    for (RemoteSystem* remote : m_activeSystems)
        total += remote->reliabilityLayer.GetStatistics();
    return total;
}

void RemoteTable::AllStatistics(std::vector<SystemAddress>& addresses, std::vector<P2PNetGUID>& guids,
                                std::vector<ReliabilityStatistics>& statistics) const
{
    CriticalSectionLock table(m_lock);
    for (RemoteSystem* remote : m_slotPointers) {
        if (IsConnected(*remote)) {
            addresses.push_back(remote->systemAddress);
            guids.push_back(remote->guid);
            statistics.push_back(remote->reliabilityLayer.GetStatistics());
        }
    }
}

void RemoteTable::SetActiveTimeouts(uint32_t timeoutMs)
{
    CriticalSectionLock table(m_lock);
    for (RemoteSystem* remote : m_activeSystems) {
        // Only active slots change; Take gives later slots settings.defaultTimeoutMs instead.
        remote->timeoutMs = timeoutMs;
        remote->reliabilityLayer.SetTimeout(timeoutMs);
    }
}

} // namespace P2PNet
