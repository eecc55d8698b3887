// The UDP peer: sockets, remote-system table, handshake, update thread and the application's
// packet queue. See P2PPeerInterface.h for the operations.
//
// New state goes into a room, not into this class: a room is a class of its own (own .h/.cpp)
// that holds one concern, guards it with its own lock (or says why it needs none) and names in
// its header what it guards and which threads use it. This class holds only what ties the rooms
// together: the round's own state, the connection attempts, and the update thread.
//
// Threads:
//  - an update round handles received datagrams, queued commands, connection requests and the
//    per-connection reliability work; rounds run one at a time (m_roundLock), and only a round
//    changes the remote-system table (RemoteTable), under the table's lock, which query
//    operations take to read whole values. What plug-ins are told of the network (datagrams,
//    messages, acknowledgements) they are told in rounds: on the peer's own threads, never two
//    at once;
//  - one receive thread per socket ("P2PNetRecv") queues the datagrams it has read (OnDatagrams)
//    and runs a round for them itself when no round is on its way and the peer runs; otherwise
//    it wakes the update thread;
//  - the update thread ("P2PPeerUpdate") runs a round when woken (commands, datagrams a busy
//    round left) and on its timers (resends, pings, time-outs, delayed acknowledgements), and
//    calls the cycle hook before each of its rounds;
//  - callers of the public operations, which only touch the locked rooms (UpdateCycle aside,
//    which runs a round on the caller's thread), except that an application's Immediate send to
//    a connected remote, with nothing queued before it and no round on its way, is handed to its
//    reliability layer and sent on the caller's thread, under the round lock (SendOnCallerThread):
//    the plug-ins' notices of what that sending does (message traces, layer notices, raw sends)
//    then come on that thread, still never two rounds at once.
//
// The rooms: SocketSet (the sockets and the sends through them), RemoteTable (the remote-system
// table), CommandQueue (work queued for the round), PeerSettings (values the application sets),
// BanList (ban and exception lists), LocalAddresses (our own addresses), PacketQueue (packets
// waiting for Receive; two locks, see its header), PluginSet (the plug-ins), ReceiveBuffers
// (datagrams waiting for a round), SocketQueries (socket questions to the update thread),
// UpdateThreadEvents (the update thread's start, end and open slots) and PeerTestFaults (set
// through P2PPeerTestHooks.h). OutgoingBatch has no lock: the round's thread alone uses it, under
// m_roundLock.
//
// Lock order: a thread holding one of these takes only those below it, never one above.
//   SocketSet's lock  the sockets: shared by operations that send, exclusive in Start and Stop
//                     (never while binding: a bind may wait before its second try)
//   m_roundLock       one update round at a time (never held together with the sockets' lock
//                     exclusively: Stop waits for a receive thread's round before it takes that
//                     lock to end those threads)
//   RemoteTable's lock  the remote-system table; recursive, as plug-ins called under it may query
//   m_connectionLock  the connection attempts
//   leaves            the other rooms' locks (CommandQueue, PeerSettings, BanList, ...): nothing
//                     is locked under them (PacketQueue's two aside, taken in its own order), and
//                     no plug-in or socket is called under them.
#pragma once

#include "BanList.h"
#include "CommandQueue.h"
#include "LocalAddresses.h"
#include "MessageIdentifiers.h"
#include "OutgoingBatch.h"
#include "P2PPeerInterface.h"
#include "PacketQueue.h"
#include "PeerSettings.h"
#include "PeerTestFaults.h"
#include "PlatformSocket.h"
#include "PlatformThread.h"
#include "PluginSet.h"
#include "ReceiveBuffers.h"
#include "RemoteSystem.h"
#include "RemoteTable.h"
#include "SocketLibrary.h"
#include "SocketQueries.h"
#include "SocketSet.h"
#include "UpdateThreadEvents.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace P2PNet {

// ---- Offline messages: pure functions, callable without a running peer -------------------------

enum class OfflineClass {
    NotOffline,  // for the reliability layer of a connected remote
    TooShort,    // 2 bytes or less: an offline message that is only shown to the plug-ins
    Offline,     // an offline message to handle
};

