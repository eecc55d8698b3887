/*
 * Keeps one entry per device in a locked list. `arm` starts a countdown on an idle entry,
 * `takeDue` fires expired entries and marks them idle again, and `entry` returns a copy of one
 * entry.
 */
#include "ReconnectScheduler.h"

ReconnectScheduler::ReconnectScheduler(std::function<uint32_t()> clock) : m_clock(std::move(clock)) {}

bool ReconnectScheduler::arm(const std::string& uid, int delay)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (ReconnectEntry& e : m_entries)
        if (e.uid == uid) {
            // An armed entry keeps its first loss tick and delay. An idle one is reused rather
            // than duplicated, which still answers false.
            if (e.delay == -1) {
                e.delay = delay;
                e.tick = m_clock();
            }
            return false;
        }
    m_entries.push_back({uid, delay, m_clock()});
    return true;
}

std::vector<std::string> ReconnectScheduler::takeDue()
{
    std::vector<std::string> due;
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint32_t tick = m_clock();
    for (ReconnectEntry& e : m_entries) {
        if (e.delay < 0)
            continue;
        // Whole seconds must exceed the delay. With delay 5, the entry fires at 6000 ms elapsed (6
        // > 5) but not at 5999 ms (5 > 5 is false).
        if (static_cast<uint32_t>(tick - e.tick) / 1000 > static_cast<uint32_t>(e.delay)) {
            e.delay = -1;
            due.push_back(e.uid);
        }
    }
    return due;
}

ReconnectEntry ReconnectScheduler::entry(const std::string& uid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const ReconnectEntry& e : m_entries)
        if (e.uid == uid)
            return e;
    return {uid, -1, 0};
}
