// SIGINT and SIGTERM for the tools that start processes and make folders: the handler only notes
// the signal; the tool's waits notice it and return early, and its flow ends through its own
// clean-up (children stopped and waited for, its folder removed). A second signal of the same
// kind ends the tool at once.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

namespace stopsignal {

inline std::atomic<int> g_requested{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

inline void onStopSignal(int number)
{
    g_requested.store(number);
}

// Interrupted calls restart: a wait for a child must not end early and leave it unreaped. A
// signal ignored when the tool started (a shell's background job, nohup) stays ignored.
inline void install()
{
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (const int number : {SIGINT, SIGTERM}) {
        struct sigaction former {};
        if (sigaction(number, nullptr, &former) == 0 && former.sa_handler != SIG_IGN)
            sigaction(number, &action, nullptr);
    }
}

// The signal that asked the tool to stop, or 0.
inline int requested()
{
    return g_requested.load();
}

// How late a wait notices a stop: a signal handler cannot wake a condition variable.
inline constexpr std::chrono::milliseconds kNoticeWithin{100};

// Waits on cv (lock held) until ready() holds: true; false at the deadline or once a stop is requested.
template <class Ready>
bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int timeoutMs, Ready&& ready)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!ready()) {
        const auto now = std::chrono::steady_clock::now();
        if (requested() != 0 || now >= deadline)
            return false;
        cv.wait_until(lock, std::min(deadline, now + kNoticeWithin));
    }
    return true;
}

// Lets `time` pass; false when a stop was requested first.
inline bool pause(std::chrono::milliseconds time)
{
    const auto deadline = std::chrono::steady_clock::now() + time;
    for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
        if (requested() != 0)
            return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - now, kNoticeWithin));
    }
    return requested() == 0;
}

} // namespace stopsignal
