// The Wi-Fi page against a real camera: the wireless document into the form and back (the
// network name as UTF-8), the state texts, and the access-point scan with its list.
#include "DeviceCommands.h"
#include "SettingsPageSupport.h"
#include "settings/ProWirelessDlg.h"
#include "settings/SettingsLayout.h"

#include "CXListCtrl.h"
#include "LangText.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace settingstest;

namespace wireless_page_test {

using devicecommands::commandOf;

// The commands that read, write and scan the wireless settings; the tests count and read sends by
// these codes.
constexpr int kGet = commandOf(DeviceCommand::GetWirelessEth);
constexpr int kSet = commandOf(DeviceCommand::SetWirelessEth);
constexpr int kScan = commandOf(DeviceCommand::SearchWireless);

Json::Value wirelessDocument(bool enabled, int status)
{
    Json::Value w;
    w["WirelessEnable"] = enabled;
    w["DhcpEnble"] = false;
    w["WirelessStatus"] = status;
    w["SSID"] = "Büro Café 二楼"; // UTF-8 on the wire
    w["Password"] = "secret-42";
    w["EncType"] = "WPA2-PSK";
    w["IP"] = "192.168.2.40";
    w["Netmask"] = "255.255.255.0";
    w["Getway"] = "192.168.2.1";
    w["Channel"] = 6; // a key the page neither shows nor keeps
    return w;
}

// "Aplist" is always made an array, even with no rows, so accessPoints({}) stands for an empty
// list rather than a missing key.
Json::Value accessPoints(std::initializer_list<std::tuple<const char*, int, const char*>> rows)
{
    Json::Value search;
    search["Aplist"] = Json::Value(Json::arrayValue);
    for (const auto& [ssid, rssi, enc] : rows) {
        Json::Value ap;
        ap["SSID"] = ssid;
        ap["RSSI"] = rssi;
        ap["EncType"] = enc;
        search["Aplist"].append(ap);
    }
    return search;
}

// Two cameras are started, so a test can move one page from the first device to the second.
class WirelessPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SettingsCameras::start(2));
        // An empty mute set lets every command through again, the same call the tests use to undo
        // their own muting.
        for (int i = 0; i < 2; ++i)
            cam(i).mute({});
    }
    static Camera& cam(int i) { return SettingsCameras::camera(i); }
    // Joins the first three columns with "|", so one whole row (name, RSSI, encryption) is checked
    // in one comparison.
    static QString row(CXListCtrl* list, int r)
    {
        return list->GetItemText(r, 0) + "|" + list->GetItemText(r, 1) + "|" + list->GetItemText(r, 2);
    }
    // Presses Scan and waits until the camera's answer (or its time-out) has been handled.
    static void scanAndSettle(ProWirelessDlg& page, Camera& camera)
    {
        // Waiting for the scan count to rise above its earlier value keeps an earlier press's send
        // from being mistaken for this one's.
        const size_t before = sentCount(camera, kScan);
        ctl<QPushButton>(&page, 1027)->click();
        ASSERT_TRUE(frametest::qtWaitUntil([&] { return sentCount(camera, kScan) > before; }));
        settle(camera);
    }
    // Collects the texts of the messages the page shows.
    Messages messages;
};

