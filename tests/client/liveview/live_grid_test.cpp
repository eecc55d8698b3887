// The live grid without cameras: the pane rectangles of every split, the layout that places and
// hides the 32 cells, selection, clicks and swaps, the cell's own layout and tool bar, the pane's
// menu without a device, the wheel zoom arithmetic and the Esc key.
#include "liveview/CGMFCToolBar.h"
#include "liveview/RecordPlan.h"
#include "liveview/CRealTimePlayView.h"
#include "liveview/CVideoWnd.h"
#include "CaseName.h"
#include "ClientPaths.h"
#include "FrameFixture.h"
#include "LangText.h"
#include "MainFrame.h"
#include "liveview/VideoFrame.h"
#include "liveview/SurfaceWidget.h"
#include "VideoSurface.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QDropEvent>
#include <QCursor>
#include "ViewTree.h"
#include <QStyle>
#include <QImage>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

using namespace frametest;

namespace {

// ---- Pane rectangles -------------------------------------------------------------------------

struct SplitCase {
    const char* name;
    int count;
    int width;
    int height;
    // The number of rectangles ComputePaneRects must return. In every case listed below it equals
    // count.
    size_t rects;
};

// Each SplitCase is run on its own. The fixture holds no state, so cases cannot affect one
// another.
class PaneRects : public ::testing::TestWithParam<SplitCase> {};

// Every pixel of the view lies in exactly one rectangle, and every rectangle is non-empty.
TEST_P(PaneRects, TileTheViewExactlyOnce)
{
    const SplitCase& c = GetParam();
    const std::vector<PaneRect> rects = CRealTimePlayView::ComputePaneRects(c.count, c.width, c.height);
    ASSERT_EQ(rects.size(), c.rects);
    // One counter per pixel, in row-major order at index y * width + x. A 641 x 479 view needs
    // 307,039 counters.
    std::vector<int> cover(static_cast<size_t>(c.width * c.height), 0);
    for (const PaneRect& r : rects) {
        // Emptiness is checked before counting. A rectangle with right <= left adds nothing to the
        // cover, but it is still reported here.
        EXPECT_LT(r.left, r.right);
        EXPECT_LT(r.top, r.bottom);
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                ++cover[static_cast<size_t>(y * c.width + x)];
    }
    // Any counter other than one is a gap or an overlap. The first one found stops the test, and
    // its pixel is recovered from the index: in a 641-wide view, index 641 is pixel 0,1.
    for (size_t i = 0; i < cover.size(); ++i)
        ASSERT_EQ(cover[i], 1) << "pixel " << i % c.width << "," << i / c.width;
}

// The odd sizes (641 x 479, 1001 x 703) leave remainders after dividing by the grid. The tiling
// test shows they are absorbed without gaps or one-pixel overlaps.
INSTANTIATE_TEST_SUITE_P(
    Splits, PaneRects,
    ::testing::Values(SplitCase{"one", 1, 640, 480, 1}, SplitCase{"four", 4, 641, 479, 4}, SplitCase{"six", 6, 700, 700, 6},
                      SplitCase{"sixOdd", 6, 1001, 703, 6}, SplitCase{"nine", 9, 1000, 701, 9},
                      SplitCase{"sixteen", 16, 803, 599, 16}, SplitCase{"twentyFive", 25, 1024, 768, 25},
                      SplitCase{"thirtyTwo", 32, 700, 700, 32}, SplitCase{"thirtyTwoOdd", 32, 1001, 703, 32}),
    lumora::test::CaseName{});

// Read expected as left, top, right, bottom, with right and bottom exclusive, as the tiling test
// treats them. The whole 640 x 480 view is {0, 0, 640, 480}.
struct RectCase {
    const char* name;
    int count;
    int width;
    int height;
    int position;
    PaneRect expected;
};

class PaneRectValues : public ::testing::TestWithParam<RectCase> {};

TEST_P(PaneRectValues, AreTheLayoutsRectangles)
{
    const RectCase& c = GetParam();
    const std::vector<PaneRect> rects = CRealTimePlayView::ComputePaneRects(c.count, c.width, c.height);
    // This guards the index below. An unsupported count gives an empty vector, so a bad case fails
    // here instead of reading past the end.
    ASSERT_LT(static_cast<size_t>(c.position), rects.size());
    EXPECT_EQ(rects[static_cast<size_t>(c.position)], c.expected);
}

// The expected edges match k * size / n with truncation. With four panes at 641 x 479, the split
// falls at 320 and 239, so the bottom-right pane gets the odd pixels. With six at 700, 700 * 2 / 3
// = 466 sizes the large pane. For 32 at 701 x 703, 703 * 5 / 7 = 502 while 703 * 2 / 7 = 200.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PaneRectValues,
    ::testing::Values(RectCase{"oneWhole", 1, 640, 480, 0, {0, 0, 640, 480}},
                      RectCase{"fourBottomRight", 4, 641, 479, 3, {320, 239, 641, 479}},
                      RectCase{"sixLarge", 6, 700, 700, 0, {0, 0, 466, 466}},
                      RectCase{"sixRightMiddle", 6, 700, 700, 2, {466, 233, 700, 466}},
                      RectCase{"sixBottomLeft", 6, 700, 700, 3, {0, 466, 233, 700}},
                      RectCase{"nineCentre", 9, 900, 600, 4, {300, 200, 600, 400}},
                      RectCase{"sixteenSecondRow", 16, 800, 600, 5, {200, 150, 400, 300}},
                      RectCase{"twentyFiveLast", 25, 1000, 500, 24, {800, 400, 1000, 500}},
                      RectCase{"thirtyTwoFirst", 32, 700, 700, 0, {0, 0, 200, 200}},
                      RectCase{"thirtyTwoSecond", 32, 700, 700, 1, {200, 0, 400, 200}},
                      RectCase{"thirtyTwoSmallTopRight", 32, 700, 700, 7, {600, 100, 700, 200}},
                      RectCase{"thirtyTwoLeftBlock", 32, 700, 700, 8, {0, 200, 200, 400}},
                      RectCase{"thirtyTwoCentre", 32, 700, 700, 9, {200, 200, 500, 500}},
                      RectCase{"thirtyTwoRightColumn", 32, 700, 700, 13, {600, 300, 700, 400}},
                      RectCase{"thirtyTwoLeftUnderBlock", 32, 700, 700, 15, {100, 400, 200, 500}},
                      RectCase{"thirtyTwoRightUnderColumn", 32, 700, 700, 16, {500, 400, 600, 500}},
                      RectCase{"thirtyTwoRowFive", 32, 700, 700, 18, {0, 500, 100, 600}},
                      RectCase{"thirtyTwoLast", 32, 700, 700, 31, {600, 600, 700, 700}},
                      RectCase{"thirtyTwoTruncates", 32, 701, 703, 9, {200, 200, 500, 502}}),
    lumora::test::CaseName{});

