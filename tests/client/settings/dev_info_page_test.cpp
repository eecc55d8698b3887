// The device information and firmware upgrade page: the address prefix's cipher, the version
// comparison and the upgrade body on their own; then the page against a camera and an upgrade
// server on loopback: the documents into the controls, the automatic-upgrade flag sent back, an
// upgrade from the question to 100, the version documents that cannot be fetched or read, Enter,
// and a device that stops reporting.
#include "DeviceCommands.h"
#include "HttpResponder.h"
#include "SettingsPageSupport.h"
#include "settings/ClientRc4.h"
#include "settings/FirmwareVersions.h"
#include "settings/ProDevInfoDlg.h"
#include "settings/VersionFetch.h"
#include "DevTreeView.h"
#include "DeviceDatabases.h"
#include "MainFrame.h"
#include "ViewTree.h"
#include "settings/DevAllProView.h"
#include "settings/DevicePages.h"
#include "libLumora.h"

#include "LangText.h"

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QCoreApplication>
#include <QTabWidget>
#include <QTcpServer>
#include <QTest>
#include <QTreeWidgetItem>
#include <array>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <utility>

using namespace settingstest;

namespace dev_info_page_test {

using devicecommands::commandOf;

std::string hexOf(const uint8_t* bytes, size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

// The hexadecimal text a device sends for the address prefix plain.
std::string encipheredPrefix(const std::string& plain)
{
    std::array<uint8_t, 256> state{};
    ClientRc4Init(state.data(), 10);
    std::string bytes = plain;
    ClientRc4Crypt(state.data(), reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
    return hexOf(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// ------------------------------------------------------------------------------------------
// RC4 and the address prefix

TEST(ClientRc4, KnownAnswers)
{
    struct Row {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Row rows[] = {
        {"Key", "Plaintext", "BBF316E8D940AF0AD3"},
        {"Wiki", "pedia", "1021BF0420"},
        {"Secret", "Attack at dawn", "45A01F645FC35B383552544B9BF5"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        std::array<uint8_t, 256> state{};
        Rc4Schedule(state.data(), reinterpret_cast<const uint8_t*>(row.key), std::strlen(row.key));
        std::string data = row.plain;
        ClientRc4Crypt(state.data(), reinterpret_cast<uint8_t*>(data.data()), data.size());
        EXPECT_EQ(hexOf(reinterpret_cast<const uint8_t*>(data.data()), data.size()), row.cipher);
    }
    // The client's key "Quaxel5183": its first keystream bytes.
    std::array<uint8_t, 256> state{};
    ClientRc4Init(state.data(), 10);
    std::array<uint8_t, 16> zeros{};
    ClientRc4Crypt(state.data(), zeros.data(), zeros.size());
    EXPECT_EQ(hexOf(zeros.data(), zeros.size()), "2BA5889D23634574180670D7A92A70D5");
}

TEST(ClientRc4, UpgradeUrlDeciphers)
{
    const std::string hex = "43D1FCED194C6A452A315EE7871A5EE43E79B1FF795DBD3200D7BD";
    std::string lower = hex;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    struct Row {
        const char* name;
        std::string text;
        std::string prefix;
    };
    const Row rows[] = {
        {"UpperCase", hex, "http://127.0.0.1:9/upgrade/"},
        {"LowerCase", lower, "http://127.0.0.1:9/upgrade/"},
        {"OddLastCharacterIgnored", hex + "7", "http://127.0.0.1:9/upgrade/"},
        {"Empty", "", ""},
        {"EndsAtAZeroByte", hex.substr(0, 10) + encipheredPrefix(std::string("http:\0xyz", 9)).substr(10), "http:"},
        {"TooLong", std::string(kMaxUpgradeUrlText + 2, 'A'), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(DecipherUpgradeUrl(row.text), row.prefix);
    }
    // A pair that is no hexadecimal number reads as strtol reads it ("zz" as 0, " f" as 15):
    // deciphering stays byte for byte in step.
    const std::string plain = encipheredPrefix("ab");
    EXPECT_EQ(DecipherUpgradeUrl(plain), "ab");
}

// ------------------------------------------------------------------------------------------
// Version comparison and the upgrade body

std::optional<Json::Value> part(const char* version)
{
    if (version == nullptr)
        return std::nullopt;
    Json::Value element(Json::objectValue);
    element["Version"] = version;
    return element;
}

TEST(FirmwareVersions, ComparedAsVersions)
{
    struct Row {
        const char* device;
        const char* custom;
        const char* vendor;
        const char* system;
        FirmwareVerdict verdict;
    };
    const Row rows[] = {
        {"1.2.3.4.5", "1", "2", "3.4.5", FirmwareVerdict::NotNewer},
        {"1.2.3.4.5", "2", "2", "3.4.5", FirmwareVerdict::Newer},      // custom newer, whatever the rest
        {"1.2.3.4.5", "1", "3", "1.0.0", FirmwareVerdict::Newer},      // vendor newer
        {"1.2.3.4.5", "1", "2", "3.5.0", FirmwareVerdict::Newer},
        {"1.2.3.4.5", "1", "2", "2.9.9", FirmwareVerdict::NotNewer},     // older, although 9 > 4
        {"1.2.3.4.5", "1", "2", "3.4.4", FirmwareVerdict::NotNewer},
        {"1.2.3.4.5", "1", "2", "3.4.10", FirmwareVerdict::Newer},     // numbers, not text
        {"1.2.3.4.5", "1", "2", "4.0.0", FirmwareVerdict::Newer},
        {"1.2.3.4.5", "0", "1", "3.4.5", FirmwareVerdict::NotNewer},     // an older part is no upgrade
        {"1.2.3.4.5", nullptr, nullptr, "3.4.6", FirmwareVerdict::Newer},
        {"1.2.3.4.5", "1abc", "2 rc", "3.4.5-beta", FirmwareVerdict::NotNewer},
        {"1.2.3", "1", "2", "3.0.1", FirmwareVerdict::Newer},          // missing numbers read as 0
        {"", "0", "0", "0.0.1", FirmwareVerdict::DeviceUnknown}, // a device version that cannot be read
        {"camsim", "9", "9", "9.9.9", FirmwareVerdict::DeviceUnknown},
        {"V2.1.0.camsim", nullptr, nullptr, "0.0.0", FirmwareVerdict::NotNewer},
        {"V2.1.0.camsim", "2", "1", "0.0.0", FirmwareVerdict::NotNewer}, // the same version: a=2 b=1 c.d.e=0.0.0
        {"V2.1.0.camsim", "3", nullptr, nullptr, FirmwareVerdict::Newer},
        {"V2.1.0.camsim", nullptr, "2", nullptr, FirmwareVerdict::Newer},
        {"V2.1.0.camsim", nullptr, nullptr, "0.0.1", FirmwareVerdict::Newer},
        {"v1.2.3.4.5", "V1", "V2", "V3.4.5", FirmwareVerdict::NotNewer}, // letters before the numbers, either side
        {"v1.2.3.4.5", nullptr, nullptr, "V3.4.6", FirmwareVerdict::Newer},
        {"1.2.3.4.5", "beta", "x", "rc.9.9", FirmwareVerdict::NotNewer}, // published parts that cannot be read
        {"1.2.3.4.5", "99999999999", nullptr, nullptr, FirmwareVerdict::Newer},
        {"1.2.3.4.5", nullptr, nullptr, nullptr, FirmwareVerdict::NotNewer},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.device) + " / " + (row.custom ? row.custom : "-") + " / " + (row.vendor ? row.vendor : "-") +
                     " / " + (row.system ? row.system : "-"));
        EXPECT_EQ(CompareVersions(row.device, PublishedFirmware{part(row.system), part(row.custom), part(row.vendor)}), row.verdict);
    }
    // A "Version" of another type makes its part not newer, and never throws.
    Json::Value numeric(Json::objectValue);
    numeric["Version"] = 9;
    EXPECT_EQ(CompareVersions("1.2.3.4.5", PublishedFirmware{numeric, numeric, numeric}), FirmwareVerdict::NotNewer);
}

// A device version that cannot be read (empty, or with no number where its first one belongs) gets
// no verdict, whatever is published: neither newer nor up to date.
TEST(FirmwareVersions, AnUnreadableDeviceVersionGetsNoVerdict)
{
    const PublishedFirmware older{part("0.0.0"), part("0"), part("0")};
    const PublishedFirmware newer{part("9.9.9"), part("9"), part("9")};
    for (const char* device : {"", " ", "camsim", "V", "v.1.2.3", ".1.2.3.4", "-", "+.5", "#1.2.3.4.5", "\t"}) {
        SCOPED_TRACE(std::string("\"") + device + "\"");
        EXPECT_EQ(CompareVersions(device, older), FirmwareVerdict::DeviceUnknown);
        EXPECT_EQ(CompareVersions(device, newer), FirmwareVerdict::DeviceUnknown);
        EXPECT_EQ(CompareVersions(device, PublishedFirmware{}), FirmwareVerdict::DeviceUnknown);
    }
    // A version that can be read in part is read as far as it goes.
    EXPECT_EQ(CompareVersions("V0", older), FirmwareVerdict::NotNewer);
    EXPECT_EQ(CompareVersions("1.x", newer), FirmwareVerdict::Newer);
}

TEST(FirmwareVersions, DocumentsAndTheUpgradeBody)
{
    struct Row {
        const char* name;
        std::string bytes;
        bool usable;
    };
    const Row rows[] = {
        {"Usable", R"({"Direct":[{"Version":"2","CustomCheck":"c1"},{"Version":"9"}]})", true},
        {"NotJson", "<html>404</html>", false},
        {"NoDirect", R"({"Version":"2"})", false},
        {"DirectEmpty", R"({"Direct":[]})", false},
        {"DirectNotArray", R"({"Direct":{"Version":"2"}})", false},
        {"ElementNotObject", R"({"Direct":["2"]})", false},
        {"RootArray", R"([{"Direct":[{}]}])", false},
        {"TooDeep", "{\"Direct\":[{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}]}", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ParseVersionDocument(row.bytes).has_value(), row.usable);
    }

    PublishedFirmware all;
    all.custom = ParseVersionDocument(R"({"Direct":[{"Version":"2","CustomCheck":"c1"}]})");
    all.vendor = ParseVersionDocument(R"({"Direct":[{"Version":"2","VendorCheck":7}]})");
    all.system = ParseVersionDocument(R"({"Direct":[{"Version":"3.4.5","SystemCheck":"s","UsrCheck":"u"}]})");
    EXPECT_EQ(UpgradeBody(all), json(R"({"UpgradeCustomInfo":{"version":"2","customcheck":"c1"},
        "UpgradeVendorInfo":{"version":"2","vendorcheck":7},
        "UpgradeSystemInfo":{"version":"3.4.5","systemcheck":"s","usrcheck":"u","webcheck":null}})"));
    PublishedFirmware systemOnly;
    systemOnly.system = all.system;
    EXPECT_EQ(UpgradeBody(systemOnly).getMemberNames(), std::vector<std::string>{"UpgradeSystemInfo"});
}

// ------------------------------------------------------------------------------------------
// The page against a camera and an upgrade server

constexpr int kUpgrade = 1080;
constexpr int kAutoUpdate = commandOf(DeviceCommand::SetAutoUpdate);
const char* const kFiles[] = {"/fw/SYSmsg.json", "/fw/CUSmsg.json", "/fw/VENmsg.json"};

const QByteArray kSystem = R"({"Direct":[{"Version":"3.4.5","SystemCheck":"a1","UsrCheck":"b2","WebCheck":"c3"}]})";
const QByteArray kCustomNewer = R"({"Direct":[{"Version":"2","CustomCheck":"d4"}]})";
const QByteArray kCustomSame = R"({"Direct":[{"Version":"1","CustomCheck":"d4"}]})";
const QByteArray kVendor = R"({"Direct":[{"Version":"2","VendorCheck":"e5"}]})";

class DevInfoPageTest : public ::testing::Test {
public:
    static void SetUpTestSuite() { SettingsCameras::start(1); } // checked in SetUp
    void SetUp() override
    {
        ASSERT_TRUE(SettingsCameras::start(1));
        cam().mute({});
        cam().refuse({});
        ASSERT_TRUE(server.listening());
        VersionFetch::setTimeout(10000);
        VersionFetch::setDeadline(15000);
        ProDevInfoDlg::setProgressTimeout(60000);
        previousConfirm = ProDevInfoDlg::setConfirm([this](QWidget*, const QString& question, std::function<void(bool)> answer) {
            questions << question;
            answer(confirmAnswer);
        });
        ASSERT_TRUE(cam().setDocument("Dev.Info", json(R"({"Model":"IPC-3M","OSver":"V5.0.1","Extra":1})")));
        setUpgradeCfg(server.base().toStdString() + "fw/");
        publish(kSystem, kCustomNewer, kVendor);
    }
    void TearDown() override
    {
        ProDevInfoDlg::setConfirm(previousConfirm);
        VersionFetch::setTimeout(10000);
        VersionFetch::setDeadline(15000);
    }
    static Camera& cam() { return SettingsCameras::camera(0); }

    void setUpgradeCfg(const std::string& prefix, const char* extra = R"("CheckCycle":24)")
    {
        const std::string text = std::string(R"({"AutoUpgrade":{"AutoUpgrade":true,"Period":3},"UpgradeUrl":")") +
                                 encipheredPrefix(prefix) + R"(","SystemType":"SYS","CustomType":"CUS","VendorType":"VEN",)" + extra + "}";
        ASSERT_TRUE(cam().setDocument("UpgradeCfg.info", json(text.c_str())));
    }
    void publish(const QByteArray& system, const QByteArray& custom, const QByteArray& vendor)
    {
        server.clear();
        server.serve(QString::fromLatin1(kFiles[0]), system);
        server.serve(QString::fromLatin1(kFiles[1]), custom);
        server.serve(QString::fromLatin1(kFiles[2]), vendor);
    }
    // Loads the page with the device's firmware version and waits for the look at the server.
    std::optional<ProDevInfoDlg::Lookup> load(const char* version = "1.2.3.4.5")
    {
        QSignalSpy looked(&page, &ProDevInfoDlg::versionsLooked);
        page.SetHardwareVersionText(QString::fromLatin1(version));
        if (loadPage(page, cam()) != 0)
            return std::nullopt;
        if (!frametest::qtWaitUntil([&] { return !looked.isEmpty(); }))
            return std::nullopt;
        settle(cam());
        return looked.takeLast().at(0).value<ProDevInfoDlg::Lookup>();
    }
    // Presses the update button and waits for the upgrade's end: its result, or kNoAnswer.
    int pressUpdate(int timeoutMs = 20000)
    {
        QSignalSpy ended(&page, &ProDevInfoDlg::upgradeEnded);
        ctl<QPushButton>(&page, 1225)->click();
        if (ended.isEmpty() && !frametest::qtWaitUntil([&] { return !ended.isEmpty(); }, timeoutMs))
            return kNoAnswer;
        return ended.takeFirst().at(0).toInt();
    }
    QPushButton* updateButton() { return ctl<QPushButton>(&page, 1225); }

    HttpResponder server;
    Messages messages;
    QStringList questions;
    bool confirmAnswer = true;
    ProDevInfoDlg::Confirm previousConfirm;
    ProDevInfoDlg page;
};

// The version a camera reports at its login, compared with the published parts as the page reads
// it: five numbers, the custom part, the vendor part and the system part's three.
TEST_F(DevInfoPageTest, TheFirmwareVersionACameraReportsIsReadAsItsFiveNumbers)
{
    struct Row {
        const char* firmware; // camsim's option; nullptr: its own
        const char* system;
        const char* custom;
        const char* vendor;
        ProDevInfoDlg::Lookup lookup;
    };
    const Row rows[] = {
        {nullptr, "0.0.0", "2", "1", ProDevInfoDlg::Lookup::Newest},
        {nullptr, "0.0.1", "2", "1", ProDevInfoDlg::Lookup::Newer},
        {"2.2.3.4.5", "3.4.5", "2", "2", ProDevInfoDlg::Lookup::Newest},
        {"2.2.3.4.4", "3.4.5", "2", "2", ProDevInfoDlg::Lookup::Newer},
        {"1.2.3.4.5", "3.4.5", "2", "2", ProDevInfoDlg::Lookup::Newer},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.firmware ? r.firmware : "camsim's own");
        Camera camera(frametest::uniqueUid("SETFW"), "pw");
        if (r.firmware != nullptr)
            camera.setFirmware(r.firmware);
        ASSERT_TRUE(camera.start());
        auto reply = std::make_shared<std::pair<std::atomic<int>, std::string>>();
        reply->first = 1;
        LoginDev(camera.uid(), "pw", [reply](int, int status, std::string text, std::string, char*, int) {
            reply->second = std::move(text);
            reply->first.store(status);
        });
        ASSERT_TRUE(frametest::qtWaitUntil([&] { return reply->first.load() != 1; }, 60000));
        ASSERT_EQ(reply->first.load(), 0);
        const std::string version = json(reply->second.c_str())["dev_info"]["dev_ver"].asString();
        if (r.firmware != nullptr) {
            EXPECT_EQ(version, r.firmware);
        }
        LogoutDev(camera.uid());

        publish(QByteArray(R"({"Direct":[{"Version":")") + r.system + R"("}]})",
                QByteArray(R"({"Direct":[{"Version":")") + r.custom + R"("}]})",
                QByteArray(R"({"Direct":[{"Version":")") + r.vendor + R"("}]})");
        EXPECT_EQ(load(version.c_str()), r.lookup) << version;
    }
}

TEST_F(DevInfoPageTest, TheDevicesDocumentsFillTheControls)
{
    ASSERT_EQ(load(), ProDevInfoDlg::Lookup::Newer);
    EXPECT_EQ(ctl<QLabel>(&page, 1172)->text(), LangText("DevInfo", "DevType") + ":IPC-3M");
    EXPECT_EQ(ctl<QLabel>(&page, 1173)->text(), LangText("DevInfo", "DevSofeVer") + ":V5.0.1");
    EXPECT_EQ(ctl<QLabel>(&page, 1174)->text(), LangText("DevInfo", "DevhardVer") + ":1.2.3.4.5");
    EXPECT_TRUE(ctl<QCheckBox>(&page, 1171)->isChecked());
    EXPECT_EQ(ctl<QProgressBar>(&page, 1175)->value(), 0);
    EXPECT_TRUE(updateButton()->isEnabled());
    for (const char* file : kFiles)
        EXPECT_EQ(server.hits(QString::fromLatin1(file)), 1) << file;

    // Nothing newer: the button is not offered. Values of the wrong type read as missing.
    publish(kSystem, kCustomSame, kVendor);
    ASSERT_TRUE(cam().setDocument("Dev.Info", json(R"({"Model":7,"OSver":["x"]})")));
    setUpgradeCfg(server.base().toStdString() + "fw/", R"("AutoUpgrade2":1)");
    ASSERT_EQ(load(), ProDevInfoDlg::Lookup::Newest);
    EXPECT_FALSE(updateButton()->isEnabled());
    EXPECT_EQ(ctl<QLabel>(&page, 1172)->text(), LangText("DevInfo", "DevType") + ":");

    ASSERT_TRUE(cam().setDocument("UpgradeCfg.info", json(R"({"AutoUpgrade":true,"UpgradeUrl":5,"SystemType":[1]})")));
    ASSERT_EQ(load(), ProDevInfoDlg::Lookup::Failed);
    EXPECT_FALSE(ctl<QCheckBox>(&page, 1171)->isChecked());
    EXPECT_TRUE(messages.texts().isEmpty()); // a look that fails is told only when an upgrade is asked for
}

TEST_F(DevInfoPageTest, SavingTheFlagSendsTheWholeDocumentWithOnlyTheFlagChanged)
{
    ASSERT_TRUE(load().has_value());
    const Json::Value stored = cam().document("UpgradeCfg.info");
    ctl<QCheckBox>(&page, 1171)->setChecked(false);
    EXPECT_EQ(savePage(page, 1200), 0);
    Json::Value expected = stored;
    expected["AutoUpgrade"]["AutoUpgrade"] = false;
    EXPECT_EQ(lastSent(cam(), kAutoUpdate, "AutoUpgradeSet.info"), expected);
    // The result is told as on the other pages, and the camera reads back what was saved.
    EXPECT_EQ(messages.texts(), QStringList{LangText("Common", "Success")});
    messages.clear();
    EXPECT_EQ(cam().document("UpgradeCfg.info"), expected);
    ASSERT_TRUE(load().has_value());
    EXPECT_FALSE(ctl<QCheckBox>(&page, 1171)->isChecked());

    // A flag that is no object is replaced by one.
    ASSERT_TRUE(cam().setDocument("UpgradeCfg.info", json(R"({"AutoUpgrade":true,"CheckCycle":24})")));
    ASSERT_TRUE(load().has_value());
    ctl<QCheckBox>(&page, 1171)->setChecked(true);
    EXPECT_EQ(savePage(page, 1200), 0);
    EXPECT_EQ(lastSent(cam(), kAutoUpdate, "AutoUpgradeSet.info"), json(R"({"AutoUpgrade":{"AutoUpgrade":true},"CheckCycle":24})"));
    messages.clear();

    // Failures are told too: a device that declines and a request that fails.
    ASSERT_TRUE(cam().refuse({kAutoUpdate}));
    EXPECT_EQ(savePage(page, 1200), -1);
    EXPECT_EQ(messages.texts(), QStringList{LangText("Common", "Fail")});
    messages.clear();
    ASSERT_TRUE(cam().refuse({}));
    EXPECT_EQ(saveTimedOut(page, cam(), kAutoUpdate, 1200), -1);
    EXPECT_EQ(messages.texts(), QStringList{LangText("Common", "Fail")});
}

TEST_F(DevInfoPageTest, AnUpgradeAsksThenFollowsTheDeviceTo100)
{
    ASSERT_EQ(load(), ProDevInfoDlg::Lookup::Newer);
    const size_t before = sentCount(cam(), kUpgrade);

    // Declined: nothing is sent.
    confirmAnswer = false;
    EXPECT_EQ(pressUpdate(), ProDevInfoDlg::kDeclined);
    EXPECT_EQ(questions, QStringList{LangText("DevInfo", "UpgradeAsk")});
    settle(cam());
    EXPECT_EQ(sentCount(cam(), kUpgrade), before);
    EXPECT_TRUE(updateButton()->isEnabled());

    // The documents are fetched again for the upgrade; all three parts go, only one is newer.
    confirmAnswer = true;
    QSignalSpy progress(ctl<QProgressBar>(&page, 1175), &QProgressBar::valueChanged);
    EXPECT_EQ(pressUpdate(), 0);
    EXPECT_EQ(server.hits(QString::fromLatin1(kFiles[1])), 3);
    EXPECT_EQ(sentCount(cam(), kUpgrade), before + 1);
    EXPECT_EQ(lastSent(cam(), kUpgrade, "Upgrade.info"), json(R"({
        "UpgradeCustomInfo":{"version":"2","customcheck":"d4"},
        "UpgradeVendorInfo":{"version":"2","vendorcheck":"e5"},
        "UpgradeSystemInfo":{"version":"3.4.5","systemcheck":"a1","usrcheck":"b2","webcheck":"c3"}})"));
    QList<int> values;
    for (const QList<QVariant>& change : progress)
        values << change.at(0).toInt();
    EXPECT_EQ(values, (QList<int>{50, 100}));
    EXPECT_EQ(ctl<QProgressBar>(&page, 1175)->value(), 100);
    ASSERT_FALSE(messages.texts().isEmpty());
    EXPECT_EQ(messages.texts().last(), LangText("DevInfo", "Success"));
    EXPECT_TRUE(updateButton()->isEnabled());

    // A second look, once the server publishes nothing newer: "Newest" and nothing sent.
    publish(kSystem, kCustomSame, kVendor);
    EXPECT_EQ(pressUpdate(), ProDevInfoDlg::kNothingNewer);
    ASSERT_FALSE(messages.texts().isEmpty());
    EXPECT_EQ(messages.texts().last(), LangText("DevInfo", "Newest"));
    EXPECT_FALSE(updateButton()->isEnabled());
    settle(cam());
    EXPECT_EQ(sentCount(cam(), kUpgrade), before + 1);
}

TEST_F(DevInfoPageTest, VersionDocumentsThatCannotBeFetchedSendNothing)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const std::string refused = "http://127.0.0.1:" + std::to_string(closed.serverPort()) + "/fw/";
    closed.close();

    struct Row {
        const char* name;
        bool reload; // the device names another server: the page loads again
        std::function<void(DevInfoPageTest&)> arrange;
    };
    const Row rows[] = {
        {"OneMissing", false, [](DevInfoPageTest& t) { t.server.serve(QString::fromLatin1(kFiles[2]), "gone", 404); }},
        {"AllMissing", false, [](DevInfoPageTest& t) { t.server.clear(); }},
        {"Refused", true, [refused](DevInfoPageTest& t) { t.setUpgradeCfg(refused); }},
        {"NotHttp", true, [](DevInfoPageTest& t) { t.setUpgradeCfg("file:///etc/"); }},
        {"NoServerNamed", true, [](DevInfoPageTest& t) { t.setUpgradeCfg(""); }},
        {"AllMalformed", false, [](DevInfoPageTest& t) { t.publish("<html>", "{\"Direct\":[]}", "{}"); }},
        {"NoAnswer", false,
         [](DevInfoPageTest& t) {
             VersionFetch::setTimeout(200);
             t.server.hang(QString::fromLatin1(kFiles[0]));
         }},
    };
    const size_t before = sentCount(cam(), kUpgrade);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // First the documents are there: the button is offered. Then they go away: the upgrade
        // never uses what an earlier look found.
        publish(kSystem, kCustomNewer, kVendor);
        setUpgradeCfg(server.base().toStdString() + "fw/");
        VersionFetch::setTimeout(10000);
        ASSERT_EQ(load(), ProDevInfoDlg::Lookup::Newer);
        row.arrange(*this);
        if (row.reload) {
            EXPECT_EQ(load(), ProDevInfoDlg::Lookup::Failed);
        }
        EXPECT_TRUE(updateButton()->isEnabled());
        messages.clear();
        EXPECT_EQ(pressUpdate(), ProDevInfoDlg::kVersionsUnavailable);
        EXPECT_EQ(messages.texts(), QStringList{LangText("DevInfo", "VersionFail")});
        EXPECT_TRUE(questions.isEmpty());
    }
    settle(cam());
    EXPECT_EQ(sentCount(cam(), kUpgrade), before);
}

// A server that promises a document and then sends a byte now and then (never silent long enough
// for the time-out without progress) cannot keep the look, or an update, running: the whole fetch
// ends at its deadline, as a failure, and Update is offered again.
TEST_F(DevInfoPageTest, ADrippingServerFailsAtTheFetchDeadline)
{
    const size_t before = sentCount(cam(), kUpgrade);
    VersionFetch::setTimeout(5000);
    VersionFetch::setDeadline(400);
    server.drip(QString::fromLatin1(kFiles[1]), 60000, 50);
    EXPECT_EQ(load(), ProDevInfoDlg::Lookup::Failed);
    EXPECT_TRUE(updateButton()->isEnabled());
    messages.clear();
    EXPECT_EQ(pressUpdate(), ProDevInfoDlg::kVersionsUnavailable);
    EXPECT_EQ(messages.texts(), QStringList{LangText("DevInfo", "VersionFail")});
    EXPECT_TRUE(updateButton()->isEnabled());
    settle(cam());
    EXPECT_EQ(sentCount(cam(), kUpgrade), before);
}

// The deadline fails only what is not complete by then; the other documents are kept.
TEST(VersionFetchDeadline, FailsOnlyTheDocumentStillDripping)
{
    HttpResponder server;
    ASSERT_TRUE(server.listening());
    server.serve(QStringLiteral("/ok.json"), "{\"Direct\":[]}");
    server.drip(QStringLiteral("/drip.json"), 60000, 50);
    VersionFetch::setTimeout(5000);
    VersionFetch::setDeadline(400);
    VersionFetch fetch;
    std::optional<std::vector<VersionFetch::Result>> results;
    const std::string base = server.base().toStdString();
    fetch.fetch({base + "drip.json", base + "ok.json"}, [&](const std::vector<VersionFetch::Result>& r) { results = r; });
    EXPECT_TRUE(frametest::qtWaitUntil([&] { return results.has_value(); }));
    VersionFetch::setTimeout(10000);
    VersionFetch::setDeadline(15000);
    ASSERT_TRUE(results.has_value());
    ASSERT_EQ(results->size(), 2u);
    EXPECT_FALSE((*results)[0].ok);
    EXPECT_TRUE((*results)[0].error.contains(QStringLiteral("deadline"))) << (*results)[0].error.toStdString();
    EXPECT_TRUE((*results)[1].ok);
    EXPECT_EQ((*results)[1].body, QByteArray("{\"Direct\":[]}"));
    EXPECT_FALSE(fetch.running());
}

TEST_F(DevInfoPageTest, AMalformedDocumentLeavesItsPartOut)
{
    publish(kSystem, "not json", kVendor);
    ASSERT_EQ(load("1.2.3.4.5"), ProDevInfoDlg::Lookup::Newest);
    ASSERT_EQ(load("1.1.3.4.5"), ProDevInfoDlg::Lookup::Newer); // the vendor part is newer
    EXPECT_EQ(pressUpdate(), 0);
    EXPECT_EQ(lastSent(cam(), kUpgrade, "Upgrade.info"), json(R"({
        "UpgradeVendorInfo":{"version":"2","vendorcheck":"e5"},
        "UpgradeSystemInfo":{"version":"3.4.5","systemcheck":"a1","usrcheck":"b2","webcheck":"c3"}})"));
}

TEST_F(DevInfoPageTest, EnterDoesNotStartAnUpgrade)
{
    auto* owned = new ProDevInfoDlg;
    DevicePageDialog dialog(owned);
    QSignalSpy looked(owned, &ProDevInfoDlg::versionsLooked);
    dialog.open(SettingsCameras::uid(0));
    owned->SetHardwareVersionText(QStringLiteral("1.2.3.4.5"));
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return !looked.isEmpty(); }));
    auto* update = ctl<QPushButton>(owned, 1225);
    ASSERT_TRUE(update->isEnabled());
    QSignalSpy clicked(update, &QPushButton::clicked);
    for (QWidget* focus : {static_cast<QWidget*>(ctl<QCheckBox>(owned, 1171)), static_cast<QWidget*>(update)}) {
        focus->setFocus();
        QTest::keyClick(focus, Qt::Key_Return);
        QTest::keyClick(focus, Qt::Key_Enter);
    }
    EXPECT_TRUE(clicked.isEmpty());
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_TRUE(dialog.isVisible());
}

// The page shows what the server publishes, and why Upgrade is greyed (nothing newer) or what it
// could not fetch.
TEST_F(DevInfoPageTest, ThePublishedVersionsAndWhyUpgradeIsGreyedAreShown)
{
    auto* versions = ctl<QLabel>(&page, 1176);
    ASSERT_EQ(load(), ProDevInfoDlg::Lookup::Newer);
    EXPECT_EQ(versions->text(), LangText("DevInfo", "PubVer") + ":3.4.5 / 2 / 2");
    EXPECT_TRUE(updateButton()->isEnabled());

    ASSERT_EQ(load("2.2.3.4.5"), ProDevInfoDlg::Lookup::Newest);
    EXPECT_FALSE(updateButton()->isEnabled());
    EXPECT_EQ(versions->text(), LangText("DevInfo", "PubVer") + ":3.4.5 / 2 / 2 - " + LangText("DevInfo", "Newest"));
    EXPECT_EQ(updateButton()->toolTip(), LangText("DevInfo", "Newest"));

    server.clear();
    ASSERT_EQ(load(), ProDevInfoDlg::Lookup::Failed);
    EXPECT_EQ(versions->text(), LangText("DevInfo", "VersionUnknown"));
}

// A camera whose firmware version the page does not know (none given at its login, or one without
// numbers) is never said to be up to date: the page says the version is unknown, offers no
// upgrade, and judges again once the version is known.
TEST_F(DevInfoPageTest, AnUnknownFirmwareVersionGetsNoVerdict)
{
    auto* versions = ctl<QLabel>(&page, 1176);
    const QString unknown = LangText("DevInfo", "FirmwareUnknown");
    ASSERT_FALSE(unknown.isEmpty());
    for (const char* version : {"", "camsim", " ", ".1.2"}) {
        SCOPED_TRACE(std::string("\"") + version + "\"");
        ASSERT_EQ(load(version), ProDevInfoDlg::Lookup::Unknown);
        EXPECT_EQ(versions->text(), LangText("DevInfo", "PubVer") + ":3.4.5 / 2 / 2 - " + unknown);
        EXPECT_FALSE(versions->text().contains(LangText("DevInfo", "Newest")));
        EXPECT_FALSE(updateButton()->isEnabled());
        EXPECT_EQ(updateButton()->toolTip(), unknown);
    }
    // The version known at last: judged against what was published.
    page.SetHardwareVersionText(QStringLiteral("1.2.3.4.5"));
    EXPECT_TRUE(updateButton()->isEnabled());
    EXPECT_EQ(versions->text(), LangText("DevInfo", "PubVer") + ":3.4.5 / 2 / 2");
    page.SetHardwareVersionText(QString());
    EXPECT_FALSE(updateButton()->isEnabled());
    EXPECT_EQ(versions->text(), LangText("DevInfo", "PubVer") + ":3.4.5 / 2 / 2 - " + unknown);
}

// A camera lost during an upgrade ends it at once with a message, long before the stall limit.
TEST_F(DevInfoPageTest, ACameraLostDuringAnUpgradeEndsItAtOnce)
{
    ASSERT_EQ(load(), ProDevInfoDlg::Lookup::Newer);
    ProDevInfoDlg::setProgressTimeout(600000);
    ASSERT_TRUE(cam().mute({kUpgrade}));
    QSignalSpy ended(&page, &ProDevInfoDlg::upgradeEnded);
    const size_t before = sentCount(cam(), kUpgrade);
    updateButton()->click();
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return sentCount(cam(), kUpgrade) > before; }));
    EXPECT_TRUE(ended.isEmpty());
    ASSERT_TRUE(cam().dropSessions());
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return !ended.isEmpty(); }));
    EXPECT_EQ(ended.takeFirst().at(0).toInt(), ProDevInfoDlg::kLinkLost);
    ASSERT_FALSE(messages.texts().isEmpty());
    EXPECT_EQ(messages.texts().last(), LangText("DevInfo", "UpgradeLost"));
}

