/*
 * Starts a benchmark's test network and stops it again: a rendezvous server on a free port, then
 * camera simulator processes pointed at it. start reads the first line the server prints into
 * m_server and passes it to each camera as --server. Only after all cameras are launched does it
 * wait for each one's ready line. LogIn turns libLumora's callback login into a blocking call with
 * a deadline.
 */
#include "BenchCameras.h"

#include "libLumora.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace benchcameras {

std::string ToolPath(const char* name)
{
    // Going from /proc/self/exe makes the path independent of the working directory but ties it to
    // Linux.
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    return (self.parent_path().parent_path().parent_path() / "tools" / name / name).string();
}

int LogIn(const std::string& uid, const std::string& password, std::chrono::seconds deadline)
{
    // Shared with the callback, which may still come after the deadline.
    struct Answer {
        std::mutex mutex;
        std::condition_variable cv;
        int result = 1;
    };
    auto answer = std::make_shared<Answer>();
    LoginDev(uid, password, [answer](int, int r, std::string, std::string, char*, int) {
        std::lock_guard<std::mutex> lock(answer->mutex);
        answer->result = r;
        answer->cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(answer->mutex);
    // 1 also stands for "no answer yet", so a callback that reports 1 looks like a timeout and the
    // wait runs to the deadline.
    answer->cv.wait_for(lock, deadline, [&] { return answer->result != 1; });
    return answer->result;
}

bool BenchCameras::start(size_t count, const std::string& stem, const std::string& password,
                         const std::vector<std::string>& extra, std::string* failure)
{
    // Port 0 lets the server choose a free port; it gets up to 15000 to print the line that
    // becomes m_server.
    if (!m_rendezvous.start(ToolPath("tovel-rendezvous"), {"--port", "0"}) || !m_rendezvous.readLine(m_server, 15000)) {
        *failure = "no rendezvous server";
        return false;
    }
    // All cameras start before the first is waited for: they come up side by side.
    for (size_t i = 0; i < count; ++i) {
        // The pid keeps uids of concurrent runs distinct: stem cam, pid 4321 and i 2 give
        // cam4321N2.
        m_uids.push_back(stem + std::to_string(::getpid()) + "N" + std::to_string(i));
        std::vector<std::string> arguments{"--uid", m_uids.back(), "--password", password, "--transport", "tovel",
                                           "--server", m_server};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        auto camera = std::make_unique<platform::ChildProcess>();
        // On failure the processes already started stay in m_cameras, so stop still ends them.
        if (!camera->start(ToolPath("camsim"), arguments)) {
            *failure = "camsim did not start";
            return false;
        }
        m_cameras.push_back(std::move(camera));
    }
    for (auto& camera : m_cameras) {
        std::string line;
        bool ready = false;
        // Earlier lines are skipped; once readLine returns false before the ready line, the start
        // fails.
        while (!ready && camera->readLine(line, 20000))
            ready = line.find("camsim ready") != std::string::npos;
        if (!ready) {
            *failure = "camsim not ready";
            return false;
        }
    }
    return true;
}

void BenchCameras::stop(int graceMs)
{
    for (auto& camera : m_cameras)
        camera->stop(graceMs);
    m_rendezvous.stop();
}

} // namespace benchcameras
