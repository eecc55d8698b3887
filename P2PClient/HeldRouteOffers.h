// Route offers held until their server's login answer: lookups leave as soon as a server has
// joined, beside the registration rather than after its answer, and an offer that comes before
// the answer waits for it, since the answer carries this side's NAT type (route or relay depends
// on it). At most kMax are held; the oldest goes first.
//
// Threads: the dispatcher (receive thread) holds and releases them.
//
// Lock: m_lock guards the list; it is a leaf (nothing else is locked or called under it: released
// offers are followed after it is let go).
#pragma once

#include "ServerRecord.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class HeldRouteOffers {
public:
    static constexpr std::size_t kMax = 64;

    struct Offer {
        ServerRecord* server = nullptr;
        std::string deviceId;
        uint64_t guid = 0;
        P2PNet::SystemAddress address;
        uint8_t natType = 0;
    };

    void Hold(Offer offer);
    // Takes out the offers server sent, oldest first.
    std::vector<Offer> TakeFrom(const ServerRecord* server);

private:
    std::mutex m_lock;
    std::vector<Offer> m_offers;
};