TEST_F(DevInfoPageTest, AnUpgradeWhoseProgressStopsEndsWithAMessage)
{
    ASSERT_EQ(load(), ProDevInfoDlg::Lookup::Newer);
    ProDevInfoDlg::setProgressTimeout(300);
    ASSERT_TRUE(cam().mute({kUpgrade}));
    EXPECT_EQ(pressUpdate(), ProDevInfoDlg::kStalled);
    ASSERT_FALSE(messages.texts().isEmpty());
    EXPECT_EQ(messages.texts().last(), LangText("DevInfo", "UpgradeStall"));
    EXPECT_TRUE(updateButton()->isEnabled());

    // A device that answers again can be upgraded again.
    ASSERT_TRUE(cam().mute({}));
    ProDevInfoDlg::setProgressTimeout(60000);
    EXPECT_EQ(pressUpdate(), 0);
}

// ------------------------------------------------------------------------------------------
// An open page while its camera restarts with other firmware

// The main frame with one camera of its own at 2.1.0.0.0, whose server publishes 2.1.1.0.1
// (custom 2, vendor 1, system 1.0.1), and the SDK giving a silent camera up after 1.5 s.
class DevInfoReconnectTest : public ::testing::Test {
public:
    void SetUp() override
    {
        frametest::restartSdkWithLinkTimeout(1500);
        ASSERT_TRUE(server.listening());
        VersionFetch::setTimeout(10000);
        VersionFetch::setDeadline(15000);
        server.serve(QString::fromLatin1(kFiles[0]), R"({"Direct":[{"Version":"1.0.1","SystemCheck":"a1"}]})");
        server.serve(QString::fromLatin1(kFiles[1]), R"({"Direct":[{"Version":"2","CustomCheck":"d4"}]})");
        server.serve(QString::fromLatin1(kFiles[2]), R"({"Direct":[{"Version":"1","VendorCheck":"e5"}]})");
        camera.setFirmware("2.1.0.0.0");
        ASSERT_TRUE(camera.start());
        setUpgradeCfg();
        ASSERT_EQ(DevInfoTable::store(SettingsCameras::data().path(), {{quid(), "pw", "porch", "02:4c:00:00:00:0b"}}),
                  DevInfoTable::StoreResult::Stored);
        frame = std::make_unique<CMainFrame>();
        ASSERT_TRUE(frametest::qtWaitUntil([&] { return frame->GetDeviceVersion(quid()) == QStringLiteral("2.1.0.0.0"); }, 60000));
    }
    void TearDown() override
    {
        if (frame)
            frame->ShutDown();
        frame.reset();
        DevInfoTable::removeFile(SettingsCameras::data().path());
        frametest::restartSdkWithLinkTimeout(0);
    }
    QString quid() const { return QString::fromStdString(camera.uid()); }
    void setUpgradeCfg()
    {
        const std::string text = std::string(R"({"AutoUpgrade":{"AutoUpgrade":false},"UpgradeUrl":")") +
                                 encipheredPrefix(server.base().toStdString() + "fw/") +
                                 R"(","SystemType":"SYS","CustomType":"CUS","VendorType":"VEN"})";
        ASSERT_TRUE(camera.setDocument("UpgradeCfg.info", json(text.c_str())));
    }
    bool loggedIn() const
    {
        QTreeWidgetItem* node = frame->devTreePane()->tree()->findDevice(quid());
        return node != nullptr && CViewTree::loggedIn(node) == 1;
    }

    HttpResponder server;
    Messages messages;
    Camera camera{frametest::uniqueUid("SETRECON"), "pw"};
    std::unique_ptr<CMainFrame> frame;
};

