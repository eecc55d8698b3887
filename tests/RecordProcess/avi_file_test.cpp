// The AVI writer's byte layout, its size guard, and the reader on our own and on foreign files.
#include "AviFile.h"
#include "FileSizeLimit.h"
#include "MediaFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

using namespace mediatest;

namespace {

// One expected value in a file's bytes: when tag is set, the fourcc at offset is compared with it
// through tag(); when tag is null, the little-endian word there is compared with value through
// le32().
struct Field {
    std::size_t offset;
    const char* tag;   // expected fourcc, or null
    uint32_t value;    // expected little-endian value when tag is null
};

// Uses EXPECT rather than ASSERT, so every mismatching entry of a table is reported in one run,
// each with the offset that failed.
void expectFields(const std::vector<char>& bytes, const std::vector<Field>& fields)
{
    for (const auto& f : fields) {
        if (f.tag)
            EXPECT_EQ(tag(bytes, f.offset), f.tag) << "at offset " << f.offset;
        else
            EXPECT_EQ(le32(bytes, f.offset), f.value) << "at offset " << f.offset;
    }
}

// Every recording in these tests is made here: 640x480 H264 video at fps, then one audio track.
// The audio words kHeaderFields checks at 296 to 308 come from these arguments: format 6 and one
// channel share a word, then 8000 and 8000, then block 1 with 16 bits.
std::unique_ptr<AviFile> openRecording(const std::string& path, double fps = 15)
{
    auto avi = AviFile::OpenOutput(path);
    EXPECT_NE(avi, nullptr);
    EXPECT_EQ(avi->SetVideo(640, 480, fps, "H264"), 0);
    EXPECT_EQ(avi->SetAudio(1, 8000, 16, 6, 64), 0);
    return avi;
}

// Fields of the header area that do not depend on the recording's content.
const std::vector<Field> kHeaderFields = {
    {0, "RIFF", 0},     {8, "AVI ", 0},      {12, "LIST", 0},     {16, nullptr, 292},  {20, "hdrl", 0},
    {24, "avih", 0},    {28, nullptr, 56},   {32, nullptr, 66667}, {36, nullptr, 0},   {40, nullptr, 0},
    {44, nullptr, 0x110}, {52, nullptr, 0},  {56, nullptr, 2},    {60, nullptr, 0},    {64, nullptr, 640},
    {68, nullptr, 480}, {88, "LIST", 0},     {92, nullptr, 116},  {96, "strl", 0},     {100, "strh", 0},
    {104, nullptr, 56}, {108, "vids", 0},    {112, "H264", 0},    {116, nullptr, 0},   {120, nullptr, 0},
    {124, nullptr, 0},  {128, nullptr, 1000000}, {132, nullptr, 15000000}, {136, nullptr, 0},
    {144, nullptr, 0},  {148, nullptr, 0xFFFFFFFF}, {152, nullptr, 0}, {156, nullptr, 0}, {160, nullptr, 0},
    {164, "strf", 0},   {168, nullptr, 40},  {172, nullptr, 40},  {176, nullptr, 640}, {180, nullptr, 480},
    {184, nullptr, 0x00180001}, {188, "H264", 0}, {192, nullptr, 640 * 480 * 3}, {196, nullptr, 0},
    {212, "LIST", 0},   {216, nullptr, 92},  {220, "strl", 0},    {224, "strh", 0},    {228, nullptr, 56},
    {232, "auds", 0},   {236, nullptr, 0},   {252, nullptr, 1},   {256, nullptr, 8000}, {260, nullptr, 0},
    {272, nullptr, 0xFFFFFFFF}, {276, nullptr, 1}, {288, "strf", 0}, {292, nullptr, 16},
    {296, nullptr, 0x00010006}, {300, nullptr, 8000}, {304, nullptr, 8000}, {308, nullptr, 0x00100001},
    {2044, "movi", 0},
};

TEST(AviLayout, EmptyRecordingHasTheFullHeaderAndAnEmptyIndex)
{
    TempDir dir;
    const std::string path = dir.file("empty.avi");
    auto avi = openRecording(path);
    ASSERT_EQ(avi->Close(), 0);

    const auto bytes = readFile(path);
    // An empty recording is the 2048-byte header plus an idx1 chunk of 8 bytes with no entries.
    // The RIFF size at 4 is the file size less 8, so 2056 - 8 = 2048.
    ASSERT_EQ(bytes.size(), 2056u);
    expectFields(bytes, kHeaderFields);
    // After Close, the space between hdrl (ending at 12 + 8 + 292 = 312) and movi holds an INFO
    // list with a 64-byte ISFT entry, then JUNK up to 404 + 1632 = 2036. The movi size of 12 runs
    // to the end of the file, so idx1 lies inside the movi list.
    expectFields(bytes, {{4, nullptr, 2048},
                         {48, nullptr, 0},
                         {140, nullptr, 0},
                         {264, nullptr, 0},
                         {312, "LIST", 0},
                         {316, nullptr, 76},
                         {320, "INFO", 0},
                         {324, "ISFT", 0},
                         {328, nullptr, 64},
                         {396, "JUNK", 0},
                         {400, nullptr, 1632},
                         {2036, "LIST", 0},
                         {2040, nullptr, 12},
                         {2048, "idx1", 0},
                         {2052, nullptr, 0}});
    for (std::size_t i = 332; i < 396; ++i)
        ASSERT_EQ(bytes[i], 0) << "ISFT data at " << i;
    for (std::size_t i = 404; i < 2036; ++i)
        ASSERT_EQ(bytes[i], 0) << "JUNK data at " << i;
}

TEST(AviLayout, OpenRecordingCarriesAProvisionalHeader)
{
    TempDir dir;
    const std::string path = dir.file("open.avi");
    auto avi = openRecording(path);
    const std::vector<char> frame(100, 'v');
    ASSERT_EQ(avi->WriteVideoFrame(frame.data(), 100, true), 0);
    ASSERT_EQ(avi->WriteAudio(frame.data(), 50), 0);
    // SetVideo and SetAudio wrote the provisional header; nothing rewrites it until Close.
    const auto bytes = readFile(path);
    expectFields(bytes, kHeaderFields);
    // Before Close, the RIFF size and the movi size hold the same provisional word and the frame
    // count is still 0. JUNK alone fills 320 + 1716 = 2036 bytes, and the first chunk starts right
    // after the header, at 2048.
    expectFields(bytes, {{4, nullptr, 0xFEFFF003},
                         {48, nullptr, 0},
                         {312, "JUNK", 0},
                         {316, nullptr, 1716},
                         {2036, "LIST", 0},
                         {2040, nullptr, 0xFEFFF003},
                         {2048, "00db", 0}});
    ASSERT_EQ(avi->Close(), 0);
}

TEST(AviLayout, VideoAndAudioChunksAreIndexedWithAbsoluteOffsets)
{
    TempDir dir;
    const std::string path = dir.file("av.avi");
    auto avi = openRecording(path);
    const std::vector<char> key(101, 'k'), delta(40, 'd'), audio(320, 'a');
    ASSERT_EQ(avi->WriteVideoFrame(key.data(), 101, true), 0);   // 2048: 8 + 101 + pad
    ASSERT_EQ(avi->WriteAudio(audio.data(), 320), 0);            // 2158: 8 + 320
    ASSERT_EQ(avi->WriteVideoFrame(delta.data(), 40, false), 0); // 2486: 8 + 40
    ASSERT_EQ(avi->WriteAudio(audio.data(), 320), 0);            // 2534: 8 + 320
    ASSERT_EQ(avi->Close(), 0);                                  // idx1 at 2862

    const auto bytes = readFile(path);
    // The four chunks end at 2862. idx1 then adds its 8-byte header and four 16-byte entries: 2862
    // + 8 + 64 = 2934.
    ASSERT_EQ(bytes.size(), 2862u + 8 + 64);
    expectFields(bytes, kHeaderFields);
    // Each index entry holds a fourcc, flags, offset and length. Only the key frame has flag 0x10,
    // and offsets are absolute file positions (2048, not counted from movi). The audio length at
    // 264 is the sum of both chunks, 2 x 320 = 640.
    expectFields(bytes, {{4, nullptr, 2934 - 8},
                         {48, nullptr, 2},
                         {140, nullptr, 2},
                         {264, nullptr, 640},
                         {2040, nullptr, 2934 - 2044},
                         {2048, "00db", 0},
                         {2052, nullptr, 101},
                         {2158, "01wb", 0},
                         {2162, nullptr, 320},
                         {2486, "00db", 0},
                         {2534, "01wb", 0},
                         {2862, "idx1", 0},
                         {2866, nullptr, 64},
                         {2870, "00db", 0},
                         {2874, nullptr, 0x10},
                         {2878, nullptr, 2048},
                         {2882, nullptr, 101},
                         {2886, "01wb", 0},
                         {2890, nullptr, 0},
                         {2894, nullptr, 2158},
                         {2898, nullptr, 320},
                         {2902, "00db", 0},
                         {2906, nullptr, 0},
                         {2910, nullptr, 2486},
                         {2918, "01wb", 0},
                         {2926, nullptr, 2534}});
    // 101 is odd, so one zero byte at 2157 follows the data, and the next chunk begins on the even
    // position 2158.
    EXPECT_EQ(bytes[2048 + 8 + 101], 0) << "odd chunk padded";

    auto in = AviFile::OpenInput(path);
    ASSERT_NE(in, nullptr) << AviFile::ErrorText();
    EXPECT_EQ(in->VideoFrames(), 2);
    EXPECT_EQ(in->Width(), 640);
    EXPECT_EQ(in->Height(), 480);
    EXPECT_DOUBLE_EQ(in->FrameRate(), 15.0);
    EXPECT_EQ(in->Compressor(), "H264");
    EXPECT_EQ(in->AudioChunks(), 2);
    EXPECT_EQ(in->AudioChunkSize(1), 320);
    // Audio chunks are numbered from 0. With two chunks, 1 is the last one and 2 lies past the
    // end, which gives -1.
    EXPECT_EQ(in->AudioChunkSize(2), -1);
    EXPECT_EQ(in->MaxVideoFrameBytes(), 101u);
    std::vector<char> frame;
    ASSERT_EQ(in->ReadFrame(frame), 101);
    EXPECT_EQ(frame, key);
    ASSERT_EQ(in->ReadFrame(frame), 40);
    EXPECT_EQ(frame, delta);
    EXPECT_EQ(in->ReadFrame(frame), 0) << "past the last frame";
    // Moves the read position back to frame 1, the 40-byte delta, which can then be read again.
    ASSERT_EQ(in->SetVideoPosition(1), 0);
    ASSERT_EQ(in->ReadFrame(frame), 40);
    char chunk[640];
    EXPECT_EQ(in->ReadAudioChunk(chunk, sizeof chunk), 320);
    // Each call takes one whole chunk. The second chunk is cut to the 100-byte buffer but still
    // counts as read, so the third call finds nothing.
    EXPECT_EQ(in->ReadAudioChunk(chunk, 100), 100) << "never more than the caller's buffer";
    EXPECT_EQ(in->ReadAudioChunk(chunk, sizeof chunk), 0);
}

// A frame rate and the two header words it must produce: microseconds per frame at 32, and the
// video rate at 132 over the scale of 1000000 at 128.
struct RateCase {
    const char* name;
    double fps;
    uint32_t microsPerFrame;
    uint32_t rate;
};

// gtest prints a parameter through PrintTo, so a failure names the case instead of dumping its
// bytes.
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class AviFrameRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(AviFrameRate, SetsMicrosecondsPerFrameAndRate)
{
    TempDir dir;
    const std::string path = dir.file("rate.avi");
    auto avi = openRecording(path, GetParam().fps);
    ASSERT_EQ(avi->Close(), 0);
    const auto bytes = readFile(path);
    EXPECT_EQ(le32(bytes, 32), GetParam().microsPerFrame);
    EXPECT_EQ(le32(bytes, 132), GetParam().rate);
}

// Fifteen: 1000000 / 15 = 66666.7 rounds to 66667, and 15 x 1000000 = 15000000. Ntsc: 1000000 /
// 29.97 = 33366.7 rounds to 33367. Zero and Tiny both leave the two words at 0.
INSTANTIATE_TEST_SUITE_P(Rates, AviFrameRate,
                         ::testing::Values(RateCase{"Zero", 0, 0, 0}, RateCase{"Tiny", 0.0009, 0, 0},
                                           RateCase{"Ten", 10, 100000, 10000000},
                                           RateCase{"Fifteen", 15, 66667, 15000000},
                                           RateCase{"Ntsc", 29.97, 33367, 29970000}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(AviLayout, SizeGuardRefusesAChunkAndLeavesTheFileClosable)
{
    TempDir dir;
    const std::string path = dir.file("guard.avi");
    auto avi = openRecording(path);
    const std::vector<char> frame(1000, 'f');
    ASSERT_EQ(avi->WriteVideoFrame(frame.data(), 1000, true), 0);
    // pos 3056, one entry: the next 1000-byte chunk needs 3056 + 16 + 1000 + 32 = 4104 bytes.
    avi->SetSizeLimit(4103);
    // The sum counts the new chunk's 8-byte header and 1000 bytes, the idx1 header, and two
    // 16-byte entries. A limit of 4103 is one byte short, so the write fails with kSizeLimit and
    // the file does not grow.
    EXPECT_EQ(avi->WriteVideoFrame(frame.data(), 1000, false), -1);
    EXPECT_EQ(AviFile::LastError(), AviFile::kSizeLimit);
    EXPECT_EQ(AviFile::ErrorText(), "avifile - AVI file size limit reached");
    // An audio chunk of the same 1000 bytes needs the same room, so it is refused as well.
    EXPECT_EQ(avi->WriteAudio(frame.data(), 1000), -1);
    avi->SetSizeLimit(4104);
    EXPECT_EQ(avi->WriteVideoFrame(frame.data(), 1000, false), 0) << "exactly at the limit is allowed";
    ASSERT_EQ(avi->Close(), 0);
    auto in = AviFile::OpenInput(path);
    ASSERT_NE(in, nullptr);
    // The refused chunks leave no trace: the reader counts only the first frame and the one
    // written exactly at the limit.
    EXPECT_EQ(in->VideoFrames(), 2);
}

TEST(AviLayout, IndexWithoutRoomLeavesAFileThatCountsAndReadsItsFrames)
{
    TempDir dir;
    const std::string path = dir.file("noroom.avi");
    auto avi = openRecording(path);
    const std::vector<char> frame(1000, 'f');
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(avi->WriteVideoFrame(frame.data(), 1000, i == 0), 0);
    {
        // The disk is full up to the last chunk: the index finds no room.
        lumora::test::FileSizeLimit limit(avi->Pos());
        // With the limit at Pos(), idx1 has no room, so Close returns -1 with kWriteIndex. The
        // checks below show that the final header words are written even so.
        EXPECT_EQ(avi->Close(), -1);
        EXPECT_EQ(AviFile::LastError(), AviFile::kWriteIndex);
    }
    const auto bytes = readFile(path);
    // The 2048-byte header is followed by four chunks of 8 + 1000 bytes, with no idx1 after them.
    ASSERT_EQ(bytes.size(), 2048u + 4 * 1008);
    EXPECT_EQ(le32(bytes, 4), bytes.size() - 8) << "final RIFF size";
    // A finished file has 0x110 here. Without a written index the 0x10 bit is left clear.
    EXPECT_EQ(le32(bytes, 44), 0x100u) << "no index flag";
    EXPECT_EQ(le32(bytes, 48), 4u) << "frame count";
    EXPECT_EQ(le32(bytes, 2040), bytes.size() - 2044) << "movi size";
    auto in = AviFile::OpenInput(path);
    ASSERT_NE(in, nullptr) << AviFile::ErrorText();
    // Even without an index, the reader counts all four frames and reads the first one.
    EXPECT_EQ(in->VideoFrames(), 4);
    std::vector<char> read;
    EXPECT_EQ(in->ReadFrame(read), 1000);
}

TEST(AviLayout, NinthAudioTrackIsRefused)
{
    TempDir dir;
    auto avi = AviFile::OpenOutput(dir.file("tracks.avi"));
    ASSERT_NE(avi, nullptr);
    ASSERT_EQ(avi->SetVideo(16, 16, 10, "H264"), 0);
    // kMaxAudioTracks tracks are accepted. The next SetAudio is refused with kNotPermitted, and
    // the file still closes with 0.
    for (int t = 0; t < AviFile::kMaxAudioTracks; ++t)
        ASSERT_EQ(avi->SetAudio(1, 8000, 16, 6, 64), 0);
    EXPECT_EQ(avi->SetAudio(1, 8000, 16, 6, 64), -1);
    EXPECT_EQ(AviFile::LastError(), AviFile::kNotPermitted);
    EXPECT_EQ(avi->Close(), 0);
}

// ---- reader -------------------------------------------------------------------------------------

std::vector<char> writeSmallRecording(const std::string& path, int frames)
{
    auto avi = openRecording(path);
    // Frame i has 50 + i bytes of 'a' + i, so its length and contents show its position. Only
    // frame 0 is a key frame, and each frame is followed by 20 audio bytes, which gives the 6
    // index entries the edits count on.
    for (int i = 0; i < frames; ++i) {
        const std::vector<char> frame(static_cast<std::size_t>(50 + i), static_cast<char>('a' + i));
        EXPECT_EQ(avi->WriteVideoFrame(frame.data(), static_cast<uint32_t>(frame.size()), i == 0), 0);
        EXPECT_EQ(avi->WriteAudio(frame.data(), 20), 0);
    }
    EXPECT_EQ(avi->Close(), 0);
    return readFile(path);
}

struct Variant {
    const char* name;
    void (*edit)(std::vector<char>& bytes);
};

void PrintTo(const Variant& c, std::ostream* os) { *os << c.name; }

void keep(std::vector<char>&) {}

void relativeIndex(std::vector<char>& b)
{
    // Rewrite every idx1 offset relative to the "movi" fourcc at 2044.
    const std::size_t idx = b.size() - 8 - 16 * 6;
    // Entries begin after idx1's 8-byte header, which sits 8 + 6 x 16 bytes before the end. The
    // offset is the third word of each 16-byte entry, e + 8.
    for (std::size_t e = idx + 8; e < b.size(); e += 16) {
        const uint32_t rel = le32(b, e + 8) - 2044;
        std::memcpy(&b[e + 8], &rel, 4);
    }
}

// Cuts off idx1, so the RIFF and movi sizes now count bytes that are no longer in the file.
void noIndex(std::vector<char>& b) { b.resize(b.size() - 8 - 16 * 6); }

void indexOutsideMovi(std::vector<char>& b)
{
    // Another writer's layout: the movi list ends where idx1 begins.
    const uint32_t movi = static_cast<uint32_t>(b.size() - 8 - 16 * 6 - 2044);
    // The movi size word at 2040 is set to count only the bytes from 2044 up to where idx1 begins.
    std::memcpy(&b[2040], &movi, 4);
}

// A small recording of three frames, changed by edit, as the file `name` in dir.
std::string editedRecording(const TempDir& dir, const char* name, void (*edit)(std::vector<char>&))
{
    const std::string path = dir.file(name);
    // The edit works on the exact bytes the writer produced, and the changed bytes are written
    // back over the same file.
    auto bytes = writeSmallRecording(path, 3);
    edit(bytes);
    writeFile(path, bytes);
    return path;
}

class AviReaderVariants : public ::testing::TestWithParam<Variant> {};

TEST_P(AviReaderVariants, FindTheSameFrames)
{
    TempDir dir;
    const std::string path = editedRecording(dir, "v.avi", GetParam().edit);

    auto in = AviFile::OpenInput(path);
    ASSERT_NE(in, nullptr) << AviFile::ErrorText();
    // Whatever the edit changed, the file must still give 3 frames and 3 audio chunks, in the
    // written order.
    ASSERT_EQ(in->VideoFrames(), 3);
    ASSERT_EQ(in->AudioChunks(), 3);
    std::vector<char> frame;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(in->ReadFrame(frame), 50 + i);
        EXPECT_EQ(frame, std::vector<char>(static_cast<std::size_t>(50 + i), static_cast<char>('a' + i)));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, AviReaderVariants,
                         ::testing::Values(Variant{"AbsoluteIndex", keep}, Variant{"RelativeIndex", relativeIndex},
                                           Variant{"NoIndex", noIndex}, Variant{"IndexOutsideMovi", indexOutsideMovi}),
                         [](const auto& param) { return std::string(param.param.name); });

// An edit that makes OpenInput fail, together with the LastError code it must leave.
struct Broken {
    const char* name;
    void (*edit)(std::vector<char>& bytes);
    int error;
};

void PrintTo(const Broken& c, std::ostream* os) { *os << c.name; }

void notRiff(std::vector<char>& b) { std::memcpy(b.data(), "RIFX", 4); }
void noHeaderList(std::vector<char>& b) { std::memcpy(&b[20], "hdrX", 4); }
void noMovi(std::vector<char>& b) { std::memcpy(&b[2044], "movX", 4); }
// Overwriting the 'vids' stream type at 108 leaves the file with no video stream.
void noVideoStream(std::vector<char>& b) { std::memcpy(&b[108], "txts", 4); }
// 11 bytes are too few for the RIFF header and its form type, and give kNotAvi just as a wrong
// fourcc does.
void truncatedHeader(std::vector<char>& b) { b.resize(11); }
void hugeSizes(std::vector<char>& b)
{
    // Frame lengths and offsets far beyond the file: the entries are dropped, none is read.
    const std::size_t idx = b.size() - 8 - 16 * 6;
    for (std::size_t e = idx + 8; e < b.size(); e += 16) {
        if (tag(b, e) == "00db") {
            // Only the length word at e + 12 of each video entry is changed. Audio entries and
            // every offset keep their values.
            const uint32_t big = 0x7FFFFFF0;
            std::memcpy(&b[e + 12], &big, 4);
        }
    }
    // The first video chunk's own size word at 2052 is pushed past the end too. With every video
    // entry dropped, OpenInput reports kNoVideo.
    std::memcpy(&b[2048 + 4], "\xF0\xFF\xFF\x7F", 4);
}

class AviReaderRefuses : public ::testing::TestWithParam<Broken> {};

TEST_P(AviReaderRefuses, BrokenFileWithItsError)
{
    TempDir dir;
    const std::string path = editedRecording(dir, "b.avi", GetParam().edit);
    // OpenInput returns null and leaves its reason in the static LastError, which is read next.
    EXPECT_EQ(AviFile::OpenInput(path), nullptr);
    EXPECT_EQ(AviFile::LastError(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Files, AviReaderRefuses,
                         ::testing::Values(Broken{"NotRiff", notRiff, AviFile::kNotAvi},
                                           Broken{"TooShort", truncatedHeader, AviFile::kNotAvi},
                                           Broken{"NoHeaderList", noHeaderList, AviFile::kNoHeaderList},
                                           Broken{"NoMoviList", noMovi, AviFile::kNoMoviList},
                                           Broken{"NoVideoStream", noVideoStream, AviFile::kNoVideo},
                                           Broken{"SizesBeyondTheFile", hugeSizes, AviFile::kNoVideo}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(AviReader, MissingFileIsAnOpenError)
{
    EXPECT_EQ(AviFile::OpenInput("/nonexistent/lumora.avi"), nullptr);
    EXPECT_EQ(AviFile::LastError(), AviFile::kOpen);
    // rfind starting at position 0 can match only at the beginning, so this checks that the text
    // starts with this prefix.
    EXPECT_EQ(AviFile::ErrorText().rfind("avifile - Error opening AVI file - ", 0), 0u);
}

} // namespace
