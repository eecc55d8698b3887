// The playback view against a camera's SD card and the SDK's local player: a recording played by
// a double-click, paused, resumed and moved with the slider while its position follows
// GetPlayPts; a second recording asked for while one plays; a late end answer that must not end
// the next playback; a local AVI recording opened from the file tree; and the view's own parts
// (layout, buttons, menu, the black video frame and its right-click).
#include "CaseName.h"
#include "PlaybackFixture.h"

#include "CRecViewTree.h"
#include "DevTreeView.h"
#include "ViewTree.h"
#include "FileTreeCtrl.h"
#include "FileTreeView.h"
#include "MainFrame.h"
#include "liveview/CDevRecTreeView.h"
#include "liveview/CHisPlayView.h"
#include "liveview/CRecVideoWnd.h"
#include "liveview/SurfaceWidget.h"
#include "LangText.h"
#include "CAppConfig.h"
#include "liveview/CVideoWnd.h"
#include "TestMounts.h"
#include "libLumora.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidgetItem>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <json/json.h>
#include <memory>

using namespace playbacktest;
using playbacktest::qtWaitUntil;

namespace {

// Double-clicks a file of the clip's hour in the record pane.
void doubleClickClip(PlaybackSession& session, const QString& uid, const char* name)
{
    QTreeWidgetItem* file = session.selectClipFile(uid, name);
    ASSERT_NE(file, nullptr);
    CRecViewTree* tree = session.pane()->tree();
    tree->scrollToItem(file);
    const QPoint at = tree->visualItemRect(file).center();
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

class RemotePlayback : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_session.ready()); }
    CHisPlayView* view() { return m_session.view(); }
    QString uid() { return m_session.camera(0).quid(); }
    frametest::Camera& cam() { return m_session.camera(0).camera(); }
    uint64_t pictures() { return view()->videoFrame()->picturesPresented(); }

    // Double-clicks a file of the clip's hour.
    void doubleClick(const char* name) { doubleClickClip(m_session, uid(), name); }

    PlaybackSession m_session{1, "PLAY"};
};

TEST_F(RemotePlayback, DoubleClickPlaysPauseResumeAndSeek)
{
    doubleClick(kClip);
    EXPECT_EQ(view()->deviceUid(), uid());
    EXPECT_EQ(view()->currentFile(), clipHourFile(kClip));
    EXPECT_EQ(view()->playMode(), CHisPlayView::RemoteMode);
    EXPECT_EQ(view()->slider()->maximum(), 10); // from the name: 08:00:00 to 08:00:10
    ASSERT_TRUE(qtWaitUntil([&] { return pictures() >= 5 && view()->timerActive(); }));
    EXPECT_EQ(view()->timerInterval(), 20);
    EXPECT_EQ(recordOpDocuments(cam()).front(),
              "{\"op\":0,\"p\":\"" + clipHourFile(kClip) + "\",\"sh\":0,\"si\":0,\"sl\":0,\"t\":\"" + uid().toStdString() + "\"}\n");

    // Pause and resume send the same document; the button shows the state.
    view()->OnPlayPause();
    EXPECT_TRUE(view()->paused());
    EXPECT_EQ(view()->playBitmap(), CHisPlayView::kBitmapPaused);
    view()->OnPlayPause();
    EXPECT_FALSE(view()->paused());
    EXPECT_EQ(view()->playBitmap(), CHisPlayView::kBitmapPlaying);
    ASSERT_TRUE(qtWaitUntil([&] { return recordOps(cam()) == std::vector<int>{0, 20, 20}; }));
    const std::vector<std::string> docs = recordOpDocuments(cam());
    EXPECT_EQ(docs[1], docs[2]);
    EXPECT_EQ(parseDocument(docs[1])["p"].asString(), clipHourFile(kClip));

    // A seek to 6 s: the device jumps there, the position follows its time stamps forward.
    view()->OnHScroll(6);
    ASSERT_TRUE(qtWaitUntil([&] { return recordOps(cam()).size() == 4; }));
    EXPECT_EQ(parseDocument(recordOpDocuments(cam())[3])["stm"].asUInt64(), 6000000u);
    ASSERT_TRUE(qtWaitUntil([&] { return GetPlayPts(uid().toStdString()) >= 6000000 && view()->position() >= 6; }));
    EXPECT_EQ(view()->slider()->value(), static_cast<int>(view()->position()));

    // Keyboard moves report 0: the slider's own position is sought. The handle follows the
    // device back.
    view()->OnPlayPause();
    ASSERT_TRUE(qtWaitUntil([&] { return recordOps(cam()).size() == 5; }));
    view()->slider()->setValue(2);
    view()->OnHScroll(0);
    // (Sought while paused: the device also runs for the picture of 2 s.)
    ASSERT_TRUE(qtWaitUntil([&] { return recordOps(cam()).size() >= 6; }));
    EXPECT_EQ(parseDocument(recordOpDocuments(cam())[5])["stm"].asUInt64(), 2000000u);
    view()->OnPlayPause();
    ASSERT_TRUE(qtWaitUntil([&] { return view()->position() >= 2 && view()->position() < 6 && view()->slider()->value() < 6; }))
        << "position " << view()->position() << " handle " << view()->slider()->value();
    EXPECT_EQ(view()->slider()->value(), static_cast<int>(view()->position()));

    // Close: the device is told to end; once it has answered the view is idle and black.
    view()->closeButton()->click();
    EXPECT_EQ(view()->position(), 0u);
    ASSERT_TRUE(qtWaitUntil([&] { return view()->currentFile().empty(); }));
    EXPECT_EQ(recordOps(cam()).back(), 6);
}

