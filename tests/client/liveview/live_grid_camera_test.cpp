// The live grid against simulated cameras streaming real H.264: which cell a device opens in (the
// decision table), pictures reaching the panes after a double-click and a drop in every split and
// after a swap, a manual recording with its stop question, the stream switch, leaving full
// screen, the pane's button strip after any full screen, rotation and closing a pane, and a
// camera lost while shown: back, back with another password, and logged in again by hand.
#include "DeviceCommands.h"
#include "CAppConfig.h"
#include "CaseName.h"
#include "ClientTestSupport.h"
#include "LangText.h"
#include "LiveGridSupport.h"
#include "PlanTestClock.h"
#include "liveview/SurfaceWidget.h"
#include "libLumora.h"
#include "liveview/CGMFCToolBar.h"
#include "CXListCtrl.h"
#include "DesktopServices.h"
#include "AnsweringShare.h"
#include "TestMounts.h"
#include "liveview/CRTPannelDlg.h"
#include "DevTreeView.h"
#include "ViewTree.h"
#include "liveview/CVideoWnd.h"
#include "liveview/DevAddPrenstPosDlg.h"
#include "liveview/RecordPlan.h"
#include "liveview/VideoFrame.h"
#include "settings/ProImgColorSetDlg.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>
#include <QTreeWidgetItem>
#include <QWindow>
#include <gtest/gtest.h>
#include <json/json.h>

using namespace gridtest;

namespace {

using devicecommands::commandOf;

constexpr int kLive = 0x01;
constexpr int kListen = 0x02;
constexpr int kRecording = 0x80;
constexpr int kDropped = 0x8000;

class GridWithCameras : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_cameras = SharedCameras::get();
        ASSERT_NE(m_cameras, nullptr);
        std::vector<std::string> uids;
        for (int i = 0; i < SharedCameras::kCount; ++i)
            uids.push_back(m_cameras->uid(i));
        m_grid = std::make_unique<GridFrame>(uids);
        ASSERT_TRUE(m_grid->ready());
    }
    void TearDown() override { m_grid.reset(); }

    CRealTimePlayView* view() const { return m_grid->view(); }
    VideoFrame* cell(int position) const { return view()->pane(position); }
    // Starts camera `camera` in the cell at position and waits for its live video.
    void play(int position, int camera, int stream = 1)
    {
        ASSERT_GE(cell(position)->StartVideo(m_cameras->quid(camera), stream), 0);
        ASSERT_TRUE(frametest::qtWaitUntil([&] { return Plays(m_cameras->uid(camera)); }));
    }

    SharedCameras* m_cameras = nullptr;
    std::unique_ptr<GridFrame> m_grid;
};

// ---- Which cell a device opens in --------------------------------------------------------------

enum class Point { None, DropOn, Outside, XZero };

struct OpenCase {
    const char* name;
    std::vector<std::pair<int, int>> playing; // cell position -> camera
    int select;                                // cell made current first, -1 none
    int open;                                  // camera to open, -1 a device without a camera
    Point point;
    int dropCell;
    std::vector<int> expected; // camera shown by each of the four visible cells, -1 none
    int current;               // position of the current cell afterwards, -1 none, -2 any
};

class OpenDecisions : public GridWithCameras, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenDecisions, PutTheDeviceInTheRightCell)
{
    const OpenCase& c = GetParam();
    view()->SetSplitCount(4);
    for (const auto& [position, camera] : c.playing)
        play(position, camera);
    if (c.select >= 0)
        view()->OnSelectPane(c.select);
    const QString uid = c.open >= 0 ? m_cameras->quid(c.open) : QString::fromLatin1(frametest::kNoCamera);
    QPoint point;
    switch (c.point) {
    case Point::None:
        break;
    case Point::DropOn:
        point = m_grid->centre(c.dropCell);
        break;
    case Point::Outside:
        point = QPoint(view()->width() + 40, view()->height() + 40);
        break;
    case Point::XZero:
        point = QPoint(0, 50);
        break;
    }
    view()->OpenDeviceVideo(uid, 1, point);
    QCoreApplication::processEvents(); // a swap is posted to the view
    for (int position = 0; position < 4; ++position) {
        const int camera = c.expected[static_cast<size_t>(position)];
        EXPECT_EQ(cell(position)->GetUID(), camera >= 0 ? m_cameras->quid(camera) : QString()) << "cell " << position;
    }
    if (c.current == -1) {
        EXPECT_EQ(view()->currentPane(), nullptr);
    } else if (c.current >= 0) {
        EXPECT_EQ(view()->currentPane(), cell(c.current));
    }
    // Every device that shows is playing (the swap moved live cells, it did not restart them).
    for (int position = 0; position < 4; ++position)
        if (c.expected[static_cast<size_t>(position)] >= 0) {
            EXPECT_TRUE(frametest::qtWaitUntil([&] { return Plays(cell(position)->GetUID()); })) << position;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Grid, OpenDecisions,
    ::testing::Values(
        OpenCase{"firstIdleCell", {}, -1, 0, Point::None, 0, {0, -1, -1, -1}, -1},
        OpenCase{"currentIdleCellFirst", {}, 2, 0, Point::None, 0, {-1, -1, 0, -1}, 2},
        OpenCase{"busyCellsAreSkipped", {{0, 1}}, -1, 0, Point::None, 0, {1, 0, -1, -1}, -1},
        OpenCase{"alreadyPlayingDoesNothing", {{1, 0}}, -1, 0, Point::None, 0, {-1, 0, -1, -1}, -1},
        OpenCase{"alreadyPlayingBeatsIdleCurrent", {{1, 0}}, 3, 0, Point::None, 0, {-1, 0, -1, -1}, 3},
        OpenCase{"dropOnIdleCell", {}, -1, 0, Point::DropOn, 3, {-1, -1, -1, 0}, -1},
        OpenCase{"dropOnBusyCellDoesNothing", {{1, 1}}, -1, 0, Point::DropOn, 1, {-1, 1, -1, -1}, -1},
        OpenCase{"dropOfAPlayingDeviceSwaps", {{0, 0}, {2, 1}}, -1, 0, Point::DropOn, 2, {1, -1, 0, -1}, 0},
        OpenCase{"dropOnItsOwnCellSelectsIt", {{1, 0}}, -1, 0, Point::DropOn, 1, {-1, 0, -1, -1}, 1},
        OpenCase{"dropOutsideEveryPane", {}, -1, 0, Point::Outside, 0, {-1, -1, -1, -1}, -1},
        OpenCase{"zeroXTakesTheNoPointRoad", {{0, 0}}, -1, 0, Point::XZero, 0, {0, 0, -1, -1}, -1},
        OpenCase{"allCellsBusy", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, -1, -1, Point::None, 0, {0, 1, 2, 3}, -1}),
    lumora::test::CaseName{});

// Opening devices one after another without waiting: a cell whose start is not answered yet is
// busy, so each device gets a cell of its own.
TEST_F(GridWithCameras, OpensInARowTakeOneCellEach)
{
    for (int i = 0; i < 4; ++i)
        view()->OpenDeviceVideo(m_cameras->quid(i), 1, QPoint());
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(cell(i)->GetUID(), m_cameras->quid(i)) << i;
        EXPECT_TRUE(PicturesArrive(cell(i))) << i;
    }
}

// ---- Pictures reach the panes ------------------------------------------------------------------

struct SplitCase {
    const char* name;
    int count;
};

class PicturesInEverySplit : public GridWithCameras, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(PicturesInEverySplit, AfterADoubleClickADropAndASwap)
{
    view()->SetSplitCount(GetParam().count);
    const int last = static_cast<int>(view()->paneRects().size()) - 1;
    ASSERT_EQ(last + 1, GetParam().count);

