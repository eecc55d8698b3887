// The page seam against real cameras: what a load fills, what a save sends, how each failure is
// told, and the answers that must change nothing (an older load, another device, a closed page).
// The wired network page stands for every page here.
#include "DeviceCommands.h"
#include "SettingsPageSupport.h"
#include "settings/CFTPSettingDlg.h"
#include "settings/CProImageSetDlg.h"
#include "settings/CSetDevServerDlg.h"
#include "settings/DevAllProView.h"
#include "settings/DevicePage.h"
#include "settings/DevicePages.h"
#include "settings/FieldChecks.h"
#include "settings/ProAlarmSetDlg.h"
#include "settings/ProImgNoiseDlg.h"
#include "settings/ProImgWDRDlg.h"
#include "settings/ProNetCfgDlg.h"
#include "settings/ProWirelessDlg.h"

#include "LangText.h"
#include "libLumora.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <typeinfo>

using namespace settingstest;

namespace device_page_test {

using devicecommands::commandOf;

Json::Value ethDocument(const char* ip, bool dhcp)
{
    Json::Value eth;
    eth["DhcpEnble"] = dhcp;
    eth["IP"] = ip;
    eth["Netmask"] = "255.255.255.0";
    eth["Getway"] = "192.168.1.1";
    eth["DNS1"] = "8.8.8.8";
    eth["DNS2"] = "";
    eth["Mac"] = "00:11:22:33:44:55"; // a key the page does not show
    return eth;
}

// Fixture for the network-page tests: two cameras are shared by every test here, and SetUp undoes
// the fault modes a previous test may have left on them.
class DevicePageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SettingsCameras::start(2); } // checked in SetUp
    void SetUp() override
    {
        // SetUpTestSuite cannot fail a test, so the start is asserted again here and stops each
        // test before it touches a camera that is not there.
        ASSERT_TRUE(SettingsCameras::start(2));
        // An empty list turns a fault mode off, as the tests below rely on after muting or
        // garbling one command; mute, garble and decline are reset here, while refuse and defer
        // are not.
        for (int i = 0; i < 2; ++i) {
            cam(i).mute({});
            cam(i).garble({});
            cam(i).decline({});
        }
    }
    static Camera& cam(int i) { return SettingsCameras::camera(i); }
    // Collects the texts the page shows to the user, so a test can require one exact message, or
    // none.
    Messages messages;
};

TEST_F(DevicePageTest, LoadFillsTheFormAndSaveSendsWhatItShows)
{
    ASSERT_TRUE(cam(0).setDocument("NetWork.Eth", ethDocument("10.0.0.7", true)));
    ProNetCfgDlg page;
    // Control 1 is the page's OK button; it stays disabled until a load has succeeded.
    auto* ok = ctl<QPushButton>(&page, 1);
    EXPECT_FALSE(ok->isEnabled()) << "nothing to send before the device answered";
    // loadPage gives the page's load result; 0 means the camera answered and the form was filled.
    ASSERT_EQ(loadPage(page, cam(0)), 0);
    EXPECT_TRUE(ok->isEnabled());
    // The expectations here show which control is which: 1007 is the DHCP box, 1006 the address
    // and 1011 the gateway.
    EXPECT_TRUE(ctl<QCheckBox>(&page, 1007)->isChecked());
    EXPECT_EQ(ctl<QLineEdit>(&page, 1006)->text(), "10.0.0.7");
    EXPECT_EQ(ctl<QLineEdit>(&page, 1011)->text(), "192.168.1.1");

    // Three edits: DHCP off, a new address, and DNS2 (1013) cleared, which keeps the empty value
    // the camera already had.
    ctl<QCheckBox>(&page, 1007)->setChecked(false);
    ctl<QLineEdit>(&page, 1006)->setText("10.0.0.9");
    ctl<QLineEdit>(&page, 1013)->clear();
    ASSERT_EQ(savePage(page), 0);
    // A successful save shows exactly one text, the success message, and nothing else.
    EXPECT_EQ(messages.texts(), QStringList{LangText("Common", "Success")});

    Json::Value expected;
    expected["DhcpEnble"] = false;
    expected["IP"] = "10.0.0.9";
    expected["Netmask"] = "255.255.255.0";
    expected["Getway"] = "192.168.1.1";
    expected["DNS1"] = "8.8.8.8";
    expected["DNS2"] = "";
    expected["Mac"] = "00:11:22:33:44:55";
    EXPECT_EQ(lastSent(cam(0), commandOf(DeviceCommand::SetNetworkEth), "NetWork.Eth"), expected)
        << "the camera's document goes back whole, with the page's six keys changed";
    // The camera stored what it received, including the Mac member that the form never held.
    EXPECT_EQ(cam(0).document("NetWork.Eth")["IP"].asString(), "10.0.0.9");
    EXPECT_EQ(cam(0).document("NetWork.Eth")["Mac"].asString(), "00:11:22:33:44:55");
}

