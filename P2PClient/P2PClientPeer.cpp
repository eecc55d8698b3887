// The session client's use of the UDP peer and its plug-ins: start and stop, and every send.
#include "P2PClient.h"

#include "HolePunchClient.h"
#include "MessageIdentifiers.h"
#include "NatTypeDetectionClient.h"
#include "P2PPeerInterface.h"
#include "PeerUtils.h"
#include "PunchDebugPrinter.h"
#include "RelayClient.h"

#include <cinttypes>
#include <cstring>

namespace {

// A connection's first requests: 200 ms apart, so that a lost one costs about a resend's wait
// rather than half a second; 30 of them, so the attempt still lasts 6 s and each MTU it tries
// (a third of the requests each) is tried for 2 s.
constexpr unsigned kConnectRequests = 30;
constexpr unsigned kConnectRequestIntervalMs = 200;

} // namespace

// Hands the relay coordinator's answers to the client.
class RelayResultAdapter final : public P2PNet::RelayResultHandler {
public:
    // Keeps only a reference to the client; stopPeer clears the relay client's result handler
    // before it resets this adapter, so no relay callback reaches the client through a destroyed
    // adapter.
    explicit RelayResultAdapter(P2PClient& client) : m_client(client) {}

    // Passes on only the proxy text, proxy port and target GUID; the two addresses and the relay
    // client pointer are dropped here.
    void OnRelayReady(const char* proxyText, uint16_t proxyPort, const P2PNet::SystemAddress&,
                      const P2PNet::SystemAddress&, const P2PNet::P2PNetGUID& targetGuid,
                      P2PNet::RelayClient*) override
    {
        m_client.OnRelayReady(proxyText, proxyPort, targetGuid);
    }
    // Same narrowing as OnRelayReady: the client gets the proxy text, port and target GUID of the
    // notice.
    void OnRelayNotice(const char* proxyText, uint16_t proxyPort, const P2PNet::SystemAddress&,
                       const P2PNet::SystemAddress&, const P2PNet::P2PNetGUID& targetGuid,
                       P2PNet::RelayClient*) override
    {
        m_client.OnRelayNotice(proxyText, proxyPort, targetGuid);
    }
    // The failure reason and both addresses are discarded; the client learns only which target's
    // forwarding failed.
    void OnRelayFailed(P2PNet::RelayFailure, const P2PNet::SystemAddress&, const P2PNet::SystemAddress&,
                       const P2PNet::P2PNetGUID& targetGuid, P2PNet::RelayClient*) override
    {
        m_client.OnRelayFailed(targetGuid);
    }
    // A forwarding for this pair already in progress is taken as granted.
    void OnRelayPending(const char* proxyText, uint16_t proxyPort, const P2PNet::SystemAddress&,
                        const P2PNet::SystemAddress&, const P2PNet::P2PNetGUID& targetGuid,
                        P2PNet::RelayClient*) override
    {
        m_client.OnRelayReady(proxyText, proxyPort, targetGuid);
    }

private:
    // Not owned; the client must outlive the adapter, which holds because startPeer creates it and
    // stopPeer resets it.
    P2PClient& m_client;
};

namespace {

// A plain cast with no range check: the caller's int must already be one of SendPriority's values.
P2PNet::SendPriority priorityOf(int priority)
{
    return static_cast<P2PNet::SendPriority>(priority);
}

// Same plain cast as priorityOf; an int outside ReliabilityKind's values passes through unchecked.
P2PNet::ReliabilityKind reliabilityOf(int reliability)
{
    return static_cast<P2PNet::ReliabilityKind>(reliability);
}

// A send as the tap sees it, without its bytes and its target.
OutgoingMessage tapRecord(OutgoingMessage::Kind kind, int priority, int reliability, int orderingChannel,
                          uint32_t receipt)
{
    // The bytes, GUID and address stay default here; each caller fills the ones its kind of send
    // has.
    OutgoingMessage out;
    out.kind = kind;
    out.priority = priority;
    out.reliability = reliability;
    out.orderingChannel = orderingChannel;
    out.receipt = receipt;
    return out;
}

// A ping or a connect by host text as the tap sees it.
OutgoingMessage hostRecord(OutgoingMessage::Kind kind, const std::string& host, uint16_t port)
{
    // Only kind, host text and port are set; a ping or a connect by host has no bytes, GUID or
    // receipt.
    OutgoingMessage out;
    out.kind = kind;
    out.host = host;
    out.port = port;
    return out;
}

} // namespace

