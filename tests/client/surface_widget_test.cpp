// The video surface widget: what libLumora's displayers hand it is what the pane shows, newest
// picture only, with one repaint however many pictures arrive first.
#include "liveview/SurfaceWidget.h"

#include "CWndDisplay.h"
#include "QtWait.h"
#include "liveview/RepaintPacer.h"
#include "liveview/SurfaceWidgetGeometry.h"
#include "liveview/SurfaceWidgetPixels.h"
#include "liveview/SurfaceWidgetScaler.h"
#include "VideoSurface.h"

#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// The pixels of `shown`, but its outermost ones, that match no pixel of `expected` (an image of the
// same size) at most one over, each colour within `tolerance`; the first three fail the test.
int unmatchedPixels(const QImage& shown, const QImage& expected, int tolerance)
{
    auto close = [tolerance](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
               std::abs(qBlue(a) - qBlue(b)) <= tolerance;
    };
    int wrong = 0;
    for (int y = 1; y + 1 < shown.height(); ++y)
        for (int x = 1; x + 1 < shown.width(); ++x) {
            bool matched = false;
            for (int dy = -1; dy <= 1 && !matched; ++dy)
                for (int dx = -1; dx <= 1 && !matched; ++dx) {
                    const QPoint q(x + dx, y + dy);
                    matched = expected.rect().contains(q) && close(shown.pixel(x, y), expected.pixel(q));
                }
            if (!matched && ++wrong <= 3)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << shown.pixel(x, y) << " not "
                              << expected.pixel(x, y);
        }
    return wrong;
}

// A BGR24 picture whose left half and right half have their own colours.
struct TwoColourPicture {
    int width;
    int height;
    std::vector<uint8_t> pixels;
    TwoColourPicture(int w, int h, QColor left, QColor right) : width(w), height(h), pixels(size_t(w) * h * 3)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const QColor c = x < w / 2 ? left : right;
                uint8_t* p = &pixels[(size_t(y) * w + x) * 3];
                p[0] = uint8_t(c.blue());
                p[1] = uint8_t(c.green());
                p[2] = uint8_t(c.red());
            }
    }
    platform::SurfacePicture picture(int rotation = 0, platform::PictureRect view = {}) const
    {
        platform::SurfacePicture p;
        p.format = platform::PictureFormat::Bgr24;
        p.width = width;
        p.height = height;
        p.pixels = pixels.data();
        p.view = view.width ? view : platform::PictureRect{0, 0, width, height};
        p.rotation = rotation;
        return p;
    }
};

using lumora::test::qtWaitUntil;

bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) < 16 && std::abs(a.green() - b.green()) < 16 && std::abs(a.blue() - b.blue()) < 16;
}

class SurfaceWidgetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_widget = std::make_unique<SurfaceWidget>();
        m_widget->resize(80, 80);
        m_widget->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_widget.get()));
        m_surface = platform::FindVideoSurface(m_widget->handle());
        ASSERT_NE(m_surface, nullptr);
    }
    QColor shownAt(int x, int y) { return m_widget->grab().toImage().pixelColor(x, y); }

    std::unique_ptr<SurfaceWidget> m_widget;
    std::shared_ptr<platform::VideoSurface> m_surface;
};

TEST_F(SurfaceWidgetTest, ManyPicturesBeforeThePaintGiveOnePaintOfTheNewest)
{
    const TwoColourPicture red(16, 16, Qt::red, Qt::red);
    const TwoColourPicture green(16, 16, Qt::green, Qt::green);
    for (int i = 0; i < 200; ++i)
        m_surface->present((i == 199 ? green : red).picture());
    ASSERT_TRUE(qtWaitUntil([&] { return m_widget->picturesPainted() >= 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(m_widget->picturesPresented(), 200u);
    EXPECT_EQ(m_widget->picturesPainted(), 1u);
    EXPECT_TRUE(near(shownAt(40, 40), Qt::green));
}

TEST_F(SurfaceWidgetTest, PicturesFromWorkerThreadsEndOnTheLastOne)
{
    const TwoColourPicture red(32, 18, Qt::red, Qt::red);
    const TwoColourPicture blue(32, 18, Qt::blue, Qt::blue);
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 300; ++i)
                m_surface->present(red.picture());
        });
    for (std::thread& worker : workers)
        worker.join();
    m_surface->present(blue.picture());
    ASSERT_TRUE(qtWaitUntil([&] { return near(shownAt(40, 40), Qt::blue); }));
    EXPECT_EQ(m_widget->picturesPresented(), 901u);
    EXPECT_LE(m_widget->picturesPainted(), m_widget->picturesPresented());
    EXPECT_EQ(m_widget->currentPicture().size(), QSize(32, 18));
}

// Where the left (red) half of a picture ends up for each rotation and view.
struct Placement {
    const char* name;
    int rotation;
    platform::PictureRect view;
    QPoint probe;
    QColor expected;
};

class SurfacePlacement : public SurfaceWidgetTest, public ::testing::WithParamInterface<Placement> {};

TEST_P(SurfacePlacement, PictureIsTurnedAndCutAsAsked)
{
    const TwoColourPicture picture(40, 40, Qt::red, Qt::blue);
    m_surface->present(picture.picture(GetParam().rotation, GetParam().view));
    ASSERT_TRUE(qtWaitUntil([&] { return m_widget->picturesPainted() >= 1; }));
    EXPECT_TRUE(near(shownAt(GetParam().probe.x(), GetParam().probe.y()), GetParam().expected))
        << shownAt(GetParam().probe.x(), GetParam().probe.y()).name().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Rotations, SurfacePlacement,
                         ::testing::Values(Placement{"Upright", 0, {}, {10, 40}, Qt::red},
                                           Placement{"UprightRight", 0, {}, {70, 40}, Qt::blue},
                                           Placement{"QuarterTurn", 90, {}, {40, 10}, Qt::red},
                                           Placement{"HalfTurn", 180, {}, {10, 40}, Qt::blue},
                                           Placement{"ThreeQuarterTurn", 270, {}, {40, 10}, Qt::blue},
                                           Placement{"ZoomedIntoRightHalf", 0, {20, 0, 20, 40}, {10, 40}, Qt::blue},
                                           Placement{"ZoomedIntoLeftHalf", 0, {0, 0, 20, 40}, {70, 40}, Qt::red}),
                         [](const ::testing::TestParamInfo<Placement>& placement) { return std::string(placement.param.name); });

