/*
 * Runs each login job on its own thread after a delay and keeps the threads in a list that start
 * prunes of finished ones. Stop sets the flag and wakes every waiting thread so it skips its job,
 * and the destructor joins the rest.
 */
#include "LoginWorkers.h"

#include "PlatformThread.h"

#include <chrono>

struct LoginWorkers::Worker {
    platform::Thread thread;
    std::atomic<bool> done{false};
};

LoginWorkers::LoginWorkers() = default;

LoginWorkers::~LoginWorkers()
{
    stop();
    m_workers.clear(); // each Thread joins in its destructor
}

void LoginWorkers::start(std::function<void()> job, int delayMs)
{
    if (m_stopped)
        return;
    reapFinished();
    auto worker = std::make_unique<Worker>();
    Worker* w = worker.get();
    const bool started = w->thread.start(
        [this, w, job = std::move(job), delayMs] {
            bool cancelled;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                // The predicate sees the flag whether stop came before or during the wait, and the
                // flag is set under this mutex, so a stopped worker never runs its job.
                cancelled = m_wake.wait_for(lock, std::chrono::milliseconds(delayMs), [this] { return m_stopped.load(); });
            }
            if (!cancelled)
                job();
            w->done = true;
        },
        0, "DevLogin");
    if (started)
        m_workers.push_back(std::move(worker));
}

void LoginWorkers::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
    }
    m_wake.notify_all();
}

int LoginWorkers::running() const
{
    int n = 0;
    for (const auto& w : m_workers)
        n += w->done ? 0 : 1;
    return n;
}

void LoginWorkers::reapFinished()
{
    m_workers.remove_if([](const std::unique_ptr<Worker>& w) { return w->done.load(); });
}
