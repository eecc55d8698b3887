// The FTP page against a real camera: the document into the form, the form into the kept document
// sent back whole as JSON text, the port as the device reads it, and a kept document that never
// follows the page to another device.
#include "DeviceCommands.h"
#include "SettingsPageSupport.h"
#include "settings/CFTPSettingDlg.h"

#include "LangText.h"

#include <QLineEdit>
#include <QPushButton>
#include <climits>
#include <gtest/gtest.h>

using namespace settingstest;

namespace ftp_page_test {

using devicecommands::commandOf;

// The command the FTP page sends on save, compared in every save check below.
constexpr int kSet = commandOf(DeviceCommand::SetFTPSetting);

// The password contains a space and the path contains slashes, to show that both pass through
// unchanged.
Json::Value ftpDocument()
{
    Json::Value ftp;
    ftp["FtpAddr"] = "ftp.example.lan";
    ftp["FtpPort"] = 2121;
    ftp["FtpUser"] = "cam";
    ftp["FtpPasswd"] = "pa ss";
    ftp["FtpPath"] = "/up/load";
    return ftp;
}

// What the camera received: the document as JSON text inside a string, parsed.
Json::Value sentDocument(Camera& camera)
{
    // The FtpCfg.info member of the last set the camera received.
    const Json::Value text = lastSent(camera, kSet, "FtpCfg.info");
    EXPECT_TRUE(text.isString()) << "the document travels as a JSON string";
    if (!text.isString())
        return {};
    // Exactly one newline, and it is the last character: a multi-line form would put one earlier,
    // and a text with none gives npos, which is not size minus one.
    EXPECT_EQ(text.asString().find('\n'), text.asString().size() - 1) << "written compact, on one line";
    Json::Value document;
    // If parsing fails, the result stays null and the comparison that follows fails.
    Json::Reader().parse(text.asString(), document);
    return document;
}

class FtpPageTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SettingsCameras::start(2)); }
    static Camera& cam(int i) { return SettingsCameras::camera(i); }
    // Joins the five FTP fields in order (address, port, user, password, path) with '|', so that
    // one string compares the whole form.
    static QString edits(CFTPSettingDlg& page)
    {
        QStringList texts;
        for (int id : {1220, 1221, 1222, 1223, 1224})
            texts << ctl<QLineEdit>(&page, id)->text();
        return texts.join('|');
    }
    Messages messages;
};

TEST_F(FtpPageTest, TheStoredDocumentFillsTheForm)
{
    struct Case {
        const char* name;
        void (*change)(Json::Value&);
        const char* shown;
    };
    // A missing port or a port stored as a string shows 0; a user or path of the wrong type shows
    // empty.
    const Case cases[] = {
        {"all keys", [](Json::Value&) {}, "ftp.example.lan|2121|cam|pa ss|/up/load"},
        {"no port", [](Json::Value& d) { d.removeMember("FtpPort"); }, "ftp.example.lan|0|cam|pa ss|/up/load"},
        {"wrong types read as missing",
         [](Json::Value& d) {
             d["FtpPort"] = "21";
             d["FtpUser"] = 7;
             d["FtpPath"] = Json::Value(Json::arrayValue);
         },
         "ftp.example.lan|0||pa ss|"},
    };
    // One page is reused for every case, so each load must overwrite the fields of the load
    // before.
    CFTPSettingDlg page;
    for (const Case& c : cases) {
        Json::Value document = ftpDocument();
        c.change(document);
        ASSERT_TRUE(cam(0).setDocument("FtpCfg.info", document));
        ASSERT_EQ(loadPage(page, cam(0)), 0) << c.name;
        EXPECT_EQ(edits(page), QString::fromUtf8(c.shown)) << c.name;
    }
}

