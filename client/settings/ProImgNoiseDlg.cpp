/*
 * Noise reduction page: the 2D and 3D flags and the 3D value of "IspDenoise.info", read with
 * GetDecNoise and sent with SetDecNoise. fromJson fills the two check boxes and the number edit.
 * validate only refuses text that is not a number. toJson writes the flags as booleans and the
 * trimmed text as an int.
 */
#include "ProImgNoiseDlg.h"

#include "SettingsJson.h"
#include "libLumora.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <climits>

namespace {
constexpr const char* kDenoiseSection = "Denoise";
} // namespace

ProImgNoiseDlg::ProImgNoiseDlg(QWidget* parent)
    : DevicePage(IDD, {"IspDenoise.info", GetDecNoise, SetDecNoise, Writer::Compact, SetReport::FailureOnly, true}, parent)
{
    setWindowTitle(text(kDenoiseSection, "Title"));
    auto* grid = new QGridLayout(this);
    m_2d = control(1188, new QCheckBox(text(kDenoiseSection, "En2D"), this));
    m_3d = control(1108, new QCheckBox(text(kDenoiseSection, "En3D"), this));
    m_value = control(1189, numberEdit(this));
    grid->addWidget(m_2d, 0, 0, 1, 2);
    grid->addWidget(m_3d, 1, 0, 1, 2);
    addFieldRow(grid, 2, text(kDenoiseSection, "Val3D"), m_value);
    grid->addWidget(addSaveAndCloseButton(1, text(kDenoiseSection, "Set")), 2, 2);
    grid->setRowStretch(3, 1);
    grid->setColumnStretch(1, 1);
}

void ProImgNoiseDlg::fromJson(const Json::Value& noise)
{
    m_2d->setChecked(MemberBool(noise, "En2DEntiNoise"));
    m_3d->setChecked(MemberBool(noise, "En3DEntiNoise"));
    // The value is shown in decimal, so it matches the text that toJson reads back.
    m_value->setText(QString::number(MemberInt(noise, "Val3D")));
}

QString ProImgNoiseDlg::validate() const
{
    // The device's value is sent with no range checked: only a typed text that is no number is refused.
    return numberRefusal(m_value, INT_MIN, INT_MAX, text(kDenoiseSection, "ValNumber"));
}

void ProImgNoiseDlg::toJson(Json::Value& noise) const
{
    noise["En2DEntiNoise"] = m_2d->isChecked();
    noise["En3DEntiNoise"] = m_3d->isChecked();
    // The text is trimmed before toInt, so " 12 " sends 12.
    noise["Val3D"] = m_value->text().trimmed().toInt();
}
