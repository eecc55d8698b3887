// The peer's public operations, start and stop, the remote-system table and its lookups.
#include "P2PPeer.h"
#include "PeerUtils.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace P2PNet {

// ---- Packets -----------------------------------------------------------------------------------

Packet* PeerAllocatePacket(P2PPeerInterface* peer, unsigned size)
{
    // With no peer, the packet is allocated on its own. Otherwise it comes from the peer's packet
    // allocator.
    if (peer == nullptr)
        return AllocateStandalonePacket(size);
    return peer->NewPacket(size);
}

namespace {

// Upper bound on join-password bytes and on the data attached to a connection request. Longer data
// is cut to this length.
constexpr std::size_t kMaxJoinPassword = 255;
// How long QuerySocket waits for the update thread's answer.
constexpr int kSocketQueryLimitMs = 1000;
// Stack size of the update thread, 2 MiB.
constexpr std::size_t kThreadStack = 2 * 1024 * 1024;

} // namespace

namespace {
// Gives every peer a distinct, nonzero instance id, because the pre-increment starts at 1.
// ReceivePlugins uses it to tell whether a thread's kept snapshot belongs to this peer.
std::atomic<uint64_t> g_peersMade{0};
} // namespace

P2PPeer::P2PPeer() : m_instanceId(++g_peersMade)
{
    m_myGuid = MakeGuid();
}

P2PPeer::~P2PPeer()
{
    // blockMs 0: no close notices are sent and nothing is waited for.
    Stop(0, 0, SendPriority::Low);
}

// ---- Start and stop ----------------------------------------------------------------------------

StartResult P2PPeer::Start(unsigned maxConnections, const SocketSpec* specs, unsigned specCount,
                           int threadPriority)
{
    // The plug-in set is read once here. Those same plug-ins are the ones told PeerStarted at the
    // end.
    const std::shared_ptr<const PluginLists> plugins = m_plugins.Snapshot();
    if (IsRunning())
        return StartResult::AlreadyStarted;
    // A GUID that is zero or unassigned is made again. If it is still zero, the start is refused.
    if (m_myGuid.g == 0 || m_myGuid.IsUnassigned())
        m_myGuid = MakeGuid();
    if (m_myGuid.g == 0)
        return StartResult::CouldNotMakeGuid;
    // -99999 selects the default priority, 0.
    if (threadPriority == -99999)
        threadPriority = 0;
    // The peer is not running yet, so the reloaded addresses get no port here. ApplyPort sets the
    // first socket's port once the sockets are bound.
    LoadLocalAddresses();
    if (specs == nullptr || specCount == 0)
        return StartResult::InvalidSocketSpecs;
    if (maxConnections == 0)
        return StartResult::InvalidMaxConnections;

    // Bound outside the sockets' lock (a bind may wait before its second try), and installed
    // under it once all are bound.
    m_sockets.DeleteAll();
    // Sockets are bound into this local list first. If any bind fails, the ones already bound are
    // deleted and none are installed.
    std::vector<std::unique_ptr<PlatformSocket>> sockets;
    for (unsigned i = 0; i < specCount; ++i) {
        std::unique_ptr<PlatformSocket> socket = CreatePlatformSocket();
        socket->SetUserIndex(i);
        socket->SetSocketKind(kPeerSocketKind);
        BindRequest request;
        request.port = specs[i].port;
        request.hostAddress.assign(specs[i].host, strnlen(specs[i].host, sizeof specs[i].host));
        request.addressFamily = specs[i].family;
        request.socketType = 2;
        request.protocol = specs[i].protocol;
        request.nonBlocking = 0;
        request.broadcast = 1;
        request.headerInclude = 0;
        request.doNotFragment = 0;
        request.receiveThreadPriority = threadPriority;
        request.eventHandler = this;
        request.remotePort = specs[i].remotePort;
        const BindResult result = socket->Bind(request);
        if (result != BindResult::Bound) {
            SocketSet::Delete(sockets);
            // The bind result maps to a start result: BadRequest becomes SocketFamilyNotSupported,
            // NoAddress becomes SocketPortAlreadyInUse, and any other failure becomes
            // SocketFailedTestSend.
            switch (result) {
            case BindResult::BadRequest: return StartResult::SocketFamilyNotSupported;
            case BindResult::NoAddress: return StartResult::SocketPortAlreadyInUse;
            default: return StartResult::SocketFailedTestSend;
            }
        }
        socket->SetDatagramHook(&m_testFaults);
        sockets.push_back(std::move(socket));
    }
    // Read before Install moves the list away.
    const uint16_t firstPort = sockets[0]->GetBoundAddress().GetPort();
    if (!m_sockets.Install(std::move(sockets)))
        return StartResult::FailedToCreateUpdateThread;

    m_localAddresses.ApplyPort(firstPort);

    // The remote table is allocated once and keeps its size across later starts. The incoming
    // limit is cut to maxConnections. For example, a limit of 32 with maxConnections 8 becomes 8.
    if (!m_remotes.IsAllocated()) {
        if (m_settings.maximumIncomingConnections > maxConnections)
            m_settings.maximumIncomingConnections = static_cast<uint16_t>(std::min(maxConnections, 0xFFFFu));
        m_remotes.Allocate(maxConnections);
    }

    // m_endThreads set means the threads were stopped or never started. A running peer returned
    // AlreadyStarted above, so only a first start or a start after Stop reaches this block.
    if (m_endThreads) {
        m_stopping = false;
        m_localAddresses.ForgetExternal();
        m_endThreads = false;
        if (!m_updateThread.running()) {
            m_threadEvents.Starting();
            m_socketQueries.Open();
            // If the update thread cannot start, Stop undoes what this call set up.
            if (!m_updateThread.start([this] { UpdateThreadMain(); }, kThreadStack, "P2PPeerUpdate")) {
                Stop(0, 0, SendPriority::Low);
                return StartResult::FailedToCreateUpdateThread;
            }
        }
        // A thread that never gets to run (or a Stop meanwhile) ends the wait too.
        if (!m_threadEvents.WaitRunning(kThreadStartLimitMs) && !m_endThreads) {
            Stop(0, 0, SendPriority::Low);
            return StartResult::FailedToCreateUpdateThread;
        }
    }

    plugins->ForEach([](PeerPlugin* plugin) { plugin->PeerStarted(); });
    return StartResult::Started;
}

void P2PPeer::Stop(unsigned blockMs, uint8_t orderingChannel, SendPriority priority)
{
    const std::shared_ptr<const PluginLists> plugins = m_plugins.Snapshot();
    if (blockMs > 0 && IsRunning()) {
        // Addresses are copied under the table lock and the closes are issued after it is
        // released. Each close is queued, with notify set, for the update thread to send.
        std::vector<SystemAddress> targets;
        {
            CriticalSectionLock table(m_remotes.Lock());
            for (RemoteSystem* remote : m_remotes.Active())
                targets.push_back(remote->systemAddress);
            // The count as it is now, not as the last round left it: a slot taken since then
            // is waited for too.
            m_threadEvents.PublishLinks(m_remotes.Active().size());
        }
        for (const SystemAddress& target : targets)
            CloseConnectionInternal(PeerTarget(target), true, false, orderingChannel, priority);
        // Until the update thread has freed the last slot, or at most blockMs.
        m_threadEvents.WaitNoLinks(static_cast<int>(std::min<unsigned>(blockMs, INT32_MAX)));
    }

    // Plug-ins learn of the stop while the update thread and sockets still exist.
    plugins->ForEach([](PeerPlugin* plugin) { plugin->PeerStopping(); });

    // The flags are set before the wake, so the woken update thread sees them and leaves its loop
    // before the join.
    m_stopping = true;
    m_endThreads = true;
    m_updateEvent.set();
    if (m_updateThread.running())
        m_updateThread.join();
    m_threadEvents.Ended();
    // A round a receive thread began before the stop ends here, before the sockets go: a plug-in
    // it calls may take the sockets' lock, which SocketSet::DeleteAll holds while it waits for the
    // receive threads. Once this lock has been had with the peer stopped, they start no round.
    if (!InUpdateRound()) {
        // Taken and released at once: this waits for a round another thread is running. It is
        // skipped when this thread is itself inside a round, since that round already holds the
        // lock.
        std::lock_guard round(m_roundLock);
    }

    // Receive threads are joined before their sockets go.
    m_sockets.DeleteAll();

    // The slots go after the threads have ended, so no round can touch them any more.
    m_remotes.Release();

    for (Packet* packet : m_packets.TakeAll())
        ReleasePacket(packet);
    m_receiveBuffers.DiscardQueued();
    m_commands.Clear();
    {
        std::lock_guard lock(m_connectionLock);
        m_requestedConnections.clear();
    }
    m_answeredRequests.clear();
    m_answersHeard.clear();
    m_localAddresses.ForgetExternal();
    // Receipt numbers start again at 1 after a stop.
    m_receiptCounter = 1;
}

