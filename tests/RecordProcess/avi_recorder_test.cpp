// Local recordings of a real H.264 stream: what the recorder writes, read back by ffprobe and by
// our reader, and a recording that runs out of disk.
#include "ALawEncode.h"
#include "FileSizeLimit.h"
#include "AviFile.h"
#include "AviRecorder.h"
#include "MediaFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fstream>
#include <sys/resource.h>

using namespace mediatest;

namespace {

std::vector<char> alawFrame(int n)
{
    std::vector<char> frame(320);
    for (int i = 0; i < 320; ++i)
        frame[static_cast<std::size_t>(i)] = static_cast<char>(ALawEncode::EncodeSample(static_cast<short>((i * 37 + n) % 4000 - 2000)));
    return frame;
}

class AviRecorderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_units = makeH264(s_dir.path(), 320, 240, 15, 30, 10); }
    static TempDir s_dir;
    static std::vector<std::vector<char>> s_units;
};
TempDir AviRecorderTest::s_dir;
std::vector<std::vector<char>> AviRecorderTest::s_units;

TEST_F(AviRecorderTest, FixtureStartsWithASequenceParameterSet)
{
    ASSERT_EQ(s_units.size(), 30u);
    EXPECT_EQ(s_units[0][4] & 0x1F, 7);
}

TEST_F(AviRecorderTest, RecordingStartsAtTheFirstSpsAndFfprobeReadsIt)
{
    const std::string path = s_dir.file("rec.avi");
    AviRecorder recorder;
    ASSERT_EQ(recorder.Open(path, 320, 240, 15), 0);
    // Join the stream mid-way: frames 5 to 9 have no SPS and are not written, audio neither.
    for (int i = 5; i < 30; ++i) {
        ASSERT_EQ(recorder.WriteVideo(s_units[static_cast<std::size_t>(i)].data(), s_units[static_cast<std::size_t>(i)].size()), 0);
        const auto audio = alawFrame(i);
        ASSERT_EQ(recorder.WriteAudio(audio.data(), audio.size()), 0);
        EXPECT_EQ(recorder.IsStarted(), i >= 10);
    }
    ASSERT_EQ(recorder.Close(), 0);
    EXPECT_FALSE(recorder.IsOpen());

    auto in = AviFile::OpenInput(path);
    ASSERT_NE(in, nullptr) << AviFile::ErrorText();
    ASSERT_EQ(in->VideoFrames(), 20);
    EXPECT_EQ(in->AudioChunks(), 20);
    std::vector<char> frame;
    for (int i = 10; i < 30; ++i) {
        ASSERT_GT(in->ReadFrame(frame), 0);
        EXPECT_EQ(frame, s_units[static_cast<std::size_t>(i)]) << "frame " << i;
    }
    char audio[640];
    ASSERT_EQ(in->ReadAudioChunk(audio, sizeof audio), 320);
    EXPECT_EQ(std::vector<char>(audio, audio + 320), alawFrame(10));

    // Key frames carry the index flag: frames 10 and 20 of the stream (the SPS frames).
    const auto bytes = readFile(path);
    const std::size_t idx = bytes.size() - 8 - 16 * 40;
    ASSERT_EQ(tag(bytes, idx), "idx1");
    int keys = 0;
    for (std::size_t e = idx + 8; e < bytes.size(); e += 16)
        keys += tag(bytes, e) == "00db" && le32(bytes, e + 4) == 0x10;
    EXPECT_EQ(keys, 2);

    const auto streams = probeStreams(path);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].at("codec_type"), "video");
    EXPECT_EQ(streams[0].at("codec_name"), "h264");
    EXPECT_EQ(streams[0].at("width"), "320");
    EXPECT_EQ(streams[0].at("height"), "240");
    EXPECT_EQ(streams[0].at("nb_read_frames"), "20");
    EXPECT_EQ(streams[1].at("codec_type"), "audio");
    EXPECT_EQ(streams[1].at("codec_name"), "pcm_alaw");
    EXPECT_EQ(streams[1].at("sample_rate"), "8000");
    EXPECT_EQ(streams[1].at("channels"), "1");
}

