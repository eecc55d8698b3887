/*
 * Converts addresses between text, sockaddr storage and the wire, and makes peer identities.
 * SystemAddress holds an IPv4 or IPv6 sockaddr with the port in network order. Beside it,
 * debugPort keeps the same port in host order for text, and systemIndex holds a slot index that
 * the parse functions carry over instead of resetting. Parsing reads numeric forms and calls the
 * system resolver only when the text holds a letter outside the hex digits. Serialization writes a
 * one-byte version, then a fixed body of 6 or 28 bytes. P2PNetGUID moves a 64-bit value through
 * decimal text and the stream, and MakeGuid mixes the clock, a random source and a counter.
 */
#include "SystemAddress.h"

#include "BitStream.h"
#include "PeerUtils.h"
#include "SocketLibrary.h"
#include "UdpSocket.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <strings.h>
#include <vector>

namespace P2PNet {

namespace {

constexpr char kUnassignedAddressText[] = "UNASSIGNED_SYSTEM_ADDRESS";
constexpr char kUnassignedGuidText[] = "UNASSIGNED_P2PNET_GUID";
constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// Letters a–f and A–F are left out because they are hex digits. So "fe80::1" holds none of these
// letters and is parsed as a number, while "host1" counts as a name.
bool isNameLetter(char c) { return (c >= 'g' && c <= 'z') || (c >= 'G' && c <= 'Z'); }

bool hasNameLetter(const char* text)
{
    for (; *text; ++text)
        if (isNameLetter(*text))
            return true;
    return false;
}

// An address starting with kMappedPrefix holds an IPv4 address in its last four bytes; the
// loopback, private-range and family-matching code read or write it at offset 12.
bool isMapped(const in6_addr& a) { return std::memcmp(a.s6_addr, kMappedPrefix, sizeof kMappedPrefix) == 0; }

bool allZero(const uint8_t* bytes, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

bool isPrivateIPv4(const uint8_t* octets)
{
    return octets[0] == 10 || (octets[0] == 172 && octets[1] >= 16 && octets[1] <= 31) ||
           (octets[0] == 192 && octets[1] == 168);
}

// Parses a decimal number of at most maxDigits digits at text; the number of characters used
// goes to *used. False when there is no digit or the value passes maxValue.
bool parseDecimal(const char* text, int maxDigits, uint64_t maxValue, uint64_t& value, std::size_t& used)
{
    value = 0;
    used = 0;
    // Digits past maxDigits are left unread: "123456" with maxDigits 3 gives 123 and used 3.
    // "5000|x" stops at '|' with value 5000 and used 4.
    while (used < static_cast<std::size_t>(maxDigits) && text[used] >= '0' && text[used] <= '9') {
        value = value * 10 + static_cast<uint64_t>(text[used] - '0');
        ++used;
    }
    return used > 0 && value <= maxValue;
}

void writeU32Le(BitStream& stream, uint32_t v)
{
    // Writes the least significant byte first whatever the host order, so 0x00000102 becomes 02 01
    // 00 00; readU32Le reverses this.
    const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 24)};
    stream.WriteBytes(bytes, 4);
}

uint32_t readU32Le(const uint8_t* b)
{
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
           (static_cast<uint32_t>(b[3]) << 24);
}

// Looks a host name up for a datagram socket of the family asked (4, 6 or 0 = either) and takes
// the first address found into result's address storage; port and systemIndex are left to the
// caller. May wait as long as the system's resolver (never under the loopback guard, which reads
// the hosts file only). False when nothing is found or the name is too long to be one.
bool lookUpName(const char* name, int ipVersion, SystemAddress& result)
{
    if (std::strlen(name) > kMaxHostNameLength)
        return false;
    platform::LookupOptions options;
    options.numericOnly = false;
    options.family = ipVersion == 4   ? platform::AddressFamily::IPv4
                     : ipVersion == 6 ? platform::AddressFamily::IPv6
                                      : platform::AddressFamily::Unspecified;
    std::vector<platform::NetAddress> found;
    {
        SocketLibraryRef library;
        // When an IPv6-only lookup fails, it is repeated for either family, so an IPv6 request may
        // still end with an IPv4 address.
        if (platform::lookupAddresses(name, 0, options, found) != platform::NetError::None && ipVersion == 6) {
            options.family = platform::AddressFamily::Unspecified;
            platform::lookupAddresses(name, 0, options, found);
        }
    }
    if (found.empty())
        return false;
    const platform::NetAddress& first = found.front();
    // The storage is cleared before filling, so every field of the other family is zero, the port
    // included; callers set the port and index afterwards.
    std::memset(&result.address, 0, sizeof result.address);
    if (first.family == platform::AddressFamily::IPv6) {
        result.address.addr6.sin6_family = AF_INET6;
        std::memcpy(result.address.addr6.sin6_addr.s6_addr, first.bytes.data(), 16);
        result.address.addr6.sin6_flowinfo = first.flowInfo;
        result.address.addr6.sin6_scope_id = first.scopeId;
    } else {
        result.address.addr4.sin_family = AF_INET;
        std::memcpy(&result.address.addr4.sin_addr, first.bytes.data(), 4);
    }
    return true;
}

} // namespace

