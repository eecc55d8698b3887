/*
 * Implements UDP sockets and address handling over POSIX sockets. NetAddress values become
 * sockaddr storage and back through toSockaddr and fromSockaddr, and every send passes through
 * routeTo, which puts IPv4 targets into the socket's own form and, while loopback-only mode is on,
 * drops and counts datagrams for other hosts. Receives ask the system with MSG_DONTWAIT and wait
 * in poll on the socket together with an eventfd that shutdownReceive sets, so a blocked receiver
 * can be woken; a second eventfd lets interruptWait cut short a waitReadable. Ordinary sends share
 * a reader-writer lock that a don't-fragment IPv4 send takes exclusively while it flips the
 * socket-wide setting.
 */
#include "UdpSocket.h"

#include "DelayedSender.h"
#include "HostsFile.h"
#include "NameLookup.h"
#include "PlatformThread.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

// Count of netStartup calls not yet matched by netCleanup; it never goes below zero.
std::atomic<int> g_netUsers{0};
// Set by forceLoopbackOnly and never cleared in this code; loopbackOnly also honours the
// environment.
std::atomic<bool> g_forcedLoopbackOnly{false};
// Datagrams routeTo dropped under loopback-only mode, reported by droppedNonLoopbackDatagrams.
std::atomic<uint64_t> g_droppedNonLoopback{0};

// Any non-empty value turns the mode on; the lambda runs on the first call only, so later changes
// to the environment are not seen.
bool loopbackOnlyFromEnvironment()
{
    // Read once: the environment is not safe to read while another thread changes it.
    static const bool fromEnvironment = [] {
        const char* value = std::getenv("LUMORA_LOOPBACK_ONLY");
        return value != nullptr && value[0] != '\0';
    }();
    return fromEnvironment;
}

// Folds errno values into the few NetError kinds: out-of-buffer and out-of-memory read as
// WouldBlock like a full queue, refusal and permission errors as Unreachable, and anything
// unlisted as Failed.
NetError fromErrno(int error)
{
    switch (error) {
    case 0:
        return NetError::None;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ENOBUFS:
    case ENOMEM:
        return NetError::WouldBlock;
    case EMSGSIZE:
        return NetError::MessageTooLong;
    case EADDRINUSE:
        return NetError::AddressInUse;
    case EADDRNOTAVAIL:
    case EAFNOSUPPORT:
    case EPFNOSUPPORT:
    case EPROTONOSUPPORT:
    case EDESTADDRREQ:
        return NetError::AddressUnavailable;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
    case ECONNREFUSED:
    case EACCES:
    case EPERM:
        return NetError::Unreachable;
    case EBADF:
    case ENOTSOCK:
    case ESHUTDOWN:
        return NetError::Shutdown;
    default:
        return NetError::Failed;
    }
}

// A temporary resolver failure (EAI_AGAIN) reads as NotFound just like an unknown name, and
// EAI_SYSTEM defers to errno.
NetError fromLookupError(int error)
{
    switch (error) {
    case 0:
        return NetError::None;
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
    case EAI_AGAIN:
        return NetError::NotFound;
    case EAI_FAMILY:
        return NetError::AddressUnavailable;
    case EAI_SYSTEM:
        return fromErrno(errno);
    default:
        return NetError::Failed;
    }
}

// Any other family gives AF_UNSPEC, which getaddrinfo takes as any family.
int systemFamily(AddressFamily family)
{
    switch (family) {
    case AddressFamily::IPv4:
        return AF_INET;
    case AddressFamily::IPv6:
        return AF_INET6;
    default:
        return AF_UNSPEC;
    }
}

// Fills storage from address; returns the socket-address length.
socklen_t toSockaddr(const NetAddress& address, sockaddr_storage& storage)
{
    // Zeroing first leaves sin_zero and every unused byte clear.
    std::memset(&storage, 0, sizeof storage);
    if (address.family == AddressFamily::IPv6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(address.port);
        in6->sin6_flowinfo = address.flowInfo;
        std::memcpy(&in6->sin6_addr, address.bytes.data(), 16);
        in6->sin6_scope_id = address.scopeId;
        return sizeof(sockaddr_in6);
    }
    // Every family other than IPv6 is written as IPv4 from the first four bytes.
    auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(address.port);
    std::memcpy(&in4->sin_addr, address.bytes.data(), 4);
    return sizeof(sockaddr_in);
}

// Copies into a local structure with memcpy instead of reading through a cast pointer; out is left
// untouched on a null pointer or an unknown family.
bool fromSockaddr(const sockaddr* sa, NetAddress& out)
{
    if (sa == nullptr)
        return false;
    NetAddress result;
    if (sa->sa_family == AF_INET) {
        sockaddr_in in4;
        std::memcpy(&in4, sa, sizeof in4);
        result.family = AddressFamily::IPv4;
        std::memcpy(result.bytes.data(), &in4.sin_addr, 4);
        result.port = ntohs(in4.sin_port);
    } else if (sa->sa_family == AF_INET6) {
        sockaddr_in6 in6;
        std::memcpy(&in6, sa, sizeof in6);
        result.family = AddressFamily::IPv6;
        std::memcpy(result.bytes.data(), &in6.sin6_addr, 16);
        result.port = ntohs(in6.sin6_port);
        result.flowInfo = in6.sin6_flowinfo;
        result.scopeId = in6.sin6_scope_id;
    } else {
        return false;
    }
    out = result;
    return true;
}