// Split 32 on a 7 x 7 grid: each of the 49 grid cells belongs to exactly one pane.
TEST(PaneRectsThirtyTwo, CoverTheFortyNineGridCellsOnce)
{
    // W = 679 and H = 427 make each seventh of the view exactly 97 x 61 pixels. Every pane edge
    // must then land on a multiple, which the modulo checks enforce.
    const int W = 7 * 97;
    const int H = 7 * 61;
    const std::vector<PaneRect> rects = CRealTimePlayView::ComputePaneRects(32, W, H);
    ASSERT_EQ(rects.size(), 32u);
    // owners counts, for each of the 7 x 7 grid cells, how many pane rectangles cover it. Every
    // count must end at exactly one.
    int owners[7][7] = {};
    for (const PaneRect& r : rects) {
        ASSERT_EQ(r.left % 97, 0);
        ASSERT_EQ(r.top % 61, 0);
        ASSERT_EQ(r.right % 97, 0);
        ASSERT_EQ(r.bottom % 61, 0);
        // Dividing the pixel edges by the step turns a rectangle into grid rows and columns. A
        // pane whose right edge is 194 ends before column 2.
        for (int row = r.top / 61; row < r.bottom / 61; ++row)
            for (int col = r.left / 97; col < r.right / 97; ++col)
                ++owners[row][col];
    }
    for (int row = 0; row < 7; ++row)
        for (int col = 0; col < 7; ++col)
            EXPECT_EQ(owners[row][col], 1) << col << "," << row;
}

TEST(PaneRectsUnsupported, GiveNothing)
{
    // Zero, negative and in-between counts all give an empty vector rather than a nearest layout.
    // The supported counts are 1, 4, 6, 9, 16, 25 and 32.
    for (int count : {0, 2, 3, 5, 8, 10, 31, 33, 36, -4})
        EXPECT_TRUE(CRealTimePlayView::ComputePaneRects(count, 700, 700).empty()) << count;
}

// ---- The grid as widgets ---------------------------------------------------------------------

class LiveGrid : public ::testing::Test {
protected:
    // The view is shown at 700 x 700, and the test waits until it is exposed. A widget that was
    // never shown reports isVisible() as false, and grabs need a real layout.
    void SetUp() override
    {
        SetResourceFolder(QStringLiteral(LUMORA_BINARY_DIR "/client"));
        m_view = std::make_unique<CRealTimePlayView>();
        m_view->resize(700, 700);
        m_view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_view.get()));
    }

    // The result lists pane(i)->index() for visible cells in position order. Because index equals
    // position, this is the list of visible positions.
    std::vector<int> visibleCells() const
    {
        std::vector<int> shown;
        for (int i = 0; i < CRealTimePlayView::kCells; ++i)
            if (m_view->pane(i)->isVisible())
                shown.push_back(m_view->pane(i)->index());
        return shown;
    }
    // This counts the selected cells across all 32. The tests use it to check that at most one
    // cell is selected.
    int selectedCount() const
    {
        int n = 0;
        for (int i = 0; i < CRealTimePlayView::kCells; ++i)
            n += m_view->pane(i)->selected() ? 1 : 0;
        return n;
    }

    // Members are destroyed in reverse order. Because m_data is declared first, the data folder
    // outlives the view and is already in place when SetUp builds it.
    frametest::DataFolder m_data{QStringLiteral("EN_LAN"), true};
    std::unique_ptr<CRealTimePlayView> m_view;
};

