// The record-file documents byte for byte, the readers of the device's record answers (path,
// count, pages) on good and bad input, and the length of a recording from its name.
#include "RecordFileRequest.h"

#include <algorithm>
#include <climits>
#include <gtest/gtest.h>

namespace {

using namespace RecordFileRequest;

// Each case pairs the text a builder returns with the exact text expected. The keys come out in
// alphabetical order and the document ends with a newline, so any change to key order or spacing
// fails here.
TEST(RecordFileDocument, EachOperationAsTheDeviceReadsIt)
{
    struct Case {
        const char* name;
        std::string text;
        const char* expected;
    };
    // A card path in the device's folder layout: the card root, then a day folder, an hour folder
    // and a start-end file name.
    const std::string path = "/mnt/s0/media/sensor0/20261210/10/100000-100059.h264";
    // The play, end and pause documents differ only in "op", "p" and "t". A seek adds "stm" and a
    // download adds the file name under "n". The list and page requests use their own key sets.
    for (const Case& c : {Case{"play", Build(kPlay, path, "CAM1"),
                               "{\"op\":0,\"p\":\"/mnt/s0/media/sensor0/20261210/10/100000-100059.h264\",\"sh\":0,\"si\":0,"
                               "\"sl\":0,\"t\":\"CAM1\"}\n"},
                          Case{"end", Build(kEnd, "", "CAM1"), "{\"op\":6,\"p\":\"\",\"sh\":0,\"si\":0,\"sl\":0,\"t\":\"CAM1\"}\n"},
                          Case{"pause", Build(kPause, "/a", "C"), "{\"op\":20,\"p\":\"/a\",\"sh\":0,\"si\":0,\"sl\":0,\"t\":\"C\"}\n"},
                          Case{"seek", Build(kSeek, "/a", "C", SeekMicroseconds(3600)),
                               "{\"op\":8,\"p\":\"/a\",\"sh\":0,\"si\":0,\"sl\":0,\"stm\":3600000000,\"t\":\"C\"}\n"},
                          Case{"download", Build(kDownload, "/a/b.h264", "C", std::nullopt, "b.h264"),
                               "{\"n\":\"b.h264\",\"op\":10,\"p\":\"/a/b.h264\",\"sh\":0,\"si\":0,\"sl\":0,\"t\":\"C\"}\n"},
                          Case{"list", ListRequest("/r/20261210/"), "{\"e\":240000,\"m\":1,\"p\":\"/r/20261210/\",\"si\":0,\"st\":0}\n"},
                          Case{"page", PageRequest("/r/d/10", 40, 5), "{\"c\":5,\"p\":\"/r/d/10\",\"s\":40}\n"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, c.expected);
    }
}

// These cases check that the second-to-microsecond product is done in 64 bits. If it were 32-bit,
// 4295 s would wrap.
TEST(RecordFileDocument, SeekPositionsBeyondThirtyTwoBitsOfMicroseconds)
{
    // 4295 s is the first whole second past 2^32 microseconds.
    EXPECT_EQ(SeekMicroseconds(4295), 4295000000ull);
    // One day is 86400 s, which is 86,400,000,000 µs.
    EXPECT_EQ(SeekMicroseconds(86400), 86400000000ull);
    // The largest 32-bit second count times one million still fits in an unsigned 64-bit value.
    EXPECT_EQ(SeekMicroseconds(UINT32_MAX), 4294967295000000ull);
    // The seek document must write the whole integer, not a rounded or exponent form.
    EXPECT_NE(Build(kSeek, "/a", "C", SeekMicroseconds(86400)).find("\"stm\":86400000000,"), std::string::npos);
}

TEST(RecordAnswers, RecordPath)
{
    struct Case {
        const char* text;
        std::optional<std::string> path;
    };
    // A missing "Path" or a non-string "Path" reads as "". A "ret" of -1 refuses the answer even
    // when a path is present. Empty, cut-off or non-object text gives no path.
    for (const Case& c : {Case{R"({"Rec.Conf":{"DiskInfo":{"Path":"/mnt/s0/media/sensor0"}}})", "/mnt/s0/media/sensor0"},
                          Case{R"({"ret":0,"Rec.Conf":{"DiskInfo":{"Path":"/sd"}}})", "/sd"},
                          Case{R"({"Rec.Conf":{"DiskInfo":{}}})", ""}, Case{R"({"Rec.Conf":7})", std::nullopt},
                          Case{R"({"ret":-1})", std::nullopt}, Case{R"({"ret":-1,"Rec.Conf":{"DiskInfo":{"Path":"/sd"}}})", std::nullopt},
                          Case{R"({"Rec.Conf":{"DiskInfo":{"Path":12}}})", ""}, Case{"", std::nullopt},
                          Case{"{\"Rec.Conf\":", std::nullopt}, Case{"[1,2]", std::nullopt}, Case{"\"text\"", std::nullopt}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseRecordPath(c.text), c.path);
    }
}

TEST(RecordAnswers, ListCount)
{
    struct Case {
        const char* text;
        std::optional<int> count;
    };
    // A string "n" is read as a number. A missing "n" reads 0, and 1e30 also reads 0. Integers
    // past int range clamp to INT32_MAX. A non-zero "ret", even as a string, gives no count.
    for (const Case& c : {Case{R"({"li":{"n":45}})", 45}, Case{R"({"li":{"n":"12"}})", 12}, Case{R"({"li":{"n":-3}})", -3},
                          Case{R"({"li":{}})", 0}, Case{R"({"li":[1]})", std::nullopt}, Case{R"({"li":{"n":1e30}})", 0},
                          Case{R"({"ret":-1})", std::nullopt}, Case{R"({"ret":"1","li":{"n":4}})", std::nullopt},
                          Case{R"({"li":{"n":99999999999}})", INT32_MAX}, Case{"", std::nullopt}, Case{"{", std::nullopt}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseListCount(c.text), c.count);
    }
}

TEST(RecordAnswers, RecordFileAnswerAcceptsOrRefuses)
{
    struct Case {
        int result;
        const char* text;
        bool accepted;
    };
    // A non-zero call result refuses whatever the text says. With a zero result, only a readable
    // non-zero "ret" refuses, so empty or broken text is accepted.
    for (const Case& c : {Case{0, R"({"ret":0})", true}, Case{0, "", true}, Case{0, "{", true}, Case{0, R"({"ret":-1})", false},
                          Case{-1, R"({"ret":0})", false}, Case{-11, "", false}, Case{0, R"({"ret":"2"})", false}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Accepted(c.result, c.text), c.accepted);
    }
}

TEST(RecordAnswers, PageEntriesInOrderWithTheirSizeValue)
{
    // Each entry's value is sh × 256 + sl, and a missing field counts as 0.
    const std::vector<PageEntry> entries =
        ParsePage(R"({"dir":{"l":[{"n":"a.h264","sh":2,"sl":5},{"sh":1},{"n":"b","sh":"3","sl":1},7,{"n":"big","sh":16777216,"sl":0}]}})", 20);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].name, "a.h264");
    // 2 × 256 + 5 = 517.
    EXPECT_EQ(entries[0].value, 517);
    EXPECT_EQ(entries[1].name, "");
    EXPECT_EQ(entries[1].value, 256);
    // "sh" given as the string "3" still counts: 3 × 256 + 1 = 769.
    EXPECT_EQ(entries[2].value, 769);
    EXPECT_EQ(entries[3].name, ""); // not an object: an empty entry
    // 16777216 x 256 wraps in 32 bits.
    EXPECT_EQ(entries[4].value, 0);
    // An empty or refused answer, a missing or non-array "l", an empty list and cut-off text each
    // give no entries.
    for (const char* bad : {"", "{}", R"({"ret":-1,"dir":{"l":[{"n":"a"}]}})", R"({"dir":{}})", R"({"dir":{"l":{}}})", R"({"dir":{"l":[]}})", "{\"dir\":"})
        EXPECT_TRUE(ParsePage(bad, 20).empty()) << bad;
}

