// The displayers on small hand-made pictures: zoom and pan limits, quarter turns, overlays and
// what reaches the surface.
#include "BitmapFile.h"
#include "CWndDisplay.h"
#include "DxRenderDisplay.h"

#include "VideoTestSupport.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using platform::PictureRect;
using videotest::ScopedSurface;

struct ZoomStep {
    float scale;
    int dx;
    int dy;
};

// Sets the displayer up for a planar 640x480 picture on the window, then zooms it step by step.
template <class Display>
void zoomSteps(Display& display, ScopedSurface& window, const std::vector<ZoomStep>& steps)
{
    // The ASSERT inside this helper only ends the helper itself, so each caller wraps the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test when Init fails.
    ASSERT_EQ(display.Init(window.handle(), 640, 480, DisplayerBase::kFormatPlanar), 0);
    for (const ZoomStep& s : steps)
        display.SetZoom(s.scale, s.dx, s.dy);
}

// The expected view is in picture pixels; enabled is the expected zoomEnabled() after all steps.
struct GdiZoomCase {
    const char* name;
    std::vector<ZoomStep> steps;
    bool enabled;
    PictureRect view;
};

class GdiZoom : public ::testing::TestWithParam<GdiZoomCase> {};

// A 640x480 picture; the view is the part stretched over the surface while zoom is on.
TEST_P(GdiZoom, ViewFollowsTheSteps)
{
    const GdiZoomCase& c = GetParam();
    ScopedSurface window;
    CWndDisplay display;
    ASSERT_NO_FATAL_FAILURE(zoomSteps(display, window, c.steps));
    EXPECT_EQ(display.zoomEnabled(), c.enabled);
    EXPECT_EQ(display.view(), c.view);
    std::vector<uint8_t> picture(640 * 480 * 3, 9);
    ASSERT_EQ(display.Display(picture.data()), 0);
    // While zoom is off the surface should get the whole 640x480 picture, even when the displayer
    // still holds a smaller view (as in OffKeepsTheView).
    const PictureRect shown = c.enabled ? c.view : PictureRect{0, 0, 640, 480};
    EXPECT_EQ(window.surface().last().view, shown);
}

