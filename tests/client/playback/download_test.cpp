// Downloads from the record pane against cameras with SD cards: a download written byte for byte
// into the download folder with its progress reaching 100 and its alerts, and a stop that goes to
// the device and file being downloaded while another camera downloads too; a download folder on
// a share that does not answer, which never holds up the window.
#include "PlaybackFixture.h"
#include "TestMounts.h"

#include "CAppConfig.h"
#include "CRecViewTree.h"
#include "LangText.h"
#include "MainFrame.h"
#include "liveview/CDevRecTreeView.h"
#include "liveview/CVideoWnd.h"
#include "libLumora.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidgetItem>
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace playbacktest;
using playbacktest::qtWaitUntil;

namespace {

QStringList visibleAlerts()
{
    QStringList texts;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == QLatin1String("DownloadAlert"))
            if (auto* label = w->findChild<QLabel*>(QStringLiteral("DownloadAlertText")))
                texts << label->text();
    return texts;
}

// Whether the camera was told to stop the transfer of `devicePath` for `uid` (op 6). The library's
// own stop of a download that has ended, which names the local file, may reach the camera before
// or after it.
bool stopReached(frametest::Camera& camera, const std::string& devicePath, const QString& uid)
{
    for (const std::string& doc : recordOpDocuments(camera)) {
        const Json::Value op = parseDocument(doc);
        if (op["op"].asInt() == 6 && op["p"].asString() == devicePath && op["t"].asString() == uid.toStdString())
            return true;
    }
    return false;
}

class Downloads : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_session.ready()); }
    CDevRecTreeView* pane() { return m_session.pane(); }
    QString uid(size_t i) { return m_session.camera(i).quid(); }
    frametest::Camera& cam(size_t i) { return m_session.camera(i).camera(); }
    QString downloaded(size_t i) { return m_session.data().downloadPath() + "/" + uid(i) + "/" + kBlob; }

    PlaybackSession m_session{2, "DLOAD"};
};

TEST_F(Downloads, AFileArrivesByteForByteWithProgressToOneHundred)
{
    QTreeWidgetItem* file = m_session.selectClipFile(uid(0), kBlob);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(pane()->tree()->fileValue(uid(0), kBlob), static_cast<int64_t>(kBlobSize));
    // Held after two pieces, so the progress can be seen on its way.
    ASSERT_TRUE(cam(0).holdRecords(2));
    pane()->OnStartDownload();
    ASSERT_TRUE(qtWaitUntil([&] { return pane()->alertCount() == 1; }));
    EXPECT_EQ(pane()->lastAlertText(), LangText("DevRecMenu", "DloadBegin"));
    EXPECT_TRUE(visibleAlerts().contains(LangText("DevRecMenu", "DloadBegin")));
    const std::vector<std::string> docs = recordOpDocuments(cam(0));
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0], "{\"n\":\"" + std::string(kBlob) + "\",\"op\":10,\"p\":\"" + clipHourFile(kBlob) +
                           "\",\"sh\":0,\"si\":0,\"sl\":0,\"t\":\"" + uid(0).toStdString() + "\"}\n");
    ASSERT_TRUE(qtWaitUntil([&] { return pane()->downloadProgress(uid(0)) > 0; }));
    EXPECT_LT(pane()->downloadProgress(uid(0)), 100);
    EXPECT_TRUE(pane()->downloadBar()->isVisible());
    EXPECT_FALSE(pane()->IsCommandEnabled(CDevRecTreeView::ID_REC_DLOAD));
    EXPECT_TRUE(pane()->IsCommandEnabled(CDevRecTreeView::ID_REC_END_DLOAD));

    ASSERT_TRUE(cam(0).holdRecords(-1));
    ASSERT_TRUE(qtWaitUntil([&] { return pane()->downloadProgress(uid(0)) == 100 && pane()->alertCount() == 2; }));
    EXPECT_EQ(pane()->lastAlertText(), LangText("DevRecMenu", "DloadEnd"));
    EXPECT_EQ(pane()->downloadBar()->value(), 100);
    EXPECT_EQ(readFile(downloaded(0)), blobBytes());
    EXPECT_TRUE(pane()->IsCommandEnabled(CDevRecTreeView::ID_REC_DLOAD));
}

