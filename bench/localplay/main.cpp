// bench-localplay: plays local recordings through the local player as a user's playback view
// does, into a window that shows every picture and a sound device that writes what it plays to a
// file. Each recording holds H.264 pictures at 25 a second (made by the ffmpeg command line) and
// sound without a break, each 40-ms chunk of it one A-law code of its own (127 codes in turn), so
// that the sound played tells which chunks were heard. Figures per size: the time from the first
// picture to the last against the file's time (1.00 is its own speed), the gaps inside the played
// sound (the output found nothing queued), the silence played before it, and the sound heard more
// than once or never. A machine too slow for its pictures is played by the third argument: each
// picture then takes that many milliseconds to show (a picture's time is 40).
// Usage: bench-localplay [seconds] [rounds] [picture-ms]
#include "ALawDecoder.h"
#include "AudioDevice.h"
#include "AviRecorder.h"
#include "BenchVideo.h"
#include "PlayLocalRecImple.h"
#include "VideoSurface.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFps = 25;

// Notes when each picture came; each takes `cost` to show.
class TimingSurface : public platform::VideoSurface {
public:
    explicit TimingSurface(std::chrono::milliseconds cost) : m_cost(cost) {}
    void present(const platform::SurfacePicture&) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_times.push_back(Clock::now());
        }
        if (m_cost.count() > 0)
            std::this_thread::sleep_for(m_cost);
    }
    std::vector<Clock::time_point> times()
    {
        std::lock_guard lock(m_mutex);
        return m_times;
    }

private:
    const std::chrono::milliseconds m_cost;
    std::mutex m_mutex;
    std::vector<Clock::time_point> m_times;
};

// The A-law code of every byte of sound chunk j.
unsigned char chunkCode(int j) { return static_cast<unsigned char>(2 * (j % 127) + 1); }

// A recording of `frames` pictures of the fixture with its sound beside them; "" when it cannot be
// made.
std::string makeRecording(const std::string& folder, int width, int height, int frames)
{
    const std::string fixture = benchvideo::Fixture(width, height, frames);
    if (fixture.empty())
        return {};
    const auto units = benchvideo::AccessUnits(fixture);
    const std::string path = folder + "/play-" + std::to_string(width) + "x" + std::to_string(height) + ".avi";
    AviRecorder recorder;
    if (recorder.Open(path, width, height, kFps) != 0)
        return {};
    for (int f = 0; f < frames; ++f) {
        const auto& unit = units[static_cast<std::size_t>(f) % units.size()];
        recorder.WriteVideo(unit.data(), unit.size());
        // 25 chunks of 40 ms a second, as the pictures.
        const std::vector<char> audio(320, static_cast<char>(chunkCode(f)));
        recorder.WriteAudio(audio.data(), audio.size());
    }
    return recorder.Close() == 0 ? path : std::string();
}

std::vector<short> readSamples(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<short> samples(bytes.size() / 2);
    std::copy(bytes.begin(), bytes.begin() + static_cast<long>(samples.size() * 2), reinterpret_cast<char*>(samples.data()));
    return samples;
}

struct Round {
    double ratio = 0;       // the pictures' time against the file's
    int gaps = 0;           // runs of silence inside the sound
    double gapSeconds = 0;  // their length in all
    double leadSilence = 0; // silence before the sound
    double twice = 0;       // seconds of the file's sound heard more than once
    double never = 0;       // seconds of it never heard
};

Round play(const std::string& path, int frames, const std::string& speaker, int handle, int pictureMs)
{
    std::filesystem::remove(speaker);
    platform::setAudioDevices({platform::AudioDeviceSettings::Kind::File, speaker, ""});
    auto window = std::make_shared<TimingSurface>(std::chrono::milliseconds(pictureMs));
    platform::RegisterVideoSurface(handle, window);
    Round round;
    {
        PlayLocalRecImple player;
        if (player.OpenAVIFile(path, handle) != 0)
            return round;
        while (player.Running())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // What the output still holds plays out.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        player.CloseAVIFile();
    }
    platform::UnregisterVideoSurface(handle);
    const auto times = window->times();
    if (times.size() >= 2)
        round.ratio = std::chrono::duration<double>(times.back() - times.front()).count() / (double(frames - 1) / kFps);
    const auto samples = readSamples(speaker);
    const auto first = std::find_if(samples.begin(), samples.end(), [](short v) { return v != 0; });
    const auto last = std::find_if(samples.rbegin(), samples.rend(), [](short v) { return v != 0; }).base();
    round.leadSilence = double(first - samples.begin()) / 8000.0;
    long gapSamples = 0;
    for (auto it = first; it < last; ++it) {
        if (*it == 0) {
            round.gaps += it == first || *(it - 1) != 0;
            ++gapSamples;
        }
    }
    round.gapSeconds = double(gapSamples) / 8000.0;
    // Each code's samples against what the chunks of that code hold.
    std::map<short, long> expected, heard;
    for (int j = 0; j < frames; ++j)
        expected[ALawDecoder::DecodeLoudSample(chunkCode(j))] += 320;
    for (short v : samples)
        if (v != 0)
            ++heard[v];
    for (const auto& [value, count] : expected) {
        const long got = heard[value];
        round.twice += double(std::max(0L, got - count)) / 8000.0;
        round.never += double(std::max(0L, count - got)) / 8000.0;
    }
    return round;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 6;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const int pictureMs = argc > 3 ? std::max(0, std::atoi(argv[3])) : 0;
    const int frames = seconds * kFps;
    const auto folder = std::filesystem::temp_directory_path() / ("bench-localplay-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::printf("local playback of %d-s recordings at %d pictures a second with sound, %d rounds each", seconds, kFps,
                rounds);
    if (pictureMs > 0)
        std::printf(", each picture taking %d ms to show", pictureMs);
    std::printf("\n");
    double worst = 0;
    int handle = 0x6100;
    for (const auto& [width, height] :
         {std::pair{3840, 2160}, std::pair{1920, 1080}, std::pair{640, 360}, std::pair{160, 120}}) {
        const std::string path = makeRecording(folder.string(), width, height, frames);
        if (path.empty()) {
            std::printf("%dx%d: the recording could not be made (ffmpeg?)\n", width, height);
            continue;
        }
        for (int r = 0; r < rounds; ++r) {
            const Round round = play(path, frames, (folder / "speaker.pcm").string(), handle++, pictureMs);
            std::printf("%4dx%-4d round %d: pictures %.3f x their time, %d gaps in the sound (%.3f s), %.3f s of "
                        "silence before it, %.3f s of it heard twice, %.3f s never\n",
                        width, height, r + 1, round.ratio, round.gaps, round.gapSeconds, round.leadSilence, round.twice,
                        round.never);
            worst = std::max(worst, round.ratio);
        }
    }
    std::filesystem::remove_all(folder);
    std::printf("ratio: slowest playback at %.3f x the file's time\n", worst);
    return 0;
}
