// bench-sdk: libLumora through its public header against camsim processes on libTovel (one
// tovel-rendezvous): request-to-callback latency (median, p99) with 1, 8 and 32 logged-in
// cameras, then the library's own CPU while 32 logged-in cameras stay idle.
// First, as the anchor, the same request to the first camera through the device link alone
// (NetProImple on the same libTovel client of this process, its reply read by polling the link
// back to back), before the library logs that camera in.
// Last lines: "idle cpu per device: P%" (percent of one core), then
// "sdk/link request latency ratio: R" (median SDK latency with 1 camera over the link's median).
#include "DeploymentSettings.h"
#include "libLumora.h"

#include "BenchCameras.h"
#include "DeviceCommands.h"
#include "NetProImple.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kPassword = "bench-pass";
constexpr int kRounds = 20;
constexpr int kLinkRounds = 100;
// Rounds each latency measurement sends first and does not count: the first requests of a run
// wake threads and fill caches that every later one finds ready.
constexpr int kWarmUp = 5;
constexpr int kIdleSeconds = 10;

double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Waits for `count` callbacks.
class Countdown {
public:
    void reset(int n)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_left = n;
    }
    void hit()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (--m_left <= 0)
            m_cv.notify_all();
    }
    bool wait(int ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_left <= 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_left = 0;
};

bool loginAll(const std::vector<std::string>& uids, size_t from, size_t to)
{
    Countdown done;
    done.reset(static_cast<int>(to - from));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (size_t i = from; i < to; ++i)
        threads.emplace_back([&, i] {
            // The application logs in on one thread per device. A camera that has not yet
            // registered with the rendezvous server is not found (-1): tried again, for up to a
            // minute after its start was seen.
            const auto giveUp = Clock::now() + std::chrono::seconds(60);
            for (;;) {
                const int result = benchcameras::LogIn(uids[i], kPassword, std::chrono::seconds(30));
                if (result == 0)
                    break;
                if (result != -1 || Clock::now() > giveUp) {
                    ++failures;
                    break;
                }
            }
            done.hit();
        });
    for (auto& t : threads)
        t.join();
    return failures == 0;
}

double medianOf(std::vector<double>& samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// The request's round trip through the device link alone, to the first `devices` cameras: each
// round sends one request to every camera with NetProImple, then reads the replies by calling
// ReadIOData on the links back to back, round robin. Median in ms from send to the reply's
// callback, or a negative value when a link failed.
double measureLinkLatency(const std::vector<std::string>& uids, size_t devices, int rounds)
{
    constexpr uint16_t kLoginReply = devicecommands::replyOf(DeviceCommand::Login);
    constexpr uint16_t kTimezoneReply = devicecommands::replyOf(DeviceCommand::GetTimezone);
    struct Link {
        std::unique_ptr<NetProImple> session;
        int lastCode = 0;
        int lastResult = 0;
        Clock::time_point sent;
        Clock::time_point answered;
    };
    std::vector<Link> links(devices);
    for (size_t i = 0; i < devices; ++i) {
        Link& link = links[i];
        link.session = std::make_unique<NetProImple>(
            uids[i], nullptr, [&link](int code, int result, std::vector<char>&, unsigned, std::string, int, int) {
                link.lastCode = code;
                link.lastResult = result;
                link.answered = Clock::now();
            });
    }
    // Reads every link until each has its reply `code`; false on a failure or after 20 s.
    auto awaitReplies = [&](uint16_t code) {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        for (;;) {
            bool all = true;
            for (Link& link : links) {
                if (link.lastCode == code)
                    continue;
                all = false;
                link.session->ReadIOData(0);
            }
            if (all)
                break;
            if (Clock::now() > deadline)
                return false;
        }
        for (const Link& link : links)
            if (link.lastResult != 0)
                return false;
        return true;
    };
    // A camera that has not yet registered with the rendezvous server is not found: tried again.
    const auto giveUp = Clock::now() + std::chrono::seconds(60);
    for (Link& link : links) {
        bool loggedIn = false;
        while (!loggedIn && Clock::now() < giveUp) {
            link.lastCode = 0;
            loggedIn = link.session->SendLoginMsg(0, link.session->uid(), kPassword) >= 0;
            const auto deadline = Clock::now() + std::chrono::seconds(20);
            while (loggedIn && link.lastCode != kLoginReply && Clock::now() < deadline)
                link.session->ReadIOData(0);
            loggedIn = loggedIn && link.lastCode == kLoginReply && link.lastResult == 0;
        }
        if (!loggedIn)
            return -1;
    }
    std::vector<double> samples;
    for (int r = 0; r < kWarmUp + rounds; ++r) {
        for (Link& link : links) {
            link.lastCode = 0;
            link.sent = Clock::now();
            if (link.session->SendGetTimezone() < 0)
                return -1;
        }
        if (!awaitReplies(kTimezoneReply))
            return -1;
        if (r >= kWarmUp)
            for (const Link& link : links)
                samples.push_back(std::chrono::duration<double, std::milli>(link.answered - link.sent).count());
    }
    for (Link& link : links)
        link.session->CloseLink();
    const double median = medianOf(samples);
    std::printf("device link alone, %2zu cameras: median %.3f ms (%zu requests)\n", devices, median, samples.size());
    std::fflush(stdout);
    return median;
}

// Median request-to-callback latency in ms (negative when nothing was answered).
double measureLatency(const std::vector<std::string>& uids, size_t devices, int rounds)
{
    std::vector<double> samples;
    std::mutex mutex;
    Countdown round;
    for (int r = 0; r < kWarmUp + rounds; ++r) {
        round.reset(static_cast<int>(devices));
        const bool counted = r >= kWarmUp;
        for (size_t i = 0; i < devices; ++i) {
            const auto sent = Clock::now();
            const int rc = GetTimezone(uids[i], [&, sent, counted](int, int result, std::string, std::string, char*, int) {
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
                if (result == 0 && counted) {
                    std::lock_guard<std::mutex> lock(mutex);
                    samples.push_back(ms);
                }
                round.hit();
            });
            if (rc < 0)
                round.hit();
        }
        round.wait(20000);
    }
    if (samples.empty()) {
        std::printf("latency with %2zu cameras: no answers\n", devices);
        return -1;
    }
    const double median = medianOf(samples);
    const double p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    std::printf("latency with %2zu cameras: median %.3f ms, p99 %.3f ms (%zu requests)\n", devices, median, p99,
                samples.size());
    std::fflush(stdout);
    return median;
}

} // namespace

