// The reading thread of a device session in the tests: reads the session's replies again and
// again, as the SDK's reply poll does, resting 10 ms after a read that found nothing to do, until
// it is stopped. The replies themselves go to the session's callback (see ReplyCollector.h).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

namespace lumora::test {

class ReplyPoller {
public:
    ReplyPoller() = default;
    ReplyPoller(const ReplyPoller&) = delete;
    ReplyPoller& operator=(const ReplyPoller&) = delete;
    ~ReplyPoller() { stop(); }

    // readOnce is one read of the session (e.g. ReadIOData(0)); non-zero means nothing was read.
    void start(std::function<int()> readOnce)
    {
        m_thread = std::thread([this, read = std::move(readOnce)] {
            while (!m_stop)
                if (read() != 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
    }

    // Asks the thread to end after its current read; a session closed after this wakes a read
    // that waits.
    void requestStop() { m_stop = true; }

    void stop()
    {
        requestStop();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace lumora::test
