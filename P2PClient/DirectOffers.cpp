/*
 * Note and TakeLive share one mutex-guarded vector that holds at most one entry per device id.
 * Note finds a device's entry by a linear scan and overwrites its deadline, address and GUID,
 * appending a fresh entry only when none exists. TakeLive erases expired entries in the same pass
 * that copies out the live ones, so expired offers are removed only when it runs.
 */
#include "DirectOffers.h"

#include <algorithm>
#include <iterator>

void DirectOffers::Note(const std::string& deviceId, const P2PNet::SystemAddress& address,
                        const P2PNet::P2PNetGUID& guid, uint64_t deadline)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Because Note is the only place entries are added and it looks up the id first, a device id
    // never appears twice in the list.
    auto it = std::find_if(m_offers.begin(), m_offers.end(),
                           [&](const Offer& entry) { return entry.deviceId == deviceId; });
    if (it == m_offers.end()) {
        m_offers.push_back(Offer{});
        it = std::prev(m_offers.end());
        it->deviceId = deviceId;
    }
    it->deadline = deadline;
    it->address = address;
    it->guid = guid;
}

std::vector<DirectOffers::Offer> DirectOffers::TakeLive(uint64_t now)
{
    std::vector<Offer> live;
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto it = m_offers.begin(); it != m_offers.end();) {
        // A deadline equal to now already counts as expired: deadline 1000 with now 1000 is
        // erased, and with now 999 it is copied out.
        if (it->deadline <= now) {
            it = m_offers.erase(it);
            continue;
        }
        live.push_back(*it);
        ++it;
    }
    return live;
}

void DirectOffers::Clear()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_offers.clear();
}

std::size_t DirectOffers::Count() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_offers.size();
}
