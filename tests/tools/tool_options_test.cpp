// The SDK tools' command lines and their end by a signal, run as someone at a terminal runs them.
// --help (or -h) prints the usage and exits 0; an unknown option, a known one without its value, a
// number outside its option's range and a list naming an unknown transport print a line naming the
// option and the usage to standard error and exit 2; either way the tool starts nothing: no process
// and no folder in the temporary folder. What a soak or demo starts runs under the loopback guard,
// which the tool turns on itself. A soak or demo stopped by SIGINT or SIGTERM stops what it started,
// removes its folder and exits 128 + the signal's number.
//
// This process adopts whatever a tool leaves running (it is a subreaper), so a child the tool
// did not stop and wait for itself shows up here as a child of the test.
#include "CaseName.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string toolBinary(const std::string& tool)
{
    return std::string(LUMORA_BINARY_DIR) + "/tools/" + tool + "/" + tool;
}

int millisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The processes whose parent is `parent`, with their names.
std::vector<std::pair<pid_t, std::string>> childrenOf(pid_t parent)
{
    std::vector<std::pair<pid_t, std::string>> children;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const auto close = line.rfind(')');
        const auto open = line.find('(');
        if (close == std::string::npos || open == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        pid_t ppid = 0;
        if (rest >> state >> ppid && ppid == parent)
            children.emplace_back(std::stoi(name), line.substr(open + 1, close - open - 1));
    }
    return children;
}

// True when process `pid` started with the loopback guard on in its environment.
bool startedWithTheLoopbackGuard(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    for (std::string entry; std::getline(file, entry, '\0');)
        if (entry == "LUMORA_LOOPBACK_ONLY=1")
            return true;
    return false;
}

// Waits for the end of child `pid` (already signalled or ending) and reaps it; false at the deadline.
bool reap(pid_t pid, int& status, std::chrono::milliseconds limit)
{
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        return ::waitpid(pid, &status, WNOHANG) == pid;
    pollfd ended{pidfd, POLLIN, 0};
    const auto deadline = Clock::now() + limit;
    int ready = 0;
    while ((ready = ::poll(&ended, 1, millisecondsUntil(deadline))) < 0 && errno == EINTR) {
    }
    ::close(pidfd);
    return ready == 1 && ::waitpid(pid, &status, 0) == pid;
}

// A tool run as a child of the test, with `folder` as its temporary folder (TMPDIR) and current
// folder; its standard output and error are collected.
class ToolRun {
public:
    // `program` is the tool's path when it is not the one built beside the tests.
    ToolRun(const std::string& tool, const std::vector<std::string>& arguments, const std::filesystem::path& folder,
            const std::string& program = {})
    {
        int out[2];
        int err[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        if (::pipe2(err, O_CLOEXEC) != 0) {
            ::close(out[0]);
            ::close(out[1]);
            return;
        }
        std::vector<std::string> environment;
        // Without the loopback guard: the tool turns it on for itself and what it starts. Without a
        // display either, as on a build box: a tool answers its command line before it needs one.
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view entry(*e);
            const auto name = entry.substr(0, entry.find('='));
            if (name != "TMPDIR" && name != "LUMORA_LOOPBACK_ONLY" && name != "DISPLAY" && name != "WAYLAND_DISPLAY" &&
                name != "QT_QPA_PLATFORM")
                environment.emplace_back(entry);
        }
        environment.push_back("TMPDIR=" + folder.string());
        std::vector<char*> envp;
        for (auto& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> args{program.empty() ? toolBinary(tool) : program};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        // As from a terminal: SIGINT and SIGTERM neither ignored (as a shell's background job has
        // SIGINT) nor blocked.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t signals;
        sigemptyset(&signals);
        posix_spawnattr_setsigmask(&attributes, &signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        posix_spawnattr_setsigdefault(&attributes, &signals);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        const int spawned = ::posix_spawn(&m_pid, argv[0], &actions, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        m_out = out[0];
        m_err = err[0];
        if (spawned != 0) {
            m_pid = -1;
            return;
        }
        m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
    }

    ~ToolRun()
    {
        if (m_pid > 0 && !m_ended) {
            ::kill(m_pid, SIGKILL);
            reap(m_pid, m_status, 10s);
        }
        for (int fd : {m_out, m_err, m_pidfd})
            if (fd >= 0)
                ::close(fd);
    }

    ToolRun(const ToolRun&) = delete;
    ToolRun& operator=(const ToolRun&) = delete;

    bool started() const { return m_pid > 0 && m_pidfd >= 0; }
    pid_t pid() const { return m_pid; }

    // True once its standard output holds `text`; false when it ends first or at the deadline.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds limit)
    {
        const auto deadline = Clock::now() + limit;
        while (m_outText.find(text) == std::string::npos) {
            if (m_ended || Clock::now() >= deadline)
                return false;
            pump(millisecondsUntil(deadline));
        }
        return true;
    }

    // True once it has ended (and been reaped); its output is read meanwhile.
    bool waitForEnd(std::chrono::milliseconds limit)
    {
        const auto deadline = Clock::now() + limit;
        while (!m_ended && Clock::now() < deadline)
            pump(millisecondsUntil(deadline));
        // What it wrote before it ended is still in the pipes; its children may hold them open.
        while (m_ended && pump(0)) {
        }
        return m_ended;
    }

    void signal(int number) { ::kill(m_pid, number); }
    int status() const { return m_status; }
    const std::string& out() const { return m_outText; }
    const std::string& err() const { return m_errText; }

private:
    // Waits up to timeoutMs for output or the end, and takes what came; true when output came.
    bool pump(int timeoutMs)
    {
        pollfd fds[3] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}, {m_ended ? -1 : m_pidfd, POLLIN, 0}};
        if (::poll(fds, 3, timeoutMs) <= 0)
            return false;
        bool read = false;
        for (int k = 0; k < 2; ++k) {
            if (fds[k].revents == 0)
                continue;
            int& fd = k == 0 ? m_out : m_err;
            char buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                (k == 0 ? m_outText : m_errText).append(buffer, static_cast<size_t>(n));
                read = true;
            } else if (n == 0 || errno != EINTR) {
                ::close(fd);
                fd = -1;
            }
        }
        if (fds[2].revents != 0 && ::waitpid(m_pid, &m_status, WNOHANG) == m_pid)
            m_ended = true;
        return read;
    }

