// The listening and talk roads on the null and file sound devices: what the player pulls from the
// frame queue, what reaches the speaker file, and how captured PCM becomes talk frames.
#include "ALawDecoder.h"
#include "ALawEncode.h"
#include "AudioCapture.h"
#include "AudioDevice.h"
#include "AudioPlayer.h"
#include "DSoundPlay.h"
#include "DevAudioIO.h"
#include "../RecordProcess/MediaFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <ostream>
#include <vector>

using namespace mediatest;

namespace {

// Builds `length` A-law bytes from the samples (i * 53 + seed * 911) % 6000 - 3000, which lie in
// -3000..2999. Each seed gives a different frame, so the tests can tell frames apart and check
// their order. For example, seed 1 at i 0 encodes -2089.
std::vector<char> alawFrame(int seed, std::size_t length = 320)
{
    std::vector<char> frame(length);
    for (std::size_t i = 0; i < length; ++i)
        frame[i] = static_cast<char>(ALawEncode::EncodeSample(static_cast<short>((static_cast<int>(i) * 53 + seed * 911) % 6000 - 3000)));
    return frame;
}

// Decodes one sample per byte, so a 320-byte frame becomes 320 shorts, or 640 PCM bytes. The tests
// compare the player's output with this.
std::vector<short> loud(const std::vector<char>& frame)
{
    std::vector<short> pcm(frame.size());
    ALawDecoder::DecodeBytes(reinterpret_cast<const unsigned char*>(frame.data()), static_cast<int>(frame.size()), pcm.data(), true);
    return pcm;
}

// Each test runs on the Null device kind. TearDown restores the default settings so that later
// tests do not inherit them.
class NullDevices : public ::testing::Test {
protected:
    void SetUp() override { platform::setAudioDevices({platform::AudioDeviceSettings::Kind::Null, "", ""}); }
    void TearDown() override { platform::setAudioDevices({}); }
};

// The ring is 32000 bytes in 2000-byte blocks, so it holds 16 blocks. A notification sits on the
// last byte of each block, from 1999 up to 31999.
TEST(DSoundPlay, BlocksAndNotificationsCoverTheRing)
{
    EXPECT_EQ(DSoundPlay::kBlockBytes, 2000);
    EXPECT_EQ(DSoundPlay::kBufferBytes, 32000);
    const auto positions = DSoundPlay::NotificationPositions();
    EXPECT_EQ(positions.front(), 1999);
    EXPECT_EQ(positions.back(), 31999);
}

// Each 320-byte A-law frame decodes to 640 bytes. Three frames make 1920 bytes, which fit in one
// 2000-byte pull with the rest zero. Four frames make 2560 bytes: 2000 fill the first pull and 560
// carry into the second.
struct PullCase {
    const char* name;
    int queued;
    int decodedBytes; // of the first pull
    int carriedBytes; // decoded bytes left for the next pull
};

void PrintTo(const PullCase& c, std::ostream* os) { *os << c.name; }

class AudioPlayerPull : public ::testing::TestWithParam<PullCase> {
protected:
    void SetUp() override { platform::setAudioDevices({platform::AudioDeviceSettings::Kind::Null, "", ""}); }
    void TearDown() override { platform::setAudioDevices({}); }
};

TEST_P(AudioPlayerPull, DecodesQueuedFramesThenSilence)
{
    FrameBufferPool pool;
    AudioPlayer player;
    player.Start(&pool, 0);
    // Starting and then stopping leaves the player bound to the pool. The test can then call
    // OnPull itself without racing the sound thread.
    player.Stop(); // the pulls below come from the test, not the sound thread
    std::vector<short> expected;
    for (int i = 0; i < GetParam().queued; ++i) {
        const auto frame = alawFrame(i);
        pool.Push(frame.data(), 320, 20, 0, 0);
        const auto pcm = loud(frame);
        expected.insert(expected.end(), pcm.begin(), pcm.end());
    }
    // Zero-padding to 2000 samples covers both 1000-sample pulls. Whatever no frame filled is
    // therefore expected as silence.
    expected.resize(2000, 0); // the second pull continues from here
    // Both buffers start at 7 rather than 0, so a sample OnPull never wrote cannot pass the
    // silence check.
    std::vector<short> first(1000, 7), second(1000, 7);
    player.OnPull(reinterpret_cast<unsigned char*>(first.data()), 2000);
    const std::size_t decoded = static_cast<std::size_t>(GetParam().decodedBytes / 2);
    EXPECT_TRUE(std::equal(first.begin(), first.begin() + static_cast<long>(decoded), expected.begin()));
    EXPECT_TRUE(std::all_of(first.begin() + static_cast<long>(decoded), first.end(), [](short s) { return s == 0; }));
    // The pool is empty even in the four-frame case. The player takes every queued frame on the
    // first pull and keeps the 560 undelivered bytes itself.
    EXPECT_EQ(pool.Size(), 0u);

    player.OnPull(reinterpret_cast<unsigned char*>(second.data()), 2000);
    const std::size_t carried = static_cast<std::size_t>(GetParam().carriedBytes / 2);
    // The second pull resumes at sample 1000 of the decoded stream, where the first pull stopped.
    EXPECT_TRUE(std::equal(second.begin(), second.begin() + static_cast<long>(carried), expected.begin() + 1000));
    EXPECT_TRUE(std::all_of(second.begin() + static_cast<long>(carried), second.end(), [](short s) { return s == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Queues, AudioPlayerPull,
                         ::testing::Values(PullCase{"Empty", 0, 0, 0}, PullCase{"ThreeFrames", 3, 1920, 0},
                                           PullCase{"FourFrames", 4, 2000, 560}),
                         [](const auto& param) { return std::string(param.param.name); });

// Frames pushed while listening is stopped are discarded by the next StartListen, so stale sound
// is never played. Release also ends listening.
TEST_F(NullDevices, RestartingListeningFlushesFramesQueuedMeanwhile)
{
    FrameBufferPool pool;
    DevAudioIO io;
    io.StartListen(0, &pool);
    EXPECT_TRUE(io.Listening());
    io.StopListen();
    EXPECT_FALSE(io.Listening());
    const auto frame = alawFrame(1);
    pool.Push(frame.data(), 320, 20, 0, 0);
    pool.Push(frame.data(), 320, 20, 0, 0);
    io.StartListen(0, &pool);
    EXPECT_EQ(pool.Size(), 0u);
    io.Release();
    EXPECT_FALSE(io.Listening());
}

TEST(AudioDevices, ListeningReachesTheSpeakerFileInOrder)
{
    TempDir dir;
    const std::string speaker = dir.file("speaker.pcm");
    platform::setAudioDevices({platform::AudioDeviceSettings::Kind::File, speaker, ""});
    FrameBufferPool pool;
    std::vector<short> expected;
    {
        DevAudioIO io;
        io.StartListen(0, &pool);
        for (int i = 0; i < 10; ++i) {
            const auto frame = alawFrame(i);
            pool.Push(frame.data(), 320, 20, 0, 0);
            const auto pcm = loud(frame);
            expected.insert(expected.end(), pcm.begin(), pcm.end());
        }
        // The wait goes on until the file holds all decoded frame bytes plus 4000 more. That way
        // the last frame has been written before the device is released, even with silence
        // interleaved.
        ASSERT_TRUE(waitUntil([&] { return readFile(speaker).size() >= 2 * expected.size() + 4000; }));
        io.Release();
    }
    // The default device settings are restored only after the scoped DevAudioIO has been
    // destroyed.
    platform::setAudioDevices({});
    const auto bytes = readFile(speaker);
    std::vector<short> played(bytes.size() / 2);
    std::memcpy(played.data(), bytes.data(), played.size() * 2);
    // Silence fills the pulls that found the queue empty (before, between and after the frames
    // as they arrived); A-law never decodes to 0, so without it the frames follow in order.
    played.erase(std::remove(played.begin(), played.end(), short{0}), played.end());
    EXPECT_EQ(played, expected);
}

// Captured PCM is cut into 640-byte blocks of 320 samples. In Blocks2000 the running totals are
// 2000, 4000, 6000 and 8000 bytes, giving 3, 6, 9 and 12 frames with 80, 160, 240 and 320 bytes
// left over. In Small the totals are 100, 600, 640, 1280 and 1282, giving 0, 0, 1, 2 and 2 frames.
struct CaptureCase {
    const char* name;
    std::vector<unsigned> deliveries; // bytes per capture callback
    std::vector<int> framesAfter;     // talk frames sent after each
};

void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.name; }

class AudioCaptureBlocks : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(AudioCaptureBlocks, EveryFull640BytesBecomeOneFrame)
{
    AudioCapture capture;
    std::vector<std::vector<char>> frames;
    // Start with a sink and stop at once: the callbacks below are driven by the test.
    platform::setAudioDevices({platform::AudioDeviceSettings::Kind::Null, "", ""});
    // Any frame the sink produced before Stop is cleared below, so only the test's own deliveries
    // are counted.
    capture.Start([&](std::vector<char> frame) { frames.push_back(std::move(frame)); }, 0);
    capture.Stop();
    platform::setAudioDevices({});
    frames.clear();
    std::vector<short> pcm;
    for (std::size_t i = 0; i < GetParam().deliveries.size(); ++i) {
        std::vector<short> block(GetParam().deliveries[i] / 2);
        for (auto& s : block)
            s = static_cast<short>((pcm.size() * 7) % 5000 - 2500), pcm.push_back(s);
        capture.OnCapture(reinterpret_cast<unsigned char*>(block.data()), GetParam().deliveries[i]);
        EXPECT_EQ(static_cast<int>(frames.size()), GetParam().framesAfter[i]) << "after delivery " << i;
    }
    // Frame f must hold samples f * 320 to f * 320 + 319, so no bytes may be lost or duplicated at
    // delivery boundaries.
    for (std::size_t f = 0; f < frames.size(); ++f) {
        ASSERT_EQ(frames[f].size(), 320u);
        for (std::size_t i = 0; i < 320; ++i)
            ASSERT_EQ(static_cast<unsigned char>(frames[f][i]), ALawEncode::EncodeSample(pcm[f * 320 + i]));
    }
}

INSTANTIATE_TEST_SUITE_P(Deliveries, AudioCaptureBlocks,
                         ::testing::Values(CaptureCase{"Blocks2000", {2000, 2000, 2000, 2000}, {3, 6, 9, 12}},
                                           CaptureCase{"Small", {100, 500, 40, 640, 2}, {0, 0, 1, 2, 2}},
                                           CaptureCase{"Exact", {640, 1280}, {1, 3}}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(AudioDevices, CapturedFileSamplesBecomeTalkFramesInWholeBlocks)
{
    TempDir dir;
    const std::string microphone = dir.file("microphone.pcm");
    // The file holds 4000 samples. Twelve whole frames take 3840 of them, leaving 160.
    std::vector<short> pcm(4000);
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<short>((i * 13) % 3000 - 1500);
    writeFile(microphone, std::vector<char>(reinterpret_cast<char*>(pcm.data()), reinterpret_cast<char*>(pcm.data()) + pcm.size() * 2));
    platform::setAudioDevices({platform::AudioDeviceSettings::Kind::File, "", microphone});

    // The talk callback runs on the capture thread while the test polls the frames, so every
    // access to them takes this mutex.
    std::mutex mutex;
    std::vector<std::vector<char>> frames;
    DevAudioIO io;
    io.StartTalk(0, [&](std::vector<char> frame) {
        std::lock_guard lock(mutex);
        frames.push_back(std::move(frame));
    });
    EXPECT_TRUE(io.Talking());
    // 4000 samples of the file make 12 whole frames (3840 samples); silence follows.
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        return frames.size() >= 13;
    }));
    // Talk is stopped before the checks, and the lock is held while the frames are read, so the
    // vector is stable during the comparisons.
    io.StopTalk();
    EXPECT_FALSE(io.Talking());
    platform::setAudioDevices({});
    std::lock_guard lock(mutex);
    for (std::size_t f = 0; f < 12; ++f)
        for (std::size_t i = 0; i < 320; ++i)
            ASSERT_EQ(static_cast<unsigned char>(frames[f][i]), ALawEncode::EncodeSample(pcm[f * 320 + i])) << f;
    // The first 160 bytes of frame 12 carry the file's last 160 samples, so only its second half
    // is checked against the silence byte.
    for (std::size_t i = 160; i < 320; ++i)
        EXPECT_EQ(static_cast<unsigned char>(frames[12][i]), 0x55) << "silence after the file";
}

} // namespace
