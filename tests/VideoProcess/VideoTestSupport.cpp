/*
 * Test helpers for the video tests. A recording surface copies each presented picture into a
 * bounded queue under a mutex, counts every arrival and wakes waiters. Fixtures and their
 * reference decodes come from the ffmpeg command line and are cached in a per-user temporary
 * directory. Each output is written under a pid-suffixed name and then renamed into place. A small
 * worker pool, a media-chunk encoder and a condition waiter round out the shared pieces.
 */
#include "VideoTestSupport.h"

#include "CamSim.h"
#include "FileText.h"

#include <NetProtocol.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

namespace videotest {

void RecordingSurface::present(const platform::SurfacePicture& picture)
{
    RecordedPicture copy;
    copy.format = picture.format;
    copy.width = picture.width;
    copy.height = picture.height;
    // The byte count comes from the format and size, so the copy owns exactly one picture's pixels
    // whatever the caller's buffer holds beyond it.
    const size_t bytes = platform::PictureBytes(picture.format, picture.width, picture.height);
    copy.pixels.assign(picture.pixels, picture.pixels + bytes);
    // Holding the owner keeps the caller's buffer alive, so the address in kept stays valid for as
    // long as this record is kept.
    if (picture.keep) {
        copy.keep = picture.keep;
        copy.kept = picture.pixels;
    }
    copy.view = picture.view;
    copy.rotation = picture.rotation;
    copy.overlays = picture.overlays;
    copy.label = picture.label;
    // The copy is built before the lock is taken, so readers are not blocked while pixels are
    // copied.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pictures.push_back(std::move(copy));
    // Only the newest m_keep pictures are kept, but m_total counts every arrival, so
    // waitFor(count) still succeeds after older pictures are dropped.
    while (m_pictures.size() > m_keep)
        m_pictures.pop_front();
    ++m_total;
    m_cv.notify_all();
}

bool RecordingSurface::waitFor(size_t count, std::chrono::milliseconds deadline)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is checked under the lock, so a picture presented just before the wait still
    // counts; the result is false only if the total is still short at the deadline.
    return m_cv.wait_for(lock, deadline, [&] { return m_total >= count; });
}

size_t RecordingSurface::count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_total;
}

std::vector<RecordedPicture> RecordingSurface::pictures() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_pictures.begin(), m_pictures.end()};
}

RecordedPicture RecordingSurface::last() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // With no pictures yet, this returns a default record of zero size and empty pixels.
    return m_pictures.empty() ? RecordedPicture{} : m_pictures.back();
}

namespace {
// fetch_add gives every ScopedSurface in the process a distinct handle, even when surfaces are
// created on several threads.
std::atomic<int> g_nextHandle{7000};
}

ScopedSurface::ScopedSurface(bool yuv)
    : m_handle(g_nextHandle.fetch_add(1)), m_surface(std::make_shared<RecordingSurface>(yuv))
{
    platform::RegisterVideoSurface(m_handle, m_surface);
}

ScopedSurface::~ScopedSurface()
{
    platform::UnregisterVideoSurface(m_handle);
}

