/*
 * Wired network page: fields for DHCP, address, mask and gateway go through the shared address
 * helpers, and the two DNS servers are handled here. Validation is skipped entirely while DHCP is
 * ticked. Otherwise the address fields are checked first, then DNS1, then DNS2 only when its text
 * is not empty. Edits for which untouched() holds are passed without a check. toJson writes the
 * DNS texts after WideToMultiByte, whatever the DHCP state.
 */
#include "ProNetCfgDlg.h"

#include "FieldChecks.h"
#include "SettingsJson.h"
#include "StringConvert.h"
#include "libLumora.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>

ProNetCfgDlg::ProNetCfgDlg(QWidget* parent)
    : DevicePage(IDD, {"NetWork.Eth", GetNetworkEth, SetNetworkEth, Writer::Styled, SetReport::Common, true}, parent)
{
    auto* grid = new QGridLayout(this);
    m_dhcp = control(1007, new QCheckBox(text("NetSet", "DHCP"), this));
    grid->addWidget(m_dhcp, 0, 1);
    // The edits in document order; the name servers' labels are their own names.
    const int row = addTextRows(grid, 1,
                                {{1008, text("NetSet", "IPAddr"), 1006, &m_ip},
                                 {1010, text("NetSet", "Mask"), 1009, &m_mask},
                                 {1014, text("NetSet", "Gateway"), 1011, &m_gateway},
                                 {1015, QStringLiteral("DNS1"), 1012, &m_dns1},
                                 {1016, QStringLiteral("DNS2"), 1013, &m_dns2}});
    grid->addWidget(addSaveButton(text("NetSet", "Set")), row, 1, Qt::AlignRight);
    grid->setRowStretch(row + 1, 1);
    grid->setColumnStretch(2, 1);
}

void ProNetCfgDlg::fromJson(const Json::Value& eth)
{
    addressFromJson(eth, {m_dhcp, m_ip, m_mask, m_gateway});
    m_dns1->setText(MemberText(eth, "DNS1"));
    m_dns2->setText(MemberText(eth, "DNS2"));
}

QString ProNetCfgDlg::validate() const
{
    // With DHCP on, nothing is judged, not even the DNS entries, which still go back as typed.
    if (m_dhcp->isChecked())
        return {};
    const QString refusal =
        addressRefusal({m_dhcp, m_ip, m_mask, m_gateway}, text("NetSet", "IPAddr"), text("NetSet", "Mask"), text("NetSet", "Gateway"));
    if (!refusal.isEmpty())
        return refusal;
    // An edit for which untouched() holds is not judged here; any other DNS1 must be a dotted IPv4
    // address.
    if (!untouched(m_dns1) && !IsDottedIPv4(m_dns1->text()))
        return fieldRefusal(m_dns1, QStringLiteral("DNS1"), "BadAddress");
    // The second name server is optional: devices report it empty when they have none.
    if (!untouched(m_dns2) && !m_dns2->text().isEmpty() && !IsDottedIPv4(m_dns2->text()))
        return fieldRefusal(m_dns2, QStringLiteral("DNS2"), "BadAddress");
    return {};
}

void ProNetCfgDlg::toJson(Json::Value& eth) const
{
    addressToJson({m_dhcp, m_ip, m_mask, m_gateway}, eth);
    // Both DNS texts are written even when DHCP is ticked, and an empty DNS2 is sent as empty
    // text.
    eth["DNS1"] = WideToMultiByte(m_dns1->text());
    eth["DNS2"] = WideToMultiByte(m_dns2->text());
}
