// Local recording of live video and its local playback through the SDK against the simulated
// camera: what starts a recording, what ends it, the files it writes, and the player's controls.
#include "AviFile.h"
#include "ALawDecoder.h"
#include "AviRecorder.h"
#include "LumoraInstanceTestHooks.h"
#include "NetProImple.h"
#include "SdkMediaFixture.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <climits>
#include <csignal>
#include <filesystem>
#include <sys/resource.h>

using namespace mediatest;

namespace {

// Fixture for every test below. showMore waits for pictures counted from the window's present
// count, so a caller asks for new pictures however many have already been shown. finishedFrames
// checks a recording both by its raw header bytes and through AviFile, and returns its video frame
// count.
class SdkRecord : public SdkMedia {
protected:
    // Waits until the window has shown `more` further pictures.
    void showMore(videotest::ScopedSurface& window, std::size_t more)
    {
        // waitFor takes an absolute count, so adding `more` to count() turns it into a wait for
        // that many further pictures.
        ASSERT_TRUE(window.surface().waitFor(window.surface().count() + more));
    }

    // A finished recording: final header (frame count written), readable by our reader.
    int finishedFrames(const std::string& path)
    {
        // The whole file is read so that header fields can be checked at fixed byte offsets,
        // independently of the AviFile reader.
        const auto bytes = readFile(path);
        EXPECT_GE(bytes.size(), 2056u);
        // A file shorter than 2056 bytes gives -1 without being opened, so callers that compare
        // the result with 0 or 10 fail as well.
        if (bytes.size() < 2056)
            return -1;
        // The RIFF size at offset 4, read little-endian, must not be 0xFEFFF003; any other value
        // passes.
        EXPECT_NE(le32(bytes, 4), 0xFEFFF003u) << "final RIFF size";
        auto avi = AviFile::OpenInput(path);
        EXPECT_NE(avi, nullptr) << AviFile::ErrorText();
        if (!avi)
            return -1;
        // In the usual AVI layout, offset 48 is the main header's total-frames field, so the
        // header the recorder wrote and the frames the reader counts must agree.
        EXPECT_EQ(static_cast<int>(le32(bytes, 48)), avi->VideoFrames());
        // A readable, finished file gives its frame count; callers treat -1 as "not finished".
        return avi->VideoFrames();
    }
};

TEST_F(SdkRecord, LiveVideoIsRecordedFromTheFirstKeyFrameAndPlaysBack)
{
    videotest::ScopedSurface window;
    ASSERT_TRUE(beginVideo(window.handle()));
    // Sound is begun with callback tag 1 and awaited before the recording starts, so the file is
    // expected to carry audio chunks.
    ASSERT_GE(sdk->BeginAudio(uid, 0, 0, results.callback(1)), 0);
    ASSERT_TRUE(results.wait(1));
    // Five pictures first show that live video is flowing before the start is asked for.
    showMore(window, 5);

    const std::string path = dir.file("live.avi");
    ASSERT_EQ(sdk->StartRecordFile(uid, 0, path), 0);
    // Bit 0x80 of mask() is up while a recording runs and down once it stops; several tests below
    // check it.
    EXPECT_TRUE(mask() & 0x80);
    showMore(window, 40);
    ASSERT_EQ(sdk->StopRecordFile(uid, 0), 0);
    EXPECT_FALSE(mask() & 0x80);

    const int frames = finishedFrames(path);
    // Forty pictures were shown, but fewer than forty are demanded, because the file starts at the
    // first key frame after the start.
    ASSERT_GT(frames, 10);
    auto avi = AviFile::OpenInput(path);
    ASSERT_NE(avi, nullptr);
    EXPECT_EQ(avi->Width(), kWidth);
    EXPECT_EQ(avi->Height(), kHeight);
    EXPECT_GT(avi->AudioChunks(), 0);
    std::vector<char> first;
    // ReadFrame returns the frame's size; more than 4 bytes are needed before byte 4 can be read.
    ASSERT_GT(avi->ReadFrame(first), 4);
    // After a four-byte start code, byte 4 is the H.264 NAL header, and a low five bits of 7 mark
    // a sequence parameter set.
    EXPECT_EQ(first[4] & 0x1F, 7) << "a recording starts at a sequence parameter set";
    // FFmpeg's own reading must agree with ours: H.264 video first, A-law sound second, with the
    // same frame count.
    const auto streams = probeStreams(path);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].at("codec_name"), "h264");
    EXPECT_EQ(streams[0].at("nb_read_frames"), std::to_string(frames));
    EXPECT_EQ(streams[1].at("codec_name"), "pcm_alaw");

    // Local playback of the recording: frame count, position, pause, seek and end.
    videotest::ScopedSurface playback;
    // Before any file is opened, the frame count of the local player is 0.
    EXPECT_EQ(sdk->GetAVIFileFrames(), 0) << "no player yet";
    // The surface handle is widened through intptr_t before it becomes the HWND the player draws
    // on.
    ASSERT_EQ(sdk->PlayLocalAVIFile(path, reinterpret_cast<HWND>(static_cast<intptr_t>(playback.handle()))), 0);
    EXPECT_EQ(sdk->GetAVIFileFrames(), frames);
    // The player starts playing on its own once the file is opened, so its position climbs without
    // a separate play call.
    ASSERT_TRUE(waitUntil([&] { return sdk->GetLocalPlayPos() >= 3; }));
    ASSERT_TRUE(playback.surface().waitFor(2));
    EXPECT_EQ(playback.surface().last().width, kWidth);
    // LocalPlayOrStop(1) pauses, so the position cannot move between the seek and its read;
    // LocalPlayOrStop(0) below resumes.
    sdk->LocalPlayOrStop(1);
    sdk->SetAVIFileFrame(0);
    EXPECT_EQ(sdk->GetLocalPlayPos(), 0) << "a seek is the next frame to play";
    sdk->LocalPlayOrStop(0);
    ASSERT_TRUE(waitUntil([&] { return sdk->GetLocalPlayPos() >= 2; }));
    // Ending the player sets its position back to 0.
    sdk->EndLocalAVIFile();
    EXPECT_EQ(sdk->GetLocalPlayPos(), 0);
    // A file that does not exist is refused with -1, even with no window given.
    EXPECT_EQ(sdk->PlayLocalAVIFile(dir.file("missing.avi"), nullptr), -1);
}

