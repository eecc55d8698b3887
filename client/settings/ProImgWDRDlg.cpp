/*
 * Wide dynamic range page for "IspWdr.info", read with GetWDR and sent with SetWDR: an enable
 * flag, an auto or manual choice and a value from 0 to 255. The two radio buttons sit in a button
 * group with ids 0 for auto and 1 for manual, and toJson turns the checked id into the device's
 * "WdrManEn" number.
 */
#include "ProImgWDRDlg.h"

#include "SettingsJson.h"
#include "libLumora.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace {
constexpr const char* kWDRSetSection = "WDRSet";
} // namespace

ProImgWDRDlg::ProImgWDRDlg(QWidget* parent)
    : DevicePage(IDD, {"IspWdr.info", GetWDR, SetWDR, Writer::Compact, SetReport::FailureOnly, true}, parent)
{
    setWindowTitle(text(kWDRSetSection, "Title"));
    auto* grid = new QGridLayout(this);
    m_enable = control(1186, new QCheckBox(text(kWDRSetSection, "WdrEn"), this));
    m_auto = control(1106, new QRadioButton(text(kWDRSetSection, "Auto"), this));
    m_manual = control(1107, new QRadioButton(text(kWDRSetSection, "Manual"), this));
    m_mode = new QButtonGroup(this);
    // toJson reads these ids: id 1 means manual.
    m_mode->addButton(m_auto, 0);
    m_mode->addButton(m_manual, 1);
    // Auto is chosen before any answer arrives, so one mode is always checked.
    m_auto->setChecked(true);
    m_value = control(1187, numberEdit(this));
    grid->addWidget(m_enable, 0, 0, 1, 2);
    grid->addWidget(m_auto, 1, 0);
    grid->addWidget(m_manual, 1, 1);
    addFieldRow(grid, 2, text(kWDRSetSection, "Value"), m_value);
    grid->addWidget(addSaveAndCloseButton(1, text(kWDRSetSection, "Set")), 2, 2);
    grid->setRowStretch(3, 1);
    grid->setColumnStretch(1, 1);
}

void ProImgWDRDlg::fromJson(const Json::Value& wdr)
{
    m_enable->setChecked(MemberBool(wdr, "WdrEn"));
    (MemberBool(wdr, "WdrManEn") ? m_manual : m_auto)->setChecked(true);
    m_value->setText(QString::number(MemberInt(wdr, "WdrVal")));
}

QString ProImgWDRDlg::validate() const
{
    // The value must be a number from 0 to 255.
    return numberRefusal(m_value, 0, 255, text(kWDRSetSection, "ValRange"));
}

void ProImgWDRDlg::toJson(Json::Value& wdr) const
{
    wdr["WdrEn"] = m_enable->isChecked();
    // checkedId() gives -1 when nothing is checked, and that case sends 0, which is auto.
    wdr["WdrManEn"] = m_mode->checkedId() == 1 ? 1 : 0;
    wdr["WdrVal"] = m_value->text().trimmed().toInt();
}