TEST(FieldChecks, EachCheckTakesWhatADeviceCanUseAndNothingElse)
{
    struct Case {
        const char* check;
        const char* text;
        bool good;
    };
    // These cases fix the rules. An address refuses a leading zero, outer spaces and octets above
    // 255. A mask needs contiguous ones and not all zeros. A port trims spaces but refuses a sign
    // and overflow. An SSID may have up to 32 UTF-8 bytes: each character of 仓库监控 takes three
    // bytes, so twelve of them make 36. A WPA key has 8 to 63 characters or 64 hex digits. A WEP
    // key has 5 characters or 10 hex digits.
    const Case cases[] = {
        {"address", "192.168.1.10", true},  {"address", "0.0.0.0", true},      {"address", "255.255.255.255", true},
        {"address", "300.1.1.1", false},    {"address", "", false},             {"address", "1.2.3", false},
        {"address", "1.2.3.4.5", false},    {"address", "1.2.3.", false},       {"address", " 1.2.3.4", false},
        {"address", "01.2.3.4", false},     {"address", "1.2.3.-4", false},     {"address", "1.2.3.4x", false},
        {"address", "a.b.c.d", false},      {"address", "1..3.4", false},       {"address", "1.2.3.1000", false},
        {"mask", "255.255.255.0", true},    {"mask", "255.255.240.0", true},    {"mask", "255.255.255.255", true},
        {"mask", "128.0.0.0", true},        {"mask", "0.0.0.0", false},         {"mask", "255.0.255.0", false},
        {"mask", "255.255.255.1", false},   {"mask", "abc", false},             {"mask", "", false},
        {"port", "1", true},                {"port", "65535", true},            {"port", " 21 ", true},
        {"port", "0", false},               {"port", "65536", false},           {"port", "70000", false},
        {"port", "21abc", false},           {"port", "-21", false},             {"port", "", false},
        {"port", "+21", false},             {"port", "99999999999999999999", false},
        {"0..10", "0", true},               {"0..10", "10", true},              {"0..10", "-0", true},
        {"0..10", "11", false},             {"0..10", "-1", false},             {"0..10", "1.5", false},
        {"0..10", "", false},               {"0..10", "1 0", false},
        {"ssid", "Office", true},           {"ssid", "仓库监控", true},          {"ssid", "", false},
        {"ssid", "0123456789abcdef0123456789abcdef", true},                     {"ssid", "0123456789abcdef0123456789abcdefX", false},
        {"ssid", "仓库监控仓库监控仓库监控", false}, // 36 bytes
        {"WPA2-PSK", "12345678", true},     {"WPA2-PSK", "1234567", false},     {"WPA2-PSK", "", false},
        {"WPA/WPA2-PSK", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde", true}, // 63
        {"WPA2-PSK", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},     // 64 hex
        {"WPA2-PSK", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdeX", false},
        {"WPA2-PSK", "passwörter", false},  {"WEP", "abcde", true},             {"WEP", "0123456789", true},
        {"WEP", "abcdef", false},           {"WEP", "012345678x", false},       {"NONE", "", true},
        {"", "", true},
    };
    // Converting from UTF-8 lets the multibyte SSIDs reach the check as their real characters.
    for (const Case& c : cases) {
        const QString check = QString::fromUtf8(c.check);
        const QString text = QString::fromUtf8(c.text);
        bool good = false;
        if (check == "address")
            good = IsDottedIPv4(text);
        else if (check == "mask")
            good = IsNetmask(text);
        else if (check == "port")
            good = IsPort(text);
        else if (check == "0..10")
            good = IsWholeNumberIn(text, 0, 10);
        else if (check == "ssid")
            good = IsSsid(text);
        else
            good = IsWifiPassword(check, text);
        // The message names the check and the text, so the one failing row among many can be
        // found.
        EXPECT_EQ(good, c.good) << c.check << " \"" << c.text << "\"";
    }
    // Even with no encryption, a key of 65 characters is refused.
    EXPECT_FALSE(IsWifiPassword(QStringLiteral("NONE"), QString(65, QLatin1Char('p'))));
}

TEST_F(DevicePageTest, AddressesThatCannotWorkAreRefusedUnlessDhcpIsOn)
{
    // DHCP is off in the stored document, so the address fields are checked.
    ASSERT_TRUE(cam(0).setDocument("NetWork.Eth", ethDocument("10.0.0.7", false)));
    ProNetCfgDlg page;
    const QString ip = LangText("NetSet", "IPAddr");
    const QString mask = LangText("NetSet", "Mask");
    const QString gateway = LangText("NetSet", "Gateway");
    // Each row types one text into one field (1006 address, 1009 mask, 1011 gateway, 1012 DNS1,
    // 1013 DNS2) and expects that refusal, worded with the field's label. The two name servers are
    // named by the literal texts DNS1 and DNS2, while the other fields use the language table.
    expectRefused(page, cam(0), commandOf(DeviceCommand::SetNetworkEth),
                  {
                      {1006, "", refusal("BadAddress", ip)},
                      {1006, "300.1.1.1", refusal("BadAddress", ip)},
                      {1006, "10.0.0", refusal("BadAddress", ip)},
                      {1009, "abc", refusal("BadMask", mask)},
                      {1009, "255.0.255.0", refusal("BadMask", mask)},
                      {1009, "", refusal("BadMask", mask)},
                      {1011, "", refusal("BadAddress", gateway)},
                      {1011, "192.168.1", refusal("BadAddress", gateway)},
                      {1012, "dns.example", refusal("BadAddress", "DNS1")},
                      {1013, "8.8.8", refusal("BadAddress", "DNS2")},
                  },
                  messages);

    // An empty second name server is allowed; with DHCP on no address is looked at.
    ASSERT_EQ(loadPage(page, cam(0)), 0);
    // IsDottedIPv4 refuses an empty text, so the page must exempt an empty second name server on
    // its own.
    ctl<QLineEdit>(&page, 1013)->clear();
    ASSERT_EQ(savePage(page), 0);
    EXPECT_EQ(lastSent(cam(0), commandOf(DeviceCommand::SetNetworkEth), "NetWork.Eth")["DNS2"], "");
    // With DHCP switched on, an empty address and a mask of "abc" pass, and the mask is sent
    // exactly as typed.
    ctl<QCheckBox>(&page, 1007)->setChecked(true);
    ctl<QLineEdit>(&page, 1006)->clear();
    ctl<QLineEdit>(&page, 1009)->setText("abc");
    ASSERT_EQ(savePage(page), 0);
    EXPECT_EQ(lastSent(cam(0), commandOf(DeviceCommand::SetNetworkEth), "NetWork.Eth")["Netmask"], "abc");
}

TEST_F(DevicePageTest, ValuesTheCameraReportedAreSentAsTheyStandWhenLeftAlone)
{
    // Each page's checks refuse these values when typed; the camera's own go back untouched.
    struct Row {
        // Names the row in SCOPED_TRACE, so a failure shows which page broke.
        const char* name;
        // Builds a new page for each row, so that pages of different types can sit in one array.
        std::function<std::unique_ptr<DevicePage>()> make;
        DeviceCommand set;
        const char* document;
        const char* stored;
        // Each inner vector is a key path from the top of the document down, for example
        // PolicyInfo, SnapInfo, PictureNum.
        std::vector<std::vector<const char*>> kept; // paths of members sent as stored
    };
    // The null pointer only carries a type; the lambda returns a factory that creates that page
    // type behind a DevicePage pointer.
    auto make = [](auto* tag) {
        using Page = std::remove_pointer_t<decltype(tag)>;
        return [] { return std::unique_ptr<DevicePage>(new Page); };
    };
    // Each stored value is one the page's own checks refuse when typed. For example, the Wi-Fi
    // password "short" has five characters, fewer than the eight that IsWifiPassword needs for
    // WPA2-PSK, and FtpPort 0 lies outside 1 to 65535.
    const Row rows[] = {
        {"wired network", make((ProNetCfgDlg*)nullptr), DeviceCommand::SetNetworkEth, "NetWork.Eth",
         R"({"DhcpEnble":false,"IP":"","Netmask":"255.0.255.0","Getway":"192.168.1","DNS1":"dns.example","DNS2":"8.8"})",
         {{"IP"}, {"Netmask"}, {"Getway"}, {"DNS1"}, {"DNS2"}}},
        {"noise reduction", make((ProImgNoiseDlg*)nullptr), DeviceCommand::SetDecNoise, "IspDenoise.info",
         R"({"En2DEntiNoise":true,"En3DEntiNoise":true,"Val3D":-5})", {{"Val3D"}}},
        {"wide dynamic range", make((ProImgWDRDlg*)nullptr), DeviceCommand::SetWDR, "IspWdr.info",
         R"({"WdrEn":true,"WdrManEn":true,"WdrVal":300})", {{"WdrVal"}}},
        {"day and night", make((CProImageSetDlg*)nullptr), DeviceCommand::SetPicColor, "IspPicColor.info",
         R"({"Type":0,"SwitchLevel":300,"SwitchTime":-1,"TimerOpera":0})", {{"SwitchLevel"}, {"SwitchTime"}}},
        {"alarm", make((ProAlarmSetDlg*)nullptr), DeviceCommand::SetAlarmSetting, "Alarm.MoveAlarm",
         R"({"PolicyInfo":{"RecordInfo":{"RecordTime":-1},"SnapInfo":{"PictureNum":12,"Sec":5000,"Msec":1000}}})",
         {{"PolicyInfo", "RecordInfo", "RecordTime"}, {"PolicyInfo", "SnapInfo", "PictureNum"}, {"PolicyInfo", "SnapInfo", "Sec"},
          {"PolicyInfo", "SnapInfo", "Msec"}}},
        {"FTP", make((CFTPSettingDlg*)nullptr), DeviceCommand::SetFTPSetting, "FtpCfg.info",
         R"({"FtpAddr":"","FtpPort":0,"FtpUser":"","FtpPasswd":"","FtpPath":""})", {{"FtpAddr"}, {"FtpPort"}}},
        {"Wi-Fi", make((ProWirelessDlg*)nullptr), DeviceCommand::SetWirelessEth, "NetWork.Wireless",
         R"({"WirelessEnable":true,"SSID":"","Password":"short","EncType":"WPA2-PSK","DhcpEnble":true})",
         {{"SSID"}, {"Password"}}},
        {"P2P server", make((CSetDevServerDlg*)nullptr), DeviceCommand::SetP2PServer, "P2pSerCfg.info",
         R"({"P2pSerCode":""})", {{"P2pSerCode"}}},
    };
    // Follows a key path without creating members: a missing key reads as null through the const
    // operator[], and a step into a value that is not an object yields null instead of being
    // indexed.
    auto member = [](const Json::Value& root, const std::vector<const char*>& path) {
        const Json::Value* v = &root;
        for (const char* key : path)
            v = v->isObject() ? &(*v)[key] : &Json::Value::nullSingleton();
        return *v;
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The same parsed value is both stored on the camera and compared with what was sent.
        const Json::Value stored = json(r.stored);
        ASSERT_TRUE(cam(0).setDocument(r.document, stored));
        std::unique_ptr<DevicePage> page = r.make();
        ASSERT_EQ(loadPage(*page, cam(0)), 0);
        // Cleared so that, if the save fails, the assertion message shows only this save's texts.
        messages.clear();
        // Counting before and after proves that this one save sent exactly one set command.
        const size_t before = sentCount(cam(0), commandOf(r.set));
        ASSERT_EQ(savePage(*page, 1, 5000), 0) << messages.texts().join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(sentCount(cam(0), commandOf(r.set)), before + 1);
        Json::Value sent = lastSent(cam(0), commandOf(r.set), r.document);
        if (sent.isString()) // a page that sends its document as JSON text inside a string
            sent = json(sent.asCString());
        // The message names the last key of the path, which tells apart members of the same row.
        for (const auto& path : r.kept)
            EXPECT_EQ(member(sent, path), member(stored, path)) << path.back();
    }
}

TEST_F(DevicePageTest, TypeErrorsInTheReplyReadAsMissing)
{
    Json::Value eth = ethDocument("10.0.0.8", true);
    // Three members get the wrong JSON type: a string for a bool, a number for a string, and an
    // array for a string.
    eth["DhcpEnble"] = "yes";
    eth["IP"] = 17;
    eth["Netmask"] = Json::Value(Json::arrayValue);
    ASSERT_TRUE(cam(0).setDocument("NetWork.Eth", eth));
    ProNetCfgDlg page;
    ASSERT_EQ(loadPage(page, cam(0)), 0);
    // "yes" is not read as true, 17 is not shown as "17", and the array becomes an empty field.
    EXPECT_FALSE(ctl<QCheckBox>(&page, 1007)->isChecked());
    EXPECT_EQ(ctl<QLineEdit>(&page, 1006)->text(), "");
    EXPECT_EQ(ctl<QLineEdit>(&page, 1009)->text(), "");
    // The gateway still fills the form, so one mistyped member does not spoil the others.
    EXPECT_EQ(ctl<QLineEdit>(&page, 1011)->text(), "192.168.1.1");
}

// Each way a set can fail is told with the failure text, once, and nothing else.
struct SetFailure {
    const char* name;
    // Puts the camera into one failure mode for the set command only, after the load has already
    // succeeded.
    void (*arrange)(Camera&);
    bool expire; // the failure is a time-out
};

// Runs the same test once for each SetFailure value listed below, on top of the usual camera
// fixture.
class SetFailures : public DevicePageTest, public ::testing::WithParamInterface<SetFailure> {};

TEST_P(SetFailures, ShowTheFailureTextOnce)
{
    ASSERT_TRUE(cam(0).setDocument("NetWork.Eth", ethDocument("10.0.0.9", false)));
    ProNetCfgDlg page;
    ASSERT_EQ(loadPage(page, cam(0)), 0);
    // The fault is arranged only after the load, so it is the set that fails and not the get.
    GetParam().arrange(cam(0));
    // Records every saved signal; its first argument is the save result.
    QSignalSpy saved(&page, &DevicePage::saved);
    // Clicking OK goes through the page's own button path instead of the savePage helper.
    ctl<QPushButton>(&page, 1)->click();
    if (GetParam().expire) {
        // The set must reach the muted camera first; expireRequests then makes it fail now instead
        // of after the full time-out.
        ASSERT_TRUE(frametest::qtWaitUntil([&] { return sentCount(cam(0), commandOf(DeviceCommand::SetNetworkEth)) > 0; }));
        expireRequests();
    }
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return !saved.isEmpty(); }));
    // Any failure gives a non-zero result.
    EXPECT_NE(saved.at(0).at(0).toInt(), 0);
    settle(cam(0)); // a second answer would have come by now
    // Each of the four kinds is shown as the same single failure text, and the page emits saved
    // only once.
    EXPECT_EQ(messages.texts(), QStringList{LangText("Common", "Fail")});
    EXPECT_EQ(saved.size(), 1);
}