TEST_F(SdkRecord, DefaultNameIsTheRecordFolderUidAndLocalTime)
{
    videotest::ScopedSurface window;
    ASSERT_TRUE(beginVideo(window.handle()));
    // With an empty path, the name is made under the record folder set here.
    sdk->SetFolder(LumoraInstance::Folder::Record, dir.file("records"));
    ASSERT_EQ(sdk->StartRecordFile(uid, 0, ""), 0);
    showMore(window, 15);
    ASSERT_EQ(sdk->StopRecordFile(uid, 0), 0);
    // Each device gets its own subfolder, named by its uid.
    const std::filesystem::path folder = dir.file("records") + "/" + uid;
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    // The first entry is taken, since this test makes exactly one recording in the folder.
    const auto file = std::filesystem::directory_iterator(folder)->path();
    // YYYYMMDD-hhmmss.avi
    const std::string name = file.filename().string();
    // Nineteen characters: eight digits, a dash at index 8, six digits, then ".avi" from index 15.
    bool shaped = name.size() == 19 && name[8] == '-' && name.substr(15) == ".avi";
    // Every index below 15 except the dash must be a decimal digit; the loop stops at the first
    // that is not.
    for (std::size_t i = 0; i < 15 && shaped; ++i)
        shaped = i == 8 || std::isdigit(static_cast<unsigned char>(name[i]));
    EXPECT_TRUE(shaped) << name;
    // The file only has to be a finished, readable recording; no frame count is demanded.
    EXPECT_GE(finishedFrames(file.string()), 0);
}

// One way a start is refused: the device slot, whether the uid is known, whether live video runs,
// and the expected start result.
struct Refusal {
    const char* name;
    int slot;
    bool knownUid;
    bool video;
    int result;
};

// Gives gtest the case name in failure output.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class SdkRecordRefuses : public SdkRecord, public ::testing::WithParamInterface<Refusal> {};

