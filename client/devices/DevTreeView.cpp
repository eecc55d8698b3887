/*
 * Shows the stored devices as one root with a node per device, each node's children being its MAC
 * and alias. LoadDevices reads "DevInfo.db", builds the nodes and starts their logins spaced out
 * on LoginWorkers; each result comes back through the mailbox to OnLoginResult or OnReloginResult,
 * which set the node's image and cache the device's reply, from which GetDeviceVersion reads the
 * firmware. Context-menu commands pass IsCommandEnabled again in RunCommand, and a deletion closes
 * the device's video, logs out, forgets the reply and removes the row before the frame is told.
 */
#include "DevTreeView.h"

#include "DialogPlacement.h"

#include "CResetPADlg.h"
#include "ClientDatabase.h"
#include "ClientMessageBox.h"
#include "DevSearchDlg.h"
#include "DeviceDatabases.h"
#include "FrameText.h"
#include "GuiMailbox.h"
#include "LoginWorkers.h"
#include "MenuEntry.h"
#include "StringConvert.h"
#include "ViewInterfaces.h"
#include "ViewTree.h"
#include "libLumora.h"
#include "settings/DevicePage.h"
#include "settings/SettingsJson.h"
#include "settings/DevicePages.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QVBoxLayout>
#include <json/json.h>
#include <memory>

namespace {

// The callback for commands whose answer the pane does not read.
void ignoreReply(int, int, std::string, std::string, char*, int) {}

// Listed in menu order; CreateContextMenu adds them before the device settings submenu.
const MenuEntry kTreeMenu[] = {
    {CDevTreeView::ID_SEARCH_DEV, "SearchDev"},       {CDevTreeView::ID_DEV_DEL, "DevDel"},
    {CDevTreeView::ID_DEV_ALL_DEL, "DevAllDel"},      {CDevTreeView::ID_DEV_RELOGIN, "DevReLogin"},
    {CDevTreeView::ID_DEV_REBOOT, "DevReboot"},       {CDevTreeView::ID_DEV_DEFAULT, "DevDefault"},
    {CDevTreeView::ID_DEV_INFO_MODIFY, "DevInfoModify"}, {CDevTreeView::ID_DEV_MOBILE, "DevMobile"},
    {CDevTreeView::ID_DEV_50HZ, "Dev50HZ"},           {CDevTreeView::ID_DEV_60HZ, "Dev60HZ"},
    {CDevTreeView::ID_IRCUT_POSITIVE, "IRCutPositive"}, {CDevTreeView::ID_IRCUT_REVERSE, "IRCutReverse"},
    {CDevTreeView::ID_DEV_INDOOR, "DevIndoor"},       {CDevTreeView::ID_DEV_OUTDOOR, "DevOutdoor"},
    {CDevTreeView::ID_DEV_HORIZONTAL, "DevHorizontal"}, {CDevTreeView::ID_DEV_VERTICAL, "DevVertical"},
};

} // namespace

CDevTreeView::CDevTreeView(IPaneHost* frame, QWidget* parent)
    : QWidget(parent), m_frame(frame), m_mailbox(GuiMailbox::create(this)), m_logins(std::make_unique<LoginWorkers>()),
      m_tree(new CViewTree(this))
{
    setObjectName(QStringLiteral("DevTreePane"));
    m_tree->setFrame(frame);
    m_tree->setLoginWorkers(m_logins.get());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 1, 0, 1);
    layout->addWidget(m_tree);
    // Delete commands go on only when this question ends with OK.
    confirm = [this](const QString& text) {
        return QMessageBox::question(this, QApplication::applicationDisplayName(), text,
                                     QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
    };
}

CDevTreeView::~CDevTreeView()
{
    // The mailbox is closed and m_bClosing set before the login threads are stopped and joined;
    // those threads post their results through the mailbox.
    m_mailbox->close();
    m_bClosing = true;
    m_logins->stop();
    m_logins.reset(); // joins the login threads before the tree goes
}

