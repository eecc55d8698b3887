/*
 * Runs NAT hole punching towards other peers through a facilitator. RequestPunch asks the
 * facilitator, whose timed start message OnConnectAtTime turns into an Attempt in m_attempts. Tick
 * runs Step for each attempt that is due. Step walks an attempt through the target's internal
 * addresses, then TTL-2 probes and punch datagrams to its external port and the ports above it,
 * and finally fails it. Out-of-band punch datagrams from the target switch an attempt to
 * fixed-port punching (unidirectional) or finish it as a success (bidirectional). Results reach
 * the application as locally generated ID_PUNCH_FAILED or ID_PUNCH_SUCCEEDED packets. m_failedOnce
 * marks targets already retried once, so their next failure is final.
 */
#include "HolePunchClient.h"

#include "BitStream.h"
#include "MessageIdentifiers.h"
#include "P2PPeerInterface.h"
#include "PeerUtils.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace P2PNet {

namespace {

// Names for the facilitator's failure ids, used only in debug text.
const char* FailureName(uint8_t id)
{
    switch (id) {
    case ID_PUNCH_TARGET_NOT_CONNECTED: return "ID_PUNCH_TARGET_NOT_CONNECTED";
    case ID_PUNCH_TARGET_UNRESPONSIVE: return "ID_PUNCH_TARGET_UNRESPONSIVE";
    case ID_PUNCH_TARGET_LOST: return "ID_PUNCH_TARGET_LOST";
    default: return "UNKNOWN";
    }
}

// OnBidirectional measures the port stride only in these four states.
bool IsExternalProbingState(HolePunchClient::AttemptState state)
{
    using S = HolePunchClient::AttemptState;
    return state == S::PROBING_EXTERNAL_SAME_TO_SAME || state == S::PROBING_EXTERNAL_1024_TO_SAME ||
           state == S::PROBING_EXTERNAL_SAME_TO_1024 || state == S::PROBING_EXTERNAL_1024_TO_1024;
}

std::string GuidText(const P2PNetGUID& guid) { return guid.ToString(); }
std::string AddressText(const SystemAddress& address) { return address.ToString(true); }

// Bytes of the out-of-band header the peer puts in front of out-of-band data; the packet it hands
// us keeps only the id byte of it.
constexpr uint32_t kOutOfBandIdBytes = 1;

// The two 16-bit fields after the id and the sub-id of a punch message; false when short.
bool ReadTwoFields(const Packet* packet, uint16_t& first, uint16_t& second)
{
    BitStream in(packet->data, packet->length, false);
    // Skips the kept out-of-band id byte and the sub-id byte, so the fields start at byte 2.
    in.IgnoreBits(16);
    return in.ReadU16(first) && in.ReadU16(second);
}

} // namespace

HolePunchClient::HolePunchClient() = default;

HolePunchClient::HolePunchClient(const PunchConfig& config) : m_config(config)
{
    // The clamp keeps Step's internalAssigned index checks inside the fixed targetInternal array.
    if (m_config.maxInternalAddresses > kMaxInternalAddresses)
        m_config.maxInternalAddresses = kMaxInternalAddresses;
}

HolePunchClient::~HolePunchClient() = default;

void HolePunchClient::Print(const char* format, ...)
{
    // Without a sink nothing is formatted; longer text is cut to the 512-byte buffer.
    if (m_debugSink == nullptr)
        return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    m_debugSink->PrintPunchText(text);
}

bool HolePunchClient::RequestPunch(const P2PNetGUID& target, const SystemAddress& facilitator)
{
    return SendPunchRequest(target, facilitator);
}

// The request is the id byte followed by the target GUID's 64-bit value, sent reliable and ordered
// to the facilitator. Returns false without a peer, with an unassigned argument, or when Send
// returns 0.
bool HolePunchClient::SendPunchRequest(const P2PNetGUID& target, const SystemAddress& facilitator)
{
    if (m_peer == nullptr || target.IsUnassigned() || facilitator.IsUnassigned())
        return false;
    BitStream out;
    out.WriteU8(ID_PUNCH_REQUEST);
    out.WriteU64(target.g);
    Print("Starting ID_PUNCH_REQUEST to guid %s.", GuidText(target).c_str());
    return m_peer->Send(&out, SendPriority::High, ReliabilityKind::ReliableOrdered, 0,
                        PeerTarget(facilitator), false) != 0;
}