// The four modes are declined, refused, an answer that is not JSON, and no answer at all; the name
// becomes the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SetFailures,
    ::testing::Values(SetFailure{"Declined", [](Camera& c) { c.decline({commandOf(DeviceCommand::SetNetworkEth)}); }, false},
                      SetFailure{"Refused", [](Camera& c) { c.refuse({commandOf(DeviceCommand::SetNetworkEth)}); }, false},
                      SetFailure{"NotJson", [](Camera& c) { c.garble({commandOf(DeviceCommand::SetNetworkEth)}); }, false},
                      SetFailure{"TimedOut", [](Camera& c) { c.mute({commandOf(DeviceCommand::SetNetworkEth)}); }, true}),
    [](const ::testing::TestParamInfo<SetFailure>& param) { return std::string(param.param.name); });

TEST_F(DevicePageTest, ASetToADeviceThatLeftIsToldAsAFailure)
{
    ASSERT_TRUE(cam(0).setDocument("NetWork.Eth", ethDocument("10.0.0.10", false)));
    ProNetCfgDlg page;
    ASSERT_EQ(loadPage(page, cam(0)), 0);
    // After logout the camera is no longer reachable through the SDK for this uid.
    LogoutDev(cam(0).uid());
    EXPECT_EQ(savePage(page), -11);
    EXPECT_EQ(messages.texts(), QStringList{LangText("Common", "Fail")});
    // Back for the other tests.
    auto result = std::make_shared<std::atomic<int>>(1);
    LoginDev(cam(0).uid(), "pw", [result](int, int status, std::string, std::string, char*, int) { result->store(status); });
    // Logging in again may take long, so the wait allows 60 seconds.
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return result->load() == 0; }, 60000));
}