// A recording played to its last picture ends its playback: the handle and the label stand at the
// end, the device's record stream is ended, and the record tree may play and download again.
// A seek while paused moves the picture, the slider and the time label at once; the playback
// stays paused there and plays on from there.
TEST_F(RemotePlayback, ASeekWhilePausedMovesThePictureTheSliderAndTheLabelAtOnce)
{
    doubleClick(kClip);
    ASSERT_TRUE(qtWaitUntil([&] { return pictures() >= 5 && view()->timerActive(); }));
    view()->OnPlayPause();
    ASSERT_TRUE(qtWaitUntil([&] { return recordOps(cam()) == std::vector<int>{0, 20}; }));
    ASSERT_LT(GetPlayPts(uid().toStdString()), 6000000);

    const uint64_t shown = pictures();
    view()->OnHScroll(6);
    EXPECT_EQ(view()->slider()->value(), 6);
    EXPECT_EQ(view()->timeLabel()->text(), "0:06 / 0:10");
    EXPECT_TRUE(view()->paused());
    EXPECT_EQ(view()->playBitmap(), CHisPlayView::kBitmapPaused);
    // The device runs for the picture of 6 s, then is paused again.
    ASSERT_TRUE(qtWaitUntil([&] { return pictures() > shown && GetPlayPts(uid().toStdString()) >= 6000000; }));
    ASSERT_TRUE(qtWaitUntil([&] { return recordOps(cam()) == std::vector<int>{0, 20, 8, 20, 20}; }));
    EXPECT_EQ(parseDocument(recordOpDocuments(cam())[2])["stm"].asUInt64(), 6000000u);

    // The position timer leaves the slider and the label where the seek put them.
    QTimer* timer = nullptr;
    for (QTimer* t : view()->findChildren<QTimer*>())
        if (t->isActive() && t->interval() == view()->timerInterval())
            timer = t;
    ASSERT_NE(timer, nullptr);
    QSignalSpy ticks(timer, &QTimer::timeout);
    ASSERT_TRUE(qtWaitUntil([&] { return ticks.size() >= 3; }));
    EXPECT_EQ(view()->slider()->value(), 6);
    EXPECT_EQ(view()->timeLabel()->text(), "0:06 / 0:10");
    EXPECT_TRUE(view()->paused());

    // Play goes on from there.
    view()->OnPlayPause();
    EXPECT_FALSE(view()->paused());
    ASSERT_TRUE(qtWaitUntil([&] { return view()->position() >= 7; }));
    EXPECT_EQ(recordOps(cam()), (std::vector<int>{0, 20, 8, 20, 20, 20}));
}

// The device's link-lost message during a playback: the view shows stopped at once, whatever the
// library does with its play state, and Play asks for the recording again.
TEST_F(RemotePlayback, ALostLinkStopsThePlaybackAndPlayAsksForItAgain)
{
    doubleClick(kClip);
    ASSERT_TRUE(qtWaitUntil([&] { return pictures() >= 5 && view()->timerActive(); }));
    ASSERT_TRUE(cam().holdRecords(0)); // the clip cannot end by itself meanwhile
    m_session.frame()->OnDeviceMessage(1, uid().toStdString(), "", "", 0, 0);
    ASSERT_TRUE(qtWaitUntil([&] { return view()->currentFile().empty(); })) << "the view still plays";
    EXPECT_FALSE(view()->timerActive());
    EXPECT_EQ(view()->playBitmap(), CHisPlayView::kBitmapPaused) << "the button offers play";
    EXPECT_EQ(view()->position(), 0u);
    EXPECT_FALSE(view()->videoFrame()->hasPicture());
    EXPECT_FALSE(view()->startPending());

    // Another device's loss changes nothing; Play asks this device for the same recording.
    ASSERT_TRUE(cam().holdRecords(-1));
    view()->OnPlayPause();
    EXPECT_EQ(view()->currentFile(), clipHourFile(kClip));
    EXPECT_EQ(view()->playBitmap(), CHisPlayView::kBitmapPlaying);
    ASSERT_TRUE(qtWaitUntil([&] { return recordOps(cam()) == std::vector<int>{0, 0}; }));
    m_session.frame()->OnDeviceMessage(1, "OTHERCAMERA", "", "", 0, 0);
    const uint64_t shown = pictures();
    ASSERT_TRUE(qtWaitUntil([&] { return pictures() > shown + 3 && view()->timerActive(); }));
    EXPECT_EQ(view()->currentFile(), clipHourFile(kClip));
}

TEST_F(RemotePlayback, AClipPlayedToItsEndEndsItsPlayback)
{
    doubleClick(kClip);
    ASSERT_TRUE(qtWaitUntil([&] { return pictures() >= 3 && view()->timerActive(); }));
    EXPECT_EQ(view()->timeLabel()->text(), QStringLiteral("0:00 / 0:10"));
    view()->OnHScroll(7);
    ASSERT_TRUE(qtWaitUntil([&] { return view()->currentFile().empty(); }))
        << "position " << view()->position() << " ops " << recordOps(cam()).size();
    EXPECT_FALSE(view()->timerActive());
    EXPECT_EQ(recordOps(cam()), (std::vector<int>{0, 8, 6}));
    EXPECT_EQ(view()->slider()->value(), view()->slider()->maximum());
    EXPECT_EQ(view()->timeLabel()->text(), QStringLiteral("0:10 / 0:10"));
    EXPECT_EQ(GetPlayStateMask(uid().toStdString()) & 0x10, 0);
    EXPECT_TRUE(m_session.pane()->IsCommandEnabled(CDevRecTreeView::ID_REC_PLAY));
    EXPECT_TRUE(m_session.pane()->IsCommandEnabled(CDevRecTreeView::ID_REC_DLOAD));
    EXPECT_FALSE(m_session.pane()->IsCommandEnabled(CDevRecTreeView::ID_REC_END_DLOAD));
    // Close after the end asks the device nothing more.
    view()->closeButton()->click();
    EXPECT_EQ(recordOps(cam()).size(), 3u);
}

// A click on the slider's groove moves a short way, in proportion to the clip: on a 10-s clip one
// second, not to its end.
TEST_F(RemotePlayback, AClickOnTheSliderMovesAShortWay)
{
    doubleClick(kClip);
    ASSERT_TRUE(qtWaitUntil([&] { return pictures() >= 3 && view()->timerActive(); }));
    ASSERT_TRUE(cam().holdRecords(0)); // the clip stays where the click leaves it
    QSlider* slider = view()->slider();
    ASSERT_EQ(slider->maximum(), 10);
    EXPECT_EQ(slider->pageStep(), 1);
    const int before = slider->value();
    ASSERT_LT(before, 5);
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, QPoint(slider->width() - 3, slider->height() / 2));
    EXPECT_EQ(slider->value(), before + 1);
    EXPECT_EQ(view()->position(), static_cast<uint32_t>(before + 1));
    EXPECT_EQ(view()->currentFile(), clipHourFile(kClip)) << "the clip ended";
    ASSERT_TRUE(cam().holdRecords(-1));
}

