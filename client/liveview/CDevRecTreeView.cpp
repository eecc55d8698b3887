/*
 * Shows the recordings on each device's card in a tree and runs the play, download and
 * stop-download commands on them. Device nodes come from the device table or from AddDeviceNode,
 * each with a placeholder so it can be expanded. Expanding an online device starts a three-step
 * chain (path, count, page) in which each step goes out through askListing and comes back on the
 * GUI thread through the mailbox. Every answer is checked against the device's serial in
 * m_listings, so a replaced listing's answers are dropped. Downloads are kept per device in
 * m_downloads, with m_downloadCalls blocking a second start while a folder call is still out, and
 * three timers drive the busy strip, the progress polls and the online icons.
 */
#include "CDevRecTreeView.h"

#include "CornerPopup.h"

#include "CRecViewTree.h"
#include "CVideoWnd.h"
#include "ClientPaths.h"
#include "DeadlineCall.h"
#include "DeviceDatabases.h"
#include "FrameText.h"
#include "GuiMailbox.h"
#include "LangText.h"
#include "MenuEntry.h"
#include "ViewInterfaces.h"
#include "RecordFileRequest.h"
#include "StringConvert.h"
#include "TreeItems.h"
#include "libLumora.h"

#include <algorithm>
#include <QAction>
#include <QContextMenuEvent>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>

namespace {

// Pixel height of the download bar; AdjustLayout reserves it only while the bar is visible.
constexpr int kDownloadBarHeight = 18;

// No-op answer for stop requests, whose replies the pane does not use.
void ignoreAnswer(int, int, std::string, std::string, char*, int) {}

// The desktop alert of a download's state: a frameless window at the bottom right of the screen
// that fades in, stays 3000 ms, fades out and deletes itself. No icon, no link.
class DownloadAlert : public QWidget {
public:
    static constexpr int kAutoCloseMs = 3000;
    static constexpr int kFadeMs = 80;

    // The window gets no parent, so it is not deleted with the pane; `over` is only passed to
    // showInScreenCorner for placement.
    DownloadAlert(const QString& text, QWidget* over)
        : QWidget(nullptr, kCornerPopupFlags)
    {
        prepareCornerPopup(this, QStringLiteral("DownloadAlert"), QColor(238, 244, 252));
        auto* label = new QLabel(text, this);
        label->setObjectName(QStringLiteral("DownloadAlertText"));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(18, 16, 18, 16);
        layout->addWidget(label);
        setMinimumSize(260, 70);
        setStyleSheet(QStringLiteral("DownloadAlert { border: 1px solid rgb(120, 150, 200); }"));
        // Fades in over 80 ms to an opacity of 180/255, about 0.71.
        showInScreenCorner(this, over, kFadeMs, 180.0 / 255.0);
        QTimer::singleShot(kAutoCloseMs, this, [this] { close(); });
    }
};

} // namespace

// The mailbox is bound to this pane: posted lambdas get the pane back as `self` and run on the GUI
// thread.
CDevRecTreeView::CDevRecTreeView(IPaneHost* frame, QWidget* parent)
    : QWidget(parent), m_frame(frame), m_mailbox(GuiMailbox::create(this))
{
    setObjectName(QStringLiteral("CDevRecTreeView"));
    m_tree = new CRecViewTree(this);
    m_tree->setFrame(frame);
    m_tree->setProperty("controlId", 4);
    connect(m_tree, &CRecViewTree::expansionForParent, this, [this](QTreeWidgetItem* item) { OnItemExpanded(item); });
    connect(m_tree, &CRecViewTree::recordPageDone, this, [this] {
        // recordPageDone comes from the control's own deeper listings; the strip stops only if the
        // pane has no first-level listing of its own still pending.
        if (m_listings.empty())
            stopBusy();
    });
    m_tree->setContextMenuPolicy(Qt::NoContextMenu); // the pane shows the record menu
    setFocusProxy(m_tree);

    m_strip = new QProgressBar(this);
    m_strip->setObjectName(QStringLiteral("RecordBusyStrip"));
    m_strip->setProperty("controlId", 5);
    // The range 0..4 matches the positions 1..4 that OnBusyTimer cycles through.
    m_strip->setRange(0, 4);
    m_strip->setValue(0);
    m_strip->setTextVisible(false);

    m_downloadBar = new QProgressBar(this);
    m_downloadBar->setObjectName(QStringLiteral("DownloadProgress"));
    m_downloadBar->setRange(0, 100);
    m_downloadBar->hide();

    m_busyTimer = new QTimer(this);
    m_busyTimer->setInterval(100);
    connect(m_busyTimer, &QTimer::timeout, this, [this] { OnBusyTimer(); });
    m_progressTimer = new QTimer(this);
    m_progressTimer->setInterval(500);
    connect(m_progressTimer, &QTimer::timeout, this, [this] { pollDownloads(); });
    m_stateTimer = new QTimer(this);
    m_stateTimer->setInterval(1000);
    connect(m_stateTimer, &QTimer::timeout, this, [this] { OnDeviceStateTimer(); });

    AdjustLayout();
    // Builds the device nodes and, when the device table exists, starts the state timer.
    LoadDevices();
}