bool P2PPeer::IsRunning() const
{
    // Running means the threads were not told to end and the thread events report the update
    // thread as running.
    return !m_endThreads && m_threadEvents.IsRunning();
}

// ---- Exception list and ban list ---------------------------------------------------------------

void P2PPeer::AddExemptPattern(const char* pattern)
{
    m_banList.AddExempt(pattern);
}

void P2PPeer::RemoveExemptPattern(const char* pattern)
{
    m_banList.RemoveExempt(pattern);
}

bool P2PPeer::MatchesExemptPattern(const char* text)
{
    return m_banList.MatchesExempt(text);
}

void P2PPeer::BanAddress(const char* ip, uint32_t ms)
{
    m_banList.Ban(ip, ms);
}

void P2PPeer::UnbanAddress(const char* ip)
{
    m_banList.Unban(ip);
}

void P2PPeer::ClearBans()
{
    m_banList.ClearBans();
}

bool P2PPeer::IsAddressBanned(const char* ip)
{
    return m_banList.IsBanned(ip);
}

void P2PPeer::SetRejoinLimit(bool limit)
{
    // Read by TakeSlot: when set, an address that took a slot too recently is refused, except one
    // of our own local addresses.
    m_settings.limitConnectionFrequency = limit;
}

// ---- Simple settings ---------------------------------------------------------------------------

void P2PPeer::SetIncomingLimit(uint16_t count)
{
    m_settings.maximumIncomingConnections = count;
}

uint16_t P2PPeer::GetIncomingLimit() const
{
    return m_settings.maximumIncomingConnections;
}

unsigned P2PPeer::CountConnected()
{
    // A null array asks only for the count. With the peer stopped, the count is 0.
    unsigned short count = 0;
    ListConnectedAddresses(nullptr, &count);
    return count;
}

void P2PPeer::SetJoinPassword(const char* data, int length)
{
    // Data beyond kMaxJoinPassword (255) bytes is not kept.
    m_settings.SetJoinPassword(data, length, kMaxJoinPassword);
}

void P2PPeer::GetJoinPassword(char* data, int* length)
{
    m_settings.GetJoinPassword(data, length);
}

void P2PPeer::SetKeepAlivePing(bool doPing)
{
    m_settings.occasionalPing = doPing;
}

void P2PPeer::SetReplyAddressChangeAllowed(bool allow)
{
    m_settings.acceptJoinInAnyState = allow;
}

void P2PPeer::SetSplitProgressStep(int step)
{
    m_settings.splitProgressStep = step;
    // The stored step may be negative. Each live reliability layer gets it clamped at 0.
    m_remotes.ForEachLayer([&](ReliabilityLayer& layer) {
        layer.SetSplitProgressInterval(static_cast<uint32_t>(std::max(0, step)));
    });
}

void P2PPeer::SetAckRule(AckRule rule)
{
    m_settings.ackRule = rule;
    // Applied both to the setting for later links and to every live layer.
    m_remotes.ForEachLayer([&](ReliabilityLayer& layer) { layer.SetAckRule(rule); });
}

int P2PPeer::GetSplitProgressStep() const
{
    return m_settings.splitProgressStep;
}

void P2PPeer::SetUnreliableLifetime(uint32_t ms)
{
    m_settings.unreliableTimeoutMs = ms;
    m_remotes.ForEachLayer([&](ReliabilityLayer& layer) { layer.SetUnreliableTimeout(ms); });
}

void P2PPeer::SetCycleHook(CycleHook hook, void* userData)
{
    m_settings.SetCycleHook(hook, userData);
}

void P2PPeer::SetHookPointer(void* pointer)
{
    m_settings.hookPointer = pointer;
}

void P2PPeer::SetBitsPerSecondLimit(int bitsPerSecond)
{
    m_settings.bitsPerSecondLimit = bitsPerSecond;
}

void P2PPeer::SetOfflineReply(const char* data, unsigned length)
{
    m_settings.SetOfflineReply(data, length);
}

void P2PPeer::GetOfflineReply(char** data, unsigned* length)
{
    m_settings.GetOfflineReply(data, length);
}

// ---- Receipts ----------------------------------------------------------------------------------

uint32_t P2PPeer::PeekReceiptCounter()
{
    return m_receiptCounter.load();
}

uint32_t P2PPeer::TakeReceiptNumber()
{
    // Returns the value before the increment and moves the counter on atomically, so two threads
    // never get the same number. For example, at 0xFFFFFFFF the caller gets 0xFFFFFFFF and the
    // counter becomes 1.
    uint32_t receipt = m_receiptCounter.load();
    // After 0xFFFFFFFF comes 1: 0 means "no receipt".
    while (!m_receiptCounter.compare_exchange_weak(receipt, receipt == 0xFFFFFFFFu ? 1 : receipt + 1)) {
    }
    return receipt;
}

// ---- Connecting --------------------------------------------------------------------------------

ConnectResult P2PPeer::Connect(const SystemAddress& target, const char* data, int dataLength,
                               const void* publicKey, unsigned socketIndex, unsigned attemptCount,
                               unsigned intervalMs, uint32_t timeoutMs)
{
    char host[kAddressTextSize];
    // The address goes through its text form so ConnectByHostText can parse it for the chosen
    // socket's IP version and family.
    target.ToText(false, host, sizeof host);
    return ConnectByHostText(host, target.GetPort(), data, dataLength, publicKey, socketIndex,
                             attemptCount, intervalMs, timeoutMs);
}

ConnectResult P2PPeer::ConnectByHostText(const char* host, uint16_t port, const char* data,
                                         int dataLength, const void* publicKey, unsigned socketIndex,
                                         unsigned attemptCount, unsigned intervalMs, uint32_t timeoutMs)
{
    (void)publicKey;
    // The first locked block only checks the socket and reads its IP version. The lock is released
    // before the lookup below.
    int ipVersion = 0;
    {
        std::shared_lock sockets(m_sockets.Lock());
        if (!IsRunning() || host == nullptr)
            return ConnectResult::InvalidParameter;
        const PlatformSocket* socket = m_sockets.At(socketIndex);
        if (socket == nullptr)
            return ConnectResult::InvalidParameter;
        ipVersion = socket->GetBoundAddress().GetIPVersion();
    }
    // A host name is looked up here, on the caller's thread and with no lock held: however long
    // the resolver takes, Stop, sends and the update thread go on meanwhile.
    SystemAddress target;
    // A version-4 socket parses the host as IPv4, and any other socket as IPv6. A failure means
    // the name did not resolve.
    if (!target.ParseWithPort(host, port, false, ipVersion == 4 ? 4 : 6))
        return ConnectResult::CannotResolveDomainName;
    std::shared_lock sockets(m_sockets.Lock());
    // The peer may have stopped, or started again with other sockets, during the lookup.
    PlatformSocket* socket = m_sockets.At(socketIndex);
    if (!IsRunning() || socket == nullptr)
        return ConnectResult::InvalidParameter;
    target.MatchSocketFamily(socket->GetBoundAddress().GetFamily());
    return QueueConnection(target, data, dataLength, socketIndex, nullptr, attemptCount, intervalMs,
                           timeoutMs);
}

