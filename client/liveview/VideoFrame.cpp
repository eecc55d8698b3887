/*
 * Builds one cell of the live grid: a video pane with a strip of eight command buttons under it,
 * each wired to a handler, and a painted border that turns red while the cell is selected. The
 * buttons start disabled, and OnUpdateToolbar enables them only while the device's play-state mask
 * has the live bit. Clicks select the cell at once and reach the view later through a queued call.
 * Record, listen and talk read the play-state mask on each press to choose between starting and
 * stopping. Stopping a recording while the local plan is enabled and not suspended first asks the
 * user without blocking, and m_askingStop keeps a second question from opening.
 */
#include "VideoFrame.h"

#include "CAppConfig.h"
#include "CGMFCToolBar.h"
#include "CRealTimePlayView.h"
#include "CVideoWnd.h"
#include "ClientMessageBox.h"
#include "ClientPaths.h"
#include "DesktopServices.h"
#include "LangText.h"
#include "PlayStateBits.h"
#include "RecordPlan.h"
#include "libLumora.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>

namespace {

using namespace PlayStateBits;

// The talk button's picture: a microphone on its stand, drawn here (the style has none).
QIcon talkIcon()
{
    // The icon gets a 16 and a 32 pixel picture drawn from the same 16-unit design; scale maps
    // design units to pixels, so at 32 the factor is 2 and the body's left edge at 5.5 lands on
    // 11.
    QIcon icon;
    for (int size : {16, 32}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 16.0, size / 16.0);
        p.setPen(QPen(QColor(50, 50, 60), 1));
        p.setBrush(QColor(80, 160, 240));
        p.drawRoundedRect(QRectF(5.5, 1.5, 5, 8), 2.5, 2.5);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(50, 50, 60), 1.2));
        // Angles are in sixteenths of a degree: starting at 180 degrees and sweeping 180
        // counter-clockwise draws the lower half of the ellipse, the cradle under the microphone.
        p.drawArc(QRectF(3.5, 4.5, 9, 7), 180 * 16, 180 * 16);
        p.drawLine(QPointF(8, 11.5), QPointF(8, 14));
        p.drawLine(QPointF(5, 14.5), QPointF(11, 14.5));
        // Painting is ended before the pixmap is handed to the icon, so the icon receives the
        // finished picture.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// Maps a command id to its button picture; ID_SWITCH_STREAM has no case of its own and falls to
// the default.
QIcon buttonIcon(int id)
{
    QStyle* s = QApplication::style();
    switch (id) {
    case VideoFrame::ID_RECORD:
        return s->standardIcon(QStyle::SP_DialogSaveButton);
    case VideoFrame::ID_AUDIO:
        return s->standardIcon(QStyle::SP_MediaVolume);
    case VideoFrame::ID_TALK:
        return talkIcon();
    case VideoFrame::ID_ZOOM:
        return s->standardIcon(QStyle::SP_FileDialogContentsView);
    case VideoFrame::ID_SNAP:
        return s->standardIcon(QStyle::SP_DesktopIcon);
    case VideoFrame::ID_CLOSE:
        return s->standardIcon(QStyle::SP_DialogCloseButton);
    case VideoFrame::ID_ROTATE:
        return s->standardIcon(QStyle::SP_BrowserReload);
    default:
        return s->standardIcon(QStyle::SP_MediaSkipForward);
    }
}

} // namespace

VideoFrame::VideoFrame(int index, CRealTimePlayView* view, RecordPlanCell& plan, QWidget* parent)
    : QWidget(parent), m_view(view), m_index(index), m_plan(plan)
{
    setObjectName(QStringLiteral("VideoFrame"));
    m_pane = new CVideoWnd(this);
    m_toolBar = new CGMFCToolBar(this);
    const struct {
        int id;
        // Pointer to a member handler, so a single loop can connect every button to its own slot.
        void (VideoFrame::*handler)();
    } buttons[] = {
        {ID_RECORD, &VideoFrame::OnRecord}, {ID_AUDIO, &VideoFrame::OnAudio},   {ID_TALK, &VideoFrame::OnTalk},
        {ID_ZOOM, &VideoFrame::OnZoom},     {ID_SNAP, &VideoFrame::OnSnap},     {ID_CLOSE, &VideoFrame::OnClose},
        {ID_ROTATE, &VideoFrame::OnRotate}, {ID_SWITCH_STREAM, &VideoFrame::OnSwitchStream},
    };
    for (const auto& b : buttons) {
        QAction* action = m_toolBar->addCommand(b.id, buttonIcon(b.id));
        // Disabled until OnUpdateToolbar sees live video on the pane's device.
        action->setEnabled(false);
        // The triggered signal's bool argument is dropped because the handlers take none.
        connect(action, &QAction::triggered, this, b.handler);
    }
}

