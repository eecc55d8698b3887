/*
 * Acts as the middle peer that arranges hole punching between two clients connected to it.
 * OfferMessage reads punch requests and port answers from packets; StartPunch checks both clients,
 * opens a session and sends each side the other's addresses and a shared start time. A session
 * stays in m_sessions under m_lock until both sides answer, Tick times it out, or LinkEnded sees a
 * side disconnect; a timeout or lost link tells the remaining side and bumps a counter. Answered
 * ports are kept per client for LastPredictedPort.
 */
#include "PunchFacilitator.h"

#include "BitStream.h"
#include "HolePunchClient.h"
#include "MessageIdentifiers.h"
#include "P2PPeerInterface.h"
#include "PeerUtils.h"

#include <algorithm>

namespace punchtest {

using namespace P2PNet;

namespace {

// Every message the facilitator sends through Send uses this single channel.
constexpr uint8_t kChannel = 0;

// Returns the peer's Send result; SendPortTest treats 0 as failure.
uint32_t Send(P2PPeerInterface* peer, const BitStream& out, const PeerTarget& to)
{
    return peer->Send(&out, SendPriority::High, ReliabilityKind::ReliableOrdered, kChannel, to, false);
}

} // namespace

PunchFacilitator::PunchFacilitator() = default;

PunchFacilitator::PunchFacilitator(const Options& options) : m_options(options) {}

// In this file it is only called with m_lock held, and it reports false while no peer is attached.
bool PunchFacilitator::IsConnected(const P2PNetGUID& guid)
{
    return m_peer != nullptr && m_peer->QueryLinkState(PeerTarget(guid)) == LinkState::Connected;
}

// Layout is id byte, 64-bit guid of the client concerned, then the 16-bit session id only when
// withSession is true, which is the case for timeouts and lost links.
void PunchFacilitator::SendFailure(uint8_t id, const P2PNetGUID& to, const P2PNetGUID& about, bool withSession,
                                   uint16_t sessionId)
{
    BitStream out;
    out.WriteU8(id);
    out.WriteU64(about.g);
    if (withSession)
        out.WriteU16(sessionId);
    Send(m_peer, out, PeerTarget(to));
}

// to is 0 or 1, and side[1 - to] is the other client. Internal addresses are collected until the
// first unassigned one or kMaxInternalAddresses, and the count is written as one byte.
void PunchFacilitator::SendStart(const Session& session, int to, uint64_t startTimeMs)
{
    const P2PNetGUID& other = session.side[1 - to];
    const SystemAddress external = m_peer->GetAddressOfGuid(other);
    std::vector<SystemAddress> internal;
    if (m_options.reportInternalAddresses) {
        for (unsigned i = 0; i < static_cast<unsigned>(HolePunchClient::kMaxInternalAddresses); ++i) {
            const SystemAddress address = m_peer->GetInternalAddress(external, i);
            if (address.IsUnassigned())
                break;
            internal.push_back(address);
        }
    }

    BitStream out;
    out.WriteU8(ID_TIME_PREFIX);
    out.WriteU64(startTimeMs);
    out.WriteU8(ID_PUNCH_CONNECT_AT_TIME);
    out.WriteU16(session.id);
    external.Serialize(out);
    out.WriteU8(static_cast<uint8_t>(internal.size()));
    for (const SystemAddress& address : internal)
        address.Serialize(out);
    out.WriteU64(other.g);
    // The final bit is set only in the message to side 0, the requester.
    out.WriteBit(to == 0);
    Send(m_peer, out, PeerTarget(session.side[to]));

    // The second message asks the same client for its recent port; the reply is handled in
    // OfferMessage.
    BitStream ask;
    ask.WriteU8(ID_PUNCH_GET_RECENT_PORT);
    ask.WriteU16(session.id);
    Send(m_peer, ask, PeerTarget(session.side[to]));
}

// Checks run in order: attached, requester connected (it gets no message otherwise), target
// distinct and connected, then busy.
PunchFacilitator::StartOutcome PunchFacilitator::StartPunch(const P2PNetGUID& requester, const P2PNetGUID& target)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_peer == nullptr)
        return StartOutcome::NotAttached;
    if (!IsConnected(requester)) {
        ++m_counters.refused;
        return StartOutcome::RequesterNotConnected;
    }
    if (requester == target || !IsConnected(target)) {
        ++m_counters.refused;
        SendFailure(ID_PUNCH_TARGET_NOT_CONNECTED, requester, target, false, 0);
        return StartOutcome::TargetNotConnected;
    }

    // The requester asking again for the same target is its retry: the old session is over.
    m_sessions.erase(std::remove_if(m_sessions.begin(), m_sessions.end(),
                                    [&](const Session& s) { return s.side[0] == requester && s.side[1] == target; }),
                     m_sessions.end());
    // After the requester's own retry is removed, any other session naming either client refuses
    // the request, so each client is in at most one session.
    for (const Session& session : m_sessions) {
        const bool involved = session.side[0] == requester || session.side[1] == requester ||
                              session.side[0] == target || session.side[1] == target;
        if (involved) {
            ++m_counters.refused;
            SendFailure(ID_PUNCH_IN_PROGRESS, requester, target, false, 0);
            return StartOutcome::Busy;
        }
    }

    Session session;
    session.id = m_nextSessionId++;
    // If the counter wraps to 0, it restarts at 1, so 0 is not handed out after a wrap.
    if (m_nextSessionId == 0)
        m_nextSessionId = 1;
    session.side[0] = requester;
    session.side[1] = target;
    session.startedMs = NowMillis();

    int slowest = 0;
    for (const P2PNetGUID& side : session.side)
        slowest = std::max(slowest, m_peer->LatestPing(PeerTarget(side)));
    // For example, startedMs 1000, startLeadMs 500 and pings of 40 and 90 give a start time of
    // 1590 for both sides.
    const uint64_t startTime = session.startedMs + m_options.startLeadMs + static_cast<uint64_t>(slowest);
    SendStart(session, 0, startTime);
    SendStart(session, 1, startTime);
    m_sessions.push_back(session);
    ++m_counters.started;
    return StartOutcome::Started;
}

