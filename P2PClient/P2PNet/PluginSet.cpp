/*
 * Implements the calls the peer makes on its plug-ins and the set that holds them. PluginSet keeps
 * its two lists behind a shared pointer to a const PluginLists. Insert and Erase build a changed
 * copy under m_lock, install it and advance m_version, so a snapshot taken earlier keeps its old
 * lists alive and unchanged. NotifyOfPacket and Offer read a snapshot with no lock held, the first
 * list before the second.
 */
#include "PluginSet.h"

#include "MessageIdentifiers.h"

#include <algorithm>

namespace P2PNet {

void PluginLists::NotifyOfPacket(Packet* packet) const
{
    // An empty packet has no identifier byte and reports nothing.
    if (packet->length == 0)
        return;
    const uint8_t id = packet->data[0];
    // Each failure identifier maps to a fixed reason number for OnFailedConnection. The value -1
    // remains only on paths that return before it is used.
    int failedReason = -1;
    switch (id) {
    case ID_JOIN_ACCEPTED:
    case ID_NEW_INCOMING:
        ForEach([&](PeerPlugin* plugin) {
            // The last argument is true for ID_NEW_INCOMING and false for ID_JOIN_ACCEPTED.
            plugin->OnNewConnection(packet->systemAddress, packet->guid, id == ID_NEW_INCOMING);
        });
        return;
    case ID_PEER_CLOSED:
    case ID_PEER_LOST:
        ForEach([&](PeerPlugin* plugin) {
            // LinkEnded gets 1 for ID_PEER_CLOSED and 2 for ID_PEER_LOST.
            plugin->LinkEnded(packet->systemAddress, packet->guid, id == ID_PEER_CLOSED ? 1 : 2);
        });
        return;
    case ID_JOIN_FAILED: failedReason = 0; break;
    case ID_ALREADY_JOINED: failedReason = 1; break;
    case ID_NO_FREE_SLOTS: failedReason = 2; break;
    case ID_PEER_BANNED: failedReason = 4; break;
    case ID_BAD_JOIN_DATA: failedReason = 5; break;
    case ID_PROTOCOL_MISMATCH: failedReason = 6; break;
    case ID_JOINED_TOO_RECENTLY: failedReason = 7; break;
    case ID_SECURITY_REFUSED_1: failedReason = 8; break;
    case ID_SECURITY_REFUSED_2: failedReason = 9; break;
    case ID_SECURITY_REFUSED_3: failedReason = 10; break;
    // Any other identifier returns without calling a plug-in.
    default: return;
    }
    ForEach([&](PeerPlugin* plugin) { plugin->OnFailedConnection(packet, failedReason); });
}

// The first plug-in to return kPluginConsumed or kPluginKeep ends the walk, so later plug-ins
// never see the packet. Any other verdict passes it to the next plug-in.
PluginVerdict PluginLists::Offer(Packet* packet) const
{
    for (const std::vector<PeerPlugin*>* list : {&first, &second}) {
        for (PeerPlugin* plugin : *list) {
            const PluginVerdict verdict = plugin->OfferMessage(packet);
            if (verdict == kPluginConsumed || verdict == kPluginKeep)
                return verdict;
        }
    }
    return kPluginContinue;
}

// Only the pointer is copied under the lock; the caller reads the lists afterwards without it.
std::shared_ptr<const PluginLists> PluginSet::Snapshot() const
{
    std::lock_guard lock(m_lock);
    return m_lists;
}

bool PluginSet::Contains(PeerPlugin* plugin) const
{
    std::lock_guard lock(m_lock);
    // Looks only in the list that the plug-in's current UsesSecondList answer selects.
    const std::vector<PeerPlugin*>& list = plugin->UsesSecondList() ? m_lists->second : m_lists->first;
    return std::find(list.begin(), list.end(), plugin) != list.end();
}

void PluginSet::Insert(PeerPlugin* plugin)
{
    // Duplicates are not checked, so inserting a plug-in twice gives two entries, and the plug-in
    // is called twice for each event.
    std::lock_guard lock(m_lock);
    // Copy on write: threads iterating an older snapshot keep it alive.
    auto lists = std::make_shared<PluginLists>(*m_lists);
    (plugin->UsesSecondList() ? lists->second : lists->first).push_back(plugin);
    m_lists = std::move(lists);
    // The release ordering pairs with the acquire load in Version.
    m_version.fetch_add(1, std::memory_order_release);
}

bool PluginSet::Erase(PeerPlugin* plugin)
{
    std::lock_guard lock(m_lock);
    auto lists = std::make_shared<PluginLists>(*m_lists);
    for (std::vector<PeerPlugin*>* list : {&lists->first, &lists->second}) {
        // Only the first match is removed, and the last element fills its slot, so the order
        // changes: [A, B, C] without A becomes [C, B].
        auto it = std::find(list->begin(), list->end(), plugin);
        if (it == list->end())
            continue;
        *it = list->back();
        list->pop_back();
        m_lists = std::move(lists);
        m_version.fetch_add(1, std::memory_order_release);
        return true;
    }
    // When the plug-in is in neither list, the copy is discarded and neither m_lists nor m_version
    // changes.
    return false;
}

} // namespace P2PNet
