// Direct offers held for connecting sessions: a device that answered this side's local-network
// search, with the address and GUID it answered from, kept for a second in which a connecting
// session of that id may take it.
//
// Threads: the dispatcher (receive thread) notes answers; the housekeeping thread takes the live
// ones and drops the expired ones; Shutdown drops them all.
//
// Lock: m_lock guards the list; it is a leaf (nothing else is locked or called under it).
#pragma once

#include "SystemAddress.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class DirectOffers {
public:
    struct Offer {
        uint64_t deadline = 0;
        std::string deviceId;
        P2PNet::SystemAddress address;
        P2PNet::P2PNetGUID guid;
    };

    // Holds the offer of deviceId until deadline, in place of one held before.
    void Note(const std::string& deviceId, const P2PNet::SystemAddress& address, const P2PNet::P2PNetGUID& guid,
              uint64_t deadline);
    // Drops the offers whose deadline is at or before now; copies of the others.
    std::vector<Offer> TakeLive(uint64_t now);
    void Clear();
    std::size_t Count() const;

private:
    mutable std::mutex m_lock;
    std::vector<Offer> m_offers;
};
