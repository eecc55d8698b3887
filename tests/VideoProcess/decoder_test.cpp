// The FFmpeg decoder with its displayers: pictures drawn into a recording surface match FFmpeg's
// own decode of the same stream; the hardware set-up falls back to software; a stream larger
// than announced sets the decoder up again; snapshots are BMP files of the decoded picture; rows
// handed to the surface while a picture is decoded are final and are that picture's.
#include "LogCapture.h"
#include "CWndDisplay.h"
#include "DxvaDecoder.h"
#include "ffmpeg_dxva2.h"

#include "VideoTestSupport.h"

#include <NetLog.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <unistd.h>

namespace {

using videotest::EncodedFixture;
using videotest::ReadFile;
using videotest::ReferenceDecode;
using videotest::ScopedSurface;
using videotest::SplitAccessUnits;

using lumora::test::LogCapture;

class NoHardwareDevice : public ::testing::Environment {
public:
    void SetUp() override { ffmpeg_dxva2::SetDevicePath("/nonexistent/renderD128"); }
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new NoHardwareDevice);

// Twelve pictures of a codec ("h264", "h265", "mjpeg") at a size: FFmpeg's own decode of the file
// ffmpeg encoded, in a pixel format, and the file's frames for the decoder.
struct TwelvePictures {
    int codec = DxvaDecoder::kCodecH264;
    std::vector<std::vector<uint8_t>> reference;
    std::vector<std::vector<char>> units;
};

// Fails the test when the file, its decode or its units are not twelve pictures.
void makeTwelve(const char* codecName, int width, int height, const char* pixelFormat, TwelvePictures* out)
{
    const std::string fixture = EncodedFixture(codecName, width, height, 12);
    ASSERT_FALSE(fixture.empty());
    const std::string name = codecName;
    out->codec = name == "h265" ? DxvaDecoder::kCodecH265 : name == "mjpeg" ? DxvaDecoder::kCodecMjpeg : DxvaDecoder::kCodecH264;
    out->reference = ReferenceDecode(fixture, pixelFormat, width, height);
    ASSERT_EQ(out->reference.size(), 12u);
    out->units = videotest::FixtureFrames(name, ReadFile(fixture));
    ASSERT_EQ(out->units.size(), 12u);
}

// Hands the decoder the access units of ffmpeg's file of twelve pictures, each with the pts.
void decodeTwelve(DxvaDecoder& decoder, const char* codecName, int width, int height, uint64_t pts = 1)
{
    for (auto& unit : videotest::FixtureFrames(codecName, ReadFile(EncodedFixture(codecName, width, height, 12))))
        decoder.DecoderFrame(pts, unit);
}

// The surface's pictures are planar and, byte for byte, the reference's planes.
void expectPlanesOf(const std::vector<videotest::RecordedPicture>& pictures, const std::vector<std::vector<uint8_t>>& reference)
{
    ASSERT_EQ(pictures.size(), reference.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(pictures[i].format, platform::PictureFormat::Yuv420p) << "picture " << i;
        EXPECT_TRUE(pictures[i].pixels == reference[i]) << "picture " << i;
    }
}

struct StreamCase {
    const char* name;
    const char* codec;
    int width;
    int height;
};

class DecodeAgainstFfmpeg : public ::testing::TestWithParam<StreamCase> {};

// With the hardware flag the Direct3D displayer takes planar pictures: they are FFmpeg's
// decoded planes, byte for byte.
TEST_P(DecodeAgainstFfmpeg, PlanarPicturesEqualFfmpegsDecode)
{
    const StreamCase c = GetParam();
    TwelvePictures twelve;
    ASSERT_NO_FATAL_FAILURE(makeTwelve(c.codec, c.width, c.height, "yuv420p", &twelve));
    ScopedSurface window;
    DxvaDecoder decoder;
    ASSERT_EQ(decoder.InitDecoder(window.handle(), c.width, c.height, true, twelve.codec), 0);
    uint64_t pts = 1000;
    for (auto& unit : twelve.units)
        EXPECT_EQ(decoder.DecoderFrame(pts += 40000, unit), 0);
    EXPECT_EQ(decoder.lastPts(), pts);
    const auto pictures = window.surface().pictures();
    ASSERT_NO_FATAL_FAILURE(expectPlanesOf(pictures, twelve.reference));
    for (size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(pictures[i].width, c.width);
        EXPECT_EQ(pictures[i].height, c.height);
    }
}

// Decodes the case's twelve pictures into `window` without the hardware flag (the GDI displayer).
void decodeWithoutHardware(const StreamCase& c, const TwelvePictures& twelve, ScopedSurface& window, DxvaDecoder& decoder)
{
    ASSERT_EQ(decoder.InitDecoder(window.handle(), c.width, c.height, false, twelve.codec), 0);
    for (const auto& unit : twelve.units)
        decoder.DecoderFrame(1, unit.data(), unit.size());
}

// Without it the GDI displayer takes BGR24 for a surface that takes no YUV, converted from the
// same planes.
TEST_P(DecodeAgainstFfmpeg, BgrPicturesMatchFfmpegsConversion)
{
    const StreamCase c = GetParam();
    TwelvePictures twelve;
    ASSERT_NO_FATAL_FAILURE(makeTwelve(c.codec, c.width, c.height, "bgr24", &twelve));
    const auto& reference = twelve.reference;
    ScopedSurface window(false);
    DxvaDecoder decoder;
    ASSERT_NO_FATAL_FAILURE(decodeWithoutHardware(c, twelve, window, decoder));
    const auto pictures = window.surface().pictures();
    ASSERT_EQ(pictures.size(), reference.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(pictures[i].format, platform::PictureFormat::Bgr24);
        EXPECT_LT(videotest::MeanDifference(pictures[i].pixels, reference[i]), 3.0) << "picture " << i;
    }
}

// Without it, on a surface that takes YUV, the GDI displayer hands on the same planes, which show
// as the BGR24 pictures it used to draw.
TEST_P(DecodeAgainstFfmpeg, SoftwarePlanarPicturesShowAsFfmpegsConversion)
{
    const StreamCase c = GetParam();
    TwelvePictures twelve;
    ASSERT_NO_FATAL_FAILURE(makeTwelve(c.codec, c.width, c.height, "yuv420p", &twelve));
    const auto reference = ReferenceDecode(EncodedFixture(c.codec, c.width, c.height, 12), "bgr24", c.width, c.height);
    ASSERT_EQ(reference.size(), 12u);
    ScopedSurface window;
    DxvaDecoder decoder;
    ASSERT_NO_FATAL_FAILURE(decodeWithoutHardware(c, twelve, window, decoder));
    EXPECT_FALSE(decoder.usesDirect3D());
    const auto pictures = window.surface().pictures();
    ASSERT_NO_FATAL_FAILURE(expectPlanesOf(pictures, twelve.reference));
    for (size_t i = 0; i < pictures.size(); ++i) {
        std::vector<uint8_t> bgr;
        platform::PictureToBgr(pictures[i].format, pictures[i].pixels.data(), c.width, c.height, bgr);
        EXPECT_LT(videotest::MeanDifference(bgr, reference[i]), 3.0) << "picture " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, DecodeAgainstFfmpeg,
                         ::testing::Values(StreamCase{"H264_320x240", "h264", 320, 240},
                                           StreamCase{"H264_1280x720", "h264", 1280, 720},
                                           StreamCase{"H265_640x360", "h265", 640, 360},
                                           StreamCase{"Mjpeg_640x360", "mjpeg", 640, 360}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

struct DrawCase {
    const char* name;
    const char* codec;
    int width;
    int height;
    bool direct; // decoded straight into the planar layout, drawn without a copy
};

class DirectDrawing : public ::testing::TestWithParam<DrawCase> {};

// Pictures that FFmpeg can decode straight into the displayer's planar layout reach the surface
// from the decoder's own buffers, which it goes on using as references; the others (cropped, or
// rows FFmpeg must pad) are copied. Either way every picture is FFmpeg's decode, byte for byte,
// and a snapshot is the picture it was asked for.
TEST_P(DirectDrawing, PicturesEqualFfmpegsDecodeWithOrWithoutACopy)
{
    const DrawCase c = GetParam();
    TwelvePictures twelve;
    ASSERT_NO_FATAL_FAILURE(makeTwelve(c.codec, c.width, c.height, "yuv420p", &twelve));
    const auto& reference = twelve.reference;
    const auto& units = twelve.units;
    ScopedSurface window;
    DxvaDecoder decoder;
    ASSERT_EQ(decoder.InitDecoder(window.handle(), c.width, c.height, true, twelve.codec), 0);
    const std::string dir = ::testing::TempDir() + "direct-" + std::to_string(::getpid()) + "-" + c.name;
    std::filesystem::create_directories(dir);
    int snapResult = -5;
    for (size_t i = 0; i < units.size(); ++i) {
        if (i == 7)
            decoder.SetSnapshot(dir + "/p7.bmp", [&](int, int r, std::string, std::string, char*, int) { snapResult = r; });
        std::vector<char> unit = units[i];
        EXPECT_EQ(decoder.DecoderFrame(40000u * (i + 1), unit), 0);
    }
    EXPECT_EQ(decoder.directPictures(), c.direct ? 12 : 0);
    const auto pictures = window.surface().pictures();
    ASSERT_NO_FATAL_FAILURE(expectPlanesOf(pictures, reference));
    for (size_t i = 0; i < pictures.size(); ++i) {
        // A surface may keep a direct picture instead of copying it: the decoder, decoding on
        // from it, never writes it again.
        EXPECT_EQ(pictures[i].keep != nullptr, c.direct) << "picture " << i;
        if (pictures[i].kept) {
            EXPECT_TRUE(std::equal(reference[i].begin(), reference[i].end(), pictures[i].kept)) << "picture " << i;
        }
    }
    EXPECT_EQ(snapResult, 0);
    std::vector<uint8_t> bgr;
    platform::PictureToBgr(platform::PictureFormat::Yuv420p, reference[7].data(), c.width, c.height, bgr);
    const std::vector<char> bmp = ReadFile(dir + "/p7.bmp");
    ASSERT_EQ(bmp.size(), bgr.size() + 54u);
    EXPECT_TRUE(std::equal(bgr.begin(), bgr.end(), reinterpret_cast<const uint8_t*>(bmp.data()) + 54));
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DirectDrawing,
                         ::testing::Values(DrawCase{"H264_1280x720", "h264", 1280, 720, true},
                                           DrawCase{"H264_640x480", "h264", 640, 480, true},
                                           DrawCase{"H265_1280x720", "h265", 1280, 720, true},
                                           DrawCase{"H265_640x360_Cropped", "h265", 640, 360, false},
                                           DrawCase{"H264_1920x1080_Cropped", "h264", 1920, 1080, false},
                                           DrawCase{"H264_352x288_PaddedRows", "h264", 352, 288, false}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A picture larger than the one before replaces the buffers the decoder draws from; the pictures
// before and after the change are both FFmpeg's.
TEST(DirectDrawingSizes, BuffersFollowTheStreamsSize)
{
    const std::string small = EncodedFixture("h264", 640, 480, 12);
    const std::string large = EncodedFixture("h264", 1280, 720, 12);
    ASSERT_FALSE(small.empty());
    ASSERT_FALSE(large.empty());
    const auto smallReference = ReferenceDecode(small, "yuv420p", 640, 480);
    const auto largeReference = ReferenceDecode(large, "yuv420p", 1280, 720);
    ScopedSurface window;
    DxvaDecoder decoder;
    ASSERT_EQ(decoder.InitDecoder(window.handle(), 640, 480, true, DxvaDecoder::kCodecH264), 0);
    decodeTwelve(decoder, "h264", 640, 480, 1);
    decodeTwelve(decoder, "h264", 1280, 720, 2);
    EXPECT_EQ(decoder.directPictures(), 24);
    const auto pictures = window.surface().pictures();
    ASSERT_EQ(pictures.size(), 24u);
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_TRUE(pictures[i].pixels == smallReference[i]) << "picture " << i;
        EXPECT_TRUE(pictures[12 + i].pixels == largeReference[i]) << "picture " << 12 + i;
    }
}

TEST(HardwareDecoding, WithoutADeviceFallsBackToSoftwareAndSaysSo)
{
    LogCapture log;
    ScopedSurface window;
    DxvaDecoder decoder;
    ASSERT_EQ(decoder.InitDecoder(window.handle(), 320, 240, true, DxvaDecoder::kCodecH264), 0);
    EXPECT_FALSE(decoder.usesHardware());
    EXPECT_TRUE(log.contains("error init dxva decode"));
    decodeTwelve(decoder, "h264", 320, 240);
    EXPECT_EQ(window.surface().count(), 12u);
    EXPECT_TRUE(decoder.usesDirect3D());
}

TEST(HardwareDecoding, SoftwareRequestUsesTheGdiDisplayerAndLogsIt)
{
    LogCapture log;
    ScopedSurface window;
    DxvaDecoder decoder;
    ASSERT_EQ(decoder.InitDecoder(window.handle(), 320, 240, false, DxvaDecoder::kCodecH264), 0);
    EXPECT_FALSE(log.contains("error init dxva decode"));
    auto units = SplitAccessUnits(ReadFile(EncodedFixture("h264", 320, 240, 12)), false);
    decoder.DecoderFrame(1, units[0]);
    EXPECT_NE(dynamic_cast<CWndDisplay*>(decoder.displayer()), nullptr);
    EXPECT_EQ(decoder.displayer()->GetPixelLayout(), DisplayerBase::kLayoutPlanar) << "the surface takes YUV";
    // The window displayer is how this platform draws: said once, as information, whatever
    // number of pictures and decoders follow.
    ScopedSurface second;
    DxvaDecoder another;
    ASSERT_EQ(another.InitDecoder(second.handle(), 320, 240, false, DxvaDecoder::kCodecH264), 0);
    another.DecoderFrame(1, units[0]);
    EXPECT_EQ(log.levelsOf("pictures are drawn by the window displayer"), std::vector<netlog::Level>{netlog::Level::Info});
    EXPECT_FALSE(log.contains("DXRender"));
}

TEST(HardwareDecoding, SurfaceWithoutYuvTurnsTheDecoderToGdiForGood)
{
    ScopedSurface window(false);
    DxvaDecoder decoder;
    ASSERT_EQ(decoder.InitDecoder(window.handle(), 320, 240, true, DxvaDecoder::kCodecH264), 0);
    decodeTwelve(decoder, "h264", 320, 240);
    EXPECT_FALSE(decoder.usesDirect3D());
    ASSERT_EQ(window.surface().count(), 12u);
    EXPECT_EQ(window.surface().last().format, platform::PictureFormat::Bgr24);
}

TEST(DecoderSetUp, SizesNoCameraSendsAreRefused)
{
    DxvaDecoder decoder;
    EXPECT_EQ(decoder.InitDecoder(1, -1, 720, false, 0), -1);
    EXPECT_EQ(decoder.InitDecoder(1, 1280, 100000, false, 0), -1);
    EXPECT_EQ(decoder.InitDecoder(1, 0, 0, false, 0), 0) << "a reply without a size leaves it to the stream";
}

// Codec 2 is Motion JPEG: its JPEG pictures are shown, and H.264 bytes handed to it are not.
TEST(DecoderSetUp, MjpegIsDecodedAsJpegPictures)
{
    ScopedSurface window;
    DxvaDecoder decoder;
    ASSERT_EQ(decoder.InitDecoder(window.handle(), 320, 240, false, DxvaDecoder::kCodecMjpeg), 0);
    decodeTwelve(decoder, "h264", 320, 240);
    EXPECT_EQ(window.surface().count(), 0u);
    decodeTwelve(decoder, "mjpeg", 320, 240);
    EXPECT_EQ(window.surface().count(), 12u);
}

// A 1280x720 stream announced as 320x240 (and as 0x0): drawn whole at its real size.
TEST(DecoderSetUp, PictureLargerThanAnnouncedSetsTheDecoderUpAgain)
{
    for (int announced : {320, 0}) {
        ScopedSurface window;
        DxvaDecoder decoder;
        ASSERT_EQ(decoder.InitDecoder(window.handle(), announced, announced * 3 / 4, false, 0), 0);
        decodeTwelve(decoder, "h264", 1280, 720);
        ASSERT_EQ(window.surface().count(), 12u);
        EXPECT_EQ(window.surface().last().width, 1280);
        EXPECT_EQ(window.surface().last().height, 720);
        EXPECT_GE(decoder.alignedWidth(), 1280);
        EXPECT_GE(decoder.alignedHeight(), 720);
    }
}

TEST(DecoderFrames, EmptyFrameIsRefusedAndGarbageReportedAsAFailure)
{
    ScopedSurface window;
    DxvaDecoder decoder;
    ASSERT_EQ(decoder.InitDecoder(window.handle(), 320, 240, false, 0), 0);
    std::vector<char> empty;
    EXPECT_EQ(decoder.DecoderFrame(1, empty), -1);
    EXPECT_EQ(decoder.DecodeBuffer(1, nullptr, 0), -1);
    DxvaDecoder unset;
    std::vector<char> frame(100, 1);
    EXPECT_LT(unset.DecoderFrame(1, frame), 0) << "a decoder that was never set up";
    EXPECT_EQ(window.surface().count(), 0u);
}

TEST(DecoderFrames, LocalPlaybackFramesAreDrawnWithoutTouchingThePts)
{
    ScopedSurface window;
    DxvaDecoder decoder;
    ASSERT_EQ(decoder.InitDecoder(window.handle(), 320, 240, true, 0), 0);
    for (auto& unit : SplitAccessUnits(ReadFile(EncodedFixture("h264", 320, 240, 12)), false))
        EXPECT_EQ(decoder.DecodeBuffer(99, reinterpret_cast<const uint8_t*>(unit.data()), static_cast<int>(unit.size())), 0);
    EXPECT_EQ(decoder.lastPts(), 0u);
    EXPECT_EQ(window.surface().count(), 12u);
}

// A decoder on either displayer (true: Direct3D, false: GDI) and twelve pictures to decode.
class Snapshot : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(decoder.InitDecoder(window.handle(), 320, 240, GetParam(), 0), 0);
        units = SplitAccessUnits(ReadFile(EncodedFixture("h264", 320, 240, 12)), false);
    }

    // An empty folder of this test's own.
    std::string folder(const char* name) const
    {
        const std::string dir =
            ::testing::TempDir() + name + "-" + std::to_string(::getpid()) + (GetParam() ? "-d3d" : "-gdi");
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        return dir;
    }

    ScopedSurface window;
    DxvaDecoder decoder;
    std::vector<std::vector<char>> units;
};

// The next picture is written as a top-down 24-bit BMP (through either displayer), the callback
// runs once with the path, and a second request while one is pending is answered with a failure.
TEST_P(Snapshot, NextPictureBecomesABmpFile)
{
    decoder.DecoderFrame(1, units[0]);
    const std::string dir = folder("snap");
    int calls = 0;
    std::string reported;
    int result = -5;
    decoder.SetSnapshot(dir + "/a.bmp", [&](int, int r, std::string text, std::string, char*, int) {
        ++calls;
        reported = text;
        result = r;
    });
    int refused = 0;
    EXPECT_FALSE(decoder.SetSnapshot(dir + "/b.bmp", [&](int, int, std::string, std::string, char*, int) { ++refused; }));
    decoder.DecoderFrame(2, units[1]);
    decoder.DecoderFrame(3, units[2]);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(refused, 0); // the refusal is the caller's to answer
    EXPECT_EQ(result, 0);
    EXPECT_EQ(reported, dir + "/a.bmp");
    EXPECT_FALSE(std::filesystem::exists(dir + "/b.bmp"));
    const std::vector<char> bmp = ReadFile(dir + "/a.bmp");
    ASSERT_EQ(bmp.size(), 320u * 240u * 3u + 54u);
    auto u32 = [&](size_t at) {
        return uint32_t(uint8_t(bmp[at])) | uint32_t(uint8_t(bmp[at + 1])) << 8 | uint32_t(uint8_t(bmp[at + 2])) << 16 |
               uint32_t(uint8_t(bmp[at + 3])) << 24;
    };
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(u32(2), 320u * 240u * 3u + 54u);
    EXPECT_EQ(u32(10), 54u);
    EXPECT_EQ(u32(14), 40u);
    EXPECT_EQ(u32(18), 320u);
    EXPECT_EQ(static_cast<int32_t>(u32(22)), -240);
    EXPECT_EQ(u32(26), 1u | (24u << 16));
    EXPECT_EQ(u32(30), 0u);
    EXPECT_EQ(u32(34), 320u * 240u * 3u);
    EXPECT_EQ(u32(38), 100u);
    EXPECT_EQ(u32(42), 100u);
    // The pixels are the second picture as the surface got it (converted when planar).
    const auto pictures = window.surface().pictures();
    ASSERT_GE(pictures.size(), 2u);
    std::vector<uint8_t> bgr;
    platform::PictureToBgr(pictures[1].format, pictures[1].pixels.data(), 320, 240, bgr);
    EXPECT_TRUE(std::equal(bgr.begin(), bgr.end(), reinterpret_cast<const uint8_t*>(bmp.data()) + 54));
    std::filesystem::remove_all(dir);
}

// A snapshot never replaces a file: a taken name gets "-1", "-2" before its extension, and each
// request is told its own file.
TEST_P(Snapshot, TakenNameGetsASuffixAndTheEarlierFileStays)
{
    const std::string dir = folder("snap-taken");
    const std::string earlier = "an earlier picture";
    std::ofstream(dir + "/p.bmp", std::ios::binary) << earlier;
    std::vector<std::pair<int, std::string>> answers;
    size_t next = 0;
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(decoder.SetSnapshot(dir + "/p.bmp", [&](int, int r, std::string text, std::string, char*, int) {
            answers.emplace_back(r, text);
        }));
        for (; answers.size() == i && next < units.size(); ++next)
            decoder.DecoderFrame(next + 1, units[next]);
    }
    const std::vector<std::pair<int, std::string>> expected{
        {0, dir + "/p-1.bmp"}, {0, dir + "/p-2.bmp"}, {0, dir + "/p-3.bmp"}};
    EXPECT_EQ(answers, expected);
    for (const auto& [result, path] : expected)
        EXPECT_EQ(std::filesystem::file_size(path), 320u * 240u * 3u + 54u) << path;
    const std::vector<char> kept = ReadFile(dir + "/p.bmp");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), earlier);
    std::filesystem::remove_all(dir);
}

