/*
 * A per-device token bucket: `take` credits whole periods elapsed on the wrapping clock, caps the
 * tokens at the burst, and either spends one token for the picture or refuses it.
 */
#include "PictureBudgets.h"

#include "NetLog.h"

#include <algorithm>

PictureBudgets::PictureBudgets(std::function<uint32_t()> clock, uint32_t burst, uint32_t everyMs)
    : m_clock(std::move(clock)), m_burst(burst), m_everyMs(everyMs)
{
}

bool PictureBudgets::take(const std::string& uid)
{
    std::lock_guard<std::mutex> lock(m_lock);
    Budget& budget = m_budgets[uid];
    const uint32_t tick = m_clock();
    if (!budget.started) {
        budget.started = true;
        budget.tokens = m_burst;
        budget.tick = tick;
    }
    // Unsigned subtraction gives the right elapsed time across the clock's wrap. For example, with
    // burst 3 and everyMs 1000, 2500 ms elapsed earns 2 tokens, and the tick moves on by only
    // 2000, so the remaining 500 ms counts toward the next token.
    const uint32_t earned = static_cast<uint32_t>(tick - budget.tick) / m_everyMs;
    if (earned > 0) {
        budget.tokens = std::min<uint32_t>(m_burst, budget.tokens + earned);
        budget.tick += earned * m_everyMs;
    }
    if (budget.tokens == 0) {
        // `dropped` keeps counting, but only a device's first drop is logged.
        if (budget.dropped++ == 0)
            NETLOG("Dev " << uid << " sends more pictures than asked for; dropping some");
        return false;
    }
    --budget.tokens;
    return true;
}