// A pane smaller than the picture gets the picture scaled to its size once when it arrives; what
// it shows is what painting the whole picture into the pane would show (each shown pixel matches
// the whole picture drawn the same way, give or take one pixel at a block's edge, inside its outermost pixels), for every
// format, rotation and zoom, and on a pane that grows past the picture's size.
struct ScaledCase {
    const char* name;
    platform::PictureFormat format;
    int rotation;
    platform::PictureRect view;
    QSize pane;
};

class SurfaceScalesOnArrival : public SurfaceWidgetTest, public ::testing::WithParamInterface<ScaledCase> {};

TEST_P(SurfaceScalesOnArrival, ShownAsTheWholePictureDrawnIntoThePane)
{
    const ScaledCase& c = GetParam();
    const int w = 320, h = 176;
    // Blocks of 16 pixels, each of its own colour, as BGR24 and in the asked format.
    std::vector<uint8_t> bgr(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &bgr[(size_t(y) * w + x) * 3];
            p[0] = uint8_t((x / 16) * 12);
            p[1] = uint8_t((y / 16) * 22);
            p[2] = uint8_t(((x / 16 + y / 16) % 2) * 200 + 20);
        }
    std::vector<uint8_t> pixels = bgr;
    if (c.format != platform::PictureFormat::Bgr24) {
        // Y, U, V by the usual BT.601 limited-range sums; chroma from each 2x2 block's top-left pixel.
        pixels.assign(size_t(w) * h * 3 / 2, 0);
        auto yuv = [&](int x, int y, int& Y, int& U, int& V) {
            const uint8_t* p = &bgr[(size_t(y) * w + x) * 3];
            const int b = p[0], g = p[1], r = p[2];
            Y = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
            U = ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
            V = ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
        };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int Y, U, V;
                yuv(x, y, Y, U, V);
                pixels[size_t(y) * w + x] = uint8_t(Y);
                if (x % 2 == 0 && y % 2 == 0) {
                    const size_t cw = w / 2, ch = h / 2, cx = x / 2, cy = y / 2;
                    if (c.format == platform::PictureFormat::Yuv420p) {
                        pixels[size_t(w) * h + cy * cw + cx] = uint8_t(U);
                        pixels[size_t(w) * h + cw * ch + cy * cw + cx] = uint8_t(V);
                    } else {
                        pixels[size_t(w) * h + cy * 2 * cw + cx * 2] = uint8_t(U);
                        pixels[size_t(w) * h + cy * 2 * cw + cx * 2 + 1] = uint8_t(V);
                    }
                }
            }
        platform::PictureToBgr(c.format, pixels.data(), w, h, bgr);
    }
    m_widget->resize(c.pane);
    QCoreApplication::processEvents();
    ASSERT_EQ(m_widget->size(), c.pane);

    platform::SurfacePicture picture;
    picture.format = c.format;
    picture.width = w;
    picture.height = h;
    picture.pixels = pixels.data();
    picture.view = c.view.width ? c.view : platform::PictureRect{0, 0, w, h};
    picture.rotation = c.rotation;
    m_surface->present(picture);
    ASSERT_TRUE(qtWaitUntil([&] { return m_widget->picturesPainted() >= 1; }));
    EXPECT_EQ(m_widget->currentPicture().size(), QSize(w, h));

    // The whole picture drawn into the pane.
    QImage whole(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &bgr[(size_t(y) * w + x) * 3];
            whole.setPixel(x, y, qRgb(p[2], p[1], p[0]));
        }
    QImage expected(c.pane, QImage::Format_RGB32);
    {
        QPainter painter(&expected);
        const QRect area = expected.rect();
        const int turns = c.rotation / 90;
        painter.translate(area.center() + QPointF(0.5, 0.5));
        painter.rotate(90.0 * turns);
        const QSize turned = (turns % 2) ? area.size().transposed() : area.size();
        painter.drawImage(QRectF(-turned.width() / 2.0, -turned.height() / 2.0, turned.width(), turned.height()), whole,
                          QRect(picture.view.x, picture.view.y, picture.view.width, picture.view.height));
    }
    const QImage shown = m_widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), expected.size());
    // The outermost pixels lie half outside the drawn rectangle; they are left out.
    EXPECT_EQ(unmatchedPixels(shown, expected, 3), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Panes, SurfaceScalesOnArrival,
    ::testing::Values(ScaledCase{"BgrSmallPane", platform::PictureFormat::Bgr24, 0, {}, {80, 45}},
                      ScaledCase{"BgrOddPane", platform::PictureFormat::Bgr24, 0, {}, {97, 61}},
                      ScaledCase{"PlanarSmallPane", platform::PictureFormat::Yuv420p, 0, {}, {120, 66}},
                      ScaledCase{"Nv12SmallPane", platform::PictureFormat::Nv12, 0, {}, {120, 66}},
                      ScaledCase{"QuarterTurn", platform::PictureFormat::Bgr24, 90, {}, {60, 100}},
                      ScaledCase{"HalfTurn", platform::PictureFormat::Yuv420p, 180, {}, {100, 60}},
                      ScaledCase{"ThreeQuarterTurn", platform::PictureFormat::Nv12, 270, {}, {50, 90}},
                      ScaledCase{"Zoomed", platform::PictureFormat::Bgr24, 0, {96, 32, 160, 96}, {80, 48}},
                      ScaledCase{"ZoomedPastThePane", platform::PictureFormat::Bgr24, 0, {96, 32, 64, 48}, {160, 120}},
                      ScaledCase{"PaneLargerThanPicture", platform::PictureFormat::Yuv420p, 0, {}, {400, 220}}),
    [](const ::testing::TestParamInfo<ScaledCase>& c) { return std::string(c.param.name); });

// A planar picture whose every sample differs from its neighbours.
std::vector<uint8_t> speckledPlanar(int w, int h, uint32_t seed)
{
    std::vector<uint8_t> pixels(size_t(w) * h * 3 / 2);
    for (uint8_t& b : pixels) {
        seed = seed * 1103515245u + 12345u;
        b = uint8_t(seed >> 23);
    }
    return pixels;
}

// The pane pixels (of `shown`) that are not exactly the picture pixel under their centre; the
// first three fail the test.
int panePixelsNotPicked(const QImage& shown, const std::vector<uint8_t>& pixels, int w, int h,
                        const platform::PictureRect& v)
{
    std::vector<uint8_t> bgr;
    platform::PictureToBgr(platform::PictureFormat::Yuv420p, pixels.data(), w, h, bgr);
    int wrong = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const int sx = v.x + std::min(v.width - 1, (2 * x + 1) * v.width / (2 * shown.width()));
            const int sy = v.y + std::min(v.height - 1, (2 * y + 1) * v.height / (2 * shown.height()));
            const uint8_t* p = &bgr[(size_t(sy) * w + size_t(sx)) * 3];
            const QRgb expected = qRgb(p[2], p[1], p[0]);
            if (shown.pixel(x, y) != expected && ++wrong <= 3)
                ADD_FAILURE() << "pane pixel " << x << "," << y << " (picture " << sx << "," << sy << "): " << std::hex
                              << shown.pixel(x, y) << " not " << expected;
        }
    return wrong;
}