ConnectResult P2PPeer::ConnectThroughSocket(const char* host, uint16_t port, const char* data,
                                            int dataLength, PlatformSocket* socket,
                                            const void* publicKey, unsigned attemptCount,
                                            unsigned intervalMs, uint32_t timeoutMs)
{
    (void)publicKey;
    int ipVersion = 0;
    int family = 0;
    {
        std::shared_lock sockets(m_sockets.Lock());
        if (!IsRunning() || host == nullptr || socket == nullptr)
            return ConnectResult::InvalidParameter;
        ipVersion = socket->GetBoundAddress().GetIPVersion();
        family = socket->GetBoundAddress().GetFamily();
    }
    // Looked up with no lock held, as in ConnectByHostText; the socket is not touched again after
    // it, since a Stop meanwhile deletes the peer's sockets.
    SystemAddress target;
    if (!target.ParseWithPort(host, port, false, ipVersion == 4 ? 4 : 6))
        return ConnectResult::CannotResolveDomainName;
    std::shared_lock sockets(m_sockets.Lock());
    if (!IsRunning())
        return ConnectResult::InvalidParameter;
    target.MatchSocketFamily(family);
    return QueueConnection(target, data, dataLength, 0, socket, attemptCount, intervalMs, timeoutMs);
}

// Refuses a target that has a slot which is not closing, and a target already in the request
// queue. Otherwise it queues one request due now, with its data cut to 255 bytes, and wakes the
// update thread to send it.
ConnectResult P2PPeer::QueueConnection(const SystemAddress& target, const char* data, int dataLength,
                                       unsigned socketIndex, PlatformSocket* socket,
                                       unsigned attemptCount, unsigned intervalMs, uint32_t timeoutMs)
{
    {
        CriticalSectionLock table(m_remotes.Lock());
        RemoteSystem* remote = FindRemote(target, true);
        // A link on its way out does not refuse a new one: the attempt waits for it to go.
        if (remote != nullptr && !IsClosingState(remote->state))
            return ConnectResult::AlreadyConnectedToEndpoint;
    }
    RequestedConnection rc;
    rc.target = target;
    // Due at once: the next round sends the first request.
    rc.nextRequestTime = NowMillis();
    rc.attemptCount = attemptCount;
    rc.intervalMs = intervalMs;
    rc.socketIndex = socketIndex;
    rc.socket = socket;
    rc.timeoutMs = timeoutMs;
    if (data != nullptr && dataLength > 0)
        rc.data.assign(data, data + std::min<std::size_t>(static_cast<std::size_t>(dataLength), kMaxJoinPassword));
    {
        std::lock_guard lock(m_connectionLock);
        for (const RequestedConnection& queued : m_requestedConnections)
            if (queued.target == target)
                return ConnectResult::AttemptAlreadyInProgress;
        m_requestedConnections.push_back(std::move(rc));
    }
    m_updateEvent.set();
    return ConnectResult::AttemptStarted;
}

void P2PPeer::CancelConnectRequest(const SystemAddress& target)
{
    std::lock_guard lock(m_connectionLock);
    // QueueConnection never queues two requests for one target, so erasing the first match removes
    // the only one.
    for (auto it = m_requestedConnections.begin(); it != m_requestedConnections.end(); ++it) {
        if (it->target == target) {
            m_requestedConnections.erase(it);
            return;
        }
    }
}

// ---- Sending -----------------------------------------------------------------------------------

bool P2PPeer::IsLoopbackTarget(const PeerTarget& target) const
{
    // A target is ourselves when it names our GUID or one of our local addresses. An unassigned
    // address with any other GUID is not.
    if (!target.guid.IsUnassigned() && target.guid == m_myGuid)
        return true;
    if (target.address.IsUnassigned())
        return false;
    return m_localAddresses.Contains(target.address);
}

uint32_t P2PPeer::Send(const BitStream* stream, SendPriority priority, ReliabilityKind reliability,
                       uint8_t orderingChannel, const PeerTarget& target, bool broadcast,
                       uint32_t forceReceiptNumber)
{
    // An empty stream returns receipt 0: nothing was sent.
    if (stream == nullptr || stream->GetNumberOfBitsUsed() == 0)
        return 0;
    return SendBits(stream->GetData(), stream->GetNumberOfBitsUsed(), priority, reliability,
                    orderingChannel, target, broadcast, forceReceiptNumber, true);
}

uint32_t P2PPeer::SendBytes(const char* data, int length, SendPriority priority,
                            ReliabilityKind reliability, uint8_t orderingChannel,
                            const PeerTarget& target, bool broadcast, uint32_t forceReceiptNumber)
{
    if (data == nullptr || length <= 0)
        return 0;
    // Bytes become bits, for example 10 bytes becoming 80 bits.
    return SendBits(reinterpret_cast<const uint8_t*>(data), static_cast<uint32_t>(length) * 8, priority,
                    reliability, orderingChannel, target, broadcast, forceReceiptNumber, true);
}

uint32_t P2PPeer::SendGathered(const char** data, const int* lengths, int count, SendPriority priority,
                               ReliabilityKind reliability, uint8_t orderingChannel,
                               const PeerTarget& target, bool broadcast, uint32_t forceReceiptNumber)
{
    if (data == nullptr || lengths == nullptr || count <= 0)
        return 0;
    // Null parts and parts of zero or negative length are skipped here and in both copies below.
    std::size_t total = 0;
    for (int i = 0; i < count; ++i)
        if (data[i] != nullptr && lengths[i] > 0)
            total += static_cast<std::size_t>(lengths[i]);
    // total is limited to UINT32_MAX / 8 so that total * 8 still fits the 32-bit bit count.
    if (total == 0 || total > UINT32_MAX / 8 || !IsRunning() || (!broadcast && target.IsUndefined()))
        return 0;
    const uint32_t receipt = forceReceiptNumber != 0 ? forceReceiptNumber : TakeReceiptNumber();
    // A small message that does not loop back is joined straight into the command's inline buffer,
    // with no heap copy.
    if (total <= QueuedCommand::kInlineBytes && (broadcast || !IsLoopbackTarget(target))) {
        QueuedCommand command;
        command.kind = QueuedCommand::Kind::Send;
        std::size_t at = 0;
        for (int i = 0; i < count; ++i)
            if (data[i] != nullptr && lengths[i] > 0) {
                std::memcpy(command.inlineData.data() + at, data[i], static_cast<std::size_t>(lengths[i]));
                at += static_cast<std::size_t>(lengths[i]);
            }
        command.inlineLength = static_cast<uint32_t>(total);
        PushSendCommand(std::move(command), static_cast<uint32_t>(total) * 8, priority, reliability, orderingChannel,
                        target, broadcast, receipt, false, RemoteSystemState::NoAction, true);
        return receipt;
    }
    // The parts are copied once, straight into the buffer the queued command keeps and the
    // reliability layer then takes over (a split message's fragments are slices of it). The buffer
    // is reserved, not sized: every byte is written by a part, none is zero-filled first.
    // (uint8_t pointers: inserting char into uint8_t storage would go byte by byte.)
    std::vector<uint8_t> joined;
    joined.reserve(total);
    for (int i = 0; i < count; ++i)
        if (data[i] != nullptr && lengths[i] > 0) {
            const uint8_t* part = reinterpret_cast<const uint8_t*>(data[i]);
            joined.insert(joined.end(), part, part + lengths[i]);
        }
    // A loopback goes through SendBits with the receipt already taken. It becomes a local packet
    // and, for receipt kinds, a receipt notice. No second number is taken.
    if (!broadcast && IsLoopbackTarget(target))
        return SendBits(joined.data(), static_cast<uint32_t>(total) * 8, priority, reliability, orderingChannel,
                        target, broadcast, receipt, true);
    QueueSendOwned(std::move(joined), static_cast<uint32_t>(total) * 8, priority, reliability, orderingChannel,
                   target, broadcast, receipt, true);
    return receipt;
}

