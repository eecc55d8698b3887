// The readers of bytes a camera sends: the LAN search answer (read with bounds), the alarm
// event document, and the one checked reader of the numbers in a device's documents.
#include "AlarmReport.h"
#include "CaseName.h"
#include "DevSearchReply.h"
#include "JsonText.h"

#include <climits>
#include <cstring>
#include <optional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace device_reply_parse_test {

// A full answer: header, IP, MAC, UID, hardware and software versions.
std::vector<char> answer(std::size_t size)
{
    // The buffer starts as all zero bytes, so any field the answer does not reach, or cuts short,
    // reads as empty or as zero MAC bytes.
    std::vector<char> d(size, 0);
    const char header[4] = {0x44, 0x48, 0x01, 0x02};
    // Only as many header bytes as `size` allows are copied, so a buffer shorter than four bytes
    // still gets its prefix.
    std::memcpy(d.data(), header, std::min<std::size_t>(4, size));
    // Offsets count from the end of the four-byte header, and bytes at or past `size` are dropped;
    // at size 4 + 5 only "192.1" of the IP is written.
    auto put = [&](std::size_t offset, const std::string& text) {
        for (std::size_t i = 0; i < text.size() && 4 + offset + i < size; ++i)
            d[4 + offset + i] = text[i];
    };
    put(0, "192.168.1.20");
    // The MAC's six raw bytes sit 80 bytes past the header. At size 4 + 83 only 00, 1a and b2 fit,
    // which gives "00:1a:b2:00:00:00".
    const unsigned char mac[6] = {0x00, 0x1a, 0xB2, 0x03, 0xfe, 0x10};
    for (std::size_t i = 0; i < 6 && 4 + 80 + i < size; ++i)
        d[4 + 80 + i] = static_cast<char>(mac[i]);
    // The UID holds a quote and a double quote. At size 4 + 91 only three of its bytes fit, giving
    // "CAM".
    put(88, "CAM'01\"X");
    put(152, "HW2");
    // Hardware starts at 152 and software at 168; at size 4 + 171 the software keeps three bytes,
    // "V3.".
    put(168, "V3.4.5");
    return d;
}

// The strings a reply cut to `size` bytes is expected to give, with the MAC in lower-case colon
// form.
struct ReplyCase {
    std::string name;
    std::size_t size;
    std::string ip, mac, uid, hardware, software;
};
// Makes test output name the case instead of dumping its fields.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class SearchReplyRead : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(SearchReplyRead, ReadsEachFieldWithinTheDatagram)
{
    const ReplyCase& c = GetParam();
    const std::vector<char> d = answer(c.size);
    // The parser is given the byte count and must not read past it.
    const auto reply = ParseDevSearchReply(d.data(), d.size());
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->ip, c.ip);
    EXPECT_EQ(reply->mac, c.mac);
    EXPECT_EQ(reply->uid, c.uid);
    EXPECT_EQ(reply->hardware, c.hardware);
    EXPECT_EQ(reply->software, c.software);
}

// Each length ends inside a field or just after one, so every field is seen both cut and whole.
INSTANTIATE_TEST_SUITE_P(
    Lengths, SearchReplyRead,
    ::testing::Values(ReplyCase{"whole", 4 + 200, "192.168.1.20", "00:1a:b2:03:fe:10", "CAM'01\"X", "HW2", "V3.4.5"},
                      ReplyCase{"endsInSoftware", 4 + 171, "192.168.1.20", "00:1a:b2:03:fe:10", "CAM'01\"X", "HW2", "V3."},
                      ReplyCase{"withoutVersions", 4 + 152, "192.168.1.20", "00:1a:b2:03:fe:10", "CAM'01\"X", "", ""},
                      ReplyCase{"endsInUid", 4 + 91, "192.168.1.20", "00:1a:b2:03:fe:10", "CAM", "", ""},
                      ReplyCase{"endsInMac", 4 + 83, "192.168.1.20", "00:1a:b2:00:00:00", "", "", ""},
                      ReplyCase{"endsInIp", 4 + 5, "192.1", "00:00:00:00:00:00", "", "", ""},
                      ReplyCase{"headerOnly", 4, "", "00:00:00:00:00:00", "", "", ""}),
    lumora::test::CaseName{});