// Wire family codes are separate from the host's AF_ constants, and anything unknown becomes
// AF_UNSPEC.
int LocalFamilyFromWire(uint16_t wireFamily)
{
    if (wireFamily == kWireFamilyIPv4)
        return AF_INET;
    if (wireFamily == kWireFamilyIPv6)
        return AF_INET6;
    return AF_UNSPEC;
}

const SystemAddress UNASSIGNED_SYSTEM_ADDRESS;
const P2PNetGUID UNASSIGNED_P2PNET_GUID;

// ---- SystemAddress --------------------------------------------------------------------------

SystemAddress::SystemAddress() : debugPort(0), systemIndex(kUnknownIndex)
{
    // This zero state with the IPv4 family is what IsUnassigned reports as unassigned: port 0 and
    // address 0.
    std::memset(&address, 0, sizeof address);
    address.addr4.sin_family = AF_INET;
}

SystemAddress::SystemAddress(const char* text, uint16_t port) : SystemAddress() { ParseWithPort(text, port); }

SystemAddress SystemAddress::FromIPv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port)
{
    SystemAddress result;
    // Packs the octets in host order, for example (192,168,0,1) gives 0xC0A80001, and
    // SetIPv4HostOrder then stores it in network order.
    result.SetIPv4HostOrder((static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(b) << 16) |
                            (static_cast<uint32_t>(c) << 8) | d);
    result.SetPort(port);
    return result;
}

int SystemAddress::GetIPVersion() const { return address.addr4.sin_family == AF_INET6 ? 6 : 4; }

int SystemAddress::GetFamily() const { return address.addr4.sin_family; }

// sin_port and sin6_port lie at the same place.
uint16_t SystemAddress::GetPortNetworkOrder() const { return address.addr4.sin_port; }

void SystemAddress::SetPort(uint16_t hostOrderPort)
{
    // debugPort has to follow every change of port, because ToText prints it rather than decoding
    // sin_port.
    address.addr4.sin_port = htons(hostOrderPort);
    debugPort = hostOrderPort;
}

void SystemAddress::SetPortNetworkOrder(uint16_t networkOrderPort)
{
    address.addr4.sin_port = networkOrderPort;
    debugPort = ntohs(networkOrderPort);
}

// Any IPv6 address yields 0, mapped ones included.
uint32_t SystemAddress::GetIPv4HostOrder() const { return IsIPv4() ? ntohl(address.addr4.sin_addr.s_addr) : 0; }