uint32_t P2PPeer::SendBits(const uint8_t* data, uint32_t bits, SendPriority priority,
                           ReliabilityKind reliability, uint8_t orderingChannel,
                           const PeerTarget& target, bool broadcast, uint32_t forceReceiptNumber,
                           bool mayLoopBack)
{
    if (!IsRunning())
        return 0;
    if (!broadcast && target.IsUndefined())
        return 0;
    // The receipt is taken before the loopback branch, so a looped-back send also returns a
    // nonzero number.
    const uint32_t receipt = forceReceiptNumber != 0 ? forceReceiptNumber : TakeReceiptNumber();
    if (mayLoopBack && !broadcast && IsLoopbackTarget(target)) {
        // Bits are rounded up to whole bytes. For example, 12 bits gives (12 + 7) / 8 = 2 bytes.
        LoopBackBytes(reinterpret_cast<const char*>(data), static_cast<int>((bits + 7) / 8));
        const int kind = static_cast<int>(reliability);
        // For reliability values 5 through 7, a local [ID_RECEIPT_ACKED][receipt, 4 bytes in host
        // order] packet follows the data.
        if (kind >= 5 && kind <= 7) {
            // The receipt handed to the caller, so that the notice matches what it was given.
            uint8_t ack[5];
            ack[0] = ID_RECEIPT_ACKED;
            std::memcpy(ack + 1, &receipt, 4);
            LoopBackBytes(reinterpret_cast<const char*>(ack), 5);
        }
        return receipt;
    }
    QueueSend(data, bits, priority, reliability, orderingChannel, target, broadcast, receipt, false,
              RemoteSystemState::NoAction, true);
    return receipt;
}

void P2PPeer::QueueSend(const uint8_t* data, uint32_t bits, SendPriority priority,
                        ReliabilityKind reliability, uint8_t orderingChannel, const PeerTarget& target,
                        bool broadcast, uint32_t receipt, bool setState, RemoteSystemState state,
                        bool fromApplication)
{
    QueuedCommand command;
    command.kind = QueuedCommand::Kind::Send;
    // Payloads up to kInlineBytes are copied into the command itself. Larger ones are copied into
    // its vector.
    const std::size_t bytes = (bits + 7) / 8;
    if (bytes <= QueuedCommand::kInlineBytes) {
        std::memcpy(command.inlineData.data(), data, bytes);
        command.inlineLength = static_cast<uint32_t>(bytes);
    } else {
        command.data.assign(data, data + bytes);
    }
    PushSendCommand(std::move(command), bits, priority, reliability, orderingChannel, target, broadcast, receipt,
                    setState, state, fromApplication);
}

void P2PPeer::QueueSendOwned(std::vector<uint8_t> data, uint32_t bits, SendPriority priority,
                             ReliabilityKind reliability, uint8_t orderingChannel, const PeerTarget& target,
                             bool broadcast, uint32_t receipt, bool fromApplication)
{
    QueuedCommand command;
    command.kind = QueuedCommand::Kind::Send;
    command.data = std::move(data);
    PushSendCommand(std::move(command), bits, priority, reliability, orderingChannel, target, broadcast, receipt,
                    false, RemoteSystemState::NoAction, fromApplication);
}

void P2PPeer::PushSendCommand(QueuedCommand command, uint32_t bits, SendPriority priority,
                              ReliabilityKind reliability, uint8_t orderingChannel, const PeerTarget& target,
                              bool broadcast, uint32_t receipt, bool setState, RemoteSystemState state,
                              bool fromApplication)
{
    command.bits = bits;
    command.priority = priority;
    command.reliability = reliability;
    command.orderingChannel = orderingChannel;
    command.target = target;
    command.broadcast = broadcast;
    command.setState = setState;
    command.state = state;
    command.receipt = receipt;
    // Only the application's immediate, single-target sends that set no link state are tried on
    // the calling thread. When that attempt declines, the command is queued like any other.
    if (fromApplication && priority == SendPriority::Immediate && !broadcast && !setState &&
        SendOnCallerThread(command))
        return;
    // Priority 0 wakes the update thread; other sends wake it when they start a batch, so that a
    // lone message does not wait for the 10 ms round.
    if (m_commands.PushSend(std::move(command), priority == SendPriority::Immediate))
        m_updateEvent.set();
}

// True when the command was dealt with here. False when the caller must queue it: inside a round,
// when another thread holds the round lock, when the peer is not running, when commands are
// already queued, or when the link is not connected.
bool P2PPeer::SendOnCallerThread(QueuedCommand& command)
{
    // A plug-in sending from inside a round already holds the round lock: its send is queued.
    if (InUpdateRound())
        return false;
    // try_to_lock: an application thread never waits here for a round.
    std::unique_lock round(m_roundLock, std::try_to_lock);
    // A round on its way on another thread takes the command once queued; a stopping peer sends
    // nothing from here (Stop waits for the round lock before it deletes the sockets).
    if (!round.owns_lock() || !IsRunning())
        return false;
    // Commands queued before this one go first, in a round of their own.
    if (m_commands.MayHaveQueued())
        return false;
    bool wakeUpdateThread = false;
    {
        // Marks this thread as running a round of this peer. Packets made meanwhile are published
        // when the scope ends, and plug-in sends made meanwhile are queued.
        RoundScope scope(this);
        {
            CriticalSectionLock table(m_remotes.Lock());
            RemoteSystem* remote = command.target.address.IsUnassigned() ? FindRemote(command.target.guid, true)
                                                                         : FindRemote(command.target.address, true);
            // A connection that is not up yet, or closing, is left to the round as before.
            if (remote == nullptr || remote->state != RemoteSystemState::Connected)
                return false;
            const uint64_t nowMicros = NowMicros();
            // When the layer refuses the message, true is returned too, so the command is not
            // queued a second time.
            if (!SendToRemote(*remote, command.Bytes(), command.bits, command.priority, command.reliability,
                              command.orderingChannel, command.receipt, nowMicros, command.OwnedData()))
                return true;
            ReliabilityLayer& layer = remote->reliabilityLayer;
            // The rest of a burst, and a link found dead, are the update thread's to handle now;
            // so is the message when the layer's clock is ahead of this thread's reading.
            if (layer.GetLastUpdateUs() <= nowMicros) {
                layer.Update(remote->systemAddress, remote->sender, nowMicros,
                             static_cast<uint32_t>(std::max(0, m_settings.bitsPerSecondLimit.load())), RoundPlugins().first);
                wakeUpdateThread = layer.IsBurstLimited() || layer.LinkIsDead();
            } else {
                wakeUpdateThread = true;
            }
        }
        // Flushed inside the round scope, before the round lock is released.
        m_outgoing.Flush();
    }
    // The lock is released before the event is set, so a woken update thread can take it at once.
    round.unlock();
    if (wakeUpdateThread)
        m_updateEvent.set();
    return true;
}

void P2PPeer::LoopBackBytes(const char* data, int length)
{
    if (data == nullptr || length <= 0)
        return;
    // A looped-back packet carries our first local address and our own GUID. It is not marked as
    // generated locally, so plug-ins and the application treat it as received.
    const SystemAddress source = m_localAddresses.At(0);
    Packet* packet = PacketQueue::Allocate(static_cast<unsigned>(length));
    if (packet == nullptr)
        return;
    std::memcpy(packet->data, data, static_cast<std::size_t>(length));
    packet->systemAddress = source;
    packet->guid = m_myGuid;
    packet->wasGeneratedLocally = false;
    QueuePacket(packet, false);
}

bool P2PPeer::SendToRemote(RemoteSystem& remote, const uint8_t* data, uint32_t bits, SendPriority priority,
                           ReliabilityKind reliability, uint8_t orderingChannel, uint32_t receipt,
                           uint64_t nowMicros, std::vector<uint8_t>* ownedData)
{
    if (!remote.reliabilityLayer.Send(data, bits, priority, reliability, orderingChannel, nowMicros, receipt,
                                      ownedData))
        return false;
    if (IsReliableKind(NormalizeReliabilityKind(reliability)))
        remote.lastReliableSend = nowMicros / 1000;
    return true;
}

