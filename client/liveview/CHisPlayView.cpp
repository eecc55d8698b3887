#include "CHisPlayView.h"

#include "CRecVideoWnd.h"
#include "CVideoWnd.h"
#include "DeadlineCall.h"
#include "FrameText.h"
#include "GuiMailbox.h"
#include "LangText.h"
#include "RecordFileRequest.h"
#include "StringConvert.h"
#include "libLumora.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

namespace {

constexpr int kBarHeight = 48;
constexpr int kButtonSize = 30;

QIcon bitmapIcon(QStyle* style, int bitmap)
{
    switch (bitmap) {
    case CHisPlayView::kBitmapPlaying:
        return style->standardIcon(QStyle::SP_MediaPause); // playing: the button pauses
    case CHisPlayView::kBitmapPaused:
        return style->standardIcon(QStyle::SP_MediaPlay);
    default:
        return style->standardIcon(QStyle::SP_MediaStop);
    }
}

HWND windowOf(int handle)
{
    return reinterpret_cast<HWND>(static_cast<intptr_t>(handle));
}

} // namespace

CHisPlayView::CHisPlayView(QWidget* parent) : QWidget(parent), m_mailbox(GuiMailbox::create(this))
{
    setObjectName(QStringLiteral("DevHisPlayView"));
    setAutoFillBackground(true);
    m_videoFrame = new CRecVideoWnd(this);

    m_closeButton = new QToolButton(this);
    m_closeButton->setObjectName(QStringLiteral("HisPlayClose"));
    m_closeButton->setProperty("controlId", static_cast<int>(ID_CLOSE));
    m_closeButton->setIcon(bitmapIcon(style(), kBitmapClose));
    m_closeButton->setIconSize(QSize(22, 22));
    m_closeButton->setAutoRaise(true);
    connect(m_closeButton, &QToolButton::clicked, this, [this] { StopPlay(); });

    m_playButton = new QToolButton(this);
    m_playButton->setObjectName(QStringLiteral("HisPlayPause"));
    m_playButton->setProperty("controlId", static_cast<int>(ID_PLAY_PAUSE));
    m_playButton->setIconSize(QSize(22, 22));
    m_playButton->setAutoRaise(true);
    showIdle();
    connect(m_playButton, &QToolButton::clicked, this, [this] { OnPlayPause(); });

    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(QStringLiteral("HisPlaySlider"));
    m_slider->setProperty("controlId", static_cast<int>(ID_SLIDER));
    setSliderRange(0);
    // Keyboard, page and click moves seek at once; a thumb drag seeks where it is let go.
    connect(m_slider, &QSlider::actionTriggered, this, [this](int action) {
        if (action != QAbstractSlider::SliderMove)
            OnHScroll(m_slider->sliderPosition());
    });
    connect(m_slider, &QSlider::sliderReleased, this, [this] { OnHScroll(m_slider->sliderPosition()); });

    m_timeLabel = new QLabel(this);
    m_timeLabel->setObjectName(QStringLiteral("HisPlayTime"));
    m_timeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    m_message = MakeVideoCaption(this, QStringLiteral("HisPlayMessage"));

    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
    m_seekTimer = new QTimer(this);
    connect(m_seekTimer, &QTimer::timeout, this, [this] { onSeekLook(); });
    layoutChildren();
}

CHisPlayView::~CHisPlayView()
{
    m_mailbox->close();
    m_timer->stop();
    if (m_currentFile.empty())
        return;
    if (m_playMode == LocalMode) {
        EndLocalAVIFile();
    } else if (!m_pendingStart) {
        // The device is told to stop; nobody is left to hear its answer.
        EndRemoteRecord(WideToMultiByte(m_deviceUid),
                        RecordFileRequest::Build(RecordFileRequest::kEnd, m_currentFile, WideToMultiByte(m_deviceUid)),
                        [](int, int, std::string, std::string, char*, int) {});
    }
}

void CHisPlayView::setTimerIntervals(int remoteMs, int localMs)
{
    m_remoteIntervalMs = remoteMs;
    m_localIntervalMs = localMs;
}

bool CHisPlayView::timerActive() const
{
    return m_timer->isActive();
}

int CHisPlayView::timerInterval() const
{
    return m_timer->interval();
}

void CHisPlayView::setPlayBitmap(int bitmap)
{
    m_playBitmap = bitmap;
    m_playButton->setIcon(bitmapIcon(style(), bitmap));
}

void CHisPlayView::showPlaying()
{
    m_paused = false;
    setPlayBitmap(kBitmapPlaying);
}

