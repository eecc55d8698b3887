/*
 * Lists the deeper levels of a device's recording tree on demand and draws the tree's icons.
 * Expanding a folder or subfolder starts a listing, kept in m_listings under a fresh id. The
 * listing first asks for an entry count, then asks for pages of entries and inserts subfolder or
 * file nodes. SDK answers come back through the mailbox onto the GUI thread and are looked up by
 * id, so answers for a listing forgotten in the meantime are dropped. A listing ends in
 * finishIfDone, which may add a cut note, or in fail, which puts the placeholder back; file values
 * gathered on the way stay per device until SetRootPath empties them.
 */
#include "CRecViewTree.h"

#include "GuiMailbox.h"
#include "LangText.h"
#include "ViewInterfaces.h"
#include "RecordFileRequest.h"
#include "StringConvert.h"
#include "libLumora.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTimer>
#include <algorithm>
#include <initializer_list>
#include <vector>

namespace {

// Side of every drawn icon in pixels; the constructor gives the tree the same icon size.
constexpr int kImageSize = 24;

// An outline through the points, closed back to the first.
QPainterPath closedPath(std::initializer_list<QPointF> points)
{
    QPainterPath path;
    // The first point is read without a check, so callers always pass at least one.
    path.moveTo(*points.begin());
    for (auto it = points.begin() + 1; it != points.end(); ++it)
        path.lineTo(*it);
    path.closeSubpath();
    return path;
}

// Index 3 (kImagePlaceholder) has no case of its own and falls to the default three dots, as does
// any index outside the enum.
QPixmap drawImage(int index)
{
    QPixmap pixmap(kImageSize, kImageSize);
    // The transparent fill leaves only the drawn shapes visible over the row background.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (index) {
    case CRecViewTree::kImageOnline:
    case CRecViewTree::kImageOffline: {
        // A camera: body, lens and a state light.
        const bool online = index == CRecViewTree::kImageOnline;
        p.setPen(QPen(QColor(60, 60, 70), 1));
        p.setBrush(online ? QColor(90, 150, 220) : QColor(160, 160, 165));
        // Coordinates end in .5 so that 1-pixel pen lines fall on pixel centres and stay sharp
        // under antialiasing.
        p.drawRoundedRect(QRectF(2.5, 6.5, 15, 11), 2, 2);
        p.drawPolygon(QPolygonF({QPointF(17.5, 9.5), QPointF(22.5, 7), QPointF(22.5, 17), QPointF(17.5, 14.5)}));
        p.setBrush(QColor(240, 240, 245));
        p.drawEllipse(QPointF(10, 12), 3.2, 3.2);
        p.setPen(Qt::NoPen);
        p.setBrush(online ? QColor(40, 200, 80) : QColor(200, 60, 60));
        p.drawEllipse(QPointF(5.5, 20.5), 2.5, 2.5);
        break;
    }
    case CRecViewTree::kImageFolder: {
        // The outline rises from the tab at the top left into the back of the folder; the lighter
        // rectangle drawn next forms its front.
        const QPainterPath folder = closedPath({{2.5, 6.5}, {9.5, 6.5}, {11.5, 8.5}, {21.5, 8.5}, {21.5, 19.5}, {2.5, 19.5}});
        p.setPen(QPen(QColor(170, 120, 30), 1));
        p.setBrush(QColor(245, 200, 90));
        p.drawPath(folder);
        p.setBrush(QColor(250, 215, 120));
        p.drawRect(QRectF(2.5, 10.5, 19, 9));
        break;
    }
    case CRecViewTree::kImageFile: {
        // A recording: a sheet with a folded corner and a play mark.
        const QPainterPath sheet = closedPath({{5.5, 2.5}, {14.5, 2.5}, {19.5, 7.5}, {19.5, 21.5}, {5.5, 21.5}});
        p.setPen(QPen(QColor(90, 100, 120), 1));
        p.setBrush(QColor(250, 250, 252));
        p.drawPath(sheet);
        // The fold line of the cut corner, drawn over the sheet's outline.
        p.drawPolyline(QPolygonF({QPointF(14.5, 2.5), QPointF(14.5, 7.5), QPointF(19.5, 7.5)}));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(60, 130, 220));
        p.drawPolygon(QPolygonF({QPointF(10, 10.5), QPointF(16, 14), QPointF(10, 17.5)}));
        break;
    }
    default: {
        // The placeholder: three dots, "not listed yet".
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(150, 150, 150));
        for (int i = 0; i < 3; ++i)
            p.drawEllipse(QPointF(6.0 + 6.0 * i, 12), 1.8, 1.8);
        break;
    }
    }
    return pixmap;
}

} // namespace

