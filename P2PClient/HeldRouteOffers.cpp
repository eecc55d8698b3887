/*
 * Hold appends offers to a capped vector in arrival order, and TakeFrom removes and returns every
 * offer whose server pointer matches. Both run under the same mutex, so arrival order is kept for
 * what is taken.
 */
#include "HeldRouteOffers.h"

#include <utility>

void HeldRouteOffers::Hold(Offer offer)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // At kMax (64) entries, the front entry is the oldest because Hold only appends, so it is
    // erased before the new offer goes in.
    if (m_offers.size() >= kMax)
        m_offers.erase(m_offers.begin());
    m_offers.push_back(std::move(offer));
}

std::vector<HeldRouteOffers::Offer> HeldRouteOffers::TakeFrom(const ServerRecord* server)
{
    std::vector<Offer> taken;
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto it = m_offers.begin(); it != m_offers.end();) {
        // The match is by pointer identity only. The server record is never dereferenced here, so
        // a null server takes the offers held with a null server.
        if (it->server != server) {
            ++it;
            continue;
        }
        taken.push_back(std::move(*it));
        it = m_offers.erase(it);
    }
    return taken;
}