    // A double-click in the device tree opens the first idle cell.
    ASSERT_TRUE(m_grid->doubleClickDevice(m_cameras->uid(0)));
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return cell(0)->GetUID() == m_cameras->quid(0); }));
    EXPECT_TRUE(PicturesArrive(cell(0)));
    VideoFrame* first = cell(0);

    if (last == 0) {
        // One pane: a drop of the playing device on it selects it; its pictures go on.
        m_grid->dropDevice(m_cameras->uid(0), m_grid->centre(0));
        ASSERT_TRUE(frametest::qtWaitUntil([&] { return view()->currentPane() == first; }));
        EXPECT_TRUE(first->selected());
        EXPECT_TRUE(PicturesArrive(first));
        return;
    }
    // A drop on the last visible cell opens the second camera there.
    m_grid->dropDevice(m_cameras->uid(1), m_grid->centre(last));
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return cell(last)->GetUID() == m_cameras->quid(1); }));
    VideoFrame* second = cell(last);
    EXPECT_TRUE(PicturesArrive(second));

    // Dropping the first camera on the second's cell swaps the two cells.
    m_grid->dropDevice(m_cameras->uid(0), m_grid->centre(last));
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return cell(last) == first; }));
    EXPECT_EQ(cell(0), second);
    EXPECT_EQ(first->index(), last);
    EXPECT_EQ(second->index(), 0);
    // The cell that was at the drop position ends selected and current.
    EXPECT_EQ(view()->currentPane(), second);
    EXPECT_TRUE(second->selected());
    const PaneRect& r = view()->paneRects()[static_cast<size_t>(last)];
    EXPECT_EQ(first->geometry(), QRect(r.left, r.top, r.right - r.left, r.bottom - r.top));
    EXPECT_TRUE(PicturesArrive(first));
    EXPECT_TRUE(PicturesArrive(second));
}

INSTANTIATE_TEST_SUITE_P(Splits, PicturesInEverySplit,
                         ::testing::Values(SplitCase{"one", 1}, SplitCase{"four", 4}, SplitCase{"six", 6}, SplitCase{"nine", 9},
                                           SplitCase{"sixteen", 16}, SplitCase{"twentyFive", 25},
                                           SplitCase{"thirtyTwo", 32}),
                         lumora::test::CaseName{});

// ---- Manual recording ------------------------------------------------------------------------

struct RecordCase {
    const char* name;
    bool planEnabled;
    bool answerOk; // the answer to the stop question, when it is asked
};

class ManualRecording : public GridWithCameras, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(ManualRecording, IsWrittenUnderRecordUidAndStoppedByTheButton)
{
    const RecordCase& c = GetParam();
    RecPlan plan = CAppConfig::GetInstance()->CopyRecPlan();
    plan.Enable = c.planEnabled;
    CAppConfig::GetInstance()->StoreRecPlan(plan);

    play(0, 0);
    VideoFrame* target = cell(0);
    ASSERT_TRUE(PicturesArrive(target));
    target->OnUpdateToolbar();
    QAction* record = target->toolBar()->command(VideoFrame::ID_RECORD);
    ASSERT_TRUE(record->isEnabled());
    record->trigger();
    const std::string uid = m_cameras->uid(0);
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return (GetPlayStateMask(uid) & kRecording) != 0; }));
    // The recording carries its start tick, so a running plan does not rotate it at once.
    EXPECT_TRUE(target->planCell().startTick().has_value());
    ASSERT_TRUE(PicturesArrive(target, 10));

    record->trigger();
    if (c.planEnabled) {
        QMessageBox* box = nullptr;
        ASSERT_TRUE(frametest::qtWaitUntil([&] {
            const auto boxes = clienttest::VisibleMessageBoxes();
            box = boxes.isEmpty() ? nullptr : boxes.front();
            return box != nullptr;
        }));
        EXPECT_EQ(box->text(), LangText("LocRecSet", "StopRecTip"));
        box->button(c.answerOk ? QMessageBox::Ok : QMessageBox::Cancel)->click();
    }
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return (GetPlayStateMask(uid) & kRecording) == 0; }));
    EXPECT_EQ(target->planCell().suspended(), c.planEnabled && c.answerOk);
    EXPECT_TRUE(Plays(uid)); // the video goes on

    const QDir folder(CAppConfig::GetInstance()->GetRecPath() + QStringLiteral("/") + QString::fromStdString(uid));
    const QStringList files = folder.entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1) << folder.path().toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{8}-\\d{6}\\.avi$")).match(files.front()).hasMatch())
        << files.front().toStdString();
    EXPECT_GT(QFileInfo(folder.filePath(files.front())).size(), 1000);
}

INSTANTIATE_TEST_SUITE_P(Plan, ManualRecording,
                         ::testing::Values(RecordCase{"planOff", false, false}, RecordCase{"planOnCancel", true, false},
                                           RecordCase{"planOnOk", true, true}),
                         lumora::test::CaseName{});

// ---- Recording and snapshots whose folder fails ----------------------------------------------

// The client's and the library's record and snapshot folders become folder.
void useFolders(const QString& folder)
{
    CAppConfig::GetInstance()->WriteProfileString(QStringLiteral("PathSetting"), QStringLiteral("RecPath"), folder);
    CAppConfig::GetInstance()->WriteProfileString(QStringLiteral("PathSetting"), QStringLiteral("SnapPath"), folder);
    SetRecPath(folder.toStdString());
    SetSnapPath(folder.toStdString());
}

class PaneFolders : public GridWithCameras {
protected:
    void SetUp() override
    {
        GridWithCameras::SetUp();
        CVideoWnd::setFolderDeadlineMs(300);
    }
    void TearDown() override
    {
        CVideoWnd::setFolderDeadlineMs(5000);
        GridWithCameras::TearDown();
    }
    // Camera 0 playing in cell 0, its buttons enabled.
    CVideoWnd* playFirst()
    {
        play(0, 0);
        EXPECT_TRUE(PicturesArrive(cell(0)));
        cell(0)->OnUpdateToolbar();
        return cell(0)->videoPane();
    }
    void press(int command) { cell(0)->toolBar()->command(command)->trigger(); }
    QString deviceFolder(const QString& folder) const { return folder + QLatin1Char('/') + m_cameras->quid(0); }
    bool recording() const { return (GetPlayStateMask(m_cameras->uid(0)) & kRecording) != 0; }
    static int shutters() { return ClientSoundRequests(QStringLiteral("snap.wav")); }
};

TEST_F(PaneFolders, RecordAndSnapshotOnAShareThatDoesNotAnswerReturnAndSaySo)
{
    QTemporaryDir scratch;
    const QString point = scratch.filePath(QStringLiteral("nas"));
    ASSERT_TRUE(QDir().mkpath(point));
    sharetest::SilentShare share(point);
    if (!share.mounted())
        GTEST_SKIP() << "skipped: this test namespace allows no FUSE mount (" << share.why() << ")";
    sharetest::Watchdog watchdog(share, std::chrono::seconds(20));
    useFolders(point);
    CVideoWnd* pane = playFirst();
    const int before = shutters();
    const QString recordSilent = LangText("VideoWnd", "RecFolderSilent").arg(deviceFolder(point));
    const QString snapSilent = LangText("VideoWnd", "SnapFolderSilent").arg(deviceFolder(point));
    ASSERT_TRUE(recordSilent.contains(point) && snapSilent.contains(point)) << "the texts name the folder";

    press(VideoFrame::ID_RECORD);
    EXPECT_TRUE(frametest::qtWaitUntil([&] { return pane->noticeText() == recordSilent; })) << pane->noticeText().toStdString();
    press(VideoFrame::ID_SNAP);
    EXPECT_TRUE(frametest::qtWaitUntil([&] { return pane->noticeText() == snapSilent; })) << pane->noticeText().toStdString();
    // Pressed again while the first calls still wait on the share: told at once, nothing waits.
    press(VideoFrame::ID_RECORD);
    EXPECT_EQ(pane->noticeText(), recordSilent);
    pane->RunCommand(CVideoWnd::ID_SNAP);
    EXPECT_EQ(pane->noticeText(), snapSilent);

    EXPECT_FALSE(recording());
    EXPECT_TRUE(pane->wantedStatusPictures()[CVideoWnd::kRecordSlot].isEmpty());
    EXPECT_EQ(shutters(), before) << "no shutter without a picture";
    EXPECT_FALSE(watchdog.finish()) << "the GUI thread waited on the silent share";
    // The window closes while the calls still wait on the share.
    m_grid.reset();
}

