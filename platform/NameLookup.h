// Name lookups that nobody has to wait out. A host name's lookup takes as long as the resolver (or,
// under the loopback guard, the hosts file) takes. It runs on a thread of its own that touches
// nothing but what it shares with its caller; the caller waits for its answer, or until the
// lookups are abandoned (abandonNameLookups), whichever comes first. A library that shuts down
// abandons them: neither its shutdown nor a start running on another thread then waits for the
// resolver, and an abandoned lookup's thread ends by itself once the resolver answers.
#pragma once

#include "UdpSocket.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace platform {

// Runs `lookup` on a thread of its own and returns its result and addresses; NetError::Failed, with
// `out` empty, once the lookups are abandoned before it answered. `lookup` must touch nothing but
// its own captures and the system's resolver or files: it may still run when the process ends.
// Abandoned at once when the calling thread is inside an AbandonableLookups scope whose lookups
// were abandoned.
NetError runAbandonableLookup(std::function<NetError(std::vector<NetAddress>&)> lookup, std::vector<NetAddress>& out);

// Abandons every lookup that waits now, and every later lookup of a thread inside an
// AbandonableLookups scope opened before this call.
void abandonNameLookups();

// While it lives, the lookups of the calling thread belong to the moment it was made: an
// abandonNameLookups() since then abandons them, even those that start after it. Not nested.
class AbandonableLookups {
public:
    AbandonableLookups();
    ~AbandonableLookups();
    AbandonableLookups(const AbandonableLookups&) = delete;
    AbandonableLookups& operator=(const AbandonableLookups&) = delete;
};

} // namespace platform
