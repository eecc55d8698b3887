#include "RendezvousServer.h"

#include "BitStream.h"
#include "MessageIdentifiers.h"
#include "P2PPeer.h"
#include "Packet.h"
#include "PeerUtils.h"
#include "ServerString.h"
#include "SystemAddress.h"
#include "UdpForwarder.h"
#include "UdpSocket.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace rendezvous {

using P2PNet::BitStream;
using P2PNet::P2PNetGUID;
using P2PNet::Packet;
using P2PNet::PeerTarget;
using P2PNet::SystemAddress;

namespace {

// Message ids of the session client, the punch-through client and the relay client.
constexpr uint8_t kRouteRequest = 127;
constexpr uint8_t kDeviceLookup = 129;
constexpr uint8_t kSessionControl = 135;
constexpr uint8_t kPunchRequest = 58;
constexpr uint8_t kPunchStart = 59;
// Follows each start message: the client records this server as the attempt's facilitator when
// it answers it, which it needs for a retry and to notice the facilitator going away.
constexpr uint8_t kPunchRecentPort = 60;
constexpr uint8_t kPunchTargetNotConnected = 62;
constexpr uint8_t kRelay = 92;

// Second bytes of the session-control (135) messages this server sends or accepts.
constexpr uint8_t kHello = 1;
constexpr uint8_t kLoginAnswer = 7;
constexpr uint8_t kSessionAccepted = 11;
constexpr uint8_t kRelayedDataOut = 12;
constexpr uint8_t kRelayedDataIn = 13;
constexpr uint8_t kRelayClosed = 14;
constexpr uint8_t kLookupFailures = 19;
constexpr uint8_t kRouteOffers = 20;

// Second byte of an out-of-band message that carries a registration.
constexpr uint8_t kRegistration = 6;

// Second bytes of relay (92) messages: kRelayRequest arrives from clients, and the others are the
// answers built in onRelayRequest.
constexpr uint8_t kRelayGranted = 0;
constexpr uint8_t kRelayNotice = 1;
constexpr uint8_t kRelayNoServer = 2;
constexpr uint8_t kRelayTargetAbsent = 3;
constexpr uint8_t kRelayBusy = 4;
constexpr uint8_t kRelayInProgress = 5;
constexpr uint8_t kRelayRequest = 6;

// Status written for an id in a lookup-failure list, role written in a session-accepted message,
// and connection kind written in a relayed hello.
constexpr uint8_t kStatusNotOnline = 1;
constexpr uint8_t kRoleServerRelay = 3;
constexpr uint8_t kConnectionRelayed = 3;

// Bounds on what one client can make the server keep: id length, ids per lookup, connections, UDP
// forwarders and registrations held before their connection is known, which are kept for at most
// 5000 ms.
constexpr std::size_t kMaxIdChars = 64;
constexpr unsigned kMaxLookupIds = 64;
constexpr unsigned kMaxConnections = 256;
constexpr std::size_t kMaxForwarders = 64;
constexpr unsigned kInternalAddresses = 10;
constexpr uint64_t kEarlyRegistrationMs = 5000;
constexpr std::size_t kMaxEarlyRegistrations = 64;

constexpr auto kPriorityHigh = static_cast<P2PNet::SendPriority>(1);
constexpr auto kPriorityMedium = static_cast<P2PNet::SendPriority>(2);
constexpr auto kReliableOrdered = static_cast<P2PNet::ReliabilityKind>(3);

// Registrations and lookups both pass their ids through here, so a long id still matches after
// being cut to 64 characters.
std::string cut(std::string text) {
    if (text.size() > kMaxIdChars) text.resize(kMaxIdChars);
    return text;
}

// Splits an IPv4 address in host order from the top byte down: 0x7F000001 gives 127, 0, 0, 1. Any
// address that is not IPv4 is copied as 16 IPv6 bytes.
platform::NetAddress toNet(const SystemAddress& address) {
    platform::NetAddress net;
    if (address.IsIPv4()) {
        const uint32_t host = address.GetIPv4HostOrder();
        net = platform::NetAddress::ipv4(static_cast<uint8_t>(host >> 24), static_cast<uint8_t>(host >> 16),
                                         static_cast<uint8_t>(host >> 8), static_cast<uint8_t>(host),
                                         address.GetPort());
    } else {
        net.family = platform::AddressFamily::IPv6;
        std::memcpy(net.bytes.data(), &address.address.addr6.sin6_addr, 16);
        net.port = address.GetPort();
    }
    return net;
}

// The registration and the connection come from one socket of the client, but possibly through
// different families of ours (IPv4 for the string's address, ::1 for the built-in IPv6 text).
bool sameSocket(const SystemAddress& a, const SystemAddress& b) {
    if (a == b) return true;
    return a.GetPort() == b.GetPort() && a.IsLoopback() && b.IsLoopback();
}

}  // namespace