// Hands `final` to the surface as a decoder does while it decodes into `buffer`: `band` rows at a
// time, each band's luma rows and the chroma rows they complete written into the buffer just
// before the surface hears of them, the rows below still holding what was there before. Returns
// whether the surface took every band.
bool giveRowsAhead(platform::VideoSurface& surface, platform::SurfacePicture picture, const std::vector<uint8_t>& final,
                   std::vector<uint8_t>& buffer, int band, int upTo)
{
    const size_t w = size_t(picture.width);
    const size_t luma = w * size_t(picture.height);
    const size_t chromaPlane = (w / 2) * size_t(picture.height / 2);
    picture.pixels = buffer.data();
    bool took = true;
    for (int top = 0; top < upTo && took; top += band) {
        const int end = std::min(top + band, upTo);
        std::copy_n(final.begin() + ptrdiff_t(size_t(top) * w), size_t(end - top) * w, buffer.begin() + ptrdiff_t(size_t(top) * w));
        for (size_t plane = 0; plane < 2; ++plane) {
            const size_t from = luma + plane * chromaPlane + size_t(top / 2) * (w / 2);
            const size_t to = luma + plane * chromaPlane + size_t(end / 2) * (w / 2);
            std::copy(final.begin() + ptrdiff_t(from), final.begin() + ptrdiff_t(to), buffer.begin() + ptrdiff_t(from));
        }
        took = surface.presentRows(picture, top, end - top);
    }
    return took;
}

// Scaled down, a planar picture whose every sample differs from its neighbours shows in each pane
// pixel exactly the picture pixel under that pixel's centre: a sample picked one over, or from the
// wrong row or plane, shows. Panes are chosen so that rows split into whole runs of sixteen pixels
// and leftovers, zooms reach the right edge of the last rows, and one pane is more than eight
// times smaller than the picture. The picture comes whole, or first row by row as it is decoded
// (in bands of sixteen rows as H.264 gives them, or of seven, which ends bands between a chroma
// row's two luma rows): rows that are not final yet must not show.
struct ExactCase {
    const char* name;
    platform::PictureRect view;
    QSize pane;
};

class SurfacePicksEachPixel : public SurfaceWidgetTest,
                              public ::testing::WithParamInterface<std::tuple<ExactCase, int>> {};

TEST_P(SurfacePicksEachPixel, ShowsThePicturePixelUnderEachPanePixel)
{
    const auto& [c, band] = GetParam();
    const int w = 320, h = 176;
    const std::vector<uint8_t> pixels = speckledPlanar(w, h, 12345);
    m_widget->resize(c.pane);
    QCoreApplication::processEvents();
    ASSERT_EQ(m_widget->size(), c.pane);

    platform::SurfacePicture picture;
    picture.format = platform::PictureFormat::Yuv420p;
    picture.width = w;
    picture.height = h;
    picture.view = c.view.width ? c.view : platform::PictureRect{0, 0, w, h};
    std::vector<uint8_t> decoding(pixels.size(), 0x80);
    if (band > 0) {
        ASSERT_TRUE(giveRowsAhead(*m_surface, picture, pixels, decoding, band, h));
        picture.rowsGivenAhead = true;
        picture.pixels = decoding.data();
    } else {
        picture.pixels = pixels.data();
    }
    m_surface->present(picture);
    ASSERT_TRUE(qtWaitUntil([&] { return m_widget->picturesPainted() >= 1; }));

    const QImage shown = m_widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), c.pane);
    EXPECT_EQ(panePixelsNotPicked(shown, pixels, w, h, picture.view), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Panes, SurfacePicksEachPixel,
    ::testing::Combine(::testing::Values(ExactCase{"HalfSize", {}, {160, 88}}, ExactCase{"OddSize", {}, {97, 61}},
                                         ExactCase{"EightTimesSmaller", {}, {40, 22}},
                                         ExactCase{"TenTimesSmaller", {}, {32, 17}},
                                         ExactCase{"ZoomedToTheLastRows", {200, 100, 120, 76}, {75, 50}},
                                         ExactCase{"ZoomedNarrow", {300, 0, 20, 176}, {17, 90}}),
                       ::testing::Values(0, 16, 7)),
    [](const ::testing::TestParamInfo<std::tuple<ExactCase, int>>& c) {
        const int band = std::get<1>(c.param);
        return std::string(std::get<0>(c.param).name) + (band ? "RowsAheadBy" + std::to_string(band) : "Whole");
    });

// Rows given ahead stand for their own picture only, and only when all of them came for the pane
// as it is now: otherwise the picture presented is converted whole, and what shows is that
// picture, never rows of another one or rows that were not final.
struct RowsAheadCase {
    const char* name;
    int rowsGiven;      // of the first picture's 176
    bool otherPicture;  // present() names another picture than the rows did
    bool resizeBetween; // the pane changes size between the rows and present()
};

class SurfaceRowsAhead : public SurfaceWidgetTest, public ::testing::WithParamInterface<RowsAheadCase> {};

TEST_P(SurfaceRowsAhead, OnlyShowWhereTheyAreThePresentedPicture)
{
    const RowsAheadCase& c = GetParam();
    const int w = 320, h = 176;
    m_widget->resize(160, 88);
    QCoreApplication::processEvents();
    const std::vector<uint8_t> first = speckledPlanar(w, h, 111);
    const std::vector<uint8_t> second = speckledPlanar(w, h, 222);
    platform::SurfacePicture picture;
    picture.format = platform::PictureFormat::Yuv420p;
    picture.width = w;
    picture.height = h;
    picture.view = {0, 0, w, h};
    std::vector<uint8_t> decoding(first.size(), 0x10);
    ASSERT_TRUE(giveRowsAhead(*m_surface, picture, first, decoding, 16, c.rowsGiven));
    if (c.resizeBetween) {
        m_widget->resize(100, 60);
        QCoreApplication::processEvents();
    }
    // Whatever the decoder says, the surface checks.
    picture.rowsGivenAhead = true;
    std::vector<uint8_t> whole = c.otherPicture ? second : first;
    picture.pixels = c.otherPicture ? whole.data() : decoding.data();
    if (!c.otherPicture)
        std::copy(first.begin(), first.end(), decoding.begin());
    m_surface->present(picture);
    ASSERT_TRUE(qtWaitUntil([&] { return m_widget->picturesPainted() >= 1; }));

    const QImage shown = m_widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), m_widget->size());
    EXPECT_EQ(panePixelsNotPicked(shown, whole, w, h, picture.view), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SurfaceRowsAhead,
                         ::testing::Values(RowsAheadCase{"AllRowsOfThePicture", 176, false, false},
                                           RowsAheadCase{"RowsStoppedHalfWay", 96, false, false},
                                           RowsAheadCase{"RowsOfAnotherPicture", 176, true, false},
                                           RowsAheadCase{"PaneResizedMeanwhile", 176, false, true}),
                         [](const ::testing::TestParamInfo<RowsAheadCase>& c) { return std::string(c.param.name); });

