// Local playback of recordings made by the recorder from a real H.264 stream: every frame reaches
// the window's surface at the file's size, pause parks the play thread, a seek moves the audio
// with the video, and files that cannot be played are refused.
#include "ALawDecoder.h"
#include "ALawEncode.h"
#include "AudioDevice.h"
#include "AviFile.h"
#include "AviRecorder.h"
#include "MediaFixture.h"
#include "PlayLocalRecImple.h"
#include "../VideoProcess/VideoTestSupport.h"
#include "SharedSetUp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

using namespace mediatest;

namespace {

constexpr int kFrames = 30;
constexpr int kFps = 15;
constexpr int kAudioChunks = 50; // 2 seconds of 25 chunks

// Audio chunk j: every byte the same code, so each chunk decodes to its own constant sample.
unsigned char chunkCode(int j) { return ALawEncode::EncodeSample(static_cast<short>(100 + 60 * j)); }
short chunkSample(int j) { return ALawDecoder::DecodeLoudSample(chunkCode(j)); }

class LocalPlayback : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const auto units = makeH264(s_dir.path(), 320, 240, kFps, kFrames, 10);
        s_path = s_dir.file("local.avi");
        AviRecorder recorder;
        lumora::test::requireForEveryTest(recorder.Open(s_path, 320, 240, kFps) == 0, "the test recording cannot be made");
        int chunk = 0;
        for (int f = 0; f < kFrames; ++f) {
            recorder.WriteVideo(units[static_cast<std::size_t>(f)].data(), units[static_cast<std::size_t>(f)].size());
            // Audio chunks follow at 25 a second beside the 15 frames.
            for (; chunk < (f + 1) * kAudioChunks / kFrames; ++chunk) {
                const std::vector<char> audio(320, static_cast<char>(chunkCode(chunk)));
                recorder.WriteAudio(audio.data(), audio.size());
            }
        }
        lumora::test::requireForEveryTest(recorder.Close() == 0, "the test recording cannot be closed");
    }

    void SetUp() override
    {
        m_speaker = m_dir.file("speaker.pcm");
        platform::setAudioDevices({platform::AudioDeviceSettings::Kind::File, m_speaker, ""});
    }
    void TearDown() override { platform::setAudioDevices({}); }

    std::vector<short> played()
    {
        const auto bytes = readFile(m_speaker);
        std::vector<short> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        return samples;
    }
    bool heard(short sample)
    {
        const auto samples = played();
        return std::find(samples.begin(), samples.end(), sample) != samples.end();
    }

    static TempDir s_dir;
    static std::string s_path;
    TempDir m_dir;
    std::string m_speaker;
};
TempDir LocalPlayback::s_dir;
std::string LocalPlayback::s_path;

TEST_F(LocalPlayback, PlaysEveryFrameAtTheFileSizeToTheEnd)
{
    videotest::ScopedSurface window;
    PlayLocalRecImple player;
    ASSERT_EQ(player.OpenAVIFile(s_path, window.handle()), 0);
    EXPECT_EQ(player.FrameCount(), kFrames);
    ASSERT_TRUE(waitUntil([&] { return !player.Running(); }));
    EXPECT_EQ(player.Position(), kFrames);
    ASSERT_TRUE(window.surface().waitFor(kFrames - 1));
    EXPECT_EQ(window.surface().last().width, 320);
    EXPECT_EQ(window.surface().last().height, 240);
    // The audio of the whole file reached the speaker, the last chunk included.
    EXPECT_TRUE(waitUntil([&] { return heard(chunkSample(kAudioChunks - 1)); }));
    // Closing after the end changes nothing and reports 0; the next file plays again.
    EXPECT_EQ(player.CloseAVIFile(), 0);
    ASSERT_EQ(player.OpenAVIFile(s_path, window.handle()), 0);
    EXPECT_EQ(player.CloseAVIFile(), 0);
    EXPECT_EQ(player.Position(), 0);
    EXPECT_FALSE(player.Running());
}