// The camera whose clip is shown is deleted, while the clip plays and after it has played out:
// nothing of the clip stays, neither its length and position in the label nor the slider's range.
TEST_F(RemotePlayback, ADeletedCamerasClipLeavesNoLengthOrPosition)
{
    for (const bool playedOut : {false, true}) {
        SCOPED_TRACE(playedOut ? "played out" : "playing");
        // (The record pane lets go of a deleted camera: the view is asked directly.)
        m_session.frame()->PlayRemoteRecord(uid(), QString::fromStdString(clipHourFile(kClip)), 10);
        ASSERT_TRUE(qtWaitUntil([&] { return pictures() >= 3 && view()->timerActive(); }));
        if (playedOut) {
            view()->OnHScroll(8);
            ASSERT_TRUE(qtWaitUntil([&] { return view()->currentFile().empty(); }));
            ASSERT_EQ(view()->timeLabel()->text(), QStringLiteral("0:10 / 0:10"));
        }
        m_session.frame()->OnDeviceDeleted(uid());
        EXPECT_TRUE(view()->currentFile().empty());
        EXPECT_TRUE(view()->timeLabel()->text().isEmpty()) << view()->timeLabel()->text().toStdString();
        EXPECT_EQ(view()->slider()->maximum(), 0);
        EXPECT_EQ(view()->slider()->value(), 0);
        EXPECT_EQ(view()->position(), 0u);
        // The camera is still logged in (only the view was told): its clip plays again.
        ASSERT_TRUE(qtWaitUntil([&] { return (GetPlayStateMask(uid().toStdString()) & 0x10) == 0; }));
    }
}

// A camera reached only through the rendezvous server's relay has no path for its recordings: the
// view says so in either language and does not show a playback.
TEST(RelayedPlayback, ARecordingThePathCannotCarryIsRefusedWithAWord)
{
    frametest::DataFolder data(QStringLiteral("EN_LAN"), true);
    frametest::Camera camera(frametest::relayedUid(), "pw1");
    ASSERT_TRUE(camera.start());
    auto login = std::make_shared<std::atomic<int>>(1);
    LoginDev(camera.uid(), "pw1", [login](int, int status, std::string, std::string, char*, int) { login->store(status); });
    ASSERT_TRUE(qtWaitUntil([&] { return login->load() != 1; }, 60000));
    ASSERT_EQ(login->load(), 0);

    CHisPlayView view;
    view.resize(640, 480);
    for (const char* language : {"EN_LAN", "CN_LAN"}) {
        SCOPED_TRACE(language);
        data.setLanguage(QString::fromLatin1(language));
        view.PlayRemoteRecord(QString::fromStdString(camera.uid()), QStringLiteral("/mnt/s0/media/sensor0/20261211/08/080000-080010.h264"), 10);
        EXPECT_TRUE(view.currentFile().empty());
        EXPECT_EQ(view.playBitmap(), CHisPlayView::kBitmapPaused) << "the button shows play";
        EXPECT_FALSE(view.timerActive());
        EXPECT_EQ(view.timeLabel()->text(), "0:00 / 0:00");
        EXPECT_TRUE(view.messageLabel()->isVisibleTo(&view));
        EXPECT_FALSE(view.messageLabel()->text().isEmpty());
        EXPECT_EQ(view.messageLabel()->text(), LangText("VideoWnd", "NoMediaPath"));
        EXPECT_EQ(GetPlayStateMask(camera.uid()), 0);
        QCoreApplication::processEvents();
        EXPECT_TRUE(view.currentFile().empty()) << "no answer comes later";
    }
    view.StopPlay();
    EXPECT_FALSE(view.messageLabel()->isVisibleTo(&view));
    LogoutDev(camera.uid());
}

// A start the library could not send (here a request larger than the link carries) is told as a
// failure, not as a path that cannot carry video nor as an offline camera, in either language; and
// no time-out of it comes later to start the position timer of the idle view.
TEST(UnsentPlayback, AStartThatWasNotSentIsToldAndNeverAnsweredLater)
{
    frametest::DataFolder data(QStringLiteral("EN_LAN"), true);
    frametest::Camera camera(frametest::uniqueUid("UNSENT"), "pw1");
    ASSERT_TRUE(camera.start());
    auto login = std::make_shared<std::atomic<int>>(1);
    LoginDev(camera.uid(), "pw1", [login](int, int status, std::string, std::string, char*, int) { login->store(status); });
    ASSERT_TRUE(qtWaitUntil([&] { return login->load() != 1; }, 60000));
    ASSERT_EQ(login->load(), 0);

    // Longer than the largest message of a libTovel link (1 MiB).
    const QString tooLong = QStringLiteral("/mnt/s0/media/sensor0/20261211/08/") + QString(1100 * 1024, QLatin1Char('x'));
    CHisPlayView view;
    view.resize(640, 480);
    for (const char* language : {"EN_LAN", "CN_LAN"}) {
        SCOPED_TRACE(language);
        data.setLanguage(QString::fromLatin1(language));
        view.PlayRemoteRecord(QString::fromStdString(camera.uid()), tooLong, 10);
        EXPECT_TRUE(view.currentFile().empty());
        EXPECT_EQ(view.playBitmap(), CHisPlayView::kBitmapPaused) << "the button shows play";
        EXPECT_FALSE(view.timerActive());
        EXPECT_TRUE(view.messageLabel()->isVisibleTo(&view));
        EXPECT_FALSE(LangText("Common", "Fail").isEmpty());
        EXPECT_EQ(view.messageLabel()->text(), LangText("Common", "Fail"));
    }

    // Every request's time-out passes; a request the camera leaves unanswered shows when the
    // library has swept them.
    const int timezone = 1402;
    ASSERT_TRUE(camera.mute({timezone}));
    auto probe = std::make_shared<std::atomic<int>>(1);
    ASSERT_GE(GetTimezone(camera.uid(), [probe](int, int result, std::string, std::string, char*, int) { probe->store(result); }), 0);
    ASSERT_TRUE(qtWaitUntil([&] { return camera.requestBodies(timezone).size() == 1; }));
    frametest::advanceSdkClock(25000);
    ASSERT_TRUE(qtWaitUntil([&] { return probe->load() != 1; }, 20000));
    EXPECT_EQ(probe->load(), -1);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(view.timerActive()) << "an answer of the unsent start came";
    EXPECT_TRUE(view.currentFile().empty());
    EXPECT_EQ(GetPlayStateMask(camera.uid()) & 0x10, 0);
    camera.mute({});
    LogoutDev(camera.uid());
}

