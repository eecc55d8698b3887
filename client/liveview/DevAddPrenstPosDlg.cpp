/*
 * Runs the preset dialog against one device at a time. Each action builds a small JSON document
 * with a BitID and hands it to the device library, whose callback posts the answer back onto the
 * GUI thread through the dialog's mailbox. Every posted answer carries the device uid and the
 * listing generation it was sent under, and its handler drops it when either no longer matches, so
 * answers to an earlier opening never touch the current list. Ids sent by adds stay reserved in
 * m_pendingAdds until their answer arrives, which keeps freeBitId from handing the same id to two
 * quick adds.
 */
#include "DevAddPrenstPosDlg.h"

#include "GuiMailbox.h"
#include "JsonText.h"
#include "LangText.h"
#include "PresetListRequest.h"
#include "PtzReply.h"
#include "StringConvert.h"
#include "libLumora.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <json/json.h>

namespace {

// Item data role that holds the preset's BitID. Every line carries one, and every lookup by id
// reads this role.
constexpr int kBitIdRole = Qt::UserRole + 1;

} // namespace

DevAddPrenstPosDlg::DevAddPrenstPosDlg(QWidget* parent) : QDialog(parent), m_mailbox(GuiMailbox::create(this))
{
    setObjectName(QStringLiteral("DevAddPrenstPosDlg"));
    setWindowTitle(LangText("RTPannel", "PresetTitle"));
    setModal(false);
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel(LangText("RTPannel", "PresetAdded"), this), 0, 0);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("PresetList"));
    layout->addWidget(m_list, 1, 0, 4, 1);
    layout->addWidget(new QLabel(LangText("RTPannel", "PresetNewName"), this), 0, 1, 1, 2);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("PresetName"));
    layout->addWidget(m_name, 1, 1, 1, 2);
    m_add = new QPushButton(LangText("RTPannel", "PTZAdd"), this);
    m_add->setObjectName(QStringLiteral("PresetAdd"));
    m_add->setDefault(true);
    m_delete = new QPushButton(LangText("RTPannel", "PTZDel"), this);
    m_delete->setObjectName(QStringLiteral("PresetDelete"));
    m_cancel = new QPushButton(LangText("Common", "Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("PresetCancel"));
    layout->addWidget(m_add, 2, 1);
    layout->addWidget(m_delete, 2, 2);
    layout->addWidget(m_cancel, 4, 2);
    // Only the empty row 3 stretches, so extra height goes between the Add/Delete row and the
    // Cancel button at row 4, beside the list that spans rows 1 to 4.
    layout->setRowStretch(3, 1);
    connect(m_add, &QPushButton::clicked, this, &DevAddPrenstPosDlg::OnBnClickedOk);
    connect(m_delete, &QPushButton::clicked, this, &DevAddPrenstPosDlg::OnBnClickedDelete);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The double-clicked item passed in is ignored; OnDblclkPresetList works on the list's current
    // item instead.
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem*) { OnDblclkPresetList(); });
    resize(400, 210);
}

DevAddPrenstPosDlg::~DevAddPrenstPosDlg()
{
    // Device callbacks hold their own shared copy of the mailbox and may run after the dialog is
    // gone, so the mailbox is closed here as the dialog goes.
    m_mailbox->close();
}

int DevAddPrenstPosDlg::bitIdOf(int row) const
{
    const QListWidgetItem* item = m_list->item(row);
    // A row outside the list has no item and so gives -1.
    return item != nullptr ? item->data(kBitIdRole).toInt() : -1;
}

QListWidgetItem* DevAddPrenstPosDlg::itemWithId(int bitId) const
{
    for (int row = 0; row < m_list->count(); ++row)
        if (m_list->item(row)->data(kBitIdRole).toInt() == bitId)
            return m_list->item(row);
    return nullptr;
}

int DevAddPrenstPosDlg::freeBitId() const
{
    int id = 1;
    while (itemWithId(id) != nullptr || m_pendingAdds.count(id) != 0)
        ++id;
    return id;
}

void DevAddPrenstPosDlg::RequestPresets(const QString& uid)
{
    m_list->clear();
    m_pendingAdds.clear();
    m_deviceUid = uid;
    // The new generation makes every reply still in flight for the previous listing (list, add or
    // delete) fail its handler's check. This is also why the pending adds above are simply
    // forgotten.
    const int generation = ++m_generation;
    AskPresetList(m_mailbox, uid, generation, &DevAddPrenstPosDlg::OnPresetList);
}