TEST_F(AviRecorderTest, ReopeningFinishesThePreviousFile)
{
    const std::string first = s_dir.file("first.avi"), second = s_dir.file("second.avi");
    AviRecorder recorder;
    ASSERT_EQ(recorder.Open(first, 320, 240, 15), 0);
    for (int i = 0; i < 5; ++i)
        recorder.WriteVideo(s_units[static_cast<std::size_t>(i)].data(), s_units[static_cast<std::size_t>(i)].size());
    ASSERT_EQ(recorder.Open(second, 320, 240, 15), 0);
    EXPECT_FALSE(recorder.IsStarted());
    auto in = AviFile::OpenInput(first);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->VideoFrames(), 5);
    EXPECT_EQ(le32(readFile(first), 48), 5u) << "final header written";
}

// The next file of a running recording: the first keeps every access unit up to the next key
// frame, which begins the second, so together they hold the stream once and without a gap.
TEST_F(AviRecorderTest, NextFileBeginsAtTheNextKeyFrameWithNothingLost)
{
    const std::string first = s_dir.file("seg1.avi"), second = s_dir.file("seg2.avi");
    AviRecorder recorder;
    ASSERT_EQ(recorder.Open(first, 320, 240, 15), 0);
    const auto write = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            ASSERT_EQ(recorder.WriteVideo(s_units[static_cast<std::size_t>(i)].data(), s_units[static_cast<std::size_t>(i)].size()), 0);
            const auto audio = alawFrame(i);
            ASSERT_EQ(recorder.WriteAudio(audio.data(), audio.size()), 0);
        }
    };
    write(0, 13);
    ASSERT_EQ(recorder.OpenNext(second, 320, 240, 15), 0);
    write(13, 20); // the key frame at 20 has not come: still the first file
    EXPECT_EQ(recorder.Path(), first);
    write(20, 30);
    EXPECT_EQ(recorder.Path(), second);
    ASSERT_EQ(recorder.Close(), 0);

    std::vector<char> frame;
    int unit = 0;
    for (const std::string& path : {first, second}) {
        auto in = AviFile::OpenInput(path);
        ASSERT_NE(in, nullptr) << path << ": " << AviFile::ErrorText();
        EXPECT_EQ(in->AudioChunks(), in->VideoFrames()) << path;
        while (in->ReadFrame(frame) > 0) {
            ASSERT_LT(unit, 30);
            EXPECT_EQ(frame, s_units[static_cast<std::size_t>(unit)]) << path << " unit " << unit;
            ++unit;
        }
    }
    EXPECT_EQ(unit, 30);
}

TEST_F(AviRecorderTest, NextFileThatCannotBeMadeOrNeverBeginsLeavesTheRecording)
{
    const std::string first = s_dir.file("keep.avi"), second = s_dir.file("never.avi");
    AviRecorder recorder;
    // Before the recording has started, the next file replaces it at once.
    ASSERT_EQ(recorder.Open(s_dir.file("waiting.avi"), 320, 240, 15), 0);
    ASSERT_EQ(recorder.OpenNext(first, 320, 240, 15), 0);
    EXPECT_EQ(recorder.Path(), first);
    for (int i = 0; i < 5; ++i)
        recorder.WriteVideo(s_units[static_cast<std::size_t>(i)].data(), s_units[static_cast<std::size_t>(i)].size());
    EXPECT_EQ(recorder.OpenNext("/nonexistent/folder/x.avi", 320, 240, 15), -1);
    EXPECT_TRUE(recorder.IsStarted());
    ASSERT_EQ(recorder.OpenNext(second, 320, 240, 15), 0);
    for (int i = 5; i < 8; ++i)
        recorder.WriteVideo(s_units[static_cast<std::size_t>(i)].data(), s_units[static_cast<std::size_t>(i)].size());
    ASSERT_EQ(recorder.Close(), 0);
    auto in = AviFile::OpenInput(first);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->VideoFrames(), 8);
    EXPECT_FALSE(std::ifstream(second).good()) << "a next file that never began is removed";
}

TEST_F(AviRecorderTest, UnwritableFolderFailsToOpen)
{
    AviRecorder recorder;
    EXPECT_EQ(recorder.Open("/nonexistent/folder/x.avi", 320, 240, 15), -1);
    EXPECT_FALSE(recorder.IsOpen());
    EXPECT_EQ(recorder.WriteVideo(s_units[0].data(), s_units[0].size()), 0) << "nothing to write into";
}

using lumora::test::FileSizeLimit;

