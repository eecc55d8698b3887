// The library around the device link, as an application sees it through libLumora.so's public
// header: what "DllSysState.log" says (levels, faults that repeat for every picture), and a quiet
// start of the sound devices, chosen with LUMORA_AUDIO_DEVICE.
#include "DeploymentSettings.h"
#include "FakeClock.h"
#include "FileText.h"
#include "ScratchFolder.h"
#include "libLumora.h"

#include "CameraProcess.h"
#include "SdkTestSupport.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using sdktest::CameraProcess;
using sdktest::ResultRecorder;
using sdktest::waitUntil;

constexpr const char* kLibraryPassword = "library-secret";

std::vector<std::string> linesWith(const std::string& text, const std::string& part)
{
    std::vector<std::string> found;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        if (line.find(part) != std::string::npos)
            found.push_back(line);
    return found;
}

using lumora::test::ScratchFolder;

bool login(const std::string& uid, ResultRecorder& results)
{
    return sdktest::loginWithRetries(results, 4003, [&](auto callback) { LoginDev(uid, kLibraryPassword, callback); }) == 0;
}

// An H.264 stream that never decodes: slices that name a picture parameter set never sent.
std::string writeUndecodableMedia(const std::filesystem::path& dir)
{
    std::string stream;
    for (int i = 0; i < 25; ++i) {
        stream += std::string("\x00\x00\x00\x01\x41\x9a", 6);
        for (int b = 0; b < 200; ++b)
            stream += static_cast<char>(((b * 37 + i) & 0x7f) | 0x01);
    }
    const auto path = dir / "broken.h264";
    std::ofstream(path, std::ios::binary) << stream;
    return path.string();
}

lumora::test::FakeClock g_libraryClock;

// ---- The log file

TEST(SdkLog, LevelsMeanSomethingAndAFaultOfEveryPictureIsWrittenOnceWithItsCount)
{
    ScratchFolder dir("lumora-sdklog");
    deployment::SdkTimings timings;
    timings.pollIntervalMs = 10;
    timings.clock = g_libraryClock.function();
    deployment::setSdkTimings(timings);
    const std::string uid = sdktest::uidFor("cs2", "LOG");
    CameraProcess camera({uid, kLibraryPassword, "cs2", "", 0});
    camera.setMedia(writeUndecodableMedia(dir.path()));
    ASSERT_TRUE(camera.start());
    InitLibLumora("", 0);
    ResultRecorder results;
    ASSERT_TRUE(login(uid, results));

    ASSERT_GE(BeginVideo(0, uid, 0, 0, results.callback(1)), 0);
    ASSERT_TRUE(results.wait(1));
    ASSERT_EQ(results.calls(1).back().result, 0);
    // Zoom and pan as a user dragging over the picture does.
    for (int i = 0; i < 200; ++i)
        ScaleImage(i % 2 ? -1.0f : 1.5f, i, i, uid, 0, 0);

    const auto log = dir.path() / "DllSysState.log";
    ASSERT_TRUE(waitUntil([&] { return !linesWith(lumora::test::readFile(log), "ffmpeg: ").empty(); }, 30000)) << lumora::test::readFile(log);
    // Ten minutes later the fault, still there, is written again with the count of the pictures
    // that had it meanwhile.
    g_libraryClock.advance(11 * 60 * 1000);
    ASSERT_TRUE(waitUntil([&] { return !linesWith(lumora::test::readFile(log), " (repeated ").empty(); }, 30000)) << lumora::test::readFile(log);
    EndVideo(uid, 0, 0, results.callback(2));
    DeInitLibLumora();

    const std::string text = lumora::test::readFile(log);
    SCOPED_TRACE(text);
    const auto decoding = linesWith(text, "ffmpeg: ");
    std::set<std::string> distinct;
    for (const auto& line : decoding) {
        const std::string message = line.substr(line.find(" : ") + 3);
        const size_t repeated = message.find(" (repeated ");
        if (repeated == std::string::npos) {
            EXPECT_TRUE(distinct.insert(message).second) << "written twice without a count: " << message;
            EXPECT_NE(line.find(" WARN : "), std::string::npos) << line;
        } else {
            EXPECT_EQ(distinct.count(message.substr(0, repeated)), 1u) << "a count without its first line: " << line;
            EXPECT_GE(std::atoi(message.c_str() + repeated + 11), 1) << line;
        }
    }
    EXPECT_LE(decoding.size(), 4 * distinct.size()) << "one line per picture";
    // Zooming is no fault: nothing of it in the file.
    EXPECT_TRUE(linesWith(text, "size ").empty());
    // A login is an event, not an error.
    EXPECT_EQ(linesWith(text, " INFO : Dev " + uid + " connect success").size(), 1u);
    // Lines carry neither the build's folders nor function signatures.
    EXPECT_TRUE(linesWith(text, LUMORA_SOURCE_DIR).empty());
    EXPECT_TRUE(linesWith(text, "::").empty());
}