bool P2PPeer::SendImmediate(const uint8_t* data, uint32_t bits, SendPriority priority,
                            ReliabilityKind reliability, uint8_t orderingChannel,
                            const PeerTarget& target, bool broadcast, uint32_t receipt,
                            uint64_t nowMicros, std::vector<uint8_t>* ownedData)
{
    CriticalSectionLock table(m_remotes.Lock());
    // A broadcast goes to several layers: each copies.
    auto sendTo = [&](RemoteSystem* remote) {
        return SendToRemote(*remote, data, bits, priority, reliability, orderingChannel, receipt, nowMicros,
                            broadcast ? nullptr : ownedData);
    };
    if (!broadcast) {
        RemoteSystem* remote = target.address.IsUnassigned() ? FindRemote(target.guid, true)
                                                             : FindRemote(target.address, true);
        // A link being closed by any of the three disconnect states takes no more sends.
        if (remote == nullptr || remote->state == RemoteSystemState::DisconnectAsap ||
            remote->state == RemoteSystemState::DisconnectAsapSilently ||
            remote->state == RemoteSystemState::DisconnectOnNoAck)
            return false;
        return sendTo(remote);
    }
    bool any = false;
    for (RemoteSystem* remote : m_remotes.Active()) {
        if (remote->systemAddress.IsUnassigned())
            continue;
        // In a broadcast, a defined target is the one system left out. It is matched by GUID when
        // its address is unassigned.
        if (!target.IsUndefined() &&
            (target.address.IsUnassigned() ? remote->guid == target.guid : remote->systemAddress == target.address))
            continue;
        // The send comes first so that no remote is skipped once any has been true. The result is
        // true when at least one layer took the message.
        any = sendTo(remote) || any;
    }
    return any;
}

// ---- Receiving ---------------------------------------------------------------------------------

Packet* P2PPeer::NewPacket(unsigned bytes)
{
    return PacketQueue::Allocate(bytes);
}

void P2PPeer::ReleasePacket(Packet* packet)
{
    PacketQueue::Release(packet);
}

void P2PPeer::SetDirectTaker(DirectTaker take)
{
    std::lock_guard round(m_roundLock);
    m_directTaker = std::move(take);
}

void P2PPeer::PublishRoundPackets(bool direct)
{
    std::size_t taken = 0;
    // Packets are handed to the direct taker in order while the reader is idle and the taker
    // accepts them. For example, with 5 packets and the third refused, 2 are released and 3 are
    // queued.
    if (direct && m_directTaker) {
        // In order: the first packet the taker leaves (or one that finds the reader busy) is
        // queued, and so is everything after it.
        while (taken < m_roundPackets.size() && m_packets.ReaderIdle() && m_directTaker(m_roundPackets[taken])) {
            ReleasePacket(m_roundPackets[taken]);
            ++taken;
        }
        if (taken == m_roundPackets.size()) {
            m_roundPackets.clear();
            return;
        }
        m_roundPackets.erase(m_roundPackets.begin(), m_roundPackets.begin() + static_cast<std::ptrdiff_t>(taken));
    }
    m_packets.PushAll(m_roundPackets);
}

void P2PPeer::PushPacket(const uint8_t* data, unsigned bytes, const SystemAddress& source,
                         const P2PNetGUID& guid, bool generatedLocally)
{
    Packet* packet = PacketQueue::Allocate(bytes);
    if (packet == nullptr)
        return;
    if (bytes > 0)
        std::memcpy(packet->data, data, bytes);
    packet->systemAddress = source;
    packet->guid = guid;
    packet->wasGeneratedLocally = generatedLocally;
    {
        CriticalSectionLock table(m_remotes.Lock());
        RemoteSystem* remote = FindRemote(source, false);
        // The packet records the source's slot index, or 0xFFFF when the source has no slot.
        const uint16_t index = remote != nullptr ? static_cast<uint16_t>(RemoteTable::IndexOf(remote)) : 0xFFFF;
        packet->systemAddress.systemIndex = index;
        packet->guid.systemIndex = index;
    }
    QueuePacket(packet, false);
}

void P2PPeer::PushOneBytePacket(uint8_t id, const SystemAddress& source, const P2PNetGUID& guid)
{
    PushPacket(&id, 1, source, guid, true);
}

void P2PPeer::QueuePacket(Packet* packet, bool pushAtHead)
{
    if (packet == nullptr)
        return;
    // Every plug-in sees the packet before it is queued.
    auto tell = [&](const PluginLists& plugins) {
        plugins.ForEach([&](PeerPlugin* plugin) {
            plugin->OnPushBack(packet->data, packet->bitSize, packet->systemAddress);
        });
    };
    // Outside a round, the current plug-ins are told and the packet is queued at once.
    if (!InUpdateRound()) {
        tell(*m_plugins.Snapshot());
        m_packets.Push(packet, pushAtHead);
        return;
    }
    tell(RoundPlugins());
    // A round hands its packets over together: one lock and one count for all of them, where
    // each packet on its own had the application's thread and this one taking turns at the
    // queue's lock and counters.
    if (pushAtHead)
        m_packets.Push(packet, true);
    else
        m_roundPackets.push_back(packet);
}

unsigned P2PPeer::PendingPacketCount()
{
    // Waking the queue lets a reader waiting on it look again.
    const unsigned count = static_cast<unsigned>(m_packets.Count());
    m_packets.Wake();
    return count;
}

void P2PPeer::UpdatePlugins()
{
    m_plugins.Snapshot()->ForEach([](PeerPlugin* plugin) { plugin->Tick(); });
}

void P2PPeer::ShiftTimestamp(Packet* packet)
{
    // [27][u64 remote time]: rewritten as local time.
    BitStream in(packet->data, packet->length, false);
    // Only the 8 time bytes after the id are rewritten, big-endian, as remote time minus the
    // sender's clock offset. For example, remote 1000 and offset 200 gives 800. A packet too short
    // to read is left unchanged.
    in.IgnoreBits(8);
    uint64_t remoteTime = 0;
    if (!in.ReadU64(remoteTime))
        return;
    const uint64_t local = remoteTime - static_cast<uint64_t>(ClockOffset(PeerTarget(packet->guid, packet->systemAddress)));
    for (int i = 0; i < 8; ++i)
        packet->data[1 + i] = static_cast<uint8_t>(local >> (8 * (7 - i)));
}

namespace {
// Receive's snapshot of the plug-in lists, per application thread: which peer's, at which version
// of its set. A plug-in that calls Receive from inside Receive may make this thread take a new
// snapshot: the one the outer call walks is kept until the outermost call returns.
struct ReceiveSnapshot {
    // Instance id of the peer the kept lists belong to. 0 matches no peer.
    uint64_t peer = 0;
    // Plug-in set version the kept lists were taken at.
    uint64_t version = 0;
    std::shared_ptr<const PluginLists> lists;
    // Nesting depth of Receive on this thread.
    int depth = 0;
    // Lists replaced during a nested Receive. An outer call may still be walking them, so they are
    // kept until depth returns to 0.
    std::vector<std::shared_ptr<const PluginLists>> retired;
};
thread_local ReceiveSnapshot t_receiveSnapshot;

// Counts a Receive in progress on this thread.
class ReceiveDepth {
public:
    ReceiveDepth() { ++t_receiveSnapshot.depth; }
    ~ReceiveDepth()
    {
        if (--t_receiveSnapshot.depth == 0)
            t_receiveSnapshot.retired.clear();
    }
    ReceiveDepth(const ReceiveDepth&) = delete;
    ReceiveDepth& operator=(const ReceiveDepth&) = delete;
};
} // namespace

const PluginLists& P2PPeer::ReceivePlugins()
{
    ReceiveSnapshot& kept = t_receiveSnapshot;
    // The version is read before the snapshot is taken: the snapshot is never older than it.
    const uint64_t version = m_plugins.Version();
    if (!kept.lists || kept.peer != m_instanceId || kept.version != version) {
        // At depth 1 no outer call is walking the old lists, so replacing them is enough. Only
        // nested calls retire them.
        if (kept.lists && kept.depth > 1)
            kept.retired.push_back(std::move(kept.lists));
        kept.lists = m_plugins.Snapshot();
        kept.peer = m_instanceId;
        kept.version = version;
    }
    return *kept.lists;
}

