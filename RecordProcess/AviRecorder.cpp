#include "AviRecorder.h"

#include "NalUnits.h"
#include "NetLog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

const char* fourccOf(int codec) { return codec == nal::kH265 ? "HEVC" : codec == nal::kMjpeg ? "MJPG" : "H264"; }

// The codecs a recording is labelled with; anything else counts as H.264.
int recordedCodec(int codec) { return codec == nal::kH265 || codec == nal::kMjpeg ? codec : nal::kH264; }

// Time stamps further apart than this within one second of pictures are not microseconds of
// this stream: the arrival times stand in for them.
constexpr uint64_t kImplausibleSpanUs = 3600ull * 1000000;

// The recording's A-law track: 8000 one-byte samples a second.
constexpr uint64_t kAlawBytesPerSecond = 8000;

// A measured rate close to a whole number is that number (the time stamps jitter).
double tidyRate(double fps)
{
    const double whole = std::round(fps);
    return std::fabs(fps - whole) <= 0.02 * whole ? whole : std::round(fps * 1000.0) / 1000.0;
}

} // namespace

AviRecorder::~AviRecorder() { Close(); }

std::unique_ptr<AviFile> AviRecorder::makeFile(const std::string& path, int width, int height, int fps, int codec)
{
    auto file = AviFile::OpenOutput(path);
    if (!file)
        return nullptr;
    // One A-law track: tag 6, mono, 8000 Hz, 16 bits, 64 kbit/s.
    if (file->SetVideo(width, height, fps, fourccOf(codec)) != 0 || file->SetAudio(1, 8000, 16, 6, 64) != 0) {
        file->Close();
        std::remove(path.c_str());
        return nullptr;
    }
    return file;
}

void AviRecorder::resetLocked(const std::string& path, int width, int height, int fps, int codec)
{
    m_started = false;
    m_path = path;
    m_failure = 0;
    m_lastPicture = std::chrono::steady_clock::now();
    m_width = width;
    m_height = height;
    m_codec = recordedCodec(codec);
    m_fps = fps;
    m_waiting = false;
    m_waitFrames = 0;
    m_rateFixed = false;
    m_rateMeasured = false;
    m_ratedFrames = 0;
    m_gaps.clear();
    m_videoFrames = 0;
    m_audioBytes = 0;
}

void AviRecorder::dropNextLocked()
{
    if (!m_next.file)
        return;
    m_next.file->Close();
    m_next.file.reset();
    std::remove(m_next.path.c_str());
}

int AviRecorder::Open(const std::string& path, int width, int height, int fps, int codec)
{
    std::lock_guard lock(m_mutex);
    dropNextLocked();
    if (m_file)
        m_file->Close();
    m_file.reset();
    resetLocked(path, width, height, fps, codec);
    m_file = makeFile(path, width, height, fps, m_codec);
    return m_file ? 0 : -1;
}

int AviRecorder::OpenNext(const std::string& path, int width, int height, int fps, int codec)
{
    {
        std::lock_guard lock(m_mutex);
        // The open file's own name (a start within the same second) is made again only once
        // that file is closed.
        if (m_file && path == m_path && !m_started) {
            dropNextLocked();
            m_file->Close();
            m_file.reset();
            resetLocked(path, width, height, fps, codec);
            m_file = makeFile(path, width, height, fps, m_codec);
            return m_file ? 0 : -1;
        }
    }
    // The file is made without the lock: a folder that is slow to answer holds no write of the
    // running recording, nor a Close.
    const int nextCodec = recordedCodec(codec);
    auto file = makeFile(path, width, height, fps, nextCodec);
    std::lock_guard lock(m_mutex);
    if (m_file && m_started) {
        if (!file)
            return -1;
        dropNextLocked();
        m_next = NextFile{std::move(file), path, width, height, fps, nextCodec};
        return 0;
    }
    dropNextLocked();
    if (m_file)
        m_file->Close();
    m_file = std::move(file);
    resetLocked(path, width, height, fps, codec);
    return m_file ? 0 : -1;
}

int AviRecorder::Close()
{
    std::lock_guard lock(m_mutex);
    dropNextLocked();
    if (!m_file)
        return 0;
    if (!m_started) {
        // Not one picture was recorded: no file that only looks like a recording is left.
        NETLOG("recording " << m_path << " ended before its first key frame");
        m_file->Close();
        m_file.reset();
        std::remove(m_path.c_str());
        m_failure = kNoKeyFrame;
        return kNoKeyFrame;
    }
    measureRateLocked(0, true);
    const int result = m_file->Close();
    m_file.reset();
    m_started = false;
    return result;
}

