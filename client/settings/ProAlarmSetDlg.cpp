/*
 * Builds the alarm settings page and moves the "Alarm.MoveAlarm" document between its widgets and
 * JSON. The constructor creates every control under a numeric id through control() and lays them
 * out. onLoad resets the preset state and asks the device for its preset list, while fromJson
 * fills the widgets from the document. The preset choice depends on two answers that may come in
 * either order, so m_presetsCame and m_documentCame record each one and choosePreset runs after
 * both. validate refuses numbers out of range, and toJson writes "MoveInfo" and "Week" whole but
 * edits only the named members of "PolicyInfo".
 */
#include "ProAlarmSetDlg.h"

#include "CMoveRectStatic.h"
#include "SettingsJson.h"
#include "libLumora.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTime>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <climits>

namespace {

// The language section that every text() lookup on this page reads from.
constexpr const char* kAlarmSetSection = "AlarmSet";

// A row of the schedule: its "Week" index, check box, language key, and the start and end
// pickers of its two periods.
struct AlarmDayControls {
    // The m_days slot, and so the "Week" array element, that this row shows. Sunday's row is drawn
    // last but takes slot 1.
    int week;
    int flag;
    const char* key;
    // Control ids of the pickers, indexed [period][end]: end 0 is the start and end 1 is the end.
    int time[2][2];
};
// On the screen in four lines of two: every day and Monday, Tuesday and Wednesday, Thursday and
// Friday, Saturday and Sunday.
constexpr AlarmDayControls kAlarmDays[8] = {
    {0, 1127, "Eve", {{1128, 1129}, {1130, 1131}}}, {2, 1132, "Mon", {{1133, 1134}, {1135, 1136}}},
    {3, 1138, "Tue", {{1137, 1139}, {1140, 1141}}}, {4, 1143, "Wed", {{1142, 1144}, {1145, 1146}}},
    {5, 1148, "Thu", {{1147, 1149}, {1150, 1151}}}, {6, 1152, "Fri", {{1153, 1154}, {1155, 1156}}},
    {7, 1157, "Sat", {{1158, 1159}, {1160, 1161}}}, {1, 1162, "Sun", {{1163, 1164}, {1165, 1166}}},
};

// parent[key] as an object: made one when missing or of another type, so that writing into it
// cannot throw.
Json::Value& objectMember(Json::Value& parent, const char* key)
{
    // A missing key is created as null, which isObject rejects, so it becomes an empty object. A
    // member of another type, such as a number, is replaced and its value is lost.
    Json::Value& v = parent[key];
    if (!v.isObject())
        v = Json::Value(Json::objectValue);
    return v;
}

// An index outside the list clears the selection instead of leaving the previous one shown.
// Examples are a device "Sensitive" of 9 for the eight choices, or -1.
void selectIndex(QComboBox* box, int index)
{
    box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
}

// Converts a picker's time into the device's {Hour, Min, Sec} object. A time that is not valid
// writes -1 into all three members.
Json::Value timeOf(const QTime& t)
{
    Json::Value v(Json::objectValue);
    v["Hour"] = t.isValid() ? t.hour() : -1;
    v["Min"] = t.isValid() ? t.minute() : -1;
    v["Sec"] = t.isValid() ? t.second() : -1;
    return v;
}

// "Start" or "End" of a period into its picker; a time that is not a time of day leaves it.
void showTime(QTimeEdit* edit, const Json::Value& period, const char* key)
{
    const Json::Value& t = MemberObject(period, key);
    // QTime rejects values such as Hour 24 or Min 60. A period {Hour 25} therefore builds an
    // invalid time, and the picker keeps its previous value.
    const QTime time(MemberInt(t, "Hour"), MemberInt(t, "Min"), MemberInt(t, "Sec"));
    if (time.isValid())
        edit->setTime(time);
}

} // namespace