// Decides whether a datagram is an offline message by its first byte, its length and the
// offline marker (the ban check comes before and is the peer's).
OfflineClass ClassifyOfflineMessage(const uint8_t* data, unsigned length);

// The 8-byte token a first connection request carries, computed from the sender's GUID.
void ComputeHandshakeToken(uint64_t guid, uint8_t token[8]);

// MTU tried by the first request number `requestsMade` of an attempt of attemptCount requests:
// index requestsMade / max(1, attemptCount / 3), capped at 2, into {1472, 1200, 576}.
unsigned MtuForRequest(unsigned requestsMade, unsigned attemptCount, unsigned* mtuIndex = nullptr);

// An MTU learned from a remote, clamped to 576..1472.
unsigned ClampRemoteMtu(unsigned mtu);

inline constexpr unsigned kMtuSizes[3] = {1472, 1200, 576};
inline constexpr unsigned kMaximumMtu = 1472;
inline constexpr unsigned kMinimumMtu = 576;
inline constexpr uint64_t kHandshakeLimitMs = 10000;
// A slot taken on a confirmation (7) waits this long for the connection request (9).
inline constexpr uint64_t kUnverifiedLimitMs = 3000;
// Slots waiting for their connection request from one IP address at a time.
inline constexpr unsigned kUnverifiedPerAddress = 4;
// How long an answered open request (6 sent) lets a confirmation from that address take a slot,
// and how many such answers are remembered.
inline constexpr uint64_t kAnsweredRequestMs = 10000;
inline constexpr std::size_t kAnsweredRequestCount = 1024;

// ---- The peer ----------------------------------------------------------------------------------

class P2PPeer : public P2PPeerInterface, public SocketEventHandler {
public:
    P2PPeer();
    ~P2PPeer() override;
    P2PPeer(const P2PPeer&) = delete;
    P2PPeer& operator=(const P2PPeer&) = delete;