CDevRecTreeView::~CDevRecTreeView()
{
    // SDK callbacks and deadline handlers hold their own copies of the mailbox and can outlive the
    // pane, so it is closed here rather than left to its last owner.
    m_mailbox->close();
}

void CDevRecTreeView::setTimerIntervals(int busyMs, int progressMs, int stateMs)
{
    m_busyTimer->setInterval(busyMs);
    m_progressTimer->setInterval(progressMs);
    m_stateTimer->setInterval(stateMs);
}

bool CDevRecTreeView::busy() const
{
    // True from startBusy until stopBusy, which is while first-level listings are pending.
    return m_busyTimer->isActive();
}

void CDevRecTreeView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    AdjustLayout();
}

void CDevRecTreeView::AdjustLayout()
{
    const int w = width();
    // With the bar visible in a pane 300 px tall: the strip takes 0..20, the tree 20..282 (a
    // height of 262), and the bar 282..300.
    const int bar = m_downloadBar->isVisible() ? kDownloadBarHeight : 0;
    m_strip->setGeometry(0, 0, w, kStripHeight);
    // max keeps the height at 0 or more when the pane is shorter than the strip plus the bar.
    m_tree->setGeometry(0, kStripHeight, w, std::max(0, height() - kStripHeight - bar));
    m_downloadBar->setGeometry(0, height() - bar, w, bar);
}

QTreeWidgetItem* CDevRecTreeView::root() const
{
    // The root is always the first top-level item; there is none until ensureRoot runs.
    return m_tree->topLevelItemCount() > 0 ? m_tree->topLevelItem(0) : nullptr;
}

QTreeWidgetItem* CDevRecTreeView::ensureRoot()
{
    if (QTreeWidgetItem* r = root())
        return r;
    // Created on first use, so a pane without a device table shows no root until a device is
    // added.
    auto* r = new QTreeWidgetItem(m_tree, QStringList{LangText("MainFrame", "DevTreeName")});
    CRecViewTree::setImage(r, CRecViewTree::kImageOnline);
    CRecViewTree::setItemData(r, CRecViewTree::kRoot);
    r->setExpanded(true);
    return r;
}

QTreeWidgetItem* CDevRecTreeView::insertDevice(const QString& uid)
{
    // The placeholder gives the node an expand arrow; expanding it is what starts the listing in
    // OnItemExpanded.
    QTreeWidgetItem* node = CRecViewTree::InsertNode(ensureRoot(), uid, CRecViewTree::kImageOffline, CRecViewTree::kDevice);
    CRecViewTree::AddPlaceholder(node);
    return node;
}

QTreeWidgetItem* CDevRecTreeView::deviceNode(const QString& uid) const
{
    return ChildWithText(root(), uid);
}

void CDevRecTreeView::LoadDevices()
{
    const QString folder = DataFolder();
    // Without a table, no root is made and the state timer does not start; AddDeviceNode starts
    // the timer later.
    if (!DevInfoTable::exists(folder))
        return;
    ensureRoot();
    for (const DevInfoRow& row : DevInfoTable::load(folder, nullptr, DevInfoTable::kGuiBusyTimeoutMs))
        insertDevice(row.uid);
    root()->setExpanded(true);
    m_stateTimer->start();
}

