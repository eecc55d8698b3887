/*
 * Looks a host name up in a hosts file without the system resolver. lookupInHostsFile reads the
 * file into memory, keeping at most kMaxHostsFileBytes and only whole lines when it had to stop
 * early, then hands the text to findInHostsText. That function walks the text line by line: it
 * drops the comment, reads the first field with nextField and parseAddressField as a numeric
 * address of the family asked, and compares each later field to the name without regard to ASCII
 * case. Each matching line adds its address, with the caller's port, in file order.
 */
#include "HostsFile.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <unistd.h>

namespace platform {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Case folding covers A to Z only, so "LocalHost" matches "localhost" but any byte outside ASCII
// letters must match exactly.
bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

// The next field of line from pos on (pos moves past it); empty at the end of the line.
std::string_view nextField(std::string_view line, std::size_t& pos)
{
    // When only blanks remain, start equals the line's size and the view is empty; that empty
    // field is what ends the name loop in findInHostsText.
    while (pos < line.size() && isBlank(line[pos]))
        ++pos;
    const std::size_t start = pos;
    while (pos < line.size() && !isBlank(line[pos]))
        ++pos;
    return line.substr(start, pos - start);
}

// A numeric address field of the family asked; false for anything else (a scoped IPv6 address
// included: the system's own reader takes none either).
bool parseAddressField(std::string_view field, AddressFamily family, uint16_t port, NetAddress& out)
{
    // inet_pton needs a NUL-terminated string, and no address text is longer than INET6_ADDRSTRLEN
    // - 1, so a longer field is refused before the copy. An embedded NUL would cut the copied text
    // short and let a longer field parse as its prefix, so it is refused too.
    char text[INET6_ADDRSTRLEN];
    if (field.empty() || field.size() >= sizeof text || field.find('\0') != std::string_view::npos)
        return false;
    std::memcpy(text, field.data(), field.size());
    text[field.size()] = '\0';
    // With Unspecified, IPv4 is tried first, so a dotted-quad field always yields an IPv4 address.
    if (family != AddressFamily::IPv6) {
        in_addr v4{};
        if (inet_pton(AF_INET, text, &v4) == 1) {
            out = NetAddress{};
            out.family = AddressFamily::IPv4;
            std::memcpy(out.bytes.data(), &v4, 4);
            out.port = port;
            return true;
        }
    }
    if (family != AddressFamily::IPv4) {
        in6_addr v6{};
        if (inet_pton(AF_INET6, text, &v6) == 1) {
            out = NetAddress{};
            out.family = AddressFamily::IPv6;
            std::memcpy(out.bytes.data(), v6.s6_addr, 16);
            out.port = port;
            return true;
        }
    }
    return false;
}

bool validName(std::string_view name)
{
    if (name.empty())
        return false;
    // Fields are split at blanks and cut at '#', so a name holding either could never equal a
    // field.
    for (char c : name)
        if (isBlank(c) || c == '#' || c == '\0' || c == '\n')
            return false;
    return true;
}

} // namespace

void findInHostsText(std::string_view text, std::string_view name, AddressFamily family, uint16_t port,
                     std::vector<NetAddress>& out)
{
    if (!validName(name))
        return;
    std::size_t lineStart = 0;
    while (lineStart < text.size()) {
        std::size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos)
            lineEnd = text.size();
        std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        // After a last line with no newline, lineStart goes one past the end and the loop stops.
        lineStart = lineEnd + 1;
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);

        std::size_t pos = 0;
        NetAddress address;
        if (!parseAddressField(nextField(line, pos), family, port, address))
            continue;
        // The search stops at the first matching name, so a line that lists the name twice still
        // adds its address once.
        for (std::string_view field = nextField(line, pos); !field.empty(); field = nextField(line, pos)) {
            if (sameName(field, name)) {
                out.push_back(address);
                break;
            }
        }
    }
}

NetError lookupInHostsFile(const char* path, const char* name, AddressFamily family, uint16_t port,
                           std::vector<NetAddress>& out)
{
    out.clear();
    if (path == nullptr || name == nullptr)
        return NetError::NotFound;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? NetError::NotFound : NetError::Failed;
    std::string text;
    bool cut = false;
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return NetError::Failed;
        }
        if (n == 0)
            break;
        // text never grows past the limit, so room cannot wrap. A file of exactly the limit fills
        // text and then reads 0, so it is not cut; a longer one reads more bytes with room 0 and
        // is marked cut.
        const std::size_t room = kMaxHostsFileBytes - text.size();
        if (static_cast<std::size_t>(n) > room) {
            text.append(chunk, room);
            cut = true;
            break;
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (cut) {
        // The last line may be cut short and name something else: keep whole lines only.
        const std::size_t lastNewline = text.rfind('\n');
        // When the kept text holds no newline at all, nothing is left and the lookup ends
        // NotFound.
        text.resize(lastNewline == std::string::npos ? 0 : lastNewline + 1);
    }
    findInHostsText(text, name, family, port, out);
    return out.empty() ? NetError::NotFound : NetError::None;
}

} // namespace platform
