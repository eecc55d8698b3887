/*
 * Edits the device's "NetWork.Wireless" settings and lists the networks the camera finds. The
 * switch, the network's name, password and encryption, and the address fields come from the
 * device's answer in fromJson and go back through toJson. They are checked in validate only while
 * Wi-Fi is on. Search asks the device with SearchWireless, and onScanReply fills the list; a
 * double-click copies a listed network into the fields. m_scanning and m_foundFor tie the scan to
 * one device: applyEnabling keeps Search off while a scan runs, and onLoad keeps the list only for
 * the device it was made for.
 */
#include "ProWirelessDlg.h"

#include "CXListCtrl.h"
#include "FieldChecks.h"
#include "SettingsJson.h"
#include "StringConvert.h"
#include "libLumora.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>

namespace {

constexpr const char* kWiFiSetSection = "WiFiSet";

// The state text of "WirelessStatus"; null for a code without one (the shown text stays).
const char* statusKey(int code)
{
    // Codes 0 to 3 all show "Disconnect". Any other code outside 0 to 7 (for example 9) gives
    // null, and the label keeps what it showed before.
    switch (code) {
    case 0:
    case 1:
    case 2:
    case 3:
        return "Disconnect";
    case 4:
        return "Connecting";
    case 5:
        return "RequestAddr";
    case 6:
        return "Connected";
    case 7:
        return "Fail";
    default:
        return nullptr;
    }
}

// Shares of the list's width, in thirteenths: name, signal, encryption.
constexpr int kColumnShares[] = {5, 4, 4};
const QColor kNetworkRowBackground(255, 225, 255);

} // namespace

ProWirelessDlg::ProWirelessDlg(QWidget* parent)
    : DevicePage(IDD, {"NetWork.Wireless", GetWirelessEth, SetWirelessEth, Writer::Styled, SetReport::Common, false}, parent)
{
    auto* grid = new QGridLayout(this);
    m_enable = control(1017, new QCheckBox(text(kWiFiSetSection, "OpenWiFi"), this));
    m_status = control(1018, new QLabel(text(kWiFiSetSection, "WiFiStatus"), this));
    grid->addWidget(m_enable, 0, 1);
    grid->addWidget(m_status, 1, 1);
    addTextRows(grid, 2,
                {{1019, text(kWiFiSetSection, "SSID"), 1020, &m_ssid},
                 {1021, text(kWiFiSetSection, "Password"), 1022, &m_password},
                 {1023, text(kWiFiSetSection, "EncType"), 1024, &m_encType}});
    m_dhcp = control(1028, new QCheckBox(QStringLiteral("DHCP"), this));
    grid->addWidget(m_dhcp, 5, 1);
    addTextRows(grid, 6,
                {{1029, text(kWiFiSetSection, "IPAddr"), 1030, &m_ip},
                 {1031, text(kWiFiSetSection, "Mask"), 1032, &m_mask},
                 {1010, text(kWiFiSetSection, "Gateway"), 1033, &m_gateway}});
    grid->addWidget(addSaveButton(text(kWiFiSetSection, "Set")), 9, 1, Qt::AlignRight);

    // The list fills the right-hand column beside rows 0 to 8. The event filter lets its column
    // widths follow each resize.
    m_found = control(1026, new CXListCtrl(this));
    m_found->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_found->setSelectionMode(QAbstractItemView::SingleSelection);
    m_found->InsertColumn(0, QStringLiteral("SSID"));
    m_found->InsertColumn(1, text(kWiFiSetSection, "Signal"));
    m_found->InsertColumn(2, text(kWiFiSetSection, "EncType"));
    m_found->installEventFilter(this);
    grid->addWidget(m_found, 0, 2, 9, 1);
    // The scan asks the device, so it waits for the device's first answer as OK does; the switch
    // enables the button itself inside that.
    auto* scanHolder = new QWidget(this);
    auto* scanLayout = new QHBoxLayout(scanHolder);
    scanLayout->setContentsMargins(0, 0, 0, 0);
    m_scan = control(1027, new QPushButton(text(kWiFiSetSection, "WiFiSearch"), scanHolder));
    scanLayout->addWidget(m_scan);
    enableWithDevice(scanHolder);
    grid->addWidget(scanHolder, 9, 2, Qt::AlignRight);
    grid->setColumnStretch(1, 2);
    grid->setColumnStretch(2, 3);
    grid->setRowStretch(10, 1);

    // clicked fires only on the user's own click, not on setChecked. This is why fromJson calls
    // applyEnabling itself after setting the switch.
    connect(m_enable, &QCheckBox::clicked, this, [this](bool on) { applyEnabling(on); });
    connect(m_scan, &QPushButton::clicked, this, [this] { scan(); });
    connect(m_found, &QTableWidget::cellDoubleClicked, this, [this](int r, int) { useFoundNetwork(r); });
}

// Only the name, password and encryption fields and Search follow the switch; the DHCP and address
// fields are left alone. Search also stays off while a scan is still waiting for its reply.
void ProWirelessDlg::applyEnabling(bool on)
{
    for (QWidget* w : {static_cast<QWidget*>(m_ssid), static_cast<QWidget*>(m_password),
                       static_cast<QWidget*>(m_encType)})
        w->setEnabled(on);
    m_scan->setEnabled(on && !m_scanning);
}