// A camera that is not logged in (offline, or still connecting) refuses the playback at once and
// nothing answers later: the view says so and does not show a playback.
TEST(OfflinePlayback, ARecordingOfACameraNotLoggedInIsRefusedWithAWord)
{
    frametest::DataFolder data(QStringLiteral("EN_LAN"), true);
    const QString uid = QString::fromStdString(frametest::uniqueUid("GONE"));
    CHisPlayView view;
    view.resize(640, 480);
    view.PlayRemoteRecord(uid, QStringLiteral("/mnt/s0/media/sensor0/20261211/08/080000-080010.h264"), 10);
    EXPECT_TRUE(view.currentFile().empty());
    EXPECT_EQ(view.playBitmap(), CHisPlayView::kBitmapPaused) << "the button shows play";
    EXPECT_FALSE(view.timerActive());
    EXPECT_TRUE(view.messageLabel()->isVisibleTo(&view));
    EXPECT_FALSE(LangText("Common", "DevOffline").isEmpty());
    EXPECT_EQ(view.messageLabel()->text(), LangText("Common", "DevOffline"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.currentFile().empty()) << "no answer comes later";
}

// The frame with one camera whose silence the SDK takes for its loss after 1.5 s (the SDK is
// restarted so before the frame exists): the words the view says about a camera that is lost or
// deleted.
class LostCameraPlayback : public ::testing::Test {
protected:
    void SetUp() override
    {
        frametest::restartSdkWithLinkTimeout(1500);
        m_session = std::make_unique<PlaybackSession>(1, "LOST");
        ASSERT_TRUE(m_session->ready());
    }
    void TearDown() override
    {
        m_session.reset();
        frametest::restartSdkWithLinkTimeout(0);
    }
    CHisPlayView* view() { return m_session->view(); }
    QString uid() { return m_session->camera(0).quid(); }
    frametest::Camera& cam() { return m_session->camera(0).camera(); }
    bool loggedIn()
    {
        QTreeWidgetItem* node = m_session->frame()->devTreePane()->tree()->findDevice(uid());
        return node != nullptr && CViewTree::loggedIn(node) == 1;
    }
    bool wordShown(const QString& text)
    {
        return view()->messageLabel()->isVisibleTo(view()) && view()->messageLabel()->text() == text;
    }
    std::string word() { return view()->messageLabel()->isVisibleTo(view()) ? view()->messageLabel()->text().toStdString() : "(none)"; }

    std::unique_ptr<PlaybackSession> m_session;
};

// The camera vanishes while its clip plays: the playback ends and the view says the link was
// lost; Play while the camera is still away says it is offline.
TEST_F(LostCameraPlayback, AClipWhoseLinkIsLostEndsWithAWord)
{
    doubleClickClip(*m_session, uid(), kClip);
    ASSERT_TRUE(qtWaitUntil([&] { return view()->videoFrame()->picturesPresented() >= 5 && view()->timerActive(); }));
    ASSERT_TRUE(cam().holdRecords(0)); // the clip cannot end by itself meanwhile
    cam().kill();
    ASSERT_TRUE(qtWaitUntil([&] { return view()->currentFile().empty(); }, 60000)) << "the view still plays";
    EXPECT_FALSE(view()->videoFrame()->hasPicture());
    EXPECT_EQ(view()->playBitmap(), CHisPlayView::kBitmapPaused) << "the button offers play";
    const QString lost = LangText("HisPlaySet", "LinkLost");
    EXPECT_FALSE(lost.isEmpty());
    EXPECT_TRUE(wordShown(lost)) << word();

    view()->OnPlayPause();
    EXPECT_TRUE(wordShown(LangText("Common", "DevOffline"))) << word();
    EXPECT_TRUE(view()->currentFile().empty());
}

// A word about a camera goes when the camera is deleted, alone or with every device, and does not
// come back when the camera returns and is added again; another camera's deletion leaves it. A
// clip of a camera deleted while it plays ends with it.
TEST_F(LostCameraPlayback, AWordAboutACameraGoesWhenTheCameraIsDeleted)
{
    CDevTreeView* pane = m_session->frame()->devTreePane();
    pane->confirm = [](const QString&) { return true; };
    const QString offline = LangText("Common", "DevOffline");
    ASSERT_FALSE(offline.isEmpty());
    for (const int command : {static_cast<int>(CDevTreeView::ID_DEV_DEL), static_cast<int>(CDevTreeView::ID_DEV_ALL_DEL)}) {
        SCOPED_TRACE(command == CDevTreeView::ID_DEV_DEL ? "delete" : "delete all");
        cam().kill();
        ASSERT_TRUE(qtWaitUntil([&] { return !loggedIn() && LoginState(uid().toStdString()) == 0; }, 60000));
        m_session->frame()->PlayRemoteRecord(uid(), QString::fromStdString(clipHourFile(kClip)), 10);
        ASSERT_TRUE(wordShown(offline)) << word();
        m_session->frame()->OnDeviceDeleted(QStringLiteral("OTHERCAMERA"));
        EXPECT_TRUE(wordShown(offline)) << "another camera's deletion took the word";

        CViewTree* tree = pane->tree();
        tree->setCurrentItem(command == CDevTreeView::ID_DEV_DEL ? tree->findDevice(uid()) : tree->root());
        pane->RunCommand(command);
        ASSERT_EQ(tree->findDevice(uid()), nullptr);
        EXPECT_FALSE(view()->messageLabel()->isVisibleTo(view())) << "the word stayed: " << word();

        // Back and added again: the word does not come back, and Play asks for nothing.
        ASSERT_TRUE(cam().launch() && cam().waitRegistered());
        pane->AddDevice(uid(), QString(), QStringLiteral("camera 1"), QStringLiteral("pw1"));
        ASSERT_TRUE(qtWaitUntil([&] { return loggedIn(); }, 60000));
        EXPECT_FALSE(view()->messageLabel()->isVisibleTo(view())) << word();
        view()->OnPlayPause();
        EXPECT_TRUE(view()->currentFile().empty());
    }

    // Deleted while its clip plays: the playback ends without a word, and Play asks for nothing.
    m_session->frame()->PlayRemoteRecord(uid(), QString::fromStdString(clipHourFile(kClip)), 10);
    ASSERT_TRUE(qtWaitUntil([&] { return view()->videoFrame()->picturesPresented() >= 3 && view()->timerActive(); }));
    ASSERT_TRUE(cam().holdRecords(0)); // the clip cannot end by itself meanwhile
    pane->tree()->setCurrentItem(pane->tree()->findDevice(uid()));
    pane->RunCommand(CDevTreeView::ID_DEV_DEL);
    EXPECT_TRUE(view()->currentFile().empty()) << "the deleted camera's clip still plays";
    EXPECT_FALSE(view()->timerActive());
    EXPECT_FALSE(view()->videoFrame()->hasPicture());
    EXPECT_FALSE(view()->messageLabel()->isVisibleTo(view())) << word();
    view()->OnPlayPause();
    EXPECT_TRUE(view()->currentFile().empty());
}

TEST(PlaybackTimeText, MinutesAndSecondsOfADeviceRecording)
{
    struct Case {
        int mode;
        uint32_t position, length;
        const char* text;
    };
    for (const Case& c : {Case{CHisPlayView::RemoteMode, 0, 10, "0:00 / 0:10"}, Case{CHisPlayView::RemoteMode, 65, 3600, "1:05 / 60:00"},
                          Case{CHisPlayView::RemoteMode, 599, 600, "9:59 / 10:00"}, Case{CHisPlayView::LocalMode, 12, 250, "12 / 250"}})
        EXPECT_EQ(CHisPlayView::TimeText(c.mode, c.position, c.length), QString::fromLatin1(c.text)) << c.text;
}

TEST_F(RemotePlayback, ASecondRecordingWaitsForTheEndOfTheFirstWithoutBlocking)
{
    doubleClick(kClip);
    ASSERT_TRUE(qtWaitUntil([&] { return pictures() >= 3; }));
    const std::string second = std::string(kSdRoot) + "/" + kClipDay + "/" + kClipHour + "/" + kClip2;
    // The second start is held back until the device has answered the end of the first.
    view()->PlayRemoteRecord(uid(), QString::fromStdString(second), 60);
    EXPECT_EQ(view()->currentFile(), second);
    EXPECT_TRUE(view()->startPending());
    ASSERT_TRUE(qtWaitUntil([&] { return !view()->startPending() && recordOps(cam()).size() == 3; }));
    const std::vector<std::string> docs = recordOpDocuments(cam());
    EXPECT_EQ(parseDocument(docs[1])["op"].asInt(), 6);
    EXPECT_EQ(parseDocument(docs[1])["p"].asString(), clipHourFile(kClip));
    EXPECT_EQ(parseDocument(docs[2])["op"].asInt(), 0);
    EXPECT_EQ(parseDocument(docs[2])["p"].asString(), second);
    // The end answer of the first did not end the second.
    EXPECT_EQ(view()->currentFile(), second);
    EXPECT_EQ(view()->slider()->maximum(), 60);
    ASSERT_TRUE(qtWaitUntil([&] { return view()->timerActive(); }));
}

TEST_F(RemotePlayback, ALateEndAnswerDoesNotEndTheNextPlayback)
{
    doubleClick(kClip);
    ASSERT_TRUE(qtWaitUntil([&] { return pictures() >= 3; }));
    // Close, then play again before the device has answered the end.
    view()->StopPlay();
    EXPECT_FALSE(view()->currentFile().empty()); // until the answer
    view()->PlayRemoteRecord(uid(), QString::fromStdString(clipHourFile(kClip)), 10);
    EXPECT_TRUE(view()->startPending());
    ASSERT_TRUE(qtWaitUntil([&] { return !view()->startPending() && recordOps(cam()).size() == 3; }));
    EXPECT_EQ(recordOps(cam()), (std::vector<int>{0, 6, 0}));
    const uint64_t before = pictures();
    ASSERT_TRUE(qtWaitUntil([&] { return pictures() > before + 3; }));
    EXPECT_EQ(view()->currentFile(), clipHourFile(kClip));
    // Closing twice before the answer, then playing: the one answer releases the start.
    view()->StopPlay();
    view()->StopPlay();
    view()->PlayRemoteRecord(uid(), QString::fromStdString(clipHourFile(kClip)), 10);
    ASSERT_TRUE(qtWaitUntil([&] { return !view()->startPending() && view()->timerActive(); }));
    EXPECT_EQ(view()->currentFile(), clipHourFile(kClip));
}

TEST_F(RemotePlayback, PlayCommandOfThePaneAndTheEnabledCommandsWhilePlaying)
{
    QTreeWidgetItem* file = m_session.selectClipFile(uid(), kClip);
    ASSERT_NE(file, nullptr);
    m_session.pane()->OnPlayRecord();
    EXPECT_EQ(view()->currentFile(), clipHourFile(kClip));
    ASSERT_TRUE(qtWaitUntil([&] { return (GetPlayStateMask(uid().toStdString()) & 0x10) != 0; }));
    // While the device's record stream runs, play and download do nothing; stop is enabled.
    EXPECT_FALSE(m_session.pane()->IsCommandEnabled(CDevRecTreeView::ID_REC_PLAY));
    EXPECT_FALSE(m_session.pane()->IsCommandEnabled(CDevRecTreeView::ID_REC_DLOAD));
    EXPECT_TRUE(m_session.pane()->IsCommandEnabled(CDevRecTreeView::ID_REC_END_DLOAD));
    m_session.pane()->OnStartDownload();
    m_session.pane()->OnPlayRecord();
    EXPECT_EQ(recordOps(cam()), std::vector<int>{0});
    EXPECT_TRUE(view()->IsCommandEnabled(CHisPlayView::ID_HISPLAY_CLOSE));
    EXPECT_TRUE(view()->IsCommandEnabled(CHisPlayView::ID_HISPLAY_SNAP));
    // Outside the record mode the frame hands the view nothing.
    m_session.frame()->OnLiveMode();
    m_session.frame()->PlayRemoteRecord(uid(), QStringLiteral("/other"), 5);
    EXPECT_EQ(view()->currentFile(), clipHourFile(kClip));
}

// A snapshot of the playback whose folder is on a share that stopped answering: the view comes
// back at once and says the folder does not answer.
TEST_F(RemotePlayback, ASnapshotIntoAShareThatDoesNotAnswerReturnsAndSaysSo)
{
    QTemporaryDir scratch;
    const QString point = scratch.filePath(QStringLiteral("nas"));
    ASSERT_TRUE(QDir().mkpath(point));
    sharetest::SilentShare share(point);
    if (!share.mounted())
        GTEST_SKIP() << "skipped: this test namespace allows no FUSE mount (" << share.why() << ")";
    sharetest::Watchdog watchdog(share, std::chrono::seconds(20));
    CVideoWnd::setFolderDeadlineMs(300);
    ASSERT_NE(m_session.selectClipFile(uid(), kClip), nullptr);
    m_session.pane()->OnPlayRecord();
    ASSERT_TRUE(qtWaitUntil([&] { return (GetPlayStateMask(uid().toStdString()) & 0x10) != 0; }));
    CAppConfig::GetInstance()->WriteProfileString(QStringLiteral("PathSetting"), QStringLiteral("SnapPath"), point);
    SetSnapPath(point.toStdString());

    view()->OnSnapshot();
    const QString silent = LangText("VideoWnd", "SnapFolderSilent").arg(point + QLatin1Char('/') + uid());
    EXPECT_TRUE(qtWaitUntil([&] { return view()->messageLabel()->isVisible() && view()->messageLabel()->text() == silent; }))
        << view()->messageLabel()->text().toStdString();
    EXPECT_FALSE(watchdog.finish()) << "the view waited on the share";
    CVideoWnd::setFolderDeadlineMs(5000);
}

// The one playback view serves both modes: switching from the device recordings to the local
// files ends the device's playback and leaves no picture, button, position or count of it behind,
// as the other direction does for a local file.
TEST_F(RemotePlayback, SwitchingToLocalFilesEndsTheDeviceRecording)
{
    CMainFrame* frame = m_session.frame();
    for (bool ended : {false, true}) {
        SCOPED_TRACE(ended ? "played to its end" : "playing");
        frame->OnDeviceRecordMode();
        const size_t ops = recordOps(cam()).size();
        doubleClick(kClip);
        ASSERT_TRUE(qtWaitUntil([&] { return pictures() >= 3 && view()->timerActive() && view()->position() >= 1; }));
        if (ended) {
            view()->OnHScroll(7);
            ASSERT_TRUE(qtWaitUntil([&] { return view()->currentFile().empty(); }));
            ASSERT_EQ(view()->timeLabel()->text(), QStringLiteral("0:10 / 0:10"));
        } else {
            ASSERT_TRUE(view()->videoFrame()->hasPicture());
        }

        frame->OnLocalFileMode();
        EXPECT_FALSE(view()->videoFrame()->hasPicture());
        EXPECT_FALSE(view()->timerActive());
        EXPECT_EQ(view()->playBitmap(), CHisPlayView::kBitmapPaused) << "the button shows play";
        EXPECT_EQ(view()->position(), 0u);
        EXPECT_EQ(view()->slider()->maximum(), 0);
        EXPECT_TRUE(view()->timeLabel()->text().isEmpty()) << view()->timeLabel()->text().toStdString();
        // The device was told to end its one playback, and the view stays cleared after its answer.
        ASSERT_TRUE(qtWaitUntil([&] { return view()->currentFile().empty() && (GetPlayStateMask(uid().toStdString()) & 0x10) == 0; }));
        const std::vector<int> all = recordOps(cam());
        const std::vector<int> sent(all.begin() + static_cast<std::ptrdiff_t>(std::min(ops, all.size())), all.end());
        EXPECT_EQ(sent, ended ? (std::vector<int>{0, 8, 6}) : (std::vector<int>{0, 6}));
        EXPECT_FALSE(view()->videoFrame()->hasPicture());
        EXPECT_TRUE(view()->timeLabel()->text().isEmpty());
        EXPECT_FALSE(view()->timerActive());
    }
}

// ---- Local recordings

class LocalPlayback : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_session.ready()); }

    // A recording of the camera's live video written by the SDK into the download folder.
    QString recordAvi(int pictures)
    {
        const std::string uid = m_session.camera(0).uid();
        SurfaceWidget surface;
        const QString path = m_session.data().downloadPath() + QStringLiteral("/") + QString::fromStdString(uid) +
                             QStringLiteral("/20261210-101010.AVI");
        QDir().mkpath(QFileInfo(path).path());
        BeginVideo(surface.handle(), uid, 0, 0, [](int, int, std::string, std::string, char*, int) {});
        if (!qtWaitUntil([&] { return surface.picturesPresented() >= 1; }))
            return {};
        if (StartRecordFile(uid, 0, path.toStdString()) != 0)
            return {};
        const uint64_t start = surface.picturesPresented();
        qtWaitUntil([&] { return surface.picturesPresented() >= start + static_cast<uint64_t>(pictures); });
        StopRecordFile(uid, 0);
        EndVideo(uid, 0, 0, [](int, int, std::string, std::string, char*, int) {});
        return path;
    }

    PlaybackSession m_session{1, "LOCAL"};
};