ProAlarmSetDlg::ProAlarmSetDlg(QWidget* parent)
    : DevicePage(IDD, {"Alarm.MoveAlarm", GetAlarmSetting, SetAlarmSetting, Writer::Compact, SetReport::Common, true}, parent)
{
    // Each helper creates a widget parented to the page and registers it under its control id
    // through control(), which returns the widget with its own type.
    auto label = [this](int id, const char* key) { return control(id, new QLabel(text(kAlarmSetSection, key), this)); };
    auto group = [this](int id, const char* key) { return control(id, new QGroupBox(text(kAlarmSetSection, key), this)); };
    auto number = [this](int id, const char* initial) { return control(id, numberEdit(this, QString::fromLatin1(initial))); };
    // The box lists "0" to count-1, so the selected index is the value that is sent: 0 to 7 for
    // sensitivity and 0 to 5 for delay.
    auto choices = [this](int id, int count) {
        auto* box = control(id, new QComboBox(this));
        for (int i = 0; i < count; ++i)
            box->addItem(QString::number(i));
        // Nothing is selected until the document arrives, so a save before that writes -1.
        box->setCurrentIndex(-1);
        return box;
    };

    // Motion detection and its area.
    auto* motion = group(1322, "MoveAlarm");
    auto* motionGrid = new QGridLayout(motion);
    m_motion = control(1102, new QCheckBox(text(kAlarmSetSection, "EnMotion"), this));
    auto* clear = control(1103, new QPushButton(text(kAlarmSetSection, "ClearRect"), this));
    m_sensitivity = choices(1104, 8);
    m_grid = control(1119, new CMoveRectStatic(this));
    motionGrid->addWidget(m_motion, 0, 0, 1, 3);
    motionGrid->addWidget(clear, 1, 0);
    motionGrid->addWidget(label(1323, "Sensitivity"), 1, 1, Qt::AlignRight);
    motionGrid->addWidget(m_sensitivity, 1, 2);
    motionGrid->addWidget(m_grid, 2, 0, 1, 3, Qt::AlignCenter);
    // The clear button empties the drawn area in the grid itself. The document is untouched until
    // toJson reads the area back.
    connect(clear, &QPushButton::clicked, m_grid, &CMoveRectStatic::ClearArea);

    // The alarm output.
    auto* io = group(1324, "IOAlarm");
    auto* ioGrid = new QGridLayout(io);
    m_delay = choices(1118, 6);
    m_high = control(1106, new QRadioButton(text(kAlarmSetSection, "HLevel"), this));
    m_low = control(1107, new QRadioButton(text(kAlarmSetSection, "LLevel"), this));
    // The button ids 0 and 1 are the "AlarmLevel" values that alarmLevel and setAlarmLevel
    // translate.
    m_level = new QButtonGroup(this);
    m_level->addButton(m_high, 0);
    m_level->addButton(m_low, 1);
    m_high->setChecked(true);
    ioGrid->addWidget(label(1325, "IODelay"), 0, 0);
    ioGrid->addWidget(m_delay, 0, 1);
    ioGrid->addWidget(m_high, 1, 0);
    ioGrid->addWidget(m_low, 1, 1);
    ioGrid->setColumnStretch(2, 1);

    // Recording on an alarm.
    auto* rec = group(1326, "AlarmRec");
    auto* recGrid = new QGridLayout(rec);
    m_record = control(1108, new QCheckBox(text(kAlarmSetSection, "EnRec"), this));
    m_recordFtp = control(1110, new QCheckBox(text(kAlarmSetSection, "Upload"), this));
    m_recordTime = number(1121, "0");
    recGrid->addWidget(m_record, 0, 0);
    recGrid->addWidget(m_recordFtp, 0, 1);
    recGrid->addWidget(label(1327, "RecTime"), 1, 0);
    recGrid->addWidget(m_recordTime, 1, 1);

    // Snapshots on an alarm.
    auto* snap = group(1328, "AlarmSnap");
    auto* snapGrid = new QGridLayout(snap);
    m_snapFtp = control(1111, new QCheckBox(text(kAlarmSetSection, "Upload"), this));
    m_pictures = number(1122, "5");
    m_snapSec = number(1123, "0");
    m_snapMsec = number(1125, "0");
    snapGrid->addWidget(m_snapFtp, 0, 0, 1, 2);
    snapGrid->addWidget(label(1329, "SnapNum"), 1, 0);
    snapGrid->addWidget(m_pictures, 1, 1);
    snapGrid->addWidget(label(1330, "SnapSec"), 2, 0);
    snapGrid->addWidget(m_snapSec, 2, 1);
    snapGrid->addWidget(label(1331, "SnapMSec"), 3, 0);
    snapGrid->addWidget(m_snapMsec, 3, 1);

    // The preset position the camera turns to.
    auto* pre = group(1332, "AlarmPre");
    auto* preGrid = new QGridLayout(pre);
    m_preset = control(1126, new QComboBox(this));
    // Keeps the box wide enough to read while its list is still empty.
    m_preset->setMinimumContentsLength(10);
    preGrid->addWidget(label(1333, "PreID"), 0, 0);
    preGrid->addWidget(m_preset, 0, 1);
    preGrid->setColumnStretch(1, 1);

    // The week schedule: headers over both halves, then the rows two by two.
    auto* week = group(1334, "AlarmTimeSet");
    auto* weekGrid = new QGridLayout(week);
    weekGrid->addWidget(label(1335, "Beg"), 0, 1, Qt::AlignCenter);
    weekGrid->addWidget(label(1336, "End"), 0, 2, Qt::AlignCenter);
    weekGrid->addWidget(label(1337, "Beg"), 0, 5, Qt::AlignCenter);
    weekGrid->addWidget(label(1338, "End"), 0, 6, Qt::AlignCenter);
    weekGrid->setColumnMinimumWidth(3, 16);
    // Worked example, i = 3 (Wednesday): line is 3 and column is 4. Its check box spans rows 3 and
    // 4 of column 4, and its pickers sit in columns 5 and 6, period 1 on row 3 and period 2 on row
    // 4. Column 3 is the 16-pixel gap between the halves.
    for (int i = 0; i < 8; ++i) {
        const AlarmDayControls& d = kAlarmDays[i];
        // The row is chosen by d.week, not by i. So m_days is in "Week" order, while the screen
        // follows kAlarmDays.
        DayRow& row = m_days[d.week];
        const int line = 1 + (i / 2) * 2;
        const int column = (i % 2) * 4;
        row.flag = control(d.flag, new QCheckBox(text(kAlarmSetSection, d.key), this));
        weekGrid->addWidget(row.flag, line, column, 2, 1);
        for (int period = 0; period < 2; ++period) {
            for (int end = 0; end < 2; ++end) {
                // Pickers start at midnight and keep that time until the document gives them a
                // valid one.
                auto* edit = control(d.time[period][end], new QTimeEdit(QTime(0, 0, 0), this));
                edit->setDisplayFormat(QStringLiteral("HH:mm:ss"));
                edit->setAlignment(Qt::AlignRight);
                row.time[period][end] = edit;
                weekGrid->addWidget(edit, line + period, column + 1 + end);
            }
        }
    }

    auto* set = addSaveButton(text(kAlarmSetSection, "Set"));

    auto* left = new QVBoxLayout;
    left->addWidget(motion);
    left->addWidget(io);
    auto* right = new QVBoxLayout;
    right->addWidget(rec);
    right->addWidget(snap);
    right->addWidget(pre);
    right->addStretch(1);
    auto* top = new QHBoxLayout;
    top->addLayout(left);
    top->addLayout(right);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(week);
    bottom->addWidget(set, 0, Qt::AlignBottom);
    auto* page = new QVBoxLayout(this);
    page->addLayout(top);
    page->addLayout(bottom);
    page->addStretch(1);
}

