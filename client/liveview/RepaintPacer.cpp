/*
 * Batches repaint requests into passes spaced at least one interval apart. request() queues a
 * callback under the lock and posts one arrive() per batch to the GUI thread. arrive() then runs
 * pass() right away if an interval has gone by since the last pass, or else starts the single-shot
 * timer for the time left. pass() takes the batch out under the lock and runs it outside the lock.
 */
#include "RepaintPacer.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace {

// The primary screen's refresh period; 60 pictures a second when it tells none that is plausible.
std::chrono::microseconds screenPeriod()
{
    double rate = 60;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const double told = screen->refreshRate();
        if (told >= 24 && told <= 240)
            rate = told;
    }
    // At 60 pictures a second this gives llround(1e6 / 60) = 16667 µs.
    return std::chrono::microseconds(static_cast<int64_t>(std::llround(1e6 / rate)));
}

} // namespace

RepaintPacer& RepaintPacer::instance()
{
    // Never destroyed: surfaces outlive widgets and may present while the process ends.
    static RepaintPacer* const pacer = new RepaintPacer;
    return *pacer;
}

RepaintPacer::RepaintPacer() : m_interval(screenPeriod())
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { pass(); });
}

void RepaintPacer::request(std::function<void()> repaint)
{
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_due.push_back(std::move(repaint));
        // Only the first request after a pass posts an event; later ones only join m_due until
        // pass() resets the flag.
        post = !m_posted;
        m_posted = true;
    }
    if (post)
        QMetaObject::invokeMethod(this, [this] { arrive(); }, Qt::QueuedConnection);
}

void RepaintPacer::setInterval(std::chrono::microseconds interval)
{
    m_interval = std::max(interval, std::chrono::microseconds(0));
    if (m_timer.isActive())
        schedule();
}

void RepaintPacer::arrive()
{
    if (!m_timer.isActive())
        schedule();
}

void RepaintPacer::schedule()
{
    const auto since = Clock::now() - m_lastPass;
    if (since >= m_interval) {
        m_timer.stop();
        pass();
        return;
    }
    // Rounds up so the timer never fires before the interval ends: with 16667 µs and 5000 µs since
    // the last pass, it waits 12 ms.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(m_interval - since);
    m_timer.start(wait);
}

void RepaintPacer::pass()
{
    m_lastPass = Clock::now();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The swap leaves m_due empty for requests made while the batch runs. Running the batch
        // outside the lock lets a repaint call request() without deadlocking.
        m_running.swap(m_due);
        m_posted = false;
    }
    for (const std::function<void()>& repaint : m_running)
        repaint();
    m_running.clear();
    m_passes.fetch_add(1, std::memory_order_relaxed);
}
