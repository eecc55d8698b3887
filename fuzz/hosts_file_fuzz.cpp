// The hosts file is read from disk and may hold anything: looking names up in any bytes must
// neither crash nor give an address of a family not asked for or without the port asked for.
// Input: one byte n, then n bytes of the name to look up, then the file's text.
#include "HostsFile.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t nameLength = data[0] < size - 1 ? data[0] : size - 1;
    const std::string_view name(reinterpret_cast<const char*>(data + 1), nameLength);
    const std::string_view text(reinterpret_cast<const char*>(data + 1 + nameLength), size - 1 - nameLength);
    for (const platform::AddressFamily family :
         {platform::AddressFamily::Unspecified, platform::AddressFamily::IPv4, platform::AddressFamily::IPv6}) {
        std::vector<platform::NetAddress> found;
        platform::findInHostsText(text, name, family, 32100, found);
        for (const platform::NetAddress& address : found) {
            if (address.port != 32100 || (family != platform::AddressFamily::Unspecified && address.family != family))
                std::abort();
            if (address.family == platform::AddressFamily::IPv4)
                for (std::size_t i = 4; i < address.bytes.size(); ++i)
                    if (address.bytes[i] != 0)
                        std::abort();
        }
        // A name is never found in a text that does not hold it.
        if (!found.empty() && (name.empty() || text.find(name) == std::string_view::npos)) {
            bool caseless = false;
            for (std::size_t at = 0; !caseless && at + name.size() <= text.size(); ++at) {
                caseless = true;
                for (std::size_t i = 0; caseless && i < name.size(); ++i)
                    caseless = (text[at + i] | 0x20) == (name[i] | 0x20);
            }
            if (!caseless)
                std::abort();
        }
    }
    return 0;
}