// The camera restarts with the firmware its page offered (an upgrade that rebooted it): once it is
// back, the device information page open from the tree and the settings view's tab show the
// version it runs now and offer no upgrade to it; an upgrade question still open then sends
// nothing when answered yes.
TEST_F(DevInfoReconnectTest, AnOpenPageTakesTheVersionOfTheReconnectionAndOffersNoUpgradeToIt)
{
    std::vector<std::function<void(bool)>> answers;
    const ProDevInfoDlg::Confirm previous = ProDevInfoDlg::setConfirm(
        [&](QWidget*, const QString&, std::function<void(bool)> answer) { answers.push_back(std::move(answer)); });
    struct Restore {
        ProDevInfoDlg::Confirm confirm;
        ~Restore() { ProDevInfoDlg::setConfirm(confirm); }
    } restore{previous};

    CDevTreeView* tree = frame->devTreePane();
    tree->tree()->setCurrentItem(tree->tree()->findDevice(quid()));
    tree->RunCommand(DevicePageId::Info);
    ASSERT_NE(tree->pageDialog(DevicePageId::Info), nullptr);
    auto* dialogPage = qobject_cast<ProDevInfoDlg*>(tree->pageDialog(DevicePageId::Info)->page());
    auto* view = qobject_cast<DevAllProView*>(frame->view(CMainFrame::PropertyView));
    ASSERT_NE(view, nullptr);
    view->tabs()->setCurrentIndex(6);
    frame->SetCurrentDevice(quid());
    auto* tabPage = qobject_cast<ProDevInfoDlg*>(view->activePage());
    ASSERT_NE(dialogPage, nullptr);
    ASSERT_NE(tabPage, nullptr);
    ASSERT_NE(dialogPage, tabPage);
    auto firmware = [](ProDevInfoDlg* page) { return ctl<QLabel>(page, 1174)->text().toStdString(); };
    const QString label = LangText("DevInfo", "DevhardVer") + QLatin1Char(':');
    for (ProDevInfoDlg* page : {dialogPage, tabPage}) {
        auto* update = ctl<QPushButton>(page, 1225);
        ASSERT_TRUE(frametest::qtWaitUntil([&] { return update->isEnabled(); })) << "the upgrade is not offered";
        EXPECT_EQ(firmware(page), (label + QStringLiteral("2.1.0.0.0")).toStdString());
    }
    // The tab's upgrade is asked for; its question stays open while the camera restarts.
    QSignalSpy tabEnded(tabPage, &ProDevInfoDlg::upgradeEnded);
    ctl<QPushButton>(tabPage, 1225)->click();
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return answers.size() == 1; }));

    camera.kill();
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return !loggedIn(); }, 60000));
    camera.setFirmware("2.1.1.0.1");
    ASSERT_TRUE(camera.start());
    // The SDK logs a lost camera in again only seconds after the loss: its clock is moved past it.
    frametest::advanceSdkClock(60000);
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return loggedIn(); }, 60000));
    ASSERT_EQ(frame->GetDeviceVersion(quid()), QStringLiteral("2.1.1.0.1"));

    const QString newest = QStringLiteral(" - ") + LangText("DevInfo", "Newest");
    for (ProDevInfoDlg* page : {dialogPage, tabPage}) {
        SCOPED_TRACE(page == dialogPage ? "tree's dialog" : "settings view's tab");
        EXPECT_EQ(firmware(page), (label + QStringLiteral("2.1.1.0.1")).toStdString());
        EXPECT_FALSE(ctl<QPushButton>(page, 1225)->isEnabled()) << "the installed firmware is offered";
        EXPECT_TRUE(ctl<QLabel>(page, 1176)->text().endsWith(newest)) << ctl<QLabel>(page, 1176)->text().toStdString();
    }
    answers.front()(true);
    ASSERT_EQ(tabEnded.size(), 1);
    EXPECT_EQ(tabEnded.takeFirst().at(0).toInt(), ProDevInfoDlg::kNothingNewer);
    ctl<QPushButton>(dialogPage, 1225)->click();
    EXPECT_EQ(answers.size(), 1u) << "an upgrade to the installed firmware was asked";
    if (answers.size() > 1)
        answers.back()(true);
    settle(camera);
    EXPECT_TRUE(camera.requestBodies(kUpgrade).empty()) << "the installed firmware was sent again";
}

} // namespace dev_info_page_test