// From an IPv4 socket every datagram is IPv4; from an IPv6 socket only one to an IPv4-mapped
// target is.
bool isIPv4Traffic(AddressFamily socketFamily, const NetAddress& target)
{
    return socketFamily == AddressFamily::IPv4 || target.isIPv4Mapped();
}

// Most datagrams one batch call hands the system.
constexpr int kMaxBatch = 64;

// The header of a message of one datagram in one buffer.
msghdr datagramHeader(sockaddr_storage& address, socklen_t addressLength, iovec& buffer)
{
    msghdr message{};
    message.msg_name = &address;
    message.msg_namelen = addressLength;
    message.msg_iov = &buffer;
    message.msg_iovlen = 1;
    return message;
}

enum class Route {
    Send,     // to the address given back
    NoRoute,  // an IPv4 socket cannot reach an IPv6 address
    Dropped,  // not loopback while only loopback may be reached: counted, and taken as sent
};

// Where a datagram for target goes from a socket of socketFamily: IPv4 in the socket's own
// form (plain, or mapped into IPv6).
Route routeTo(AddressFamily socketFamily, const NetAddress& target, NetAddress& to)
{
    to = target;
    if (socketFamily == AddressFamily::IPv4) {
        to = to.unmapped();
        if (to.family != AddressFamily::IPv4)
            return Route::NoRoute;
    } else {
        to = to.toIPv4Mapped();
    }
    if (loopbackOnly() && !to.isLoopback()) {
        g_droppedNonLoopback.fetch_add(1);
        return Route::Dropped;
    }
    return Route::Send;
}

// Makes an eventfd readable.
void signalEvent(int fd)
{
    if (fd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
    }
}

} // namespace

// The last return covers an integer cast into NetError that matches no enumerator.
const char* netErrorName(NetError error)
{
    switch (error) {
    case NetError::None:
        return "none";
    case NetError::WouldBlock:
        return "would block";
    case NetError::MessageTooLong:
        return "message too long";
    case NetError::AddressInUse:
        return "address in use";
    case NetError::AddressUnavailable:
        return "address unavailable";
    case NetError::Unreachable:
        return "unreachable";
    case NetError::Shutdown:
        return "shut down";
    case NetError::NotFound:
        return "not found";
    case NetError::Failed:
        return "failed";
    }
    return "unknown";
}

// ---------------------------------------------------------------------------------------------
// NetAddress

NetAddress NetAddress::ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port)
{
    NetAddress result;
    result.family = AddressFamily::IPv4;
    result.bytes[0] = a;
    result.bytes[1] = b;
    result.bytes[2] = c;
    result.bytes[3] = d;
    result.port = port;
    return result;
}

NetAddress NetAddress::ipv6Any(uint16_t port)
{
    NetAddress result;
    result.family = AddressFamily::IPv6;
    result.port = port;
    return result;
}

NetAddress NetAddress::ipv6Loopback(uint16_t port)
{
    NetAddress result = ipv6Any(port);
    result.bytes[15] = 1;
    return result;
}

