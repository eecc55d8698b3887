// The device commands: one row per request the SDK makes of a camera, with the code it is sent
// under, the code the camera answers with, the settings document it carries or asks for, what its
// builder returns for a caller's text that does not parse, and how long the SDK waits for the
// answer. The SDK's builders and request families, its time-out sweep and the simulated camera
// all read their codes here: a new command is one new row (a settings request that only forwards
// also has one in SettingsRequests.h).
//
// Codes are not unique per row. Several requests share one wire command (the stream command
// 3006 starts and stops video and audio; the record-file operation 1078 plays, pauses, downloads
// and deletes), and every row sharing a reply code shares its time-out, because the SDK matches
// answers to requests by reply code alone.
#pragma once

#include "SettingsRequests.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

enum class DeviceCommand : uint8_t {
    Login,
    // The forwarded settings requests, in the order of their list (SettingsRequests.h, which says
    // how to add one); their rows in kRows stand in the same order.
#define LUMORA_SETTINGS_ENUMERATOR(name, args, builder) name,
    LUMORA_SETTINGS_REQUESTS(LUMORA_SETTINGS_ENUMERATOR)
#undef LUMORA_SETTINGS_ENUMERATOR
    Stream,
    Talk,
    Snapshot,
    GetDevRecList,
    GetDevRecPage,
    RecFileOp,
    UserData,
};

struct DeviceCommandRow {
    DeviceCommand id;
    const char* name;      // the request's name, as the SDK's method spells it
    uint16_t command;      // code of the request message
    uint16_t reply;        // code of the camera's answer
    const char* document;  // the settings document the request carries or asks for; nullptr: none
    int badText;           // the builder's result for a caller's text that does not parse; 0: the
                           // builder does not parse the caller's text
    uint32_t timeoutMs;    // how long a request waits for its answer; 0: it never times out
};