TEST_F(DevicePageTest, FailedLoadsChangeNothingAndKeepSendingClosed)
{
    ProNetCfgDlg page;
    // Text typed before any load must survive every failed load below.
    ctl<QLineEdit>(&page, 1006)->setText("typed before");
    cam(0).garble({commandOf(DeviceCommand::GetNetworkEth)});
    // An answer that does not parse is reported as kUnusableReply.
    EXPECT_EQ(loadPage(page, cam(0)), DevicePage::kUnusableReply);
    cam(0).garble({});
    // The garble mode is removed and the camera then stops answering the get, which turns the next
    // load into a time-out.
    cam(0).mute({commandOf(DeviceCommand::GetNetworkEth)});
    QSignalSpy loaded(&page, &DevicePage::loaded);
    page.load(SettingsCameras::uid(0)); // same device: a new generation
    // At least two gets: one from the garbled load above, one from this load.
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return sentCount(cam(0), commandOf(DeviceCommand::GetNetworkEth)) >= 2; }));
    expireRequests();
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return !loaded.isEmpty(); }));
    // A load that timed out reports -1.
    EXPECT_EQ(loaded.at(0).at(0).toInt(), -1);
    // A uid that is not logged in fails at once with -11.
    EXPECT_EQ(loadPage(page, QStringLiteral("NOT-LOGGED-IN")), -11);
    EXPECT_EQ(ctl<QLineEdit>(&page, 1006)->text(), "typed before");
    // After only failed loads, OK stays disabled, because nothing has been kept to send.
    EXPECT_FALSE(ctl<QPushButton>(&page, 1)->isEnabled());
    EXPECT_TRUE(messages.texts().isEmpty()) << "a failed load is not told";
}