TEST_F(WirelessPageTest, LoadFillsTheFormAndSaveSendsItWithTheNameAsUtf8)
{
    ASSERT_TRUE(cam(0).setDocument("NetWork.Wireless", wirelessDocument(false, 6)));
    ProWirelessDlg page;
    // OK stays disabled until the camera has answered a load.
    EXPECT_FALSE(ctl<QPushButton>(&page, 1)->isEnabled());
    ASSERT_EQ(loadPage(page, cam(0)), 0);
    // 1017 is the Wi-Fi switch and 1028 the DHCP box. 1018 shows the state, where status 6 reads
    // as Connected. 1020 to 1033 hold the name, password, encryption, address, mask and gateway.
    EXPECT_FALSE(ctl<QCheckBox>(&page, 1017)->isChecked());
    EXPECT_FALSE(ctl<QCheckBox>(&page, 1028)->isChecked());
    EXPECT_EQ(ctl<QLabel>(&page, 1018)->text(), LangText("WiFiSet", "Connected"));
    EXPECT_EQ(ctl<QLineEdit>(&page, 1020)->text(), QString::fromUtf8("Büro Café 二楼"));
    EXPECT_EQ(ctl<QLineEdit>(&page, 1022)->text(), "secret-42");
    EXPECT_EQ(ctl<QLineEdit>(&page, 1024)->text(), "WPA2-PSK");
    EXPECT_EQ(ctl<QLineEdit>(&page, 1030)->text(), "192.168.2.40");
    EXPECT_EQ(ctl<QLineEdit>(&page, 1032)->text(), "255.255.255.0");
    EXPECT_EQ(ctl<QLineEdit>(&page, 1033)->text(), "192.168.2.1");
    // Wi-Fi off: the network fields and the scan wait for the switch; addresses and OK do not.
    for (int id : {1020, 1022, 1024, 1027})
        EXPECT_FALSE(page.findChild<QWidget*>(QStringLiteral("ctl_%1").arg(id))->isEnabled()) << id;
    for (int id : {1028, 1030, 1032, 1033, 1})
        EXPECT_TRUE(page.findChild<QWidget*>(QStringLiteral("ctl_%1").arg(id))->isEnabled()) << id;
    // Switching Wi-Fi on opens the network fields and the scan button.
    ctl<QCheckBox>(&page, 1017)->click();
    for (int id : {1020, 1022, 1024, 1027})
        EXPECT_TRUE(page.findChild<QWidget*>(QStringLiteral("ctl_%1").arg(id))->isEnabled()) << id;

    ctl<QLineEdit>(&page, 1020)->setText(QString::fromUtf8("Lager-Zentrale ☕"));
    ctl<QLineEdit>(&page, 1022)->setText(QString(63, QLatin1Char('p'))); // the longest WPA passphrase
    ctl<QCheckBox>(&page, 1028)->setChecked(true);
    // The address is left empty. That passes here because DHCP is on; the next test refuses an
    // empty address with DHCP off.
    ctl<QLineEdit>(&page, 1030)->clear();
    ASSERT_EQ(savePage(page), 0);
    EXPECT_EQ(messages.texts(), QStringList{LangText("Common", "Success")});

    // Channel is not expected, so the page builds the document from its own fields instead of
    // editing the one it read.
    Json::Value expected;
    expected["WirelessEnable"] = true;
    expected["DhcpEnble"] = true;
    expected["WirelessStatus"] = 0; // never the state the device reported
    // The name typed above must arrive as its UTF-8 bytes.
    expected["SSID"] = "Lager-Zentrale \xE2\x98\x95";
    expected["Password"] = std::string(63, 'p');
    expected["EncType"] = "WPA2-PSK";
    expected["IP"] = "";
    expected["Netmask"] = "255.255.255.0";
    expected["Getway"] = "192.168.2.1";
    EXPECT_EQ(lastSent(cam(0), kSet, "NetWork.Wireless"), expected) << "the page keeps no document: its eight keys";
    // The camera's stored document holds the new name as well.
    EXPECT_EQ(cam(0).document("NetWork.Wireless")["SSID"].asString(), "Lager-Zentrale \xE2\x98\x95");
}

TEST_F(WirelessPageTest, ANetworkTheCameraCannotJoinIsRefusedAndNothingSent)
{
    ASSERT_TRUE(cam(0).setDocument("NetWork.Wireless", wirelessDocument(true, 6)));
    ProWirelessDlg page;
    const QString ssid = LangText("WiFiSet", "SSID");
    const QString password = LangText("WiFiSet", "Password");
    // 259 characters is longer than any accepted password.
    const std::string tooLong(259, 'p');
    // An SSID of 33 characters (two 16-character runs plus "X") is refused. A password that is
    // empty, "short" or 259 characters long is refused while the encryption is WPA2-PSK. An empty
    // address is refused because DHCP is off in this document.
    expectRefused(page, cam(0), kSet,
                  {
                      {1020, "", refusal("Required", ssid)},
                      {1020, "0123456789abcdef0123456789abcdefX", refusal("BadSsid", ssid)},
                      {1022, tooLong.c_str(), refusal("BadWifiPassword", password)},
                      {1022, "short", refusal("BadWifiPassword", password)},
                      {1022, "", refusal("BadWifiPassword", password)},
                      {1030, "", refusal("BadAddress", LangText("WiFiSet", "IPAddr"))},
                      {1030, "192.168.2.256", refusal("BadAddress", LangText("WiFiSet", "IPAddr"))},
                      {1032, "abc", refusal("BadMask", LangText("WiFiSet", "Mask"))},
                      {1033, "192.168.2", refusal("BadAddress", LangText("WiFiSet", "Gateway"))},
                  },
                  messages);

    // An open network takes no password; with Wi-Fi off nothing of the network is looked at.
    ASSERT_EQ(loadPage(page, cam(0)), 0);
    // With the encryption set to "NONE", an empty password passes.
    ctl<QLineEdit>(&page, 1024)->setText("NONE");
    ctl<QLineEdit>(&page, 1022)->clear();
    ASSERT_EQ(savePage(page), 0);
    EXPECT_EQ(lastSent(cam(0), kSet, "NetWork.Wireless")["EncType"], "NONE");
    // The page keeps its state from the save above, so this click turns Wi-Fi off. After that the
    // empty SSID goes unchecked and the send carries WirelessEnable false.
    ctl<QCheckBox>(&page, 1017)->click();
    ASSERT_FALSE(ctl<QCheckBox>(&page, 1017)->isChecked());
    ctl<QLineEdit>(&page, 1020)->clear();
    ASSERT_EQ(savePage(page), 0);
    EXPECT_EQ(lastSent(cam(0), kSet, "NetWork.Wireless")["WirelessEnable"], false);
}