TEST_F(AviRecorderTest, DiskFullEndsTheRecordingUnderItsOwnNameAndItPlays)
{
    const std::string path = s_dir.file("full.avi");
    AviRecorder recorder;
    ASSERT_EQ(recorder.Open(path, 320, 240, 15), 0);
    int written = 0;
    bool failed = false;
    {
        FileSizeLimit limit(16 * 1024);
        for (int round = 0; round < 100 && !failed; ++round) {
            for (const auto& unit : s_units) {
                if (recorder.WriteVideo(unit.data(), unit.size()) != 0) {
                    failed = true;
                    break;
                }
                ++written;
            }
        }
    }
    ASSERT_TRUE(failed);
    EXPECT_FALSE(recorder.IsOpen());
    EXPECT_EQ(recorder.Failure(), AviRecorder::kWriteFailed);
    EXPECT_EQ(recorder.Path(), path);
    EXPECT_FALSE(fileExists(path + ".error"));
    ASSERT_TRUE(fileExists(path));
    EXPECT_EQ(recorder.WriteVideo(s_units[0].data(), s_units[0].size()), 0) << "later frames are ignored";
    // What reached the disk is a finished recording: our reader and ffprobe read every frame.
    auto in = AviFile::OpenInput(path);
    ASSERT_NE(in, nullptr) << AviFile::ErrorText();
    EXPECT_EQ(in->VideoFrames(), written);
    const auto streams = probeStreams(path);
    ASSERT_FALSE(streams.empty());
    EXPECT_EQ(streams[0].at("nb_read_frames"), std::to_string(written));
}