QTreeWidgetItem* CDevTreeView::ensureRoot(const QString& text)
{
    // Only one root: the text counts only when the root is made.
    if (QTreeWidgetItem* r = m_tree->root())
        return r;
    auto* r = new QTreeWidgetItem(m_tree, {text});
    CViewTree::setImage(r, CViewTree::Online);
    CViewTree::setLoggedIn(r, false);
    r->setExpanded(true);
    return r;
}

// Needs the root to exist already; callers run ensureRoot first. InsertDeviceItem relies on the
// alias being child 1, after the MAC.
QTreeWidgetItem* CDevTreeView::addDeviceNode(const QString& uid, const QString& mac, const QString& alias)
{
    QTreeWidgetItem* r = m_tree->root();
    auto* node = new QTreeWidgetItem(r, {uid});
    CViewTree::setImage(node, CViewTree::Offline);
    CViewTree::setLoggedIn(node, false);
    for (const QString& text : {mac, alias}) {
        auto* detail = new QTreeWidgetItem(node, {text});
        CViewTree::setImage(detail, CViewTree::Detail);
    }
    r->setExpanded(true);
    return node;
}

void CDevTreeView::LoadDevices()
{
    checkAlarmFile();
    const std::optional<std::vector<DevInfoRow>> rows = loadStoredDevices();
    if (!rows)
        return;
    ensureRoot(LangText("MainFrame", "DevTreeName"));
    // Logins are staggered: the third device starts after 2 × kLoginSpacingMs.
    int delay = 0;
    for (const DevInfoRow& row : *rows) {
        addDeviceNode(row.uid, row.mac, row.alias);
        // Once LogoutAllDevices or the destructor has set m_bClosing, no further login starts.
        if (m_bClosing)
            break;
        startLogin(row.uid, row.password, delay, false);
        delay += kLoginSpacingMs;
    }
}

std::optional<std::vector<DevInfoRow>> CDevTreeView::loadStoredDevices()
{
    // The GUI thread must not sit in SQLite's busy handler while another program holds the file;
    // a file that does not read through is kept aside untouched and the user goes on.
    const QString file = DevInfoTable::path(DataDir());
    // Queued so the message box opens after this load, not inside it.
    auto tell = [this](const QString& text) {
        QMetaObject::invokeMethod(this, [this, text] { ShowMessage(window(), text); }, Qt::QueuedConnection);
    };
    // A missing file means no devices and no message; a busy one means a message and no devices.
    switch (CheckDatabaseFile(file, DevInfoTable::kGuiBusyTimeoutMs, &DevInfoTable::kLayout)) {
    case DatabaseHealth::Missing:
        return std::nullopt;
    case DatabaseHealth::Busy:
        tell(LangText("DataFile", "Busy").arg(QDir::toNativeSeparators(file)));
        return std::nullopt;
    case DatabaseHealth::Damaged: {
        // The damaged file is read before it is moved aside, and its rows go into a fresh file
        // only when the move worked and something was read.
        std::vector<DevInfoRow> rows = DevInfoTable::load(DataDir(), nullptr, DevInfoTable::kGuiBusyTimeoutMs);
        const QString aside = SetDamagedFileAside(file);
        if (!aside.isEmpty() && !rows.empty())
            DevInfoTable::store(DataDir(), rows); // what could be read lives on in a fresh file
        tell(LangText("DataFile", "Damaged")
                 .arg(QDir::toNativeSeparators(file), QDir::toNativeSeparators(aside.isEmpty() ? file : aside)));
        // With nothing readable the pane stays empty, but the message still shows.
        if (rows.empty())
            return std::nullopt;
        return rows;
    }
    case DatabaseHealth::Ok:
        break;
    }
    // A healthy file is read with the same short GUI busy timeout.
    return DevInfoTable::load(DataDir(), nullptr, DevInfoTable::kGuiBusyTimeoutMs);
}

