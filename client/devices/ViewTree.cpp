/*
 * Builds the device tree control: state icons drawn in code, device nodes found by their UID text,
 * and clicks that report the current device to the frame host. A dragged device node carries its
 * UID in the live view's device MIME type. When the drag ends, a LoginWorkers thread logs the
 * device in, and the SDK callback posts the result through the shared mailbox so that
 * OnLoginResult updates the node on the GUI thread. While a device is dragged over the tree
 * itself, two basic timers drive edge scrolling and delayed expansion, and the drop is always
 * refused.
 */
#include "ViewTree.h"

#include "DeviceDatabases.h"
#include "FrameText.h"
#include "GuiMailbox.h"
#include "LoginWorkers.h"
#include "StringConvert.h"
#include "TreeItems.h"
#include "ViewInterfaces.h"
#include "libLumora.h"
#include "liveview/CRealTimePlayView.h"

#include <QDrag>
#include <QDragMoveEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTimerEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace {

// A device's state light: a round dot of `fill` edged with `edge`.
QIcon dotIcon(QColor fill, QColor edge)
{
    QPixmap p(16, 16);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setBrush(fill);
    g.setPen(edge);
    g.drawEllipse(2, 2, 12, 12);
    return QIcon(p);
}

QIcon stateIcon(int image)
{
    // The icons are built on the first call and kept for the program's life. The array index is
    // the Image value, so Online, Offline, Detail and Refused must stay in this order.
    static const QIcon icons[4] = {
        dotIcon(QColor(40, 170, 60), QColor(20, 110, 30)),
        dotIcon(QColor(170, 170, 170), QColor(110, 110, 110)),
        [] {
            QPixmap p(16, 16);
            p.fill(Qt::transparent);
            QPainter g(&p);
            g.setBrush(QColor(90, 120, 170));
            g.setPen(Qt::NoPen);
            g.drawRect(5, 5, 6, 6);
            return QIcon(p);
        }(),
        // Refused: a red dot barred in white, a way that stays shut until the user opens it.
        [] {
            QPixmap p = dotIcon(QColor(210, 50, 40), QColor(140, 25, 20)).pixmap(16, 16);
            QPainter g(&p);
            g.setPen(Qt::NoPen);
            g.setBrush(Qt::white);
            g.drawRect(5, 7, 6, 2);
            return QIcon(p);
        }(),
    };
    // Any value outside 0 to 3 shows the Offline dot; for example, image 7 uses index 1.
    return icons[image < 0 || image > 3 ? 1 : image];
}

bool isDeviceDrag(const QMimeData* mime)
{
    return mime && mime->hasFormat(QString::fromLatin1(CRealTimePlayView::kDeviceMimeType));
}

} // namespace

CViewTree::CViewTree(QWidget* parent) : QTreeWidget(parent), m_mailbox(GuiMailbox::create(this))
{
    setObjectName(QStringLiteral("DevTree"));
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // A device dragged over the tree reaches its own drag handlers, which scroll and expand; they
    // never take the drop.
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
}

CViewTree::~CViewTree()
{
    // Each login job holds its own copy of this mailbox pointer, so the mailbox can outlive the
    // control; it is closed before the devices are logged out.
    m_mailbox->close();
    LogoutDevices();
}

bool CViewTree::isDeviceNode(const QTreeWidgetItem* item) const
{
    // Detail rows have no children and the root is excluded, so a device node that has not yet
    // received its MAC and alias rows does not count either.
    return item && item != root() && item->parent() == root() && item->childCount() > 0;
}

QTreeWidgetItem* CViewTree::findDevice(const QString& uid) const
{
    return ChildWithText(root(), uid);
}

void CViewTree::setImage(QTreeWidgetItem* item, Image img)
{
    item->setIcon(0, stateIcon(img));
    item->setData(0, kImageRole, static_cast<int>(img));
    item->setToolTip(0, img == Refused ? LangText("DevTree", "PARefused") : QString());
}

int CViewTree::image(const QTreeWidgetItem* item)
{
    // A null item gives -1. An item whose image role was never set gives 0, the Online value,
    // because an empty QVariant converts to 0.
    return item ? item->data(0, kImageRole).toInt() : -1;
}