    StartResult Start(unsigned maxConnections, const SocketSpec* specs, unsigned specCount,
                      int threadPriority) override;
    void AddExemptPattern(const char* pattern) override;
    void RemoveExemptPattern(const char* pattern) override;
    bool MatchesExemptPattern(const char* text) override;
    void SetIncomingLimit(uint16_t count) override;
    uint16_t GetIncomingLimit() const override;
    unsigned CountConnected() override;
    void SetJoinPassword(const char* data, int length) override;
    void GetJoinPassword(char* data, int* length) override;
    ConnectResult Connect(const SystemAddress& target, const char* data, int dataLength,
                          const void* publicKey = nullptr, unsigned socketIndex = 0,
                          unsigned attemptCount = 12, unsigned intervalMs = 500,
                          uint32_t timeoutMs = 0) override;
    ConnectResult ConnectByHostText(const char* host, uint16_t port, const char* data, int dataLength,
                                    const void* publicKey = nullptr, unsigned socketIndex = 0,
                                    unsigned attemptCount = 12, unsigned intervalMs = 500,
                                    uint32_t timeoutMs = 0) override;
    ConnectResult ConnectThroughSocket(const char* host, uint16_t port, const char* data,
                                       int dataLength, PlatformSocket* socket,
                                       const void* publicKey = nullptr, unsigned attemptCount = 12,
                                       unsigned intervalMs = 500, uint32_t timeoutMs = 0) override;
    void Stop(unsigned blockMs, uint8_t orderingChannel = 0,
              SendPriority priority = SendPriority::Low) override;
    bool IsRunning() const override;
    bool ListConnectedAddresses(SystemAddress* addresses, unsigned short* count) override;
    uint32_t PeekReceiptCounter() override;
    uint32_t TakeReceiptNumber() override;
    uint32_t Send(const BitStream* stream, SendPriority priority, ReliabilityKind reliability,
                  uint8_t orderingChannel, const PeerTarget& target, bool broadcast,
                  uint32_t forceReceiptNumber = 0) override;
    uint32_t SendBytes(const char* data, int length, SendPriority priority,
                       ReliabilityKind reliability, uint8_t orderingChannel,
                       const PeerTarget& target, bool broadcast,
                       uint32_t forceReceiptNumber = 0) override;
    void LoopBackBytes(const char* data, int length) override;
    uint32_t SendGathered(const char** data, const int* lengths, int count, SendPriority priority,
                          ReliabilityKind reliability, uint8_t orderingChannel,
                          const PeerTarget& target, bool broadcast,
                          uint32_t forceReceiptNumber = 0) override;
    Packet* Receive() override;
    void SetDirectTaker(DirectTaker take) override;
    void UpdatePlugins() override;
    void ReleasePacket(Packet* packet) override;
    unsigned GetSlotCount() const override;
    void DropConnection(const PeerTarget& target, bool notify, uint8_t orderingChannel = 0,
                        SendPriority priority = SendPriority::Low) override;
    LinkState QueryLinkState(const PeerTarget& target) override;
    void CancelConnectRequest(const SystemAddress& target) override;
    int FindSlotIndex(const SystemAddress& address) override;
    SystemAddress SlotAddress(int index) override;
    P2PNetGUID SlotGuid(int index) override;
    void ListConnected(std::vector<SystemAddress>& addresses, std::vector<P2PNetGUID>& guids) override;
    void BanAddress(const char* ip, uint32_t ms) override;
    void UnbanAddress(const char* ip) override;
    void ClearBans() override;
    bool IsAddressBanned(const char* ip) override;
    void SetRejoinLimit(bool limit) override;
    bool PingHost(const char* host, uint16_t port, bool onlyIfAccepting,
                  unsigned socketIndex = 0) override;
    void PingConnected(const SystemAddress& target) override;
    int AveragePing(const PeerTarget& target) override;
    int LatestPing(const PeerTarget& target) override;
    int LowestPing(const PeerTarget& target) override;
    void SetKeepAlivePing(bool doPing) override;
    int64_t ClockOffset(const PeerTarget& target) override;
    void SetOfflineReply(const char* data, unsigned length) override;
    void GetOfflineReply(char** data, unsigned* length) override;
    SystemAddress GetInternalAddress(const SystemAddress& target, unsigned index = 0) override;
    void SetInternalAddress(const SystemAddress& address, unsigned index = 0) override;
    SystemAddress GetExternalAddress(const SystemAddress& target) override;
    P2PNetGUID GetOwnGuid() const override;
    SystemAddress GetBoundAddress(unsigned socketIndex = 0) override;
    void LoadLocalAddresses() override;
    P2PNetGUID GetGuidOfAddress(const SystemAddress& address) override;
    SystemAddress GetAddressOfGuid(const P2PNetGUID& guid) override;
    void SetLinkTimeout(uint32_t timeoutMs, const SystemAddress& target) override;
    uint32_t GetLinkTimeout(const SystemAddress& target) override;
    int MtuOf(const SystemAddress& target) override;
    unsigned GetLocalAddressCount() override;
    const char* GetLocalAddressText(unsigned index) override;
    bool IsLocalAddressText(const char* ip) override;
    void SetReplyAddressChangeAllowed(bool allow) override;
    void SendAdvertisement(const char* host, uint16_t port, const char* data, int length,
                           unsigned socketIndex = 0) override;
    void SetSplitProgressStep(int step) override;
    int GetSplitProgressStep() const override;
    void SetUnreliableLifetime(uint32_t ms) override;
    // How every connection acknowledges and answers acknowledgements (ReliabilityLayer.h);
    // AckRule::EndOfRound unless set. Applies to open connections and new ones; both ends may
    // use different rules.
    void SetAckRule(AckRule rule);
    AckRule GetAckRule() const { return m_settings.ackRule; }
    // Milliseconds a slot that got the remote's close notice waits for the remote to acknowledge
    // data of its own once nothing more arrives (1000 by default): a closing remote drops its
    // slot as soon as its notice is acknowledged, after which nothing of ours is acknowledged.
    void SetCloseGrace(uint32_t ms) { m_settings.closeGraceMs = ms; }
    void SendTtlProbe(const SystemAddress& target, int ttl, unsigned socketIndex = 0) override;
    void SendTtlProbe(const char* host, uint16_t port, int ttl, unsigned socketIndex = 0) override;
    void AddPlugin(PeerPlugin* plugin) override;
    void RemovePlugin(PeerPlugin* plugin) override;
    void QueuePacket(Packet* packet, bool pushAtHead) override;
    void RebindGuidAddress(const P2PNetGUID& guid, const SystemAddress& address) override;
    void HoldIncoming(const PeerTarget& target, bool hold) override;
    Packet* NewPacket(unsigned bytes) override;
    PlatformSocket* QuerySocket(const PeerTarget& target) override;
    void QuerySockets(std::vector<PlatformSocket*>& sockets) override;
    void FreeSocketList(std::vector<PlatformSocket*>& sockets) override;
    void WriteOutOfBandHeader(BitStream* stream) override;
    void SetCycleHook(CycleHook hook, void* userData) override;
    void SetHookPointer(void* pointer) override;
    void SetBitsPerSecondLimit(int bitsPerSecond) override;
    bool SlotStatistics(int index, ReliabilityStatistics* out) override;
    ReliabilityStatistics* LinkStatistics(const SystemAddress& address,
                                          ReliabilityStatistics* out = nullptr) override;
    void AllStatistics(std::vector<SystemAddress>& addresses, std::vector<P2PNetGUID>& guids,
                       std::vector<ReliabilityStatistics>& statistics) override;
    unsigned PendingPacketCount() override;
    void UpdateCycle() override;
    bool SendRawTo(const SystemAddress& target, const char* data, int length,
                   unsigned socketIndex = 0) override;
    bool SendRawToHost(const char* host, uint16_t port, const char* data, int length,
                       unsigned socketIndex = 0) override;