TEST_F(LiveGrid, HasThirtyTwoCellsIndexedByPositionAndStartsWithFour)
{
    for (int i = 0; i < CRealTimePlayView::kCells; ++i)
        EXPECT_EQ(m_view->pane(i)->index(), i);
    // Position 32 is one past the last cell and yields nullptr rather than a pane.
    EXPECT_EQ(m_view->pane(32), nullptr);
    EXPECT_EQ(m_view->splitCount(), 4);
    EXPECT_EQ(visibleCells(), (std::vector<int>{0, 1, 2, 3}));
    // No cell is current until one is selected or clicked.
    EXPECT_EQ(m_view->currentPane(), nullptr);
}

TEST_F(LiveGrid, EachSplitShowsItsCellsAtTheirRectangles)
{
    for (int count : {1, 4, 6, 9, 16, 25, 32}) {
        SCOPED_TRACE(count);
        // The layout is checked right after SetSplitCount with no event processing, so the split
        // applies its geometry and visibility synchronously.
        m_view->SetSplitCount(count);
        const std::vector<PaneRect> rects = CRealTimePlayView::ComputePaneRects(count, 700, 700);
        ASSERT_EQ(m_view->paneRects(), rects);
        std::vector<int> expected;
        for (int i = 0; i < count; ++i) {
            expected.push_back(i);
            const PaneRect& r = rects[static_cast<size_t>(i)];
            // PaneRect stores exclusive edges while QRect takes a size. The large pane of six, {0,
            // 0, 466, 466}, becomes QRect(0, 0, 466, 466).
            EXPECT_EQ(m_view->pane(i)->geometry(), QRect(r.left, r.top, r.right - r.left, r.bottom - r.top)) << i;
            // The pane's restore rectangle is its place in the cell.
            EXPECT_EQ(m_view->pane(i)->videoPane()->restoreRect(), m_view->pane(i)->videoPane()->geometry());
        }
        EXPECT_EQ(visibleCells(), expected);
    }
}

TEST_F(LiveGrid, UnsupportedCountHidesEveryCell)
{
    for (int count : {2, 8, 36}) {
        // An unsupported count hides all cells and leaves paneRects empty, even when a valid split
        // was shown before it.
        m_view->SetSplitCount(count);
        EXPECT_TRUE(visibleCells().empty()) << count;
        EXPECT_TRUE(m_view->paneRects().empty());
    }
}

TEST_F(LiveGrid, SplitOneShowsTheSelectedCellOrCellZero)
{
    m_view->SetSplitCount(1);
    EXPECT_EQ(visibleCells(), (std::vector<int>{0}));
    // Position 5 is selected while the view is in split 1. Setting split 1 again then shows cell 5
    // instead of cell 0.
    m_view->OnSelectPane(5);
    m_view->SetSplitCount(1);
    EXPECT_EQ(visibleCells(), (std::vector<int>{5}));
    // The one visible cell takes the whole 700 x 700 view.
    EXPECT_EQ(m_view->pane(5)->geometry(), QRect(0, 0, 700, 700));
}

TEST_F(LiveGrid, ResizeLaysTheGridOutAgain)
{
    m_view->SetSplitCount(9);
    // Only the size changes here, with no new SetSplitCount. The view lays out nine panes again on
    // resize: 900 / 3 = 300 and 600 / 3 = 200 put the centre pane at (300, 200), 300 x 200.
    m_view->resize(900, 600);
    EXPECT_EQ(m_view->pane(4)->geometry(), QRect(300, 200, 300, 200));
}

TEST_F(LiveGrid, SelectingMovesTheOneSelection)
{
    m_view->OnSelectPane(2);
    EXPECT_EQ(m_view->currentPane(), m_view->pane(2));
    EXPECT_TRUE(m_view->pane(2)->selected());
    m_view->OnSelectPane(3);
    EXPECT_FALSE(m_view->pane(2)->selected());
    EXPECT_TRUE(m_view->pane(3)->selected());
    EXPECT_EQ(selectedCount(), 1);
    // Selecting the current cell again must keep it current; it must not toggle it off.
    m_view->OnSelectPane(3); // the current cell again: nothing changes
    EXPECT_EQ(m_view->currentPane(), m_view->pane(3));
}

