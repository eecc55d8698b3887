/*
 * Collects incoming alarm rows between producers and the reader. add first passes the row to
 * m_writer outside the lock, then under the mutex queues it, dropping and counting the oldest row
 * beyond m_maxRows, and tallies raised alarms. take moves everything out and resets the counters.
 * add returns true only when no take is pending, so a caller posts at most one take at a time.
 */
#include "AlarmInbox.h"

#include <climits>

// A limit of 0 becomes 1 so the queue always keeps the newest row.
AlarmInbox::AlarmInbox(std::size_t maxRows) : m_maxRows(maxRows > 0 ? maxRows : 1) {}

bool AlarmInbox::add(const QString& folder, AlarmRow row, bool raised, const QString& alert)
{
    m_writer.add(folder, row);
    std::lock_guard lock(m_mutex);
    m_rows.push_back(std::move(row));
    if (m_rows.size() > m_maxRows) {
        m_rows.pop_front();
        ++m_skipped;
    }
    if (raised) {
        // Capped at INT_MAX so a flood of raised alarms cannot overflow the counter.
        if (m_raised < INT_MAX)
            ++m_raised;
        m_alert = alert;
    }
    const bool post = !m_takePending;
    m_takePending = true;
    return post;
}

AlarmInbox::Batch AlarmInbox::take()
{
    Batch batch;
    std::lock_guard lock(m_mutex);
    batch.rows.assign(std::make_move_iterator(m_rows.begin()), std::make_move_iterator(m_rows.end()));
    m_rows.clear();
    batch.skipped = m_skipped;
    batch.raised = m_raised;
    batch.alert = m_alert;
    m_skipped = 0;
    m_raised = 0;
    m_alert.clear();
    m_takePending = false;
    return batch;
}
