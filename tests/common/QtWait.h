// The wait of the Qt tests: the GUI thread's event loop runs, so that the queued calls, timers and
// deferred deletions of the objects under test are served, until a condition holds or a deadline
// passes. The deadline only ends a broken run (a sanitizer build on a loaded machine is slow); it
// never measures anything, so it is generous.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace lumora::test {

inline constexpr int kQtWaitLimitMs = 90000;

// Called on the GUI thread. True as soon as done() holds; false when it still does not hold once
// timeoutMs have passed.
inline bool qtWaitUntil(const std::function<bool()>& done, int timeoutMs = kQtWaitLimitMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // A condition that another thread makes true without posting an event is seen at the next
    // tick: the loop sleeps in the event dispatcher, never longer than one tick.
    QTimer tick;
    tick.start(5);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

} // namespace lumora::test
