// The two local dialogs of the toolbar on real "Lumora.ini" files: the folders and decoder choice
// of ProSettingDlg, and the recording plan of CLocalRecPlanDlg, from the file into the controls
// and back, with sections or the whole file missing; the folder picker; and the live view's plan
// worker following a plan saved with OK on its next pass.
#include "ClientTestSupport.h"
#include "FrameFixture.h"
#include "PlanTestClock.h"
#include "SettingsPageSupport.h"
#include "settings/ProSettingDlg.h"

#include "CAppConfig.h"
#include "ClientPaths.h"
#include "LangText.h"
#include "liveview/RecordPlan.h"

#include <QCheckBox>
#include <QDir>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <fstream>
#include <gtest/gtest.h>

namespace local_dialogs_test {

constexpr int kSnapEdit = 1233, kDownloadEdit = 1235, kRecEdit = 1237, kAlarmEdit = 1239;
// Decoder radios: Type=2 in the ini checks the hardware radio and Type=0 the software one, and OK
// writes "1" or "0".
constexpr int kHardware = 1106, kSoftware = 1107;

using settingstest::ctl;

// Shows the dialog and presses its OK button, which hides it.
void showAndPressOk(QWidget& dialog)
{
    // Shown first, so the later isVisible false proves OK hid the dialog, not that it was never
    // shown.
    dialog.show();
    ctl<QPushButton>(&dialog, 1)->click();
    EXPECT_FALSE(dialog.isVisible()) << "OK hides the dialog";
}

class LocalDialogsTest : public ::testing::Test {
protected:
    // Nothing of the tests lands in the user's own data folder.
    void SetUp() override { qputenv("XDG_DATA_HOME", data.file(QStringLiteral("xdg")).toUtf8()); }
    // Message boxes left by a refusal are closed, so the next test's OnlyMessageText sees only its
    // own.
    void TearDown() override
    {
        clienttest::CloseMessageBoxes();
        qunsetenv("XDG_DATA_HOME");
    }
    // Replaces "Lumora.ini" by text; nullptr removes it.
    void writeIni(const char* text)
    {
        const QString path = data.file(QStringLiteral("Lumora.ini"));
        // Removed first, so nullptr leaves no file and new text replaces the old file instead of
        // adding to it.
        QFile::remove(path);
        if (text != nullptr)
            std::ofstream(path.toStdString(), std::ios::binary) << "[Language]\nlanguage=EN_LAN\n" << text;
        CAppConfig::GetInstance()->ClearLangFile();
    }
    // Gives "<missing>" for an absent key, so a test can tell an absent key from one stored as "".
    static QString ini(const char* section, const char* key)
    {
        return CAppConfig::GetInstance()->ReadProfileString(QString::fromLatin1(section), QString::fromLatin1(key),
                                                            QStringLiteral("<missing>"));
    }
    // The four folders as the ini holds them.
    static void expectFolders(const QString& snap, const QString& download, const QString& rec, const QString& alarm)
    {
        EXPECT_EQ(ini("PathSetting", "SnapPath"), snap);
        EXPECT_EQ(ini("PathSetting", "DownloadPath"), download);
        EXPECT_EQ(ini("PathSetting", "RecPath"), rec);
        EXPECT_EQ(ini("PathSetting", "AlarmPath"), alarm);
    }
    bool iniExists() const { return QFile::exists(data.file(QStringLiteral("Lumora.ini"))); }
    // The temporary folder the ini, the default media folders and the redirected XDG_DATA_HOME all
    // lie under.
    frametest::DataFolder data{QStringLiteral("EN_LAN"), true};
};

// ---- folders and decoding

TEST_F(LocalDialogsTest, FoldersAndDecoderComeFromTheIni)
{
    struct Row {
        const char* name;
        const char* ini; // nullptr: no Lumora.ini
        QString snap;
        QString download;
        QString rec;
        QString alarm;
        bool hardware;
    };
    // Rows: Type 2 is hardware and 0 is software. Missing sections, empty keys and a blank value
    // (" ") all give the default folders. With no file at all, the folders show empty and not as
    // defaults.
    const Row rows[] = {
        {"Values", "[PathSetting]\nSnapPath=/srv/snap\nDownloadPath=/srv/dl\nRecPath=/srv/rec\nAlarmPath=/srv/alarm\n[Hardware]\nType=2\n",
         "/srv/snap", "/srv/dl", "/srv/rec", "/srv/alarm", true},
        {"SoftwareByZero", "[PathSetting]\nSnapPath=/srv/snap\n[Hardware]\nType=0\n", "/srv/snap", DefaultMediaFolder("Download"),
         DefaultMediaFolder("Record"), DefaultMediaFolder("Alarm"), false},
        {"MissingSectionsGiveTheDefaults", "", DefaultMediaFolder("Snap"), DefaultMediaFolder("Download"),
         DefaultMediaFolder("Record"), DefaultMediaFolder("Alarm"), false},
        {"EmptyKeysGiveTheDefaults", "[PathSetting]\nSnapPath=\nDownloadPath=\nRecPath= \nAlarmPath=\n", DefaultMediaFolder("Snap"),
         DefaultMediaFolder("Download"), DefaultMediaFolder("Record"), DefaultMediaFolder("Alarm"), false},
        {"NoIniGivesEmptyFolders", nullptr, "", "", "", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeIni(row.ini);
        // Built after each rewrite and never shown; the controls are already filled at
        // construction.
        ProSettingDlg dialog;
        EXPECT_EQ(ctl<QLineEdit>(&dialog, kSnapEdit)->text(), row.snap);
        EXPECT_EQ(ctl<QLineEdit>(&dialog, kDownloadEdit)->text(), row.download);
        EXPECT_EQ(ctl<QLineEdit>(&dialog, kRecEdit)->text(), row.rec);
        EXPECT_EQ(ctl<QLineEdit>(&dialog, kAlarmEdit)->text(), row.alarm);
        EXPECT_EQ(ctl<QRadioButton>(&dialog, kHardware)->isChecked(), row.hardware);
        // Hardware and software checked must always differ, so exactly one of the two is set.
        EXPECT_NE(ctl<QRadioButton>(&dialog, kSoftware)->isChecked(), row.hardware) << "exactly one choice";
    }
}

// A folder the user empties is the default the dialog showed for it at first (the installed
// Lumora.ini's folder under the data folder), both for what is stored and shown next time.
TEST_F(LocalDialogsTest, AnEmptiedFolderIsTheDefaultTheDialogShowed)
{
    writeIni("[PathSetting]\nSnapPath=Lumora/Snap\nDownloadPath=Lumora/Download\nRecPath=Lumora/Record\nAlarmPath=Lumora/Alarm\n");
    // The relative ini entry is shown resolved against the data folder.
    const QString shown = QDir(data.path()).filePath(QStringLiteral("Lumora/Snap"));
    {
        ProSettingDlg dialog;
        EXPECT_EQ(ctl<QLineEdit>(&dialog, kSnapEdit)->text(), shown);
        ctl<QLineEdit>(&dialog, kSnapEdit)->clear();
        // The dialog is destroyed at the end of the block, so the checks below read what the
        // config kept, not what the dialog showed.
        showAndPressOk(dialog);
    }
    // What is stored is the absolute path that was shown, not the relative text in the file.
    EXPECT_EQ(CAppConfig::GetInstance()->GetSnapPath(), shown);
    ProSettingDlg again;
    EXPECT_EQ(ctl<QLineEdit>(&again, kSnapEdit)->text(), shown);
}

TEST_F(LocalDialogsTest, OkWritesTheFoldersAsTypedAndTheDecoderAsZeroOrOne)
{
    // Unchanged on an ini without the sections: the defaults are written out, hardware "1" from 2.
    writeIni("[Hardware]\nType=2\n");
    {
        ProSettingDlg dialog;
        // With no edits, OK still writes the four defaults it showed into the file.
        showAndPressOk(dialog);
        expectFolders(DefaultMediaFolder("Snap"), DefaultMediaFolder("Download"), DefaultMediaFolder("Record"),
                      DefaultMediaFolder("Alarm"));
        // Type=2 read as hardware is written back as "1", so any value read as hardware becomes 1.
        EXPECT_EQ(ini("Hardware", "Type"), "1");
    }
    // Edited: texts kept as typed (backslashes, non-ASCII, empty), software "0".
    {
        const QString chinese = data.file(QString::fromUtf8("\u5f20/\u4e0b\u8f7d"));
        ProSettingDlg dialog;
        ctl<QLineEdit>(&dialog, kSnapEdit)->setText(QStringLiteral("D:\\Lumora\\Snap"));
        ctl<QLineEdit>(&dialog, kDownloadEdit)->setText(chinese);
        // Here accept() is called directly, not through a click on OK, and the empty rec folder is
        // expected stored as "". The clicked-OK tests below store the default for an emptied
        // folder instead.
        ctl<QLineEdit>(&dialog, kRecEdit)->setText(QString());
        ctl<QLineEdit>(&dialog, kAlarmEdit)->setText(data.file("alarm"));
        ctl<QRadioButton>(&dialog, kSoftware)->setChecked(true);
        dialog.accept();
        expectFolders("D:\\Lumora\\Snap", chinese, "", data.file("alarm"));
        EXPECT_EQ(ini("Hardware", "Type"), "0");
        // The config's value agrees with the file's "0".
        EXPECT_EQ(CAppConfig::GetInstance()->GetHardwareType(), 0);
    }
    // Without Lumora.ini nothing is written and no file is made.
    writeIni(nullptr);
    {
        ProSettingDlg dialog;
        ctl<QLineEdit>(&dialog, kSnapEdit)->setText(data.file("snap"));
        ctl<QRadioButton>(&dialog, kHardware)->setChecked(true);
        dialog.accept();
        // The typed folder and decoder change nothing on disk.
        EXPECT_FALSE(iniExists());
    }
}

// An emptied folder means the platform's default one, made on OK; a folder that cannot be made or
// written is refused with a message naming it, the dialog stays open and nothing is saved.
TEST_F(LocalDialogsTest, EmptiedFolderIsTheDefaultAndAnUnusableOneIsRefused)
{
    writeIni(("[PathSetting]\nSnapPath=" + data.file("snap").toStdString() + "\n").c_str());
    ProSettingDlg dialog;
    dialog.show();
    ctl<QLineEdit>(&dialog, kSnapEdit)->setText(QString());
    // A click on OK, not accept(), so the emptied folder is replaced and the folder is made.
    ctl<QPushButton>(&dialog, 1)->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(CAppConfig::GetInstance()->GetSnapPath(), DefaultMediaFolder("Snap"));
    EXPECT_TRUE(QDir(DefaultMediaFolder("Snap")).exists());
    EXPECT_EQ(DefaultMediaFolder("Snap"), QDir(data.path()).filePath(QStringLiteral("Lumora/Snap"))) << "under the data folder";
    // Checks that the working directory holds no entry "C:".
    EXPECT_FALSE(QDir(QDir::currentPath()).exists(QStringLiteral("C:"))) << "no folder named after a drive";

    // Neither can be made: /proc takes no new folders, and /dev/null is a device, so nothing can
    // lie beneath it.
    const char* unusable[] = {"/proc/nope", "/dev/null/snap"};
    for (const char* folder : unusable) {
        SCOPED_TRACE(folder);
        // Read again each round, since the previous round must also have left it unchanged.
        const QString before = ini("PathSetting", "SnapPath");
        // Shown again because the earlier OK hid it; after a refusal it must stay visible.
        dialog.show();
        ctl<QLineEdit>(&dialog, kSnapEdit)->setText(QString::fromLatin1(folder));
        ctl<QPushButton>(&dialog, 1)->click();
        const QString text = clienttest::OnlyMessageText();
        EXPECT_TRUE(text.contains(QString::fromLatin1(folder))) << text.toStdString();
        EXPECT_TRUE(text.contains("cannot be created or written")) << text.toStdString();
        EXPECT_TRUE(dialog.isVisible()) << "the dialog stays open";
        EXPECT_EQ(ctl<QLineEdit>(&dialog, kSnapEdit)->text(), QString::fromLatin1(folder)) << "the typed text stays";
        EXPECT_EQ(ini("PathSetting", "SnapPath"), before) << "nothing is saved";
        clienttest::CloseMessageBoxes();
    }
}

TEST_F(LocalDialogsTest, BrowseFillsItsOwnRowAndCancelKeepsTheText)
{
    writeIni("[PathSetting]\nSnapPath=/a\nDownloadPath=/b\nRecPath=/c\nAlarmPath=/d\n");
    struct Row {
        int button;
        int edit;
    };
    const Row rows[] = {{1234, kSnapEdit}, {1236, kDownloadEdit}, {1238, kRecEdit}, {1240, kAlarmEdit}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.button);
        ProSettingDlg dialog;
        QString answer = QStringLiteral("/picked/folder");
        QString title;
        int asked = 0;
        // Stands in for the folder browser, so no real window opens. It records the owner, the
        // title and each call, and returns answer, where empty means cancelled.
        dialog.chooseFolder = [&](QWidget* owner, const QString& t) {
            EXPECT_EQ(owner, &dialog);
            title = t;
            ++asked;
            return answer;
        };
        // Snapshot of all four texts, so the count below can prove that only the pressed row
        // changed.
        QStringList before;
        for (int edit : {kSnapEdit, kDownloadEdit, kRecEdit, kAlarmEdit})
            before << ctl<QLineEdit>(&dialog, edit)->text();
        ctl<QPushButton>(&dialog, row.button)->click();
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(title, LangText("ProSettingDlg", "BrowseTitle"));
        EXPECT_FALSE(title.isEmpty());
        EXPECT_EQ(ctl<QLineEdit>(&dialog, row.edit)->text(), answer);
        int changed = 0;
        int i = 0;
        for (int edit : {kSnapEdit, kDownloadEdit, kRecEdit, kAlarmEdit})
            changed += ctl<QLineEdit>(&dialog, edit)->text() != before[i++] ? 1 : 0;
        EXPECT_EQ(changed, 1) << "only the button's own row";
        answer.clear(); // the user cancels the browser
        // The empty answer leaves the text from the first pick in place.
        ctl<QPushButton>(&dialog, row.button)->click();
        EXPECT_EQ(ctl<QLineEdit>(&dialog, row.edit)->text(), QStringLiteral("/picked/folder"));
        EXPECT_EQ(ini("PathSetting", "SnapPath"), "/a") << "nothing is saved before OK";
    }
}

TEST_F(LocalDialogsTest, CancelHidesAndKeepsTheEditsUnsaved)
{
    writeIni("[PathSetting]\nSnapPath=/a\n[Hardware]\nType=0\n");
    ProSettingDlg dialog;
    dialog.show();
    ctl<QLineEdit>(&dialog, kSnapEdit)->setText(QStringLiteral("/edited"));
    ctl<QRadioButton>(&dialog, kHardware)->setChecked(true);
    // Reject hides the dialog, but its controls keep their edits. Showing it again shows them
    // without rereading the file, which still holds the old values.
    dialog.reject();
    EXPECT_FALSE(dialog.isVisible());
    dialog.show();
    EXPECT_EQ(ctl<QLineEdit>(&dialog, kSnapEdit)->text(), "/edited");
    EXPECT_TRUE(ctl<QRadioButton>(&dialog, kHardware)->isChecked());
    EXPECT_EQ(ini("PathSetting", "SnapPath"), "/a");
    EXPECT_EQ(ini("Hardware", "Type"), "0");
}

// ---- recording plan

constexpr int kEnable = 1286, kAutoCover = 1287, kLength = 1288;
// Check box, start and end picker of each day in plan order (every day, Monday .. Sunday).
struct DayIds {
    int check, start, end;
};
// The ids are not in numeric order: Monday's row is 1295..1297 while Tuesday's is 1292..1294, so
// index by position, never by id.
constexpr DayIds kDays[] = {{1289, 1290, 1291}, {1295, 1296, 1297}, {1292, 1293, 1294}, {1298, 1299, 1300},
                            {1301, 1302, 1303}, {1304, 1305, 1306}, {1307, 1308, 1309}, {1310, 1311, 1312}};

// Seconds between t and now on the clock face (the picker of a text that is no time of day
// shows the time the dialog was made).
int distanceFromNow(QTime t)
{
    // secsTo spans -86399..86399, so the shorter way around midnight is taken. For example, a
    // picker at 23:59:30 with now at 00:00:10 gives |−86360| = 86360, then min(86360, 40) = 40.
    const int d = std::abs(t.secsTo(QTime::currentTime()));
    return std::min(d, 86400 - d);
}

TEST_F(LocalDialogsTest, PlanComesFromTheIni)
{
    // No [RecPlan]: nothing on, length "10", every day 00:00:00 to 23:59:59.
    writeIni("");
    {
        CLocalRecPlanDlg dialog;
        EXPECT_FALSE(ctl<QCheckBox>(&dialog, kEnable)->isChecked());
        EXPECT_FALSE(ctl<QCheckBox>(&dialog, kAutoCover)->isChecked());
        EXPECT_EQ(ctl<QComboBox>(&dialog, kLength)->currentText(), "10");
        for (const DayIds& day : kDays) {
            SCOPED_TRACE(day.check);
            EXPECT_FALSE(ctl<QCheckBox>(&dialog, day.check)->isChecked());
            EXPECT_EQ(ctl<QTimeEdit>(&dialog, day.start)->time(), QTime(0, 0, 0));
            EXPECT_EQ(ctl<QTimeEdit>(&dialog, day.end)->time(), QTime(23, 59, 59));
        }
    }
    // RecTime is a list position: 5 shows the sixth entry "30". MonSta 7:5:0 parses to 07:05:00.
    // TueSta "7:5", TueEnd "24:00:00" and WedSta "x" are not times of day. Sunday's start after
    // its end is shown as given.
    writeIni("[RecPlan]\nEnable=1\nAutoCover=1\nRecTime=5\nMonEnable=1\nMonSta=7:5:0\nMonEnd=22:00:00\n"
             "SunEnable=1\nSunSta=22:00:00\nSunEnd=06:00:00\nTueSta=7:5\nTueEnd=24:00:00\nWedSta=x\n");
    {
        CLocalRecPlanDlg dialog;
        EXPECT_TRUE(ctl<QCheckBox>(&dialog, kEnable)->isChecked());
        EXPECT_TRUE(ctl<QCheckBox>(&dialog, kAutoCover)->isChecked());
        EXPECT_EQ(ctl<QComboBox>(&dialog, kLength)->currentText(), "30");
        EXPECT_TRUE(ctl<QCheckBox>(&dialog, kDays[1].check)->isChecked());
        EXPECT_EQ(ctl<QTimeEdit>(&dialog, kDays[1].start)->text(), "07:05:00");
        EXPECT_EQ(ctl<QTimeEdit>(&dialog, kDays[7].start)->time(), QTime(22, 0, 0));
        EXPECT_EQ(ctl<QTimeEdit>(&dialog, kDays[7].end)->time(), QTime(6, 0, 0));
        // Entry 0 stays off, since the file has no key for it.
        EXPECT_FALSE(ctl<QCheckBox>(&dialog, kDays[0].check)->isChecked());
        // Texts that are no time of day leave their pickers at the time the dialog was made.
        for (int picker : {kDays[2].start, kDays[2].end, kDays[3].start}) {
            SCOPED_TRACE(picker);
            // Two minutes of slack between building the dialog and reading its pickers.
            EXPECT_LT(distanceFromNow(ctl<QTimeEdit>(&dialog, picker)->time()), 120);
        }
    }
    // A length the list has not: nothing selected.
    writeIni("[RecPlan]\nRecTime=9\n");
    {
        CLocalRecPlanDlg dialog;
        // 9 is past the end of the list.
        EXPECT_EQ(ctl<QComboBox>(&dialog, kLength)->currentIndex(), -1);
    }
}

TEST_F(LocalDialogsTest, OkRewritesEveryPlanKeyInTwoDigitForm)
{
    writeIni("[RecPlan]\nEnable=1\nAutoCover=0\nRecTime=5\nMonEnable=1\nMonSta=7:5:0\nMonEnd=22:00:00\n"
             "SunEnable=1\nSunSta=22:00:00\nSunEnd=06:00:00\n");
    {
        CLocalRecPlanDlg dialog;
        showAndPressOk(dialog);
    }
    EXPECT_EQ(ini("RecPlan", "Enable"), "1");
    EXPECT_EQ(ini("RecPlan", "AutoCover"), "0");
    EXPECT_EQ(ini("RecPlan", "RecTime"), "5");
    EXPECT_EQ(ini("RecPlan", "MonEnable"), "1");
    EXPECT_EQ(ini("RecPlan", "MonSta"), "07:05:00");
    EXPECT_EQ(ini("RecPlan", "MonEnd"), "22:00:00");
    EXPECT_EQ(ini("RecPlan", "SunSta"), "22:00:00") << "a start after its end is saved as set";
    EXPECT_EQ(ini("RecPlan", "SunEnd"), "06:00:00");
    // Every day name gets all three keys, though only Monday and Sunday were in the file.
    for (const char* day : kRecPlanDayNames) {
        SCOPED_TRACE(day);
        const std::string d = day;
        EXPECT_NE(ini("RecPlan", (d + "Enable").c_str()), "<missing>");
        EXPECT_NE(ini("RecPlan", (d + "Sta").c_str()), "<missing>");
        EXPECT_NE(ini("RecPlan", (d + "End").c_str()), "<missing>");
    }
    // This entry was absent from the file and is written with the empty plan's times.
    EXPECT_EQ(ini("RecPlan", "EveSta"), "00:00:00");
    EXPECT_EQ(ini("RecPlan", "EveEnd"), "23:59:59");

    // Edits go in; a length the list cannot show is kept as stored.
    writeIni("[RecPlan]\nRecTime=9\n");
    {
        CLocalRecPlanDlg dialog;
        ctl<QCheckBox>(&dialog, kAutoCover)->setChecked(true);
        ctl<QCheckBox>(&dialog, kDays[4].check)->setChecked(true);
        ctl<QTimeEdit>(&dialog, kDays[4].start)->setTime(QTime(8, 30, 0));
        dialog.accept();
    }
    // Kept as 9 even though the list showed nothing selected.
    EXPECT_EQ(ini("RecPlan", "RecTime"), "9");
    EXPECT_EQ(ini("RecPlan", "AutoCover"), "1");
    EXPECT_EQ(ini("RecPlan", "ThuEnable"), "1");
    EXPECT_EQ(ini("RecPlan", "ThuSta"), "08:30:00");
}

TEST_F(LocalDialogsTest, PlanWithoutIniHoldsInTheProcessOnly)
{
    writeIni(nullptr);
    CLocalRecPlanDlg dialog;
    ctl<QCheckBox>(&dialog, kEnable)->setChecked(true);
    ctl<QComboBox>(&dialog, kLength)->setCurrentIndex(3);
    ctl<QTimeEdit>(&dialog, kDays[0].start)->setTime(QTime(1, 2, 3));
    dialog.accept();
    EXPECT_FALSE(iniExists()) << "no file is made";
    // The plan the config holds in the process, which OK updated without a file.
    const RecPlan plan = CAppConfig::GetInstance()->CopyRecPlan();
    EXPECT_TRUE(plan.Enable);
    // List position 3 is saved as RecTime 3, the same mapping as the ini's RecTime.
    EXPECT_EQ(plan.RecTime, 3);
    // Entry 0's start is kept as two-digit text, as in the file.
    EXPECT_EQ(plan.days[0].start, "01:02:03");
}

TEST_F(LocalDialogsTest, ThePlanWorkerFollowsASavedPlanOnItsNextPass)
{
    writeIni("[RecPlan]\nEnable=0\n");
    RecordPlanOptions options;
    // Monday 10:00 on the worker's clock.
    auto clock = std::make_shared<lumora::test::PlanTestClock>();
    clock->setTime(1, 10, 0, 0);
    clock->setTick(0);
    options.clock = clock;
    options.recordFolder = data.file(QStringLiteral("Record"));
    RecordPlanWorker worker(4, options); // reads the plan from CAppConfig on every pass
    EXPECT_EQ(worker.runPass(), RecordPlanWorker::Pass::Disabled);

    CLocalRecPlanDlg dialog;
    ctl<QCheckBox>(&dialog, kEnable)->setChecked(true);
    ctl<QCheckBox>(&dialog, kDays[1].check)->setChecked(true);
    ctl<QTimeEdit>(&dialog, kDays[1].start)->setTime(QTime(9, 0, 0));
    ctl<QTimeEdit>(&dialog, kDays[1].end)->setTime(QTime(11, 0, 0));
    // The cancelled edits stay in the controls; the worker still sees the plan with Enable=0.
    dialog.reject();
    EXPECT_EQ(worker.runPass(), RecordPlanWorker::Pass::Disabled) << "a cancelled plan is not followed";
    // The same dialog still holds the edits, so the saved plan is Monday 09:00 to 11:00, which
    // contains the clock's 10:00.
    dialog.accept();
    EXPECT_EQ(worker.runPass(), RecordPlanWorker::Pass::WindowOpen);
    // An end of 09:30 falls before 10:00, so once this is saved the window has closed.
    ctl<QTimeEdit>(&dialog, kDays[1].end)->setTime(QTime(9, 30, 0));
    dialog.accept();
    EXPECT_EQ(worker.runPass(), RecordPlanWorker::Pass::WindowClosed);
}

} // namespace local_dialogs_test
