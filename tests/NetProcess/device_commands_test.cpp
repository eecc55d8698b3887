// The device-command table: which codes must stay unique, that every code finds its row again,
// and what the time-out sweep reads from it. The wire itself (what each builder sends and what
// the camera answers) is proved end to end in the device-link tests.
#include "DeviceCommands.h"

#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>

namespace {

using devicecommands::byCommand;
using devicecommands::byReply;
using devicecommands::rows;

TEST(DeviceCommandTable, RowsSharingACommandShareItsReplyAndRowsSharingAReplyShareItsTimeOut)
{
    std::map<uint16_t, uint16_t> replyOfCommand;
    std::map<uint16_t, uint32_t> timeoutOfReply;
    for (const DeviceCommandRow& row : rows()) {
        SCOPED_TRACE(row.name);
        // The camera answers a command under one code, whichever request sent it.
        auto [command, newCommand] = replyOfCommand.emplace(row.command, row.reply);
        EXPECT_TRUE(newCommand || command->second == row.reply);
        // Replies are matched to requests by code alone: one code, one time-out.
        auto [reply, newReply] = timeoutOfReply.emplace(row.reply, row.timeoutMs);
        EXPECT_TRUE(newReply || reply->second == row.timeoutMs);
    }
}

TEST(DeviceCommandTable, NamesAreUniqueAndOnlyTheAlarmIsUnasked)
{
    std::set<std::string> names;
    for (const DeviceCommandRow& row : rows()) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(names.insert(row.name).second) << "a second row of this name";
        EXPECT_NE(row.command, 0);
        EXPECT_NE(row.reply, 0);
        // An alarm is pushed by the camera: a request waiting under its code would take it.
        EXPECT_NE(row.reply, devicecommands::kAlarmMessage);
        EXPECT_NE(row.command, devicecommands::kAlarmMessage);
        // The login's reply is read before anything else on a new link: no other request may
        // wait for it.
        if (row.id != DeviceCommand::Login) {
            EXPECT_NE(row.reply, devicecommands::replyOf(DeviceCommand::Login));
        }
    }
}

TEST(DeviceCommandTable, EveryRowIsFoundAgainByItsCommandAndByItsReply)
{
    for (const DeviceCommandRow& row : rows()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(&devicecommands::row(row.id), &row);
        const DeviceCommandRow* sent = byCommand(row.command);
        ASSERT_NE(sent, nullptr);
        EXPECT_EQ(sent->command, row.command);
        EXPECT_EQ(sent->reply, row.reply);
        const DeviceCommandRow* answered = byReply(row.reply);
        ASSERT_NE(answered, nullptr);
        EXPECT_EQ(answered->reply, row.reply);
        EXPECT_EQ(devicecommands::timeoutFor(row.reply), row.timeoutMs);
    }
}

TEST(DeviceCommandTable, CodesWithoutARowFindNothingAndWaitTheDefaultTime)
{
    std::set<uint16_t> used;
    for (const DeviceCommandRow& row : rows()) {
        used.insert(row.command);
        used.insert(row.reply);
    }
    for (uint16_t code : {uint16_t{0}, uint16_t{1}, devicecommands::kAlarmMessage, uint16_t{65535}}) {
        if (used.count(code) != 0)
            continue;
        SCOPED_TRACE(code);
        EXPECT_EQ(byCommand(code), nullptr);
        EXPECT_EQ(byReply(code), nullptr);
        EXPECT_EQ(devicecommands::timeoutFor(code), devicecommands::kDefaultTimeoutMs);
    }
}

// A builder that parses the caller's text wraps it in a document, and says what it gives for
// text that does not parse.
TEST(DeviceCommandTable, RowsThatParseTheCallersTextNameTheirDocument)
{
    for (const DeviceCommandRow& row : rows()) {
        SCOPED_TRACE(row.name);
        if (row.badText != 0) {
            ASSERT_NE(row.document, nullptr);
            EXPECT_TRUE(row.badText == -1 || row.badText == -11) << row.badText;
        }
        if (row.document != nullptr) {
            EXPECT_FALSE(std::string(row.document).empty());
        }
    }
}