    pid_t m_pid = -1;
    int m_pidfd = -1;
    int m_out = -1;
    int m_err = -1;
    bool m_ended = false;
    int m_status = 0;
    std::string m_outText;
    std::string m_errText;
};

std::string describe(int status)
{
    if (WIFEXITED(status))
        return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "ended by signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0) << std::strerror(errno);
        std::string path = (std::filesystem::temp_directory_path() / "tool-options-XXXXXX").string();
        ASSERT_NE(::mkdtemp(path.data()), nullptr) << std::strerror(errno);
        m_folder = path;
    }

    void TearDown() override
    {
        leftProcesses();
        std::error_code ignored;
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder, ignored);
    }

    const std::filesystem::path& folder() const { return m_folder; }

    // The names of the processes a tool left behind once it ended (adopted by this process);
    // they are killed and reaped.
    std::vector<std::string> leftProcesses()
    {
        std::vector<std::string> names;
        for (const auto& [pid, name] : childrenOf(::getpid())) {
            names.push_back(name);
            ::kill(pid, SIGKILL);
            int status = 0;
            reap(pid, status, 10s);
        }
        return names;
    }

    // What is in the tool's temporary folder, except names starting with `kept`.
    std::vector<std::string> folderEntries(const std::string& kept = {}) const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_folder)) {
            const std::string name = entry.path().filename().string();
            if (kept.empty() || name.rfind(kept, 0) != 0)
                names.push_back(name);
        }
        return names;
    }

private:
    std::filesystem::path m_folder;
};

struct OptionCase {
    const char* name;
    const char* tool;
    std::vector<std::string> arguments;
    int exitCode; // 0: the usage on standard output; 2: on standard error
    // Exit 2: what the line before the usage names (the option refused). Exit 0: what the usage
    // and the help list.
    std::vector<std::string> told;
};

class ToolOptions : public ToolTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(ToolOptions, PrintTheUsageAndStartNothing)
{
    const OptionCase& c = GetParam();
    ToolRun run(c.tool, c.arguments, folder());
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.waitForEnd(20s)) << c.tool << " is still running: it started its work\n" << run.out();
    EXPECT_EQ(describe(run.status()), "exit " + std::to_string(c.exitCode)) << run.out() << run.err();
    const std::string usage = "usage: " + std::string(c.tool);
    const std::string& shown = c.exitCode == 0 ? run.out() : run.err();
    const std::string& quiet = c.exitCode == 0 ? run.err() : run.out();
    const size_t usageAt = shown.find(usage);
    EXPECT_NE(usageAt, std::string::npos) << shown;
    // The usage itself names every option: a refused one must be named before it.
    const std::string told = c.exitCode == 0 ? shown : shown.substr(0, usageAt);
    for (const std::string& text : c.told)
        EXPECT_NE(told.find(text), std::string::npos) << "no " << text << " in\n" << told;
    EXPECT_EQ(quiet, "");
    EXPECT_EQ(folderEntries(), std::vector<std::string>{});
    EXPECT_EQ(leftProcesses(), std::vector<std::string>{});
}