VideoFrame::~VideoFrame() = default;

int VideoFrame::StartVideo(const QString& uid, int stream)
{
    return m_pane->StartVideo(uid, stream);
}

QString VideoFrame::GetUID() const
{
    return m_pane->GetUID();
}

void VideoFrame::setSelected(bool on)
{
    // An unchanged flag costs no repaint.
    if (m_selected == on)
        return;
    m_selected = on;
    update();
}

void VideoFrame::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void VideoFrame::relayout()
{
    const int w = width();
    const int h = height();
    // Video over everything but the frame and the strip; the strip is clipped by the cell.
    if (!m_pane->fullScreen()) {
        // While the pane is full screen, its geometry is left alone and only the strip is laid
        // out; std::max keeps widths and heights from going negative in a very small cell.
        m_pane->setGeometry(kBorder, kBorder, std::max(0, w - 2 * kBorder), std::max(0, h - kStrip));
        m_pane->show();
    }
    // The strip stops above the bottom edge of the frame, so the frame shows on all four sides.
    m_toolBar->setGeometry(kBorder, h - kStrip, std::max(0, w - 2 * kBorder), kStrip - kBorder);
    m_toolBar->show();
}

void VideoFrame::paintEvent(QPaintEvent*)
{
    // Only the frame shows the selection; the strip keeps the window colour (it fills its own
    // background) whether or not the cell is selected.
    QPainter painter(this);
    const QColor frame = m_selected ? QColor(255, 0, 0) : QColor(255, 255, 255);
    const QRect all = rect();
    painter.fillRect(all, palette().color(QPalette::Window));
    // Four bands, each kBorder thick: top, bottom, left, right. QRect::bottom() is top + height -
    // 1, so for a height of 150 it is 149, and the bottom band starts at 148.
    painter.fillRect(QRect(all.left(), all.top(), all.width(), kBorder), frame);
    painter.fillRect(QRect(all.left(), all.bottom() - kBorder + 1, all.width(), kBorder), frame);
    painter.fillRect(QRect(all.left(), all.top(), kBorder, all.height()), frame);
    painter.fillRect(QRect(all.right() - kBorder + 1, all.top(), kBorder, all.height()), frame);
}

void VideoFrame::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    OnButtonUp(event->button(), event->position().toPoint());
}

void VideoFrame::OnButtonUp(Qt::MouseButton button, QPoint point)
{
    // Only left and right releases count; other buttons neither select the cell nor notify the
    // view.
    if (button != Qt::LeftButton && button != Qt::RightButton)
        return;
    setSelected(true);
    // The view may be destroyed before the queued call runs; the QPointer turns that case into a
    // no-op. The index is copied now, so a later setIndex does not change the index that gets
    // reported.
    QPointer<CRealTimePlayView> view = m_view;
    const int index = m_index;
    QMetaObject::invokeMethod(
        m_view,
        [view, index, point] {
            if (view)
                view->OnPaneClicked(index, point);
        },
        Qt::QueuedConnection);
}

void VideoFrame::OnUpdateToolbar()
{
    const QString uid = GetUID();
    // A pane with no device (empty uid) counts as not live, so every action in the strip is
    // disabled.
    const bool live = !uid.isEmpty() && (GetPlayStateMask(uid.toStdString()) & kLive) != 0;
    for (QAction* action : m_toolBar->actions())
        action->setEnabled(live);
}

void VideoFrame::BeginManualRecord()
{
    // The recording gets its start tick: a plan running meanwhile measures its segment from now
    // instead of from zero, which would rotate it at once.
    m_plan.noteRecordingStarted();
    m_pane->StartRecording();
}