// A file played out in one window and then opened into another window shows there: the player
// keeps nothing of the first window (a view closed and a new one opened, in one process).
TEST_F(LocalPlayback, AFileOpenedIntoAnotherWindowShowsThere)
{
    PlayLocalRecImple player;
    {
        videotest::ScopedSurface first;
        ASSERT_EQ(player.OpenAVIFile(s_path, first.handle()), 0);
        ASSERT_TRUE(waitUntil([&] { return !player.Running(); }));
        ASSERT_TRUE(first.surface().waitFor(kFrames - 1));
        EXPECT_EQ(player.CloseAVIFile(), 0);
    }
    videotest::ScopedSurface second;
    ASSERT_EQ(player.OpenAVIFile(s_path, second.handle()), 0);
    EXPECT_TRUE(second.surface().waitFor(3)) << "the pictures went to the first window";
    EXPECT_EQ(player.CloseAVIFile(), 0);
}

TEST_F(LocalPlayback, PauseHoldsThePositionUntilResumed)
{
    videotest::ScopedSurface window;
    PlayLocalRecImple player;
    ASSERT_EQ(player.OpenAVIFile(s_path, window.handle()), 0);
    player.SetPaused(true);
    const uint64_t rounds = player.PausedRounds();
    // Two rounds of the paused wait: no frame is played between them.
    ASSERT_TRUE(waitUntil([&] { return player.PausedRounds() >= rounds + 2; }));
    const int position = player.Position();
    const std::size_t pictures = window.surface().count();
    const uint64_t parked = player.PausedRounds();
    ASSERT_TRUE(waitUntil([&] { return player.PausedRounds() >= parked + 2; }));
    EXPECT_EQ(player.Position(), position);
    EXPECT_EQ(window.surface().count(), pictures);
    EXPECT_TRUE(player.Running());

    player.SetPaused(false);
    ASSERT_TRUE(waitUntil([&] { return player.Position() > position; }));
    EXPECT_EQ(player.CloseAVIFile(), 0);
}

TEST_F(LocalPlayback, SeekMovesTheAudioWithTheVideo)
{
    videotest::ScopedSurface window;
    PlayLocalRecImple player;
    ASSERT_EQ(player.OpenAVIFile(s_path, window.handle()), 0);
    player.SetPaused(true);
    player.SetPosition(24); // audio of frame 24 starts at chunk 24 x 25 / 15 = 40
    player.SetPaused(false);
    ASSERT_TRUE(waitUntil([&] { return !player.Running(); }));
    EXPECT_EQ(player.Position(), kFrames);
    ASSERT_TRUE(waitUntil([&] { return heard(chunkSample(49)); }));
    EXPECT_TRUE(heard(chunkSample(40)));
    EXPECT_FALSE(heard(chunkSample(30))) << "the audio between the old and the new position is skipped";
}

TEST_F(LocalPlayback, SeekPastTheEndEndsThePlaying)
{
    videotest::ScopedSurface window;
    PlayLocalRecImple player;
    ASSERT_EQ(player.OpenAVIFile(s_path, window.handle()), 0);
    player.SetPosition(kFrames + 5);
    ASSERT_TRUE(waitUntil([&] { return !player.Running(); }));
    EXPECT_EQ(player.CloseAVIFile(), 0);
}

// A player freed in the middle of a file stops and joins its thread first: nothing of it is
// touched afterwards (the address sanitizer watches the freed memory).
TEST_F(LocalPlayback, PlayerFreedWhilePlayingJoinsItsThread)
{
    videotest::ScopedSurface window;
    {
        auto player = std::make_unique<PlayLocalRecImple>();
        ASSERT_EQ(player->OpenAVIFile(s_path, window.handle()), 0);
        ASSERT_TRUE(window.surface().waitFor(2));
        EXPECT_TRUE(player->Running());
    }
    const std::size_t pictures = window.surface().count();
    // A second player plays the same file to its end meanwhile; the first drew nothing more.
    PlayLocalRecImple next;
    ASSERT_EQ(next.OpenAVIFile(s_path, window.handle()), 0);
    ASSERT_TRUE(waitUntil([&] { return !next.Running(); }));
    EXPECT_LE(window.surface().count(), pictures + static_cast<std::size_t>(kFrames));
}

