#include "PacketQueue.h"

#include "PeerUtils.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace P2PNet {

namespace {

// Small packets are made on the round's thread and released on the application's, one each per
// message: given back to the allocator, each such block took the allocator's lock of the thread
// that made it, against that thread's own allocations. Blocks of small packets are recycled
// instead: a release pushes the block on a shared stack without a lock, and a thread that needs
// one takes the whole stack at once into a cache of its own when that cache is empty. (Not in
// sanitized builds, whose allocator finds a packet used after its release.)
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kRecycle = false;
#else
constexpr bool kRecycle = true;
#endif
constexpr unsigned kRecycledBytes = 256;
constexpr std::size_t kRecycledBlock = sizeof(Packet) + kRecycledBytes;
// Blocks kept for reuse, at most; more go back to the allocator.
constexpr int kMaxRecycled = 4096;

struct FreeBlock {
    FreeBlock* next;
};
static_assert(kRecycledBlock >= sizeof(FreeBlock));

std::atomic<FreeBlock*> g_released{nullptr};  // pushed by any thread, taken whole
std::atomic<int> g_recycled{0};                // blocks on g_released and in the threads' caches

// Blocks taken out of the count together: the count is a bound on memory, and one change of it
// per block took its cache line from the releasing thread every time.
constexpr int kTakenPerCount = 32;

struct BlockCache {
    FreeBlock* head = nullptr;
    int taken = 0;  // blocks taken from this cache and not yet counted out of g_recycled
    ~BlockCache()
    {
        g_recycled.fetch_sub(taken, std::memory_order_relaxed);
        while (head != nullptr) {
            FreeBlock* next = head->next;
            PeerFree(head, __FILE__, __LINE__);
            g_recycled.fetch_sub(1, std::memory_order_relaxed);
            head = next;
        }
    }
};
thread_local BlockCache t_blocks;

void* TakeRecycledBlock()
{
    if (t_blocks.head == nullptr)
        t_blocks.head = g_released.exchange(nullptr, std::memory_order_acquire);
    FreeBlock* block = t_blocks.head;
    if (block == nullptr)
        return nullptr;
    t_blocks.head = block->next;
    // The next block was last written by the thread that released it: fetch it while this one
    // is filled.
    if (t_blocks.head != nullptr)
        __builtin_prefetch(t_blocks.head, 1);
    if (++t_blocks.taken == kTakenPerCount) {
        g_recycled.fetch_sub(kTakenPerCount, std::memory_order_relaxed);
        t_blocks.taken = 0;
    }
    return block;
}

// False when enough blocks are kept already: the caller frees this one.
bool RecycleBlock(void* memory)
{
    if (g_recycled.fetch_add(1, std::memory_order_relaxed) >= kMaxRecycled) {
        g_recycled.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }
    FreeBlock* block = static_cast<FreeBlock*>(memory);
    block->next = g_released.load(std::memory_order_relaxed);
    while (!g_released.compare_exchange_weak(block->next, block, std::memory_order_release,
                                             std::memory_order_relaxed)) {
    }
    return true;
}

} // namespace

Packet* PacketQueue::Allocate(unsigned bytes)
{
    // Packet and data in one block; a small packet's block always has room for kRecycledBytes,
    // so that any released block whose data lies in it can serve a small packet again.
    const bool small = bytes <= kRecycledBytes;
    void* block = kRecycle && small ? TakeRecycledBlock() : nullptr;
    if (block == nullptr)
        block = PeerAllocate(small ? kRecycledBlock : sizeof(Packet) + bytes, __FILE__, __LINE__);
    if (block == nullptr) {
        PeerOutOfMemory(__FILE__, __LINE__);
        return nullptr;
    }
    Packet* packet = new (block) Packet();
    packet->systemAddress = UNASSIGNED_SYSTEM_ADDRESS;
    packet->guid = UNASSIGNED_P2PNET_GUID;
    packet->data = static_cast<uint8_t*>(block) + sizeof(Packet);
    packet->length = bytes;
    packet->bitSize = bytes * 8;
    packet->deleteData = false;
    packet->wasGeneratedLocally = false;
    return packet;
}

void PacketQueue::Release(Packet* packet)
{
    if (packet == nullptr)
        return;
    if (packet->deleteData)
        PeerFree(packet->data, __FILE__, __LINE__);
    // A small packet with its data in its own block: the block has room for kRecycledBytes.
    const bool smallBlock = !packet->deleteData && packet->length <= kRecycledBytes &&
                            packet->data == reinterpret_cast<uint8_t*>(packet) + sizeof(Packet);
    packet->~Packet();
    if (kRecycle && smallBlock && RecycleBlock(packet))
        return;
    PeerFree(packet, __FILE__, __LINE__);
}