TEST_F(LiveGrid, AClickOnAPaneMakesItsCellCurrentAndRed)
{
    VideoFrame* cell = m_view->pane(1);
    // The click goes to the cell's video pane, not the cell. Selection may arrive through queued
    // events, hence the wait of up to five seconds.
    QTest::mouseClick(cell->videoPane(), Qt::LeftButton, {}, QPoint(20, 20));
    ASSERT_TRUE(qtWaitUntil([&] { return m_view->currentPane() == cell; }, 5000));
    EXPECT_TRUE(cell->selected());
    // Pixel (0, 0) of the cell is its frame. It is red on the current cell and white on the
    // others.
    EXPECT_EQ(cell->grab().toImage().pixelColor(0, 0), QColor(255, 0, 0));
    // A right button click selects too, and moves the selection off the cell clicked before.
    QTest::mouseClick(m_view->pane(3)->videoPane(), Qt::RightButton, {}, QPoint(20, 20));
    ASSERT_TRUE(qtWaitUntil([&] { return m_view->currentPane() == m_view->pane(3); }, 5000));
    EXPECT_FALSE(cell->selected());
    EXPECT_EQ(cell->grab().toImage().pixelColor(0, 0), QColor(255, 255, 255));
    EXPECT_EQ(selectedCount(), 1);
}

// The selection shows in the cell's frame on all four sides, never in its strip of buttons.
// The right press that opens the pane's menu selects the pane first: its release goes to the
// menu, never to the pane.
TEST_F(LiveGrid, ARightPressAloneSelectsThePane)
{
    VideoFrame* cell = m_view->pane(1);
    m_view->OnSelectPane(0);
    // Only the press is sent. Selection must follow from the press alone, because the release of a
    // right press belongs to the menu it opens.
    QTest::mousePress(cell->videoPane(), Qt::RightButton, {}, QPoint(20, 20));
    EXPECT_TRUE(qtWaitUntil([&] { return m_view->currentPane() == cell; }, 5000));
    EXPECT_TRUE(cell->selected());
    EXPECT_FALSE(m_view->pane(0)->selected());
    EXPECT_EQ(selectedCount(), 1);
    // Any menu the press opened under the pane is closed before the release is sent. This way no
    // popup is left behind and the press gets its matching release.
    for (QMenu* menu : cell->videoPane()->findChildren<QMenu*>())
        menu->close();
    QTest::mouseRelease(cell->videoPane(), Qt::RightButton, {}, QPoint(20, 20));
}

TEST_F(LiveGrid, SelectionPaintsTheFrameAndNotTheStrip)
{
    VideoFrame* cell = m_view->pane(2);
    const int w = cell->width();
    const int h = cell->height();
    // This is the row halfway up the strip along the cell's bottom edge. For a 350-high cell it is
    // 349 - kStrip / 2.
    const int stripMiddle = h - VideoFrame::kStrip / 2 - 1;
    struct Case {
        const char* where;
        QPoint at;
        bool frame; // red when selected, white otherwise
    };
    // The frame points lie on the outermost pixels. The strip points lie past the last button and
    // just inside the frame at x = kBorder, where only the strip's own background shows.
    const Case cases[] = {
        {"top edge", QPoint(w / 2, 0), true},
        {"bottom edge", QPoint(w / 2, h - 1), true},
        {"left edge beside the strip", QPoint(0, stripMiddle), true},
        {"right edge beside the strip", QPoint(w - 1, stripMiddle), true},
        {"strip past the last button", QPoint(w - 12, stripMiddle), false},
        {"strip between frame and first button", QPoint(VideoFrame::kBorder, stripMiddle), false},
    };
    // Strip colours are keyed by (selected, where). The where pointers come from the same cases
    // array in both passes, so the pointer keys match.
    std::map<std::pair<bool, const char*>, QColor> strip;
    for (bool selected : {true, false}) {
        // Selecting position 0 takes the selection away from cell 2, which gives the unselected
        // pass.
        m_view->OnSelectPane(selected ? 2 : 0);
        ASSERT_EQ(cell->selected(), selected);
        const QImage image = cell->grab().toImage();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.where) + (selected ? ", selected" : ", not selected"));
            const QColor colour = image.pixelColor(c.at);
            if (c.frame) {
                EXPECT_EQ(colour, selected ? QColor(255, 0, 0) : QColor(255, 255, 255));
            } else {
                EXPECT_NE(colour, QColor(255, 0, 0));
                strip[{selected, c.where}] = colour;
            }
        }
    }
    // The strip looks the same whether or not its cell is selected.
    for (const Case& c : cases) {
        if (!c.frame) {
            EXPECT_EQ(strip[std::make_pair(true, c.where)], strip[std::make_pair(false, c.where)]) << c.where;
        }
    }
}

