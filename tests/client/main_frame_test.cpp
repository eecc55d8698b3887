// The main frame on the offscreen platform: its panes and toolbar, the view modes, the local
// dialogs, full screen, help, the language switch, the file tree, and device messages arriving
// on another thread. The device tree's own tests run against cameras (device_tree_test).
#include "AlarmPaneView.h"
#include "AlarmPopup.h"
#include "CAppConfig.h"
#include "CServerDlg.h"
#include "CaseName.h"
#include "ClientMessageBox.h"
#include "CornerPopup.h"
#include "DevSearchDlg.h"
#include "DeviceDatabases.h"
#include "DevTreeView.h"
#include "FileTreeCtrl.h"
#include "FileTreeView.h"
#include "FrameFixture.h"
#include "LangText.h"
#include "MainFrame.h"
#include "PlaceholderView.h"
#include "ViewTree.h"
#include "liveview/CRealTimePlayView.h"
#include "liveview/DevAddPrenstPosDlg.h"
#include "settings/DevAllProView.h"
#include "settings/ProSettingDlg.h"

#include <QScreen>
#include <QDragMoveEvent>
#include <QScrollBar>
#include <QMimeData>
#include <QStyle>
#include <QImage>
#include <QAction>
#include <QApplication>
#include <QTest>
#include <QCoreApplication>
#include <QMenu>
#include <QMessageBox>
#include <QDir>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QLabel>
#include <QPushButton>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <fstream>
#include <map>
#include <gtest/gtest.h>
#include <thread>

using namespace frametest;

namespace {

// Fixture giving each test a fresh frame over its own data folder. m_data is declared before
// m_frame, so it is built before SetUp makes the frame and is still there when TearDown releases
// it; the frame's stored devices land in that folder, as DevInfoTable::load(m_data.path()) shows
// in the search dialog test.
class MainFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // installView hands back the view it replaces, and the caller owns and deletes it. Here a
        // CPlaceholderView takes the playback slot and records every request it gets, so tests can
        // read what reached playback through requests().
        m_frame = std::make_unique<CMainFrame>();
        // A stand-in notes what reaches the playback view; the view's own tests drive the real one.
        delete m_frame->installView(CMainFrame::PlaybackView, new CPlaceholderView(QStringLiteral("PlaybackView")));
    }
    // ShutDown comes before reset: once the frame has started closing, device messages posted from
    // other threads no longer reach it (the last test checks this), so nothing is queued for a
    // frame being destroyed.
    void TearDown() override
    {
        m_frame->ShutDown();
        m_frame.reset();
    }
    // isHidden rather than isVisible, because most tests never show the frame and isVisible is
    // false for every child of a hidden window; isHidden reflects only whether the dock itself was
    // shown or hidden.
    bool visible(const char* dock) const { return !m_frame->dock(dock)->isHidden(); }
    // Yields null when the view in that slot is not a CPlaceholderView, for example the live view
    // unless the test installed one in its place.
    CPlaceholderView* placeholder(CMainFrame::ViewMode mode) const
    {
        return dynamic_cast<CPlaceholderView*>(m_frame->view(mode));
    }

    DataFolder m_data;
    std::unique_ptr<CMainFrame> m_frame;
};

TEST_F(MainFrameTest, HasFivePanesDockedAsSpecifiedWithTheirCaptions)
{
    // One expected pane: dock object name, control id kept in the "controlId" property, caption,
    // starting area, areas it may be moved to, and whether it starts shown.
    struct Pane {
        const char* dock;
        int id;
        const char* caption;
        Qt::DockWidgetArea area;
        Qt::DockWidgetAreas allowed;
        bool shown;
    };
    // Only the device recordings and local files panes can be docked anywhere, and only these two
    // start hidden.
    for (const Pane& p : {Pane{"DevTreeDock", 134, "Device list", Qt::LeftDockWidgetArea, Qt::LeftDockWidgetArea, true},
                          Pane{"DevRecDock", 137, "Device recordings", Qt::LeftDockWidgetArea, Qt::AllDockWidgetAreas, false},
                          Pane{"FileTreeDock", 135, "Local files", Qt::LeftDockWidgetArea, Qt::AllDockWidgetAreas, false},
                          Pane{"SidePanelDock", 136, "PTZ", Qt::RightDockWidgetArea, Qt::RightDockWidgetArea, true},
                          Pane{"AlarmDock", 149, "Alarms", Qt::BottomDockWidgetArea, Qt::BottomDockWidgetArea, true}}) {
        // Tags any failure with the dock's name, since all five share these checks.
        SCOPED_TRACE(p.dock);
        QDockWidget* dock = m_frame->dock(p.dock);
        // A missing dock ends the whole test here: ASSERT returns from the test body, not just
        // from this loop pass.
        ASSERT_NE(dock, nullptr);
        // A dock without the property reads as 0, which no row of the table expects.
        EXPECT_EQ(dock->property("controlId").toInt(), p.id);
        EXPECT_EQ(dock->windowTitle(), QString::fromUtf8(p.caption));
        EXPECT_EQ(m_frame->dockWidgetArea(dock), p.area);
        EXPECT_EQ(dock->allowedAreas(), p.allowed);
        EXPECT_EQ(!dock->isHidden(), p.shown);
    }
    // The frame starts in the live view mode.
    EXPECT_EQ(m_frame->activeViewMode(), CMainFrame::LiveView);
    // No "DevInfo.db": an empty tree without a root.
    EXPECT_EQ(m_frame->devTreePane()->tree()->topLevelItemCount(), 0);
}

// The pane keeps the newest rows, however many come in one batch or one by one.
TEST_F(MainFrameTest, AlarmPaneKeepsTheNewestRows)
{
    // Rows are appended at the bottom, and once kMaxRows are held the oldest at the top are
    // dropped.
    CAlarmPaneView* pane = m_frame->alarmPane();
    std::vector<AlarmRow> rows;
    // 100 rows more than fit, so CAM0 to CAM99 must be dropped.
    for (int i = 0; i < CAlarmPaneView::kMaxRows + 100; ++i)
        rows.push_back({QStringLiteral("CAM%1").arg(i), QStringLiteral("t"), QStringLiteral("d")});
    pane->AddAlarmRows(rows);
    EXPECT_EQ(pane->list()->rowCount(), CAlarmPaneView::kMaxRows);
    // With CAM0..CAM99 gone, the oldest kept row is CAM100.
    EXPECT_EQ(pane->list()->item(0, 0)->text(), QStringLiteral("CAM100"));
    // One more row pushes out CAM100 alone: CAM101 moves to the top and LAST sits at the bottom.
    pane->AddAlarmRow(QStringLiteral("LAST"), QStringLiteral("t"), QStringLiteral("d"));
    ASSERT_EQ(pane->list()->rowCount(), CAlarmPaneView::kMaxRows);
    EXPECT_EQ(pane->list()->item(0, 0)->text(), QStringLiteral("CAM101"));
    EXPECT_EQ(pane->list()->item(CAlarmPaneView::kMaxRows - 1, 0)->text(), QStringLiteral("LAST"));
}

// With rows enough to scroll, every column lies beside the vertical scroll bar and the last one
// reaches it, at any width of the pane, and before and after the bar appears.
TEST(AlarmPaneColumns, FitBesideTheScrollBar)
{
    // Declared before the pane, so the pane is built and destroyed while the data folder exists.
    DataFolder data;
    CAlarmPaneView pane;
    QTableWidget* list = pane.list();
    // Only 160 px high, so 40 rows cannot fit and the vertical scroll bar has to appear.
    pane.resize(500, 160);
    pane.show();
    // Checks the three columns: each ends within the viewport, the last ends exactly at its right
    // edge, the first keeps some width, and there is nothing to scroll sideways.
    auto expectFit = [&](const char* when) {
        SCOPED_TRACE(when);
        const int width = list->viewport()->width();
        for (int column = 0; column < 3; ++column)
            EXPECT_LE(list->columnViewportPosition(column) + list->columnWidth(column), width) << column;
        // Together with the check above, the last column's right edge equals the viewport width:
        // the columns fill the pane with no gap and no overflow.
        EXPECT_GE(list->columnViewportPosition(2) + list->columnWidth(2), width);
        EXPECT_GT(list->columnWidth(0), 0);
        EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
    };
    // Lets the pending resize and layout events run so the widths measured are the ones shown.
    QCoreApplication::processEvents();
    expectFit("empty");
    for (int i = 0; i < 40; ++i)
        pane.AddAlarmRow(QStringLiteral("CAM%1").arg(i), QStringLiteral("2026-12-10 08:00:00"), QStringLiteral("Motion alarm"));
    // Waits for the bar, because it appears through later layout passes rather than on the call
    // that added the rows.
    ASSERT_TRUE(qtWaitUntil([&] { return list->verticalScrollBar()->isVisible(); }));
    // Narrower and wider than the first width, so the columns must shrink as well as grow.
    for (const int paneWidth : {500, 260, 900}) {
        pane.resize(paneWidth, 160);
        QCoreApplication::processEvents();
        expectFit(std::to_string(paneWidth).c_str());
    }
}