// At the end of a local file the button shows play, and Play starts the file again.
TEST_F(LocalPlayback, AtItsEndAFileOffersPlayAndPlaysAgain)
{
    const QString avi = recordAvi(30);
    ASSERT_FALSE(avi.isEmpty());
    CHisPlayView* view = m_session.view();
    ASSERT_GE(view->PlayLocalFile(avi), 0);
    EXPECT_EQ(view->playBitmap(), CHisPlayView::kBitmapPlaying);
    const int frames = GetAVIFileFrames();
    ASSERT_GT(frames, 0);
    ASSERT_TRUE(qtWaitUntil([&] { return !view->timerActive(); }, 30000)) << "position " << view->position();
    EXPECT_EQ(view->position(), static_cast<uint32_t>(frames));
    EXPECT_EQ(view->playBitmap(), CHisPlayView::kBitmapPaused) << "the button shows play at the end";
    EXPECT_FALSE(view->paused());
    EXPECT_EQ(view->currentFile(), avi.toStdString());

    const uint64_t shown = view->videoFrame()->picturesPresented();
    view->OnPlayPause();
    EXPECT_EQ(view->playBitmap(), CHisPlayView::kBitmapPlaying);
    EXPECT_TRUE(view->timerActive());
    EXPECT_EQ(view->currentFile(), avi.toStdString());
    ASSERT_TRUE(qtWaitUntil([&] { return view->videoFrame()->picturesPresented() >= shown + 3; })) << "nothing plays";
    EXPECT_LT(GetLocalPlayPos(), frames);
    view->StopPlay();
}