// A decoder that goes with a snapshot still pending answers it with a failure.
TEST(SnapshotFile, DecoderFreedWithARequestPendingAnswersAFailure)
{
    ScopedSurface window;
    int calls = 0;
    int result = 0;
    {
        DxvaDecoder decoder;
        ASSERT_EQ(decoder.InitDecoder(window.handle(), 320, 240, false, 0), 0);
        ASSERT_TRUE(decoder.SetSnapshot(::testing::TempDir() + "never.bmp",
                                        [&](int, int r, std::string, std::string, char*, int) {
                                            ++calls;
                                            result = r;
                                        }));
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(result, -1);
}

INSTANTIATE_TEST_SUITE_P(Displayers, Snapshot, ::testing::Values(false, true),
                         [](const auto& testInfo) { return testInfo.param ? std::string("Direct3D") : std::string("Gdi"); });

TEST(SnapshotFile, UnwritablePathIsReportedAsAFailure)
{
    ScopedSurface window;
    DxvaDecoder decoder;
    ASSERT_EQ(decoder.InitDecoder(window.handle(), 320, 240, false, 0), 0);
    int result = 0;
    decoder.SetSnapshot("/nonexistent-dir/x.bmp", [&](int, int r, std::string, std::string, char*, int) { result = r; });
    decodeTwelve(decoder, "h264", 320, 240);
    EXPECT_EQ(result, -1);
}

// A surface that takes rows as they are decoded: it copies each row as it hears of it, and at
// present() notes what it got. Rows given ahead must have come top to bottom from row 0, for the
// presented picture's own pixels, size, view and turn, and be the presented rows byte for byte.
class RowsSurface : public platform::VideoSurface {
public:
    struct Presented {
        bool rowsGivenAhead = false;
        bool allRowsCame = false;     // every row, in order, of these pixels, shown this way
        bool rowsAreFinal = false;    // the rows copied as they came equal the presented ones
        size_t rowCalls = 0;          // presentRows calls for this picture
    };

    explicit RowsSurface(bool wantRows = true) : m_wantRows(wantRows) {}

    bool presentRows(const platform::SurfacePicture& picture, int top, int count) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_rowCalls;
        if (top == 0) {
            m_rows = picture;
            m_rowsInOrder = true;
            m_rowsCame = 0;
            m_copy.assign(platform::PictureBytes(picture.format, picture.width, picture.height), 0);
        }
        const bool same = picture.pixels == m_rows.pixels && picture.width == m_rows.width &&
                          picture.height == m_rows.height && picture.view == m_rows.view &&
                          picture.rotation == m_rows.rotation && picture.format == platform::PictureFormat::Yuv420p;
        if (!same || top != m_rowsCame || count <= 0 || top + count > picture.height) {
            m_rowsInOrder = false;
            return m_wantRows;
        }
        const size_t w = size_t(picture.width);
        const size_t luma = w * size_t(picture.height);
        const size_t chroma = luma / 4;
        std::copy_n(picture.pixels + size_t(top) * w, size_t(count) * w, m_copy.begin() + ptrdiff_t(size_t(top) * w));
        for (size_t plane = 0; plane < 2; ++plane) {
            const size_t from = luma + plane * chroma + size_t(top / 2) * (w / 2);
            const size_t to = luma + plane * chroma + size_t((top + count) / 2) * (w / 2);
            std::copy(picture.pixels + from, picture.pixels + to, m_copy.begin() + ptrdiff_t(from));
        }
        m_rowsCame = top + count;
        return m_wantRows;
    }

    void present(const platform::SurfacePicture& picture) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Presented p;
        p.rowsGivenAhead = picture.rowsGivenAhead;
        p.allRowsCame = m_rowsInOrder && m_rowsCame == picture.height && m_rows.pixels == picture.pixels &&
                        m_rows.view == picture.view && m_rows.rotation == picture.rotation;
        p.rowsAreFinal = p.allRowsCame && std::equal(m_copy.begin(), m_copy.end(), picture.pixels);
        p.rowCalls = m_rowCalls;
        m_presented.push_back(p);
        m_rowCalls = 0;
        m_rowsInOrder = false;
        m_rows = {};
    }

    std::vector<Presented> presented() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_presented;
    }

