/*
 * Runs one connection's reliable-datagram layer. Send splits a message too large for one datagram
 * and queues it on a priority heap. Update's SendRound packs due resends and queued messages into
 * datagrams. Reliable messages then wait in the resend ring and resend buffer until an ACK,
 * matched through the per-datagram history, releases them. HandleDatagram routes incoming
 * datagrams to ACK, NAK or data handling; data messages are deduplicated by the hole list,
 * reassembled, put in order per channel and queued for Receive. No member takes a lock, and
 * InternalPacket objects are reused through a bounded pool.
 */
#include "ReliabilityLayer.h"

#include "BitStream.h"
#include "PeerPlugin.h"

#include <algorithm>
#include <cstring>

// Datagram format. Byte 0 carries the flags, from the most significant bit: isValid, isAck,
// isNak (hasExtraField in an ACK), isPair, isContinuousSend, needsExtraField, 0, 0.
//   data datagram: [flags][u24 datagram number][message][message]...
//   ACK datagram:  [flags][u32 extra field, only when hasExtraField][DatagramRangeList]
//   NAK datagram:  [flags][DatagramRangeList]
// Message, starting on a byte boundary:
//   [kind << 5 | split << 4][u16 data bits][u24 reliable number: kinds 2-4]
//   [u24 sequencing index: kinds 1, 4][u24 ordering index, u8 channel: kinds 1, 3, 4]
//   [u32 split count, u16 split id, u32 split index: fragments][data bytes]
// 16- and 32-bit numbers are big-endian, 24-bit numbers little-endian.