// After a local file has played to its end, a move of the slider plays on from there: the button
// shows pause again, the pictures from the frame chosen follow, and the view sees the end again.
TEST_F(LocalPlayback, AfterItsEndASliderMovePlaysOnFromThere)
{
    const QString avi = recordAvi(60);
    ASSERT_FALSE(avi.isEmpty());
    CHisPlayView* view = m_session.view();
    ASSERT_GE(view->PlayLocalFile(avi), 0);
    const int frames = GetAVIFileFrames();
    ASSERT_GE(frames, 20);
    ASSERT_TRUE(qtWaitUntil([&] { return !view->timerActive(); }, 30000)) << "position " << view->position();
    ASSERT_EQ(view->playBitmap(), CHisPlayView::kBitmapPaused);

    const uint64_t shown = view->videoFrame()->picturesPresented();
    const int target = frames / 2;
    view->OnHScroll(target);
    EXPECT_EQ(view->playBitmap(), CHisPlayView::kBitmapPlaying);
    EXPECT_TRUE(view->timerActive());
    ASSERT_TRUE(qtWaitUntil([&] { return view->videoFrame()->picturesPresented() >= shown + 3; })) << "nothing plays";
    EXPECT_GT(GetLocalPlayPos(), target);
    ASSERT_TRUE(qtWaitUntil([&] { return !view->timerActive(); }, 30000)) << "position " << view->position();
    EXPECT_EQ(view->position(), static_cast<uint32_t>(frames));
    EXPECT_EQ(view->playBitmap(), CHisPlayView::kBitmapPaused);
    // The frames from the one chosen, not the file from its start.
    EXPECT_LE(view->videoFrame()->picturesPresented() - shown, static_cast<uint64_t>(frames - target));
    view->StopPlay();
}