TEST_F(SurfaceWidgetTest, PlanarPicturesAreShownInColour)
{
    // Pure blue in BT.601 limited range: Y 41, U 240, V 110.
    const int w = 16, h = 16;
    std::vector<uint8_t> yuv(size_t(w) * h * 3 / 2);
    std::fill(yuv.begin(), yuv.begin() + w * h, 41);
    std::fill(yuv.begin() + w * h, yuv.begin() + w * h + w * h / 4, 240);
    std::fill(yuv.begin() + w * h + w * h / 4, yuv.end(), 110);
    platform::SurfacePicture picture;
    picture.format = platform::PictureFormat::Yuv420p;
    picture.width = w;
    picture.height = h;
    picture.pixels = yuv.data();
    picture.view = {0, 0, w, h};
    m_surface->present(picture);
    ASSERT_TRUE(qtWaitUntil([&] { return m_widget->picturesPainted() >= 1; }));
    EXPECT_TRUE(near(shownAt(40, 40), Qt::blue)) << shownAt(40, 40).name().toStdString();
}

// The picture kept for painting is the displayer's picture pixel for pixel: 24-bit pictures
// unchanged, planar and NV12 ones by the same sums as platform::PictureToBgr; sizes whose pixel
// count leaves a remainder after the fast path's groups of four, and odd sizes with their chroma.
struct KeptPicture {
    const char* name;
    platform::PictureFormat format;
    int width;
    int height;
};

class SurfaceKeepsPixels : public SurfaceWidgetTest, public ::testing::WithParamInterface<KeptPicture> {};

TEST_P(SurfaceKeepsPixels, EveryPixelIsTheDisplayersPixel)
{
    const KeptPicture& kept = GetParam();
    std::vector<uint8_t> pixels(platform::PictureBytes(kept.format, kept.width, kept.height));
    ASSERT_FALSE(pixels.empty());
    uint32_t seed = 12345;
    for (uint8_t& byte : pixels) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(seed >> 16);
    }
    platform::SurfacePicture picture;
    picture.format = kept.format;
    picture.width = kept.width;
    picture.height = kept.height;
    picture.pixels = pixels.data();
    picture.view = {0, 0, kept.width, kept.height};
    m_surface->present(picture);
    ASSERT_TRUE(qtWaitUntil([&] { return m_widget->picturesPainted() >= 1; }));
    std::vector<uint8_t> bgr;
    platform::PictureToBgr(kept.format, pixels.data(), kept.width, kept.height, bgr);
    const QImage shown = m_widget->currentPicture();
    ASSERT_EQ(shown.size(), QSize(kept.width, kept.height));
    int wrong = 0;
    for (int y = 0; y < kept.height; ++y)
        for (int x = 0; x < kept.width; ++x) {
            const uint8_t* p = &bgr[(size_t(y) * kept.width + x) * 3];
            if (shown.pixel(x, y) != qRgb(p[2], p[1], p[0]) && ++wrong <= 3)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << shown.pixel(x, y) << " not "
                              << qRgb(p[2], p[1], p[0]);
        }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, SurfaceKeepsPixels,
                         ::testing::Values(KeptPicture{"Bgr1x1", platform::PictureFormat::Bgr24, 1, 1},
                                           KeptPicture{"Bgr7x5", platform::PictureFormat::Bgr24, 7, 5},
                                           KeptPicture{"Bgr33x17", platform::PictureFormat::Bgr24, 33, 17},
                                           KeptPicture{"Bgr64x36", platform::PictureFormat::Bgr24, 64, 36},
                                           KeptPicture{"Planar64x36", platform::PictureFormat::Yuv420p, 64, 36},
                                           KeptPicture{"Planar33x17", platform::PictureFormat::Yuv420p, 33, 17},
                                           KeptPicture{"Nv12x64x36", platform::PictureFormat::Nv12, 64, 36},
                                           KeptPicture{"Nv12x33x17", platform::PictureFormat::Nv12, 33, 17}),
                         [](const ::testing::TestParamInfo<KeptPicture>& kept) { return std::string(kept.param.name); });

// The GDI displayer hands a surface that takes YUV the decoder's planar picture as it is (kept
// rather than copied, turned by the surface) where it used to hand it BGR24 pictures turned on
// the pixels: the pane shows the same picture either way, for every turn, with zoom, on panes
// smaller and larger than the picture, and for odd sizes of pane, chroma plane and picture (an odd
// picture is handed to the surfaces straight, planar and as BGR24).
struct GdiCase {
    const char* name;
    int width;
    int height;
    int rotation;
    bool zoomed;
    QSize pane;
};

// Stands for a surface that takes only BGR24, drawing into a widget's surface.
class BgrOnlySurface : public platform::VideoSurface {
public:
    explicit BgrOnlySurface(std::shared_ptr<platform::VideoSurface> inner) : m_inner(std::move(inner)) {}
    bool acceptsYuv() const override { return false; }
    void present(const platform::SurfacePicture& picture) override { m_inner->present(picture); }

private:
    std::shared_ptr<platform::VideoSurface> m_inner;
};

class GdiPlanarPath : public SurfaceWidgetTest, public ::testing::WithParamInterface<GdiCase> {};

