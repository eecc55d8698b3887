#include "PlayLocalRecImple.h"

#include "DxvaDecoder.h"
#include "NalUnits.h"
#include "NetLog.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <strings.h>

PlayLocalRecImple::~PlayLocalRecImple()
{
    stopAndRelease();
    m_audio.reset();
}

void PlayLocalRecImple::stopAndRelease()
{
    stopThread();
    if (m_avi)
        m_avi->Close();
    m_avi.reset();
    if (m_audio)
        m_audio->Stop();
    if (m_decoder)
        m_decoder->UnInit();
    m_decoder.reset();
}

void PlayLocalRecImple::stopThread()
{
    {
        std::lock_guard lock(m_paceMutex);
        m_stop = true;
    }
    m_paceCv.notify_all();
    m_thread.join();
    m_running = false;
    std::lock_guard lock(m_paceMutex);
    m_ended = false;
}

bool PlayLocalRecImple::startThread()
{
    m_thread.join();
    {
        std::lock_guard lock(m_paceMutex);
        m_stop = false;
        m_nudge = false;
        m_ended = false;
    }
    m_running = true;
    if (!m_thread.start([this] { run(); }, 0, "LocalAviPlay")) {
        m_running = false;
        return false;
    }
    return true;
}

void PlayLocalRecImple::pace(Clock::time_point due)
{
    std::unique_lock lock(m_paceMutex);
    m_paceCv.wait_until(lock, due, [&] { return m_stop || m_nudge; });
    m_nudge = false;
}

int PlayLocalRecImple::OpenAVIFile(const std::string& path, int window)
{
    stopThread();
    if (m_avi)
        m_avi->Close();
    m_avi.reset();
    m_paused = false;
    auto avi = AviFile::OpenInput(path);
    if (!avi) {
        NETLOG("could not open " << path << ": " << AviFile::ErrorText());
        return -1;
    }
    const int fps = static_cast<int>(avi->FrameRate());
    if (fps < 1) {
        // The pacing divides by the frame rate: a file without one is not played.
        NETLOG("refusing " << path << ": frame rate " << avi->FrameRate());
        return -1;
    }
    m_window = window;
    m_fps = fps;
    m_rate = avi->FrameRate();
    m_frameCount = avi->VideoFrames();
    m_position = 0;
    // The sound is played when the player can decode it; the pictures play either way.
    m_sound = false;
    m_soundStarts.clear();
    if (avi->AudioChunks() > 0) {
        if (avi->AudioFormat() == kSoundFormatALaw && avi->AudioChannels() == 1 && avi->AudioRate() == kSoundRate) {
            m_sound = true;
            m_soundStarts.reserve(static_cast<std::size_t>(avi->AudioChunks()) + 1);
            uint64_t at = 0;
            for (int n = 0; n < avi->AudioChunks(); ++n) {
                m_soundStarts.push_back(at);
                at += static_cast<uint64_t>(std::max(0L, avi->AudioChunkSize(n)));
            }
            m_soundStarts.push_back(at);
        } else {
            NETLOG_AT(netlog::Level::Warn, "playing " << path << " without its sound: format "
                                                      << avi->AudioFormat() << ", " << avi->AudioChannels()
                                                      << " channels at " << avi->AudioRate()
                                                      << " Hz, not A-law 8000 Hz mono");
        }
    }
    m_soundChunk = 0;
    m_soundNext = 0;
    m_soundEnd = static_cast<uint64_t>(stepAt(m_frameCount.load() / m_rate)) * kSoundStepBytes;
    // The frame buffer fits the largest frame the file's index holds (the reader bounds it).
    m_frameBuffer.reserve(avi->MaxVideoFrameBytes());
    m_audioBuffer.assign(kSoundPieceBytes, 0);
    if (m_audioQueue)
        m_audioQueue->Flush();
    else
        m_audioQueue = std::make_unique<FrameBufferPool>();

    // Our recordings label H.265 "HEVC" and Motion JPEG "MJPG"; other writers use "H265" or
    // "HVC1" for H.265.
    const std::string compressor = avi->Compressor();
    const int codec = strncasecmp(compressor.c_str(), "HEVC", 4) == 0 || strncasecmp(compressor.c_str(), "H265", 4) == 0 ||
                              strncasecmp(compressor.c_str(), "HVC1", 4) == 0
                          ? DxvaDecoder::kCodecH265
                      : strncasecmp(compressor.c_str(), "MJPG", 4) == 0 ? DxvaDecoder::kCodecMjpeg
                                                                         : DxvaDecoder::kCodecH264;
    // A decoder kept from the last file is reused only for the same codec and the same window: a
    // file opened into another window must not draw into the last one.
    if (m_decoder && (m_decoderCodec != codec || m_decoderWindow != window)) {
        m_decoder->UnInit();
        m_decoder.reset();
    }
    if (!m_decoder) {
        auto decoder = std::make_unique<DxvaDecoder>();
        if (decoder->InitDecoder(window, avi->Width(), avi->Height(), false, codec) < 0) {
            NETLOG("could not set up the decoder for " << path);
            avi->Close();
            m_frameCount = 0;
            return -1;
        }
        m_decoder = std::move(decoder);
        m_decoderCodec = codec;
        m_decoderWindow = window;
    }
    m_avi = std::move(avi);
    // The sound output starts with the first picture, on what is queued for it by then.
    if (m_audio)
        m_audio->Stop();
    else
        m_audio = std::make_unique<AudioPlayer>();

    return startThread() ? 0 : -1;
}