// mode 2 marks a device, the only kind findDevice returns. accepted is false for a device named in
// the refused list. registrationOrder comes from a counter that only increases, so the newest
// registration of an id has the highest order.
struct RendezvousServer::PeerRecord {
    P2PNetGUID guid;
    SystemAddress address;
    std::string id;
    uint32_t mode = 0;
    bool registered = false;
    bool accepted = false;
    uint64_t registrationOrder = 0;
    // GUIDs of the peers whose session data this server relays to and from this one.
    std::set<uint64_t> relayPartners;
};

RendezvousServer::RendezvousServer(RendezvousOptions options) : m_options(std::move(options)) {}

RendezvousServer::~RendezvousServer() { stop(); }

std::string RendezvousServer::plainListFor(const std::string& name, uint16_t port) {
    return "[" + name + ",127.0.0.1," + std::to_string(port) + ",,,,]";
}

std::string RendezvousServer::serverStringFor(const std::string& name, uint16_t port) {
    return encodeServerString(plainListFor(name, port));
}

std::string RendezvousServer::plainList() const {
    // An application-supplied list builder replaces the default one, and both are given the bound
    // port.
    return m_options.plainList ? m_options.plainList(m_port) : plainListFor(m_options.name, m_port);
}

std::string RendezvousServer::serverString() const { return encodeServerString(plainList()); }

// Binds an ephemeral loopback port and then checks that the port after it can also be bound.
// 0xFFFF is skipped because it has no next port. Returns 0 when a socket cannot even be opened or
// bound, or after 40 tries. The pair is only known to be free at the moment of the check, so start
// tries again when binding fails.
uint16_t RendezvousServer::findFreePortPair() {
    for (int attempt = 0; attempt < 40; ++attempt) {
        platform::UdpSocket first;
        platform::NetAddress local;
        if (first.open(platform::AddressFamily::IPv4) != platform::NetError::None ||
            first.bind(platform::NetAddress::ipv4Loopback(0)) != platform::NetError::None ||
            first.localAddress(local) != platform::NetError::None)
            return 0;
        if (local.port == 0 || local.port == 0xFFFF) continue;
        platform::UdpSocket second;
        if (second.open(platform::AddressFamily::IPv4) == platform::NetError::None &&
            second.bind(platform::NetAddress::ipv4Loopback(static_cast<uint16_t>(local.port + 1))) ==
                platform::NetError::None)
            return local.port;
    }
    return 0;
}

bool RendezvousServer::start(std::string* error) {
    if (m_running.load()) return true;
    std::string reason = "no free port pair";
    const int tries = m_options.port == 0 ? 40 : 1;
    for (int attempt = 0; attempt < tries; ++attempt) {
        const uint16_t port = m_options.port != 0 ? m_options.port : findFreePortPair();
        if (port == 0 || port == 0xFFFF) continue;

        P2PNet::SocketSpec specs[4];
        unsigned count = 0;
        for (int family = 0; family < (m_options.ipv6 ? 2 : 1); ++family) {
            for (uint16_t offset = 0; offset < 2; ++offset) {
                P2PNet::SocketSpec& spec = specs[count++];
                spec.port = static_cast<uint16_t>(port + offset);
                std::strcpy(spec.host, family == 0 ? "127.0.0.1" : "::1");
                spec.family = family == 0 ? P2PNet::kWireFamilyIPv4 : P2PNet::kWireFamilyIPv6;
            }
        }
        auto peer = std::make_unique<P2PNet::P2PPeer>();
        P2PNet::StartResult result = peer->Start(kMaxConnections, specs, count, -99999);
        // The first two specs are the IPv4 ones, so the retry keeps only IPv4.
        if (result != P2PNet::StartResult::Started && count > 2) {
            // A host without IPv6 on loopback still gets the IPv4 server.
            peer = std::make_unique<P2PNet::P2PPeer>();
            result = peer->Start(kMaxConnections, specs, 2, -99999);
        }
        if (result != P2PNet::StartResult::Started) {
            reason = "cannot bind ports " + std::to_string(port) + " and " + std::to_string(port + 1) +
                     " (start result " + std::to_string(static_cast<int>(result)) + ")";
            continue;
        }
        m_port = port;
        m_peer = std::move(peer);
        break;
    }
    if (!m_peer) {
        if (error) *error = reason;
        return false;
    }
    m_peer->SetIncomingLimit(kMaxConnections);
    // Clients must present the encoded server string as the join password, so it can only be set
    // once the port is known.
    const std::string password = serverString();
    m_peer->SetJoinPassword(password.c_str(), static_cast<int>(password.size()));
    // Empty: a pong of ours is 5 bytes, which tells a client that it came from a server.
    m_peer->SetOfflineReply(nullptr, 0);

    // m_running is set before the thread starts, or run would return at once. A failed thread
    // start undoes the flag and the peer.
    m_running = true;
    if (!m_thread.start([this] { run(); }, 0, "rendezvous")) {
        m_running = false;
        m_peer->Stop(0);
        m_peer.reset();
        if (error) *error = "server thread could not be started";
        return false;
    }
    return true;
}