TEST_F(PaneFolders, RecordingOnADiskThatFillsStopsAndThePaneSaysWhyAndSnapshotsAreRefused)
{
    QTemporaryDir scratch;
    const QString point = scratch.filePath(QStringLiteral("small"));
    ASSERT_TRUE(QDir().mkpath(point));
    sharetest::SmallDisk disk(point, 256 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "skipped: " << disk.why();
    useFolders(point);
    CVideoWnd* pane = playFirst();

    press(VideoFrame::ID_RECORD);
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return recording(); }));
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return !pane->noticeText().isEmpty(); }, 30000))
        << "nothing said; recording " << recording() << "; "
        << QDir(deviceFolder(point)).entryInfoList(QDir::Files).size() << " files, first of "
        << (QDir(deviceFolder(point)).entryInfoList(QDir::Files).isEmpty() ? 0 : QDir(deviceFolder(point)).entryInfoList(QDir::Files).front().size()) << " bytes";
    const QDir folder(deviceFolder(point));
    const QStringList files = folder.entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1) << files.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(files.front().endsWith(QStringLiteral(".avi"))) << files.front().toStdString();
    EXPECT_EQ(pane->noticeText(), LangText("VideoWnd", "RecDiskFull").arg(folder.filePath(files.front())));
    EXPECT_FALSE(recording());
    EXPECT_TRUE(frametest::qtWaitUntil([&] {
        const QStringList shown = pane->surface()->currentOverlays();
        return shown.size() <= CVideoWnd::kRecordSlot || shown[CVideoWnd::kRecordSlot].isEmpty();
    })) << "the recording dot stays";

    // A snapshot on the full disk: no shutter, and the pane says it was not taken.
    const int before = shutters();
    press(VideoFrame::ID_SNAP);
    const QString snapFailed = LangText("VideoWnd", "SnapFailed").arg(deviceFolder(point));
    EXPECT_TRUE(frametest::qtWaitUntil([&] { return pane->noticeText() == snapFailed; })) << pane->noticeText().toStdString();
    EXPECT_EQ(shutters(), before);
}

// A recording whose folder is on a share that stops answering while it runs: the stream's write
// waits on the share, and whatever ends the recording (the button, closing the pane, switching
// its stream) returns at once; the dot goes, the pane says the folder does not answer, and the
// other panes and the library go on. Once the share is gone for good the stop comes back.
struct DyingShareCase {
    const char* name;
    int command; // the pane's button that ends the recording
};

class RecordingOnADyingShare : public PaneFolders, public ::testing::WithParamInterface<DyingShareCase> {};

TEST_P(RecordingOnADyingShare, EndingItNeitherWaitsNorStopsTheOtherPanes)
{
    RecPlan plan = CAppConfig::GetInstance()->CopyRecPlan();
    plan.Enable = false;
    CAppConfig::GetInstance()->StoreRecPlan(plan);
    QTemporaryDir scratch;
    const QString point = scratch.filePath(QStringLiteral("nas"));
    ASSERT_TRUE(QDir().mkpath(point));
    sharetest::AnsweringShare share(point);
    if (!share.mounted())
        GTEST_SKIP() << "skipped: this test namespace allows no FUSE mount (" << share.why() << ")";
    sharetest::Watchdog watchdog(share, std::chrono::seconds(15));
    useFolders(point);
    CVideoWnd* pane = playFirst();
    play(1, 1);
    const QString folder = deviceFolder(point);

    press(VideoFrame::ID_RECORD);
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return recording(); }));
    ASSERT_TRUE(frametest::qtWaitUntil([&] {
        const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files);
        return files.size() == 1 && files.front().size() > 20000;
    })) << "no pictures written to the share";

    // The stream's next write waits on the share.
    share.silence();
    ASSERT_TRUE(share.waitUnanswered(1, std::chrono::seconds(10)));
    press(GetParam().command);
    const QString stopSilent = LangText("VideoWnd", "RecStopSilent").arg(folder);
    const QString startSilent = LangText("VideoWnd", "RecFolderSilent").arg(folder);
    ASSERT_TRUE(stopSilent.contains(point) && stopSilent != startSilent);
    EXPECT_TRUE(frametest::qtWaitUntil([&] { return !recording(); }));
    EXPECT_TRUE(pane->wantedStatusPictures()[CVideoWnd::kRecordSlot].isEmpty());
    // The picture on show loses its dot too, although no new picture comes while the stream
    // waits on the share.
    EXPECT_TRUE(frametest::qtWaitUntil([&] {
        const QStringList shown = pane->surface()->currentOverlays();
        return shown.size() <= CVideoWnd::kRecordSlot || shown[CVideoWnd::kRecordSlot].isEmpty();
    })) << "the record dot stays on the picture";
    // A switched stream asks for the recording again; that start waits behind the stop and is
    // given up with it.
    EXPECT_TRUE(frametest::qtWaitUntil([&] {
        return pane->noticeText() == stopSilent || (GetParam().command == VideoFrame::ID_SWITCH_STREAM && pane->noticeText() == startSilent);
    })) << pane->noticeText().toStdString();
    EXPECT_TRUE(PicturesArrive(cell(1))) << "the other pane stopped";
    EXPECT_NE(GetPlayStateMask(m_cameras->uid(1)) & kLive, 0);
    EXPECT_FALSE(recording());
    EXPECT_FALSE(watchdog.finish()) << "the GUI thread waited on the silent share";

    // The share goes: the stop comes back, and the window closes.
    share.hangUp();
    m_grid.reset();
}

INSTANTIATE_TEST_SUITE_P(EndedBy, RecordingOnADyingShare,
                         ::testing::Values(DyingShareCase{"stopButton", VideoFrame::ID_RECORD},
                                           DyingShareCase{"closingThePane", VideoFrame::ID_CLOSE},
                                           DyingShareCase{"switchingTheStream", VideoFrame::ID_SWITCH_STREAM}),
                         lumora::test::CaseName{});

// A recording whose folder stops answering, ended by closing its pane: the camera opened again
// gets no pictures while the recording's stop waits on the folder, and its pane says why instead
// of staying blank. Once the share is gone for good the stop returns, the pictures come and the
// word goes.
TEST_F(PaneFolders, APaneOpenedAgainWhileTheRecordingFolderHoldsTheStreamSaysWhy)
{
    RecPlan plan = CAppConfig::GetInstance()->CopyRecPlan();
    plan.Enable = false;
    CAppConfig::GetInstance()->StoreRecPlan(plan);
    QTemporaryDir scratch;
    const QString point = scratch.filePath(QStringLiteral("nas"));
    ASSERT_TRUE(QDir().mkpath(point));
    sharetest::AnsweringShare share(point);
    if (!share.mounted())
        GTEST_SKIP() << "skipped: this test namespace allows no FUSE mount (" << share.why() << ")";
    sharetest::Watchdog watchdog(share, std::chrono::seconds(15));
    useFolders(point);
    CVideoWnd* pane = playFirst();
    auto* caption = pane->findChild<QLabel*>(QStringLiteral("OfflineCaption"));
    ASSERT_NE(caption, nullptr);
    const QString folder = deviceFolder(point);
    press(VideoFrame::ID_RECORD);
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return recording(); }));
    ASSERT_TRUE(frametest::qtWaitUntil([&] {
        const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files);
        return files.size() == 1 && files.front().size() > 20000;
    })) << "no pictures written to the share";
    share.silence();
    ASSERT_TRUE(share.waitUnanswered(1, std::chrono::seconds(10)));
    press(VideoFrame::ID_CLOSE);
    const QString stopSilent = LangText("VideoWnd", "RecStopSilent").arg(folder);
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return pane->noticeText() == stopSilent; })) << pane->noticeText().toStdString();

    ASSERT_GE(cell(0)->StartVideo(m_cameras->quid(0), 1), 0);
    const QString held = LangText("VideoWnd", "StreamHeld").arg(QDir::toNativeSeparators(folder));
    ASSERT_TRUE(held.contains(point));
    EXPECT_TRUE(frametest::qtWaitUntil([&] { return caption->isVisible() && caption->text() == held; }))
        << "shown: " << (caption->isVisible() ? caption->text().toStdString() : std::string("nothing"));
    EXPECT_FALSE(pane->surface()->hasPicture());
    EXPECT_FALSE(watchdog.finish()) << "the GUI thread waited on the silent share";

    share.hangUp();
    EXPECT_TRUE(PicturesArrive(cell(0), 5, 30000)) << "the video did not come back";
    EXPECT_TRUE(frametest::qtWaitUntil([&] { return !caption->isVisible(); })) << caption->text().toStdString();
    m_grid.reset();
}