int PlayLocalRecImple::CloseAVIFile()
{
    if (!m_running) {
        // Ended by itself (or never started): the file and decoder stay until the next Open, and
        // a seek no longer plays on.
        m_thread.join();
        std::lock_guard lock(m_paceMutex);
        m_ended = false;
        return 0;
    }
    m_paused = false;
    stopAndRelease();
    m_position = 0;
    return 0;
}

void PlayLocalRecImple::nudge()
{
    {
        std::lock_guard lock(m_paceMutex);
        m_nudge = true;
    }
    m_paceCv.notify_all();
}

void PlayLocalRecImple::SetPosition(int n)
{
    const int last = m_frameCount.load() - 1;
    bool restart = false;
    {
        std::lock_guard lock(m_paceMutex);
        m_position = n < 0 || last < 0 ? 0 : (n > last ? last : n);
        m_nudge = true;
        ++m_seeks;
        // Played to its end: the file, the decoder and the sound output are kept, and the play
        // goes on from the frame sought.
        restart = m_ended && m_avi && !m_stop;
        m_ended = false;
    }
    m_paceCv.notify_all();
    if (restart && !startThread())
        NETLOG("could not play on from frame " << n);
}

uint64_t PlayLocalRecImple::seekCount()
{
    std::lock_guard lock(m_paceMutex);
    return m_seeks;
}

void PlayLocalRecImple::SetPaused(bool paused)
{
    m_paused = paused;
    nudge();
}

long PlayLocalRecImple::stepAt(double seconds)
{
    return static_cast<long>(seconds * kSoundBytesPerSecond / kSoundStepBytes + 1e-6);
}

void PlayLocalRecImple::placeSound(double seconds)
{
    m_soundNext = static_cast<uint64_t>(stepAt(seconds)) * kSoundStepBytes;
    // The chunk holding that byte (the last of those starting there: empty chunks are passed).
    const auto after = std::upper_bound(m_soundStarts.begin(), m_soundStarts.end(), m_soundNext);
    m_soundChunk = after == m_soundStarts.begin() ? 0 : static_cast<std::size_t>(after - m_soundStarts.begin() - 1);
}

