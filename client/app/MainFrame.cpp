/*
 * Main window of the client: a stack of three central views (live, playback, device properties),
 * five dock panes and a toolbar. Each mode button shows or hides docks and switches the stack.
 * Device messages come from library threads through the callback set in the constructor and reach
 * the GUI thread only as closures posted to the GuiMailbox; alarm rows wait in the shared
 * AlarmInbox and are collected in batches. ShutDown, reached from closeEvent or the destructor,
 * runs once and cuts off messages before devices are logged out. Full screen lifts the live view
 * out of the stack into its own top-level window and puts it back.
 */
#include "MainFrame.h"

#include "AlarmInbox.h"
#include "AlarmPaneView.h"
#include "AlarmPopup.h"
#include "AlarmReport.h"
#include "ClientMessageBox.h"
#include "DesktopServices.h"
#include "DevTreeView.h"
#include "DialogPlacement.h"
#include "DeviceDatabases.h"
#include "FileTreeView.h"
#include "FrameText.h"
#include "GuiMailbox.h"
#include "PlaceholderView.h"
#include "liveview/CRealTimePannel.h"
#include "ViewInterfaces.h"
#include "libLumora.h"
#include "liveview/CDevRecTreeView.h"
#include "liveview/CHisPlayView.h"
#include "liveview/CRealTimePlayView.h"
#include "liveview/CVideoWnd.h"
#include "liveview/VideoFrame.h"
#include "settings/DevAllProView.h"
#include "settings/ProSettingDlg.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDockWidget>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QWindow>
#include <cstring>

#include <algorithm>
#include <atomic>