bool PunchFacilitator::SendPortTest(const P2PNetGUID& client, const std::vector<SystemAddress>& addresses)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // More than 255 addresses are refused, because the count is written as one byte.
    if (m_peer == nullptr || addresses.size() > 255)
        return false;
    BitStream out;
    out.WriteU8(ID_PUNCH_PORT_TEST);
    out.WriteU8(static_cast<uint8_t>(addresses.size()));
    for (const SystemAddress& address : addresses)
        address.Serialize(out);
    return Send(m_peer, out, PeerTarget(client)) != 0;
}

bool PunchFacilitator::SendPortStride(const P2PNetGUID& client, uint16_t firstPort, uint16_t secondPort)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_peer == nullptr)
        return false;
    const SystemAddress address = m_peer->GetAddressOfGuid(client);
    if (address.IsUnassigned())
        return false;
    BitStream out;
    out.WriteU8(kPunchPortStride);
    out.WriteU16(firstPort);
    out.WriteU16(secondPort);
    // Sent raw to the client's address through SendRawTo, rather than through Send.
    return m_peer->SendRawTo(address, reinterpret_cast<const char*>(out.GetData()),
                             static_cast<int>(out.GetNumberOfBytesUsed()), 0);
}

void PunchFacilitator::RecordAnswer(const P2PNetGUID& side, uint16_t port)
{
    // One entry per client; a later answer overwrites the earlier port.
    for (auto& entry : m_predictedPorts)
        if (entry.first == side) {
            entry.second = port;
            return;
        }
    m_predictedPorts.emplace_back(side, port);
}

PluginVerdict PunchFacilitator::OfferMessage(Packet* packet)
{
    // The two handled ids are always consumed, even when malformed; every other message continues
    // to other handlers.
    if (m_peer == nullptr || packet == nullptr || packet->length == 0)
        return kPluginContinue;
    const uint8_t id = packet->data[0];
    if (id == ID_PUNCH_REQUEST) {
        BitStream in(packet->data, packet->length, false);
        in.IgnoreBits(8);
        P2PNetGUID target;
        if (!target.Deserialize(in)) {
            // The lock is taken only for the counter, because StartPunch locks m_lock itself and
            // std::mutex cannot be locked twice by one thread.
            std::lock_guard<std::mutex> lock(m_lock);
            ++m_counters.malformed;
            return kPluginConsumed;
        }
        StartPunch(packet->guid, target);
        return kPluginConsumed;
    }
    if (id == ID_PUNCH_GET_RECENT_PORT) {
        BitStream in(packet->data, packet->length, false);
        in.IgnoreBits(8);
        uint16_t sessionId = 0;
        uint16_t port = 0;
        std::lock_guard<std::mutex> lock(m_lock);
        if (!in.ReadU16(sessionId) || !in.ReadU16(port)) {
            ++m_counters.malformed;
            return kPluginConsumed;
        }
        for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
            if (it->id != sessionId)
                continue;
            for (int side = 0; side < 2; ++side)
                if (it->side[side] == packet->guid && !it->answered[side]) {
                    it->answered[side] = true;
                    ++m_counters.answers;
                    RecordAnswer(packet->guid, port);
                }
            if (it->answered[0] && it->answered[1])
                m_sessions.erase(it);
            break;
        }
        return kPluginConsumed;
    }
    return kPluginContinue;
}

void PunchFacilitator::Tick()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // An answerTimeoutMs of 0 turns timeouts off.
    if (m_options.answerTimeoutMs == 0 || m_sessions.empty())
        return;
    const uint64_t now = NowMillis();
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        // For example, with startedMs 1000 and a 3000 ms timeout, the session is kept at 3999 and
        // ended at 4000.
        if (now - it->startedMs < m_options.answerTimeoutMs) {
            ++it;
            continue;
        }
        for (int side = 0; side < 2; ++side)
            if (!it->answered[side] && IsConnected(it->side[1 - side]))
                SendFailure(ID_PUNCH_TARGET_UNRESPONSIVE, it->side[1 - side], it->side[side], true, it->id);
        ++m_counters.timedOut;
        it = m_sessions.erase(it);
    }
}

void PunchFacilitator::LinkEnded(const SystemAddress&, P2PNetGUID guid, int)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Ends every session that contains guid, telling the remaining side if it is still connected.
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        int lostSide = -1;
        for (int side = 0; side < 2; ++side)
            if (it->side[side] == guid)
                lostSide = side;
        if (lostSide < 0) {
            ++it;
            continue;
        }
        const P2PNetGUID& other = it->side[1 - lostSide];
        if (IsConnected(other))
            SendFailure(ID_PUNCH_TARGET_LOST, other, guid, true, it->id);
        ++m_counters.lost;
        it = m_sessions.erase(it);
    }
}

void PunchFacilitator::PeerStopping()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Clears sessions without sending any failure messages.
    m_sessions.clear();
}

PunchFacilitator::Counters PunchFacilitator::GetCounters() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_counters;
}

std::size_t PunchFacilitator::OpenSessions() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_sessions.size();
}

uint16_t PunchFacilitator::LastPredictedPort(const P2PNetGUID& side) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& entry : m_predictedPorts)
        if (entry.first == side)
            return entry.second;
    // Returns 0 for a client with no recorded answer.
    return 0;
}

} // namespace punchtest