bool PacketQueue::Counted(std::size_t packets, uint64_t bytes)
{
    m_bytes.fetch_add(bytes);
    return m_count.fetch_add(packets, std::memory_order_seq_cst) == 0;
}

void PacketQueue::WakeSleeper()
{
    if (m_sleepers.load(std::memory_order_seq_cst) > 0)
        m_arrived.set();
}

void PacketQueue::Push(Packet* packet, bool atHead)
{
    bool wasEmpty = false;
    if (atHead) {
        // Ahead of the batch Pop is handing out, too.
        std::lock_guard take(m_takeLock);
        m_taken.push_front(packet);
        wasEmpty = Counted(1, packet->length);
    } else {
        std::lock_guard lock(m_lock);
        m_packets.push_back(packet);
        wasEmpty = Counted(1, packet->length);
    }
    // Receive waits only on an empty queue, so only the first packet of a burst needs to wake it.
    if (wasEmpty)
        WakeSleeper();
}

void PacketQueue::PushAll(std::vector<Packet*>& packets)
{
    if (packets.empty())
        return;
    uint64_t bytes = 0;
    for (const Packet* packet : packets)
        bytes += packet->length;
    bool wasEmpty = false;
    {
        std::lock_guard lock(m_lock);
        m_packets.insert(m_packets.end(), packets.begin(), packets.end());
        wasEmpty = Counted(packets.size(), bytes);
    }
    packets.clear();
    if (wasEmpty)
        WakeSleeper();
}

Packet* PacketQueue::Pop(bool* drained)
{
    *drained = false;
    std::lock_guard take(m_takeLock);
    if (m_taken.empty()) {
        std::lock_guard lock(m_lock);
        m_taken.swap(m_packets);
    }
    if (m_taken.empty())
        return nullptr;
    Packet* packet = m_taken.front();
    m_taken.pop_front();
    m_count.fetch_sub(1, std::memory_order_acq_rel);
    // Its length was counted in when it was queued (under the lock of the side it went to).
    const uint64_t left = m_bytes.fetch_sub(packet->length) - packet->length;
    if (left <= kMaxBytes / 2 && m_full.exchange(false))
        *drained = true;
    return packet;
}

bool PacketQueue::SpinWhileEmpty(uint64_t startMicros, uint64_t spinMicros) const
{
    for (;;) {
        // The clock is read once per a few microseconds of pauses.
        for (int i = 0; i < 32; ++i) {
            if (Count() != 0)
                return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        if (NowMicros() - startMicros >= spinMicros)
            return false;
    }
}

void PacketQueue::WaitWhileEmpty(int timeoutMs)
{
    if (Count() != 0)
        return;
    // Counted while inside, so that ReaderIdle sees a reader that has taken every packet it was
    // given; the count drops before this returns, and so before the reader takes another.
    struct Waiting {
        std::atomic<int>& count;
        explicit Waiting(std::atomic<int>& c) : count(c) { count.fetch_add(1, std::memory_order_seq_cst); }
        ~Waiting() { count.fetch_sub(1, std::memory_order_seq_cst); }
    } waiting(m_waiting);
    const uint64_t start = NowMicros();
    const uint64_t spin = m_spinMicros.load(std::memory_order_relaxed);
    bool arrived = spin > 0 && SpinWhileEmpty(start, spin);
    if (!arrived) {
        // A packet counted in after this reader counted itself a sleeper sets the event, which
        // the wait then finds.
        m_sleepers.fetch_add(1, std::memory_order_seq_cst);
        if (m_count.load(std::memory_order_seq_cst) == 0)
            m_arrived.wait(timeoutMs);
        m_sleepers.fetch_sub(1, std::memory_order_relaxed);
        arrived = Count() != 0;
    }
    // The next wait spins when this one was short: twice as long as this one took.
    const uint64_t waited = NowMicros() - start;
    m_spinMicros.store(arrived && waited <= kMaxSpinMicros ? std::min(kMaxSpinMicros, 2 * waited + 1) : 0,
                      std::memory_order_relaxed);
}

std::size_t PacketQueue::Count() const
{
    return m_count.load(std::memory_order_acquire);
}

bool PacketQueue::ReaderIdle() const
{
    return m_waiting.load(std::memory_order_seq_cst) > 0 && m_count.load(std::memory_order_seq_cst) == 0;
}

void PacketQueue::CheckFull()
{
    if (m_bytes.load() > kMaxBytes)
        m_full.store(true);
}

std::deque<Packet*> PacketQueue::TakeAll()
{
    std::deque<Packet*> packets;
    std::lock_guard take(m_takeLock);
    std::lock_guard lock(m_lock);
    packets.swap(m_taken);
    packets.insert(packets.end(), m_packets.begin(), m_packets.end());
    m_packets.clear();
    m_count.store(0, std::memory_order_release);
    m_bytes = 0;
    return packets;
}

} // namespace P2PNet