void CHisPlayView::showIdle()
{
    // Nothing plays: the button shows play rather than a pause that would do nothing.
    m_paused = false;
    setPlayBitmap(kBitmapPaused);
}

void CHisPlayView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutChildren();
}

void CHisPlayView::layoutChildren()
{
    const int w = width();
    const int h = height();
    m_videoFrame->setGeometry(0, 0, w, std::max(0, h - kBarHeight));
    m_videoFrame->show();
    m_message->setGeometry(m_videoFrame->geometry());
    m_closeButton->setGeometry(5, h - 40, kButtonSize, kButtonSize);
    m_playButton->setGeometry(40, h - 40, kButtonSize, kButtonSize);
    // The slider, then the time label ending 5 pixels inside the view's right edge.
    const int labelWidth = std::max(m_timeLabel->sizeHint().width(),
                                    m_timeLabel->fontMetrics().horizontalAdvance(QStringLiteral("000:00 / 000:00")));
    m_slider->setGeometry(80, h - 35, std::max(0, w - 85 - labelWidth - 8), 30);
    m_timeLabel->setGeometry(std::max(80, w - 5 - labelWidth), h - 35, labelWidth, 30);
}

QString CHisPlayView::TimeText(int mode, uint32_t position, uint32_t length)
{
    if (mode == LocalMode)
        return QStringLiteral("%1 / %2").arg(position).arg(length);
    auto clock = [](uint32_t seconds) {
        return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    };
    return clock(position) + QStringLiteral(" / ") + clock(length);
}

void CHisPlayView::showPosition(uint32_t position)
{
    m_position = position;
    if (!m_slider->isSliderDown())
        m_slider->setValue(static_cast<int>(std::min<uint32_t>(position, INT32_MAX)));
    m_timeLabel->setText(TimeText(m_playMode, position, static_cast<uint32_t>(std::max(0, m_slider->maximum()))));
}

void CHisPlayView::showMessage(const QString& text)
{
    m_message->setText(text);
    m_message->setVisible(!text.isEmpty());
    if (!text.isEmpty())
        m_message->raise();
}

void CHisPlayView::PlayRemoteRecord(const QString& uid, const QString& file, int length)
{
    showMessage(QString());
    forgetSeek();
    m_lost.reset();
    // A playback already asked to end is not asked again; the new start waits for that answer.
    if (!m_currentFile.empty() && !m_stopping)
        StopPlay();
    showPlaying();
    m_stopping = false;
    m_paused = false;
    m_playMode = RemoteMode;
    m_deviceUid = uid;
    m_currentFile = WideToMultiByte(file);
    const Start start{uid, RecordFileRequest::Build(RecordFileRequest::kPlay, m_currentFile, WideToMultiByte(uid)),
                      ++m_generation};
    setSliderRange(length);
    m_lastPts = -1;
    m_stillTicks = 0;
    showPosition(0);
    if (m_endToken != 0)
        m_pendingStart = start; // sent when the device has answered the end of the playback before
    else
        sendStart(start);
}

void CHisPlayView::sendStart(const Start& start)
{
    std::shared_ptr<GuiMailbox> box = m_mailbox;
    const uint64_t generation = start.generation;
    const int rc = PlayRemoteRec(m_videoFrame->handle(), WideToMultiByte(start.uid), start.text,
                                 [box, generation](int, int, std::string, std::string, char*, int) {
                                     box->post([generation](QObject* self) {
                                         static_cast<CHisPlayView*>(self)->OnPlayRemoteResult(generation);
                                     });
                                 });
    // Refused at once, so no answer will come: the camera's session has no path for video, the
    // camera is not logged in (offline, or still connecting: -11), or the request was not sent.
    if (rc == kLumoraNoMediaPath)
        OnPlayRemoteRefused(generation, LangText("VideoWnd", "NoMediaPath"));
    else if (rc == -11)
        OnPlayRemoteRefused(generation, LangText("Common", "DevOffline"));
    else if (rc < 0)
        OnPlayRemoteRefused(generation, LangText("Common", "Fail"));
}

void CHisPlayView::OnPlayRemoteRefused(uint64_t generation, const QString& why)
{
    if (generation != m_generation || m_playMode != RemoteMode)
        return;
    // Nothing plays: the device was never asked, so there is nothing to end either.
    m_timer->stop();
    m_currentFile.clear();
    setSliderRange(0);
    showPosition(0);
    showIdle();
    showMessage(why);
}

