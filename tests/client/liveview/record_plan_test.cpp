// The recording plan's rules, AutoCover on real files and the worker thread's life, without a
// camera (cells that show no device are left alone).
#include "CaseName.h"
#include "PlanTestClock.h"
#include "liveview/RecordPlan.h"

#include "ClientPaths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using lumora::test::PlanTestClock;

// The text to parse and the seconds since midnight that ParseTimeOfDay should return for it.
struct TimeCase {
    const char* name;
    const char* text;
    int seconds;
};

class ParseTimeOfDayTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(ParseTimeOfDayTest, GivesSecondsSinceMidnight)
{
    EXPECT_EQ(RecordPlan::ParseTimeOfDay(QString::fromUtf8(GetParam().text)), GetParam().seconds);
}

// The cases show how lenient the parser is. Single-digit fields, a missing seconds field, an empty
// field (counted as 0) and a leading blank are all accepted. Text with no colon, a leading colon
// or letters gives 0. The hours field alone decides the result for huge or negative input:
// 99999999999 saturates at 2147483647, and -1 gives -3600. Worked example: 12:34:56 is 43200 +
// 2040 + 56 = 45296.
INSTANTIATE_TEST_SUITE_P(Plan, ParseTimeOfDayTest,
                         ::testing::Values(TimeCase{"Midnight", "00:00:00", 0}, TimeCase{"Morning", "08:00:00", 28800},
                                           TimeCase{"LastSecond", "23:59:59", 86399},
                                           TimeCase{"Mixed", "12:34:56", 45296},
                                           TimeCase{"SingleDigits", "8:5:7", 8 * 3600 + 5 * 60 + 7},
                                           TimeCase{"NoSecondsField", "08:30", 8 * 3600 + 30 * 60},
                                           TimeCase{"EmptyMinutes", "08::00", 8 * 3600},
                                           TimeCase{"LeadingBlank", " 7:00:00", 7 * 3600},
                                           TimeCase{"StartsWithColon", ":10:00", 0}, TimeCase{"NoColon", "0800", 0},
                                           TimeCase{"Empty", "", 0}, TimeCase{"Letters", "ab:cd:ef", 0},
                                           TimeCase{"HugeHours", "99999999999:00:00", 2147483647},
                                           TimeCase{"NegativeHours", "-1:00:00", -3600}),
                         lumora::test::CaseName{});

// Builds an enabled plan in which every entry starts off with a full-day range. It then sets one
// weekday's entry and entry 0, which holds the Eve window. Callers pass weekdays 1 to 7, with
// Sunday as 7.
RecPlan planWith(int day, bool dayOn, const char* dayStart, const char* dayEnd, bool eveOn, const char* eveStart,
                 const char* eveEnd)
{
    RecPlan plan;
    plan.Enable = true;
    for (RecPlanDay& entry : plan.days) {
        entry.enable = false;
        entry.start = QStringLiteral("00:00:00");
        entry.end = QStringLiteral("23:59:59");
    }
    // The weekday is written first. If day were 0, the Eve arguments on the next line would
    // overwrite it.
    plan.days[static_cast<size_t>(day)] = RecPlanDay{dayOn, QString::fromLatin1(dayStart), QString::fromLatin1(dayEnd)};
    plan.days[0] = RecPlanDay{eveOn, QString::fromLatin1(eveStart), QString::fromLatin1(eveEnd)};
    return plan;
}

// A plan, a weekday (1 to 7, Sunday 7), a time in seconds since midnight, and whether IsWindowOpen
// should report the window open.
struct WindowCase {
    const char* name;
    RecPlan plan;
    int weekday;
    int seconds;
    bool open;
};

class PlanWindowTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(PlanWindowTest, OpensStrictlyInsideTheDayOrEveWindow)
{
    EXPECT_EQ(RecordPlan::IsWindowOpen(GetParam().plan, GetParam().weekday, GetParam().seconds), GetParam().open);
}

// Seconds since midnight; for example, at(8, 0, 1) is 28800 + 1 = 28801.
constexpr int at(int h, int m, int s)
{
    return h * 3600 + m * 60 + s;
}

