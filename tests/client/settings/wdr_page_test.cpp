// The wide dynamic range page against a camera: "IspWdr.info" into the controls and back (the
// manual flag read as a truth value, sent as the integer 0 or 1), and the values it refuses.
#include "DeviceCommands.h"
#include "SettingsPageSupport.h"
#include "settings/ProImgWDRDlg.h"

#include "LangText.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace settingstest;

namespace wdr_page_test {

using devicecommands::commandOf;

// The command code the page sends its settings with; every send check below counts or reads this
// code.
constexpr int kSet = commandOf(DeviceCommand::SetWDR);
// The name of the document the page reads and sends.
constexpr const char* kDoc = "IspWdr.info";

class WdrPageTest : public OneCameraPageTest<ProImgWDRDlg> {};

TEST_F(WdrPageTest, TheCamerasDocumentFillsTheControls)
{
    struct Row {
        const char* name;
        const char* document;
        bool enabled;
        bool manual;
        const char* value;
    };
    // WdrEn and WdrManEn accept a truth value or a number, and any non-zero number reads as true:
    // 2 selects manual. An empty document reads as off, automatic and a value of 0.
    const Row rows[] = {
        {"OnAutomatic", R"({"WdrEn":true,"WdrManEn":0,"WdrVal":128})", true, false, "128"},
        {"ManualAsTruthValue", R"({"WdrEn":false,"WdrManEn":true,"WdrVal":3})", false, true, "3"},
        {"NumbersAsTruthValues", R"({"WdrEn":1,"WdrManEn":2,"WdrVal":255})", true, true, "255"},
        {"MissingReadsOffAutomaticZero", R"({})", false, false, "0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(cam().setDocument(kDoc, json(row.document)));
        ASSERT_EQ(loadPage(page, cam()), 0);
        // 1186 is the on box, 1107 and 1106 are the manual and automatic radio buttons, and 1187
        // is the value edit. Both radios are checked, so exactly one of them is selected.
        EXPECT_EQ(ctl<QCheckBox>(&page, 1186)->isChecked(), row.enabled);
        EXPECT_EQ(ctl<QRadioButton>(&page, 1107)->isChecked(), row.manual);
        EXPECT_EQ(ctl<QRadioButton>(&page, 1106)->isChecked(), !row.manual);
        EXPECT_EQ(ctl<QLineEdit>(&page, 1187)->text(), row.value);
    }
}

TEST_F(WdrPageTest, OkSendsTheWholeDocumentAndClosesUnlessTheValueIsRefused)
{
    // WdrLevel has no control on the page, yet it must appear in what is sent.
    ASSERT_TRUE(cam().setDocument(kDoc, json(R"({"WdrEn":1,"WdrManEn":false,"WdrVal":128,"WdrLevel":2})")));
    ASSERT_EQ(loadPage(page, cam()), 0);
    // Counts close requests, which tell a refused OK (no close) from an accepted one.
    QSignalSpy closing(&page, &DevicePage::closeRequested);

    // 256, -1, a non-number and an empty edit are each expected to show ValRange and send nothing.
    expectOkRefuses(1187, {"256", "-1", "x", ""}, LangText("WDRSet", "ValRange"), kSet, closing);

    messages.clear();
    ctl<QRadioButton>(&page, 1107)->click();
    ctl<QLineEdit>(&page, 1187)->setText("255");
    ASSERT_EQ(savePage(page), 0);
    // WdrEn came in as 1 and must go out as true. WdrManEn came in as false and must go out as the
    // integer 1, which the two type checks below pin down.
    const Json::Value expected = json(R"({"WdrEn":true,"WdrManEn":1,"WdrVal":255,"WdrLevel":2})");
    const Json::Value sent = lastSent(cam(), kSet, kDoc);
    EXPECT_EQ(sent, expected);
    EXPECT_TRUE(sent["WdrEn"].isBool());
    EXPECT_TRUE(sent["WdrManEn"].isInt() && !sent["WdrManEn"].isBool());
    EXPECT_EQ(closing.size(), 1);
    EXPECT_TRUE(messages.texts().isEmpty());

    ctl<QCheckBox>(&page, 1186)->setChecked(false);
    ctl<QRadioButton>(&page, 1106)->click();
    // With the camera not answering this save, the helper is expected to return -1. Once the
    // camera settles, the Fail message must be the only one shown.
    EXPECT_EQ(saveTimedOut(page, cam(), kSet), -1);
    settle(cam());
    EXPECT_EQ(messages.texts(), QStringList{LangText("DevInfo", "Fail")});
}

} // namespace wdr_page_test