// The frame fits a 1366x768 or 1280x800 screen with room for a title bar; at its default size
// the alarm pane shows several rows, and the newest alarm is in sight when it comes, row by row
// or in a batch.
TEST_F(MainFrameTest, FitsASmallScreenAndShowsTheNewestAlarm)
{
    // Room kept for the window system's title bar: a 768 px high screen leaves 728 px for the
    // frame.
    constexpr int kTitleBar = 40;
    EXPECT_LE(m_frame->minimumSizeHint().height(), 768 - kTitleBar);
    // 1280 is the narrower of the two screens named above.
    EXPECT_LE(m_frame->minimumSizeHint().width(), 1280);
    EXPECT_LE(m_frame->minimumSize().height(), 768 - kTitleBar);
    m_frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_frame.get()));
    QTableWidget* list = m_frame->alarmPane()->list();
    EXPECT_TRUE(list->isVisible());

    // Processes events first so the pane's scroll to its newest row has happened, then checks that
    // the last row's third cell lies wholly inside the viewport's height.
    auto newestInSight = [list] {
        QCoreApplication::processEvents();
        const int last = list->rowCount() - 1;
        const QRect row = list->visualItemRect(list->item(last, 2));
        return !row.isEmpty() && row.top() >= 0 && row.bottom() < list->viewport()->height();
    };
    // Each call of row() makes the next row, CAM0, CAM1 and so on.
    int n = 0;
    auto row = [&n] { return AlarmRow{QStringLiteral("CAM%1").arg(n++), QStringLiteral("t"), QStringLiteral("d")}; };
    m_frame->alarmPane()->AddAlarmRows({row()});
    // Measured after one row exists, since rowHeight(0) needs a row.
    EXPECT_GE(list->viewport()->height(), 3 * list->rowHeight(0)) << "room for three rows at least";
    // Twelve single rows are more than the pane shows at once, so it must scroll to keep up.
    for (int i = 0; i < 12; ++i) {
        m_frame->alarmPane()->AddAlarmRows({row()});
        EXPECT_TRUE(newestInSight()) << "row " << i;
    }
    // Six rows in one call: the last of the batch must be in sight, not only the first.
    m_frame->alarmPane()->AddAlarmRows({row(), row(), row(), row(), row(), row()});
    EXPECT_TRUE(newestInSight());
}

// The frame opens wholly inside the screen's work area, whatever the screen: at its usual size
// centred where that fits with the window system's frame around it, maximised where it does not.
TEST_F(MainFrameTest, OpensInsideTheScreensWorkArea)
{
    QScreen* screen = m_frame->screen();
    ASSERT_NE(screen, nullptr);
    m_frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_frame.get()));
    // availableGeometry leaves out panels and docks of the desktop, so the frame must avoid them
    // too.
    const QRect area = screen->availableGeometry();
    // frameGeometry includes the window system's frame around the window, not only the client
    // area.
    EXPECT_TRUE(area.contains(m_frame->frameGeometry()))
        << "frame at " << m_frame->frameGeometry().x() << "," << m_frame->frameGeometry().y() << " "
        << m_frame->frameGeometry().width() << "x" << m_frame->frameGeometry().height() << " on a work area of "
        << area.width() << "x" << area.height();
}

// One screen for OpeningOn: its work area and whether the frame should open maximised there.
struct OpeningCase {
    const char* name;
    QRect area;       // the screen's work area
    bool maximised;   // expected
};

class FrameOpening : public ::testing::TestWithParam<OpeningCase> {};

// OpeningOn is static and depends only on the area given, so no screen of that size is needed.
TEST_P(FrameOpening, FitsTheWorkArea)
{
    const OpeningCase& c = GetParam();
    const CMainFrame::Opening opening = CMainFrame::OpeningOn(c.area);
    EXPECT_EQ(opening.maximised, c.maximised);
    // The window with room for a title bar and borders around it lies inside the area.
    EXPECT_TRUE(c.area.contains(opening.geometry.marginsAdded(CMainFrame::kFrameRoom)));
    if (!c.maximised) {
        // When not maximised the frame opens at exactly kOpeningSize, whatever the area.
        EXPECT_EQ(opening.geometry.size(), CMainFrame::kOpeningSize);
        // Centre of the window with its frame room, against the area's centre; QRect::center
        // rounds down, so a 2 px allowance covers odd differences on each axis.
        const QPoint centre = opening.geometry.marginsAdded(CMainFrame::kFrameRoom).center();
        EXPECT_LE((centre - c.area.center()).manhattanLength(), 2);
    }
}

// The three small screens, one of them starting 30 px down under a panel, expect maximised; the
// larger ones do not. The second screen starts at x 1920, so the centring must be relative to the
// area, not to the origin.
INSTANTIATE_TEST_SUITE_P(
    Screens, FrameOpening,
    ::testing::Values(OpeningCase{"s1280x800", QRect(0, 0, 1280, 800), true},
                      OpeningCase{"s1366x768", QRect(0, 0, 1366, 768), true},
                      OpeningCase{"s1366x768UnderAPanel", QRect(0, 30, 1366, 738), true},
                      OpeningCase{"s1440x900", QRect(0, 0, 1440, 900), false},
                      OpeningCase{"s1920x1080", QRect(0, 0, 1920, 1080), false},
                      OpeningCase{"secondScreen", QRect(1920, 0, 2560, 1440), false}),
    lumora::test::CaseName{});

// A device row of the search dialog starts with a camera's name as its alias, in either
// language, not with the word "alias" that heads the column.
class DefaultAlias : public ::testing::TestWithParam<const char*> {};

TEST_P(DefaultAlias, IsANameNotTheColumnsTitle)
{
    // The data folder is set to the parameter's language before the frame is made.
    DataFolder data(QString::fromLatin1(GetParam()), true);
    // A frame of its own, built only after the data folder above has its language.
    CMainFrame frame;
    // Opening "add device" creates the search dialog, which the device tree pane then holds.
    frame.OnAddDevice();
    DevSearchDlg* dialog = frame.devTreePane()->searchDialog();
    ASSERT_NE(dialog, nullptr);
    // OnManual adds one row for a device typed in by hand; it is row 0 of the empty list.
    dialog->OnManual();
    const QString alias = dialog->list()->item(0, DevSearchDlg::Alias)->text();
    EXPECT_FALSE(alias.isEmpty());
    // The alias must differ from the Alias column's header text in that language.
    EXPECT_NE(alias, dialog->list()->horizontalHeaderItem(DevSearchDlg::Alias)->text()) << alias.toStdString();
    // Hidden and shut down before the frame leaves scope, in the same order as the fixture's
    // TearDown.
    dialog->hide();
    frame.ShutDown();
}

// Both language codes the help file test treats as known.
INSTANTIATE_TEST_SUITE_P(Languages, DefaultAlias, ::testing::Values("EN_LAN", "CN_LAN"), lumora::test::CaseName{});

// A frame whose bottom right corner is the screen's: the alarm pop-up stands above the alarm
// pane, not over its rows.
TEST_F(MainFrameTest, AlarmPopupLeavesTheAlarmPaneInSight)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    // 1280x700 fits the offscreen screen with room to spare.
    m_frame->resize(1280, 700);
    m_frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_frame.get()));
    // QRect::right() is left + width - 1, so right() + 1 - width puts the frame's outer right edge
    // on the area's right edge; the same holds for the bottom.
    m_frame->move(area.right() + 1 - m_frame->frameGeometry().width(), area.bottom() + 1 - m_frame->frameGeometry().height());
    QCoreApplication::processEvents();
    QTableWidget* list = m_frame->alarmPane()->list();
    // The list's rectangle in global coordinates, the same ones the top-level pop-up's geometry
    // uses.
    const QRect listOnScreen(list->mapToGlobal(QPoint(0, 0)), list->size());
    // The check below only means something if part of the list is on the screen.
    ASSERT_TRUE(listOnScreen.intersects(area));
    // The pop-up text is the camera name, a newline, then the time.
    m_frame->OnAlarmPopup(QStringLiteral("CAM1\n2026-01-01 00:00:01"));
    CAlarmPopup* popup = m_frame->alarmPopup();
    ASSERT_NE(popup, nullptr);
    EXPECT_FALSE(popup->geometry().intersects(listOnScreen)) << "pop-up at " << popup->y() << ", list from " << listOnScreen.top();
    // Standing above the pane must still keep the pop-up wholly inside the work area.
    EXPECT_TRUE(area.contains(popup->geometry()));
    popup->close();
}

// Add stores nothing while nothing is ticked or a ticked manual row still shows the UID
// placeholder (or nothing): the dialog stays open and says what to do. A UID typed in is stored.
TEST_F(MainFrameTest, LanSearchAddRefusesNothingTickedAndTheManualPlaceholder)
{
    // OnAddDevice makes the search dialog; the list starts empty.
    m_frame->OnAddDevice();
    DevSearchDlg* dialog = m_frame->devTreePane()->searchDialog();
    ASSERT_NE(dialog, nullptr);
    QTableWidget* list = dialog->list();
    // One refused Add: the dialog stays open, nothing is stored in the data folder, and a visible
    // message box child says something. The text is returned so cases can be compared; the box is
    // closed and deleted so the next findChild finds the next message rather than this one.
    auto refused = [&](const char* what) {
        SCOPED_TRACE(what);
        dialog->OnAdd();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(DevInfoTable::load(m_data.path()).empty());
        QMessageBox* box = dialog->findChild<QMessageBox*>();
        if (box == nullptr) {
            ADD_FAILURE() << "nothing said";
            return QString();
        }
        EXPECT_TRUE(box->isVisible());
        EXPECT_FALSE(box->text().isEmpty());
        const QString said = box->text();
        box->close();
        delete box;
        return said;
    };
    // The message for an empty list is the baseline the other cases are compared with.
    const QString nothing = refused("nothing in the list");
    dialog->OnManual();
    ASSERT_EQ(list->rowCount(), 1);
    // An unticked manual row counts as nothing ticked and gets the same message as the empty list.
    list->item(0, DevSearchDlg::Check)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(refused("manual row not ticked"), nothing);
    list->item(0, DevSearchDlg::Check)->setCheckState(Qt::Checked);
    // A ticked row still showing its UID placeholder gets a message of its own.
    const QString placeholder = refused("manual row as it comes");
    EXPECT_NE(placeholder, nothing);
    // A UID of blanks alone is treated like the placeholder: the UID is judged after trimming.
    list->item(0, DevSearchDlg::Uid)->setText(QStringLiteral("  "));
    EXPECT_EQ(refused("manual UID emptied"), placeholder);

    // Any real UID is accepted: the dialog closes and exactly one row with that UID is stored.
    list->item(0, DevSearchDlg::Uid)->setText(QStringLiteral("HAND1"));
    dialog->OnAdd();
    EXPECT_FALSE(dialog->isVisible());
    const auto rows = DevInfoTable::load(m_data.path());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].uid, QStringLiteral("HAND1"));
}

