/*
 * Helpers for media tests that run external tools and inspect their output. TempDir makes a unique
 * directory under the system temp path and deletes it with everything inside when destroyed.
 * makeH264 renders a test pattern with ffmpeg into a raw H.264 file in a given folder, reads it
 * back and splits it into access units. probeStreams runs ffprobe on a file and returns one
 * key-to-value map per stream. runCommand underlies both, and the small byte readers at the end
 * decode little-endian integers and four-byte tags from file contents.
 */
#include "MediaFixture.h"

#include "FileText.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

namespace mediatest {

TempDir::TempDir()
{
    std::string templ = (std::filesystem::temp_directory_path() / "lumora-media-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place and creates the directory, so the name is unique and
    // already exists once this returns; failure throws rather than leaving an empty path.
    if (::mkdtemp(templ.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_path = templ;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(m_path, ec);
}

std::string runCommand(const std::string& command, int* status)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        if (status)
            *status = -1;
        return output;
    }
    char buffer[4096];
    std::size_t n;
    // All output is read before pclose, which waits for the command to exit.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    const int rc = ::pclose(pipe);
    // A command killed by a signal counts as -1, as does a failed popen.
    const int code = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    if (status)
        *status = code;
    // Output is returned only on exit status 0; callers that need to tell an empty result from a
    // failure pass status.
    return code == 0 ? output : std::string();
}

std::vector<char> readFile(const std::string& path)
{
    return lumora::test::readBytes(path);
}

void writeFile(const std::string& path, const std::vector<char>& bytes)
{
    // Truncates any existing file at the path.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<std::vector<char>> splitAccessUnits(const std::vector<char>& s)
{
    // Start positions of NAL units (at their start code).
    std::vector<std::size_t> starts;
    // Finds 00 00 01 start codes, counting one preceding zero as part of a 4-byte code. The bound
    // i + 3 < size guarantees a header byte after the code, and i += 2 resumes scanning after the
    // 1.
    for (std::size_t i = 0; i + 3 < s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    }
    std::vector<std::vector<char>> units;
    std::vector<char> current;
    bool currentHasSlice = false;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::size_t begin = starts[k];
        const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
        std::size_t header = begin;
        while (s[header] == 0)
            ++header;
        ++header; // past the 1 of the start code
        if (header >= end)
            continue;
        // The low five bits are the NAL type: 1 and 5 are slices, and 6 to 9 are SEI, SPS, PPS and
        // delimiter units that open a new access unit.
        const int type = s[header] & 0x1F;
        const bool slice = type == 1 || type == 5;
        // A set top bit means first_mb_in_slice is 0, the first slice of a picture. For SPS, PPS,
        // slice, SPS, PPS, slice this yields two units.
        const bool firstSlice = slice && header + 1 < end && (static_cast<unsigned char>(s[header + 1]) & 0x80);
        const bool opensUnit = type == 6 || type == 7 || type == 8 || type == 9 || firstSlice;
        // A unit is closed only once it holds a slice, so parameter sets before a picture stay
        // with that picture.
        if (opensUnit && currentHasSlice) {
            units.push_back(std::move(current));
            current.clear();
            currentHasSlice = false;
        }
        // Every access unit starts with a 4-byte start code, as the devices send them.
        if (current.empty() && header - begin == 3)
            current.push_back(0);
        current.insert(current.end(), s.begin() + static_cast<long>(begin), s.begin() + static_cast<long>(end));
        currentHasSlice = currentHasSlice || slice;
    }
    if (!current.empty())
        units.push_back(std::move(current));
    return units;
}

std::vector<std::vector<char>> makeH264(const std::string& folder, int width, int height, int fps, int frames, int gop)
{
    const std::string out = folder + "/fixture-" + std::to_string(width) + "x" + std::to_string(height) + ".h264";
    std::ostringstream cmd;
    // -bf 0 rules out B-frames and repeat-headers=1 puts SPS and PPS before each keyframe, so
    // every gop frames an access unit can start decoding on its own.
    cmd << "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=" << width << "x" << height << ":rate=" << fps
        << " -frames:v " << frames << " -c:v libx264 -pix_fmt yuv420p -bf 0 -g " << gop
        << " -x264-params repeat-headers=1 -f h264 " << out;
    int status = 0;
    runCommand(cmd.str(), &status);
    if (status != 0)
        throw std::runtime_error("ffmpeg failed: " + cmd.str());
    return splitAccessUnits(readFile(out));
}

std::vector<std::map<std::string, std::string>> probeStreams(const std::string& path)
{
    // The path is single-quoted for the shell, and -count_frames makes nb_read_frames available.
    const std::string out = runCommand("ffprobe -v error -count_frames -show_entries "
                                       "stream=index,codec_type,codec_name,codec_tag_string,width,height,"
                                       "nb_read_frames,sample_rate,channels,r_frame_rate,duration -of default=nw=0 '" +
                                       path + "'");
    std::vector<std::map<std::string, std::string>> streams;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // Lines before the first [STREAM] are ignored; the closing [/STREAM] line has no '=' and
        // is skipped.
        if (line == "[STREAM]") {
            streams.emplace_back();
        } else if (!streams.empty()) {
            const auto eq = line.find('=');
            if (eq != std::string::npos)
                streams.back()[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return streams;
}

long long nowMs()
{
    // Uses the steady clock, so values are good only for measuring intervals, not as wall time.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

uint32_t le32(const std::vector<char>& b, std::size_t o)
{
    // For bytes 01 02 00 00 at o, the result is 0x0201 = 513; at() throws if fewer than four bytes
    // remain.
    return static_cast<uint32_t>(static_cast<unsigned char>(b.at(o))) |
           static_cast<uint32_t>(static_cast<unsigned char>(b.at(o + 1))) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b.at(o + 2))) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b.at(o + 3))) << 24;
}

std::string tag(const std::vector<char>& b, std::size_t o) { return std::string(b.begin() + static_cast<long>(o), b.begin() + static_cast<long>(o) + 4); }

} // namespace mediatest
