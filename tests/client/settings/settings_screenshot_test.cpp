// Screenshots of every device page filled from a camera, in English and in Chinese, as the device
// tree opens them, and of the settings view with its tabs. They land in
// <build>/screenshots/settings-<dialog id>-<language>.png for a person to look at.
#include "CaseName.h"
#include "DeviceCommands.h"
#include "ScreenshotSupport.h"
#include "SettingsPageSupport.h"
#include "settings/DevAllProView.h"
#include "settings/DevicePages.h"
#include "settings/SettingsJson.h"

#include "libLumora.h"
#include "settings/ProSettingDlg.h"

#include "CAppConfig.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>

using namespace settingstest;

namespace {

using devicecommands::commandOf;

// These are the page ids walked by the first test. CreateDevicePage may return null for an id, and
// that id is then skipped.
constexpr int kAllPages[] = {DevicePageId::Net,         DevicePageId::Wireless, DevicePageId::Time,    DevicePageId::Rec,
                             DevicePageId::Alarm,       DevicePageId::Osd,      DevicePageId::Info,    DevicePageId::Video,
                             DevicePageId::Ftp,         DevicePageId::ColorSwitch, DevicePageId::Color, DevicePageId::Denoise,
                             DevicePageId::Wdr,         DevicePageId::P2PServer, DevicePageId::Mobile};

// Each language parameter's file sets the language the pages are drawn in, and its name goes into
// every screenshot's file name.
class SettingsScreenshot : public ::testing::TestWithParam<clienttest::ScreenshotLanguage> {
protected:
    void SetUp() override
    {
        // One camera, "SHOTCAM", is started for the whole test, and every page is filled from it.
        ASSERT_TRUE(SettingsCameras::start(1, "SHOTCAM"));
        SettingsCameras::data().setLanguage(QString::fromLatin1(GetParam().file));
        addPresets();
    }
    // The camera's preset positions, for the pages that list them (ids given: adding again
    // replaces).
    static void addPresets()
    {
        const char* const names[] = {"Gate", "Yard", "Garage door"};
        for (int i = 0; i < 3; ++i) {
            Json::Value preset;
            // The ids are 1, 2 and 3, so running the setup again replaces the three presets
            // instead of adding more.
            preset["BitID"] = i + 1;
            preset["Desc"] = names[i];
            // The flag is held through a shared_ptr because the callback keeps its own copy. The
            // flag therefore outlives this loop pass even if the wait times out before the
            // callback runs.
            auto done = std::make_shared<std::atomic<bool>>(false);
            SetPresetPTZ(SettingsCameras::camera(0).uid(), WriteCompact(preset),
                         [done](int, int, std::string, std::string, char*, int) { done->store(true); });
            // Each preset is waited for before the next is sent.
            EXPECT_TRUE(frametest::qtWaitUntil([&] { return done->load(); }));
        }
    }
};

TEST_P(SettingsScreenshot, EveryPageFilledFromTheCamera)
{
    // shots counts the pages actually saved, so a run where every id gives null fails the final
    // check.
    int shots = 0;
    for (int id : kAllPages) {
        DevicePage* page = CreateDevicePage(id, nullptr);
        if (page == nullptr)
            continue;
        DevicePageDialog dialog(page);
        // The spy is made before open so that a load that completes at once is not missed.
        QSignalSpy loaded(page, &DevicePage::loaded);
        dialog.open(SettingsCameras::uid(0));
        // As the device tree does: the firmware version the device gave at login.
        page->SetHardwareVersionText(QStringLiteral("1.2.3.4.5"));
        EXPECT_TRUE(frametest::qtWaitUntil([&] { return !loaded.isEmpty(); })) << "page " << id;
        // Settling lets replies that arrive after the load reach the page before the shot is
        // taken.
        settle(SettingsCameras::camera(0));
        // The file name is "settings-<id>-<language name>". An empty result means the image was
        // not saved.
        const QString file =
            clienttest::SaveScreenshot(&dialog, QStringLiteral("settings-%1-%2").arg(id).arg(QLatin1String(GetParam().name)));
        EXPECT_FALSE(file.isEmpty()) << "page " << id;
        ++shots;
    }
    EXPECT_GT(shots, 0);
}

TEST_P(SettingsScreenshot, TheSettingsView)
{
    DevAllProView view;
    // A fixed size keeps the view's shots the same size in every language.
    view.resize(900, 600);
    // The spy watches the active page, and the same page is reused for the offline camera after
    // clear().
    QSignalSpy loaded(view.activePage(), &DevicePage::loaded);
    view.RefreshActivePage(SettingsCameras::uid(0));
    EXPECT_TRUE(frametest::qtWaitUntil([&] { return !loaded.isEmpty(); }));
    EXPECT_FALSE(
        clienttest::SaveScreenshot(&view, QStringLiteral("settings-view-%1").arg(QLatin1String(GetParam().name))).isEmpty());

    // Another camera that is offline: its UID and "waiting for the camera" cover the first one's
    // values, the status says why.
    loaded.clear();
    // This UID belongs to no started camera.
    view.RefreshActivePage(QStringLiteral("OFFLINECAM0001"));
    EXPECT_TRUE(frametest::qtWaitUntil([&] { return !loaded.isEmpty(); }));
    EXPECT_FALSE(
        clienttest::SaveScreenshot(&view, QStringLiteral("settings-view-waiting-%1").arg(QLatin1String(GetParam().name))).isEmpty());
}

TEST_P(SettingsScreenshot, TheWiFiPageWithTheAccessPointsItFound)
{
    DevicePage* page = CreateDevicePage(DevicePageId::Wireless, nullptr);
    ASSERT_NE(page, nullptr);
    DevicePageDialog dialog(page);
    QSignalSpy loaded(page, &DevicePage::loaded);
    dialog.open(SettingsCameras::uid(0));
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return !loaded.isEmpty(); }));
    Camera& camera = SettingsCameras::camera(0);
    // The scan count is taken before the click, so the wait below sees only this scan.
    const size_t scans = sentCount(camera, commandOf(DeviceCommand::SearchWireless));
    // The scan button is found by its object name "ctl_1027".
    auto* scan = page->findChild<QPushButton*>(QStringLiteral("ctl_1027"));
    ASSERT_NE(scan, nullptr);
    scan->click();
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return sentCount(camera, commandOf(DeviceCommand::SearchWireless)) > scans; }));
    // Settling lets the scan's answer fill the list before the shot.
    settle(camera);
    EXPECT_FALSE(clienttest::SaveScreenshot(&dialog, QStringLiteral("settings-%1-scan-%2")
                                                         .arg(DevicePageId::Wireless)
                                                         .arg(QLatin1String(GetParam().name)))
                     .isEmpty());
}