// Matches ::ffff:a.b.c.d: ten zero bytes, two 0xff bytes, then the IPv4 address in bytes 12 to 15.
bool NetAddress::isIPv4Mapped() const
{
    if (family != AddressFamily::IPv6)
        return false;
    for (int i = 0; i < 10; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return bytes[10] == 0xff && bytes[11] == 0xff;
}

// Any 127.x.x.x for IPv4 and mapped IPv4, but only ::1 for IPv6.
bool NetAddress::isLoopback() const
{
    if (family == AddressFamily::IPv4)
        return bytes[0] == 127;
    if (family != AddressFamily::IPv6)
        return false;
    if (isIPv4Mapped())
        return bytes[12] == 127;
    for (int i = 0; i < 15; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return bytes[15] == 1;
}

// Only the family's own bytes count: four for IPv4, sixteen otherwise, Unspecified included.
bool NetAddress::isAny() const
{
    const int count = family == AddressFamily::IPv4 ? 4 : 16;
    for (int i = 0; i < count; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return true;
}

NetAddress NetAddress::toIPv4Mapped() const
{
    if (family != AddressFamily::IPv4)
        return *this;
    NetAddress result = ipv6Any(port);
    result.bytes[10] = 0xff;
    result.bytes[11] = 0xff;
    std::memcpy(&result.bytes[12], bytes.data(), 4);
    return result;
}

// The reverse of toIPv4Mapped, keeping the port; an unmapped address comes back as it is.
NetAddress NetAddress::unmapped() const
{
    if (!isIPv4Mapped())
        return *this;
    return ipv4(bytes[12], bytes[13], bytes[14], bytes[15], port);
}

// flowInfo and scopeId take no part, so addresses differing only in scope compare equal.
bool operator==(const NetAddress& a, const NetAddress& b)
{
    return a.family == b.family && a.port == b.port && a.bytes == b.bytes;
}

// An unknown family or a failed conversion gives an empty string; the scope id is appended as %n
// only when non-zero.
std::string numericHostText(const NetAddress& address)
{
    char text[INET6_ADDRSTRLEN + 16] = {};
    if (address.family == AddressFamily::IPv4) {
        if (inet_ntop(AF_INET, address.bytes.data(), text, sizeof text) == nullptr)
            return {};
        return text;
    }
    if (address.family != AddressFamily::IPv6)
        return {};
    if (inet_ntop(AF_INET6, address.bytes.data(), text, sizeof text) == nullptr)
        return {};
    std::string result = text;
    if (address.scopeId != 0)
        result += "%" + std::to_string(address.scopeId);
    return result;
}

std::string endpointText(const NetAddress& address)
{
    const std::string host = numericHostText(address);
    if (address.family == AddressFamily::IPv6)
        return "[" + host + "]:" + std::to_string(address.port);
    return host + ":" + std::to_string(address.port);
}

// ---------------------------------------------------------------------------------------------
// Lookups

namespace {

// The addresses of getaddrinfo's answers, which it frees.
NetError takeAddresses(addrinfo* answers, std::vector<NetAddress>& out)
{
    for (addrinfo* it = answers; it != nullptr; it = it->ai_next) {
        NetAddress address;
        if (fromSockaddr(it->ai_addr, address))
            out.push_back(address);
    }
    freeaddrinfo(answers);
    return out.empty() ? NetError::NotFound : NetError::None;
}

} // namespace

NetError lookupAddresses(const char* host, uint16_t port, const LookupOptions& options, std::vector<NetAddress>& out)
{
    // out is emptied before any check, so a caller never sees addresses from an earlier call.
    out.clear();
    if (options.family != AddressFamily::Unspecified && options.family != AddressFamily::IPv4 &&
        options.family != AddressFamily::IPv6)
        return NetError::AddressUnavailable;
    // With no host, getaddrinfo picks the wildcard address when passive and the loopback address
    // otherwise.
    const bool noHost = host == nullptr || host[0] == '\0';

    addrinfo hints{};
    hints.ai_family = systemFamily(options.family);
    hints.ai_socktype = SOCK_DGRAM;
    // AI_NUMERICSERV because the port is always given as digits.
    hints.ai_flags = AI_NUMERICSERV | (options.passive ? AI_PASSIVE : 0);
    const bool guarded = loopbackOnly();
    // Under loopback-only mode every host text is first tried as numeric only, so a name reaches
    // no resolver here.
    const bool numericOnly = options.numericOnly || guarded;
    if (numericOnly)
        hints.ai_flags |= AI_NUMERICHOST;
    const std::string service = std::to_string(port);

    // Numeric texts never wait; only a name goes to the resolver (or the hosts file), on a thread
    // of its own that a shutting-down library need not wait for (NameLookup.h).
    addrinfo* results = nullptr;
    int rc = 0;
    if (numericOnly || noHost) {
        rc = getaddrinfo(noHost ? nullptr : host, service.c_str(), &hints, &results);
    } else {
        // Tries the host as address text first; only EAI_NONAME, meaning it is no address literal,
        // sends it to a full lookup.
        addrinfo numeric = hints;
        numeric.ai_flags |= AI_NUMERICHOST;
        rc = getaddrinfo(host, service.c_str(), &numeric, &results);
        if (rc == EAI_NONAME) {
            // The lambda holds its own copies of name, service and hints, since the lookup thread
            // need not finish before this call returns.
            const std::string name = host;
            return runAbandonableLookup(
                [name, service, hints](std::vector<NetAddress>& found) {
                    addrinfo* answers = nullptr;
                    const int code = getaddrinfo(name.c_str(), service.c_str(), &hints, &answers);
                    if (code != 0)
                        return fromLookupError(code);
                    return takeAddresses(answers, found);
                },
                out);
        }
    }
    if (rc != 0 && !options.numericOnly && !noHost && strcasecmp(host, "localhost") == 0) {
        // Under the guard no resolver is asked; "localhost" is answered here.
        if (options.family != AddressFamily::IPv6)
            out.push_back(NetAddress::ipv4Loopback(port));
        if (options.family != AddressFamily::IPv4)
            out.push_back(NetAddress::ipv6Loopback(port));
        return NetError::None;
    }
    if (rc != 0 && !options.numericOnly && !noHost && guarded) {
        // Under the guard a name is looked up in the hosts file only: the resolver may ask a name
        // server, and that query would leave the host.
        const std::string name = host;
        const AddressFamily family = options.family;
        return runAbandonableLookup(
            [name, family, port](std::vector<NetAddress>& found) {
                return lookupInHostsFile(kHostsFilePath, name.c_str(), family, port, found);
            },
            out);
    }
    // A failure no branch above took is mapped from its getaddrinfo code.
    if (rc != 0)
        return fromLookupError(rc);
    return takeAddresses(results, out);
}

// Lists the addresses of interfaces that are up, each once, with port and flow info cleared;
// loopback addresses are kept apart and returned only when the host has no other address.
NetError hostAddresses(std::vector<NetAddress>& out)
{
    out.clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return fromErrno(errno);
    std::vector<NetAddress> loopbacks;
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if ((it->ifa_flags & IFF_UP) == 0)
            continue;
        NetAddress address;
        if (!fromSockaddr(it->ifa_addr, address))
            continue;
        address.port = 0;
        address.flowInfo = 0;
        // An address counts as loopback by its interface's flag or by its own value.
        auto& target = ((it->ifa_flags & IFF_LOOPBACK) != 0 || address.isLoopback()) ? loopbacks : out;
        bool seen = false;
        // Linear scan for a duplicate through operator==, which ignores scope.
        for (const NetAddress& known : target)
            seen = seen || known == address;
        if (!seen)
            target.push_back(address);
    }
    freeifaddrs(list);
    if (out.empty())
        out = std::move(loopbacks);
    return out.empty() ? NetError::NotFound : NetError::None;
}

int netStartup()
{
    // Returns the count after this call, so the first caller sees 1.
    return g_netUsers.fetch_add(1) + 1;
}

int netCleanup()
{
    // The compare-exchange loop decrements only while the count is positive, so extra cleanups
    // leave it at zero; the result is the count afterwards.
    int users = g_netUsers.load();
    while (users > 0 && !g_netUsers.compare_exchange_weak(users, users - 1)) {
    }
    return users > 0 ? users - 1 : 0;
}

int netUsers()
{
    return g_netUsers.load();
}

bool loopbackOnly()
{
    // The relaxed load orders nothing else; in this code the flag only ever goes from false to
    // true.
    return g_forcedLoopbackOnly.load(std::memory_order_relaxed) || loopbackOnlyFromEnvironment();
}

void forceLoopbackOnly()
{
    g_forcedLoopbackOnly.store(true);
}

uint64_t droppedNonLoopbackDatagrams()
{
    return g_droppedNonLoopback.load();
}

// ---------------------------------------------------------------------------------------------
// UdpSocket

UdpSocket::UdpSocket() = default;

UdpSocket::~UdpSocket()
{
    // close() shuts only the socket, so the eventfds it leaves for reuse are closed here.
    close();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    if (m_interruptFd >= 0)
        ::close(m_interruptFd);
}

NetError UdpSocket::open(AddressFamily family)
{
    // Any open socket is closed first; the wake eventfd is made anew so an earlier shutdownReceive
    // signal does not carry over, while the interrupt eventfd and any interrupt pending on it are
    // kept.
    close();
    if (family != AddressFamily::IPv4 && family != AddressFamily::IPv6)
        return NetError::AddressUnavailable;
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0)
        return fromErrno(errno);
    if (m_interruptFd < 0) {
        m_interruptFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_interruptFd < 0)
            return fromErrno(errno);
    }
    m_shutdown.store(false, std::memory_order_release);

    const int fd = ::socket(systemFamily(family), SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0)
        return fromErrno(errno);
    const int off = 0;
    // With V6ONLY off an IPv6 socket also carries IPv4 as mapped addresses, which routeTo and bind
    // rely on.
    if (family == AddressFamily::IPv6 && setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
        const int error = errno;
        ::close(fd);
        return fromErrno(error);
    }
    // Windows leaves the IPv4 don't-fragment bit off unless asked; Linux sets it by default.
    const int pmtu = IP_PMTUDISC_DONT;
    // A failure here leaves the system default and does not stop the open.
    setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &pmtu, sizeof pmtu);
    m_fd = fd;
    m_family = family;
    // Each open starts blocking and without TTL reports, whatever the previous socket had.
    m_nonBlocking = false;
    m_receiveTtl = false;
    return NetError::None;
}