void PlayLocalRecImple::feedSound(double seconds)
{
    const uint64_t until = std::min(static_cast<uint64_t>(stepAt(seconds)) * kSoundStepBytes, m_soundEnd);
    const std::size_t chunks = m_soundStarts.empty() ? 0 : m_soundStarts.size() - 1;
    // Every piece that begins before `until` is queued whole; a chunk is cut into pieces only
    // where it is longer than a piece, and only at the last picture's end is any sound left out.
    while (m_soundNext < until) {
        if (m_soundChunk >= chunks) {
            // The file's sound ends before its pictures: what follows is no shortage.
            m_soundNext = m_soundEnd;
            break;
        }
        const uint64_t chunkEnd = m_soundStarts[m_soundChunk + 1];
        if (m_soundNext >= chunkEnd) {
            ++m_soundChunk;
            continue;
        }
        const uint64_t piece = std::min({chunkEnd - m_soundNext, static_cast<uint64_t>(m_audioBuffer.size()),
                                         m_soundEnd - m_soundNext});
        const long n = m_avi->ReadAudioAt(static_cast<long>(m_soundChunk),
                                          static_cast<uint32_t>(m_soundNext - m_soundStarts[m_soundChunk]),
                                          m_audioBuffer.data(), static_cast<long>(piece));
        if (n <= 0) {
            NETLOG_AT(netlog::Level::Warn, "the sound of the file cannot be read from chunk " << m_soundChunk << " on");
            m_soundNext = m_soundEnd;
            break;
        }
        m_audioQueue->Push(m_audioBuffer.data(), static_cast<int>(n), 0, 0, 0);
        m_soundNext += static_cast<uint64_t>(n);
    }
    if (m_soundNext >= m_soundEnd)
        m_audio->EndQueued();
}

void PlayLocalRecImple::stopSound()
{
    m_audio->Stop();
    m_audioQueue->Flush();
}

bool PlayLocalRecImple::stopping()
{
    std::lock_guard lock(m_paceMutex);
    return m_stop;
}

bool PlayLocalRecImple::frameIsKey(long n)
{
    if (m_avi->SetVideoPosition(n) != 0)
        return false;
    const long length = m_avi->ReadFrame(m_frameBuffer);
    return length > 0 && nal::IsKeyFrame(m_frameBuffer.data(), static_cast<std::size_t>(length), m_decoderCodec);
}

long PlayLocalRecImple::keyFrameBefore(int frame)
{
    const long first = std::max(0L, frame - static_cast<long>(kKeyFrameSearchSeconds * m_rate));
    if (m_avi->KeyFramesIndexed()) {
        // The index's key frame before it, when the frame shows itself to be one; a mark on a
        // frame that is none (some writers mark every frame) is passed over, back to one that is,
        // within the longest distance between key frames a camera uses.
        for (long n = m_avi->KeyFrameAtOrBefore(frame); n >= 0;) {
            if (frameIsKey(n))
                return n;
            n = m_avi->KeyFrameAtOrBefore(n - 1);
            if (n < first)
                break;
        }
        return -1;
    }
    // An index without key frames (a recording that was never finished): the frames tell, within
    // that distance.
    for (long n = frame; n >= first; --n) {
        if (frameIsKey(n))
            return n;
    }
    return -1;
}

bool PlayLocalRecImple::decodeUpTo(int frame, int& decoded)
{
    const long key = keyFrameBefore(frame);
    // No key frame before it: it is decoded on what the decoder holds, as it comes.
    if (key < 0 || key >= frame)
        return true;
    const long from = decoded >= key && decoded < frame ? decoded + 1 : key;
    if (m_avi->SetVideoPosition(from) != 0)
        return true;
    for (long n = from; n < frame; ++n) {
        // A stop or another seek ends the work for this one.
        if (stopping() || m_position.load() != frame)
            return false;
        const long length = m_avi->ReadFrame(m_frameBuffer);
        if (length <= 0)
            return true;
        m_decoder->DecodeHidden(reinterpret_cast<const uint8_t*>(m_frameBuffer.data()), static_cast<int>(length));
        decoded = static_cast<int>(n);
    }
    return true;
}