// camsim and lumora-tour get what they require, so that only the option under test is wrong.
const std::vector<std::string> kCamera = {"--uid", "LUMORAOPTS01", "--password", "pw", "--transport", "tovel"};
const std::vector<std::string> kTour = {"--data-dir", "data", "--shots", "shots", "--server", "SERVER"};
const std::vector<std::string> kTourOptions = {"--data-dir",   "--shots",    "--server",      "--cameras",
                                               "--alarm-fifo", "--language", "--record-card", "--stay"};

std::vector<std::string> with(std::vector<std::string> required, std::initializer_list<std::string> more)
{
    required.insert(required.end(), more);
    return required;
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ToolOptions,
    ::testing::Values(
        OptionCase{"restart_soak_help", "restart-soak", {"--help"}, 0,
                   {"--cycles", "--seed", "--gap-max-ms", "--hold-s", "--transports", "--watch"}},
        OptionCase{"restart_soak_h", "restart-soak", {"-h"}, 0, {"--cycles"}},
        OptionCase{"restart_soak_unknown", "restart-soak", {"--bogus"}, 2, {"--bogus"}},
        OptionCase{"restart_soak_missing_value", "restart-soak", {"--cycles"}, 2, {"--cycles"}},
        // Numbers: not one, out of range, junk after it.
        OptionCase{"restart_soak_cycles_not_a_number", "restart-soak", {"--cycles", "abc"}, 2, {"--cycles"}},
        OptionCase{"restart_soak_cycles_empty", "restart-soak", {"--cycles", ""}, 2, {"--cycles"}},
        OptionCase{"restart_soak_cycles_zero", "restart-soak", {"--cycles", "0"}, 2, {"--cycles"}},
        OptionCase{"restart_soak_cycles_junk", "restart-soak", {"--cycles", "12abc"}, 2, {"--cycles"}},
        OptionCase{"restart_soak_seed_not_a_number", "restart-soak", {"--seed", "abc"}, 2, {"--seed"}},
        OptionCase{"restart_soak_seed_past_32_bits", "restart-soak", {"--seed", "4294967296"}, 2, {"--seed"}},
        OptionCase{"restart_soak_seed_negative", "restart-soak", {"--seed", "-1"}, 2, {"--seed"}},
        OptionCase{"restart_soak_seed_junk", "restart-soak", {"--seed", "7x"}, 2, {"--seed"}},
        OptionCase{"restart_soak_gap_not_a_number", "restart-soak", {"--gap-max-ms", "abc"}, 2, {"--gap-max-ms"}},
        OptionCase{"restart_soak_gap_below_600", "restart-soak", {"--gap-max-ms", "599"}, 2, {"--gap-max-ms"}},
        OptionCase{"restart_soak_gap_junk", "restart-soak", {"--gap-max-ms", "1000ms"}, 2, {"--gap-max-ms"}},
        OptionCase{"restart_soak_hold_not_a_number", "restart-soak", {"--hold-s", "abc"}, 2, {"--hold-s"}},
        OptionCase{"restart_soak_hold_negative", "restart-soak", {"--hold-s", "-1"}, 2, {"--hold-s"}},
        OptionCase{"restart_soak_hold_past_a_day", "restart-soak", {"--hold-s", "86401"}, 2, {"--hold-s"}},
        OptionCase{"restart_soak_hold_junk", "restart-soak", {"--hold-s", "90s"}, 2, {"--hold-s"}},
        // Transports: none, an unknown one, an empty name in the list.
        OptionCase{"restart_soak_no_transports", "restart-soak", {"--transports", ""}, 2, {"--transports"}},
        OptionCase{"restart_soak_unknown_transport", "restart-soak", {"--transports", "bogus"}, 2, {"--transports"}},
        OptionCase{"restart_soak_empty_transport", "restart-soak", {"--transports", "tovel,,cs2"}, 2, {"--transports"}},
        OptionCase{"restart_soak_trailing_comma", "restart-soak", {"--transports", "cs2,"}, 2, {"--transports"}},
        OptionCase{"restart_soak_unknown_watch", "restart-soak", {"--watch", "drawn"}, 2, {"--watch"}},
        OptionCase{"lumora_demo_help", "lumora-demo", {"--help"}, 0, {"--frames"}},
        OptionCase{"lumora_demo_h", "lumora-demo", {"-h"}, 0, {"--frames"}},
        OptionCase{"lumora_demo_unknown", "lumora-demo", {"--bogus"}, 2, {"--bogus"}},
        OptionCase{"lumora_demo_missing_value", "lumora-demo", {"--frames"}, 2, {"--frames"}},
        OptionCase{"lumora_demo_frames_not_a_number", "lumora-demo", {"--frames", "abc"}, 2, {"--frames"}},
        OptionCase{"lumora_demo_frames_zero", "lumora-demo", {"--frames", "0"}, 2, {"--frames"}},
        OptionCase{"lumora_demo_frames_overflow", "lumora-demo", {"--frames", "99999999999999999999"}, 2, {"--frames"}},
        OptionCase{"lumora_demo_frames_junk", "lumora-demo", {"--frames", "50k"}, 2, {"--frames"}},
        OptionCase{"peer_demo_help", "peer-demo", {"--help"}, 0, {}},
        OptionCase{"peer_demo_h", "peer-demo", {"-h"}, 0, {}},
        OptionCase{"peer_demo_unknown", "peer-demo", {"--bogus"}, 2, {"--bogus"}},
        OptionCase{"camsim_h", "camsim", {"-h"}, 0, {"--fps", "--width", "--sub-width", "--search-port"}},
        OptionCase{"camsim_fps_not_a_number", "camsim", with(kCamera, {"--fps", "abc"}), 2, {"--fps"}},
        OptionCase{"camsim_width_zero", "camsim", with(kCamera, {"--width", "0"}), 2, {"--width"}},
        OptionCase{"camsim_search_port_past_65535", "camsim", with(kCamera, {"--search-port", "65536"}), 2,
                   {"--search-port"}},
        // The tour answers its command line before it opens a window: these run without a display.
        OptionCase{"lumora_tour_help", "lumora-tour", {"--help"}, 0, kTourOptions},
        OptionCase{"lumora_tour_h", "lumora-tour", {"-h"}, 0, kTourOptions},
        OptionCase{"lumora_tour_no_options", "lumora-tour", {}, 2, {"--data-dir"}},
        OptionCase{"lumora_tour_no_server", "lumora-tour", {"--data-dir", "data", "--shots", "shots"}, 2, {"--server"}},
        OptionCase{"lumora_tour_cameras_not_a_number", "lumora-tour", with(kTour, {"--cameras", "abc"}), 2,
                   {"--cameras"}}),
    lumora::test::CaseName{});