CRecViewTree::CRecViewTree(QWidget* parent) : QTreeWidget(parent), m_mailbox(GuiMailbox::create(this))
{
    setObjectName(QStringLiteral("CRecViewTree"));
    setHeaderHidden(true);
    setColumnCount(1);
    setIconSize(QSize(kImageSize, kImageSize));
    setRootIsDecorated(true);
    setExpandsOnDoubleClick(true);
    // Only folders and subfolders are listed here; device and root expansions go to the pane
    // through expansionForParent.
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        if (!OnItemExpanded(item))
            emit expansionForParent(item);
    });
}

CRecViewTree::~CRecViewTree()
{
    // SDK callbacks still out hold their own copies of the mailbox pointer, so it is closed here
    // as the control goes.
    m_mailbox->close();
}

QIcon CRecViewTree::ImageIcon(int image)
{
    // Built once on the first call and shared by every tree, one icon per image number from 0 to
    // kImageCount - 1.
    static const std::vector<QIcon> icons = [] {
        std::vector<QIcon> list;
        for (int i = 0; i < kImageCount; ++i)
            list.emplace_back(drawImage(i));
        return list;
    }();
    // An out-of-range number, such as the -1 that image() gives for a null item, yields an empty
    // icon.
    return image >= 0 && image < kImageCount ? icons[static_cast<size_t>(image)] : QIcon();
}

int CRecViewTree::itemData(const QTreeWidgetItem* item)
{
    // A null item reads as kDevice, and so does an item that never had data set, since an empty
    // QVariant converts to 0.
    return item ? item->data(0, kDataRole).toInt() : kDevice;
}

void CRecViewTree::setItemData(QTreeWidgetItem* item, int data)
{
    item->setData(0, kDataRole, data);
}

int CRecViewTree::image(const QTreeWidgetItem* item)
{
    return item ? item->data(0, kImageRole).toInt() : -1;
}

void CRecViewTree::setImage(QTreeWidgetItem* item, int imageIndex)
{
    // The number is stored as well as the icon, so image() and HasOnlyPlaceholder can read it
    // back.
    item->setData(0, kImageRole, imageIndex);
    item->setIcon(0, ImageIcon(imageIndex));
}

QTreeWidgetItem* CRecViewTree::InsertNode(QTreeWidgetItem* parent, const QString& text, int imageIndex, int data)
{
    auto* item = new QTreeWidgetItem(parent, QStringList{text});
    setImage(item, imageIndex);
    setItemData(item, data);
    return item;
}

QTreeWidgetItem* CRecViewTree::AddCutNote(QTreeWidgetItem* node, int listed, int claimed)
{
    // The first arg fills the text's first placeholder with listed and the second with claimed.
    return InsertNode(node, LangText("DevRecMenu", "ListCut").arg(listed).arg(claimed), kImagePlaceholder, kNote);
}

void CRecViewTree::AddPlaceholder(QTreeWidgetItem* node)
{
    // Item data 0 matches kDevice; the empty text together with image 3 is what HasOnlyPlaceholder
    // checks for.
    InsertNode(node, QString(), kImagePlaceholder, 0);
}

bool CRecViewTree::HasOnlyPlaceholder(const QTreeWidgetItem* node)
{
    // A cut note also carries image 3, but its text is not empty, so a node holding only a note
    // does not count.
    return node->childCount() == 1 && node->child(0)->text(0).isEmpty() && image(node->child(0)) == kImagePlaceholder;
}