namespace P2PNet {

// Plain sums throughout, so adding two layers gives summed shares and summed round-trip times.
// linkIsDead is true when either side's is.
ReliabilityStatistics& ReliabilityStatistics::operator+=(const ReliabilityStatistics& add)
{
    for (int i = 0; i < kLayerCounterCount; ++i) {
        perSecond[i] += add.perSecond[i];
        total[i] += add.total[i];
    }
    resentShare += add.resentShare;
    ignoredShare += add.ignoredShare;
    for (unsigned i = 0; i < kSendPriorityCount; ++i) {
        queuedMessages[i] += add.queuedMessages[i];
        queuedBytes[i] += add.queuedBytes[i];
    }
    messagesWaitingForAck += add.messagesWaitingForAck;
    bytesWaitingForAck += add.bytesWaitingForAck;
    bytesInFlight += add.bytesInFlight;
    congestionWindow += add.congestionWindow;
    estimatedRttUs += add.estimatedRttUs;
    retransmissionTimeoutUs += add.retransmissionTimeoutUs;
    linkIsDead = linkIsDead || add.linkIsDead;
    return *this;
}

namespace {

// kFlagNak and kFlagHasExtraField share 0x20. They are told apart by kFlagAck: with it set, the
// bit means an extra field.
constexpr uint8_t kFlagValid = 0x80;
constexpr uint8_t kFlagAck = 0x40;
constexpr uint8_t kFlagNak = 0x20;
constexpr uint8_t kFlagHasExtraField = 0x20;
constexpr uint8_t kFlagContinuousSend = 0x08;
// kFlagSplit belongs to a message's header byte, not to the datagram flags.
constexpr uint8_t kFlagSplit = 0x10;

// A datagram whose first byte is kProbe gets a one-byte kProbeReply, and an incoming kProbeReply
// is swallowed. Both bytes have the top bit clear, so neither can be taken for a valid data
// datagram.
constexpr uint8_t kProbe = 'P';
constexpr uint8_t kProbeReply = 'Q';

// First bytes of messages the layer makes for the application: a receipt acknowledged, a receipt
// lost, and split progress.
constexpr uint8_t kIdReceiptAcked = 14;
constexpr uint8_t kIdReceiptLost = 15;
constexpr uint8_t kIdSplitProgress = 30;

// Update counts any gap above 100 ms, or a clock that went back, as exactly 100 ms when it runs
// down the unreliable timeout.
constexpr uint64_t kMaxElapsedUs = 100000;
// IsDeadAt never reports death for silences longer than an hour. A clock that went back counts
// only beyond 10 s.
constexpr uint64_t kDeadLimitMs = 3600000;
constexpr uint64_t kClockBackLimitMs = 10000;
// Counters are pruned at most every 100 ms, and each keeps a window of about one second.
constexpr uint64_t kCounterPruneIntervalUs = 100000;
constexpr uint64_t kCounterWindowUs = 1000000;
// Counter entries closer together than this share one bucket of the sliding window.
constexpr uint64_t kCounterBucketUs = 10000;
// A message is split when its data exceeds MTU - 32 bytes; fragments carry that much.
constexpr uint32_t kSplitOverhead = 32;
// Half of the 24-bit number space; a reliable number farther ahead than this is taken as one
// already passed.
constexpr uint32_t kHalfRange = 0x7FFFFF;
// Ordered messages waiting in a heap are spaced by this weight per ordering index.
constexpr uint32_t kOrderingWeightShift = 20;
// Low part of an ordered message's weight in the ordering heap. It places the message after
// sequenced messages of the same ordering index whose sequencing index is below 0xFFFFF.
constexpr uint32_t kOrderedWeightLow = 0xFFFFF;
// Packets recycled while the pool holds 512 are freed instead of kept.
constexpr std::size_t kMaxPooledPackets = 512;

// Start weight for priority p, 2^p * p + p: 0, 3, 10 and 27 for p from 0 to 3. Lower priorities
// start farther back in the heap.
constexpr uint64_t StepWeight(uint32_t p)
{
    return (uint64_t{1} << p) * p + p;
}

// Added to a priority's next weight after each of its messages: 1, 5, 14 and 35 for p from 0 to 3.
// Lower priorities advance faster and so get fewer messages out per stretch of weight.
constexpr uint64_t GrowthWeight(uint32_t p)
{
    return (uint64_t{1} << p) * (p + 1) + p;
}

// Used as the std heap comparator, so the heap's front holds the lowest weight. The insertion
// sequence breaks ties, so equal weights leave in the order they arrived.
bool QueueEntryAfter(const auto& a, const auto& b)
{
    if (a.weight != b.weight)
        return a.weight > b.weight;
    return a.sequence > b.sequence;
}

// Host byte order, unlike the big-endian wire fields; only locally generated messages use it.
void PutU32Host(uint8_t* out, uint32_t value)
{
    std::memcpy(out, &value, sizeof value);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Byte counters

void ReliabilityLayer::ByteCounter::Add(uint64_t timeUs, uint64_t bytes)
{
    // total never shrinks. window is the sum of the buckets and falls only in Prune.
    total += bytes;
    window += bytes;
    // A sample joins the last bucket when it comes less than 10 ms after that bucket's start. An
    // earlier time (clock gone back) or a later one opens a new bucket, so there are roughly one
    // bucket per 10 ms.
    if (!buckets.empty() && timeUs >= buckets.back().timeUs && timeUs - buckets.back().timeUs < kCounterBucketUs)
        buckets.back().bytes += bytes;
    else
        buckets.push_back(Bucket{timeUs, bytes});
}

void ReliabilityLayer::ByteCounter::Prune(uint64_t timeUs)
{
    // Drops buckets that started more than a second before timeUs, so window covers about the last
    // second, which GetStatistics reports as the per-second value.
    while (!buckets.empty() && buckets.front().timeUs + kCounterWindowUs < timeUs) {
        window -= buckets.front().bytes;
        buckets.pop_front();
    }
}

void ReliabilityLayer::ByteCounter::Clear()
{
    total = 0;
    window = 0;
    buckets.clear();
}

// ---------------------------------------------------------------------------------------------
// Life cycle

ReliabilityLayer::ReliabilityLayer(uint32_t mtu, uint64_t timeUs)
    : m_scratch(std::make_unique<BitStream>())
{
    // Construction and reuse share the one initialization path in Reset.
    Reset(mtu, timeUs);
}

ReliabilityLayer::~ReliabilityLayer()
{
    FreeAll();
}

// Returns every held packet to the pool and empties the queues, lists and maps. Numbering and
// congestion state are left to Reset.
void ReliabilityLayer::FreeAll()
{
    // Queued packets (unreliable ones are also on the unreliable list, which only links them).
    for (QueueEntry& entry : m_sendQueue)
        RecyclePacket(entry.packet);
    m_sendQueue.clear();
    // The unreliable ring only links packets that are also in m_sendQueue, so clearing its head
    // frees nothing twice.
    m_unreliableHead = nullptr;
    // Sent reliable packets waiting for an acknowledgement.
    while (m_resendHead != nullptr) {
        InternalPacket* packet = m_resendHead;
        RemoveResendList(packet);
        RecyclePacket(packet);
    }
    // Every slot pointed at a packet just recycled through the resend ring, so all are cleared.
    m_resendBuffer.fill(nullptr);
    m_history.clear();
    m_receipts.clear();
    m_acks.Clear();
    m_naks.Clear();
    for (auto& ranges : m_previousAcks)
        ranges.clear();
    m_nakResends.clear();
    // Receive side: incomplete split messages, early ordered messages, undelivered output.
    m_splits.clear();
    for (OrderingChannel& channel : m_ordering) {
        channel.heap.entries.clear();
        channel.heap.entries.shrink_to_fit();
    }
    m_holes.clear();
    m_holes.shrink_to_fit();
    m_output.clear();
    m_outputHead = 0;
    m_heldBytes = 0;
}

void ReliabilityLayer::Reset(uint32_t mtu, uint64_t timeUs)
{
    FreeAll();
    // An out-of-range MTU is clamped to kMinMtu..kMaxMtu, not refused.
    m_mtu = std::clamp(mtu, kMinMtu, kMaxMtu);
    m_congestion.Init(m_mtu);
    // The ACK rule, the unreliable timeout and m_timeoutMs survive a reset. Calling SetAckRule
    // again gives the freshly initialized congestion manager the ACK delay of the kept rule.
    SetAckRule(m_ackRule);
    m_queueSequence = 0;
    for (uint32_t p = 0; p < kSendPriorityCount; ++p)
        m_nextWeight[p] = StepWeight(p);
    m_queuedCount.fill(0);
    m_queuedBytes.fill(0);
    m_nextReliableNumber = 0;
    m_nextSendOrder = 0;
    m_nextSplitId = 0;
    m_sendOrderingIndex.fill(0);
    m_sendSequencingIndex.fill(0);
    m_historyBase = 0;
    m_unackedCount = 0;
    m_unackedBytes = 0;
    m_bytesInFlight = 0;
    m_continuousSend = false;
    m_lastUpdateUs = timeUs;
    m_currentTimeUs = timeUs;
    // Counting the reset as an arrival keeps IsDeadAt from reporting the link dead before any
    // datagram has come.
    m_lastArrivalMs = timeUs / 1000;
    m_lastCounterPruneUs = timeUs;
    m_dead = false;
    m_incomingHeld = false;
    m_burstLimited = false;
    for (ByteCounter& counter : m_counters)
        counter.Clear();
    m_nextExpectedNumber = 0;
    for (OrderingChannel& channel : m_ordering)
        channel = OrderingChannel{};
    m_receivedDatagrams = 0;
    m_unackedDataDatagrams = 0;
    m_unackedFragment = false;
    m_unreliableCountdownUs = m_unreliableTimeoutUs;
}

// Delayed clears the repeated ACK ranges and the NAK resend list, which only EndOfRound uses.
void ReliabilityLayer::SetAckRule(AckRule rule)
{
    m_ackRule = rule;
    m_congestion.SetAckDelay(rule == AckRule::Delayed ? CongestionManager::kAckDelayUs : kLoneAckDelayUs);
    if (rule == AckRule::Delayed) {
        for (auto& ranges : m_previousAcks)
            ranges.clear();
        m_nakResends.clear();
    }
}

// 0 turns expiry off, because Update skips the countdown when m_unreliableTimeoutUs is 0. The
// 64-bit multiply keeps large millisecond values from wrapping.
void ReliabilityLayer::SetUnreliableTimeout(uint32_t timeoutMs)
{
    m_unreliableTimeoutUs = uint64_t{timeoutMs} * 1000;
    m_unreliableCountdownUs = m_unreliableTimeoutUs;
}

// ---------------------------------------------------------------------------------------------
// Packets

ReliabilityLayer::PacketPtr ReliabilityLayer::AcquirePacket()
{
    // RecyclePacket does not reset creationTimeUs, priority, reliability, storage, dataBitLength
    // or the resend times, so a pooled packet keeps its old values there and callers set them.
    if (m_packetPool.empty())
        return std::make_unique<InternalPacket>();
    PacketPtr packet = std::move(m_packetPool.back());
    m_packetPool.pop_back();
    return packet;
}

void ReliabilityLayer::RecyclePacket(PacketPtr packet)
{
    if (!packet)
        return;
    // When the pool is full, the packet is freed as the unique_ptr leaves scope.
    if (m_packetPool.size() >= kMaxPooledPackets)
        return;
    // A block of up to one datagram stays with the pooled packet for the next fragment; larger
    // ones (reassembled messages) go back to the allocator.
    packet->heapBlock.clear();
    if (packet->heapBlock.capacity() > kMaxMtu)
        packet->heapBlock.shrink_to_fit();
    packet->sharedBlock.reset();
    packet->data = nullptr;
    packet->dataDropped = false;
    packet->resendPrev = packet->resendNext = nullptr;
    packet->unreliablePrev = packet->unreliableNext = nullptr;
    packet->timesSent = 0;
    packet->reliableMessageNumber = kNoMessageNumber;
    packet->splitPacketCount = 0;
    packet->splitPacketIndex = 0;
    packet->splitPacketId = 0;
    packet->orderingIndex = 0;
    packet->sequencingIndex = 0;
    packet->orderingChannel = 0;
    packet->receiptNumber = 0;
    m_packetPool.push_back(std::move(packet));
}

void ReliabilityLayer::SetPacketData(InternalPacket& packet, const uint8_t* data, uint32_t byteLength)
{
    // Up to kInlineBytes are copied into the packet itself; longer data gets a heap copy. Either
    // way the caller's buffer is not used afterwards.
    if (byteLength <= InternalPacket::kInlineBytes) {
        if (byteLength > 0)
            std::memcpy(packet.inlineStore, data, byteLength);
        packet.storage = DataStorage::Inline;
        packet.data = packet.inlineStore;
    } else {
        packet.heapBlock.assign(data, data + byteLength);
        packet.storage = DataStorage::Heap;
        packet.data = packet.heapBlock.data();
    }
}

// Used on expired unreliable messages that are still queued. dataBitLength is kept, so
// PopSendQueue later subtracts the same bytes that PushSendQueue added, and SendRound discards the
// packet when dataDropped brings it to the front.
void ReliabilityLayer::DropPacketData(InternalPacket& packet)
{
    packet.heapBlock.clear();
    packet.heapBlock.shrink_to_fit();
    packet.sharedBlock.reset();
    packet.data = nullptr;
    packet.dataDropped = true;
}

// ---------------------------------------------------------------------------------------------
// Send side

uint64_t ReliabilityLayer::NextWeight(SendPriority priority)
{
    // The stored weight of each priority advances by GrowthWeight per message. When it has fallen
    // below a floor derived from the heap's front weight and priority, it is moved just past that
    // floor, so a long-idle priority cannot get a run of weights far ahead of everything queued.
    // With an empty queue, the stored value is returned and every priority restarts at its
    // StepWeight.
    const uint32_t p = static_cast<uint32_t>(priority);
    uint64_t next = m_nextWeight[p];
    if (!m_sendQueue.empty()) {
        const QueueEntry& top = m_sendQueue.front();
        const uint32_t t = static_cast<uint32_t>(top.packet->priority);
        const uint64_t min = top.weight - (uint64_t{1} << t) * t + t;
        if (next < min)
            next = min + StepWeight(p);
        m_nextWeight[p] = next + GrowthWeight(p);
    } else {
        for (uint32_t i = 0; i < kSendPriorityCount; ++i)
            m_nextWeight[i] = StepWeight(i);
    }
    return next;
}

void ReliabilityLayer::PushSendQueue(InternalPacket* packet)
{
    const uint64_t weight = NextWeight(packet->priority);
    // m_queueSequence breaks weight ties in arrival order.
    m_sendQueue.push_back(QueueEntry{weight, m_queueSequence++, packet});
    std::push_heap(m_sendQueue.begin(), m_sendQueue.end(),
                   [](const QueueEntry& a, const QueueEntry& b) { return QueueEntryAfter(a, b); });
    const uint32_t p = static_cast<uint32_t>(packet->priority);
    ++m_queuedCount[p];
    // Per-priority counts for statistics; PopSendQueue subtracts the same ByteLength.
    m_queuedBytes[p] += packet->ByteLength();
}

// Takes the lowest weight out of the heap and undoes the per-priority counts PushSendQueue added.
InternalPacket* ReliabilityLayer::PopSendQueue()
{
    std::pop_heap(m_sendQueue.begin(), m_sendQueue.end(),
                  [](const QueueEntry& a, const QueueEntry& b) { return QueueEntryAfter(a, b); });
    InternalPacket* packet = m_sendQueue.back().packet;
    m_sendQueue.pop_back();
    const uint32_t p = static_cast<uint32_t>(packet->priority);
    --m_queuedCount[p];
    m_queuedBytes[p] -= packet->ByteLength();
    return packet;
}

bool ReliabilityLayer::Send(const uint8_t* data, uint32_t bitLength, SendPriority priority,
                            ReliabilityKind kind, uint32_t orderingChannel, uint64_t timeUs,
                            uint32_t receiptNumber, std::vector<uint8_t>* ownedData)
{
    // Zero bits or null data returns false with nothing queued.
    if (bitLength == 0 || data == nullptr)
        return false;
    kind = NormalizeReliabilityKind(kind);
    priority = NormalizeSendPriority(priority);
    // A channel out of range is mapped to channel 0.
    if (orderingChannel >= NUMBER_OF_ORDERED_STREAMS)
        orderingChannel = 0;

    // The byte count is computed in 64 bits so that a bit length near 2^32 cannot wrap. For
    // example, at MTU 1400 a fragment carries 1368 bytes, and a 3000-byte message needs 3
    // fragments.
    const uint64_t wideByteLength = (uint64_t{bitLength} + 7) / 8;
    const uint32_t fragmentBytes = m_mtu - kSplitOverhead;
    const bool split = wideByteLength > fragmentBytes;
    // A message that needs more than kMaxSplitCount fragments is refused whole.
    if (split && (wideByteLength - 1) / fragmentBytes + 1 > kMaxSplitCount)
        return false;
    const uint32_t byteLength = static_cast<uint32_t>(wideByteLength);

    // Counted as pushed even if the message later expires unsent.
    m_counters[static_cast<int>(LayerCounter::BytesPushed)].Add(timeUs, byteLength);

    PacketPtr owned = AcquirePacket();
    // From here the send queue, and later the resend ring and buffer, hold the packet through raw
    // pointers until RecyclePacket takes it back.
    InternalPacket* packet = owned.release();
    packet->reliableMessageNumber = kNoMessageNumber;
    packet->creationTimeUs = timeUs;
    packet->sendOrder = m_nextSendOrder;
    // Numbers wrap within kSequenceNumberMask, the 24-bit range of the wire fields.
    m_nextSendOrder = (m_nextSendOrder + 1) & kSequenceNumberMask;
    packet->priority = priority;
    packet->reliability = kind;
    packet->receiptNumber = receiptNumber;
    packet->dataBitLength = bitLength;
    packet->splitPacketCount = 0;
    packet->orderingChannel = static_cast<uint8_t>(orderingChannel);

    // A split message takes the reliable form of its kind, since every fragment must arrive for
    // the message to be rebuilt. For example, UnreliableSequenced becomes ReliableSequenced.
    if (split) {
        if (kind == ReliabilityKind::Unreliable)
            packet->reliability = ReliabilityKind::Reliable;
        else if (kind == ReliabilityKind::UnreliableWithReceipt)
            packet->reliability = ReliabilityKind::ReliableWithReceipt;
        else if (kind == ReliabilityKind::UnreliableSequenced)
            packet->reliability = ReliabilityKind::ReliableSequenced;
        kind = packet->reliability;
    }

    // A sequenced message shares the current ordering index without advancing it, and takes the
    // next sequencing index. An ordered message advances the ordering index and restarts
    // sequencing at 0, which HandleOrdered mirrors on the receiving side.
    if (IsSequencedKind(kind)) {
        packet->orderingIndex = m_sendOrderingIndex[orderingChannel];
        packet->sequencingIndex = m_sendSequencingIndex[orderingChannel];
        m_sendSequencingIndex[orderingChannel] = (m_sendSequencingIndex[orderingChannel] + 1) & kSequenceNumberMask;
    } else if (kind == ReliabilityKind::ReliableOrdered || kind == ReliabilityKind::ReliableOrderedWithReceipt) {
        packet->orderingIndex = m_sendOrderingIndex[orderingChannel];
        m_sendOrderingIndex[orderingChannel] = (m_sendOrderingIndex[orderingChannel] + 1) & kSequenceNumberMask;
        m_sendSequencingIndex[orderingChannel] = 0;
    }

    if (split) {
        SplitMessage(packet, data, byteLength, bitLength, ownedData);
        return true;
    }
    SetPacketData(*packet, data, byteLength);
    // Only unreliable messages join the unreliable ring, which ExpireUnreliable walks in Send
    // order.
    if (!IsReliableKind(kind))
        AppendUnreliableList(packet);
    PushSendQueue(packet);
    return true;
}

// packet becomes fragment 0. Every other fragment comes from the pool and copies its ordering,
// priority and receipt fields. All fragments point into one shared block that holds the message
// bytes.
void ReliabilityLayer::SplitMessage(InternalPacket* packet, const uint8_t* data, uint32_t byteLength,
                                    uint32_t bitLength, std::vector<uint8_t>* ownedData)
{
    const uint32_t fragmentBytes = m_mtu - kSplitOverhead;
    const uint32_t count = (byteLength - 1) / fragmentBytes + 1;

    auto block = std::make_shared<SplitSendBlock>();
    // When the caller's own vector holds the data, it is moved in rather than copied, which leaves
    // the caller's vector moved-from.
    if (ownedData != nullptr && ownedData->data() == data && ownedData->size() >= byteLength)
        block->data = std::move(*ownedData);
    else
        block->data.assign(data, data + byteLength);
    block->byteLength = byteLength;
    // Counted down in AcknowledgeMessage, so the receipt is reported once, when the last fragment
    // is acknowledged.
    block->fragmentsUnacknowledged = count;

    // The 16-bit id wraps after 65536 split messages.
    const uint16_t splitId = m_nextSplitId++;
    for (uint32_t i = 0; i < count; ++i) {
        InternalPacket* fragment = packet;
        if (i > 0) {
            fragment = AcquirePacket().release();
            fragment->reliableMessageNumber = kNoMessageNumber;
            fragment->orderingIndex = packet->orderingIndex;
            fragment->sequencingIndex = packet->sequencingIndex;
            fragment->orderingChannel = packet->orderingChannel;
            fragment->reliability = packet->reliability;
            fragment->sendOrder = packet->sendOrder;
            fragment->creationTimeUs = packet->creationTimeUs;
            fragment->priority = packet->priority;
            fragment->receiptNumber = packet->receiptNumber;
        }
        const uint32_t offset = i * fragmentBytes;
        fragment->splitPacketId = splitId;
        fragment->splitPacketIndex = i;
        fragment->splitPacketCount = count;
        // Every fragment but the last carries fragmentBytes; the last takes what remains, in bits.
        // For example, 3000 bytes at 1368 per fragment leave 264 bytes, 2112 bits, for fragment 2.
        fragment->dataBitLength = (i + 1 == count) ? bitLength - offset * 8 : fragmentBytes * 8;
        fragment->storage = DataStorage::SharedBlock;
        fragment->sharedBlock = block;
        fragment->data = block->data.data() + offset;
        // Fragments are always of a reliable kind, so none joins the unreliable ring.
        PushSendQueue(fragment);
    }
}

// Matches WriteMessage: 24 bits of flags and length, 24 more for a reliable number, 24 for a
// sequencing index, 32 for ordering index and channel, and 80 for the split fields. A reliable
// ordered fragment thus takes 48 + 32 + 80 = 160 bits, 20 bytes.
uint32_t ReliabilityLayer::HeaderBits(const InternalPacket& packet)
{
    const ReliabilityKind kind = packet.reliability;
    uint32_t bits = IsReliableKind(kind) ? 48 : 24;
    if (IsSequencedKind(kind))
        bits += 24;
    if (IsOrderedOrSequencedKind(kind))
        bits += 32;
    if (packet.IsSplit())
        bits += 80;
    return bits;
}

// The space the message takes in a datagram. It is used both to fit the message and as the byte
// count added to and later removed from m_bytesInFlight.
uint32_t ReliabilityLayer::PackedBytes(const InternalPacket& packet)
{
    return (HeaderBits(packet) + 7) / 8 + packet.ByteLength();
}

namespace {

// A message sits on two circular lists (resends and unreliable ones) through two pairs of link
// fields; these work on either pair.
using RingLink = InternalPacket* InternalPacket::*;

// Appends at the tail, which in the circular list is head's prev; a lone element links to itself.
void ringAppend(InternalPacket*& head, InternalPacket* packet, RingLink prev, RingLink next)
{
    if (head == nullptr) {
        packet->*prev = packet->*next = packet;
        head = packet;
        return;
    }
    InternalPacket* tail = head->*prev;
    packet->*prev = tail;
    packet->*next = head;
    tail->*next = packet;
    head->*prev = packet;
}

// A null next link marks a packet that is on no list, so removing it twice, or removing a packet
// never listed, does nothing. Clearing both links at the end keeps that mark true.
void ringRemove(InternalPacket*& head, InternalPacket* packet, RingLink prev, RingLink next)
{
    if (packet->*next == nullptr)
        return;
    if (packet->*next == packet) {
        head = nullptr;
    } else {
        (packet->*prev)->*next = packet->*next;
        (packet->*next)->*prev = packet->*prev;
        if (head == packet)
            head = packet->*next;
    }
    packet->*prev = packet->*next = nullptr;
}

} // namespace

void ReliabilityLayer::AppendResendList(InternalPacket* packet)
{
    ringAppend(m_resendHead, packet, &InternalPacket::resendPrev, &InternalPacket::resendNext);
}

void ReliabilityLayer::RemoveResendList(InternalPacket* packet)
{
    ringRemove(m_resendHead, packet, &InternalPacket::resendPrev, &InternalPacket::resendNext);
}

void ReliabilityLayer::AppendUnreliableList(InternalPacket* packet)
{
    ringAppend(m_unreliableHead, packet, &InternalPacket::unreliablePrev, &InternalPacket::unreliableNext);
}

void ReliabilityLayer::RemoveUnreliableList(InternalPacket* packet)
{
    ringRemove(m_unreliableHead, packet, &InternalPacket::unreliablePrev, &InternalPacket::unreliableNext);
}

// Packets join the ring in Send order and share one timeout, so the walk stops at the first packet
// still within it.
void ReliabilityLayer::ExpireUnreliable(uint64_t timeUs)
{
    while (m_unreliableHead != nullptr) {
        InternalPacket* packet = m_unreliableHead;
        // A message exactly at its timeout is kept; expiry needs creation + timeout < timeUs.
        if (packet->creationTimeUs + m_unreliableTimeoutUs >= timeUs)
            break;
        RemoveUnreliableList(packet);
        // A receipt message must still be reported: the message was never sent.
        if (packet->reliability == ReliabilityKind::UnreliableWithReceipt)
            QueueReceipt(kIdReceiptLost, packet->receiptNumber);
        // The packet itself stays queued and is discarded when it reaches the top.
        DropPacketData(*packet);
    }
}

// The receipt message is 5 bytes: the id, then the receipt number in host order, 40 bits. It is
// queued with the other output for Receive.
void ReliabilityLayer::QueueReceipt(uint8_t id, uint32_t receiptNumber)
{
    LayerMessage message;
    message.data.resize(5);
    message.data[0] = id;
    PutU32Host(message.data.data() + 1, receiptNumber);
    message.bitLength = 40;
    message.generatedLocally = true;
    m_output.push_back(std::move(message));
}

void ReliabilityLayer::Update(const SystemAddress& remote, const DatagramSender& send, uint64_t timeUs,
                              uint32_t bitsPerSecondLimit, std::span<PeerPlugin* const> plugins)
{
    // Order of a round: expire unreliable messages, check for death, send due ACKs and NAKs, prune
    // the counters, report timed-out receipts, then send. Context bundles the remote, the sender,
    // the plug-ins and the time for the helpers.
    const Context context{remote, send, plugins, timeUs};
    m_currentTimeUs = timeUs;
    m_burstLimited = false;

    // When the clock went back, the unsigned subtraction wraps; that case and any gap above 100 ms
    // are both treated as 100 ms.
    uint64_t elapsed = timeUs - m_lastUpdateUs;
    if (timeUs < m_lastUpdateUs || elapsed > kMaxElapsedUs)
        elapsed = kMaxElapsedUs;
    m_lastUpdateUs = timeUs;

    if (m_unreliableTimeoutUs > 0) {
        // After an expiry pass, the countdown restarts at half the timeout, so a 1000 ms timeout
        // is checked after every 500 ms of counted time.
        if (elapsed >= m_unreliableCountdownUs) {
            ExpireUnreliable(timeUs);
            m_unreliableCountdownUs = m_unreliableTimeoutUs / 2;
        } else {
            m_unreliableCountdownUs -= elapsed;
        }
    }

    // A dead link returns before any ACK or data goes out.
    if (IsDeadAt(timeUs / 1000)) {
        m_dead = true;
        return;
    }

    // EndOfRound: two data datagrams waiting for their ACK, in this round or over several, or a
    // fragment of a split message (a stream whose sender waits for the ACK clock), are
    // acknowledged at once; a lone datagram of whole messages waits up to kLoneAckDelayUs for
    // company, so that one message at a time (a request and its answer) does not cost an ACK
    // datagram, and a wake-up of both peers, each. Counting per round only would hold a stream
    // whose datagrams arrive one per round for the whole wait, and with it the sender, whose 512
    // unacknowledged messages of a small-message stream go out well within it.
    const bool burst = m_ackRule == AckRule::EndOfRound && (m_unackedDataDatagrams >= 2 || m_unackedFragment);
    // ACKs go out on a burst, when the congestion manager reports that the delay is up, or once
    // more than 3 ranges have collected.
    if (!m_acks.IsEmpty() && (burst || m_congestion.IsAckDue(timeUs) || m_acks.RangeCount() > 3))
        SendAcknowledgements(context);
    // A NAK sent while held would only bring a resend that is dropped again.
    if (!m_naks.IsEmpty() && !m_incomingHeld)
        SendNegativeAcknowledgements(context);

    // Pruning happens at most every 100 ms, and at once when the clock went back.
    if (timeUs < m_lastCounterPruneUs || timeUs - m_lastCounterPruneUs >= kCounterPruneIntervalUs) {
        for (ByteCounter& counter : m_counters)
            counter.Prune(timeUs);
        m_lastCounterPruneUs = timeUs;
    }

    // The same lambda reports and erases, so each expired receipt is reported lost exactly once.
    if (!m_receipts.empty()) {
        auto expired = [timeUs](const ReceiptEntry& e) { return e.expiryUs < timeUs; };
        for (const ReceiptEntry& entry : m_receipts)
            if (expired(entry))
                QueueReceipt(kIdReceiptLost, entry.receiptNumber);
        m_receipts.erase(std::remove_if(m_receipts.begin(), m_receipts.end(), expired), m_receipts.end());
    }

    // SendRound runs only when something waits to be resent or sent.
    if (m_resendHead != nullptr || !m_sendQueue.empty())
        SendRound(context, bitsPerSecondLimit);
}

void ReliabilityLayer::SendRound(const Context& context, uint32_t bitsPerSecondLimit)
{
    const uint64_t timeUs = context.timeUs;
    // Packs NAK-requested resends, then resends whose timeout came, both within the resend budget,
    // then new messages within the transmission budget. The round's first datagram carries the
    // continuous flag of the last round; every later one of this round is marked continuous.
    const bool lastRoundContinuous = m_continuousSend;
    const uint64_t transmissionBudget = m_congestion.GetTransmissionBudget(m_bytesInFlight);
    const uint64_t resendBudget = m_congestion.GetResendBudget(m_bytesInFlight);
    const uint32_t maxBits = MaxDatagramMessageBits();
    uint64_t bytesThisRound = 0;
    uint32_t datagramsClosed = 0;
    PendingDatagram datagram;

    auto close = [&]() {
        CloseDatagram(context, datagram, datagramsClosed == 0 ? lastRoundContinuous : true);
        ++datagramsClosed;
    };
    // Makes room for a message of bytes: a datagram it does not fit is closed, and the caller
    // tries again; an empty one it does not fit leaves it for a later round, and the caller stops.
    enum class Room { Fits, Retry, Stop };
    auto makeRoom = [&](uint32_t bytes) {
        if (datagram.bits + bytes * 8 <= maxBits)
            return Room::Fits;
        if (datagram.IsEmpty())
            return Room::Stop;
        close();
        return Room::Retry;
    };
    // Only a resend that fits counts toward the round's bytes. On Retry, the caller tries the same
    // packet again in the fresh datagram.
    auto packResend = [&](InternalPacket* packet, bool afterTimeout) {
        const uint32_t bytes = PackedBytes(*packet);
        const Room room = makeRoom(bytes);
        if (room == Room::Fits) {
            PackResend(packet, datagram, bytes, afterTimeout, lastRoundContinuous, timeUs);
            bytesThisRound += bytes;
        }
        return room;
    };

    // Resends asked for by a NAK first, wherever they sit in the resend list.
    std::size_t nakTaken = 0;
    // nakTaken moves past stale numbers and packed ones. On Retry it stays, so the same number
    // goes into a fresh datagram; on Stop, the rest wait for later rounds.
    while (nakTaken < m_nakResends.size() && bytesThisRound < resendBudget) {
        const uint32_t number = m_nakResends[nakTaken];
        InternalPacket* packet = m_resendBuffer[number % kResendBufferSize];
        // HandleNak set nextActionTimeUs to the NAK's time. A later value means the message was
        // already resent since, possibly earlier in this round.
        if (packet == nullptr || packet->reliableMessageNumber != number || packet->nextActionTimeUs > timeUs) {
            ++nakTaken;  // acknowledged or already resent since
            continue;
        }
        const Room room = packResend(packet, false);
        if (room == Room::Stop)
            break;
        if (room == Room::Fits)
            ++nakTaken;
    }
    // Only the handled prefix of the list is removed.
    m_nakResends.erase(m_nakResends.begin(), m_nakResends.begin() + static_cast<std::ptrdiff_t>(nakTaken));

    // Resends: messages whose time-out has come, oldest first.
    while (bytesThisRound < resendBudget && m_resendHead != nullptr) {
        InternalPacket* packet = m_resendHead;
        // The pass stops at the first packet that is not yet due, without looking further down the
        // ring.
        if (packet->nextActionTimeUs > timeUs)
            break;
        // PackResend moves the head to the tail, so the next turn sees the next packet. A Retry
        // leaves the same head for the fresh datagram.
        if (packResend(packet, true) == Room::Stop)
            break;
    }

    // New data, as far as the congestion window, the resend buffer and the rate limit allow.
    auto slotFree = [this]() { return m_resendBuffer[m_nextReliableNumber % kResendBufferSize] == nullptr; };
    const ByteCounter& sentCounter = m_counters[static_cast<int>(LayerCounter::BytesSent)];
    auto rateExceeded = [&]() {
        // The limit is in bits per second, and the window covers about a second. A limit of 80000
        // stops new data once more than 10000 bytes were sent within the window.
        return bitsPerSecondLimit != 0 && sentCounter.window > (uint64_t{bitsPerSecondLimit} + 7) / 8;
    };
    // Under EndOfRound, a round's new data is capped at kMaxBurstBytes as well as by the
    // congestion budget.
    const uint64_t newDataBudget =
        m_ackRule == AckRule::EndOfRound ? std::min<uint64_t>(transmissionBudget, kMaxBurstBytes) : transmissionBudget;
    if (bytesThisRound < newDataBudget) {
        // New data also needs the resend slot of the next reliable number to be free. While that
        // slot still holds the message kResendBufferSize numbers earlier, new data waits.
        while (!m_sendQueue.empty() && bytesThisRound < newDataBudget && slotFree() && !rateExceeded()) {
            InternalPacket* packet = m_sendQueue.front().packet;
            // An expired unreliable message is discarded unsent when it reaches the front.
            if (packet->dataDropped) {
                PopSendQueue();
                RemoveUnreliableList(packet);
                RecyclePacket(packet);
                continue;
            }
            const uint32_t bytes = PackedBytes(*packet);
            if (const Room room = makeRoom(bytes); room != Room::Fits) {
                if (room == Room::Stop)
                    break;
                continue;
            }
            PopSendQueue();
            // The current retransmission timeout is stamped on each reliable message at its first
            // send; PackResend reads it again for every resend.
            const uint64_t timeout = m_congestion.GetRetransmissionTimeout();
            if (IsReliableKind(packet->reliability)) {
                // Reliable numbers are given at first send, not in Send, so they follow the order
                // on the wire.
                packet->reliableMessageNumber = m_nextReliableNumber;
                m_nextReliableNumber = (m_nextReliableNumber + 1) & kSequenceNumberMask;
                packet->retransmissionTimeoutUs = timeout;
                packet->nextActionTimeUs = timeUs + timeout;
                m_resendBuffer[packet->reliableMessageNumber % kResendBufferSize] = packet;
                AppendResendList(packet);
                ++m_unackedCount;
                m_unackedBytes += packet->ByteLength();
                // Counts the header too, matching the PackedBytes that AcknowledgeMessage
                // subtracts.
                m_bytesInFlight += bytes;
            } else {
                RemoveUnreliableList(packet);
                // An unreliable receipt waits for its datagram's ACK until timeUs + timeout.
                // CloseDatagram fills in the datagram number.
                if (packet->reliability == ReliabilityKind::UnreliableWithReceipt)
                    datagram.receipts.push_back(ReceiptEntry{0, packet->receiptNumber, timeUs + timeout});
            }
            ++packet->timesSent;
            // Counts message bytes without headers; DatagramBytesSent counts whole datagrams.
            m_counters[static_cast<int>(LayerCounter::BytesSent)].Add(timeUs, packet->ByteLength());
            datagram.messages.push_back(packet);
            datagram.bits += bytes * 8;
            bytesThisRound += bytes;
        }
    }

    if (!datagram.IsEmpty())
        close();
    // A non-empty queue marks the next round's first datagram as continuous.
    m_continuousSend = !m_sendQueue.empty();
    // True only when the burst cap alone held data back: data is still queued, the slot is free,
    // and the rate is not exceeded.
    m_burstLimited = newDataBudget < transmissionBudget && bytesThisRound >= newDataBudget && !m_sendQueue.empty() &&
                     slotFree() && !rateExceeded();
}

void ReliabilityLayer::PackResend(InternalPacket* packet, PendingDatagram& datagram, uint32_t bytes,
                                  bool afterTimeout, bool lastRoundContinuous, uint64_t timeUs)
{
    // To the tail of the resend list: the list stays in order of the last send.
    if (packet == m_resendHead) {
        // The ring is circular, so moving the head on is enough to put this packet at the tail.
        m_resendHead = packet->resendNext;
    } else {
        RemoveResendList(packet);
        AppendResendList(packet);
    }
    datagram.messages.push_back(packet);
    datagram.bits += bytes * 8;
    m_counters[static_cast<int>(LayerCounter::BytesResent)].Add(timeUs, packet->ByteLength());
    ++packet->timesSent;
    // A resend after a NAK has already been answered by the NAK's back-off.
    if (afterTimeout && lastRoundContinuous)
        m_congestion.OnResend();
    // The timeout is read again after OnResend, so a back-off applies to this resend's next time.
    packet->retransmissionTimeoutUs = m_congestion.GetRetransmissionTimeout();
    packet->nextActionTimeUs = timeUs + packet->retransmissionTimeoutUs;
}

void ReliabilityLayer::CloseDatagram(const Context& context, PendingDatagram& datagram, bool continuousSend)
{
    // Writes the flags and the 24-bit datagram number, then each message. The reliable numbers it
    // carried are recorded in the history for ACK and NAK lookup, and the result goes out through
    // context.send.
    const uint32_t number = m_congestion.TakeNextDatagramNumber();
    BitStream& stream = *m_scratch;
    stream.Reset();
    stream.WriteU8(static_cast<uint8_t>(kFlagValid | (continuousSend ? kFlagContinuousSend : 0)));
    stream.WriteU24(number);

    HistoryEntry entry;
    entry.sendTimeUs = context.timeUs;
    for (InternalPacket* packet : datagram.messages) {
        packet->headerBitLength = HeaderBits(*packet);
        WriteMessage(stream, *packet);
        if (IsReliableKind(packet->reliability))
            entry.messageNumbers.push_back(packet->reliableMessageNumber);
        TraceMessage(context, *packet, number, true);
    }
    // Pushed even when the datagram carried no reliable message, so the history stays contiguous
    // in datagram numbers, as PushHistory requires.
    PushHistory(number, std::move(entry));
    // Unreliable receipts learn their datagram number only now, when it is taken.
    for (ReceiptEntry& receipt : datagram.receipts) {
        receipt.datagramNumber = number;
        m_receipts.push_back(receipt);
    }

    context.send(stream.GetData(), stream.GetNumberOfBytesUsed());
    m_counters[static_cast<int>(LayerCounter::DatagramBytesSent)].Add(context.timeUs, stream.GetNumberOfBytesUsed());

    // Unreliable messages have no further use once sent.
    for (InternalPacket* packet : datagram.messages)
        if (!IsReliableKind(packet->reliability))
            RecyclePacket(packet);
    datagram.messages.clear();
    datagram.receipts.clear();
    datagram.bits = 0;
}

void ReliabilityLayer::WriteMessage(BitStream& stream, const InternalPacket& packet) const
{
    // Fields follow the wire kind, so a receipt kind goes out as its plain kind and the receiver
    // never learns that a receipt was asked for.
    const ReliabilityKind wire = WireReliabilityKind(packet.reliability);
    stream.WriteU8(static_cast<uint8_t>((static_cast<uint32_t>(wire) << 5) | (packet.IsSplit() ? kFlagSplit : 0)));
    // A 16-bit field. Send keeps each unsplit message and each fragment within MTU - 32 bytes, and
    // the field has to hold that size in bits.
    stream.WriteU16Aligned(static_cast<uint16_t>(packet.dataBitLength));
    if (IsReliableKind(wire))
        stream.WriteU24(packet.reliableMessageNumber);
    if (IsSequencedKind(wire))
        stream.WriteU24(packet.sequencingIndex);
    if (IsOrderedOrSequencedKind(wire)) {
        stream.WriteU24(packet.orderingIndex);
        stream.WriteU8(packet.orderingChannel);
    }
    if (packet.IsSplit()) {
        stream.WriteU32Aligned(packet.splitPacketCount);
        stream.WriteU16Aligned(packet.splitPacketId);
        stream.WriteU32Aligned(packet.splitPacketIndex);
    }
    stream.WriteBytesAligned(packet.data, packet.ByteLength());
}

void ReliabilityLayer::PushHistory(uint32_t datagramNumber, HistoryEntry entry)
{
    // The history is a contiguous run of datagram numbers starting at m_historyBase. A number that
    // does not follow the last entry drops the whole history and starts a new run at that number.
    if (m_history.empty() ||
        ((m_historyBase + static_cast<uint32_t>(m_history.size())) & kSequenceNumberMask) != datagramNumber) {
        m_history.clear();
        m_historyBase = datagramNumber;
    }
    // At the cap the oldest entry goes, and later ACKs or NAKs for it find nothing.
    if (m_history.size() >= kMaxDatagramHistory) {
        m_history.pop_front();
        m_historyBase = (m_historyBase + 1) & kSequenceNumberMask;
    }
    m_history.push_back(std::move(entry));
}

template <class Visitor>
void ReliabilityLayer::VisitHistory(const DatagramRangeList::Range& range, Visitor&& visit)
{
    // Only numbers the history holds are visited, however wide the range is: the history covers
    // at most two plain intervals of the 24-bit number space (two when it wraps).
    if (m_history.empty())
        return;
    // Only held numbers are visited, so an ACK range of millions costs no more than the history
    // length. For example, base 0xFFFFFE with 4 entries holds 0xFFFFFE, 0xFFFFFF, 0 and 1. end is
    // then 0x1000001, so two segments are visited, and number 1 maps to index (1 - base) & mask =
    // 3. A range with low above high visits nothing.
    const uint32_t size = static_cast<uint32_t>(m_history.size());
    const uint32_t base = m_historyBase;
    const uint64_t end = uint64_t{base} + size - 1;
    auto visitSegment = [&](uint32_t a, uint32_t b) {
        const uint32_t low = std::max(a, range.low);
        const uint32_t high = std::min(b, range.high);
        for (uint64_t n = low; n <= high; ++n)
            visit(static_cast<uint32_t>((n - base) & kSequenceNumberMask));
    };
    if (end <= kSequenceNumberMask) {
        visitSegment(base, static_cast<uint32_t>(end));
    } else {
        visitSegment(base, kSequenceNumberMask);
        visitSegment(0, static_cast<uint32_t>(end & kSequenceNumberMask));
    }
}

void ReliabilityLayer::SendAcknowledgements(const Context& context)
{
    if (m_ackRule == AckRule::EndOfRound) {
        // The ranges of the last two ACKs go out again with the new ones: a lost ACK datagram
        // is made good by the next one instead of by resends of everything it covered.
        std::vector<DatagramRangeList::Range> fresh = m_acks.Ranges();
        // Re-inserting the two previous sets merges them with the new ranges, while fresh keeps
        // only the new ones for the rotation. Each range therefore goes out in at most three
        // consecutive ACK sends.
        for (const auto& previous : m_previousAcks)
            for (const DatagramRangeList::Range& range : previous)
                m_acks.InsertRange(range.low, range.high);
        m_previousAcks[1].swap(m_previousAcks[0]);
        m_previousAcks[0].swap(fresh);
    }
    BitStream& stream = *m_scratch;
    // One datagram per chunk that fits, until every range is out.
    while (!m_acks.IsEmpty()) {
        stream.Reset();
        stream.WriteU8(kFlagValid | kFlagAck);
        m_acks.SerializeAndRemoveFront(stream, MaxDatagramMessageBits());
        context.send(stream.GetData(), stream.GetNumberOfBytesUsed());
        m_counters[static_cast<int>(LayerCounter::DatagramBytesSent)].Add(context.timeUs, stream.GetNumberOfBytesUsed());
        m_congestion.ClearOldestUnacknowledged();
    }
    // The burst rule starts counting afresh after an ACK.
    m_unackedDataDatagrams = 0;
    m_unackedFragment = false;
}

// One NAK datagram per call; ranges that did not fit wait for the next Update.
void ReliabilityLayer::SendNegativeAcknowledgements(const Context& context)
{
    BitStream& stream = *m_scratch;
    stream.Reset();
    stream.WriteU8(kFlagValid | kFlagNak);
    m_naks.SerializeAndRemoveFront(stream, MaxDatagramMessageBits());
    context.send(stream.GetData(), stream.GetNumberOfBytesUsed());
    m_counters[static_cast<int>(LayerCounter::DatagramBytesSent)].Add(context.timeUs, stream.GetNumberOfBytesUsed());
}

// ---------------------------------------------------------------------------------------------
// Datagram handling

bool ReliabilityLayer::HandleDatagram(const uint8_t* data, uint32_t length, const SystemAddress& remote,
                                      const DatagramSender& send, std::span<PeerPlugin* const> plugins,
                                      uint64_t timeUs)
{
    // Returns false only for a malformed ACK or NAK. Every other datagram, including those dropped
    // with a notice, returns true.
    const Context context{remote, send, plugins, timeUs};
    m_currentTimeUs = timeUs;
    m_counters[static_cast<int>(LayerCounter::DatagramBytesReceived)].Add(timeUs, length);
    // Any non-empty datagram counts as a sign of life for IsDeadAt, probes and malformed ones
    // included.
    if (data != nullptr && length > 0)
        m_lastArrivalMs = timeUs / 1000;

    if (data == nullptr) {
        Notice(context, "buffer == 0", 0);
        return true;
    }
    if (length >= 1 && data[0] == kProbe) {
        const uint8_t reply = kProbeReply;
        send(&reply, 1);
        m_counters[static_cast<int>(LayerCounter::DatagramBytesSent)].Add(timeUs, 1);
        return true;
    }
    if (length >= 1 && data[0] == kProbeReply)
        return true;
    // One or two bytes cannot hold a data header, so after the probe checks such datagrams are
    // dropped.
    if (length <= 2) {
        Notice(context, "length <= 2", length * 8);
        return true;
    }
    const uint8_t flags = data[0];
    if ((flags & kFlagValid) == 0) {
        Notice(context, "dhf.isValid==false", length * 8);
        return true;
    }

    BitStream stream(data, length, false);
    stream.IgnoreBits(8);
    // The ACK bit is tested first because in an ACK the 0x20 bit means an extra field, not a NAK.
    if (flags & kFlagAck)
        return HandleAck(stream, (flags & kFlagHasExtraField) != 0, context);
    if (flags & kFlagNak)
        return HandleNak(stream, context);
    HandleData(stream, context);
    return true;
}

bool ReliabilityLayer::HandleAck(BitStream& stream, bool hasExtraField, const Context& context)
{
    const uint32_t bitCount = stream.GetNumberOfBitsUsed();
    // The optional 32-bit extra field is skipped unread.
    if ((hasExtraField && !stream.IgnoreBits(32)) || !DatagramRangeList::Deserialize(stream, m_incomingRanges)) {
        Notice(context, "incomingAcks.Deserialize failed", bitCount);
        return false;
    }
    for (const DatagramRangeList::Range& range : m_incomingRanges) {
        // Reversed ranges and ranges ending at the highest 24-bit number reject the whole ACK.
        if (range.high < range.low || range.high == kSequenceNumberMask) {
            Notice(context, "incomingAcks minIndex > maxIndex or maxIndex is max value", bitCount);
            return false;
        }
    }

    // Receipts of unreliable messages whose datagram is acknowledged: one pass over the receipt
    // list against the merged ranges.
    if (!m_receipts.empty()) {
        // Sorted by low end and merged where ranges touch or overlap, so [5,7] and [8,10] become
        // [5,10]. Each receipt is then checked with one binary search.
        m_mergedRanges = m_incomingRanges;
        std::sort(m_mergedRanges.begin(), m_mergedRanges.end(),
                  [](const auto& a, const auto& b) { return a.low < b.low; });
        std::size_t out = 0;
        for (std::size_t i = 0; i < m_mergedRanges.size(); ++i) {
            if (out > 0 && m_mergedRanges[i].low <= m_mergedRanges[out - 1].high + 1)
                m_mergedRanges[out - 1].high = std::max(m_mergedRanges[out - 1].high, m_mergedRanges[i].high);
            else
                m_mergedRanges[out++] = m_mergedRanges[i];
        }
        m_mergedRanges.resize(out);
        auto acknowledged = [this](const ReceiptEntry& e) {
            auto it = std::upper_bound(m_mergedRanges.begin(), m_mergedRanges.end(), e.datagramNumber,
                                       [](uint32_t n, const auto& r) { return n < r.low; });
            // upper_bound finds the first range starting after the number. The range before it
            // holds the number when its high end reaches it.
            return it != m_mergedRanges.begin() && e.datagramNumber <= (it - 1)->high;
        };
        for (const ReceiptEntry& entry : m_receipts)
            if (acknowledged(entry))
                QueueReceipt(kIdReceiptAcked, entry.receiptNumber);
        m_receipts.erase(std::remove_if(m_receipts.begin(), m_receipts.end(), acknowledged), m_receipts.end());
    }

    for (const DatagramRangeList::Range& range : m_incomingRanges) {
        // Each entry is acted on once; a range repeated in a later ACK finds it acknowledged and
        // skips it.
        VisitHistory(range, [&](uint32_t index) {
            HistoryEntry& entry = m_history[index];
            if (entry.acknowledged)
                return;
            entry.acknowledged = true;
            const uint32_t number = (m_historyBase + index) & kSequenceNumberMask;
            // The RTT sample is the time since that datagram was sent; a clock that went back
            // gives 0.
            const uint64_t rtt = context.timeUs > entry.sendTimeUs ? context.timeUs - entry.sendTimeUs : 0;
            m_congestion.OnAck(rtt, m_continuousSend, number);
            for (uint32_t messageNumber : entry.messageNumbers)
                AcknowledgeMessage(messageNumber, context);
            entry.messageNumbers.clear();
            entry.messageNumbers.shrink_to_fit();
        });
    }
    // Acknowledged entries at the front have no further use.
    while (!m_history.empty() && m_history.front().acknowledged) {
        m_history.pop_front();
        m_historyBase = (m_historyBase + 1) & kSequenceNumberMask;
    }
    return true;
}

void ReliabilityLayer::AcknowledgeMessage(uint32_t messageNumber, const Context& context)
{
    // The slot check turns a stale number into a no-op: a message already acknowledged, or a slot
    // reused by a number kResendBufferSize later, is left alone.
    InternalPacket*& slot = m_resendBuffer[messageNumber % kResendBufferSize];
    InternalPacket* packet = slot;
    if (packet == nullptr || packet->reliableMessageNumber != messageNumber)
        return;
    slot = nullptr;
    RemoveResendList(packet);
    --m_unackedCount;
    m_unackedBytes -= packet->ByteLength();
    m_bytesInFlight -= PackedBytes(*packet);

    // Plug-ins hear of each message separately, fragments included.
    for (PeerPlugin* plugin : context.plugins)
        plugin->OnMessageAcked(messageNumber, context.remote, context.timeUs / 1000);

    const ReliabilityKind kind = packet->reliability;
    if (kind == ReliabilityKind::ReliableWithReceipt || kind == ReliabilityKind::ReliableOrderedWithReceipt) {
        // A split message is acknowledged when its last outstanding fragment is, whatever the
        // order the fragments were acknowledged in.
        if (!packet->IsSplit() || --packet->sharedBlock->fragmentsUnacknowledged == 0)
            QueueReceipt(kIdReceiptAcked, packet->receiptNumber);
    }
    // Recycling drops this fragment's share of the split block; the block itself goes with its
    // last holder.
    RecyclePacket(packet);
}

bool ReliabilityLayer::HandleNak(BitStream& stream, const Context& context)
{
    const uint32_t bitCount = stream.GetNumberOfBitsUsed();
    if (!DatagramRangeList::Deserialize(stream, m_incomingRanges)) {
        Notice(context, "incomingNAKs.Deserialize failed", bitCount);
        return false;
    }
    for (const DatagramRangeList::Range& range : m_incomingRanges) {
        if (range.high < range.low) {
            Notice(context, "incomingNAKs minIndex>maxIndex", bitCount);
            return false;
        }
    }
    for (const DatagramRangeList::Range& range : m_incomingRanges) {
        VisitHistory(range, [&](uint32_t index) {
            HistoryEntry& entry = m_history[index];
            // A NAK for a datagram already acknowledged is ignored.
            if (entry.acknowledged)
                return;
            // Back-off happens only while the congestion manager is in continuous send.
            if (m_congestion.IsContinuousSend())
                m_congestion.OnNak();
            for (uint32_t messageNumber : entry.messageNumbers) {
                InternalPacket* packet = m_resendBuffer[messageNumber % kResendBufferSize];
                if (packet == nullptr || packet->reliableMessageNumber != messageNumber)
                    continue;
                // Making the message due now lets the next SendRound resend it. Under EndOfRound
                // it also joins the NAK pass, up to four times kResendBufferSize numbers.
                packet->nextActionTimeUs = context.timeUs;
                if (m_ackRule == AckRule::EndOfRound && m_nakResends.size() < kResendBufferSize * 4)
                    m_nakResends.push_back(messageNumber);
            }
        });
    }
    return true;
}

void ReliabilityLayer::HandleData(BitStream& stream, const Context& context)
{
    uint32_t datagramNumber = 0;
    if (!stream.ReadU24(datagramNumber))
        return;
    uint32_t skipped = 0;
    // The congestion manager may reject the number outright. Otherwise the numbers it reports as
    // skipped before this one become NAK entries; for example, datagram 13 with 3 skipped NAKs 10,
    // 11 and 12.
    if (!m_congestion.OnGotPacket(datagramNumber, context.timeUs, skipped)) {
        Notice(context, "congestionManager.OnGotPacket failed", stream.GetNumberOfBitsUsed());
        return;
    }
    // A NAK only hurries a resend that the time-out would make anyway, so a sender that skips
    // numbers on purpose cannot grow the list without bound.
    if (m_naks.RangeCount() < kMaxPendingNakRanges) {
        for (uint32_t k = skipped; k >= 1; --k)
            m_naks.Insert((datagramNumber - k) & kSequenceNumberMask);
    }
    // While incoming is held, the datagram is NAKed, not ACKed, so that the sender resends it. Its
    // message bytes count as ignored.
    if (m_incomingHeld) {
        if (m_naks.RangeCount() < kMaxPendingNakRanges)
            m_naks.Insert(datagramNumber);
        m_counters[static_cast<int>(LayerCounter::BytesReceivedIgnored)].Add(context.timeUs,
                                                                               stream.GetNumberOfUnreadBits() / 8);
        return;
    }
    // Only accepted data datagrams are ACKed, and each one counts toward the EndOfRound burst
    // rule.
    m_acks.Insert(datagramNumber);
    ++m_receivedDatagrams;
    ++m_unackedDataDatagrams;

    bool first = true;
    // Messages are read until the bits run out or one fails to parse; a notice is raised only when
    // the first one fails.
    while (stream.GetNumberOfUnreadBits() > 0) {
        PacketPtr packet = CreateInternalPacketFromBitStream(stream);
        if (!packet) {
            if (first)
                Notice(context, "CreateInternalPacketFromBitStream failed", stream.GetNumberOfBitsUsed());
            break;
        }
        first = false;
        // A fragment makes the next Update acknowledge at once under EndOfRound.
        if (packet->splitPacketCount != 0)
            m_unackedFragment = true;
        TraceMessage(context, *packet, m_receivedDatagrams, false);
        HandleIncomingMessage(std::move(packet), context);
    }
}

ReliabilityLayer::PacketPtr ReliabilityLayer::CreateInternalPacketFromBitStream(BitStream& stream)
{
    // Fewer than 32 bits cannot hold the 24-bit minimum header plus a data byte, so they end the
    // datagram's messages.
    if (stream.GetNumberOfUnreadBits() < 32)
        return nullptr;
    stream.AlignRead();
    uint8_t head = 0;
    uint16_t bitLength = 0;
    // A zero bit length is refused, so every parsed message has at least the first byte that
    // Deliver reads.
    if (!stream.ReadU8(head) || !stream.ReadU16(bitLength) || bitLength == 0)
        return nullptr;
    // The kind is the top three bits of the head byte, read as written until WireReliabilityKind
    // below.
    ReliabilityKind kind = static_cast<ReliabilityKind>(head >> 5);
    const bool split = (head & kFlagSplit) != 0;

    PacketPtr packet = AcquirePacket();
    packet->reliableMessageNumber = kNoMessageNumber;
    packet->orderingChannel = 0;
    packet->dataBitLength = bitLength;
    // Each failure path returns the packet to the pool and yields null in one return, through the
    // comma expression.
    if (IsReliableKind(kind) && !stream.ReadU24(packet->reliableMessageNumber))
        return RecyclePacket(std::move(packet)), nullptr;
    if (IsSequencedKind(kind) && !stream.ReadU24(packet->sequencingIndex))
        return RecyclePacket(std::move(packet)), nullptr;
    if (IsOrderedOrSequencedKind(kind)) {
        // A channel outside NUMBER_OF_ORDERED_STREAMS is refused, since it indexes m_ordering.
        if (!stream.ReadU24(packet->orderingIndex) || !stream.ReadU8(packet->orderingChannel) ||
            packet->orderingChannel >= NUMBER_OF_ORDERED_STREAMS)
            return RecyclePacket(std::move(packet)), nullptr;
    }
    if (split) {
        // The split count is not bounded yet; HandleSplitFragment checks it against
        // kMaxSplitCount.
        if (!stream.ReadU32(packet->splitPacketCount) || !stream.ReadU16(packet->splitPacketId) ||
            !stream.ReadU32(packet->splitPacketIndex) || packet->splitPacketIndex >= packet->splitPacketCount)
            return RecyclePacket(std::move(packet)), nullptr;
    } else {
        packet->splitPacketCount = 0;
    }

    const uint32_t byteLength = packet->ByteLength();
    stream.AlignRead();
    // The data must be present in full, so a truncated message is refused without reading past the
    // datagram.
    if (stream.GetNumberOfUnreadBits() < byteLength * 8)
        return RecyclePacket(std::move(packet)), nullptr;
    if (byteLength <= InternalPacket::kInlineBytes) {
        packet->storage = DataStorage::Inline;
        packet->data = packet->inlineStore;
        stream.ReadBytesAligned(packet->data, byteLength);
    } else {
        // Straight from the datagram into the block (which a pooled packet keeps from its last
        // fragment): assigned, not sized first and then overwritten.
        const uint8_t* bytes = stream.GetData() + stream.GetReadPosition() / 8;
        packet->heapBlock.assign(bytes, bytes + byteLength);
        stream.IgnoreBits(byteLength * 8);
        packet->storage = DataStorage::Heap;
        packet->data = packet->heapBlock.data();
    }

    // Kinds 5-7 never go out on the wire; a sender that writes them means 0, 2 and 3.
    packet->reliability = WireReliabilityKind(kind);
    return packet;
}

void ReliabilityLayer::HandleIncomingMessage(PacketPtr packet, const Context& context)
{
    const ReliabilityKind kind = packet->reliability;
    if (IsReliableKind(kind)) {
        // Reliable numbers are deduplicated with m_holes, one flag per number counted from
        // m_nextExpectedNumber, where true means still missing. For example, expecting 100,
        // receiving 103 makes [T,T,T,F]. Receiving 100 then pops the front and the expected number
        // becomes 101.
        const uint32_t hole = (packet->reliableMessageNumber - m_nextExpectedNumber) & kSequenceNumberMask;
        if (hole == 0) {
            if (!m_holes.empty())
                m_holes.pop_front();
            m_nextExpectedNumber = (m_nextExpectedNumber + 1) & kSequenceNumberMask;
        } else if (hole > kHalfRange) {
            Ignore(std::move(packet));
            Notice(context, "holeCount > typeRange/(DatagramSequenceNumberType) 2", 0);
            return;
        } else if (hole < m_holes.size()) {
            // false at that place means the number already came, so this copy is a duplicate.
            if (!m_holes[hole]) {
                Ignore(std::move(packet));
                return;
            }
            m_holes[hole] = false;
        } else {
            // A gap above kMaxHoleCount is refused rather than allocated.
            if (hole > kMaxHoleCount) {
                Ignore(std::move(packet));
                Notice(context, "holeCount > 1000000", 0);
                return;
            }
            m_holes.resize(hole, true);
            m_holes.push_back(false);
        }
        while (!m_holes.empty() && !m_holes.front()) {
            m_holes.pop_front();
            m_nextExpectedNumber = (m_nextExpectedNumber + 1) & kSequenceNumberMask;
        }
        if (m_holes.empty())
            m_holes.shrink_to_fit();
    }

    // Deduplication runs per fragment before reassembly, so a resent fragment is dropped above.
    if (packet->IsSplit()) {
        packet = HandleSplitFragment(std::move(packet), context);
        if (!packet)
            return;
    }

    if (IsOrderedOrSequencedKind(packet->reliability))
        HandleOrdered(std::move(packet));
    else
        Deliver(std::move(packet));
}

ReliabilityLayer::PacketPtr ReliabilityLayer::HandleSplitFragment(PacketPtr packet, const Context& context)
{
    const uint32_t count = packet->splitPacketCount;
    // A count above kMaxSplitCount is refused before any memory is taken for it.
    if (count > kMaxSplitCount) {
        Ignore(std::move(packet));
        return nullptr;
    }
    auto it = m_splits.find(packet->splitPacketId);
    if (it == m_splits.end()) {
        // A new assembly first charges its slot array against kMaxHeldBytes. Each fragment then
        // adds its own bytes, and the whole charge is given back when the message completes.
        const uint64_t slotBytes = uint64_t{count} * sizeof(PacketPtr);
        if (m_splits.size() >= kMaxOpenSplitAssemblies || m_heldBytes + slotBytes > kMaxHeldBytes) {
            Ignore(std::move(packet));
            return nullptr;
        }
        it = m_splits.emplace(packet->splitPacketId, SplitAssembly{}).first;
        it->second.splitCount = count;
        it->second.fragments.resize(count);
        it->second.heldBytes = slotBytes;
        m_heldBytes += slotBytes;
    }
    SplitAssembly& assembly = it->second;
    const uint32_t index = packet->splitPacketIndex;
    const uint64_t bytes = packet->ByteLength();
    // Fragments with an index past the assembly's count, duplicates and fragments over the memory
    // cap are dropped.
    if (index >= assembly.splitCount || assembly.fragments[index] || m_heldBytes + bytes > kMaxHeldBytes) {
        Ignore(std::move(packet));
        return nullptr;
    }
    m_heldBytes += bytes;
    assembly.heldBytes += bytes;
    assembly.fragments[index] = std::move(packet);
    ++assembly.received;
    assembly.lastFragmentUs = context.timeUs;

    if (assembly.received < assembly.splitCount) {
        const InternalPacket* first = assembly.fragments[0].get();
        // With interval N, progress is reported after every N fragments (at 10, 20 and 30 for N =
        // 10), and only while fragment 0 is in. The message holds the id, received, total and
        // fragment 0's size, each 32-bit in host order, followed by a copy of fragment 0's data.
        if (m_splitProgressInterval != 0 && first != nullptr && assembly.received % m_splitProgressInterval == 0) {
            const uint32_t firstBytes = first->ByteLength();
            LayerMessage progress;
            progress.data.resize(13 + firstBytes);
            progress.data[0] = kIdSplitProgress;
            PutU32Host(progress.data.data() + 1, assembly.received);
            PutU32Host(progress.data.data() + 5, assembly.splitCount);
            PutU32Host(progress.data.data() + 9, firstBytes);
            std::memcpy(progress.data.data() + 13, first->data, firstBytes);
            progress.bitLength = static_cast<uint32_t>(progress.data.size() * 8);
            progress.generatedLocally = true;
            m_output.push_back(std::move(progress));
        }
        return nullptr;
    }

    // Complete: acknowledge at once, then rebuild the message from its fragments.
    if (!m_acks.IsEmpty())
        SendAcknowledgements(context);
    // Pending ACKs were sent first, so the sender learns of the last fragment without waiting for
    // a round.
    uint64_t totalBytes = 0;
    uint64_t totalBits = 0;
    for (const PacketPtr& fragment : assembly.fragments) {
        totalBytes += fragment->ByteLength();
        totalBits += fragment->dataBitLength;
    }
    // The rebuilt message takes its numbers and kind from fragment 0; the other fragments' values
    // are not compared.
    const InternalPacket& first = *assembly.fragments[0];
    PacketPtr message = AcquirePacket();
    message->reliableMessageNumber = first.reliableMessageNumber;
    message->orderingIndex = first.orderingIndex;
    message->sequencingIndex = first.sequencingIndex;
    message->orderingChannel = first.orderingChannel;
    message->priority = first.priority;
    message->reliability = first.reliability;
    message->splitPacketCount = 0;
    // The sum of fragment bits gives back the sender's length: two fragments of 1368 bytes plus
    // 2112 bits make 24000 bits.
    message->dataBitLength = static_cast<uint32_t>(totalBits);
    // Every fragment is in (received counts each index once), so the message is exactly their
    // bytes in order: reserved and appended, never zero-filled first.
    message->heapBlock.clear();
    message->heapBlock.reserve(static_cast<std::size_t>(totalBytes));
    for (PacketPtr& fragment : assembly.fragments) {
        message->heapBlock.insert(message->heapBlock.end(), fragment->data, fragment->data + fragment->ByteLength());
        RecyclePacket(std::move(fragment));
    }
    message->storage = DataStorage::Heap;
    message->data = message->heapBlock.data();
    // Gives back both the slot array's charge and every fragment's bytes.
    m_heldBytes -= assembly.heldBytes;
    m_splits.erase(it);
    return message;
}

void ReliabilityLayer::PushOrderingHeap(OrderingChannel& channel, PacketPtr packet)
{
    // An empty heap takes the channel's next ordering index as its base, so offsets stay small
    // across wraps. For example, base 50 and an ordered message with index 52 weigh (2 << 20) +
    // 0xFFFFF.
    if (channel.heap.entries.empty())
        channel.heapBase = channel.nextOrderingIndex;
    const uint64_t offset = (packet->orderingIndex - channel.heapBase) & kSequenceNumberMask;
    const uint64_t low = IsSequencedKind(packet->reliability) ? packet->sequencingIndex : kOrderedWeightLow;
    const uint64_t weight = (offset << kOrderingWeightShift) + low;
    // Charged against kMaxHeldBytes until PopOrderingHeap gives the bytes back.
    m_heldBytes += packet->ByteLength();
    channel.heap.entries.push_back(OrderingHeap::Entry{weight, channel.heapSequence++, std::move(packet)});
    std::push_heap(channel.heap.entries.begin(), channel.heap.entries.end(),
                   [](const OrderingHeap::Entry& a, const OrderingHeap::Entry& b) { return QueueEntryAfter(a, b); });
}

ReliabilityLayer::PacketPtr ReliabilityLayer::PopOrderingHeap(OrderingChannel& channel)
{
    std::pop_heap(channel.heap.entries.begin(), channel.heap.entries.end(),
                  [](const OrderingHeap::Entry& a, const OrderingHeap::Entry& b) { return QueueEntryAfter(a, b); });
    PacketPtr packet = std::move(channel.heap.entries.back().packet);
    channel.heap.entries.pop_back();
    m_heldBytes -= packet->ByteLength();
    return packet;
}

void ReliabilityLayer::HandleOrdered(PacketPtr packet)
{
    OrderingChannel& channel = m_ordering[packet->orderingChannel];
    const bool sequenced = IsSequencedKind(packet->reliability);

    // A message for a later ordering index waits in the heap. One for an earlier index, or one
    // that would pass kMaxHeldBytes, is dropped.
    if (packet->orderingIndex != channel.nextOrderingIndex) {
        if (IsOlder(packet->orderingIndex, channel.nextOrderingIndex) ||
            m_heldBytes + packet->ByteLength() > kMaxHeldBytes) {
            Ignore(std::move(packet));
            return;
        }
        PushOrderingHeap(channel, std::move(packet));
        return;
    }

    // A sequenced message of the current index is delivered unless its sequencing index is below
    // the next expected one. It never advances the ordering index.
    if (sequenced) {
        if (IsOlder(packet->sequencingIndex, channel.nextSequencingIndex)) {
            Ignore(std::move(packet));
            return;
        }
        channel.nextSequencingIndex = (packet->sequencingIndex + 1) & kSequenceNumberMask;
        Deliver(std::move(packet));
        return;
    }

    // An ordered message is delivered, advances the index and restarts sequencing. Messages
    // waiting for the new index are then released in weight order.
    Deliver(std::move(packet));
    channel.nextOrderingIndex = (channel.nextOrderingIndex + 1) & kSequenceNumberMask;
    channel.nextSequencingIndex = 0;
    // The heap's front has the lowest weight, so the loop runs while that message belongs to the
    // index now expected.
    while (!channel.heap.entries.empty() &&
           channel.heap.entries.front().packet->orderingIndex == channel.nextOrderingIndex) {
        PacketPtr next = PopOrderingHeap(channel);
        if (IsSequencedKind(next->reliability)) {
            // Sequenced messages sort by sequencing index; a copy of one already delivered
            // (the network may duplicate unreliable ones) is dropped.
            if (IsOlder(next->sequencingIndex, channel.nextSequencingIndex)) {
                Ignore(std::move(next));
                continue;
            }
            channel.nextSequencingIndex = (next->sequencingIndex + 1) & kSequenceNumberMask;
            Deliver(std::move(next));
        } else {
            Deliver(std::move(next));
            channel.nextOrderingIndex = (channel.nextOrderingIndex + 1) & kSequenceNumberMask;
            // Sequencing starts over after each ordered message.
            channel.nextSequencingIndex = 0;
        }
    }
}

void ReliabilityLayer::Deliver(PacketPtr packet)
{
    const uint32_t byteLength = packet->ByteLength();
    // A local-only identifier arriving from the network is dropped and counted as ignored.
    if (IsLocalOnlyMessageId(packet->data[0])) {
        Ignore(std::move(packet));
        return;
    }
    m_counters[static_cast<int>(LayerCounter::BytesReceivedDelivered)].Add(m_currentTimeUs, byteLength);
    LayerMessage message;
    // A heap block of exactly the message size moves into the output without a copy. Otherwise the
    // bytes are copied, into a spare vector from Receive when one is kept.
    if (packet->storage == DataStorage::Heap && packet->heapBlock.size() == byteLength) {
        message.data = std::move(packet->heapBlock);
        packet->data = nullptr;
    } else {
        if (!m_spareMessageData.empty()) {
            message.data = std::move(m_spareMessageData.back());
            m_spareMessageData.pop_back();
        }
        message.data.assign(packet->data, packet->data + byteLength);
    }
    message.bitLength = packet->dataBitLength;
    m_output.push_back(std::move(message));
    RecyclePacket(std::move(packet));
}

void ReliabilityLayer::Ignore(PacketPtr packet)
{
    m_counters[static_cast<int>(LayerCounter::BytesReceivedIgnored)].Add(m_currentTimeUs, packet->ByteLength());
    RecyclePacket(std::move(packet));
}

bool ReliabilityLayer::Receive(LayerMessage& message)
{
    // Output is read from m_outputHead. A small message.data of the caller's is kept as a spare
    // for Deliver before message is overwritten.
    if (m_outputHead == m_output.size())
        return false;
    // Enough spares for a round's worth of small messages; a larger buffer goes back to the
    // allocator rather than sit here.
    constexpr std::size_t kMaxSpares = 64;
    constexpr std::size_t kMaxSpareBytes = 4096;
    std::vector<uint8_t>& previous = message.data;
    // At most 64 spares are kept, each of capacity 4096 bytes or less.
    if (previous.capacity() != 0 && previous.capacity() <= kMaxSpareBytes && m_spareMessageData.size() < kMaxSpares) {
        previous.clear();
        m_spareMessageData.push_back(std::move(previous));
    }
    message = std::move(m_output[m_outputHead++]);
    // After 64 or more reads that cover at least half the vector, the read part is erased; head 64
    // of 100 entries erases 64.
    if (m_outputHead == m_output.size()) {
        m_output.clear();
        m_outputHead = 0;
    } else if (m_outputHead >= 64 && m_outputHead * 2 >= m_output.size()) {
        // A reader that stops part way keeps taking from the front: what it took goes.
        m_output.erase(m_output.begin(), m_output.begin() + static_cast<std::ptrdiff_t>(m_outputHead));
        m_outputHead = 0;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Queries

bool ReliabilityLayer::IsDeadAt(uint64_t timeMs) const
{
    // Dead after more than m_timeoutMs of silence, but a silence over an hour is never reported. A
    // clock that went back counts only for a jump between 10 s and an hour.
    if (timeMs >= m_lastArrivalMs) {
        const uint64_t silent = timeMs - m_lastArrivalMs;
        return silent > m_timeoutMs && silent <= kDeadLimitMs;
    }
    const uint64_t back = m_lastArrivalMs - timeMs;
    return back > kClockBackLimitMs && back <= kDeadLimitMs;
}

bool ReliabilityLayer::IsOlder(uint32_t a, uint32_t b)
{
    a &= kSequenceNumberMask;
    b &= kSequenceNumberMask;
    // Compares on the 24-bit circle: a is older when it lies in about the half of the space just
    // before b. For example, b = 5 makes 0 to 4 and 0x800005 to 0xFFFFFF older, but not 5 itself.
    if (b > kHalfRange)
        return ((b - 0x7FFFFE) & kSequenceNumberMask) <= a && a < b;
    return a >= ((b - 0x800000) & kSequenceNumberMask) || a < b;
}

// Counts the numbers still missing, the true flags.
std::size_t ReliabilityLayer::GetMissingMessageCount() const
{
    return static_cast<std::size_t>(std::count(m_holes.begin(), m_holes.end(), true));
}

ReliabilityStatistics ReliabilityLayer::GetStatistics() const
{
    ReliabilityStatistics stats;
    for (int i = 0; i < kLayerCounterCount; ++i) {
        stats.perSecond[i] = m_counters[i].window;
        stats.total[i] = m_counters[i].total;
    }
    const uint64_t sent = stats.perSecond[static_cast<int>(LayerCounter::BytesSent)];
    const uint64_t resent = stats.perSecond[static_cast<int>(LayerCounter::BytesResent)];
    const uint64_t delivered = stats.perSecond[static_cast<int>(LayerCounter::BytesReceivedDelivered)];
    const uint64_t ignored = stats.perSecond[static_cast<int>(LayerCounter::BytesReceivedIgnored)];
    // perSecond values are the one-second windows, and a share is 0 when its denominator is 0. For
    // example, 1000 bytes sent and 250 resent give resentShare 0.25.
    stats.resentShare = sent ? static_cast<double>(resent) / static_cast<double>(sent) : 0.0;
    stats.ignoredShare = (delivered + ignored) ? static_cast<double>(ignored) / static_cast<double>(delivered + ignored) : 0.0;
    stats.queuedMessages = m_queuedCount;
    stats.queuedBytes = m_queuedBytes;
    stats.messagesWaitingForAck = m_unackedCount;
    stats.bytesWaitingForAck = m_unackedBytes;
    stats.bytesInFlight = m_bytesInFlight;
    stats.congestionWindow = m_congestion.GetCongestionWindow();
    stats.estimatedRttUs = m_congestion.GetEstimatedRtt();
    stats.retransmissionTimeoutUs = m_congestion.GetRetransmissionTimeout();
    stats.linkIsDead = m_dead;
    return stats;
}

// ---------------------------------------------------------------------------------------------
// Plugin notices

void ReliabilityLayer::Notice(const Context& context, const char* text, uint32_t bitCount)
{
    // Reports a dropped or malformed input to each plug-in, with its description and the bit count
    // involved.
    for (PeerPlugin* plugin : context.plugins)
        plugin->OnLayerNotice(text, bitCount, context.remote, true);
}

// The frame number is the datagram number when sending and the count of data datagrams received so
// far when receiving.
void ReliabilityLayer::TraceMessage(const Context& context, const InternalPacket& packet, uint32_t frameNumber, bool sent)
{
    for (PeerPlugin* plugin : context.plugins)
        plugin->OnMessageTrace(packet.data, packet.dataBitLength, frameNumber, context.remote, context.timeUs / 1000, sent);
}

} // namespace P2PNet
