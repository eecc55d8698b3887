// The pending-reply bookkeeping alone, on a clock the test moves: order and exactly-once
// answers, the time-out sweep and the late replies it leaves owed, the codes with rules of their
// own, and replies of links that have ended.
#include "DeviceCommands.h"
#include "PendingReplies.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using devicecommands::replyOf;

constexpr const char* kUid = "PEND000001ABCDE";
const uint16_t kNetwork = replyOf(DeviceCommand::GetNetworkEth);
const uint16_t kLogin = replyOf(DeviceCommand::Login);

class PendingRepliesTest : public ::testing::Test {
protected:
    // A device whose link is made and whose login was answered: nothing waits.
    PendingRepliesTest() : pending([this] { return tick; })
    {
        pending.beginLink(kUid, nullptr, 1);
        pending.match(kUid, kLogin, 0, "{}", 1);
    }

    // A callback that writes its tag into `answered` when it is called.
    DeviceResultCallback tagged(int tag)
    {
        return [this, tag](int, int, std::string, std::string, char*, int) { answered.push_back(tag); };
    }
    // The reply `code` arriving now: runs the callback it answers; false when it answers none.
    bool reply(uint16_t code, int result = 0, const std::string& text = "{}", int link = 0)
    {
        DeviceResultCallback cb = pending.match(kUid, code, result, text, link);
        if (!cb)
            return false;
        cb(code, result, text, kUid, nullptr, 0);
        return true;
    }
    std::vector<uint16_t> expireCodes()
    {
        std::vector<uint16_t> codes;
        for (auto& e : pending.expire())
            codes.push_back(e.code);
        return codes;
    }

    uint32_t tick = 1000;
    PendingReplies pending;
    std::vector<int> answered;
};

