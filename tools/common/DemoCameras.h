// What the SDK tools share: simulated cameras run as processes of their own (camsim beside this
// program's folder), an H.264 clip for them to stream, and a drawing surface that counts the
// pictures the library hands it.
#pragma once

#include "ChildProcess.h"
#include "DeploymentSettings.h"
#include "StopSignal.h"
#include "VideoSurface.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace democams {

inline std::string toolPath(const char* name)
{
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    return (self.parent_path().parent_path() / name / name).string();
}

struct Camera {
    std::string name, transport, uid;
    std::filesystem::path dataDir; // the camera's folder: its SD card is sd/ inside
    platform::ChildProcess process;
};

// Where the simulated camera's SD card is mounted on the device, and the recording on it.
inline constexpr const char* kSdRoot = "/mnt/s0/media/sensor0";
inline constexpr const char* kRecording = "20261210/12/120000-120500.h264";

// The drawing surface the application registers for a camera: it counts the decoded pictures
// the library hands it and notes when the first and the latest came.
class CountingSurface : public platform::VideoSurface {
public:
    void present(const platform::SurfacePicture& picture) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto now = std::chrono::steady_clock::now();
        if (m_count++ == 0)
            m_first = now;
        m_last = now;
        m_width = picture.width;
        m_height = picture.height;
        m_cv.notify_all();
    }

    // False at the deadline, or at once when the tool is asked to stop.
    bool waitFor(int count, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return stopsignal::waitFor(m_cv, lock, timeoutMs, [&] { return m_count >= count; });
    }

    int count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }

    // Pictures and pictures per second between the first and the latest.
    std::pair<int, double> rate(int& width, int& height)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        width = m_width;
        height = m_height;
        const double seconds = std::chrono::duration<double>(m_last - m_first).count();
        return {m_count, m_count > 1 && seconds > 0 ? (m_count - 1) / seconds : 0.0};
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_count = 0;
    int m_width = 0;
    int m_height = 0;
    std::chrono::steady_clock::time_point m_first, m_last;
};

// An H.264 clip for the cameras to stream (made with the ffmpeg program); empty when none.
// ffmpeg runs as a child process rather than through system(), which would ignore the
// user's SIGINT while it runs.
inline std::string makeClip(const std::filesystem::path& dir)
{
    const std::string path = (dir / "clip.h264").string();
    const std::string command = "exec ffmpeg -v error -y -f lavfi -i testsrc=size=640x360:rate=25 -frames:v 50 "
                                "-c:v libx264 -g 25 -bf 0 -f h264 '" + path + "' </dev/null";
    platform::ChildProcess ffmpeg;
    if (!ffmpeg.start("/bin/sh", {"-c", command}))
        return {};
    // It prints nothing: the end of its output is its end.
    std::string line;
    while (ffmpeg.readLine(line, 60000, stopsignal::wakeFd())) {
    }
    return ffmpeg.stop() == 0 && std::filesystem::exists(path) ? path : std::string();
}

inline bool startCamera(Camera& c, const std::string& password, const std::string& server, const std::string& clip)
{
    std::vector<std::string> args = {"--uid", c.uid, "--password", password, "--transport", c.transport,
                                     "--data", c.dataDir.string()};
    if (!clip.empty())
        args.insert(args.end(), {"--media", clip, "--fps", "25"});
    if (c.transport == "tovel")
        args.insert(args.end(), {"--server", server});
    else
        args.insert(args.end(), {"--p2p-directory", deployment::p2pDirectory()});
    // libTovel's peer writes a few lines of its own first; the camera's line starts "camsim ready".
    std::string line;
    bool ready = c.process.start(toolPath("camsim"), args);
    while (ready && (ready = c.process.readLine(line, 20000, stopsignal::wakeFd())) &&
           line.find("camsim ready") == std::string::npos) {
    }
    return ready;
}

} // namespace democams