void CRecViewTree::SetRootPath(const QString& uid, const std::string& path)
{
    m_rootPaths[uid] = path;
    // Values gathered under the old root no longer apply, so the device's table starts empty.
    m_fileValues[uid].clear();
}

std::string CRecViewTree::rootPath(const QString& uid) const
{
    auto it = m_rootPaths.find(uid);
    return it == m_rootPaths.end() ? std::string() : it->second;
}

void CRecViewTree::forgetBelow(QTreeWidgetItem* node)
{
    std::vector<int> gone;
    // A listing belongs below node if node is its own node or any ancestor of it. The ids are
    // collected first because forget erases from the map being walked.
    for (const auto& [id, listing] : m_listings)
        for (QTreeWidgetItem* up = listing.node; up; up = up->parent())
            if (up == node) {
                gone.push_back(id);
                break;
            }
    for (int id : gone)
        forget(id);
}

void CRecViewTree::RemoveAllChildren(QTreeWidgetItem* node)
{
    // Listings of the nodes about to go (not of node itself) end with them.
    for (int i = 0; i < node->childCount(); ++i)
        forgetBelow(node->child(i));
    // takeChildren detaches the children before they are deleted; deleting an item also deletes
    // its subtree.
    for (QTreeWidgetItem* child : node->takeChildren())
        delete child;
}

void CRecViewTree::forget(int listing)
{
    auto it = m_listings.find(listing);
    if (it == m_listings.end())
        return;
    // Deleting the timer stops its ticks, so OnPageTimer is not called for this id again.
    delete it->second.timer;
    m_listings.erase(it);
}

bool CRecViewTree::OnItemExpanded(QTreeWidgetItem* item)
{
    const int kind = itemData(item);
    if (kind != kFolder && kind != kSubfolder)
        return false;
    QTreeWidgetItem* parent = item->parent();
    // Assumes the layout device > folder > subfolder > file: a folder's device is its parent, a
    // subfolder's device is its grandparent.
    const QString uid = kind == kFolder ? (parent ? parent->text(0) : QString())
                                        : (parent && parent->parent() ? parent->parent()->text(0) : QString());
    const std::string root = rootPath(uid);
    // With root "R", folder "A" gives "R/A/" and subfolder "B" under it gives "R/A/B". An unknown
    // device has an empty root, so the path starts with "/".
    const std::string folderPath = kind == kFolder
                                       ? root + "/" + WideToMultiByte(item->text(0)) + "/"
                                       : root + "/" + WideToMultiByte(parent ? parent->text(0) : QString()) + "/" +
                                             WideToMultiByte(item->text(0));
    // A node listed again forgets its earlier listing; its old children (and their listings) go.
    forgetBelow(item);
    // This also removes the placeholder, so the node is empty while its listing runs.
    RemoveAllChildren(item);
    startListing(item, kind, uid, folderPath);
    return true;
}

void CRecViewTree::startListing(QTreeWidgetItem* node, int kind, const QString& uid, const std::string& folderPath)
{
    // Ids start at 1 and only grow, so a late answer never matches a newer listing.
    const int id = m_nextListing++;
    Listing& listing = m_listings[id];
    listing.uid = uid;
    listing.folderPath = folderPath;
    listing.node = node;
    listing.kind = kind;
    // The callback captures the mailbox and the id rather than this; it runs on the SDK's thread
    // and only posts.
    std::shared_ptr<GuiMailbox> box = m_mailbox;
    const int rc = GetDevRecList(WideToMultiByte(uid), RecordFileRequest::ListRequest(folderPath),
                                 [box, id](int, int result, std::string text, std::string, char*, int) {
                                     box->post([id, result, text = std::move(text)](QObject* self) {
                                         static_cast<CRecViewTree*>(self)->OnListReply(id, result, text);
                                     });
                                 });
    if (rc < 0)
        fail(id); // not sent: no answer will come
}