void ProAlarmSetDlg::onLoad()
{
    // A new load lists the device's presets afresh; the document chooses among them once both
    // have come, whichever comes first.
    m_preset->clear();
    // Clearing both flags with the list means choosePreset selects nothing until this load's list
    // and document have both arrived. Resetting m_chosenPreset makes toJson send the document's
    // own "PresetId" meanwhile.
    m_presetsCame = false;
    m_documentCame = false;
    m_chosenPreset = -1;
    m_grid->CancelDrag();
    // The reply is handled by onPresetList.
    ask(GetPresetPTZ, [this](int result, const std::string& reply) { onPresetList(result, reply); });
}

void ProAlarmSetDlg::onPresetList(int result, const std::string& reply)
{
    // A failed or unreadable reply leaves the list empty and m_presetsCame false. choosePreset
    // then never selects, and toJson keeps the device's "PresetId".
    if (result != 0)
        return;
    const std::optional<Json::Value> root = ParseDeviceText(reply);
    if (!root)
        return;
    const Json::Value& list = MemberObject(*root, "PrePointList.info");
    if (!list.isObject())
        return;
    const Json::Value& points = MemberArray(list, "Points");
    // Cleared again so that a second reply replaces the entries instead of appending to them.
    m_preset->clear();
    for (Json::ArrayIndex i = 0; i < points.size(); ++i) {
        const QString desc = MemberText(MemberObject(points[i], "PtzPreBit.info"), "Desc");
        // A preset with no "Desc" is named by its zero-based position. The third point, for
        // example, shows the "PTZPreset" text followed by 2.
        m_preset->addItem(desc.isEmpty() ? text("RTPannel", "PTZPreset") + QString::number(i) : desc);
    }
    m_presetsCame = true;
    choosePreset();
}