// exchange makes a second call, including the one from the destructor, do nothing. The thread is
// joined first so that handle can no longer add forwarders or touch records while they are torn
// down.
void RendezvousServer::stop() {
    if (!m_running.exchange(false)) return;
    m_thread.join();
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        for (auto& forwarder : m_forwarders) forwarder->stop();
        m_forwarders.clear();
    }
    if (m_peer) {
        m_peer->Stop(100);
        m_peer.reset();
    }
    m_records.clear();
}

// Wakes when onRegistration inserts the id and notifies. Returns false at the timeout if the id
// never appears.
bool RendezvousServer::waitRegistered(const std::string& id, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_stateLock);
    return m_stateChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [&] { return m_registeredIds.count(id) != 0; });
}

bool RendezvousServer::isRegistered(const std::string& id) {
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_registeredIds.count(id) != 0;
}

unsigned RendezvousServer::forwarderCount() {
    std::lock_guard<std::mutex> lock(m_stateLock);
    return static_cast<unsigned>(m_forwarders.size());
}

uint64_t RendezvousServer::forwardedDatagrams() {
    std::lock_guard<std::mutex> lock(m_stateLock);
    uint64_t total = 0;
    for (auto& forwarder : m_forwarders) total += forwarder->forwarded();
    return total;
}

uint64_t RendezvousServer::punchesStarted() {
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_punches;
}

void RendezvousServer::logLine(const std::string& line) {
    if (m_options.log) m_options.log(line);
}

// Receive can return no packet, and the loop then checks m_running again. Zero-length packets are
// released without handling, which is what lets handle read data[0].
void RendezvousServer::run() {
    while (m_running.load()) {
        Packet* packet = m_peer->Receive();
        if (!packet) continue;
        if (packet->length > 0) handle(packet);
        m_peer->ReleasePacket(packet);
    }
}

// Out-of-band, relay and session-control packets are handled only when their second byte is the
// one expected. Every other id is ignored.
void RendezvousServer::handle(Packet* packet) {
    const uint8_t id = packet->data[0];
    switch (id) {
    case P2PNet::ID_NEW_INCOMING:
        onConnected(packet);
        break;
    case P2PNet::ID_PEER_CLOSED:
    case P2PNet::ID_PEER_LOST:
        onDisconnected(packet);
        break;
    case P2PNet::ID_OUT_OF_BAND:
        if (packet->length > 1 && packet->data[1] == kRegistration) onRegistration(packet);
        break;
    case kDeviceLookup:
        onLookup(packet);
        break;
    case kRouteRequest:
        onRouteRequest(packet);
        break;
    case kPunchRequest:
        onPunchRequest(packet);
        break;
    case kRelay:
        if (packet->length > 1 && packet->data[1] == kRelayRequest) onRelayRequest(packet);
        break;
    case kSessionControl:
        if (packet->length > 1 && packet->data[1] == kRelayedDataOut) onRelayedData(packet);
        break;
    default:
        break;
    }
}

RendezvousServer::PeerRecord* RendezvousServer::find(const P2PNetGUID& guid) {
    auto it = m_records.find(guid.g);
    return it == m_records.end() ? nullptr : it->second.get();
}