TEST_F(PaneFolders, QuickSnapshotsEachGetTheirPictureAndTheirShutter)
{
    QTemporaryDir scratch;
    useFolders(scratch.path());
    CVideoWnd* pane = playFirst();
    const int before = shutters();
    for (int i = 0; i < 5; ++i) {
        press(VideoFrame::ID_SNAP);
        QTest::qWait(20);
    }
    const QDir folder(deviceFolder(scratch.path()));
    EXPECT_TRUE(frametest::qtWaitUntil([&] { return folder.entryList(QDir::Files).size() >= 5; }))
        << folder.entryList(QDir::Files).join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(frametest::qtWaitUntil([&] { return shutters() == before + 5; })) << shutters() - before;
    EXPECT_EQ(folder.entryList(QDir::Files).size(), 5);
    EXPECT_TRUE(pane->noticeText().isEmpty()) << pane->noticeText().toStdString();
}

// ---- Pane operations -------------------------------------------------------------------------

TEST_F(GridWithCameras, RotationCyclesThroughQuarterTurns)
{
    play(0, 0);
    CVideoWnd* pane = cell(0)->videoPane();
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i) {
        cell(0)->OnRotate();
        seen.push_back(pane->rotation());
    }
    EXPECT_EQ(seen, (std::vector<int>{90, 180, 270, 0}));
}

// ---- The strip after full screen -------------------------------------------------------------

// The ways in and out of full screen a user takes before pressing a strip button: the whole grid
// by the toolbar button or by the split drop-down's entry, the pane's own by a double-click, and
// the two nested. Esc leaves every level.
struct FullScreenCase {
    const char* name;
    std::vector<const char*> steps; // "toolbar", "splitMenu", "pane", "esc"
};

class StripAfterFullScreen : public GridWithCameras, public ::testing::WithParamInterface<FullScreenCase> {
protected:
    // Esc pressed wherever the keyboard is, once the window the user sees on top has it.
    static void esc(QWidget* window)
    {
        ASSERT_TRUE(QTest::qWaitFor([window] { return QApplication::activeWindow() == window; }))
            << window->metaObject()->className() << " never got the keyboard";
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr) << "no widget has the keyboard";
        QTest::keyClick(focus, Qt::Key_Escape);
    }
    // A left click where a user clicks the strip button `id`: on the main window at the button's
    // place, so the window finds the widget under the pointer as it does for a mouse.
    void clickButton(VideoFrame* target, int id)
    {
        QWidget* button = target->toolBar()->widgetForAction(target->toolBar()->command(id));
        ASSERT_NE(button, nullptr);
        QWidget* window = m_grid->frame();
        const QPoint at = button->mapTo(window, button->rect().center());
        EXPECT_EQ(window->childAt(at), button) << "another widget lies over the button";
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
    }
};

TEST_P(StripAfterFullScreen, EveryButtonStillWorks)
{
    play(0, 0);
    VideoFrame* target = cell(0);
    ASSERT_TRUE(PicturesArrive(target));
    CMainFrame* frame = m_grid->frame();
    CVideoWnd* pane = target->videoPane();
    for (const char* step : GetParam().steps) {
        SCOPED_TRACE(step);
        const std::string s = step;
        if (s == "toolbar") {
            frame->findChild<QAction*>(QStringLiteral("Command8071"))->trigger();
            ASSERT_TRUE(frame->isFullScreenMode());
        } else if (s == "splitMenu") {
            frame->findChild<QAction*>(QStringLiteral("FullScreenEntry"))->trigger();
            ASSERT_TRUE(frame->isFullScreenMode());
        } else if (s == "pane") {
            QTest::mouseDClick(pane, Qt::LeftButton, {}, QPoint(10, 10));
            ASSERT_TRUE(pane->fullScreen());
        } else {
            QWidget* top = pane->fullScreen() ? static_cast<QWidget*>(pane) : view();
            ASSERT_NO_FATAL_FAILURE(esc(top));
        }
    }
    ASSERT_FALSE(frame->isFullScreenMode());
    ASSERT_FALSE(pane->fullScreen());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return target->toolBar()->command(VideoFrame::ID_ROTATE)->isEnabled(); }));

    // Every button of the strip lies where it shows, enabled while the device has live video.
    for (const int id : {VideoFrame::ID_RECORD, VideoFrame::ID_AUDIO, VideoFrame::ID_TALK, VideoFrame::ID_ZOOM,
                         VideoFrame::ID_SNAP, VideoFrame::ID_CLOSE, VideoFrame::ID_ROTATE, VideoFrame::ID_SWITCH_STREAM}) {
        QAction* action = target->toolBar()->command(id);
        EXPECT_TRUE(action->isEnabled()) << id;
        QWidget* button = target->toolBar()->widgetForAction(action);
        ASSERT_NE(button, nullptr) << id;
        EXPECT_TRUE(button->isVisible()) << id;
        const QPoint at = button->mapTo(frame, button->rect().center());
        EXPECT_EQ(frame->childAt(at), button) << id;
    }
    // Clicks on them act: rotate turns the picture, listen starts and ends, close empties the pane.
    ASSERT_NO_FATAL_FAILURE(clickButton(target, VideoFrame::ID_ROTATE));
    EXPECT_TRUE(frametest::qtWaitUntil([&] { return pane->rotation() == 90; }));
    ASSERT_NO_FATAL_FAILURE(clickButton(target, VideoFrame::ID_AUDIO));
    EXPECT_TRUE(frametest::qtWaitUntil([&] { return (GetPlayStateMask(m_cameras->uid(0)) & kListen) != 0; }));
    ASSERT_NO_FATAL_FAILURE(clickButton(target, VideoFrame::ID_AUDIO));
    EXPECT_TRUE(frametest::qtWaitUntil([&] { return (GetPlayStateMask(m_cameras->uid(0)) & kListen) == 0; }));
    ASSERT_NO_FATAL_FAILURE(clickButton(target, VideoFrame::ID_CLOSE));
    EXPECT_TRUE(frametest::qtWaitUntil([&] { return target->GetUID().isEmpty(); }));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, StripAfterFullScreen,
    ::testing::Values(FullScreenCase{"toolbarButton", {"toolbar", "esc"}},
                      FullScreenCase{"splitDropDown", {"splitMenu", "esc"}},
                      FullScreenCase{"paneAlone", {"pane", "esc"}},
                      FullScreenCase{"gridTwice", {"toolbar", "esc", "splitMenu", "esc"}},
                      FullScreenCase{"paneInsideGrid", {"toolbar", "pane", "esc", "esc"}},
                      FullScreenCase{"gridThenPane", {"toolbar", "esc", "pane", "esc"}}),
    lumora::test::CaseName{});

// What the user sees of a pane besides the picture itself: the way it is turned, the listen and
// talk marks over it, and what the pane and the device go on doing.
struct PaneLook {
    int rotation = 0;      // the pane's counter
    bool upright = false;  // the picture shows wider than tall (turned as the pane shows it)
    QStringList marks;     // status pictures over the newest picture, by slot
    int audio = 0;         // listen and talk bits of the device's play state

    bool operator==(const PaneLook&) const = default;
};
void PrintTo(const PaneLook& l, std::ostream* os)
{
    *os << "rotation " << l.rotation << (l.upright ? " upright" : " on its side") << " marks ["
        << l.marks.join(QLatin1Char(',')).toStdString() << "] audio " << l.audio;
}

// How the pane looks now, with the play-state bits of `bits` of its device.
PaneLook lookOf(CVideoWnd* pane, const std::string& uid, int bits)
{
    const SurfaceWidget* surface = pane->surface();
    const QImage picture = surface->currentPicture();
    QStringList marks;
    for (const QString& file : surface->currentOverlays())
        marks << QFileInfo(file).fileName();
    const bool turned = surface->currentRotation() % 180 != 0;
    return PaneLook{pane->rotation(), (picture.width() > picture.height()) != turned, marks, GetPlayStateMask(uid) & bits};
}