// Both constructor and destructor of the unique_ptr members need the complete plug-in types.
P2PClient::P2PClient()
{
    // Starts the period clock one second back, so the time since m_lastPeriod already reads 1000
    // ms right after construction.
    m_lastPeriod.store(nowMs() - 1000);
}

P2PClient::~P2PClient()
{
    // Shutdown stops and joins every thread and stops the peer, so no loop still runs on this
    // object once it is destroyed.
    Shutdown();
}

uint64_t P2PClient::nowMs() const
{
    return P2PNet::NowMillis();
}

int P2PClient::startPeer()
{
    // The peer is built locally and stored in m_peer only after a socket has started, so a failed
    // start leaves m_peer as it was.
    auto peer = makePeer();
    P2PNet::SocketSpec spec;
    spec.port = 0;
    // Port 0 lets the system choose the port; IPv6 is tried first and IPv4 with the same settings
    // only if that fails, and -21 is returned when neither starts.
    spec.family = P2PNet::kWireFamilyIPv6;
    if (peer->Start(128, &spec, 1, -99999) != P2PNet::StartResult::Started) {
        spec.family = P2PNet::kWireFamilyIPv4;
        if (peer->Start(128, &spec, 1, -99999) != P2PNet::StartResult::Started)
            return -21;
    }
    peer->SetIncomingLimit(1024);
    // Uses the stored timeout, so a value set through SetLinkTimeout before any peer existed takes
    // effect here.
    peer->SetLinkTimeout(m_linkTimeoutMs.load(), P2PNet::UNASSIGNED_SYSTEM_ADDRESS);
    m_peer = std::move(peer);
    // m_peer is assigned before the flag turns true, so any code that sees m_peerRunning also
    // finds m_peer set.
    m_peerRunning.store(true);

    bool needsId;
    {
        std::lock_guard<std::mutex> lock(m_loginMutex);
        // With no id set yet, the peer's GUID text becomes the id, together with a fixed password;
        // an id set earlier is kept.
        needsId = m_ownId.empty();
        if (needsId) {
            m_ownId = m_peer->GetOwnGuid().ToString();
            m_password = "604218";
        }
    }
    if (needsId)
        setOfflineReply();
    else
        setOfflineReply(); // an id set before the peer existed reaches the peer now

    // The adapter must exist before SetResultHandler receives its pointer below.
    m_relayAdapter = std::make_unique<RelayResultAdapter>(*this);
    auto relay = std::make_unique<P2PNet::RelayClient>();
    // A raw pointer only; the relay client is owned by m_plugins, and this pointer is cleared in
    // stopPeer once the peer is gone.
    m_relayClient = relay.get();
    m_peer->AddPlugin(relay.get());
    relay->SetResultHandler(m_relayAdapter.get());
    m_plugins.push_back(std::move(relay));
    // The punch client holds only a raw pointer to the printer; m_punchDebug keeps it alive until
    // stopPeer resets it after the plug-ins are cleared.
    auto printer = std::make_shared<P2PNet::PunchDebugPrinter>();
    m_punchDebug = printer;
    auto punch = std::make_unique<P2PNet::HolePunchClient>();
    punch->SetDebugSink(printer.get());
    m_peer->AddPlugin(punch.get());
    m_plugins.push_back(std::move(punch));
    auto natType = std::make_unique<P2PNet::NatTypeDetectionClient>();
    m_peer->AddPlugin(natType.get());
    m_plugins.push_back(std::move(natType));
    // Session data and receipt acknowledgements offered to takeDirect are dispatched at once;
    // anything it refuses stays for receiveLoop.
    m_peer->SetDirectTaker([this](P2PNet::Packet* packet) { return takeDirect(packet); });
    return 0;
}

void P2PClient::stopPeer()
{
    if (!m_peer)
        return;
    // Callbacks into the client are cut first, so nothing calls back into it while plug-ins are
    // detached and the peer stops.
    m_peer->SetDirectTaker(nullptr);
    if (m_relayClient)
        m_relayClient->SetResultHandler(nullptr);
    // Detached in the order punch-through, NAT type detection, relay client.
    P2PNet::PeerPlugin* relay = m_relayClient;
    // Every plug-in but the relay client is detached in insertion order, then the relay client
    // last.
    for (const auto& plugin : m_plugins)
        if (plugin.get() != relay)
            m_peer->RemovePlugin(plugin.get());
    if (relay)
        m_peer->RemovePlugin(relay);
    m_peer->Stop(800, 0, P2PNet::SendPriority::Low);
    // The peer is destroyed before m_plugins is cleared, so no plug-in is freed while still
    // attached to a live peer.
    m_peer.reset();
    m_relayClient = nullptr;
    m_plugins.clear();
    m_punchDebug.reset();
    m_relayAdapter.reset();
}