void VideoFrame::OnRecord()
{
    // A pane that is not live ignores the press. Otherwise a recording is started when none runs
    // and stopped when one does.
    const std::string uid = m_pane->narrowUid();
    const int mask = GetPlayStateMask(uid);
    if ((mask & kLive) == 0)
        return;
    if ((mask & kRecording) == 0) {
        BeginManualRecord();
        return;
    }
    StopRecord();
}

void VideoFrame::StopRecord()
{
    const std::string uid = m_pane->narrowUid();
    const int mask = GetPlayStateMask(uid);
    // The stop road re-reads the mask because the menu can call it directly; while a question is
    // still open, further presses do nothing.
    if ((mask & kLive) == 0 || (mask & kRecording) == 0 || m_askingStop)
        return;
    const RecPlan plan = CAppConfig::GetInstance()->CopyRecPlan();
    // The pane ends the recording off the GUI thread (its folder may be on a share).
    auto stop = [pane = QPointer<CVideoWnd>(m_pane)] {
        if (pane)
            pane->StopRecording();
    };
    // Only an enabled plan that is not suspended asks the question. OK also suspends this cell's
    // plan; either answer stops the recording.
    if (plan.Enable && !m_plan.suspended()) {
        // The question does not block the GUI thread; the recording stops whatever the answer.
        m_askingStop = true;
        QPointer<VideoFrame> self = this;
        AskOkCancel(this, LangText("LocRecSet", "StopRecTip"), LangText("Common", "Warning"), [self, stop](bool ok) {
            // The cell may have been destroyed while the question was open; the stop still runs,
            // guarded by its own pointer.
            if (self) {
                self->m_askingStop = false;
                if (ok)
                    self->m_plan.suspend();
            }
            stop();
        });
        return;
    }
    stop();
}

void VideoFrame::OnAudio()
{
    toggleWhileLive(kListen, &CVideoWnd::OnOpenAudio, &CVideoWnd::OnCloseAudio);
}

void VideoFrame::OnTalk()
{
    toggleWhileLive(kTalk, &CVideoWnd::OnOpenMirco, &CVideoWnd::OnCloseMirco);
}

void VideoFrame::toggleWhileLive(int flag, void (CVideoWnd::*turnOn)(), void (CVideoWnd::*turnOff)())
{
    // Example: OnAudio with kListen already set in the mask calls OnCloseAudio; with kListen clear
    // it calls OnOpenAudio.
    const int mask = GetPlayStateMask(m_pane->narrowUid());
    if ((mask & kLive) == 0)
        return;
    if ((mask & flag) == 0)
        (m_pane->*turnOn)();
    else
        (m_pane->*turnOff)();
}

void VideoFrame::OnZoom()
{
    const std::string uid = m_pane->narrowUid();
    // m_zoomToggle starts true, so the first press turns zoom on and the next one turns it off.
    // The custom cursor falls back to a cross when its file does not load.
    if (m_zoomToggle) {
        const QString cursorFile = ResourceFilePath(QStringLiteral("zoom-cursor.cur"));
        QPixmap cursor(cursorFile);
        m_pane->setCursor(cursor.isNull() ? QCursor(Qt::CrossCursor) : QCursor(cursor));
        m_pane->setZoomOff(false);
        m_pane->setFocus();
        ScaleImage(1.0f, 0, 0, uid, m_pane->stream(), 0);
    } else {
        m_pane->setCursor(Qt::ArrowCursor);
        // Turning zoom off passes 0.0 where turning it on passes 1.0, and zoom is marked off only
        // after that call.
        ScaleImage(0.0f, 0, 0, uid, m_pane->stream(), 0);
        m_pane->setZoomOff(true);
    }
    // Flipped after either branch, so the presses alternate.
    m_zoomToggle = !m_zoomToggle;
}

void VideoFrame::OnSnap()
{
    // The remaining commands forward to the pane without reading the play state.
    m_pane->OnSnap();
}

void VideoFrame::OnClose()
{
    m_pane->CloseVideo();
}

void VideoFrame::OnRotate()
{
    m_pane->OnRotate();
}

void VideoFrame::OnSwitchStream()
{
    m_pane->SwitchStream();
}

