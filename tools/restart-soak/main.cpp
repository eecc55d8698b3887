// restart-soak [--cycles N] [--seed S] [--gap-max-ms MS] [--transports tovel,cs2,tutk] [--hold-s S]
//              [--watch surface|raw]
// Cameras restarting, as a user's day has them, against libLumora's public header on loopback:
// one simulated camera per transport streams live video into a counting surface while a local
// recording of it runs; each cycle ends the camera with SIGKILL or SIGTERM (chosen at random),
// after a playback of its SD-card recording when a coin says so, waits a random gap and starts
// it again. After each reconnection the live pictures, a reply and the growing recording must
// come back. With --watch raw the live frames go to a frame callback of the soak's own
// (SetVideoDataCallBack, BeginVideo with window 0) instead, with neither recording nor playback;
// each cycle's line and the figures give the process's resident memory. After the last cycle the
// cameras stream on for --hold-s seconds and must still answer. Prints one line per cycle and the figures; exits 0 when every cycle came back, 1 when
// one did not (its folder stays for a look), 2 on a wrong command line. SIGINT or SIGTERM stops
// the soak: the cameras and the server are stopped, the folder removed, and it exits 128 + the
// signal's number.
#include "CommandLine.h"
#include "DemoCameras.h"
#include "StopSignal.h"
#include "libLumora.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <json/json.h>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using democams::Camera;
using democams::CountingSurface;

constexpr const char* kPassword = "soak-pass";
constexpr int kWindowBase = 500;

double secondsSince(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// The process's resident memory in MB (0 when unknown).
double residentMb()
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1)
            break;
    std::fclose(status);
    return kb / 1024.0;
}

// Counts the live frames the library hands to the application's frame callback (--watch raw).
class FrameCounter {
public:
    AVDataCallback callback(std::shared_ptr<FrameCounter> self)
    {
        return [self](int, int, std::vector<char>&, unsigned length, std::string, int, uint64_t, int) {
            if (length == 0)
                return;
            std::lock_guard<std::mutex> lock(self->m_mutex);
            ++self->m_count;
            self->m_cv.notify_all();
        };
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

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_count = 0;
};

// The callbacks of one camera: results by tag, messages by number.
class CameraEvents {
public:
    DeviceResultCallback result(int tag)
    {
        return [this, tag](int, int result, std::string, std::string, char*, int) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_results.emplace_back(tag, result);
            m_cv.notify_all();
        };
    }