TEST_F(GridWithCameras, StreamSwitchKeepsRotationAndListenTalkMarks)
{
    constexpr int kTalk = 0x04;
    play(0, 0);
    const std::string uid = m_cameras->uid(0);
    CVideoWnd* pane = cell(0)->videoPane();
    SurfaceWidget* surface = pane->surface();
    auto look = [&] { return lookOf(pane, uid, kListen | kTalk); };
    const PaneLook expected{90, false, {"Talking@3x.bmp", "Audioing@3x.bmp"}, kListen | kTalk};
    ASSERT_TRUE(PicturesArrive(cell(0)));
    cell(0)->OnRotate();
    cell(0)->OnAudio();
    cell(0)->OnTalk();
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return look() == expected; })) << ::testing::PrintToString(look());
    const uint64_t shownBefore = surface->picturesPresented();

    cell(0)->OnSwitchStream();
    ASSERT_EQ(pane->stream(), 0);
    // The other stream plays and its pictures reach the pane (the cameras send one media file on
    // both streams, so they are of the same size).
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return surface->picturesPresented() > shownBefore && Plays(uid); }));
    ASSERT_TRUE(PicturesArrive(cell(0), 3));
    // The new stream's displayer is told the pane's rotation and marks once its first picture has
    // shown, and that start's answer reaches the pane through its mailbox: pictures that came
    // before may still show unturned and unmarked.
    EXPECT_TRUE(frametest::qtWaitUntil([&] { return look() == expected; }))
        << ::testing::PrintToString(look()) << ": the pane does not look as it did before the switch";

    // The next quarter turn continues from there: the picture stands upright again.
    cell(0)->OnRotate();
    EXPECT_TRUE(frametest::qtWaitUntil([&] {
        const PaneLook now = look();
        return now.rotation == 180 && now.upright;
    })) << ::testing::PrintToString(look());
    cell(0)->OnAudio();
    cell(0)->OnTalk();
}

// However often the stream is switched while the pane listens and records, the pane goes on
// turned as it was, with the listening and recording marks over its pictures.
TEST_F(GridWithCameras, RepeatedStreamSwitchesKeepRotationAndTheListenAndRecordMarks)
{
    RecPlan plan = CAppConfig::GetInstance()->CopyRecPlan();
    plan.Enable = false;
    CAppConfig::GetInstance()->StoreRecPlan(plan);
    play(0, 0);
    const std::string uid = m_cameras->uid(0);
    CVideoWnd* pane = cell(0)->videoPane();
    SurfaceWidget* surface = pane->surface();
    auto look = [&] { return lookOf(pane, uid, kListen | kRecording); };
    const PaneLook expected{90, false, {"Talking@3x.bmp", "", "Recording@3x.bmp"}, kListen | kRecording};
    ASSERT_TRUE(PicturesArrive(cell(0)));
    cell(0)->OnRotate();
    cell(0)->OnAudio();
    cell(0)->OnRecord();
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return look() == expected; })) << ::testing::PrintToString(look());

    for (int round = 0; round < 4; ++round) {
        const int stream = pane->stream();
        const uint64_t shownBefore = surface->picturesPresented();
        cell(0)->OnSwitchStream();
        ASSERT_NE(pane->stream(), stream);
        ASSERT_TRUE(frametest::qtWaitUntil([&] { return surface->picturesPresented() > shownBefore && Plays(uid); }));
        ASSERT_TRUE(PicturesArrive(cell(0), 3));
        EXPECT_TRUE(frametest::qtWaitUntil([&] { return look() == expected; }))
            << "switch " << round << ": " << ::testing::PrintToString(look());
    }
    cell(0)->OnRecord();
    cell(0)->OnAudio();
    EXPECT_TRUE(frametest::qtWaitUntil([&] { return (GetPlayStateMask(uid) & (kListen | kRecording)) == 0; }));
}

// One camera is listened to at a time: listening in a second pane ends the first pane's
// listening, and the first pane's mark goes with it.
TEST_F(GridWithCameras, ListeningInASecondPaneEndsTheFirstAndItsMark)
{
    play(0, 0);
    play(1, 1);
    auto listenMark = [&](int position) {
        const QStringList files = cell(position)->videoPane()->surface()->currentOverlays();
        return files.isEmpty() ? QString() : QFileInfo(files.front()).fileName();
    };
    ASSERT_TRUE(PicturesArrive(cell(0)));
    ASSERT_TRUE(PicturesArrive(cell(1)));
    cell(0)->OnAudio();
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return listenMark(0) == QStringLiteral("Talking@3x.bmp"); }));

    cell(1)->OnAudio();
    EXPECT_TRUE(frametest::qtWaitUntil([&] { return listenMark(1) == QStringLiteral("Talking@3x.bmp"); }));
    EXPECT_TRUE(frametest::qtWaitUntil([&] { return listenMark(0).isEmpty(); }))
        << "the first pane still shows listening: " << listenMark(0).toStdString();
    EXPECT_EQ(GetPlayStateMask(m_cameras->uid(0)) & kListen, 0);
    EXPECT_NE(GetPlayStateMask(m_cameras->uid(1)) & kListen, 0);
    cell(1)->OnAudio();
}

TEST_F(GridWithCameras, CloseEndsListeningRecordingAndVideo)
{
    play(0, 0);
    const std::string uid = m_cameras->uid(0);
    VideoFrame* target = cell(0);
    target->OnAudio();
    target->OnRecord();
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return (GetPlayStateMask(uid) & (kListen | kRecording)) == (kListen | kRecording); }));
    std::unique_ptr<QMenu> menu(target->videoPane()->CreateContextMenu());
    EXPECT_FALSE(menu->actions().at(2)->isEnabled()); // OpenAudio while listening
    EXPECT_TRUE(menu->actions().at(3)->isEnabled());  // CloseAudio
    EXPECT_TRUE(menu->actions().at(7)->isEnabled());  // EndRec
    target->OnClose();
    EXPECT_TRUE(target->GetUID().isEmpty());
    EXPECT_FALSE(target->videoPane()->playing());
    EXPECT_TRUE(frametest::qtWaitUntil([&] { return GetPlayStateMask(uid) == 0; }));
    EXPECT_TRUE(frametest::qtWaitUntil([&] { return !target->videoPane()->surface()->hasPicture(); }));
    // The closed cell takes the next device.
    view()->OpenDeviceVideo(m_cameras->quid(1), 1, QPoint());
    EXPECT_EQ(target->GetUID(), m_cameras->quid(1));
    EXPECT_TRUE(PicturesArrive(target));
}

TEST_F(GridWithCameras, ViewCloseDeviceVideoClosesTheCellOfTheDevice)
{
    play(2, 1);
    view()->CloseDeviceVideo(m_cameras->quid(1));
    EXPECT_TRUE(cell(2)->GetUID().isEmpty());
    EXPECT_TRUE(frametest::qtWaitUntil([&] { return !Plays(m_cameras->uid(1)); }));
    // Opened again, the device's pictures come back.
    play(2, 1, 0);
    EXPECT_TRUE(PicturesArrive(cell(2)));
}

// Closing a pane and opening the same camera in it again at once, before the camera has answered
// the stop: the new start follows the stop on the same link, and pictures come again.
TEST_F(GridWithCameras, PaneReopenedAtOnceOnTheSameCameraShowsPicturesAgain)
{
    play(1, 2);
    ASSERT_TRUE(PicturesArrive(cell(1)));
    for (int round = 0; round < 2; ++round) {
        cell(1)->OnClose();
        ASSERT_GE(cell(1)->StartVideo(m_cameras->quid(2), round == 0 ? 1 : 0), 0);
        // Playing again means the stop has been answered and its decoder is gone: what is shown
        // from now on is the new stream's.
        ASSERT_TRUE(frametest::qtWaitUntil([&] { return Plays(m_cameras->uid(2)); })) << "round " << round;
        EXPECT_TRUE(PicturesArrive(cell(1))) << "round " << round;
    }
}

