// The tree control of the device tree pane: one root, one node per device (text: the UID) with
// two detail rows under it (MAC, alias). Icons: 0 online (also the root), 1 offline, 2 detail
// row, 3 offline because the camera refused its password when it was logged in again (its tool
// tip says so; nothing is tried until the user logs it in again); a device node's login flag is
// 1 while the device is logged in, else 0.
//
// The mouse: a click makes a device the frame's current device; a double-click opens the live
// video of a logged-in device; dragging a device node and releasing it logs the device in (again)
// and, on success, opens its video in the pane it was dropped on. While a device is dragged over
// the tree, the tree scrolls when the pointer is within kScrollBand pixels of its top or bottom
// edge, and a collapsed node that the pointer rests on for the expand delay opens; nothing is
// dropped on the tree itself.
//
// Thread: GUI. Login results come back through the control's mailbox.
#pragma once

#include <QBasicTimer>
#include <QPoint>
#include <QTreeWidget>
#include <memory>

class IPaneHost;
class GuiMailbox;
class LoginWorkers;

class CViewTree : public QTreeWidget {
    Q_OBJECT
public:
    enum Image { Online = 0, Offline = 1, Detail = 2, Refused = 3 };
    static constexpr int kImageRole = Qt::UserRole + 1;
    static constexpr int kLoggedInRole = Qt::UserRole;
    // Dragging over the tree: the band at the top and bottom edges that scrolls, the scroll tick
    // and the ticks per line scrolled (a line every 240 ms), and how long the pointer rests on a
    // node before it opens.
    static constexpr int kScrollBand = 10;
    static constexpr int kScrollTickMs = 40;
    static constexpr unsigned kScrollEvery = 6;
    static constexpr int kExpandDelayMs = 800;

    explicit CViewTree(QWidget* parent = nullptr);
    ~CViewTree() override;

    void setFrame(IPaneHost* frame) { m_frame = frame; }
    // The login threads of drop logins (owned by the pane).
    void setLoginWorkers(LoginWorkers* workers) { m_workers = workers; }

    QTreeWidgetItem* root() const { return topLevelItemCount() > 0 ? topLevelItem(0) : nullptr; }
    // A device node: a child of the root with children of its own.
    bool isDeviceNode(const QTreeWidgetItem* item) const;
    QTreeWidgetItem* findDevice(const QString& uid) const;
    // The icon and, for Refused, the tool tip that says why the device is offline.
    static void setImage(QTreeWidgetItem* item, Image image);
    static int image(const QTreeWidgetItem* item);
    static int loggedIn(const QTreeWidgetItem* item);
    static void setLoggedIn(QTreeWidgetItem* item, bool on);

    // LogoutDev for every device node, whatever its state.
    void LogoutDevices();
    // A login of this control (drop): password from "DevInfo.db", no login when it is empty.
    void StartLoginThread(const QString& uid, QPoint point);
    // The point a finished device drag opens the device at: where it was dropped on the live grid
    // (grid coordinates), or a point outside every pane when no grid took the drop.
    static QPoint DropPoint(Qt::DropAction done, QObject* target);
    // The result of a drop login, for the node of the device that logged in.
    void OnLoginResult(const QString& uid, int result, QPoint point);
    // The scroll tick and the expand delay of a drag (kScrollTickMs and kExpandDelayMs; shorter
    // ones for tests).
    void setDragTimings(int scrollTickMs, int expandDelayMs);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void announceCurrent();
    void endDragOver();
    // One tick of the drag's scrolling.
    void scrollTick();

    IPaneHost* m_frame = nullptr;
    LoginWorkers* m_workers = nullptr;
    std::shared_ptr<GuiMailbox> m_mailbox;
    QPoint m_lastPoint;
    QBasicTimer m_scrollTimer;
    QBasicTimer m_expandTimer;
    int m_scrollTickMs = kScrollTickMs;
    int m_expandDelayMs = kExpandDelayMs;
    unsigned m_scrollTicks = 0;
    QPoint m_dragPoint; // the pointer during a drag over the tree, viewport coordinates
};
