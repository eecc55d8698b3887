// A session channel's receive queue: chunks in arrival order that Orlix_Read drains as one byte
// stream. Appended by the client's receive thread, read by exported calls on any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

class DataList {
public:
    // Bytes a queue holds at most; a chunk that would pass it is dropped (and counted), so a channel
    // that nobody reads cannot grow without limit. Long before that, at half the limit, the queue
    // counts as full, and its owner holds the sender back until reads have brought it down to a
    // quarter; what is still on its way then fits in the other half.
    static constexpr std::size_t kDefaultLimit = 32u * 1024u * 1024u;

    explicit DataList(std::size_t limitBytes = kDefaultLimit) : m_limit(limitBytes) {}

    // Appends a copy of the bytes as one chunk and wakes a waiting reader. False when the chunk was
    // refused because it would pass the limit (or the bytes are empty). A shedding queue refuses
    // none: it makes room under its full mark by dropping its oldest whole chunks, and drops this
    // one instead when even that cannot make room; each chunk dropped is counted.
    // becameFull (when given) tells whether this append made the queue full.
    bool append(const uint8_t* data, std::size_t length, bool* becameFull = nullptr);
    // The same for the bytes of `buffer` from offset to its end, without a copy: the chunk takes the
    // buffer over (it is moved from). When this chunk is dropped the buffer is left as it was.
    bool adopt(std::vector<uint8_t>& buffer, std::size_t offset, bool* becameFull = nullptr);
    // True from the append that brings the queue to half its limit until the read that brings it
    // down to a quarter (or a clear).
    bool full() const;

    // Shedding: a full queue that nobody reads stops holding its sender back (its owner's
    // decision) and keeps to its full mark, half its limit: each append first drops the oldest
    // chunks, whole, until it fits under the mark. A reader that comes back goes on at the start of
    // a chunk as it was sent, never in the middle of one: a chunk a read has begun stays, and an
    // append that cannot fit even so is dropped itself (the queue stays within its limit). The
    // newest data is kept because a late reader of a live stream wants the present, not what was
    // sent while nobody read. The next read that takes data ends shedding; the queue is still full
    // then and holds the sender back again, with the other half free for what is on its way.
    //
    // Turns shedding on when the queue is full and no read has taken data since reads() returned
    // readsSeen; true when it now sheds.
    bool shedIfUnread(uint64_t readsSeen);
    bool shedding() const;
    // Reads that took data, counted from the queue's start.
    uint64_t reads() const;

    enum class ReadResult { Data, TimedOut, Woken };
    // Copies chunks in order until the buffer is full or the queue empty. With the queue empty,
    // waits up to timeoutMs (without holding the queue's lock) for data or wakeAll(). `copied` is the
    // byte count delivered (0 unless Data); endedFull (when given) tells whether this read ended
    // the queue's full state, and endedShedding whether it ended its shedding.
    ReadResult read(uint8_t* buffer, std::size_t capacity, int timeoutMs, std::size_t& copied,
                    bool* endedFull = nullptr, bool* endedShedding = nullptr);

    // Frees every chunk and ends shedding; the byte count becomes 0.
    void clear();
    // Wakes every reader now waiting (close, break, shut-down); they return Woken.
    void wakeAll();

    uint32_t bytes() const;
    uint64_t droppedChunks() const;

private:
    struct Chunk {
        std::vector<uint8_t> data;
        std::size_t offset = 0;
        std::size_t start = 0; // the offset before any read: offset != start once a read began it
    };

    // Emptied chunk buffers kept for the next appends, so that a stream of large chunks does not
    // take and free a block each (which costs page faults once blocks pass the allocator's
    // thresholds). At most kSpareChunks, each of at most kSpareChunkBytes capacity.
    static constexpr std::size_t kSpareChunks = 8;
    static constexpr std::size_t kSpareChunkBytes = 1u << 20;
    void keepSpare(std::vector<uint8_t>&& buffer);
    // Queues a chunk of length bytes that fill() sets up (called under the lock, once the chunk is
    // admitted); the common part of append and adopt.
    template <class Fill>
    bool push(std::size_t length, bool* becameFull, Fill&& fill);
    // Drops the oldest chunks no read has begun until length more bytes fit in room; false,
    // dropping nothing, when they cannot fit even so. Under the lock.
    bool makeRoom(std::size_t length, std::size_t room);

    const std::size_t m_limit;
    mutable std::mutex m_mutex;
    std::condition_variable m_wakeup;
    std::deque<Chunk> m_chunks;
    std::vector<std::vector<uint8_t>> m_spare;
    std::size_t m_bytes = 0;
    uint64_t m_wakeGeneration = 0;
    uint64_t m_dropped = 0;
    uint64_t m_reads = 0;
    bool m_full = false;
    bool m_shedding = false;
};