struct StallCase {
    const char* name;
    int firstUnit;     // 0: the recording starts; 1: no key frame comes, nothing is recorded
    int frames;        // access units written before the stall
    bool fileLeft;
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class AviRecorderStall : public AviRecorderTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(AviRecorderStall, EndsOnlyAfterTheBoundAndKeepsWhatWasRecorded)
{
    const StallCase& c = GetParam();
    const std::string path = s_dir.file(std::string("stall-") + c.name + ".avi");
    AviRecorder recorder;
    ASSERT_EQ(recorder.Open(path, 320, 240, 15), 0);
    for (int i = c.firstUnit; i < c.firstUnit + c.frames; ++i)
        ASSERT_EQ(recorder.WriteVideo(s_units[static_cast<std::size_t>(i)].data(), s_units[static_cast<std::size_t>(i)].size()), 0);
    EXPECT_FALSE(recorder.EndIfStalled(std::chrono::hours(1)));
    EXPECT_TRUE(recorder.IsOpen());
    recorder.ExcuseStall();
    ASSERT_TRUE(recorder.EndIfStalled(std::chrono::milliseconds(0)));
    EXPECT_FALSE(recorder.IsOpen());
    EXPECT_EQ(recorder.Failure(), AviRecorder::kStalled);
    EXPECT_FALSE(recorder.EndIfStalled(std::chrono::milliseconds(0))) << "once";
    EXPECT_EQ(recorder.Close(), 0);
    ASSERT_EQ(fileExists(path), c.fileLeft);
    if (c.fileLeft) {
        auto in = AviFile::OpenInput(path);
        ASSERT_NE(in, nullptr) << AviFile::ErrorText();
        EXPECT_EQ(in->VideoFrames(), c.frames);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AviRecorderStall,
                         ::testing::Values(StallCase{"Recorded", 0, 12, true}, StallCase{"NeverStarted", 1, 5, false}),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- The sound in step with the pictures

// A 25-a-second camera (the fixture's pictures over and over, stamped 40 ms apart) with its 40-ms
// A-law frames, each after the picture of its time, while listening is on; the recorder was
// opened at 15 a second, as the library opens it before the stream's rate is known.
struct Listening {
    double from; // seconds of the recording
    double to;
};
constexpr double kChunkSeconds = 0.04; // 320 A-law bytes

struct Feed {
    AviRecorder& recorder;
    std::vector<std::vector<char>>& units;
    int picture = 0;
    int sound = 0;             // frames of sound sent, numbered for alawFrame
    uint64_t stampStep = 40'000; // between the pictures' time stamps

    void until(double seconds, const std::vector<Listening>& listening)
    {
        for (; picture * kChunkSeconds < seconds - 1e-9; ++picture) {
            const auto& unit = units[static_cast<std::size_t>(picture % 30)];
            ASSERT_EQ(recorder.WriteVideo(unit.data(), unit.size(), 1'000'000 + static_cast<uint64_t>(picture) * stampStep), 0);
            const double t = picture * kChunkSeconds;
            for (const Listening& l : listening) {
                if (t >= l.from - 1e-9 && t < l.to - 1e-9) {
                    const auto audio = alawFrame(sound++);
                    ASSERT_EQ(recorder.WriteAudio(audio.data(), audio.size()), 0);
                }
            }
        }
    }
};

bool isSilence(const std::vector<char>& chunk)
{
    return std::all_of(chunk.begin(), chunk.end(), [](char b) { return static_cast<unsigned char>(b) == 0xD5; });
}

// The audio chunks of a file, in order.
std::vector<std::vector<char>> audioChunks(const std::string& path)
{
    std::vector<std::vector<char>> chunks;
    auto in = AviFile::OpenInput(path);
    EXPECT_NE(in, nullptr) << path << ": " << AviFile::ErrorText();
    if (!in)
        return chunks;
    std::vector<char> buffer(640);
    for (long n; (n = in->ReadAudioChunk(buffer.data(), static_cast<long>(buffer.size()))) > 0;)
        chunks.emplace_back(buffer.begin(), buffer.begin() + n);
    return chunks;
}

// Checks the sound of a file against the listening it had (seconds of that file): every frame of
// sound is there once and in order, each stretch of it begins where it was heard (silence in the
// camera's chunks before it) unless it follows the last within the jitter bound, and the sound
// ends with the pictures.
void expectSoundInStep(const std::string& path, const std::vector<Listening>& listening, int firstSound,
                       double videoSeconds)
{
    const auto chunks = audioChunks(path);
    if (listening.empty()) {
        EXPECT_TRUE(chunks.empty()) << "a recording without sound has no track data";
        return;
    }
    int sound = firstSound;
    std::size_t at = 0;
    double heardUntil = 0; // where the last stretch ended
    for (const Listening& l : listening) {
        std::size_t silence = 0;
        for (; at < chunks.size() && isSilence(chunks[at]); ++at, ++silence) {
            EXPECT_EQ(chunks[at].size(), 320u) << "silence in the camera's chunk size";
        }
        const double gap = l.from - heardUntil;
        if (gap <= AviRecorder::kAudioLagBoundUs / 1e6 - kChunkSeconds) {
            EXPECT_EQ(silence, 0u) << "a gap of " << gap << " s within the jitter bound is left as it came";
        } else {
            EXPECT_NEAR(static_cast<double>(at) * kChunkSeconds, l.from, 2.5 * kChunkSeconds)
                << "the sound heard from " << l.from << " s begins at chunk " << at;
        }
        const int frames = static_cast<int>(std::lround((l.to - l.from) / kChunkSeconds));
        for (int i = 0; i < frames; ++i, ++at, ++sound) {
            ASSERT_LT(at, chunks.size()) << "sound frame " << sound << " is missing";
            ASSERT_EQ(chunks[at], alawFrame(sound)) << "chunk " << at;
        }
        heardUntil = l.to;
    }
    EXPECT_EQ(at, chunks.size()) << "nothing follows the last sound";
    if (std::fabs(listening.back().to - videoSeconds) < 1e-9) {
        // A lag within the bound is left as it came.
        EXPECT_NEAR(static_cast<double>(chunks.size()) * kChunkSeconds, videoSeconds,
                    AviRecorder::kAudioLagBoundUs / 1e6 + kChunkSeconds)
            << "the sound ends with the pictures";
    }
}

struct InStepCase {
    const char* name;
    double seconds;
    std::vector<Listening> listening;
};
void PrintTo(const InStepCase& c, std::ostream* os) { *os << c.name; }

class AviRecorderSoundInStep : public AviRecorderTest, public ::testing::WithParamInterface<InStepCase> {};

TEST_P(AviRecorderSoundInStep, SoundIsWhereItWasHeard)
{
    const InStepCase& c = GetParam();
    const std::string path = s_dir.file(std::string("instep-") + c.name + ".avi");
    AviRecorder recorder;
    ASSERT_EQ(recorder.Open(path, 320, 240, 15), 0);
    Feed feed{recorder, s_units};
    ASSERT_NO_FATAL_FAILURE(feed.until(c.seconds, c.listening));
    ASSERT_EQ(recorder.Close(), 0);
    auto in = AviFile::OpenInput(path);
    ASSERT_NE(in, nullptr);
    ASSERT_DOUBLE_EQ(in->FrameRate(), 25.0);
    expectSoundInStep(path, c.listening, 0, in->VideoFrames() / in->FrameRate());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AviRecorderSoundInStep,
    ::testing::Values(InStepCase{"FromTheStart", 4.0, {{0.0, 4.0}}},
                      InStepCase{"BegunLater", 5.0, {{2.52, 5.0}}},
                      // Before a second of pictures has measured the stream's rate.
                      InStepCase{"BegunInTheFirstSecond", 3.0, {{0.6, 3.0}}},
                      InStepCase{"StoppedAndBegunAgain", 4.6, {{1.0, 2.0}, {3.0, 4.6}}},
                      InStepCase{"GapWithinTheJitter", 3.0, {{0.0, 1.0}, {1.2, 3.0}}},
                      InStepCase{"EndedBeforeThePictures", 3.0, {{0.0, 2.0}}},
                      InStepCase{"None", 2.0, {}}),
    [](const auto& param) { return std::string(param.param.name); });

// A camera whose time stamps are not microseconds (here nanoseconds: a rate far below one picture
// a second) leaves the file's rate the one it was opened with: its time is not known, and the
// sound is written as it came rather than stretched with silence to a rate the stream does not
// have.
TEST_F(AviRecorderTest, SoundIsWrittenAsItCameWhenTheStreamsRateIsUnknown)
{
    const std::string path = s_dir.file("instep-nanoseconds.avi");
    AviRecorder recorder;
    ASSERT_EQ(recorder.Open(path, 320, 240, 15), 0);
    Feed feed{recorder, s_units};
    feed.stampStep = 40'000'000;
    ASSERT_NO_FATAL_FAILURE(feed.until(4.0, {{0.0, 1.0}, {2.0, 4.0}}));
    ASSERT_EQ(recorder.Close(), 0);
    auto in = AviFile::OpenInput(path);
    ASSERT_NE(in, nullptr);
    EXPECT_DOUBLE_EQ(in->FrameRate(), 15.0) << "the rate Open was given stands";
    const auto chunks = audioChunks(path);
    ASSERT_EQ(chunks.size(), static_cast<std::size_t>(feed.sound));
    for (std::size_t i = 0; i < chunks.size(); ++i)
        ASSERT_EQ(chunks[i], alawFrame(static_cast<int>(i))) << "chunk " << i;
}

// Each file of a split counts its own time: the next file's sound is measured from its own first
// picture, not from the recording's.
struct SplitCase {
    const char* name;
    double soundFrom; // seconds of the recording; the next file begins at 2.0
    std::vector<Listening> first;
    std::vector<Listening> second; // seconds of the second file
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class AviRecorderSoundInStepSplit : public AviRecorderTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(AviRecorderSoundInStepSplit, EachFileCountsItsOwnTime)
{
    const SplitCase& c = GetParam();
    const std::string first = s_dir.file(std::string("split1-") + c.name + ".avi");
    const std::string second = s_dir.file(std::string("split2-") + c.name + ".avi");
    AviRecorder recorder;
    ASSERT_EQ(recorder.Open(first, 320, 240, 15), 0);
    const std::vector<Listening> listening{{c.soundFrom, 4.0}};
    Feed feed{recorder, s_units};
    ASSERT_NO_FATAL_FAILURE(feed.until(1.9, listening));
    ASSERT_EQ(recorder.OpenNext(second, 320, 240, 15), 0);
    ASSERT_NO_FATAL_FAILURE(feed.until(4.0, listening)); // picture 50 (2.0 s) is the next key frame
    ASSERT_EQ(recorder.Close(), 0);

    auto in = AviFile::OpenInput(first);
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(in->VideoFrames(), 50);
    expectSoundInStep(first, c.first, 0, 2.0);
    const int soundInFirst = static_cast<int>(std::lround((2.0 - std::min(c.soundFrom, 2.0)) / kChunkSeconds));
    expectSoundInStep(second, c.second, soundInFirst, 2.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, AviRecorderSoundInStepSplit,
                         ::testing::Values(SplitCase{"SoundRunsOn", 1.0, {{1.0, 2.0}}, {{0.0, 2.0}}},
                                           SplitCase{"SoundBegunInTheNextFile", 2.8, {}, {{0.8, 2.0}}}),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