int AviRecorder::failLocked()
{
    NETLOG("recording " << m_path << " ended: " << AviFile::ErrorText());
    dropNextLocked();
    // What reached the disk stays a recording under its own name: the failed chunk was cut off,
    // and the final header needs no room (its place was kept at the start). Without room for the
    // index the header says so and the reader finds the frames in the movi list.
    measureRateLocked(0, true);
    if (m_file->Close() != 0)
        NETLOG("recording " << m_path << " finished without its index: " << AviFile::ErrorText());
    m_file.reset();
    m_started = false;
    m_failure = kWriteFailed;
    return -1;
}

void AviRecorder::measureRateLocked(uint64_t pts, bool final)
{
    if (m_rateFixed)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (!final) {
        if (m_ratedFrames++ == 0) {
            m_firstPts = pts;
            m_lastPts = pts;
            m_firstArrival = now;
            m_lastArrival = now;
            return;
        }
        // The gap to the previous picture, by its time stamp or, without usable ones, its arrival.
        const bool stamped = pts > m_lastPts && pts - m_lastPts < kImplausibleSpanUs;
        const auto gap = stamped ? pts - m_lastPts
                                 : static_cast<uint64_t>(
                                       std::chrono::duration_cast<std::chrono::microseconds>(now - m_lastArrival).count());
        m_gaps.push_back(gap);
        m_lastPts = pts;
        m_lastArrival = now;
    }
    if (m_gaps.empty())
        return;
    uint64_t span = 0;
    for (const uint64_t gap : m_gaps)
        span += gap;
    if (span < 1000000 && !final)
        return;
    // The middle gap: a picture sent late and the ones that catch up after it leave it alone.
    std::vector<uint64_t> sorted = m_gaps;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const uint64_t middle = sorted[sorted.size() / 2];
    const double fps = middle > 0 ? 1e6 / static_cast<double>(middle)
                                  : (span > 0 ? static_cast<double>(m_gaps.size()) * 1e6 / static_cast<double>(span) : 0.0);
    m_rateFixed = true;
    m_gaps.clear();
    if (fps < 0.5 || fps > 240.0) {
        NETLOG("recording " << m_path << ": measured rate " << fps << " ignored, " << m_fps << " kept");
        return;
    }
    m_fps = tidyRate(fps);
    m_rateMeasured = true;
    // Rewrites the provisional header; the final one at Close takes the same rate.
    if (m_file->SetVideo(m_width, m_height, m_fps, fourccOf(m_codec)) != 0)
        NETLOG("recording " << m_path << ": frame rate not written");
}

int AviRecorder::WriteVideo(const char* data, std::size_t length, uint64_t pts)
{
    if (data == nullptr || length == 0 || length > AviFile::kMaxChunkBytes)
        return 0;
    std::lock_guard lock(m_mutex);
    if (!m_file)
        return 0;
    if (m_next.file && m_started) {
        const int codec = nal::DetectCodec(data, length);
        if (codec != nal::kUnknown && nal::StartsStream(data, length, codec)) {
            // The segment ends before this key frame, which begins the next file.
            measureRateLocked(0, true);
            if (m_file->Close() != 0)
                NETLOG("recording " << m_path << " was not finished: " << AviFile::ErrorText());
            m_file = std::move(m_next.file);
            resetLocked(m_next.path, m_next.width, m_next.height, m_next.fps, m_next.codec);
            m_next = NextFile{};
        }
    }
    bool startHere = false;
    if (!m_started) {
        const int codec = nal::DetectCodec(data, length);
        if (codec != nal::kUnknown && nal::StartsStream(data, length, codec)) {
            startHere = true;
            if (codec != m_codec) {
                m_codec = codec;
                if (m_file->SetVideo(m_width, m_height, m_fps, fourccOf(m_codec)) != 0)
                    return failLocked();
            }
        } else {
            const auto now = std::chrono::steady_clock::now();
            if (!m_waiting) {
                m_waiting = true;
                m_waitFirstPts = pts;
                m_waitFirstArrival = now;
            }
            ++m_waitFrames;
            m_lastPicture = now;
            uint64_t waited = pts > m_waitFirstPts ? pts - m_waitFirstPts : 0;
            if (waited == 0 || waited > kImplausibleSpanUs)
                waited = static_cast<uint64_t>(
                    std::chrono::duration_cast<std::chrono::microseconds>(now - m_waitFirstArrival).count());
            if (static_cast<int64_t>(waited) < m_startBoundUs)
                return 0;
            NETLOG("recording " << m_path << " could not start: no key frame in " << m_waitFrames << " pictures ("
                                << waited / 1000 << " ms)");
            m_file->Close();
            m_file.reset();
            std::remove(m_path.c_str());
            m_failure = kNoKeyFrame;
            return -1;
        }
    }
    m_lastPicture = std::chrono::steady_clock::now();
    if (startHere)
        m_started = true;
    const bool key = nal::IsKeyFrame(data, length, m_codec);
    if (m_file->WriteVideoFrame(data, static_cast<uint32_t>(length), key) != 0)
        return failLocked();
    ++m_videoFrames;
    measureRateLocked(pts, false);
    return 0;
}

