/*
 * Binds and sends for the peer's UDP socket over platform::UdpSocket. Bind calls BindOnce at most
 * twice. BindOnce checks the request, opens and binds the socket, applies the options, and records
 * the reachable bound address and the event handler. It then sends a 4-byte self-test datagram
 * through SendDatagram. Both send paths first fit each target to the socket's family and let an
 * installed datagram hook take the datagram. SendDatagrams passes the rest to sendBatch in groups
 * of up to 64.
 */
#include "PlatformSocket.h"

#include "PlatformThread.h"

#include <algorithm>
#include <strings.h>

namespace P2PNet {

namespace {

// BindOnce requires request.socketType to equal kDatagramSocketType, and request.protocol to be 0
// or kUdpProtocol.
constexpr int kUdpProtocol = 17;
constexpr int kDatagramSocketType = 2;
// Attempts for a send that the system reports as 0 bytes sent.
constexpr int kZeroSendAttempts = 4;

// An empty host, or the text UNASSIGNED_SYSTEM_ADDRESS in any letter case, makes BindOnce pass a
// null host to openAndBind.
bool isAnyHostText(const std::string& host)
{
    return host.empty() || strcasecmp(host.c_str(), "UNASSIGNED_SYSTEM_ADDRESS") == 0;
}

// The target in the form a socket of that family sends to.
SystemAddress fitToFamily(platform::AddressFamily family, SystemAddress target)
{
    // An IPv4 socket gets every target in its IPv4 form. An IPv6 socket converts only IPv4
    // targets; a native IPv6 target passes unchanged.
    if (family == platform::AddressFamily::IPv4) {
        target.MatchSocketFamily(kWireFamilyIPv4);
    } else if (target.IsIPv4()) {
        target.MatchSocketFamily(kWireFamilyIPv6);
        // Only a target converted to the IPv6 form has its systemIndex set to unknown; every other
        // target keeps its index.
        target.systemIndex = SystemAddress::kUnknownIndex;
    }
    return target;
}

} // namespace

// The results of the option calls are not checked, so no failing option can fail the bind.
// Blocking mode is changed only when nonBlocking is set; broadcast is set either way.
void SocketPlatformMixin::ApplySocketOptions(platform::UdpSocket& socket, const BindRequest& request)
{
    socket.setReceiveBufferSize(kReceiveBufferBytes);
    socket.setLingerOff();
    socket.setSendBufferSize(kSendBufferBytes);
    if (request.nonBlocking != 0)
        socket.setNonBlocking(true);
    socket.setBroadcast(request.broadcast != 0);
}

SystemAddress SocketPlatformMixin::ReachableBoundAddress(const platform::NetAddress& local)
{
    platform::NetAddress reachable = local;
    if (local.family == platform::AddressFamily::IPv4) {
        if (local.isAny())
            reachable = platform::NetAddress::ipv4Loopback(local.port);
    } else if (local.isAny() || local.isIPv4Mapped()) {
        reachable = platform::NetAddress::ipv6Loopback(local.port);
    }
    return FromNetAddress(reachable);
}

PlatformSocket::PlatformSocket() = default;

PlatformSocket::~PlatformSocket()
{
    // Stops the receive side before the members go, so receiving cannot continue while the object
    // is torn down.
    StopReceiving();
}

int PlatformSocket::SendDatagram(const DatagramOut& datagram)
{
    // A negative length, or null data with a positive length, fails before the socket state is
    // checked. Null data with length 0 is accepted.
    if (datagram.length < 0 || (datagram.data == nullptr && datagram.length > 0))
        return static_cast<int>(platform::NetError::Failed);
    // A closed socket reports Shutdown and never calls the system.
    if (!m_socket.isOpen())
        return static_cast<int>(platform::NetError::Shutdown);

    const SystemAddress target = fitToFamily(m_socket.family(), datagram.target);

    // A hook result of 0 or more is returned as the byte count, and the system is not called. A
    // negative result sends the datagram to the system as usual.
    if (m_datagramHook != nullptr) {
        const int handled = m_datagramHook->OnSendDatagram(datagram.data, datagram.length, target);
        if (handled >= 0)
            return handled;
    }

    platform::SendOptions options;
    // A TTL of 0 or below is passed as 0.
    options.ttl = datagram.ttl > 0 ? datagram.ttl : 0;
    options.dontFragment = datagram.dontFragment;
    const platform::NetAddress to = ToNetAddress(target);
    int sent = 0;
    // Only a non-empty datagram reported as 0 bytes is sent again; an empty one is sent once.
    for (int attempt = 0; attempt < kZeroSendAttempts; ++attempt) {
        sent = m_socket.sendTo(datagram.data, static_cast<std::size_t>(datagram.length), to, options);
        // A negative error also ends the loop at once. A non-empty datagram reported as 0 bytes is
        // sent at most kZeroSendAttempts times, and the last result is returned.
        if (sent != 0 || datagram.length == 0)
            break;
    }
    return sent;
}

// The count is one for each datagram a hook took, plus each sendBatch result, with negative
// results counted as 0. Invalid entries are skipped without being counted. Here a non-empty
// datagram reported as 0 bytes is not retried, unlike in SendDatagram.
int PlatformSocket::SendDatagrams(const DatagramOut* datagrams, int count)
{
    if (datagrams == nullptr || count <= 0)
        return 0;
    if (!m_socket.isOpen())
        return static_cast<int>(platform::NetError::Shutdown);
    constexpr int kBatch = 64;
    platform::BatchDatagram batch[kBatch];
    int filled = 0;
    int sent = 0;
    // Sends the filled part of the batch and resets filled. It runs when the batch is full and
    // once at the end, where an empty batch sends nothing.
    auto flush = [&] {
        if (filled > 0) {
            const int result = m_socket.sendBatch(batch, filled);
            sent += std::max(0, result);
        }
        filled = 0;
    };
    for (int i = 0; i < count; ++i) {
        const DatagramOut& d = datagrams[i];
        if (d.length < 0 || (d.data == nullptr && d.length > 0))
            continue;
        const SystemAddress target = fitToFamily(m_socket.family(), d.target);
        // A hook that takes a datagram ends its way here, as in SendDatagram.
        if (m_datagramHook != nullptr && m_datagramHook->OnSendDatagram(d.data, d.length, target) >= 0) {
            ++sent;
            continue;
        }
        batch[filled++] = platform::BatchDatagram{d.data, static_cast<std::size_t>(d.length), ToNetAddress(target)};
        // For example, 130 valid datagrams and no hook give sendBatch calls of 64, 64 and, at the
        // final flush, 2.
        if (filled == kBatch)
            flush();
    }
    flush();
    return sent;
}

// Only a NoAddress result is retried, once, after sleeping kBindRetryDelayMs on the calling
// thread. BadRequest, CannotSendToSelf and a second NoAddress are returned as they are.
BindResult PlatformSocket::Bind(const BindRequest& request)
{
    BindResult result = BindOnce(request);
    if (result == BindResult::NoAddress) {
        platform::sleepMillis(kBindRetryDelayMs);
        result = BindOnce(request);
    }
    return result;
}

BindResult PlatformSocket::BindOnce(const BindRequest& request)
{
    // A socket that is already receiving cannot be bound again.
    if (IsReceiving())
        return BindResult::BadRequest;
    // A request is accepted only for a datagram socket with protocol 0 or UDP and an event
    // handler.
    if (request.socketType != kDatagramSocketType || (request.protocol != 0 && request.protocol != kUdpProtocol) ||
        request.eventHandler == nullptr)
        return BindResult::BadRequest;
    platform::AddressFamily family;
    // Family 0 leaves the choice to the platform. Any value other than 0, IPv4 or IPv6 gives
    // NoAddress, not BadRequest.
    switch (request.addressFamily) {
    case 0:
        family = platform::AddressFamily::Unspecified;
        break;
    case kWireFamilyIPv4:
        family = platform::AddressFamily::IPv4;
        break;
    case kWireFamilyIPv6:
        family = platform::AddressFamily::IPv6;
        break;
    default:
        return BindResult::NoAddress;
    }

    const char* host = isAnyHostText(request.hostAddress) ? nullptr : request.hostAddress.c_str();
    // An open or bind failure returns before any option is set or any member is recorded.
    if (m_socket.openAndBind(host, request.port, family) != platform::NetError::None)
        return BindResult::NoAddress;
    ApplySocketOptions(m_socket, request);
    // Records the requested mode, which ApplySocketOptions changes on the socket only when
    // nonBlocking is set.
    m_nonBlocking = request.nonBlocking != 0;

    platform::NetAddress local;
    // When the local address cannot be read, the socket is closed again, so Bind's retry opens a
    // fresh one.
    if (m_socket.localAddress(local) != platform::NetError::None) {
        m_socket.close();
        return BindResult::NoAddress;
    }
    // The reachable address becomes the self-test's target, and the event handler is stored before
    // the self-test datagram can arrive.
    m_boundAddress = ReachableBoundAddress(local);
    m_eventHandler = request.eventHandler;

    // The socket must be able to reach itself; the test datagram waits in the socket for the
    // receive thread.
    static const char kSelfTest[4] = {0, 0, 0, 0};
    DatagramOut selfTest;
    selfTest.data = kSelfTest;
    selfTest.length = sizeof kSelfTest;
    selfTest.target = m_boundAddress;
    // A failed self-test returns CannotSendToSelf with the socket still open and m_bindRequest
    // unchanged; only a full success records the request. An installed datagram hook also sees the
    // self-test and can take it.
    if (SendDatagram(selfTest) < 0)
        return BindResult::CannotSendToSelf;
    m_bindRequest = request;
    return BindResult::Bound;
}

std::unique_ptr<PlatformSocket> CreatePlatformSocket()
{
    return std::make_unique<PlatformSocket>();
}

} // namespace P2PNet