NetError UdpSocket::bind(const NetAddress& local)
{
    if (m_fd < 0)
        return NetError::Shutdown;
    // The local address is put into the socket's own form as a send target is; a true IPv6 address
    // on an IPv4 socket gives AddressUnavailable.
    NetAddress address = local;
    if (m_family == AddressFamily::IPv6)
        address = address.toIPv4Mapped();
    else if (address.family == AddressFamily::IPv6)
        address = address.unmapped();
    if (address.family != m_family)
        return NetError::AddressUnavailable;
    sockaddr_storage storage;
    const socklen_t length = toSockaddr(address, storage);
    if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0)
        return fromErrno(errno);
    return NetError::None;
}

NetError UdpSocket::openAndBind(const char* host, uint16_t port, AddressFamily family)
{
    close();
    LookupOptions options;
    options.family = family;
    // Numeric only: a host name is never resolved here, only address text or no host, which
    // passive turns into the wildcard address.
    options.numericOnly = true;
    options.passive = true;
    std::vector<NetAddress> candidates;
    const NetError lookup = lookupAddresses(host, port, options, candidates);
    if (lookup != NetError::None)
        return lookup;
    NetError last = NetError::NotFound;
    // Candidates are tried in resolver order; a failed open ends the search at once, while a
    // failed bind closes the socket and moves on, returning the last bind error.
    for (const NetAddress& candidate : candidates) {
        const NetError opened = open(candidate.family);
        if (opened != NetError::None)
            return opened;
        last = bind(candidate);
        if (last == NetError::None)
            return NetError::None;
        close();
    }
    return last;
}

void UdpSocket::close()
{
    // A second call finds m_fd at -1 and only resets the family; the eventfds stay open for the
    // next open().
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_family = AddressFamily::Unspecified;
}

