// Local playback of recordings made by the recorder from a real H.264 stream: every frame reaches
// the window's surface at the file's size, pause parks the play thread, a seek moves the audio
// with the video and shows the picture sought, the sound stays with the pictures when they are
// held up or fall behind and stops at the end, and files that cannot be played are refused.
#include "ALawDecoder.h"
#include "ALawEncode.h"
#include "AudioDevice.h"
#include "AviFile.h"
#include "AviRecorder.h"
#include "LogCapture.h"
#include "MediaFixture.h"
#include "NalUnits.h"
#include "PlayLocalRecImple.h"
#include "../VideoProcess/VideoTestSupport.h"
#include "SharedSetUp.h"
#include "ThreadNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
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

// The 16-bit samples a file sound device wrote (none when it wrote nothing).
std::vector<short> samplesOf(const std::vector<char>& bytes)
{
    std::vector<short> samples(bytes.size() / 2);
    if (!samples.empty())
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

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
        return samplesOf(readFile(m_speaker));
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

// At the end of the file the sound output plays what it holds and stops by itself: the sound
// device is let go, and closing the player afterwards leaves no output behind either.
TEST_F(LocalPlayback, TheSoundOutputStopsAtTheEndOfTheFile)
{
    videotest::ScopedSurface window;
    PlayLocalRecImple player;
    ASSERT_EQ(player.OpenAVIFile(s_path, window.handle()), 0);
    ASSERT_TRUE(waitUntil([&] { return lumora::test::threadsNamed("DirAudioPlay") == 1; }));
    ASSERT_TRUE(waitUntil([&] { return !player.Running(); }));
    EXPECT_EQ(lumora::test::threadsNamed("DirAudioPlay"), 0u) << "the sound output runs on after the end";
    EXPECT_TRUE(heard(chunkSample(kAudioChunks - 1))) << "the output stopped before the last sound was heard";
    const std::size_t played = readFile(m_speaker).size();
    EXPECT_EQ(player.CloseAVIFile(), 0);
    EXPECT_EQ(lumora::test::threadsNamed("DirAudioPlay"), 0u);
    // What the device got: the file's sound, then the silence of the wait for what the output
    // held and of the blocks it took ahead meanwhile (the file device keeps what was taken).
    const std::size_t sound = static_cast<std::size_t>(kAudioChunks) * 320 * 2;
    const auto slack = static_cast<std::size_t>((2 * AudioPlayer::kHeldSeconds + 0.1) * DSoundPlay::kBytesPerSecond);
    EXPECT_LE(played, sound + slack) << "the output went on playing silence after the sound";
    EXPECT_EQ(readFile(m_speaker).size(), played);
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

// A window whose pictures take a while to show, as heavy pictures take to decode and draw, and
// where one picture may hold the play thread up far longer (the machine busy for a moment); it
// notes when each picture came and when it was done with it.
class SlowSurface : public platform::VideoSurface {
public:
    explicit SlowSurface(std::chrono::milliseconds cost, int heldPicture = -1,
                         std::chrono::milliseconds hold = std::chrono::milliseconds(0))
        : m_cost(cost), m_heldPicture(heldPicture), m_hold(hold)
    {
    }
    void present(const platform::SurfacePicture&) override
    {
        std::size_t n;
        {
            std::lock_guard lock(m_mutex);
            n = m_times.size();
            m_times.push_back(std::chrono::steady_clock::now());
        }
        // The picture's cost, not a wait for anything.
        std::this_thread::sleep_for(static_cast<int>(n) == m_heldPicture ? m_hold : m_cost);
        std::lock_guard lock(m_mutex);
        m_shown.push_back(std::chrono::steady_clock::now());
    }
    std::vector<std::chrono::steady_clock::time_point> times()
    {
        std::lock_guard lock(m_mutex);
        return m_times;
    }
    // When each picture was done with: what it took to show it lies before.
    std::vector<std::chrono::steady_clock::time_point> shown()
    {
        std::lock_guard lock(m_mutex);
        return m_shown;
    }

private:
    const std::chrono::milliseconds m_cost;
    const int m_heldPicture;
    const std::chrono::milliseconds m_hold;
    std::mutex m_mutex;
    std::vector<std::chrono::steady_clock::time_point> m_times;
    std::vector<std::chrono::steady_clock::time_point> m_shown;
};

constexpr int kToneFps = 25;
constexpr int kToneFrames = 75;       // 3 s
constexpr int kToneChunks = 75;       // 3 s of 40-ms chunks
constexpr int kToneChunkBytes = 320;

// A recording of `frames` 320x240 pictures at 25 a second with the sound chunk sound(f) beside
// picture f.
std::string makeRecordingWithSound(const TempDir& dir, const std::string& name, int frames,
                                   const std::function<std::vector<char>(int)>& sound)
{
    const auto units = makeH264(dir.path(), 320, 240, kToneFps, frames, 25);
    const std::string path = dir.file(name);
    AviRecorder recorder;
    lumora::test::requireForEveryTest(recorder.Open(path, 320, 240, kToneFps) == 0, "the recording cannot be made");
    for (int f = 0; f < frames; ++f) {
        recorder.WriteVideo(units[static_cast<std::size_t>(f)].data(), units[static_cast<std::size_t>(f)].size());
        const std::vector<char> audio = sound(f);
        recorder.WriteAudio(audio.data(), audio.size());
    }
    lumora::test::requireForEveryTest(recorder.Close() == 0, "the recording cannot be closed");
    return path;
}

class LocalPlaybackPacing : public LocalPlayback {
protected:
    // 3 s of pictures at 25 a second beside 3 s of a 500-Hz tone, without a break.
    static void SetUpTestSuite()
    {
        static_assert(kToneChunks == kToneFrames, "one chunk of the tone beside each picture");
        long sample = 0;
        s_tonePath = makeRecordingWithSound(s_toneDir, "tone.avi", kToneFrames, [&](int) {
            std::vector<char> audio(kToneChunkBytes);
            for (char& code : audio)
                code = static_cast<char>(
                    ALawEncode::EncodeSample(static_cast<short>(3000 * std::sin(2 * M_PI * 500 * (sample++) / 8000.0))));
            return audio;
        });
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

// ---- The sound when the pictures are held up or fall behind

constexpr int kTellingFrames = 75; // 3 s at 25 a second, one 40-ms chunk of sound beside each

// A-law code of chunk j: every byte of a chunk the same code, each chunk its own, so the sound
// played tells which chunk each sample came from.
unsigned char tellingCode(int j) { return static_cast<unsigned char>(2 * j + 1); }

// Where each chunk of the file's sound was heard, from what the file sound device got: the
// sample at which it began (-1 for a chunk never heard) and how many samples of it were heard in
// all (more than a chunk's 320: some of it was heard twice).
struct HeardChunks {
    std::vector<long> start;
    std::vector<long> samples;
};

// Where each of `chunks` telling chunks was heard in `samples`.
HeardChunks heardTellingChunks(const std::vector<short>& samples, int chunks)
{
    std::map<short, int> chunkOf;
    for (int j = 0; j < chunks; ++j)
        chunkOf[ALawDecoder::DecodeLoudSample(tellingCode(j))] = j;
    EXPECT_EQ(chunkOf.size(), static_cast<std::size_t>(chunks)) << "two chunks sound alike";
    const auto count = static_cast<std::size_t>(chunks);
    HeardChunks heard{std::vector<long>(count, -1), std::vector<long>(count, 0)};
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto it = chunkOf.find(samples[i]);
        if (it == chunkOf.end())
            continue;
        const auto j = static_cast<std::size_t>(it->second);
        if (heard.start[j] < 0)
            heard.start[j] = static_cast<long>(i);
        ++heard.samples[j];
    }
    return heard;
}

// `bytes` of telling sound: each 40 ms (320 bytes) its own code.
std::vector<char> tellingSound(std::size_t bytes)
{
    std::vector<char> sound(bytes);
    for (std::size_t b = 0; b < bytes; ++b)
        sound[b] = static_cast<char>(tellingCode(static_cast<int>(b / 320)));
    return sound;
}

class LocalPlaybackTellingSound : public LocalPlayback {
protected:
    static void SetUpTestSuite()
    {
        s_tellingPath = makeRecordingWithSound(s_tellingDir, "telling.avi", kTellingFrames,
                                               [](int f) { return std::vector<char>(320, static_cast<char>(tellingCode(f))); });
    }

    HeardChunks heardChunks() { return heardTellingChunks(played(), kTellingFrames); }

    // Plays the file (the telling recording unless another is given) into a slow window to its
    // end (or, with `watch`, closes it after that many pictures); the moments each picture was
    // done with, relative to the first.
    std::vector<double> play(const std::shared_ptr<SlowSurface>& window, int watch = kTellingFrames,
                             const std::string& path = s_tellingPath)
    {
        const int handle = 0x5200;
        EXPECT_TRUE(platform::RegisterVideoSurface(handle, window));
        PlayLocalRecImple player;
        EXPECT_EQ(player.OpenAVIFile(path, handle), 0);
        EXPECT_TRUE(waitUntil([&] { return !player.Running() || window->shown().size() >= static_cast<std::size_t>(watch); },
                              60000));
        player.CloseAVIFile();
        platform::UnregisterVideoSurface(handle);
        const auto shown = window->shown();
        std::vector<double> at;
        for (const auto& t : shown)
            at.push_back(std::chrono::duration<double>(t - shown.front()).count());
        return at;
    }

    static TempDir s_tellingDir;
    static std::string s_tellingPath;
};
TempDir LocalPlaybackTellingSound::s_tellingDir;
std::string LocalPlaybackTellingSound::s_tellingPath;

// Seconds by which chunk j was heard later than its picture was shown, counted from the first
// chunk and the first picture (which start together).
double lateness(const HeardChunks& heard, const std::vector<double>& shown, int j)
{
    return static_cast<double>(heard.start[static_cast<std::size_t>(j)]) / DSoundPlay::kSampleRate -
           shown[static_cast<std::size_t>(j)];
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// One picture holds the play thread up for 360 ms, a little less than the sound output holds
// ahead: the output runs dry meanwhile and plays silence. Once the pictures are back on their
// times the sound is heard with its picture as before the hold-up, and none of it twice.
TEST_F(LocalPlaybackTellingSound, AfterAHoldUpTheSoundIsHeardWithItsPictureAgain)
{
    constexpr int kHeld = 25;
    const auto shown = play(std::make_shared<SlowSurface>(std::chrono::milliseconds(2), kHeld, std::chrono::milliseconds(360)));
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(kTellingFrames));
    const HeardChunks heard = heardChunks();
    for (int j = 0; j < kTellingFrames; ++j) {
        EXPECT_LE(heard.samples[static_cast<std::size_t>(j)], 320) << "chunk " << j << " was heard twice";
        ASSERT_GE(heard.start[static_cast<std::size_t>(j)], 0) << "chunk " << j << " was never heard";
    }
    std::vector<double> before, after;
    for (int j = 3; j < kHeld - 2; ++j)
        before.push_back(lateness(heard, shown, j));
    // The pictures come back to their times within what the output held.
    for (int j = kHeld + 20; j < kTellingFrames; ++j)
        after.push_back(lateness(heard, shown, j));
    EXPECT_NEAR(median(after), median(before), 0.045)
        << "the sound was heard " << median(before) * 1000 << " ms after its picture before the hold-up, "
        << median(after) * 1000 << " ms after it";
}

struct Behind {
    const char* name;
    int costMs; // what each picture takes to show (its time is 40 ms)
    int watch;  // the pictures watched before the player is closed
};

void PrintTo(const Behind& c, std::ostream* os) { *os << c.name; }

class LocalPlaybackBehind : public LocalPlaybackTellingSound, public ::testing::WithParamInterface<Behind> {};

// Pictures that take longer than their time to show (a busy machine; a large recording decoded
// on one core): every picture is still shown, every piece of the sound is heard once, and the
// sound stays with its pictures: never later than its picture, never further ahead of the
// picture on show than the output holds.
TEST_P(LocalPlaybackBehind, EveryPictureAndTheSoundOnceBesideThem)
{
    const Behind& c = GetParam();
    const auto shown = play(std::make_shared<SlowSurface>(std::chrono::milliseconds(c.costMs)), c.watch);
    ASSERT_GE(shown.size(), static_cast<std::size_t>(c.watch));
    if (c.watch == kTellingFrames) {
        EXPECT_EQ(shown.size(), static_cast<std::size_t>(kTellingFrames));
    }
    const HeardChunks heard = heardChunks();
    // The chunks that play with the pictures watched, but for those the output still held when
    // the player was closed.
    const int ahead = static_cast<int>(AudioPlayer::kHeldSeconds * kToneFps) + 1;
    const int whole = c.watch == kTellingFrames ? kTellingFrames : c.watch - ahead;
    int twice = 0, missed = 0;
    for (int j = 0; j < kTellingFrames; ++j) {
        twice += heard.samples[static_cast<std::size_t>(j)] > 320;
        missed += j < whole && heard.samples[static_cast<std::size_t>(j)] != 320;
    }
    EXPECT_EQ(twice, 0) << "chunks heard twice";
    EXPECT_EQ(missed, 0) << "chunks not heard whole";
    for (int j = 1; j < whole; ++j) {
        if (heard.start[static_cast<std::size_t>(j)] < 0)
            continue;
        EXPECT_LT(lateness(heard, shown, j), 0.045) << "chunk " << j << " was heard after its picture";
        if (j >= ahead) {
            const double heardAt = static_cast<double>(heard.start[static_cast<std::size_t>(j)]) / DSoundPlay::kSampleRate;
            EXPECT_GT(heardAt, shown[static_cast<std::size_t>(j - ahead)] - 0.045)
                << "chunk " << j << " was heard further ahead of the picture on show than the output holds";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, LocalPlaybackBehind,
                         ::testing::Values(Behind{"ALittleSlowerThanTheirTime", 56, kTellingFrames},
                                           Behind{"FourTimesTheirTime", 160, 30}),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- Files other writers make: the sound placed by its bytes, whatever its chunks

// A sound track as a writer lays it out: its wave format and its bytes in chunks of one size (the
// last one shorter).
struct SoundTrack {
    int format = 6; // A-law
    int channels = 1;
    int rate = 8000;
    int bits = 8;
    std::vector<char> bytes;
    std::size_t chunkBytes = 320;
};

// Writes `frames` at 25 a second, each chunk of `track` after the picture during which it begins;
// the index marks the frames that are key frames, or every frame with `markAll` (as some writers
// do).
void writeAvi(const std::string& path, int width, int height, const std::vector<std::vector<char>>& frames,
              const SoundTrack* track, bool markAll = false)
{
    auto avi = AviFile::OpenOutput(path);
    lumora::test::requireForEveryTest(avi && avi->SetVideo(width, height, kToneFps, "H264") == 0 &&
                                          (!track || avi->SetAudio(track->channels, track->rate, track->bits,
                                                                   track->format, 64) == 0),
                                      "the file cannot be made");
    const std::size_t bytesPerSecond =
        track ? static_cast<std::size_t>(track->rate * track->channels * std::max(1, track->bits / 8)) : 0;
    std::size_t written = 0;
    const auto writeSoundUntil = [&](std::size_t until) {
        for (; track && written < std::min(until, track->bytes.size()); written += track->chunkBytes) {
            const std::size_t n = std::min(track->chunkBytes, track->bytes.size() - written);
            avi->WriteAudio(track->bytes.data() + written, static_cast<uint32_t>(n));
        }
    };
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const bool key = markAll || nal::IsKeyFrame(frames[f].data(), frames[f].size(), nal::kH264);
        avi->WriteVideoFrame(frames[f].data(), static_cast<uint32_t>(frames[f].size()), key);
        writeSoundUntil((f + 1) * bytesPerSecond / kToneFps);
    }
    writeSoundUntil(SIZE_MAX);
    lumora::test::requireForEveryTest(avi->Close() == 0, "the file cannot be closed");
}

constexpr int kPackedFrames = 30; // 1.2 s at 25 a second

class LocalPlaybackOtherWriters : public LocalPlaybackTellingSound {
protected:
    static void SetUpTestSuite()
    {
        LocalPlaybackTellingSound::SetUpTestSuite();
        s_packedFrames = makeH264(s_packedDir.path(), 160, 120, kToneFps, kPackedFrames, 25);
        lumora::test::requireForEveryTest(s_packedFrames.size() == kPackedFrames, "the pictures cannot be made");
    }

    // The pictures come at their times: none early, the last one not much later than its time.
    static void expectPicturesAtTheirTimes(const std::vector<double>& shown)
    {
        ASSERT_EQ(shown.size(), static_cast<std::size_t>(kPackedFrames));
        for (int n = 1; n < kPackedFrames; ++n)
            EXPECT_GE(shown[static_cast<std::size_t>(n)], n / double(kToneFps) - 0.01) << "picture " << n << " came early";
        const double planned = (kPackedFrames - 1) / double(kToneFps);
        EXPECT_LT(shown.back(), planned * 1.25) << "the pictures took " << shown.back() / planned << " times their time";
    }

    static TempDir s_packedDir;
    static std::vector<std::vector<char>> s_packedFrames;
};
TempDir LocalPlaybackOtherWriters::s_packedDir;
std::vector<std::vector<char>> LocalPlaybackOtherWriters::s_packedFrames;

struct Packing {
    const char* name;
    std::size_t chunkBytes;
};

void PrintTo(const Packing& c, std::ostream* os) { *os << c.name; }

class LocalPlaybackSoundPacking : public LocalPlaybackOtherWriters, public ::testing::WithParamInterface<Packing> {};

// The same pictures and A-law sound, the sound packed in chunks of another size: every sample is
// heard once, each 40 ms of it with its picture, and the pictures keep their times.
TEST_P(LocalPlaybackSoundPacking, EverySampleOnceAtItsTimeBesideThePictures)
{
    SoundTrack track;
    track.bytes = tellingSound(static_cast<std::size_t>(kPackedFrames) * 320);
    track.chunkBytes = GetParam().chunkBytes;
    const std::string path = m_dir.file("packed.avi");
    writeAvi(path, 160, 120, s_packedFrames, &track);

    const auto shown = play(std::make_shared<SlowSurface>(std::chrono::milliseconds(2)), kPackedFrames, path);
    expectPicturesAtTheirTimes(shown);
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(kPackedFrames));
    const HeardChunks heard = heardTellingChunks(played(), kPackedFrames);
    int notOnce = 0;
    for (int j = 0; j < kPackedFrames; ++j)
        notOnce += heard.samples[static_cast<std::size_t>(j)] != 320;
    ASSERT_EQ(notOnce, 0) << "40-ms pieces of the sound not heard exactly once";
    // Each picture's sound within 45 ms of where the sound lies against the pictures in all; a
    // picture or two held up by a busy machine aside.
    std::vector<double> late;
    for (int j = 0; j < kPackedFrames; ++j)
        late.push_back(lateness(heard, shown, j));
    const double usual = median(late);
    EXPECT_LT(usual, 0.045) << "the sound was heard after its picture";
    int apart = 0;
    for (int j = 0; j < kPackedFrames; ++j)
        apart += std::fabs(late[static_cast<std::size_t>(j)] - usual) > 0.045;
    EXPECT_LE(apart, 2) << "pictures whose sound left them";
}

// A seek, made while paused, moves the sound with the picture whatever its chunks: the sound of
// the frames from the one sought is heard whole, from inside a chunk too, and what lies between
// is skipped.
TEST_P(LocalPlaybackSoundPacking, ASeekMovesTheSoundWithThePicture)
{
    SoundTrack track;
    track.bytes = tellingSound(static_cast<std::size_t>(kPackedFrames) * 320);
    track.chunkBytes = GetParam().chunkBytes;
    const std::string path = m_dir.file("packed.avi");
    writeAvi(path, 160, 120, s_packedFrames, &track);

    videotest::ScopedSurface window;
    PlayLocalRecImple player;
    ASSERT_EQ(player.OpenAVIFile(path, window.handle()), 0);
    player.SetPaused(true);
    player.SetPosition(22);
    player.SetPaused(false);
    ASSERT_TRUE(waitUntil([&] { return !player.Running(); }));
    EXPECT_EQ(player.CloseAVIFile(), 0);
    const HeardChunks heard = heardTellingChunks(played(), kPackedFrames);
    for (int j = 22; j < kPackedFrames; ++j)
        EXPECT_EQ(heard.samples[static_cast<std::size_t>(j)], 320) << "the sound of frame " << j;
    EXPECT_EQ(heard.samples[18], 0) << "the sound between the old and the new position is skipped";
}

INSTANTIATE_TEST_SUITE_P(Chunks, LocalPlaybackSoundPacking,
                         ::testing::Values(Packing{"OfSevenBytes", 7}, Packing{"Of160Bytes", 160},
                                           Packing{"Of320Bytes", 320}, Packing{"Of1024Bytes", 1024},
                                           Packing{"OfASecond", 8000}),
                         [](const auto& param) { return std::string(param.param.name); });

// A 16-bit PCM track is none the player decodes: the pictures play at their times, silent, and
// the log says why.
TEST_F(LocalPlaybackOtherWriters, ASoundTrackItCannotDecodeIsNotPlayed)
{
    SoundTrack track;
    track.format = 1;
    track.bits = 16;
    track.bytes.assign(static_cast<std::size_t>(kPackedFrames) * 640, 0);
    for (std::size_t i = 0; i < track.bytes.size(); i += 2)
        track.bytes[i + 1] = 0x20; // a loud constant sample
    track.chunkBytes = 640;
    const std::string path = m_dir.file("pcm.avi");
    writeAvi(path, 160, 120, s_packedFrames, &track);

    lumora::test::LogCapture log;
    const auto shown = play(std::make_shared<SlowSurface>(std::chrono::milliseconds(2)), kPackedFrames, path);
    expectPicturesAtTheirTimes(shown);
    const auto samples = played();
    EXPECT_EQ(std::count_if(samples.begin(), samples.end(), [](short v) { return v != 0; }), 0)
        << "the PCM track was played as A-law";
    EXPECT_TRUE(log.contains("without its sound")) << log.text();
}

// ---- A seek shows the picture sought

constexpr int kSeekFrames = 100;
constexpr int kSeekKeyEvery = 50;

struct SeekFile {
    enum Kind {
        kFinished,
        kNeverFinished,      // the recording's index was never written
        kEveryFrameMarkedKey // another writer's index marks every frame a key frame
    };
    const char* name;
    Kind kind;
};

void PrintTo(const SeekFile& c, std::ostream* os) { *os << c.name; }

class LocalPlaybackSeek : public ::testing::TestWithParam<SeekFile> {
protected:
    static void SetUpTestSuite()
    {
        s_fixture = videotest::EncodedFixture("h264", 320, 240, kSeekFrames, kSeekKeyEvery);
        lumora::test::requireForEveryTest(!s_fixture.empty(), "the seek fixture cannot be encoded");
        s_reference = videotest::ReferenceDecode(s_fixture, "yuv420p", 320, 240);
        const auto frames = videotest::FixtureFrames("h264", videotest::ReadFile(s_fixture));
        lumora::test::requireForEveryTest(frames.size() == kSeekFrames && s_reference.size() == kSeekFrames,
                                          "the seek fixture has the wrong number of pictures");
        s_frames = frames;
        s_finished = s_dir.file("seek.avi");
        s_unfinished = s_dir.file("seek-unfinished.avi");
        s_allMarked = s_dir.file("seek-all-marked.avi");
        writeAvi(s_allMarked, 320, 240, frames, nullptr, true);
        auto avi = AviFile::OpenOutput(s_finished);
        lumora::test::requireForEveryTest(avi && avi->SetVideo(320, 240, 25, "H264") == 0, "the seek recording cannot be made");
        std::vector<int> keys;
        for (std::size_t f = 0; f < frames.size(); ++f) {
            const bool key = nal::IsKeyFrame(frames[f].data(), frames[f].size(), nal::kH264);
            if (key)
                keys.push_back(static_cast<int>(f));
            avi->WriteVideoFrame(frames[f].data(), static_cast<uint32_t>(frames[f].size()), key);
        }
        lumora::test::requireForEveryTest(keys == std::vector<int>{0, kSeekKeyEvery}, "the key frames are not 0 and 50");
        // What a recording cut short leaves: the pictures without the index.
        std::filesystem::copy_file(s_finished, s_unfinished, std::filesystem::copy_options::overwrite_existing);
        lumora::test::requireForEveryTest(avi->Close() == 0, "the seek recording cannot be closed");
    }

    static const std::string& path(SeekFile::Kind kind)
    {
        return kind == SeekFile::kFinished ? s_finished : kind == SeekFile::kNeverFinished ? s_unfinished : s_allMarked;
    }
    // The pictures from `first` on are the frames from `frame` on, each decoded whole.
    static void expectFramesFrom(const std::vector<videotest::RecordedPicture>& pictures, std::size_t first, int frame)
    {
        for (int n = frame; n < kSeekFrames; ++n) {
            const auto& picture = pictures[first + static_cast<std::size_t>(n - frame)];
            ASSERT_EQ(picture.format, platform::PictureFormat::Yuv420p);
            EXPECT_LT(videotest::MeanDifference(picture.pixels, s_reference[static_cast<std::size_t>(n)]), 3.0)
                << "picture " << n << " is not frame " << n << " decoded whole";
        }
    }

    static TempDir s_dir;
    static std::string s_fixture, s_finished, s_unfinished, s_allMarked;
    static std::vector<std::vector<char>> s_frames;
    static std::vector<std::vector<uint8_t>> s_reference;
};
TempDir LocalPlaybackSeek::s_dir;
std::string LocalPlaybackSeek::s_fixture, LocalPlaybackSeek::s_finished, LocalPlaybackSeek::s_unfinished,
    LocalPlaybackSeek::s_allMarked;
std::vector<std::vector<char>> LocalPlaybackSeek::s_frames;
std::vector<std::vector<uint8_t>> LocalPlaybackSeek::s_reference;

// A seek to frame 75 of a recording with a key frame every 50: the first picture shown is frame
// 75 as the decoder itself makes it from the stream, and every picture after it is right too.
TEST_P(LocalPlaybackSeek, ShowsThePictureSoughtWhole)
{
    platform::setAudioDevices({platform::AudioDeviceSettings::Kind::Null, "", ""});
    videotest::ScopedSurface window;
    PlayLocalRecImple player;
    ASSERT_EQ(player.OpenAVIFile(path(GetParam().kind), window.handle()), 0);
    ASSERT_EQ(player.FrameCount(), kSeekFrames);
    // The decoder holds the first pictures when the seek comes, as when a user clicks the slider.
    ASSERT_TRUE(window.surface().waitFor(2));
    player.SetPaused(true);
    const uint64_t rounds = player.PausedRounds();
    ASSERT_TRUE(waitUntil([&] { return player.PausedRounds() >= rounds + 2; }));
    const std::size_t before = window.surface().count();
    ASSERT_LT(player.Position(), kSeekKeyEvery) << "the play went past the key frame before the pause";
    player.SetPosition(75);
    EXPECT_EQ(player.Position(), 75);
    player.SetPaused(false);
    // While the frames before it are decoded, the position reads the frame sought. (The position
    // is read before the count: a read made before the picture came sees the count unchanged.)
    std::vector<int> readBefore;
    ASSERT_TRUE(waitUntil([&] {
        const int position = player.Position();
        if (window.surface().count() > before)
            return true;
        readBefore.push_back(position);
        return false;
    }));
    for (int position : readBefore)
        ASSERT_EQ(position, 75) << "the position moved before the picture sought was shown";
    ASSERT_TRUE(waitUntil([&] { return !player.Running(); }));
    EXPECT_EQ(player.CloseAVIFile(), 0);
    platform::setAudioDevices({});

    const auto pictures = window.surface().pictures();
    ASSERT_EQ(pictures.size(), before + (kSeekFrames - 75)) << "every frame from the one sought, and no other";
    expectFramesFrom(pictures, before, 75);
}

INSTANTIATE_TEST_SUITE_P(Recordings, LocalPlaybackSeek,
                         ::testing::Values(SeekFile{"Finished", SeekFile::kFinished},
                                           SeekFile{"NeverFinished", SeekFile::kNeverFinished},
                                           SeekFile{"EveryFrameMarkedKey", SeekFile::kEveryFrameMarkedKey}),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- A seek after the end plays on

class LocalPlaybackSeekAtTheEnd : public LocalPlaybackSeek {
protected:
    static void SetUpTestSuite()
    {
        LocalPlaybackSeek::SetUpTestSuite();
        // The seek recording with a telling chunk of sound beside each picture.
        s_withSound = s_dir.file("seek-sound.avi");
        SoundTrack track;
        track.bytes = tellingSound(static_cast<std::size_t>(kSeekFrames) * 320);
        writeAvi(s_withSound, 320, 240, s_frames, &track);
    }
    static std::string s_withSound;
};
std::string LocalPlaybackSeekAtTheEnd::s_withSound;

// A file played to its end, then a seek into it, while the output still plays the end and after
// the play thread has ended: the frame sought is shown whole, the frames after it follow, and
// their sound comes with them.
TEST_F(LocalPlaybackSeekAtTheEnd, ShowsTheFrameSoughtAndPlaysOn)
{
    for (const bool threadEnded : {false, true}) {
        SCOPED_TRACE(threadEnded ? "after the end" : "while the end plays");
        TempDir dir;
        const std::string speaker = dir.file("speaker.pcm");
        platform::setAudioDevices({platform::AudioDeviceSettings::Kind::File, speaker, ""});
        videotest::ScopedSurface window;
        PlayLocalRecImple player;
        ASSERT_EQ(player.OpenAVIFile(s_withSound, window.handle()), 0);
        player.SetPosition(90); // the short way to the end
        ASSERT_TRUE(waitUntil([&] { return player.Position() == kSeekFrames; }));
        if (threadEnded) {
            ASSERT_TRUE(waitUntil([&] { return !player.Running(); }));
        } else {
            ASSERT_TRUE(player.Running()) << "the end was played out before the seek";
        }
        const std::size_t before = window.surface().count();
        player.SetPosition(75);
        EXPECT_TRUE(waitUntil([&] { return !player.Running(); }));
        EXPECT_EQ(player.Position(), kSeekFrames);
        EXPECT_EQ(player.CloseAVIFile(), 0);
        platform::setAudioDevices({});

        const auto pictures = window.surface().pictures();
        ASSERT_EQ(pictures.size(), before + (kSeekFrames - 75)) << "every frame from the one sought, and no other";
        expectFramesFrom(pictures, before, 75);
        // The sound of frames 75 to 89, never played before the seek, was heard whole.
        const HeardChunks heard = heardTellingChunks(samplesOf(readFile(speaker)), kSeekFrames);
        for (int j = 75; j < 90; ++j)
            EXPECT_EQ(heard.samples[static_cast<std::size_t>(j)], 320) << "the sound of frame " << j;
    }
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