void CHisPlayView::setSliderRange(int length)
{
    m_slider->setRange(0, std::max(0, length));
    // A click on the groove moves a tenth of the recording (seconds or frames), at least one.
    m_slider->setPageStep(std::max(1, length / 10));
}

void CHisPlayView::OnPlayRemoteResult(uint64_t generation)
{
    // Whatever the result, the position follows the playback it was asked for, and only that one.
    if (generation != m_generation || m_playMode != RemoteMode)
        return;
    m_timer->start(m_remoteIntervalMs);
}

int CHisPlayView::PlayLocalFile(const QString& path)
{
    showMessage(QString());
    forgetSeek();
    m_lost.reset();
    m_localEnded = false;
    m_paused = false;
    if (!m_currentFile.empty() && !m_stopping)
        StopPlay();
    showPlaying();
    m_stopping = false;
    m_currentFile = WideToMultiByte(path);
    m_playMode = LocalMode;
    ++m_generation;
    const int r = PlayLocalAVIFile(m_currentFile, windowOf(m_videoFrame->handle()));
    if (r >= 0) {
        setSliderRange(GetAVIFileFrames());
        m_timer->start(m_localIntervalMs);
    }
    showPosition(0);
    return r;
}

void CHisPlayView::OnTimer()
{
    // The sought position stays shown until its picture has come.
    if (m_seek) {
        if (m_seek->whilePaused || (!seekArrived() && ++m_seek->looks < kEndStillTicks + 3))
            return;
        m_seek.reset();
    }
    const uint32_t max = static_cast<uint32_t>(std::max(0, m_slider->maximum()));
    if (m_playMode == LocalMode) {
        const uint32_t position = static_cast<uint32_t>(std::max(0, GetLocalPlayPos()));
        showPosition(std::min(position, max));
        if (position >= max) {
            // The player has stopped after the last frame: the button offers to play it again.
            m_timer->stop();
            m_localEnded = true;
            showIdle();
        }
        return;
    }
    // The handle follows the device's time stamps both ways (a seek back moves it back).
    const int64_t pts = GetPlayPts(WideToMultiByte(m_deviceUid));
    if (pts <= 0)
        return; // no picture yet, or no such device: the handle stays
    const uint32_t seconds = static_cast<uint32_t>(std::min<int64_t>(pts / 1000000, UINT32_MAX));
    showPosition(std::min(seconds, max));
    m_stillTicks = (pts == m_lastPts && !m_paused) ? m_stillTicks + 1 : 0;
    m_lastPts = pts;
    // The last picture of a recording bears a time stamp within its last second; when nothing
    // newer comes, the recording has been played out.
    if (seconds + 1 >= max && (seconds >= max || m_stillTicks >= kEndStillTicks)) {
        m_timer->stop();
        showPosition(max);
        endRemote();
    }
}

void CHisPlayView::StopPlay()
{
    showMessage(QString());
    forgetSeek();
    m_lost.reset();
    m_timer->stop();
    showPosition(0);
    if (m_playMode == LocalMode) {
        ++m_generation;
        m_localEnded = false;
        // Closing joins the player's thread, which only waits between frames: quick, and done
        // here so that no later open can race it.
        EndLocalAVIFile();
        m_currentFile.clear();
        m_videoFrame->clearPicture();
        showIdle();
        return;
    }
    if (m_currentFile.empty() && !m_pendingStart)
        return; // nothing left to end (a recording played out, or never one)
    endRemote();
}

void CHisPlayView::OnDeviceLinkLost(const QString& uid)
{
    if (m_playMode != RemoteMode || uid != m_deviceUid || (m_currentFile.empty() && !m_pendingStart))
        return;
    // The device cannot answer an end any more: the view ends the playback itself, and every
    // answer still on its way belongs to an older generation.
    const int length = std::max(0, m_slider->maximum());
    m_lost = LostPlayback{uid, MultiByteToWide(m_currentFile), length};
    forgetSeek();
    m_timer->stop();
    ++m_generation;
    m_endToken = 0;
    m_pendingStart.reset();
    m_stopping = false;
    m_currentFile.clear();
    m_videoFrame->clearPicture();
    showPosition(0);
    showIdle();
    showMessage(LangText("HisPlaySet", "LinkLost"));
}

void CHisPlayView::OnDeviceDeleted(const QString& uid)
{
    if (m_playMode != RemoteMode || (!uid.isEmpty() && uid != m_deviceUid))
        return;
    // A playback of its recording, the word about it and Play's second try go with the camera;
    // it is logged out and answers no end.
    if (!m_currentFile.empty() || m_pendingStart)
        OnDeviceLinkLost(m_deviceUid);
    m_lost.reset();
    showMessage(QString());
    // Its clip's length and position go too.
    setSliderRange(0);
    m_position = 0;
    m_timeLabel->clear();
}