NetError UdpSocket::localAddress(NetAddress& out) const
{
    if (m_fd < 0)
        return NetError::Shutdown;
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (getsockname(m_fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return fromErrno(errno);
    return fromSockaddr(reinterpret_cast<const sockaddr*>(&storage), out) ? NetError::None : NetError::Failed;
}

namespace {
// Both helpers give Shutdown for a closed socket without calling the system.
NetError setIntOption(int fd, int level, int option, int value)
{
    if (fd < 0)
        return NetError::Shutdown;
    return setsockopt(fd, level, option, &value, sizeof value) == 0 ? NetError::None : fromErrno(errno);
}

NetError getIntOption(int fd, int level, int option, int& value)
{
    if (fd < 0)
        return NetError::Shutdown;
    socklen_t length = sizeof value;
    return getsockopt(fd, level, option, &value, &length) == 0 ? NetError::None : fromErrno(errno);
}
} // namespace

NetError UdpSocket::setReceiveBufferSize(int bytes)
{
    return setIntOption(m_fd, SOL_SOCKET, SO_RCVBUF, bytes);
}

NetError UdpSocket::setSendBufferSize(int bytes)
{
    return setIntOption(m_fd, SOL_SOCKET, SO_SNDBUF, bytes);
}

NetError UdpSocket::setLingerOff()
{
    if (m_fd < 0)
        return NetError::Shutdown;
    // The zeroed structure has l_onoff at 0.
    linger value{};
    return setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &value, sizeof value) == 0 ? NetError::None : fromErrno(errno);
}

NetError UdpSocket::setNonBlocking(bool on)
{
    // Receives always ask the system without waiting and wait in poll themselves, so that
    // shutdownReceive can wake them; the flag only decides whether receiveFrom waits.
    if (m_fd < 0)
        return NetError::Shutdown;
    m_nonBlocking = on;
    return NetError::None;
}

NetError UdpSocket::setBroadcast(bool on)
{
    return setIntOption(m_fd, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0);
}

NetError UdpSocket::setReuseAddress(bool on)
{
    return setIntOption(m_fd, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0);
}

NetError UdpSocket::setReceiveTtl(bool on)
{
    // A dual-stack socket needs both: IPv4 traffic reports its TTL under the IPv4 option.
    NetError result = setIntOption(m_fd, IPPROTO_IP, IP_RECVTTL, on ? 1 : 0);
    if (m_family == AddressFamily::IPv6)
        result = setIntOption(m_fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, on ? 1 : 0);
    // m_receiveTtl follows the result of the last option set in this call, so receiveFrom asks for
    // control data only then.
    if (result == NetError::None)
        m_receiveTtl = on;
    return result;
}

NetError UdpSocket::socketTtl(int& ttl) const
{
    // An IPv6 socket reports its unicast hop limit rather than IP_TTL.
    if (m_family == AddressFamily::IPv6)
        return getIntOption(m_fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, ttl);
    return getIntOption(m_fd, IPPROTO_IP, IP_TTL, ttl);
}

NetError UdpSocket::socketDontFragment(bool& on) const
{
    int mode = 0;
    const NetError result = getIntOption(m_fd, IPPROTO_IP, IP_MTU_DISCOVER, mode);
    // Any mode other than IP_PMTUDISC_DONT counts as on; open sets DONT, and on an error the
    // answer is false.
    on = result == NetError::None && mode != IP_PMTUDISC_DONT;
    return result;
}

int UdpSocket::sendTo(const void* data, std::size_t length, const NetAddress& target, const SendOptions& options)
{
    // Errors are returned as the NetError value cast to int, success as the byte count.
    if (m_fd < 0)
        return static_cast<int>(NetError::Shutdown);
    if (data == nullptr && length != 0)
        return static_cast<int>(NetError::Failed);
    // A longer datagram's size could not be given back in the int result.
    if (length > static_cast<std::size_t>(INT_MAX))
        return static_cast<int>(NetError::MessageTooLong);

    NetAddress to;
    switch (routeTo(m_family, target, to)) {
    case Route::NoRoute:
        return static_cast<int>(NetError::AddressUnavailable);
    case Route::Dropped:
        // A dropped datagram reports its full length as if sent.
        return static_cast<int>(length);
    case Route::Send:
        break;
    }

    // With the network delay on, the datagram is handed to the delayed sender with its address and
    // reported as sent at once; ttl and dontFragment are not applied on this path.
    if (detail::networkDelayOn()) {
        sockaddr_storage storage;
        const socklen_t addressLength = toSockaddr(to, storage);
        detail::holdDatagram(m_fd, &storage, addressLength, data, length);
        return static_cast<int>(length);
    }
    if (options.dontFragment && isIPv4Traffic(m_family, to)) {
        // No per-datagram control for the IPv4 don't-fragment bit: flip the socket-wide
        // setting with every other send of this socket held off, then put it back.
        std::unique_lock<std::shared_mutex> lock(m_sendLock);
        // old starts as DONT, so a failed read restores the setting open made.
        int old = IP_PMTUDISC_DONT;
        getIntOption(m_fd, IPPROTO_IP, IP_MTU_DISCOVER, old);
        const NetError set = setIntOption(m_fd, IPPROTO_IP, IP_MTU_DISCOVER, IP_PMTUDISC_DO);
        if (set != NetError::None)
            return static_cast<int>(set);
        const int result = sendLocked(data, length, to, options);
        // Restored whatever the send returned; the exclusive lock keeps other sends from going out
        // while the bit is set.
        setIntOption(m_fd, IPPROTO_IP, IP_MTU_DISCOVER, old);
        return result;
    }
    // Ordinary sends share the lock and run together, waiting only while a don't-fragment IPv4
    // send holds it.
    std::shared_lock<std::shared_mutex> lock(m_sendLock);
    return sendLocked(data, length, to, options);
}

// Sends one datagram with optional control data: a TTL or hop limit, and for IPv6 traffic the
// per-datagram don't-fragment option.
int UdpSocket::sendLocked(const void* data, std::size_t length, const NetAddress& to, const SendOptions& options)
{
    sockaddr_storage storage;
    const socklen_t addressLength = toSockaddr(to, storage);
    iovec iov{const_cast<void*>(data), length};
    msghdr message = datagramHeader(storage, addressLength, iov);

    // Room for a TTL and a don't-fragment control message.
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int)) * 2] = {};
    std::size_t controlLength = 0;
    const bool ipv4Traffic = isIPv4Traffic(m_family, to);
    // Appends one int control message, the first at CMSG_FIRSTHDR and later ones at the running
    // offset; msg_controllen grows by one aligned slot each time, so two options fill 2 *
    // CMSG_SPACE(sizeof(int)).
    auto addControl = [&](int level, int type, int value) {
        message.msg_control = control;
        message.msg_controllen = controlLength + CMSG_SPACE(sizeof(int));
        cmsghdr* header = controlLength == 0 ? CMSG_FIRSTHDR(&message)
                                             : reinterpret_cast<cmsghdr*>(control + controlLength);
        header->cmsg_level = level;
        header->cmsg_type = type;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &value, sizeof value);
        controlLength += CMSG_SPACE(sizeof(int));
    };
    // A ttl of 0 or below keeps the socket's own value; 300 is sent as 255.
    if (options.ttl > 0) {
        const int ttl = options.ttl > 255 ? 255 : options.ttl;
        // IPv4 traffic of a dual-stack socket takes the IPv4 control message.
        if (ipv4Traffic)
            addControl(IPPROTO_IP, IP_TTL, ttl);
        else
            addControl(IPPROTO_IPV6, IPV6_HOPLIMIT, ttl);
    }
    // IPv4 traffic gets its don't-fragment bit from the socket option flipped in sendTo.
    if (options.dontFragment && !ipv4Traffic)
        addControl(IPPROTO_IPV6, IPV6_DONTFRAG, 1);

    // Retried only on EINTR; MSG_NOSIGNAL keeps a failed send from raising SIGPIPE.
    for (;;) {
        const ssize_t sent = ::sendmsg(m_fd, &message, MSG_NOSIGNAL);
        if (sent >= 0)
            return static_cast<int>(sent);
        if (errno != EINTR)
            return static_cast<int>(fromErrno(errno));
    }
}