struct SignalCase {
    const char* name;
    const char* tool;
    std::vector<std::string> arguments;
    const char* started; // the line the tool prints once its children run
    int signal;
    const char* kept;    // what it leaves in the temporary folder for the user
};

class ToolSignals : public ToolTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(ToolSignals, StopWhatTheToolStartedAndRemoveItsFolder)
{
    const SignalCase& c = GetParam();
    ToolRun run(c.tool, c.arguments, folder());
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.waitForOutput(c.started, 120s)) << "no \"" << c.started << "\"\n" << run.out() << run.err();
    const auto children = childrenOf(run.pid());
    EXPECT_FALSE(children.empty()) << "the tool runs no child";
    for (const auto& [pid, name] : children)
        EXPECT_TRUE(startedWithTheLoopbackGuard(pid)) << name << " runs without the loopback guard";
    run.signal(c.signal);
    ASSERT_TRUE(run.waitForEnd(60s)) << c.tool << " still runs after the signal\n" << run.out() << run.err();
    EXPECT_EQ(describe(run.status()), "exit " + std::to_string(128 + c.signal)) << run.out() << run.err();
    EXPECT_EQ(leftProcesses(), std::vector<std::string>{});
    EXPECT_EQ(folderEntries(c.kept), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ToolSignals,
    ::testing::Values(SignalCase{"restart_soak_SIGTERM", "restart-soak",
                                 {"--cycles", "1", "--transports", "cs2", "--hold-s", "0"}, "logged in", SIGTERM, ""},
                      SignalCase{"lumora_demo_SIGINT", "lumora-demo", {"--frames", "5"}, "libLumora initialised",
                                 SIGINT, "lumora-demo-snapshots-"}),
    lumora::test::CaseName{});