TEST_F(Downloads, ARefusedDownloadRaisesTheFailureAlert)
{
    ASSERT_NE(m_session.selectClipFile(uid(0), kBlob), nullptr);
    ASSERT_TRUE(cam(0).refuse({1078}));
    pane()->OnStartDownload();
    ASSERT_TRUE(qtWaitUntil([&] { return pane()->alertCount() == 1; }));
    EXPECT_EQ(pane()->lastAlertText(), LangText("DevRecMenu", "DloadError"));
    EXPECT_EQ(pane()->downloadProgress(uid(0)), -1);
    EXPECT_FALSE(QFile::exists(downloaded(0)));
}

TEST_F(Downloads, StopGoesToTheDeviceAndFileBeingDownloaded)
{
    // Both cameras hold their downloads after one piece.
    ASSERT_TRUE(cam(0).holdRecords(1));
    ASSERT_TRUE(cam(1).holdRecords(1));
    ASSERT_NE(m_session.selectClipFile(uid(0), kBlob), nullptr);
    pane()->OnStartDownload();
    ASSERT_TRUE(qtWaitUntil([&] { return (GetPlayStateMask(uid(0).toStdString()) & 0x10) != 0; }));
    // The second camera is listed and downloads after the first.
    QTreeWidgetItem* second = m_session.selectClipFile(uid(1), kBlob);
    ASSERT_NE(second, nullptr);
    pane()->OnStartDownload();
    ASSERT_TRUE(qtWaitUntil([&] { return (GetPlayStateMask(uid(1).toStdString()) & 0x10) != 0; }));

    // The first camera's recording selected again: stop goes to it, with its path.
    QTreeWidgetItem* first = m_session.child(
        m_session.child(m_session.child(pane()->deviceNode(uid(0)), kClipDay), kClipHour), kBlob);
    ASSERT_NE(first, nullptr);
    pane()->tree()->setCurrentItem(first);
    ASSERT_TRUE(pane()->IsCommandEnabled(CDevRecTreeView::ID_REC_END_DLOAD));
    pane()->OnStopDownload();
    ASSERT_TRUE(qtWaitUntil([&] { return stopReached(cam(0), clipHourFile(kBlob), uid(0)); }));
    EXPECT_EQ(recordOps(cam(0)).front(), 10);
    EXPECT_EQ(recordOps(cam(1)), std::vector<int>{10});
    // The stopped download ends as incomplete; the other one goes on to the end.
    ASSERT_TRUE(qtWaitUntil([&] { return (GetPlayStateMask(uid(0).toStdString()) & 0x10) == 0; }));
    ASSERT_TRUE(cam(1).holdRecords(-1));
    ASSERT_TRUE(qtWaitUntil([&] { return pane()->downloadProgress(uid(1)) == 100; }));
    EXPECT_EQ(readFile(downloaded(1)), blobBytes());
    // The stop clears the play state at once; the record reader closes the stopped file and names
    // it incomplete when it next takes a frame or its abandon, which may come a little later.
    EXPECT_TRUE(qtWaitUntil([&] { return !QFile::exists(downloaded(0)); }));
    EXPECT_TRUE(QFile::exists(downloaded(0) + ".Uncomplete"));
    EXPECT_LT(pane()->downloadProgress(uid(0)), 100);
}

TEST_F(Downloads, StopWithoutASelectionGoesToTheLastDownloadStarted)
{
    ASSERT_TRUE(cam(1).holdRecords(1));
    ASSERT_NE(m_session.selectClipFile(uid(1), kBlob), nullptr);
    pane()->OnStartDownload();
    ASSERT_TRUE(qtWaitUntil([&] { return (GetPlayStateMask(uid(1).toStdString()) & 0x10) != 0; }));
    // Listing the other camera afterwards does not move the stop there.
    ASSERT_TRUE(m_session.listDevice(uid(0)));
    pane()->tree()->setCurrentItem(pane()->deviceNode(uid(0)));
    pane()->OnStopDownload();
    ASSERT_TRUE(qtWaitUntil([&] { return stopReached(cam(1), clipHourFile(kBlob), uid(1)); }));
    EXPECT_TRUE(recordOps(cam(0)).empty());
    ASSERT_TRUE(cam(1).holdRecords(-1));
}

} // namespace