// A camera that vanishes after a request was answered: the loss is written as a loss, at WARN,
// and not as a reply nobody asked for (the last request's code) nor as an error.
TEST(SdkLog, ALostLinkIsWrittenAsALossNotAsADroppedReply)
{
    ScratchFolder dir("lumora-sdklog-loss");
    deployment::SdkTimings timings;
    timings.pollIntervalMs = 10;
    timings.clock = g_libraryClock.function();
    deployment::setSdkTimings(timings);
    const std::string uid = sdktest::uidFor("cs2", "LOSS");
    CameraProcess camera({uid, kLibraryPassword, "cs2", "", 0});
    ASSERT_TRUE(camera.start());
    InitLibLumora("", 0);
    sdktest::MessageRecorder messages;
    SetMSGCallBack(messages.callback());
    ResultRecorder results;
    ASSERT_TRUE(login(uid, results));
    ASSERT_GE(GetDevRecPath(uid, results.callback(1)), 0);
    ASSERT_TRUE(results.wait(1));
    ASSERT_EQ(results.calls(1).front().result, 0);

    camera.kill();
    ASSERT_TRUE(messages.wait(1));
    const auto log = dir.path() / "DllSysState.log";
    ASSERT_TRUE(waitUntil([&] { return !linesWith(lumora::test::readFile(log), " drop line ").empty(); }))
        << lumora::test::readFile(log);
    SetMSGCallBack(nullptr);
    DeInitLibLumora();

    const std::string text = lumora::test::readFile(log);
    SCOPED_TRACE(text);
    EXPECT_TRUE(linesWith(text, "unsolicited").empty());
    for (const auto& line : linesWith(text, uid))
        EXPECT_EQ(line.find(" ERROR : "), std::string::npos) << line;
    for (const auto& line : linesWith(text, " drop line "))
        EXPECT_NE(line.find(" WARN : "), std::string::npos) << line;
}

// ---- Sound devices

struct SoundCase {
    const char* name;
    const char* device; // LUMORA_AUDIO_DEVICE, or null to leave it unset
    const char* logged; // a line the log must hold ("" for none)
};

const SoundCase kSoundCases[] = {
    {"probed", nullptr, ""},
    {"null", "null", "sound device from LUMORA_AUDIO_DEVICE: \"null\""},
    {"unknown name", "NoSuchSoundCard", "no sound device named \"NoSuchSoundCard\""},
};

// The child's part: starts the library, logs in and listens. Exit status 0 when listening started.
int listenHere(const std::string& uid)
{
    InitLibLumora("", 0);
    ResultRecorder results;
    if (!login(uid, results))
        return 2;
    if (BeginVideo(0, uid, 0, 0, results.callback(1)) < 0 || !results.wait(1))
        return 3;
    if (BeginAudio(uid, 0, 0, results.callback(2)) < 0 || !results.wait(2) || results.calls(2).back().result != 0)
        return 4;
    EndAudio(uid, 0, 0, results.callback(3));
    results.wait(3);
    DeInitLibLumora();
    return 0;
}

// What the child is told: the camera's UID and the device directory the camera published in.
constexpr const char* kChildUid = "LUMORA_SOUND_CHILD_UID";
constexpr const char* kChildDevices = "LUMORA_SOUND_CHILD_DEVICES";

