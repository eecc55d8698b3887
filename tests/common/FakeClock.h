// The SDK's millisecond tick for tests: it runs with real time plus an offset that the test moves
// forward, so that time-outs of minutes pass at once while everything else keeps real time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace lumora::test {

class FakeClock {
public:
    // Any thread.
    uint32_t now() const
    {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        return static_cast<uint32_t>(ms.count()) + m_offset.load();
    }
    void advance(uint32_t ms) { m_offset += ms; }
    // The tick as the SDK takes it; the clock must outlive its use.
    std::function<uint32_t()> function()
    {
        return [this] { return now(); };
    }

private:
    std::atomic<uint32_t> m_offset{0};
};

} // namespace lumora::test