// Alarms close together share one pop-up that shows the newest with a count; the sound plays at
// most once per gap.
TEST_F(MainFrameTest, AlarmsShareOnePopupAndTheSoundIsSpaced)
{
    // The gap is static, so it is saved here and put back before the assertions that follow.
    const int gap = CMainFrame::alarmSoundGapMs();
    // A one-hour gap makes sure the second alarm falls within it.
    CMainFrame::setAlarmSoundGapMs(3600 * 1000);
    m_frame->OnAlarmPopup(QStringLiteral("CAM1\n2026-01-01 00:00:01"));
    // The second argument adds three alarms at once, so the pop-up counts 1 + 3 = 4.
    m_frame->OnAlarmPopup(QStringLiteral("CAM2\n2026-01-01 00:00:02"), 3);
    CAlarmPopup* popup = m_frame->alarmPopup();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(m_frame->alarmPopups(), 1);
    EXPECT_EQ(popup->count(), 4);
    // The pop-up keeps the newest alarm's text, not the first.
    EXPECT_EQ(popup->text(), QStringLiteral("CAM2\n2026-01-01 00:00:02"));
    // The label adds a line with the count below the text.
    EXPECT_TRUE(popup->findChild<QLabel*>(QStringLiteral("AlarmPopupText"))->text().endsWith(QStringLiteral("\n4 alarms")));
    // Two alarms within the gap made one sound.
    EXPECT_EQ(m_frame->alarmSounds(), 1);
    // A zero gap lets the next alarm sound at once.
    CMainFrame::setAlarmSoundGapMs(0);
    m_frame->OnAlarmPopup(QStringLiteral("CAM3\n2026-01-01 00:00:03"));
    CMainFrame::setAlarmSoundGapMs(gap);
    EXPECT_EQ(m_frame->alarmSounds(), 2);
    // The third alarm reuses the open pop-up rather than making another.
    EXPECT_EQ(m_frame->alarmPopup(), popup);
    popup->close();
}

TEST_F(MainFrameTest, ToolbarButtonsInOrderWithTheirTooltips)
{
    QList<int> ids;
    QStringList tips;
    // Separators and actions whose data is 0 carry no command id and are skipped.
    for (QAction* action : m_frame->mainToolBar()->actions())
        if (!action->isSeparator() && action->data().toInt() != 0) {
            ids << action->data().toInt();
            tips << action->toolTip();
        }
    // Ids and tooltips are collected in toolbar order, so each tooltip at an index belongs to the
    // id at the same index.
    EXPECT_EQ(ids, (QList<int>{0x808F, 0x808E, 0x80D6, 0x80D7, 0x80D8, 0x80D9, 0x8082, 0x8071, 0xE146}));
    EXPECT_EQ(tips, (QStringList{"Add device", "Live", "Device settings", "Device recordings", "Local recordings",
                                 "Recording plan", "Folders", "Full screen", "Help"}));
    // The split button is a QToolButton found by its object name; its counts live in a menu.
    auto* split = m_frame->mainToolBar()->findChild<QToolButton*>(QStringLiteral("Command8072"));
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(split->toolTip(), QStringLiteral("Split"));
    QStringList counts;
    // Separators in the menu are skipped; the last entry turns the whole grid full screen.
    for (QAction* a : split->menu()->actions())
        if (!a->isSeparator())
            counts << a->text();
    EXPECT_EQ(counts, (QStringList{"1", "4", "6", "9", "16", "25", "32", "Full screen"}));
    // Tooltips shared with the video pane's toolbar; an id outside the table keeps its text.
    EXPECT_EQ(CMainFrame::UserToolTip(0x80DD), QStringLiteral("Switch stream"));
    // An id outside the table returns the text passed in unchanged.
    EXPECT_EQ(CMainFrame::UserToolTip(0x1234, QStringLiteral("as is")), QStringLiteral("as is"));
}

// Each button's picture tells what it does: "Folders" a folder (not a grid of tiles), "Full screen"
// its own picture (not a book or a computer), and no two buttons look alike.
TEST_F(MainFrameTest, ToolbarIconsTellTheButtonsApart)
{
    // Renders each icon at 32x32 and converts to one pixel format, so QImage equality compares
    // pixels whatever form the icon came in.
    auto image = [](const QIcon& icon) { return icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32); };
    QStyle* style = QApplication::style();
    std::map<int, QImage> images;
    for (QAction* action : m_frame->mainToolBar()->actions())
        if (!action->isSeparator() && action->data().toInt() != 0) {
            // Every command button must have an icon; the id is printed in hex on failure.
            ASSERT_FALSE(action->icon().isNull()) << std::hex << action->data().toInt();
            images[action->data().toInt()] = image(action->icon());
        }
    // The Folders button uses the style's standard folder icon.
    EXPECT_EQ(images.at(0x8082), image(style->standardIcon(QStyle::SP_DirIcon))) << "Folders";
    // The full-screen button may match none of these standard pictures.
    for (const QStyle::StandardPixmap other : {QStyle::SP_DesktopIcon, QStyle::SP_ComputerIcon, QStyle::SP_FileDialogListView,
                                               QStyle::SP_TitleBarMaxButton})
        EXPECT_NE(images.at(0x8071), image(style->standardIcon(other))) << "Full screen looks like standard picture " << other;
    // Each pair is compared once, since b always starts after a in the map.
    for (auto a = images.begin(); a != images.end(); ++a)
        for (auto b = std::next(a); b != images.end(); ++b)
            EXPECT_NE(a->second, b->second) << std::hex << a->first << " and " << b->first << " look alike";
}

// Help with no browser to open the page says so and where the page is; with one it says nothing.
TEST_F(MainFrameTest, HelpWithoutABrowserSaysSo)
{
    // Message boxes owned by the frame that are showing now; closed ones from the earlier pass are
    // left out.
    auto boxes = [this] {
        QList<QMessageBox*> shown;
        for (QMessageBox* box : m_frame->findChildren<QMessageBox*>())
            if (box->isVisible())
                shown << box;
        return shown;
    };
    // Runs with an opener that succeeds and then with one that fails.
    for (const bool opens : {true, false}) {
        SCOPED_TRACE(opens ? "a browser" : "no browser");
        int asked = 0;
        // setHelpOpener is a static hook in place of starting the browser; it reports whether the
        // page opened.
        CMainFrame::setHelpOpener([&asked, opens] {
            ++asked;
            return opens;
        });
        m_frame->OnHelp();
        // Cleared straight after the call, before any ASSERT below can leave the test, so the
        // static hook cannot leak into later tests.
        CMainFrame::setHelpOpener(nullptr);
        EXPECT_EQ(asked, 1);
        const auto shown = boxes();
        if (opens) {
            EXPECT_TRUE(shown.isEmpty());
            continue;
        }
        ASSERT_EQ(shown.size(), 1);
        // With the fixture's data folder the English page is the one named.
        EXPECT_TRUE(shown.front()->text().contains(QStringLiteral("Help_EN.html"))) << shown.front()->text().toStdString();
        shown.front()->close();
    }
}

// A mode command as a member function pointer, the expected visibility of the record, file, side,
// alarm and device tree docks in that order, and the view mode expected active, as an int.
struct ModeCase {
    const char* name;
    void (CMainFrame::*command)();
    bool record, file, side, alarm, tree;
    int view;
};
// Lets gtest print a case by its name rather than as raw bytes.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

// The frame fixture with a ModeCase parameter, so each mode runs on a fresh frame.
class ViewModes : public MainFrameTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ViewModes, ShowThePanesOfTheModeAndActivateItsView)
{
    const ModeCase& c = GetParam();
    // Choosing the same mode a second time must leave panes and view as the first time did.
    for (int repeat = 0; repeat < 2; ++repeat) { // choosing a mode twice keeps it
        (m_frame.get()->*c.command)();
        EXPECT_EQ(visible("DevRecDock"), c.record);
        EXPECT_EQ(visible("FileTreeDock"), c.file);
        EXPECT_EQ(visible("SidePanelDock"), c.side);
        EXPECT_EQ(visible("AlarmDock"), c.alarm);
        EXPECT_EQ(visible("DevTreeDock"), c.tree);
        EXPECT_EQ(m_frame->activeViewMode(), c.view);
        // The active mode's view is shown, not merely marked active.
        EXPECT_FALSE(m_frame->view(static_cast<CMainFrame::ViewMode>(c.view))->isHidden());
    }
}

// Only the live mode shows the side and alarm panes; the record and local-file modes hide the
// device tree and expect the same view, 1.
INSTANTIATE_TEST_SUITE_P(Commands, ViewModes,
                         ::testing::Values(ModeCase{"live", &CMainFrame::OnLiveMode, false, false, true, true, true, 0},
                                           ModeCase{"property", &CMainFrame::OnDevicePropertyMode, false, false, false, false, true, 3},
                                           ModeCase{"record", &CMainFrame::OnDeviceRecordMode, true, false, false, false, false, 1},
                                           ModeCase{"localFile", &CMainFrame::OnLocalFileMode, false, true, false, false, false, 1}),
                         lumora::test::CaseName{});