void CHisPlayView::ClearLocalPlayback()
{
    if (m_playMode != LocalMode)
        return;
    if (!m_currentFile.empty())
        StopPlay();
    m_playMode = RemoteMode;
    setSliderRange(0);
    m_position = 0;
    m_timeLabel->clear();
    m_videoFrame->clearPicture();
}

void CHisPlayView::ClearRemotePlayback()
{
    if (m_playMode != RemoteMode)
        return;
    // A playback already asked to end is not asked again; its answer finds the view cleared.
    if ((!m_currentFile.empty() || m_pendingStart) && !m_stopping)
        StopPlay();
    showMessage(QString());
    forgetSeek();
    m_lost.reset();
    m_timer->stop();
    showIdle();
    setSliderRange(0);
    m_position = 0;
    m_timeLabel->clear();
    m_videoFrame->clearPicture();
}

void CHisPlayView::endRemote()
{
    const uint64_t token = ++m_generation;
    if (m_pendingStart) {
        // The playback being stopped was never asked of the device: forget it. The answer still
        // awaited now ends this stop.
        m_pendingStart.reset();
        m_endToken = token;
        m_stopping = true;
        return;
    }
    m_endToken = token;
    m_stopping = true;
    std::shared_ptr<GuiMailbox> box = m_mailbox;
    const std::string uid = WideToMultiByte(m_deviceUid);
    const int rc = EndRemoteRecord(uid, RecordFileRequest::Build(RecordFileRequest::kEnd, m_currentFile, uid),
                                   [box, token](int, int, std::string, std::string, char*, int) {
                                       box->post([token](QObject* self) { static_cast<CHisPlayView*>(self)->OnEndRemoteResult(token); });
                                   });
    // Not sent (no such device or no link): no answer will come, so it ends now.
    if (rc < 0)
        OnEndRemoteResult(token);
}

void CHisPlayView::OnEndRemoteResult(uint64_t token)
{
    if (token == m_endToken) {
        m_endToken = 0;
        if (m_pendingStart) {
            const Start start = *m_pendingStart;
            m_pendingStart.reset();
            sendStart(start);
        }
    }
    // Only the stop that is still the newest event ends the view's playback.
    if (token == m_generation) {
        m_stopping = false;
        m_currentFile.clear();
        m_videoFrame->clearPicture();
        showIdle();
    }
}

void CHisPlayView::OnPlayPause()
{
    if (m_currentFile.empty() && m_lost) {
        const LostPlayback lost = *m_lost;
        PlayRemoteRecord(lost.uid, lost.file, lost.length);
        return;
    }
    if (m_currentFile.empty())
        return;
    if (m_playMode == LocalMode && m_localEnded) {
        // The player thread has ended with the file: it is opened again from its start.
        PlayLocalFile(MultiByteToWide(m_currentFile));
        return;
    }
    if (m_seek && m_seek->whilePaused) {
        // The playback already runs for the sought picture: it just goes on.
        m_seekTimer->stop();
        m_seek->whilePaused = false;
        m_paused = false;
        setPlayBitmap(kBitmapPlaying);
        return;
    }
    m_paused = !m_paused;
    setPlayBitmap(m_paused ? kBitmapPaused : kBitmapPlaying);
    if (m_playMode == RemoteMode) {
        const std::string uid = WideToMultiByte(m_deviceUid);
        PauseRemoteRec(uid, RecordFileRequest::Build(RecordFileRequest::kPause, m_currentFile, uid),
                       DeviceResultCallback());
    } else {
        LocalPlayOrStop(m_paused ? 1 : 0);
    }
}

void CHisPlayView::OnHScroll(int pos)
{
    if (m_currentFile.empty())
        return;
    const int p = pos != 0 ? pos : m_slider->value();
    const uint32_t target = static_cast<uint32_t>(std::max(0, p));
    Seek seek{target, 0, 0, m_paused};
    if (m_playMode == RemoteMode) {
        const std::string uid = WideToMultiByte(m_deviceUid);
        seek.from = GetPlayPts(uid);
        SeekRemoteRec(uid,
                      RecordFileRequest::Build(RecordFileRequest::kSeek, m_currentFile, uid, RecordFileRequest::SeekMicroseconds(target)),
                      DeviceResultCallback());
    } else {
        seek.from = GetLocalPlayPos();
        SetAVIFileFrame(p);
        if (m_localEnded) {
            // Played to its end: the player plays on from the frame sought, and the view follows.
            m_localEnded = false;
            showPlaying();
            m_timer->start(m_localIntervalMs);
        }
    }
    // A playback let run for an earlier seek's picture runs already.
    const bool running = m_seek && m_seek->whilePaused;
    m_seek = seek;
    showPosition(std::min(target, static_cast<uint32_t>(std::max(0, m_slider->maximum()))));
    if (m_paused) {
        if (!running)
            holdPlayback(false);
        m_seekTimer->start(kSeekLookMs);
    }
}