// In the steps, scale 1 turns zoom on, 0 turns it off, -1 pans by (dx, dy), and other scales zoom
// about the centre. Twice: 640/2 = 320 wide, left (640-320)/2 = 160, top (480-240)/2 = 120. Pans
// are limited to 10 across and 5 down per step, so (-50, 50) moves the view by (-10, +5), from
// (160,120) to (150,125). Three (10, 5) steps add 30 and 15, from (160,120) to (190,135).
INSTANTIATE_TEST_SUITE_P(
    Steps, GdiZoom,
    ::testing::Values(
        GdiZoomCase{"Off", {}, false, {0, 0, 640, 480}},
        GdiZoomCase{"OnShowsWhole", {{1, 0, 0}}, true, {0, 0, 640, 480}},
        GdiZoomCase{"ZoomWithoutOnIsIgnored", {{2, 0, 0}}, false, {0, 0, 640, 480}},
        GdiZoomCase{"TwiceAboutTheCentre", {{1, 0, 0}, {2, 0, 0}}, true, {160, 120, 320, 240}},
        GdiZoomCase{"PanByThree", {{1, 0, 0}, {2, 0, 0}, {-1, -3, 0}}, true, {157, 120, 320, 240}},
        GdiZoomCase{"PanClampedToTenAndFive", {{1, 0, 0}, {2, 0, 0}, {-1, -50, 50}}, true, {150, 125, 320, 240}},
        GdiZoomCase{"PanStopsAtTheEdge", {{1, 0, 0}, {2, 0, 0}, {-1, 10, 5}, {-1, 10, 5}, {-1, 10, 5}}, true, {190, 135, 320, 240}},
        GdiZoomCase{"FiveTimesIsRefused", {{1, 0, 0}, {5, 0, 0}}, true, {0, 0, 640, 480}},
        GdiZoomCase{"BelowOneShowsWhole", {{1, 0, 0}, {2, 0, 0}, {0.5f, 0, 0}}, true, {0, 0, 640, 480}},
        GdiZoomCase{"OffKeepsTheView", {{1, 0, 0}, {2, 0, 0}, {0, 0, 0}}, false, {160, 120, 320, 240}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

struct D3dZoomCase {
    const char* name;
    std::vector<ZoomStep> steps;
    // The picture scaled into window coordinates; it may start left of or above the window.
    PictureRect rect; // drawing rectangle
    PictureRect view; // part of the picture shown
};

class D3dZoom : public ::testing::TestWithParam<D3dZoomCase> {};

TEST_P(D3dZoom, DrawingRectangleFollowsTheSteps)
{
    const D3dZoomCase& c = GetParam();
    ScopedSurface window;
    DxRenderDisplay display;
    ASSERT_NO_FATAL_FAILURE(zoomSteps(display, window, c.steps));
    EXPECT_EQ(display.zoomRect(), c.rect);
    // 640*480*3/2 bytes is a YUV 4:2:0 frame: a full luma plane plus two quarter-size chroma
    // planes.
    std::vector<uint8_t> picture(640 * 480 * 3 / 2, 16);
    ASSERT_EQ(display.Display(picture.data()), 0);
    EXPECT_EQ(window.surface().last().view, c.view);
    EXPECT_EQ(window.surface().last().format, platform::PictureFormat::Yuv420p);
}

// Twice: rect 1280x960 centred on 640x480, so left -(1280-640)/2 = -320. A scale of 8 is cut to 3:
// 1920 wide, left -640, view 640/3 = 213 wide at 213. A pan moves the rect by at most (10, 5):
// -320-10 = -330 and -240+5 = -235. The view is the rect offset divided by the scale, truncated:
// 235/2 = 117. Unlike GDI, scale 0 also resets the rectangle.
INSTANTIATE_TEST_SUITE_P(
    Steps, D3dZoom,
    ::testing::Values(
        D3dZoomCase{"Whole", {}, {0, 0, 640, 480}, {0, 0, 640, 480}},
        D3dZoomCase{"Twice", {{1, 0, 0}, {2, 0, 0}}, {-320, -240, 1280, 960}, {160, 120, 320, 240}},
        D3dZoomCase{"AtMostThreeTimes", {{1, 0, 0}, {8, 0, 0}}, {-640, -480, 1920, 1440}, {213, 160, 213, 160}},
        D3dZoomCase{"UpToOnePointOTwoStaysWhole", {{1, 0, 0}, {1.02f, 0, 0}}, {0, 0, 640, 480}, {0, 0, 640, 480}},
        D3dZoomCase{"PanClamped", {{1, 0, 0}, {2, 0, 0}, {-1, -50, 50}}, {-330, -235, 1280, 960}, {165, 117, 320, 240}},
        D3dZoomCase{"PanKeepsTheWindowCovered", {{1, 0, 0}, {2, 0, 0}, {-1, 10, 5}}, {-310, -235, 1280, 960}, {155, 117, 320, 240}},
        D3dZoomCase{"PanOfTheWholePictureDoesNothing", {{-1, 10, 5}}, {0, 0, 640, 480}, {0, 0, 640, 480}},
        D3dZoomCase{"OffResets", {{1, 0, 0}, {2, 0, 0}, {0, 0, 0}}, {0, 0, 640, 480}, {0, 0, 640, 480}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A 3x2 BGR picture whose pixel (x, y) holds (x, y, 7).
std::vector<uint8_t> numbered(int w, int h)
{
    // Row-major with 3 bytes per pixel, so pixel (x, y) starts at byte (y*w + x)*3. The first two
    // bytes tell a test where a shown pixel came from; they wrap past 255.
    std::vector<uint8_t> p;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            p.push_back(static_cast<uint8_t>(x));
            p.push_back(static_cast<uint8_t>(y));
            p.push_back(7);
        }
    return p;
}

// width and height are the expected size of the turned picture.
struct TurnCase {
    int degrees;
    int width;
    int height;
    // Source (x, y) of the turned picture's first row, left to right.
    std::vector<std::pair<int, int>> firstRow;
};

class GdiRotation : public ::testing::TestWithParam<TurnCase> {};

// A surface that takes no YUV gets BGR24 pictures, turned by the displayer.
TEST_P(GdiRotation, PixelsAreTurnedClockwise)
{
    const TurnCase& c = GetParam();
    // false makes a surface that takes no YUV, which forces the displayer into the BGR24 path.
    ScopedSurface window(false);
    CWndDisplay display;
    display.Init(window.handle(), 3, 2, DisplayerBase::kFormatPlanar);
    ASSERT_EQ(display.GetPixelLayout(), DisplayerBase::kLayoutBgr24);
    display.SetRotation(c.degrees);
    const auto picture = numbered(3, 2);
    ASSERT_EQ(display.Display(picture.data()), 0);
    const auto shown = window.surface().last();
    EXPECT_EQ(shown.width, c.width);
    EXPECT_EQ(shown.height, c.height);
    EXPECT_EQ(shown.rotation, 0) << "the GDI displayer turns the pixels itself";
    for (size_t i = 0; i < c.firstRow.size(); ++i) {
        // Bytes 0 and 1 of each shown pixel are the source x and y written by numbered().
        EXPECT_EQ(shown.pixels[i * 3], c.firstRow[i].first) << "pixel " << i;
        EXPECT_EQ(shown.pixels[i * 3 + 1], c.firstRow[i].second) << "pixel " << i;
    }
}

// A clockwise 90 degree turn of 3x2 gives 2x3; its first row reads up the source's left column,
// (0,1) then (0,0). 270 reads down the right column, (2,0) then (2,1). 45 is not a quarter turn
// and is drawn as 0.
INSTANTIATE_TEST_SUITE_P(Degrees, GdiRotation,
                         ::testing::Values(TurnCase{0, 3, 2, {{0, 0}, {1, 0}, {2, 0}}},
                                           TurnCase{45, 3, 2, {{0, 0}, {1, 0}, {2, 0}}},
                                           TurnCase{90, 2, 3, {{0, 1}, {0, 0}}},
                                           TurnCase{180, 3, 2, {{2, 1}, {1, 1}, {0, 1}}},
                                           TurnCase{270, 2, 3, {{2, 0}, {2, 1}}}),
                         [](const auto& testInfo) { return "Deg" + std::to_string(testInfo.param.degrees); });

// A surface that takes YUV gets the planar picture untouched, its view in picture pixels and the
// turn left to it; odd sizes (which no decoder makes) still go as BGR24.
TEST(GdiPlanar, PictureGoesAsItIsWithTheTurnForTheSurface)
{
    ScopedSurface window;
    CWndDisplay display;
    ASSERT_EQ(display.Init(window.handle(), 640, 480, DisplayerBase::kFormatPlanar), 0);
    ASSERT_EQ(display.GetPixelLayout(), DisplayerBase::kLayoutPlanar);
    std::vector<uint8_t> picture(640 * 480 * 3 / 2);
    // Each byte differs from its neighbours, so any reordering or conversion fails the
    // whole-buffer comparison below.
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<uint8_t>(i * 7);
    display.SetZoom(1, 0, 0);
    display.SetZoom(2, 0, 0);
    // Each pair is the angle asked for and the rotation the surface should receive; 45 falls back
    // to 0.
    for (auto [degrees, expected] : std::vector<std::pair<int, int>>{{0, 0}, {90, 90}, {180, 180}, {270, 270}, {45, 0}}) {
        display.SetRotation(degrees);
        ASSERT_EQ(display.Display(picture.data()), 0);
        const auto shown = window.surface().last();
        EXPECT_EQ(shown.format, platform::PictureFormat::Yuv420p) << degrees;
        EXPECT_EQ(shown.width, 640);
        EXPECT_EQ(shown.height, 480);
        EXPECT_EQ(shown.rotation, expected) << degrees;
        // Zoom 2 about the centre, as in the GdiZoom cases, and the same for every angle.
        EXPECT_EQ(shown.view, (PictureRect{160, 120, 320, 240})) << degrees;
        EXPECT_TRUE(shown.pixels == picture) << degrees;
    }
    // The label text itself is not checked here.
    display.DisplayWithLabel(picture.data(), "ignored");
    EXPECT_EQ(window.surface().last().rotation, 0) << "a labelled picture is drawn whole and upright";
    EXPECT_EQ(window.surface().last().view, (PictureRect{0, 0, 640, 480}));

    // A 3x2 picture and an NV12 source both get BGR24 even though this surface takes YUV.
    CWndDisplay odd;
    ASSERT_EQ(odd.Init(window.handle(), 3, 2, DisplayerBase::kFormatPlanar), 0);
    EXPECT_EQ(odd.GetPixelLayout(), DisplayerBase::kLayoutBgr24);
    CWndDisplay nv12;
    ASSERT_EQ(nv12.Init(window.handle(), 640, 480, DisplayerBase::kFormatNv12), 0);
    EXPECT_EQ(nv12.GetPixelLayout(), DisplayerBase::kLayoutBgr24);
}

TEST(D3dRotation, TurnIsLeftToTheSurfaceAndOddAnglesDrawUpright)
{
    ScopedSurface window;
    DxRenderDisplay display;
    ASSERT_EQ(display.Init(window.handle(), 4, 2, DisplayerBase::kFormatPlanar), 0);
    // 12 bytes is a 4x2 4:2:0 frame: 8 luma plus 2 and 2 chroma. The return value of Display is
    // not checked, only what reaches the surface.
    std::vector<uint8_t> picture(12, 16);
    for (auto [degrees, expected] : std::vector<std::pair<int, int>>{{0, 0}, {90, 90}, {180, 180}, {270, 270}, {45, 0}}) {
        display.SetRotation(degrees);
        display.Display(picture.data());
        EXPECT_EQ(window.surface().last().rotation, expected) << degrees;
    }
}

class Overlays : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps parallel test processes from sharing one directory.
        m_dir = ::testing::TempDir() + "overlay-" + std::to_string(::getpid());
        std::filesystem::create_directories(m_dir);
        // 20x20 pixels of value 200, written as a real bitmap file for the overlay slots.
        std::vector<uint8_t> pixels(20 * 20 * 3, 200);
        ASSERT_TRUE(WriteBitmapFile(m_dir + "/icon.bmp", pixels.data(), 20, 20));
        // The temporary stream writes and closes at the end of the statement. The file has a .bmp
        // name but holds text, so loading it should give no overlay.
        std::ofstream(m_dir + "/text.bmp") << "not a bitmap";
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::string m_dir;
};

TEST_F(Overlays, GdiDrawsOnlyBitmapsInARowFromTheCorner)
{
    ScopedSurface window;
    CWndDisplay display;
    display.Init(window.handle(), 64, 48, DisplayerBase::kFormatPlanar);
    // The last argument is the overlay slot.
    display.LoadPicture((m_dir + "/icon.bmp").c_str(), 0, 0, 0, 0, 0);
    display.LoadPicture((m_dir + "/text.bmp").c_str(), 0, 0, 0, 0, 1);
    display.LoadPicture((m_dir + "/icon.bmp").c_str(), 0, 0, 0, 0, 2);
    display.LoadPicture((m_dir + "/icon.bmp").c_str(), 0, 0, 0, 0, 3);
    const auto picture = numbered(64, 48);
    display.Display(picture.data());
    auto overlays = window.surface().last().overlays;
    // Slot 1 held the text file and slot 3 shows nothing here, so only slots 0 and 2 reach the
    // surface.
    ASSERT_EQ(overlays.size(), 2u);
    EXPECT_EQ(overlays[0].index, 0);
    EXPECT_EQ(overlays[0].fromRight, 30);
    EXPECT_EQ(overlays[1].index, 2);
    // Slots are 30 apart from the right: slot 0 at 30, slot 2 at 30 + 2*30 = 90.
    EXPECT_EQ(overlays[1].fromRight, 90);
    EXPECT_EQ(overlays[1].fromBottom, 30);
    EXPECT_EQ(overlays[1].width, 20);
    EXPECT_FALSE(overlays[1].inPicture);
    ASSERT_TRUE(overlays[1].bitmap);
    // 20*20*3 pixel bytes (60 per row, already a multiple of 4) plus the 54-byte bitmap file and
    // info headers.
    EXPECT_EQ(overlays[1].bitmap->size(), 20u * 20u * 3u + 54u);
    // An empty path clears slot 0, leaving one overlay for the next plain Display.
    display.LoadPicture("", 0, 0, 0, 0, 0);
    display.DisplayWithLabel(picture.data(), "ignored");
    EXPECT_TRUE(window.surface().last().overlays.empty()) << "no overlays with a label";
    display.Display(picture.data());
    ASSERT_EQ(window.surface().last().overlays.size(), 1u);
}

TEST_F(Overlays, D3dPlacesThemAtTheirOwnSizeOnTheScreenAndNeedsItsRenderer)
{
    ScopedSurface window;
    // Loading into a displayer that was never initialised must not reach any surface.
    DxRenderDisplay unset;
    unset.LoadPicture((m_dir + "/icon.bmp").c_str(), 0, 0, 0, 0, 0);
    DxRenderDisplay display;
    ASSERT_EQ(display.Init(window.handle(), 640, 480, DisplayerBase::kFormatPlanar), 0);
    display.LoadPicture((m_dir + "/icon.bmp").c_str(), 0, 0, 0, 0, 1);
    // Slot 3 is loaded as well, but only slot 1 is expected on the surface.
    display.LoadPicture((m_dir + "/icon.bmp").c_str(), 0, 0, 0, 0, 3);
    std::vector<uint8_t> picture(640 * 480 * 3 / 2, 16);
    display.Display(picture.data());
    auto overlays = window.surface().last().overlays;
    ASSERT_EQ(overlays.size(), 1u);
    EXPECT_EQ(overlays[0].index, 1);
    EXPECT_EQ(overlays[0].fromRight, 60); // left = 640 - 30 - 30
    EXPECT_EQ(overlays[0].fromBottom, 30);
    EXPECT_EQ(overlays[0].width, 25);
    EXPECT_EQ(overlays[0].height, 25);
    EXPECT_FALSE(overlays[0].inPicture) << "not scaled with the picture: as large in every pane";
    display.DisplayWithLabel(picture.data(), "CAM 1");
    EXPECT_EQ(window.surface().last().label, "CAM 1");
    EXPECT_TRUE(window.surface().last().overlays.empty());
}

TEST(DisplayerSetUp, D3dNeedsASurfaceThatTakesYuvGdiDrawsWhereverThereIsOne)
{
    DxRenderDisplay none;
    // No surface is registered under this handle, so the D3D displayer refuses Init, and later
    // Display and SaveSnapshot calls fail too.
    EXPECT_EQ(none.Init(987654, 640, 480, DisplayerBase::kFormatPlanar), -1);
    std::vector<uint8_t> yuv(640 * 480 * 3 / 2, 16);
    EXPECT_EQ(none.Display(yuv.data()), -1);
    EXPECT_EQ(none.SaveSnapshot("/tmp/never.bmp"), -1);
    ScopedSurface bgrOnly(false);
    DxRenderDisplay refused;
    EXPECT_EQ(refused.Init(bgrOnly.handle(), 640, 480, DisplayerBase::kFormatPlanar), -1);
    CWndDisplay gdi;
    // GDI accepts any handle at Init and fails only when it has to draw.
    EXPECT_EQ(gdi.Init(987654, 640, 480, DisplayerBase::kFormatPlanar), 0);
    std::vector<uint8_t> bgr(640 * 480 * 3, 1);
    EXPECT_EQ(gdi.Display(bgr.data()), -1) << "no surface, nothing drawn";
    // The same displayer can be initialised again with a handle that has a surface.
    EXPECT_EQ(gdi.Init(bgrOnly.handle(), 640, 480, DisplayerBase::kFormatPlanar), 0);
    EXPECT_EQ(gdi.Display(bgr.data()), 0);
}

TEST(SurfaceRegistry, HandlesMapToTheirSurfacesUntilUnregistered)
{
    auto surface = std::make_shared<videotest::RecordingSurface>();
    // Handle 0 and a null surface are both rejected.
    EXPECT_FALSE(platform::RegisterVideoSurface(0, surface));
    EXPECT_FALSE(platform::RegisterVideoSurface(5, nullptr));
    EXPECT_TRUE(platform::RegisterVideoSurface(5, surface));
    EXPECT_EQ(platform::FindVideoSurface(5), surface);
    // Once unregistered, the handle finds nothing.
    platform::UnregisterVideoSurface(5);
    EXPECT_EQ(platform::FindVideoSurface(5), nullptr);
}

TEST(PictureConversion, PlanarAndNv12GiveTheSameBgr)
{
    // 2x2: luma 16/235, chroma neutral then red-ish.
    const std::vector<uint8_t> planar = {16, 235, 235, 16, 90, 240};
    // With one chroma sample, NV12's interleaved U,V pair is the same two bytes as the planar U
    // then V planes, so both conversions must agree.
    const std::vector<uint8_t> nv12 = {16, 235, 235, 16, 90, 240};
    std::vector<uint8_t> a;
    std::vector<uint8_t> b;
    platform::PictureToBgr(platform::PictureFormat::Yuv420p, planar.data(), 2, 2, a);
    platform::PictureToBgr(platform::PictureFormat::Nv12, nv12.data(), 2, 2, b);
    EXPECT_EQ(a, b);
    // Neutral chroma (128) gives grey: limited-range luma 16 maps to 0 and 235 to 255 in all three
    // channels.
    const std::vector<uint8_t> grey = {16, 235, 235, 16, 128, 128};
    platform::PictureToBgr(platform::PictureFormat::Yuv420p, grey.data(), 2, 2, a);
    EXPECT_EQ(a, (std::vector<uint8_t>{0, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 0}));
}

} // namespace
