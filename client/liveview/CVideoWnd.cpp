#include "CVideoWnd.h"

#include "CAppConfig.h"
#include "CRealTimePlayView.h"
#include "CRecVideoWnd.h"
#include "ClientPaths.h"
#include "DeadlineCall.h"
#include "DesktopServices.h"
#include "DevAddPrenstPosDlg.h"
#include "DialogPlacement.h"
#include "FrameText.h"
#include "PlayStateBits.h"
#include "settings/ProImgColorSetDlg.h"
#include "GuiMailbox.h"
#include "LangText.h"
#include "MenuEntry.h"
#include "ViewInterfaces.h"
#include "RecordPlan.h"
#include "SurfaceWidget.h"
#include "VideoFrame.h"
#include "libLumora.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWheelEvent>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

using namespace PlayStateBits;

// The status pictures of listening, talking and recording.
constexpr const char* kListenPicture = "Talking@3x.bmp";
constexpr const char* kTalkPicture = "Audioing@3x.bmp";
constexpr const char* kRecordPicture = "Recording@3x.bmp";
// After status pictures are sent, the pictures already on their way still show the old ones:
// they are looked at again only this many pictures later.
constexpr int kSyncHoldPictures = 8;

void ignoreResult(int, int, std::string, std::string, char*, int) {}

// Why the library ended a local recording by itself (the status of its message 5).
constexpr int kRecordWriteFailed = -1; // the disk is full or the file cannot be written
constexpr int kRecordNoKeyFrame = -2;  // the camera sent nothing a recording could start with
constexpr int kRecordStalled = -3;     // no picture came for long while the camera answered

// How long a notice stays over the picture.
constexpr int kNoticeMs = 10000;

std::atomic<int> g_folderDeadlineMs{5000};

// Devices whose recording stop is past its deadline and has not returned: the recording's write
// waits on its folder, which does not answer, and the device's stream waits behind it until the
// stop returns. By libLumora uid: the stops still out and the folder. Written on the GUI thread
// and by a stop's worker when it returns late.
struct HeldStream {
    int stops = 0;
    QString folder;
};
std::mutex g_heldMutex;
std::map<std::string, HeldStream> g_heldStreams; // guarded by g_heldMutex

void holdStream(const std::string& uid, const QString& folder, int stops)
{
    const std::lock_guard<std::mutex> lock(g_heldMutex);
    HeldStream& held = g_heldStreams[uid];
    held.stops += stops;
    if (stops > 0)
        held.folder = folder;
    // A late return may be counted before its deadline's hold.
    if (held.stops == 0)
        g_heldStreams.erase(uid);
}

// The folder that holds the device's stream; empty when none does.
QString heldFolder(const std::string& uid)
{
    const std::lock_guard<std::mutex> lock(g_heldMutex);
    const auto held = g_heldStreams.find(uid);
    return held != g_heldStreams.end() && held->second.stops > 0 ? held->second.folder : QString();
}

// The context menu, in position order.
constexpr MenuEntry kPaneMenu[] = {
    {CVideoWnd::ID_CLOSE, "Close"},          {CVideoWnd::ID_SNAP, "Snap"},
    {CVideoWnd::ID_OPEN_AUDIO, "OpenAudio"}, {CVideoWnd::ID_CLOSE_AUDIO, "CloseAudio"},
    {CVideoWnd::ID_OPEN_MIRCO, "OpenMirco"}, {CVideoWnd::ID_CLOSE_MIRCO, "CloseMirco"},
    {CVideoWnd::ID_BEGIN_REC, "BeginRec"},   {CVideoWnd::ID_END_REC, "EndRec"},
    {CVideoWnd::ID_PRESET, "Preset"},        {CVideoWnd::ID_SWITCH, "Switch"},
    {CVideoWnd::ID_OPEN_FACE, "OpenFace"},   {CVideoWnd::ID_CLOSE_FACE, "CloseFace"},
    {CVideoWnd::ID_EXIT_FULLSCREEN, "ExitFullscreen"}, {CVideoWnd::ID_ROATE, "Roate"},
    {CVideoWnd::ID_ZOOM, "Zoom"},            {CVideoWnd::ID_ZOOM_OVER, "ZoomOver"},
    {CVideoWnd::ID_COLOR_ADJUST, "ColorAdjust"},
};