void P2PClient::SetLinkTimeout(uint32_t timeoutMs)
{
    // Stored before the gate is entered, so the value is kept even when no peer runs; startPeer
    // applies it later.
    m_linkTimeoutMs.store(timeoutMs);
    ApiGateGuard guard(m_gate);
    if (m_peerRunning.load())
        m_peer->SetLinkTimeout(timeoutMs, P2PNet::UNASSIGNED_SYSTEM_ADDRESS);
}

bool P2PClient::PeerRunning() const
{
    return m_peerRunning.load();
}

P2PNet::P2PNetGUID P2PClient::OwnGuid() const
{
    ApiGateGuard guard(m_gate);
    // The gate is held while m_peer is read, so Shutdown cannot remove the peer between the check
    // and the call.
    return m_peerRunning.load() ? m_peer->GetOwnGuid() : P2PNet::UNASSIGNED_P2PNET_GUID;
}

P2PNet::SystemAddress P2PClient::BoundAddress() const
{
    ApiGateGuard guard(m_gate);
    return m_peerRunning.load() ? m_peer->GetBoundAddress(0) : P2PNet::UNASSIGNED_SYSTEM_ADDRESS;
}

bool P2PClient::socketIsIpv6() const
{
    return BoundAddress().IsIPv6();
}

P2PNet::SystemAddress P2PClient::fitToSocket(const P2PNet::SystemAddress& address) const
{
    P2PNet::SystemAddress fitted = address;
    // Addresses that are unassigned, or any address when no peer runs, come back unchanged; others
    // are changed to the family of the bound socket.
    if (m_peerRunning.load() && isAssigned(fitted))
        fitted.MatchSocketFamily(m_peer->GetBoundAddress(0).GetFamily());
    return fitted;
}

void P2PClient::setOfflineReply()
{
    ByteWriter reply;
    // The reply is the identity marker followed by the own id, built even without a peer but
    // handed to it only while one runs.
    reply.u32(kIdentityMarker);
    reply.string(OwnId());
    if (m_peerRunning.load())
        m_peer->SetOfflineReply(reinterpret_cast<const char*>(reply.data().data()),
                                static_cast<unsigned>(reply.data().size()));
}

uint32_t P2PClient::sendDataToGuid(const uint8_t header[2], const uint8_t* data, int length, int priority,
                                   int orderingChannel, const P2PNet::P2PNetGUID& guid, uint32_t receipt)
{
    // The tap sees every call, including ones that then send nothing because no peer runs or the
    // GUID is unassigned.
    if (m_sendTap.IsSet()) {
        OutgoingMessage out =
            tapRecord(OutgoingMessage::Kind::ToGuid, priority, kReliableOrderedWithReceipt, orderingChannel, receipt);
        // Tap bytes are the two header bytes followed by the data, the same order the gathered
        // send puts on the wire.
        out.bytes.reserve(static_cast<std::size_t>(length) + 2);
        out.bytes.assign(header, header + 2);
        out.bytes.insert(out.bytes.end(), data, data + length);
        out.guid = guid;
        report(out);
    }
    // A result of 0 means nothing was sent.
    if (!m_peerRunning.load() || guid == P2PNet::UNASSIGNED_P2PNET_GUID)
        return 0;
    const char* parts[2] = {reinterpret_cast<const char*>(header), reinterpret_cast<const char*>(data)};
    const int lengths[2] = {2, length};
    // Reliability is always reliable-ordered-with-receipt here, whatever the caller wants; the
    // header and data go as two parts without first being joined.
    return m_peer->SendGathered(parts, lengths, 2, priorityOf(priority), reliabilityOf(kReliableOrderedWithReceipt),
                                static_cast<uint8_t>(orderingChannel), P2PNet::PeerTarget(guid), false, receipt);
}

uint32_t P2PClient::sendToGuid(const ByteWriter& message, int priority, int reliability, int orderingChannel,
                               const P2PNet::P2PNetGUID& guid, uint32_t receipt)
{
    if (m_sendTap.IsSet()) {
        OutgoingMessage out = tapRecord(OutgoingMessage::Kind::ToGuid, priority, reliability, orderingChannel, receipt);
        out.bytes = message.data();
        out.guid = guid;
        report(out);
    }
    if (!m_peerRunning.load() || guid == P2PNet::UNASSIGNED_P2PNET_GUID)
        return 0;
    return sendBytes(message, priority, reliability, orderingChannel, P2PNet::PeerTarget(guid), receipt);
}

