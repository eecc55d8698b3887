/*
 * Runs a NAT-type test against a server. StartDetection binds a second UDP socket on a free port,
 * sends the server [ID_NAT_TYPE_TEST][bit true][u16 that port], and records the server. The test
 * socket's receive thread only queues datagrams under m_queueLock. Tick, on the peer's thread,
 * drains that queue, and OfferMessage handles the server's forwarding requests and verdicts. Both
 * lead to Report, which queues a local ID_NAT_TYPE_RESULT packet, may tell the server the test is
 * over, and calls EndTest. m_stateLock guards m_server and the test socket, and an unassigned
 * m_server means no test is under way.
 */
#include "NatTypeDetectionClient.h"

#include "BitStream.h"
#include "MessageIdentifiers.h"
#include "P2PPeerInterface.h"
#include "PlatformSocket.h"

namespace P2PNet {

NatTypeDetectionClient::NatTypeDetectionClient() = default;

NatTypeDetectionClient::~NatTypeDetectionClient()
{
    // The test socket's receive thread calls back into this object; it must be gone first.
    EndTest();
}

// False when no peer is attached, the peer is not running, the server is unassigned, or a test is
// already under way. The socket and server are recorded only after the send to the server
// succeeded, so a failed start leaves no state behind.
bool NatTypeDetectionClient::StartDetection(const SystemAddress& server)
{
    if (m_peer == nullptr || !m_peer->IsRunning() || server.IsUnassigned())
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_stateLock);
    if (!m_server.IsUnassigned())
        return false;

    std::unique_ptr<PlatformSocket> socket = CreatePlatformSocket();
    BindRequest request;
    request.port = 0;
    // The test socket takes the address family of the peer's first socket, so the server sees both
    // of our ports in one family.
    request.addressFamily = m_peer->GetBoundAddress(0).IsIPv6() ? kWireFamilyIPv6 : kWireFamilyIPv4;
    request.eventHandler = this;
    if (socket == nullptr || socket->Bind(request) != BindResult::Bound || !socket->StartReceiving())
        return false;

    BitStream out;
    out.WriteU8(ID_NAT_TYPE_TEST);
    out.WriteBit(true);
    out.WriteU16(socket->GetBoundAddress().GetPort());
    // Send returns 0 when it refused the message. The socket is then stopped here and destroyed
    // when the local unique_ptr goes out of scope.
    if (m_peer->Send(&out, SendPriority::High, ReliabilityKind::Reliable, 0, PeerTarget(server), false) == 0) {
        socket->StopReceiving();
        return false;
    }
    m_testSocket = std::move(socket);
    m_server = server;
    // The slot index is cleared, so the kept address matches the link in LinkEnded by address
    // alone, whichever slot it had.
    m_server.systemIndex = SystemAddress::kUnknownIndex;
    return true;
}

void NatTypeDetectionClient::EndDetection() { EndTest(); }

bool NatTypeDetectionClient::IsDetecting() const
{
    std::lock_guard<std::recursive_mutex> lock(m_stateLock);
    return !m_server.IsUnassigned();
}

SystemAddress NatTypeDetectionClient::GetTestSocketAddress() const
{
    std::lock_guard<std::recursive_mutex> lock(m_stateLock);
    return m_testSocket != nullptr ? m_testSocket->GetBoundAddress() : UNASSIGNED_SYSTEM_ADDRESS;
}

// State is cleared and the socket is moved out under the state lock. The socket is then stopped
// and destroyed with that lock released, and the queue is emptied last, so nothing its receive
// thread queued before stopping survives into a later test.
void NatTypeDetectionClient::EndTest()
{
    std::unique_ptr<PlatformSocket> socket;
    {
        std::lock_guard<std::recursive_mutex> lock(m_stateLock);
        m_server = UNASSIGNED_SYSTEM_ADDRESS;
        socket = std::move(m_testSocket);
    }
    if (socket != nullptr)
        socket->StopReceiving();
    socket.reset();
    std::lock_guard<std::mutex> queueLock(m_queueLock);
    m_received.clear();
}

void NatTypeDetectionClient::Tick()
{
    std::unique_lock<std::recursive_mutex> lock(m_stateLock);
    // No test under way: datagrams stay queued and are dropped by the next EndTest.
    if (m_server.IsUnassigned())
        return;
    std::vector<std::unique_ptr<RecvBuffer>> received;
    {
        std::lock_guard<std::mutex> queueLock(m_queueLock);
        received.swap(m_received);
    }
    for (const std::unique_ptr<RecvBuffer>& buffer : received) {
        // Other traffic (the socket's own 4-byte self-test datagram among it) is not a verdict.
        if (buffer->byteCount == 1 && buffer->data[0] == 0) {
            Report(kNatTypeReachable);
            // Report has ended the test and cleared its state, so one reachable verdict is all a
            // tick reports.
            break;
        }
    }
}