QCursor zoomCursor()
{
    const QPixmap cursor(ResourceFilePath(QStringLiteral("zoom-cursor.cur")));
    return cursor.isNull() ? QCursor(Qt::CrossCursor) : QCursor(cursor);
}

} // namespace

CVideoWnd::CVideoWnd(VideoFrame* cell) : QWidget(cell), m_cell(cell), m_mailbox(GuiMailbox::create(this))
{
    setObjectName(QStringLiteral("VideoWnd"));
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(false);
    m_surface = new SurfaceWidget(this);
    m_surface->setObjectName(QStringLiteral("VideoSurface"));
    // The pane takes the mouse; the surface only shows pictures.
    m_surface->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_surface->setBackground(QImage(ResourceFilePath(QStringLiteral("background.bmp"))));
    connect(m_surface, &SurfaceWidget::pictureShown, this, &CVideoWnd::onPictureShown);
    // Greys the last picture of a lost device and says why.
    m_offlineCaption = MakeVideoCaption(this, QStringLiteral("OfflineCaption"));
    // Says what became of a recording or a snapshot, under the offline caption's text.
    m_noticeCaption = MakeVideoCaption(this, QStringLiteral("NoticeCaption"));
    m_noticeTimer = new QTimer(this);
    m_noticeTimer->setSingleShot(true);
    connect(m_noticeTimer, &QTimer::timeout, m_noticeCaption, &QWidget::hide);
}

CVideoWnd::~CVideoWnd()
{
    m_mailbox->close();
}

int CVideoWnd::windowHandle() const
{
    return m_surface->handle();
}

void CVideoWnd::setUid(const QString& uid)
{
    m_uid = uid;
    m_cell->planCell().setDevice(uid);
    std::lock_guard<std::mutex> lock(m_uidMutex);
    m_narrowUid = uid.toStdString();
}

std::string CVideoWnd::narrowUid() const
{
    std::lock_guard<std::mutex> lock(m_uidMutex);
    return m_narrowUid;
}

int CVideoWnd::StartVideo(const QString& uid, int stream)
{
    if (m_playing)
        return -1;
    m_playing = true;
    m_started = false;
    showOffline(false);
    m_offlineCaption->hide(); // the word of an earlier refused start
    m_refusedUid.clear();
    m_syncHold = 0;
    setUid(uid);
    m_stream = stream;
    const unsigned generation = ++m_generation;
    const std::string id = narrowUid();
    // Read each time, so the decoder choice of the folders dialog applies to the next start.
    SetbeUseHardware(id, CAppConfig::GetInstance()->IniExists() && CAppConfig::GetInstance()->GetHardwareType() != 0);
    std::shared_ptr<GuiMailbox> box = m_mailbox;
    const int result = BeginVideo(windowHandle(), id, stream, 0, [box, generation](int, int reply, std::string, std::string, char*, int) {
        box->post([generation, reply](QObject* self) { static_cast<CVideoWnd*>(self)->OnBeginVideoResult(generation, reply); });
    });
    m_pictureSinceStart = false;
    if (result >= 0)
        showHeld();
    if (result < 0) {
        m_playing = false;
        setUid(QString());
        // Refused at once: the camera's session has no path for video (it is relayed by the
        // rendezvous server, which carries commands only).
        if (result == kLumoraNoMediaPath) {
            m_refusedUid = uid;
            m_offlineCaption->setText(LangText("VideoWnd", "NoMediaPath"));
            m_offlineCaption->setGeometry(rect());
            m_offlineCaption->raise();
            m_offlineCaption->show();
        }
    }
    return result;
}

void CVideoWnd::OnBeginVideoResult(unsigned generation, int result)
{
    if (generation != m_generation)
        return; // a reply to an earlier start
    if (result != 0) {
        m_playing = false;
        setUid(QString());
        m_surface->clearPicture();
    } else {
        m_playing = true;
        m_started = true;
    }
}

