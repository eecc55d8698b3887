// The budgets of the pictures devices send unasked (alarm pictures, face pictures while no face
// stream runs): per device, a burst, then one per period; what goes beyond is dropped, and the
// first drop of a device logged. Used from the threads that write pictures: the picture poll and
// the stream workers.
//
// Lock: m_lock guards the budgets; it is a leaf.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

class PictureBudgets {
public:
    // `clock`: milliseconds, wrapping at 2^32 (the instance's).
    PictureBudgets(std::function<uint32_t()> clock, uint32_t burst, uint32_t everyMs);
    PictureBudgets(const PictureBudgets&) = delete;
    PictureBudgets& operator=(const PictureBudgets&) = delete;

    // True, and one picture counted, when the device may have one more written now.
    bool take(const std::string& uid);

private:
    struct Budget {
        bool started = false;
        uint32_t tokens = 0;
        uint32_t tick = 0;
        uint64_t dropped = 0;
    };

    const std::function<uint32_t()> m_clock;
    const uint32_t m_burst;
    const uint32_t m_everyMs;
    std::mutex m_lock;
    std::map<std::string, Budget> m_budgets; // under m_lock
};