TEST_F(WirelessPageTest, EachStateCodeShowsItsTextAndUnknownCodesKeepTheLastOne)
{
    struct Case {
        Json::Value status;
        const char* key; // the text shown afterwards
    };
    // Order matters. -1 follows 5 and "7" follows 6, and as unknown codes they keep RequestAddr
    // and Connected. A text "7" is not the number 7, which shows Fail.
    const Case cases[] = {{0, "Disconnect"},  {2, "Disconnect"}, {3, "Disconnect"}, {4, "Connecting"},
                          {8, "Connecting"},  {5, "RequestAddr"}, {-1, "RequestAddr"}, {6, "Connected"},
                          {"7", "Connected"}, {7, "Fail"}};
    // One page serves every case, so the text kept by an unknown code is the one the case before
    // it set.
    ProWirelessDlg page;
    // Before any load the label shows the WiFiStatus text.
    EXPECT_EQ(ctl<QLabel>(&page, 1018)->text(), LangText("WiFiSet", "WiFiStatus"));
    for (const Case& c : cases) {
        Json::Value document = wirelessDocument(true, 0);
        document["WirelessStatus"] = c.status;
        ASSERT_TRUE(cam(0).setDocument("NetWork.Wireless", document));
        ASSERT_EQ(loadPage(page, cam(0)), 0);
        EXPECT_EQ(ctl<QLabel>(&page, 1018)->text(), LangText("WiFiSet", c.key)) << c.status.toStyledString();
    }
}

TEST_F(WirelessPageTest, ScanListsTheFoundNetworksAndADoubleClickTakesOne)
{
    ASSERT_TRUE(cam(0).setDocument("NetWork.Wireless", wirelessDocument(true, 6)));
    ASSERT_TRUE(cam(0).setDocument("NetWork.WirelessSearch", accessPoints({{"Office", -41, "WPA2-PSK"},
                                                                          {"仓库监控", -63, "WPA/WPA2-PSK"},
                                                                          {"Guest", -80, ""}})));
    ProWirelessDlg page;
    // The page is sized and shown so the list cells have screen positions for the mouse.
    page.resize(700, 360);
    page.show();
    auto* scan = ctl<QPushButton>(&page, 1027);
    auto* list = ctl<CXListCtrl>(&page, 1026);
    EXPECT_FALSE(scan->isEnabled()) << "no scan before the device answered";
    ASSERT_EQ(loadPage(page, cam(0)), 0);
    ASSERT_TRUE(scan->isEnabled());

    scanAndSettle(page, cam(0));
    ASSERT_EQ(list->rowCount(), 3);
    EXPECT_EQ(row(list, 0), "Office|-41|WPA2-PSK");
    EXPECT_EQ(row(list, 1), QString::fromUtf8("仓库监控|-63|WPA/WPA2-PSK"));
    EXPECT_EQ(row(list, 2), "Guest|-80|");
    // The encryption cell of the second row is expected to carry this background colour.
    EXPECT_EQ(list->item(1, 2)->background().color(), QColor(255, 225, 255));

    // Mouse events need the window on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    const QPoint cell = list->visualItemRect(list->item(1, 1)).center();
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, cell); // as a user's first click
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell);
    // The double click copies the row's name and encryption into the form and leaves the password
    // empty.
    EXPECT_EQ(ctl<QLineEdit>(&page, 1020)->text(), QString::fromUtf8("仓库监控"));
    EXPECT_EQ(ctl<QLineEdit>(&page, 1024)->text(), "WPA/WPA2-PSK");
    EXPECT_EQ(ctl<QLineEdit>(&page, 1022)->text(), "") << "the new network's password is the user's to type";
    ctl<QLineEdit>(&page, 1022)->setText("warehouse-key-1");
    ASSERT_EQ(savePage(page), 0);
    EXPECT_EQ(lastSent(cam(0), kSet, "NetWork.Wireless")["SSID"].asString(), "仓库监控");

    // Each scan starts from an empty list; one that finds nothing, answers nonsense or never
    // answers leaves it empty, without a message.
    struct Empty {
        const char* name;
        Json::Value search;
        bool mute;
    };
    // "Aplist" as an object; noList has no "Aplist" key at all.
    Json::Value notAnArray;
    notAnArray["Aplist"] = Json::Value(Json::objectValue);
    Json::Value noList(Json::objectValue);
    // The time-out case mutes the scan, so the "Late" row never reaches the page.
    const Empty empties[] = {{"none found", accessPoints({}), false},
                             {"list of the wrong type", notAnArray, false},
                             {"no list", noList, false},
                             {"time-out", accessPoints({{"Late", -50, "WEP"}}), true}};
    for (const Empty& e : empties) {
        scanAndSettle(page, cam(0)); // the rows to clear
        ASSERT_GT(list->rowCount(), 0) << e.name;
        // The reply for the scan under test; the good scan above was answered from the previous
        // document.
        ASSERT_TRUE(cam(0).setDocument("NetWork.WirelessSearch", e.search));
        if (e.mute)
            cam(0).mute({kScan});
        const size_t before = sentCount(cam(0), kScan);
        scan->click();
        // The list is emptied as soon as Search is pressed, before any answer comes back.
        EXPECT_EQ(list->rowCount(), 0) << e.name;
        ASSERT_TRUE(frametest::qtWaitUntil([&] { return sentCount(cam(0), kScan) > before; }));
        // The muted case has its request expired, so the time-out path runs instead of the test
        // waiting for it.
        if (e.mute)
            expireRequests();
        settle(cam(0));
        EXPECT_EQ(list->rowCount(), 0) << e.name;
        // Unmutes the camera and restores a one-row answer, so the next case's first scan again
        // has rows to clear.
        cam(0).mute({});
        ASSERT_TRUE(cam(0).setDocument("NetWork.WirelessSearch", accessPoints({{"Office", -41, "WPA2-PSK"}})));
    }
    EXPECT_EQ(messages.texts(), QStringList{LangText("Common", "Success")}) << "only the save was told";
}

