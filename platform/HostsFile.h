// The hosts file (/etc/hosts) read by this layer itself, in place of the system resolver: the only
// host-name lookup the loopback guard allows, since reading a file sends nothing anywhere.
//
// Form of the file, as the system's own "files" lookup reads it: one entry per line, an address
// (numeric IPv4 or IPv6) and then its names (the canonical name and its aliases), separated by
// spaces or tabs; '#' starts a comment that runs to the end of the line; a carriage return counts
// as a blank. A line whose first field is not a numeric address, or which names nothing, is
// skipped. Names compare without regard to ASCII case.
#pragma once

#include "UdpSocket.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr const char* kHostsFilePath = "/etc/hosts";
// The most of a hosts file that is read; a longer file is read up to its last whole line within.
inline constexpr std::size_t kMaxHostsFileBytes = 16u << 20;

// Appends to out, in the order of the lines, the address of every entry of text that names name,
// of the family asked (Unspecified: either), each with port. An empty name, or one holding a blank,
// '#' or a NUL byte, names nothing. Any bytes are accepted; nothing in them is trusted.
void findInHostsText(std::string_view text, std::string_view name, AddressFamily family, uint16_t port,
                     std::vector<NetAddress>& out);

// Reads the hosts file at path and looks name up in it as findInHostsText does. out is cleared
// first. None with at least one address; NotFound when the file names none (or is missing);
// Failed when it cannot be read.
NetError lookupInHostsFile(const char* path, const char* name, AddressFamily family, uint16_t port,
                           std::vector<NetAddress>& out);

} // namespace platform