void CDevTreeView::checkAlarmFile()
{
    const QString file = AlarmTable::path(DataDir());
    QString text;
    // The alarm file is only checked and reported, under the device file's GUI timeout; a missing
    // or healthy file says nothing.
    switch (CheckDatabaseFile(file, DevInfoTable::kGuiBusyTimeoutMs, &AlarmTable::kLayout)) {
    case DatabaseHealth::Missing:
    case DatabaseHealth::Ok:
        return;
    case DatabaseHealth::Busy:
        text = LangText("DataFile", "AlarmBusy").arg(QDir::toNativeSeparators(file));
        break;
    case DatabaseHealth::Damaged: {
        // A damaged alarm file is moved aside but not read back.
        const QString aside = SetDamagedFileAside(file);
        text = LangText("DataFile", "Damaged")
                   .arg(QDir::toNativeSeparators(file), QDir::toNativeSeparators(aside.isEmpty() ? file : aside));
        break;
    }
    }
    QMetaObject::invokeMethod(this, [this, text] { ShowMessage(window(), text); }, Qt::QueuedConnection);
}

void CDevTreeView::AddDevice(const QString& uid, const QString& mac, const QString& alias, const QString& password)
{
    // A UID already in the tree gets no second node and no second login.
    if (m_tree->findDevice(uid))
        return;
    ensureRoot(LangText("MainFrame", "DevTreeName"));
    addDeviceNode(uid, mac, alias);
    startLogin(uid, password, 0, false);
}

void CDevTreeView::startLogin(const QString& uid, const QString& password, int delayMs, bool relogin)
{
    // The worker captures copies of the mailbox, the UTF-8 strings and the flag, not the pane, so
    // the login thread touches no widget; after delayMs it calls LoginDev, whose callback posts
    // the result back here.
    std::shared_ptr<GuiMailbox> box = m_mailbox;
    const std::string id = WideToUtf8(uid);
    const std::string pw = WideToUtf8(password);
    m_logins->start(
        [box, id, pw, relogin] {
            LoginDev(id, pw, [box, relogin](int, int result, std::string text, std::string who, char*, int) {
                // relogin picks the handler on the GUI side: a relogin also tells the frame.
                box->post([result, text = std::move(text), who = std::move(who), relogin](QObject* self) {
                    auto* pane = static_cast<CDevTreeView*>(self);
                    if (relogin)
                        pane->OnReloginResult(result, text, who);
                    else
                        pane->OnLoginResult(result, text, who);
                });
            });
        },
        delayMs);
}

void CDevTreeView::cacheReply(const std::string& uid, const std::string& reply)
{
    // The latest login or reconnection tells the firmware the device runs now (an upgrade
    // restarts it); an empty reply tells nothing and leaves the one kept.
    if (reply.empty())
        return;
    {
        // Guarded by m_cacheMutex, which GetDeviceVersion and forgetReply also take.
        std::lock_guard<std::mutex> lock(m_cacheMutex);
        m_replyCache.insert_or_assign(uid, reply);
    }
    // A device information page open on the device shows the firmware it runs now, and offers
    // no upgrade to what is installed already.
    const QString id = QString::fromStdString(uid);
    // Only an open Info page for this same UID is refreshed.
    if (DevicePageDialog* info = pageDialog(DevicePageId::Info); info != nullptr && info->page()->uid() == id)
        info->page()->SetHardwareVersionText(GetDeviceVersion(id));
    emit deviceVersionChanged(id);
}

void CDevTreeView::forgetReply(const std::string& uid)
{
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    // An empty UID clears every entry, as deleting all devices does.
    if (uid.empty())
        m_replyCache.clear();
    else
        m_replyCache.erase(uid);
}