TEST_F(DevicePageTest, OnlyTheLatestLoadOfTheShownDeviceFillsThePage)
{
    ASSERT_TRUE(cam(0).setDocument("NetWork.Eth", ethDocument("10.0.0.1", false)));
    ASSERT_TRUE(cam(1).setDocument("NetWork.Eth", ethDocument("10.0.0.2", false)));
    ProNetCfgDlg page;
    QSignalSpy loaded(&page, &DevicePage::loaded);
    // Device A's answer is still on its way when the page moves to device B.
    page.load(SettingsCameras::uid(0));
    page.load(SettingsCameras::uid(1));
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return !loaded.isEmpty(); }));
    // Waiting until A has received its get, then settling, makes sure A's answer has really
    // arrived and was dropped.
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return sentCount(cam(0), commandOf(DeviceCommand::GetNetworkEth)) > 0; }));
    settle(cam(0)); // A's answer has come and must have been dropped
    // Only B's load is reported, and the page holds B's address.
    EXPECT_EQ(loaded.size(), 1);
    EXPECT_EQ(ctl<QLineEdit>(&page, 1006)->text(), "10.0.0.2");

    // A page closed while its answer travels stays as it was.
    ASSERT_TRUE(cam(1).setDocument("NetWork.Eth", ethDocument("10.0.0.3", false)));
    loaded.clear();
    page.load(SettingsCameras::uid(1));
    // Cancelled right after the load, before the answer can arrive.
    page.cancelPending();
    settle(cam(1));
    EXPECT_TRUE(loaded.isEmpty());
    EXPECT_EQ(ctl<QLineEdit>(&page, 1006)->text(), "10.0.0.2");
}