TEST_P(SdkRecordRefuses, StartWithoutMakingAFile)
{
    const Refusal& c = GetParam();
    videotest::ScopedSurface window;
    if (c.video) {
        ASSERT_TRUE(beginVideo(window.handle()));
    }
    const std::string path = dir.file("refused.avi");
    // "HOWNOBODY" stands for a uid the library does not know.
    EXPECT_EQ(sdk->StartRecordFile(c.knownUid ? uid : "HOWNOBODY", c.slot, path), c.result);
    EXPECT_FALSE(fileExists(path));
    EXPECT_FALSE(mask() & 0x80);
    // A stop with a known uid and a slot from 0 to 7 returns 0 even when nothing was recording
    // (NoVideo: known, slot 0, gives 0); a bad uid or slot gives -11 (NegativeSlot: -1, gives
    // -11).
    EXPECT_EQ(sdk->StopRecordFile(c.knownUid ? uid : "HOWNOBODY", c.slot), c.knownUid && c.slot >= 0 && c.slot < 8 ? 0 : -11);
}

// Every refused start returns -11, whatever the reason.
INSTANTIATE_TEST_SUITE_P(Cases, SdkRecordRefuses,
                         ::testing::Values(Refusal{"NoVideo", 0, true, false, -11},
                                           Refusal{"UnknownDevice", 0, false, true, -11},
                                           Refusal{"NegativeSlot", -1, true, true, -11},
                                           Refusal{"SlotPastTheEnd", 8, true, true, -11}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(SdkRecord, UnwritableFolderFailsWithMinusOne)
{
    videotest::ScopedSurface window;
    ASSERT_TRUE(beginVideo(window.handle()));
    // None of the folders in the path exist, and the start fails with -1 rather than creating
    // them.
    EXPECT_EQ(sdk->StartRecordFile(uid, 0, dir.file("no/such/folder/x.avi")), -1);
    EXPECT_FALSE(mask() & 0x80);
}

// How a case takes the live video away: a function run on the library, the uid and the result
// recorder.
struct Ending {
    const char* name;
    void (*end)(LumoraInstance& sdk, const std::string& uid, sdktest::ResultRecorder& results);
};

// Gives gtest the case name in failure output.
void PrintTo(const Ending& c, std::ostream* os) { *os << c.name; }

class SdkRecordEnds : public SdkRecord, public ::testing::WithParamInterface<Ending> {};

TEST_P(SdkRecordEnds, RecordingIsFinishedWhenTheVideoGoes)
{
    videotest::ScopedSurface window;
    ASSERT_TRUE(beginVideo(window.handle()));
    const std::string path = dir.file("ended.avi");
    ASSERT_EQ(sdk->StartRecordFile(uid, 0, path), 0);
    showMore(window, 25);
    GetParam().end(*sdk, uid, results);
    // The recording ends without a caller's stop, so the test polls for the bit to fall instead of
    // expecting it at once.
    ASSERT_TRUE(waitUntil([&] { return !(mask() & 0x80); }));
    // The bit goes when the recording ends; its file is finished off the table's lock. A stop
    // afterwards changes nothing, and returns once the file is finished.
    EXPECT_EQ(sdk->StopRecordFile(uid, 0), 0);
    // Ending the video this way still leaves a finished file with frames in it.
    EXPECT_GT(finishedFrames(path), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, SdkRecordEnds,
    ::testing::Values(Ending{"EndVideo",
                             [](LumoraInstance& sdk, const std::string& uid, sdktest::ResultRecorder& results) {
                                 // Callback tag 7 is awaited, so the video has ended before the
                                 // test polls the bit.
                                 ASSERT_GE(sdk.EndVideo(uid, 0, 0, results.callback(7)), 0);
                                 ASSERT_TRUE(results.wait(7));
                             }},
                      Ending{"Logout",
                             [](LumoraInstance& sdk, const std::string& uid, sdktest::ResultRecorder&) {
                                 // Logging the device out also ends its recording, with no
                                 // separate end of the video.
                                 sdk.LogoutDev(uid);
                             }}),
    [](const auto& param) { return std::string(param.param.name); });

// ---- What a recording holds: the stream's rate and codec, and the local player's seek

// Seconds of a ffprobe "N/D" rate or duration text.
double ratio(const std::string& text)
{
    // "25/1" gives 25.0; a text with no slash, such as "3.5", is parsed whole.
    const auto slash = text.find('/');
    if (slash == std::string::npos)
        return std::stod(text);
    const double d = std::stod(text.substr(slash + 1));
    // A zero denominator gives 0 instead of dividing by zero.
    return d == 0 ? 0 : std::stod(text.substr(0, slash)) / d;
}

TEST_F(SdkRecord, RecordingDeclaresTheStreamsRateAndLastsItsWallTime)
{
    videotest::ScopedSurface window;
    ASSERT_TRUE(beginVideo(window.handle()));
    const std::string path = dir.file("rate.avi");
    ASSERT_EQ(sdk->StartRecordFile(uid, 0, path), 0);
    // Wall time is counted from the moment the start returns.
    const long long started = nowMs();
    showMore(window, 75); // three seconds of a 25-a-second camera
    ASSERT_EQ(sdk->StopRecordFile(uid, 0), 0);
    // Elapsed milliseconds become seconds, to compare with frames divided by the declared rate.
    const double wall = static_cast<double>(nowMs() - started) / 1000.0;

    const int frames = finishedFrames(path);
    const auto streams = probeStreams(path);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].at("codec_name"), "h264");
    EXPECT_EQ(streams[0].at("r_frame_rate"), "25/1");
    EXPECT_EQ(streams[0].at("nb_read_frames"), std::to_string(frames));
    const double duration = frames / ratio(streams[0].at("r_frame_rate"));
    // The tolerance is a quarter of the wall time: for 3.2 s, from 2.4 s to 4.0 s, or 60 to 100
    // frames at 25 a second.
    EXPECT_NEAR(duration, wall, wall / 4) << frames << " frames";

    // The local player holds a seek to the file's frames.
    videotest::ScopedSurface playback;
    ASSERT_EQ(sdk->PlayLocalAVIFile(path, reinterpret_cast<HWND>(static_cast<intptr_t>(playback.handle()))), 0);
    // The player is paused, so each position read reflects the seek alone.
    sdk->LocalPlayOrStop(1);
    struct Seek {
        int to;
        int expected;
    };
    // Seeks clamp to the file: INT_MAX and `frames` (one past the end) both land on frames-1, -7
    // lands on 0, and 3 stays 3.
    for (const Seek& seek : {Seek{2147483647, frames - 1}, Seek{frames, frames - 1}, Seek{-7, 0}, Seek{3, 3}}) {
        sdk->SetAVIFileFrame(seek.to);
        EXPECT_EQ(sdk->GetLocalPlayPos(), seek.expected) << "seek to " << seek.to;
    }
    sdk->EndLocalAVIFile();
}

// ---- The sound of a recording in step with its pictures

// The A-law bytes of a recording's sound as FFmpeg reads them.
std::vector<char> soundByFfmpeg(const std::string& path, const std::string& out)
{
    int status = -1;
    // The first sound stream is copied out unconverted (-c:a copy) into a headerless A-law file,
    // one byte per sample.
    runCommand("ffmpeg -v error -y -i '" + path + "' -map 0:a:0 -c:a copy -f alaw '" + out + "'", &status);
    EXPECT_EQ(status, 0) << "ffmpeg could not read the sound of " << path;
    // A failed command leaves the output unchecked here; the EXPECT above reports the failure.
    return readFile(out);
}

// Silence runs and sound runs of an A-law track, in 40-ms chunks, in order.
struct Run {
    // True when the run holds sound, false when it holds A-law silence.
    bool sound;
    // Length of the run in 320-byte chunks.
    std::size_t chunks;
};
std::vector<Run> soundRuns(const std::vector<char>& bytes)
{
    std::vector<Run> runs;
    // At 8000 one-byte samples a second, 320 bytes are 40 ms; a trailing part shorter than 320
    // bytes is not counted.
    for (std::size_t at = 0; at + 320 <= bytes.size(); at += 320) {
        // A chunk is silent only when every byte is 0xD5; a single other byte makes it sound.
        const bool sound = !std::all_of(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + 320),
                                        [](char b) { return static_cast<unsigned char>(b) == 0xD5; });
        // A new run begins whenever a chunk differs in kind from the last: 640 silent bytes then
        // 320 with sound give {false,2},{true,1}.
        if (runs.empty() || runs.back().sound != sound)
            runs.push_back({sound, 0});
        ++runs.back().chunks;
    }
    return runs;
}

