// A call that may look at a folder on a network file system (a library call that makes or opens
// files there), run where the GUI thread never waits on it. It runs on a thread of its own, as the
// file tree's share probes do: a call stuck in the kernel on a share that no longer answers cannot
// be joined, so the thread is detached and owns copies of all it needs; it answers through the
// owner's mailbox, and ends with the process when it never returns. The owner gets one of two
// outcomes on its thread: done(result) when the call returned before the deadline, or expired()
// when the deadline came first. A call that returns after its deadline is handed to late(result)
// on the worker itself (the owner has given it up; late undoes what it did, and may touch the
// folder again).
//
//   DeadlineCall::run(m_mailbox, this, 5000, [uid] { return StartRecordFile(uid, 0, {}); },
//                     [](QObject* self, int result) { ... }, [uid](int result) { ... }, [this] { ... });
#pragma once

#include "GuiMailbox.h"

#include <QObject>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

namespace DeadlineCall {

// GUI thread. context: the QObject the deadline's timer belongs to (the mailbox's owner). No
// thread to be had (too many stuck on dead shares) leaves the call to its deadline.
inline void run(std::shared_ptr<GuiMailbox> box, QObject* context, int deadlineMs, std::function<int()> work,
                std::function<void(QObject*, int)> done, std::function<void(int)> late, std::function<void()> expired)
{
    // 0 running, 1 answered in time, 2 given up at the deadline; whoever moves it from 0 decides.
    auto phase = std::make_shared<std::atomic<int>>(0);
    try {
        std::thread([box, phase, work = std::move(work), done = std::move(done), late = std::move(late)] {
            const int result = work();
            int running = 0;
            if (phase->compare_exchange_strong(running, 1))
                box->post([done, result](QObject* self) { done(self, result); });
            else if (late)
                late(result);
        }).detach();
    } catch (const std::system_error&) {
    }
    QTimer::singleShot(deadlineMs, context, [phase, expired = std::move(expired)] {
        int running = 0;
        if (phase->compare_exchange_strong(running, 2))
            expired();
    });
}

} // namespace DeadlineCall