TEST(SearchReplyBounds, FieldsWithoutTerminatorStopAtTheirSize)
{
    // No byte is zero, so each field runs to its full width: IP 80, UID 64, hardware 16, and
    // software whatever is left of 512 (512 - 4 - 168 = 340).
    std::vector<char> d(512, 'A');
    const auto reply = ParseDevSearchReply(d.data(), d.size());
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->ip.size(), 80u);
    EXPECT_EQ(reply->uid.size(), 64u);
    EXPECT_EQ(reply->hardware.size(), 16u);
    EXPECT_EQ(reply->software.size(), 512u - 4 - 168);
    // Bytes past the 512 the SDK receives are not read.
    std::vector<char> big(4096, 'B');
    // A 4096-byte buffer still gives 340 software bytes, because reading stops at 512.
    EXPECT_EQ(ParseDevSearchReply(big.data(), big.size())->software.size(), 512u - 4 - 168);
}

TEST(SearchReplyBounds, ShorterThanTheHeaderIsRefused)
{
    const char d[3] = {1, 2, 3};
    // Three bytes cannot hold the four-byte header. A null pointer is refused even with a length
    // of 100.
    EXPECT_FALSE(ParseDevSearchReply(d, 3).has_value());
    EXPECT_FALSE(ParseDevSearchReply(nullptr, 100).has_value());
}

// `state` and `time` are checked only when `parses` is true.
struct AlarmCase {
    std::string name;
    std::string json;
    bool parses;
    int state;
    std::string time;
};
void PrintTo(const AlarmCase& c, std::ostream* os) { *os << c.name; }

class AlarmDocument : public ::testing::TestWithParam<AlarmCase> {};

TEST_P(AlarmDocument, GivesStateAndTimeText)
{
    const AlarmCase& c = GetParam();
    const auto report = ParseAlarmReport(c.json.data(), c.json.size());
    // A missing object must match a case that expects none; after that, only a parsed report is
    // looked into.
    ASSERT_EQ(report.has_value(), c.parses);
    if (!report)
        return;
    EXPECT_EQ(report->state, c.state);
    // `raised()` is expected for state 1 only, so a state of 0 or any other value is not raised.
    EXPECT_EQ(report->raised(), c.state == 1);
    // Time text is "YYYY-MM-DD hh:mm:ss", with absent or unreadable parts written as zeros.
    EXPECT_EQ(report->timeText(), c.time);
}