void CDevTreeView::showPasswordError(const QString& uid)
{
    // QPointer turns null when the box deletes itself on close, so the next password error may
    // open a new one.
    QPointer<QMessageBox>& open = m_passwordBoxes[uid];
    if (open)
        return; // one box per device at a time
    const QString caption = LangText("Common", "Warning");
    auto* box = new QMessageBox(QMessageBox::Warning, caption.isEmpty() ? QStringLiteral("Warning") : caption,
                                uid + QLatin1Char(' ') + LangText("DevTree", "PAError"), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("PasswordErrorBox"));
    open = box;
    box->open();
}

void CDevTreeView::OnLoginResult(int status, const std::string& reply, const std::string& uid)
{
    const QString id = QString::fromStdString(uid);
    // Status 0 marks the node online and caches the reply; -100 raises the password box; any other
    // status leaves the node as it is.
    if (status == 0) {
        if (QTreeWidgetItem* node = m_tree->findDevice(id)) {
            CViewTree::setImage(node, CViewTree::Online);
            CViewTree::setLoggedIn(node, true);
        }
        cacheReply(uid, reply);
    } else if (status == -100) {
        showPasswordError(id);
    }
}

void CDevTreeView::OnReloginResult(int status, const std::string& reply, const std::string& uid)
{
    const QString id = QString::fromStdString(uid);
    if (status == 0) {
        if (QTreeWidgetItem* node = m_tree->findDevice(id)) {
            CViewTree::setImage(node, CViewTree::Online);
            CViewTree::setLoggedIn(node, true);
        }
        cacheReply(uid, reply);
        // Only the relogin path tells the frame.
        if (m_frame)
            m_frame->OnDeviceLoggedInAgain(id);
    } else if (status == -100) {
        showPasswordError(id);
    }
}

void CDevTreeView::LogoutAllDevices()
{
    // Stops pending logins, keeps later ones from starting, and logs out only children whose
    // logged-in flag is 1.
    m_bClosing = true;
    m_logins->stop();
    QTreeWidgetItem* r = m_tree->root();
    if (!r)
        return;
    for (int i = 0; i < r->childCount(); ++i)
        if (CViewTree::loggedIn(r->child(i)) == 1)
            LogoutDev(WideToUtf8(r->child(i)->text(0)));
}

void CDevTreeView::UpdateDeviceState(int state, const QString& uid, const std::string& text)
{
    // State 2 refreshes the cached reply before the node lookup, so the cache follows even a
    // device with no node.
    if (state == 2)
        cacheReply(WideToUtf8(uid), text);
    QTreeWidgetItem* node = m_tree->findDevice(uid);
    if (!node)
        return;
    // State 3 always marks the node refused and logged out.
    if (state == 3) {
        CViewTree::setImage(node, CViewTree::Refused);
        CViewTree::setLoggedIn(node, false);
        return;
    }
    // A state matching the flag plus one changes nothing: flag 0 with state 1, or flag 1 with
    // state 2, is skipped.
    if (state == CViewTree::loggedIn(node) + 1)
        return;
    if (state == 1) {
        CViewTree::setImage(node, CViewTree::Offline);
        CViewTree::setLoggedIn(node, false);
    } else if (state == 2) {
        CViewTree::setImage(node, CViewTree::Online);
        CViewTree::setLoggedIn(node, true);
    }
}

QString CDevTreeView::GetDeviceVersion(const QString& uid) const
{
    // The reply is copied under the lock and parsed after it is released.
    std::string reply;
    {
        std::lock_guard<std::mutex> lock(m_cacheMutex);
        auto it = m_replyCache.find(WideToUtf8(uid));
        if (it == m_replyCache.end())
            return {};
        reply = it->second;
    }
    // The reply came from the device: read it through the parser that refuses deep nesting and
    // never throws.
    const std::optional<Json::Value> root = ParseDeviceText(reply);
    if (!root)
        return {};
    // A reply without a string "dev_ver" under "dev_info" gives an empty version.
    const Json::Value& info = MemberObject(*root, "dev_info");
    if (!HasString(info, "dev_ver"))
        return {};
    return MemberText(info, "dev_ver");
}