namespace {

// One tooltip source: a command id and the section and key that LangText is asked for.
struct ToolTipEntry {
    int id;
    const char* section;
    const char* key;
};

// Ids missing here keep the tooltip their action already has (see UserToolTip).
const ToolTipEntry kToolTips[] = {
    {0x8071, "ToolBar", "FullScreen"},  {0x8072, "ToolBar", "SwitchWnd"},    {0x8082, "ToolBar", "SavePathSet"},
    {0x808E, "ToolBar", "Video"},       {0x808F, "ToolBar", "AddDev"},       {0x80C8, "ToolBar", "Record"},
    {0x80CA, "ToolBar", "Audio"},       {0x80CC, "ToolBar", "Mirco"},        {0x80CF, "ToolBar", "Zoom"},
    {0x80D0, "ToolBar", "Snap"},        {0x80D1, "ToolBar", "Close"},        {0x80D4, "ToolBar", "Roate"},
    {0x80D6, "ToolBar", "DevPropety"},  {0x80D7, "ToolBar", "DevRecList"},   {0x80D8, "ToolBar", "LocalRecList"},
    {0x80D9, "ToolBar", "LocalRecPlan"}, {0x80DD, "VideoMenu", "Switch"},    {0xE146, "ToolBar", "Help"},
};

struct SplitEntry {
    int id;
    int count;
};
// Split menu command id to number of panes; the menu shows the count, and OnSplitScreen maps the
// id back to it.
const SplitEntry kSplits[] = {{0x8076, 1}, {0x8077, 4}, {0x8078, 6}, {0x807B, 9}, {0x807D, 16}, {0x807F, 25}, {0x8081, 32}};

// Four corners pointing outwards: the picture grows to fill the screen.
QIcon fullScreenIcon()
{
    QIcon icon;
    for (const int size : {16, 24, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // At 16 px the pen is max(1.5, 1.33) = 1.5, the margin m = 1.5 + 1 = 2.5, far = 13.5 and
        // each arm 4.8; at 48 px the pen is 4, m = 7, far = 41 and the arm 14.4.
        const qreal pen = std::max(1.5, size / 12.0);
        painter.setPen(QPen(QColor(40, 40, 40), pen, Qt::SolidLine, Qt::SquareCap));
        const qreal m = pen + size / 16.0;
        const qreal far = size - m;
        const qreal arm = size * 0.3;
        const QPointF corners[4][3] = {{{m, m + arm}, {m, m}, {m + arm, m}},
                                       {{far - arm, m}, {far, m}, {far, m + arm}},
                                       {{far, far - arm}, {far, far}, {far - arm, far}},
                                       {{m + arm, far}, {m, far}, {m, far - arm}}};
        for (const auto& corner : corners)
            painter.drawPolyline(corner, 3);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QIcon toolIcon(int id)
{
    QStyle* s = QApplication::style();
    switch (id) {
    case CMainFrame::ID_ADD_DEVICE:
        return s->standardIcon(QStyle::SP_FileDialogNewFolder);
    case CMainFrame::ID_LIVE_MODE:
        return s->standardIcon(QStyle::SP_MediaPlay);
    case CMainFrame::ID_PROPERTY_MODE:
        return s->standardIcon(QStyle::SP_FileDialogDetailedView);
    case CMainFrame::ID_RECORD_MODE:
        return s->standardIcon(QStyle::SP_DriveNetIcon);
    case CMainFrame::ID_LOCAL_FILE_MODE:
        return s->standardIcon(QStyle::SP_DirOpenIcon);
    case CMainFrame::ID_LOCAL_REC_PLAN:
        return s->standardIcon(QStyle::SP_FileDialogContentsView);
    case CMainFrame::ID_LOCAL_SETTINGS:
        return s->standardIcon(QStyle::SP_DirIcon); // where snapshots and recordings go
    case CMainFrame::ID_SWITCH_WND:
        return s->standardIcon(QStyle::SP_TitleBarMaxButton);
    case CMainFrame::ID_FULL_SCREEN:
        return fullScreenIcon();
    case CMainFrame::ID_HELP:
        return s->standardIcon(QStyle::SP_DialogHelpButton);
    default:
        // Ids without a case, such as the About entry, get an empty icon.
        return {};
    }
}

QString textOf(const char* text, int value)
{
    if (text == nullptr)
        return {};
    // A positive value caps the read, and strnlen still stops at an earlier NUL: "abc" with value
    // 2 gives "ab"; zero or a negative value reads up to the NUL.
    const std::size_t length = value > 0 ? strnlen(text, static_cast<std::size_t>(value)) : std::strlen(text);
    return QString::fromUtf8(text, static_cast<qsizetype>(length));
}

} // namespace

// The order matters: the views must exist before createDockingWindows connects the device tree to
// the property view, and the toolbar and docks must exist before RetranslateUi titles them.
CMainFrame::CMainFrame(QWidget* parent)
    : QMainWindow(parent), m_mailbox(GuiMailbox::create(this)),
      m_alarms(std::make_shared<AlarmInbox>(static_cast<std::size_t>(CAlarmPaneView::kMaxRows)))
{
    setObjectName(QStringLiteral("MainFrame"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    m_views = new QStackedWidget(this);
    m_views->setObjectName(QStringLiteral("Views"));
    // The stack would ask for the room of its largest view (the device settings), hidden or not,
    // and with the docks make the frame taller than a 768-pixel screen: it asks for a small
    // room instead, and a view larger than what it gets is cut at its edges.
    m_views->setMinimumSize(320, 240);
    setCentralWidget(m_views);
    installView(LiveView, new CRealTimePlayView(this, this));
    installView(PlaybackView, new CHisPlayView(this));
    installView(PropertyView, new DevAllProView(this));
    if (auto* property = qobject_cast<DevAllProView*>(m_viewOf[PropertyView])) {
        // The property view reaches the device tree only through these callbacks, which go via the
        // frame.
        property->deviceVersion = [this](const QString& uid) { return GetDeviceVersion(uid); };
        property->onTabChanged = [this](const QString& uid) { SelectDevice(uid); };
    }
    switchView(LiveView);


    createToolBar();
    createDockingWindows();
    RetranslateUi();

    // Messages start once the panes exist; logins that finish earlier are not reported here.
    std::shared_ptr<GuiMailbox> box = m_mailbox;
    // The callback holds its own copies of both shared pointers, so a call from a library thread
    // never reaches a freed mailbox or inbox, even while the frame is being torn down.
    std::shared_ptr<AlarmInbox> alarms = m_alarms;
    SetMSGCallBack([box, alarms](int message, std::string uid, char* text, char* extra, int value, int status) {
        deliverDeviceMessage(*box, *alarms, message, uid, text, value, status);
    });
    SetSnapPath(SnapDir().toStdString());
    SetDownloadPath(DownloadDir().toStdString());
    SetRecPath(RecordDir().toStdString());
    SetAlarmPath(AlarmDir().toStdString());
    m_keepAwake = new KeepAwake(this);
    // Without any screen the rectangle is invalid, and OpeningOn falls back to the plain size at
    // the origin.
    const QScreen* onScreen = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    const Opening opening = OpeningOn(onScreen != nullptr ? onScreen->availableGeometry() : QRect());
    setGeometry(opening.geometry);
    if (opening.maximised)
        setWindowState(windowState() | Qt::WindowMaximized);
}

CMainFrame::Opening CMainFrame::OpeningOn(const QRect& area)
{
    // Example: a 1000x700 size grown by 10 on each side needs 1020x720. On a 1366x728 area it fits
    // and is centred; on a 1024x600 area the frame is maximised instead.
    if (!area.isValid())
        return {QRect(QPoint(0, 0), kOpeningSize), false};
    QRect outer(QPoint(0, 0), kOpeningSize.grownBy(kFrameRoom));
    if (outer.width() <= area.width() && outer.height() <= area.height()) {
        outer.moveCenter(area.center());
        return {outer.marginsRemoved(kFrameRoom), false};
    }
    // Its normal geometry keeps the room all round, so that it stays centred on the area.
    const int room = std::max(kFrameRoom.top(), kFrameRoom.bottom());
    return {area.marginsRemoved(QMargins(kFrameRoom.left(), room, kFrameRoom.right(), room)), true};
}

CMainFrame::~CMainFrame()
{
    ShutDown();
}

void CMainFrame::ShutDown()
{
    // The destructor and closeEvent both call this, so the guard keeps the teardown to a single
    // run.
    if (m_shutDown)
        return;
    m_shutDown = true;
    delete m_keepAwake;
    m_keepAwake = nullptr;
    // The callback is emptied and the mailbox closed before the logouts, so messages they raise
    // are stopped at deliverDeviceMessage's open() check.
    SetMSGCallBack(DeviceMessageCallback());
    m_mailbox->close();
    if (m_devTree)
        m_devTree->LogoutAllDevices();
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    ShutDown();
    QMainWindow::closeEvent(event);
}

void CMainFrame::createToolBar()
{
    m_toolBar = addToolBar(QString());
    m_toolBar->setObjectName(QStringLiteral("MainToolBar"));
    m_toolBar->setIconSize(QSize(32, 32));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_toolBar->setMovable(true);
    // Each button keeps its command id in data(); RetranslateUi and the help-button search below
    // find buttons by it. The object name is the id in four hex digits, e.g. 0x1a gives
    // "Command001a".
    auto add = [this](int id, void (CMainFrame::*handler)()) {
        QAction* action = m_toolBar->addAction(toolIcon(id), QString());
        action->setData(id);
        action->setObjectName(QStringLiteral("Command%1").arg(id, 4, 16, QLatin1Char('0')));
        connect(action, &QAction::triggered, this, handler);
    };
    add(ID_ADD_DEVICE, &CMainFrame::OnAddDevice);
    m_toolBar->addSeparator();
    add(ID_LIVE_MODE, &CMainFrame::OnLiveMode);
    m_toolBar->addSeparator();
    add(ID_PROPERTY_MODE, &CMainFrame::OnDevicePropertyMode);
    add(ID_RECORD_MODE, &CMainFrame::OnDeviceRecordMode);
    m_toolBar->addSeparator();
    add(ID_LOCAL_FILE_MODE, &CMainFrame::OnLocalFileMode);
    m_toolBar->addSeparator();
    add(ID_LOCAL_REC_PLAN, &CMainFrame::OnLocalRecordPlan);
    m_toolBar->addSeparator();
    add(ID_LOCAL_SETTINGS, &CMainFrame::OnLocalSettings);
    m_toolBar->addSeparator();

    // The split drop-down in place of button 0x8072.
    m_splitButton = new QToolButton(m_toolBar);
    m_splitButton->setObjectName(QStringLiteral("Command%1").arg(ID_SWITCH_WND, 4, 16, QLatin1Char('0')));
    m_splitButton->setIcon(toolIcon(ID_SWITCH_WND));
    m_splitButton->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(m_splitButton);
    for (const SplitEntry& split : kSplits) {
        QAction* action = menu->addAction(QString::number(split.count));
        action->setData(split.id);
        const int id = split.id;
        // The lambda holds its own copy of the id, so each entry sends its own split command.
        connect(action, &QAction::triggered, this, [this, id] { OnSplitScreen(id); });
    }
    // The whole grid full screen, from the toolbar and from the grid's menu; Esc leaves it.
    menu->addSeparator();
    m_fullScreenEntry = menu->addAction(toolIcon(ID_FULL_SCREEN), QString());
    m_fullScreenEntry->setObjectName(QStringLiteral("FullScreenEntry"));
    connect(m_fullScreenEntry, &QAction::triggered, this, &CMainFrame::OnFullScreen);
    m_splitButton->setMenu(menu);
    // The widget's toolbar action carries no data, so RetranslateUi skips it (its id reads 0); its
    // tooltip is set on its own below.
    m_toolBar->addWidget(m_splitButton);
    add(ID_FULL_SCREEN, &CMainFrame::OnFullScreen);
    add(ID_HELP, &CMainFrame::OnHelp);
    // The Help button's arrow holds the About box (the application shows it).
    auto* helpMenu = new QMenu(m_toolBar);
    m_aboutEntry = helpMenu->addAction(QStringLiteral("About Lumora"));
    m_aboutEntry->setObjectName(QStringLiteral("Command%1").arg(ID_APP_ABOUT, 4, 16, QLatin1Char('0')));
    m_aboutEntry->setData(ID_APP_ABOUT);
    // The Help button is found by the id in its action's data; with MenuButtonPopup a click runs
    // OnHelp and the arrow opens the menu.
    for (QAction* action : m_toolBar->actions())
        if (action->data().toInt() == ID_HELP)
            if (auto* button = qobject_cast<QToolButton*>(m_toolBar->widgetForAction(action))) {
                button->setMenu(helpMenu);
                button->setPopupMode(QToolButton::MenuButtonPopup);
            }
}

QDockWidget* CMainFrame::makeDock(const char* name, int id, QWidget* content, Qt::DockWidgetAreas allowed)
{
    auto* dock = new QDockWidget(this);
    dock->setObjectName(QString::fromLatin1(name));
    // The id is stored as the "controlId" property, beside the object name that dock() searches
    // by.
    dock->setProperty("controlId", id);
    dock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    dock->setAllowedAreas(allowed);
    dock->setWidget(content);
    return dock;
}

void CMainFrame::createDockingWindows()
{
    m_devTree = new CDevTreeView(this);
    // The property view was installed in the constructor, so it exists here.
    if (auto* property = qobject_cast<DevAllProView*>(m_viewOf[PropertyView]))
        connect(m_devTree, &CDevTreeView::deviceVersionChanged, property, &DevAllProView::DeviceVersionChanged);
    m_devTreeDock = makeDock("DevTreeDock", 134, m_devTree, Qt::LeftDockWidgetArea);
    m_recordPane = new CDevRecTreeView(this);
    m_recordDock = makeDock("DevRecDock", 137, m_recordPane, Qt::AllDockWidgetAreas);
    m_fileTree = new CFileTreeView(this);
    m_fileDock = makeDock("FileTreeDock", 135, m_fileTree, Qt::AllDockWidgetAreas);
    m_sidePanel = new CRealTimePannel(this);
    m_sideDock = makeDock("SidePanelDock", 136, m_sidePanel, Qt::RightDockWidgetArea);
    m_alarmPane = new CAlarmPaneView(this);
    m_alarmDock = makeDock("AlarmDock", 149, m_alarmPane, Qt::BottomDockWidgetArea);

    // The tall side panel runs down the whole right edge rather than stand on the alarm pane,
    // so that the two never add up to more than a small screen's height.
    setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);
    addDockWidget(Qt::RightDockWidgetArea, m_sideDock);
    addDockWidget(Qt::LeftDockWidgetArea, m_devTreeDock);
    addDockWidget(Qt::BottomDockWidgetArea, m_alarmDock);
    addDockWidget(Qt::LeftDockWidgetArea, m_recordDock);
    addDockWidget(Qt::LeftDockWidgetArea, m_fileDock);
    // The three left docks share one tabbed spot; only the device tree is left up, and the mode
    // handlers swap the others in.
    tabifyDockWidget(m_devTreeDock, m_recordDock);
    tabifyDockWidget(m_devTreeDock, m_fileDock);
    m_recordDock->hide();
    m_fileDock->hide();
    m_devTreeDock->raise();
    resizeDocks({m_devTreeDock}, {260}, Qt::Horizontal);
    resizeDocks({m_alarmDock}, {170}, Qt::Vertical);
    resizeDocks({m_sideDock}, {200}, Qt::Horizontal);

    // The device tree starts its logins while the panes are made, before messages are on.
    m_devTree->LoadDevices();
}

void CMainFrame::RetranslateUi()
{
    // Falls back to "Lumora" while the application sets no display name.
    setWindowTitle(QApplication::applicationDisplayName().isEmpty() ? QStringLiteral("Lumora")
                                                                    : QApplication::applicationDisplayName());
    m_devTreeDock->setWindowTitle(LangText("MainFrame", "DevTreeName"));
    m_recordDock->setWindowTitle(LangText("MainFrame", "DevRecTree"));
    m_fileDock->setWindowTitle(LangText("MainFrame", "FileTreeName"));
    m_sideDock->setWindowTitle(LangText("MainFrame", "PTZPannel"));
    m_alarmDock->setWindowTitle(LangText("MainFrame", "AlarmPannel"));
    for (QAction* action : m_toolBar->actions()) {
        const int id = action->data().toInt();
        if (id != 0) {
            action->setToolTip(UserToolTip(id, action->toolTip()));
            // The text follows the tooltip, so the action's text reads the same as its tooltip.
            action->setText(action->toolTip());
        }
    }
    m_splitButton->setToolTip(UserToolTip(ID_SWITCH_WND));
    m_fullScreenEntry->setText(UserToolTip(ID_FULL_SCREEN));
    m_alarmPane->RetranslateUi();
}

QString CMainFrame::UserToolTip(int id, const QString& current)
{
    for (const ToolTipEntry& entry : kToolTips)
        if (entry.id == id)
            return LangText(entry.section, entry.key);
    return current;
}

QString CMainFrame::HelpFileFor(const QString& languageValue)
{
    return HelpPageFor(languageValue);
}

QWidget* CMainFrame::installView(ViewMode mode, QWidget* newView)
{
    QWidget* old = m_viewOf[mode];
    if (old) {
        m_views->removeWidget(old);
        // The old view leaves the stack without its parent and goes back to the caller, who then
        // owns it.
        old->setParent(nullptr);
    }
    m_viewOf[mode] = newView;
    m_views->addWidget(newView);
    if (m_activeMode == mode)
        m_views->setCurrentWidget(newView);
    return old;
}

QWidget* CMainFrame::view(ViewMode mode) const
{
    return m_viewOf[mode];
}

int CMainFrame::switchView(int mode)
{
    const int previous = m_activeMode;
    // Any mode other than playback or properties means live: switchView(42) shows the live view.
    // The previous mode is returned.
    m_activeMode = (mode == PlaybackView || mode == PropertyView) ? mode : LiveView;
    m_views->setCurrentWidget(m_viewOf[m_activeMode]);
    m_viewOf[m_activeMode]->show();
    return previous;
}

void CMainFrame::installRecordPane(QWidget* pane)
{
    m_recordPane = pane;
    m_recordDock->setWidget(pane);
}

QDockWidget* CMainFrame::dock(const char* objectName) const
{
    // Only direct children are searched, by object name such as "AlarmDock".
    return findChild<QDockWidget*>(QString::fromLatin1(objectName), Qt::FindDirectChildrenOnly);
}

template <class Interface> Interface* CMainFrame::activeViewAs(ViewMode mode) const
{
    // Null unless that view is the active one and implements Interface, so live and playback
    // commands do nothing while another view shows.
    if (m_activeMode != mode)
        return nullptr;
    return dynamic_cast<Interface*>(m_viewOf[mode]);
}

void CMainFrame::showPane(QDockWidget* d, bool show)
{
    if (show) {
        d->show();
        // raise brings a tabbed dock's own tab to the front.
        d->raise();
    } else {
        d->hide();
    }
}

void CMainFrame::OnLiveMode()
{
    showPane(m_recordDock, false);
    showPane(m_fileDock, false);
    showPane(m_sideDock, true);
    showPane(m_alarmDock, true);
    showPane(m_devTreeDock, true);
    switchView(LiveView);
}

void CMainFrame::OnDevicePropertyMode()
{
    showPane(m_recordDock, false);
    showPane(m_fileDock, false);
    showPane(m_alarmDock, false);
    showPane(m_sideDock, false);
    showPane(m_devTreeDock, true);
    switchView(PropertyView);
}

void CMainFrame::OnDeviceRecordMode()
{
    // Entering device-record mode clears any local playback.
    if (auto* playback = qobject_cast<CHisPlayView*>(m_viewOf[PlaybackView]))
        playback->ClearLocalPlayback();
    showPane(m_recordDock, true);
    showPane(m_fileDock, false);
    showPane(m_alarmDock, false);
    showPane(m_sideDock, false);
    showPane(m_devTreeDock, false);
    switchView(PlaybackView);
}

void CMainFrame::OnLocalFileMode()
{
    // Entering local-file mode clears any remote playback, and the tree is rebuilt on each entry.
    if (auto* playback = qobject_cast<CHisPlayView*>(m_viewOf[PlaybackView]))
        playback->ClearRemotePlayback();
    showPane(m_recordDock, false);
    showPane(m_fileDock, true);
    m_fileTree->RefreshTree();
    showPane(m_alarmDock, false);
    showPane(m_sideDock, false);
    showPane(m_devTreeDock, false);
    switchView(PlaybackView);
}

void CMainFrame::OnAddDevice()
{
    m_devTree->OnSearchDevice();
}

void CMainFrame::OnLocalSettings()
{
    // Made on first use and reused after that, so the dialog keeps its state between showings.
    if (!m_localSettings)
        m_localSettings = new ProSettingDlg(this);
    ShowCentredOnScreen(m_localSettings, this);
}

void CMainFrame::OnLocalRecordPlan()
{
    if (!m_localRecPlan)
        m_localRecPlan = new CLocalRecPlanDlg(this);
    ShowCentredOnScreen(m_localRecPlan, this);
}

void CMainFrame::OnSplitScreen(int command)
{
    ILiveView* live = activeViewAs<ILiveView>(LiveView);
    if (!live)
        return;
    // Example: command 0x807B sets the live grid to 9 panes.
    for (const SplitEntry& split : kSplits)
        if (split.id == command)
            live->SetSplitCount(split.count);
}

void CMainFrame::OnFullScreen()
{
    // Only the live view goes full screen; in the other modes the command does nothing.
    if (m_activeMode != LiveView)
        return;
    QWidget* live = m_viewOf[LiveView];
    if (!m_fullScreen) {
        m_fullScreen = true;
        m_savedGeometry = live->geometry();
        m_views->removeWidget(live);
        live->setParent(nullptr);
        // Frameless and kept on top, sized to the screen the frame is on.
        live->setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);
        if (QScreen* screen = this->screen())
            live->setGeometry(screen->geometry());
        live->showFullScreen();
        // Esc reaches the view (or a pane in it) only while its window has the focus.
        live->activateWindow();
        live->setFocus(Qt::OtherFocusReason);
    } else {
        m_fullScreen = false;
        live->hide();
        live->setWindowState(Qt::WindowNoState);
        // Straight from a window to a child of the stack: the view's own native window goes then.
        // Made a parentless plain widget first, the view would keep that window as a hidden child
        // window at the stack's corner, and every point inside the view would be mapped from it:
        // the buttons under the panes would get their clicks at points off themselves.
        live->setParent(m_views, Qt::Widget);
        m_views->addWidget(live);
        m_views->setCurrentWidget(live);
        live->show();
        show();
    }
}

void CMainFrame::ExitFullScreen()
{
    // Does nothing unless the grid is full screen and no single pane holds its own full screen.
    if (!m_fullScreen || m_paneFullScreen)
        return;
    OnFullScreen();
    m_viewOf[LiveView]->setFocus();
}

namespace {

std::function<bool()>& helpOpener()
{
    // Made on first call; setHelpOpener with an empty function puts OpenHelp back.
    static std::function<bool()> opener = OpenHelp;
    return opener;
}

} // namespace

void CMainFrame::setHelpOpener(std::function<bool()> opener)
{
    helpOpener() = opener ? std::move(opener) : std::function<bool()>(OpenHelp);
}

void CMainFrame::OnHelp()
{
    // The page chosen for the current language is recorded before the opener runs.
    m_lastHelp = HelpFileFor(LanguageCode());
    if (helpOpener()())
        return;
    // Without a browser nothing would show: tell the user where the page is.
    QString text = LangText("MainFrame", "NoBrowser");
    if (text.isEmpty())
        text = QStringLiteral("No web browser could open the help page. Open this file in a browser: %1");
    ShowCentredOnScreen(ShowMessage(this, text.arg(HelpPageUrl().toLocalFile()), QString()), this);
}

void CMainFrame::OpenDeviceVideo(const QString& uid, int stream, QPoint point)
{
    if (ILiveView* live = activeViewAs<ILiveView>(LiveView))
        live->OpenDeviceVideo(uid, stream, point);
}

void CMainFrame::CloseDeviceVideo(const QString& uid)
{
    if (ILiveView* live = activeViewAs<ILiveView>(LiveView))
        live->CloseDeviceVideo(uid);
}

void CMainFrame::ForwardToLiveView(const QString& uid)
{
    if (ILiveView* live = activeViewAs<ILiveView>(LiveView))
        live->SelectDevicePane(uid);
}

void CMainFrame::PlayRemoteRecord(const QString& uid, const QString& file, int length)
{
    if (IPlaybackView* playback = activeViewAs<IPlaybackView>(PlaybackView))
        playback->PlayRemoteRecord(uid, file, length);
}

int CMainFrame::PlayLocalFile(const QString& path)
{
    // Gives 0 while the playback view is not active.
    if (IPlaybackView* playback = activeViewAs<IPlaybackView>(PlaybackView))
        return playback->PlayLocalFile(path);
    return 0;
}

void CMainFrame::SetCurrentDevice(const QString& uid)
{
    // The side panel and the property page both follow the current device.
    if (auto* panel = dynamic_cast<ISidePanel*>(m_sidePanel))
        panel->SetCurrentDevice(uid);
    if (auto* property = qobject_cast<DevAllProView*>(m_viewOf[PropertyView]))
        property->RefreshActivePage(uid);
}

void CMainFrame::OnPresetsChanged(const QString& uid)
{
    if (auto* panel = dynamic_cast<ISidePanel*>(m_sidePanel))
        panel->OnPresetsChanged(uid);
}

void CMainFrame::SelectDevice(const QString& uid)
{
    if (m_devTree)
        m_devTree->SelectDevice(uid);
}

void CMainFrame::OnPaneFullScreen(bool on)
{
    setPaneFullScreen(on);
    if (on)
        return;
    // The keyboard goes back to the window the pane returned to, so that the next Esc reaches the
    // grid: the full-screen grid while the frame is in full screen, otherwise the frame.
    QWidget* target = m_fullScreen && m_viewOf[LiveView] ? m_viewOf[LiveView] : this;
    // After the pane's own window has gone: its going would otherwise take the activation along.
    QTimer::singleShot(0, target, [target] {
        target->activateWindow();
        // The pane's window handed the window system's focus on without telling the widgets:
        // they are told here, or no key would reach any of them.
        if (QApplication::activeWindow() != target->window() && target->window()->windowHandle() &&
            target->window()->windowHandle()->isActive())
            QApplication::setActiveWindow(target->window());
        target->setFocus(Qt::OtherFocusReason);
    });
}

QString CMainFrame::GetDeviceVersion(const QString& uid) const
{
    return m_devTree ? m_devTree->GetDeviceVersion(uid) : QString();
}

void CMainFrame::ShowRecordTree(const QString& uid)
{
    showPane(m_recordDock, true);
    // An empty uid only shows the dock.
    if (!uid.isEmpty())
        if (auto* pane = dynamic_cast<IRecordPane*>(m_recordPane))
            pane->AddDeviceNode(uid);
}

void CMainFrame::OnDeviceDeleted(const QString& uid)
{
    // Every pane that keeps a device is told, whichever view is active.
    if (auto* pane = dynamic_cast<IRecordPane*>(m_recordPane))
        pane->RemoveDeviceNode(uid);
    if (auto* property = qobject_cast<DevAllProView*>(m_viewOf[PropertyView]))
        property->DeviceDeleted(uid);
    if (auto* playback = qobject_cast<CHisPlayView*>(m_viewOf[PlaybackView]))
        playback->OnDeviceDeleted(uid);
}

void CMainFrame::OnDeviceLoggedInAgain(const QString& uid)
{
    // The panes play on while another view is active.
    if (auto* live = qobject_cast<CRealTimePlayView*>(m_viewOf[LiveView]))
        live->OnDeviceLoggedInAgain(uid);
}

void CMainFrame::OnDeviceStored(const QString& uid)
{
    if (auto* pane = dynamic_cast<IRecordPane*>(m_recordPane))
        pane->AddDeviceNode(uid);
}

void CMainFrame::OnDeviceMessage(int message, const std::string& uid, const char* text, const char*, int value, int status)
{
    deliverDeviceMessage(*m_mailbox, *m_alarms, message, uid, text, value, status);
}

void CMainFrame::deliverDeviceMessage(GuiMailbox& mailbox, AlarmInbox& alarms, int message, const std::string& uid,
                                      const char* text, int value, int status)
{
    // Any SDK thread: values only, and the frame only through its mailbox. Once the frame has
    // closed it, not even an alarm's row is stored.
    if (!mailbox.open())
        return;
    // Everything is turned into Qt or std values here, on the calling thread; each posted closure
    // holds only those values and reaches the frame as self on the GUI thread.
    const QString id = QString::fromStdString(uid);
    switch (message) {
    case 1:
    case 2: {
        // value bounds the text read (see textOf); message 1 also tells playback that the device
        // link was lost.
        std::string reply = textOf(text, value).toStdString();
        mailbox.post([message, id, reply = std::move(reply)](QObject* self) {
            auto* frame = static_cast<CMainFrame*>(self);
            if (frame->m_devTree)
                frame->m_devTree->UpdateDeviceState(message, id, reply);
            if (auto* playback = qobject_cast<CHisPlayView*>(frame->m_viewOf[PlaybackView]); playback && message == 1)
                playback->OnDeviceLinkLost(id);
        });
        break;
    }
    case 3:
        // The camera refused its stored password when the library logged it in again; nothing
        // more is tried until the user logs it in again.
        mailbox.post([id](QObject* self) {
            auto* frame = static_cast<CMainFrame*>(self);
            if (frame->m_devTree)
                frame->m_devTree->UpdateDeviceState(3, id, std::string());
            if (auto* live = qobject_cast<CRealTimePlayView*>(frame->m_viewOf[LiveView]))
                live->OnDevicePasswordRefused(id);
        });
        break;
    case 5: {
        // A local recording that ended by itself, or a download: the pane recording into the
        // path knows it as its own.
        const int state = status != 0 ? 2 : 1;
        const QString path = textOf(text, -1);
        mailbox.post([state, id, path, status](QObject* self) {
            auto* frame = static_cast<CMainFrame*>(self);
            // The first cell of that device that claims the path ends the search; when no cell
            // claims it, the record pane gets the state as a download's.
            if (auto* live = qobject_cast<CRealTimePlayView*>(frame->m_viewOf[LiveView]))
                for (int i = 0; i < CRealTimePlayView::kCells; ++i)
                    if (VideoFrame* cell = live->pane(i); cell && cell->GetUID() == id &&
                                                          cell->videoPane()->OnLocalRecordEnded(path, status))
                        return;
            if (auto* pane = dynamic_cast<IRecordPane*>(frame->m_recordPane))
                pane->OnDownloadState(state);
        });
        break;
    }
    case 1502: {
        const QByteArray body = textOf(text, value).toUtf8();
        std::optional<AlarmReport> report = ParseAlarmReport(body.constData(), static_cast<std::size_t>(body.size()));
        if (!report)
            return; // a malformed document is dropped
        const QString time = QString::fromStdString(report->timeText());
        const QString detail = LangText("MainFrame", "MoveAlarmType");
        // The alert reads as the uid and time on two lines.
        const QString alert = id + QLatin1Char('\n') + time;
        // takeAlarms is posted only when add returns true; the rows wait in the inbox, shared with
        // the GUI thread, until it collects them as one batch.
        if (alarms.add(DataDir(), {id, time, detail}, report->raised(), alert))
            mailbox.post([](QObject* self) { static_cast<CMainFrame*>(self)->takeAlarms(); });
        break;
    }
    default:
        break; // 0: a picture was written; nothing for the client
    }
}

CAlarmPopup* CMainFrame::alarmPopup() const
{
    return m_popup.data();
}

void CMainFrame::takeAlarms()
{
    const AlarmInbox::Batch batch = m_alarms->take();
    m_alarmPane->AddAlarmRows(batch.rows);
    // A pop-up is shown only when the batch holds raised alarms.
    if (batch.raised > 0)
        OnAlarmPopup(batch.alert, batch.raised);
}

namespace {

std::atomic<int> g_alarmSoundGapMs{5000};

} // namespace

void CMainFrame::setAlarmSoundGapMs(int ms)
{
    // Negative values become 0, and then every alarm plays a sound, since elapsed() is never below
    // 0.
    g_alarmSoundGapMs = ms > 0 ? ms : 0;
}

int CMainFrame::alarmSoundGapMs()
{
    return g_alarmSoundGapMs;
}

void CMainFrame::keepPopupOffTheAlarmPane()
{
    // The pop-up sits in the screen's corner, where a maximised frame has its alarm pane: it goes
    // up to just above the pane rather than cover the rows (and their Type column).
    if (!m_popup || !m_alarmDock->isVisible())
        return;
    const QRect pane(m_alarmDock->mapToGlobal(QPoint(0, 0)), m_alarmDock->size());
    if (!m_popup->geometry().intersects(pane))
        return;
    // Example: with the pane's top at 900 and a pop-up 120 high, the pop-up moves to 772; if that
    // is above the screen's usable top, it stays where it is.
    const int top = pane.top() - m_popup->height() - 8;
    const QScreen* screen = this->screen();
    if (screen && top < screen->availableGeometry().top())
        return; // no room above: the corner it is
    m_popup->move(m_popup->x(), top);
}

void CMainFrame::OnAlarmPopup(const QString& alertText, int alarms)
{
    // A pop-up that has faded out is on its way out: a new one takes its place.
    if (m_popup && m_popup->isVisible()) {
        m_popup->Update(alertText, alarms);
    } else {
        ++m_popups;
        m_popup = new CAlarmPopup(alertText, this);
        // For a batch of 3, the new pop-up is made for one alarm and Update is passed the other 2.
        if (alarms > 1)
            m_popup->Update(alertText, alarms - 1);
        keepPopupOffTheAlarmPane();
    }
    // At most one sound per gap: with 5000 ms, alarms at 0 s, 3 s and 6 s sound at 0 s and 6 s
    // only.
    if (m_lastSound.isValid() && m_lastSound.elapsed() < alarmSoundGapMs())
        return;
    m_lastSound.start();
    ++m_sounds;
    // Asynchronous; a missing or unplayable file gives no sound and the pop-up shows all the same.
    PlayClientSound(QStringLiteral("Alarm.wav"));
}
