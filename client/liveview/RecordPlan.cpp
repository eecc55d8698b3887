/*
 * Decides, on each pass of a background thread, whether each live pane should be recording under
 * the user's weekly plan. RecordPlanWorker's thread loads the plan and reads the local time from
 * the clock. When the window is open, it hands each RecordPlanCell to PlanRecordTick, which starts
 * recording on a live pane that is not yet recording and starts a new file once the running
 * segment is longer than the plan's segment length. After a tick that returns -1 with auto-cover
 * on, AutoCoverCleanUp deletes the oldest files in the device's folder when free space is low.
 * Each cell guards its device, start tick and suspension with its own mutex; the worker's mutex
 * guards the stop and wake flags and the pass counter.
 */
#include "RecordPlan.h"

#include "ClientPaths.h"
#include "PlayStateBits.h"
#include "StringConvert.h"
#include "libLumora.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <algorithm>
#include <chrono>
#include <climits>

namespace {

constexpr const char* kRecordingPicture = "Recording@3x.bmp";

// wcstol on a field: leading blanks, an optional sign, then digits; anything else ends it.
int leadingInt(const QString& text)
{
    // Example: " -12x" gives -12 and "abc" gives 0.
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\n' || text[i] == u'\r' ||
                               text[i] == u'\v' || text[i] == u'\f'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i].unicode() - u'0');
        if (value > 0x7fffffff)
            value = 0x7fffffff; // wcstol saturates; only plausible times matter here
    }
    return static_cast<int>(negative ? -value : value);
}

bool windowOf(const RecPlanDay& day, int now)
{
    // Both ends are exclusive: with start "08:00" (28800 s), second 28800 is outside and 28801 is
    // inside. A disabled day never opens.
    return day.enable && RecordPlan::ParseTimeOfDay(day.start) < now && now < RecordPlan::ParseTimeOfDay(day.end);
}

void drawRecordingOverlay(const std::string& uid, bool on)
{
    const std::string picture = on ? WideToMultiByte(ResourceFilePath(QString::fromLatin1(kRecordingPicture))) : std::string();
    DrawPicture(picture.c_str(), RECT{0, 0, 0, 0}, RecordPlan::kRecordingOverlay, uid);
}

} // namespace

PlanLocalTime SystemRecordPlanClock::localTime() const
{
    const QDateTime now = QDateTime::currentDateTime();
    // Qt numbers Monday 1 to Sunday 7, the range IsWindowOpen uses to index days; seconds count
    // from local midnight.
    return PlanLocalTime{now.date().dayOfWeek(), now.time().msecsSinceStartOfDay() / 1000};
}

uint32_t SystemRecordPlanClock::tick() const
{
    return platform::tickMillis();
}

int RecordPlan::ParseTimeOfDay(const QString& text)
{
    const qsizetype first = text.indexOf(u':');
    // No colon, or a colon in the first position, gives 0.
    if (first <= 0)
        return 0;
    const long long hours = leadingInt(text.left(first));
    const QString rest = text.mid(first + 1);
    const qsizetype second = rest.indexOf(u':');
    long long minutes = 0;
    long long seconds = 0;
    if (second < 0) {
        minutes = leadingInt(rest); // no seconds field
    } else {
        const QString minutesField = rest.left(second);
        minutes = leadingInt(minutesField);
        // For "08:30:15" the minutes field is "30", and the last two characters of the rest, "15",
        // are read as seconds, giving 30615.
        seconds = minutesField.isEmpty() ? 0 : leadingInt(rest.right(minutesField.size()));
    }
    // A hand-edited settings file may hold any number; the sum is kept inside an int.
    const long long total = hours * 3600 + minutes * 60 + seconds;
    return static_cast<int>(std::clamp<long long>(total, INT_MIN, INT_MAX));
}

bool RecordPlan::IsWindowOpen(const RecPlan& plan, int weekday, int secondsOfDay)
{
    // The weekday's own entry is tried first, and days[0] is checked whenever that fails, so its
    // window applies on every day. An out-of-range weekday uses days[0] alone.
    if (weekday >= 1 && weekday <= 7 && windowOf(plan.days[static_cast<size_t>(weekday)], secondsOfDay))
        return true;
    return windowOf(plan.days[0], secondsOfDay);
}

int RecordPlan::SegmentMinutes(int recTime)
{
    // RecTime 0 gives 5 minutes, 1 gives 10 and 2 gives 15.
    return recTime * 5 + 5;
}