TEST_F(PendingRepliesTest, SameCodeRequestsAreAnsweredOnceEachInSendingOrder)
{
    for (int tag : {1, 2, 3})
        ASSERT_TRUE(pending.add(kUid, kNetwork, tagged(tag), 1));
    EXPECT_EQ(pending.count(kUid, kNetwork), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(reply(kNetwork));
    EXPECT_EQ(answered, (std::vector<int>{1, 2, 3}));
    // A fourth reply finds nobody waiting: dropped and counted.
    EXPECT_FALSE(reply(kNetwork));
    EXPECT_EQ(pending.unsolicited(kUid), 1u);
    EXPECT_EQ(pending.count(kUid, kNetwork), 0);
}

// A failed read comes under the last request's code with no body: no reply of the device.
TEST_F(PendingRepliesTest, AFailedReadUnderTheLastRequestsCodeIsNoUnsolicitedReply)
{
    ASSERT_TRUE(pending.add(kUid, kNetwork, tagged(1), 1));
    EXPECT_FALSE(reply(kNetwork - 1, -1, ""));
    EXPECT_FALSE(reply(kNetwork - 1, -3, ""));
    EXPECT_EQ(pending.unsolicited(kUid), 0u);
    EXPECT_TRUE(reply(kNetwork));
    EXPECT_FALSE(reply(kNetwork));
    EXPECT_EQ(pending.unsolicited(kUid), 1u);
}

TEST_F(PendingRepliesTest, RequestsOfADeviceWithoutALinkAreNotRecorded)
{
    EXPECT_FALSE(pending.add("NOLINK00001ABCD", kNetwork, tagged(1), 1));
    EXPECT_EQ(pending.match("NOLINK00001ABCD", kNetwork, 0, "{}", 0), nullptr);
    EXPECT_EQ(pending.unsolicited("NOLINK00001ABCD"), 0u);
}

TEST_F(PendingRepliesTest, WithdrawRemovesOnlyThatRequest)
{
    uint64_t first = 0;
    uint64_t second = 0;
    ASSERT_TRUE(pending.add(kUid, kNetwork, tagged(1), 1, &first));
    ASSERT_TRUE(pending.add(kUid, kNetwork, tagged(2), 1, &second));
    EXPECT_NE(first, second);
    pending.withdraw(kUid, kNetwork, first);
    pending.withdraw(kUid, kNetwork, first); // twice: nothing more goes
    EXPECT_TRUE(reply(kNetwork));
    EXPECT_EQ(answered, std::vector<int>{2});
}

// Each reply code waits as long as its row says, and not a millisecond longer.
struct LimitCase {
    const char* name;
    DeviceCommand command;
    uint32_t limitMs;
};

class PendingLimit : public PendingRepliesTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(PendingLimit, ExpiresJustAfterItsLimitAndOnlyOnce)
{
    const uint16_t code = replyOf(GetParam().command);
    ASSERT_TRUE(pending.add(kUid, code, tagged(1), 1));
    tick += GetParam().limitMs;
    EXPECT_TRUE(expireCodes().empty());
    tick += 1;
    EXPECT_EQ(expireCodes(), std::vector<uint16_t>{code});
    EXPECT_TRUE(expireCodes().empty());
    EXPECT_EQ(pending.count(kUid, code), 0);
}

INSTANTIATE_TEST_SUITE_P(Codes, PendingLimit,
                         ::testing::Values(LimitCase{"Default", DeviceCommand::GetNetworkEth, 6000},
                                           LimitCase{"SearchWireless", DeviceCommand::SearchWireless, 24000},
                                           LimitCase{"Login", DeviceCommand::Login, 90000}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(PendingRepliesTest, SweepWorksAcrossTheClocksWrap)
{
    tick = 0xFFFFFF00u;
    ASSERT_TRUE(pending.add(kUid, kNetwork, tagged(1), 1));
    tick += 6000; // wraps
    EXPECT_TRUE(expireCodes().empty());
    tick += 1;
    EXPECT_EQ(expireCodes().size(), 1u);
}

TEST_F(PendingRepliesTest, ATimedOutRequestsLateReplyIsDroppedNotGivenToTheNextRequest)
{
    ASSERT_TRUE(pending.add(kUid, kNetwork, tagged(1), 1));
    tick += 6001;
    ASSERT_EQ(expireCodes().size(), 1u);
    ASSERT_TRUE(pending.add(kUid, kNetwork, tagged(2), 1));
    EXPECT_FALSE(reply(kNetwork)) << "the late reply of the first request";
    EXPECT_EQ(pending.late(kUid), 1u);
    EXPECT_TRUE(reply(kNetwork));
    EXPECT_EQ(answered, std::vector<int>{2});
}

TEST_F(PendingRepliesTest, AnOwedReplyIsGivenUpAfterTheLateWindow)
{
    ASSERT_TRUE(pending.add(kUid, kNetwork, tagged(1), 1));
    tick += 6001;
    ASSERT_EQ(expireCodes().size(), 1u);
    tick += PendingReplies::kLateReplyWindowMs + 1;
    ASSERT_TRUE(pending.add(kUid, kNetwork, tagged(2), 1));
    EXPECT_TRUE(reply(kNetwork));
    EXPECT_EQ(answered, std::vector<int>{2});
    EXPECT_EQ(pending.late(kUid), 0u);
}

// A device that ignored one request and answers the later ones at once: each request that timed
// out after an owed reply was dropped in its place owes none, so the asking again is answered.
TEST_F(PendingRepliesTest, ARequestWhoseReplyMayHaveBeenDroppedOwesNoneItself)
{
    ASSERT_TRUE(pending.add(kUid, kNetwork, tagged(1), 1));
    tick += 6001;
    ASSERT_EQ(expireCodes().size(), 1u);
    ASSERT_TRUE(pending.add(kUid, kNetwork, tagged(2), 1));
    EXPECT_FALSE(reply(kNetwork)); // dropped in place of the first request's
    tick += 6001;
    ASSERT_EQ(expireCodes().size(), 1u); // the second request times out, owing nothing
    ASSERT_TRUE(pending.add(kUid, kNetwork, tagged(3), 1));
    EXPECT_TRUE(reply(kNetwork));
    EXPECT_EQ(answered, std::vector<int>{3});
}

TEST_F(PendingRepliesTest, UserDataKeepsTheNewestCallbackForEveryPushAndNeverExpires)
{
    const uint16_t code = replyOf(DeviceCommand::UserData);
    ASSERT_TRUE(pending.add(kUid, code, tagged(1), 1));
    ASSERT_TRUE(pending.add(kUid, code, tagged(2), 1));
    EXPECT_EQ(pending.count(kUid, code), 1);
    tick += 10u * 60u * 1000u;
    EXPECT_TRUE(expireCodes().empty());
    EXPECT_TRUE(reply(code));
    EXPECT_TRUE(reply(code));
    EXPECT_EQ(answered, (std::vector<int>{2, 2}));
}

// An upgrade's request takes its progress reports until one says 100, or one fails.
struct UpgradeCase {
    const char* name;
    int result;
    const char* text;
    bool ends;
};

class PendingUpgrade : public PendingRepliesTest, public ::testing::WithParamInterface<UpgradeCase> {};

TEST_P(PendingUpgrade, ProgressKeepsTheRequestUntilItEnds)
{
    const uint16_t code = replyOf(DeviceCommand::DevUpdata);
    ASSERT_TRUE(pending.add(kUid, code, tagged(1), 1));
    tick += 10u * 60u * 1000u;
    EXPECT_TRUE(expireCodes().empty());
    EXPECT_TRUE(reply(code, GetParam().result, GetParam().text));
    EXPECT_EQ(pending.waiting(kUid, code), !GetParam().ends);
}

INSTANTIATE_TEST_SUITE_P(Reports, PendingUpgrade,
                         ::testing::Values(UpgradeCase{"Halfway", 0, R"({"p":50})", false},
                                           UpgradeCase{"Done", 0, R"({"p":100})", true},
                                           UpgradeCase{"DoneAsText", 0, R"({"p":"100"})", true},
                                           UpgradeCase{"Failed", -5, R"({"p":50})", true},
                                           UpgradeCase{"NotJson", 0, "garbage", false}),
                         [](const auto& param) { return std::string(param.param.name); });

// An upgrade its caller gave up (its link was lost, its reports stalled) never reached 100: the
// reports of the next upgrade go to the next upgrade's caller.
TEST_F(PendingRepliesTest, ANewUpgradeTakesTheReportsFromOneStillWaiting)
{
    const uint16_t code = replyOf(DeviceCommand::DevUpdata);
    ASSERT_TRUE(pending.add(kUid, code, tagged(1), 1));
    ASSERT_TRUE(reply(code, 0, R"({"p":20})"));
    ASSERT_TRUE(pending.add(kUid, code, tagged(2), 1));
    EXPECT_EQ(pending.count(kUid, code), 1);
    EXPECT_TRUE(reply(code, 0, R"({"p":50})"));
    EXPECT_TRUE(reply(code, 0, R"({"p":100})"));
    EXPECT_EQ(answered, (std::vector<int>{1, 2, 2}));
    EXPECT_FALSE(pending.waiting(kUid, code));
}

TEST_F(PendingRepliesTest, ALoginOnTheSameLinkKeepsTheWaitingOneAndALaterLinkReplacesIt)
{
    pending.beginLink(kUid, tagged(1), 2);
    ASSERT_TRUE(pending.add(kUid, kLogin, tagged(2), 2));
    EXPECT_EQ(pending.count(kUid, kLogin), 1);
    ASSERT_TRUE(pending.add(kUid, kLogin, tagged(3), 3));
    EXPECT_EQ(pending.count(kUid, kLogin), 1);
    // What the ended link 2 still brings answers nothing.
    EXPECT_FALSE(reply(kLogin, 0, "{}", 2));
    EXPECT_TRUE(reply(kLogin, 0, "{}", 3));
    EXPECT_EQ(answered, std::vector<int>{3});
}

TEST_F(PendingRepliesTest, ANewLinkOwesNothingForTheRequestsOfTheOldOne)
{
    ASSERT_TRUE(pending.add(kUid, kNetwork, tagged(1), 1));
    tick += 6001;
    ASSERT_EQ(expireCodes().size(), 1u);
    pending.beginLink(kUid, nullptr, 2);
    ASSERT_TRUE(pending.add(kUid, kNetwork, tagged(2), 2));
    EXPECT_TRUE(reply(kNetwork, 0, "{}", 2));
    EXPECT_EQ(answered, std::vector<int>{2});
}

} // namespace