PluginVerdict NatTypeDetectionClient::OfferMessage(Packet* packet)
{
    std::unique_lock<std::recursive_mutex> lock(m_stateLock);
    // Only while a test is under way does this plug-in take anything. Otherwise every message
    // passes on to the next plug-in.
    if (m_server.IsUnassigned() || m_peer == nullptr || packet == nullptr || packet->data == nullptr || packet->length == 0)
        return kPluginContinue;

    switch (packet->data[0]) {
    case ID_NAT_TYPE_TEST:
        ForwardTestRequest(packet);
        return kPluginConsumed;
    case ID_NAT_TYPE_RESULT:
        // Our own verdict packet goes to the application.
        if (packet->wasGeneratedLocally)
            return kPluginContinue;
        if (packet->length < 2) {
            ++m_malformed;
            return kPluginConsumed;
        }
        Report(packet->data[1]);
        return kPluginConsumed;
    case ID_OUT_OF_BAND:
        // For an out-of-band datagram whose second byte is 2 or ID_NAT_TYPE_RESULT, the third byte
        // is the verdict.
        if (packet->length > 2 && (packet->data[1] == 2 || packet->data[1] == ID_NAT_TYPE_RESULT)) {
            Report(packet->data[2]);
            return kPluginConsumed;
        }
        return kPluginContinue;
    default:
        return kPluginContinue;
    }
}

// Reads [id][address a][address b], converts both to the peer's socket family, and sends
// [ID_NAT_TYPE_TEST][kNatTypeTestForward][b] to a as a raw datagram. A short or unreadable message
// is only counted.
void NatTypeDetectionClient::ForwardTestRequest(Packet* packet)
{
    BitStream in(packet->data, packet->length, false);
    in.IgnoreBits(8);
    SystemAddress a;
    SystemAddress b;
    if (!a.Deserialize(in) || !b.Deserialize(in)) {
        ++m_malformed;
        return;
    }
    const int family = m_peer->GetBoundAddress(0).GetFamily();
    a.MatchSocketFamily(family);
    b.MatchSocketFamily(family);
    BitStream out;
    out.WriteU8(ID_NAT_TYPE_TEST);
    out.WriteU8(kNatTypeTestForward);
    b.Serialize(out);
    m_peer->SendRawTo(a, reinterpret_cast<const char*>(out.GetData()), static_cast<int>(out.GetNumberOfBytesUsed()), 0);
}

void NatTypeDetectionClient::Report(uint8_t natType)
{
    // Copied first, because EndTest at the end clears m_server.
    const SystemAddress server = m_server;
    if (Packet* packet = MakePacket(3)) {
        packet->data[0] = ID_NAT_TYPE_RESULT;
        packet->data[1] = natType;
        packet->data[2] = 0;
        packet->systemAddress = server;
        packet->systemAddress.systemIndex = SystemAddress::kUnknownIndex;
        packet->guid = m_peer->GetGuidOfAddress(server);
        packet->wasGeneratedLocally = true;
        // Queued at the head, ahead of packets already waiting.
        m_peer->QueuePacket(packet, true);
    }
    // Unless natType is kNatTypeNoEndNotice, the server gets [ID_NAT_TYPE_TEST][bit false],
    // telling it the test is over.
    if (natType != kNatTypeNoEndNotice) {
        BitStream out;
        out.WriteU8(ID_NAT_TYPE_TEST);
        out.WriteBit(false);
        m_peer->Send(&out, SendPriority::High, ReliabilityKind::Reliable, 0, PeerTarget(server), false);
    }
    EndTest();
}

void NatTypeDetectionClient::PeerStopping() { EndTest(); }

// Only the loss of the link to our own test server ends the test. The comparison runs under the
// lock, and EndTest runs after the lock is released.
void NatTypeDetectionClient::LinkEnded(const SystemAddress& address, P2PNetGUID, int)
{
    bool ours = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_stateLock);
        ours = !m_server.IsUnassigned() && m_server == address;
    }
    if (ours)
        EndTest();
}

// Runs on the test socket's receive thread. The buffer is owned from here on and is freed when
// Tick's batch or EndTest's clear drops it.
void NatTypeDetectionClient::OnDatagram(RecvBuffer* buffer)
{
    std::unique_ptr<RecvBuffer> owned(buffer);
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_received.push_back(std::move(owned));
}

// Buffers here are plain heap objects: TakeBuffer makes them with new, and ReturnBuffer deletes
// them.
void NatTypeDetectionClient::ReturnBuffer(RecvBuffer* buffer) { delete buffer; }

RecvBuffer* NatTypeDetectionClient::TakeBuffer() { return new RecvBuffer(); }

} // namespace P2PNet
