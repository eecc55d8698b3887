/*
 * Runs the LAN search dialog. OnSearch gives each search a fresh AnswerQueue and an SDK callback
 * that parses each datagram on the receiving thread, drops repeated MACs and answers past the cap,
 * and posts drainAnswers at most once per pending batch. drainAnswers, on the GUI thread, takes
 * the batch, ignores a replaced search's queue and adds rows through OnSearchAnswer. OnAdd stores
 * the ticked rows, hands the stored ones to the tree and the deviceStored signal, then hides the
 * dialog for reuse.
 */
#include "DevSearchDlg.h"

#include "DevTreeView.h"
#include "DeviceDatabases.h"
#include "FrameText.h"
#include "GuiMailbox.h"
#include "libLumora.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// kEditable backs the cells the user may type into (alias, password, a manual UID), kFixed the
// cells an answer fills, and kUidColour a searched row's UID.
const QColor kEditable(255, 225, 255);
const QColor kFixed(210, 221, 244);
const QColor kUidColour(100, 221, 244);

} // namespace

// Answers on their way from the SDK's receiving thread to the dialog. The receiving thread drops
// repeats and answers past the cap here, so a flood costs the GUI thread one queued call per
// batch and never more rows than the cap.
struct DevSearchDlg::AnswerQueue {
    std::mutex mutex;
    std::vector<DevSearchReply> pending;      // guarded by mutex
    std::unordered_set<std::string> macs;     // guarded by mutex; at most kMaxSearchRows
    // Counts new MACs refused at the cap; drainAnswers copies it into m_dropped for the current
    // search.
    int dropped = 0;                          // guarded by mutex
    // True from the post of drainAnswers until it runs; meanwhile answers only append to pending.
    bool drainPosted = false;                 // guarded by mutex
};

// The mailbox gets the dialog as its object, so every posted lambda casts self back to
// DevSearchDlg.
DevSearchDlg::DevSearchDlg(CDevTreeView* tree, QWidget* parent)
    : QDialog(parent), m_tree(tree), m_mailbox(GuiMailbox::create(this)), m_list(new QTableWidget(0, ColumnCount, this)),
      m_tip(new QLabel(this)), m_search(new QPushButton(this)), m_manual(new QPushButton(this)), m_add(new QPushButton(this))
{
    setObjectName(QStringLiteral("DevSearchDlg"));
    setModal(false);
    m_list->setObjectName(QStringLiteral("DevSearchList"));
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                            QAbstractItemView::SelectedClicked);
    m_list->verticalHeader()->hide();
    m_list->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    m_list->horizontalHeader()->setStretchLastSection(true);
    m_tip->setObjectName(QStringLiteral("DevSearchTip"));
    m_tip->setAlignment(Qt::AlignCenter);
    m_tip->setStyleSheet(QStringLiteral("color: rgb(255, 0, 0); background: white;"));
    m_search->setObjectName(QStringLiteral("DevSearchButton"));
    m_manual->setObjectName(QStringLiteral("DevManualButton"));
    m_add->setObjectName(QStringLiteral("DevAddButton"));
    m_add->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_search);
    buttons->addStretch(2);
    buttons->addWidget(m_manual);
    buttons->addStretch(2);
    buttons->addWidget(m_add);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list, 1);
    layout->addWidget(m_tip);
    layout->addLayout(buttons);
    resize(900, 420);

    connect(m_search, &QPushButton::clicked, this, &DevSearchDlg::OnSearch);
    connect(m_manual, &QPushButton::clicked, this, &DevSearchDlg::OnManual);
    connect(m_add, &QPushButton::clicked, this, &DevSearchDlg::OnAdd);
    RetranslateUi();
}

DevSearchDlg::~DevSearchDlg()
{
    // The search callback holds its own shared copy of the mailbox and may still run after the
    // dialog goes; the mailbox is closed before that.
    m_mailbox->close();
}

void DevSearchDlg::RetranslateUi()
{
    setWindowTitle(LangText("DevListMenu", "SearchDev"));
    m_tip->setText(LangText("DevSearch", "AddTip"));
    m_search->setText(LangText("DevSearch", "DevSearch"));
    m_manual->setText(LangText("DevSearch", "Manual"));
    m_add->setText(LangText("DevSearch", "Add"));
    // The labels follow the Column enum; the check-box column has no title.
    m_list->setHorizontalHeaderLabels({QString(), LangText("DevSearch", "DevAlias"), LangText("DevSearch", "DevLoginPW"),
                                       LangText("DevSearch", "DevIP"), LangText("DevSearch", "DevMac"),
                                       QStringLiteral("UID"), LangText("DevSearch", "Sofeware"),
                                       LangText("DevSearch", "Hardware")});
    fitColumns();
}

