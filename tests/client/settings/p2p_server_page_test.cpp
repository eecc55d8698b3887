// The device P2P server page against a camera: the code of "P2pSerCfg.info" into the field, the
// bare code out (the SDK builds the document), an empty code refused, and the outcome told.
#include "DeviceCommands.h"
#include "SettingsPageSupport.h"
#include "settings/CSetDevServerDlg.h"

#include "LangText.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace settingstest;

namespace p2p_server_page_test {

using devicecommands::commandOf;

// The command number that sends the code, used both to look up the last document sent and to make
// the camera decline it.
constexpr int kSet = commandOf(DeviceCommand::SetP2PServer);
constexpr const char* kDoc = "P2pSerCfg.info";

// The page is a CSetDevServerDlg against one camera, and code() reads the text of field 1229.
class P2PServerPageTest : public OneCameraPageTest<CSetDevServerDlg> {
protected:
    QString code() { return ctl<QLineEdit>(&page, 1229)->text(); }
};

// The rows run in order on the same page. An unusable reply makes loadPage return
// DevicePage::kUnusableReply and leaves the field showing the previous row's code.
TEST_F(P2PServerPageTest, TheCamerasCodeFillsTheField)
{
    struct Row {
        const char* name;
        const char* document;
        int loaded;
        const char* shown;
    };
    const Row rows[] = {
        {"Code", R"({"P2pSerCode":"EBGBEMBMKGJMGAJP","Md5Chk":"X"})", 0, "EBGBEMBMKGJMGAJP"},
        {"NotAnObjectChangesNothing", R"("EBGB")", DevicePage::kUnusableReply, "EBGBEMBMKGJMGAJP"},
        {"EmptyCodeEmptiesTheField", R"({"P2pSerCode":""})", 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(cam().setDocument(kDoc, json(row.document)));
        EXPECT_EQ(loadPage(page, cam()), row.loaded);
        EXPECT_EQ(code(), row.shown);
    }
    // A code longer than the device keeps is cut to what it keeps.
    ASSERT_TRUE(cam().setDocument(kDoc, json(("{\"P2pSerCode\":\"" + std::string(300, 'A') + "\"}").c_str())));
    ASSERT_EQ(loadPage(page, cam()), 0);
    // 300 characters stored on the camera come back as 259 in the field.
    EXPECT_EQ(code().size(), 259);
}

TEST_F(P2PServerPageTest, OkSendsTheBareCodeRefusesAnEmptyOneAndTellsTheOutcome)
{
    ASSERT_TRUE(cam().setDocument(kDoc, json(R"({"P2pSerCode":"OLD"})")));
    ASSERT_EQ(loadPage(page, cam()), 0);
    // The spy is made before any press so that every close request is counted. It ends at one,
    // from the successful save alone.
    QSignalSpy closing(&page, &DevicePage::closeRequested);

    // Both an empty text and a blank-only text are given to expectOkRefuses, together with the
    // P2PServer "Empty" message, the set command and the close spy.
    expectOkRefuses(1229, {"", "   "}, LangText("P2PServer", "Empty"), kSet, closing);

    messages.clear();
    ctl<QLineEdit>(&page, 1229)->setText("PPCSNEWCODE-42");
    ASSERT_EQ(savePage(page), 0);
    const Json::Value sent = lastSent(cam(), kSet, kDoc);
    EXPECT_EQ(sent["P2pSerCode"], "PPCSNEWCODE-42");
    // Only the code is entered, yet the sent document carries a 32-character Md5Chk.
    EXPECT_EQ(sent["Md5Chk"].asString().size(), 32u) << "the SDK signs the code";
    EXPECT_EQ(cam().document(kDoc)["P2pSerCode"], "PPCSNEWCODE-42");
    EXPECT_EQ(closing.size(), 1);
    EXPECT_EQ(messages.texts(), QStringList{LangText("Common", "Success")});

    messages.clear();
    cam().decline({kSet});
    EXPECT_NE(savePage(page), 0);
    // The failure message can arrive after savePage returns, so the camera is settled before the
    // messages are read.
    settle(cam());
    EXPECT_EQ(messages.texts(), QStringList{LangText("Common", "Fail")});
}

} // namespace p2p_server_page_test