void CDevRecTreeView::AddDeviceNode(const QString& uid)
{
    ensureRoot();
    // A device already in the tree is ignored, so repeated adds create no duplicate nodes.
    if (deviceNode(uid))
        return;
    insertDevice(uid);
    root()->setExpanded(true);
    // Devices added after start-up (none stored then) follow their state as well.
    if (!m_stateTimer->isActive())
        m_stateTimer->start();
}

void CDevRecTreeView::RemoveDeviceNode(const QString& uid)
{
    // Answers still on their way find no node and are dropped.
    if (uid.isEmpty()) {
        if (QTreeWidgetItem* r = root())
            qDeleteAll(r->takeChildren());
        return;
    }
    // Deleting a QTreeWidgetItem also removes it from its parent; its entries in m_listings and
    // m_downloads are left as they are.
    delete deviceNode(uid);
}

void CDevRecTreeView::OnDeviceStateTimer()
{
    QTreeWidgetItem* r = root();
    if (!r)
        return;
    for (int i = 0; i < r->childCount(); ++i) {
        QTreeWidgetItem* node = r->child(i);
        // Each tick sets every device's icon from LoginState: any nonzero value shows online.
        CRecViewTree::setImage(node, LoginState(WideToMultiByte(node->text(0))) != 0 ? CRecViewTree::kImageOnline
                                                                                     : CRecViewTree::kImageOffline);
    }
}

void CDevRecTreeView::OnItemExpanded(QTreeWidgetItem* item)
{
    // Only unlisted device nodes directly under the root start a listing; listed ones
    // (kDeviceListed) and deeper levels are left to the control.
    if (!item || item->parent() != root() || CRecViewTree::itemData(item) != CRecViewTree::kDevice)
        return;
    const QString uid = item->text(0);
    if (LoginState(WideToMultiByte(uid)) == 0)
        return; // offline: keeps its placeholder; expanding it later lists it
    // Drops the placeholder and marks the node as listed, so expanding it again does not start a
    // second listing.
    m_tree->RemoveAllChildren(item);
    CRecViewTree::setItemData(item, CRecViewTree::kDeviceListed);
    RequestRecordPath(uid);
}

bool CDevRecTreeView::listingCurrent(const QString& uid, int serial) const
{
    auto it = m_listings.find(uid);
    // A listing is current only if the device still has one and its serial is the one the answer
    // carries.
    return it != m_listings.end() && it->second == serial;
}

void CDevRecTreeView::RequestRecordPath(const QString& uid)
{
    // A new serial replaces any earlier listing of the same device: if serial 3 was pending and
    // this one gets 4, answers tagged 3 fail listingCurrent and are dropped.
    const int serial = m_nextSerial++;
    m_listings[uid] = serial;
    startBusy();
    // First step: ask for the card's record path.
    askListing(uid, serial, &CDevRecTreeView::OnRecordPath, GetDevRecPath);
}

void CDevRecTreeView::OnRecordPath(const QString& uid, int serial, int result, const std::string& text)
{
    if (!listingCurrent(uid, serial))
        return;
    // A negative result means the request failed, so the text is not parsed.
    const std::optional<std::string> path = result < 0 ? std::nullopt : RecordFileRequest::ParseRecordPath(text);
    if (!path || path->empty()) { // no answer, a refusal, or no card to list
        endListing(uid, true);
        return;
    }
    // The root path is stored in the control; OnRecordList reads it back when it builds the page
    // request.
    m_tree->SetRootPath(uid, *path);
    // Second step: ask how many entries the card's root folder holds.
    askListing(uid, serial, &CDevRecTreeView::OnRecordList,
               [text = RecordFileRequest::ListRequest(*path)](std::string device, DeviceResultCallback callback) {
                   return GetDevRecList(std::move(device), text, std::move(callback));
               });
}

void CDevRecTreeView::askListing(const QString& uid, int serial, ListingAnswer answer, const ListingRequest& request)
{
    // The callback captures a copy of the mailbox rather than `this`, and reaches the pane only
    // through a post.
    std::shared_ptr<GuiMailbox> box = m_mailbox;
    const int rc = request(WideToMultiByte(uid), [box, uid, serial, answer](int, int r, std::string t, std::string, char*, int) {
        box->post([uid, serial, r, t = std::move(t), answer](QObject* self) {
            (static_cast<CDevRecTreeView*>(self)->*answer)(uid, serial, r, t);
        });
    });
    // A negative return means nothing was sent and no callback will come, so the answer runs at
    // once with that code and empty text; its negative result then ends the listing as failed.
    if (rc < 0)
        (this->*answer)(uid, serial, rc, std::string());
}

