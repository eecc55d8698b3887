// SIGINT and SIGTERM for the tools that start processes and make folders: the handler only notes
// the signal; the tool's waits notice it and return early, and its flow ends through its own
// clean-up (children stopped and waited for, its folder removed). A second signal of the same
// kind ends the tool at once.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <unistd.h>

namespace stopsignal {

inline std::atomic<int> g_requested{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");
// Written once by the handler and never read empty: pause() waits on it, and it stays readable
// once a stop is asked for.
inline int g_wake[2] = {-1, -1};

inline void onStopSignal(int number)
{
    const int saved = errno;
    g_requested.store(number);
    if (g_wake[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(g_wake[1], &byte, 1);
    }
    errno = saved;
}

// Interrupted calls restart: a wait for a child must not end early and leave it unreaped. A
// signal ignored when the tool started (a shell's background job, nohup) stays ignored.
inline void install()
{
    if (g_wake[0] < 0 && ::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        g_wake[0] = g_wake[1] = -1;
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

// A descriptor that turns readable once a stop is requested (and stays so), for waits that poll
// something else too; -1 when the handler is not installed.
inline int wakeFd()
{
    return g_wake[0];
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

// Lets `time` pass; false when a stop was requested first (the wait ends with the signal).
inline bool pause(std::chrono::milliseconds time)
{
    const auto deadline = std::chrono::steady_clock::now() + time;
    for (;;) {
        if (requested() != 0)
            return false;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return true;
        pollfd wake{g_wake[0], POLLIN, 0}; // a negative descriptor (not installed) is only a timed wait
        ::poll(&wake, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 1 << 30)));
    }
}

} // namespace stopsignal