TEST_P(GdiPlanarPath, ShowsWhatTheBgrPathShowed)
{
    const GdiCase& c = GetParam();
    const int w = c.width, h = c.height;
    // Smooth ramps in every plane, so that a sample taken one pixel over changes little.
    auto planar = std::make_shared<std::vector<uint8_t>>(platform::PictureBytes(platform::PictureFormat::Yuv420p, w, h));
    const int cw = w / 2, ch = h / 2;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            (*planar)[size_t(y) * w + x] = uint8_t(60 + 100 * x / w + 20 * y / h);
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            (*planar)[size_t(w) * h + size_t(y) * cw + x] = uint8_t(100 + 40 * y / ch);
            (*planar)[size_t(w) * h + size_t(cw) * ch + size_t(y) * cw + x] = uint8_t(160 - 40 * x / cw);
        }
    std::vector<uint8_t> bgr;
    platform::PictureToBgr(platform::PictureFormat::Yuv420p, planar->data(), w, h, bgr);

    SurfaceWidget before;
    before.resize(c.pane);
    before.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&before));
    m_widget->resize(c.pane);
    QCoreApplication::processEvents();
    ASSERT_EQ(m_widget->size(), c.pane);
    ASSERT_EQ(before.size(), c.pane);

    const bool even = w % 2 == 0 && h % 2 == 0;
    if (even) {
        const int bgrHandle = before.handle() + 0x100000;
        ASSERT_TRUE(platform::RegisterVideoSurface(
            bgrHandle, std::make_shared<BgrOnlySurface>(platform::FindVideoSurface(before.handle()))));
        CWndDisplay now;
        CWndDisplay then;
        ASSERT_EQ(now.Init(m_widget->handle(), w, h, DisplayerBase::kFormatPlanar), 0);
        ASSERT_EQ(then.Init(bgrHandle, w, h, DisplayerBase::kFormatPlanar), 0);
        ASSERT_EQ(now.GetPixelLayout(), DisplayerBase::kLayoutPlanar);
        ASSERT_EQ(then.GetPixelLayout(), DisplayerBase::kLayoutBgr24);
        for (CWndDisplay* display : {&now, &then}) {
            display->SetRotation(c.rotation);
            if (c.zoomed) {
                display->SetZoom(1, 0, 0);
                display->SetZoom(2, 0, 0);
                display->SetZoom(-1, 7, -3);
            }
        }
        ASSERT_EQ(then.Display(bgr.data()), 0);
        const uint8_t* bytes = planar->data();
        ASSERT_EQ(now.DisplayShared(std::shared_ptr<const uint8_t>(planar, bytes), false), 0);
        platform::UnregisterVideoSurface(bgrHandle);
    } else {
        platform::SurfacePicture picture;
        picture.width = w;
        picture.height = h;
        picture.view = {0, 0, w, h};
        picture.rotation = c.rotation;
        picture.format = platform::PictureFormat::Bgr24;
        picture.pixels = bgr.data();
        platform::FindVideoSurface(before.handle())->present(picture);
        picture.format = platform::PictureFormat::Yuv420p;
        picture.pixels = planar->data();
        picture.keep = planar;
        m_surface->present(picture);
    }
    // The kept planes are the surface's to read from now on.
    planar.reset();
    ASSERT_TRUE(qtWaitUntil([&] { return m_widget->picturesPainted() >= 1 && before.picturesPainted() >= 1; }));

    const QImage shown = m_widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage expected = before.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), expected.size());
    // A pixel may be sampled one over where the two paths round a position apart.
    EXPECT_EQ(unmatchedPixels(shown, expected, 4), 0);
    const QImage whole = m_widget->currentPicture();
    ASSERT_EQ(whole.size(), QSize(w, h));
    const uint8_t* corner = &bgr[(size_t(h - 1) * w + (w - 1)) * 3];
    EXPECT_EQ(whole.pixel(w - 1, h - 1), qRgb(corner[2], corner[1], corner[0])) << "the kept planes are intact";
}

INSTANTIATE_TEST_SUITE_P(
    Panes, GdiPlanarPath,
    ::testing::Values(GdiCase{"Upright", 320, 176, 0, false, {80, 45}},
                      GdiCase{"QuarterTurn", 320, 176, 90, false, {60, 100}},
                      GdiCase{"HalfTurnZoomed", 320, 176, 180, true, {100, 60}},
                      GdiCase{"ThreeQuarterTurnZoomed", 320, 176, 270, true, {50, 90}},
                      GdiCase{"PaneLargerThanPicture", 64, 36, 90, false, {150, 200}},
                      GdiCase{"OddChromaOddPane", 322, 178, 0, true, {97, 61}},
                      GdiCase{"OddPicture", 321, 177, 270, false, {97, 61}},
                      GdiCase{"OddPictureLargerPane", 33, 17, 0, false, {101, 53}}),
    [](const ::testing::TestParamInfo<GdiCase>& c) { return std::string(c.param.name); });

// A pane half the picture's size shows every second pixel of it (the centre of each 2x2 block),
// converted by exactly the sums of platform::PictureToBgr, clamps included: random planes, and
// pane rows whose length leaves a remainder after the fast path's groups of eight.
TEST_F(SurfaceWidgetTest, ScaledPlanarPixelsAreTheDisplayersPixels)
{
    for (platform::PictureFormat format : {platform::PictureFormat::Yuv420p, platform::PictureFormat::Nv12}) {
        const int w = 58, h = 34;
        std::vector<uint8_t> pixels(platform::PictureBytes(format, w, h));
        uint32_t seed = 777;
        for (uint8_t& byte : pixels) {
            seed = seed * 1103515245u + 12345u;
            byte = static_cast<uint8_t>(seed >> 16);
        }
        std::vector<uint8_t> bgr;
        platform::PictureToBgr(format, pixels.data(), w, h, bgr);
        SurfaceWidget pane;
        pane.resize(w / 2, h / 2);
        pane.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
        platform::SurfacePicture picture;
        picture.format = format;
        picture.width = w;
        picture.height = h;
        picture.pixels = pixels.data();
        picture.view = {0, 0, w, h};
        platform::FindVideoSurface(pane.handle())->present(picture);
        ASSERT_TRUE(qtWaitUntil([&] { return pane.picturesPainted() >= 1; }));
        const QImage shown = pane.grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), QSize(w / 2, h / 2));
        auto source = [&](int x, int y) {
            const uint8_t* p = &bgr[(size_t(std::clamp(y, 0, h - 1)) * w + size_t(std::clamp(x, 0, w - 1))) * 3];
            return qRgb(p[2], p[1], p[0]);
        };
        int wrong = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                // One sample over where the painter rounds a position the other way.
                bool matched = false;
                for (int dy = -2; dy <= 2 && !matched; dy += 2)
                    for (int dx = -2; dx <= 2 && !matched; dx += 2)
                        matched = shown.pixel(x, y) == source(2 * x + 1 + dx, 2 * y + 1 + dy);
                if (!matched && ++wrong <= 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << shown.pixel(x, y) << " not "
                                  << source(2 * x + 1, 2 * y + 1);
            }
        EXPECT_EQ(wrong, 0) << (format == platform::PictureFormat::Nv12 ? "NV12" : "planar");
    }
}