void DevSearchDlg::fitColumns()
{
    if (!isVisible())
        return; // before the first show the viewport has no width yet
    // The weights add up to 74. Example: a viewport 742 wide leaves 740, so the check column gets
    // 740*4/74 = 40 and each other column 100.
    const int weights[ColumnCount] = {4, 10, 10, 10, 10, 10, 10, 10};
    const int width = std::max(0, m_list->viewport()->width() - 2);
    for (int c = 0; c < ColumnCount; ++c)
        m_list->setColumnWidth(c, std::max(24, width * weights[c] / 74));
}

void DevSearchDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The layout gives the list its size only now.
    if (QLayout* l = layout())
        l->activate();
    fitColumns();
}

void DevSearchDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    fitColumns();
}

void DevSearchDlg::setCell(int row, int column, const QString& text, const QColor& background, bool editable)
{
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignCenter);
    item->setForeground(Qt::black);
    item->setBackground(background);
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (editable)
        flags |= Qt::ItemIsEditable;
    item->setFlags(flags);
    m_list->setItem(row, column, item);
}

void DevSearchDlg::OnSearch()
{
    // All per-search state starts again: rows, MAC set, row count and dropped count.
    m_list->setRowCount(0);
    m_rowCounter = 0;
    m_macs.clear();
    m_searchRows = 0;
    m_dropped = 0;
    // A new queue for every search: m_answers names the current one, and drainAnswers compares
    // against it to drop batches of an earlier search.
    auto queue = std::make_shared<AnswerQueue>();
    m_answers = queue;
    std::shared_ptr<GuiMailbox> box = m_mailbox;
    // The callback captures the mailbox and the queue by shared pointer, not the dialog, so it
    // touches no widget on the receiving thread.
    SearchDev(kSearchSeconds, [box, queue](int, int result, std::string, std::string, char* datagram, int length) {
        // The SDK's receiving thread: read the datagram here, with bounds, and hand over a value.
        if (datagram == nullptr) {
            // Among calls without a datagram only result -1 ends the search; it re-enables the
            // Search button.
            if (result == -1)
                box->post([](QObject* self) { static_cast<DevSearchDlg*>(self)->OnSearchEnd(); });
            return;
        }
        // The byte count is length when positive, otherwise result: length 0 with result 200 reads
        // 200 bytes.
        const int size = length > 0 ? length : result;
        if (size <= 0)
            return;
        std::optional<DevSearchReply> reply = ParseDevSearchReply(datagram, static_cast<std::size_t>(size));
        if (!reply)
            return;
        {
            std::lock_guard lock(queue->mutex);
            // A repeated MAC is dropped and not counted.
            if (queue->macs.count(reply->mac) != 0)
                return;
            // The cap counts distinct MACs: with 256 stored, the next new MAC only increments
            // dropped.
            if (queue->macs.size() >= static_cast<std::size_t>(kMaxSearchRows)) {
                ++queue->dropped;
                return;
            }
            queue->macs.insert(reply->mac);
            queue->pending.push_back(std::move(*reply));
            // A drain already queued takes this answer too, so 50 answers before the GUI thread
            // runs cost one post.
            if (queue->drainPosted)
                return;
            queue->drainPosted = true;
        }
        box->post([queue](QObject* self) { static_cast<DevSearchDlg*>(self)->drainAnswers(queue); });
    });
    m_search->setEnabled(false);
}

void DevSearchDlg::drainAnswers(const std::shared_ptr<AnswerQueue>& queue)
{
    std::vector<DevSearchReply> batch;
    {
        std::lock_guard lock(queue->mutex);
        // The batch leaves under the lock and drainPosted is cleared with it, so the next answer
        // posts again; the rows are built after the lock is let go, leaving the receiving thread
        // free.
        batch.swap(queue->pending);
        queue->drainPosted = false;
        // Only the current search's count is shown by droppedAnswers.
        if (queue == m_answers)
            m_dropped = queue->dropped;
    }
    if (queue != m_answers)
        return; // a search the user has replaced
    // Repaints are held off while the batch fills, so the table repaints once per batch.
    m_list->setUpdatesEnabled(false);
    for (const DevSearchReply& reply : batch)
        OnSearchAnswer(reply);
    m_list->setUpdatesEnabled(true);
}