void CDevRecTreeView::OnRecordList(const QString& uid, int serial, int result, const std::string& text)
{
    if (!listingCurrent(uid, serial))
        return;
    // A negative result or an unparsable count ends the listing as failed.
    const std::optional<int> n = result < 0 ? std::nullopt : RecordFileRequest::ParseListCount(text);
    if (!n) {
        endListing(uid, true);
        return;
    }
    if (*n <= 0) {
        endListing(uid, false); // an empty card: listed, no folders
        return;
    }
    // All of the root folder in one page, up to the tree's bound.
    m_claimed[uid] = *n;
    // Third step: ask for the root folder from offset 0, capped by the control's bound; if the
    // card claims 500 entries and the bound is 200, 200 are asked.
    askListing(uid, serial, &CDevRecTreeView::OnRecordPage,
               [text = RecordFileRequest::PageRequest(m_tree->rootPath(uid), 0, std::min(*n, m_tree->listingBound()))](
                   std::string device, DeviceResultCallback callback) {
                   return GetDevRecPage(std::move(device), text, std::move(callback));
               });
}

void CDevRecTreeView::OnRecordPage(const QString& uid, int serial, int result, const std::string& text)
{
    if (!listingCurrent(uid, serial))
        return;
    QTreeWidgetItem* node = deviceNode(uid);
    // Read and then erased so that a later listing starts without it; operator[] yields 0 if
    // nothing was stored.
    const int claimed = m_claimed[uid];
    m_claimed.erase(uid);
    // Recomputed the same way the request was built, so at most that many entries are parsed.
    const int asked = std::min(claimed, m_tree->listingBound());
    const std::vector<RecordFileRequest::PageEntry> entries =
        result < 0 ? std::vector<RecordFileRequest::PageEntry>()
                   : RecordFileRequest::ParsePage(text, static_cast<std::size_t>(std::max(0, asked)));
    if (node) {
        for (const RecordFileRequest::PageEntry& entry : entries) {
            QTreeWidgetItem* folder =
                CRecViewTree::InsertNode(node, MultiByteToWide(entry.name), CRecViewTree::kImageFolder, CRecViewTree::kFolder);
            CRecViewTree::AddPlaceholder(folder);
        }
        // When the card claims more than was asked, a note records the share shown; for example
        // 200 of 500.
        if (claimed > asked && !entries.empty())
            CRecViewTree::AddCutNote(node, static_cast<int>(entries.size()), claimed);
    }
    // An empty page counts as a failure, so the node goes back to unlisted and can be expanded
    // again.
    endListing(uid, entries.empty());
}

void CDevRecTreeView::endListing(const QString& uid, bool failed)
{
    // The strip stops only when the last pending listing of any device ends.
    m_listings.erase(uid);
    if (m_listings.empty())
        stopBusy();
    if (!failed)
        return;
    // Nothing was listed: the node goes back to "not listed" with its expand button.
    if (QTreeWidgetItem* node = deviceNode(uid); node && node->childCount() == 0) {
        CRecViewTree::setItemData(node, CRecViewTree::kDevice);
        CRecViewTree::AddPlaceholder(node);
        node->setExpanded(false);
    }
}

void CDevRecTreeView::startBusy()
{
    // Starts at 1 so the first tick shows one step filled.
    m_busyPosition = 1;
    m_strip->setProperty("marquee", true);
    m_busyTimer->start();
}

void CDevRecTreeView::stopBusy()
{
    m_busyTimer->stop();
    m_strip->setProperty("marquee", false);
    m_busyPosition = 0;
    m_strip->setValue(0);
}

void CDevRecTreeView::OnBusyTimer()
{
    m_strip->setValue(m_busyPosition);
    // Cycles 1, 2, 3, 4, 1: at 4, 4 % 4 + 1 gives 1.
    m_busyPosition = m_busyPosition % 4 + 1;
}