void CRecViewTree::OnListReply(int id, int result, const std::string& text)
{
    auto it = m_listings.find(id);
    if (it == m_listings.end())
        return; // the node was listed again or taken away
    Listing& listing = it->second;
    // An empty optional means the text did not parse.
    const std::optional<int> count = RecordFileRequest::ParseListCount(text);
    if (result < 0 || !count) {
        // No answer (time-out) or one that does not parse.
        fail(id);
        return;
    }
    if (*count <= 0) {
        // The node stays childless, so Qt draws no expand button for it.
        forget(id); // an empty folder
        return;
    }
    listing.claimed = *count;
    // The device's count is capped at the listing bound. A folder's subfolders always come in one
    // page; a subfolder is paged only when it holds more than kPageSize entries.
    const int n = std::min(*count, m_listingBound);
    if (listing.kind == kFolder || n <= kPageSize) {
        RequestRecPage(id, listing.folderPath, 0, n);
        return;
    }
    // For example, a claim of 45 gives total 45: entries 0 to 19 are asked for now, 20 to 39 on
    // the first tick and 40 to 44 on the second.
    listing.total = n;
    RequestRecPage(id, listing.folderPath, 0, kPageSize);
    listing.nextStart = kPageSize;
    // The timer is parented to the control; forget deletes it if the listing ends early.
    listing.timer = new QTimer(this);
    connect(listing.timer, &QTimer::timeout, this, [this, id] { OnPageTimer(id); });
    listing.timer->start(m_pageIntervalMs);
}

void CRecViewTree::OnPageTimer(int id)
{
    auto it = m_listings.find(id);
    if (it == m_listings.end())
        return;
    Listing& listing = it->second;
    // A full page is sent only while more than a page remains after it, so the last page asked for
    // is never empty. With total 40, the first tick already sends the last page, 20 to 39.
    if (listing.total > listing.nextStart + kPageSize) {
        RequestRecPage(id, listing.folderPath, listing.nextStart, kPageSize);
        listing.nextStart += kPageSize;
        return;
    }
    const int start = listing.nextStart;
    const int count = listing.total - listing.nextStart;
    listing.total = 0;
    listing.nextStart = 0;
    // We are inside this timer's own timeout, so it is deleted later. Clearing the pointer lets
    // finishIfDone end the listing once the pages still out are answered.
    listing.timer->deleteLater();
    listing.timer->stop();
    listing.timer = nullptr;
    RequestRecPage(id, listing.folderPath, start, count);
}

void CRecViewTree::RequestRecPage(int id, const std::string& path, int start, int count)
{
    auto it = m_listings.find(id);
    if (it == m_listings.end())
        return;
    // Counted before sending, so finishIfDone never sees zero while this page is still out.
    ++it->second.pagesOutstanding;
    std::shared_ptr<GuiMailbox> box = m_mailbox;
    const int rc = GetDevRecPage(WideToMultiByte(it->second.uid), RecordFileRequest::PageRequest(path, start, count),
                                 [box, id, count](int, int result, std::string text, std::string, char*, int) {
                                     box->post([id, result, count, text = std::move(text)](QObject* self) {
                                         static_cast<CRecViewTree*>(self)->OnRecPageReply(id, result, text, count);
                                     });
                                 });
    if (rc < 0)
        OnRecPageReply(id, rc, std::string(), count);
}

void CRecViewTree::OnRecPageReply(int id, int result, const std::string& text, int asked)
{
    // Emitted before the lookup, so pages of forgotten listings also stop the pane's busy
    // indicator.
    emit recordPageDone();
    auto it = m_listings.find(id);
    if (it == m_listings.end())
        return;
    Listing& listing = it->second;
    --listing.pagesOutstanding;
    if (result == 0) {
        // No more entries than were asked for, and no more than the bound still allows: with bound
        // 50, 40 taken and 20 asked, room is 10.
        const int room = std::max(0, std::min(asked, m_listingBound - listing.taken));
        const std::vector<RecordFileRequest::PageEntry> entries =
            RecordFileRequest::ParsePage(text, static_cast<std::size_t>(room));
        listing.taken += static_cast<int>(entries.size());
        std::map<QString, int64_t>& values = m_fileValues[listing.uid];
        for (const RecordFileRequest::PageEntry& entry : entries) {
            const QString name = MultiByteToWide(entry.name);
            values.emplace(name, entry.value); // an existing name keeps its first value
            if (listing.kind == kFolder) {
                // Each new subfolder gets a placeholder child, so it shows an expand button before
                // it is listed.
                QTreeWidgetItem* sub = InsertNode(listing.node, name, kImageFolder, kSubfolder);
                AddPlaceholder(sub);
            } else {
                InsertNode(listing.node, name, kImageFile, kFile);
            }
            listing.inserted = true;
        }
    }
    finishIfDone(id);
}