void DevSearchDlg::OnSearchAnswer(const DevSearchReply& reply)
{
    const QString mac = QString::fromUtf8(reply.mac.c_str());
    // This side keeps its own MAC set and count, so the rule holds for any caller of this public
    // method.
    if (m_macs.contains(mac))
        return; // one row per MAC; the first answer's strings stay
    if (m_searchRows >= kMaxSearchRows) {
        ++m_dropped;
        return;
    }
    m_macs.insert(mac);
    ++m_searchRows;
    // The new searched row is inserted at the current end of the list.
    m_rowCounter = m_list->rowCount();
    const int row = m_rowCounter;
    // Unticked: an answer is only a claim from someone on the LAN; the user picks what to add.
    insertDeviceRow(row, Qt::Unchecked, QString::fromLatin1(kDefaultPassword));
    setCell(row, Ip, QString::fromUtf8(reply.ip.c_str()), kFixed, false);
    setCell(row, Mac, mac, kFixed, false);
    setCell(row, Uid, QString::fromUtf8(reply.uid.c_str()), kUidColour, false);
    setCell(row, Software, QString::fromUtf8(reply.software.c_str()), kFixed, false);
    setCell(row, Hardware, QString::fromUtf8(reply.hardware.c_str()), kFixed, false);
}

void DevSearchDlg::insertDeviceRow(int row, Qt::CheckState check, const QString& password)
{
    m_list->insertRow(row);
    auto* box = new QTableWidgetItem;
    box->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    box->setCheckState(check);
    m_list->setItem(row, Check, box);
    setCell(row, Alias, LangText("DevSearch", "DefaultAlias"), kEditable, true); // a camera's name
    setCell(row, Password, password, kEditable, true);
}

void DevSearchDlg::OnSearchEnd()
{
    m_search->setEnabled(true);
}

void DevSearchDlg::OnManual()
{
    // Clamped to the row count so insertRow always gets a valid index.
    const int row = std::min(m_rowCounter, m_list->rowCount());
    insertDeviceRow(row, Qt::Checked, LangText("DevSearch", "ManualPA"));
    setCell(row, Ip, QString(), kFixed, false);
    setCell(row, Mac, QString(), kFixed, false);
    // The UID placeholder stays editable; OnAdd refuses a ticked row that still shows it or is
    // empty.
    setCell(row, Uid, LangText("DevSearch", "ManualUID"), kEditable, true);
    setCell(row, Software, QString(), kFixed, false);
    setCell(row, Hardware, QString(), kFixed, false);
    ++m_rowCounter;
}

QString DevSearchDlg::textOr(const char* key, const char* fallback)
{
    const QString text = LangText("DevSearch", key);
    // An empty language text falls back to the given text.
    return text.isEmpty() ? QString::fromUtf8(fallback) : text;
}

void DevSearchDlg::showStoreError(const QString& text)
{
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this);
    // open() shows the box without blocking, and the box deletes itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void DevSearchDlg::OnAdd()
{
    auto text = [this](int row, int column) {
        const QTableWidgetItem* item = m_list->item(row, column);
        return item ? item->text() : QString();
    };
    // A manual row whose UID was left as the placeholder (or emptied) names no device: nothing is
    // stored and the dialog stays open on that row, so that no device called "UID" appears.
    const QString placeholder = LangText("DevSearch", "ManualUID");
    std::vector<DevInfoRow> rows;
    for (int row = 0; row < m_list->rowCount(); ++row) {
        const QTableWidgetItem* check = m_list->item(row, Check);
        if (!check || check->checkState() != Qt::Checked)
            continue;
        const QString uid = text(row, Uid).trimmed();
        // Both sides are trimmed, so spaces around the placeholder do not make it a UID.
        if (uid.isEmpty() || uid == placeholder.trimmed()) {
            m_list->setCurrentCell(row, Uid);
            showStoreError(textOr("EnterUID", "Type the device's UID into the UID cell of the manual row."));
            return;
        }
        // Rows are collected top to bottom with the trimmed UID and the password, alias and MAC
        // cells as shown.
        rows.push_back({uid, text(row, Password), text(row, Alias), text(row, Mac)});
    }
    if (rows.empty()) {
        showStoreError(textOr("NoneChecked", "Nothing is ticked. Tick the devices to add, or press Manual and type a device's UID."));
        return;
    }
    std::vector<DevInfoRow> stored;
    const DevInfoTable::StoreResult result = DevInfoTable::store(DataDir(), rows, &stored);
    // Whatever store puts into stored reaches the tree and the signal, whatever the result says.
    for (const DevInfoRow& row : stored) {
        // The tree's AddDevice ignores a UID it already shows, so adding a device twice makes no
        // second node.
        if (m_tree)
            m_tree->AddDevice(row.uid, row.mac, row.alias, row.password);
        emit deviceStored(row.uid);
    }
    // A failure is told over this dialog, which stays open under its box for another try.
    if (result == DevInfoTable::StoreResult::CreateFailed)
        showStoreError(QStringLiteral("Couldn't create table TestRes"));
    else if (result == DevInfoTable::StoreResult::InsertFailed)
        showStoreError(QStringLiteral("Couldn't inste table TestRes"));
    else
        hide();
}
