// lumora-demo [--frames N]
// The SDK demo on loopback: starts a rendezvous server and one simulated camera per transport,
// then, as an application on libLumora's public header (the library built into the program so that
// the surface the demo registers is the one the library draws into), initialises the
// library, logs into every camera, reads and writes settings, receives an alarm, and kills one
// camera and starts it again to show the library reconnecting it. Every camera also streams live
// video: the raw frames, the pictures decoded into a drawing surface the demo registers (frames per
// second), a snapshot of the stream, and a local recording played back by the local player; and
// every camera's SD card holds a recording that the demo downloads (DownloadRecFile).
// Exits 0 when all of it worked, 1 when some did not, 2 on a wrong command line. SIGINT or SIGTERM
// ends it early: the cameras and the server are stopped, its working folder is removed (the
// snapshot folder stays), and it exits 128 + the signal's number.
#include "DeploymentSettings.h"
#include "libLumora.h"

#include "CommandLine.h"
#include "DemoCameras.h"
#include "ChildProcess.h"
#include "StopSignal.h"
#include "VideoSurface.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <json/json.h>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using democams::Camera;
using democams::CountingSurface;
using democams::kRecording;
using democams::kSdRoot;
using democams::makeClip;
using democams::startCamera;
using democams::toolPath;

struct Reply {
    int code = 0;
    int result = 0;
    std::string text;
};

// Collects callbacks so that the demo can wait for them in order.
class Inbox {
public:
    DeviceResultCallback reply()
    {
        return [this](int code, int result, std::string text, std::string, char*, int) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_replies.push_back({code, result, std::move(text)});
            m_cv.notify_all();
        };
    }

    DeviceMessageCallback message()
    {
        return [this](int message, std::string uid, char* text, char*, int, int) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_messages.push_back({message, uid + (text != nullptr ? std::string(" ") + text : std::string())});
            m_cv.notify_all();
        };
    }

    bool waitReply(Reply& out, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!stopsignal::waitFor(m_cv, lock, timeoutMs, [this] { return !m_replies.empty(); }))
            return false;
        out = m_replies.front();
        m_replies.pop_front();
        return true;
    }

    // Waits for message `number` about device `uid`; its text (the uid and any text of the
    // message) in `text`. The waits end at once when the demo is asked to stop.
    bool waitMessage(int number, const std::string& uid, std::string& text, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return stopsignal::waitFor(m_cv, lock, timeoutMs, [&] {
            for (auto it = m_messages.begin(); it != m_messages.end(); ++it)
                if (it->first == number && it->second.compare(0, uid.size(), uid) == 0 &&
                    (it->second.size() == uid.size() || it->second[uid.size()] == ' ')) {
                    text = it->second;
                    m_messages.erase(it);
                    return true;
                }
            return false;
        });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Reply> m_replies;
    std::deque<std::pair<int, std::string>> m_messages;
};

Json::Value parse(const std::string& text)
{
    Json::Value root;
    Json::Reader().parse(text, root, false);
    return root;
}