uint32_t P2PClient::sendToAddress(const ByteWriter& message, int priority, int reliability, int orderingChannel,
                                  const P2PNet::SystemAddress& address)
{
    if (m_sendTap.IsSet()) {
        OutgoingMessage out = tapRecord(OutgoingMessage::Kind::ToAddress, priority, reliability, orderingChannel, 0);
        out.bytes = message.data();
        out.address = address;
        report(out);
    }
    if (!m_peerRunning.load() || !isAssigned(address))
        return 0;
    // The tap records the address as given; only the actual send uses the address fitted to the
    // socket family.
    return sendBytes(message, priority, reliability, orderingChannel, P2PNet::PeerTarget(fitToSocket(address)), 0);
}

uint32_t P2PClient::sendBytes(const ByteWriter& message, int priority, int reliability, int orderingChannel,
                              const P2PNet::PeerTarget& target, uint32_t receipt)
{
    // No running check here: every caller above checks m_peerRunning before reaching this.
    return m_peer->SendBytes(reinterpret_cast<const char*>(message.data().data()),
                             static_cast<int>(message.data().size()), priorityOf(priority),
                             reliabilityOf(reliability), static_cast<uint8_t>(orderingChannel), target, false,
                             receipt);
}

void P2PClient::sendRaw(const ByteWriter& message, const P2PNet::SystemAddress& address)
{
    OutgoingMessage out;
    out.kind = OutgoingMessage::Kind::Raw;
    out.bytes = message.data();
    out.address = address;
    report(out);
    // The record is reported before the check, so a raw send to an unassigned address still
    // reaches the tap.
    if (m_peerRunning.load() && isAssigned(address))
        m_peer->SendRawTo(fitToSocket(address), reinterpret_cast<const char*>(message.data().data()),
                          static_cast<int>(message.data().size()), 0);
}

void P2PClient::pingHost(const std::string& host, uint16_t port, bool onlyIfAccepting)
{
    report(hostRecord(OutgoingMessage::Kind::Ping, host, port));
    if (m_peerRunning.load())
        m_peer->PingHost(host.c_str(), port, onlyIfAccepting, 0);
}

// With withServerString, the server string is copied under the login lock; when it is empty, a
// null pointer and length 0 go to Connect.
void P2PClient::connectTo(const P2PNet::SystemAddress& address, bool withServerString)
{
    OutgoingMessage out;
    out.kind = OutgoingMessage::Kind::Connect;
    out.address = address;
    report(out);
    if (!m_peerRunning.load() || !isAssigned(address))
        return;
    std::string data;
    if (withServerString) {
        std::lock_guard<std::mutex> lock(m_loginMutex);
        data = m_serverString;
    }
    // 30 requests 200 ms apart give the 6 s attempt described at the top of the file.
    m_peer->Connect(fitToSocket(address), data.empty() ? nullptr : data.c_str(), static_cast<int>(data.size()),
                    nullptr, 0, kConnectRequests, kConnectRequestIntervalMs, 0);
}

void P2PClient::connectToHost(const std::string& host, uint16_t port)
{
    report(hostRecord(OutgoingMessage::Kind::Connect, host, port));
    if (m_peerRunning.load())
        m_peer->ConnectByHostText(host.c_str(), port, nullptr, 0, nullptr, 0, kConnectRequests,
                                  kConnectRequestIntervalMs, 0);
}

uint32_t P2PClient::takeReceiptNumber()
{
    // Offline numbers come from a function-local static shared by every P2PClient, counting up
    // from 1.
    if (m_peerRunning.load())
        return m_peer->TakeReceiptNumber();
    // Without a peer nothing is sent; a number is still needed to file the write.
    static std::atomic<uint32_t> offline{1};
    return offline.fetch_add(1);
}

void P2PClient::dropConnection(const P2PNet::P2PNetGUID& guid)
{
    if (m_peerRunning.load() && guid != P2PNet::UNASSIGNED_P2PNET_GUID)
        m_peer->DropConnection(P2PNet::PeerTarget(guid), true, 0, P2PNet::SendPriority::Low);
}

void P2PClient::holdLink(const P2PNet::PeerTarget& link, bool hold)
{
    if (m_peerRunning.load() && !link.IsUndefined())
        m_peer->HoldIncoming(link, hold);
}

int P2PClient::linkState(const P2PNet::SystemAddress& address, const P2PNet::P2PNetGUID& guid)
{
    if (!m_peerRunning.load())
        return static_cast<int>(P2PNet::LinkState::NotConnected);
    // The address is fitted only when assigned, and the target is built from both the GUID and the
    // address.
    P2PNet::PeerTarget target(guid, isAssigned(address) ? fitToSocket(address) : address);
    if (target.IsUndefined())
        return static_cast<int>(P2PNet::LinkState::NotConnected);
    return static_cast<int>(m_peer->QueryLinkState(target));
}