// Listening begun some seconds into a recording, then stopped and begun again: the file's sound is
// where it was heard, with A-law silence before and between, and ends with the pictures, as
// FFmpeg reads the file and as our own player plays it.
TEST_F(SdkRecord, SoundBegunDuringTheRecordingKeepsStepWithThePictures)
{
    videotest::ScopedSurface window;
    ASSERT_TRUE(beginVideo(window.handle()));
    const std::string path = dir.file("instep.avi");
    // Times are measured from the moment the start was asked for, since the file may begin later,
    // at a key frame.
    const long long asked = nowMs();
    ASSERT_EQ(sdk->StartRecordFile(uid, 0, path), 0);
    // At 25 pictures a second, 50 pictures are about two seconds.
    showMore(window, 50); // two seconds of pictures without sound
    const auto listen = [&](bool on, std::size_t times) {
        // Beginning sound reports on tag 1 and ending it on tag 2; `times` is how many callbacks
        // of that tag to await in all, so the second begin waits for the second tag-1 callback.
        const int tag = on ? 1 : 2;
        ASSERT_GE(on ? sdk->BeginAudio(uid, 0, 0, results.callback(tag)) : sdk->EndAudio(uid, 0, 0, results.callback(tag)), 0);
        ASSERT_TRUE(results.wait(tag, times));
    };
    // A fatal assertion inside the lambda only returns from the lambda; this wrapper stops the
    // test as well.
    ASSERT_NO_FATAL_FAILURE(listen(true, 1));
    const double begun = static_cast<double>(nowMs() - asked) / 1000.0;
    showMore(window, 30);
    ASSERT_NO_FATAL_FAILURE(listen(false, 1));
    const double stopped = static_cast<double>(nowMs() - asked) / 1000.0;
    showMore(window, 30);
    ASSERT_NO_FATAL_FAILURE(listen(true, 2));
    const double again = static_cast<double>(nowMs() - asked) / 1000.0;
    showMore(window, 30);
    ASSERT_EQ(sdk->StopRecordFile(uid, 0), 0);
    const double wall = static_cast<double>(nowMs() - asked) / 1000.0;

    const int frames = finishedFrames(path);
    const auto streams = probeStreams(path);
    ASSERT_EQ(streams.size(), 2u);
    ASSERT_EQ(streams[1].at("codec_name"), "pcm_alaw");
    const double video = frames / ratio(streams[0].at("r_frame_rate"));
    // The file begins at the first key frame after the start was asked for.
    const double late = std::max(0.0, wall - video);
    const std::vector<char> sound = soundByFfmpeg(path, dir.file("instep.alaw"));
    // Bytes divided by 8000 give seconds of sound, which must match the video's length within half
    // a second.
    EXPECT_NEAR(static_cast<double>(sound.size()) / 8000.0, video, 0.5) << "the sound ends with the pictures";
    ASSERT_GE(sound.size(), 8000u);
    // Listening began about two seconds in, so the file's first second of sound must be entirely
    // A-law silence.
    EXPECT_TRUE(std::all_of(sound.begin(), sound.begin() + 8000, [](char b) { return static_cast<unsigned char>(b) == 0xD5; }))
        << "the first second, before listening began, is A-law silence";

    // silence, sound from where listening began, silence while it was stopped, sound again.
    const auto runs = soundRuns(sound);
    // Exactly four runs: silence, sound, silence, sound; any extra gap or burst of sound fails
    // here.
    ASSERT_EQ(runs.size(), 4u);
    ASSERT_FALSE(runs[0].sound);
    // The file starts `late` seconds after the start was asked, so the leading silence is shorter
    // than `begun` by that much; 60 chunks are 2.4 s.
    EXPECT_NEAR(static_cast<double>(runs[0].chunks) * 0.04, begun - late, 0.5) << "the sound begins where listening began";
    EXPECT_NEAR(static_cast<double>(runs[1].chunks) * 0.04, stopped - begun, 0.5);
    EXPECT_NEAR(static_cast<double>(runs[2].chunks) * 0.04, again - stopped, 0.5) << "the pause in listening is silence";
    EXPECT_NEAR(static_cast<double>(runs[3].chunks) * 0.04, wall - again, 0.5);

    // Our own player plays the silence first, with the pictures, then the camera's sound.
    const std::string speaker2 = dir.file("playback.pcm");
    // Player output goes to a PCM file so that what was played can be read back.
    platform::setAudioDevices({platform::AudioDeviceSettings::Kind::File, speaker2, microphone});
    // The 16-bit value that the silence byte decodes to, used to tell played silence from the
    // camera's sound.
    const short quiet = ALawDecoder::DecodeLoudSample(0xD5);
    const auto heard = [&] {
        const auto bytes = readFile(speaker2);
        std::vector<short> samples;
        // The output file is read as 16-bit samples in machine byte order; a trailing odd byte is
        // ignored.
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            short sample = 0;
            std::memcpy(&sample, bytes.data() + i, 2);
            if (sample != 0) // an empty queue plays zeros
                samples.push_back(sample);
        }
        return samples;
    };
    videotest::ScopedSurface playback;
    ASSERT_EQ(sdk->PlayLocalAVIFile(path, reinterpret_cast<HWND>(static_cast<intptr_t>(playback.handle()))), 0);
    std::vector<short> played;
    // Polls until a sample other than silence has been played.
    ASSERT_TRUE(waitUntil([&] {
        played = heard();
        return std::find_if(played.begin(), played.end(), [&](short v) { return v != quiet; }) != played.end();
    })) << "the camera's sound was never played";
    // The video position is read at the moment the sound is heard, before the player ends.
    const int position = sdk->GetLocalPlayPos();
    sdk->EndLocalAVIFile();
    const auto firstSound = std::find_if(played.begin(), played.end(), [&](short v) { return v != quiet; });
    // Silent samples counted before the first sound, divided by 8000, give seconds of played
    // silence.
    const double silenceHeard = static_cast<double>(firstSound - played.begin()) / 8000.0;
    EXPECT_NEAR(silenceHeard, static_cast<double>(runs[0].chunks) * 0.04, 0.1) << "the player skipped or added silence";
    // Pictures must have reached at least the time of the first sound, less half a second.
    EXPECT_GE(position / ratio(streams[0].at("r_frame_rate")), silenceHeard - 0.5)
        << "the sound came before its pictures";
}