// Downloads the recording on the camera's SD card into the download folder; message 5 names the
// file once it is complete.
bool downloadRecording(Camera& camera, Inbox& inbox, const std::filesystem::path& snapDir)
{
    const std::filesystem::path original = camera.dataDir / "sd" / kRecording;
    SetDownloadPath((snapDir / "downloads").string());
    Json::Value op;
    op["op"] = 10;
    op["p"] = std::string(kSdRoot) + "/" + kRecording;
    op["n"] = camera.uid + "-120000.h264";
    op["sh"] = 0;
    op["si"] = 0;
    op["sl"] = 0;
    op["t"] = camera.uid;
    Reply reply;
    const int sent = DownloadRecFile(camera.uid, Json::FastWriter().write(op), inbox.reply());
    std::string text;
    if (sent < 0 || !inbox.waitReply(reply, 10000) || reply.result != 0 ||
        !inbox.waitMessage(5, camera.uid, text, 60000)) {
        std::printf("  DownloadRecFile (%d): no download\n", sent);
        return false;
    }
    // The message text is the uid, then the local file.
    const std::string path = text.substr(text.find(' ') + 1);
    auto bytes = [](const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string downloaded = bytes(path);
    const bool same = !downloaded.empty() && downloaded == bytes(original);
    std::printf("  DownloadRecFile %s: %s (%zu bytes, %s)\n", op["p"].asCString(), path.c_str(), downloaded.size(),
                same ? "byte for byte the camera's file" : "NOT the camera's file");
    return same;
}

bool runDevice(Camera& camera, Inbox& inbox, const std::string& password, int frames, int window,
               const std::filesystem::path& snapDir)
{
    std::printf("\n[%s] device %s\n", camera.name.c_str(), camera.uid.c_str());
    Reply reply;
    const auto t0 = std::chrono::steady_clock::now();
    bool loggedIn = false;
    for (int attempt = 0; attempt < 3 && !loggedIn && stopsignal::requested() == 0; ++attempt) {
        LoginDev(camera.uid, password, inbox.reply());
        loggedIn = inbox.waitReply(reply, 60000) && reply.result == 0;
    }
    if (!loggedIn) {
        if (stopsignal::requested() == 0)
            std::printf("  login failed (result %d)\n", reply.result);
        return false;
    }
    std::printf("  LoginDev: logged in (reply %d) in %.0f ms; LoginState %d\n", reply.code,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(),
                LoginState(camera.uid));

    GetTimezone(camera.uid, inbox.reply());
    if (inbox.waitReply(reply, 10000))
        std::printf("  GetTimezone (reply %d): %s", reply.code, Json::FastWriter().write(parse(reply.text)["Time.Conf"]).c_str());
    SetTimezone(camera.uid, R"({"TimeZone": 1, "NtpEnable": 0, "NtpServer": "127.0.0.1"})", inbox.reply());
    if (inbox.waitReply(reply, 10000))
        std::printf("  SetTimezone (reply %d): result %d\n", reply.code, reply.result);
    GetTimezone(camera.uid, inbox.reply());
    if (inbox.waitReply(reply, 10000)) {
        const Json::Value conf = parse(reply.text)["Time.Conf"];
        std::printf("  GetTimezone again: TimeZone=%d NtpEnable=%d\n", conf["TimeZone"].asInt(), conf["NtpEnable"].asInt());
    }
    GetNetworkEth(camera.uid, inbox.reply());
    if (inbox.waitReply(reply, 10000))
        std::printf("  GetNetworkEth (reply %d): %zu bytes of NetWork.Eth\n", reply.code, reply.text.size());
    SetNetworkEth(camera.uid, Json::FastWriter().write(parse(reply.text)["NetWork.Eth"]), inbox.reply());
    if (inbox.waitReply(reply, 10000))
        std::printf("  SetNetworkEth (reply %d): result %d\n", reply.code, reply.result);
    GetExposureType(camera.uid, inbox.reply());
    if (inbox.waitReply(reply, 10000))
        std::printf("  GetExposureType (reply %d): result %d\n", reply.code, reply.result);

    if (stopsignal::requested() != 0)
        return false;
    // Live video reaches the application's raw-frame callback once the video pipeline is in.
    std::atomic<int> got{0};
    SetVideoDataCallBack(camera.uid, [&got](int, int, std::vector<char>&, unsigned, std::string, int, uint64_t, int) { ++got; });
    const int video = BeginVideo(0, camera.uid, 1, 0, inbox.reply());
    if (video >= 0 && inbox.waitReply(reply, 10000)) {
        const auto v0 = std::chrono::steady_clock::now();
        while (got < frames && std::chrono::steady_clock::now() - v0 < std::chrono::seconds(10) &&
               stopsignal::pause(std::chrono::milliseconds(10))) {
        }
        std::printf("  raw frames through SetVideoDataCallBack: %d\n", got.load());
        EndVideo(camera.uid, 1, 0, inbox.reply());
        inbox.waitReply(reply, 10000);
    } else {
        std::printf("  live video: not started (BeginVideo %d)\n", video);
    }
    SetVideoDataCallBack(camera.uid, nullptr);

    // Decoded live video: the library draws into the surface registered under `window`.
    auto surface = std::make_shared<CountingSurface>();
    platform::RegisterVideoSurface(window, surface);
    bool shown = false;
    if (BeginVideo(window, camera.uid, 0, 0, inbox.reply()) >= 0 && inbox.waitReply(reply, 10000) && reply.result == 0) {
        shown = surface->waitFor(frames, 30000);
        int width = 0;
        int height = 0;
        const auto [count, fps] = surface->rate(width, height);
        std::printf("  decoded video: %d pictures of %d x %d drawn into surface %d, %.1f frames per second\n", count,
                    width, height, window, fps);
        const std::string snap = (snapDir / (camera.uid + ".bmp")).string();
        SnapStreamPic(camera.uid, snap, inbox.reply());
        if (inbox.waitReply(reply, 10000) && reply.result == 0 && std::filesystem::exists(reply.text))
            std::printf("  SnapStreamPic: wrote %s (%ju bytes)\n", reply.text.c_str(),
                        static_cast<uintmax_t>(std::filesystem::file_size(reply.text)));
        else
            std::printf("  SnapStreamPic: no picture saved\n"), shown = false;
        // A local recording of the live stream, then played back by the library's local player.
        const std::string avi = (snapDir / (camera.uid + ".avi")).string();
        if (StartRecordFile(camera.uid, 0, avi) == 0) {
            surface->waitFor(surface->rate(width, height).first + 40, 30000);
            const int stopped = StopRecordFile(camera.uid, 0);
            std::printf("  StartRecordFile/StopRecordFile (%d): %s (%ju bytes)\n", stopped, avi.c_str(),
                        static_cast<uintmax_t>(std::filesystem::exists(avi) ? std::filesystem::file_size(avi) : 0));
            auto playback = std::make_shared<CountingSurface>();
            const int playWindow = window + 100;
            platform::RegisterVideoSurface(playWindow, playback);
            const int played = PlayLocalAVIFile(avi, reinterpret_cast<HWND>(static_cast<intptr_t>(playWindow)));
            const int aviFrames = GetAVIFileFrames();
            const bool drawn = played == 0 && playback->waitFor(5, 30000);
            std::printf("  PlayLocalAVIFile (%d): %d frames in the file, %d pictures drawn so far\n", played, aviFrames,
                        playback->rate(width, height).first);
            EndLocalAVIFile();
            platform::UnregisterVideoSurface(playWindow);
            shown = shown && drawn && aviFrames > 0;
        } else {
            std::printf("  StartRecordFile: refused\n");
            shown = false;
        }
        EndVideo(camera.uid, 0, 0, inbox.reply());
        inbox.waitReply(reply, 10000);
    } else {
        std::printf("  decoded video: not started\n");
    }
    platform::UnregisterVideoSurface(window);
    return stopsignal::requested() == 0 && downloadRecording(camera, inbox, snapDir) && shown;
}

// An alarm pushed by the camera, then the camera killed and started again: the library reports
// the loss and reconnects by itself.
bool alarmAndReconnect(Camera& cs2, Inbox& inbox, const std::string& password, const std::string& serverString,
                       const std::string& clip)
{
    bool ok = true;
    // An alarm pushed by a camera reaches the message callback as message 1502.
    std::string text;
    cs2.process.writeLine(R"(alarm {"AlarmType":1,"Channel":0})");
    if (inbox.waitMessage(1502, cs2.uid, text, 10000)) {
        std::printf("\nalarm: message 1502 from %s\n", text.c_str());
    } else {
        std::printf("\nalarm: no message\n");
        ok = false;
    }

    // A camera that vanishes: message 1, then after the reconnect delay the library logs in
    // again by itself: message 2.
    if (stopsignal::requested() != 0)
        return false;
    std::printf("\nkilling the %s camera\n", cs2.name.c_str());
    cs2.process.kill();
    cs2.process.stop(0); // reaps it
    const auto lost = std::chrono::steady_clock::now();
    if (inbox.waitMessage(1, cs2.uid, text, 30000)) {
        std::printf("  message 1 (link lost): %s; LoginState %d\n", text.c_str(), LoginState(cs2.uid));
    } else {
        std::printf("  the loss was not reported\n");
        ok = false;
    }
    if (stopsignal::requested() != 0)
        return false;
    if (startCamera(cs2, password, serverString, clip))
        std::printf("  camera started again; waiting for the library to reconnect\n");
    if (inbox.waitMessage(2, cs2.uid, text, 60000)) {
        std::printf("  message 2 (reconnected) %.1f s after the loss; LoginState %d\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - lost).count(), LoginState(cs2.uid));
    } else {
        std::printf("  no reconnect\n");
        ok = false;
    }
    Reply reply;
    GetTimezone(cs2.uid, inbox.reply());
    if (inbox.waitReply(reply, 10000)) {
        std::printf("  GetTimezone after the reconnect (reply %d): result %d\n", reply.code, reply.result);
        ok = ok && reply.result == 0;
    } else {
        std::printf("  GetTimezone after the reconnect: no answer\n");
        ok = false;
    }
    return ok;
}

// Starts the rendezvous server and the cameras in `dir` and runs the demo; what it started has
// stopped when it returns. True when all of it worked.
bool runDemo(const std::filesystem::path& dir, int frames)
{
    const std::string password = "demo-pass";
    std::string serverString;
    platform::ChildProcess rendezvous;
    if (!rendezvous.start(toolPath("tovel-rendezvous"), {"--port", "0"}) ||
        !rendezvous.readLine(serverString, 10000, stopsignal::wakeFd())) {
        if (stopsignal::requested() == 0)
            std::printf("the rendezvous server did not start\n");
        return false;
    }
    std::printf("rendezvous server on loopback, server string %s\n", serverString.c_str());

    const std::string clip = makeClip(dir);
    if (stopsignal::requested() != 0)
        return false;
    std::printf("%s\n", clip.empty() ? "no ffmpeg program: the cameras send synthetic frames"
                                     : "the cameras stream a 640 x 360 H.264 clip at 25 frames per second");
    std::vector<std::unique_ptr<Camera>> cameras;
    auto add = [&](const char* name, const char* transport, const char* uid) {
        auto c = std::make_unique<Camera>();
        c->name = name;
        c->transport = transport;
        c->uid = uid;
        // Each camera's SD card holds one recording: the clip, or a few bytes without ffmpeg.
        c->dataDir = dir / ("camera-" + std::string(transport));
        const std::filesystem::path recording = c->dataDir / "sd" / kRecording;
        std::filesystem::create_directories(recording.parent_path());
        if (!clip.empty())
            std::filesystem::copy_file(clip, recording, std::filesystem::copy_options::overwrite_existing);
        else
            std::ofstream(recording, std::ios::binary) << "a recording";
        cameras.push_back(std::move(c));
    };
    add("libTovel", "tovel", "LUMORADEMO01");
    add("CS2", "cs2", "DEMOHOW000123");
    add("ThroughTek", "tutk", "DEMOTUTK000000000001");
    for (auto& c : cameras) {
        if (stopsignal::requested() != 0)
            return false;
        if (!startCamera(*c, password, serverString, clip)) {
            if (stopsignal::requested() == 0)
                std::printf("camera %s did not start\n", c->name.c_str());
            return false;
        }
        std::printf("camera %s (%s) ready\n", c->uid.c_str(), c->name.c_str());
    }

    Inbox inbox;
    InitLibLumora(serverString.c_str(), 0);
    SetMSGCallBack(inbox.message());
    std::printf("libLumora initialised\n");
    std::fflush(stdout);
    bool ok = true;
    // The snapshots stay after the demo for a look.
    const auto snapDir = std::filesystem::temp_directory_path() / ("lumora-demo-snapshots-" + std::to_string(::getpid()));
    std::filesystem::create_directories(snapDir);
    int window = 100;
    for (auto& c : cameras)
        ok = stopsignal::requested() == 0 && runDevice(*c, inbox, password, frames, ++window, snapDir) && ok;
    ok = stopsignal::requested() == 0 && alarmAndReconnect(*cameras[1], inbox, password, serverString, clip) && ok;

    for (auto& c : cameras)
        LogoutDev(c->uid);
    DeInitLibLumora();
    for (auto& c : cameras)
        c->process.stop();
    rendezvous.stop();
    return ok;
}

const char kUsage[] = "usage: lumora-demo [--frames N]\n";
const char kHelp[] = "  --frames N  live pictures to wait for from each camera, 1 to 1000000 (default 50)\n";

} // namespace

int main(int argc, char** argv)
{
    // The demo and all it starts stay on loopback, whoever runs it and wherever.
    ::setenv("LUMORA_LOOPBACK_ONLY", "1", 1);
    int frames = 50;
    const int refused = commandline::readOptions(argc, argv, "lumora-demo", kUsage, kHelp, {"--frames"},
                                                 [&](const std::string& option, const std::string& value) {
                                                     return commandline::takeNumber(option, value, 1, 1000000, frames);
                                                 });
    if (refused >= 0)
        return refused;
    stopsignal::install();

    const auto dir = std::filesystem::temp_directory_path() / ("lumora-demo-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto oldCwd = std::filesystem::current_path();
    std::filesystem::current_path(dir); // libLumora writes DllSysState.log here
    deployment::setP2PDirectory((dir / "devices").string());
    std::printf("Lumora SDK demo: simulated cameras on every transport, an application on libLumora.\n");

    const bool ok = runDemo(dir, frames);
    std::filesystem::current_path(oldCwd);
    std::filesystem::remove_all(dir);
    if (const int signal = stopsignal::requested()) {
        std::printf("\ndemo stopped by signal %d: cameras and server stopped\n", signal);
        return 128 + signal;
    }
    std::printf("\n%s\n", ok ? "demo finished: every camera answered and the lost one came back"
                              : "demo finished with failures");
    return ok ? 0 : 1;
}