TEST_F(SurfaceWidgetTest, ClearedSurfaceShowsItsBackgroundAgain)
{
    QImage background(8, 8, QImage::Format_RGB32);
    background.fill(Qt::yellow);
    m_widget->setBackground(background);
    EXPECT_TRUE(near(shownAt(40, 40), Qt::yellow));
    const TwoColourPicture red(16, 16, Qt::red, Qt::red);
    m_surface->present(red.picture());
    ASSERT_TRUE(qtWaitUntil([&] { return m_widget->hasPicture(); }));
    EXPECT_TRUE(near(shownAt(40, 40), Qt::red));
    m_widget->clearPicture();
    EXPECT_FALSE(m_widget->hasPicture());
    EXPECT_TRUE(near(shownAt(40, 40), Qt::yellow));
}

// Status pictures handed over as file contents: a bitmap shows what it holds, also when it was read
// into the memory another bitmap, since freed, lay in.
TEST_F(SurfaceWidgetTest, AnOverlayBitmapShowsWhatItHoldsWhereverItLies)
{
    auto bmpOf = [](QColor colour) {
        QImage image(8, 8, QImage::Format_RGB888);
        image.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "BMP");
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    };
    const TwoColourPicture grey(16, 16, Qt::gray, Qt::gray);
    auto show = [&](const platform::SurfacePicture& picture) {
        const uint64_t painted = m_widget->picturesPainted();
        m_surface->present(picture);
        return qtWaitUntil([&] { return m_widget->picturesPainted() > painted; });
    };
    // Each bitmap is let go before the next is read, so the next one is read where it lay.
    for (const QColor colour : {QColor(Qt::red), QColor(Qt::blue), QColor(Qt::green), QColor(Qt::red)}) {
        platform::SurfacePicture picture = grey.picture();
        platform::SurfaceOverlay overlay;
        overlay.fromRight = 40;
        overlay.fromBottom = 40;
        overlay.width = 40;
        overlay.height = 40;
        overlay.bitmap = std::make_shared<const std::vector<uint8_t>>(bmpOf(colour));
        picture.overlays.push_back(std::move(overlay));
        ASSERT_TRUE(show(picture));
        EXPECT_TRUE(near(shownAt(60, 60), colour))
            << colour.name().toStdString() << " shown as " << shownAt(60, 60).name().toStdString();
        EXPECT_TRUE(near(shownAt(20, 20), Qt::gray));
        ASSERT_TRUE(show(grey.picture()));
        ASSERT_TRUE(show(grey.picture()));
    }
}

TEST(SurfaceWidgetLifetime, HandlesAreUniqueAndGoWithTheWidget)
{
    auto first = std::make_unique<SurfaceWidget>();
    auto second = std::make_unique<SurfaceWidget>();
    EXPECT_NE(first->handle(), 0);
    EXPECT_NE(first->handle(), second->handle());
    const int handle = first->handle();
    std::shared_ptr<platform::VideoSurface> held = platform::FindVideoSurface(handle);
    ASSERT_NE(held, nullptr);
    first.reset();
    EXPECT_EQ(platform::FindVideoSurface(handle), nullptr);
    // A decoder that still holds the surface may present once more: it is dropped quietly.
    const TwoColourPicture red(16, 16, Qt::red, Qt::red);
    held->present(red.picture());
    QCoreApplication::processEvents();
}

TEST(SurfaceWidgetLifetime, WidgetCanGoWhileAWorkerPresents)
{
    auto widget = std::make_unique<SurfaceWidget>();
    widget->show();
    std::shared_ptr<platform::VideoSurface> held = platform::FindVideoSurface(widget->handle());
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        const TwoColourPicture red(64, 36, Qt::red, Qt::red);
        while (!stop)
            held->present(red.picture());
    });
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    widget.reset();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    stop = true;
    worker.join();
}

// Pictures that come to several surfaces while a pass waits for its turn are painted together in
// that one pass, and not before it; a surface that goes while its repaint waits is left out.
TEST(SurfaceRepaintPacing, SurfacesWaitingForAPassArePaintedInIt)
{
    RepaintPacer& pacer = RepaintPacer::instance();
    struct RestoreInterval {
        RepaintPacer& pacer;
        std::chrono::microseconds saved;
        ~RestoreInterval() { pacer.setInterval(saved); }
    } restore{pacer, pacer.interval()};

    std::vector<std::unique_ptr<SurfaceWidget>> widgets;
    std::vector<std::shared_ptr<platform::VideoSurface>> surfaces;
    for (int i = 0; i < 3; ++i) {
        widgets.push_back(std::make_unique<SurfaceWidget>());
        widgets.back()->resize(40, 40);
        widgets.back()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(widgets.back().get()));
        surfaces.push_back(platform::FindVideoSurface(widgets.back()->handle()));
    }
    const TwoColourPicture red(16, 16, Qt::red, Qt::red);
    const TwoColourPicture green(16, 16, Qt::green, Qt::green);
    pacer.setInterval(std::chrono::microseconds(0));
    for (const auto& surface : surfaces)
        surface->present(red.picture());
    ASSERT_TRUE(qtWaitUntil([&] {
        return std::all_of(widgets.begin(), widgets.end(), [](const auto& w) { return w->picturesPainted() == 1; });
    }));

    // The last pass was just now: the next one waits its interval.
    pacer.setInterval(std::chrono::hours(1));
    const uint64_t passes = pacer.passes();
    for (const auto& surface : surfaces)
        surface->present(green.picture());
    widgets.back().reset();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(pacer.passes(), passes);
    EXPECT_EQ(widgets[0]->picturesPainted(), 1u);
    EXPECT_EQ(widgets[1]->picturesPainted(), 1u);

    // Its turn comes.
    pacer.setInterval(std::chrono::microseconds(0));
    ASSERT_TRUE(qtWaitUntil([&] { return widgets[0]->picturesPainted() == 2 && widgets[1]->picturesPainted() == 2; }));
    EXPECT_EQ(pacer.passes(), passes + 1);
    EXPECT_TRUE(near(widgets[0]->grab().toImage().pixelColor(20, 20), Qt::green));
    EXPECT_TRUE(near(widgets[1]->grab().toImage().pixelColor(20, 20), Qt::green));
}

} // namespace

namespace {

// The conversion, the scaler and the pane geometry on plain buffers, without a widget.

std::vector<uint8_t> randomBytes(size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& b : bytes)
        b = uint8_t(random() & 0xff);
    return bytes;
}

