/*
 * Shows the device's "Net.Mobile" switch as two radio buttons in one group, with ids 1 for on and
 * 0 for off. fromJson checks one of them, or neither when "enable" has an unexpected kind.
 * validate then insists on a choice, because checkedId is -1 with nothing checked, and toJson
 * writes only "enable", as a bool.
 */
#include "CMobileNetDlg.h"

#include "SettingsJson.h"
#include "libLumora.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QRadioButton>

namespace {
constexpr const char* kMobileNetSection = "MobileNet";
} // namespace

CMobileNetDlg::CMobileNetDlg(QWidget* parent)
    : DevicePage(IDD, {"Net.Mobile", GetMobileNet, SetMobileNet, Writer::Styled, SetReport::Common, true}, parent)
{
    setWindowTitle(text(kMobileNetSection, "Title"));
    auto* grid = new QGridLayout(this);
    m_on = control(1106, new QRadioButton(text(kMobileNetSection, "On"), this));
    m_off = control(1107, new QRadioButton(text(kMobileNetSection, "Off"), this));
    m_switch = new QButtonGroup(this);
    m_switch->addButton(m_on, 1);
    m_switch->addButton(m_off, 0);
    grid->addWidget(m_on, 0, 0);
    grid->addWidget(m_off, 0, 1);
    grid->addLayout(okCancelRow(kMobileNetSection), 1, 0, 1, 2);
    grid->setRowStretch(2, 1);
}

void CMobileNetDlg::fromJson(const Json::Value& mobile)
{
    const Json::Value& enable = mobile.isMember("enable") ? mobile["enable"] : Json::Value::nullSingleton();
    // A number counts as on when it is not zero, so 2 turns the switch on and 0.0 turns it off.
    if (enable.isNull() || enable.isBool() || enable.isNumeric()) {
        // No "enable" says the link is off, as devices without one report it.
        const bool on = enable.isBool() ? enable.asBool() : enable.isNumeric() && enable.asDouble() != 0;
        (on ? m_on : m_off)->setChecked(true);
        return;
    }
    // An "enable" of another kind says nothing: the user chooses.
    m_switch->setExclusive(false);
    m_on->setChecked(false);
    m_off->setChecked(false);
    m_switch->setExclusive(true);
}

QString CMobileNetDlg::validate() const
{
    return m_switch->checkedId() < 0 ? text(kMobileNetSection, "Choose") : QString();
}

void CMobileNetDlg::toJson(Json::Value& mobile) const
{
    // Always written as a bool, so a numeric "enable" read from the device goes back as true or
    // false.
    mobile["enable"] = m_on->isChecked();
}