TEST_F(SdkRecord, DiskFullEndsTheRecordingClearsItsBitAndTellsTheApplication)
{
    videotest::ScopedSurface window;
    ASSERT_TRUE(beginVideo(window.handle()));
    const std::string path = dir.file("full.avi");
    {
        // A process file-size limit stands in for a full disk: writes past it fail with EFBIG.
        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        // SIGXFSZ is ignored so that a write past the limit fails with EFBIG instead of killing
        // the process.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = old;
        // 24 KiB lets the recording begin and then makes a later write fail.
        limited.rlim_cur = 24 * 1024;
        ::setrlimit(RLIMIT_FSIZE, &limited);
        ASSERT_EQ(sdk->StartRecordFile(uid, 0, path), 0);
        // Message 5 is awaited while the limit is in place.
        const bool ended = messages.wait(5);
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        ASSERT_TRUE(ended);
    }
    const auto end = messages.calls().back();
    EXPECT_EQ(end.message, 5);
    EXPECT_EQ(end.uid, uid);
    EXPECT_EQ(end.text, path);
    // A write failure reports -1 in the reserved field.
    EXPECT_EQ(end.reserved, -1);
    EXPECT_FALSE(mask() & 0x80);
    // No ".error" file is left; what was written keeps its own name.
    EXPECT_FALSE(fileExists(path + ".error"));
    EXPECT_GT(finishedFrames(path), 0) << "what was recorded stays a finished recording under its own name";
    // The first stop returns the failure, and a second stop returns 0.
    EXPECT_EQ(sdk->StopRecordFile(uid, 0), -1) << "the stop hears the failure";
    EXPECT_EQ(sdk->StopRecordFile(uid, 0), 0) << "once";
    // The failure is reported to the application exactly once.
    EXPECT_EQ(messages.count(5), 1u);
}