void CDevTreeView::SelectDevice(const QString& uid)
{
    if (QTreeWidgetItem* node = m_tree->findDevice(uid))
        m_tree->setCurrentItem(node);
}

void CDevTreeView::InsertDeviceItem(const QString& uid, const QString& alias)
{
    QTreeWidgetItem* node = m_tree->findDevice(uid);
    // Child 1 is the alias row addDeviceNode made; removing it and appending the new one keeps the
    // alias at index 1.
    if (!node || node->childCount() < 2)
        return;
    delete node->takeChild(1);
    auto* row = new QTreeWidgetItem(node, {alias});
    CViewTree::setImage(row, CViewTree::Detail);
}

QString CDevTreeView::currentUid() const
{
    QTreeWidgetItem* item = m_tree->currentItem();
    return item ? item->text(0) : QString();
}

void CDevTreeView::OnSearchDevice()
{
    // Made once, parented to the pane, and reused on every request; deviceStored reaches the frame
    // only when there is one.
    if (!m_searchDlg) {
        m_searchDlg = new DevSearchDlg(this, this);
        if (IPaneHost* host = m_frame)
            connect(m_searchDlg, &DevSearchDlg::deviceStored, this, [host](const QString& uid) { host->OnDeviceStored(uid); });
    }
    m_searchDlg->show();
    m_searchDlg->raise();
    if (QWidget* w = window()) {
        const QRect g = w->frameGeometry();
        // Centred on the pane's window.
        m_searchDlg->move(g.center() - m_searchDlg->rect().center());
    }
}

bool CDevTreeView::IsCommandEnabled(int id) const
{
    QTreeWidgetItem* sel = m_tree->currentItem();
    QTreeWidgetItem* r = m_tree->root();
    switch (id) {
    case ID_SEARCH_DEV:
        return true;
    case ID_DEV_DEL:
        // A device node only: delete on the root would take the root's text as a UID.
        return sel && sel != r && sel->childCount() > 0;
    // Root or a device node; a detail row has no children.
    case ID_DEV_ALL_DEL:
        return sel && sel->childCount() > 0;
    // Relogin only where LoginState is 0; every other command needs a nonzero state.
    case ID_DEV_RELOGIN:
        return sel && sel != r && LoginState(WideToUtf8(sel->text(0))) == 0;
    default:
        return sel && sel != r && LoginState(WideToUtf8(sel->text(0))) != 0;
    }
}

QMenu* CDevTreeView::CreateContextMenu()
{
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("DevListMenu"));
    auto add = [this](QMenu* to, const MenuEntry& entry) {
        QAction* action = AddMenuEntry(to, "DevListMenu", entry);
        // Enabled state is taken when the menu is built; RunCommand checks again when an entry
        // fires.
        action->setEnabled(IsCommandEnabled(entry.id));
        const int id = entry.id;
        connect(action, &QAction::triggered, this, [this, id] { RunCommand(id); });
    };
    for (const MenuEntry& entry : kTreeMenu)
        add(menu, entry);
    QMenu* pages = menu->addMenu(LangText("DevListMenu", "DevSettings"));
    pages->setObjectName(QStringLiteral("DevSettingsMenu"));
    // The device pages that open on their own; each command id is the page's dialog id.
    for (const DevicePageRow& row : kDevicePages)
        if (row.menuKey != nullptr)
            add(pages, MenuEntry{row.id, row.menuKey});
    return menu;
}

void CDevTreeView::contextMenuEvent(QContextMenuEvent* event)
{
    // A mouse click selects the item under the pointer first, so the commands act on it; a
    // keyboard menu keeps the current item.
    if (event->reason() == QContextMenuEvent::Mouse) {
        const QPoint local = m_tree->viewport()->mapFrom(this, event->pos());
        if (QTreeWidgetItem* item = m_tree->itemAt(local))
            m_tree->setCurrentItem(item);
    }
    m_tree->setFocus();
    // The menu is deleted when exec returns.
    std::unique_ptr<QMenu> menu(CreateContextMenu());
    menu->exec(event->globalPos());
}