int CViewTree::loggedIn(const QTreeWidgetItem* item)
{
    return item ? item->data(0, kLoggedInRole).toInt() : 0;
}

void CViewTree::setLoggedIn(QTreeWidgetItem* item, bool on)
{
    item->setData(0, kLoggedInRole, on ? 1 : 0);
}

void CViewTree::LogoutDevices()
{
    QTreeWidgetItem* r = root();
    if (!r)
        return;
    for (int i = 0; i < r->childCount(); ++i)
        LogoutDev(WideToUtf8(r->child(i)->text(0)));
}

void CViewTree::announceCurrent()
{
    QTreeWidgetItem* item = currentItem();
    if (m_frame && isDeviceNode(item)) {
        m_frame->SetCurrentDevice(item->text(0));
        m_frame->ForwardToLiveView(item->text(0));
    }
}

void CViewTree::mousePressEvent(QMouseEvent* event)
{
    QTreeWidget::mousePressEvent(event);
    m_lastPoint = event->position().toPoint();
    announceCurrent();
}

void CViewTree::mouseReleaseEvent(QMouseEvent* event)
{
    QTreeWidget::mouseReleaseEvent(event);
    announceCurrent();
}

void CViewTree::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTreeWidget::mouseDoubleClickEvent(event);
    QTreeWidgetItem* item = currentItem();
    if (!isDeviceNode(item))
        return;
    m_lastPoint = QPoint();
    if (LoginState(WideToUtf8(item->text(0))) != 0 && m_frame)
        m_frame->OpenDeviceVideo(item->text(0), 1, QPoint());
}

void CViewTree::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && m_frame)
        m_frame->ExitFullScreen();
    QTreeWidget::keyReleaseEvent(event);
}

void CViewTree::startDrag(Qt::DropActions)
{
    QTreeWidgetItem* item = currentItem();
    if (!isDeviceNode(item))
        return;
    const QString uid = item->text(0);
    auto* drag = new QDrag(this);
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(CRealTimePlayView::kDeviceMimeType), uid.toUtf8());
    mime->setText(uid);
    drag->setMimeData(mime);
    drag->setPixmap(item->icon(0).pixmap(16, 16));
    // The drag may be deleted before exec returns (the window system's drag loop runs deferred
    // deletes), so its target is followed while it runs.
    QPointer<QObject> target;
    // The lambda keeps a reference to target, which lives in this stack frame, so the connection
    // is dropped right after exec, before target goes out of scope.
    const QMetaObject::Connection following =
        connect(drag, &QDrag::targetChanged, this, [&target](QObject* now) { target = now; });
    const Qt::DropAction done = drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
    disconnect(following);
    // A release over the tree itself brings neither a drop nor a leave here.
    endDragOver();
    // Wherever it was released, a completed drag logs the device in; it opens where it was
    // dropped on the live grid, and nowhere when it was dropped elsewhere.
    StartLoginThread(uid, DropPoint(done, target));
}

QPoint CViewTree::DropPoint(Qt::DropAction done, QObject* target)
{
    // Walks up from the target through its parents, so a drop on a child widget of the grid still
    // finds the grid. An ignored drag starts from null and gives (-1, -1), as does a target with
    // no grid above it.
    for (QObject* o = done == Qt::IgnoreAction ? nullptr : target; o; o = o->parent())
        if (auto* grid = qobject_cast<CRealTimePlayView*>(o))
            return grid->lastDropPoint();
    return QPoint(-1, -1);
}

void CViewTree::StartLoginThread(const QString& uid, QPoint point)
{
    // Without a LoginWorkers set, a drag logs nothing in.
    if (!m_workers)
        return;
    std::shared_ptr<GuiMailbox> box = m_mailbox;
    const QString folder = DataDir();
    m_workers->start([box, uid, point, folder] {
        const QString password = DevInfoTable::password(folder, uid);
        // An empty password ends the job with no login and no result posted, so the node keeps its
        // icon.
        if (password.isEmpty())
            return;
        // Only the SDK's result code is used. Posting through the mailbox moves the handling from
        // the SDK's thread to the GUI thread.
        LoginDev(WideToUtf8(uid), WideToUtf8(password), [box, uid, point](int, int result, std::string, std::string, char*, int) {
            box->post([uid, result, point](QObject* self) { static_cast<CViewTree*>(self)->OnLoginResult(uid, result, point); });
        });
    });
}