Packet* P2PPeer::Receive()
{
    const ReceiveDepth depth;
    // Taken before the running check, so even a stopped peer's thread has a snapshot for the depth
    // guard to release.
    const PluginLists* plugins = &ReceivePlugins();
    if (!IsRunning())
        return nullptr;
    // UpdatePlugins, on the snapshot already taken.
    plugins->ForEach([](PeerPlugin* plugin) { plugin->Tick(); });
    m_packets.WaitWhileEmpty(10);
    // Loops until a packet is handed to the application or the queue is empty. A consumed packet
    // is released. A packet a plug-in keeps is neither released nor returned.
    for (;;) {
        bool drained = false;
        Packet* packet = m_packets.Pop(&drained);
        if (packet == nullptr)
            return nullptr;
        // Data held back while the queue was full may come in again.
        if (drained)
            m_updateEvent.set();
        // At least 9 bytes: the prefix byte plus the 8-byte time.
        if (packet->length >= 9 && packet->data[0] == ID_TIME_PREFIX)
            ShiftTimestamp(packet);
        plugins->NotifyOfPacket(packet);
        const PluginVerdict verdict = plugins->Offer(packet);
        if (verdict == kPluginConsumed)
            ReleasePacket(packet);
        else if (verdict != kPluginKeep)
            return packet;
    }
}

// ---- Plug-ins ----------------------------------------------------------------------------------

void P2PPeer::AddPlugin(PeerPlugin* plugin)
{
    // Duplicates and null are ignored. The plug-in is given the peer and told it is attached
    // before it joins the lists, so no call reaches it earlier.
    if (plugin == nullptr || m_plugins.Contains(plugin))
        return;
    plugin->SetPeer(this);
    plugin->AttachedTo(this);
    m_plugins.Insert(plugin);
}

void P2PPeer::RemovePlugin(PeerPlugin* plugin)
{
    // Detach only follows a successful erase, so a plug-in never attached is not told.
    if (plugin == nullptr || !m_plugins.Erase(plugin))
        return;
    plugin->DetachedFrom(this);
    plugin->SetPeer(nullptr);
}

// ---- Remote-system table -----------------------------------------------------------------------

namespace {
// The peer whose update round runs on this thread, if any.
thread_local const P2PPeer* t_roundOwner = nullptr;
} // namespace

// Saves the thread's previous round owner so nested scopes restore it. Each scope counts a round
// begun.
P2PPeer::RoundScope::RoundScope(P2PPeer* peer) : m_peer(peer), m_previous(t_roundOwner)
{
    t_roundOwner = peer;
    peer->m_roundsBegun.fetch_add(1, std::memory_order_relaxed);
}

P2PPeer::RoundScope::~RoundScope()
{
    t_roundOwner = m_previous;
    // Only the outermost scope for this peer publishes the round's packets and frees the plug-in
    // lists retired during it. A nested scope for the same peer leaves them to the outer one.
    if (m_previous != m_peer) {
        m_peer->PublishRoundPackets();
        m_peer->m_retiredRoundPlugins.clear();
    }
}

const PluginLists& P2PPeer::RoundPlugins()
{
    const uint64_t version = m_plugins.Version();
    // A fresh snapshot is taken when none exists or the plug-in set has changed since the last
    // one.
    if (!m_roundPlugins || version != m_roundPluginsVersion) {
        // A caller in this round may still be walking the older lists: they go at the round's end.
        if (m_roundPlugins)
            m_retiredRoundPlugins.push_back(std::move(m_roundPlugins));
        m_roundPluginsVersion = version;
        m_roundPlugins = m_plugins.Snapshot();
    }
    return *m_roundPlugins;
}

bool P2PPeer::InUpdateRound() const
{
    return t_roundOwner == this;
}

unsigned P2PPeer::CountIncomingConnections() const
{
    // A stopping peer reports no incoming connections.
    if (m_stopping)
        return 0;
    return m_remotes.CountIncomingConnected();
}

RemoteSystem* P2PPeer::TakeSlot(const SystemAddress& address, const P2PNetGUID& guid, unsigned mtu,
                                PlatformSocket* socket, bool* tooRecent, uint64_t nowMs)
{
    // tooRecent is true only when frequency limiting is on and the address is not one of our own.
    // A refused take returns null with tooRecent set.
    CriticalSectionLock table(m_remotes.Lock());
    *tooRecent = m_settings.limitConnectionFrequency && !m_localAddresses.Contains(address) &&
                 m_remotes.TakenTooRecently(address, nowMs);
    if (*tooRecent)
        return nullptr;
    RemoteSystem* remote = m_remotes.Take(address, guid, mtu, socket, nowMs, m_settings);
    if (remote != nullptr)
        remote->sender = m_sockets.SenderFor(socket, remote->systemAddress);
    return remote;
}

void P2PPeer::CloseConnectionInternal(const PeerTarget& target, bool notify, bool immediate,
                                      uint8_t orderingChannel, SendPriority priority)
{
    // A GUID-only target is turned into the slot's address. An unknown GUID leaves the address
    // unassigned, and nothing is done.
    SystemAddress address = target.address;
    if (address.IsUnassigned() && !target.guid.IsUnassigned()) {
        CriticalSectionLock table(m_remotes.Lock());
        RemoteSystem* remote = FindRemote(target.guid, true);
        if (remote != nullptr)
            address = remote->systemAddress;
    }
    // A close asked for while stopping is moot (Stop frees every slot); the update thread's own
    // immediate closes must still free their slot, or its drop step would meet it again forever.
    if (address.IsUnassigned() || (m_stopping && !immediate))
        return;

    // With notify, the remote gets ID_PEER_CLOSED as a reliable ordered message, and the slot goes
    // to DisconnectAsap. An immediate close sends it and sets the state now. Otherwise the send is
    // queued with that state change.
    if (notify) {
        const uint8_t closed = ID_PEER_CLOSED;
        if (immediate) {
            CriticalSectionLock table(m_remotes.Lock());
            SendImmediate(&closed, 8, priority, ReliabilityKind::ReliableOrdered, orderingChannel,
                          PeerTarget(address), false, 0, NowMicros());
            RemoteSystem* remote = FindRemote(address, true);
            if (remote != nullptr)
                remote->state = RemoteSystemState::DisconnectAsap;
        } else {
            QueueSend(&closed, 8, priority, ReliabilityKind::ReliableOrdered, orderingChannel,
                      PeerTarget(address), false, 0, true, RemoteSystemState::DisconnectAsap);
        }
        return;
    }
    // Without notify, a queued Close command lets the update thread remove the slot. An immediate
    // close removes it here.
    if (!immediate) {
        QueuedCommand command;
        command.kind = QueuedCommand::Kind::Close;
        command.target = PeerTarget(address);
        command.orderingChannel = orderingChannel;
        command.priority = priority;
        m_commands.Push(std::move(command));
        return;
    }
    CriticalSectionLock table(m_remotes.Lock());
    RemoteSystem* remote = FindRemote(address, true);
    if (remote != nullptr)
        m_remotes.Remove(remote);
}

bool P2PPeer::ClosingSlotIsDone(RemoteSystem& remote, uint64_t nowMs) const
{
    const ReliabilityLayer& layer = remote.reliabilityLayer;
    // A dead layer ends the slot in any state.
    if (layer.IsDeadAt(nowMs))
        return true;
    // The acknowledgements the delayed-acknowledgement rule still holds (the one of a close
    // notice among them) go out with the next round; dropping the slot first would leave the
    // remote resending until its time-out.
    if (layer.HasPendingAcknowledgements())
        return false;
    switch (remote.state) {
    case RemoteSystemState::DisconnectAsap:
    case RemoteSystemState::DisconnectAsapSilently:
        // Asked-for closes are done once nothing is left to send.
        return layer.IsOutgoingIdle();
    case RemoteSystemState::DisconnectOnNoAck: {
        if (!layer.HasUnacknowledged())
            return true;
        // DisconnectOnNoAck waits for its unacknowledged data until the grace period has passed
        // since the later of the last arrival and the close notice. For example, last heard at
        // 5000 with a grace of 1000 is done at 6001. The nowMs > lastHeard test keeps the unsigned
        // difference from wrapping.
        const uint64_t lastHeard = std::max(layer.GetLastArrivalMs(), remote.closeNoticeTime);
        return nowMs > lastHeard && nowMs - lastHeard > m_settings.closeGraceMs.load();
    }
    default:
        return false;
    }
}