// ---- Pacing: pictures at their times, the sound whole beside them

// A window whose pictures take a while to show, as heavy pictures take to decode and draw; it
// notes when each picture came.
class SlowSurface : public platform::VideoSurface {
public:
    explicit SlowSurface(std::chrono::milliseconds cost) : m_cost(cost) {}
    void present(const platform::SurfacePicture&) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_times.push_back(std::chrono::steady_clock::now());
        }
        std::this_thread::sleep_for(m_cost); // the picture's cost, not a wait for anything
    }
    std::vector<std::chrono::steady_clock::time_point> times()
    {
        std::lock_guard lock(m_mutex);
        return m_times;
    }

private:
    const std::chrono::milliseconds m_cost;
    std::mutex m_mutex;
    std::vector<std::chrono::steady_clock::time_point> m_times;
};

constexpr int kToneFps = 25;
constexpr int kToneFrames = 75;       // 3 s
constexpr int kToneChunks = 75;       // 3 s of 40-ms chunks
constexpr int kToneChunkBytes = 320;

class LocalPlaybackPacing : public LocalPlayback {
protected:
    // 3 s of pictures at 25 a second beside 3 s of a 500-Hz tone, without a break.
    static void SetUpTestSuite()
    {
        const auto units = makeH264(s_toneDir.path(), 320, 240, kToneFps, kToneFrames, 25);
        s_tonePath = s_toneDir.file("tone.avi");
        AviRecorder recorder;
        lumora::test::requireForEveryTest(recorder.Open(s_tonePath, 320, 240, kToneFps) == 0,
                                          "the tone recording cannot be made");
        int chunk = 0;
        long sample = 0;
        for (int f = 0; f < kToneFrames; ++f) {
            recorder.WriteVideo(units[static_cast<std::size_t>(f)].data(), units[static_cast<std::size_t>(f)].size());
            for (; chunk < (f + 1) * kToneChunks / kToneFrames; ++chunk) {
                std::vector<char> audio(kToneChunkBytes);
                for (char& code : audio)
                    code = static_cast<char>(
                        ALawEncode::EncodeSample(static_cast<short>(3000 * std::sin(2 * M_PI * 500 * (sample++) / 8000.0))));
                recorder.WriteAudio(audio.data(), audio.size());
            }
        }
        lumora::test::requireForEveryTest(recorder.Close() == 0, "the tone recording cannot be closed");
    }

    static TempDir s_toneDir;
    static std::string s_tonePath;
};
TempDir LocalPlaybackPacing::s_toneDir;
std::string LocalPlaybackPacing::s_tonePath;

// Pictures that take 25 of their 40 ms to show still come at their times: the wait after each is
// what is left of its time, not a whole frame's time more.
TEST_F(LocalPlaybackPacing, PicturesThatTakeLongToShowKeepTheirTimes)
{
    const int handle = 0x5100;
    auto window = std::make_shared<SlowSurface>(std::chrono::milliseconds(25));
    ASSERT_TRUE(platform::RegisterVideoSurface(handle, window));
    PlayLocalRecImple player;
    ASSERT_EQ(player.OpenAVIFile(s_tonePath, handle), 0);
    ASSERT_TRUE(waitUntil([&] { return !player.Running(); }));
    platform::UnregisterVideoSurface(handle);
    const auto times = window->times();
    ASSERT_EQ(times.size(), static_cast<std::size_t>(kToneFrames));
    const auto at = [&](int n) {
        return std::chrono::duration<double>(times[static_cast<std::size_t>(n)] - times[0]).count();
    };
    // No picture comes before its time (a few ms of the decoding aside).
    for (int n = 1; n < kToneFrames; ++n)
        EXPECT_GE(at(n), n / double(kToneFps) - 0.005) << "picture " << n << " came early";
    // The last picture comes at its time; a generous bound for a busy machine, far below the
    // 1.6 times its time that a whole frame's wait after each picture gives.
    const double planned = (kToneFrames - 1) / double(kToneFps);
    EXPECT_LT(at(kToneFrames - 1), planned * 1.25) << "the pictures took " << at(kToneFrames - 1) / planned
                                                   << " times their time";
}