RendezvousServer::PeerRecord* RendezvousServer::findDevice(const std::string& id) {
    // The newest registration of an id wins: a device that restarted has a new GUID, and its
    // old connection may linger until it times out.
    PeerRecord* newest = nullptr;
    // Only accepted mode-2 records with this id count. Example: a camera first registered with
    // order 3 and, after a restart, with order 7 under a new GUID; the order-7 record is returned
    // even while the old connection is still listed.
    for (auto& [guid, record] : m_records)
        if (record->registered && record->accepted && record->mode == 2 && record->id == id &&
            (!newest || record->registrationOrder > newest->registrationOrder))
            newest = record.get();
    return newest;
}

// A per-id NAT type from the options overrides the default one.
uint8_t RendezvousServer::natTypeOf(const PeerRecord& record) const {
    auto it = m_options.natTypes.find(record.id);
    return it == m_options.natTypes.end() ? m_options.natType : it->second;
}

bool RendezvousServer::relaysThroughServer(const std::string& id) const {
    return m_options.serverRelay || m_options.serverRelayIds.count(id) != 0;
}

// A record is created on every new connection and replaces any record with the same GUID. A
// registration that arrived before this notice is replayed with its stored bytes and its original
// sender address. onRegistration then finds the record and still applies its same-socket check.
void RendezvousServer::onConnected(const Packet* packet) {
    auto record = std::make_unique<PeerRecord>();
    record->guid = packet->guid;
    record->address = packet->systemAddress;
    logLine("joined " + packet->systemAddress.ToString() + " guid " + packet->guid.ToString());
    m_records[packet->guid.g] = std::move(record);
    auto early = m_earlyRegistrations.find(packet->guid.g);
    if (early != m_earlyRegistrations.end()) {
        EarlyRegistration registration = std::move(early->second);
        m_earlyRegistrations.erase(early);
        Packet replay;
        replay.systemAddress = registration.from;
        replay.guid = packet->guid;
        replay.data = registration.bytes.data();
        replay.length = static_cast<uint32_t>(registration.bytes.size());
        replay.bitSize = replay.length * 8;
        onRegistration(&replay);
    }
}

// Each relay partner is told with 135/14, followed by the gone GUID and a zero byte, and loses
// this GUID from its own set. The address, id and flag are copied first because erasing the record
// destroys them.
void RendezvousServer::onDisconnected(const Packet* packet) {
    auto it = m_records.find(packet->guid.g);
    if (it == m_records.end()) return;
    PeerRecord& gone = *it->second;
    for (uint64_t partnerGuid : gone.relayPartners) {
        PeerRecord* partner = find(P2PNetGUID(partnerGuid));
        if (!partner) continue;
        partner->relayPartners.erase(gone.guid.g);
        BitStream out;
        out.WriteU8(kSessionControl);
        out.WriteU8(kRelayClosed);
        gone.guid.Serialize(out);
        out.WriteU8(0);
        m_peer->Send(&out, kPriorityMedium, kReliableOrdered, 0, PeerTarget(partner->guid), false);
    }
    const platform::NetAddress goneAddress = toNet(gone.address);
    const std::string id = gone.id;
    const bool wasRegistered = gone.registered;
    logLine("left " + gone.address.ToString() + (id.empty() ? "" : " id " + id));
    m_records.erase(it);
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        // Any forwarder with the departed address on either side is stopped, since one side of its
        // pair is gone.
        for (auto f = m_forwarders.begin(); f != m_forwarders.end();) {
            if ((*f)->touches(goneAddress)) {
                (*f)->stop();
                f = m_forwarders.erase(f);
            } else {
                ++f;
            }
        }
        // The id stays registered while another registered record still has it. For example, a
        // restarted camera's new connection keeps the id when its old connection drops.
        if (wasRegistered) {
            bool stillThere = false;
            for (auto& [guid, record] : m_records) stillThere |= record->registered && record->id == id;
            if (!stillThere) m_registeredIds.erase(id);
        }
    }
}

// Layout: 135, 7, an accepted byte of 1 or 0, and the NAT type for this peer.
void RendezvousServer::sendLoginAnswer(const PeerRecord& record, bool accepted) {
    BitStream out;
    out.WriteU8(kSessionControl);
    out.WriteU8(kLoginAnswer);
    out.WriteU8(accepted ? 1 : 0);
    out.WriteU8(natTypeOf(record));
    m_peer->Send(&out, kPriorityHigh, kReliableOrdered, 0, PeerTarget(record.guid), false);
}

