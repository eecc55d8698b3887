// The stand-ins find a device's loopback endpoint in a directory file that every device process
// appends to ("UID host:port" lines; the last line for a UID wins). A damaged file must never
// crash a lookup nor give a port outside 1-65535, and a line added after any damage is found.
#include "DeploymentSettings.h"
#include "LoopLink.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

void writeFile(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size)
        std::abort();
    std::fclose(file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = [] {
        const std::string p = "/tmp/lumora-directory-fuzz-" + std::to_string(::getpid());
        deployment::setP2PDirectory(p);
        return p;
    }();
    writeFile(path, data, size);
    for (const char* uid : {"CS2CAM0001", "TUTKCAM0001", "", "A"}) {
        std::string host;
        uint16_t port = 0;
        if (vendor::lookupUid(uid, host, port) && port == 0)
            std::abort();
    }
    // A device that publishes after the damage is found where it said.
    if (!vendor::publishUid("FUZZCAM0001", "127.0.0.1", 4242))
        std::abort();
    std::string host;
    uint16_t port = 0;
    if (!vendor::lookupUid("FUZZCAM0001", host, port) || host != "127.0.0.1" || port != 4242)
        std::abort();
    ::unlink(path.c_str());
    return 0;
}