private:
    const bool m_wantRows;
    mutable std::mutex m_mutex;
    platform::SurfacePicture m_rows;
    bool m_rowsInOrder = false;
    int m_rowsCame = 0;
    size_t m_rowCalls = 0;
    std::vector<uint8_t> m_copy;
    std::vector<Presented> m_presented;
};

// Registers a RowsSurface under a fresh handle for the life of the object.
class ScopedRowsSurface {
public:
    explicit ScopedRowsSurface(bool wantRows = true) : m_surface(std::make_shared<RowsSurface>(wantRows))
    {
        platform::RegisterVideoSurface(kHandle, m_surface);
    }
    ~ScopedRowsSurface() { platform::UnregisterVideoSurface(kHandle); }
    int handle() const { return kHandle; }
    RowsSurface& surface() { return *m_surface; }

private:
    static constexpr int kHandle = 0x5107;
    std::shared_ptr<RowsSurface> m_surface;
};

// Every picture the decoder says came ahead did, whole and final.
void expectRowsAheadTrue(const std::vector<RowsSurface::Presented>& presented)
{
    for (size_t i = 0; i < presented.size(); ++i)
        if (presented[i].rowsGivenAhead) {
            EXPECT_TRUE(presented[i].allRowsCame) << "picture " << i;
            EXPECT_TRUE(presented[i].rowsAreFinal) << "picture " << i;
        }
}

