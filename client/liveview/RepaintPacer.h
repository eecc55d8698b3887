// Gathers the repaints that video surfaces ask for into passes no closer together than the screen
// shows pictures. A grid of panes whose pictures arrive hundreds of times a second then wakes the
// GUI thread, and paints the window, once per pass rather than once per picture: the decoder
// threads post one event per pass, and one paint of the window covers every pane that changed.
// A request after a quiet spell of at least one interval runs at the event loop's next turn, so a
// single stream is painted with no added delay.
//
// Threads: request() from any thread; everything else on the GUI thread, where the pacer lives.
// The pacer is made on first use and lives as long as the process (surfaces may present after the
// application object is gone; their requests are then never run).
#pragma once

#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class RepaintPacer : public QObject {
public:
    // The GUI thread's pacer; the first call must come from the GUI thread.
    static RepaintPacer& instance();

    // Any thread: runs `repaint` on the GUI thread in the next pass. It must not block.
    void request(std::function<void()> repaint);

    // GUI thread: the least time between two passes (the screen's refresh period unless set). A
    // pass already waiting for its turn is timed again by the new interval.
    void setInterval(std::chrono::microseconds interval);
    std::chrono::microseconds interval() const { return m_interval; }

    // Passes run so far (for measurements and tests).
    uint64_t passes() const { return m_passes.load(std::memory_order_relaxed); }

private:
    using Clock = std::chrono::steady_clock;

    RepaintPacer();
    // GUI thread: a request came while no pass was pending.
    void arrive();
    void schedule();
    void pass();

    std::mutex m_mutex; // guards the two fields below
    std::vector<std::function<void()>> m_due;
    bool m_posted = false;

    // GUI thread only.
    std::vector<std::function<void()>> m_running;
    QTimer m_timer;
    std::chrono::microseconds m_interval;
    Clock::time_point m_lastPass;
    std::atomic<uint64_t> m_passes{0};
};