// A picture of the grid with live video in four panes, for a reviewer to look at.
TEST_F(GridWithCameras, ScreenshotOfFourLivePanes)
{
    view()->SetSplitCount(4);
    for (int i = 0; i < 4; ++i)
        play(i, i);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(frametest::qtWaitUntil([&] { return cell(i)->videoPane()->surface()->picturesPainted() > 3; })) << i;
    view()->OnSelectPane(0);
    const QString folder = QStringLiteral(LUMORA_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    const QImage picture = m_grid->frame()->grab().toImage();
    ASSERT_TRUE(picture.save(folder + QStringLiteral("/live-grid-four-panes.png"), "PNG"));
    // Each pane shows a picture, not the background.
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(cell(i)->videoPane()->surface()->currentPicture().isNull()) << i;
}

// ---- The recording plan through the grid's worker --------------------------------------------

TEST_F(GridWithCameras, PlanRecordsAPlayingCellThroughTheGridsWorker)
{
    RecordPlanOptions options;
    auto clock = std::make_shared<lumora::test::PlanTestClock>();
    clock->setTime(1, 10, 0, 0);
    clock->setTick(5000);
    options.clock = clock;
    options.loadPlan = [] {
        RecPlan plan;
        plan.Enable = true;
        plan.days[0] = {true, QStringLiteral("00:00:00"), QStringLiteral("23:59:59")};
        return plan;
    };
    options.openWaitMs = 50;
    options.closedWaitMs = 50;
    CMainFrame* frame = m_grid->frame();
    auto* grid = new CRealTimePlayView(frame, nullptr, options);
    delete frame->installView(CMainFrame::LiveView, grid);
    frame->OnLiveMode();
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return grid->isVisible() && !grid->paneRects().empty(); }));
    const std::string uid = m_cameras->uid(0);
    ASSERT_GE(grid->pane(1)->StartVideo(m_cameras->quid(0), 1), 0);
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return (GetPlayStateMask(uid) & kRecording) != 0; }));
    EXPECT_EQ(grid->pane(1)->planCell().startTick(), std::optional<uint32_t>(5000u));
    // A recording closed before its first key frame leaves no file: let pictures reach it.
    const QDir folder(CAppConfig::GetInstance()->GetRecPath() + QStringLiteral("/") + QString::fromStdString(uid));
    ASSERT_TRUE(frametest::qtWaitUntil([&] {
        const QFileInfoList files = folder.entryInfoList(QDir::Files);
        return files.size() == 1 && files.at(0).size() > 8 * 1024;
    }));
    grid->pane(1)->OnClose();
    EXPECT_TRUE(frametest::qtWaitUntil([&] { return GetPlayStateMask(uid) == 0; }));
    EXPECT_EQ(folder.entryList(QDir::Files).size(), 1);
}

// ---- Stream switch and full screen (a camera that prints its requests) -------------------------

class GridWithLoggingCamera : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_camera = std::make_unique<frametest::Camera>(frametest::uniqueUid("GRIDLOG"), "pw1");
        m_camera->setMedia(GridVideo(SharedCameras::kWidth, SharedCameras::kHeight), SharedCameras::kWidth,
                           SharedCameras::kHeight);
        m_camera->setLogRequests(true);
        ASSERT_TRUE(m_camera->start());
        m_grid = std::make_unique<GridFrame>(std::vector<std::string>{m_camera->uid()});
        ASSERT_TRUE(m_grid->ready());
    }
    void TearDown() override { m_grid.reset(); }

    struct StreamRequest {
        int type;    // stream_type
        bool start;  // cmd_type 1
        int channel; // the stream ("flag")
    };
    // The stream requests the camera has received, in order.
    std::vector<StreamRequest> streamRequests()
    {
        std::vector<StreamRequest> out;
        for (const std::string& line : m_camera->lines()) {
            if (line.rfind("request 3006 ", 0) != 0)
                continue;
            const size_t body = line.find(' ', 13);
            Json::Value root;
            if (body == std::string::npos || !Json::Reader().parse(line.substr(body + 1), root))
                continue;
            const Json::Value request = root["REQUEST_STREAM_CMD_t"];
            out.push_back({request["stream_type"].asInt(), request["cmd_type"].asInt() == 1, request["flag"].asInt()});
        }
        return out;
    }
    bool waitRequests(size_t count)
    {
        return frametest::qtWaitUntil([&] { return streamRequests().size() >= count; });
    }
    // The two stream requests after the first `before` end stream `from`, then start stream `to`.
    void expectSwitch(size_t before, int from, int to)
    {
        ASSERT_TRUE(waitRequests(before + 2));
        const std::vector<StreamRequest> requests = streamRequests();
        EXPECT_FALSE(requests[before].start);
        EXPECT_EQ(requests[before].channel, from);
        EXPECT_TRUE(requests[before + 1].start);
        EXPECT_EQ(requests[before + 1].channel, to);
    }
    VideoFrame* cell(int position) const { return m_grid->view()->pane(position); }
    // Starts the camera's main stream in cell 0 and waits until it plays; its pane.
    CVideoWnd* playInFirstCell()
    {
        const std::string uid = m_camera->uid();
        EXPECT_GE(cell(0)->StartVideo(QString::fromStdString(uid), 1), 0);
        EXPECT_TRUE(frametest::qtWaitUntil([&] { return Plays(uid); }));
        return cell(0)->videoPane();
    }

    std::unique_ptr<frametest::Camera> m_camera;
    std::unique_ptr<GridFrame> m_grid;
};

TEST_F(GridWithLoggingCamera, SwitchingStreamsEndsTheOldStreamFirstAndKeepsRecording)
{
    const std::string uid = m_camera->uid();
    ASSERT_GE(cell(0)->StartVideo(QString::fromStdString(uid), 1), 0);
    ASSERT_TRUE(PicturesArrive(cell(0)));
    cell(0)->OnRecord();
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return (GetPlayStateMask(uid) & kRecording) != 0; }));
    ASSERT_TRUE(waitRequests(1)) << m_camera->lines().size() << " lines";
    const size_t before = streamRequests().size();

    cell(0)->OnSwitchStream();
    EXPECT_EQ(cell(0)->videoPane()->stream(), 0);
    ASSERT_NO_FATAL_FAILURE(expectSwitch(before, 1, 0));
    EXPECT_TRUE(frametest::qtWaitUntil([&] { return (GetPlayStateMask(uid) & (kLive | kRecording)) == (kLive | kRecording); }));
    EXPECT_TRUE(PicturesArrive(cell(0))) << "pictures of the new stream reach the pane";

    // And back to the first stream: it plays again.
    const size_t again = streamRequests().size();
    cell(0)->OnSwitchStream();
    EXPECT_EQ(cell(0)->videoPane()->stream(), 1);
    ASSERT_TRUE(waitRequests(again + 2));
    EXPECT_TRUE(frametest::qtWaitUntil([&] { return Plays(uid); }));
    EXPECT_TRUE(PicturesArrive(cell(0))) << "pictures of the first stream reach the pane again";
}