QTreeWidgetItem* CDevRecTreeView::selectedFile() const
{
    QTreeWidgetItem* item = m_tree->currentItem();
    // Only file nodes qualify; the root, devices, folders and notes give null.
    if (!item || item == root() || CRecViewTree::itemData(item) != CRecViewTree::kFile)
        return nullptr;
    return item;
}

void CDevRecTreeView::OnPlayRecord()
{
    QTreeWidgetItem* file = selectedFile();
    if (!file)
        return;
    const QString uid = CRecViewTree::DeviceOf(file);
    // Nothing is played while the device's record stream bit is set.
    if (GetPlayStateMask(WideToMultiByte(uid)) & kRecordStreamBit)
        return;
    // The length comes from the file name, as RecordLength computes it.
    const int length = RecordFileRequest::RecordLength(WideToMultiByte(file->text(0)));
    if (m_frame)
        m_frame->PlayRemoteRecord(uid, MultiByteToWide(m_tree->FilePath(file)), length);
}

void CDevRecTreeView::OnStartDownload()
{
    QTreeWidgetItem* file = selectedFile();
    if (!file)
        return;
    const QString uid = CRecViewTree::DeviceOf(file);
    const QString name = file->text(0);
    const int64_t expected = m_tree->fileValue(uid, name);
    const std::string device = WideToMultiByte(uid);
    if (GetPlayStateMask(device) & kRecordStreamBit)
        return;
    // A device whose start call has not returned gets no second start; if that call was given up,
    // the user is told again.
    if (auto call = m_downloadCalls.find(uid); call != m_downloadCalls.end()) {
        // The last start still waits on the folder: another would only wait beside it.
        if (call->second == FolderCall::Stuck)
            showAlertText(LangText("DevRecMenu", "DloadFolderSilent").arg(downloadFolder(uid)));
        return;
    }
    Download download;
    download.path = m_tree->FilePath(file);
    download.name = name;
    download.expected = expected;
    // The serial tells starts apart; assigning to m_downloads[uid] replaces any earlier download
    // of this device.
    download.serial = m_nextDownloadSerial++;
    m_downloads[uid] = download;
    // Kept so the deadline handler can restore it if this start is given up.
    const QString previousUid = m_lastDownloadUid;
    m_lastDownloadUid = uid;
    // Marked before the call so a second start in the meantime is refused.
    m_downloadCalls[uid] = FolderCall::Running;
    const unsigned serial = download.serial;
    std::shared_ptr<GuiMailbox> box = m_mailbox;
    DeviceResultCallback answer = [box, uid, serial](int, int result, std::string text, std::string, char*, int) {
        // A device may refuse in its answer's text with a result of 0.
        const int accepted = RecordFileRequest::Accepted(result, text) ? 0 : (result != 0 ? result : -1);
        box->post([uid, serial, accepted](QObject* self) {
            static_cast<CDevRecTreeView*>(self)->OnDownloadReply(uid, serial, accepted);
        });
    };
    std::string request =
        RecordFileRequest::Build(RecordFileRequest::kDownload, download.path, device, std::nullopt, WideToMultiByte(name));
    // The library makes the device's download folder on the calling thread.
    DeadlineCall::run(
        m_mailbox, this, CVideoWnd::folderDeadlineMs(),
        [device, request = std::move(request), answer] { return DownloadRecFile(device, request, answer); },
        [uid, serial](QObject* self, int result) {
            // The call returned in time: the device accepts starts again, and a negative return,
            // which means nothing was sent, is reported as a failed start.
            auto* pane = static_cast<CDevRecTreeView*>(self);
            pane->m_downloadCalls.erase(uid);
            if (result < 0)
                pane->OnDownloadReply(uid, serial, result);
        },
        [box, uid, device, path = download.path](int result) {
            // Given up at the deadline, the user told it was not started: a request that went out
            // after all is stopped here, beside the folder it waited on.
            if (result == 0)
                StopDownloadFile(device, RecordFileRequest::Build(RecordFileRequest::kEnd, path, device), ignoreAnswer);
            // This handler has no pane pointer, so the flag is cleared through the mailbox.
            box->post([uid](QObject* self) { static_cast<CDevRecTreeView*>(self)->m_downloadCalls.erase(uid); });
        },
        [this, uid, serial, previousUid] {
            // Deadline passed: the device stays blocked as Stuck until the late return clears it.
            m_downloadCalls[uid] = FolderCall::Stuck;
            // The download is removed only if it is still this start, so a newer one is not
            // touched.
            if (auto it = m_downloads.find(uid); it != m_downloads.end() && it->second.serial == serial)
                m_downloads.erase(it);
            if (m_lastDownloadUid == uid)
                m_lastDownloadUid = previousUid;
            showAlertText(LangText("DevRecMenu", "DloadFolderSilent").arg(downloadFolder(uid)));
        });
}