TEST(SurfacePixels, KnownWordsForBgrAndYuv)
{
    const uint8_t bgr[] = {0x01, 0x02, 0x03, 0xff, 0x00, 0x80};
    uint32_t out[2] = {};
    surface::bgrToRgb32(bgr, out, 2);
    EXPECT_EQ(out[0], 0xff030201u);
    EXPECT_EQ(out[1], 0xff8000ffu);
    // Limited range: 16 is black, 235 white; grey chroma leaves the channels equal; the sums clamp.
    EXPECT_EQ(surface::yuvPixel(16, 0, 0), 0xff000000u);
    EXPECT_EQ(surface::yuvPixel(235, 0, 0), 0xffffffffu);
    EXPECT_EQ(surface::yuvPixel(0, 0, 0), 0xff000000u);
    EXPECT_EQ(surface::yuvPixel(255, 0, 0), 0xffffffffu);
    EXPECT_EQ(surface::yuvPixel(81, -38, 112), 0xffff0000u); // BT.601 red
}

// Every length around the SIMD block sizes, so the vector loops and their plain tails both run,
// and the words are the plain loop's bit for bit.
TEST(SurfacePixels, SimdVariantsGiveThePlainWordsAtEveryLength)
{
    for (size_t count = 0; count <= 41; ++count) {
        SCOPED_TRACE(count);
        const std::vector<uint8_t> bgr = randomBytes(count * 3, unsigned(count));
        const std::vector<uint8_t> y = randomBytes(count, unsigned(count) + 100);
        const std::vector<uint8_t> u = randomBytes(count, unsigned(count) + 200);
        const std::vector<uint8_t> v = randomBytes(count, unsigned(count) + 300);
        std::vector<uint32_t> plain(count + 1, 0x12345678u);
        std::vector<uint32_t> chosen(count + 1, 0x12345678u);
        surface::bgrToRgb32Plain(bgr.data(), plain.data(), count);
        surface::bgrToRgb32(bgr.data(), chosen.data(), count);
        EXPECT_EQ(chosen, plain);
        surface::yuvToRgb32Plain(y.data(), u.data(), v.data(), plain.data(), count);
        surface::yuvToRgb32(y.data(), u.data(), v.data(), chosen.data(), count);
        EXPECT_EQ(chosen, plain);
        EXPECT_EQ(chosen.back(), 0x12345678u) << "wrote past the row";
#if defined(__x86_64__) || defined(__i386__)
        if (surface::hasSsse3()) {
            surface::bgrToRgb32Plain(bgr.data(), plain.data(), count);
            surface::bgrToRgb32Ssse3(bgr.data(), chosen.data(), count);
            EXPECT_EQ(chosen, plain);
        }
        if (surface::hasAvx2()) {
            surface::yuvToRgb32Plain(y.data(), u.data(), v.data(), plain.data(), count);
            surface::yuvToRgb32Avx2(y.data(), u.data(), v.data(), chosen.data(), count);
            EXPECT_EQ(chosen, plain);
        }
#endif
    }
}

struct BufferPicture {
    platform::PictureFormat format;
    int width;
    int height;
};

std::string bufferPictureName(const ::testing::TestParamInfo<BufferPicture>& info)
{
    const char* format = info.param.format == platform::PictureFormat::Bgr24     ? "Bgr"
                         : info.param.format == platform::PictureFormat::Yuv420p ? "Planar"
                                                                                  : "Nv12";
    return std::string(format) + std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
}

class SurfaceBuffers : public ::testing::TestWithParam<BufferPicture> {
protected:
    void SetUp() override
    {
        const BufferPicture& p = GetParam();
        m_bytes = randomBytes(platform::PictureBytes(p.format, p.width, p.height), unsigned(p.width * 31 + p.height));
        m_picture.format = p.format;
        m_picture.width = p.width;
        m_picture.height = p.height;
        m_picture.pixels = m_bytes.data();
    }
    std::vector<uint8_t> m_bytes;
    platform::SurfacePicture m_picture;
};

// The whole picture converted is the pixel reader's word at every pixel, and for planar and NV12
// pictures it is the BT.601 sum of the pixel's own luma and chroma samples.
TEST_P(SurfaceBuffers, WholePictureIsEachPixelsWord)
{
    std::vector<uint32_t> words;
    surface::pictureToRgb32(m_picture, words);
    ASSERT_EQ(words.size(), size_t(m_picture.width) * m_picture.height);
    const surface::PixelReader reader(m_picture);
    const size_t w = size_t(m_picture.width);
    const size_t cw = w / 2;
    const size_t ch = size_t(m_picture.height) / 2;
    const uint8_t* chroma = m_bytes.data() + w * size_t(m_picture.height);
    for (size_t y = 0; y < size_t(m_picture.height); ++y)
        for (size_t x = 0; x < w; ++x) {
            ASSERT_EQ(words[y * w + x], reader.at(x, y)) << x << "," << y;
            if (m_picture.format == platform::PictureFormat::Bgr24 || !cw || !ch)
                continue;
            const size_t cx = std::min(x / 2, cw - 1);
            const size_t cy = std::min(y / 2, ch - 1);
            const bool planar = m_picture.format == platform::PictureFormat::Yuv420p;
            const int u = planar ? chroma[cy * cw + cx] : chroma[cy * 2 * cw + cx * 2];
            const int v = planar ? chroma[cw * ch + cy * cw + cx] : chroma[cy * 2 * cw + cx * 2 + 1];
            ASSERT_EQ(words[y * w + x], surface::yuvPixel(m_bytes[y * w + x], u - 128, v - 128)) << x << "," << y;
        }
}