// Every picture repaints its pane; the cell's strip of buttons, which overlaps the pane's bottom
// rows, is not painted again for it (in a 32-pane grid that was eight buttons per picture).
TEST_F(LiveGrid, APictureRepaintsItsPaneButNotTheStripOverIt)
{
    // In split 32, cell 5 is a visible small pane. Its surface must be shown so that pictures
    // presented to it are painted.
    m_view->SetSplitCount(32);
    VideoFrame* cell = m_view->pane(5);
    SurfaceWidget* surface = cell->videoPane()->surface();
    ASSERT_NE(surface, nullptr);
    ASSERT_TRUE(surface->isVisible());
    // The picture sink is looked up through the surface's handle. Presenting to it is the path by
    // which a picture reaches the widget.
    std::shared_ptr<platform::VideoSurface> sink = platform::FindVideoSurface(surface->handle());
    ASSERT_NE(sink, nullptr);
    // The counter sees every Paint event and returns false, so painting still happens normally.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                ++paints;
            return false;
        }
    } strip;
    // Each tool button is its own widget and gets its own paint events. The filter therefore goes
    // on the bar and on every button.
    cell->toolBar()->installEventFilter(&strip);
    const QList<QToolButton*> buttons = cell->toolBar()->findChildren<QToolButton*>();
    ASSERT_FALSE(buttons.isEmpty());
    for (QToolButton* button : buttons)
        button->installEventFilter(&strip);
    // Paints left over from showing and laying out the grid are delivered first. Then the counter
    // is reset so that only picture-driven paints count.
    QApplication::processEvents();
    strip.paints = 0;

    // 64 x 48 BGR24 is 3 bytes per pixel, 9,216 bytes in all. Each loop refills it with 0x00,
    // 0x20, 0x40, 0x60 and then 0x80, so every picture differs from the last.
    std::vector<uint8_t> pixels(size_t(64) * 48 * 3, 0x80);
    platform::SurfacePicture picture;
    picture.format = platform::PictureFormat::Bgr24;
    picture.width = 64;
    picture.height = 48;
    picture.pixels = pixels.data();
    picture.view = platform::PictureRect{0, 0, 64, 48};
    for (int i = 0; i < 5; ++i) {
        // The painted count is taken before presenting. Waiting for it to grow proves each picture
        // was drawn before the next is sent.
        const uint64_t painted = surface->picturesPainted();
        pixels.assign(pixels.size(), static_cast<uint8_t>(0x20 * i));
        sink->present(picture);
        ASSERT_TRUE(qtWaitUntil([&] { return surface->picturesPainted() > painted; }, 5000)) << "picture " << i;
    }
    EXPECT_EQ(strip.paints, 0);
    // The strip itself is still drawn whole when it is asked to, in the cell's colour (under the
    // style's shading of a tool bar).
    cell->toolBar()->repaint();
    EXPECT_GT(strip.paints, 0);
    const QColor stripColour =
        cell->grab().toImage().pixelColor(cell->width() - 6, cell->height() - VideoFrame::kStrip / 2 - 1);
    const QColor cellColour = cell->palette().color(QPalette::Window);
    // The summed difference over the three channels may be at most 24, about 8 per channel. This
    // leaves room for the style's tool bar shading over the cell's window colour.
    EXPECT_LE(std::abs(stripColour.red() - cellColour.red()) + std::abs(stripColour.green() - cellColour.green()) +
                  std::abs(stripColour.blue() - cellColour.blue()),
              24)
        << stripColour.name().toStdString() << " on a cell of " << cellColour.name().toStdString();
    // The filters are removed explicitly before the stack-held counter goes out of scope.
    for (QToolButton* button : buttons)
        button->removeEventFilter(&strip);
    cell->toolBar()->removeEventFilter(&strip);
}

TEST_F(LiveGrid, SwapMovesTheCellsAndSelectsTheMovedOne)
{
    // Position 0 is selected first, so the swap is seen to move the selection rather than inherit
    // it.
    m_view->OnSelectPane(0);
    VideoFrame* a = m_view->pane(2);
    VideoFrame* b = m_view->pane(3);
    // The swap exchanges the cell objects and their indices. The cell that came from position 2
    // (a) ends at position 3 and becomes the selected, current one.
    m_view->OnSwapPanes(2, 3);
    EXPECT_EQ(m_view->pane(2), b);
    EXPECT_EQ(m_view->pane(3), a);
    EXPECT_EQ(b->index(), 2);
    EXPECT_EQ(a->index(), 3);
    EXPECT_TRUE(a->selected());
    EXPECT_FALSE(b->selected());
    EXPECT_EQ(m_view->currentPane(), a);
    EXPECT_EQ(selectedCount(), 1);
    // Laid out again: the moved cell sits at its new position's rectangle.
    EXPECT_EQ(a->geometry(), QRect(350, 350, 350, 350));
    EXPECT_EQ(b->geometry(), QRect(0, 350, 350, 350));
    // The same position twice: the cell becomes selected and current.
    m_view->OnSwapPanes(1, 1);
    EXPECT_EQ(m_view->currentPane(), m_view->pane(1));
    EXPECT_TRUE(m_view->pane(1)->selected());
    EXPECT_EQ(selectedCount(), 1);
}