// ---- A download folder that does not answer ------------------------------------------------

// The client's and the library's download folder become folder.
void useDownloadFolder(const QString& folder)
{
    CAppConfig::GetInstance()->WriteProfileString(QStringLiteral("PathSetting"), QStringLiteral("DownloadPath"), folder);
    SetDownloadPath(folder.toStdString());
}

// A download file whose writes stop returning, as one on a share that stops answering while it is
// written: a pipe at the file's path, opened for reading (so the library's open for writing
// returns) and not read until the test lets it, or until the deadline has passed, so that a GUI
// thread waiting behind the write comes back and the test fails instead of hanging.
class StuckDownloadFile {
public:
    StuckDownloadFile(const QString& path, std::chrono::seconds deadline)
    {
        const QByteArray name = QFile::encodeName(path);
        if (mkfifo(name.constData(), 0600) != 0)
            return;
        m_fd = open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0)
            return;
        m_capacity = fcntl(m_fd, F_GETPIPE_SZ);
        m_thread = std::thread([this, deadline] {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                if (!m_wake.wait_for(lock, deadline, [this] { return m_released; }))
                    m_fired = true;
            }
            drain();
        });
    }
    ~StuckDownloadFile()
    {
        release();
        if (m_fd >= 0)
            close(m_fd);
    }
    bool ready() const { return m_fd >= 0 && m_capacity > 0; }
    // The pipe holds all it can: the next write waits.
    bool full() const
    {
        int queued = 0;
        return ioctl(m_fd, FIONREAD, &queued) == 0 && queued >= m_capacity;
    }
    // Reads the pipe until its writer has closed it; true when the deadline had passed first.
    bool release()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_released = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        return m_fired;
    }

private:
    void drain()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        char buffer[65536];
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 100) < 0)
                return;
            const ssize_t n = read(m_fd, buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return; // the writer closed it
        }
    }

    int m_fd = -1;
    int m_capacity = 0;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_released = false;
    std::atomic<bool> m_fired{false};
    std::thread m_thread;
};

// Lets the GUI thread's timers (the pane's progress polls among them) run for `ticks` of 10 ms.
void runTimers(int ticks)
{
    int seen = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &timer, [&seen] { ++seen; });
    timer.start(10);
    qtWaitUntil([&] { return seen >= ticks; });
}

class DownloadFolders : public Downloads {
protected:
    void SetUp() override
    {
        Downloads::SetUp();
        CVideoWnd::setFolderDeadlineMs(300);
    }
    void TearDown() override
    {
        CVideoWnd::setFolderDeadlineMs(5000);
        Downloads::TearDown();
    }
    bool downloading(size_t i) { return (GetPlayStateMask(uid(i).toStdString()) & CDevRecTreeView::kRecordStreamBit) != 0; }
};