TEST_P(SettingsScreenshot, TheTwoLocalDialogs)
{
    CAppConfig* config = CAppConfig::GetInstance();
    const QString home = QStringLiteral("/home/lumora/Lumora/");
    // Each folder is the home path plus the key without its last four characters, so "SnapPath"
    // gives ".../Snap".
    for (const char* key : {"SnapPath", "DownloadPath", "RecPath", "AlarmPath"})
        config->WriteProfileString(QStringLiteral("PathSetting"), QString::fromLatin1(key),
                                   home + QString::fromLatin1(key).chopped(4));
    config->SetHardwareType(1);
    RecPlan plan;
    plan.Enable = true;
    plan.AutoCover = true;
    plan.RecTime = 2;
    // Days 1 to 5 record from 08:00:00 to 18:30:00, and the other days are off. Day 6 is then
    // overwritten with an enabled overnight period, from 22:00:00 to 06:00:00.
    for (size_t i = 0; i < plan.days.size(); ++i) {
        plan.days[i] = {i >= 1 && i <= 5, QStringLiteral("08:00:00"), QStringLiteral("18:30:00")};
    }
    plan.days[6] = {true, QStringLiteral("22:00:00"), QStringLiteral("06:00:00")};
    // The plan is stored before either dialog is built, so the dialogs show it.
    config->StoreRecPlan(plan);

    ProSettingDlg folders;
    EXPECT_FALSE(
        clienttest::SaveScreenshot(&folders, QStringLiteral("settings-local-folders-%1").arg(QLatin1String(GetParam().name))).isEmpty());
    CLocalRecPlanDlg recPlan;
    EXPECT_FALSE(
        clienttest::SaveScreenshot(&recPlan, QStringLiteral("settings-local-recplan-%1").arg(QLatin1String(GetParam().name))).isEmpty());
}

// One instance of every test runs for each language from ScreenshotLanguages(), and CaseName names
// the instances.
INSTANTIATE_TEST_SUITE_P(Languages, SettingsScreenshot,
                         clienttest::ScreenshotLanguages(), lumora::test::CaseName{});

} // namespace