    // SocketEventHandler: called on a socket's receive thread; OnDatagrams may run a round there.
    void OnDatagram(RecvBuffer* buffer) override;
    void OnDatagrams(RecvBuffer* const* buffers, int count) override;
    void ReturnBuffer(RecvBuffer* buffer) override;
    RecvBuffer* TakeBuffer() override;
    // How long Start waits for the new update thread to run before it gives up.
    static constexpr int kThreadStartLimitMs = 10000;

private:
    struct RequestedConnection {
        SystemAddress target;
        uint64_t nextRequestTime = 0;  // ms
        unsigned requestsMade = 0;
        unsigned requestsSent = 0;     // first requests that actually left
        uint64_t firstRequestUs = 0;   // when the first of them left
        unsigned attemptCount = 0;
        unsigned intervalMs = 0;
        unsigned socketIndex = 0;
        PlatformSocket* socket = nullptr;  // when given directly
        std::vector<uint8_t> data;
        uint32_t timeoutMs = 0;
        int action = 1;  // 1 = connect
    };

    friend class P2PPeerTestHooks;

    // ---- update cycle (P2PPeerUpdate.cpp): the round's thread, m_roundLock held, where not said ----
    // The update thread's body.
    void UpdateThreadMain();
    // A round on the calling thread, once the round lock is had; RunRoundLocked with it held.
    void RunUpdateRound();
    void RunRoundLocked();
    // Receive thread, datagrams just queued: runs a round for them when the round is free and the
    // peer runs; false when it did not (the caller then wakes the update thread).
    bool RunRoundOnReceiveThread();
    // After a round off the update thread: wakes that thread when the round set a deadline
    // (m_nextAckDueMicros) before the thread's planned wake-up.
    void WakeForDeadline();
    // Whether a connection's data is held back: by the application's wish, or while the packets
    // waiting for Receive are too many.
    bool IsHeld(const RemoteSystem& remote) const { return remote.heldByApplication || m_packets.IsFull(); }
    void ProcessReceivedDatagram(const uint8_t* data, unsigned length, const SystemAddress& sender,
                                 PlatformSocket* socket, uint64_t timeReadMicros);
    // One datagram handled as a round of its own on the calling thread (P2PPeerTestHooks).
    void ProcessDatagramAsRound(const uint8_t* data, unsigned length, const SystemAddress& sender);
    void ExecuteCommands(uint64_t nowMs);
    void ExecuteCommand(QueuedCommand& command);
    void ProcessConnectionRequests(uint64_t nowMs);
    void UpdateRemoteSystems(uint64_t nowMs, uint64_t nowMicros);
    enum class MessageOutcome { Continue, StopForThisRound, SlotClosed };
    // Handles one complete message of remote; takes over data.
    MessageOutcome HandleConnectedMessage(RemoteSystem& remote, LayerMessage& message,
                                          uint64_t nowMs);
    void HandleConnectionRequest(RemoteSystem& remote, const uint8_t* data, unsigned bytes,
                                 uint64_t nowMs);
    void SendJoinAccepted(RemoteSystem& remote, uint64_t requestTime, uint64_t nowMs);