// ---- A recording to which no picture comes -----------------------------------------------------

class SdkRecordStall : public SdkRecord {
protected:
    // A short stall time keeps the waits in these tests brief.
    static constexpr int kStallMs = 400;
    // Overrides the library's options before it is made: stall time and scan interval.
    void adjustOptions(LumoraInstance::Options& options) override
    {
        options.recordStallMs = kStallMs;
        options.reconnectScanMs = 50;
    }
    // The camera stops sending the live stream while it answers and the library still shows it.
    void stopTheCamerasStream()
    {
        // The stop is sent on the device's own session, so the camera stops sending without the
        // library ending its live video.
        ASSERT_TRUE(sdk->withDevice(uid, [](DeviceEntry& e) { ASSERT_GE(e.session->SendStopVideo(0, 0), 0); }));
    }
};

TEST_F(SdkRecordStall, EndsWhileTheDeviceAnswersKeepsWhatWasRecordedAndTellsTheApplication)
{
    videotest::ScopedSurface window;
    ASSERT_TRUE(beginVideo(window.handle()));
    const std::string path = dir.file("stalled.avi");
    ASSERT_EQ(sdk->StartRecordFile(uid, 0, path), 0);
    showMore(window, 25);
    // 25 pictures take longer than the 400 ms stall time, so arriving pictures must keep the
    // recording going.
    EXPECT_EQ(messages.count(5), 0u) << "pictures keep it running";
    stopTheCamerasStream();
    ASSERT_TRUE(messages.wait(5));
    const auto end = messages.calls().back();
    EXPECT_EQ(end.uid, uid);
    EXPECT_EQ(end.text, path);
    // Value 0 and reserved kStalled tell a stall apart from the write failure's -1.
    EXPECT_EQ(end.value, 0);
    EXPECT_EQ(end.reserved, AviRecorder::kStalled);
    EXPECT_FALSE(mask() & 0x80);
    // The camera still answers and the device stays logged in; only the recording ended.
    EXPECT_EQ(sdk->LoginState(uid), 1) << "the camera still answers";
    EXPECT_GT(finishedFrames(path), 10);
    // The first stop afterwards returns kStalled.
    EXPECT_EQ(sdk->StopRecordFile(uid, 0), AviRecorder::kStalled) << "the stop hears the end";
    EXPECT_EQ(messages.count(5), 1u);
}

