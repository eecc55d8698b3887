// The readers of the files that name the folders this computer shares (Samba user shares, the
// Samba configuration, the NFS exports table): any bytes, never a crash; every path they give is
// absolute.
#include "app/FileTreeShares.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    (void)filetreeshares::UsersharePath(file);
    for (const auto& path : filetreeshares::SmbConfPaths(file))
        if (path.empty() || path.front() != '/')
            __builtin_trap();
    for (const auto& path : filetreeshares::ExportsPaths(file))
        if (path.empty() || path.front() != '/')
            __builtin_trap();
    return 0;
}
