/*
 * Passes alarm rows from any thread to one worker that writes them in batches. add pushes onto a
 * bounded deque under m_mutex and wakes run; run groups rows, writes with the lock released, and
 * signals m_idle when the queue drains, which waitIdle waits for. The destructor sets m_stop and
 * joins after the queue empties.
 */
#include "AlarmWriter.h"

#include <QLoggingCategory>

#include <chrono>
#include <vector>

namespace {

Q_LOGGING_CATEGORY(lcAlarmWriter, "lumora.alarms")

} // namespace

AlarmWriter::AlarmWriter()
{
    if (!m_thread.start([this] { run(); }, 0, "alarm-writer"))
        qCWarning(lcAlarmWriter) << "no thread for storing alarm rows; they are not stored";
}

AlarmWriter::~AlarmWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void AlarmWriter::add(const QString& folder, AlarmRow row)
{
    {
        std::lock_guard lock(m_mutex);
        // At the cap the row is dropped; m_dropped++ % 10000 warns on drops 1, 10001, 20001 and so
        // on.
        if (m_queue.size() >= kMaxQueued) {
            // Counted, and told now and then rather than once per row.
            if (m_dropped++ % 10000 == 0)
                qCWarning(lcAlarmWriter) << "alarm rows arrive faster than \"Alarm.db\" takes them;" << m_dropped
                                         << "dropped so far";
            return;
        }
        m_queue.push_back({folder, std::move(row)});
    }
    m_wake.notify_one();
}

bool AlarmWriter::waitIdle(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    // Idle needs both an empty queue and no batch in flight; an empty queue alone would be seen
    // while the last batch is still being written.
    return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_queue.empty() && !m_writing; });
}

std::uint64_t AlarmWriter::stored() const
{
    std::lock_guard lock(m_mutex);
    return m_stored;
}

std::uint64_t AlarmWriter::dropped() const
{
    std::lock_guard lock(m_mutex);
    return m_dropped;
}

void AlarmWriter::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty()) {
            // Stopping, and everything queued is stored.
            return;
        }
        // One batch: consecutive rows of one folder.
        const QString folder = m_queue.front().folder;
        std::vector<AlarmRow> rows;
        // A batch ends at kMaxBatch rows or at the first row of another folder, so order is kept:
        // folders A, A, B, A give three batches.
        while (!m_queue.empty() && rows.size() < kMaxBatch && m_queue.front().folder == folder) {
            rows.push_back(std::move(m_queue.front().row));
            m_queue.pop_front();
        }
        m_writing = true;
        lock.unlock();
        const bool ok = AlarmTable::append(folder, rows);
        if (!ok)
            qCWarning(lcAlarmWriter) << rows.size() << "alarm rows not stored in" << AlarmTable::path(folder);
        lock.lock();
        m_writing = false;
        // Failed rows are logged but neither counted as stored nor queued again.
        if (ok)
            m_stored += rows.size();
        if (m_queue.empty())
            m_idle.notify_all();
    }
}