    // ---- handshake (P2PPeerHandshake.cpp), the round's thread ----
    // True when the datagram was handled; *isOffline set when it is an offline message.
    bool HandleOfflineDatagram(const uint8_t* data, unsigned length, const SystemAddress& sender,
                               PlatformSocket* socket, uint64_t timeReadMicros, bool* isOffline);
    // Appends the application's offline reply (SetOfflineReply), if any.
    void WriteOfflineReply(BitStream& out);
    // Any thread: host (a numeric text or a host name) and port as an address for socket
    // socketIndex's family. A name is looked up on the calling thread with no lock held, so the
    // peer may have stopped meanwhile: the caller looks again under the sockets' lock. False for a
    // null host, no such socket, or a name that does not resolve.
    bool LookUpHost(const char* host, uint16_t port, unsigned socketIndex, SystemAddress& target);
    void HandleOpenRequest(const uint8_t* data, unsigned length, const SystemAddress& sender,
                           PlatformSocket* socket);
    void HandleOpenReply(const uint8_t* data, unsigned length, const SystemAddress& sender,
                         PlatformSocket* socket);
    void HandleOpenConfirm(const uint8_t* data, unsigned length, const SystemAddress& sender,
                           PlatformSocket* socket);
    void HandleOpenConfirmReply(const uint8_t* data, unsigned length, const SystemAddress& sender,
                                PlatformSocket* socket);
    void HandleRefusal(const uint8_t* data, unsigned length, const SystemAddress& sender);
    // Sends the next first request of rc; false when the attempt has ended (caller frees it). An
    // attempt that ran out adds its target to failed, for ID_JOIN_FAILED.
    bool SendOpenRequest(RequestedConnection& rc, uint64_t nowMs, std::vector<SystemAddress>& failed);

    // ---- start, stop, connect, send (P2PPeer.cpp) ----
    // Marks the calling thread as running this peer's update round (the hash lookups and the
    // immediate sends are for the round's thread only).
    class RoundScope {
    public:
        explicit RoundScope(P2PPeer* peer);
        ~RoundScope();
    private:
        P2PPeer* m_peer;
        const P2PPeer* m_previous;
    };
    bool InUpdateRound() const;
    // Hands the packets the round made so far to the application's queue; with `direct`, those
    // the direct taker takes first go to it instead (a receive round on the peer's own thread).
    void PublishRoundPackets(bool direct = false);
    // The plug-in lists, for the round's thread: a snapshot kept from round to round and taken
    // again only when a plug-in was added or removed, so that each received message costs no
    // lock and no reference count of the plug-in set.
    const PluginLists& RoundPlugins();
    // The plug-in lists for Receive: a snapshot each application thread keeps from call to call
    // and takes again only when a plug-in was added or removed, or the thread reads another peer.
    const PluginLists& ReceivePlugins();
    ConnectResult QueueConnection(const SystemAddress& target, const char* data, int dataLength,
                                  unsigned socketIndex, PlatformSocket* socket, unsigned attemptCount,
                                  unsigned intervalMs, uint32_t timeoutMs);
    uint32_t SendBits(const uint8_t* data, uint32_t bits, SendPriority priority,
                      ReliabilityKind reliability, uint8_t orderingChannel, const PeerTarget& target,
                      bool broadcast, uint32_t forceReceiptNumber, bool mayLoopBack);
    void QuerySocketsOf(const PeerTarget& target, bool all, int limitMs,
                        std::vector<PlatformSocket*>& sockets);