void SystemAddress::SetIPv4HostOrder(uint32_t hostOrderAddress)
{
    // Switching to IPv4 clears the whole storage, including any IPv6 scope and flow info, but
    // keeps the port, so debugPort stays correct.
    const uint16_t port = GetPortNetworkOrder();
    std::memset(&address, 0, sizeof address);
    address.addr4.sin_family = AF_INET;
    address.addr4.sin_port = port;
    address.addr4.sin_addr.s_addr = htonl(hostOrderAddress);
}

bool SystemAddress::IsUnassigned() const
{
    // The port is checked first: any nonzero port makes the address assigned, even with an
    // all-zero IP.
    if (GetPortNetworkOrder() != 0)
        return false;
    if (IsIPv6())
        return allZero(address.addr6.sin6_addr.s6_addr, 16);
    return address.addr4.sin_addr.s_addr == 0;
}

bool SystemAddress::IsLoopback() const
{
    if (IsIPv4())
        return reinterpret_cast<const uint8_t*>(&address.addr4.sin_addr)[0] == 127;
    const in6_addr& a = address.addr6.sin6_addr;
    if (isMapped(a))
        return a.s6_addr[12] == 127;
    static const uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(a.s6_addr, kLoopback6, 16) == 0;
}

bool SystemAddress::IsPrivateRange() const
{
    if (IsIPv4())
        return isPrivateIPv4(reinterpret_cast<const uint8_t*>(&address.addr4.sin_addr));
    const in6_addr& a = address.addr6.sin6_addr;
    if (isMapped(a))
        return isPrivateIPv4(a.s6_addr + 12);
    // For IPv6, besides mapped private IPv4 addresses, only addresses whose first two bytes are fe
    // and 80 count.
    return a.s6_addr[0] == 0xfe && a.s6_addr[1] == 0x80;
}

uint32_t SystemAddress::Hash() const
{
    const uint16_t port = GetPortNetworkOrder();
    // The port's hash seeds the address hash, so the same IP on two ports lands in different
    // buckets. Addresses equal under operator== always hash alike, because both read only the port
    // and the address bytes.
    uint32_t h = SuperFastHash(&port, 2, 2);
    if (IsIPv6())
        return SuperFastHash(address.addr6.sin6_addr.s6_addr, 16, h);
    return SuperFastHash(&address.addr4.sin_addr.s_addr, 4, h);
}

char* SystemAddress::ToText(bool writePort, char* buffer, std::size_t size) const
{
    if (buffer == nullptr || size == 0)
        return buffer;
    buffer[0] = '\0';
    if (IsUnassigned()) {
        // The unassigned text is written only when it fits whole; otherwise the buffer stays
        // empty.
        if (size >= sizeof kUnassignedAddressText)
            std::memcpy(buffer, kUnassignedAddressText, sizeof kUnassignedAddressText);
        return buffer;
    }
    char text[kAddressTextSize];
    if (IsIPv6()) {
        if (inet_ntop(AF_INET6, &address.addr6.sin6_addr, text, sizeof text) == nullptr)
            return buffer;
        if (address.addr6.sin6_scope_id != 0) {
            const std::size_t used = std::strlen(text);
            // A nonzero scope id is appended after '%', giving for example "fe80::1%3".
            std::snprintf(text + used, sizeof text - used, "%%%u", static_cast<unsigned>(address.addr6.sin6_scope_id));
        }
    } else if (inet_ntop(AF_INET, &address.addr4.sin_addr, text, sizeof text) == nullptr) {
        return buffer;
    }
    const int n = writePort ? std::snprintf(buffer, size, "%s|%u", text, static_cast<unsigned>(debugPort))
                            : std::snprintf(buffer, size, "%s", text);
    // Output that would be cut off is dropped entirely rather than left partial.
    if (n < 0 || static_cast<std::size_t>(n) >= size)
        buffer[0] = '\0';
    return buffer;
}

