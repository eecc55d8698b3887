// LAN search against simulated cameras: two cameras answer one broadcast probe on loopback, and
// their answers are parsed as the search dialog parses them.
#include "DeploymentSettings.h"
#include "CamSim.h"
#include "DevSearch.h"
#include "PPCS_API.h"
#include "SearchPort.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// One answer record, after the 4-byte datagram header: IP text (80 bytes) at 0, MAC (6 bytes)
// at 80, UID text (64 bytes) at 88, hardware version (16 bytes) at 152, software version (32
// bytes, as camsim sends it) at 168.
constexpr int kAnswerHeader = 4;
// 156 bytes: the header plus the record up to where the hardware version begins, which is enough
// for the IP, MAC and UID that the parser reads.
constexpr int kAnswerSize = kAnswerHeader + 152;
// 4 + 168 + 32 = 204, the datagram length that each simulated camera's answer must have in the
// loopback test.
constexpr int kCamsimAnswerSize = kAnswerHeader + 168 + 32;
constexpr int kIpOffset = 0;
constexpr int kIpSize = 80;
constexpr int kMacOffset = 80;
constexpr int kMacSize = 6;
constexpr int kUidOffset = 88;
constexpr int kUidSize = 64;

// What the test keeps of an answer; mac stays empty when the datagram ends before all six MAC
// bytes.
struct SearchAnswer {
    std::string ip;
    std::optional<std::array<uint8_t, kMacSize>> mac;
    std::string uid;
};

// A text field: up to its first zero, never past its size nor past the datagram's end.
std::string textField(const char* record, int recordLength, int offset, int size)
{
    // A field that starts at or past the record's end is empty, e.g. the UID at 88 in an 84-byte
    // record.
    if (offset >= recordLength)
        return {};
    // Clamping to what is left keeps memchr inside the datagram: with a 142-byte record the UID at
    // 88 is searched over 54 bytes, not 64.
    const int limit = std::min(size, recordLength - offset);
    const char* begin = record + offset;
    const void* zero = std::memchr(begin, 0, static_cast<size_t>(limit));
    // With no zero in range, the whole clamped span becomes the text.
    return std::string(begin, zero != nullptr ? static_cast<const char*>(zero) : begin + limit);
}

// Parses one search datagram as the search dialog does; nothing when it has no record at all.
std::optional<SearchAnswer> parseAnswer(const char* data, int length)
{
    // A datagram of the header alone, or shorter, carries no record and gives nullopt.
    if (data == nullptr || length <= kAnswerHeader)
        return std::nullopt;
    const char* record = data + kAnswerHeader;
    const int recordLength = length - kAnswerHeader;
    SearchAnswer answer;
    answer.ip = textField(record, recordLength, kIpOffset, kIpSize);
    // The MAC is taken only when all six bytes are present; a partial MAC is dropped rather than
    // padded.
    if (recordLength >= kMacOffset + kMacSize) {
        std::array<uint8_t, kMacSize> mac{};
        std::memcpy(mac.data(), record + kMacOffset, kMacSize);
        answer.mac = mac;
    }
    answer.uid = textField(record, recordLength, kUidOffset, kUidSize);
    return answer;
}

// The MAC the simulated camera derives from its UID.
std::array<uint8_t, kMacSize> macOf(const std::string& uid)
{
    // The std::hash value is cut to 32 bits, and its four bytes follow the two fixed bytes, most
    // significant first.
    const uint32_t hash = static_cast<uint32_t>(std::hash<std::string>{}(uid));
    return {0x02, 0x4C, static_cast<uint8_t>(hash >> 24), static_cast<uint8_t>(hash >> 16), static_cast<uint8_t>(hash >> 8),
            static_cast<uint8_t>(hash)};
}

