/*
 * Queues copies of media frames for one consumer and recycles their buffers. Push fills a free
 * frame of the same kind when there is one, so a steady stream reuses vectors whose capacity Clear
 * keeps. The consumer reads Front, uses the frame, then calls Release to move it to the free list.
 * One mutex covers both lists, and Front's pointer stays valid because only Release and Flush move
 * filled frames.
 */
#include "FrameBufferPool.h"

int MediaFrame::Fill(const char* source, int sourceLength, int frameKind, uint32_t low, uint32_t high)
{
    // The inputs are checked before anything is changed, so a refused Fill leaves the old
    // contents.
    if (source == nullptr || sourceLength < 0)
        return -1;
    data.assign(source, source + sourceLength);
    length = sourceLength;
    kind = frameKind;
    ptsLow = low;
    ptsHigh = high;
    return 0;
}

void MediaFrame::Clear()
{
    data.clear();
    length = 0;
    kind = 0;
    ptsLow = 0;
    ptsHigh = 0;
}

int FrameBufferPool::Push(const char* data, int length, int kind, uint32_t ptsLow, uint32_t ptsHigh)
{
    if (data == nullptr || length < 0)
        return -1;
    std::lock_guard lock(m_mutex);
    std::unique_ptr<MediaFrame> frame;
    // Only the first free frame of the same kind is taken; if none matches, a new frame is made
    // and frames of other kinds stay on the list.
    for (auto it = m_free.begin(); it != m_free.end(); ++it) {
        if ((*it)->kind == kind) {
            frame = std::move(*it);
            m_free.erase(it);
            break;
        }
    }
    if (!frame)
        frame = std::make_unique<MediaFrame>();
    // Fill cannot fail here, since the pointer and length were checked above.
    frame->Fill(data, length, kind, ptsLow, ptsHigh);
    m_filled.push_back(std::move(frame));
    return 0;
}

int FrameBufferPool::Push(const char* data, unsigned length, int kind, uint64_t pts)
{
    // Lengths above INT_MAX would turn negative as int, so they are refused. The 64-bit pts is
    // split: 0x100000005 gives low 5 and high 1.
    if (length > 0x7fffffffu)
        return -1;
    return Push(data, static_cast<int>(length), kind, static_cast<uint32_t>(pts), static_cast<uint32_t>(pts >> 32));
}

MediaFrame* FrameBufferPool::Front()
{
    // The lock guards the queue's own bookkeeping against a concurrent Push; the frame itself
    // belongs to the single consumer until it releases it.
    std::lock_guard lock(m_mutex);
    return m_filled.empty() ? nullptr : m_filled.front().get();
}

void FrameBufferPool::Release()
{
    std::lock_guard lock(m_mutex);
    // On an empty queue Release does nothing.
    if (!m_filled.empty())
        recycleFrontLocked();
}

void FrameBufferPool::Flush()
{
    std::lock_guard lock(m_mutex);
    while (!m_filled.empty())
        recycleFrontLocked();
}

void FrameBufferPool::recycleFrontLocked()
{
    auto frame = std::move(m_filled.front());
    m_filled.pop_front();
    // Cleared frames keep their kind for reuse by the same kind of stream.
    const int kind = frame->kind;
    frame->Clear();
    frame->kind = kind;
    m_free.push_back(std::move(frame));
}

std::size_t FrameBufferPool::Size()
{
    std::lock_guard lock(m_mutex);
    return m_filled.size();
}

std::size_t FrameBufferPool::Bytes()
{
    std::lock_guard lock(m_mutex);
    std::size_t bytes = 0;
    // Fill sets length to the copied size, so this sums the payload bytes.
    for (const auto& frame : m_filled)
        bytes += static_cast<std::size_t>(frame->length);
    return bytes;
}

std::size_t FrameBufferPool::FreeCount()
{
    std::lock_guard lock(m_mutex);
    return m_free.size();
}
