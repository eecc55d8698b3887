// Stores the alarm rows of "Alarm.db" on a thread of its own, in batches of one transaction each,
// so that neither an SDK thread nor the GUI thread waits for the disk, however fast the alarms
// come. Rows are stored in the order they were added.
//
// Thread: add, waitIdle and the counts from any thread; the destructor stores what is queued,
// then joins the writing thread.
#pragma once

#include "DeviceDatabases.h"
#include "PlatformThread.h"

#include <QString>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

class AlarmWriter {
public:
    // Rows waiting to be stored at most; a row beyond is dropped and counted (the disk cannot
    // keep up with the camera at all), so memory stays bounded.
    static constexpr std::size_t kMaxQueued = 100000;
    // Rows stored in one transaction at most.
    static constexpr std::size_t kMaxBatch = 2000;

    AlarmWriter();
    ~AlarmWriter();
    AlarmWriter(const AlarmWriter&) = delete;
    AlarmWriter& operator=(const AlarmWriter&) = delete;

    // Queues row for "Alarm.db" in folder. Never waits for the disk.
    void add(const QString& folder, AlarmRow row);
    // Waits until every row added so far has been stored (or has failed); false at the deadline.
    bool waitIdle(int timeoutMs);

    std::uint64_t stored() const;
    std::uint64_t dropped() const;

private:
    struct Entry {
        QString folder;
        AlarmRow row;
    };
    void run();

    mutable std::mutex m_mutex; // guards everything below but m_thread
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Entry> m_queue;
    bool m_writing = false; // a batch taken from the queue is being stored
    bool m_stop = false;
    std::uint64_t m_stored = 0;
    std::uint64_t m_dropped = 0;
    platform::Thread m_thread; // "alarm-writer"
};