// Runs this test again in a process of its own, in `folder` with its standard error in a file,
// where it takes the child's part; `settings` ("NAME=value") are added to the environment and the
// variables named in `unset` removed. The child is started by exec, not a bare fork: a forked copy
// of this process would inherit the locks its other threads (the camera's reader, the log's
// workers) held at that moment, the allocator's among them. Exit status of the child, or -1 (not
// started, killed, or still running after two minutes).
int runTestInChild(const std::filesystem::path& folder, const std::vector<std::string>& settings,
                   const std::vector<std::string>& unset)
{
    std::filesystem::create_directories(folder);
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        bool keep = true;
        for (const std::string& name : unset)
            keep = keep && entry.rfind(name + "=", 0) != 0;
        if (keep)
            environment.push_back(entry);
    }
    environment.insert(environment.end(), settings.begin(), settings.end());
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = std::string("--gtest_filter=") +
                         ::testing::UnitTest::GetInstance()->current_test_suite()->name() + "." +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name();
    char* argv[] = {program.data(), filter.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (folder / "stderr.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;

    // Waits on the child's process descriptor with a deadline.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    pollfd ended{pidfd, POLLIN, 0};
    const bool done = pidfd >= 0 && ::poll(&ended, 1, 120000) == 1;
    if (pidfd >= 0)
        ::close(pidfd);
    if (!done)
        ::kill(child, SIGKILL);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !done || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

int listenInChild(const std::string& uid, const SoundCase& c, const std::filesystem::path& folder)
{
    std::vector<std::string> settings{std::string(kChildUid) + "=" + uid,
                                      std::string(kChildDevices) + "=" + deployment::p2pDirectory()};
    if (c.device)
        settings.push_back(std::string("LUMORA_AUDIO_DEVICE=") + c.device);
    return runTestInChild(folder, settings, {"LUMORA_AUDIO_DEVICE"});
}

TEST(SdkSound, ListeningStartsWithoutAWordOnStandardError)
{
    if (const char* uid = std::getenv(kChildUid)) {
        const char* devices = std::getenv(kChildDevices);
        deployment::setP2PDirectory(devices ? devices : "");
        ::_exit(listenHere(uid));
    }
    ScratchFolder dir("lumora-sdksound");
    const std::string uid = sdktest::uidFor("cs2", "SND");
    CameraProcess camera({uid, kLibraryPassword, "cs2", "", 0});
    ASSERT_TRUE(camera.start());
    for (const SoundCase& c : kSoundCases) {
        SCOPED_TRACE(c.name);
        const auto folder = dir.path() / (std::string("child-") + (c.device ? c.device : "probed"));
        ASSERT_EQ(listenInChild(uid, c, folder), 0);
        EXPECT_EQ(lumora::test::readFile(folder / "stderr.txt"), "");
        const std::string log = lumora::test::readFile(folder / "DllSysState.log");
        if (*c.logged) {
            EXPECT_FALSE(linesWith(log, c.logged).empty()) << log;
        }
        if (c.device && std::string(c.device) == "null") {
            EXPECT_TRUE(linesWith(log, "ALSA").empty() && linesWith(log, "sound system: ").empty())
                << "the null device probes nothing\n" << log;
        }
    }
}

// ---- The log file's folder

constexpr const char* kLogChild = "LUMORA_LOG_CHILD";

// An application names the folder of "DllSysState.log" with LUMORA_LOG_DIR; without it the file
// is written in the current folder.
TEST(SdkLogFolder, TheLogFileGoesWhereLumoraLogDirSays)
{
    if (std::getenv(kLogChild)) {
        InitLibLumora("", 0);
        DeInitLibLumora();
        ::_exit(0);
    }
    ScratchFolder dir("lumora-logfolder");
    const auto named = dir.path() / "named";
    const auto data = named / "data";
    std::filesystem::create_directories(data);
    ASSERT_EQ(runTestInChild(named, {std::string(kLogChild) + "=1", "LUMORA_LOG_DIR=" + data.string()}, {"LUMORA_LOG_DIR"}), 0);
    EXPECT_TRUE(std::filesystem::exists(data / "DllSysState.log"));
    EXPECT_FALSE(std::filesystem::exists(named / "DllSysState.log")) << "nothing in the folder the program started from";

    const auto unset = dir.path() / "unset";
    ASSERT_EQ(runTestInChild(unset, {std::string(kLogChild) + "=1"}, {"LUMORA_LOG_DIR"}), 0);
    EXPECT_TRUE(std::filesystem::exists(unset / "DllSysState.log"));
}

} // namespace
