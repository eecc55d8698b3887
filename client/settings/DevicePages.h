// The device pages: one table says, for every page, its dialog id, its item in the device tree's
// settings menu, whether it is a tab of the device-settings view (and under which caption) and
// how to make it. The menu, the view, the pages' window titles and CreateDevicePage all read it.
#pragma once

#include "CFTPSettingDlg.h"
#include "CMobileNetDlg.h"
#include "CProImageSetDlg.h"
#include "CSetDevServerDlg.h"
#include "CVideoSettingDlg.h"
#include "ProAlarmSetDlg.h"
#include "ProDevInfoDlg.h"
#include "ProImgColorSetDlg.h"
#include "ProImgNoiseDlg.h"
#include "ProImgWDRDlg.h"
#include "ProNetCfgDlg.h"
#include "ProOSDSetDlg.h"
#include "ProRecSetDlg.h"
#include "ProTimeCheckDlg.h"
#include "ProWirelessDlg.h"

#include <QString>
#include <array>
#include <cstddef>

struct DevicePageRow {
    int id;              // the page's dialog id: its class's IDD
    const char* menuKey; // its item under "DevSettings" of the device menu (section "DevListMenu"),
                         // whose command id is the dialog id; null: not in that menu
    const char* tabKey;  // its tab caption (section "DevAllPro"), which also titles the page's own
                         // window; null: the page is no tab and names itself
    DevicePage* (*create)(QWidget* parent); // a new page with that parent
};

template <class Page>
DevicePage* MakeDevicePage(QWidget* parent)
{
    return new Page(parent);
}

// The row of page class Page: the id is the class's own IDD.
template <class Page>
constexpr DevicePageRow DevicePageRowOf(const char* menuKey, const char* tabKey)
{
    return {Page::IDD, menuKey, tabKey, &MakeDevicePage<Page>};
}

// Every device page, in menu order; the tabs come in this order too. Adding a page is one row
// here (plus the page class): its menu item, its tab, its title and CreateDevicePage follow from
// the row. Each dialog id appears once (checked when DevicePages.cpp compiles).
inline constexpr DevicePageRow kDevicePages[] = {
    DevicePageRowOf<ProNetCfgDlg>("DevNet", "Net"),
    DevicePageRowOf<ProWirelessDlg>("DevWireless", "Wireless"),
    DevicePageRowOf<ProTimeCheckDlg>("DevTime", "DevTime"),
    DevicePageRowOf<ProRecSetDlg>("DevRec", "DevRec"),
    DevicePageRowOf<ProAlarmSetDlg>("DevAlarm", "DevAlarm"),
    DevicePageRowOf<ProOSDSetDlg>("DevOSD", "DevOSD"),
    DevicePageRowOf<ProDevInfoDlg>("DevInfo", "DevInfo"),
    DevicePageRowOf<CVideoSettingDlg>("DevVideo", "DevVideoSet"),
    DevicePageRowOf<CFTPSettingDlg>("DevFTP", "DevFTPSet"),
    DevicePageRowOf<CProImageSetDlg>("DevColorSwitch", nullptr),
    DevicePageRowOf<ProImgColorSetDlg>("DevColor", nullptr),
    DevicePageRowOf<ProImgNoiseDlg>("DevDenoise", nullptr),
    DevicePageRowOf<ProImgWDRDlg>("DevWDR", nullptr),
    DevicePageRowOf<CSetDevServerDlg>("DevP2PServer", nullptr),
    // Opened by the device menu's own "DevMobile" command (CDevTreeView::ID_DEV_MOBILE).
    DevicePageRowOf<CMobileNetDlg>(nullptr, nullptr),
};

// Names for the pages that code refers to one by one; each is the page class's IDD.
namespace DevicePageId {
inline constexpr int Net = ProNetCfgDlg::IDD;
inline constexpr int Wireless = ProWirelessDlg::IDD;
inline constexpr int Time = ProTimeCheckDlg::IDD;
inline constexpr int Rec = ProRecSetDlg::IDD;
inline constexpr int Alarm = ProAlarmSetDlg::IDD;
inline constexpr int Osd = ProOSDSetDlg::IDD;
inline constexpr int Info = ProDevInfoDlg::IDD;
inline constexpr int ColorSwitch = CProImageSetDlg::IDD;
inline constexpr int Wdr = ProImgWDRDlg::IDD;
inline constexpr int Denoise = ProImgNoiseDlg::IDD;
inline constexpr int Color = ProImgColorSetDlg::IDD;
inline constexpr int Video = CVideoSettingDlg::IDD;
inline constexpr int Ftp = CFTPSettingDlg::IDD;
inline constexpr int P2PServer = CSetDevServerDlg::IDD;
inline constexpr int Mobile = CMobileNetDlg::IDD;
} // namespace DevicePageId

// The tabs of the device-settings view by dialog id, in order: the rows of kDevicePages with a
// tab caption.
inline constexpr std::size_t kSettingsTabCount = [] {
    std::size_t count = 0;
    for (const DevicePageRow& row : kDevicePages)
        count += row.tabKey != nullptr ? 1 : 0;
    return count;
}();
inline constexpr std::array<int, kSettingsTabCount> kSettingsTabs = [] {
    std::array<int, kSettingsTabCount> ids{};
    std::size_t next = 0;
    for (const DevicePageRow& row : kDevicePages)
        if (row.tabKey != nullptr)
            ids[next++] = row.id;
    return ids;
}();

// The name of a page: its tab caption for the tabs (section "DevAllPro"), empty for the pages
// that name themselves.
QString DevicePageTitle(int dialogId);

// A new page of that id with that parent; null for an id without a page.
DevicePage* CreateDevicePage(int dialogId, QWidget* parent);