bool CDevRecTreeView::downloadCallStuck(const QString& uid) const
{
    auto call = m_downloadCalls.find(uid);
    return call != m_downloadCalls.end() && call->second == FolderCall::Stuck;
}

QString CDevRecTreeView::downloadFolder(const QString& uid)
{
    // The download directory joined with the device uid, cleaned and shown with the platform's
    // separators.
    return QDir::toNativeSeparators(QDir::cleanPath(DownloadDir() + QLatin1Char('/') + uid));
}

void CDevRecTreeView::OnDownloadReply(const QString& uid, unsigned serial, int result)
{
    auto it = m_downloads.find(uid);
    if (it == m_downloads.end() || it->second.serial != serial)
        return; // a start given up, or one that another has replaced
    // Any nonzero value fails and removes the download, so downloadProgress reports -1 for the
    // device.
    if (result != 0) {
        m_downloads.erase(it);
        showAlert(kDownloadFailed);
        return;
    }
    it->second.accepted = true;
    it->second.running = true;
    it->second.progress = 0;
    showAlert(kDownloadStarted);
    // The bar shows only the most recently started device's download.
    if (uid == m_lastDownloadUid) {
        m_downloadBar->setValue(0);
        m_downloadBar->setFormat(QStringLiteral("%1  %p%").arg(it->second.name));
        m_downloadBar->show();
        AdjustLayout();
    }
    // Polls stop again in pollDownloads once no download is running.
    m_progressTimer->start();
}

void CDevRecTreeView::pollDownloads()
{
    bool running = false;
    for (auto& [uid, download] : m_downloads) {
        if (!download.running)
            continue;
        const std::string device = WideToMultiByte(uid);
        const bool streaming = (GetPlayStateMask(device) & kRecordStreamBit) != 0;
        // A negative size from the library is read as 0.
        const uint64_t written = static_cast<uint64_t>(std::max<int64_t>(0, GetDloadSize(device)));
        // With no expected size the percentage stays where it was.
        if (download.expected > 0) {
            // At least the expected size is complete (unsigned comparison, as the size value is).
            const uint64_t expected = static_cast<uint64_t>(download.expected);
            // Expected 2,000,000 and written 500,000 gives 25; anything at or above the expected
            // size gives 100.
            download.progress = written >= expected ? 100 : static_cast<int>(written * 100 / expected);
        }
        // A download counts as ended as soon as the record stream bit clears.
        if (!streaming)
            download.running = false; // ended: the last figure stays
        running = running || download.running;
        if (uid == m_lastDownloadUid)
            m_downloadBar->setValue(download.progress);
    }
    // The timer stops once no download is still running.
    if (!running)
        m_progressTimer->stop();
}

int CDevRecTreeView::downloadProgress(const QString& uid) const
{
    auto it = m_downloads.find(uid);
    return it == m_downloads.end() ? -1 : it->second.progress;
}

void CDevRecTreeView::OnStopDownload()
{
    // The device of the selected recording when it has a download, else the last one started.
    QString uid = m_lastDownloadUid;
    if (QTreeWidgetItem* file = selectedFile()) {
        const QString selected = CRecViewTree::DeviceOf(file);
        if (m_downloads.count(selected))
            uid = selected;
    }
    auto it = m_downloads.find(uid);
    // With no download for the device, the stop goes out with an empty path.
    const std::string path = it == m_downloads.end() ? std::string() : it->second.path;
    const std::string device = WideToMultiByte(uid);
    // The library closes the file being written, in the download folder, on the calling thread;
    // the play state it clears first shows the download ended whether or not the folder answers.
    DeadlineCall::run(
        m_mailbox, this, CVideoWnd::folderDeadlineMs(),
        [device, text = RecordFileRequest::Build(RecordFileRequest::kEnd, path, device)] {
            return StopDownloadFile(device, text, ignoreAnswer);
        },
        [](QObject* self, int) { static_cast<CDevRecTreeView*>(self)->pollDownloads(); }, nullptr,
        [this] { pollDownloads(); });
}