TEST_F(GridWithLoggingCamera, LeavingFullScreenEndsTheOldStreamAndPutsThePaneBack)
{
    const std::string uid = m_camera->uid();
    CVideoWnd* pane = cell(0)->videoPane();
    ASSERT_GE(cell(0)->StartVideo(QString::fromStdString(uid), 0), 0);
    ASSERT_TRUE(PicturesArrive(cell(0)));
    const QRect inCell = pane->geometry();
    EXPECT_EQ(pane->restoreRect(), inCell);

    QTest::mouseDClick(pane, Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_TRUE(pane->fullScreen());
    EXPECT_TRUE(pane->isWindow());
    EXPECT_TRUE(PicturesArrive(cell(0)));
    const size_t before = streamRequests().size();

    std::unique_ptr<QMenu> menu(pane->CreateContextMenu());
    ASSERT_TRUE(menu->actions().at(12)->isEnabled()); // ExitFullscreen
    menu->actions().at(12)->trigger();
    EXPECT_FALSE(pane->fullScreen());
    EXPECT_FALSE(pane->isWindow());
    EXPECT_EQ(pane->parentWidget(), cell(0));
    EXPECT_EQ(pane->geometry(), inCell);
    EXPECT_EQ(pane->stream(), 1);
    ASSERT_NO_FATAL_FAILURE(expectSwitch(before, 0, 1));
    EXPECT_TRUE(frametest::qtWaitUntil([&] { return Plays(uid); }));
    EXPECT_TRUE(PicturesArrive(cell(0))) << "pictures reach the pane back in its cell";

    // The double-click road back keeps the stream and puts the pane back as well.
    QTest::mouseDClick(pane, Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_TRUE(pane->fullScreen());
    QTest::mouseDClick(pane, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(pane->fullScreen());
    EXPECT_EQ(pane->parentWidget(), cell(0));
    EXPECT_EQ(pane->geometry(), inCell);
    EXPECT_EQ(pane->stream(), 1);
    EXPECT_TRUE(PicturesArrive(cell(0)));
}

// The pane's "Preset" item opens the pane's own preset dialog, made once and kept, for the
// device the pane shows: the dialog asks that device for its presets at every opening, and a
// preset added there lands on that device.
TEST_F(GridWithLoggingCamera, PresetItemOpensThePresetDialogOfThePanesDevice)
{
    const std::string uid = m_camera->uid();
    EXPECT_EQ(cell(0)->videoPane()->presetDialog(), nullptr);
    CVideoWnd* pane = playInFirstCell();
    ASSERT_FALSE(HasFailure());

    std::unique_ptr<QMenu> menu(pane->CreateContextMenu());
    QAction* preset = menu->actions().at(8);
    ASSERT_EQ(preset->text(), LangText("VideoMenu", "Preset"));
    ASSERT_TRUE(preset->isEnabled());
    preset->trigger();
    DevAddPrenstPosDlg* dialog = pane->presetDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->parent(), pane);
    EXPECT_EQ(dialog->deviceUid(), QString::fromStdString(uid));
    EXPECT_TRUE(frametest::qtWaitUntil([&] { return m_camera->requestBodies(commandOf(DeviceCommand::GetPresetPTZ)).size() == 1; }));

    dialog->nameEdit()->setText(QStringLiteral("Door"));
    dialog->OnBnClickedOk();
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return dialog->presetList()->count() == 1; }));
    EXPECT_EQ(dialog->presetList()->item(0)->text(), QStringLiteral("Door"));
    EXPECT_EQ(m_camera->requestBodies(commandOf(DeviceCommand::SetPresetPTZ)).size(), 1u);

    // Hidden and opened again: the same dialog, listing the device's presets afresh.
    dialog->hide();
    std::unique_ptr<QMenu> again(pane->CreateContextMenu());
    again->actions().at(8)->trigger();
    EXPECT_EQ(pane->presetDialog(), dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(frametest::qtWaitUntil([&] { return m_camera->requestBodies(commandOf(DeviceCommand::GetPresetPTZ)).size() == 2; }));
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return dialog->presetList()->count() == 1; }));
    EXPECT_EQ(dialog->presetList()->item(0)->text(), QStringLiteral("Door"));
}

// A preset added or deleted in the pane's preset dialog shows at once in the side panel's list of
// that device: the panel asks the device again.
TEST_F(GridWithLoggingCamera, ThePresetDialogsChangesReachTheSidePanel)
{
    const QString uid = QString::fromStdString(m_camera->uid());
    CVideoWnd* pane = playInFirstCell();
    ASSERT_FALSE(HasFailure());
    auto* panel = m_grid->frame()->findChild<CRTPannelDlg*>();
    ASSERT_NE(panel, nullptr);
    m_grid->frame()->SetCurrentDevice(uid);
    ASSERT_EQ(panel->currentUid(), uid);
    const auto listings = [&] { return m_camera->requestBodies(commandOf(DeviceCommand::GetPresetPTZ)).size(); };
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return listings() == 1; }));
    EXPECT_EQ(panel->presetList()->rowCount(), 0);

    pane->OnPreset();
    DevAddPrenstPosDlg* dialog = pane->presetDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return listings() == 2; }));
    dialog->nameEdit()->setText(QStringLiteral("Door"));
    dialog->OnBnClickedOk();
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return dialog->presetList()->count() == 1; }));
    EXPECT_TRUE(frametest::qtWaitUntil([&] { return panel->presetList()->rowCount() == 1; }))
        << "the side panel still lists " << panel->presetList()->rowCount() << " presets";

    dialog->presetList()->setCurrentRow(0);
    dialog->OnBnClickedDelete();
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return dialog->presetList()->count() == 0; }));
    EXPECT_TRUE(frametest::qtWaitUntil([&] { return panel->presetList()->rowCount() == 0; }));
}

// The pane's colour command opens the pane's own colour page, made once and kept, for the device
// the pane shows; each opening asks that device afresh.
TEST_F(GridWithLoggingCamera, ColourCommandOpensTheColourPageOfThePanesDevice)
{
    const std::string uid = m_camera->uid();
    EXPECT_EQ(cell(0)->videoPane()->colorDialog(), nullptr);
    CVideoWnd* pane = playInFirstCell();
    ASSERT_FALSE(HasFailure());
    Json::Value colours;
    colours["Brightness"] = 77;
    ASSERT_TRUE(m_camera->setDocument("CamCfg.info", colours));

    pane->RunCommand(CVideoWnd::ID_COLOR_ADJUST);
    DevicePageDialog* dialog = pane->colorDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->parent(), pane);
    EXPECT_EQ(dialog->page()->uid(), QString::fromStdString(uid));
    auto* brightness = dialog->page()->findChild<QSlider*>(QStringLiteral("ctl_1190"));
    ASSERT_NE(brightness, nullptr);
    EXPECT_TRUE(frametest::qtWaitUntil([&] { return brightness->value() == 77; }));

    dialog->hide();
    pane->RunCommand(CVideoWnd::ID_COLOR_ADJUST);
    EXPECT_EQ(pane->colorDialog(), dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(frametest::qtWaitUntil([&] { return m_camera->requestBodies(commandOf(DeviceCommand::GetColorSetting)).size() == 2; }));
}

// The pane's menu offers the colour page, and its face items start and stop the camera's face
// pictures, each enabled by the play-state bit: no item of the menu does nothing.
TEST_F(GridWithLoggingCamera, ColourAndFaceItemsOfThePaneMenuDoWhatTheySay)
{
    const std::string uid = m_camera->uid();
    CVideoWnd* pane = playInFirstCell();
    ASSERT_FALSE(HasFailure());
    auto action = [&](QMenu& menu, int id) -> QAction* {
        for (QAction* a : menu.actions())
            if (a->data().toInt() == id)
                return a;
        return nullptr;
    };

    std::unique_ptr<QMenu> menu(pane->CreateContextMenu());
    QAction* colour = action(*menu, CVideoWnd::ID_COLOR_ADJUST);
    ASSERT_NE(colour, nullptr);
    EXPECT_TRUE(colour->isEnabled());
    colour->trigger();
    ASSERT_NE(pane->colorDialog(), nullptr);
    EXPECT_TRUE(pane->colorDialog()->isVisible());
    pane->colorDialog()->hide();

    ASSERT_TRUE(action(*menu, CVideoWnd::ID_OPEN_FACE)->isEnabled());
    EXPECT_FALSE(action(*menu, CVideoWnd::ID_CLOSE_FACE)->isEnabled());
    action(*menu, CVideoWnd::ID_OPEN_FACE)->trigger();
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return (GetPlayStateMask(uid) & 0x08) != 0; }));
    std::unique_ptr<QMenu> started(pane->CreateContextMenu());
    EXPECT_FALSE(action(*started, CVideoWnd::ID_OPEN_FACE)->isEnabled());
    ASSERT_TRUE(action(*started, CVideoWnd::ID_CLOSE_FACE)->isEnabled());
    action(*started, CVideoWnd::ID_CLOSE_FACE)->trigger();
    EXPECT_TRUE(frametest::qtWaitUntil([&] { return (GetPlayStateMask(uid) & 0x08) == 0; }));
}

// ---- A camera lost and back

// One camera, lost and back, playing in the first pane of a grid. The camera's silence is taken
// for its loss after 1.5 s instead of the protocol's 6 s.
class GridLostCamera : public ::testing::Test {
protected:
    void SetUp() override
    {
        frametest::restartSdkWithLinkTimeout(1500);
        m_video = GridVideo(SharedCameras::kWidth, SharedCameras::kHeight);
        ASSERT_FALSE(m_video.empty());
        uid = frametest::uniqueUid("GRIDLOST");
        camera = startCamera();
        ASSERT_NE(camera, nullptr);
        grid = std::make_unique<GridFrame>(std::vector<std::string>{uid});
        ASSERT_TRUE(grid->ready());
        cell = grid->view()->pane(0);
        ASSERT_GE(cell->StartVideo(QString::fromStdString(uid), 1), 0);
        ASSERT_TRUE(frametest::qtWaitUntil([&] { return Plays(uid); }));
        ASSERT_TRUE(PicturesArrive(cell));
        pane = cell->videoPane();
        caption = pane->findChild<QLabel*>(QStringLiteral("OfflineCaption"));
        ASSERT_NE(caption, nullptr);
    }