std::string SystemAddress::ToString(bool writePort) const
{
    char text[kAddressTextSize];
    return ToText(writePort, text, sizeof text);
}

bool SystemAddress::ParseDotted(const char* text)
{
    if (text == nullptr || *text == '\0') {
        *this = UNASSIGNED_SYSTEM_ADDRESS;
        return false;
    }
    if (hasNameLetter(text)) {
        // Only the first nine characters are compared, so "localhost" and "LOCALHOST|5000" both
        // take the loopback branch.
        if (strncasecmp(text, "localhost", 9) != 0) {
            // A host name: its first IPv4 address; the port stays as it was.
            SystemAddress found;
            // Only IPv4 results are requested here, unlike ParseWithPort, which passes the
            // caller's version.
            if (!lookUpName(text, 4, found)) {
                *this = UNASSIGNED_SYSTEM_ADDRESS;
                return false;
            }
            // The port and slot index are saved before the assignment, because found carries
            // neither.
            const uint16_t port = GetPortNetworkOrder();
            const uint16_t index = systemIndex;
            *this = found;
            SetPortNetworkOrder(port);
            systemIndex = index;
            return true;
        }
        const uint16_t port = GetPortNetworkOrder();
        const uint16_t index = systemIndex;
        *this = FromIPv4(127, 0, 0, 1, 0);
        SetPortNetworkOrder(port);
        systemIndex = index;
        // "localhost|5000": the character after the name is the delimiter, the port follows it.
        if (text[9] != '\0' && text[10] != '\0') {
            uint64_t value = 0;
            std::size_t used = 0;
            if (!parseDecimal(text + 10, 10, 0xFFFF, value, used)) {
                *this = UNASSIGNED_SYSTEM_ADDRESS;
                return false;
            }
            SetPort(static_cast<uint16_t>(value));
        }
        return true;
    }

    // Up to 22 leading digits and dots are copied, and inet_pton then decides whether they form a
    // dotted IPv4 address.
    char host[23];
    std::size_t length = 0;
    while (length < 22 && (text[length] == '.' || (text[length] >= '0' && text[length] <= '9'))) {
        host[length] = text[length];
        ++length;
    }
    host[length] = '\0';
    in_addr parsed{};
    if (length == 0 || inet_pton(AF_INET, host, &parsed) != 1) {
        *this = UNASSIGNED_SYSTEM_ADDRESS;
        return false;
    }
    bool havePort = false;
    uint64_t port = 0;
    // The character right after the address is taken as the delimiter whatever it is, and a port
    // is looked for only when at least one more character follows.
    if (text[length] != '\0' && text[length + 1] != '\0') {
        // Up to 10 digits, and never past text position 32.
        const std::size_t start = length + 1;
        const int room = start < 32 ? static_cast<int>(32 - start) : 0;
        std::size_t used = 0;
        parseDecimal(text + start, room < 10 ? room : 10, ~0ull, port, used);
        if (used > 0) {
            if (port > 0xFFFF) {
                *this = UNASSIGNED_SYSTEM_ADDRESS;
                return false;
            }
            havePort = true;
        }
    }
    const uint16_t oldPort = GetPortNetworkOrder();
    const uint16_t index = systemIndex;
    // Clearing drops any IPv6 fields left from before; the family, address and index are then set
    // explicitly.
    std::memset(&address, 0, sizeof address);
    address.addr4.sin_family = AF_INET;
    address.addr4.sin_addr = parsed;
    systemIndex = index;
    if (havePort)
        SetPort(static_cast<uint16_t>(port));
    else
        SetPortNetworkOrder(oldPort);
    return true;
}