void RendezvousServer::onRegistration(const Packet* packet) {
    BitStream in(packet->data, packet->length, false);
    // Skips the out-of-band id and the registration byte, then reads mode, id and password.
    in.IgnoreBits(16);
    uint32_t mode = 0;
    std::string id;
    std::string password;
    if (!in.ReadU32(mode) || !in.ReadString(id) || !in.ReadString(password)) return;
    id = cut(id);
    // The registration names the sender's GUID in its out-of-band header; it counts only for a
    // peer connected to us from the same socket.
    if (id.empty()) return;
    PeerRecord* record = find(packet->guid);
    if (!record) {
        // The datagram can overtake our own notice of the connection (the client registers as
        // soon as it is accepted): keep it until the connection shows up, for a short while.
        const uint64_t now = P2PNet::NowMillis();
        // Expired early registrations are dropped first. A new one is kept only under the 64-entry
        // cap, but a GUID that already has an entry may always replace it.
        for (auto it = m_earlyRegistrations.begin(); it != m_earlyRegistrations.end();)
            it = now - it->second.receivedMs > kEarlyRegistrationMs ? m_earlyRegistrations.erase(it) : std::next(it);
        if (m_earlyRegistrations.size() < kMaxEarlyRegistrations || m_earlyRegistrations.count(packet->guid.g))
            m_earlyRegistrations[packet->guid.g] = {std::vector<uint8_t>(packet->data, packet->data + packet->length),
                                                    packet->systemAddress, now};
        return;
    }
    // A registration only counts when it comes from the socket of the connection it names.
    if (!sameSocket(record->address, packet->systemAddress)) return;

    // Only devices (mode 2) can be refused. A refused device is recorded and answered with 0, but
    // it never enters the registered-id set and findDevice never offers it.
    const bool refusedDevice = mode == 2 && m_options.refused.count(id) != 0;
    // Re-registering the same id keeps its order and is not logged again. A new id, or the first
    // registration, gets the next order.
    const bool first = !record->registered || record->id != id;
    if (first) record->registrationOrder = ++m_registrations;
    record->id = id;
    record->mode = mode;
    record->registered = true;
    record->accepted = !refusedDevice;
    // Recorded before the answer leaves, so that whoever has the answer finds the id registered.
    if (!refusedDevice) {
        std::lock_guard<std::mutex> lock(m_stateLock);
        m_registeredIds.insert(id);
        m_stateChanged.notify_all();
    }
    sendLoginAnswer(*record, !refusedDevice);
    if (first)
        logLine(std::string(refusedDevice ? "refused " : "registered ") + id + " mode " + std::to_string(mode) +
                " nat " + std::to_string(natTypeOf(*record)));
}