void CVideoWnd::CloseVideo()
{
    const std::string id = narrowUid();
    if (LoginState(id) == 0) {
        setUid(QString());
        update();
    }
    const int mask = GetPlayStateMask(id);
    if (mask & kRecording)
        stopRecordingOf(id, deviceFolder(id, RecordDir()));
    if (mask & kFace)
        EndFace(id, m_stream, 0, ignoreResult);
    if (mask & kTalk)
        EndTalk(id, ignoreResult);
    if (mask & kListen)
        EndAudio(id, m_stream, 0, ignoreResult);
    if (mask & kLive) {
        // The background returns once the stream has ended; nothing waits on the SDK's thread.
        std::shared_ptr<GuiMailbox> box = m_mailbox;
        const unsigned generation = m_generation;
        EndVideo(id, m_stream, 0, [box, generation](int, int, std::string, std::string, char*, int) {
            box->post([generation](QObject* self) {
                auto* pane = static_cast<CVideoWnd*>(self);
                if (!pane->m_playing && pane->m_generation == generation + 1)
                    pane->m_surface->clearPicture();
            });
        });
    }
    ++m_generation; // replies of the closed start are ignored from now on
    m_snapsWaiting = 0;
    m_playing = false;
    m_started = false;
    showOffline(false);
    showHeld();
    setUid(QString());
    m_surface->clearPicture();
}

void CVideoWnd::SwitchStream()
{
    const std::string id = narrowUid();
    if (id.empty())
        return;
    const bool recording = (GetPlayStateMask(id) & kRecording) != 0;
    if (recording)
        stopRecordingOf(id, deviceFolder(id, RecordDir()));
    changeStream(m_stream == 1 ? 0 : 1, recording);
}

void CVideoWnd::changeStream(int stream, bool record)
{
    const std::string id = narrowUid();
    const int old = m_stream;
    m_stream = stream;
    if (old == stream) {
        BeginVideo(windowHandle(), id, stream, 0, ignoreResult);
        return;
    }
    // The old stream ends before the other one starts, so no decoder of it is left drawing into
    // the pane; the device answers the stop and the start under one reply code, so the start is
    // sent once the stop is answered. A close in between (a new generation) cancels the start.
    std::shared_ptr<GuiMailbox> box = m_mailbox;
    const unsigned generation = m_generation;
    EndVideo(id, old, 0, [box, generation, stream, record](int, int, std::string, std::string, char*, int) {
        box->post([generation, stream, record](QObject* self) {
            static_cast<CVideoWnd*>(self)->startChangedStream(generation, stream, record);
        });
    });
}

void CVideoWnd::startChangedStream(unsigned generation, int stream, bool record)
{
    if (generation != m_generation || !m_playing || stream != m_stream)
        return;
    const std::string id = narrowUid();
    std::shared_ptr<GuiMailbox> box = m_mailbox;
    BeginVideo(windowHandle(), id, stream, 0, [box, generation, record](int, int result, std::string, std::string, char*, int) {
        box->post([generation, result, record](QObject* self) {
            auto* pane = static_cast<CVideoWnd*>(self);
            pane->OnBeginVideoResult(generation, result);
            // The new stream's decoder exists once its start is answered; it keeps what it is
            // told for the pictures to come.
            if (result == 0 && generation == pane->m_generation)
                pane->restorePicture();
            // The recording goes on in a new file of the new stream.
            if (record && result == 0 && generation == pane->m_generation)
                pane->m_cell->BeginManualRecord();
        });
    });
}

void CVideoWnd::restorePicture()
{
    // A new stream's displayer starts unturned and without status pictures, while the pane's
    // rotation counter, listening, talking and recording go on: it is told them again.
    const std::string id = narrowUid();
    if (m_rotation != 0)
        RoateImage(id, m_rotation);
    syncStatusPictures(true);
}

QStringList CVideoWnd::wantedStatusPictures() const
{
    const std::string id = narrowUid();
    const int mask = id.empty() ? 0 : GetPlayStateMask(id);
    auto file = [mask](int bit, const char* name) { return (mask & bit) ? QString::fromLatin1(name) : QString(); };
    QStringList files(3);
    files[kListenSlot] = file(kListen, kListenPicture);
    files[kTalkSlot] = file(kTalk, kTalkPicture);
    files[kRecordSlot] = file(kRecording, kRecordPicture);
    return files;
}

void CVideoWnd::syncStatusPictures(bool now)
{
    if (!m_playing || narrowUid().empty())
        return;
    if (!now && m_syncHold > 0) {
        --m_syncHold;
        return;
    }
    const QStringList wanted = wantedStatusPictures();
    const QStringList shown = m_surface->currentOverlays();
    bool sent = false;
    for (int slot = 0; slot < wanted.size(); ++slot) {
        const QString have = slot < shown.size() ? QFileInfo(shown[slot]).fileName() : QString();
        if (!now && have == wanted[slot])
            continue;
        setStatusPicture(slot, wanted[slot].toLatin1().constData());
        sent = true;
    }
    if (sent)
        m_syncHold = kSyncHoldPictures;
}