// The few codes the rest of the system fixes from outside the table: the login handshake, the
// stream switch and the pushes a camera makes unasked.
TEST(DeviceCommandTable, CodesFixedBeyondTheTableKeepTheirValues)
{
    EXPECT_EQ(devicecommands::commandOf(DeviceCommand::Login), 3001);
    EXPECT_EQ(devicecommands::replyOf(DeviceCommand::Login), 4003);
    EXPECT_EQ(devicecommands::commandOf(DeviceCommand::Stream), 3006);
    EXPECT_EQ(devicecommands::replyOf(DeviceCommand::Stream), 3006);
    EXPECT_EQ(devicecommands::commandOf(DeviceCommand::UserData), 1509);
    EXPECT_EQ(devicecommands::replyOf(DeviceCommand::UserData), 1510);
    EXPECT_EQ(devicecommands::kAlarmMessage, 1502);
}

// The codes cameras in the field know each request and answer by. The table is the one place the
// link, the SDK and the simulated camera read them from, so a slip in a row would pass every test
// that goes through the table; this list is written out apart from it.
TEST(DeviceCommandTable, WireCodesAreTheOnesCamerasKnow)
{
    struct Wire {
        const char* name;
        uint16_t command;
        uint16_t reply;
    };
    const Wire wire[] = {
        {"Login", 3001, 4003}, {"StartDevDebug", 1511, 1512}, {"GetNetworkEth", 1042, 1043},
        {"SetNetworkEth", 1040, 1041}, {"GetWirelessEth", 1050, 1051}, {"SetWirelessEth", 1048, 1049},
        {"SearchWireless", 1052, 1053}, {"GetMobileNet", 1046, 1047}, {"SetMobileNet", 1044, 1045},
        {"GetTimezone", 1402, 1403}, {"SetTimezone", 1404, 1405}, {"GetRecSetting", 1072, 1073},
        {"SetRecSetting", 1070, 1071}, {"SetSDFormat", 1507, 1508}, {"TestSDSata", 1527, 1528},
        {"GetAlarmSetting", 1068, 1069}, {"SetAlarmSetting", 1066, 1067}, {"GetFTPSetting", 1484, 1485},
        {"SetFTPSetting", 1482, 1483}, {"GetOSDSetting", 1505, 1506}, {"SetOSDSetting", 1503, 1504},
        {"GetColorSetting", 1496, 1497}, {"SetColorSetting", 1494, 1495}, {"GetPicColor", 1430, 1431},
        {"SetPicColor", 1432, 1433}, {"GetInOutDoor", 1434, 1435}, {"SetInOutDoor", 1436, 1437},
        {"GetExposureType", 1418, 1419}, {"SetExposureType", 1420, 1421}, {"GetAutoExposure", 1422, 1423},
        {"GetDecNoise", 1438, 1439}, {"SetDecNoise", 1440, 1441}, {"GetWDR", 1442, 1443},
        {"SetWDR", 1444, 1445}, {"GetWhiteBalance", 1446, 1447}, {"SetWhiteBalance", 1448, 1449},
        {"SetMirrorFlip", 1416, 1417}, {"SetAntiFilicker", 1464, 1465}, {"SetIRCut", 1498, 1499},
        {"GetVideoEncSetting", 1056, 1057}, {"SetVideoEncSetting", 1054, 1055}, {"GetPTZ", 1408, 1409},
        {"GoPTZ", 1064, 1065}, {"GetPresetPTZ", 1476, 1477}, {"SetPresetPTZ", 1478, 1479},
        {"GoPresetPTZ", 1480, 1481}, {"GetP2PServer", 1531, 1532}, {"SetP2PServer", 1529, 1530},
        {"GetParam", 1094, 1095}, {"ResetPassword", 1022, 1023}, {"Reboot", 1104, 1105},
        {"SetDefault", 1102, 1103}, {"GetUpdateInfo", 1098, 1099}, {"SetAutoUpdate", 1100, 1101},
        {"SendUpdate", 1080, 1081}, {"DevUpdata", 1080, 1081}, {"Stream", 3006, 3006},
        {"Talk", 1006, 1007}, {"Snapshot", 1474, 1475}, {"GetDevRecList", 1074, 1075},
        {"GetDevRecPage", 1076, 1077}, {"RecFileOp", 1078, 1079}, {"UserData", 1509, 1510},
    };
    ASSERT_EQ(std::size(wire), rows().size());
    for (const Wire& w : wire) {
        SCOPED_TRACE(w.name);
        const DeviceCommandRow* found = nullptr;
        for (const DeviceCommandRow& row : rows())
            if (std::string(row.name) == w.name)
                found = &row;
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->command, w.command);
        EXPECT_EQ(found->reply, w.reply);
    }
}

} // namespace