bool HolePunchClient::IsConnectedTo(const SystemAddress& address)
{
    if (m_peer == nullptr || address.IsUnassigned())
        return false;
    return m_peer->QueryLinkState(PeerTarget(address)) == LinkState::Connected;
}

int HolePunchClient::FindAttemptByGuid(const P2PNetGUID& guid) const
{
    for (std::size_t i = 0; i < m_attempts.size(); ++i)
        if (m_attempts[i].targetGuid == guid)
            return static_cast<int>(i);
    return -1;
}

int HolePunchClient::FindAttemptBySession(uint16_t sessionId, const P2PNetGUID& guid) const
{
    for (std::size_t i = 0; i < m_attempts.size(); ++i) {
        const Attempt& attempt = m_attempts[i];
        // nextActionTimeMs 0 marks an inactive attempt, which never matches. Session and sender
        // GUID must both agree, so the same session id from another GUID finds nothing.
        if (attempt.nextActionTimeMs != 0 && attempt.sessionId == sessionId && attempt.targetGuid == guid)
            return static_cast<int>(i);
    }
    return -1;
}

bool HolePunchClient::TakeFailedOnce(const P2PNetGUID& guid)
{
    // Removes the target's first-failure record and tells whether it existed.
    const auto it = std::find_if(m_failedOnce.begin(), m_failedOnce.end(),
                                 [&](const FailedOnce& failed) { return failed.targetGuid == guid; });
    if (it == m_failedOnce.end())
        return false;
    m_failedOnce.erase(it);
    return true;
}

void HolePunchClient::SendPunchDatagram(const SystemAddress& to, uint8_t sub, uint16_t sessionId, uint16_t port)
{
    // Layout: sub-id byte, 16-bit session id, 16-bit port.
    BitStream out;
    out.WriteU8(sub);
    out.WriteU16(sessionId);
    out.WriteU16(port);
    m_peer->SendRawTo(to, reinterpret_cast<const char*>(out.GetData()),
                      static_cast<int>(out.GetNumberOfBytesUsed()), 0);
}

void HolePunchClient::PushResult(uint8_t id, const SystemAddress& address, const P2PNetGUID& guid, bool weAreSender)
{
    if (m_peer == nullptr)
        return;
    // Two bytes: the result id, then 1 when weAreSender. wasGeneratedLocally lets OfferMessage
    // pass it on, while copies from the network are consumed.
    Packet* packet = MakePacket(2);
    if (packet == nullptr)
        return;
    packet->data[0] = id;
    packet->data[1] = weAreSender ? 1 : 0;
    packet->systemAddress = address;
    packet->systemAddress.systemIndex = SystemAddress::kUnknownIndex;
    packet->guid = guid;
    packet->wasGeneratedLocally = true;
    m_peer->QueuePacket(packet, true);
}

// ---- Schedule ----------------------------------------------------------------------------------