int main()
{
    const auto dir = std::filesystem::temp_directory_path() / ("bench-sdk-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir); // the library's log file
    deployment::setP2PDirectory((dir / "devices").string());

    constexpr size_t kCameras = 32;
    benchcameras::BenchCameras cameras;
    std::string failure;
    if (!cameras.start(kCameras, "BENCHCAM", kPassword, {}, &failure)) {
        std::printf("%s\n", failure.c_str());
        return 1;
    }
    const std::vector<std::string>& uids = cameras.uids();

    InitLibLumora(cameras.server().c_str(), 0);
    std::printf("libLumora against %zu camsim processes on libTovel, reply poll period 100 ms\n", kCameras);
    const double linkMedian = measureLinkLatency(uids, 1, kLinkRounds);
    // For comparison only: the 32-camera figure of the link alone.
    const double link32Median = measureLinkLatency(uids, kCameras, kRounds);
    if (linkMedian < 0 || link32Median < 0) {
        std::printf("device link failed\n");
        return 1;
    }
    size_t loggedIn = 0;
    std::vector<double> medians;
    for (size_t n : {size_t{1}, size_t{8}, kCameras}) {
        if (!loginAll(uids, loggedIn, n)) {
            std::printf("login failed\n");
            return 1;
        }
        loggedIn = n;
        // One camera gets as many requests as the anchor.
        medians.push_back(measureLatency(uids, n, n == 1 ? kLinkRounds : kRounds));
    }
    if (medians.front() > 0 && medians.back() > 0)
        std::printf("32-camera over 1-camera median: sdk %.2f, device link alone %.2f\n",
                    medians.back() / medians.front(), link32Median / linkMedian);

    const double cpu0 = cpuSeconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
    const double cpu = cpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double percent = cpu / wall * 100.0;
    std::printf("idle cpu with %zu cameras: %.3f%% of one core over %d s\n", kCameras, percent, kIdleSeconds);

    for (const auto& uid : uids)
        LogoutDev(uid);
    DeInitLibLumora();
    cameras.stop(500);
    std::filesystem::current_path(dir.parent_path());
    std::filesystem::remove_all(dir);
    std::printf("idle cpu per device: %.4f%%\n", percent / static_cast<double>(kCameras));
    std::printf("sdk/link request latency ratio: %.2f\n", medians.front() / linkMedian);
    return 0;
}