void CRecViewTree::finishIfDone(int id)
{
    auto it = m_listings.find(id);
    // The listing is not done while its paging timer runs or any page is still unanswered.
    if (it == m_listings.end() || it->second.timer || it->second.pagesOutstanding > 0)
        return;
    if (!it->second.inserted) {
        // When every page failed or came back empty, fail restores the placeholder.
        fail(id); // nothing came: the node can be listed again
        return;
    }
    // Fewer taken than claimed, because of the bound or failed pages, adds the note: for a claim
    // of 12000 with the default bound, "10000" of "12000".
    if (it->second.claimed > it->second.taken)
        AddCutNote(it->second.node, it->second.taken, it->second.claimed);
    forget(id);
}

void CRecViewTree::fail(int id)
{
    auto it = m_listings.find(id);
    if (it == m_listings.end())
        return;
    // The node is read first because forget erases the entry that holds it.
    QTreeWidgetItem* node = it->second.node;
    forget(id);
    if (node && node->childCount() == 0) {
        AddPlaceholder(node);
        // Collapsing lets the next expansion emit itemExpanded again and start a new listing.
        node->setExpanded(false);
    }
}

int64_t CRecViewTree::fileValue(const QString& uid, const QString& name) const
{
    auto device = m_fileValues.find(uid);
    if (device == m_fileValues.end())
        return 0;
    auto it = device->second.find(name);
    return it == device->second.end() ? 0 : it->second;
}

int CRecViewTree::GetRecordLength() const
{
    QTreeWidgetItem* item = currentItem();
    if (!item || itemData(item) != kFile)
        return 0;
    // The length comes from the file name alone.
    return RecordFileRequest::RecordLength(WideToMultiByte(item->text(0)));
}

QString CRecViewTree::DeviceOf(const QTreeWidgetItem* file)
{
    if (!file || itemData(file) != kFile)
        return {};
    const QTreeWidgetItem* sub = file->parent();
    const QTreeWidgetItem* folder = sub ? sub->parent() : nullptr;
    const QTreeWidgetItem* device = folder ? folder->parent() : nullptr;
    // The file's third ancestor (subfolder, then folder, then device); empty when the chain is
    // shorter.
    return device ? device->text(0) : QString();
}

std::string CRecViewTree::FilePath(const QTreeWidgetItem* file) const
{
    // Both the subfolder and the folder must exist, since their texts form the path.
    if (!file || itemData(file) != kFile || !file->parent() || !file->parent()->parent())
        return {};
    const QTreeWidgetItem* sub = file->parent();
    const QTreeWidgetItem* folder = sub->parent();
    return rootPath(DeviceOf(file)) + "/" + WideToMultiByte(folder->text(0)) + "/" + WideToMultiByte(sub->text(0)) + "/" +
           WideToMultiByte(file->text(0));
}

void CRecViewTree::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The base class first toggles expansion, then the current item is checked; only file nodes
    // play, and only once a frame is set.
    QTreeWidget::mouseDoubleClickEvent(event); // expands or collapses first
    QTreeWidgetItem* item = currentItem();
    if (!item || !item->parent() || itemData(item) != kFile || !m_frame)
        return;
    m_frame->PlayRemoteRecord(DeviceOf(item), MultiByteToWide(FilePath(item)), GetRecordLength());
}