TEST_F(DevicePageTest, AnotherDeviceClosesSendingUntilItAnswers)
{
    ASSERT_TRUE(cam(0).setDocument("NetWork.Eth", ethDocument("10.0.1.1", false)));
    ProNetCfgDlg page;
    ASSERT_EQ(loadPage(page, cam(0)), 0);
    // Camera 1 does not answer, so the page stays between devices.
    cam(1).mute({commandOf(DeviceCommand::GetNetworkEth)});
    page.load(SettingsCameras::uid(1));
    EXPECT_FALSE(ctl<QPushButton>(&page, 1)->isEnabled()) << "device A's values must not go to device B";
    // Camera 0's document is dropped as soon as the page moves, not when camera 1 answers.
    EXPECT_TRUE(page.keptDocument().isNull());
    const size_t before = sentCount(cam(1), commandOf(DeviceCommand::SetNetworkEth));
    // A save while waiting sends nothing to camera 1, since the count stays the same.
    page.save();
    settle(cam(1));
    EXPECT_EQ(sentCount(cam(1), commandOf(DeviceCommand::SetNetworkEth)), before);
}

// One camera's values never pass for another's: on a camera change the form greys until the new
// camera answers, and a load that fails says why under the page (did not answer; offline).
TEST_F(DevicePageTest, AnotherCameraGreysTheFormAndAFailedLoadSaysWhy)
{
    constexpr int kGet = commandOf(DeviceCommand::GetNetworkEth);
    ASSERT_TRUE(cam(0).setDocument("NetWork.Eth", ethDocument("10.0.2.1", false)));
    // The dialog wraps the page and adds a status label under it.
    DevicePageDialog dialog(new ProNetCfgDlg);
    DevicePage* page = dialog.page();
    // The status label is found by its object name; the test cannot go on without it.
    auto* status = dialog.findChild<QLabel*>(QStringLiteral("DevicePageStatus"));
    ASSERT_NE(status, nullptr);
    ASSERT_EQ(loadPage(*page, cam(0)), 0);
    EXPECT_TRUE(page->isEnabled());
    // After a successful load, the status is hidden.
    EXPECT_FALSE(status->isVisibleTo(&dialog));

    cam(1).mute({kGet});
    const size_t before = sentCount(cam(1), kGet);
    QSignalSpy loaded(page, &DevicePage::loaded);
    page->load(SettingsCameras::uid(1));
    // The page greys as soon as the load to another camera starts, before any answer.
    EXPECT_FALSE(page->isEnabled()) << "camera 0's values under camera 1's name";
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return sentCount(cam(1), kGet) > before; }));
    expireRequests();
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return !loaded.isEmpty(); }));
    // takeFirst empties the spy, so the next isEmpty wait only sees the next load.
    EXPECT_EQ(loaded.takeFirst().at(0).toInt(), -1);
    EXPECT_FALSE(page->isEnabled());
    // A time-out stays greyed and says that the camera did not answer, both from the page and on
    // the label.
    EXPECT_EQ(page->statusText(), LangText("Common", "DevNoAnswer"));
    EXPECT_TRUE(status->isVisibleTo(&dialog));
    EXPECT_EQ(status->text(), LangText("Common", "DevNoAnswer"));
    // Unmuted, so camera 1 answers again in later tests.
    cam(1).mute({});

    // A camera that is not online is told at once.
    page->load(QStringLiteral("NOSUCHCAMERA0001"));
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return !loaded.isEmpty(); }));
    // An unknown uid reports -11 and shows the offline text.
    EXPECT_EQ(loaded.takeFirst().at(0).toInt(), -11);
    EXPECT_EQ(status->text(), LangText("Common", "DevOffline"));

    // A camera that answers: its values, usable, and nothing more to say.
    ASSERT_EQ(loadPage(*page, cam(0)), 0);
    EXPECT_TRUE(page->isEnabled());
    EXPECT_TRUE(page->statusText().isEmpty());
    EXPECT_FALSE(status->isVisibleTo(&dialog));
    EXPECT_FALSE(LangText("Common", "DevOffline").isEmpty());
}