void P2PPeer::DropConnection(const PeerTarget& target, bool notify, uint8_t orderingChannel,
                             SendPriority priority)
{
    // The state is read before the close is queued: once queued, the update thread may free the
    // slot at any moment, and the local notice would never be made.
    SystemAddress address;
    P2PNetGUID guid;
    bool connected = false;
    if (!notify) {
        CriticalSectionLock table(m_remotes.Lock());
        RemoteSystem* remote = FindRemote(target, true);
        if (remote != nullptr && remote->state == RemoteSystemState::Connected) {
            connected = true;
            address = remote->systemAddress;
            guid = remote->guid;
        }
    }
    CloseConnectionInternal(target, notify, false, orderingChannel, priority);
    // Only a silent drop of a connected link tells the application, with a local ID_PEER_LOST. A
    // notified close does not push this.
    if (connected)
        PushOneBytePacket(ID_PEER_LOST, address, guid);
}

void P2PPeer::SendConnectedPing(const SystemAddress& target, bool immediate)
{
    // A stopping peer still pings from inside its own round, but not from other threads.
    if (!IsRunning() && !InUpdateRound())
        return;
    uint8_t ping[3];
    // The ping carries the low 16 bits of the millisecond clock, big-endian: 3 bytes, or 24 bits.
    const uint16_t now = static_cast<uint16_t>(NowMillis());
    ping[0] = ID_PEER_PING;
    ping[1] = static_cast<uint8_t>(now >> 8);
    ping[2] = static_cast<uint8_t>(now);
    if (immediate)
        SendImmediate(ping, 24, SendPriority::Immediate, ReliabilityKind::Unreliable, 0,
                      PeerTarget(target), false, 0, NowMicros());
    else
        QueueSend(ping, 24, SendPriority::Immediate, ReliabilityKind::Unreliable, 0, PeerTarget(target),
                  false, 0);
}

void P2PPeer::PingConnected(const SystemAddress& target)
{
    SendConnectedPing(target, false);
}

// ---- Queries -----------------------------------------------------------------------------------

LinkState P2PPeer::QueryLinkState(const PeerTarget& target)
{
    // A queued connection request answers Pending before any slot is looked at. This applies only
    // to targets given by address.
    if (!target.address.IsUnassigned()) {
        std::lock_guard lock(m_connectionLock);
        for (const RequestedConnection& rc : m_requestedConnections)
            if (rc.target == target.address)
                return LinkState::Pending;
    }
    CriticalSectionLock table(m_remotes.Lock());
    RemoteSystem* remote = FindRemote(target, false);
    if (remote == nullptr)
        return LinkState::NotConnected;
    // A slot found but no longer active reads as Disconnected.
    if (!remote->isActive)
        return LinkState::Disconnected;
    switch (remote->state) {
    case RemoteSystemState::DisconnectAsap:
    case RemoteSystemState::DisconnectOnNoAck: return LinkState::Disconnecting;
    case RemoteSystemState::DisconnectAsapSilently: return LinkState::DisconnectingSilently;
    case RemoteSystemState::RequestedConnection:
    case RemoteSystemState::HandlingConnectionRequest:
    case RemoteSystemState::UnverifiedSender: return LinkState::Connecting;
    case RemoteSystemState::Connected: return LinkState::Connected;
    default: return LinkState::NotConnected;
    }
}

bool P2PPeer::ListConnectedAddresses(SystemAddress* addresses, unsigned short* count)
{
    if (count == nullptr)
        return false;
    // A stopped peer reports a count of 0 and returns false.
    if (!IsRunning()) {
        *count = 0;
        return false;
    }
    m_remotes.ListConnectedAddresses(addresses, count);
    return true;
}

void P2PPeer::ListConnected(std::vector<SystemAddress>& addresses, std::vector<P2PNetGUID>& guids)
{
    addresses.clear();
    guids.clear();
    if (IsRunning())
        m_remotes.ListConnected(addresses, guids);
}

unsigned P2PPeer::GetSlotCount() const
{
    return m_remotes.SlotCount();
}

int P2PPeer::FindSlotIndex(const SystemAddress& address)
{
    return RemoteTable::IndexOf(FindRemote(address, false));
}

SystemAddress P2PPeer::SlotAddress(int index)
{
    return m_remotes.ConnectedAddressAt(index);
}

P2PNetGUID P2PPeer::SlotGuid(int index)
{
    return m_remotes.ConnectedGuidAt(index);
}

int P2PPeer::AveragePing(const PeerTarget& target)
{
    CriticalSectionLock table(m_remotes.Lock());
    RemoteSystem* remote = FindRemote(target, false);
    return remote == nullptr ? -1 : remote->AveragePing();
}

int P2PPeer::LatestPing(const PeerTarget& target)
{
    CriticalSectionLock table(m_remotes.Lock());
    RemoteSystem* remote = FindRemote(target, false);
    if (remote == nullptr)
        return -1;
    const int latest = remote->LatestPing();
    // Without a latest sample, the lowest ping stands in, or -1 when there is none.
    return latest >= 0 ? latest : (remote->lowestPing == kNoPing ? -1 : remote->lowestPing);
}

int P2PPeer::LowestPing(const PeerTarget& target)
{
    CriticalSectionLock table(m_remotes.Lock());
    RemoteSystem* remote = FindRemote(target, false);
    if (remote == nullptr)
        return -1;
    return remote->lowestPing == kNoPing ? -1 : remote->lowestPing;
}

int64_t P2PPeer::ClockOffset(const PeerTarget& target)
{
    CriticalSectionLock table(m_remotes.Lock());
    RemoteSystem* remote = FindRemote(target, false);
    return remote == nullptr ? 0 : remote->ClockOffset();
}

SystemAddress P2PPeer::GetInternalAddress(const SystemAddress& target, unsigned index)
{
    if (index >= kInternalAddressCount)
        return UNASSIGNED_SYSTEM_ADDRESS;
    // An unassigned target asks for our own address at that index.
    if (target.IsUnassigned())
        return m_localAddresses.At(index);
    CriticalSectionLock table(m_remotes.Lock());
    RemoteSystem* remote = FindRemote(target, false);
    return remote == nullptr ? UNASSIGNED_SYSTEM_ADDRESS : remote->theirInternalAddresses[index];
}

void P2PPeer::SetInternalAddress(const SystemAddress& address, unsigned index)
{
    if (index < kInternalAddressCount)
        m_localAddresses.Set(index, address);
}

SystemAddress P2PPeer::GetExternalAddress(const SystemAddress& target)
{
    if (target.IsUnassigned())
        return m_localAddresses.FirstExternal();
    CriticalSectionLock table(m_remotes.Lock());
    RemoteSystem* remote = FindRemote(target, false);
    return remote == nullptr ? UNASSIGNED_SYSTEM_ADDRESS : remote->myExternalAddress;
}

P2PNetGUID P2PPeer::GetOwnGuid() const
{
    return m_myGuid;
}

SystemAddress P2PPeer::GetBoundAddress(unsigned socketIndex)
{
    std::shared_lock sockets(m_sockets.Lock());
    PlatformSocket* socket = m_sockets.At(socketIndex);
    return socket == nullptr ? UNASSIGNED_SYSTEM_ADDRESS : socket->GetBoundAddress();
}

void P2PPeer::LoadLocalAddresses()
{
    // Listed entries take the first socket's port while the peer runs.
    std::optional<uint16_t> port;
    // Only a running peer gives the reloaded addresses a port, taken from its first socket.
    if (IsRunning())
        port = m_sockets.FirstPort();
    m_localAddresses.Reload(port);
}

P2PNetGUID P2PPeer::GetGuidOfAddress(const SystemAddress& address)
{
    // An unassigned address asks for our own GUID.
    if (address.IsUnassigned())
        return m_myGuid;
    CriticalSectionLock table(m_remotes.Lock());
    RemoteSystem* remote = FindRemote(address, false);
    return remote == nullptr ? UNASSIGNED_P2PNET_GUID : remote->guid;
}