struct RowsCase {
    const char* name;
    const char* codec;
    bool direct3d;  // the Direct3D displayer, else GDI
    int rotation;
    int expectedAhead; // pictures of the twelve whose rows came ahead
};

class RowsAhead : public ::testing::TestWithParam<RowsCase> {};

// H.264 pictures reach the surface row by row as they are decoded, through either displayer and
// with the pane's turn; the first one only whole, as its displayer is set up once it is decoded.
// H.265 pictures come whole.
TEST_P(RowsAhead, DecodedRowsAreFinalAndThePresentedPictures)
{
    const RowsCase c = GetParam();
    TwelvePictures twelve;
    ASSERT_NO_FATAL_FAILURE(makeTwelve(c.codec, 1280, 720, "yuv420p", &twelve));
    ScopedRowsSurface window;
    DxvaDecoder decoder;
    ASSERT_EQ(decoder.InitDecoder(window.handle(), 1280, 720, c.direct3d, twelve.codec), 0);
    decoder.RotateImage(c.rotation);
    for (size_t i = 0; i < twelve.units.size(); ++i)
        EXPECT_EQ(decoder.DecoderFrame(40000u * (i + 1), twelve.units[i]), 0);
    const auto presented = window.surface().presented();
    ASSERT_EQ(presented.size(), 12u);
    expectRowsAheadTrue(presented);
    EXPECT_EQ(std::count_if(presented.begin(), presented.end(), [](const auto& p) { return p.rowsGivenAhead; }),
              c.expectedAhead);
}