namespace {

std::filesystem::path fixtureDir()
{
    // The directory is computed and created once, on first use; static initialisation is
    // thread-safe.
    static const std::filesystem::path dir = [] {
        // Shared by the test processes of one user; every file appears whole by a rename.
        auto d = std::filesystem::temp_directory_path() / ("lumora-video-fixtures-" + std::to_string(::getuid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

std::mutex g_fixtureMutex;

} // namespace

std::string EncodedFixture(const std::string& codec, int width, int height, int frames, int gop)
{
    // The mutex serialises fixture builds within one process; separate processes rely on the
    // pid-suffixed temporary name and the final rename.
    std::lock_guard<std::mutex> lock(g_fixtureMutex);
    // For example, ("h264", 320, 240, 12, 10) names the file "h264-320x240-12-10.h264".
    const std::string name = codec + "-" + std::to_string(width) + "x" + std::to_string(height) + "-" +
                             std::to_string(frames) + "-" + std::to_string(gop) + "." + codec;
    const std::filesystem::path path = fixtureDir() / name;
    // A file at the final name is always complete, because it only ever appears there through the
    // rename.
    if (std::filesystem::exists(path))
        return path.string();
    const std::string encoder =
        codec == "h265"    ? "-preset ultrafast -pix_fmt yuv420p -c:v libx265 -x265-params log-level=none:bframes=0:keyint=" +
                                 std::to_string(gop) + " -f hevc "
        : codec == "mjpeg" ? std::string("-pix_fmt yuvj420p -c:v mjpeg -q:v 3 -f mjpeg ")
                           : "-preset ultrafast -pix_fmt yuv420p -c:v libx264 -bf 0 -g " + std::to_string(gop) + " -f h264 ";
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
                                std::to_string(height) + ":rate=25 -frames:v " + std::to_string(frames) + " " + encoder +
                                path.string() + "." + std::to_string(::getpid());
    // A failed encode returns an empty path, which callers must treat as no fixture.
    if (std::system(command.c_str()) != 0)
        return {};
    std::filesystem::rename(path.string() + "." + std::to_string(::getpid()), path);
    return path.string();
}

std::vector<std::vector<uint8_t>> ReferenceDecode(const std::string& fixture, const std::string& pixelFormat, int width,
                                                  int height)
{
    // The full-range pictures of a Motion JPEG fixture are converted as the decoder converts them
    // (fast bilinear): the scaler's default filter rounds some samples differently.
    const bool jpeg = fixture.size() > 6 && fixture.compare(fixture.size() - 6, 6, ".mjpeg") == 0;
    // Motion JPEG decodes go to a separate cache name, so their fast-bilinear output never mixes
    // with default-filter output.
    const std::string out = fixture + "." + pixelFormat + (jpeg ? ".fast" : "") + ".raw";
    const std::string partial = out + "." + std::to_string(::getpid());
    const std::string command = "ffmpeg -nostdin -v error -y -i " + fixture + " -fps_mode passthrough " +
                                (jpeg ? "-sws_flags fast_bilinear " : "") + "-f rawvideo -pix_fmt " + pixelFormat + " " +
                                partial;
    std::vector<std::vector<uint8_t>> pictures;
    // A decode already cached at out is reused without running ffmpeg again.
    if (!std::filesystem::exists(out)) {
        if (std::system(command.c_str()) != 0)
            return pictures;
        std::filesystem::rename(partial, out);
    }
    const std::vector<char> data = ReadFile(out);
    // Any format other than "bgr24" is sized as Yuv420p.
    const size_t size = platform::PictureBytes(
        pixelFormat == "bgr24" ? platform::PictureFormat::Bgr24 : platform::PictureFormat::Yuv420p, width, height);
    // The file is cut into whole pictures, and any trailing partial picture is dropped. The size
    // check stops the loop from never advancing when the size is zero.
    for (size_t at = 0; size && at + size <= data.size(); at += size)
        pictures.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at),
                              data.begin() + static_cast<std::ptrdiff_t>(at + size));
    return pictures;
}

std::vector<std::vector<char>> SplitAccessUnits(const std::vector<char>& data, bool h265)
{
    return camsim::CamSim::splitAccessUnits(data, h265);
}

std::vector<std::vector<char>> FixtureFrames(const std::string& codec, const std::vector<char>& data)
{
    return codec == "mjpeg" ? camsim::CamSim::splitJpegPictures(data) : camsim::CamSim::splitAccessUnits(data, codec == "h265");
}

std::vector<char> ReadFile(const std::string& path)
{
    return lumora::test::readBytes(path);
}

double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    // The large value makes any threshold comparison fail when the sizes differ or nothing is
    // compared.
    if (a.size() != b.size() || a.empty())
        return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::abs(int(a[i]) - int(b[i]));
    return sum / static_cast<double>(a.size());
}

WorkerPool::WorkerPool(int workers)
{
    for (int i = 0; i < workers; ++i)
        m_threads.emplace_back([this] {
            for (;;) {
                std::function<void()> task;
                {
                    std::unique_lock<std::mutex> lock(m_mutex);
                    m_cv.wait(lock, [&] { return m_stop || !m_tasks.empty(); });
                    // A worker exits only when woken with an empty queue, which happens after
                    // stop. Tasks queued before stop are cleared by the destructor, not run.
                    if (m_tasks.empty())
                        return;
                    task = std::move(m_tasks.front());
                    m_tasks.pop_front();
                }
                // The task runs outside the lock, so other workers and post() are not held up
                // while it runs.
                task();
            }
        });
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        // Pending tasks are discarded, while tasks already running finish before join returns.
        m_tasks.clear();
    }
    m_cv.notify_all();
    for (auto& t : m_threads)
        t.join();
}

void WorkerPool::post(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Posts made after destruction has begun are dropped.
        if (m_stop)
            return;
        m_tasks.push_back(std::move(task));
    }
    m_cv.notify_one();
}

std::function<void(std::function<void()>)> WorkerPool::scheduler()
{
    // The returned callable captures this, so it must not be called after the pool is destroyed.
    return [this](std::function<void()> task) { post(std::move(task)); };
}

std::vector<char> MediaChunks(const std::vector<char>& frame, int frameType, uint32_t frameId, uint64_t pts, size_t chunk)
{
    std::vector<char> out;
    size_t at = 0;
    // do-while makes an empty frame still emit one header with chunkLength 0. For example, a
    // 2500-byte frame with chunk 1024 yields chunks of 1024, 1024 and 452 bytes, each header
    // giving totalFrameSize 2500.
    do {
        const size_t n = std::min(chunk, frame.size() - at);
        MediaChunkHeader header;
        header.frameId = frameId;
        header.totalFrameSize = static_cast<uint32_t>(frame.size());
        header.frameType = static_cast<uint8_t>(frameType);
        header.chunkLength = static_cast<uint16_t>(n);
        // The timestamp is split into seconds and microseconds, so 1500000 becomes 1 s and 500000
        // µs.
        header.seconds = static_cast<uint32_t>(pts / 1000000);
        header.microseconds = static_cast<uint32_t>(pts % 1000000);
        uint8_t bytes[kMediaChunkHeaderSize];
        EncodeMediaChunkHeader(header, bytes);
        out.insert(out.end(), bytes, bytes + kMediaChunkHeaderSize);
        out.insert(out.end(), frame.begin() + static_cast<std::ptrdiff_t>(at),
                   frame.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    } while (at < frame.size());
    return out;
}

void Waiter::notify()
{
    // Notifying under the lock means a waiter that has checked its condition but not yet slept
    // cannot miss this wake-up.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cv.notify_all();
}

bool Waiter::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is evaluated with m_mutex held, so it must not call notify() on this waiter.
    return m_cv.wait_for(lock, deadline, condition);
}

} // namespace videotest