void DevAddPrenstPosDlg::OnPresetList(const QString& uid, int generation, const std::string& text)
{
    // A reply for another device or for an earlier listing is ignored.
    if (uid != m_deviceUid || generation != m_generation)
        return;
    const std::optional<PresetListReply> reply = ParsePresetListReply(text.data(), text.size());
    if (!reply)
        return;
    // The device's reported count is kept as is, even when fewer points parse into lines.
    m_presetCount = reply->pointsCount;
    for (const PresetPoint& point : reply->points) {
        // A point without a description shows as the preset word followed by its index in the
        // reply's Points array.
        const QString name = PresetShownName(Utf8ToWide(point.desc), point.index);
        auto* item = new QListWidgetItem(name, m_list);
        item->setData(kBitIdRole, point.bitId);
    }
}

void DevAddPrenstPosDlg::OnBnClickedOk()
{
    const QString name = m_name->text();
    if (name.isEmpty())
        return;
    // The id is reserved and the count raised before sending, so a second add clicked before this
    // reply gets the next free id.
    const int id = freeBitId();
    m_pendingAdds.insert(id);
    ++m_presetCount;
    Json::Value add;
    add["BitID"] = id;
    add["Desc"] = WideToUtf8(name);
    add["Speed"] = 7;
    // The callback captures copies and the shared mailbox, never this. Only the posted lambda
    // reaches the dialog, and only through the mailbox.
    const QString uid = m_deviceUid;
    const int generation = m_generation;
    std::shared_ptr<GuiMailbox> box = m_mailbox;
    SetPresetPTZ(WideToMultiByte(uid), CompactJson(add),
                 [box, uid, generation, id, name](int, int result, std::string text, std::string, char*, int) {
                     box->post([uid, generation, id, name, result, text = std::move(text)](QObject* self) {
                         static_cast<DevAddPrenstPosDlg*>(self)->OnAddReply(uid, generation, result, text, id, name);
                     });
                 });
}

void DevAddPrenstPosDlg::OnAddReply(const QString& uid, int generation, int result, const std::string& text, int sentId,
                                    const QString& name)
{
    if (uid != m_deviceUid || generation != m_generation)
        return;
    // The reservation ends before the result is checked, so a refused add frees its id for the
    // next add.
    m_pendingAdds.erase(sentId);
    if (result != 0)
        return;
    // The device's reply names the id it stored, when it says.
    const int id = ParsePresetAddReply(text.data(), text.size()).value_or(sentId);
    // If the device stored the preset under an id that is already listed, that line is renamed
    // instead of a second line being added.
    QListWidgetItem* item = itemWithId(id);
    if (item == nullptr) {
        item = new QListWidgetItem(m_list);
        item->setData(kBitIdRole, id);
    }
    item->setText(name);
    // The edit is emptied only if it still holds the name that was sent, so text typed since then
    // is kept.
    if (m_name->text() == name)
        m_name->clear();
    emit presetsChanged(uid);
}

void DevAddPrenstPosDlg::OnDblclkPresetList()
{
    const QListWidgetItem* item = m_list->currentItem();
    if (item == nullptr)
        return;
    Json::Value go;
    // Type 0 moves the camera to the preset; delete sends the same request with Type 1. The answer
    // goes to DeviceResultCallback, not back to the dialog.
    go["BitID"] = item->data(kBitIdRole).toInt();
    go["Type"] = 0;
    GoPresetPTZ(WideToMultiByte(m_deviceUid), CompactJson(go), DeviceResultCallback());
}

void DevAddPrenstPosDlg::OnBnClickedDelete()
{
    const QListWidgetItem* item = m_list->currentItem();
    if (item == nullptr)
        return;
    // The id is taken now, so the line removed later is the one selected at this click, even if
    // the selection moves meanwhile.
    const int id = item->data(kBitIdRole).toInt();
    Json::Value del;
    del["BitID"] = id;
    del["Type"] = 1;
    const QString uid = m_deviceUid;
    const int generation = m_generation;
    std::shared_ptr<GuiMailbox> box = m_mailbox;
    GoPresetPTZ(WideToMultiByte(uid), CompactJson(del), [box, uid, generation, id](int, int result, std::string, std::string, char*, int) {
        box->post([uid, generation, id, result](QObject* self) {
            static_cast<DevAddPrenstPosDlg*>(self)->OnDeleteReply(uid, generation, result, id);
        });
    });
}

void DevAddPrenstPosDlg::OnDeleteReply(const QString& uid, int generation, int result, int bitId)
{
    if (uid != m_deviceUid || generation != m_generation || result != 0)
        return;
    // Deleting a QListWidgetItem takes it out of the list. If no line has the id any more,
    // deleting the null result does nothing.
    delete itemWithId(bitId);
    emit presetsChanged(uid);
}