bool CHisPlayView::seekArrived() const
{
    if (!m_seek)
        return true;
    if (m_playMode == RemoteMode) {
        const int64_t pts = GetPlayPts(WideToMultiByte(m_deviceUid));
        const int64_t target = static_cast<int64_t>(m_seek->target) * 1000000;
        return pts != m_seek->from && pts >= target && pts < target + 2000000;
    }
    // The local player's position passes the sought frame once that frame has been shown.
    const int position = GetLocalPlayPos();
    return position > static_cast<int>(m_seek->target) || position >= GetAVIFileFrames();
}

void CHisPlayView::holdPlayback(bool paused)
{
    if (m_playMode == RemoteMode) {
        const std::string uid = WideToMultiByte(m_deviceUid);
        // The same request pauses and resumes.
        PauseRemoteRec(uid, RecordFileRequest::Build(RecordFileRequest::kPause, m_currentFile, uid), DeviceResultCallback());
    } else {
        LocalPlayOrStop(paused ? 1 : 0);
    }
}

void CHisPlayView::onSeekLook()
{
    if (!m_seek || !m_seek->whilePaused) {
        m_seekTimer->stop();
        return;
    }
    if (!seekArrived() && ++m_seek->looks < kSeekLooks)
        return;
    m_seekTimer->stop();
    holdPlayback(true);
    m_seek.reset();
}

void CHisPlayView::forgetSeek()
{
    m_seekTimer->stop();
    m_seek.reset();
}

void CHisPlayView::OnSnapshot()
{
    if (m_currentFile.empty())
        return;
    // The library makes the device's folder in the snapshot folder on the calling thread, and
    // that folder may lie on a share that stopped answering: a worker asks, within the deadline
    // the live panes use, and the view says when the folder did not answer or the picture was not
    // written.
    const std::string uid = WideToMultiByte(m_deviceUid);
    const QString folder =
        QDir::toNativeSeparators(QDir::cleanPath(SnapDir() + QLatin1Char('/') + QString::fromStdString(uid)));
    std::shared_ptr<GuiMailbox> box = m_mailbox;
    DeviceResultCallback answer = [box, folder](int, int result, std::string, std::string, char*, int) {
        if (result != 0)
            box->post([folder](QObject* self) {
                static_cast<CHisPlayView*>(self)->showMessage(LangText("VideoWnd", "SnapFailed").arg(folder));
            });
    };
    DeadlineCall::run(
        m_mailbox, this, CVideoWnd::folderDeadlineMs(),
        [uid, answer] {
            SnapStreamPic(uid, std::string(), answer);
            return 0;
        },
        [](QObject*, int) {}, nullptr,
        [this, folder] { showMessage(LangText("VideoWnd", "SnapFolderSilent").arg(folder)); });
}

bool CHisPlayView::IsCommandEnabled(int id) const
{
    switch (id) {
    case ID_HISPLAY_CLOSE:
        return !m_currentFile.empty();
    case ID_HISPLAY_SNAP:
        return !m_currentFile.empty() && m_playMode == RemoteMode;
    default:
        return true;
    }
}

QMenu* CHisPlayView::CreateContextMenu()
{
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("HisPlayMenu"));
    QAction* close = menu->addAction(LangText("HisPlaySet", "Close"));
    close->setData(static_cast<int>(ID_HISPLAY_CLOSE));
    close->setEnabled(IsCommandEnabled(ID_HISPLAY_CLOSE));
    connect(close, &QAction::triggered, this, [this] { StopPlay(); });
    QAction* snap = menu->addAction(LangText("HisPlaySet", "Snap"));
    snap->setData(static_cast<int>(ID_HISPLAY_SNAP));
    snap->setEnabled(IsCommandEnabled(ID_HISPLAY_SNAP));
    connect(snap, &QAction::triggered, this, [this] { OnSnapshot(); });
    return menu;
}

void CHisPlayView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = CreateContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}