void CDevTreeView::RunCommand(int id)
{
    // Every command path goes through this check.
    if (!IsCommandEnabled(id))
        return;
    switch (id) {
    case ID_SEARCH_DEV:
        OnSearchDevice();
        break;
    case ID_DEV_DEL:
        OnDeleteDevice();
        break;
    case ID_DEV_ALL_DEL:
        OnDeleteAllDevices();
        break;
    case ID_DEV_RELOGIN:
        OnRelogin();
        break;
    case ID_DEV_REBOOT:
        OnReboot();
        break;
    case ID_DEV_DEFAULT:
        OnRestoreDefault();
        break;
    case ID_DEV_INFO_MODIFY:
    case ID_DEV_MOBILE:
        OpenSettingsDialog(id);
        break;
    // Ids from ID_SEARCH_DEV up that reach here go to OnOneClick, which ignores ones it does not
    // know.
    default:
        if (id < ID_SEARCH_DEV)
            OpenSettingsDialog(id); // a device page, by its dialog id
        else
            OnOneClick(id);
        break;
    }
}

void CDevTreeView::OnDeleteDevice()
{
    if (!confirm(LangText("DevTree", "BeDel")))
        return;
    QTreeWidgetItem* item = m_tree->currentItem();
    // The selection is checked again after the question.
    if (!item || item == m_tree->root() || item->childCount() == 0)
        return;
    const QString uid = item->text(0);
    // Its pane closes whether it plays, waits for the camera to come back or says the camera's
    // video cannot be carried: the device is gone either way.
    if (m_frame)
        m_frame->CloseDeviceVideo(uid);
    LogoutDev(WideToUtf8(uid));
    forgetReply(WideToUtf8(uid));
    // Deleting the node takes its MAC and alias rows with it.
    delete item;
    DevInfoTable::remove(DataDir(), uid);
    if (m_frame)
        m_frame->OnDeviceDeleted(uid);
}

void CDevTreeView::OnDeleteAllDevices()
{
    if (!confirm(LangText("DevTree", "BeAllDel")))
        return;
    // Every device is closed and logged out before the tree is cleared, since the UIDs are read
    // from the nodes.
    if (QTreeWidgetItem* r = m_tree->root())
        for (int i = 0; i < r->childCount(); ++i) {
            const QString uid = r->child(i)->text(0);
            // Its pane closes first (a recording ends as a whole file), whether the pane plays or
            // waits for the camera to come back: the device is gone either way.
            if (m_frame)
                m_frame->CloseDeviceVideo(uid);
            LogoutDev(WideToUtf8(uid));
        }
    m_tree->clear();
    forgetReply(std::string());
    // The whole device file goes, not row by row.
    DevInfoTable::removeFile(DataDir());
    if (m_frame)
        m_frame->OnDeviceDeleted(QString()); // every device
}

void CDevTreeView::OnRelogin()
{
    const QString uid = currentUid();
    // On a login thread: the GUI thread never waits for the connect.
    startLogin(uid, DevInfoTable::password(DataDir(), uid), 0, true);
}

void CDevTreeView::OnReboot()
{
    const QString uid = currentUid();
    // The video is closed only when the device plays and live view is active.
    if (GetPlayStateMask(WideToUtf8(uid)) != 0 && m_frame && m_frame->IsLiveViewActive())
        m_frame->CloseDeviceVideo(uid);
    Reboot(WideToUtf8(uid), ignoreReply);
}

void CDevTreeView::OnRestoreDefault()
{
    SetDefault(WideToUtf8(currentUid()), ignoreReply);
}