void CVideoWnd::onPictureShown()
{
    m_pictureSinceStart = true;
    if (m_heldShown)
        showHeld();
    // Video is back: the device has been logged in again and its pictures come.
    if (m_offline && LoginState(narrowUid()) != 0)
        showOffline(false);
    syncStatusPictures(false);
}

void CVideoWnd::RefreshLinkState()
{
    showHeld();
    const std::string id = narrowUid();
    if (!m_playing || !m_started || id.empty())
        return;
    if (LoginState(id) == 0)
        showOffline(true);
    else if (m_offline)
        // Logged in again, and its pictures not back yet: the library asks for them until they come.
        m_offlineCaption->setText(LangText("VideoWnd", "WaitPictures"));
}

void CVideoWnd::showHeld()
{
    // Said of a stream started while its device's recording waits on its folder, until its first
    // picture; the device's loss says more.
    const QString folder = m_playing && !m_offline && !m_pictureSinceStart ? heldFolder(narrowUid()) : QString();
    if (folder.isEmpty()) {
        if (m_heldShown && !m_offline)
            m_offlineCaption->hide();
        m_heldShown = false;
        return;
    }
    m_heldShown = true;
    m_offlineCaption->setText(LangText("VideoWnd", "StreamHeld").arg(QDir::toNativeSeparators(folder)));
    m_offlineCaption->setGeometry(rect());
    m_offlineCaption->raise();
    m_offlineCaption->show();
}

void CVideoWnd::showOffline(bool offline)
{
    if (!offline)
        m_passwordRefused = false;
    const QString text = m_passwordRefused ? LangText("VideoWnd", "PasswordRefused") : LangText("VideoWnd", "Offline");
    if (offline && m_offline)
        m_offlineCaption->setText(text);
    if (offline == m_offline)
        return;
    m_offline = offline;
    if (offline) {
        m_heldShown = false;
        m_offlineCaption->setText(text);
        m_offlineCaption->setGeometry(rect());
        m_offlineCaption->raise();
    }
    m_offlineCaption->setVisible(offline);
}

void CVideoWnd::OnPasswordRefused(const QString& uid)
{
    if (uid.isEmpty() || uid != m_uid || !m_playing)
        return;
    m_passwordRefused = true;
    RefreshLinkState();
}

bool CVideoWnd::OnLoggedInAgain(const QString& uid)
{
    if (uid.isEmpty() || uid != m_uid || !m_playing)
        return false;
    m_passwordRefused = false;
    RefreshLinkState();
    return true;
}

bool CVideoWnd::offlineShown() const
{
    return m_offline && m_offlineCaption->isVisible();
}

void CVideoWnd::ForgetRefusal(const QString& uid)
{
    if (m_refusedUid.isEmpty() || m_refusedUid != uid)
        return;
    m_refusedUid.clear();
    if (!m_offline)
        m_offlineCaption->hide();
}

void CVideoWnd::OnRotate()
{
    if (!m_playing)
        return;
    m_rotation += 90;
    if (m_rotation == 360)
        m_rotation = 0;
    RoateImage(narrowUid(), m_rotation);
}

void CVideoWnd::OnZoom()
{
    m_zoomOff = false;
    setCursor(zoomCursor());
}

void CVideoWnd::OnZoomOver()
{
    m_zoomOff = true;
    setCursor(Qt::ArrowCursor);
    m_scale = 0.0f;
    ScaleImage(0.0f, 0, 0, narrowUid(), m_stream, 0);
}

void CVideoWnd::setStatusPicture(int slot, const char* file)
{
    const std::string path = file[0] != '\0' ? ResourceFilePath(QString::fromLatin1(file)).toStdString() : std::string();
    DrawPicture(path.c_str(), RECT{0, 0, 0, 0}, slot, narrowUid());
}

void CVideoWnd::setFolderDeadlineMs(int ms)
{
    g_folderDeadlineMs = ms > 0 ? ms : 1;
}

int CVideoWnd::folderDeadlineMs()
{
    return g_folderDeadlineMs;
}

QString CVideoWnd::deviceFolder(const QString& folder) const
{
    return QDir::toNativeSeparators(QDir::cleanPath(folder + QLatin1Char('/') + m_uid));
}