void PlayLocalRecImple::run()
{
    const bool sound = m_sound;
    const double frameSeconds = 1.0 / m_rate;
    int expected = -1;        // the position that follows the last frame played; another one is a seek
    int decoded = -1;         // the last frame the decoder was given
    bool clockRuns = false;   // false: the next frame shown starts the clock (and the sound)
    Clock::time_point origin; // when frame `originFrame` was shown
    int originFrame = 0;
    double originShort = 0; // the sound output's ShortSeconds then
    // The silence the sound output played for want of sound since the clock started: the sound
    // is heard that much later, and the pictures wait for it.
    const auto shortSeconds = [&] { return sound ? m_audio->ShortSeconds() - originShort : 0.0; };
    // When frame n is due on the clock, `extra` seconds added.
    const auto due = [&](int n, double extra) {
        return origin + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>((n - originFrame) * frameSeconds + shortSeconds() + extra));
    };
    const auto startClock = [&](int frame) {
        origin = Clock::now();
        originFrame = frame;
        originShort = sound ? m_audio->ShortSeconds() : 0.0;
        clockRuns = true;
    };
    // The clock stops and the sound with it; the next frame shown starts both again.
    const auto stopClock = [&] {
        if (clockRuns && sound)
            stopSound();
        clockRuns = false;
    };
    // The end of the file: the output plays what it holds of the last pictures' sound, then stops
    // and lets the device go. True when a seek came meanwhile (or since `seeks` were counted):
    // the play goes on from the frame sought. Otherwise the thread ends, and a seek after that
    // starts it again.
    const auto endOfFile = [&](uint64_t seeks) {
        if (clockRuns && sound) {
            const auto heard =
                Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                   static_cast<double>(m_audioQueue->Bytes() + kSoundStepBytes) / kSoundBytesPerSecond +
                                   AudioPlayer::kHeldSeconds));
            while (!stopping() && seekCount() == seeks && Clock::now() < heard)
                pace(heard);
        }
        stopClock();
        std::lock_guard lock(m_paceMutex);
        if (!m_stop && m_seeks != seeks)
            return true;
        m_ended = !m_stop;
        m_running = false;
        return false;
    };
    for (;;) {
        if (stopping())
            break;
        // Counted before the position is read: a seek after it is seen at the end of the file.
        const uint64_t seeks = seekCount();
        if (m_paused) {
            stopClock(); // the sound stops with the picture, and both start again together
            m_pausedRounds.fetch_add(1);
            pace(Clock::now() + std::chrono::milliseconds(2000 / m_fps));
            continue;
        }
        const int position = m_position.load();
        if (clockRuns && position != expected)
            stopClock(); // a seek: both start again from the new frame and its chunk
        // A frame other than the one after the last decoded (a seek) needs the frames from the
        // key frame before it, decoded and not shown.
        if (position != decoded + 1 && !decodeUpTo(position, decoded))
            continue;
        const long length = m_avi->SetVideoPosition(position) == 0 ? m_avi->ReadFrame(m_frameBuffer) : -1;
        if (length <= 0) {
            if (endOfFile(seeks))
                continue;
            return;
        }
        m_decoder->DecodeBuffer(0, reinterpret_cast<const uint8_t*>(m_frameBuffer.data()), static_cast<int>(length));
        decoded = position;

        // Later than the sound output holds (it went on playing meanwhile, or stalled itself): the
        // pictures' clock starts again from this picture rather than racing the pictures past
        // their times. The sound goes on from what was fed: none of it is heard twice.
        const bool late = clockRuns && Clock::now() > due(position, AudioPlayer::kHeldSeconds);
        if (sound) {
            if (!clockRuns)
                placeSound(position * frameSeconds);
            // What plays until the next picture, and what the output holds beyond it.
            feedSound((position + 1) * frameSeconds + AudioPlayer::kHeldSeconds);
            if (!clockRuns)
                m_audio->StartQueued(m_audioQueue.get(), m_window);
        }
        if (!clockRuns || late)
            startClock(position);
        pace(due(position + 1, 0));
        // A seek made while this frame showed wins over the step to the next frame.
        int current = position;
        m_position.compare_exchange_strong(current, position + 1);
        expected = position + 1;
    }
    // Stopped.
    stopClock();
    m_running = false;
}