bool SystemAddress::ParseWithPort(const char* text, uint16_t port, bool numericOnly, int ipVersion)
{
    const uint16_t index = systemIndex;
    if (text == nullptr) {
        *this = SystemAddress();
        systemIndex = index;
        SetPort(port);
        return true;
    }
    if (hasNameLetter(text)) {
        // A host name, looked up as a whole unless the caller takes numeric texts only.
        SystemAddress found;
        // With numericOnly set, a text holding a name letter fails without any lookup.
        if (numericOnly || !lookUpName(text, ipVersion, found)) {
            *this = UNASSIGNED_SYSTEM_ADDRESS;
            return false;
        }
        *this = found;
        systemIndex = index;
        SetPort(port);
        return true;
    }
    // The host part: the leading run of characters an address text can hold.
    char host[65];
    std::size_t length = 0;
    // Copies up to 64 characters of the kinds an IPv4 or IPv6 text with a scope can contain. The
    // first other character, such as '|' or a space, ends the host part, and the rest is ignored.
    while (length < 64 && (std::isxdigit(static_cast<unsigned char>(text[length])) || text[length] == '%' ||
                           text[length] == '-' || text[length] == '.' || text[length] == '/' || text[length] == ':')) {
        host[length] = text[length];
        ++length;
    }
    host[length] = '\0';

    SystemAddress result;
    bool ok = false;
    auto tryIPv4 = [&] {
        in_addr a{};
        if (inet_pton(AF_INET, host, &a) != 1)
            return false;
        // result starts as the zero IPv4 address, so only sin_addr needs setting.
        result.address.addr4.sin_addr = a;
        return true;
    };
    auto tryIPv6 = [&] {
        char bare[65];
        std::memcpy(bare, host, length + 1);
        uint32_t scope = 0;
        if (char* percent = std::strchr(bare, '%')) {
            uint64_t value = 0;
            std::size_t used = 0;
            // The text after '%' must be all decimal digits and fit in 32 bits: "fe80::1%4" gives
            // scope 4.
            if (!parseDecimal(percent + 1, 10, 0xFFFFFFFFull, value, used) || percent[1 + used] != '\0')
                return false;
            scope = static_cast<uint32_t>(value);
            *percent = '\0';
        }
        in6_addr a{};
        if (inet_pton(AF_INET6, bare, &a) != 1)
            return false;
        std::memset(&result.address, 0, sizeof result.address);
        result.address.addr6.sin6_family = AF_INET6;
        result.address.addr6.sin6_addr = a;
        result.address.addr6.sin6_scope_id = scope;
        return true;
    };
    // Version 6 prefers IPv6 but still accepts an IPv4 text; version 4 accepts IPv4 only; any
    // other version tries IPv4 first.
    if (ipVersion == 4)
        ok = tryIPv4();
    else if (ipVersion == 6)
        ok = tryIPv6() || tryIPv4();
    else
        ok = tryIPv4() || tryIPv6();
    if (!ok) {
        *this = UNASSIGNED_SYSTEM_ADDRESS;
        return false;
    }
    *this = result;
    systemIndex = index;
    // The port is set last, because assigning result zeroed it.
    SetPort(port);
    return true;
}

void SystemAddress::MatchSocketFamily(int socketFamily)
{
    // socketFamily may be a host AF_ value or the wire IPv6 code, but for IPv4 only AF_INET is
    // recognised.
    const bool socketIsIPv6 = socketFamily == AF_INET6 || socketFamily == kWireFamilyIPv6;
    const bool socketIsIPv4 = socketFamily == AF_INET;
    if (IsUnassigned())
        return;
    // An IPv4 target sent through an IPv6 socket becomes kMappedPrefix followed by its four bytes,
    // keeping the port. A mapped address sent through an IPv4 socket is turned back into IPv4.
    // Other IPv6 addresses, and any other socket family, are left unchanged.
    if (IsIPv4() && socketIsIPv6) {
        const in_addr v4 = address.addr4.sin_addr;
        const uint16_t port = GetPortNetworkOrder();
        std::memset(&address, 0, sizeof address);
        address.addr6.sin6_family = AF_INET6;
        address.addr6.sin6_port = port;
        std::memcpy(address.addr6.sin6_addr.s6_addr, kMappedPrefix, sizeof kMappedPrefix);
        std::memcpy(address.addr6.sin6_addr.s6_addr + 12, &v4, 4);
    } else if (IsIPv6() && socketIsIPv4 && isMapped(address.addr6.sin6_addr)) {
        in_addr v4{};
        std::memcpy(&v4, address.addr6.sin6_addr.s6_addr + 12, 4);
        const uint16_t port = GetPortNetworkOrder();
        std::memset(&address, 0, sizeof address);
        address.addr4.sin_family = AF_INET;
        address.addr4.sin_port = port;
        address.addr4.sin_addr = v4;
    }
}

