/*
 * Binds the device's "IspPicColor.info" document to a mode list, two number edits and a timer
 * section; DevicePage is set to report only failed saves. The position in the mode list is "Type",
 * the edits carry "SwitchLevel" and "SwitchTime", and the radio pair with ids 0 and 1 carries
 * "TimerOpera". The two pickers carry "Start" and "End" as objects of Hour, Min and Sec. validate
 * checks the two edits before toJson's plain toInt reads them.
 */
#include "CProImageSetDlg.h"

#include "LangText.h"
#include "SettingsJson.h"
#include "SettingsLayout.h"
#include "libLumora.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <climits>

namespace {

constexpr const char* kImageSetSection = "ImageSet";
// The switch modes in the order of their codes: the list position is "Type".
constexpr const char* kModes[] = {"Mode0", "Mode1", "Mode2", "Mode3", "Mode4", "Mode5", "Mode6", "Mode7"};

QLabel* label(const char* key, QWidget* parent)
{
    return new QLabel(LangText(kImageSetSection, key), parent);
}

// Reads Hour, Min and Sec from the object under key. A combination that is not a time of day, such
// as Hour 24, leaves the picker unchanged.
void readTime(const Json::Value& color, const char* key, QTimeEdit* picker)
{
    const Json::Value& t = MemberObject(color, key);
    const QTime time(MemberInt(t, "Hour"), MemberInt(t, "Min"), MemberInt(t, "Sec"));
    // A time of day the picker cannot show leaves it as it was.
    if (time.isValid())
        picker->setTime(time);
}

// Builds a fresh object with the three fields, replacing whatever the device sent under that key.
Json::Value writeTime(const QTimeEdit* picker)
{
    const QTime time = picker->time();
    Json::Value t(Json::objectValue);
    t["Hour"] = time.hour();
    t["Min"] = time.minute();
    t["Sec"] = time.second();
    return t;
}

} // namespace

CProImageSetDlg::CProImageSetDlg(QWidget* parent)
    : DevicePage(IDD, {"IspPicColor.info", GetPicColor, SetPicColor, Writer::Compact, SetReport::FailureOnly, true}, parent)
{
    setWindowTitle(text(kImageSetSection, "Title"));
    auto* outer = new QGridLayout(this);
    auto* box = new QGroupBox(text(kImageSetSection, "Group"), this);
    outer->addWidget(box, 0, 0, 1, 2);
    auto* grid = new QGridLayout(box);

    m_mode = control(1176, new QComboBox(box));
    for (const char* key : kModes)
        m_mode->addItem(text(kImageSetSection, key));
    // No mode is selected until fromJson sets one.
    m_mode->setCurrentIndex(-1);
    addFieldRow(grid, 0, text(kImageSetSection, "Mode"), m_mode);

    auto* autoBox = new QGroupBox(text(kImageSetSection, "Auto"), box);
    auto* autoGrid = new QGridLayout(autoBox);
    m_level = control(1177, numberEdit(autoBox));
    m_time = control(1178, numberEdit(autoBox));
    autoGrid->addWidget(label("Level", autoBox), 0, 0);
    autoGrid->addWidget(m_level, 0, 1);
    autoGrid->addWidget(label("Time", autoBox), 1, 0);
    autoGrid->addWidget(m_time, 1, 1);
    grid->addWidget(autoBox, 1, 0, 1, 2);

    auto* timerBox = new QGroupBox(text(kImageSetSection, "Timer"), box);
    auto* timerGrid = new QGridLayout(timerBox);
    m_timerOn = control(1106, new QRadioButton(text(kImageSetSection, "TimerOn"), timerBox));
    m_timerOff = control(1107, new QRadioButton(text(kImageSetSection, "TimerOff"), timerBox));
    m_timer = new QButtonGroup(this);
    // The ids match "TimerOpera": 0 checks the on button, 1 checks the off button, and checkedId
    // gives the value back.
    m_timer->addButton(m_timerOn, 0);
    m_timer->addButton(m_timerOff, 1);
    m_start = control(1179, new QTimeEdit(QTime(0, 0), timerBox));
    m_end = control(1180, new QTimeEdit(QTime(0, 0), timerBox));
    for (QTimeEdit* picker : {m_start, m_end}) {
        picker->setDisplayFormat(QStringLiteral("HH:mm:ss"));
        picker->setAlignment(Qt::AlignRight);
    }
    timerGrid->addWidget(m_timerOn, 0, 0);
    timerGrid->addWidget(m_timerOff, 0, 1);
    timerGrid->addWidget(label("Start", timerBox), 1, 0);
    timerGrid->addWidget(m_start, 1, 1);
    timerGrid->addWidget(label("End", timerBox), 2, 0);
    timerGrid->addWidget(m_end, 2, 1);
    grid->addWidget(timerBox, 0, 2, 2, 1);

    outer->addWidget(addSaveButton(text(kImageSetSection, "Set")), 1, 1, Qt::AlignRight);
    outer->setRowStretch(2, 1);
}

void CProImageSetDlg::fromJson(const Json::Value& color)
{
    const int type = MemberInt(color, "Type");
    // A "Type" outside 0 to 7 leaves the list empty, and toJson then leaves the device's value in
    // place.
    m_mode->setCurrentIndex(type >= 0 && type < m_mode->count() ? type : -1);
    m_level->setText(QString::number(MemberInt(color, "SwitchLevel")));
    m_time->setText(QString::number(MemberInt(color, "SwitchTime")));
    (MemberInt(color, "TimerOpera") == 0 ? m_timerOn : m_timerOff)->setChecked(true);
    readTime(color, "Start", m_start);
    readTime(color, "End", m_end);
}

QString CProImageSetDlg::validate() const
{
    // The level must be a number from 0 to 255; the first refusal found is returned and stops the
    // checks.
    const QString refusal = numberRefusal(m_level, 0, 255, text(kImageSetSection, "LevelRange"));
    if (!refusal.isEmpty())
        return refusal;
    // The full int range only tests that the time is a number, so that text and range problems get
    // separate messages; the range itself is then checked as 0 to 86400.
    const QString notNumber = numberRefusal(m_time, INT_MIN, INT_MAX, text(kImageSetSection, "TimeNumber"));
    return notNumber.isEmpty() ? rangeRefusal(m_time, text(kImageSetSection, "Time"), 0, 86400) : notNumber;
}

void CProImageSetDlg::toJson(Json::Value& color) const
{
    // A mode the list does not know stays as the device gave it: the page never invents one.
    if (m_mode->currentIndex() >= 0)
        color["Type"] = m_mode->currentIndex();
    // toInt gives 0 for text that is not a number.
    color["SwitchLevel"] = m_level->text().trimmed().toInt();
    color["SwitchTime"] = m_time->text().trimmed().toInt();
    // checkedId is -1 when neither button is checked, which happens only if fromJson has not run.
    color["TimerOpera"] = m_timer->checkedId();
    color["Start"] = writeTime(m_start);
    color["End"] = writeTime(m_end);
}