FreeSpaceReader SystemFreeSpaceReader()
{
    return [](const QString& folder) -> std::optional<double> {
        // The folder may not exist yet; its nearest existing parent lies on the same volume.
        QString probe = folder;
        while (!probe.isEmpty() && !QFileInfo::exists(probe)) {
            const QString parent = QFileInfo(probe).path();
            // A root path is its own parent, which ends the walk.
            if (parent == probe)
                break;
            probe = parent;
        }
        const QStorageInfo storage(probe);
        if (!storage.isValid() || !storage.isReady())
            return std::nullopt;
        // Bytes are converted to GiB by dividing by 1024 three times, the unit kAutoCoverFreeGb is
        // compared with.
        return static_cast<double>(storage.bytesAvailable()) / 1024.0 / 1024.0 / 1024.0;
    };
}

int AutoCoverCleanUp(const QString& folder, bool deviceRecording, const FreeSpaceReader& freeGb)
{
    if (!freeGb)
        return 0;
    const std::optional<double> free = freeGb(folder);
    // A reader that fails, or free space at or above the threshold, means nothing is deleted.
    if (!free || *free >= RecordPlan::kAutoCoverFreeGb)
        return 0;
    QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    // Oldest first by modification time, with the name breaking ties so the order does not change
    // between runs.
    std::sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
        const QDateTime ta = a.lastModified();
        const QDateTime tb = b.lastModified();
        return ta != tb ? ta < tb : a.fileName() < b.fileName();
    });
    // The recording libLumora writes is the one touched last.
    if (deviceRecording && !files.isEmpty())
        files.removeLast();
    int deleted = 0;
    for (const QFileInfo& file : files) {
        if (deleted >= RecordPlan::kAutoCoverFiles)
            break;
        // A file that cannot be removed does not count, so the next oldest file is tried in its
        // place.
        if (QFile::remove(file.absoluteFilePath()))
            ++deleted;
    }
    return deleted;
}

RecordPlanCell::RecordPlanCell(std::shared_ptr<const RecordPlanClock> clock) : m_clock(std::move(clock)) {}

void RecordPlanCell::setDevice(const QString& uid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Switching to another device forgets the start tick, so that device's recording is timed from
    // its own first tick. Setting the same uid again keeps the tick.
    if (uid != m_uid)
        m_startTick.reset();
    m_uid = uid;
}

QString RecordPlanCell::device() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_uid;
}

void RecordPlanCell::noteRecordingStarted()
{
    // The clock is read before locking, so the lock covers only the store.
    const uint32_t now = m_clock->tick();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_startTick = now;
}

void RecordPlanCell::suspend()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_suspended = true;
}

bool RecordPlanCell::suspended() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_suspended;
}

std::optional<uint32_t> RecordPlanCell::startTick() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_startTick;
}

int RecordPlanCell::segmentMinutes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_segmentMinutes;
}

int RecordPlanCell::PlanRecordTick(const RecPlan& plan)
{
    const int minutes = RecordPlan::SegmentMinutes(plan.RecTime);
    QString uidText;
    bool suspendedNow = false;
    {
        // State is copied under the lock and the library is called without it, so a slow
        // GetPlayStateMask or StartRecordFile does not block the setters.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_segmentMinutes = minutes;
        uidText = m_uid;
        suspendedNow = m_suspended;
    }
    if (uidText.isEmpty())
        return RecordPlan::kTickNoVideo;
    const std::string uid = WideToMultiByte(uidText);
    const int mask = GetPlayStateMask(uid);
    // A negative mask, or one without the live bit, means there is nothing to record.
    if (mask < 0 || (mask & PlayStateBits::kLive) == 0)
        return RecordPlan::kTickNoVideo;
    if (suspendedNow)
        return RecordPlan::kTickSuspended;

    const uint32_t now = m_clock->tick();
    if ((mask & PlayStateBits::kRecording) != 0) {
        bool segmentOver = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_startTick) {
                // A recording the plan did not start and nobody announced: its segment starts
                // now rather than being cut at once.
                m_startTick = now;
            } else if ((now - *m_startTick) / 1000u > static_cast<uint32_t>(minutes) * 60u) {
                m_startTick = now;
                segmentOver = true;
            }
        }
        // The next segment starts in the same step: the running file goes on up to the key
        // frame that begins the next one.
        return segmentOver ? StartRecordFile(uid, 0, std::string()) : 0;
    }

    // Not recording yet: the overlay is drawn and the segment is timed from this tick before the
    // recording is started.
    drawRecordingOverlay(uid, true);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_startTick = now;
    }
    return StartRecordFile(uid, 0, std::string());
}