QString CVideoWnd::deviceFolder(const std::string& uid, const QString& folder)
{
    return QDir::toNativeSeparators(QDir::cleanPath(folder + QLatin1Char('/') + QString::fromStdString(uid)));
}

void CVideoWnd::showNotice(const QString& text)
{
    m_noticeCaption->setText(text);
    placeNotice();
    m_noticeCaption->raise();
    m_noticeCaption->show();
    m_noticeTimer->start(kNoticeMs);
}

void CVideoWnd::placeNotice()
{
    // A band over the lower part of the picture, as high as its text needs.
    const int margin = 6;
    const int textHeight = m_noticeCaption->heightForWidth(std::max(1, width() - 2 * margin));
    const int height = std::min(this->height(), std::max(textHeight, m_noticeCaption->sizeHint().height()) + 2 * margin);
    m_noticeCaption->setGeometry(0, this->height() - height, width(), height);
}

QString CVideoWnd::noticeText() const
{
    return m_noticeCaption->isVisible() ? m_noticeCaption->text() : QString();
}

void CVideoWnd::StartRecording()
{
    const std::string uid = narrowUid();
    if (uid.empty() || m_recordStarting)
        return;
    const QString folder = deviceFolder(RecordDir());
    if (m_recordCallStuck) {
        // The last start still waits on the folder: another would only wait beside it.
        showNotice(LangText("VideoWnd", "RecFolderSilent").arg(folder));
        return;
    }
    m_recordStarting = true;
    const unsigned generation = m_generation;
    // A stop of the device's recording that is still finishing its file goes first: the start
    // waits for it on the worker, within the same deadline.
    const std::shared_future<void> stopped = m_stoppedUid == uid ? m_recordStopped : std::shared_future<void>();
    DeadlineCall::run(
        m_mailbox, this, g_folderDeadlineMs.load(),
        [uid, stopped] {
            if (stopped.valid())
                stopped.wait();
            return StartRecordFile(uid, 0, std::string());
        },
        [generation, folder](QObject* self, int result) {
            auto* pane = static_cast<CVideoWnd*>(self);
            pane->m_recordStarting = false;
            if (result == 0 && generation == pane->m_generation) {
                pane->setStatusPicture(kRecordSlot, kRecordPicture);
                pane->m_noticeCaption->hide();
            } else if (result == -1) {
                pane->showNotice(LangText("VideoWnd", "RecFolderFailed").arg(folder));
            }
            // -11: the video had stopped meanwhile; nothing to record.
        },
        [uid, box = m_mailbox](int result) {
            // Given up at the deadline, the user told it was not started: a start that came
            // through after all is stopped here, beside the folder it waited on.
            if (result == 0)
                StopRecordFile(uid, 0);
            box->post([](QObject* self) {
                auto* pane = static_cast<CVideoWnd*>(self);
                pane->m_recordCallStuck = false;
                pane->syncStatusPictures(true);
            });
        },
        [this, folder] {
            m_recordStarting = false;
            m_recordCallStuck = true;
            showNotice(LangText("VideoWnd", "RecFolderSilent").arg(folder));
        });
}

void CVideoWnd::StopRecording()
{
    const std::string uid = narrowUid();
    if (uid.empty() || (GetPlayStateMask(uid) & kRecording) == 0)
        return;
    stopRecordingOf(uid, deviceFolder(RecordDir()));
}

void CVideoWnd::stopRecordingOf(const std::string& uid, const QString& folder)
{
    // The dot goes now; the pictures still on their way do not bring it back before the worker
    // has ended the recording.
    DrawPicture("", RECT{0, 0, 0, 0}, kRecordSlot, uid);
    m_surface->dropOverlay(kRecordSlot);
    m_syncHold = kSyncHoldPictures;
    auto stopped = std::make_shared<std::promise<void>>();
    m_stoppedUid = uid;
    m_recordStopped = stopped->get_future().share();
    // The library finishes the file before it returns; on a share that stopped answering that
    // may be never, and the device's stream waits with it. The stop is not undone when it returns
    // late: the file is finished then, and the stream goes on.
    DeadlineCall::run(
        m_mailbox, this, g_folderDeadlineMs.load(),
        [uid, stopped] {
            const int result = StopRecordFile(uid, 0);
            stopped->set_value();
            return result;
        },
        [](QObject*, int) {}, [uid](int) { holdStream(uid, QString(), -1); },
        [this, uid, folder] {
            holdStream(uid, folder, 1);
            showNotice(LangText("VideoWnd", "RecStopSilent").arg(folder));
        });
}