namespace devicecommands {

inline constexpr uint32_t kDefaultTimeoutMs = 6000;
inline constexpr uint32_t kSearchWirelessTimeoutMs = 24000;
inline constexpr uint32_t kLoginTimeoutMs = 90000;
inline constexpr uint32_t kNoTimeout = 0;

// A message the camera sends unasked: an alarm event, raised to the application as message 1502.
inline constexpr uint16_t kAlarmMessage = 1502;

// In DeviceCommand order.
inline constexpr DeviceCommandRow kRows[] = {
    {DeviceCommand::Login, "Login", 3001, 4003, "MSG_LOGIN_t", 0, kLoginTimeoutMs},
    {DeviceCommand::StartDevDebug, "StartDevDebug", 1511, 1512, nullptr, 0, kDefaultTimeoutMs},
    {DeviceCommand::GetNetworkEth, "GetNetworkEth", 1042, 1043, "NetWork.Eth", 0, kDefaultTimeoutMs},
    {DeviceCommand::SetNetworkEth, "SetNetworkEth", 1040, 1041, "NetWork.Eth", -1, kDefaultTimeoutMs},
    {DeviceCommand::GetWirelessEth, "GetWirelessEth", 1050, 1051, "NetWork.Wireless", 0, kDefaultTimeoutMs},
    {DeviceCommand::SetWirelessEth, "SetWirelessEth", 1048, 1049, "NetWork.Wireless", -1, kDefaultTimeoutMs},
    {DeviceCommand::SearchWireless, "SearchWireless", 1052, 1053, "NetWork.WirelessSearch", 0,
     kSearchWirelessTimeoutMs},
    {DeviceCommand::GetMobileNet, "GetMobileNet", 1046, 1047, "Net.Mobile", 0, kDefaultTimeoutMs},
    {DeviceCommand::SetMobileNet, "SetMobileNet", 1044, 1045, "Net.Mobile", -1, kDefaultTimeoutMs},
    {DeviceCommand::GetTimezone, "GetTimezone", 1402, 1403, "Time.Conf", 0, kDefaultTimeoutMs},
    {DeviceCommand::SetTimezone, "SetTimezone", 1404, 1405, "Time.Conf", -1, kDefaultTimeoutMs},
    {DeviceCommand::GetRecSetting, "GetRecSetting", 1072, 1073, "Rec.Conf", -1, kDefaultTimeoutMs},
    {DeviceCommand::SetRecSetting, "SetRecSetting", 1070, 1071, "Rec.Conf", -1, kDefaultTimeoutMs},
    {DeviceCommand::SetSDFormat, "SetSDFormat", 1507, 1508, nullptr, 0, kDefaultTimeoutMs},
    {DeviceCommand::TestSDSata, "TestSDSata", 1527, 1528, "DiskTestCfg.info", 0, kDefaultTimeoutMs},
    {DeviceCommand::GetAlarmSetting, "GetAlarmSetting", 1068, 1069, "Alarm.MoveAlarm", 0, kDefaultTimeoutMs},
    {DeviceCommand::SetAlarmSetting, "SetAlarmSetting", 1066, 1067, "Alarm.MoveAlarm", -1, kDefaultTimeoutMs},
    {DeviceCommand::GetFTPSetting, "GetFTPSetting", 1484, 1485, "FtpCfg.info", 0, kDefaultTimeoutMs},
    {DeviceCommand::SetFTPSetting, "SetFTPSetting", 1482, 1483, "FtpCfg.info", 0, kDefaultTimeoutMs},
    {DeviceCommand::GetOSDSetting, "GetOSDSetting", 1505, 1506, "OsdGetCfg.info", -1, kDefaultTimeoutMs},
    {DeviceCommand::SetOSDSetting, "SetOSDSetting", 1503, 1504, "OsdCfg.info", -1, kDefaultTimeoutMs},
    {DeviceCommand::GetColorSetting, "GetColorSetting", 1496, 1497, "CamCfg.info", -11, kDefaultTimeoutMs},
    {DeviceCommand::SetColorSetting, "SetColorSetting", 1494, 1495, "CamCfg.info", -11, kDefaultTimeoutMs},
    {DeviceCommand::GetPicColor, "GetPicColor", 1430, 1431, "IspPicColor.info", 0, kDefaultTimeoutMs},
    {DeviceCommand::SetPicColor, "SetPicColor", 1432, 1433, "IspPicColor.info", -11, kDefaultTimeoutMs},
    {DeviceCommand::GetInOutDoor, "GetInOutDoor", 1434, 1435, "IspExpEnv.info", 0, kDefaultTimeoutMs},
    {DeviceCommand::SetInOutDoor, "SetInOutDoor", 1436, 1437, "IspExpEnv.info", -11, kDefaultTimeoutMs},
    {DeviceCommand::GetExposureType, "GetExposureType", 1418, 1419, "IsExpType.info", 0, kDefaultTimeoutMs},
    {DeviceCommand::SetExposureType, "SetExposureType", 1420, 1421, "IsExpType.info", -11, kDefaultTimeoutMs},
    {DeviceCommand::GetAutoExposure, "GetAutoExposure", 1422, 1423, "IspAutoExp.info", 0, kDefaultTimeoutMs},
    {DeviceCommand::GetDecNoise, "GetDecNoise", 1438, 1439, "IspDenoise.info", 0, kDefaultTimeoutMs},
    {DeviceCommand::SetDecNoise, "SetDecNoise", 1440, 1441, "IspDenoise.info", -11, kDefaultTimeoutMs},
    {DeviceCommand::GetWDR, "GetWDR", 1442, 1443, "IspWdr.info", 0, kDefaultTimeoutMs},
    {DeviceCommand::SetWDR, "SetWDR", 1444, 1445, "IspWdr.info", -11, kDefaultTimeoutMs},
    {DeviceCommand::GetWhiteBalance, "GetWhiteBalance", 1446, 1447, "IspWhBalance.info", 0, kDefaultTimeoutMs},
    {DeviceCommand::SetWhiteBalance, "SetWhiteBalance", 1448, 1449, "IspWhBalance.info", -11, kDefaultTimeoutMs},
    {DeviceCommand::SetMirrorFlip, "SetMirrorFlip", 1416, 1417, "IspOverTurn.info", -11, kDefaultTimeoutMs},
    {DeviceCommand::SetAntiFilicker, "SetAntiFilicker", 1464, 1465, "IspAntiFlk.info", -11, kDefaultTimeoutMs},
    {DeviceCommand::SetIRCut, "SetIRCut", 1498, 1499, "IRCutCfg.info", -11, kDefaultTimeoutMs},
    {DeviceCommand::GetVideoEncSetting, "GetVideoEncSetting", 1056, 1057, "AVEnc.VideoEncode", 0, kDefaultTimeoutMs},
    {DeviceCommand::SetVideoEncSetting, "SetVideoEncSetting", 1054, 1055, "AVEnc.VideoEncode", -1, kDefaultTimeoutMs},
    {DeviceCommand::GetPTZ, "GetPTZ", 1408, 1409, "PtzCtrlMsg.info", 0, kDefaultTimeoutMs},
    {DeviceCommand::GoPTZ, "GoPTZ", 1064, 1065, "PtzCtrlMsg.info", -11, kDefaultTimeoutMs},
    {DeviceCommand::GetPresetPTZ, "GetPresetPTZ", 1476, 1477, "PtzPreBit.info", 0, kDefaultTimeoutMs},
    {DeviceCommand::SetPresetPTZ, "SetPresetPTZ", 1478, 1479, "PtzPreBit.info", -11, kDefaultTimeoutMs},
    {DeviceCommand::GoPresetPTZ, "GoPresetPTZ", 1480, 1481, "PtzOperateBit.info", -11, kDefaultTimeoutMs},
    {DeviceCommand::GetP2PServer, "GetP2PServer", 1531, 1532, "P2pSerCfg.info", 0, kDefaultTimeoutMs},
    {DeviceCommand::SetP2PServer, "SetP2PServer", 1529, 1530, "P2pSerCfg.info", 0, kDefaultTimeoutMs},
    {DeviceCommand::GetParam, "GetParam", 1094, 1095, "Dev.Info", 0, kDefaultTimeoutMs},
    {DeviceCommand::ResetPassword, "ResetPassword", 1022, 1023, "User.Cfg", 0, kDefaultTimeoutMs},
    {DeviceCommand::Reboot, "Reboot", 1104, 1105, nullptr, 0, kDefaultTimeoutMs},
    {DeviceCommand::SetDefault, "SetDefault", 1102, 1103, nullptr, 0, kDefaultTimeoutMs},
    {DeviceCommand::GetUpdateInfo, "GetUpdateInfo", 1098, 1099, "UpgradeCfg.info", 0, kDefaultTimeoutMs},
    {DeviceCommand::SetAutoUpdate, "SetAutoUpdate", 1100, 1101, "AutoUpgradeSet.info", -11, kDefaultTimeoutMs},
    // An upgrade reports its progress under one request until it ends: it never times out.
    {DeviceCommand::SendUpdate, "SendUpdate", 1080, 1081, "Upgrade.info", -11, kNoTimeout},
    {DeviceCommand::DevUpdata, "DevUpdata", 1080, 1081, "Upgrade.info", -1, kNoTimeout},
    // Starts and stops live video and listening; the camera answers under the same code.
    {DeviceCommand::Stream, "Stream", 3006, 3006, "REQUEST_STREAM_CMD_t", 0, kDefaultTimeoutMs},
    {DeviceCommand::Talk, "Talk", 1006, 1007, "Talk.Req", 0, kDefaultTimeoutMs},
    // Snapshots and the face-picture stream.
    {DeviceCommand::Snapshot, "Snapshot", 1474, 1475, "SnapShoot.info", 0, kDefaultTimeoutMs},
    {DeviceCommand::GetDevRecList, "GetDevRecList", 1074, 1075, "lir", -1, kDefaultTimeoutMs},
    {DeviceCommand::GetDevRecPage, "GetDevRecPage", 1076, 1077, "lp", -1, kDefaultTimeoutMs},
    // Remote playback, its pause and end, downloads and deletion.
    {DeviceCommand::RecFileOp, "RecFileOp", 1078, 1079, "rfop", -1, kDefaultTimeoutMs},
    // The application's own data; the newest request receives every push of the camera.
    {DeviceCommand::UserData, "UserData", 1509, 1510, nullptr, 0, kNoTimeout},
};

constexpr bool rowsInOrder()
{
    for (size_t i = 0; i < std::size(kRows); ++i)
        if (static_cast<size_t>(kRows[i].id) != i)
            return false;
    return true;
}
static_assert(rowsInOrder(), "device command rows follow DeviceCommand");
static_assert(std::size(kRows) == static_cast<size_t>(DeviceCommand::UserData) + 1, "one row per device command");

constexpr const DeviceCommandRow& row(DeviceCommand id)
{
    return kRows[static_cast<size_t>(id)];
}
constexpr uint16_t commandOf(DeviceCommand id)
{
    return row(id).command;
}
constexpr uint16_t replyOf(DeviceCommand id)
{
    return row(id).reply;
}

// How a forwarded settings request's builder makes its command (the Builder column of
// SettingsRequests.h).
enum class SettingsBuilder { Bare, Document, CompactDocument, Own };

// A settings row and its command row agree: the same name, and a builder that parses the caller's
// text exactly where the command row gives a document to put it in and a result for text that does
// not parse.
constexpr bool settingsRowAgrees(DeviceCommand id, std::string_view name, SettingsBuilder builder)
{
    const DeviceCommandRow& r = row(id);
    if (name != r.name)
        return false;
    switch (builder) {
    case SettingsBuilder::Bare:
        return r.badText == 0;
    case SettingsBuilder::Document:
    case SettingsBuilder::CompactDocument:
        return r.document != nullptr && r.badText != 0;
    case SettingsBuilder::Own:
        return true;
    }
    return false;
}
#define LUMORA_SETTINGS_ROW_CHECK(name, args, builder)                                                  \
    static_assert(settingsRowAgrees(DeviceCommand::name, #name, SettingsBuilder::builder),           \
                  #name ": its device command row has another name, or a document and bad-text result " \
                        "that do not fit its builder");
LUMORA_SETTINGS_REQUESTS(LUMORA_SETTINGS_ROW_CHECK)
#undef LUMORA_SETTINGS_ROW_CHECK

std::span<const DeviceCommandRow> rows();
// The first row sent under `command`, or null for a code no request uses.
const DeviceCommandRow* byCommand(uint16_t command);
// The first row answered under `reply`, or null for a code no request waits for.
const DeviceCommandRow* byReply(uint16_t reply);
// How long a request answered under `reply` waits (kDefaultTimeoutMs for a code without a row);
// 0: it never times out.
uint32_t timeoutFor(uint16_t reply);

} // namespace devicecommands