TEST_F(MainFrameTest, RequestsReachAViewOnlyWhileItIsActive)
{
    // Stand-ins that note their requests in place of the real views.
    delete m_frame->installView(CMainFrame::LiveView, new CPlaceholderView(QStringLiteral("LiveView")));
    // Both are the placeholder views installed for this test, so their requests() show what
    // reached them.
    CPlaceholderView* live = placeholder(CMainFrame::LiveView);
    CPlaceholderView* playback = placeholder(CMainFrame::PlaybackView);
    // In live mode the split and open requests reach the live view, and PlayLocalFile reaches
    // neither view, as the two checks below confirm.
    m_frame->OnSplitScreen(CMainFrame::ID_SPLIT_9);
    m_frame->OpenDeviceVideo("CAM1", 1, QPoint());
    m_frame->PlayLocalFile("/tmp/a.avi");
    EXPECT_EQ(live->requests(), (QStringList{"split 9", "open CAM1 1"}));
    EXPECT_TRUE(playback->requests().isEmpty());

    // The record mode makes the playback view active.
    m_frame->OnDeviceRecordMode();
    m_frame->OnSplitScreen(CMainFrame::ID_SPLIT_16);
    m_frame->OpenDeviceVideo("CAM1", 1, QPoint());
    m_frame->PlayRemoteRecord("CAM1", "a.h264", 10);
    m_frame->PlayLocalFile("/tmp/a.avi");
    // The split and open sent after the switch did not reach the live view; it still holds its
    // first two requests.
    EXPECT_EQ(live->requests().size(), 2);
    // Playback gets the remote and local plays in order; the split and open were not passed to it
    // either.
    EXPECT_EQ(playback->requests(), (QStringList{"record CAM1 a.h264 10", "local /tmp/a.avi"}));

    // A view installed by a later subsystem takes the requests.
    auto* grid = new CPlaceholderView(QStringLiteral("LiveView"));
    // installView returns the view it replaced, here the live placeholder, and leaves deleting it
    // to the caller.
    QWidget* old = m_frame->installView(CMainFrame::LiveView, grid);
    EXPECT_EQ(old, live);
    delete old;
    // Back in live mode the new view is the active one, so the close request goes to it.
    m_frame->OnLiveMode();
    m_frame->CloseDeviceVideo("CAM2");
    EXPECT_EQ(grid->requests(), (QStringList{"close CAM2"}));
}

TEST_F(MainFrameTest, FullScreenOnlyFromTheLiveView)
{
    m_frame->OnDeviceRecordMode();
    // In record mode the full-screen command does nothing.
    m_frame->OnFullScreen();
    EXPECT_FALSE(m_frame->isFullScreenMode());

    m_frame->OnLiveMode();
    m_frame->OnFullScreen();
    EXPECT_TRUE(m_frame->isFullScreenMode());
    // Full screen takes the live view out of the frame as a top-level window.
    EXPECT_TRUE(m_frame->view(CMainFrame::LiveView)->isWindow());
    // Esc while one pane fills the screen on its own keeps the full screen.
    m_frame->setPaneFullScreen(true);
    m_frame->ExitFullScreen();
    EXPECT_TRUE(m_frame->isFullScreenMode());
    m_frame->setPaneFullScreen(false);
    // With no pane on its own, Esc leaves full screen and the view returns into the frame.
    m_frame->ExitFullScreen();
    EXPECT_FALSE(m_frame->isFullScreenMode());
    EXPECT_FALSE(m_frame->view(CMainFrame::LiveView)->isWindow());
}

// The whole grid goes full screen from the toolbar button and from the split menu's entry, and Esc
// pressed where the keyboard focus is brings it back into the frame.
TEST_F(MainFrameTest, FullScreenFromToolbarAndMenuLeftByEsc)
{
    // The split button holds the menu whose entry is the second way into full screen.
    auto* split = m_frame->mainToolBar()->findChild<QToolButton*>(QStringLiteral("Command8072"));
    ASSERT_NE(split, nullptr);
    // Both triggers are found by object name; a missing one fails inside the loop, with the
    // trigger's name traced.
    const std::pair<const char*, QAction*> triggers[] = {
        {"toolbar", m_frame->mainToolBar()->findChild<QAction*>(QStringLiteral("Command8071"))},
        {"menu", split->menu()->findChild<QAction*>(QStringLiteral("FullScreenEntry"))},
    };
    // Shown because the full-screen window must be exposed and hold keyboard focus for Esc to
    // reach it.
    m_frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_frame.get()));
    QWidget* live = m_frame->view(CMainFrame::LiveView);
    for (const auto& [name, action] : triggers) {
        SCOPED_TRACE(name);
        ASSERT_NE(action, nullptr);
        action->trigger();
        EXPECT_TRUE(m_frame->isFullScreenMode());
        EXPECT_TRUE(live->isWindow());
        // The full-screen flag is on the view's own window state, now that it is a window.
        EXPECT_TRUE(live->windowState() & Qt::WindowFullScreen);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(live));
        // Keys go to the focus widget of the full-screen window.
        QWidget* focus = live->focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_EQ(focus->window(), live);
        // Esc is sent to the widget that has focus, as a real key press would be.
        QTest::keyClick(focus, Qt::Key_Escape);
        EXPECT_FALSE(m_frame->isFullScreenMode());
        EXPECT_FALSE(live->isWindow());
        // Back in the frame and still visible, so the second trigger starts from the same state as
        // the first.
        EXPECT_TRUE(live->isVisible());
    }
}