// While the page waits for another camera, the last camera's values are hidden under the new
// camera's name and "waiting for the camera"; its own values uncover the form.
TEST_F(DevicePageTest, WhileWaitingForAnotherCameraItsNameCoversTheLastOnesValues)
{
    constexpr int kGet = commandOf(DeviceCommand::GetNetworkEth);
    ASSERT_TRUE(cam(0).setDocument("NetWork.Eth", ethDocument("10.0.3.1", false)));
    ASSERT_TRUE(cam(1).setDocument("NetWork.Eth", ethDocument("10.0.3.2", false)));
    DevicePageDialog dialog(new ProNetCfgDlg);
    DevicePage* page = dialog.page();
    // The dialog is shown because covered() tests isVisible, which needs a shown window.
    dialog.show();
    ASSERT_EQ(loadPage(*page, cam(0)), 0);
    // Returns the waiting label only if it exists, is visible and fills the whole page; otherwise
    // it returns null.
    auto covered = [&] {
        auto* waiting = page->findChild<QLabel*>(QStringLiteral("DevicePageWaiting"));
        return waiting != nullptr && waiting->isVisible() && waiting->geometry() == page->rect() ? waiting : nullptr;
    };
    EXPECT_EQ(covered(), nullptr);

    cam(1).defer({kGet});
    const size_t before = sentCount(cam(1), kGet);
    page->load(SettingsCameras::uid(1));
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return sentCount(cam(1), kGet) > before; }));
    QLabel* waiting = covered();
    ASSERT_NE(waiting, nullptr) << "camera 0's values shown while camera 1 is asked";
    // The waiting text is the language entry with the new camera's uid filled in, and the next
    // check requires that the uid really appears in it.
    EXPECT_EQ(waiting->text(), LangText("Common", "Waiting").arg(SettingsCameras::uid(1)));
    EXPECT_TRUE(waiting->text().contains(SettingsCameras::uid(1)));

    QSignalSpy loaded(page, &DevicePage::loaded);
    ASSERT_TRUE(cam(1).defer({}));
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return !loaded.isEmpty(); }));
    // The released answer loads with 0, removes the cover and fills the form with camera 1's
    // address.
    EXPECT_EQ(loaded.takeFirst().at(0).toInt(), 0);
    EXPECT_EQ(covered(), nullptr);
    EXPECT_EQ(ctl<QLineEdit>(page, 1006)->text(), "10.0.3.2");
}

// A shown page whose camera was offline fills by itself once the camera is back.
TEST_F(DevicePageTest, APageOfAnOfflineCameraLoadsByItselfWhenItReturns)
{
    // Shortens the page's offline retry to 100 ms and, on leaving the scope, restores the previous
    // value, including when an ASSERT returns early.
    struct RetryAgain {
        int previous = DevicePage::setOfflineRetryMs(100);
        ~RetryAgain() { DevicePage::setOfflineRetryMs(previous); }
    } retry;
    // A camera the SDK has no link to: the page finds it offline.
    Camera camera(frametest::uniqueUid("SETBACK"), "pw");
    ASSERT_TRUE(camera.start());
    ASSERT_TRUE(camera.setDocument("NetWork.Eth", ethDocument("10.0.4.2", false)));
    DevicePageDialog dialog(new ProNetCfgDlg);
    DevicePage* page = dialog.page();
    dialog.show();
    // Loading this camera gives -11 and shows the offline text.
    ASSERT_EQ(loadPage(*page, camera), -11);
    EXPECT_EQ(page->statusText(), LangText("Common", "DevOffline"));

    // The camera comes back; nobody asks the page to load.
    QSignalSpy loaded(page, &DevicePage::loaded);
    auto login = std::make_shared<std::atomic<int>>(1);
    LoginDev(camera.uid(), "pw", [login](int, int status, std::string, std::string, char*, int) { login->store(status); });
    // The wait runs until the login callback reports something other than 1, and that status must
    // then be 0.
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return login->load() != 1; }, 60000));
    ASSERT_EQ(login->load(), 0);
    // A question that reached the camera before its login ended gets no answer: it fails now.
    expireRequests();
    // The page retries by itself; earlier retries may report failures, so the test waits until the
    // latest report is 0.
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return !loaded.isEmpty() && loaded.constLast().at(0).toInt() == 0; }));
    EXPECT_TRUE(page->statusText().isEmpty());
    EXPECT_TRUE(page->canSave());
    EXPECT_EQ(ctl<QLineEdit>(page, 1006)->text(), "10.0.4.2");
    // Logs out the camera that this test logged in itself.
    LogoutDev(camera.uid());
}

// A page opened on its own carries its name: the tab's caption for the nine tabs, the page's own
// title for the others; never only the program's name.
TEST(DevicePageDialogTitle, EveryPageOpenedOnItsOwnCarriesItsName)
{
    // This test has no fixture, so it starts one camera itself.
    ASSERT_TRUE(SettingsCameras::start(1));
    for (int id : {DevicePageId::Net, DevicePageId::Wireless, DevicePageId::Time, DevicePageId::Rec, DevicePageId::Alarm,
                   DevicePageId::Osd, DevicePageId::Info, DevicePageId::Video, DevicePageId::Ftp, DevicePageId::ColorSwitch,
                   DevicePageId::Color, DevicePageId::Denoise, DevicePageId::Wdr, DevicePageId::P2PServer,
                   DevicePageId::Mobile}) {
        SCOPED_TRACE(id);
        // Each page is created by id with no parent and then opened in its own dialog.
        DevicePageDialog dialog(CreateDevicePage(id, nullptr));
        EXPECT_FALSE(dialog.windowTitle().isEmpty());
        EXPECT_NE(dialog.windowTitle(), QApplication::applicationDisplayName());
        // A page without a title of its own must take its title from DevicePageTitle.
        if (dialog.page()->windowTitle().isEmpty()) {
            EXPECT_EQ(dialog.windowTitle(), DevicePageTitle(id));
        }
    }
    // Pins one id to its language entry: the Time page's title is the DevTime text.
    EXPECT_EQ(DevicePageTitle(DevicePageId::Time), LangText("DevAllPro", "DevTime"));
}