int UdpSocket::receiveFrom(void* buffer, std::size_t capacity, NetAddress& source, ReceiveInfo* info)
{
    if (m_fd < 0 || receiveShutDown())
        return static_cast<int>(NetError::Shutdown);
    // Clamped so the stored length fits the int result.
    if (capacity > static_cast<std::size_t>(INT_MAX))
        capacity = INT_MAX;

    sockaddr_storage storage;
    iovec iov{buffer, capacity};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int)) * 2];
    msghdr message{};
    ssize_t received = 0;
    // The header is rebuilt on each pass because recvmsg writes back msg_namelen, msg_controllen
    // and msg_flags.
    for (;;) {
        std::memset(&storage, 0, sizeof storage);
        message = datagramHeader(storage, sizeof storage, iov);
        if (m_receiveTtl) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
        }
        // MSG_DONTWAIT always; afterEmptyReceive does the waiting and gives 0 to try again.
        received = ::recvmsg(m_fd, &message, MSG_DONTWAIT);
        if (received >= 0)
            break;
        if (const int result = afterEmptyReceive(errno); result != 0)
            return result;
    }

    // A datagram whose source cannot be read leaves source default-constructed.
    if (!fromSockaddr(reinterpret_cast<const sockaddr*>(&storage), source))
        source = NetAddress{};
    if (info != nullptr) {
        info->arrivalMicros = monotonicMicros();
        // truncated means the datagram was longer than capacity and its tail was lost; the return
        // counts only the bytes stored.
        info->truncated = (message.msg_flags & MSG_TRUNC) != 0;
        // Stays -1 when no TTL came or the control data was cut short.
        info->ttl = -1;
        if (m_receiveTtl && (message.msg_flags & MSG_CTRUNC) == 0) {
            for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
                // IPv4 traffic on a dual-stack socket reports under IP_TTL, IPv6 under
                // IPV6_HOPLIMIT; the last match found wins.
                const bool ttl = (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_TTL) ||
                                 (header->cmsg_level == IPPROTO_IPV6 && header->cmsg_type == IPV6_HOPLIMIT);
                if (ttl && header->cmsg_len >= CMSG_LEN(sizeof(int)))
                    std::memcpy(&info->ttl, CMSG_DATA(header), sizeof(int));
            }
        }
    }
    return static_cast<int>(received);
}