bool CVideoWnd::OnLocalRecordEnded(const QString& path, int status)
{
    if (m_uid.isEmpty())
        return false;
    const QString folder = QDir::cleanPath(RecordDir() + QLatin1Char('/') + m_uid) + QLatin1Char('/');
    if (!QDir::cleanPath(path).startsWith(folder))
        return false;
    syncStatusPictures(true);
    const QString file = QDir::toNativeSeparators(QDir::cleanPath(path));
    switch (status) {
    case kRecordWriteFailed:
        showNotice(LangText("VideoWnd", "RecDiskFull").arg(file));
        break;
    case kRecordNoKeyFrame:
        showNotice(LangText("VideoWnd", "RecNoKeyFrame"));
        break;
    case kRecordStalled:
        showNotice(LangText("VideoWnd", "RecStalled").arg(file));
        break;
    default:
        break; // a recording that ended as asked
    }
    return true;
}

void CVideoWnd::OnSnap()
{
    if (narrowUid().empty())
        return;
    if (m_snapCallStuck) {
        showNotice(LangText("VideoWnd", "SnapFolderSilent").arg(deviceFolder(SnapDir())));
        return;
    }
    ++m_snapsWaiting;
    takeNextSnap();
}

void CVideoWnd::takeNextSnap()
{
    const std::string uid = narrowUid();
    if (m_snapRunning || m_snapsWaiting == 0 || uid.empty())
        return;
    --m_snapsWaiting;
    m_snapRunning = true;
    const unsigned token = ++m_snapToken;
    const QString folder = deviceFolder(SnapDir());
    std::shared_ptr<GuiMailbox> box = m_mailbox;
    // The library writes the next picture it decodes and answers on its own thread.
    DeviceResultCallback answer = [box, token](int, int result, std::string text, std::string, char*, int) {
        const QString file = QString::fromStdString(text);
        box->post([token, result, file](QObject* self) { static_cast<CVideoWnd*>(self)->onSnapResult(token, result, file); });
    };
    const int deadline = g_folderDeadlineMs.load();
    DeadlineCall::run(
        m_mailbox, this, deadline,
        [uid, answer] {
            SnapStreamPic(uid, std::string(), answer);
            return 0;
        },
        [token, deadline](QObject* self, int) {
            // The folder answered; the picture comes with the next one decoded.
            QTimer::singleShot(deadline, self, [self, token] {
                static_cast<CVideoWnd*>(self)->giveUpSnap(token, LangText("VideoWnd", "SnapNoPicture"));
            });
        },
        [box](int) {
            box->post([](QObject* self) { static_cast<CVideoWnd*>(self)->m_snapCallStuck = false; });
        },
        [this, token, folder] {
            m_snapCallStuck = true;
            giveUpSnap(token, LangText("VideoWnd", "SnapFolderSilent").arg(folder));
        });
}

void CVideoWnd::giveUpSnap(unsigned token, const QString& why)
{
    if (token != m_snapToken || !m_snapRunning)
        return;
    ++m_snapToken; // its answer, should it come, is stale
    m_snapRunning = false;
    // The presses waiting behind it would wait on the same folder: they are told with it.
    m_snapsWaiting = 0;
    showNotice(why);
}

void CVideoWnd::onSnapResult(unsigned token, int result, const QString& file)
{
    if (token != m_snapToken) {
        // The user was told this snapshot was not taken: a picture written after all goes.
        if (result == 0 && !file.isEmpty()) {
            try {
                std::thread([name = QFile::encodeName(file)] { ::unlink(name.constData()); }).detach();
            } catch (const std::system_error&) {
            }
        }
        return;
    }
    m_snapRunning = false;
    if (result == 0) {
        PlayClientSound(QStringLiteral("snap.wav"));
    } else {
        m_snapsWaiting = 0;
        showNotice(LangText("VideoWnd", "SnapFailed").arg(deviceFolder(SnapDir())));
    }
    takeNextSnap();
}

void CVideoWnd::OnOpenAudio()
{
    // The listening picture shows once the device has agreed (its play state says so).
    BeginAudio(narrowUid(), m_stream, 0, ignoreResult);
}

void CVideoWnd::OnCloseAudio()
{
    EndAudio(narrowUid(), m_stream, 0, ignoreResult);
    syncStatusPictures(true);
}

