/*
 * Implements a session's state and its per-channel queues. Send queues count written bytes by
 * receipt until `acknowledge` removes them, and receive queues are created lazily with the owner's
 * limit. `deliver` appends received data and, when a queue becomes full, `updateHold` and
 * `applyHold` recompute the channel bits and tell the owner through `holdLink` only when the
 * session as a whole starts or stops holding. The housekeeping pass calls `checkStalls` to turn
 * long-unread full channels to shedding. `fail` and `clearQueues` release any held link, and
 * `receiveQueue` is always called before `m_holdMutex` is taken, never while it is held.
 */
#include "P2PConnection.h"

#include "P2PClient.h"

#include <new>

void SendQueue::add(uint32_t receipt, uint32_t length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Records are appended newest last, and the pending total grows by each length.
    m_records.push_back({length, receipt});
    m_pending += length;
}

bool SendQueue::acknowledge(uint32_t receipt)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The search runs from the newest record. With duplicate receipts, each call removes only the
    // newest match, and `std::next(it).base()` names that element for `erase`.
    for (auto it = m_records.rbegin(); it != m_records.rend(); ++it) {
        if (it->receipt != receipt)
            continue;
        m_pending -= it->length;
        m_records.erase(std::next(it).base());
        return true;
    }
    return false;
}

void SendQueue::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.clear();
    m_pending = 0;
}

uint32_t SendQueue::pending() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending;
}

P2PConnection::P2PConnection(P2PClient& owner, int32_t handle, const std::string& deviceId)
    : m_owner(owner)
    , m_handle(handle)
    , m_remoteAddress(P2PNet::UNASSIGNED_SYSTEM_ADDRESS)
    , m_remoteGuid(P2PNet::UNASSIGNED_P2PNET_GUID)
    , m_punchedAddress(P2PNet::UNASSIGNED_SYSTEM_ADDRESS)
    , m_relayAddress(P2PNet::UNASSIGNED_SYSTEM_ADDRESS)
    , m_lanAddress(P2PNet::UNASSIGNED_SYSTEM_ADDRESS)
    , m_deviceId(deviceId.substr(0, 63))
{
}

P2PConnection::~P2PConnection()
{
    // The connect wait is closed before readers are woken, so every waiter returns.
    m_connectWakeup.close();
    wakeReaders();
}

std::string P2PConnection::deviceId() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_deviceId;
}

P2PNet::P2PNetGUID P2PConnection::remoteGuid() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_remoteGuid;
}

P2PNet::SystemAddress P2PConnection::remoteAddress() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_remoteAddress;
}

P2PNet::SystemAddress P2PConnection::relayAddress() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_relayAddress;
}

void P2PConnection::setRemoteAddress(const P2PNet::SystemAddress& address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_remoteAddress = address;
}

void P2PConnection::fail(int32_t error, int32_t state)
{
    // The state and error are stored first, so that readers woken at the end see the failure.
    m_state.store(state);
    m_error.store(error);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_remoteAddress = P2PNet::UNASSIGNED_SYSTEM_ADDRESS;
        // The GUID is kept only when assigned, so a second failure keeps the link GUID forgotten
        // by the first.
        if (m_remoteGuid != P2PNet::UNASSIGNED_P2PNET_GUID)
            m_failedLinkGuid = m_remoteGuid;
        m_remoteGuid = P2PNet::UNASSIGNED_P2PNET_GUID;
        m_peerNatType = 5;
    }
    m_role.store(2);
    clearQueues();
    wakeReaders();
}

void P2PConnection::clearQueues()
{
    {
        // The queues are emptied under the creation lock, which is released before the hold lock
        // is taken, in keeping with the lock order.
        std::lock_guard<std::mutex> lock(m_queuesMutex);
        for (auto& queue : m_receive)
            if (queue)
                queue->clear();
        for (auto& queue : m_send)
            if (queue)
                queue->clear();
    }
    std::lock_guard<std::mutex> hold(m_holdMutex);
    // A held link is released before the bits are reset, and the watch is reset with them.
    if (holding())
        m_owner.holdLink(m_heldLink, false);
    m_fullChannels = 0;
    m_stalledChannels = 0;
    m_watchedChannels = 0;
    m_heldLink = P2PNet::PeerTarget();
}

void P2PConnection::wakeReaders()
{
    std::lock_guard<std::mutex> lock(m_queuesMutex);
    for (auto& queue : m_receive)
        if (queue)
            queue->wakeAll();
}

DataList* P2PConnection::receiveQueue(int channel)
{
    // An out-of-range channel gives null. When allocation fails the slot stays empty and a later
    // call tries again.
    if (channel < 0 || channel >= kChannelCount)
        return nullptr;
    std::lock_guard<std::mutex> lock(m_queuesMutex);
    auto& queue = m_receive[static_cast<std::size_t>(channel)];
    if (!queue)
        queue.reset(new (std::nothrow) DataList(m_owner.ReceiveQueueLimit()));
    return queue.get();
}

SendQueue* P2PConnection::sendQueue(int channel)
{
    if (channel < 0 || channel >= kChannelCount)
        return nullptr;
    std::lock_guard<std::mutex> lock(m_queuesMutex);
    auto& queue = m_send[static_cast<std::size_t>(channel)];
    if (!queue)
        queue.reset(new (std::nothrow) SendQueue());
    return queue.get();
}