// Decides what a failed receive does: 0 means try the receive again, any other value is the result
// to return. Real errors map through fromErrno, a non-blocking socket gets WouldBlock, and a
// blocking one waits in poll without a time-out.
int UdpSocket::afterEmptyReceive(int error)
{
    if (error == EINTR)
        return 0;
    if (error != EAGAIN && error != EWOULDBLOCK)
        return static_cast<int>(fromErrno(error));
    if (m_nonBlocking)
        return static_cast<int>(NetError::WouldBlock);
    // Wait for a datagram or for shutdownReceive; the wake descriptor stays readable once set, so
    // every waiter sees it.
    pollfd waits[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    // Checked just before poll so a shutdown that came after the receive is not slept through; one
    // that comes later makes the wake descriptor readable.
    if (receiveShutDown())
        return static_cast<int>(NetError::Shutdown);
    const int ready = ::poll(waits, 2, -1);
    if (ready < 0 && errno != EINTR)
        return static_cast<int>(fromErrno(errno));
    // The wake descriptor is never read, so it releases every current and later waiter until open
    // replaces it.
    if (receiveShutDown() || (waits[1].revents & POLLIN) != 0)
        return static_cast<int>(NetError::Shutdown);
    return 0;
}

int UdpSocket::receiveBatch(ReceiveSlot* slots, int count, uint64_t* arrivalMicros)
{
    if (m_fd < 0 || receiveShutDown())
        return static_cast<int>(NetError::Shutdown);
    if (slots == nullptr || count <= 0)
        return static_cast<int>(NetError::Failed);
    // At most kMaxBatch slots are used per call; later slots are untouched.
    count = std::min(count, kMaxBatch);
    sockaddr_storage storage[kMaxBatch];
    iovec iov[kMaxBatch];
    mmsghdr messages[kMaxBatch];
    int received = 0;
    for (;;) {
        // Headers are rebuilt before each try, since recvmmsg writes into them.
        for (int i = 0; i < count; ++i) {
            iov[i] = iovec{slots[i].buffer, std::min<std::size_t>(slots[i].capacity, INT_MAX)};
            messages[i] = mmsghdr{datagramHeader(storage[i], sizeof storage[i], iov[i]), 0};
        }
        received = ::recvmmsg(m_fd, messages, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
        if (received > 0)
            break;
        // A result of 0 makes the receive run again at once.
        if (received == 0)
            continue;
        if (const int result = afterEmptyReceive(errno); result != 0)
            return result;
    }
    // One arrival time for the whole batch, taken after the call returns; no TTL is read in a
    // batch.
    if (arrivalMicros != nullptr)
        *arrivalMicros = monotonicMicros();
    for (int i = 0; i < received; ++i) {
        ReceiveSlot& slot = slots[i];
        // Slots past received keep their old contents.
        slot.length = static_cast<int>(messages[i].msg_len);
        slot.truncated = (messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
        if (!fromSockaddr(reinterpret_cast<const sockaddr*>(&storage[i]), slot.source))
            slot.source = NetAddress{};
    }
    return received;
}

// Sends many datagrams through sendmmsg, up to kMaxBatch messages per call, and returns how many
// count as sent: those sent, those dropped under loopback-only mode and those held by the delayed
// sender. Datagrams with a null buffer, an oversized length or no route are skipped uncounted.
// With segmented sends on, consecutive equal-sized datagrams to one target are joined into a
// single message the system cuts back into datagrams.
int UdpSocket::sendBatch(const BatchDatagram* datagrams, int count)
{
    if (m_fd < 0)
        return static_cast<int>(NetError::Shutdown);
    if (datagrams == nullptr || count <= 0)
        return 0;
    // The system's limits for one segmented send: segments, and bytes of one IP datagram.
    constexpr int kMaxSegments = 64;
    constexpr std::size_t kMaxSegmentedBytes = 65507;
    // One control slot per message, sized for the 16-bit segment size.
    constexpr std::size_t kControlBytes = CMSG_SPACE(sizeof(uint16_t));
    sockaddr_storage storage[kMaxBatch];
    iovec iov[kMaxBatch];
    mmsghdr messages[kMaxBatch];
    int carried[kMaxBatch];  // datagrams in each message
    alignas(cmsghdr) unsigned char control[kMaxBatch][kControlBytes];
    int sent = 0;
    std::shared_lock<std::shared_mutex> lock(m_sendLock);
    // Copied once for the whole call; segmenting is off while the delay is on, since held
    // datagrams never reach a message.
    const bool segmented = m_segmentedSends.load() && !detail::networkDelayOn();
    // Each pass fills at most kMaxBatch iovecs, which also bounds the messages, sends them, and
    // resumes at next.
    for (int first = 0; first < count;) {
        // Fill one batch with the datagrams that really go out.
        int filled = 0;
        int vectors = 0;
        int next = first;
        NetAddress runTarget;
        for (; next < count && vectors < kMaxBatch; ++next) {
            const BatchDatagram& d = datagrams[next];
            // A bad datagram is skipped and not counted.
            if ((d.data == nullptr && d.length != 0) || d.length > static_cast<std::size_t>(INT_MAX))
                continue;
            NetAddress to;
            const Route route = routeTo(m_family, d.target, to);
            if (route != Route::Send) {
                // Dropped datagrams count as sent, as in sendTo; NoRoute ones do not.
                if (route == Route::Dropped)
                    ++sent;
                continue;
            }
            if (detail::networkDelayOn()) {
                sockaddr_storage held;
                const socklen_t addressLength = toSockaddr(to, held);
                detail::holdDatagram(m_fd, &held, addressLength, d.data, d.length);
                ++sent;
                continue;
            }
            iov[vectors] = iovec{const_cast<void*>(d.data), d.length};
            // A zero-length datagram never joins a run and gets a message of its own.
            if (segmented && filled > 0 && d.length > 0) {
                // Joins the message before when it is a run of one size to this target, whose
                // last datagram so far is a full one (a shorter one may only end a run).
                mmsghdr& last = messages[filled - 1];
                // size is the run's first datagram, found by stepping back over the iovecs it
                // carries. Example: 1200-byte A and B then 800-byte C to one target share a
                // message, and a following D starts a new one because C's 800 differs from 1200;
                // 54 datagrams of 1200 bytes make 64800, and a 55th would exceed 65507.
                const std::size_t size = iov[vectors - carried[filled - 1]].iov_len;
                const std::size_t bytes = size * static_cast<std::size_t>(carried[filled - 1]);
                if (runTarget == to && iov[vectors - 1].iov_len == size && d.length <= size &&
                    carried[filled - 1] < kMaxSegments && bytes + d.length <= kMaxSegmentedBytes) {
                    // Joining only lengthens the last message's iovec list; its iovecs sit next to
                    // each other in iov, so msg_iov covers them.
                    ++last.msg_hdr.msg_iovlen;
                    ++carried[filled - 1];
                    ++vectors;
                    continue;
                }
            }
            const socklen_t addressLength = toSockaddr(to, storage[filled]);
            messages[filled] = mmsghdr{datagramHeader(storage[filled], addressLength, iov[vectors]), 0};
            carried[filled] = 1;
            // runTarget is the target of the last message opened.
            runTarget = to;
            ++vectors;
            ++filled;
        }
        first = next;
        // A message that carries a run says the size its datagrams are cut at.
        for (int i = 0; i < filled; ++i) {
            if (carried[i] < 2)
                continue;
            msghdr& header = messages[i].msg_hdr;
            header.msg_control = control[i];
            header.msg_controllen = kControlBytes;
            cmsghdr* option = CMSG_FIRSTHDR(&header);
            option->cmsg_level = SOL_UDP;
            option->cmsg_type = UDP_SEGMENT;
            option->cmsg_len = CMSG_LEN(sizeof(uint16_t));
            // The segment size is the first datagram's length, so every piece but possibly the
            // last is cut at it.
            const uint16_t size = static_cast<uint16_t>(header.msg_iov[0].iov_len);
            std::memcpy(CMSG_DATA(option), &size, sizeof size);
        }
        // sendmmsg may take only a prefix; done moves past what it took and the rest are offered
        // again.
        for (int done = 0; done < filled;) {
            const int result = ::sendmmsg(m_fd, messages + done, static_cast<unsigned>(filled - done), MSG_NOSIGNAL);
            if (result > 0) {
                // A message counts once for each datagram it carried.
                for (int i = done; i < done + result; ++i)
                    sent += carried[i];
                done += result;
            } else if (result < 0 && errno == EINTR) {
                continue;
            } else if (carried[done] > 1) {
                // A refused run goes a datagram at a time, each one refused or sent on its own as
                // without segmenting. A system without segmented sends (or one that cannot cut
                // them for this path) says so by its error: no later run is joined either.
                if (errno == EIO || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOPROTOOPT)
                    m_segmentedSends.store(false);
                // Each datagram of the refused run goes through sendto to the message's address,
                // retried on EINTR; one still refused is not counted.
                const msghdr& header = messages[done].msg_hdr;
                for (std::size_t i = 0; i < header.msg_iovlen; ++i) {
                    ssize_t one = 0;
                    do {
                        one = ::sendto(m_fd, header.msg_iov[i].iov_base, header.msg_iov[i].iov_len, MSG_NOSIGNAL,
                                       static_cast<const sockaddr*>(header.msg_name), header.msg_namelen);
                    } while (one < 0 && errno == EINTR);
                    if (one >= 0)
                        ++sent;
                }
                ++done;
            } else {
                ++done;  // the system refused this one; the rest still go
            }
        }
    }
    // The count is of datagrams, not of bytes or messages.
    return sent;
}

// Waits up to timeoutMs (negative waits without limit) on the socket, the wake eventfd and the
// interrupt eventfd. Shutdown wins over the others; an interrupt is consumed by reading the
// eventfd, which resets its counter, and reported as WouldBlock, as a time-out is.
NetError UdpSocket::waitReadable(int timeoutMs)
{
    if (m_fd < 0 || receiveShutDown())
        return NetError::Shutdown;
    pollfd waits[3] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}, {m_interruptFd, POLLIN, 0}};
    int ready = 0;
    do {
        ready = ::poll(waits, 3, timeoutMs < 0 ? -1 : timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0)
        return fromErrno(errno);
    if (receiveShutDown() || (waits[1].revents & POLLIN) != 0)
        return NetError::Shutdown;
    if ((waits[2].revents & POLLIN) != 0) {
        uint64_t taken = 0;
        [[maybe_unused]] const ssize_t read = ::read(m_interruptFd, &taken, sizeof taken);
        return NetError::WouldBlock;
    }
    // POLLERR counts as readable, so a pending socket error comes out of the next receive.
    return ready > 0 && (waits[0].revents & (POLLIN | POLLERR)) != 0 ? NetError::None : NetError::WouldBlock;
}

void UdpSocket::interruptWait()
{
    // The interrupt stays pending until a waitReadable consumes it, so one sent with no waiter
    // cuts the next wait short.
    signalEvent(m_interruptFd);
}

void UdpSocket::shutdownReceive()
{
    // The flag is stored before the eventfd is signalled, so a waiter woken by the eventfd sees
    // it; receives give Shutdown until open clears it.
    m_shutdown.store(true, std::memory_order_release);
    signalEvent(m_wakeFd);
}

} // namespace platform