void ProWirelessDlg::fromJson(const Json::Value& wireless)
{
    m_enable->setChecked(MemberBool(wireless, "WirelessEnable"));
    applyEnabling(m_enable->isChecked());
    addressFromJson(wireless, {m_dhcp, m_ip, m_mask, m_gateway});
    // A reply without an integer status leaves the label's text as it was.
    if (HasInt(wireless, "WirelessStatus")) {
        if (const char* key = statusKey(MemberInt(wireless, "WirelessStatus")))
            m_status->setText(text(kWiFiSetSection, key));
    }
    // The name is read as UTF-8 and written back as UTF-8 by toJson. The password and encryption
    // go through other conversions.
    m_ssid->setText(HasString(wireless, "SSID") ? Utf8ToWide(wireless["SSID"].asString()) : QString());
    m_password->setText(MemberText(wireless, "Password"));
    m_encType->setText(MemberText(wireless, "EncType"));
}

QString ProWirelessDlg::validate() const
{
    // With Wi-Fi off the device uses none of the network's fields.
    if (!m_enable->isChecked())
        return {};
    // The name checks apply only when untouched() does not hold for that field. The same goes for
    // the password check below.
    if (!untouched(m_ssid) && m_ssid->text().isEmpty())
        return fieldRefusal(m_ssid, text(kWiFiSetSection, "SSID"), "Required");
    if (!untouched(m_ssid) && !IsSsid(m_ssid->text()))
        return fieldRefusal(m_ssid, text(kWiFiSetSection, "SSID"), "BadSsid");
    // The password is judged together with the encryption type typed beside it, not on its own.
    if (!untouched(m_password) && !IsWifiPassword(m_encType->text(), m_password->text()))
        return fieldRefusal(m_password, text(kWiFiSetSection, "Password"), "BadWifiPassword");
    return addressRefusal({m_dhcp, m_ip, m_mask, m_gateway}, text(kWiFiSetSection, "IPAddr"), text(kWiFiSetSection, "Mask"),
                          text(kWiFiSetSection, "Gateway"));
}

void ProWirelessDlg::toJson(Json::Value& wireless) const
{
    wireless["WirelessEnable"] = m_enable->isChecked();
    addressToJson({m_dhcp, m_ip, m_mask, m_gateway}, wireless);
    wireless["SSID"] = WideToUtf8(m_ssid->text());
    wireless["EncType"] = WideToMultiByte(m_encType->text());
    wireless["Password"] = WideToMultiByte(m_password->text());
    // The state is the device's to report; a set always carries 0.
    wireless["WirelessStatus"] = 0;
}

void ProWirelessDlg::onLoad()
{
    // A scan of the device shown before is over for this page; its list goes with its device.
    m_scanning = false;
    applyEnabling(m_enable->isChecked());
    // Reloading the same device keeps the rows of its last scan. A different device starts with an
    // empty list.
    if (uid() != m_foundFor)
        m_found->DeleteAllItems();
}

void ProWirelessDlg::scan()
{
    // The list is emptied and its device is recorded before the request goes out. onLoad then
    // knows which device the coming rows belong to.
    m_found->DeleteAllItems();
    m_foundFor = uid();
    // The scan takes the camera a while: Search waits for it, and the page says it is scanning.
    m_scanning = true;
    applyEnabling(m_enable->isChecked());
    setStatus(text(kWiFiSetSection, "Scanning"));
    ask(SearchWireless, [this](int result, const std::string& reply) { onScanReply(result, reply); });
}

void ProWirelessDlg::onScanReply(int result, const std::string& reply)
{
    m_scanning = false;
    applyEnabling(m_enable->isChecked());
    // A successful scan clears the "Scanning" text. A failed one shows the failure in its place.
    setStatus(result == 0 ? QString() : failureStatus(result));
    if (result != 0)
        return; // a failed scan leaves the list as the scan button left it: empty
    const std::optional<Json::Value> root = ParseDeviceText(reply);
    if (!root)
        return;
    const Json::Value& found = MemberArray(MemberObject(*root, "NetWork.WirelessSearch"), "Aplist");
    if (found.empty())
        return;
    // Repainting is held off while the rows are added, and turned back on once the loop is done.
    m_found->setUpdatesEnabled(false);
    for (const Json::Value& ap : found) {
        if (!ap.isObject())
            continue; // not an access point: no row rather than an empty one
        // Rows are added at the end in the order of the reply's "Aplist", each with the same
        // background colour.
        const int row = m_found->InsertItem(m_found->rowCount(), QString());
        const QString ssid = HasString(ap, "SSID") ? Utf8ToWide(ap["SSID"].asString()) : QString();
        m_found->SetItemText(row, 0, ssid, Qt::black, kNetworkRowBackground);
        m_found->SetItemText(row, 1, QString::number(MemberInt(ap, "RSSI")), Qt::black, kNetworkRowBackground);
        m_found->SetItemText(row, 2, MemberText(ap, "EncType"), Qt::black, kNetworkRowBackground);
    }
    m_found->setUpdatesEnabled(true);
}

void ProWirelessDlg::useFoundNetwork(int row)
{
    // An index outside the list changes nothing.
    if (row < 0 || row >= m_found->rowCount())
        return;
    m_ssid->setText(m_found->GetItemText(row, 0));
    m_encType->setText(m_found->GetItemText(row, 2));
    // The new network's password is for the user to type.
    m_password->clear();
}

bool ProWirelessDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_found && event->type() == QEvent::Resize)
        sizeColumns();
    return DevicePage::eventFilter(watched, event);
}

void ProWirelessDlg::sizeColumns()
{
    const int scrollBar = m_found->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_found);
    // The scroll bar's width is always subtracted, whether or not it is visible. For example, a
    // width of 400 with a 16-pixel bar and a 1-pixel frame gives 382. The shares 5, 4 and 4 then
    // give columns of 146, 117 and 117, which sum to 380 because of integer division.
    const int usable = m_found->width() - scrollBar - 2 * m_found->frameWidth();
    for (int c = 0; c < 3; ++c)
        m_found->setColumnWidth(c, usable * kColumnShares[c] / 13);
}