// An answer with more entries than were asked gives only the first ones asked for; numbers
// beyond any integer read as clamped, never as a throw.
TEST(RecordAnswers, PageTakesNoMoreEntriesThanAsked)
{
    // Builds fifty entries named f0 to f49 in one answer.
    std::string text = R"({"dir":{"l":[)";
    for (int i = 0; i < 50; ++i)
        text += (i ? "," : "") + std::string(R"({"n":"f)") + std::to_string(i) + R"(","sh":0,"sl":1})";
    text += "]}}";
    // Asking for 0 gives nothing, and asking for more than the answer holds gives all fifty.
    for (const std::size_t asked : {std::size_t{0}, std::size_t{1}, std::size_t{20}, std::size_t{50}, std::size_t{1000}}) {
        const std::vector<PageEntry> entries = ParsePage(text, asked);
        ASSERT_EQ(entries.size(), std::min<std::size_t>(asked, 50)) << asked;
        if (!entries.empty()) {
            // The last kept entry shows that entries are taken from the front, in the device's
            // order.
            EXPECT_EQ(entries.back().name, "f" + std::to_string(entries.size() - 1));
        }
    }
    // 2147483648 is one past INT32_MAX and clamps down. Values beyond 64-bit range clamp the same
    // way toward their sign.
    EXPECT_EQ(ParseListCount(R"({"li":{"n":2147483648}})"), INT32_MAX);
    EXPECT_EQ(ParseListCount(R"({"li":{"n":-9223372036854775809}})"), INT32_MIN);
    EXPECT_EQ(ParseListCount(R"({"li":{"n":18446744073709551615}})"), INT32_MAX);
    EXPECT_EQ(ParseListCount(R"({"li":{"n":1e300}})"), 0);
    // Doubles far outside integer range in "sh" and "sl" still give one entry rather than failing
    // the whole page.
    const std::vector<PageEntry> big = ParsePage(R"({"dir":{"l":[{"n":"x","sh":1e300,"sl":-1e300}]}})", 1);
    ASSERT_EQ(big.size(), 1u);
}

TEST(RecordLengthFromName, EndMinusStart)
{
    struct Case {
        const char* name;
        int seconds;
    };
    // The name's start and end are read as clock times. For example, 12:30:00 minus 12:00:00 gives
    // 1800. The difference is not wrapped past midnight, which gives -86398. A name with no "-"
    // between two values reads 0. An unreadable end part gives a negative length.
    for (const Case& c : {Case{"120000-123000.h264", 1800}, Case{"080000-080010.h264", 10}, Case{"235959-000001", -86398},
                          Case{"100000", 0}, Case{"-100000", 0}, Case{"", 0}, Case{"1a0000-100000", 32400},
                          Case{"100000-xx", -36000}, Case{"1-2", 3601}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RecordLength(c.name), c.seconds);
    }
}

} // namespace