// Monday with its own entry off and Eve 08:00:00-18:00:00; Sunday is entry 7.
const RecPlan kMondayEve = planWith(1, false, "00:00:00", "23:59:59", true, "08:00:00", "18:00:00");
// Sunday's own entry runs 10:00:00-11:00:00, with Eve off.
const RecPlan kSundayOnly = planWith(7, true, "10:00:00", "11:00:00", false, "00:00:00", "23:59:59");
// Sunday's own entry plus an Eve window of 20:00:00-21:00:00. This shows Eve still opens when the
// day's own entry is on but outside its range.
const RecPlan kSundayThenEve = planWith(7, true, "10:00:00", "11:00:00", true, "20:00:00", "21:00:00");

// Windows are open strictly inside their bounds: 08:00:00 and 18:00:00 are closed, while 08:00:01
// and 17:59:59 are open. Saturday (6) never reads Sunday's entry 7.
INSTANTIATE_TEST_SUITE_P(
    Plan, PlanWindowTest,
    ::testing::Values(WindowCase{"EveStartEdgeClosed", kMondayEve, 1, at(8, 0, 0), false},
                      WindowCase{"EveFirstSecondOpen", kMondayEve, 1, at(8, 0, 1), true},
                      WindowCase{"EveLastSecondOpen", kMondayEve, 1, at(17, 59, 59), true},
                      WindowCase{"EveEndEdgeClosed", kMondayEve, 1, at(18, 0, 0), false},
                      WindowCase{"EveBeforeClosed", kMondayEve, 1, at(7, 0, 0), false},
                      WindowCase{"SundayUsesEntrySeven", kSundayOnly, 7, at(10, 30, 0), true},
                      WindowCase{"SaturdayNotSundayEntry", kSundayOnly, 6, at(10, 30, 0), false},
                      WindowCase{"SundayOutsideItsWindow", kSundayOnly, 7, at(12, 0, 0), false},
                      WindowCase{"SundayThenEveOwnWindow", kSundayThenEve, 7, at(10, 0, 1), true},
                      WindowCase{"SundayThenEveFallsBack", kSundayThenEve, 7, at(20, 30, 0), true},
                      WindowCase{"SundayThenEveNeither", kSundayThenEve, 7, at(15, 0, 0), false}),
    lumora::test::CaseName{});

TEST(PlanSegment, LengthIsRecTimeTimesFivePlusFive)
{
    // Each pair is (RecTime, minutes), so the length is 5 * RecTime + 5. For example, RecTime 2
    // gives 10 + 5 = 15.
    for (const auto& [recTime, minutes] : std::vector<std::pair<int, int>>{{0, 5}, {1, 10}, {2, 15}, {5, 30}})
        EXPECT_EQ(RecordPlan::SegmentMinutes(recTime), minutes) << recTime;
}

// AutoCover on real files: seven recordings whose names run against their ages, so the test
// tells "oldest" from "first by name".
struct CoverCase {
    // Fields: freeGb is the free-space reading (nullopt when unreadable), files is how many
    // recordings exist, recording says whether the newest one is open, and deleted is how many
    // should go.
    const char* name;
    std::optional<double> freeGb;
    int files;
    bool recording;
    int deleted;
};

class AutoCoverTest : public ::testing::TestWithParam<CoverCase> {};

TEST_P(AutoCoverTest, DeletesTheOldestClosedRecordings)
{
    const CoverCase& c = GetParam();
    // QTemporaryDir removes the folder and its files when it goes out of scope.
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("HOWUID"));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/sub")));
    // A day back, so that every file has an age; each later file is one minute newer.
    const QDateTime base = QDateTime::currentDateTime().addDays(-1);
    std::vector<QString> byAge; // oldest first
    for (int i = 0; i < c.files; ++i) {
        // The trailing digit of each name runs against its age. i = 0 gets digit 9 and is the
        // oldest; i = 6 gets digit 3 and is the newest. Picking by name would therefore pick the
        // wrong files.
        const QString path = folder + QStringLiteral("/2026010%1-000000.avi").arg(9 - i);
        // The temporary ofstream writes and closes the file before QFile opens it to set its
        // modification time.
        std::ofstream(path.toStdString()) << "avi";
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(base.addSecs(60 * i), QFileDevice::FileModificationTime));
        byAge.push_back(path);
    }
    std::optional<double> reading = c.freeGb;
    QString asked;
    // The callback records which folder it was asked about and returns the case's reading.
    // AutoCoverCleanUp returns how many files it removed.
    const int deleted = AutoCoverCleanUp(folder, c.recording, [&](const QString& f) {
        asked = f;
        return reading;
    });
    EXPECT_EQ(asked, folder);
    EXPECT_EQ(deleted, c.deleted);
    for (int i = 0; i < c.files; ++i)
        EXPECT_EQ(QFile::exists(byAge[static_cast<size_t>(i)]), i >= c.deleted) << i;
    // Subfolders are left in place.
    EXPECT_TRUE(QDir(folder + QStringLiteral("/sub")).exists());
    // With a recording open, the newest file must survive. So in KeepsTheOpenRecording only 2 of
    // the 3 files go.
    if (c.recording && c.files > 0) {
        EXPECT_TRUE(QFile::exists(byAge.back())) << "the open recording was deleted";
    }
}