// A click on the slider's groove moves a tenth of a local file's frames, not ten frames whatever
// its length.
TEST_F(LocalPlayback, AClickOnTheSliderMovesATenthOfTheFile)
{
    const QString avi = recordAvi(60);
    ASSERT_FALSE(avi.isEmpty());
    CHisPlayView* view = m_session.view();
    ASSERT_GE(view->PlayLocalFile(avi), 0);
    const int frames = GetAVIFileFrames();
    ASSERT_GE(frames, 20);
    ASSERT_NE(frames / 10, 10);
    EXPECT_EQ(view->slider()->pageStep(), frames / 10);
    view->StopPlay();
}

// The one playback view serves both modes: switching from the local files to the device
// recordings leaves no picture, position or count of the local file behind.
TEST_F(LocalPlayback, SwitchingToDeviceRecordingsClearsTheLocalFile)
{
    const QString avi = recordAvi(60);
    ASSERT_FALSE(avi.isEmpty());
    CMainFrame* frame = m_session.frame();
    CHisPlayView* view = m_session.view();
    for (bool ended : {false, true}) {
        SCOPED_TRACE(ended ? "played to its end" : "playing");
        frame->OnLocalFileMode();
        ASSERT_GE(view->PlayLocalFile(avi), 0);
        ASSERT_TRUE(qtWaitUntil([&] { return view->videoFrame()->hasPicture() && view->position() > 0; }));
        if (ended) {
            ASSERT_TRUE(qtWaitUntil([&] { return !view->timerActive(); }, 30000));
        }
        ASSERT_FALSE(view->timeLabel()->text().isEmpty());

        frame->OnDeviceRecordMode();
        EXPECT_TRUE(view->currentFile().empty());
        EXPECT_FALSE(view->videoFrame()->hasPicture());
        EXPECT_EQ(view->position(), 0u);
        EXPECT_EQ(view->slider()->maximum(), 0);
        EXPECT_TRUE(view->timeLabel()->text().isEmpty()) << view->timeLabel()->text().toStdString();
        EXPECT_EQ(view->playBitmap(), CHisPlayView::kBitmapPaused);
        frame->OnLocalFileMode();
        EXPECT_FALSE(view->videoFrame()->hasPicture());
        EXPECT_TRUE(view->timeLabel()->text().isEmpty());
    }
}

TEST_F(LocalPlayback, ARecordingOpensFromTheFileTreeAndPlays)
{
    const QString avi = recordAvi(150);
    ASSERT_FALSE(avi.isEmpty());
    CMainFrame* frame = m_session.frame();
    CHisPlayView* view = m_session.view();
    frame->OnLocalFileMode();
    // An upper-case ".AVI" is a recording too.
    ASSERT_TRUE(frame->fileTreePane()->tree()->OpenLocalFile(avi));
    EXPECT_EQ(view->playMode(), CHisPlayView::LocalMode);
    EXPECT_EQ(view->currentFile(), avi.toStdString());
    // Paused at once, moved, resumed: it plays on from the frame chosen.
    view->OnPlayPause();
    EXPECT_TRUE(view->paused());
    EXPECT_EQ(view->playBitmap(), CHisPlayView::kBitmapPaused);
    view->OnHScroll(2);
    EXPECT_EQ(GetLocalPlayPos(), 2);
    const int frames = GetAVIFileFrames();
    EXPECT_GE(frames, 100); // from the first key frame on
    EXPECT_EQ(view->slider()->maximum(), frames);
    EXPECT_TRUE(view->timerActive());
    EXPECT_TRUE(view->IsCommandEnabled(CHisPlayView::ID_HISPLAY_CLOSE));
    EXPECT_FALSE(view->IsCommandEnabled(CHisPlayView::ID_HISPLAY_SNAP)); // no snapshot of a local file
    view->OnPlayPause();
    EXPECT_FALSE(view->paused());
    ASSERT_TRUE(qtWaitUntil([&] { return view->videoFrame()->picturesPresented() >= 3 && view->position() > 2; }));

    view->StopPlay();
    EXPECT_TRUE(view->currentFile().empty());
    EXPECT_FALSE(view->videoFrame()->hasPicture());
    EXPECT_EQ(GetLocalPlayPos(), 0);

    // A file the player cannot open: negative, no timer, the path kept (close ends nothing).
    const QString bad = m_session.data().file(QStringLiteral("broken.avi"));
    QFile(bad).open(QIODevice::WriteOnly);
    EXPECT_LT(view->PlayLocalFile(bad), 0);
    EXPECT_FALSE(view->timerActive());
    EXPECT_EQ(view->currentFile(), bad.toStdString());
    view->StopPlay();
    EXPECT_TRUE(view->currentFile().empty());
}

