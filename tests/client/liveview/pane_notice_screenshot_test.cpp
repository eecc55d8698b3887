// Pictures of a live pane that tells its user what became of a recording, in English and Chinese,
// under a real X server: the recording stopped because the disk filled. Pictures land in
// <build>/screenshots.
#include "CAppConfig.h"
#include "CaseName.h"
#include "LangText.h"
#include "LiveGridSupport.h"
#include "ScreenshotSupport.h"
#include "TestMounts.h"
#include "libLumora.h"
#include "liveview/CGMFCToolBar.h"
#include "liveview/CVideoWnd.h"
#include "liveview/VideoFrame.h"

#include <QAction>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace gridtest;

namespace {

// Each instance runs with one screenshot language: GetParam().file is the language file handed to
// GridFrame, and GetParam().name ends the saved picture's file name.
class PaneNoticeScreenshots : public ::testing::TestWithParam<clienttest::ScreenshotLanguage> {};

TEST_P(PaneNoticeScreenshots, RecordingStoppedOnAFullDisk)
{
    QTemporaryDir scratch;
    const QString point = scratch.filePath(QStringLiteral("small"));
    ASSERT_TRUE(QDir().mkpath(point));
    // Recording is pointed at this small mount so that it fills up. When the mount cannot be made,
    // the test is skipped rather than failed, and why() gives the reason.
    sharetest::SmallDisk disk(point, 256 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "skipped: " << disk.why();
    const std::string video = GridVideo(SharedCameras::kWidth, SharedCameras::kHeight);
    ASSERT_FALSE(video.empty());
    const std::string uid = frametest::uniqueUid("NOTICE");
    frametest::Camera camera(uid, "pw1");
    camera.setMedia(video, SharedCameras::kWidth, SharedCameras::kHeight);
    ASSERT_TRUE(camera.start());
    GridFrame grid({uid}, QString::fromLatin1(GetParam().file), true);
    ASSERT_TRUE(grid.ready());
    // The record path is set in both the profile and SetRecPath, so the recording lands on the
    // small disk.
    CAppConfig::GetInstance()->WriteProfileString(QStringLiteral("PathSetting"), QStringLiteral("RecPath"), point);
    SetRecPath(point.toStdString());
    grid.view()->SetSplitCount(1);
    VideoFrame* cell = grid.view()->pane(0);
    // A negative return from StartVideo means the stream did not start.
    ASSERT_GE(cell->StartVideo(QString::fromStdString(uid), 1), 0);
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return Plays(uid); }));
    ASSERT_TRUE(PicturesArrive(cell));
    // The toolbar is refreshed for the now-playing stream before its record command is triggered.
    cell->OnUpdateToolbar();
    cell->toolBar()->command(VideoFrame::ID_RECORD)->trigger();
    CVideoWnd* pane = cell->videoPane();
    // The notice appears only after the disk has filled, so the wait is allowed 30000 here.
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return !pane->noticeText().isEmpty(); }, 30000));
    // Only the translated text before the first '%' is compared, because the rest is filled in at
    // run time. For example, "Disk full: %1" is cut to "Disk full: ".
    EXPECT_TRUE(pane->noticeText().startsWith(LangText("VideoWnd", "RecDiskFull").section(QLatin1Char('%'), 0, 0)));
    // Three more pictures are awaited so that the screenshot shows live video under the notice.
    ASSERT_TRUE(PicturesArrive(cell, 3));
    const QString file = clienttest::SaveScreenshot(grid.frame(), QStringLiteral("pane-recording-disk-full-%1").arg(QLatin1String(GetParam().name)));
    ASSERT_FALSE(file.isEmpty());
    EXPECT_FALSE(QImage(file).isNull());
    StopRecordFile(uid, 0);
}

INSTANTIATE_TEST_SUITE_P(Languages, PaneNoticeScreenshots, clienttest::ScreenshotLanguages(), lumora::test::CaseName{});

} // namespace