INSTANTIATE_TEST_SUITE_P(Streams, RowsAhead,
                         ::testing::Values(RowsCase{"H264Gdi", "h264", false, 0, 11},
                                           RowsCase{"H264Direct3D", "h264", true, 0, 11},
                                           RowsCase{"H264GdiTurned", "h264", false, 90, 11},
                                           RowsCase{"H264Direct3DTurned", "h264", true, 270, 11},
                                           RowsCase{"H265", "h265", true, 0, 0}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A picture whose slices arrive damaged is concealed by the decoder after its rows went out: it
// comes whole, and the pictures after it still come ahead only where their rows are final.
TEST(RowsAheadErrors, DamagedPicturesComeWhole)
{
    TwelvePictures twelve;
    ASSERT_NO_FATAL_FAILURE(makeTwelve("h264", 1280, 720, "yuv420p", &twelve));
    ScopedRowsSurface window;
    DxvaDecoder decoder;
    ASSERT_EQ(decoder.InitDecoder(window.handle(), 1280, 720, false, twelve.codec), 0);
    std::vector<size_t> damaged;
    for (size_t i = 0; i < twelve.units.size(); ++i) {
        std::vector<char> unit = twelve.units[i];
        if (i == 4 || i == 8) {
            // Past the slice header, well inside the picture's data.
            for (size_t k = unit.size() / 2; k < unit.size() / 2 + 64 && k < unit.size(); ++k)
                unit[k] = char(unit[k] ^ 0x5a);
            damaged.push_back(i);
        }
        decoder.DecoderFrame(40000u * (i + 1), unit);
    }
    const auto presented = window.surface().presented();
    ASSERT_GE(presented.size(), 10u);
    expectRowsAheadTrue(presented);
    for (size_t i : damaged) {
        if (i < presented.size()) {
            EXPECT_FALSE(presented[i].rowsGivenAhead) << "picture " << i;
        }
    }
}

// A surface that wants no rows is asked once per picture; decoders that decode on several threads
// give no rows at all.
TEST(RowsAheadRefused, SurfaceThatWantsNoneIsAskedOncePerPicture)
{
    ScopedRowsSurface window(false);
    DxvaDecoder decoder;
    ASSERT_EQ(decoder.InitDecoder(window.handle(), 640, 480, false, DxvaDecoder::kCodecH264), 0);
    decodeTwelve(decoder, "h264", 640, 480);
    const auto presented = window.surface().presented();
    ASSERT_EQ(presented.size(), 12u);
    for (size_t i = 0; i < presented.size(); ++i) {
        EXPECT_FALSE(presented[i].rowsGivenAhead) << "picture " << i;
        EXPECT_LE(presented[i].rowCalls, 1u) << "picture " << i;
    }
}

TEST(RowsAheadRefused, ThreadedDecoderGivesNoRows)
{
    DxvaDecoder::SetThreadCount(2);
    ScopedRowsSurface window;
    DxvaDecoder decoder;
    ASSERT_EQ(decoder.InitDecoder(window.handle(), 640, 480, false, DxvaDecoder::kCodecH264), 0);
    DxvaDecoder::SetThreadCount(1);
    decodeTwelve(decoder, "h264", 640, 480);
    const auto presented = window.surface().presented();
    EXPECT_GE(presented.size(), 10u); // frame threads hold a picture or two back
    for (const auto& p : presented) {
        EXPECT_FALSE(p.rowsGivenAhead);
        EXPECT_EQ(p.rowCalls, 0u);
    }
}

} // namespace