// Members of the wrong type, or numbers outside int or int64, are read as zero while the rest of
// the document still parses. In "yearBeyondInt64" the year becomes 0000 but day and month are
// kept.
INSTANTIATE_TEST_SUITE_P(
    Documents, AlarmDocument,
    ::testing::Values(
        AlarmCase{"raised",
                  R"({"AlarmReport.info":{"AlarmType":1,"AlarmSta":1,"AlarmTime":{"Sec":5,"Min":4,"Hour":3},)"
                  R"("AlarmDate":{"Day":9,"Mon":12,"Year":2026}}})",
                  true, 1, "2026-12-09 03:04:05"},
        AlarmCase{"cleared", R"({"AlarmReport.info":{"AlarmSta":0,"AlarmDate":{"Day":1,"Mon":2,"Year":2025}}})", true, 0,
                  "2025-02-01 00:00:00"},
        AlarmCase{"missingSeconds",
                  R"({"AlarmReport.info":{"AlarmSta":1,"AlarmTime":{"Min":30,"Hour":23},"AlarmDate":{"Day":31,"Mon":1,"Year":2027}}})",
                  true, 1, "2027-01-31 23:30:00"},
        AlarmCase{"wrongTypes", R"({"AlarmReport.info":{"AlarmSta":"1","AlarmTime":[1,2],"AlarmDate":7}})", true, 0,
                  "0000-00-00 00:00:00"},
        AlarmCase{"noReport", R"({"Other":{}})", true, 0, "0000-00-00 00:00:00"},
        AlarmCase{"notAnObject", "[1,2,3]", false, 0, ""}, AlarmCase{"notJson", "alarm!", false, 0, ""},
        AlarmCase{"empty", "", false, 0, ""},
        AlarmCase{"nestedPastTheLimit", std::string(65, '[') + std::string(65, ']'), false, 0, ""},
        AlarmCase{"stateBeyondInt", R"({"AlarmReport.info":{"AlarmSta":4294967297,"AlarmType":2147483648}})", true, 0,
                  "0000-00-00 00:00:00"},
        AlarmCase{"yearBeyondInt64",
                  R"({"AlarmReport.info":{"AlarmSta":1,"AlarmDate":{"Day":1,"Mon":1,"Year":-9223372036854775809}}})", true, 1,
                  "0000-01-01 00:00:00"},
        AlarmCase{"reportNestedPastTheLimit",
                  R"({"AlarmReport.info":{"AlarmSta":1,"AlarmTime":)" + std::string(100, '[') + std::string(100, ']') + "}}",
                  false, 0, ""}),
    lumora::test::CaseName{});

// One number under several bounds, with the expected result of each out-of-range mode; nullopt
// means refused.
struct NumberCase {
    std::string name;
    std::string json; // the value of "v"
    long long min;
    long long max;
    std::optional<long long> refused; // what OutOfRange::Refuse gives
    std::optional<long long> clamped; // what OutOfRange::Clamp gives
};
void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class CheckedNumber : public ::testing::TestWithParam<NumberCase> {};

// Whatever number or type a device writes, the reader answers without throwing: in range as it
// is, out of range refused or clamped, any other type refused.
TEST_P(CheckedNumber, RefusesOrClampsWithoutThrowing)
{
    const NumberCase& c = GetParam();
    // The value is wrapped under the key "v" so that every JSON type, not only objects, can be
    // tested.
    const std::string text = R"({"v":)" + c.json + "}";
    const std::optional<Json::Value> root = ParseJsonObject(text.data(), text.size(), 8);
    ASSERT_TRUE(root.has_value()) << text;
    const Json::Value& v = (*root)["v"];
    EXPECT_EQ(CheckedInteger(v, c.min, c.max, OutOfRange::Refuse, "v"), c.refused);
    EXPECT_EQ(CheckedInteger(v, c.min, c.max, OutOfRange::Clamp, "v"), c.clamped);
    // CheckedMemberInt takes int bounds, so it is compared only when both bounds fit in an int. It
    // is expected to give the clamped value narrowed to int.
    if (c.min >= INT_MIN && c.max <= INT_MAX) {
        // Narrows an optional long long to an optional int and keeps nullopt as it is.
        const auto asInt = [](std::optional<long long> n) { return n ? std::optional<int>(static_cast<int>(*n)) : std::nullopt; };
        EXPECT_EQ(CheckedMemberInt(*root, "v", static_cast<int>(c.min), static_cast<int>(c.max), OutOfRange::Clamp),
                  asInt(c.clamped));
    }
}

// Widened to long long so the cases can hold int and int64 bounds in the same fields.
constexpr long long kIntMin = INT_MIN;
constexpr long long kIntMax = INT_MAX;
constexpr long long kInt64Min = LLONG_MIN;
constexpr long long kInt64Max = LLONG_MAX;