// ---- The view's parts

class PlaybackViewParts : public ::testing::Test {
protected:
    frametest::DataFolder m_data{QStringLiteral("EN_LAN"), true};
    CHisPlayView m_view;
};

TEST_F(PlaybackViewParts, LayoutOfTheFrameButtonsAndSlider)
{
    m_view.resize(640, 480);
    m_view.show();
    EXPECT_EQ(m_view.videoFrame()->geometry(), QRect(0, 0, 640, 432));
    EXPECT_EQ(m_view.closeButton()->geometry(), QRect(5, 440, 30, 30));
    EXPECT_EQ(m_view.playButton()->geometry(), QRect(40, 440, 30, 30));
    // The slider runs from x 80 to the position/length label, which ends 5 pixels inside.
    const QRect slider = m_view.slider()->geometry();
    const QRect label = m_view.timeLabel()->geometry();
    EXPECT_EQ(slider.topLeft(), QPoint(80, 445));
    EXPECT_EQ(slider.height(), 30);
    EXPECT_LT(slider.right(), label.left());
    EXPECT_EQ(label.right(), m_view.rect().right() - 5);
    EXPECT_GE(label.width(), m_view.timeLabel()->fontMetrics().horizontalAdvance(QStringLiteral("00:00 / 00:00")));
    EXPECT_EQ(m_view.closeButton()->property("controlId").toInt(), 3201);
    EXPECT_EQ(m_view.playButton()->property("controlId").toInt(), 3200);
    EXPECT_EQ(m_view.slider()->property("controlId").toInt(), 5004);
}

TEST_F(PlaybackViewParts, IdleViewCommands)
{
    EXPECT_FALSE(m_view.IsCommandEnabled(CHisPlayView::ID_HISPLAY_CLOSE));
    EXPECT_FALSE(m_view.IsCommandEnabled(CHisPlayView::ID_HISPLAY_SNAP));
    std::unique_ptr<QMenu> menu(m_view.CreateContextMenu());
    QStringList texts;
    for (QAction* a : menu->actions())
        texts << a->text();
    EXPECT_EQ(texts, (QStringList{"Close", "Snapshot"}));
    EXPECT_FALSE(menu->actions()[0]->isEnabled());
    // Pause with nothing playing does nothing; close with nothing playing still ends (no device).
    m_view.OnPlayPause();
    EXPECT_FALSE(m_view.paused());
    m_view.closeButton()->click();
    EXPECT_TRUE(m_view.currentFile().empty());
    EXPECT_FALSE(m_view.startPending());
    // A device that does not exist: the start is refused at once, nothing waits, and the view
    // stays idle with a word.
    m_view.PlayRemoteRecord(QStringLiteral("NOSUCHCAM"), QStringLiteral("/a/b"), 30);
    EXPECT_TRUE(m_view.currentFile().empty());
    EXPECT_EQ(m_view.messageLabel()->text(), LangText("Common", "DevOffline"));
    m_view.StopPlay();
    EXPECT_TRUE(m_view.currentFile().empty());
    m_view.PlayRemoteRecord(QStringLiteral("NOSUCHCAM"), QStringLiteral("/a/c"), 30);
    EXPECT_FALSE(m_view.startPending());
}

// The play/pause button shows play while nothing plays, after a start refused at once too (the
// pause it shows while a recording plays is checked against a camera above).
TEST_F(PlaybackViewParts, PlayButtonShowsPauseOnlyWhileARecordingPlays)
{
    auto idle = [this](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(m_view.playBitmap(), CHisPlayView::kBitmapPaused);
        EXPECT_FALSE(m_view.paused());
    };
    idle("new view");
    // A start refused at once plays nothing.
    m_view.PlayRemoteRecord(QStringLiteral("NOSUCHCAM"), QStringLiteral("/a/b"), 30);
    idle("refused");
    m_view.StopPlay();
    idle("stopped");
    m_view.PlayRemoteRecord(QStringLiteral("NOSUCHCAM"), QStringLiteral("/a/c"), 30);
    m_view.PlayRemoteRecord(QStringLiteral("NOSUCHCAM"), QStringLiteral("/a/d"), 30);
    idle("refused twice");
    m_view.closeButton()->click();
    idle("closed");
}

TEST_F(PlaybackViewParts, VideoFrameIsBlackAndPassesRightClicksToTheView)
{
    struct MenuCatcher : QObject {
        int menus = 0;
        QPoint at;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::ContextMenu) {
                ++menus;
                at = static_cast<QContextMenuEvent*>(event)->globalPos();
                return true;
            }
            return false;
        }
    } catcher;
    m_view.resize(320, 240);
    m_view.show();
    m_view.installEventFilter(&catcher);
    CRecVideoWnd* frame = m_view.videoFrame();
    const QImage shot = frame->grab().toImage();
    EXPECT_EQ(shot.pixelColor(10, 10), QColor(Qt::black));
    EXPECT_EQ(shot.pixelColor(shot.width() - 5, shot.height() - 5), QColor(Qt::black));

    const QPoint local(30, 40);
    QContextMenuEvent click(QContextMenuEvent::Mouse, local, frame->mapToGlobal(local));
    QCoreApplication::sendEvent(frame, &click);
    ASSERT_TRUE(qtWaitUntil([&] { return catcher.menus == 1; }));
    EXPECT_EQ(catcher.at, frame->mapToGlobal(local));
}

} // namespace