uint64_t AviRecorder::videoTimeLocked() const
{
    // At the file's rate once it is measured. Before that the rate given to Open may be far from
    // the stream's, so the middle gap between the pictures so far stands in for it; one picture
    // alone has no time yet. A measurement that was ignored leaves the file's time unknown: the
    // sound is then written as it comes, never stretched to a rate the stream does not have.
    double frameUs = 0;
    if (m_rateFixed) {
        frameUs = m_rateMeasured && m_fps > 0 ? 1e6 / m_fps : 0;
    } else if (!m_gaps.empty()) {
        std::vector<uint64_t> sorted = m_gaps;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
        frameUs = static_cast<double>(sorted[sorted.size() / 2]);
    }
    return static_cast<uint64_t>(static_cast<double>(m_videoFrames) * frameUs);
}

int AviRecorder::WriteAudio(const char* data, std::size_t length)
{
    if (data == nullptr || length == 0 || length > AviFile::kMaxChunkBytes)
        return 0;
    std::lock_guard lock(m_mutex);
    if (!m_file || !m_started)
        return 0;
    const uint64_t videoUs = videoTimeLocked();
    const uint64_t audioUs = m_audioBytes * 1000000 / kAlawBytesPerSecond;
    if (videoUs > audioUs + kAudioLagBoundUs) {
        // 0xD5 is A-law's silence (0x00 would be a loud constant level).
        const uint64_t chunks = (videoUs - audioUs) * kAlawBytesPerSecond / 1000000 / length;
        const std::vector<char> silence(length, static_cast<char>(0xD5));
        for (uint64_t i = 0; i < chunks; ++i) {
            if (m_file->WriteAudio(silence.data(), static_cast<uint32_t>(length)) != 0)
                return failLocked();
            m_audioBytes += length;
        }
    }
    if (m_file->WriteAudio(data, static_cast<uint32_t>(length)) != 0)
        return failLocked();
    m_audioBytes += length;
    return 0;
}

bool AviRecorder::IsOpen()
{
    std::lock_guard lock(m_mutex);
    return m_file != nullptr;
}

bool AviRecorder::IsStarted()
{
    std::lock_guard lock(m_mutex);
    return m_started;
}

std::string AviRecorder::Path()
{
    std::lock_guard lock(m_mutex);
    return m_path;
}

bool AviRecorder::EndIfStalled(std::chrono::milliseconds bound)
{
    std::lock_guard lock(m_mutex);
    m_endClaimed = false;
    if (!m_file || std::chrono::steady_clock::now() - m_lastPicture < bound)
        return false;
    NETLOG("recording " << m_path << " ended: no picture for "
                        << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                 m_lastPicture)
                               .count()
                        << " ms");
    dropNextLocked();
    if (m_started) {
        measureRateLocked(0, true);
        if (m_file->Close() != 0)
            NETLOG("recording " << m_path << " was not finished: " << AviFile::ErrorText());
    } else {
        m_file->Close();
        std::remove(m_path.c_str());
    }
    m_file.reset();
    m_started = false;
    m_failure = kStalled;
    return true;
}

bool AviRecorder::ClaimStalledEnd(std::chrono::milliseconds bound)
{
    std::unique_lock lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock() || !m_file || std::chrono::steady_clock::now() - m_lastPicture < bound)
        return false;
    return !m_endClaimed.exchange(true);
}

void AviRecorder::ExcuseStall()
{
    std::unique_lock lock(m_mutex, std::try_to_lock);
    if (lock.owns_lock())
        m_lastPicture = std::chrono::steady_clock::now();
}

int AviRecorder::Failure()
{
    std::lock_guard lock(m_mutex);
    return m_failure;
}

double AviRecorder::FrameRate()
{
    std::lock_guard lock(m_mutex);
    return m_fps;
}

void AviRecorder::SetStartBound(std::chrono::microseconds bound)
{
    std::lock_guard lock(m_mutex);
    m_startBoundUs = bound.count();
}