    void TearDown() override
    {
        // The SDK restarts while no main frame exists.
        grid.reset();
        camera.reset();
        frametest::restartSdkWithLinkTimeout(0);
    }

    // The camera started again, with the password it was stored with or another one (a reset).
    std::unique_ptr<frametest::Camera> startCamera(const std::string& password = "pw1")
    {
        auto started = std::make_unique<frametest::Camera>(uid, password);
        started->setMedia(m_video, SharedCameras::kWidth, SharedCameras::kHeight);
        return started->start() ? std::move(started) : nullptr;
    }

    // The camera vanishes while the pane shows it and comes back with another password: the
    // library's login of it again is refused, and it marks the stream as dropped.
    void loseAndRefuse()
    {
        camera->kill();
        ASSERT_TRUE(frametest::qtWaitUntil([&] { return pane->offlineShown(); }, 60000)) << "no sign of the loss";
        camera = startCamera("reset");
        ASSERT_NE(camera, nullptr);
        frametest::advanceSdkClock(60000);
        ASSERT_TRUE(frametest::qtWaitUntil([&] { return (GetPlayStateMask(uid) & kDropped) != 0; }, 60000))
            << "the login was not refused";
    }

    CDevTreeView* devTree() const { return grid->frame()->devTreePane(); }
    QTreeWidgetItem* node() const { return devTree()->tree()->findDevice(QString::fromStdString(uid)); }

    std::string uid;
    std::unique_ptr<frametest::Camera> camera;
    std::unique_ptr<GridFrame> grid;
    VideoFrame* cell = nullptr;
    CVideoWnd* pane = nullptr;
    QLabel* caption = nullptr;

private:
    std::string m_video;
};

// A lost camera's pane says it is offline and reconnecting over its last picture, and clears that
// once the camera's video is back.
TEST_F(GridLostCamera, ThePaneSaysOfflineUntilItsVideoIsBack)
{
    EXPECT_FALSE(pane->offlineShown());

    camera->kill();
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return pane->offlineShown(); }, 60000)) << "no sign of the loss";
    EXPECT_EQ(caption->text(), LangText("VideoWnd", "Offline"));
    EXPECT_TRUE(pane->surface()->hasPicture()) << "the last picture stays under the caption";

    camera = startCamera();
    ASSERT_NE(camera, nullptr);
    // The SDK logs a lost device in again only seconds after the loss: its clock is moved past
    // that pause instead of waiting it out.
    frametest::advanceSdkClock(60000);
    EXPECT_TRUE(PicturesArrive(cell, 5, 60000)) << "the video did not come back";
    EXPECT_TRUE(frametest::qtWaitUntil([&] { return !pane->offlineShown(); })) << "the caption stayed";
}

// A camera back from a restart that does not answer its first stream request (busy after its
// boot): the pane says it is online and waiting for its pictures, not that it is offline, and
// the pictures come once the camera answers the library's next request.
TEST_F(GridLostCamera, ThePaneSaysTheCameraIsBackWhileItsPicturesAreAskedForAgain)
{
    camera->kill();
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return pane->offlineShown(); }, 60000)) << "no sign of the loss";
    camera = startCamera();
    ASSERT_NE(camera, nullptr);
    const int streamCommand = devicecommands::commandOf(DeviceCommand::Stream);
    ASSERT_TRUE(camera->mute({streamCommand}));
    frametest::advanceSdkClock(60000);
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return LoginState(uid) == 1; }, 60000)) << "not logged in again";
    EXPECT_TRUE(frametest::qtWaitUntil([&] { return caption->text() == LangText("VideoWnd", "WaitPictures"); }))
        << caption->text().toStdString();
    EXPECT_TRUE(pane->offlineShown());

    // The camera answers again: the library's next try, after the unanswered one's time-out,
    // brings the pictures and the caption goes.
    ASSERT_TRUE(camera->mute({}));
    frametest::advanceSdkClock(devicecommands::kDefaultTimeoutMs + 1000);
    EXPECT_TRUE(PicturesArrive(cell, 5, 60000)) << "the video did not come back";
    EXPECT_TRUE(frametest::qtWaitUntil([&] { return !pane->offlineShown(); })) << "the caption stayed";
}

// A camera that comes back with another password refuses the library's login of it, and the
// library tries no more: the pane and the device tree say that the camera refused its password,
// not that it is reconnecting, and the tree offers to log it in again.
TEST_F(GridLostCamera, APasswordRefusedOnItsReturnIsSaidInThePaneAndTheTree)
{
    ASSERT_NO_FATAL_FAILURE(loseAndRefuse());
    const QString refused = LangText("VideoWnd", "PasswordRefused");
    ASSERT_FALSE(refused.isEmpty());
    EXPECT_TRUE(frametest::qtWaitUntil([&] { return caption->text() == refused; }, 20000)) << caption->text().toStdString();
    EXPECT_TRUE(pane->offlineShown());
    EXPECT_TRUE(pane->surface()->hasPicture()) << "the last picture stays under the caption";
    // The grid's periodic look at the panes keeps it.
    pane->RefreshLinkState();
    EXPECT_EQ(caption->text().toStdString(), refused.toStdString());

    QTreeWidgetItem* device = node();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(CViewTree::image(device), CViewTree::Refused);
    EXPECT_EQ(CViewTree::loggedIn(device), 0);
    EXPECT_EQ(device->toolTip(0).toStdString(), LangText("DevTree", "PARefused").toStdString());
    devTree()->tree()->setCurrentItem(device);
    EXPECT_TRUE(devTree()->IsCommandEnabled(CDevTreeView::ID_DEV_RELOGIN));
}

// After a refused password, with the camera's password right again, "Log in again" on the
// camera's menu brings the pictures back to the pane that lost them, as the library's own
// reconnection does.
TEST_F(GridLostCamera, LogInAgainAfterARefusedPasswordBringsThePicturesBack)
{
    ASSERT_NO_FATAL_FAILURE(loseAndRefuse());
    camera->kill();
    camera = startCamera();
    ASSERT_NE(camera, nullptr);

    devTree()->tree()->setCurrentItem(node());
    std::unique_ptr<QMenu> menu(devTree()->CreateContextMenu());
    QAction* relogin = nullptr;
    for (QAction* action : menu->actions())
        if (action->data().toInt() == CDevTreeView::ID_DEV_RELOGIN)
            relogin = action;
    ASSERT_NE(relogin, nullptr);
    ASSERT_TRUE(relogin->isEnabled());
    relogin->trigger();
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return CViewTree::image(node()) == CViewTree::Online; }, 60000))
        << "not logged in again";

    EXPECT_TRUE(PicturesArrive(cell, 5, 20000)) << "the pictures did not come back";
    EXPECT_TRUE(frametest::qtWaitUntil([&] { return !pane->offlineShown(); }, 20000)) << caption->text().toStdString();
}

// A camera reached only through the rendezvous server's relay has no path for video: the pane
// says so at once instead of staying empty.
TEST(GridRelayedCamera, ThePaneSaysTheCamerasPathCarriesNoVideo)
{
    frametest::Camera camera(frametest::relayedUid(), "pw1");
    ASSERT_TRUE(camera.start());
    GridFrame grid({camera.uid()});
    ASSERT_TRUE(grid.ready());
    VideoFrame* cell = grid.view()->pane(0);
    EXPECT_EQ(cell->StartVideo(QString::fromStdString(camera.uid()), 1), kLumoraNoMediaPath);
    CVideoWnd* pane = cell->videoPane();
    auto* caption = pane->findChild<QLabel*>(QStringLiteral("OfflineCaption"));
    ASSERT_NE(caption, nullptr);
    EXPECT_TRUE(caption->isVisibleTo(pane));
    EXPECT_FALSE(LangText("VideoWnd", "NoMediaPath").isEmpty());
    EXPECT_EQ(caption->text(), LangText("VideoWnd", "NoMediaPath"));
    EXPECT_EQ(caption->geometry(), pane->rect());
    EXPECT_EQ(GetPlayStateMask(camera.uid()), 0);
}

} // namespace