TEST_F(DownloadFolders, ADownloadIntoAShareThatDoesNotAnswerReturnsAndSaysSoThenAFolderThatAnswersWorks)
{
    QTemporaryDir scratch;
    const QString point = scratch.filePath(QStringLiteral("nas"));
    ASSERT_TRUE(QDir().mkpath(point));
    sharetest::SilentShare share(point);
    if (!share.mounted())
        GTEST_SKIP() << "skipped: this test namespace allows no FUSE mount (" << share.why() << ")";
    sharetest::Watchdog watchdog(share, std::chrono::seconds(20));
    ASSERT_NE(m_session.selectClipFile(uid(0), kBlob), nullptr);
    useDownloadFolder(point);
    const QString silent = LangText("DevRecMenu", "DloadFolderSilent").arg(point + QLatin1Char('/') + uid(0));
    ASSERT_TRUE(silent.contains(point)) << "the text names the folder";

    pane()->OnStartDownload();
    EXPECT_TRUE(qtWaitUntil([&] { return pane()->lastAlertText() == silent; })) << pane()->lastAlertText().toStdString();
    // Pressed again while the first call still waits on the share: told at once, nothing waits.
    const int told = pane()->alertCount();
    pane()->OnStartDownload();
    EXPECT_EQ(pane()->alertCount(), told + 1);
    EXPECT_EQ(pane()->lastAlertText(), silent);
    EXPECT_TRUE(visibleAlerts().contains(silent));
    // Nothing of it stays: no download, no progress, nothing asked of the camera.
    EXPECT_EQ(pane()->downloadProgress(uid(0)), -1);
    EXPECT_FALSE(pane()->downloadBar()->isVisible());
    EXPECT_FALSE(downloading(0));
    EXPECT_TRUE(recordOps(cam(0)).empty());
    EXPECT_FALSE(watchdog.finish()) << "the GUI thread waited on the silent share";

    // The share gone, the call comes back; a download into a folder that answers works again.
    share.hangUp();
    ASSERT_TRUE(qtWaitUntil([&] { return !pane()->downloadCallStuck(uid(0)); }));
    EXPECT_EQ(pane()->downloadProgress(uid(0)), -1);
    EXPECT_TRUE(recordOps(cam(0)).empty());
    useDownloadFolder(m_session.data().downloadPath());
    const int before = pane()->alertCount();
    pane()->OnStartDownload();
    ASSERT_TRUE(qtWaitUntil([&] { return pane()->downloadProgress(uid(0)) == 100 && pane()->alertCount() == before + 2; }))
        << pane()->lastAlertText().toStdString();
    EXPECT_EQ(pane()->lastAlertText(), LangText("DevRecMenu", "DloadEnd"));
    EXPECT_EQ(readFile(downloaded(0)), blobBytes());
}

// The frame closes (as a termination request closes it) while a start still waits on the share.
TEST_F(DownloadFolders, TheFrameClosesWhileAStartWaitsOnAShare)
{
    QTemporaryDir scratch;
    const QString point = scratch.filePath(QStringLiteral("nas"));
    ASSERT_TRUE(QDir().mkpath(point));
    sharetest::SilentShare share(point);
    if (!share.mounted())
        GTEST_SKIP() << "skipped: this test namespace allows no FUSE mount (" << share.why() << ")";
    sharetest::Watchdog watchdog(share, std::chrono::seconds(20));
    ASSERT_NE(m_session.selectClipFile(uid(0), kBlob), nullptr);
    useDownloadFolder(point);
    pane()->OnStartDownload();
    ASSERT_TRUE(qtWaitUntil([&] { return pane()->downloadCallStuck(uid(0)); }));
    m_session.frame()->close();
    EXPECT_FALSE(m_session.frame()->isVisible());
    EXPECT_FALSE(watchdog.finish()) << "the GUI thread waited on the silent share";
}

// The write of a download stops returning: the progress polls and the stop go on, the stop reaches
// the camera and the file ends incomplete once the write has come back.
TEST_F(DownloadFolders, ProgressAndStopDoNotWaitOnAWriteThatDoesNotReturn)
{
    ASSERT_NE(m_session.selectClipFile(uid(0), kBlob), nullptr);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(downloaded(0)).path()));
    StuckDownloadFile stuck(downloaded(0), std::chrono::seconds(20));
    ASSERT_TRUE(stuck.ready());
    // Three pieces of 64 KiB: more than the pipe holds, and the download stays unfinished.
    ASSERT_TRUE(cam(0).holdRecords(3));
    pane()->OnStartDownload();
    ASSERT_TRUE(qtWaitUntil([&] { return stuck.full(); }));
    ASSERT_TRUE(downloading(0));
    runTimers(30);
    EXPECT_GT(pane()->downloadProgress(uid(0)), 0);
    EXPECT_LT(pane()->downloadProgress(uid(0)), 100);

    pane()->OnStopDownload();
    EXPECT_TRUE(qtWaitUntil([&] { return !downloading(0); }));
    EXPECT_FALSE(stuck.release()) << "the GUI thread waited on the download file";
    EXPECT_TRUE(qtWaitUntil([&] { return stopReached(cam(0), clipHourFile(kBlob), uid(0)); }));
    EXPECT_TRUE(qtWaitUntil([&] { return QFile::exists(downloaded(0) + ".Uncomplete"); }));
    EXPECT_LT(pane()->downloadProgress(uid(0)), 100);
}