void HolePunchClient::Tick()
{
    if (m_peer == nullptr || m_attempts.empty())
        return;
    const uint64_t now = NowMillis();
    // Step's false return erases the attempt in place, so i is not advanced after an erase.
    for (std::size_t i = 0; i < m_attempts.size();) {
        Attempt& attempt = m_attempts[i];
        // Attempts with nextActionTimeMs 0 stay idle.
        if (attempt.nextActionTimeMs != 0 && now >= attempt.nextActionTimeMs && !Step(attempt)) {
            m_attempts.erase(m_attempts.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        ++i;
    }
}

bool HolePunchClient::Step(Attempt& attempt)
{
    // Each wait is counted from when the action was due, not from now, so a late update does
    // not stretch the schedule.
    auto waitFor = [&attempt](uint64_t ms) { attempt.nextActionTimeMs += ms; };
    auto internalAssigned = [this, &attempt](int index) {
        return index < m_config.maxInternalAddresses && !attempt.targetInternal[index].IsUnassigned();
    };
    auto startExternal = [&attempt] {
        attempt.state = AttemptState::PROBING_EXTERNAL_SAME_TO_SAME;
        attempt.portIndex = 0;
        attempt.sendCount = 0;
        attempt.sentTtl = false;
    };

    switch (attempt.state) {
    case AttemptState::PROBING_INTERNAL:
        // Sends sendsPerInternalAddress datagrams to each internal address in turn. The first
        // unassigned slot or the configured limit ends the internal stage, even if later slots are
        // filled.
        if (internalAssigned(attempt.portIndex)) {
            const SystemAddress& to = attempt.targetInternal[attempt.portIndex];
            SendPunchDatagram(to, kPunchUnidirectional, attempt.sessionId, to.GetPort());
            if (++attempt.sendCount >= m_config.sendsPerInternalAddress) {
                ++attempt.portIndex;
                attempt.sendCount = 0;
            }
        }
        if (internalAssigned(attempt.portIndex)) {
            waitFor(m_config.internalSendIntervalMs);
        } else if (m_config.waitAfterInternalMs > 0) {
            attempt.state = AttemptState::AWAITING_INTERNAL_ANSWER;
            waitFor(static_cast<uint64_t>(m_config.waitAfterInternalMs));
        } else {
            // nextActionTimeMs is unchanged here, so the first external step runs at the next
            // Tick.
            startExternal();
        }
        return true;

    case AttemptState::AWAITING_INTERNAL_ANSWER:
        startExternal();
        return true;

    case AttemptState::PROBING_EXTERNAL_SAME_TO_SAME:
    case AttemptState::PROBING_EXTERNAL_1024_TO_SAME:
    case AttemptState::PROBING_EXTERNAL_SAME_TO_1024:
    case AttemptState::PROBING_EXTERNAL_1024_TO_1024: {
        SystemAddress to = attempt.targetExternal;
        // Port 50000 with portIndex 3 is probed at 50003; the 16-bit cast wraps past 65535.
        to.SetPort(static_cast<uint16_t>(attempt.targetExternal.GetPort() + attempt.portIndex));
        if (!attempt.sentTtl) {
            // A datagram that dies after two hops opens our own NAT's mapping towards the target
            // without reaching the target's NAT, which might otherwise ban the unexpected source.
            Print("Send with TTL 2 to %s", AddressText(to).c_str());
            m_peer->SendTtlProbe(to, 2, 0);
            attempt.sentTtl = true;
            waitFor(m_config.waitAfterTtlMs);
            return true;
        }
        SendPunchDatagram(to, kPunchUnidirectional, attempt.sessionId, to.GetPort());
        // Each port gets sendsPerExternalPort datagrams spaced by externalSendIntervalMs. After
        // that, portIndex advances and a fresh TTL probe leads the next port.
        if (++attempt.sendCount < m_config.sendsPerExternalPort) {
            waitFor(m_config.externalSendIntervalMs);
            return true;
        }
        ++attempt.portIndex;
        attempt.sendCount = 0;
        attempt.sentTtl = false;
        // Offsets 0 to maxExternalPortOffset are tried. After that the attempt waits
        // waitAfterAllAttemptsMs and then fails.
        if (attempt.portIndex > m_config.maxExternalPortOffset)
            attempt.state = AttemptState::AFTER_ALL_ATTEMPTS;
        waitFor(attempt.state == AttemptState::AFTER_ALL_ATTEMPTS ? m_config.waitAfterAllAttemptsMs
                                                                  : m_config.waitAfterPortMs);
        return true;
    }

    case AttemptState::PUNCHING_FIXED_PORT:
        // Bidirectional datagrams go to the one address the target's datagram came from.
        SendPunchDatagram(attempt.targetExternal, kPunchBidirectional, attempt.sessionId,
                          attempt.targetExternal.GetPort());
        // Counted with >= : the count may start above the total when the switch came late in
        // the internal probing, and must still end.
        if (++attempt.sendCount >= attempt.fixedPortTotal) {
            Print("Likely unidirectional punch-through failure to guid %s, system address %s.",
                  GuidText(attempt.targetGuid).c_str(), AddressText(attempt.targetExternal).c_str());
            attempt.state = AttemptState::AFTER_ALL_ATTEMPTS;
            waitFor(m_config.waitAfterAllAttemptsMs);
        } else if (attempt.sendCount % m_config.sendsPerExternalPort == 0) {
            waitFor(m_config.waitAfterPortMs);
        } else {
            waitFor(m_config.externalSendIntervalMs);
        }
        return true;

    case AttemptState::AFTER_ALL_ATTEMPTS:
        // The false return makes Tick erase the attempt after FailAttempt has reported or retried
        // it.
        FailAttempt(attempt);
        return false;
    }
    return true;
}

// A first failure is retried only when retries are on and the facilitator is still connected: the
// target goes into m_failedOnce and a new request is sent. Every other case reports
// ID_PUNCH_FAILED.
void HolePunchClient::FailAttempt(const Attempt& attempt)
{
    const std::string guid = GuidText(attempt.targetGuid);
    const std::string address = AddressText(attempt.targetExternal);
    // The record of a first failure has served its purpose; kept, it would deny a later punch to
    // this target its retry.
    if (TakeFailedOnce(attempt.targetGuid)) {
        Print("Failed punch-through twice. Returning failure to guid %s, system address %s to user.",
              guid.c_str(), address.c_str());
        PushResult(ID_PUNCH_FAILED, attempt.targetExternal, attempt.targetGuid, attempt.weAreSender);
        return;
    }
    if (!m_config.retryOnFailure) {
        Print("Failed punch-through once. Returning failure to guid %s, system address %s to user.",
              guid.c_str(), address.c_str());
        PushResult(ID_PUNCH_FAILED, attempt.targetExternal, attempt.targetGuid, attempt.weAreSender);
        return;
    }
    if (!IsConnectedTo(attempt.facilitator)) {
        Print("Not connected to facilitator, so cannot retry punch-through after first failure. "
              "Returning failure onj guid %s, system address %s to user.",
              guid.c_str(), address.c_str());
        PushResult(ID_PUNCH_FAILED, attempt.targetExternal, attempt.targetGuid, attempt.weAreSender);
        return;
    }
    Print("First punch-through failure on guid %s, system address %s. Reattempting.", guid.c_str(),
          address.c_str());
    // Recorded before the request goes out, so the outcome of the new attempt is counted as the
    // second.
    m_failedOnce.push_back(FailedOnce{attempt.facilitator, attempt.targetGuid});
    SendPunchRequest(attempt.targetGuid, attempt.facilitator);
}

// ---- Messages ----------------------------------------------------------------------------------

PluginVerdict HolePunchClient::OfferMessage(Packet* packet)
{
    // Without a peer, or for an empty packet, everything is left to other handlers.
    if (m_peer == nullptr || packet == nullptr || packet->data == nullptr || packet->length == 0)
        return kPluginContinue;

    switch (packet->data[0]) {
    case ID_TIME_PREFIX:
        // Byte 0 is the prefix, 8 bytes of time follow, and byte 9 holds the real id.
        if (packet->length > 9 && packet->data[9] == ID_PUNCH_CONNECT_AT_TIME) {
            OnConnectAtTime(packet);
            return kPluginConsumed;
        }
        return kPluginContinue;
    case ID_OUT_OF_BAND:
        return OnOutOfBand(packet);
    case ID_PUNCH_GET_RECENT_PORT:
        OnGetMostRecentPort(packet);
        return kPluginConsumed;
    case ID_PUNCH_TARGET_NOT_CONNECTED:
    case ID_PUNCH_TARGET_UNRESPONSIVE:
    case ID_PUNCH_TARGET_LOST:
        // Facilitator notices are acted on here and still passed on.
        OnFacilitatorFailure(packet);
        return kPluginContinue;
    case ID_PUNCH_IN_PROGRESS:
        OnInProgress(packet);
        return kPluginContinue;
    case ID_PUNCH_FAILED:
    case ID_PUNCH_SUCCEEDED:
        // Only this client reports these; a remote system cannot fake them.
        return packet->wasGeneratedLocally ? kPluginContinue : kPluginConsumed;
    case ID_PUNCH_PORT_TEST:
        OnPortTest(packet);
        return kPluginConsumed;
    case ID_JOIN_ACCEPTED:
    case ID_ALREADY_JOINED:
    case ID_NEW_INCOMING:
        // A connection made by any of these means ends the punch to that GUID; the packet still
        // goes on.
        OnConnectedTo(packet->guid);
        return kPluginContinue;
    default:
        return kPluginContinue;
    }
}

void HolePunchClient::OnConnectAtTime(Packet* packet)
{
    BitStream in(packet->data, packet->length, false);
    uint8_t id = 0;
    uint64_t startTime = 0;
    Attempt attempt;
    uint8_t internalCount = 0;
    // Layout: prefix id, start time, punch id, session id, the target's external address, the
    // internal address count and addresses, the target GUID, then one bit telling whether this
    // side sent the request.
    bool ok = in.ReadU8(id) && in.ReadU64(startTime) && in.ReadU8(id) && in.ReadU16(attempt.sessionId) &&
              attempt.targetExternal.Deserialize(in) && in.ReadU8(internalCount);
    for (int i = 0; ok && i < internalCount; ++i) {
        SystemAddress internal;
        ok = internal.Deserialize(in);
        // Addresses beyond kMaxInternalAddresses are read but dropped, so the fields after them
        // still parse.
        if (ok && i < kMaxInternalAddresses)
            attempt.targetInternal[i] = internal;
    }
    ok = ok && attempt.targetGuid.Deserialize(in) && in.ReadBit(attempt.weAreSender);
    // A short message or an unassigned GUID adds no attempt.
    if (!ok || attempt.targetGuid.IsUnassigned()) {
        ++m_malformed;
        return;
    }

    attempt.targetExternal.MatchSocketFamily(m_peer->GetBoundAddress(0).GetFamily());
    // No punch goes to a system already connected, and none duplicates an attempt for the same
    // address or GUID.
    if (m_peer->QueryLinkState(PeerTarget(attempt.targetGuid)) == LinkState::Connected)
        return;
    for (const Attempt& existing : m_attempts)
        if (existing.targetExternal == attempt.targetExternal || existing.targetGuid == attempt.targetGuid)
            return;

    // With no internal addresses allowed, the internal stage is skipped.
    if (m_config.maxInternalAddresses < 1)
        attempt.state = AttemptState::PROBING_EXTERNAL_SAME_TO_SAME;
    // The peer has already turned the facilitator's time into ours; 0 would mean "inactive".
    attempt.nextActionTimeMs = startTime != 0 ? startTime : NowMillis();
    m_attempts.push_back(attempt);
}

PluginVerdict HolePunchClient::OnOutOfBand(Packet* packet)
{
    if (packet->length < 2)
        return kPluginContinue;
    // data[1] is the sub-id, right after the one kept out-of-band id byte.
    const uint8_t sub = packet->data[kOutOfBandIdBytes];
    switch (sub) {
    case kPunchUnidirectional:
    case kPunchBidirectional: {
        uint16_t sessionId = 0;
        uint16_t port = 0;
        if (!ReadTwoFields(packet, sessionId, port)) {
            ++m_malformed;
            return kPluginConsumed;
        }
        const int index = FindAttemptBySession(sessionId, packet->guid);
        // A punch datagram that matches no active attempt is passed on rather than consumed.
        if (index < 0)
            return kPluginContinue;
        if (sub == kPunchUnidirectional)
            OnUnidirectional(m_attempts[static_cast<std::size_t>(index)], packet);
        else
            OnBidirectional(static_cast<std::size_t>(index), packet, port);
        return kPluginConsumed;
    }
    case kPunchPortStride: {
        uint16_t first = 0;
        uint16_t second = 0;
        if (!ReadTwoFields(packet, first, second)) {
            ++m_malformed;
            return kPluginConsumed;
        }
        // 16-bit difference of two observed external ports: 40002 after 40000 gives 2, and 10
        // after 65530 gives 16.
        m_portStride = static_cast<uint16_t>(second - first);
        m_mostRecentExternalPort = second;
        m_strideState = StrideState::Known;
        Print("HAS_PORT_STRIDE %i. First external port %i. Second external port %i.", m_portStride, first, second);
        return kPluginConsumed;
    }
    default:
        return kPluginContinue;
    }
}

void HolePunchClient::OnUnidirectional(Attempt& attempt, const Packet* packet)
{
    const std::string guid = GuidText(packet->guid);
    const std::string address = AddressText(packet->systemAddress);
    // The first unidirectional datagram switches the attempt to fixed-port punching at its source
    // address. Later ones are only answered.
    if (attempt.state != AttemptState::PUNCHING_FIXED_PORT) {
        attempt.state = AttemptState::PUNCHING_FIXED_PORT;
        attempt.targetExternal = packet->systemAddress;
        attempt.targetExternal.systemIndex = SystemAddress::kUnknownIndex;
        // Counts on as if every earlier port had been fully probed. With 3 sends per port and a
        // max offset of 4 the total is 15; a switch at portIndex 2 with sendCount 1 makes it 7, so
        // 8 sends remain.
        attempt.sendCount += attempt.portIndex * m_config.sendsPerExternalPort;
        attempt.fixedPortTotal = m_config.sendsPerExternalPort * (m_config.maxExternalPortOffset + 1);
        Print("PUNCHING_FIXED_PORT: Received ID_PUNCH_UNIDIRECTIONAL from guid %s, system address %s.",
              guid.c_str(), address.c_str());
    } else {
        Print("Received ID_PUNCH_UNIDIRECTIONAL from guid %s, system address %s.", guid.c_str(), address.c_str());
    }
    // The bidirectional answer lets the target finish its own attempt when it receives it.
    SendPunchDatagram(packet->systemAddress, kPunchBidirectional, attempt.sessionId,
                      packet->systemAddress.GetPort());
}

// A bidirectional datagram shows traffic got through both ways. It is answered once more for the
// other side, success is reported, and the attempt is removed.
void HolePunchClient::OnBidirectional(std::size_t attemptIndex, const Packet* packet, uint16_t port)
{
    Attempt& attempt = m_attempts[attemptIndex];
    // The port is our external port as the other side reached it.
    if (m_mostRecentExternalPort == 0) {
        m_mostRecentExternalPort = port;
        Print("ID_PUNCH_BIDIRECTIONAL mostRecentExternalPort first time set to %i", m_mostRecentExternalPort);
    } else if (IsExternalProbingState(attempt.state) && m_strideState == StrideState::Unknown) {
        m_portStride = static_cast<uint16_t>(port - m_mostRecentExternalPort);
        m_strideState = StrideState::Known;
        Print("ID_PUNCH_BIDIRECTIONAL: Estimated port stride from incoming connection at %i. "
              "ourExternalPort=%i mostRecentExternalPort=%i",
              m_portStride, port, m_mostRecentExternalPort);
        m_mostRecentExternalPort = port;
        Print("ID_PUNCH_BIDIRECTIONAL: New mostRecentExternalPort %i", m_mostRecentExternalPort);
    }

    SendPunchDatagram(packet->systemAddress, kPunchBidirectional, attempt.sessionId,
                      packet->systemAddress.GetPort());
    attempt.targetExternal = packet->systemAddress;
    attempt.targetExternal.systemIndex = SystemAddress::kUnknownIndex;
    PushResult(ID_PUNCH_SUCCEEDED, attempt.targetExternal, attempt.targetGuid, attempt.weAreSender);

    const std::string guid = GuidText(attempt.targetGuid);
    const std::string address = AddressText(attempt.targetExternal);
    if (TakeFailedOnce(attempt.targetGuid)) {
        Print("Punch-through to guid %s, system address %s succeeded on 2nd attempt.", guid.c_str(), address.c_str());
    } else {
        Print("Punch-through to guid %s, system address %s succeeded on 1st attempt.", guid.c_str(), address.c_str());
    }
    // Erased last, because attempt refers into m_attempts and is read until here.
    m_attempts.erase(m_attempts.begin() + static_cast<std::ptrdiff_t>(attemptIndex));
}

// The facilitator asks, per session, which external port to expect. The answer is the port it sees
// us on, plus the stride when known: 40000 with stride 2 answers 40002. The asker is stored as the
// attempt's facilitator, which FailAttempt and LinkEnded compare against.
void HolePunchClient::OnGetMostRecentPort(Packet* packet)
{
    BitStream in(packet->data, packet->length, false);
    in.IgnoreBits(8);
    uint16_t sessionId = 0;
    if (!in.ReadU16(sessionId)) {
        ++m_malformed;
        return;
    }
    Attempt* attempt = nullptr;
    for (Attempt& candidate : m_attempts)
        if (candidate.sessionId == sessionId) {
            attempt = &candidate;
            break;
        }
    // A session with no attempt here gets no answer.
    if (attempt == nullptr)
        return;

    m_mostRecentExternalPort = m_peer->GetExternalAddress(packet->systemAddress).GetPort();
    Print("OnGetMostRecentPort mostRecentExternalPort set to %i", m_mostRecentExternalPort);
    const uint16_t predicted = m_strideState == StrideState::Known
                                   ? static_cast<uint16_t>(m_mostRecentExternalPort + m_portStride)
                                   : m_mostRecentExternalPort;
    BitStream out;
    out.WriteU8(ID_PUNCH_GET_RECENT_PORT);
    out.WriteU16(sessionId);
    out.WriteU16(predicted);
    m_peer->Send(&out, SendPriority::High, ReliabilityKind::ReliableOrdered, 0, PeerTarget(packet->systemAddress), false);
    attempt->facilitator = packet->systemAddress;
    attempt->facilitator.systemIndex = SystemAddress::kUnknownIndex;
}

void HolePunchClient::OnFacilitatorFailure(Packet* packet)
{
    const uint8_t id = packet->data[0];
    BitStream in(packet->data, packet->length, false);
    in.IgnoreBits(8);
    P2PNetGUID guid;
    uint16_t sessionId = 0;
    // TARGET_NOT_CONNECTED carries only the GUID. The other two also carry a session id, and only
    // the attempt of that session is removed.
    const bool withSession = id != ID_PUNCH_TARGET_NOT_CONNECTED;
    if (!guid.Deserialize(in) || (withSession && !in.ReadU16(sessionId))) {
        ++m_malformed;
        return;
    }

    // The first-failure record is dropped in both cases.
    if (TakeFailedOnce(guid)) {
        Print("Punch-through retry to guid %s failed due to %s.", GuidText(guid).c_str(), FailureName(id));
    } else {
        Print("Punch-through attempt to guid %s failed due to %s.", GuidText(guid).c_str(), FailureName(id));
    }
    // At most one attempt is removed.
    for (std::size_t i = 0; i < m_attempts.size(); ++i) {
        if (m_attempts[i].targetGuid == guid && (!withSession || m_attempts[i].sessionId == sessionId)) {
            m_attempts.erase(m_attempts.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
}

void HolePunchClient::OnInProgress(Packet* packet)
{
    BitStream in(packet->data, packet->length, false);
    in.IgnoreBits(8);
    P2PNetGUID guid;
    if (!guid.Deserialize(in)) {
        ++m_malformed;
        return;
    }
    Print("Punch-through retry to guid %s failed due to ID_PUNCH_IN_PROGRESS. Returning failure.",
          GuidText(guid).c_str());
    // The retry was refused, so no attempt and no further message will come for it: report the
    // failure, or the application would wait for a result for ever.
    if (TakeFailedOnce(guid))
        PushResult(ID_PUNCH_FAILED, UNASSIGNED_SYSTEM_ADDRESS, guid, true);
}

void HolePunchClient::OnPortTest(Packet* packet)
{
    BitStream in(packet->data, packet->length, false);
    in.IgnoreBits(8);
    uint8_t count = 0;
    if (!in.ReadU8(count)) {
        ++m_malformed;
        return;
    }
    // Fewer than two addresses to test leaves the stride marked as not measurable.
    if (count < 2) {
        m_strideState = StrideState::NotMeasurable;
        Print("INCAPABLE_PORT_STRIDE. My external ID is %s",
              AddressText(m_peer->GetExternalAddress(UNASSIGNED_SYSTEM_ADDRESS)).c_str());
    }
    const int family = m_peer->GetBoundAddress(0).GetFamily();
    // Each listed address is sent, raw, the external port this peer has towards it. Addresses
    // beyond kMaxInternalAddresses are left unread.
    for (int i = 0; i < count && i < kMaxInternalAddresses; ++i) {
        SystemAddress address;
        if (!address.Deserialize(in)) {
            ++m_malformed;
            return;
        }
        address.MatchSocketFamily(family);
        if (address.IsUnassigned())
            continue;
        BitStream out;
        out.WriteU8(kPunchPortReport);
        out.WriteU16(m_peer->GetExternalAddress(address).GetPort());
        m_peer->SendRawTo(address, reinterpret_cast<const char*>(out.GetData()),
                          static_cast<int>(out.GetNumberOfBytesUsed()), 0);
    }
}

void HolePunchClient::OnConnectedTo(const P2PNetGUID& guid)
{
    // A connection made some other way ends the punch to that system.
    const int index = FindAttemptByGuid(guid);
    if (index < 0)
        return;
    Attempt& attempt = m_attempts[static_cast<std::size_t>(index)];
    // The attempt ends through FailAttempt at the next Tick.
    attempt.state = AttemptState::AFTER_ALL_ATTEMPTS;
    attempt.nextActionTimeMs = NowMillis();
}

// ---- Peer notices ------------------------------------------------------------------------------

void HolePunchClient::PeerStopping()
{
    // Drops all attempts and retry records without reporting any result.
    m_attempts.clear();
    m_failedOnce.clear();
}

void HolePunchClient::LinkEnded(const SystemAddress& address, P2PNetGUID, int)
{
    // Without its facilitator no attempt can be retried and no failure message can arrive.
    for (std::size_t i = 0; i < m_attempts.size();) {
        const Attempt& attempt = m_attempts[i];
        // The unassigned check keeps attempts whose facilitator was never learned from matching an
        // unassigned address.
        if (!attempt.facilitator.IsUnassigned() && attempt.facilitator == address) {
            TakeFailedOnce(attempt.targetGuid);
            PushResult(ID_PUNCH_FAILED, attempt.targetExternal, attempt.targetGuid, attempt.weAreSender);
            m_attempts.erase(m_attempts.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        ++i;
    }
    // Targets waiting on a retry through this facilitator are failed too, with no address known.
    for (std::size_t i = 0; i < m_failedOnce.size();) {
        if (m_failedOnce[i].facilitator == address) {
            PushResult(ID_PUNCH_FAILED, UNASSIGNED_SYSTEM_ADDRESS, m_failedOnce[i].targetGuid, true);
            m_failedOnce.erase(m_failedOnce.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        ++i;
    }
}

void HolePunchClient::OnNewConnection(const SystemAddress& address, P2PNetGUID, bool)
{
    // Only the first connection that has a known external address seeds m_mostRecentExternalPort.
    if (m_mostRecentExternalPort != 0 || m_peer == nullptr)
        return;
    const SystemAddress external = m_peer->GetExternalAddress(address);
    if (external.IsUnassigned())
        return;
    m_mostRecentExternalPort = external.GetPort();
    Print("OnNewConnection mostRecentExternalPort first time set to %i", m_mostRecentExternalPort);
}

} // namespace P2PNet