void CVideoWnd::OnOpenMirco()
{
    BeginTalk(narrowUid(), ignoreResult);
}

void CVideoWnd::OnCloseMirco()
{
    EndTalk(narrowUid(), ignoreResult);
    syncStatusPictures(true);
}

void CVideoWnd::OnPreset()
{
    // One dialog per pane, kept between openings; each opening asks the pane's device afresh.
    if (m_presetDlg == nullptr) {
        m_presetDlg = new DevAddPrenstPosDlg(this);
        connect(m_presetDlg, &DevAddPrenstPosDlg::presetsChanged, this, [this](const QString& uid) {
            if (IPaneHost* host = mainFrame())
                host->OnPresetsChanged(uid);
        });
    }
    m_presetDlg->RequestPresets(m_uid);
    // Centred over the pane, wherever the pane is (in its cell or full screen), and on the screen.
    ShowCentredOnScreen(m_presetDlg, this, CentreOn::Widget);
}

void CVideoWnd::OnColorAdjust()
{
    // A page of the pane's own, kept between openings; each opening asks the pane's device afresh.
    if (m_colorDlg == nullptr)
        m_colorDlg = new DevicePageDialog(new ProImgColorSetDlg, this);
    m_colorDlg->open(m_uid);
}

QMenu* CVideoWnd::CreateContextMenu()
{
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("VideoMenu"));
    const std::string id = narrowUid();
    const int mask = id.empty() ? 0 : GetPlayStateMask(id);
    for (const MenuEntry& item : kPaneMenu) {
        QAction* action = AddMenuEntry(menu, "VideoMenu", item);
        bool enabled = false;
        switch (item.id) {
        case ID_CLOSE:
        case ID_SNAP:
        case ID_SWITCH:
        case ID_ROATE:
        case ID_COLOR_ADJUST:
            enabled = mask & kLive;
            break;
        case ID_OPEN_AUDIO:
            enabled = !(mask & kListen);
            break;
        case ID_CLOSE_AUDIO:
            enabled = mask & kListen;
            break;
        case ID_OPEN_MIRCO:
            enabled = !(mask & kTalk);
            break;
        case ID_CLOSE_MIRCO:
            enabled = mask & kTalk;
            break;
        case ID_BEGIN_REC:
            enabled = !(mask & kRecording);
            break;
        case ID_END_REC:
            enabled = mask & kRecording;
            break;
        case ID_PRESET:
            enabled = true;
            break;
        case ID_OPEN_FACE:
            enabled = !(mask & kFace);
            break;
        case ID_CLOSE_FACE:
            enabled = mask & kFace;
            break;
        case ID_EXIT_FULLSCREEN:
            // A way out on the screen, one level at a time, whether or not the pane shows a device.
            action->setEnabled(m_fullScreen || (mainFrame() && mainFrame()->IsFullScreen()));
            connect(action, &QAction::triggered, this, [this] { RunCommand(ID_EXIT_FULLSCREEN); });
            continue;
        case ID_ZOOM:
            enabled = m_zoomOff;
            break;
        case ID_ZOOM_OVER:
            enabled = !m_zoomOff;
            break;
        default:
            break;
        }
        action->setEnabled(!id.empty() && enabled);
        const int command = item.id;
        connect(action, &QAction::triggered, this, [this, command] { RunCommand(command); });
    }
    return menu;
}

void CVideoWnd::RunCommand(int id)
{
    const std::string uid = narrowUid();
    switch (id) {
    case ID_CLOSE:
        CloseVideo();
        break;
    case ID_SNAP:
        OnSnap();
        break;
    case ID_OPEN_AUDIO:
        OnOpenAudio();
        break;
    case ID_CLOSE_AUDIO:
        OnCloseAudio();
        break;
    case ID_OPEN_MIRCO:
        OnOpenMirco();
        break;
    case ID_CLOSE_MIRCO:
        OnCloseMirco();
        break;
    case ID_BEGIN_REC:
        m_cell->BeginManualRecord();
        break;
    case ID_END_REC:
        m_cell->StopRecord();
        break;
    case ID_PRESET:
        OnPreset();
        break;
    case ID_SWITCH:
        SwitchStream();
        break;
    case ID_EXIT_FULLSCREEN:
        if (m_fullScreen)
            OnExitFullscreen();
        else if (IPaneHost* frame = mainFrame())
            frame->ExitFullScreen();
        break;
    case ID_ROATE:
        OnRotate();
        break;
    case ID_ZOOM:
        OnZoom();
        break;
    case ID_ZOOM_OVER:
        OnZoomOver();
        break;
    case ID_COLOR_ADJUST:
        OnColorAdjust();
        break;
    case ID_OPEN_FACE:
        // The camera's face pictures go to the face folder; the menu follows the play-state bit.
        BeginFace(uid, m_stream, 0, ignoreResult);
        break;
    case ID_CLOSE_FACE:
        EndFace(uid, m_stream, 0, ignoreResult);
        break;
    default:
        break;
    }
}