TEST_F(SdkRecordStall, WaitsWhileTheDeviceIsAway)
{
    videotest::ScopedSurface window;
    ASSERT_TRUE(beginVideo(window.handle()));
    const std::string path = dir.file("away.avi");
    ASSERT_EQ(sdk->StartRecordFile(uid, 0, path), 0);
    showMore(window, 10);
    // The camera drops its sessions, so the library sees the device as away.
    camera().dropSessions();
    ASSERT_TRUE(waitUntil([&] { return LumoraInstanceTestHooks::DeviceStateOf(*sdk, uid) != 0; }));
    // Several stall times of scans pass while the device is away.
    const uint64_t passes = LumoraInstanceTestHooks::ScanPasses(*sdk);
    // 4 * 400 / 50 = 32 more scans of 50 ms each, about four stall times with the device away.
    ASSERT_TRUE(waitUntil([&] { return LumoraInstanceTestHooks::ScanPasses(*sdk) > passes + 4 * kStallMs / 50; }));
    // While the device is away, the recording is not ended as a stall, and no message is sent.
    EXPECT_TRUE(mask() & 0x80) << "the recording waits for the reconnection";
    EXPECT_EQ(messages.count(5), 0u);
}

// Cameras whose streams the recorder must take as they come.
struct Stream {
    const char* name;
    // Codec name passed to the encoded-fixture helpers.
    const char* codec;     // "h264", "h265" or "mjpeg"
    bool threeByteCodes;   // every start code shortened to 00 00 01
    bool keyFrames;        // false: only the pictures between key frames
    const char* probed;    // ffprobe's codec name of the recording; null when none is made
    // Compressor code the AVI header must carry; empty when no recording is made.
    const char* fourcc;
};

// Gives gtest the case name in failure output.
void PrintTo(const Stream& c, std::ostream* os) { *os << c.name; }