// The preset and server dialogs show the texts of the interface's language, in either language.
TEST(DialogTexts, ComeFromTheLanguageFileInBothLanguages)
{
    struct Case {
        const char* language;
        // Expected texts in the order they are collected below.
        QStringList preset; // title, the two labels, add, delete, cancel
        QStringList server; // title, OK, Cancel
    };
    const Case cases[] = {
        {"EN_LAN", {"Presets", "Presets set", "Name of a new preset", "Add", "Delete", "Cancel"}, {"P2P server", "OK", "Cancel"}},
        {"CN_LAN",
         {QString::fromUtf8("预置位"), QString::fromUtf8("已添加预置位"), QString::fromUtf8("添加预置位名称"), QString::fromUtf8("添加"),
          QString::fromUtf8("删除"), QString::fromUtf8("取消")},
         {QString::fromUtf8("P2P 服务器"), QString::fromUtf8("确定"), QString::fromUtf8("取消")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        DataFolder data(QString::fromLatin1(c.language), true);
        DevAddPrenstPosDlg preset;
        // The title first, then the text of each label the dialog owns.
        QStringList shown{preset.windowTitle()};
        for (QLabel* label : preset.findChildren<QLabel*>())
            shown << label->text();
        // Buttons looked up by object name, so their order here is fixed.
        for (const char* name : {"PresetAdd", "PresetDelete", "PresetCancel"})
            shown << preset.findChild<QPushButton*>(QLatin1String(name))->text();
        EXPECT_EQ(shown, c.preset);

        // The server dialog reads its texts from the same language file as the preset dialog.
        CServerDlg server(QStringLiteral("nobody"));
        auto* buttons = server.findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        // Title and the two buttons of the dialog's button box.
        EXPECT_EQ((QStringList{server.windowTitle(), buttons->button(QDialogButtonBox::Ok)->text(),
                               buttons->button(QDialogButtonBox::Cancel)->text()}),
                  c.server);
    }
}

// On a platform without translucent windows a corner pop-up shows at once, and says nothing.
QStringList g_warnings;
// Message handler that keeps warnings only; the test looks for ones about opacity.
void keepWarning(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg)
        g_warnings << message;
}

TEST(CornerPopup, ShowsWithoutFadingWhereThePlatformCannot)
{
    // A precondition: the test means to run on a platform without window opacity, and prints the
    // platform's name if that does not hold.
    ASSERT_FALSE(platformHasWindowOpacity()) << QGuiApplication::platformName().toStdString();
    g_warnings.clear();
    // The previous handler is kept and put back once the pop-up is exposed.
    const QtMessageHandler previous = qInstallMessageHandler(keepWarning);
    // A frameless tool window like the frame's pop-ups, with no parent.
    QWidget popup(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    popup.resize(120, 40);
    showInScreenCorner(&popup, nullptr, 50, 0.7);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    qInstallMessageHandler(previous);
    EXPECT_TRUE(popup.isVisible());
    // Opacity stays at 1.0: the pop-up is simply shown, not faded in.
    EXPECT_EQ(popup.windowOpacity(), 1.0);
    // Any warnings kept are printed if one mentions opacity.
    EXPECT_TRUE(g_warnings.filter(QStringLiteral("opacity")).isEmpty()) << g_warnings.join(QLatin1Char('\n')).toStdString();
}

TEST_F(MainFrameTest, LocalDialogsAreMadeOnceAndShownAgain)
{
    // The first call creates the settings dialog and shows it.
    m_frame->OnLocalSettings();
    ProSettingDlg* settings = m_frame->localSettingsDialog();
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->isVisible());
    // Not modal, so the frame stays usable while the dialog is open.
    EXPECT_FALSE(settings->isModal());
    // Hidden, not deleted: the next call must show the same object again.
    settings->hide();
    m_frame->OnLocalSettings();
    EXPECT_EQ(m_frame->localSettingsDialog(), settings);
    EXPECT_TRUE(settings->isVisible());
    m_frame->OnLocalRecordPlan();
    CLocalRecPlanDlg* plan = m_frame->localRecPlanDialog();
    // A second call returns the same record plan dialog rather than a new one.
    m_frame->OnLocalRecordPlan();
    EXPECT_EQ(m_frame->localRecPlanDialog(), plan);
}

// Both local dialogs open at the same place every time, wholly on the screen.
TEST_F(MainFrameTest, LocalDialogsOpenAtTheSamePlaceOnTheScreen)
{
    // The work area of the frame's screen; the dialogs must lie wholly within it.
    const QRect screen = m_frame->screen()->availableGeometry();
    // Each pass opens one dialog through its member function pointer.
    for (auto open : {&CMainFrame::OnLocalSettings, &CMainFrame::OnLocalRecordPlan}) {
        (m_frame.get()->*open)();
        // The dialog is chosen by which command opened it; the cast gives both branches the type
        // QWidget*.
        QWidget* dialog = open == &CMainFrame::OnLocalSettings ? static_cast<QWidget*>(m_frame->localSettingsDialog())
                                                               : m_frame->localRecPlanDialog();
        ASSERT_NE(dialog, nullptr);
        const QRect first = dialog->geometry();
        EXPECT_TRUE(screen.contains(dialog->frameGeometry()));
        dialog->hide();
        (m_frame.get()->*open)();
        // Reopening after hide puts the dialog at exactly the same geometry as the first time.
        EXPECT_EQ(dialog->geometry(), first);
        dialog->hide();
    }
}

// Only "CN_LAN" and "CN", matched exactly, choose the Chinese page; lower case "cn_LAN", a longer
// code such as "CNX_LAN" and the empty string all fall back to English.
TEST(HelpFile, ChosenByTheLanguageCode)
{
    struct Case {
        const char* value;
        const char* file;
    };
    for (const Case c : {Case{"CN_LAN", "help/Help_CN.html"}, Case{"CN", "help/Help_CN.html"}, Case{"EN_LAN", "help/Help_EN.html"},
                         Case{"cn_LAN", "help/Help_EN.html"}, Case{"CNX_LAN", "help/Help_EN.html"}, Case{"", "help/Help_EN.html"}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(CMainFrame::HelpFileFor(QString::fromLatin1(c.value)), QString::fromLatin1(c.file));
    }
}

TEST_F(MainFrameTest, LanguageSwitchRetitlesThePanes)
{
    // A language file of its own with two pane captions and one alarm column heading; the section
    // and key names are the ones the frame reads.
    std::ofstream(m_data.file("XX_LAN.ini").toStdString()) << "[MainFrame]\nDevTreeName=Liste\nAlarmPannel=Alarme\n"
                                                              "[AlarmPannel]\nUID=Kennung\n";
    // setLanguage switches the data folder to XX_LAN; the frame does not change until
    // RetranslateUi.
    m_data.setLanguage(QStringLiteral("XX_LAN"));
    m_frame->RetranslateUi();
    EXPECT_EQ(m_frame->dock("DevTreeDock")->windowTitle(), QStringLiteral("Liste"));
    EXPECT_EQ(m_frame->dock("AlarmDock")->windowTitle(), QStringLiteral("Alarme"));
    // The UID key of the AlarmPannel section heads the alarm list's first column.
    EXPECT_EQ(m_frame->alarmPane()->list()->horizontalHeaderItem(0)->text(), QStringLiteral("Kennung"));
}

TEST_F(MainFrameTest, LocalFileModeOpensTheDownloadFolder)
{
    // A CAM1 folder with one empty .avi file inside the download folder.
    QDir(m_data.downloadPath()).mkpath(QStringLiteral("CAM1"));
    // Opening for writing creates the empty file; the temporary QFile closes it at once.
    QFile(m_data.downloadPath() + QStringLiteral("/CAM1/20261210-101010.avi")).open(QIODevice::WriteOnly);
    m_frame->OnLocalFileMode();
    CFileTreeCtrl* tree = m_frame->fileTreePane()->tree();
    // canonicalPath resolves symbolic links, so a temporary folder reached through a link still
    // compares equal.
    EXPECT_EQ(QDir(tree->selectedPath()).canonicalPath(), QDir(m_data.downloadPath()).canonicalPath());
    // The download folder is selected and opened, not just selected.
    EXPECT_TRUE(tree->isExpanded(tree->currentIndex()));

    // A recording goes to the playback view, which the local-file mode made active.
    const QString avi = m_data.downloadPath() + QStringLiteral("/CAM1/20261210-101010.avi");
    // OpenLocalFile accepts the .avi file and passes it on as a "local" request.
    EXPECT_TRUE(tree->OpenLocalFile(avi));
    EXPECT_TRUE(placeholder(CMainFrame::PlaybackView)->requests().contains(QStringLiteral("local ") + avi));
    // A folder is not opened as a file, so the call returns false.
    EXPECT_FALSE(tree->OpenLocalFile(m_data.downloadPath())); // a folder
}

TEST_F(MainFrameTest, ADoubleClickOnAFileThatCannotBePlayedSaysSo)
{
    const QString folder = m_data.downloadPath() + QStringLiteral("/CAM1");
    QDir().mkpath(folder);
    // One file that cannot be played here and one .avi recording, both empty.
    for (const char* name : {"081500-081510.h264", "20261210-101010.avi"})
        QFile(folder + QLatin1Char('/') + QString::fromLatin1(name)).open(QIODevice::WriteOnly);
    // Shown and sized, since the double-click below goes through the tree's viewport.
    m_frame->resize(1000, 700);
    m_frame->show();
    m_frame->OnLocalFileMode();
    CFileTreeCtrl* tree = m_frame->fileTreePane()->tree();
    // Only visible message boxes carrying kMessageBoxName count.
    auto boxes = [&] {
        QList<QMessageBox*> shown;
        for (QMessageBox* box : m_frame->findChildren<QMessageBox*>(QString::fromLatin1(kMessageBoxName)))
            if (box->isVisible())
                shown << box;
        return shown;
    };
    // Double-clicks the file's row as the user does, once it is listed and in sight.
    auto doubleClick = [&](const QString& path) {
        QModelIndex index;
        EXPECT_TRUE(qtWaitUntil([&] {
            index = tree->SetSelectedPath(path, false);
            return index.isValid() && tree->visualRect(index).intersects(tree->viewport()->rect());
        })) << path.toStdString();
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(index).center());
    };

    doubleClick(folder + QStringLiteral("/081500-081510.h264"));
    ASSERT_EQ(boxes().size(), 1);
    // The message names the full path of the file.
    EXPECT_EQ(boxes().front()->text(), folder + QStringLiteral("/081500-081510.h264 cannot be played here"));
    // The refused file reaches no view.
    EXPECT_TRUE(placeholder(CMainFrame::PlaybackView)->requests().isEmpty());
    // Closed and events processed, so the box is gone before the next double-click.
    boxes().front()->close();
    QCoreApplication::processEvents();

    // A recording plays, and says nothing.
    doubleClick(folder + QStringLiteral("/20261210-101010.avi"));
    EXPECT_TRUE(boxes().isEmpty());
    // Exactly one request, so the refused file left nothing behind in playback.
    EXPECT_EQ(placeholder(CMainFrame::PlaybackView)->requests(),
              QStringList{QStringLiteral("local ") + folder + QStringLiteral("/20261210-101010.avi")});
    // A folder opens in the tree, without a message.
    EXPECT_FALSE(tree->OpenLocalFile(folder));
    EXPECT_TRUE(boxes().isEmpty());
}

TEST(FileTreePlayable, AviSuffixInAnyCase)
{
    struct Case {
        const char* path;
        bool playable;
    };
    for (const Case c : {Case{"/r/a.avi", true}, Case{"/r/x.avi.txt", false}, Case{"/r/X.AVI", true},
                         Case{"/r/clip.Avi", true}, Case{".avi", false}, Case{"/r/.avi", false},
                         Case{"/r.avi/b.mp4", false}, Case{"/r/b.mp4", false}, Case{"/r/aviavi", false}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(CFileTreeCtrl::IsPlayablePath(QString::fromLatin1(c.path)), c.playable);
    }
}

TEST(FileTreeFallback, WithoutADownloadFolderTheProfilePathIsUsed)
{
    DataFolder data;
    // Without the settings file there is no stored download folder to open.
    QFile::remove(data.file(QStringLiteral("Lumora.ini"))); // no settings: no download folder
    CFileTreeView pane(nullptr);
    // With no stored path the tree opens at home: "/" would only list system folders.
    EXPECT_EQ(pane.tree()->selectedPath(), QDir::homePath());
    // Home is selected but left closed.
    EXPECT_FALSE(pane.tree()->isExpanded(pane.tree()->currentIndex()));
}

// The folders at the tree's top level, by path.
QStringList topFolders(const CFileTreeCtrl* tree)
{
    // Collects the paths of the rows under the model's root, in order.
    QStringList paths;
    for (int row = 0; row < tree->model()->rowCount(); ++row)
        paths.append(tree->ItemToPath(tree->model()->index(row, 0)));
    return paths;
}

// Points HOME elsewhere for one test.
class HomeFolder {
public:
    // Keeps HOME's old value and puts it back in the destructor, so the change lasts for one
    // scope; QFile::encodeName gives the path's bytes for the environment.
    explicit HomeFolder(const QString& path) : m_old(qgetenv("HOME")) { qputenv("HOME", QFile::encodeName(path)); }
    ~HomeFolder() { qputenv("HOME", m_old); }

private:
    QByteArray m_old;
};

TEST(FileTreeTop, HomeAndTheDownloadFolderWithoutSystemFolders)
{
    // Its download folder is outside home, so the tree has to list it at the top level.
    DataFolder data; // its download folder lies outside home
    CFileTreeView pane(nullptr);
    const QStringList top = topFolders(pane.tree());
    // Home is the first top-level folder.
    EXPECT_EQ(top.value(0), QDir::homePath());
    // Compared after cleanPath, the form the tree lists paths in.
    EXPECT_TRUE(top.contains(QDir::cleanPath(data.downloadPath()))) << top.join(QLatin1Char(' ')).toStdString();
    // The file system root and the kernel's pseudo file systems are not top-level items.
    for (const char* system : {"/", "/proc", "/sys", "/dev"})
        EXPECT_FALSE(top.contains(QString::fromLatin1(system))) << system;
    // The download folder is selected at start.
    EXPECT_EQ(pane.tree()->selectedPath(), QDir::cleanPath(data.downloadPath()));
}

TEST(FileTreeTop, AStoredPathOutsideHomeShowsAndIsSelected)
{
    DataFolder data;
    // No download folder, so only the stored path can be selected.
    QFile::remove(data.file(QStringLiteral("Lumora.ini"))); // no download folder
    QTemporaryDir elsewhere;
    QDir(elsewhere.path()).mkpath(QStringLiteral("clips"));
    const QString stored = elsewhere.path() + QStringLiteral("/clips");
    // QSettings with no arguments uses the application's own settings, where the tree looks for
    // its last path.
    QSettings().setValue(QStringLiteral("Settings/Last Path"), stored);
    CFileTreeView pane(nullptr);
    // Removed once the pane exists, which has read the value on construction, so the value does
    // not leak into later tests.
    QSettings().remove(QStringLiteral("Settings/Last Path"));
    // The path must be outside home, or it would show under home rather than as a top item.
    ASSERT_FALSE(stored.startsWith(QDir::homePath() + QLatin1Char('/')));
    EXPECT_TRUE(topFolders(pane.tree()).contains(stored));
    EXPECT_EQ(pane.tree()->selectedPath(), stored);
}

TEST(FileTreeTop, TheDownloadFolderAmongManySiblingsIsScrolledIntoView)
{
    DataFolder data;
    // HOME points at the data folder, so the tree's first top item is that folder.
    const HomeFolder home(data.path()); // the download folder is home's "Download"
    constexpr int kSiblings = 400;      // "a000".."a399" sort before it, far past one screen
    for (int i = 0; i < kSiblings; ++i)
        QDir(data.path()).mkdir(QStringLiteral("a%1").arg(i, 3, 10, QLatin1Char('0')));
    CFileTreeView pane(nullptr);
    pane.resize(240, 300);
    pane.show();
    CFileTreeCtrl* tree = pane.tree();
    // Home, now the data folder, is the first top item.
    ASSERT_EQ(topFolders(tree).value(0), data.path());
    // Wait until home is listed and sorted: the download folder then follows all its siblings.
    ASSERT_TRUE(qtWaitUntil([&] { return tree->currentIndex().row() == kSiblings; }))
        << tree->currentIndex().row() << " " << tree->selectedPath().toStdString();
    QCoreApplication::processEvents();
    EXPECT_EQ(tree->selectedPath(), QDir::cleanPath(data.downloadPath()));
    // A row intersecting the viewport means the tree scrolled it into sight, not just selected it.
    const QRect item = tree->visualRect(tree->currentIndex());
    EXPECT_TRUE(item.intersects(tree->viewport()->rect()))
        << item.y() << " outside 0.." << tree->viewport()->height();
}

// The file tree pane over a data folder whose download folder holds the folders a, b and c and the
// file a/clip.h264.
class FileTreeKeysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Folders a, b and c; the file a/clip.h264 is created next.
        for (const char* sub : {"a", "b", "c"})
            QDir(m_data.downloadPath()).mkdir(QString::fromLatin1(sub));
        QFile(path("a/clip.h264")).open(QIODevice::WriteOnly);
        // Created after the folders, so its first listing already has them.
        m_pane = std::make_unique<CFileTreeView>(nullptr);
        m_pane->resize(300, 400);
        m_pane->show();
    }
    QString path(const char* name) const { return m_data.downloadPath() + QLatin1Char('/') + QString::fromLatin1(name); }
    CFileTreeCtrl* tree() const { return m_pane->tree(); }
    // Selects a path below the download folder and fails if the tree cannot find it.
    void select(const char* name) { ASSERT_TRUE(tree()->SetSelectedPath(path(name), false).isValid()) << name; }
    QList<QMessageBox*> boxes() const
    {
        QList<QMessageBox*> shown;
        for (QMessageBox* box : m_pane->findChildren<QMessageBox*>(QString::fromLatin1(kMessageBoxName)))
            if (box->isVisible())
                shown << box;
        return shown;
    }

    DataFolder m_data;
    std::unique_ptr<CFileTreeView> m_pane;
};