void CDevRecTreeView::OnDownloadState(int state)
{
    showAlert(state);
    // Finished and failed states poll at once, so the running flag drops without waiting for the
    // timer.
    if (state != kDownloadStarted)
        pollDownloads();
}

QString CDevRecTreeView::AlertText(int state)
{
    // Any state other than 0 or 1 reads as an error.
    switch (state) {
    case kDownloadStarted:
        return LangText("DevRecMenu", "DloadBegin");
    case kDownloadFinished:
        return LangText("DevRecMenu", "DloadEnd");
    default:
        return LangText("DevRecMenu", "DloadError");
    }
}

void CDevRecTreeView::showAlert(int state)
{
    showAlertText(AlertText(state));
}

void CDevRecTreeView::showAlertText(const QString& text)
{
    // Counted with the last text so alertCount and lastAlertText can be read back.
    ++m_alerts;
    m_lastAlert = text;
    // Placed over the host's widget when there is a frame, else over the pane.
    new DownloadAlert(m_lastAlert, m_frame ? m_frame->hostWidget() : this);
}

bool CDevRecTreeView::IsCommandEnabled(int id) const
{
    QTreeWidgetItem* item = m_tree->currentItem();
    // Nothing is enabled with no selection or with the root selected.
    if (!item || item == root())
        return false;
    const int level = CRecViewTree::itemData(item);
    if (level == CRecViewTree::kFolder || level == CRecViewTree::kSubfolder || level == CRecViewTree::kNote)
        return false;
    // The third parent's text; none (a device node) reads as no record stream.
    const QTreeWidgetItem* up = item->parent() && item->parent()->parent() ? item->parent()->parent()->parent() : nullptr;
    const bool streaming = up && (GetPlayStateMask(WideToMultiByte(up->text(0))) & kRecordStreamBit);
    switch (id) {
    case ID_REC_PLAY:
    case ID_REC_DLOAD:
        // Play and download need the stream idle; stop needs it active.
        return !streaming;
    case ID_REC_END_DLOAD:
        return streaming;
    default:
        return false;
    }
}

QMenu* CDevRecTreeView::CreateContextMenu()
{
    // Parented to the pane; contextMenuEvent deletes it on close, other callers own it.
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("RecordMenu"));
    struct Item {
        int id;
        const char* key;
        void (CDevRecTreeView::*handler)();
    };
    for (const Item& item : {Item{ID_REC_PLAY, "RecPlay", &CDevRecTreeView::OnPlayRecord},
                             Item{ID_REC_DLOAD, "RecDload", &CDevRecTreeView::OnStartDownload},
                             Item{ID_REC_END_DLOAD, "RecEndDload", &CDevRecTreeView::OnStopDownload}}) {
        QAction* action = AddMenuEntry(menu, "DevRecMenu", {item.id, item.key});
        action->setEnabled(IsCommandEnabled(item.id));
        const auto handler = item.handler;
        // The handler is copied out so the lambda does not refer to the loop's temporary Item.
        connect(action, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
    }
    return menu;
}

void CDevRecTreeView::contextMenuEvent(QContextMenuEvent* event)
{
    // Clicks on the strip or the download bar get the default handling.
    if (!m_tree->geometry().contains(event->pos())) {
        QWidget::contextMenuEvent(event);
        return;
    }
    // A mouse click first selects the item under it, so the commands act on that item; the
    // keyboard keeps the current one.
    if (event->reason() == QContextMenuEvent::Mouse) {
        const QPoint inTree = m_tree->viewport()->mapFrom(this, event->pos());
        if (QTreeWidgetItem* hit = m_tree->itemAt(inTree))
            m_tree->setCurrentItem(hit);
    }
    m_tree->setFocus();
    QMenu* menu = CreateContextMenu();
    // The menu is deleted when closed, so each popup builds a fresh one with current enabling.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}