// Below one gigabyte, up to five of the oldest closed files go (all of them if fewer exist). A
// reading of exactly 1.0, plenty of space, an unreadable reading or an empty folder deletes
// nothing.
INSTANTIATE_TEST_SUITE_P(Plan, AutoCoverTest,
                         ::testing::Values(CoverCase{"LowSpaceFiveOldest", 0.5, 7, false, 5},
                                           CoverCase{"LowSpaceFewFiles", 0.5, 3, false, 3},
                                           CoverCase{"KeepsTheOpenRecording", 0.5, 3, true, 2},
                                           CoverCase{"OpenRecordingAmongMany", 0.5, 7, true, 5},
                                           CoverCase{"ExactlyOneGigabyte", 1.0, 7, false, 0},
                                           CoverCase{"EnoughSpace", 20.0, 7, false, 0},
                                           CoverCase{"UnreadableSpace", std::nullopt, 7, false, 0},
                                           CoverCase{"EmptyFolder", 0.1, 0, false, 0}),
                         lumora::test::CaseName{});

// Plain default-constructed RecPlan, handed to loadPlan so that every pass reads the same unset
// plan.
RecPlan disabledPlan()
{
    return RecPlan{};
}

TEST(PlanWorker, StopEndsTheLongWaitAndJoinsWithinASecond)
{
    RecordPlanOptions options;
    options.loadPlan = disabledPlan; // ten seconds between passes
    // A path that does not exist.
    options.recordFolder = QStringLiteral("/nonexistent-record-folder");
    // 32 cells, none showing a device.
    RecordPlanWorker worker(32, options);
    ASSERT_TRUE(worker.start());
    // Waits up to 20 seconds for more than 0 passes, so stop() is called while the worker is
    // waiting between passes.
    ASSERT_TRUE(worker.waitForPasses(0, 20000));
    const auto before = std::chrono::steady_clock::now();
    worker.stop();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_FALSE(worker.running());
    // Under a second shows that stop() cut the wait short instead of sleeping it out.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 1000);
}

TEST(PlanWorker, DestructorJoinsARunningWorker)
{
    RecordPlanOptions options;
    options.loadPlan = disabledPlan;
    options.recordFolder = QStringLiteral("/nonexistent-record-folder");
    auto worker = std::make_unique<RecordPlanWorker>(4, options);
    ASSERT_TRUE(worker->start());
    // start() gives false while a thread is already running.
    EXPECT_FALSE(worker->start()) << "a second thread was started";
    ASSERT_TRUE(worker->waitForPasses(0, 20000));
    worker.reset(); // must not hang nor leave a thread behind
}

TEST(PlanWorker, PassFollowsThePlanAndTheClock)
{
    auto clock = std::make_shared<PlanTestClock>();
    // Eve runs 08:00:00-18:00:00. loadPlan captures plan by reference, so the Enable change below
    // reaches the next pass.
    RecPlan plan = kMondayEve;
    RecordPlanOptions options;
    options.clock = clock;
    options.loadPlan = [&plan] { return plan; };
    options.recordFolder = QStringLiteral("/nonexistent-record-folder");
    RecordPlanWorker worker(32, options);
    // setTime takes weekday, hour, minute and second: Monday at 08:00:00 exactly is the closed
    // edge.
    clock->setTime(1, 8, 0, 0);
    EXPECT_EQ(worker.runPass(), RecordPlanWorker::Pass::WindowClosed);
    clock->setTime(1, 8, 0, 1);
    EXPECT_EQ(worker.runPass(), RecordPlanWorker::Pass::WindowOpen);
    // Cells that show no device are skipped, with their segment length written.
    EXPECT_EQ(worker.cell(0).PlanRecordTick(plan), RecordPlan::kTickNoVideo);
    // Cell 31 is the last of the 32 cells; it still gets its segment length.
    EXPECT_EQ(worker.cell(31).segmentMinutes(), RecordPlan::SegmentMinutes(plan.RecTime));
    plan.Enable = false;
    // The time is still inside the window, so Disabled comes from Enable alone.
    EXPECT_EQ(worker.runPass(), RecordPlanWorker::Pass::Disabled);
}