RecordPlanWorker::RecordPlanWorker(int cellCount, RecordPlanOptions options)
    : m_clock(options.clock ? options.clock : std::make_shared<SystemRecordPlanClock>()), m_options(std::move(options))
{
    if (!m_options.freeSpaceGb)
        m_options.freeSpaceGb = SystemFreeSpaceReader();
    m_cells.reserve(static_cast<size_t>(std::max(0, cellCount)));
    // Every cell shares the worker's clock, whether injected or the system one.
    for (int i = 0; i < cellCount; ++i)
        m_cells.push_back(std::make_unique<RecordPlanCell>(m_clock));
}

RecordPlanWorker::~RecordPlanWorker()
{
    stop();
}

bool RecordPlanWorker::start()
{
    if (m_thread.running())
        return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Flags left by an earlier stop are cleared so the new thread does not exit at once.
        m_stopRequested = false;
        m_wakeRequested = false;
    }
    // Clearing the cache first makes recordFolder read the configured folder again instead of
    // returning the one cached at the last start.
    m_recordFolder = QString();
    m_recordFolder = recordFolder();
    return m_thread.start([this] { RecordPlanThread(); }, 0, "RecordPlan");
}

void RecordPlanWorker::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopRequested = true;
    }
    // The notify wakes the thread out of its wait; join then waits for any pass in progress to
    // end.
    m_changed.notify_all();
    m_thread.join();
}

void RecordPlanWorker::wakeUp()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_wakeRequested = true;
    }
    m_changed.notify_all();
}

uint64_t RecordPlanWorker::passes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_passes;
}

bool RecordPlanWorker::waitForPasses(uint64_t after, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Returns true once more passes than after have completed, or false if the timeout comes
    // first.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_passes > after; });
}

QString RecordPlanWorker::recordFolder() const
{
    if (!m_recordFolder.isEmpty())
        return m_recordFolder;
    return m_options.recordFolder.isEmpty() ? CAppConfig::GetInstance()->GetRecPath() : m_options.recordFolder;
}

RecPlan RecordPlanWorker::loadPlan() const
{
    if (m_options.loadPlan)
        return m_options.loadPlan();
    return CAppConfig::GetInstance()->CopyRecPlan();
}

RecordPlanWorker::Pass RecordPlanWorker::runPass()
{
    Pass pass = Pass::Disabled;
    {
        // m_passMutex keeps passes from overlapping, while m_mutex stays free for stop and wake
        // during a slow pass.
        std::lock_guard<std::mutex> passLock(m_passMutex);
        const RecPlan plan = loadPlan();
        if (plan.Enable) {
            const PlanLocalTime now = m_clock->localTime();
            pass = RecordPlan::IsWindowOpen(plan, now.weekday, now.secondsOfDay) ? Pass::WindowOpen : Pass::WindowClosed;
        }
        if (pass == Pass::WindowOpen) {
            const QString folder = recordFolder();
            const std::function<void(RecordPlanCell&)> tick = [&](RecordPlanCell& cell) {
                // Cleanup runs only for a cell whose tick returned -1, with auto-cover on and a
                // folder set. The folder cleaned is the record folder plus the cell's uid.
                if (cell.PlanRecordTick(plan) != -1 || !plan.AutoCover || folder.isEmpty())
                    return;
                const QString uid = cell.device();
                const int mask = GetPlayStateMask(WideToMultiByte(uid));
                AutoCoverCleanUp(folder + QStringLiteral("/") + uid, mask > 0 && (mask & PlayStateBits::kRecording) != 0,
                                 m_options.freeSpaceGb);
            };
            // A forEachCell hook, when given, visits the cells instead of the worker's own list.
            if (m_options.forEachCell) {
                m_options.forEachCell(tick);
            } else {
                for (const std::unique_ptr<RecordPlanCell>& cell : m_cells)
                    tick(*cell);
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The count is raised and waiters are notified even when the plan is disabled or the
        // window closed.
        ++m_passes;
    }
    m_changed.notify_all();
    return pass;
}

void RecordPlanWorker::RecordPlanThread()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopRequested)
                return;
        }
        const Pass pass = runPass();
        const int waitMs = pass == Pass::WindowOpen ? m_options.openWaitMs : m_options.closedWaitMs;
        std::unique_lock<std::mutex> lock(m_mutex);
        // The wait ends early on stop or wake. A wake requested during the pass is already set, so
        // the next pass starts at once, and clearing the flag afterward leaves the following wait
        // full length.
        m_changed.wait_for(lock, std::chrono::milliseconds(std::max(0, waitMs)),
                           [this] { return m_stopRequested || m_wakeRequested; });
        m_wakeRequested = false;
        if (m_stopRequested)
            return;
    }
}