// Builds the body of a one-click command. Example: ID_DEV_50HZ gives
// {"Enable":true,"Frequency":1,"Mode":0} as compact JSON text; an id outside these pairs gives an
// empty string.
std::string CDevTreeView::OneClickJson(int id)
{
    Json::Value v(Json::objectValue);
    switch (id) {
    case ID_DEV_50HZ:
    case ID_DEV_60HZ:
        v["Enable"] = true;
        v["Frequency"] = id == ID_DEV_50HZ ? 1 : 0;
        v["Mode"] = 0;
        break;
    case ID_IRCUT_POSITIVE:
    case ID_IRCUT_REVERSE:
        // SetOppose is true for positive and false for reverse; both send IRCutVal 2.
        v["SetOppose"] = id == ID_IRCUT_POSITIVE;
        v["IRCutVal"] = 2;
        break;
    case ID_DEV_INDOOR:
    case ID_DEV_OUTDOOR:
        v["Mode"] = id == ID_DEV_INDOOR ? 0 : 1;
        break;
    case ID_DEV_HORIZONTAL:
    case ID_DEV_VERTICAL:
        v["Vich"] = 0;
        // Exactly one of Mirror and Flip is true.
        v["Mirror"] = id == ID_DEV_HORIZONTAL;
        v["Flip"] = id == ID_DEV_VERTICAL;
        break;
    default:
        return {};
    }
    return Json::FastWriter().write(v);
}

void CDevTreeView::OnOneClick(int id)
{
    const std::string json = OneClickJson(id);
    const std::string uid = WideToUtf8(currentUid());
    // Each pair of ids goes to its own SDK call with the JSON; any other id sends nothing.
    switch (id) {
    case ID_DEV_50HZ:
    case ID_DEV_60HZ:
        SetAntiFilicker(uid, json, ignoreReply);
        break;
    case ID_IRCUT_POSITIVE:
    case ID_IRCUT_REVERSE:
        SetIRCut(uid, json, ignoreReply);
        break;
    case ID_DEV_INDOOR:
    case ID_DEV_OUTDOOR:
        SetInOutDoor(uid, json, ignoreReply);
        break;
    case ID_DEV_HORIZONTAL:
    case ID_DEV_VERTICAL:
        SetMirrorFlip(uid, json, ignoreReply);
        break;
    default:
        break;
    }
}

DevicePageDialog* CDevTreeView::pageDialog(int dialogId) const
{
    auto it = m_pageDialogs.find(dialogId);
    return it == m_pageDialogs.end() ? nullptr : it->second;
}

void CDevTreeView::OpenSettingsDialog(int id)
{
    const QString uid = currentUid();
    if (id == ID_DEV_INFO_MODIFY) {
        if (!m_resetDlg) {
            m_resetDlg = new CResetPADlg(this);
            connect(m_resetDlg, &CResetPADlg::aliasChanged, this, &CDevTreeView::InsertDeviceItem);
        }
        m_resetDlg->LoadDevInfo(uid);
        m_resetDlg->show();
        m_resetDlg->raise();
        return;
    }
    // The mobile command opens the Mobile page; other ids already are page ids.
    const int dialogId = id == ID_DEV_MOBILE ? DevicePageId::Mobile : id;
    // The reference makes the map entry; a page that cannot be made leaves no entry.
    DevicePageDialog*& dialog = m_pageDialogs[dialogId];
    if (dialog == nullptr) {
        DevicePage* page = CreateDevicePage(dialogId, nullptr);
        if (page == nullptr) {
            m_pageDialogs.erase(dialogId);
            return;
        }
        dialog = new DevicePageDialog(page, this);
        KeepAsLargeAsItsTexts(dialog);
    }
    // One dialog per page id is kept and reopened on the current device.
    dialog->open(uid);
    // The Info page gets the cached firmware version at once.
    if (dialogId == DevicePageId::Info)
        dialog->page()->SetHardwareVersionText(GetDeviceVersion(uid));
}