TEST(PlanWorker, TicksTheGridsOwnCellsThroughItsVisitor)
{
    auto clock = std::make_shared<PlanTestClock>();
    RecPlan plan = kMondayEve;
    plan.RecTime = 3;
    // Cells owned by the test in place of a grid's cells, each sharing the test clock.
    std::vector<std::unique_ptr<RecordPlanCell>> gridCells;
    for (int i = 0; i < 3; ++i)
        gridCells.push_back(std::make_unique<RecordPlanCell>(clock));
    int visits = 0;
    RecordPlanOptions options;
    options.clock = clock;
    options.loadPlan = [&plan] { return plan; };
    options.recordFolder = QStringLiteral("/nonexistent-record-folder");
    // forEachCell is called once per pass that ticks cells, with a function that ticks one cell.
    // Here it counts its calls and applies that function to each grid cell.
    options.forEachCell = [&](const std::function<void(RecordPlanCell&)>& tick) {
        ++visits;
        for (const auto& cell : gridCells)
            tick(*cell);
    };
    // No cells of its own: every tick has to go through the visitor.
    RecordPlanWorker worker(0, options);
    // The worker hands back the very clock pointer it was given in options.
    EXPECT_EQ(worker.sharedClock(), clock);
    clock->setTime(1, 7, 0, 0);
    worker.runPass();
    // 07:00:00 is before Eve opens, so the pass never calls the visitor.
    EXPECT_EQ(visits, 0) << "cells ticked outside the window";
    clock->setTime(1, 12, 0, 0);
    worker.runPass();
    EXPECT_EQ(visits, 1);
    // RecTime 3 gives 5 * 3 + 5 = 20 minutes on every visited cell.
    for (const auto& cell : gridCells)
        EXPECT_EQ(cell->segmentMinutes(), 20);
}

TEST(PlanWorker, ReadsThePlanFromTheSettingsFileEveryPass)
{
    QTemporaryDir dir;
    // With no loadPlan set, the worker reads Lumora.ini from this data folder.
    SetDataFolder(dir.path());
    // With RecTime=2, segments are 15 minutes. SunEnable=0 leaves only Eve to open on Sunday.
    auto writeIni = [&](bool enable) {
        std::ofstream(dir.filePath(QStringLiteral("Lumora.ini")).toStdString(), std::ios::binary)
            << "[RecPlan]\nEnable=" << (enable ? 1 : 0)
            << "\nAutoCover=0\nRecTime=2\nEveEnable=1\nEveSta=08:00:00\nEveEnd=18:00:00\nSunEnable=0\n";
    };
    writeIni(false);
    auto clock = std::make_shared<PlanTestClock>();
    // Sunday at 09:00:00, which is inside Eve.
    clock->setTime(7, 9, 0, 0);
    RecordPlanOptions options;
    options.clock = clock;
    options.recordFolder = dir.filePath(QStringLiteral("Record"));
    RecordPlanWorker worker(2, options);
    EXPECT_EQ(worker.runPass(), RecordPlanWorker::Pass::Disabled);
    // No new worker is made: the same worker picks up the rewritten file on its next pass.
    writeIni(true); // the plan dialog saved: the next pass follows it
    EXPECT_EQ(worker.runPass(), RecordPlanWorker::Pass::WindowOpen);
    EXPECT_EQ(worker.cell(1).segmentMinutes(), 15);
}

TEST(PlanWorker, WakeUpRunsTheNextPassAtOnce)
{
    auto clock = std::make_shared<PlanTestClock>();
    RecordPlanOptions options;
    options.clock = clock;
    options.loadPlan = disabledPlan;
    options.recordFolder = QStringLiteral("/nonexistent-record-folder");
    RecordPlanWorker worker(1, options);
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(worker.waitForPasses(0, 20000));
    // The pass count before the wake; the wait below succeeds once a further pass has run.
    const uint64_t done = worker.passes();
    worker.wakeUp();
    EXPECT_TRUE(worker.waitForPasses(done, 20000));
    worker.stop();
}

} // namespace