TEST_F(LiveGrid, CellPutsItsPaneAboveAStripOfEightButtons)
{
    VideoFrame* cell = m_view->pane(0);
    // A 200 x 150 cell gives its pane a two-pixel border: 200 - 4 = 196 wide, from (2, 2). The
    // strip starts at y = 128 while the pane runs to 130, so the strip covers the pane's last two
    // rows.
    cell->resize(200, 150);
    EXPECT_EQ(cell->videoPane()->geometry(), QRect(2, 2, 196, 128));
    EXPECT_EQ(cell->toolBar()->pos(), QPoint(2, 128));
    QList<int> ids;
    QStringList tips;
    for (QAction* action : cell->toolBar()->actions()) {
        ids << action->data().toInt();
        tips << action->toolTip();
        EXPECT_FALSE(action->isEnabled()); // no live video
    }
    // The action data holds the command ids in strip order, from left to right.
    EXPECT_EQ(ids, (QList<int>{32968, 32970, 32972, 32975, 32976, 32977, 32980, 32989}));
    EXPECT_EQ(tips, (QStringList{LangText("ToolBar", "Record"), LangText("ToolBar", "Audio"), LangText("ToolBar", "Mirco"),
                                 LangText("ToolBar", "Zoom"), LangText("ToolBar", "Snap"), LangText("ToolBar", "Close"),
                                 LangText("ToolBar", "Roate"), LangText("VideoMenu", "Switch")}));
    // A non-empty first tip shows the language text was loaded. Without it, the list comparison
    // above could pass on empty strings alone.
    EXPECT_FALSE(tips.front().isEmpty());
}

// Each button of the strip has a picture of its own; Talk is not drawn with the style's
// information sign.
TEST_F(LiveGrid, EveryButtonOfTheStripHasItsOwnPicture)
{
    // Icons are compared by their 16 x 16 renderings. With j starting after i, each of the 28
    // pairs among eight buttons is checked once.
    auto picture = [](const QIcon& icon) { return icon.pixmap(16, 16).toImage(); };
    const QList<QAction*> actions = m_view->pane(0)->toolBar()->actions();
    ASSERT_EQ(actions.size(), 8);
    for (int i = 0; i < actions.size(); ++i) {
        SCOPED_TRACE(actions[i]->data().toInt());
        EXPECT_FALSE(actions[i]->icon().isNull());
        for (int j = i + 1; j < actions.size(); ++j)
            EXPECT_NE(picture(actions[i]->icon()), picture(actions[j]->icon())) << actions[j]->data().toInt();
    }
    // The Talk button is fetched by its command id. Its rendering must differ from each of the
    // style's four message box signs.
    const QImage talk = picture(m_view->pane(0)->toolBar()->command(VideoFrame::ID_TALK)->icon());
    for (QStyle::StandardPixmap sign : {QStyle::SP_MessageBoxInformation, QStyle::SP_MessageBoxQuestion,
                                        QStyle::SP_MessageBoxWarning, QStyle::SP_MessageBoxCritical})
        EXPECT_NE(talk, picture(QApplication::style()->standardIcon(sign))) << sign;
}

// A device dragged from the tree opens in the pane it is dropped on, wherever the pointer is
// afterwards; a drop the grid did not take opens it nowhere.
TEST_F(LiveGrid, ADeviceDropOpensWhereItWasDropped)
{
    struct Case {
        const char* name;
        const char* format;
        // The drop point is the centre of the cell's geometry, in view coordinates.
        int cell;      // dropped on this cell's centre
        bool accepted; // the grid takes it
    };
    const Case cases[] = {
        {"device on cell 3", CRealTimePlayView::kDeviceMimeType, 3, true},
        {"device on cell 1", CRealTimePlayView::kDeviceMimeType, 1, true},
        {"plain text", "text/plain", 2, false},
    };
    const QPoint outside(-1, -1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMimeData mime;
        // Only the format decides acceptance. The payload is the same for every case.
        mime.setData(QString::fromLatin1(c.format), QByteArrayLiteral("CAM1"));
        const QPoint at = m_view->pane(c.cell)->geometry().center();
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(m_view.get(), &enter);
        // A refused drag enter means no drop follows, so the plain text case stops here.
        EXPECT_EQ(enter.isAccepted(), c.accepted);
        if (!c.accepted)
            continue;
        QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(m_view.get(), &drop);
        EXPECT_TRUE(drop.isAccepted());
        EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
        // The view records where the drop landed. That point, not the pointer, later decides the
        // pane.
        EXPECT_EQ(m_view->lastDropPoint(), at);
        // The tree opens the device at that point: the grid's pane, not the pointer's place.
        QCursor::setPos(m_view->mapToGlobal(m_view->pane(0)->geometry().center()));
        EXPECT_EQ(CViewTree::DropPoint(Qt::CopyAction, m_view.get()), at);
        // Asking through the dropped-on pane's video widget gives the same point as asking the
        // view.
        EXPECT_EQ(CViewTree::DropPoint(Qt::CopyAction, m_view->pane(c.cell)->videoPane()), at);
        EXPECT_TRUE(m_view->paneRects()[static_cast<size_t>(c.cell)].contains(at));
        // Not taken by the grid: no pane.
        EXPECT_EQ(CViewTree::DropPoint(Qt::IgnoreAction, m_view.get()), outside);
        QWidget elsewhere;
        EXPECT_EQ(CViewTree::DropPoint(Qt::CopyAction, &elsewhere), outside);
    }
}