TEST_F(WirelessPageTest, AnotherDeviceClosesTheScanUntilItAnswers)
{
    ASSERT_TRUE(cam(0).setDocument("NetWork.Wireless", wirelessDocument(true, 6)));
    ProWirelessDlg page;
    ASSERT_EQ(loadPage(page, cam(0)), 0);
    auto* scan = ctl<QPushButton>(&page, 1027);
    ASSERT_TRUE(scan->isEnabled());
    // Camera 1 will not answer the read, so the page is left waiting on a device with no settings
    // loaded.
    cam(1).mute({kGet});
    // page.load starts the load without waiting for an answer; both scan and OK must be closed
    // meanwhile.
    page.load(SettingsCameras::uid(1));
    EXPECT_FALSE(scan->isEnabled()) << "a scan would ask a device that has not answered";
    EXPECT_FALSE(ctl<QPushButton>(&page, 1)->isEnabled());
}

// A scan takes the camera a while: Search waits and the page says it is scanning; a scan the
// camera does not answer says so; the list found goes with its camera.
TEST_F(WirelessPageTest, AScanShowsItIsBusyAndSaysWhenTheCameraDidNotAnswer)
{
    ASSERT_TRUE(cam(0).setDocument("NetWork.Wireless", wirelessDocument(true, 6)));
    ASSERT_TRUE(cam(1).setDocument("NetWork.Wireless", wirelessDocument(true, 6)));
    ProWirelessDlg page;
    ASSERT_EQ(loadPage(page, cam(0)), 0);
    auto* scan = ctl<QPushButton>(&page, 1027);
    auto* found = ctl<CXListCtrl>(&page, 1026);
    ASSERT_NE(found, nullptr);
    scanAndSettle(page, cam(0));
    // A scan that was answered leaves no status text and the button enabled.
    EXPECT_TRUE(page.statusText().isEmpty());
    EXPECT_TRUE(scan->isEnabled());
    ASSERT_GT(found->rowCount(), 0);

    // Another camera: the first one's networks are not shown as the second's.
    ASSERT_EQ(loadPage(page, cam(1)), 0);
    EXPECT_EQ(found->rowCount(), 0);

    // Camera 1 ignores the scan: Search is disabled and shows Scanning until the request is
    // expired. After that the button comes back and the status says DevNoAnswer.
    cam(1).mute({kScan});
    const size_t before = sentCount(cam(1), kScan);
    scan->click();
    EXPECT_FALSE(scan->isEnabled());
    EXPECT_EQ(page.statusText(), LangText("WiFiSet", "Scanning"));
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return sentCount(cam(1), kScan) > before; }));
    expireRequests();
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return scan->isEnabled(); }));
    EXPECT_EQ(page.statusText(), LangText("Common", "DevNoAnswer"));
    // Unmutes camera 1 so the muting does not carry into later tests.
    cam(1).mute({});
}

} // namespace wireless_page_test