class SdkRecordStreams : public SdkRecord, public ::testing::WithParamInterface<Stream> {
protected:
    // Builds the simulated camera's stream from an encoded fixture, reshaped as the case asks, and
    // returns its path.
    std::string makeMedia() override
    {
        const Stream& c = GetParam();
        const bool h265 = std::string(c.codec) == "h265";
        const std::string fixture = videotest::EncodedFixture(c.codec, kWidth, kHeight, 50, 10);
        EXPECT_FALSE(fixture.empty());
        std::vector<char> out;
        // FixtureFrames splits the encoded file into units, each rewritten before it joins the
        // output.
        for (const auto& unit : videotest::FixtureFrames(c.codec, videotest::ReadFile(fixture))) {
            std::vector<char> u = unit;
            if (!c.keyFrames) {
                // Keeps the non-key pictures alone: no parameter set and no refresh picture.
                bool key = false;
                // A four-byte start code also matches here, since 00 00 01 sits inside 00 00 00
                // 01.
                for (std::size_t i = 0; i + 3 < u.size(); ++i)
                    if (u[i] == 0 && u[i + 1] == 0 && u[i + 2] == 1) {
                        const auto b = static_cast<unsigned char>(u[i + 3]);
                        // H.265 puts the NAL type in bits 1 to 6 of the first header byte, H.264
                        // in the low five bits.
                        const int t = h265 ? (b >> 1) & 0x3F : b & 0x1F;
                        // H.265 types 16 to 21 are random-access pictures and 32 to 34 are
                        // parameter sets; H.264 type 5 is an IDR picture and 7 and 8 are parameter
                        // sets.
                        key = key || (h265 ? (t >= 16 && t <= 21) || (t >= 32 && t <= 34) : t == 5 || t == 7 || t == 8);
                    }
                if (key)
                    continue;
            }
            if (c.threeByteCodes) {
                std::vector<char> shorter;
                for (std::size_t i = 0; i < u.size(); ++i) {
                    // 00 00 00 01 becomes 00 00 01 by skipping its first zero.
                    if (i + 3 < u.size() && u[i] == 0 && u[i + 1] == 0 && u[i + 2] == 0 && u[i + 3] == 1)
                        continue; // drop the leading zero of a four-byte start code
                    shorter.push_back(u[i]);
                }
                u = std::move(shorter);
            }
            out.insert(out.end(), u.begin(), u.end());
        }
        // The stream is written under a name ending in the codec, inside the test folder.
        const std::string path = dir.file(std::string("live.") + c.codec);
        writeFile(path, out);
        return path;
    }
};

TEST_P(SdkRecordStreams, AreRecordedUnderTheirOwnCodecOrRefusedWithAMessage)
{
    const Stream& c = GetParam();
    videotest::ScopedSurface window;
    ASSERT_TRUE(beginVideo(window.handle()));
    const std::string path = dir.file("stream.avi");
    ASSERT_EQ(sdk->StartRecordFile(uid, 0, path), 0);
    // A case with no probed codec is expected to be refused instead of recorded.
    if (c.probed == nullptr) {
        // No key frame within the bound: the caller hears it, and no empty file is left.
        ASSERT_TRUE(messages.wait(5));
        const auto end = messages.calls().back();
        EXPECT_EQ(end.text, path);
        // Reserved -2 marks a stream in which no key frame came; the stop below returns the same
        // -2.
        EXPECT_EQ(end.reserved, -2);
        EXPECT_FALSE(mask() & 0x80);
        EXPECT_FALSE(fileExists(path));
        EXPECT_EQ(sdk->StopRecordFile(uid, 0), -2);
        return;
    }
    // Thirty further pictures are shown before the stop.
    ASSERT_TRUE(window.surface().waitFor(window.surface().count() + 30));
    ASSERT_EQ(sdk->StopRecordFile(uid, 0), 0);
    EXPECT_EQ(messages.count(5), 0u);
    const int frames = finishedFrames(path);
    EXPECT_GT(frames, 15);
    auto avi = AviFile::OpenInput(path);
    ASSERT_NE(avi, nullptr);
    // The AVI's compressor code follows the stream's codec, and FFmpeg must name the same codec.
    EXPECT_EQ(avi->Compressor(), c.fourcc);
    const auto streams = probeStreams(path);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].at("codec_name"), c.probed);
    EXPECT_EQ(streams[0].at("nb_read_frames"), std::to_string(frames));

    // The local player shows the recording's pictures.
    videotest::ScopedSurface playback;
    ASSERT_EQ(sdk->PlayLocalAVIFile(path, reinterpret_cast<HWND>(static_cast<intptr_t>(playback.handle()))), 0);
    ASSERT_TRUE(playback.surface().waitFor(3)) << "no picture of the recording was shown";
    EXPECT_EQ(playback.surface().last().width, kWidth);
    EXPECT_EQ(playback.surface().last().height, kHeight);
    sdk->EndLocalAVIFile();
}

// Only NoKeyFrame expects a refusal; every other camera must produce a recording that plays back.
INSTANTIATE_TEST_SUITE_P(Cameras, SdkRecordStreams,
                         ::testing::Values(Stream{"H265", "h265", false, true, "hevc", "HEVC"},
                                           Stream{"H264ThreeByteStartCodes", "h264", true, true, "h264", "H264"},
                                           Stream{"H265ThreeByteStartCodes", "h265", true, true, "hevc", "HEVC"},
                                           Stream{"Mjpeg", "mjpeg", false, true, "mjpeg", "MJPG"},
                                           Stream{"NoKeyFrame", "h264", false, false, nullptr, ""}),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
