/*
 * Decodes A-law frames from a FrameBufferPool into 16-bit samples for a DSoundPlay output's pull
 * callback. start swaps the pool and resets the carry under m_mutex while the output is disabled,
 * then creates and opens the output once and enables it. OnPull takes the same mutex, drains the
 * carry first, then decodes frame after frame into it until the pull is full. The shortage counter
 * is atomic, so ShortSeconds takes no lock.
 */
#include "AudioPlayer.h"

#include <algorithm>
#include <cstring>

AudioPlayer::~AudioPlayer()
{
    if (m_output)
        m_output->Enable(false);
}

void AudioPlayer::Start(FrameBufferPool* pool, long window) { start(pool, window, true); }

void AudioPlayer::StartQueued(FrameBufferPool* pool, long window) { start(pool, window, false); }

void AudioPlayer::start(FrameBufferPool* pool, long window, bool flush)
{
    // Stop first so the source never changes under a running pull.
    if (m_output)
        m_output->Enable(false);
    {
        std::lock_guard lock(m_mutex);
        m_source = pool;
        // With a null pool nothing is flushed, and OnPull then fills every pull with silence
        // without counting it as shortage.
        if (m_source && flush) {
            m_source->Flush();
            m_ended = false;
        }
        // Leftover samples of the previous source are dropped, so the new source is heard from its
        // first frame.
        m_carry.clear();
        m_readPos = 0;
        if (!m_decoder)
            m_decoder = std::make_unique<ALawDecoder>();
    }
    // The output is created and opened only once, so the window of any later start is ignored.
    if (!m_output) {
        m_output = std::make_unique<DSoundPlay>();
        m_output->Open([this](unsigned char* buffer, unsigned int bytes) { OnPull(buffer, bytes); }, window);
    }
    m_output->Enable(true);
}

void AudioPlayer::Stop()
{
    if (m_output)
        m_output->Enable(false);
    std::lock_guard lock(m_mutex);
    m_carry.clear();
    m_readPos = 0;
    m_ended = false;
}

bool AudioPlayer::Playing() { return m_output && m_output->Enabled(); }

void AudioPlayer::EndQueued()
{
    std::lock_guard lock(m_mutex);
    m_ended = true;
}

double AudioPlayer::ShortSeconds() const
{
    return static_cast<double>(m_shortSamples.load()) / DSoundPlay::kSampleRate;
}

void AudioPlayer::OnPull(unsigned char* buffer, unsigned int bytes)
{
    std::lock_guard lock(m_mutex);
    // Samples are 16-bit: a pull of 641 bytes asks for 320 samples, and the odd byte is left to
    // the silence fill.
    std::size_t wanted = bytes / 2;
    auto* out = reinterpret_cast<short*>(buffer);
    std::size_t filled = 0;
    auto takeCarry = [&] {
        // If 320 samples are wanted, 100 are filled and 500 are left in the carry, then n is 220
        // and m_readPos advances by 220.
        const std::size_t n = std::min(wanted - filled, m_carry.size() - m_readPos);
        if (n > 0)
            std::memcpy(out + filled, m_carry.data() + m_readPos, n * sizeof(short));
        filled += n;
        m_readPos += n;
    };
    takeCarry();
    while (filled < wanted && m_source) {
        MediaFrame* frame = m_source->Front();
        if (frame == nullptr)
            break;
        const int length = std::min<int>(frame->length, kMaxFrameBytes);
        m_carry.resize(static_cast<std::size_t>(length));
        // Each A-law byte decodes to one sample, so m_carry holds exactly `length` samples.
        ALawDecoder::DecodeBytes(reinterpret_cast<const unsigned char*>(frame->data.data()), length, m_carry.data(), true);
        m_readPos = 0;
        // The frame is released only after decoding, because Front's pointer is valid only until
        // Release.
        m_source->Release();
        takeCarry();
    }
    // An odd byte count or an empty pool: silence for the rest.
    if (m_source && !m_ended)
        m_shortSamples += static_cast<long long>(wanted - filled);
    // filled*2 never exceeds bytes, so only the unfilled tail is zeroed; with an odd count and
    // every sample filled, that tail is one byte.
    std::memset(buffer + filled * 2, 0, bytes - filled * 2);
}