void ProAlarmSetDlg::choosePreset()
{
    // "PresetId" is one-based, so 3 selects index 2. A value of 0, or one past the end of the
    // list, becomes -1 through selectIndex.
    if (m_presetsCame && m_documentCame)
        selectIndex(m_preset, m_devicePreset - 1);
    else
        m_preset->setCurrentIndex(-1);
    // Records the page's own choice so that toJson can tell a user's pick from it.
    m_chosenPreset = m_preset->currentIndex();
}

void ProAlarmSetDlg::setAlarmLevel(int level)
{
    // Neither button checked shows a level that is neither high nor low.
    m_level->setExclusive(false);
    m_high->setChecked(level == 0);
    m_low->setChecked(level == 1);
    m_level->setExclusive(true);
}

int ProAlarmSetDlg::alarmLevel() const
{
    // With neither button checked, an unknown level is written back as -1.
    return m_high->isChecked() ? 0 : m_low->isChecked() ? 1 : -1;
}

void ProAlarmSetDlg::fromJson(const Json::Value& alarm)
{
    const Json::Value& move = MemberObject(alarm, "MoveInfo");
    m_motion->setChecked(MemberBool(move, "MdEnable"));
    selectIndex(m_sensitivity, MemberInt(move, "Sensitive"));
    // The area goes to the grid as it stands, and as null when "MoveInfo" is missing.
    m_grid->SetArea(move.isObject() ? move["Area"] : Json::Value());

    const Json::Value& policy = MemberObject(alarm, "PolicyInfo");
    const Json::Value& io = MemberObject(policy, "IoOutputInfo");
    setAlarmLevel(MemberInt(io, "AlarmLevel"));
    selectIndex(m_delay, MemberInt(io, "Delay"));
    const Json::Value& rec = MemberObject(policy, "RecordInfo");
    m_record->setChecked(MemberBool(rec, "RecEnable"));
    m_recordFtp->setChecked(MemberBool(rec, "FtpEnable"));
    m_recordTime->setText(QString::number(MemberInt(rec, "RecordTime")));
    const Json::Value& snap = MemberObject(policy, "SnapInfo");
    m_snapFtp->setChecked(MemberBool(snap, "FtpEnable"));
    m_pictures->setText(QString::number(MemberInt(snap, "PictureNum")));
    m_snapSec->setText(QString::number(MemberInt(snap, "Sec")));
    m_snapMsec->setText(QString::number(MemberInt(snap, "Msec")));
    // The preset is stored first, then m_documentCame is set, so that choosePreset can select it
    // if the list is already there.
    m_devicePreset = MemberInt(MemberObject(policy, "PresetInfo"), "PresetId");
    m_documentCame = true;
    choosePreset();

    // Rows and periods the document has no entry for keep what they show; with more than two
    // periods the last one is shown in period 2.
    const Json::Value& days = MemberArray(alarm, "Week");
    // At most eight entries are read, and entry i goes to slot i, the same slot toJson writes
    // from.
    for (Json::ArrayIndex i = 0; i < days.size() && i < 8; ++i) {
        const Json::Value& day = days[i];
        DayRow& row = m_days[i];
        row.flag->setChecked(MemberBool(day, "Flag"));
        const Json::Value& periods = MemberArray(day, "TimePeriod");
        for (Json::ArrayIndex j = 0; j < periods.size(); ++j) {
            const int period = j == 0 ? 0 : 1;
            showTime(row.time[period][0], periods[j], "Start");
            showTime(row.time[period][1], periods[j], "End");
        }
    }
}