// A whole double such as 7.0 counts as the integer 7, but 1.5 is refused in both modes. Values
// past int64 either way, for example 2^63 or uint64 max, clamp to the nearest bound. Text,
// booleans, null, arrays and objects are refused even when clamping.
INSTANTIATE_TEST_SUITE_P(
    Values, CheckedNumber,
    ::testing::Values(NumberCase{"inRange", "128", 0, 255, 128, 128}, NumberCase{"wholeDouble", "7.0", 0, 255, 7, 7},
                      NumberCase{"aboveSlider", "300", 0, 255, std::nullopt, 255},
                      NumberCase{"belowSlider", "-1", 0, 255, std::nullopt, 0},
                      NumberCase{"justPastInt", "2147483648", kIntMin, kIntMax, std::nullopt, kIntMax},
                      NumberCase{"twoTo32", "4294967296", kIntMin, kIntMax, std::nullopt, kIntMax},
                      NumberCase{"bigDouble", "3000000000.0", kIntMin, kIntMax, std::nullopt, kIntMax},
                      NumberCase{"belowInt64", "-9223372036854775809", kIntMin, kIntMax, std::nullopt, kIntMin},
                      // Read as a double, the nearest of which is -2^63 itself.
                      NumberCase{"belowInt64Wide", "-9223372036854775809", kInt64Min, kInt64Max, kInt64Min, kInt64Min},
                      NumberCase{"twoTo63", "9223372036854775808", kInt64Min, kInt64Max, std::nullopt, kInt64Max},
                      NumberCase{"uint64Max", "18446744073709551615", kInt64Min, kInt64Max, std::nullopt, kInt64Max},
                      NumberCase{"huge", "1e300", kIntMin, kIntMax, std::nullopt, kIntMax},
                      NumberCase{"int64Min", "-9223372036854775808", kInt64Min, kInt64Max, kInt64Min, kInt64Min},
                      NumberCase{"fraction", "1.5", 0, 255, std::nullopt, std::nullopt},
                      NumberCase{"text", "\"12\"", 0, 255, std::nullopt, std::nullopt},
                      NumberCase{"boolean", "true", 0, 255, std::nullopt, std::nullopt},
                      NumberCase{"null", "null", 0, 255, std::nullopt, std::nullopt},
                      NumberCase{"array", "[1]", 0, 255, std::nullopt, std::nullopt},
                      NumberCase{"object", "{\"a\":1}", 0, 255, std::nullopt, std::nullopt}),
    lumora::test::CaseName{});

TEST(CheckedNumberLog, ReportsWhatItRefusedOrClampedWithTheName)
{
    // Static so the lambda given to SetJsonNumberLog can reach it without a capture.
    static std::vector<std::string> lines;
    // Emptied first because a static keeps its lines when the test is repeated.
    lines.clear();
    SetJsonNumberLog([](const char* line) { lines.emplace_back(line); });
    const std::string text = R"({"Brightness":2147483648,"Hue":5,"Name":"x"})";
    const std::optional<Json::Value> root = ParseJsonObject(text.data(), text.size(), 8);
    ASSERT_TRUE(root.has_value());
    // 2147483648 is above 255, so it is clamped and writes the only log line.
    EXPECT_EQ(CheckedMemberInt(*root, "Brightness", 0, 255, OutOfRange::Clamp), 255);
    EXPECT_EQ(CheckedMemberInt(*root, "Hue"), 5);
    // Both the in-range Hue and the absent member pass without logging, which is why exactly one
    // line is expected.
    EXPECT_EQ(CheckedMemberInt(*root, "Missing"), std::nullopt);
    // The hook is removed before the asserts, so a failed assert cannot leave it pointing at this
    // test's vector.
    SetJsonNumberLog(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    // The line must name the member in quotes with the word "clamped", and must carry the raw
    // number it read.
    EXPECT_NE(lines[0].find("\"Brightness\" clamped"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("2147483648"), std::string::npos) << lines[0];
}

} // namespace device_reply_parse_test
