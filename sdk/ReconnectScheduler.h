// The devices waiting to be logged in again after a loss, each with the tick of its loss and its
// delay. One lock guards the list; the scheduler only says which reconnects are due, the caller
// runs them.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

// A device waiting to be logged in again after a loss.
struct ReconnectEntry {
    std::string uid;
    int delay = -1;    // seconds after `tick` before the reconnect fires; -1 idle or fired
    uint32_t tick = 0; // tick of the loss (milliseconds, wrapping)
};

class ReconnectScheduler {
public:
    // `clock`: milliseconds, wrapping at 2^32.
    explicit ReconnectScheduler(std::function<uint32_t()> clock);
    ReconnectScheduler(const ReconnectScheduler&) = delete;
    ReconnectScheduler& operator=(const ReconnectScheduler&) = delete;

    // Arms the device's entry to fire `delay` seconds from now, unless it is armed already; true
    // when a new entry was appended (the device's first loss).
    bool arm(const std::string& uid, int delay);
    // The devices whose delay has passed, in the order they were first lost; each fires once.
    std::vector<std::string> takeDue();
    // The device's entry ({uid, -1, 0} when none).
    ReconnectEntry entry(const std::string& uid);

private:
    std::function<uint32_t()> m_clock;
    std::mutex m_mutex;
    std::list<ReconnectEntry> m_entries; // under m_mutex; entries stay once made
};