QString ProAlarmSetDlg::validate() const
{
    struct Number {
        QLineEdit* edit;
        int low;
        int high;
    };
    const Number numbers[] = {
        {m_pictures, 0, 10}, {m_recordTime, INT_MIN, INT_MAX}, {m_snapSec, INT_MIN, INT_MAX}, {m_snapMsec, INT_MIN, INT_MAX}};
    for (const Number& n : numbers) {
        if (untouched(n.edit))
            continue;
        bool ok = false;
        const int value = n.edit->text().trimmed().toInt(&ok);
        if (!ok || value < n.low || value > n.high) {
            n.edit->setFocus();
            n.edit->selectAll();
            // The message is chosen by the low bound. "11" pictures gives the picture-range text,
            // and "abc" as a record time gives the general number error.
            return n.low != INT_MIN ? text(kAlarmSetSection, "PicNumRange") : text(kAlarmSetSection, "NumError");
        }
    }
    // Lengths and intervals a device can take: no negative ones, an interval's milliseconds below
    // a second.
    const struct {
        QLineEdit* edit;
        const char* label;
        int high;
    } ranges[] = {{m_recordTime, "RecTime", 3600}, {m_snapSec, "SnapSec", 3600}, {m_snapMsec, "SnapMSec", 999}};
    for (const auto& r : ranges) {
        // The first refusal is returned, and the remaining fields are not checked. The high bounds
        // are 3600 seconds and 999 milliseconds.
        const QString refusal = rangeRefusal(r.edit, text(kAlarmSetSection, r.label), 0, r.high);
        if (!refusal.isEmpty())
            return refusal;
    }
    // An empty string means every field was accepted.
    return {};
}

void ProAlarmSetDlg::toJson(Json::Value& alarm) const
{
    // The selection is committed before GetArea reads the area.
    m_grid->CommitSelection();
    Json::Value move(Json::objectValue);
    move["MdEnable"] = m_motion->isChecked() ? 1 : 0;
    move["Sensitive"] = m_sensitivity->currentIndex();
    move["Area"] = m_grid->GetArea();
    // "MoveInfo" is replaced whole, which drops any member the page does not show. "PolicyInfo"
    // below is edited in place and keeps its other members.
    alarm["MoveInfo"] = move;

    Json::Value& policy = objectMember(alarm, "PolicyInfo");
    Json::Value& io = objectMember(policy, "IoOutputInfo");
    io["AlarmLevel"] = alarmLevel();
    io["Delay"] = m_delay->currentIndex();
    Json::Value& rec = objectMember(policy, "RecordInfo");
    rec["RecEnable"] = m_record->isChecked() ? 1 : 0;
    // QString::toInt returns 0 for text that is not a number.
    rec["RecordTime"] = m_recordTime->text().trimmed().toInt();
    rec["FtpEnable"] = m_recordFtp->isChecked() ? 1 : 0;
    Json::Value& snap = objectMember(policy, "SnapInfo");
    snap["PictureNum"] = m_pictures->text().trimmed().toInt();
    snap["Sec"] = m_snapSec->text().trimmed().toInt();
    snap["Msec"] = m_snapMsec->text().trimmed().toInt();
    snap["FtpEnable"] = m_snapFtp->isChecked() ? 1 : 0;
    Json::Value& preset = objectMember(policy, "PresetInfo");
    // The camera's own choice goes back unless the user picked another: a list that came late,
    // came empty or lacks the camera's preset changes nothing.
    const int shown = m_preset->currentIndex();
    // Worked example with "PresetId" 3 and five presets: the page chose index 2. Left as it is,
    // shown equals chosen, so 3 is kept from the document. If the user picks index 0, 1 is sent.
    // An empty list gives shown = -1 and keeps 3.
    preset["PresetId"] = shown >= 0 && shown != m_chosenPreset ? shown + 1 : MemberInt(preset, "PresetId");

    Json::Value days(Json::arrayValue);
    // Slots are written in order, so "Week" always holds eight days of two periods each, in the
    // order fromJson reads them.
    for (const DayRow& row : m_days) {
        Json::Value day(Json::objectValue);
        day["Flag"] = row.flag->isChecked() ? 1 : 0;
        Json::Value periods(Json::arrayValue);
        for (const auto& period : row.time) {
            Json::Value p(Json::objectValue);
            p["Start"] = timeOf(period[0]->time());
            p["End"] = timeOf(period[1]->time());
            periods.append(p);
        }
        day["TimePeriod"] = periods;
        days.append(day);
    }
    alarm["Week"] = days;
}