P2PNet::SystemAddress P2PClient::externalAddressFor(const P2PNet::SystemAddress& address)
{
    if (!m_peerRunning.load())
        return P2PNet::UNASSIGNED_SYSTEM_ADDRESS;
    return m_peer->GetExternalAddress(isAssigned(address) ? fitToSocket(address) : address);
}

P2PNet::SystemAddress P2PClient::addressOfGuid(const P2PNet::P2PNetGUID& guid)
{
    if (!m_peerRunning.load())
        return P2PNet::UNASSIGNED_SYSTEM_ADDRESS;
    return m_peer->GetAddressOfGuid(guid);
}

void P2PClient::receiveLoop()
{
    // WakeAll clears m_receiveRunning; the loop sees that at the start of its next pass.
    while (m_receiveRunning.load()) {
        P2PNet::Packet* packet = m_peer->Receive();
        if (!packet)
            continue;
        dispatch(packet);
        // The packet is released only after dispatch returns, because the message built from it
        // points into its memory.
        m_peer->ReleasePacket(packet);
    }
}

bool P2PClient::takeDirect(P2PNet::Packet* packet)
{
    // Only non-empty session data and receipt acknowledgements are taken, and only while the
    // receive loop is meant to run; false leaves the packet to the normal queue.
    if (!m_receiveRunning.load() || packet->length == 0 ||
        (packet->data[0] != ID_SESSION_DATA && packet->data[0] != P2PNet::ID_RECEIPT_ACKED))
        return false;
    dispatch(packet);
    return true;
}

void P2PClient::dispatch(P2PNet::Packet* packet)
{
    IncomingMessage message;
    // Data is not copied: the message points into the packet, so it is valid only during
    // OnMessage.
    message.data = packet->data;
    message.length = packet->length;
    message.address = packet->systemAddress;
    message.guid = packet->guid;
    message.local = packet->wasGeneratedLocally;
    if (!packet->ownedData.empty())
        message.buffer = &packet->ownedData;
    // An exception from OnMessage drops only that message; the log names its first byte, or 0 for
    // an empty packet.
    try {
        OnMessage(message);
    } catch (const std::exception& error) {
        P2PNet::Log(P2PNet::LogLevel::Error, "message %u dropped: %s", message.length ? message.data[0] : 0u,
                    error.what());
    }
}

void P2PClient::RequestRelay(const P2PNet::P2PNetGUID& target)
{
    // Stays unassigned unless pickServer finds a coordinator; the gate is released between
    // choosing it and sending.
    P2PNet::SystemAddress coordinator = P2PNet::UNASSIGNED_SYSTEM_ADDRESS;
    {
        ApiGateGuard guard(m_gate);
        const auto session = findByGuid(target);
        // No request is made for an unknown GUID or a session that is already connected.
        if (!session || session->connected())
            return;
        {
            std::lock_guard<std::mutex> lock(session->m_mutex);
            // The deadline is written under the session's mutex, and the requested state is set
            // only afterwards.
            session->m_relayRequestDeadline = nowMs() + kRelayRequestMs;
        }
        session->m_relayState.store(kRelayRequested);
        pickServer(*session, coordinator);
    }
    if (!isAssigned(coordinator))
        return;
    ApiGateGuard guard(m_gate);
    OutgoingMessage out;
    out.kind = OutgoingMessage::Kind::ToAddress;
    out.bytes = {92, 6};
    out.address = coordinator;
    out.guid = target;
    report(out);
    // m_relayClient is set while a peer runs, and the request goes to the coordinator fitted to
    // the socket family.
    if (m_peerRunning.load() && m_relayClient)
        m_relayClient->RequestRelay(fitToSocket(coordinator), P2PNet::UNASSIGNED_SYSTEM_ADDRESS, target);
}

void P2PClient::loadLocalAddresses()
{
    if (m_peerRunning.load())
        m_peer->LoadLocalAddresses();
}

std::vector<std::string> P2PClient::localAddressTexts()
{
    std::vector<std::string> texts;
    if (!m_peerRunning.load())
        return texts;
    // Texts that come back null are skipped, and each one kept is cut to at most 64 characters.
    const unsigned count = m_peer->GetLocalAddressCount();
    for (unsigned i = 0; i < count; ++i) {
        const char* text = m_peer->GetLocalAddressText(i);
        if (text)
            texts.emplace_back(text, strnlen(text, 64));
    }
    return texts;
}