void CViewTree::OnLoginResult(const QString& uid, int result, QPoint point)
{
    QTreeWidgetItem* item = findDevice(uid);
    if (!item)
        return; // deleted meanwhile
    // Only result 0 counts as success. Any other code, for example -1, shows the Offline dot,
    // clears the login flag and opens no video.
    setImage(item, result == 0 ? Online : Offline);
    setLoggedIn(item, result == 0);
    if (result == 0 && m_frame)
        m_frame->OpenDeviceVideo(uid, 1, point);
}

void CViewTree::setDragTimings(int scrollTickMs, int expandDelayMs)
{
    // For example, setDragTimings(0, -5) gives a 1 ms tick and no expand delay.
    m_scrollTickMs = std::max(1, scrollTickMs);
    m_expandDelayMs = std::max(0, expandDelayMs);
}

void CViewTree::dragEnterEvent(QDragEnterEvent* event)
{
    if (!isDeviceDrag(event->mimeData())) {
        event->ignore();
        return;
    }
    // Taking the enter brings the moves here; the moves themselves refuse the drop.
    event->accept();
    m_dragPoint = event->position().toPoint();
    m_scrollTicks = 0;
    m_scrollTimer.start(m_scrollTickMs, this);
    m_expandTimer.start(m_expandDelayMs, this);
}

void CViewTree::dragMoveEvent(QDragMoveEvent* event)
{
    // The move is ignored first, so every move refuses the drop, including device drags, while
    // scrolling and expanding still follow the pointer.
    event->ignore();
    if (!isDeviceDrag(event->mimeData()))
        return;
    const QPoint point = event->position().toPoint();
    if (!m_scrollTimer.isActive())
        m_scrollTimer.start(m_scrollTickMs, this);
    // The rest starts anew whenever the pointer moves.
    if (point != m_dragPoint || !m_expandTimer.isActive())
        m_expandTimer.start(m_expandDelayMs, this);
    m_dragPoint = point;
}

void CViewTree::dragLeaveEvent(QDragLeaveEvent* event)
{
    endDragOver();
    event->accept();
}

void CViewTree::dropEvent(QDropEvent* event)
{
    endDragOver();
    event->ignore();
}

void CViewTree::endDragOver()
{
    m_scrollTimer.stop();
    m_expandTimer.stop();
}

void CViewTree::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_expandTimer.timerId()) {
        // The expand timer fires once per rest: it is stopped here and started again only by
        // pointer movement or a new enter.
        m_expandTimer.stop();
        QTreeWidgetItem* item = itemAt(m_dragPoint);
        if (item && item->childCount() > 0 && !item->isExpanded())
            item->setExpanded(true);
        return;
    }
    if (event->timerId() == m_scrollTimer.timerId()) {
        scrollTick();
        return;
    }
    QTreeWidget::timerEvent(event);
}

void CViewTree::scrollTick()
{
    // A line every kScrollEvery ticks while the pointer is in the band at the top or bottom edge.
    if (++m_scrollTicks % kScrollEvery != 0)
        return;
    const QRect area = viewport()->rect();
    const int y = m_dragPoint.y();
    int lines = 0;
    // With a 300-pixel viewport, area.bottom() is 299. A pointer at y = 5 is under 10 and scrolls
    // up, y = 295 is over 289 and scrolls down, and y = 150 scrolls nothing.
    if (y < area.top() + kScrollBand)
        lines = -1;
    else if (y > area.bottom() - kScrollBand)
        lines = 1;
    QScrollBar* bar = verticalScrollBar();
    // Moves one single step per line; the scroll bar clamps its value at both ends, so scrolling
    // stops there.
    if (lines != 0)
        bar->setValue(bar->value() + lines * bar->singleStep());
}