// A signal while the tool waits for a program it started to say it is ready ends the wait at
// once, however long the tool would wait for it: a camera that never comes up, a rendezvous
// server that never prints its address. The tool runs from a folder of its own, beside a
// stand-in for that program (a script that tells the test it runs, then stays silent) and the
// real other one.
struct WaitCase {
    const char* name;
    const char* tool;
    std::vector<std::string> arguments;
    const char* silent; // the program that never says it is ready
    int signal;
    const char* kept;
};

class ToolSignalDuringAStart : public ToolTest, public ::testing::WithParamInterface<WaitCase> {
protected:
    void TearDown() override
    {
        if (m_fifo >= 0)
            ::close(m_fifo);
        std::error_code ignored;
        if (!m_tree.empty())
            std::filesystem::remove_all(m_tree, ignored);
        ToolTest::TearDown();
    }

    // The tool copied into a folder of its own (it finds the programs it starts beside itself)
    // with the stand-in for `silent` and the real other programs; returns the tool's path.
    std::string setUpTree(const std::string& tool, const std::string& silent)
    {
        std::string path = (std::filesystem::temp_directory_path() / "tool-tree-XXXXXX").string();
        if (::mkdtemp(path.data()) == nullptr)
            return {};
        m_tree = path;
        const auto started = m_tree / "started";
        if (::mkfifo(started.c_str(), 0600) != 0)
            return {};
        // Read and write: no end of file while the stand-in has not opened it yet.
        m_fifo = ::open(started.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        for (const std::string& program : {tool, std::string("camsim"), std::string("tovel-rendezvous")}) {
            const auto placed = m_tree / program / program;
            std::filesystem::create_directories(placed.parent_path());
            if (program == tool) {
                std::filesystem::copy_file(toolBinary(program), placed);
            } else if (program == silent) {
                std::ofstream(placed) << "#!/bin/sh\necho running > '" << started.string() << "'\nexec sleep 600\n";
                std::filesystem::permissions(placed, std::filesystem::perms::owner_all);
            } else {
                std::filesystem::create_symlink(toolBinary(program), placed);
            }
        }
        return (m_tree / tool / tool).string();
    }

    // True once the stand-in runs; false at the deadline.
    bool waitForTheStandIn(std::chrono::milliseconds limit)
    {
        pollfd running{m_fifo, POLLIN, 0};
        const auto deadline = Clock::now() + limit;
        int ready = 0;
        while ((ready = ::poll(&running, 1, millisecondsUntil(deadline))) < 0 && errno == EINTR) {
        }
        return ready == 1;
    }

private:
    std::filesystem::path m_tree;
    int m_fifo = -1;
};

TEST_P(ToolSignalDuringAStart, EndsTheToolAtOnce)
{
    const WaitCase& c = GetParam();
    const std::string program = setUpTree(c.tool, c.silent);
    ASSERT_FALSE(program.empty()) << std::strerror(errno);
    ToolRun run(c.tool, c.arguments, folder(), program);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(waitForTheStandIn(120s)) << "the stand-in for " << c.silent << " was not started\n"
                                         << run.out() << run.err();
    run.signal(c.signal);
    // It would wait 10 s for the server and 20 s for a camera.
    ASSERT_TRUE(run.waitForEnd(5s)) << c.tool << " still waits for " << c.silent << " after the signal\n"
                                    << run.out() << run.err();
    EXPECT_EQ(describe(run.status()), "exit " + std::to_string(128 + c.signal)) << run.out() << run.err();
    EXPECT_EQ(run.out().find("did not start"), std::string::npos) << run.out();
    EXPECT_EQ(leftProcesses(), std::vector<std::string>{});
    EXPECT_EQ(folderEntries(c.kept), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ToolSignalDuringAStart,
    ::testing::Values(
        WaitCase{"restart_soak_camera_SIGTERM", "restart-soak", {"--cycles", "1", "--transports", "cs2"}, "camsim",
                 SIGTERM, ""},
        WaitCase{"restart_soak_server_SIGINT", "restart-soak", {"--cycles", "1"}, "tovel-rendezvous", SIGINT, ""},
        WaitCase{"lumora_demo_camera_SIGINT", "lumora-demo", {"--frames", "5"}, "camsim", SIGINT,
                 "lumora-demo-snapshots-"},
        WaitCase{"lumora_demo_server_SIGTERM", "lumora-demo", {"--frames", "5"}, "tovel-rendezvous", SIGTERM,
                 "lumora-demo-snapshots-"}),
    lumora::test::CaseName{});

} // namespace