TEST_F(LiveGrid, PaneMenuWithoutADeviceHasEveryItemDisabled)
{
    // The menu is built on each call and owned here, so unique_ptr deletes it.
    std::unique_ptr<QMenu> menu(m_view->pane(0)->videoPane()->CreateContextMenu());
    const char* keys[] = {"Close", "Snap",   "OpenAudio", "CloseAudio",     "OpenMirco", "CloseMirco", "BeginRec", "EndRec",
                          "Preset", "Switch", "OpenFace", "CloseFace", "ExitFullscreen", "Roate", "Zoom", "ZoomOver",
                          "ColorAdjust"};
    // The 17 entries follow the keys in order. Entry 12, ExitFullscreen, is the one the
    // full-screen test below reads.
    ASSERT_EQ(menu->actions().size(), 17);
    for (int i = 0; i < 17; ++i) {
        EXPECT_EQ(menu->actions().at(i)->text(), LangText("VideoMenu", keys[i])) << i;
        EXPECT_FALSE(menu->actions().at(i)->isEnabled()) << i;
    }
}

TEST_F(LiveGrid, WheelZoomStepsByTenthsAndNeverBelowOne)
{
    CVideoWnd* pane = m_view->pane(0)->videoPane();
    auto wheel = [pane](int delta) {
        // A wheel event of 120 is one notch up and -120 one notch down, both sent straight to the
        // pane.
        QWheelEvent event(QPointF(10, 10), pane->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(pane, &event);
    };
    wheel(120); // zoom mode off: nothing
    // With zoom mode off the wheel is ignored, and the scale stays at its off value of 0.
    EXPECT_FLOAT_EQ(pane->scale(), 0.0f);
    pane->OnZoom();
    EXPECT_FALSE(pane->zoomOff());
    wheel(120);
    EXPECT_FLOAT_EQ(pane->scale(), 1.01f);
    wheel(120);
    // Each notch moves the scale by 0.2 here, from 1.01 to 1.21 and back.
    EXPECT_FLOAT_EQ(pane->scale(), 1.21f);
    wheel(-120);
    EXPECT_FLOAT_EQ(pane->scale(), 1.01f);
    // Two notches down from 1.01 would drop below one. The step is refused and the scale stays at
    // 1.01 rather than being clamped to 1.0.
    wheel(-240);
    EXPECT_FLOAT_EQ(pane->scale(), 1.01f);
    // Turning zoom off resets the scale to 0.
    pane->OnZoomOver();
    EXPECT_TRUE(pane->zoomOff());
    EXPECT_FLOAT_EQ(pane->scale(), 0.0f);
}

TEST_F(LiveGrid, ToolbarZoomToggleIsIndependentOfTheMenu)
{
    VideoFrame* cell = m_view->pane(0);
    // zoomToggle is the strip's own flag. The menu's OnZoom changes the pane but leaves that flag
    // set.
    cell->videoPane()->OnZoom(); // the menu turns zoom on
    EXPECT_TRUE(cell->zoomToggle());
    // The strip's press acts on its flag: true turns zoom on and clears the flag, and the next
    // press turns zoom off and sets it again.
    cell->OnZoom(); // the next press still turns it on
    EXPECT_FALSE(cell->videoPane()->zoomOff());
    EXPECT_FALSE(cell->zoomToggle());
    cell->OnZoom();
    EXPECT_TRUE(cell->videoPane()->zoomOff());
    EXPECT_TRUE(cell->zoomToggle());
}

TEST(LiveGridInFrame, EscapeOnTheGridLeavesTheFramesFullScreen)
{
    frametest::DataFolder data;
    CMainFrame frame;
    // The frame's live view is the grid. Its frame() points back to the frame that owns it.
    auto* view = dynamic_cast<CRealTimePlayView*>(frame.view(CMainFrame::LiveView));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->frame(), &frame);
    frame.OnFullScreen();
    ASSERT_TRUE(frame.isFullScreenMode());
    // A key other than Esc leaves full screen as it is.
    QTest::keyClick(view, Qt::Key_A);
    EXPECT_TRUE(frame.isFullScreenMode());
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_FALSE(frame.isFullScreenMode());
    // ShutDown is called before the frame leaves scope.
    frame.ShutDown();
}