    // ---- remote-system table (RemoteTable.h; what the peer adds, P2PPeer.cpp) ----
    // Lookups; `activeOnly` restricts to active slots. In a round the hash serves.
    RemoteSystem* FindRemote(const SystemAddress& address, bool activeOnly)
    {
        return m_remotes.Find(address, activeOnly, InUpdateRound());
    }
    RemoteSystem* FindRemote(const P2PNetGUID& guid, bool activeOnly) { return m_remotes.Find(guid, activeOnly); }
    RemoteSystem* FindRemote(const PeerTarget& target, bool activeOnly)
    {
        return m_remotes.Find(target, activeOnly, InUpdateRound());
    }
    // Connected slots the remote opened; none while stopping.
    unsigned CountIncomingConnections() const;
    // Takes a slot for address, with its sender; *tooRecent is set when refused for connecting
    // too often (SetRejoinLimit).
    RemoteSystem* TakeSlot(const SystemAddress& address, const P2PNetGUID& guid, unsigned mtu,
                           PlatformSocket* socket, bool* tooRecent, uint64_t nowMs);
    // Immediate send through the reliability layer (the round's thread only).
    // ownedData (when given) holds data and may be taken over by the one connection it goes to.
    bool SendImmediate(const uint8_t* data, uint32_t bits, SendPriority priority,
                       ReliabilityKind reliability, uint8_t orderingChannel,
                       const PeerTarget& target, bool broadcast, uint32_t receipt, uint64_t nowMicros,
                       std::vector<uint8_t>* ownedData = nullptr);
    // Hands a message to one remote's reliability layer (the table's lock held); false when the
    // layer refused it.
    bool SendToRemote(RemoteSystem& remote, const uint8_t* data, uint32_t bits, SendPriority priority,
                      ReliabilityKind reliability, uint8_t orderingChannel, uint32_t receipt, uint64_t nowMicros,
                      std::vector<uint8_t>* ownedData);
    // Fills in a send command and queues it, waking the update thread as the priority asks. An
    // application's Immediate send to one connected remote goes out at once on the calling
    // thread instead when nothing is queued before it and no round is on its way
    // (SendOnCallerThread).
    void PushSendCommand(QueuedCommand command, uint32_t bits, SendPriority priority,
                         ReliabilityKind reliability, uint8_t orderingChannel, const PeerTarget& target,
                         bool broadcast, uint32_t receipt, bool setState, RemoteSystemState state,
                         bool fromApplication = false);
    // A round of one connection's sending on the caller's thread, for the send command: it takes
    // the round lock without waiting, and only when no command waits and the caller is not in a
    // round itself. False when it did not run (the command is then queued as usual).
    bool SendOnCallerThread(QueuedCommand& command);
    // Queues a send command with data the command takes over; any thread.
    void QueueSendOwned(std::vector<uint8_t> data, uint32_t bits, SendPriority priority,
                        ReliabilityKind reliability, uint8_t orderingChannel, const PeerTarget& target,
                        bool broadcast, uint32_t receipt, bool fromApplication = false);
    // Queues a send command; any thread.
    void QueueSend(const uint8_t* data, uint32_t bits, SendPriority priority,
                   ReliabilityKind reliability, uint8_t orderingChannel, const PeerTarget& target,
                   bool broadcast, uint32_t receipt, bool setState = false,
                   RemoteSystemState state = RemoteSystemState::NoAction, bool fromApplication = false);
    // Closes a connection (see the remote-system table rules); immediate forms on the update
    // thread only.
    void CloseConnectionInternal(const PeerTarget& target, bool notify, bool immediate,
                                 uint8_t orderingChannel, SendPriority priority);
    // Open requests answered lately (the round's thread): only their senders' confirmations take a
    // slot.
    void NoteAnsweredRequest(const SystemAddress& sender, uint64_t nowMs);
    bool WasAnsweredLately(const SystemAddress& sender, uint64_t nowMs) const;
    // Sends the confirmation (7) of an open request to target: the agreed MTU, with the cookie
    // when the responder asked for security.
    void SendOpenConfirm(PlatformSocket* socket, const SystemAddress& target, unsigned mtu, bool security,
                         uint32_t cookie);
    // True when a closing slot may go now (the round's thread, table lock held).
    bool ClosingSlotIsDone(RemoteSystem& remote, uint64_t nowMs) const;
    void SendConnectedPing(const SystemAddress& target, bool immediate);
    bool IsLoopbackTarget(const PeerTarget& target) const;

