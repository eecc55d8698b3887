// The colour/black switch page against a camera: the camera's "IspPicColor.info" into the
// controls, the controls back into the whole document, the values it refuses, and its failure box.
#include "DeviceCommands.h"
#include "SettingsPageSupport.h"
#include "settings/CProImageSetDlg.h"

#include "LangText.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <gtest/gtest.h>

using namespace settingstest;

namespace image_set_page_test {

using devicecommands::commandOf;

// The command number of the page's set request; sentCount and lastSent pick the camera's received
// requests by it, so a set sent under any other command would go unseen by these tests.
constexpr int kSet = commandOf(DeviceCommand::SetPicColor);
// The document the test camera serves and keeps: setDocument preloads it before a load, and
// document reads back what a save left stored.
constexpr const char* kDoc = "IspPicColor.info";

// Each test uses the fixture's page, its one camera through cam(), and the message texts collected
// in messages.
class ImageSetPageTest : public OneCameraPageTest<CProImageSetDlg> {};

// One expected screen: the document given to the camera, then what each control must show after
// the page loads it.
struct Shown {
    const char* name;
    const char* document;
    int mode; // list position, -1 none
    const char* level;
    const char* time;
    int checkedRadio;
    QTime start;
    QTime end;
};

TEST_F(ImageSetPageTest, TheCamerasDocumentFillsTheControls)
{
    // One page through all rows: a row whose times the pickers cannot show keeps the row before's.
    const Shown rows[] = {
        {"Full",
         R"({"Type":5,"SwitchLevel":60,"SwitchTime":-3,"TimerOpera":0,"Start":{"Hour":7,"Min":30,"Sec":5},"End":{"Hour":19,"Min":0,"Sec":0}})",
         5, "60", "-3", 1106, QTime(7, 30, 5), QTime(19, 0)},
        {"TimesOutOfRange",
         R"({"Type":1,"SwitchLevel":1,"SwitchTime":2,"TimerOpera":1,"Start":{"Hour":24,"Min":0,"Sec":0},"End":{"Hour":1,"Min":60,"Sec":0}})",
         1, "1", "2", 1107, QTime(7, 30, 5), QTime(19, 0)},
        {"ModeBeyondTheListAndAnyTimerValue", R"({"Type":8,"TimerOpera":5})", -1, "0", "0", 1107, QTime(0, 0), QTime(0, 0)},
        {"NegativeMode", R"({"Type":-1,"TimerOpera":0})", -1, "0", "0", 1106, QTime(0, 0), QTime(0, 0)},
        {"WrongTypesReadAsMissing", R"({"Type":"3","SwitchLevel":true,"Start":[1,2,3],"End":{"Hour":"5"}})", 0, "0", "0", 1106,
         QTime(0, 0), QTime(0, 0)},
    };
    // Every row reuses the same page, so order matters: TimesOutOfRange expects Full's 07:30:05
    // and 19:00:00 because Hour 24 and Min 60 make no QTime. A document with no Start or End at
    // all, as in the third row, shows 00:00 instead.
    for (const Shown& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(cam().setDocument(kDoc, json(row.document)));
        // Mode, level and time follow the document: Type 8 is one past the list's last position
        // and Type -1 is below it, so both show -1. Type "3" and SwitchLevel true are of the wrong
        // type, so they read as 0. TimerOpera 1 or 5 checks 1107, while 0 or a missing key checks
        // 1106.
        ASSERT_EQ(loadPage(page, cam()), 0);
        EXPECT_EQ(ctl<QComboBox>(&page, 1176)->currentIndex(), row.mode);
        EXPECT_EQ(ctl<QLineEdit>(&page, 1177)->text(), row.level);
        EXPECT_EQ(ctl<QLineEdit>(&page, 1178)->text(), row.time);
        EXPECT_TRUE(ctl<QRadioButton>(&page, row.checkedRadio)->isChecked());
        EXPECT_FALSE(ctl<QRadioButton>(&page, row.checkedRadio == 1106 ? 1107 : 1106)->isChecked());
        EXPECT_EQ(ctl<QTimeEdit>(&page, 1179)->time(), row.start);
        EXPECT_EQ(ctl<QTimeEdit>(&page, 1180)->time(), row.end);
    }
    // Every mode has its text, in both languages.
    ASSERT_EQ(ctl<QComboBox>(&page, 1176)->count(), 8);
    // Positions 0 to 7 are the whole list, which is why Type 8 in the rows above selects nothing.
    for (int i = 0; i < 8; ++i)
        EXPECT_FALSE(ctl<QComboBox>(&page, 1176)->itemText(i).isEmpty()) << i;
}

TEST_F(ImageSetPageTest, OkSendsTheWholeDocumentWithTheControlsValues)
{
    // IrLedLevel has no control on the page; its 80 in the expected document shows the loaded
    // document is sent back with only the page's fields replaced.
    ASSERT_TRUE(cam().setDocument(kDoc, json(R"({"Type":2,"SwitchLevel":60,"SwitchTime":5,"TimerOpera":0,
        "Start":{"Hour":7,"Min":30,"Sec":0},"End":{"Hour":19,"Min":0,"Sec":0},"IrLedLevel":80})")));
    ASSERT_EQ(loadPage(page, cam()), 0);
    // List position 7 goes out as Type 7, so the position and Type are the same number.
    ctl<QComboBox>(&page, 1176)->setCurrentIndex(7);
    // 255 is the highest level the page takes; 256 is refused in a later test.
    ctl<QLineEdit>(&page, 1177)->setText("255");
    ctl<QLineEdit>(&page, 1178)->setText("7");
    // Clicking 1107 gives TimerOpera 1, the reverse of the load mapping.
    ctl<QRadioButton>(&page, 1107)->click();
    ctl<QTimeEdit>(&page, 1179)->setTime(QTime(6, 0, 0));
    // Seconds are kept: 18:30:15 goes out as Sec 15.
    ctl<QTimeEdit>(&page, 1180)->setTime(QTime(18, 30, 15));
    ASSERT_EQ(savePage(page), 0);
    const Json::Value expected = json(R"({"Type":7,"SwitchLevel":255,"SwitchTime":7,"TimerOpera":1,
        "Start":{"Hour":6,"Min":0,"Sec":0},"End":{"Hour":18,"Min":30,"Sec":15},"IrLedLevel":80})");
    EXPECT_EQ(lastSent(cam(), kSet, kDoc), expected);
    EXPECT_EQ(cam().document(kDoc), expected);
    EXPECT_TRUE(messages.texts().isEmpty()) << "a set the camera took is not told";

    // A mode the list does not know goes back as the camera gave it, never as -1.
    ASSERT_TRUE(cam().setDocument(kDoc, json(R"({"Type":9,"SwitchLevel":1,"SwitchTime":1,"TimerOpera":1})")));
    ASSERT_EQ(loadPage(page, cam()), 0);
    ASSERT_EQ(savePage(page), 0);
    EXPECT_EQ(lastSent(cam(), kSet, kDoc)["Type"], 9);
}

// One rejected pair of level and time texts, and the "ImageSet" key of the one message expected
// for it.
struct Refused {
    const char* name;
    const char* level;
    const char* time;
    const char* message;
};

TEST_F(ImageSetPageTest, ANegativeSwitchTimeIsRefusedNamingTheField)
{
    ASSERT_TRUE(cam().setDocument(kDoc, json(R"({"Type":2,"SwitchLevel":60,"SwitchTime":5,"TimerOpera":0})")));
    const QString time = LangText("ImageSet", "Time");
    // Both ends of 0..86400 are crossed, by -5 below and 86401 above. The field's language text
    // goes into rangeRefusal, so the expected message names it.
    expectRefused(page, cam(), kSet, {{1178, "-5", rangeRefusal(time, 0, 86400)}, {1178, "86401", rangeRefusal(time, 0, 86400)}},
                  messages);
    // After the refusals, a fresh load and 0, the lower bound itself, must pass and go out as the
    // number 0.
    ASSERT_EQ(loadPage(page, cam()), 0);
    ctl<QLineEdit>(&page, 1178)->setText("0");
    ASSERT_EQ(savePage(page), 0);
    EXPECT_EQ(lastSent(cam(), kSet, kDoc)["SwitchTime"], 0);
}

TEST_F(ImageSetPageTest, NumbersOutOfRangeAreRefusedAndFailuresTold)
{
    ASSERT_TRUE(cam().setDocument(kDoc, json(R"({"Type":2,"SwitchLevel":60,"SwitchTime":5,"TimerOpera":0})")));
    ASSERT_EQ(loadPage(page, cam()), 0);
    // Every bad level, including an empty one or "6o", gets the same LevelRange text. A time that
    // is not whole, or only a space, gets TimeNumber.
    const Refused rows[] = {
        {"LevelAbove", "256", "5", "LevelRange"}, {"LevelNegative", "-1", "5", "LevelRange"},
        {"LevelNotANumber", "6o", "5", "LevelRange"}, {"LevelEmpty", "", "5", "LevelRange"},
        {"TimeNotWhole", "60", "1.5", "TimeNumber"}, {"TimeEmpty", "60", " ", "TimeNumber"},
    };
    const size_t before = sentCount(cam(), kSet);
    for (const Refused& row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared for each row, so each row must raise exactly one message.
        messages.clear();
        ctl<QLineEdit>(&page, 1177)->setText(row.level);
        ctl<QLineEdit>(&page, 1178)->setText(row.time);
        ctl<QPushButton>(&page, 1)->click();
        EXPECT_EQ(messages.texts(), QStringList{LangText("ImageSet", row.message)});
    }
    settle(cam());
    EXPECT_EQ(sentCount(cam(), kSet), before);

    // A set the camera never answers is told with the device page's failure text.
    messages.clear();
    // Values that pass the checks, so the save reaches the camera and can time out.
    ctl<QLineEdit>(&page, 1177)->setText("0");
    ctl<QLineEdit>(&page, 1178)->setText("0");
    EXPECT_EQ(saveTimedOut(page, cam(), kSet), -1);
    settle(cam());
    // The failure uses the "DevInfo" page's text, not one of the "ImageSet" texts.
    EXPECT_EQ(messages.texts(), QStringList{LangText("DevInfo", "Fail")});
    EXPECT_EQ(ctl<QLineEdit>(&page, 1177)->text(), "0") << "the user's values stay for another try";
}

} // namespace image_set_page_test