SystemAddress P2PPeer::GetAddressOfGuid(const P2PNetGUID& guid)
{
    if (guid.IsUnassigned())
        return UNASSIGNED_SYSTEM_ADDRESS;
    // Our own GUID maps to our first local address.
    if (guid == m_myGuid)
        return GetInternalAddress(UNASSIGNED_SYSTEM_ADDRESS, 0);
    CriticalSectionLock table(m_remotes.Lock());
    RemoteSystem* remote = FindRemote(guid, false);
    return remote == nullptr ? UNASSIGNED_SYSTEM_ADDRESS : remote->systemAddress;
}

void P2PPeer::SetLinkTimeout(uint32_t timeoutMs, const SystemAddress& target)
{
    CriticalSectionLock table(m_remotes.Lock());
    // An unassigned target sets the default for new links and the timeout of every active one.
    if (target.IsUnassigned()) {
        m_settings.defaultTimeoutMs = timeoutMs;
        m_remotes.SetActiveTimeouts(timeoutMs);
        return;
    }
    RemoteSystem* remote = FindRemote(target, true);
    if (remote != nullptr) {
        remote->timeoutMs = timeoutMs;
        remote->reliabilityLayer.SetTimeout(timeoutMs);
    }
}

uint32_t P2PPeer::GetLinkTimeout(const SystemAddress& target)
{
    CriticalSectionLock table(m_remotes.Lock());
    RemoteSystem* remote = target.IsUnassigned() ? nullptr : FindRemote(target, true);
    // Without a matching slot, the default timeout is returned.
    return remote == nullptr ? m_settings.defaultTimeoutMs.load() : remote->timeoutMs;
}

int P2PPeer::MtuOf(const SystemAddress& target)
{
    CriticalSectionLock table(m_remotes.Lock());
    RemoteSystem* remote = target.IsUnassigned() ? nullptr : FindRemote(target, true);
    return remote == nullptr ? static_cast<int>(kDefaultMtu) : static_cast<int>(remote->mtu);
}

unsigned P2PPeer::GetLocalAddressCount()
{
    // While stopped, the address list is reloaded on every call.
    if (!IsRunning())
        LoadLocalAddresses();
    return m_localAddresses.Count();
}

const char* P2PPeer::GetLocalAddressText(unsigned index)
{
    // One buffer per thread: the returned text stays valid until this thread's next call. An index
    // out of range gives an empty string.
    static thread_local char text[kAddressTextSize];
    text[0] = '\0';
    if (index >= kInternalAddressCount)
        return text;
    m_localAddresses.Text(index, text, sizeof text);
    return text;
}

bool P2PPeer::IsLocalAddressText(const char* ip)
{
    if (ip == nullptr || *ip == '\0')
        return false;
    // These two texts count as local without a lookup.
    if (std::strcmp(ip, "127.0.0.1") == 0 || std::strcmp(ip, "localhost") == 0)
        return true;
    return m_localAddresses.ContainsText(ip);
}

void P2PPeer::RebindGuidAddress(const P2PNetGUID& guid, const SystemAddress& address)
{
    QueuedCommand command;
    // Carried out by the update thread when it takes the command.
    command.kind = QueuedCommand::Kind::ChangeAddress;
    command.target = PeerTarget(guid, address);
    m_commands.Push(std::move(command));
}

void P2PPeer::HoldIncoming(const PeerTarget& target, bool hold)
{
    QueuedCommand command;
    command.kind = QueuedCommand::Kind::Hold;
    command.target = target;
    // The command's broadcast field carries the hold flag.
    command.broadcast = hold;
    m_commands.Push(std::move(command));
    // A release lets data in again: the NAK of what was dropped should leave without a round's wait.
    if (!hold)
        m_updateEvent.set();
}

PlatformSocket* P2PPeer::QuerySocket(const PeerTarget& target)
{
    std::vector<PlatformSocket*> sockets;
    QuerySocketsOf(target, false, kSocketQueryLimitMs, sockets);
    return sockets.empty() ? nullptr : sockets.front();
}

void P2PPeer::QuerySockets(std::vector<PlatformSocket*>& sockets)
{
    QuerySocketsOf(PeerTarget(), true, platform::kInfinite, sockets);
}

void P2PPeer::QuerySocketsOf(const PeerTarget& target, bool all, int limitMs,
                             std::vector<PlatformSocket*>& sockets)
{
    sockets.clear();
    // From a round, or with the peer stopped, the answer is read directly. Otherwise the query is
    // queued and this thread waits for the update thread's answer.
    if (!IsRunning() || InUpdateRound()) {
        // Not running, or asked from inside an update round: nothing can change the socket
        // list under us.
        if (all) {
            m_sockets.List(sockets);
        } else {
            CriticalSectionLock table(m_remotes.Lock());
            RemoteSystem* remote = FindRemote(target, true);
            if (remote != nullptr && remote->socket != nullptr)
                sockets.push_back(remote->socket);
        }
        return;
    }
    QueuedCommand command;
    command.kind = QueuedCommand::Kind::SocketQuery;
    command.target = target;
    command.broadcast = all;
    command.queryId = m_socketQueries.NextTicket();
    const uint64_t ticket = command.queryId;
    m_commands.Push(std::move(command));
    m_updateEvent.set();
    // The update thread's answer, up to the limit, or nothing once that thread has ended.
    m_socketQueries.Await(ticket, limitMs, sockets);
}

void P2PPeer::FreeSocketList(std::vector<PlatformSocket*>& sockets)
{
    // The list only holds pointers to the peer's sockets. Clearing it frees no socket.
    sockets.clear();
}

// ---- Statistics --------------------------------------------------------------------------------

bool P2PPeer::SlotStatistics(int index, ReliabilityStatistics* out)
{
    return m_remotes.StatisticsAt(index, out);
}

ReliabilityStatistics* P2PPeer::LinkStatistics(const SystemAddress& address, ReliabilityStatistics* out)
{
    // One record per calling thread: two threads asking at once never write into each other's.
    thread_local ReliabilityStatistics shared;
    // A stopped peer, or an address with no slot, returns null.
    if (!IsRunning())
        return nullptr;
    ReliabilityStatistics* result = out != nullptr ? out : &shared;
    // An unassigned address asks for the totals over all links.
    if (address.IsUnassigned()) {
        *result = m_remotes.TotalStatistics();
        return result;
    }
    CriticalSectionLock table(m_remotes.Lock());
    RemoteSystem* remote = FindRemote(address, true);
    if (remote == nullptr)
        return nullptr;
    *result = remote->reliabilityLayer.GetStatistics();
    return result;
}

void P2PPeer::AllStatistics(std::vector<SystemAddress>& addresses, std::vector<P2PNetGUID>& guids,
                            std::vector<ReliabilityStatistics>& statistics)
{
    addresses.clear();
    guids.clear();
    statistics.clear();
    m_remotes.AllStatistics(addresses, guids, statistics);
}

// ---- Raw datagrams -----------------------------------------------------------------------------

void P2PPeer::NotifyRawReceive(const uint8_t* data, unsigned length, const SystemAddress& sender)
{
    // Plug-ins get the datagram's length in bits.
    m_plugins.Snapshot()->ForEach([&](PeerPlugin* plugin) { plugin->OnRawReceive(data, length * 8, sender); });
}

// ---- Socket events (receive threads) -----------------------------------------------------------

RecvBuffer* P2PPeer::TakeBuffer()
{
    // Receive threads take their buffers from the peer's pool, and ReturnBuffer puts them back.
    return m_receiveBuffers.Take();
}

void P2PPeer::ReturnBuffer(RecvBuffer* buffer)
{
    m_receiveBuffers.Return(buffer);
}

void P2PPeer::OnDatagram(RecvBuffer* buffer)
{
    if (buffer != nullptr)
        OnDatagrams(&buffer, 1);
}

void P2PPeer::OnDatagrams(RecvBuffer* const* buffers, int count)
{
    // A round takes every queued datagram. This thread runs it when no other round is on its way;
    // otherwise the first datagram of a burst wakes the update thread, as the running round may
    // have read the queue already. (Later ones find the queue taken care of: its first datagram
    // did either.)
    const bool first = m_receiveBuffers.Queue(buffers, count);
    if (!RunRoundOnReceiveThread() && first)
        m_updateEvent.set();
}

} // namespace P2PNet