void SystemAddress::Serialize(BitStream& stream) const
{
    if (IsIPv4()) {
        stream.WriteU8(4);
        uint8_t bytes[4];
        std::memcpy(bytes, &address.addr4.sin_addr.s_addr, 4);
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(~b);
        stream.WriteBytes(bytes, 4);
        const uint16_t port = GetPortNetworkOrder();
        stream.WriteBytes(&port, 2);
        return;
    }
    stream.WriteU8(6);
    // The IPv6 body is 28 bytes: a 2-byte family code, the 2-byte port, the flow info, the 16
    // address bytes, and the scope id, with flow info and scope id as little-endian 32-bit values.
    const uint8_t family[2] = {static_cast<uint8_t>(kWireFamilyIPv6), 0};
    stream.WriteBytes(family, 2);
    const uint16_t port = GetPortNetworkOrder();
    stream.WriteBytes(&port, 2);
    writeU32Le(stream, address.addr6.sin6_flowinfo);
    stream.WriteBytes(address.addr6.sin6_addr.s6_addr, 16);
    writeU32Le(stream, address.addr6.sin6_scope_id);
}

bool SystemAddress::Deserialize(BitStream& stream)
{
    const uint32_t start = stream.GetReadPosition();
    uint8_t version = 0;
    if (!stream.ReadU8(version))
        return false;
    SystemAddress result;
    if (version == 4) {
        uint8_t bytes[6];
        if (!stream.ReadBytes(bytes, 6)) {
            // After the version byte, a short read rewinds the stream to start so that nothing of
            // the address is taken from it.
            stream.SetReadPosition(start);
            return false;
        }
        for (int i = 0; i < 4; ++i)
            bytes[i] = static_cast<uint8_t>(~bytes[i]);
        std::memcpy(&result.address.addr4.sin_addr.s_addr, bytes, 4);
        uint16_t port = 0;
        std::memcpy(&port, bytes + 4, 2);
        result.SetPortNetworkOrder(port);
    } else {
        uint8_t bytes[28];
        if (!stream.ReadBytes(bytes, 28)) {
            stream.SetReadPosition(start);
            return false;
        }
        // Whatever the family field says, this is the IPv6 form.
        std::memset(&result.address, 0, sizeof result.address);
        result.address.addr6.sin6_family = AF_INET6;
        uint16_t port = 0;
        std::memcpy(&port, bytes + 2, 2);
        result.address.addr6.sin6_flowinfo = readU32Le(bytes + 4);
        std::memcpy(result.address.addr6.sin6_addr.s6_addr, bytes + 8, 16);
        result.address.addr6.sin6_scope_id = readU32Le(bytes + 24);
        result.SetPortNetworkOrder(port);
    }
    *this = result;
    return true;
}

bool SystemAddress::operator==(const SystemAddress& other) const
{
    // Scope id and flow info are not compared, so two IPv6 addresses that differ only in scope are
    // equal.
    if (GetPortNetworkOrder() != other.GetPortNetworkOrder() || GetFamily() != other.GetFamily())
        return false;
    if (IsIPv6())
        return std::memcmp(address.addr6.sin6_addr.s6_addr, other.address.addr6.sin6_addr.s6_addr, 16) == 0;
    return address.addr4.sin_addr.s_addr == other.address.addr4.sin_addr.s_addr;
}