TEST_F(FtpPageTest, SaveSendsTheKeptDocumentWithTheEditsAsJsonText)
{
    Json::Value stored = ftpDocument();
    stored["FtpMode"] = "passive"; // a key the page does not show
    ASSERT_TRUE(cam(0).setDocument("FtpCfg.info", stored));
    CFTPSettingDlg page;
    EXPECT_FALSE(ctl<QPushButton>(&page, 1)->isEnabled()) << "nothing to send before the device answered";
    ASSERT_EQ(loadPage(page, cam(0)), 0);
    ctl<QLineEdit>(&page, 1220)->setText("10.1.2.3");
    // A leading space is accepted, and the port is sent as the number 2121.
    ctl<QLineEdit>(&page, 1221)->setText(" 2121");
    // 300 characters are typed, and the expected document holds 259 of them, so the page cuts the
    // password to 259.
    ctl<QLineEdit>(&page, 1223)->setText(QString(300, QLatin1Char('x')));
    ctl<QLineEdit>(&page, 1224)->setText(QString::fromUtf8("/报警/front"));
    ASSERT_EQ(savePage(page), 0);
    EXPECT_EQ(messages.texts(), QStringList{LangText("Common", "Success")});

    // The expected document starts from the stored one, so FtpMode, which the form never shows,
    // must come back.
    Json::Value expected = stored;
    expected["FtpAddr"] = "10.1.2.3";
    expected["FtpPort"] = 2121;
    expected["FtpPasswd"] = std::string(259, 'x');
    expected["FtpPath"] = "/报警/front";
    EXPECT_EQ(sentDocument(cam(0)), expected);
    EXPECT_EQ(cam(0).document("FtpCfg.info"), expected);

    // A second OK without a new load sends the same document with the edits of that moment.
    ctl<QLineEdit>(&page, 1221)->setText("65535");
    ASSERT_EQ(savePage(page), 0);
    expected["FtpPort"] = 65535;
    EXPECT_EQ(sentDocument(cam(0)), expected);
}

TEST_F(FtpPageTest, AnEmptyAddressOrAPortOutsideOneTo65535IsRefusedAndNothingSent)
{
    ASSERT_TRUE(cam(0).setDocument("FtpCfg.info", ftpDocument()));
    CFTPSettingDlg page;
    const QString port = LangText("FTPSet", "FTPPort");
    // A blank address, including one made only of spaces, needs the Required text; every bad port
    // gets the range text for 1 to 65535.
    expectRefused(page, cam(0), kSet,
                  {
                      {1220, "", refusal("Required", LangText("FTPSet", "FTPAddr"))},
                      {1220, "   ", refusal("Required", LangText("FTPSet", "FTPAddr"))},
                      {1221, "70000", rangeRefusal(port, 1, 65535)},
                      {1221, "0", rangeRefusal(port, 1, 65535)},
                      {1221, "-21", rangeRefusal(port, 1, 65535)},
                      {1221, "21abc", rangeRefusal(port, 1, 65535)},
                      {1221, "", rangeRefusal(port, 1, 65535)},
                  },
                  messages);

    ASSERT_EQ(loadPage(page, cam(0)), 0);
    // 1, the lowest port accepted, is sent as a number.
    ctl<QLineEdit>(&page, 1221)->setText("1");
    ASSERT_EQ(savePage(page), 0);
    EXPECT_EQ(sentDocument(cam(0))["FtpPort"], 1);
}

TEST_F(FtpPageTest, TheKeptDocumentStaysWithItsDevice)
{
    Json::Value a = ftpDocument();
    a["FtpMode"] = "passive";
    ASSERT_TRUE(cam(0).setDocument("FtpCfg.info", a));
    ASSERT_TRUE(cam(1).setDocument("FtpCfg.info", ftpDocument()));
    CFTPSettingDlg page;
    // Loading camera 1 after camera 0 must replace the kept document.
    ASSERT_EQ(loadPage(page, cam(0)), 0);
    ASSERT_EQ(loadPage(page, cam(1)), 0);
    ASSERT_EQ(savePage(page), 0);
    // camera 1's document comes back without camera 0's FtpMode member.
    EXPECT_EQ(sentDocument(cam(1)), ftpDocument()) << "device A's keys must not reach device B";
}

TEST(FtpPort, ReadsTheLeadingNumberOfTheText)
{
    // Leading spaces and tabs are skipped, then one sign, then the digits up to the first
    // non-digit; a value out of range stops at INT_MAX or INT_MIN. For example, "\t 8 21" gives 8
    // and "-99999999999" gives INT_MIN.
    const std::pair<const char*, int> cases[] = {
        {"21", 21},           {"21abc", 21},   {"", 0},       {"abc", 0},           {"  +990", 990},
        {"-5", -5},           {"\t 8 21", 8},  {"+", 0},      {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
        {"2147483647", INT_MAX},
    };
    for (const auto& [text, port] : cases)
        EXPECT_EQ(CFTPSettingDlg::PortFromText(QString::fromUtf8(text)), port) << '"' << text << '"';
}

} // namespace ftp_page_test