void CVideoWnd::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = CreateContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void CVideoWnd::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event); // the surface covers the pane
}

void CVideoWnd::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_surface->setGeometry(rect());
    m_offlineCaption->setGeometry(rect());
    placeNotice();
}

void CVideoWnd::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) {
        if (IPaneHost* host = mainFrame(); host && !m_uid.isEmpty())
            host->SelectDevice(m_uid);
    }
    if (event->button() == Qt::LeftButton) {
        m_dragOrigin = event->position().toPoint();
        m_dragging = true;
    }
    // The press that opens the context menu selects the pane first: its release goes to the menu.
    if (event->button() == Qt::RightButton && !m_fullScreen)
        m_cell->OnButtonUp(event->button(), mapTo(m_cell, event->position().toPoint()));
    QWidget::mousePressEvent(event);
}

void CVideoWnd::mouseMoveEvent(QMouseEvent* event)
{
    QWidget::mouseMoveEvent(event);
    if (!m_zoomOff && m_dragging) {
        const QPoint p = event->position().toPoint();
        ScaleImage(-1.0f, p.x() - m_dragOrigin.x(), p.y() - m_dragOrigin.y(), narrowUid(), m_stream, 0);
    }
}

void CVideoWnd::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
        m_dragging = false;
    if (!m_fullScreen)
        m_cell->OnButtonUp(event->button(), mapTo(m_cell, event->position().toPoint()));
    if (event->button() == Qt::LeftButton)
        setFocus();
}

void CVideoWnd::wheelEvent(QWheelEvent* event)
{
    if (!m_zoomOff) {
        const int steps = event->angleDelta().y() / 60;
        m_scale = m_scale + static_cast<float>(steps) * 0.1f;
        if (m_scale < 1.0f)
            m_scale = 1.01f;
        ScaleImage(m_scale, 0, 0, narrowUid(), m_stream, 0);
    }
    QWidget::wheelEvent(event);
}

void CVideoWnd::mouseDoubleClickEvent(QMouseEvent* event)
{
    QWidget::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        ToggleFullScreen();
}

void CVideoWnd::keyReleaseEvent(QKeyEvent* event)
{
    // Esc leaves the pane's own full screen.
    if (event->key() == Qt::Key_Escape && m_fullScreen) {
        leaveFullScreen();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

IPaneHost* CVideoWnd::mainFrame() const
{
    return m_cell->view() ? m_cell->view()->frame() : nullptr;
}

void CVideoWnd::ToggleFullScreen()
{
    if (m_fullScreen) {
        leaveFullScreen();
        return;
    }
    m_fullScreen = true;
    m_savedParent = parentWidget();
    setParent(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    if (QScreen* screen = m_savedParent ? m_savedParent->screen() : QGuiApplication::primaryScreen())
        setGeometry(screen->geometry());
    showFullScreen();
    // Esc must reach the pane without a click first.
    activateWindow();
    setFocus(Qt::OtherFocusReason);
    if (IPaneHost* frame = mainFrame())
        frame->OnPaneFullScreen(true);
}

void CVideoWnd::leaveFullScreen()
{
    if (!m_fullScreen)
        return;
    m_fullScreen = false;
    hide();
    setWindowState(Qt::WindowNoState);
    setParent(m_savedParent ? m_savedParent.data() : m_cell, Qt::Widget);
    setGeometry(m_restoreRect);
    show();
    if (IPaneHost* frame = mainFrame())
        frame->OnPaneFullScreen(false);
    m_cell->relayout();
}

void CVideoWnd::OnExitFullscreen()
{
    if (!m_fullScreen)
        return;
    // Full screen is left showing stream 1.
    if (!narrowUid().empty())
        changeStream(1, false);
    leaveFullScreen();
}