// Scaled down, each output pixel is the picture pixel under its centre, the rows beyond the
// output's width (its stride) stay untouched, and rows scaled piece by piece (as rows come ahead
// of a picture) are the rows scaled at once.
TEST_P(SurfaceBuffers, ScaledPixelsAreThePixelsUnderTheirCentres)
{
    struct Shape {
        QRect source; // in the picture; empty for the whole
        QSize size;
    };
    const QRect whole(0, 0, m_picture.width, m_picture.height);
    const Shape shapes[] = {
        {whole, whole.size()},
        {whole, QSize(std::max(1, m_picture.width / 3), std::max(1, m_picture.height / 2))},
        {whole, QSize(1, 1)},
        {QRect(m_picture.width / 4, m_picture.height / 4, std::max(1, m_picture.width / 2), std::max(1, m_picture.height / 2)),
         QSize(std::max(1, m_picture.width / 5), std::max(1, m_picture.height / 3))},
    };
    surface::ScaleScratch scratch; // shared by the shapes, as a stream of pictures shares it
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.size.width());
        const size_t stride = size_t(shape.size.width()) + 3;
        std::vector<uint32_t> atOnce(stride * size_t(shape.size.height()), 0x5a5a5a5au);
        const surface::Rgb32Rows rows{atOnce.data(), stride, shape.size.width(), shape.size.height()};
        surface::scaledToRgb32(m_picture, shape.source, rows, scratch);
        const surface::PixelReader reader(m_picture);
        for (int y = 0; y < shape.size.height(); ++y) {
            // The picture pixel whose span holds the output pixel's centre.
            const auto under = [](int start, int length, int i, int count) {
                return size_t(start + int(std::floor((i + 0.5) * length / count)));
            };
            const size_t sy = under(shape.source.y(), shape.source.height(), y, shape.size.height());
            for (int x = 0; x < shape.size.width(); ++x) {
                const size_t sx = under(shape.source.x(), shape.source.width(), x, shape.size.width());
                ASSERT_EQ(atOnce[size_t(y) * stride + size_t(x)], reader.at(sx, sy)) << x << "," << y;
            }
            for (size_t x = size_t(shape.size.width()); x < stride; ++x)
                ASSERT_EQ(atOnce[size_t(y) * stride + x], 0x5a5a5a5au) << "wrote past row " << y;
        }
        std::vector<uint32_t> pieces(atOnce.size(), 0x5a5a5a5au);
        const surface::Rgb32Rows pieceRows{pieces.data(), stride, shape.size.width(), shape.size.height()};
        for (int from = 0; from < shape.size.height(); from += 3)
            surface::scaledRowsToRgb32(m_picture, shape.source, pieceRows, scratch, from,
                                       std::min(from + 3, shape.size.height()));
        EXPECT_EQ(pieces, atOnce);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, SurfaceBuffers,
                         ::testing::Values(BufferPicture{platform::PictureFormat::Bgr24, 37, 21},
                                           BufferPicture{platform::PictureFormat::Yuv420p, 64, 36},
                                           BufferPicture{platform::PictureFormat::Yuv420p, 200, 10},
                                           BufferPicture{platform::PictureFormat::Yuv420p, 1, 1},
                                           BufferPicture{platform::PictureFormat::Nv12, 64, 36},
                                           BufferPicture{platform::PictureFormat::Nv12, 30, 7}),
                         bufferPictureName);

TEST(SurfacePixels, BlockPicksPlanOnlyWhatTheyCanReach)
{
    std::vector<size_t> byThrees(32);
    for (size_t i = 0; i < byThrees.size(); ++i)
        byThrees[i] = i * 3; // a third: 48 bytes a block
    std::vector<surface::PickBlock> plan;
    ASSERT_TRUE(surface::planPicks(byThrees.data(), byThrees.size(), 96, plan));
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_EQ(plan[1].base, 48u);
    EXPECT_EQ(plan[1].control[15], 45u);
    // The second block's loads stop at the row's end (48 bytes of it left).
    EXPECT_EQ(plan[1].maskLow, (uint64_t{1} << 48) - 1);
    EXPECT_EQ(plan[1].maskHigh, 0u);
    std::vector<size_t> byNines(16);
    for (size_t i = 0; i < byNines.size(); ++i)
        byNines[i] = i * 9; // a ninth: 135 bytes, more than a block reaches
    EXPECT_FALSE(surface::planPicks(byNines.data(), byNines.size(), 1000, plan));
}

TEST(SurfaceGeometry, QuarterTurnsOfAnyRotation)
{
    const std::pair<int, int> cases[] = {{0, 0},   {90, 1},  {180, 2}, {270, 3},  {360, 0},
                                         {450, 1}, {-90, 3}, {-180, 2}, {89, 0}, {-720, 0}};
    for (const auto& [rotation, turns] : cases)
        EXPECT_EQ(surface::quarterTurns(rotation), turns) << rotation;
}

TEST(SurfaceGeometry, ViewedPartIsTheViewCutToThePicture)
{
    struct Case {
        platform::PictureRect view;
        QRect part;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, QRect(0, 0, 100, 50)},         // no view: the whole picture
        {{10, 5, 20, 10}, QRect(10, 5, 20, 10)},      // inside
        {{90, 40, 20, 20}, QRect(90, 40, 10, 10)},    // over the corner: cut
        {{-10, -10, 30, 30}, QRect(0, 0, 20, 20)},    // before the origin: cut
        {{200, 200, 10, 10}, QRect()},                // wholly outside: nothing
    };
    for (const Case& c : cases)
        EXPECT_EQ(surface::viewedPart(c.view, 100, 50), c.part) << c.view.x << "," << c.view.y;
}

TEST(SurfaceGeometry, ScaledShapeOnlyWhenThePaneIsNotLargerThanThePart)
{
    struct Case {
        platform::PictureRect view;
        int rotation;
        QSize pane;
        bool scaled;
        QSize target;
    };
    const Case cases[] = {
        {{}, 0, QSize(160, 90), true, QSize(160, 90)},
        {{}, 0, QSize(320, 180), true, QSize(320, 180)},    // at its size
        {{}, 0, QSize(321, 180), false, QSize(321, 180)},   // wider than the picture: enlarged
        {{}, 90, QSize(90, 160), true, QSize(160, 90)},     // a quarter turn sees the pane transposed
        {{}, 270, QSize(180, 330), false, QSize(330, 180)}, // transposed, wider than the picture
        {{0, 0, 100, 100}, 0, QSize(120, 50), false, QSize(120, 50)}, // larger than the viewed part
        {{}, 0, QSize(0, 90), false, QSize(0, 90)},         // an empty pane
    };
    for (const Case& c : cases) {
        platform::SurfacePicture picture;
        picture.width = 320;
        picture.height = 180;
        picture.view = c.view;
        picture.rotation = c.rotation;
        QRect source;
        QSize target;
        EXPECT_EQ(surface::scaledShape(picture, c.pane, source, target), c.scaled) << c.pane.width() << "x" << c.pane.height();
        EXPECT_EQ(target, c.target);
        EXPECT_EQ(source, surface::viewedPart(c.view, 320, 180));
    }
}

TEST(SurfaceGeometry, OverlayBoxesInSurfaceAndInPicturePixels)
{
    platform::SurfaceOverlay overlay;
    overlay.fromRight = 40;
    overlay.fromBottom = 20;
    overlay.width = 32;
    overlay.height = 16;
    const QRect area(0, 0, 400, 200);
    EXPECT_EQ(surface::overlayBox(overlay, area, QRect(0, 0, 200, 100)), QRect(360, 180, 32, 16));
    overlay.inPicture = true; // the part is shown twice its size
    EXPECT_EQ(surface::overlayBox(overlay, area, QRect(0, 0, 200, 100)), QRect(320, 160, 64, 32));
    EXPECT_EQ(surface::overlayBox(overlay, area, QRect()), QRect(360, 180, 32, 16)); // no part: as surface pixels
}

} // namespace