// The caller must already be connected. The message is the id byte, the caller's id, a kind byte,
// a count and then the ids, of which at most 64 are read. A caller without an id adopts the one it
// sends here.
void RendezvousServer::onLookup(const Packet* packet) {
    PeerRecord* caller = find(packet->guid);
    if (!caller) return;
    BitStream in(packet->data, packet->length, false);
    in.IgnoreBits(8);
    std::string callerId;
    uint8_t kind = 0;
    uint16_t count = 0;
    if (!in.ReadString(callerId) || !in.ReadU8(kind) || !in.ReadU16(count)) return;
    if (caller->id.empty()) caller->id = cut(callerId);

    std::vector<std::pair<std::string, uint8_t>> failures;
    std::vector<PeerRecord*> offers;
    std::vector<std::string> offerIds;
    for (unsigned i = 0; i < count && i < kMaxLookupIds; ++i) {
        std::string id;
        if (!in.ReadString(id)) break;
        id = cut(id);
        // A refused id fails with its configured status. An unknown id, or the caller's own id,
        // fails as not online unless unknown ids are to be ignored in silence.
        auto refused = m_options.refused.find(id);
        if (refused != m_options.refused.end()) {
            failures.emplace_back(id, refused->second);
            logLine("lookup " + id + " refused with status " + std::to_string(refused->second));
            continue;
        }
        PeerRecord* device = findDevice(id);
        if (!device || device == caller) {
            if (!m_options.silentUnknown) failures.emplace_back(id, kStatusNotOnline);
            logLine("lookup " + id + " not online");
            continue;
        }
        // With server relay, the caller gets session-accepted with the device's GUID, address and
        // the server-relay role. The device gets a hello naming the caller, and both are recorded
        // as each other's relay partners for onRelayedData and onDisconnected.
        if (relaysThroughServer(id)) {
            // Session accepted through this server: the caller sends 135/12 here, the device
            // gets the caller's hello from us and its data as 135/13.
            BitStream accepted;
            accepted.WriteU8(kSessionControl);
            accepted.WriteU8(kSessionAccepted);
            accepted.WriteString(id);
            accepted.WriteU8(0);
            device->guid.Serialize(accepted);
            device->address.Serialize(accepted);
            accepted.WriteU8(kRoleServerRelay);
            m_peer->Send(&accepted, kPriorityHigh, kReliableOrdered, 0, PeerTarget(caller->guid), false);

            BitStream hello;
            hello.WriteU8(kSessionControl);
            hello.WriteU8(kHello);
            hello.WriteString(id);
            // A caller that registered with mode 0 is presented to the device as mode 1.
            hello.WriteU32(caller->mode == 0 ? 1 : caller->mode);
            hello.WriteString(caller->id);
            caller->address.Serialize(hello);
            caller->guid.Serialize(hello);
            hello.WriteU8(natTypeOf(*caller));
            hello.WriteU8(kConnectionRelayed);
            m_peer->Send(&hello, kPriorityHigh, kReliableOrdered, 0, PeerTarget(device->guid), false);

            caller->relayPartners.insert(device->guid.g);
            device->relayPartners.insert(caller->guid.g);
            logLine("lookup " + id + " relayed by the server");
            continue;
        }
        offers.push_back(device);
        offerIds.push_back(id);
        logLine("lookup " + id + " offered " + device->address.ToString());
    }
    // Failures and offers go back as separate messages. Their counts fit in one byte because at
    // most 64 ids are read.
    if (!failures.empty()) {
        BitStream out;
        out.WriteU8(kSessionControl);
        out.WriteU8(kLookupFailures);
        out.WriteU8(static_cast<uint8_t>(failures.size()));
        for (auto& [id, status] : failures) {
            out.WriteString(id);
            out.WriteU8(status);
        }
        m_peer->Send(&out, kPriorityHigh, kReliableOrdered, 0, PeerTarget(caller->guid), false);
    }
    if (!offers.empty()) {
        BitStream out;
        out.WriteU8(kSessionControl);
        out.WriteU8(kRouteOffers);
        out.WriteU8(static_cast<uint8_t>(offers.size()));
        for (std::size_t i = 0; i < offers.size(); ++i) {
            out.WriteString(offerIds[i]);
            out.WriteU8(0);
            offers[i]->guid.Serialize(out);
            offers[i]->address.Serialize(out);
            out.WriteU8(natTypeOf(*offers[i]));
        }
        m_peer->Send(&out, kPriorityHigh, kReliableOrdered, 0, PeerTarget(caller->guid), false);
    }
}

