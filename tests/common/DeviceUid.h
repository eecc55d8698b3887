// Camera UIDs for tests: unique to the test process and to the call, so that tests running side by
// side never share a device, and shaped for a transport, since the UID is what selects it.
#pragma once

#include <atomic>
#include <string>
#include <unistd.h>

namespace lumora::test {

// A UID for the transport ("tutk", "cs2", "tovel") beginning with `stem`: 20 characters select
// ThroughTek, "HOW" inside selects CS2, any other libTovel.
inline std::string uidFor(const std::string& transport, const std::string& stem)
{
    static std::atomic<int> counter{0};
    const std::string unique = std::to_string(::getpid() % 100000) + "N" + std::to_string(counter++);
    if (transport == "tutk") {
        std::string uid = "T" + stem + unique;
        uid.resize(20, 'Q');
        return uid;
    }
    if (transport == "cs2")
        return "HOW" + stem + unique;
    return stem + unique;
}

} // namespace lumora::test