// Full screen is left one level at a time by Esc pressed wherever the keyboard is, with no click
// in between: first the pane's own full screen, then the grid's. The pane's menu offers the same
// way out at either level.
TEST(LiveGridInFrame, EscLeavesThePanesFullScreenThenTheGrids)
{
    frametest::DataFolder data;
    CMainFrame frame;
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    auto* view = dynamic_cast<CRealTimePlayView*>(frame.view(CMainFrame::LiveView));
    ASSERT_NE(view, nullptr);
    // The first cell's video pane enters and leaves its own full screen in this test.
    CVideoWnd* pane = view->pane(0)->videoPane();
    // Keys go to the focus widget of the active window; the window that should have them is
    // given the time the window system takes to activate it.
    auto escWhereTheKeyboardIs = [](QWidget* window) {
        ASSERT_TRUE(QTest::qWaitFor([window] { return QApplication::activeWindow() == window; }))
            << window->metaObject()->className() << " never got the keyboard";
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr) << "no widget has the keyboard";
        QTest::keyClick(focus, Qt::Key_Escape);
    };
    // Entry 12 of the pane's menu is ExitFullscreen. It is enabled only while some full screen
    // level is active.
    auto exitEntry = [pane] {
        std::unique_ptr<QMenu> menu(pane->CreateContextMenu());
        return menu->actions().at(12)->isEnabled();
    };
    EXPECT_FALSE(exitEntry()) << "nothing to leave";

    // The same two-level exit runs twice, first by Esc and then by the menu entry. Each pass
    // starts again from the frame's full screen.
    for (const bool byMenu : {false, true}) {
        SCOPED_TRACE(byMenu ? "menu" : "Esc");
        frame.OnFullScreen();
        ASSERT_TRUE(frame.isFullScreenMode());
        // A double click on the pane puts it into its own full screen on top of the frame's.
        QTest::mouseDClick(pane, Qt::LeftButton, {}, QPoint(10, 10));
        ASSERT_TRUE(pane->fullScreen());
        EXPECT_TRUE(exitEntry());
        if (byMenu) {
            std::unique_ptr<QMenu> menu(pane->CreateContextMenu());
            menu->actions().at(12)->trigger();
        } else {
            // At this level the pane's window must hold the keyboard.
            ASSERT_NO_FATAL_FAILURE(escWhereTheKeyboardIs(pane));
        }
        EXPECT_FALSE(pane->fullScreen());
        EXPECT_TRUE(frame.isFullScreenMode()) << "one level at a time";
        // The entry stays enabled because the frame is still full screen.
        EXPECT_TRUE(exitEntry());
        if (byMenu) {
            std::unique_ptr<QMenu> menu(pane->CreateContextMenu());
            menu->actions().at(12)->trigger();
        } else {
            // After the pane's level is left, the grid's window must have the keyboard for the
            // second Esc.
            ASSERT_NO_FATAL_FAILURE(escWhereTheKeyboardIs(view));
        }
        EXPECT_FALSE(frame.isFullScreenMode());
        // Once full screen is left, the grid is no longer a top-level window.
        EXPECT_FALSE(view->isWindow());
    }
    frame.ShutDown();
}

} // namespace

namespace {

// The plan worker runs from the view's creation and is stopped and joined by its destructor, even
// in the middle of a long wait.
TEST(LiveGridPlanWorker, RunsWhileTheViewLivesAndIsJoinedWhenItCloses)
{
    frametest::DataFolder data;
    RecordPlanOptions options;
    // Both waits are ten minutes, so the worker is surely inside one when the view is destroyed.
    options.openWaitMs = 600000;
    options.closedWaitMs = 600000;
    // The worker starts in the constructor, so it is running as soon as the view exists.
    auto view = std::make_unique<CRealTimePlayView>(nullptr, nullptr, options);
    EXPECT_TRUE(view->planWorker().running());
    // The wait of up to ten seconds for the pass count shows the worker has reached its loop
    // before the view is destroyed.
    ASSERT_TRUE(view->planWorker().waitForPasses(0, 10000)); // now inside a ten-minute wait
    // Destroying the view must stop the wait and join the thread. The test finishes only if this
    // returns long before the ten minutes.
    view.reset(); // returns at once: the wait ends and the thread is joined
    // The check is that reset returned; SUCCEED only records the pass.
    SUCCEED();
}

} // namespace
