// Where the alarms that cameras push wait for the GUI thread. The SDK threads add; the GUI thread
// takes everything at once, so however fast alarms come, at most one call to take them is queued
// to the GUI thread and what it does per take is bounded: rows beyond the pane's bound are only
// counted, and every raised alarm since the last take comes down to the newest one and a count.
// Every row also goes to "Alarm.db" through the inbox's writer, all of them, in batches.
//
// Thread: add from any thread; take on the GUI thread.
#pragma once

#include "AlarmWriter.h"
#include "DeviceDatabases.h"

#include <QString>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

class AlarmInbox {
public:
    // explicit: rows kept for the pane between two takes, the newest ones.
    explicit AlarmInbox(std::size_t maxRows);

    // Stores the row in "Alarm.db" in folder (later, on the writer's thread) and keeps it for the
    // pane; a raised alarm's alert text becomes the newest. True when no take is pending: the
    // caller posts one.
    bool add(const QString& folder, AlarmRow row, bool raised, const QString& alert);

    struct Batch {
        std::vector<AlarmRow> rows; // in arrival order, at most maxRows
        std::size_t skipped = 0;    // older rows not kept for the pane
        int raised = 0;             // raised alarms since the last take
        QString alert;              // the newest raised alarm's text, when raised > 0
    };
    // Everything that came since the last take; the next add asks for a take again.
    Batch take();

    AlarmWriter& writer() { return m_writer; }

private:
    const std::size_t m_maxRows;
    std::mutex m_mutex; // guards the members below
    std::deque<AlarmRow> m_rows;
    std::size_t m_skipped = 0;
    int m_raised = 0;
    QString m_alert;
    bool m_takePending = false;
    AlarmWriter m_writer;
};