    // ---- packets and datagrams ----
    // A packet with a copy of data, source set, pushed at the tail of the packet queue.
    void PushPacket(const uint8_t* data, unsigned bytes, const SystemAddress& source,
                    const P2PNetGUID& guid, bool generatedLocally);
    void PushOneBytePacket(uint8_t id, const SystemAddress& source, const P2PNetGUID& guid);
    void NotifyRawReceive(const uint8_t* data, unsigned length, const SystemAddress& sender);
    void ShiftTimestamp(Packet* packet);

    // ---- state: a room's, or written under the named lock, or by the round's thread only ----
    std::atomic<bool> m_endThreads{true};
    P2PNetGUID m_myGuid;
    // Tells this peer from every other one made in the process, and from one made later at the
    // same address.
    const uint64_t m_instanceId;
    struct AnsweredRequest {
        SystemAddress address;
        uint64_t timeMs = 0;
    };
    std::deque<AnsweredRequest> m_answeredRequests; // the round's thread only, oldest first
    // Systems whose answer (6) to an open request of ours came within kAnsweredRequestMs: they
    // may still take a confirmation from us on the strength of that answer, whose MTU may be
    // smaller than the next request's, so a request to them waits for its own answer before it
    // is confirmed. The round's thread only, oldest first.
    std::deque<AnsweredRequest> m_answersHeard;
    // The next receipt number: 1 after Start, never 0.
    std::atomic<uint32_t> m_receiptCounter{1};
    // Set by Stop: closes asked for then are moot, and no incoming connection counts.
    std::atomic<bool> m_stopping{false};

    // The rooms (see the top of this file). Declared before the sockets and the update thread,
    // which use them, so that they outlive both.
    PeerSettings m_settings;
    BanList m_banList;
    LocalAddresses m_localAddresses;
    PacketQueue m_packets;
    PluginSet m_plugins;
    ReceiveBuffers m_receiveBuffers;  // the sockets' receive threads fill them
    SocketQueries m_socketQueries;
    UpdateThreadEvents m_threadEvents;
    PeerTestFaults m_testFaults;      // the datagram hook of every socket
    RemoteTable m_remotes;
    CommandQueue m_commands;

    SocketLibraryRef m_socketLibrary;

    // Serialises update rounds (the update thread, the receive threads and UpdateCycle callers).
    std::mutex m_roundLock;
    std::atomic<uint64_t> m_roundsBegun{0}; // for P2PPeerTestHooks
    // Datagrams written by the reliability layers in the current round (under m_roundLock).
    OutgoingBatch m_outgoing;
    // The sockets; their senders fill m_outgoing.
    SocketSet m_sockets{m_outgoing, m_plugins};
    // RoundPlugins' snapshot and the plug-in set's version it was taken at, and the snapshots it
    // replaced in the current round (under m_roundLock).
    std::shared_ptr<const PluginLists> m_roundPlugins;
    uint64_t m_roundPluginsVersion = 0;
    std::vector<std::shared_ptr<const PluginLists>> m_retiredRoundPlugins;
    // Packets the current round made for the application, handed to m_packets together once its
    // received messages are handled, or at the latest when the round ends (under m_roundLock).
    std::vector<Packet*> m_roundPackets;
    // The application's taker of packets on the round's thread (under m_roundLock).
    DirectTaker m_directTaker;
    // Earliest deadline of any connection (NowMicros) for a delayed acknowledgement or the rest
    // of a burst the burst limit held back; 0 when none.
    std::atomic<uint64_t> m_nextAckDueMicros{0};
    // When the update thread will wake on its own (NowMicros) while it waits; 0 while it runs.
    std::atomic<uint64_t> m_updateWakeMicros{0};

    // Connection attempts not answered yet: under m_connectionLock.
    std::mutex m_connectionLock;
    std::deque<RequestedConnection> m_requestedConnections;

    // Wakes the update thread before its round's time is up.
    platform::AutoResetEvent m_updateEvent;

    platform::Thread m_updateThread;
};

} // namespace P2PNet