bool P2PConnection::deliver(int channel, const uint8_t* data, std::size_t length, std::vector<uint8_t>* buffer)
{
    DataList* queue = receiveQueue(channel);
    if (!queue)
        return false;
    // This tests whether `data` is the tail of the buffer. With a buffer of 100 bytes and a length
    // of 40, `data` at offset 60 lets the queue take the buffer from offset 60; otherwise the
    // bytes are copied.
    const bool atEnd = buffer && length <= buffer->size() && data == buffer->data() + (buffer->size() - length);
    bool becameFull = false;
    const bool queued = atEnd ? queue->adopt(*buffer, buffer->size() - length, &becameFull)
                              : queue->append(data, length, &becameFull);
    if (!queued)
        return false;
    // The hold is updated only when this append made the queue full.
    if (becameFull)
        updateHold(channel);
    return true;
}

void P2PConnection::updateHold(int channel)
{
    DataList* queue = receiveQueue(channel);
    if (!queue)
        return;
    // The queue's own state decides, read under the hold lock: whichever of the appender, the
    // reader and the stall check comes last sets the hold as the queue now is.
    std::lock_guard<std::mutex> hold(m_holdMutex);
    applyHold(channel, *queue);
}

void P2PConnection::applyHold(int channel, const DataList& queue)
{
    const uint32_t bit = 1u << channel;
    const bool before = holding();
    // Both bits are recomputed from the queue itself, whatever state they held before.
    m_fullChannels = queue.full() ? m_fullChannels | bit : m_fullChannels & ~bit;
    m_stalledChannels = queue.shedding() ? m_stalledChannels | bit : m_stalledChannels & ~bit;
    // Whatever changed, the channel's stall watch starts again.
    m_watchedChannels &= ~bit;
    const bool now = holding();
    // The owner is told only when the session's overall hold changes. For example, when channel 3
    // fills while channel 5 is already full, nothing is sent.
    if (before == now)
        return;
    if (now) {
        // Relayed by a server, the session's data comes over the link to that server.
        std::lock_guard<std::mutex> lock(m_mutex);
        // The link is chosen when the hold starts and kept, so the release goes to the same link
        // even if the role or addresses change later.
        m_heldLink = m_role.load() == 3 ? P2PNet::PeerTarget(m_relayAddress) : P2PNet::PeerTarget(m_remoteGuid);
    }
    m_owner.holdLink(m_heldLink, now);
}

uint32_t P2PConnection::checkStalls(uint64_t nowMs, uint64_t stallMs)
{
    uint32_t candidates;
    {
        std::lock_guard<std::mutex> hold(m_holdMutex);
        // This is only a snapshot. Each candidate is checked again under the lock, since its state
        // may have changed.
        candidates = m_fullChannels & ~m_stalledChannels;
    }
    uint32_t stalled = 0;
    for (int channel = 0; candidates != 0 && channel < kChannelCount; ++channel) {
        const uint32_t bit = 1u << channel;
        if ((candidates & bit) == 0)
            continue;
        // Taken before the hold lock (the queues' creation lock is never held with it); a full
        // channel's queue exists.
        DataList* queue = receiveQueue(channel);
        if (!queue)
            continue;
        std::lock_guard<std::mutex> hold(m_holdMutex);
        if ((m_fullChannels & bit) == 0 || (m_stalledChannels & bit) != 0)
            continue;
        const uint64_t reads = queue->reads();
        const std::size_t index = static_cast<std::size_t>(channel);
        // The first sighting records the reads count and the time, and a new read or a clock that
        // went back restarts the watch. Example with a limit of 5000: first seen at 10000 with 7
        // reads and still 7 at 15000, so the channel turns if `shedIfUnread(7)` succeeds.
        if ((m_watchedChannels & bit) == 0 || reads != m_readsSeen[index] || nowMs < m_readsSeenAt[index]) {
            m_watchedChannels |= bit;
            m_readsSeen[index] = reads;
            m_readsSeenAt[index] = nowMs;
            continue;
        }
        // The queue turns only if still unread: a read that came since keeps it holding.
        if (nowMs - m_readsSeenAt[index] < stallMs || !queue->shedIfUnread(reads))
            continue;
        applyHold(channel, *queue);
        stalled |= bit;
    }
    return stalled;
}

uint32_t P2PConnection::fullChannels() const
{
    std::lock_guard<std::mutex> hold(m_holdMutex);
    return m_fullChannels;
}

uint32_t P2PConnection::stalledChannels() const
{
    std::lock_guard<std::mutex> hold(m_holdMutex);
    return m_stalledChannels;
}

uint32_t P2PConnection::readableBytes(int channel)
{
    std::lock_guard<std::mutex> lock(m_queuesMutex);
    // The channel must lie in 0 to 15; unlike `receiveQueue`, this method has no range test.
    const auto& queue = m_receive[static_cast<std::size_t>(channel)];
    return queue ? queue->bytes() : 0;
}

uint32_t P2PConnection::pendingBytes(int channel)
{
    std::lock_guard<std::mutex> lock(m_queuesMutex);
    const auto& queue = m_send[static_cast<std::size_t>(channel)];
    return queue ? queue->pending() : 0;
}

bool P2PConnection::acknowledge(uint32_t receipt)
{
    std::lock_guard<std::mutex> lock(m_queuesMutex);
    // Channels are searched from 0 upward, and the first match wins.
    for (auto& queue : m_send)
        if (queue && queue->acknowledge(receipt))
            return true;
    return false;
}

void P2PConnection::expireRelayRequest(uint64_t nowMs)
{
    uint64_t deadline;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        deadline = m_relayRequestDeadline;
    }
    int32_t expected = kRelayRequested;
    // Only a requested relay expires, and only once now is strictly past the deadline. A known or
    // absent relay is left unchanged.
    if (nowMs > deadline)
        m_relayState.compare_exchange_strong(expected, kRelayNone);
}
