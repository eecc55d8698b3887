/*
 * Implements the bounded byte queue. append and adopt both go through push, which checks the limit
 * under the mutex, or the half-limit mark through makeRoom when shedding, and sets full at half
 * the limit. read drains chunks as one byte stream, counts reads, ends shedding and clears full at
 * a quarter of the limit. shedIfUnread is the owner's switch into shedding when reads() has not
 * moved. Emptied buffers go to a small spare pool that append reuses.
 */
#include "DataList.h"

#include <algorithm>
#include <chrono>
#include <cstring>

template <class Fill>
bool DataList::push(std::size_t length, bool* becameFull, Fill&& fill)
{
    if (becameFull)
        *becameFull = false;
    if (length == 0)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A shedding queue keeps to its full mark: when its reader comes back and the link is held
        // again, what is still on its way fits in the other half, as it does for any full queue.
        const std::size_t room = m_shedding ? m_limit / 2 : m_limit;
        // Example with a 32 MiB limit while shedding: room is 16 MiB, so holding 15 MiB, a 2 MiB
        // chunk first drops old chunks until it fits. A refused chunk returns true only while
        // shedding, which counts as not refused.
        if (m_bytes + length > room && !(m_shedding && makeRoom(length, room))) {
            ++m_dropped;
            return m_shedding;
        }
        Chunk chunk;
        // fill runs only after admission, so adopt leaves the caller's buffer untouched when the
        // chunk is dropped.
        fill(chunk);
        m_chunks.push_back(std::move(chunk));
        m_bytes += length;
        // becameFull reports only the append that crosses half the limit, not later ones while
        // full.
        if (!m_full && m_bytes >= m_limit / 2) {
            m_full = true;
            if (becameFull)
                *becameFull = true;
        }
    }
    m_wakeup.notify_one();
    return true;
}

bool DataList::makeRoom(std::size_t length, std::size_t room)
{
    // A chunk a read has begun stays: its reader goes on with the rest of it.
    const bool headBegun = !m_chunks.empty() && m_chunks.front().offset != m_chunks.front().start;
    // Example: a begun head of 10 bytes with 4 read keeps 6; with room 100 and length 95, 6 + 95 >
    // 100 fails and nothing is dropped.
    const std::size_t kept = headBegun ? m_chunks.front().data.size() - m_chunks.front().offset : 0;
    if (kept + length > room)
        return false;
    auto it = m_chunks.begin() + (headBegun ? 1 : 0);
    while (m_bytes + length > room) {
        // m_bytes counts only unread bytes, hence size minus offset; the loop cannot run past the
        // end because kept + length was checked to fit.
        m_bytes -= it->data.size() - it->offset;
        keepSpare(std::move(it->data));
        it = m_chunks.erase(it);
        ++m_dropped;
    }
    return true;
}

bool DataList::append(const uint8_t* data, std::size_t length, bool* becameFull)
{
    return push(length, becameFull, [&](Chunk& chunk) {
        // A spare buffer keeps its capacity, so assign can reuse its block.
        if (!m_spare.empty()) {
            chunk.data = std::move(m_spare.back());
            m_spare.pop_back();
        }
        chunk.data.assign(data, data + length);
    });
}

bool DataList::adopt(std::vector<uint8_t>& buffer, std::size_t offset, bool* becameFull)
{
    // An offset at or past the end gives length 0, which push refuses without touching the buffer.
    const std::size_t length = offset < buffer.size() ? buffer.size() - offset : 0;
    return push(length, becameFull, [&](Chunk& chunk) {
        chunk.data = std::move(buffer);
        chunk.offset = offset;
        chunk.start = offset;
    });
}

DataList::ReadResult DataList::read(uint8_t* buffer, std::size_t capacity, int timeoutMs, std::size_t& copied,
                                   bool* endedFull, bool* endedShedding)
{
    copied = 0;
    if (endedFull)
        *endedFull = false;
    if (endedShedding)
        *endedShedding = false;
    std::unique_lock<std::mutex> lock(m_mutex);
    // With nothing queued, timeoutMs <= 0 returns at once; otherwise the wait ends on data or a
    // wakeAll, and data arriving together with a wake counts as Data.
    if (m_chunks.empty()) {
        if (timeoutMs <= 0)
            return ReadResult::TimedOut;
        const uint64_t generation = m_wakeGeneration;
        const bool ready = m_wakeup.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            return !m_chunks.empty() || m_wakeGeneration != generation;
        });
        if (!ready)
            return ReadResult::TimedOut;
        if (m_chunks.empty())
            return ReadResult::Woken;
    }
    while (copied < capacity && !m_chunks.empty()) {
        Chunk& head = m_chunks.front();
        const std::size_t left = head.data.size() - head.offset;
        const std::size_t take = std::min(left, capacity - copied);
        std::memcpy(buffer + copied, head.data.data() + head.offset, take);
        copied += take;
        m_bytes -= take;
        // A fully taken chunk goes to the spare pool; a partly taken head keeps its place with
        // offset advanced, which marks it begun for makeRoom.
        if (take == left) {
            keepSpare(std::move(head.data));
            m_chunks.pop_front();
        }
        else
            head.offset += take;
    }
    // The count shedIfUnread compares against.
    ++m_reads;
    if (m_shedding) {
        m_shedding = false;
        if (endedShedding)
            *endedShedding = true;
    }
    // Full clears at a quarter rather than half, so the state does not flip on each append and
    // read near the mark; with 32 MiB it is full from 16 MiB down to 8 MiB.
    if (m_full && m_bytes <= m_limit / 4) {
        m_full = false;
        if (endedFull)
            *endedFull = true;
    }
    // Another reader of the same channel may be waiting for what is left.
    if (!m_chunks.empty())
        m_wakeup.notify_one();
    return ReadResult::Data;
}

void DataList::keepSpare(std::vector<uint8_t>&& buffer)
{
    // At most 8 buffers of up to 1 MiB capacity are kept; others are freed.
    if (m_spare.size() < kSpareChunks && buffer.capacity() <= kSpareChunkBytes) {
        buffer.clear();
        m_spare.push_back(std::move(buffer));
    }
}

void DataList::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // m_reads, m_dropped and the wake generation survive a clear.
    m_chunks.clear();
    m_spare.clear();
    m_bytes = 0;
    m_full = false;
    m_shedding = false;
}

bool DataList::shedIfUnread(uint64_t readsSeen)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Shedding starts only if no read took data since the caller's reads() snapshot; once on, it
    // stays until a read, and the return reports it either way.
    if (m_full && m_reads == readsSeen)
        m_shedding = true;
    return m_shedding;
}

bool DataList::shedding() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_shedding;
}

uint64_t DataList::reads() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reads;
}

bool DataList::full() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_full;
}

void DataList::wakeAll()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The generation bump is what lets a woken reader tell wakeAll from a spurious wake;
        // readers that start waiting later are not affected.
        ++m_wakeGeneration;
    }
    m_wakeup.notify_all();
}

uint32_t DataList::bytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<uint32_t>(m_bytes);
}

uint64_t DataList::droppedChunks() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dropped;
}