// A missing target, or a caller aiming at itself, gets message 62 with the asked GUID. Otherwise
// both sides get a time-prefixed start for the same session, with the caller marked as sender, and
// each start is followed by kPunchRecentPort.
void RendezvousServer::startPunch(PeerRecord& caller, const P2PNetGUID& targetGuid) {
    PeerRecord* target = find(targetGuid);
    if (!target || target == &caller) {
        BitStream out;
        out.WriteU8(kPunchTargetNotConnected);
        targetGuid.Serialize(out);
        m_peer->Send(&out, kPriorityHigh, kReliableOrdered, 0, PeerTarget(caller.guid), false);
        logLine("punch to " + targetGuid.ToString() + ": target not connected");
        return;
    }
    // Session numbers wrap past 0: after 65535 the next one is 1.
    const uint16_t session = m_nextPunchSession++;
    if (m_nextPunchSession == 0) m_nextPunchSession = 1;
    const uint32_t lead = punchLeadMs(m_peer->LatestPing(PeerTarget(caller.guid)), m_peer->LatestPing(PeerTarget(target->guid)),
                                      m_options.punchDelayMs);
    const uint64_t startTime = P2PNet::NowMillis() + lead;
    const uint16_t standIn = m_options.interpose ? m_options.interpose(caller.address, target->address) : 0;
    auto startMessage = [&](const PeerRecord& to, const PeerRecord& other, bool weAreSender) {
        BitStream out;
        out.WriteU8(P2PNet::ID_TIME_PREFIX);
        out.WriteU64(startTime);
        out.WriteU8(kPunchStart);
        out.WriteU16(session);
        std::vector<SystemAddress> internals;
        if (standIn != 0) {
            const SystemAddress link = SystemAddress::FromIPv4(127, 0, 0, 1, standIn);
            link.Serialize(out);
            internals.push_back(link);
        } else {
            other.address.Serialize(out);
            for (unsigned i = 0; i < kInternalAddresses; ++i) {
                const SystemAddress internal = m_peer->GetInternalAddress(other.address, i);
                if (internal.IsUnassigned()) break;
                internals.push_back(internal);
            }
        }
        out.WriteU8(static_cast<uint8_t>(internals.size()));
        for (const SystemAddress& internal : internals) internal.Serialize(out);
        other.guid.Serialize(out);
        out.WriteBit(weAreSender);
        m_peer->Send(&out, kPriorityHigh, kReliableOrdered, 0, PeerTarget(to.guid), false);
        BitStream ask;
        ask.WriteU8(kPunchRecentPort);
        ask.WriteU16(session);
        m_peer->Send(&ask, kPriorityHigh, kReliableOrdered, 0, PeerTarget(to.guid), false);
    };
    startMessage(caller, *target, true);
    startMessage(*target, caller, false);
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        ++m_punches;
    }
    logLine("punch " + std::to_string(session) + " " + caller.address.ToString() + " -> " +
            target->address.ToString());
}

// A fixed lead from the options wins. Without a measured round trip for either side the lead is
// kUnmeasuredPunchLeadMs. Otherwise it is half the slower round trip plus an eighth rounded up:
// for 40 and 100 ms, 50 + 13 = 63 ms.
uint32_t RendezvousServer::punchLeadMs(int callerRoundTripMs, int targetRoundTripMs, std::optional<uint32_t> fixedMs) {
    if (fixedMs) return *fixedMs;
    if (callerRoundTripMs < 0 || targetRoundTripMs < 0) return kUnmeasuredPunchLeadMs;
    const uint32_t slower = static_cast<uint32_t>(std::max(callerRoundTripMs, targetRoundTripMs));
    return slower / 2 + (slower + 7) / 8;
}

void RendezvousServer::onRouteRequest(const Packet* packet) {
    punchOnRequest(packet, true);
}

void RendezvousServer::onPunchRequest(const Packet* packet) {
    punchOnRequest(packet, false);
}

// A route request carries a device address before the target GUID; it is read only to reach the
// GUID. A punch request has the GUID straight after its id.
void RendezvousServer::punchOnRequest(const Packet* packet, bool addressFirst) {
    PeerRecord* caller = find(packet->guid);
    if (!caller) return;
    BitStream in(packet->data, packet->length, false);
    in.IgnoreBits(8);
    SystemAddress deviceAddress;
    P2PNetGUID targetGuid;
    if ((addressFirst && !deviceAddress.Deserialize(in)) || !targetGuid.Deserialize(in)) return;
    startPunch(*caller, targetGuid);
}