// A file whose sound is a tone without a break plays it whole and without a gap, from its first
// picture: no silence before the tone (the output starts with the picture, with the tone queued),
// none inside it (the sound is fed ahead of what the output takes), and every sample of it.
TEST_F(LocalPlaybackPacing, AContinuousTonePlaysWholeWithoutAGap)
{
    videotest::ScopedSurface window;
    PlayLocalRecImple player;
    ASSERT_EQ(player.OpenAVIFile(s_tonePath, window.handle()), 0);
    ASSERT_TRUE(waitUntil([&] { return !player.Running(); }));
    const std::size_t tone = static_cast<std::size_t>(kToneChunks) * kToneChunkBytes;
    // The output plays out what was queued for it, then an empty queue's zeros.
    ASSERT_TRUE(waitUntil([&] {
        const auto samples = played();
        return static_cast<std::size_t>(std::count_if(samples.begin(), samples.end(), [](short v) { return v != 0; })) >=
                   tone ||
               (samples.size() > tone + 8000);
    }));
    EXPECT_EQ(player.CloseAVIFile(), 0);
    const auto samples = played();
    ASSERT_FALSE(samples.empty());
    const auto first = std::find_if(samples.begin(), samples.end(), [](short v) { return v != 0; });
    EXPECT_EQ(first - samples.begin(), 0) << "silence before the first picture's sound";
    const auto last = std::find_if(samples.rbegin(), samples.rend(), [](short v) { return v != 0; }).base();
    ASSERT_LT(first, last);
    // A-law never decodes to 0: a zero inside the tone is a gap the output filled.
    std::size_t gaps = 0, gapSamples = 0;
    for (auto it = first; it != last; ++it) {
        if (*it == 0) {
            gaps += it == first || *(it - 1) != 0;
            ++gapSamples;
        }
    }
    EXPECT_EQ(gaps, 0u) << gapSamples / 8.0 << " ms of gaps in the tone";
    EXPECT_EQ(static_cast<std::size_t>(last - first) - gapSamples, tone) << "the tone was not played whole";
}

struct Refused {
    const char* name;
    void (*make)(const std::string& path);
};

void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

void missingFile(const std::string&) {}
void notAvi(const std::string& path) { writeFile(path, std::vector<char>(4096, 'x')); }
// An H.264 recording of one small key frame, with the header's size and frame rate.
void oneFrameRecording(const std::string& path, int width, int height, int fps)
{
    auto avi = AviFile::OpenOutput(path);
    avi->SetVideo(width, height, fps, "H264");
    const std::vector<char> frame(64, 1);
    avi->WriteVideoFrame(frame.data(), 64, true);
    avi->Close();
}
void noFrameRate(const std::string& path) { oneFrameRecording(path, 320, 240, 0); }
void hugePicture(const std::string& path) { oneFrameRecording(path, 100000, 100000, 15); }

class LocalPlaybackRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(LocalPlaybackRefuses, FileWithAFailure)
{
    platform::setAudioDevices({platform::AudioDeviceSettings::Kind::Null, "", ""});
    TempDir dir;
    const std::string path = dir.file("refused.avi");
    GetParam().make(path);
    videotest::ScopedSurface window;
    PlayLocalRecImple player;
    EXPECT_LT(player.OpenAVIFile(path, window.handle()), 0);
    EXPECT_FALSE(player.Running());
    EXPECT_EQ(player.CloseAVIFile(), 0);
    platform::setAudioDevices({});
}

INSTANTIATE_TEST_SUITE_P(Files, LocalPlaybackRefuses,
                         ::testing::Values(Refused{"Missing", missingFile}, Refused{"NotAvi", notAvi},
                                           Refused{"NoFrameRate", noFrameRate}, Refused{"HugePicture", hugePicture}),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