TEST_F(DevicePageTest, TheViewLoadsOnlyItsActiveTabOncePerChange)
{
    DevAllProView view;
    ASSERT_GE(view.tabs()->count(), 1);
    // The first tab is the network page, under its language caption.
    EXPECT_EQ(view.tabs()->tabText(0), LangText("DevAllPro", "Net"));
    // The tabs come in their fixed order, whatever pages exist.
    int last = -1;
    for (int i = 0; i < view.tabs()->count(); ++i) {
        const int id = view.page(i)->dialogId();
        const int position = static_cast<int>(std::find(std::begin(kSettingsTabs), std::end(kSettingsTabs), id) -
                                              std::begin(kSettingsTabs));
        EXPECT_GT(position, last) << "tab " << i;
        last = position;
    }
    QStringList selected;
    // Records every uid that onTabChanged sends out, to count the selections.
    view.onTabChanged = [&](const QString& uid) { selected << uid; };
    const size_t before = sentCount(cam(0), commandOf(DeviceCommand::GetNetworkEth));
    QSignalSpy loaded(view.page(0), &DevicePage::loaded);
    // Refreshing loads only the active page, so exactly one network get is sent.
    view.RefreshActivePage(SettingsCameras::uid(0));
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return !loaded.isEmpty(); }));
    EXPECT_EQ(sentCount(cam(0), commandOf(DeviceCommand::GetNetworkEth)), before + 1);
    EXPECT_TRUE(selected.isEmpty()) << "a device change does not select in the tree";
    // Leaving tab 0 and coming back adds one more get and two selections, one for each tab change.
    if (view.tabs()->count() > 1) {
        view.tabs()->setCurrentIndex(1);
        view.tabs()->setCurrentIndex(0);
        ASSERT_TRUE(frametest::qtWaitUntil([&] { return loaded.size() >= 2; }));
        EXPECT_EQ(sentCount(cam(0), commandOf(DeviceCommand::GetNetworkEth)), before + 2);
        EXPECT_EQ(selected, (QStringList{SettingsCameras::uid(0), SettingsCameras::uid(0)}));
    }
}

// The table of pages is what the view and CreateDevicePage follow: each row makes the page of its
// own id (the id the menu and the tree's page windows are keyed by), the tabs are the rows with a
// caption, in the table's order and under that caption, and every key of a row has a text in both
// shipped languages (a missing key shows an empty menu item or tab).
TEST_F(DevicePageTest, ThePagesTabsAndTextsFollowThePageTable)
{
    for (const DevicePageRow& row : kDevicePages) {
        SCOPED_TRACE(row.id);
        // Each row's own factory must build a page whose dialogId is the row's id, and of the same
        // dynamic type as CreateDevicePage gives.
        std::unique_ptr<DevicePage> made(row.create(nullptr));
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->dialogId(), row.id);
        std::unique_ptr<DevicePage> byId(CreateDevicePage(row.id, nullptr));
        ASSERT_NE(byId, nullptr);
        const DevicePage& a = *made;
        const DevicePage& b = *byId;
        // typeid on a reference to a polymorphic object gives its dynamic type.
        EXPECT_EQ(typeid(a), typeid(b));
    }
    // Id 0 is not a page, so no page is created.
    EXPECT_EQ(CreateDevicePage(0, nullptr), nullptr);

    DevAllProView view;
    int tab = 0;
    // tab counts only the rows that have a tab key, and it must match the view's tabs and
    // kSettingsTabs one by one.
    for (const DevicePageRow& row : kDevicePages) {
        if (row.tabKey == nullptr)
            continue;
        SCOPED_TRACE(row.id);
        ASSERT_LT(tab, view.tabs()->count());
        EXPECT_EQ(view.page(tab)->dialogId(), row.id);
        EXPECT_EQ(view.tabs()->tabText(tab).toStdString(), DevicePageTitle(row.id).toStdString());
        EXPECT_EQ(kSettingsTabs[static_cast<size_t>(tab)], row.id);
        ++tab;
    }
    EXPECT_EQ(view.tabs()->count(), tab);
    EXPECT_EQ(kSettingsTabs.size(), static_cast<size_t>(tab));

    // Puts the language back to English when the test ends, even after a failure.
    struct RestoreEnglish {
        ~RestoreEnglish() { SettingsCameras::data().setLanguage(QStringLiteral("EN_LAN")); }
    } restore;
    // Every menu key and tab title must have a text in both languages.
    for (const char* language : {"EN_LAN", "CN_LAN"}) {
        SettingsCameras::data().setLanguage(QString::fromLatin1(language));
        for (const DevicePageRow& row : kDevicePages) {
            SCOPED_TRACE(std::string(language) + " " + std::to_string(row.id));
            if (row.menuKey != nullptr) {
                EXPECT_FALSE(LangText("DevListMenu", row.menuKey).isEmpty()) << row.menuKey;
            }
            if (row.tabKey != nullptr) {
                EXPECT_FALSE(DevicePageTitle(row.id).isEmpty()) << row.tabKey;
            }
        }
    }
}

} // namespace device_page_test
