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

} // namespace