bool SystemAddress::operator<(const SystemAddress& other) const
{
    // Orders by host-order port, then family, then address bytes, which is consistent with
    // operator== on the fields both compare.
    const uint16_t port = ntohs(GetPortNetworkOrder());
    const uint16_t otherPort = ntohs(other.GetPortNetworkOrder());
    if (port != otherPort)
        return port < otherPort;
    if (GetFamily() != other.GetFamily())
        return GetFamily() < other.GetFamily();
    if (IsIPv6())
        return std::memcmp(address.addr6.sin6_addr.s6_addr, other.address.addr6.sin6_addr.s6_addr, 16) < 0;
    return ntohl(address.addr4.sin_addr.s_addr) < ntohl(other.address.addr4.sin_addr.s_addr);
}

// ---- P2PNetGUID -----------------------------------------------------------------------------

char* P2PNetGUID::ToText(char* buffer, std::size_t size) const
{
    if (buffer == nullptr || size == 0)
        return buffer;
    const int n = IsUnassigned() ? std::snprintf(buffer, size, "%s", kUnassignedGuidText)
                                 : std::snprintf(buffer, size, "%llu", static_cast<unsigned long long>(g));
    // Output cut off by a small buffer is dropped entirely; kGuidTextSize sizes ToString's own
    // buffer.
    if (n < 0 || static_cast<std::size_t>(n) >= size)
        buffer[0] = '\0';
    return buffer;
}

std::string P2PNetGUID::ToString() const
{
    char text[kGuidTextSize];
    return ToText(text, sizeof text);
}

bool P2PNetGUID::FromText(const char* text)
{
    if (text == nullptr || *text == '\0')
        return false;
    // Only the exact unassigned text maps back to the unassigned identity; any other text with a
    // non-digit fails.
    if (std::strcmp(text, kUnassignedGuidText) == 0) {
        *this = UNASSIGNED_P2PNET_GUID;
        return true;
    }
    uint64_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        // The check runs before each step so that value*10+digit stays within 2^64−1.
        // "18446744073709551616" is therefore refused at its last digit, and g is left unchanged.
        if (value > (~0ull - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    g = value;
    // systemIndex is reset to 0xFFFF, the same as after Deserialize.
    systemIndex = 0xFFFF;
    return true;
}

void P2PNetGUID::Serialize(BitStream& stream) const { stream.WriteU64(g); }

bool P2PNetGUID::Deserialize(BitStream& stream)
{
    uint64_t value = 0;
    if (!stream.ReadU64(value))
        return false;
    g = value;
    systemIndex = 0xFFFF;
    return true;
}

P2PNetGUID MakeGuid()
{
    // The clock alone repeats for peers started in the same microsecond (or on hosts whose clocks
    // agree); the random source makes two peers' identities independent.
    static std::atomic<uint64_t> s_counter{0};
    uint64_t random = 0;
    try {
        std::random_device device;
        // Two 32-bit draws fill the 64 bits.
        random = (static_cast<uint64_t>(device()) << 32) | device();
    } catch (...) {
        // No random source: fall back to the clock, a per-process counter and an address.
        random = reinterpret_cast<uintptr_t>(&s_counter) * 0x9E3779B97F4A7C15ull;
    }
    // Each call also mixes in its own value of the per-process counter, so two calls in one
    // process that see the same clock and random values still get different terms.
    uint64_t g = NowMicros() ^ random ^ (s_counter.fetch_add(1) * 0xBF58476D1CE4E5B9ull);
    // Zero and all-ones are replaced by a fixed nonzero value.
    if (g == 0 || g == ~0ull)
        g = 0x5DEECE66Dull;
    return P2PNetGUID(g);
}

} // namespace P2PNet