TEST_F(FileTreeKeysTest, BackspaceEnterAndRefresh)
{
    select("a");
    // Backspace goes to the parent folder: from a up to the download folder.
    QTest::keyClick(tree(), Qt::Key_Backspace);
    EXPECT_EQ(tree()->selectedPath(), m_data.downloadPath());

    // Enter opens and closes a folder in the tree, and opens a file with the desktop's program.
    select("c");
    // Return opens the closed folder c; keypad Enter, pressed next, closes it again.
    QTest::keyClick(tree(), Qt::Key_Return);
    EXPECT_TRUE(tree()->isExpanded(tree()->currentIndex()));
    QTest::keyClick(tree(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_FALSE(tree()->isExpanded(tree()->currentIndex()));
    select("a/clip.h264");
    QStringList opened;
    // The desktop opener is replaced to record the files it is given.
    tree()->setDesktopOpener([&](const QString& file) {
        opened.append(file);
        return true;
    });
    // Return on a file hands its full path to the opener once, and no message box appears.
    QTest::keyClick(tree(), Qt::Key_Return);
    EXPECT_EQ(opened, QStringList{path("a/clip.h264")});
    EXPECT_TRUE(boxes().isEmpty());

    // F5 lists what came meanwhile and keeps the selection, expanded as it was, and the history.
    ASSERT_TRUE(tree()->SetSelectedPath(m_data.downloadPath(), true).isValid());
    // Noted before F5, since the refresh must leave the back history as it was.
    const bool couldGoBack = tree()->CanGoBack();
    const QModelIndex before = tree()->currentIndex();
    // Made after the tree was listed, so only the refresh can show it.
    QDir(m_data.downloadPath()).mkdir(QStringLiteral("d"));
    QTest::keyClick(tree(), Qt::Key_F5);
    // The old index keeps a pointer to the model it came from; a different model shows the tree
    // was rebuilt.
    EXPECT_NE(tree()->model(), before.model()); // rebuilt
    EXPECT_EQ(tree()->selectedPath(), m_data.downloadPath());
    EXPECT_TRUE(tree()->isExpanded(tree()->currentIndex()));
    EXPECT_EQ(tree()->CanGoBack(), couldGoBack);
    // The new folder d appears as a child of the selected folder once the new listing arrives.
    EXPECT_TRUE(qtWaitUntil([&] {
        const QModelIndex folder = tree()->currentIndex();
        for (int row = 0; row < tree()->model()->rowCount(folder); ++row)
            if (tree()->ItemToPath(tree()->model()->index(row, 0, folder)) == path("d"))
                return true;
        return false;
    }));
}

TEST_F(FileTreeKeysTest, BackAndForwardByKeysAndMouseButtons)
{
    // Three selections give the history a, b, c.
    select("a");
    select("b");
    select("c");
    QTest::keyClick(tree(), Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(tree()->selectedPath(), path("b"));
    QTest::keyClick(tree(), Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(tree()->selectedPath(), path("a"));
    QTest::keyClick(tree(), Qt::Key_Right, Qt::AltModifier);
    EXPECT_EQ(tree()->selectedPath(), path("b"));
    // The mouse's back and forward buttons move through the same history as Alt+Left and
    // Alt+Right.
    QTest::mouseClick(tree()->viewport(), Qt::BackButton, {}, QPoint(5, 5));
    EXPECT_EQ(tree()->selectedPath(), path("a"));
    QTest::mouseClick(tree()->viewport(), Qt::ForwardButton, {}, QPoint(5, 5));
    EXPECT_EQ(tree()->selectedPath(), path("b"));
    QTest::mouseClick(tree()->viewport(), Qt::ForwardButton, {}, QPoint(5, 5));
    EXPECT_EQ(tree()->selectedPath(), path("c"));
    // At c, the newest step, nothing lies ahead.
    EXPECT_FALSE(tree()->CanGoForward());

    // A step of one's own after going back drops what lay ahead; a vanished folder is skipped.
    QTest::keyClick(tree(), Qt::Key_Left, Qt::AltModifier);
    select("a/clip.h264");
    EXPECT_FALSE(tree()->CanGoForward());
    // The history is now a, b, a/clip.h264 with b gone from the disk.
    ASSERT_TRUE(QDir(path("b")).removeRecursively());
    // Back skips the vanished b and lands on a.
    QTest::keyClick(tree(), Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(tree()->selectedPath().toStdString(), path("a").toStdString());
}

TEST_F(FileTreeKeysTest, TheBackHistoryHoldsTwentyOneSteps)
{
    // Six folders more than the history holds, so its oldest steps must be dropped.
    constexpr int kFolders = CFileTreeCtrl::kMaxHistory + 6;
    // Zero-padded names f00, f01 and so on.
    for (int i = 0; i < kFolders; ++i)
        QDir(m_data.downloadPath()).mkdir(QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0')));
    for (int i = 0; i < kFolders; ++i)
        ASSERT_TRUE(tree()->SetSelectedPath(m_data.downloadPath() + QStringLiteral("/f%1").arg(i, 2, 10, QLatin1Char('0')), false).isValid());
    int steps = 0;
    // Back returns false once there is no earlier step.
    while (tree()->Back())
        ++steps;
    // kMaxHistory + 1 steps back from the newest folder.
    EXPECT_EQ(steps, CFileTreeCtrl::kMaxHistory + 1);
    // From f(kMaxHistory+5), kMaxHistory + 1 steps back reach f04, whatever kMaxHistory is:
    // kFolders - 2 - kMaxHistory is 4.
    EXPECT_EQ(tree()->selectedPath(), m_data.downloadPath() + QStringLiteral("/f%1").arg(kFolders - 2 - CFileTreeCtrl::kMaxHistory, 2, 10, QLatin1Char('0')));
    steps = 0;
    // Forward runs back over the same steps to the newest folder.
    while (tree()->Forward())
        ++steps;
    EXPECT_EQ(steps, CFileTreeCtrl::kMaxHistory + 1);
}

TEST(FileTreeVolumes, DeviceMountPointsThatAreFolders)
{
    // A folder of mount points and a mounts table of the same layout as the system's.
    QTemporaryDir dir;
    for (const char* sub : {"usb", "my disk", "ram"})
        QDir(dir.path()).mkdir(QString::fromLatin1(sub));
    QFile(dir.filePath(QStringLiteral("hosts"))).open(QIODevice::WriteOnly);
    const QByteArray base = QFile::encodeName(dir.path());
    QFile table(dir.filePath(QStringLiteral("mounts")));
    ASSERT_TRUE(table.open(QIODevice::WriteOnly));
    // One entry per line: source, mount point, type, options and two numbers; a blank in a mount
    // point is written as \040.
    table.write(QByteArray("/dev/sda1 / ext4 rw 0 0\n"
                           "proc /proc proc rw 0 0\n"
                           "sysfs /sys sysfs rw 0 0\n")
                + "/dev/sdb1 " + base + "/usb vfat rw 0 0\n"
                + "tmpfs " + base + "/ram tmpfs rw 0 0\n"
                + "/dev/sdc1 " + base + "/my\\040disk ext4 rw 0 0\n" // a blank in the name
                + "/dev/sda1 " + base + "/hosts ext4 rw 0 0\n"       // a file bound in, not a folder
                + "/dev/sdd1 " + base + "/gone ext4 rw 0 0\n"        // no such folder
                + "/dev/sdb1 " + base + "/usb vfat rw 0 0\n"         // mounted twice
                + "garbage\n\n");
    table.close();
    // Only the block devices mounted on existing folders come out, in table order and once each:
    // usb and "my disk", with \040 read as a blank. The root, proc, sysfs, tmpfs, the bound file,
    // the missing folder, the repeated usb and the line of garbage are all left out.
    EXPECT_EQ(CFileTreeCtrl::MountedVolumes(table.fileName()), (QStringList{dir.filePath(QStringLiteral("usb")), dir.filePath(QStringLiteral("my disk"))}));
    // A table that does not exist gives an empty list.
    EXPECT_TRUE(CFileTreeCtrl::MountedVolumes(dir.filePath(QStringLiteral("missing"))).isEmpty());
}

TEST(FileTreeTop, TheRecordingsAndTheDownloadFolderOutsideHomeAreTopItems)
{
    DataFolder data; // its folders lie outside home
    QTemporaryDir home;
    const HomeFolder pointHome(home.path());
    QDir(data.path()).mkpath(QStringLiteral("Record/CAM1"));
    CFileTreeView pane(nullptr);
    const QStringList top = topFolders(pane.tree());
    EXPECT_EQ(top.value(0), home.path());
    EXPECT_TRUE(top.contains(data.file(QStringLiteral("Record")))) << top.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(top.contains(data.downloadPath())) << top.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(pane.tree()->selectedPath(), data.downloadPath());
}

// A mounts table with network file systems among local ones, in a folder of its own.
class NetworkMountsTable {
public:
    NetworkMountsTable()
    {
        // Folders for five network mounts and one local one.
        for (const char* sub : {"nfs", "nfs4", "smb share", "ssh", "dav", "usb"})
            QDir(m_dir.path()).mkdir(QString::fromLatin1(sub));
        const QByteArray base = QFile::encodeName(m_dir.path());
        QFile table(file());
        // If the table cannot be written the constructor stops, and the tests see the same results
        // as for a missing table.
        if (!table.open(QIODevice::WriteOnly))
            return;
        // NFS in two versions, CIFS, sshfs and davfs mounts, a local usb mount, desktop and tmpfs
        // mounts outside this folder, a repeated NFS mount, a network root and a line of garbage.
        table.write(QByteArray("/dev/sda1 / ext4 rw 0 0\n"
                               "proc /proc proc rw 0 0\n")
                    + "nas:/export " + base + "/nfs nfs rw,vers=3 0 0\n"
                    + "nas:/home " + base + "/nfs4 nfs4 rw 0 0\n"
                    + "//nas/media " + base + "/smb\\040share cifs rw 0 0\n" // a blank in the name
                    + "me@host:/srv " + base + "/ssh fuse.sshfs rw 0 0\n"
                    + "https://dav.example/ " + base + "/dav davfs rw 0 0\n"
                    + "/dev/sdb1 " + base + "/usb vfat rw 0 0\n"
                    + "gvfsd-fuse /run/user/1000/gvfs fuse.gvfsd-fuse rw 0 0\n"
                    + "tmpfs /run tmpfs rw 0 0\n"
                    + "nas:/export " + base + "/nfs nfs rw 0 0\n" // mounted twice
                    + "nas:/x / nfs rw 0 0\n"                     // a network root file system
                    + "garbage\n\n");
    }
    // The table's path, to pass to CFileTreeCtrl.
    QString file() const { return m_dir.filePath(QStringLiteral("mounts")); }
    // A mount point in the table's folder.
    QString point(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

private:
    QTemporaryDir m_dir;
};

TEST(FileTreeNetwork, MountedNetworkFileSystemsFromTheMountsTable)
{
    const NetworkMountsTable table;
    // The five network mount points in table order: the repeated NFS mount counts once, the
    // network root is left out, and "smb\040share" reads as "smb share".
    EXPECT_EQ(CFileTreeCtrl::NetworkMounts(table.file()),
              (QStringList{table.point("nfs"), table.point("nfs4"), table.point("smb share"), table.point("ssh"), table.point("dav")}));
    // From the same table MountedVolumes keeps only the local usb mount.
    EXPECT_EQ(CFileTreeCtrl::MountedVolumes(table.file()), QStringList{table.point("usb")});
    EXPECT_TRUE(CFileTreeCtrl::NetworkMounts(table.point("missing")).isEmpty());
}

TEST(FileTreeNetwork, NetworkPlacesAreTopItemsAfterTheVolumes)
{
    DataFolder data;
    const NetworkMountsTable table;
    CFileTreeView pane(nullptr);
    // Points the tree at the test's table and rebuilds it, in place of the table read on
    // construction.
    pane.tree()->setMountsTable(table.file());
    pane.tree()->InitTree();
    const QStringList top = topFolders(pane.tree());
    const qsizetype usb = top.indexOf(table.point("usb"));
    // Greater than 0: home stays first, before the volumes.
    ASSERT_GT(usb, 0) << top.join(QLatin1Char(' ')).toStdString();
    // The five network places follow the last volume, in table order.
    EXPECT_EQ(top.mid(usb + 1, 5),
              (QStringList{table.point("nfs"), table.point("nfs4"), table.point("smb share"), table.point("ssh"), table.point("dav")}));
}

TEST(FileTreeVolumes, NestedFoldersAreListedOnce)
{
    QTemporaryDir dir;
    // HOME is home/me inside the temporary folder.
    const QString home = dir.filePath(QStringLiteral("home/me"));
    for (const char* sub : {"home/me/stick", "media/usb/inner", "other"})
        QDir(dir.path()).mkpath(QString::fromLatin1(sub));
    const HomeFolder pointHome(home);
    const QString usb = dir.filePath(QStringLiteral("media/usb"));
    // A volume above home, one inside home, a volume and one inside that volume.
    const QStringList volumes{dir.filePath(QStringLiteral("home")), home + QStringLiteral("/stick"), usb, usb + QStringLiteral("/inner")};
    // Home, then usb: home/stick lies under home, usb/inner under usb, and home's parent volume is
    // not listed. The stored path is under home and adds nothing.
    EXPECT_EQ(CFileTreeCtrl::TopFolders(home + QStringLiteral("/stick"), volumes), (QStringList{home, usb}));
    // A stored path outside every folder listed comes last.
    EXPECT_EQ(CFileTreeCtrl::TopFolders(dir.filePath(QStringLiteral("other")), volumes), (QStringList{home, usb, dir.filePath(QStringLiteral("other"))}));
    // A stored path that does not exist, with no volumes, leaves only home.
    EXPECT_EQ(CFileTreeCtrl::TopFolders(dir.filePath(QStringLiteral("missing")), {}), (QStringList{home}));
}

// A device tree of kDevices collapsed device nodes in a window too small to show them all, and a
// device being dragged over it (the drag events a drag from the tree delivers to its viewport).
class DeviceTreeDragTest : public ::testing::Test {
protected:
    // Enough devices that the tree, 160 px high, must scroll.
    static constexpr int kDevices = 40;

    void SetUp() override
    {
        // A root item with kDevices devices below it, each with two children so it can be opened.
        auto* root = new QTreeWidgetItem(QStringList{QStringLiteral("Device list")});
        m_tree.addTopLevelItem(root);
        for (int i = 0; i < kDevices; ++i) {
            auto* device = new QTreeWidgetItem(root, QStringList{QStringLiteral("DRAGCAM%1").arg(i, 2, 10, QLatin1Char('0'))});
            new QTreeWidgetItem(device, QStringList{QStringLiteral("02:4c:00:00:00:01")});
            new QTreeWidgetItem(device, QStringList{QStringLiteral("alias")});
        }
        // The root is open, so the devices are rows of their own and overflow the viewport.
        root->setExpanded(true);
        m_tree.resize(220, 160);
        m_tree.show();
        // The data a device dragged from the tree carries: its MIME type with the device name.
        m_mime.setData(QString::fromLatin1(CRealTimePlayView::kDeviceMimeType), "DRAGCAM00");
        // A line every 6th tick of 2 ms at the edge; a node opens after a rest of 20 ms.
        m_tree.setDragTimings(2, 20);
    }
    // Ends any drag left running, so the tree's drag handling stops before it is destroyed.
    void TearDown() override { leave(); }

    // Sends the event straight to the viewport and reports whether the tree accepted it.
    bool enter(QPoint point)
    {
        QDragEnterEvent event(point, Qt::CopyAction | Qt::MoveAction, &m_mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_tree.viewport(), &event);
        return event.isAccepted();
    }
    // The same for a move; accepting a move means a drop there would be taken.
    bool move(QPoint point)
    {
        QDragMoveEvent event(point, Qt::CopyAction | Qt::MoveAction, &m_mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_tree.viewport(), &event);
        return event.isAccepted();
    }
    void leave()
    {
        QDragLeaveEvent event;
        QCoreApplication::sendEvent(m_tree.viewport(), &event);
    }
    // The scroll position, in rows' worth of lines, of the vertical bar.
    int scrolled() const { return m_tree.verticalScrollBar()->value(); }
    int viewportHeight() const { return m_tree.viewport()->height(); }

    CViewTree m_tree;
    QMimeData m_mime;
};

TEST_F(DeviceTreeDragTest, ScrollsNearTheEdgesAndNowhereElse)
{
    // There must be more than a few lines to scroll.
    ASSERT_GT(m_tree.verticalScrollBar()->maximum(), 5);
    ASSERT_TRUE(enter(QPoint(60, viewportHeight() / 2)));
    // The tree accepts the drag to follow it but not a drop onto itself.
    EXPECT_FALSE(move(QPoint(60, viewportHeight() / 2))); // no drop on the tree itself
    EXPECT_EQ(scrolled(), 0);

    // Three pixels above the bottom edge is close enough to scroll down.
    move(QPoint(60, viewportHeight() - 3));
    EXPECT_TRUE(qtWaitUntil([&] { return scrolled() >= 3; })) << scrolled();
    // Near the top edge the tree scrolls back up, at least two lines below the position reached.
    move(QPoint(60, 2));
    const int down = scrolled();
    EXPECT_TRUE(qtWaitUntil([&] { return scrolled() < down - 1; })) << scrolled();
    // Away from the edges the tree stays put, also once the pointer rested long enough for a
    // node to open.
    move(QPoint(60, viewportHeight() / 2));
    const int rested = scrolled();
    QTreeWidgetItem* under = m_tree.itemAt(QPoint(60, viewportHeight() / 2));
    ASSERT_NE(under, nullptr);
    EXPECT_TRUE(qtWaitUntil([&] { return under->isExpanded(); }));
    EXPECT_EQ(scrolled(), rested);
}

TEST_F(DeviceTreeDragTest, ACollapsedDeviceThePointerRestsOnOpens)
{
    // root() is the tree's root item, the one holding the devices.
    QTreeWidgetItem* root = m_tree.root();
    // Made current as the device the drag began from.
    QTreeWidgetItem* selected = root->child(0); // the device the drag began on
    m_tree.setCurrentItem(selected);
    ASSERT_TRUE(enter(QPoint(60, 5)));
    // The centre of the third device's row, where the pointer then rests.
    const QPoint third = m_tree.visualItemRect(root->child(2)).center();
    move(third);
    EXPECT_TRUE(qtWaitUntil([&] { return root->child(2)->isExpanded(); }));
    // The dragged device is still the one the drag began with: the tree's selection is untouched.
    EXPECT_EQ(m_tree.currentItem(), selected);
    // The device the pointer passed on its way does not open.
    EXPECT_FALSE(root->child(1)->isExpanded());

    // A drag of anything else is not taken.
    QMimeData text;
    // A drag carrying only text.
    text.setText(QStringLiteral("words"));
    QDragEnterEvent other(third, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    // Ends the device drag before the text drag enters.
    leave();
    QCoreApplication::sendEvent(m_tree.viewport(), &other);
    EXPECT_FALSE(other.isAccepted());
    // Refusing that drag does not turn off drops on the viewport.
    EXPECT_TRUE(m_tree.viewport()->acceptDrops());
}

TEST_F(MainFrameTest, DeviceMessagesFromAnotherThreadReachThePanes)
{
    CDevTreeView* pane = m_frame->devTreePane();
    // A device node named kNoCamera for the messages below to update.
    pane->AddDevice(QString::fromLatin1(kNoCamera), "m", "a", "");
    // A placeholder as the record pane, so the requests it gets can be counted.
    auto* record = new CPlaceholderView(QStringLiteral("DevRecTree"));
    m_frame->installRecordPane(record);
    // A reply naming the device's version.
    const std::string reconnectReply = R"({"dev_info":{"dev_ver":"V9"}})";
    // Messages sent from a thread of their own, the way the device library calls back.
    std::thread sdk([&] {
        m_frame->OnDeviceMessage(2, kNoCamera, const_cast<char*>(reconnectReply.c_str()), nullptr,
                                 static_cast<int>(reconnectReply.size()), 0);
        m_frame->OnDeviceMessage(5, kNoCamera, nullptr, nullptr, 0, -2);
        m_frame->OnDeviceMessage(5, kNoCamera, nullptr, nullptr, 0, 0);
        m_frame->OnDeviceMessage(0, kNoCamera, nullptr, nullptr, 0, 0);
    });
    // Joining makes sure all four calls have returned; their effects reach the panes later through
    // the GUI thread, hence the waits below.
    sdk.join();
    QTreeWidgetItem* node = pane->tree()->findDevice(QString::fromLatin1(kNoCamera));
    // The node is marked logged in once the GUI thread has handled the messages.
    ASSERT_TRUE(qtWaitUntil([&] { return CViewTree::loggedIn(node) == 1; }));
    EXPECT_EQ(CViewTree::image(node), CViewTree::Online);
    // The version is read from the reply's dev_info.dev_ver.
    EXPECT_EQ(m_frame->GetDeviceVersion(QString::fromLatin1(kNoCamera)), QStringLiteral("V9"));
    // Two of the four messages reach the record pane.
    EXPECT_TRUE(qtWaitUntil([&] { return record->requests().size() == 2; }));
    // A device's reply nested past any real document reads as no version; it never throws
    // through the GUI thread.
    pane->AddDevice(QStringLiteral("DEEPCAM"), "m", "b", "");
    // 1500 nested brackets inside dev_info.
    const std::string deep = R"({"dev_info":)" + std::string(1500, '[') + std::string(1500, ']') + "}";
    std::thread hostile([&] {
        m_frame->OnDeviceMessage(2, "DEEPCAM", const_cast<char*>(deep.c_str()), nullptr, static_cast<int>(deep.size()), 0);
    });
    hostile.join();
    QTreeWidgetItem* deepNode = pane->tree()->findDevice(QStringLiteral("DEEPCAM"));
    ASSERT_TRUE(qtWaitUntil([&] { return CViewTree::loggedIn(deepNode) == 1; }));
    // The deep reply yields an empty version, while the node still shows as logged in.
    EXPECT_EQ(m_frame->GetDeviceVersion(QStringLiteral("DEEPCAM")), QString());
    // The deep reply added no request to the record pane.
    EXPECT_EQ(record->requests(), (QStringList{"download 2", "download 1"}));

    // The camera refused its password when the library logged it in again: the node says so, and
    // a later loss report does not take that back (a download's end, posted last, tells when the
    // messages before it have been handled); a reconnection does.
    const std::string answer = R"({"res":-1})";
    std::thread refused([&] {
        // The length is given as 0 although the buffer holds the answer.
        m_frame->OnDeviceMessage(3, kNoCamera, const_cast<char*>(answer.c_str()), nullptr, 0, 0);
        m_frame->OnDeviceMessage(1, kNoCamera, nullptr, nullptr, 0, 0);
        m_frame->OnDeviceMessage(5, kNoCamera, nullptr, nullptr, 0, 0);
    });
    refused.join();
    // The third request comes from the last message of this batch, so once it is in, the two
    // before it have been handled.
    ASSERT_TRUE(qtWaitUntil([&] { return record->requests().size() == 3; }));
    // Refused: the node's picture says so and it counts as logged out.
    EXPECT_EQ(CViewTree::image(node), CViewTree::Refused);
    EXPECT_EQ(CViewTree::loggedIn(node), 0);
    // The tooltip is the PARefused text of the DevTree section, and not empty.
    EXPECT_EQ(node->toolTip(0).toStdString(), LangText("DevTree", "PARefused").toStdString());
    EXPECT_FALSE(node->toolTip(0).isEmpty());
    // The message restores the node to online and clears the refusal.
    std::thread back([&] { m_frame->OnDeviceMessage(2, kNoCamera, nullptr, nullptr, 0, 0); });
    back.join();
    ASSERT_TRUE(qtWaitUntil([&] { return CViewTree::loggedIn(node) == 1; }));
    EXPECT_EQ(CViewTree::image(node), CViewTree::Online);
    EXPECT_TRUE(node->toolTip(0).isEmpty());

    // A loss on its own marks the node offline without the refused tooltip.
    std::thread lost([&] { m_frame->OnDeviceMessage(1, kNoCamera, nullptr, nullptr, 0, 0); });
    lost.join();
    ASSERT_TRUE(qtWaitUntil([&] { return CViewTree::loggedIn(node) == 0; }));
    EXPECT_EQ(CViewTree::image(node), CViewTree::Offline);
    EXPECT_TRUE(node->toolTip(0).isEmpty());

    // After the frame started closing, nothing more arrives.
    m_frame->ShutDown();
    std::thread late([&] { m_frame->OnDeviceMessage(2, kNoCamera, nullptr, nullptr, 0, 0); });
    late.join();
    // Runs anything that might have been posted, so a message that got through would show here.
    QCoreApplication::processEvents();
    EXPECT_EQ(CViewTree::loggedIn(node), 0);
}

} // namespace