void RendezvousServer::onRelayRequest(const Packet* packet) {
    PeerRecord* caller = find(packet->guid);
    if (!caller) return;
    BitStream in(packet->data, packet->length, false);
    // Skips the id and sub-id. The source address, flag and timeout are read to reach the target
    // GUID.
    in.IgnoreBits(16);
    SystemAddress source;
    bool flag = false;
    P2PNetGUID targetGuid;
    uint32_t timeoutMs = 0;
    if (!source.Deserialize(in) || !in.ReadBit(flag) || !targetGuid.Deserialize(in) || !in.ReadU32(timeoutMs)) return;
    PeerRecord* target = find(targetGuid);

    auto answer = [&](const PeerRecord& to, uint8_t sub, const SystemAddress& self, const SystemAddress& other,
                      const P2PNetGUID& otherGuid, uint16_t proxyPort) {
        BitStream out;
        out.WriteU8(kRelay);
        out.WriteU8(sub);
        self.Serialize(out);
        other.Serialize(out);
        otherGuid.Serialize(out);
        // Only granted, notice and in-progress answers carry the proxy host and port that the
        // client sends through.
        if (sub == kRelayGranted || sub == kRelayNotice || sub == kRelayInProgress) {
            out.WriteString("127.0.0.1");
            out.WriteU16(proxyPort);
        }
        m_peer->Send(&out, kPriorityMedium, kReliableOrdered, 0, PeerTarget(to.guid), false);
    };
    const SystemAddress targetAddress = target ? target->address : P2PNet::UNASSIGNED_SYSTEM_ADDRESS;
    // A configured refusal status from 2 to 4 is sent to the caller before the target is even
    // checked.
    if (m_options.relayRefusal >= kRelayNoServer && m_options.relayRefusal <= kRelayBusy) {
        answer(*caller, m_options.relayRefusal, caller->address, targetAddress, targetGuid, 0);
        logLine("relay refused with " + std::to_string(m_options.relayRefusal));
        return;
    }
    if (!target || target == caller) {
        answer(*caller, kRelayTargetAbsent, caller->address, targetAddress, targetGuid, 0);
        logLine("relay to " + targetGuid.ToString() + ": target not connected");
        return;
    }
    // When interpose gives a link port, both sides are sent to that link and no forwarder is made.
    if (const uint16_t standIn = m_options.interpose ? m_options.interpose(caller->address, target->address) : 0) {
        answer(*caller, kRelayGranted, caller->address, target->address, target->guid, standIn);
        answer(*target, kRelayNotice, target->address, caller->address, caller->guid, standIn);
        logLine("relay through the test's link 127.0.0.1|" + std::to_string(standIn));
        return;
    }
    const platform::NetAddress a = toNet(caller->address);
    const platform::NetAddress b = toNet(target->address);
    UdpForwarder* forwarder = nullptr;
    bool existing = false;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        // A forwarder already joining these two addresses is reused, and the caller is told that
        // relaying is in progress without a new notice to the target. New forwarders stop at 64,
        // which answers busy, and one that cannot start answers no server.
        for (auto& f : m_forwarders)
            if (f->joins(a, b)) {
                forwarder = f.get();
                existing = true;
            }
        if (!forwarder && m_forwarders.size() >= kMaxForwarders) {
            answer(*caller, kRelayBusy, caller->address, target->address, targetGuid, 0);
            return;
        }
        if (!forwarder) {
            auto made = std::make_unique<UdpForwarder>(a, b);
            std::string error;
            if (!made->start(&error)) {
                logLine("relay: " + error);
                answer(*caller, kRelayNoServer, caller->address, target->address, targetGuid, 0);
                return;
            }
            forwarder = made.get();
            m_forwarders.push_back(std::move(made));
        }
    }
    if (existing) {
        answer(*caller, kRelayInProgress, caller->address, target->address, target->guid, forwarder->port());
        return;
    }
    answer(*caller, kRelayGranted, caller->address, target->address, target->guid, forwarder->port());
    answer(*target, kRelayNotice, target->address, caller->address, caller->guid, forwarder->port());
    logLine("relay 127.0.0.1|" + std::to_string(forwarder->port()) + " " + caller->address.ToString() + " <-> " +
            target->address.ToString());
}

// Only a sender that has relay partners is served. After the id bytes comes the remote address;
// the read position is then rounded up to a whole byte, and everything after it is the payload to
// forward.
void RendezvousServer::onRelayedData(const Packet* packet) {
    PeerRecord* sender = find(packet->guid);
    if (!sender || sender->relayPartners.empty()) return;
    BitStream in(packet->data, packet->length, false);
    in.IgnoreBits(16);
    SystemAddress remote;
    if (!remote.Deserialize(in)) return;
    in.AlignRead();
    const uint32_t offset = in.GetReadPosition() / 8;
    PeerRecord* partner = nullptr;
    // The partner is the one whose address matches the remote address, or the single partner when
    // there is only one. Its payload goes out as 135/13 with the sender's GUID in front.
    for (uint64_t guid : sender->relayPartners) {
        PeerRecord* candidate = find(P2PNetGUID(guid));
        if (!candidate) continue;
        if (sameSocket(candidate->address, remote) || sender->relayPartners.size() == 1) partner = candidate;
    }
    if (!partner) return;
    BitStream out;
    out.WriteU8(kSessionControl);
    out.WriteU8(kRelayedDataIn);
    sender->guid.Serialize(out);
    if (packet->length > offset) out.WriteBytes(packet->data + offset, packet->length - offset);
    m_peer->Send(&out, kPriorityMedium, kReliableOrdered, 0, PeerTarget(partner->guid), false);
}

}  // namespace rendezvous