    void message(int number)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_messages[number];
        m_cv.notify_all();
    }

    // The result of the first call under `tag` not yet taken; false on time-out.
    bool takeResult(int tag, int& result, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        auto found = [&] {
            return std::find_if(m_results.begin(), m_results.end(), [tag](const auto& r) { return r.first == tag; });
        };
        if (!stopsignal::waitFor(m_cv, lock, timeoutMs, [&] { return found() != m_results.end(); }))
            return false;
        auto it = found();
        result = it->second;
        m_results.erase(it);
        return true;
    }

    bool waitMessages(int number, int count, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return stopsignal::waitFor(m_cv, lock, timeoutMs, [&] { return m_messages[number] >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::pair<int, int>> m_results;
    int m_messages[8]{};
};

struct Figures {
    int cycles = 0;
    int recovered = 0;
    int withPlayback = 0;
    int killed = 0;
    std::vector<double> reconnect;    // seconds from the camera's restart to message 2
    std::vector<double> firstPicture; // seconds from message 2 to ten more pictures
    std::vector<double> resident;     // MB resident after each cycle (--watch raw)
    std::vector<std::string> failures;
};

struct Soak {
    std::string dataDir;
    std::string server;
    std::string clip;
    int cycles = 30;
    int gapMaxMs = 8000;
    int holdSeconds = 90;
    bool rawFrames = false; // --watch raw
    std::mutex figuresMutex;
    Figures figures;
};

uintmax_t sizeOf(const std::string& path)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

bool waitGrowth(const std::string& path, uintmax_t from, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        if (sizeOf(path) > from + 4096)
            return true;
        if (!stopsignal::pause(std::chrono::milliseconds(50)))
            return false;
    }
    return false;
}

std::string recordOp(const std::string& uid, int op)
{
    Json::Value v;
    v["op"] = op;
    v["p"] = std::string(democams::kSdRoot) + "/" + democams::kRecording;
    v["sh"] = 0;
    v["si"] = 0;
    v["sl"] = 0;
    v["t"] = uid;
    return Json::FastWriter().write(v);
}

// A playback of the camera's SD-card recording for about three seconds beside the live video.
bool playBack(Camera& camera, CameraEvents& events, int window)
{
    auto surface = std::make_shared<CountingSurface>();
    platform::RegisterVideoSurface(window, surface);
    int result = -1;
    const bool started = PlayRemoteRec(window, camera.uid, recordOp(camera.uid, 0), events.result(20)) >= 0 &&
                         events.takeResult(20, result, 10000) && result == 0;
    const bool shown = started && surface->waitFor(3, 10000);
    stopsignal::pause(std::chrono::seconds(3));
    EndRemoteRecord(camera.uid, recordOp(camera.uid, 6), events.result(21));
    events.takeResult(21, result, 10000);
    platform::UnregisterVideoSurface(window);
    return shown;
}

void runCamera(Soak& soak, Camera& camera, CameraEvents& events, int index, unsigned seed)
{
    std::mt19937 random(seed);
    const bool raw = soak.rawFrames;
    const int window = raw ? 0 : kWindowBase + index;
    auto live = std::make_shared<CountingSurface>();
    auto frames = std::make_shared<FrameCounter>();
    // The live pictures: drawn into the surface, or frames handed to the soak's callback.
    auto shownCount = [&] { return raw ? frames->count() : live->count(); };
    auto waitShown = [&](int count, int timeoutMs) {
        return raw ? frames->waitFor(count, timeoutMs) : live->waitFor(count, timeoutMs);
    };
    if (raw)
        SetVideoDataCallBack(camera.uid, frames->callback(frames));
    else
        platform::RegisterVideoSurface(window, live);
    const std::string avi = soak.dataDir + "/" + camera.uid + ".avi";
    int result = -1;
    auto fail = [&](int cycle, const std::string& what) {
        std::lock_guard<std::mutex> lock(soak.figuresMutex);
        soak.figures.failures.push_back(camera.uid + " cycle " + std::to_string(cycle) + ": " + what);
    };
    if (BeginVideo(window, camera.uid, 0, 0, events.result(1)) < 0 || !events.takeResult(1, result, 10000) ||
        result != 0 || !waitShown(10, 20000) || (!raw && StartRecordFile(camera.uid, 0, avi) != 0)) {
        fail(0, "live video or its recording did not start");
        if (!raw)
            platform::UnregisterVideoSurface(window);
        return;
    }
    for (int cycle = 1; cycle <= soak.cycles && stopsignal::requested() == 0; ++cycle) {
        const bool withPlayback = !raw && random() % 2 == 0;
        const bool kill = random() % 2 == 0;
        const int gapMs = 500 + static_cast<int>(random() % static_cast<unsigned>(std::max(1, soak.gapMaxMs - 500)));
        if (withPlayback && !playBack(camera, events, window + 100))
            fail(cycle, "the playback showed nothing");
        if (kill) {
            camera.process.kill();
            camera.process.stop(0);
        } else {
            camera.process.stop(2000);
        }
        if (!events.waitMessages(1, cycle, 60000)) {
            fail(cycle, "the loss was not reported");
            break;
        }
        if (!stopsignal::pause(std::chrono::milliseconds(gapMs)))
            break;
        if (!democams::startCamera(camera, kPassword, soak.server, soak.clip)) {
            fail(cycle, "camsim did not start again");
            break;
        }
        const auto restarted = Clock::now();
        if (!events.waitMessages(2, cycle, 90000)) {
            fail(cycle, "no reconnection within 90 s");
            break;
        }
        const double reconnect = secondsSince(restarted);
        const auto reconnected = Clock::now();
        const int shown = shownCount();
        const uintmax_t recorded = sizeOf(avi);
        const bool pictures = waitShown(shown + 10, 20000);
        const double firstPicture = secondsSince(reconnected);
        const bool growing = raw || waitGrowth(avi, recorded, 20000);
        const bool replied = GetDevRecPath(camera.uid, events.result(30)) >= 0 && events.takeResult(30, result, 15000) &&
                             result == 0;
        const int mask = GetPlayStateMask(camera.uid);
        const bool ok = pictures && growing && replied;
        const double resident = residentMb();
        char extra[64] = "";
        if (raw)
            std::snprintf(extra, sizeof extra, "  resident %.1f MB", resident);
        std::printf("%-22s cycle %2d: %-7s gap %4d ms%s  reconnected %5.1f s  %s %s (%.1f s)  recording %s  reply %s  "
                    "mask %d%s\n",
                    camera.uid.c_str(), cycle, kill ? "SIGKILL" : "SIGTERM", gapMs, withPlayback ? " +playback" : "          ",
                    reconnect, raw ? "frames" : "pictures", pictures ? "yes" : "NO", firstPicture,
                    raw ? "-" : growing ? "grows" : "STOPPED", replied ? "yes" : "NO", mask, extra);
        std::fflush(stdout);
        std::lock_guard<std::mutex> lock(soak.figuresMutex);
        Figures& f = soak.figures;
        if (raw)
            f.resident.push_back(resident);
        ++f.cycles;
        f.withPlayback += withPlayback ? 1 : 0;
        f.killed += kill ? 1 : 0;
        f.reconnect.push_back(reconnect);
        if (ok) {
            ++f.recovered;
            f.firstPicture.push_back(firstPicture);
        } else {
            f.failures.push_back(camera.uid + " cycle " + std::to_string(cycle) + ": " +
                                 (pictures ? "" : "no pictures; ") + (growing ? "" : "recording stopped; ") +
                                 (replied ? "" : "no reply"));
        }
    }
    // Live video runs on: the link must still carry replies long after the last restart.
    if (stopsignal::pause(std::chrono::seconds(soak.holdSeconds))) {
        const int before = shownCount();
        const bool replied =
            GetDevRecPath(camera.uid, events.result(31)) >= 0 && events.takeResult(31, result, 15000) && result == 0;
        const bool pictures = waitShown(before + 10, 20000);
        std::printf("%-22s after %d s of live video: reply %s, pictures %s\n", camera.uid.c_str(), soak.holdSeconds,
                    replied ? "yes" : "NO", pictures ? "yes" : "NO");
        if (!replied || !pictures)
            fail(soak.cycles + 1,
                 "after the hold: " + std::string(replied ? "" : "no reply; ") + (pictures ? "" : "no pictures"));
    }
    if (!raw)
        StopRecordFile(camera.uid, 0);
    EndVideo(camera.uid, 0, 0, events.result(2));
    events.takeResult(2, result, 10000);
    if (!raw)
        platform::UnregisterVideoSurface(window);
}

std::string summary(std::vector<double> values)
{
    if (values.empty())
        return "-";
    std::sort(values.begin(), values.end());
    char text[96];
    std::snprintf(text, sizeof text, "median %.1f s, max %.1f s", values[values.size() / 2], values.back());
    return text;
}

// Starts the rendezvous server and the cameras in `dir`, logs in and runs the cycles; what it
// started has stopped when it returns. False when the soak could not start (it says why) or was
// stopped.
bool runSoak(Soak& soak, const std::filesystem::path& dir, unsigned seed, const std::vector<std::string>& transports)
{
    platform::ChildProcess rendezvous;
    if (!rendezvous.start(democams::toolPath("tovel-rendezvous"), {"--port", "0", "--silent-unknown"}) ||
        !rendezvous.readLine(soak.server, 10000, stopsignal::wakeFd())) {
        if (stopsignal::requested() == 0)
            std::printf("the rendezvous server did not start\n");
        return false;
    }
    soak.clip = democams::makeClip(dir);
    if (stopsignal::requested() != 0)
        return false;
    if (soak.clip.empty()) {
        std::printf("no ffmpeg program: the soak needs a decodable clip\n");
        return false;
    }
    std::vector<std::unique_ptr<Camera>> cameras;
    std::vector<std::unique_ptr<CameraEvents>> events;
    for (size_t i = 0; i < transports.size(); ++i) {
        auto c = std::make_unique<Camera>();
        c->transport = transports[i];
        c->uid = c->transport == "tovel" ? "LUMORASOAK0" + std::to_string(i)
                 : c->transport == "cs2" ? "SOAKHOW00012" + std::to_string(i)
                                         : "SOAKTUTK00000000000" + std::to_string(i);
        c->dataDir = dir / ("camera-" + c->uid);
        const auto recording = c->dataDir / "sd" / democams::kRecording;
        std::filesystem::create_directories(recording.parent_path());
        std::filesystem::copy_file(soak.clip, recording, std::filesystem::copy_options::overwrite_existing);
        const bool started = stopsignal::requested() == 0 && democams::startCamera(*c, kPassword, soak.server, soak.clip);
        if (!started) {
            if (stopsignal::requested() == 0)
                std::printf("camera %s did not start\n", c->uid.c_str());
            return false;
        }
        cameras.push_back(std::move(c));
        events.push_back(std::make_unique<CameraEvents>());
    }
    InitLibLumora(soak.server.c_str(), 0);
    SetMSGCallBack([&](int message, std::string uid, char*, char*, int, int) {
        for (size_t i = 0; i < cameras.size(); ++i)
            if (cameras[i]->uid == uid && message >= 0 && message < 8)
                events[i]->message(message);
    });
    bool loggedIn = true;
    for (size_t i = 0; i < cameras.size() && loggedIn; ++i) {
        int result = -1;
        for (int attempt = 0; attempt < 3 && result != 0 && stopsignal::requested() == 0; ++attempt)
            if (LoginDev(cameras[i]->uid, kPassword, events[i]->result(4003)) < 0 ||
                !events[i]->takeResult(4003, result, 60000))
                result = -1;
        if (result != 0) {
            if (stopsignal::requested() == 0)
                std::printf("camera %s: login failed\n", cameras[i]->uid.c_str());
            loggedIn = false;
        }
    }
    if (loggedIn) {
        std::printf("%zu cameras logged in\n", cameras.size());
        std::fflush(stdout);
        std::vector<std::thread> loops;
        for (size_t i = 0; i < cameras.size(); ++i)
            loops.emplace_back(runCamera, std::ref(soak), std::ref(*cameras[i]), std::ref(*events[i]),
                               static_cast<int>(i), seed + static_cast<unsigned>(i));
        for (auto& t : loops)
            t.join();
    }

    SetMSGCallBack(nullptr);
    for (auto& c : cameras)
        LogoutDev(c->uid);
    DeInitLibLumora();
    for (auto& c : cameras)
        c->process.stop();
    rendezvous.stop();
    return loggedIn && stopsignal::requested() == 0;
}

const char kUsage[] = "usage: restart-soak [--cycles N] [--seed S] [--gap-max-ms MS] [--hold-s S] [--transports LIST]\n"
                      "                    [--watch surface|raw]\n";
const char kHelp[] = "  --cycles N         restarts of each camera, 1 to 1000000 (default 30)\n"
                     "  --seed S           seed of the random choices, 0 to 4294967295 (default: the process number)\n"
                     "  --gap-max-ms MS    longest wait before a camera starts again, 600 to 3600000 (default 8000)\n"
                     "  --hold-s S         seconds of live video after the last cycle, 0 to 86400 (default 90)\n"
                     "  --transports LIST  one camera for each of these transports, comma-separated: tovel, cs2\n"
                     "                     or tutk (default tovel,cs2,tutk)\n"
                     "  --watch HOW        surface: live video drawn into a surface beside a local recording\n"
                     "                     (default); raw: live frames to a frame callback, no recording\n";

// The transports named in `list` ("tovel,cs2"); "" when one of its names is empty or unknown.
std::string takeTransports(const std::string& list, std::vector<std::string>& transports)
{
    std::vector<std::string> names;
    for (size_t start = 0;;) {
        const size_t comma = list.find(',', start);
        names.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    for (const auto& name : names)
        if (name != "tovel" && name != "cs2" && name != "tutk")
            return "--transports needs a comma-separated list of tovel, cs2 and tutk";
    transports = names;
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    // The soak and all it starts stay on loopback, whoever runs it and wherever.
    ::setenv("LUMORA_LOOPBACK_ONLY", "1", 1);
    Soak soak;
    unsigned seed = static_cast<unsigned>(::getpid());
    std::vector<std::string> transports = {"tovel", "cs2", "tutk"};
    const int refused = commandline::readOptions(
        argc, argv, "restart-soak", kUsage, kHelp,
        {"--cycles", "--seed", "--gap-max-ms", "--hold-s", "--transports", "--watch"},
        [&](const std::string& option, const std::string& value) {
            if (option == "--cycles")
                return commandline::takeNumber(option, value, 1, 1000000, soak.cycles);
            if (option == "--seed")
                return commandline::takeNumber(option, value, 0, std::numeric_limits<unsigned>::max(), seed);
            if (option == "--gap-max-ms")
                return commandline::takeNumber(option, value, 600, 3600000, soak.gapMaxMs);
            if (option == "--hold-s")
                return commandline::takeNumber(option, value, 0, 86400, soak.holdSeconds);
            if (option == "--watch") {
                if (value != "surface" && value != "raw")
                    return std::string("--watch needs surface or raw");
                soak.rawFrames = value == "raw";
                return std::string();
            }
            return takeTransports(value, transports);
        });
    if (refused >= 0)
        return refused;
    stopsignal::install();
    const auto dir = std::filesystem::temp_directory_path() / ("lumora-soak-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto oldCwd = std::filesystem::current_path();
    std::filesystem::current_path(dir); // libLumora writes DllSysState.log here
    deployment::setP2PDirectory((dir / "devices").string());
    soak.dataDir = dir.string();
    std::printf("restart soak: %d cycles per camera, seed %u, gaps 0.5 to %.1f s, live video %s, folder %s\n",
                soak.cycles, seed, soak.gapMaxMs / 1000.0, soak.rawFrames ? "to a frame callback" : "drawn",
                dir.c_str());

    const bool ran = runSoak(soak, dir, seed, transports);
    std::filesystem::current_path(oldCwd);
    if (const int signal = stopsignal::requested()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        std::printf("restart soak stopped by signal %d: cameras and server stopped, folder removed\n", signal);
        return 128 + signal;
    }
    if (!ran)
        return 1;

    const Figures& f = soak.figures;
    std::printf("\n%d restarts (%d SIGKILL, %d SIGTERM; %d after a playback): %d came back whole\n", f.cycles, f.killed,
                f.cycles - f.killed, f.withPlayback, f.recovered);
    std::printf("reconnection after the restart: %s\n", summary(f.reconnect).c_str());
    std::printf("ten live %s after the reconnection: %s\n", soak.rawFrames ? "frames" : "pictures",
                summary(f.firstPicture).c_str());
    if (!f.resident.empty())
        std::printf("resident memory after the cycles: first %.1f MB, last %.1f MB, most %.1f MB\n", f.resident.front(),
                    f.resident.back(), *std::max_element(f.resident.begin(), f.resident.end()));
    for (const auto& failure : f.failures)
        std::printf("FAILED %s\n", failure.c_str());
    if (f.failures.empty())
        std::filesystem::remove_all(dir);
    return f.failures.empty() ? 0 : 1;
}