TEST(SearchAnswerParse, StopsAtTheDatagramEndAndAtEachFieldSize)
{
    // Builds a 156-byte datagram with an IP that has no terminating zero, six distinct MAC bytes
    // and a UID that reaches the record's end.
    std::vector<char> full(kAnswerSize, 0);
    std::memset(full.data() + kAnswerHeader, 'I', kIpSize); // no terminating zero in the field
    for (int i = 0; i < kMacSize; ++i)
        full[kAnswerHeader + kMacOffset + i] = static_cast<char>(0xA0 + i);
    std::memset(full.data() + kAnswerHeader + kUidOffset, 'U', kUidSize); // fills the rest
    struct Case {
        int length;
        size_t ip;
        bool mac;
        size_t uid;
    };
    // Traced: 156 gives IP 80, a MAC and UID 64; 146 leaves 142 record bytes, so UID 54; 88 leaves
    // 84, under the 86 a MAC needs and short of the UID; 34 leaves 30, all of it IP.
    for (const Case c : {Case{kAnswerSize, kIpSize, true, kUidSize}, Case{kAnswerSize - 10, kIpSize, true, kUidSize - 10},
                         Case{kAnswerHeader + 84, kIpSize, false, 0}, Case{kAnswerHeader + 30, 30, false, 0}}) {
        SCOPED_TRACE(c.length);
        const auto answer = parseAnswer(full.data(), c.length);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->ip.size(), c.ip);
        EXPECT_EQ(answer->mac.has_value(), c.mac);
        EXPECT_EQ(answer->uid.size(), c.uid);
    }
    // Exactly the header leaves no record bytes, so there is no answer.
    EXPECT_FALSE(parseAnswer(full.data(), kAnswerHeader).has_value());
    EXPECT_FALSE(parseAnswer(nullptr, 0).has_value());
}

TEST(LanSearch, TwoCamerasOnLoopbackBothAnswerTheBroadcastProbe)
{
    // The directory name carries the pid so that parallel runs do not share P2P state; the
    // directory is removed before use and after.
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("lumora-search-" + std::to_string(::getpid()));
    std::filesystem::remove(directory);
    deployment::setP2PDirectory(directory.string());
    char init[] = "TEST";
    PPCS_Initialize(init);

    const auto port = static_cast<uint16_t>(lumora::test::searchPortOfThisProcess());
    // A zero port fails the test at once, before any camera starts.
    ASSERT_NE(port, 0);
    std::vector<std::unique_ptr<camsim::CamSim>> cameras;
    std::map<std::string, bool> expected;
    for (const char* stem : {"HOWSEARCHA", "HOWSEARCHB"}) {
        camsim::CamSimOptions options;
        // The pid suffix keeps UIDs apart between concurrent runs.
        options.uid = std::string(stem) + std::to_string(::getpid() % 100000);
        options.password = "pw";
        options.transport = "cs2";
        options.searchPort = port;
        cameras.push_back(std::make_unique<camsim::CamSim>(options));
        std::string error;
        ASSERT_TRUE(cameras.back()->start(error)) << error;
        expected[options.uid] = false;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, SearchAnswer> answers;
    std::vector<int> sizes;
    int ends = 0;
    // The probe goes to the loopback broadcast address, where both cameras listen on the shared
    // port.
    DevSearch search("127.255.255.255", port);
    // A negative result marks the end of the search; otherwise result is the datagram length.
    // Answers are keyed by UID, so repeated answers from one camera count once. Every event wakes
    // the waiting test.
    search.Start(0, [&](int, int result, std::string, std::string, char* data, int) {
        std::lock_guard<std::mutex> lock(mutex);
        if (result < 0) {
            ++ends;
        } else if (auto answer = parseAnswer(data, result)) {
            sizes.push_back(result);
            answers[answer->uid] = *answer;
        }
        changed.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Waits up to 5 s for two distinct UIDs.
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return answers.size() >= 2; }))
            << answers.size() << " camera(s) answered";
    }
    // After cancelling, exactly one end event must arrive before the results are checked under the
    // lock.
    search.Cancel();
    {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return ends == 1; }));
        // Every parsed datagram, not only the last one kept per UID, must have camsim's full
        // length.
        for (int size : sizes)
            EXPECT_EQ(size, kCamsimAnswerSize);
        ASSERT_EQ(answers.size(), 2u);
        for (const auto& [uid, answer] : answers) {
            ASSERT_TRUE(expected.count(uid)) << "unexpected UID " << uid;
            EXPECT_EQ(answer.ip, "127.0.0.1");
            ASSERT_TRUE(answer.mac.has_value());
            EXPECT_EQ(*answer.mac, macOf(uid));
        }
    }
    for (auto& camera : cameras)
        camera->stop();
    std::filesystem::remove(directory);
}

} // namespace
