// Screenshots of the main frame as a person sees it, in English and Chinese, under a real X
// server: the device tree with cameras online, the alarm pane with a row and its pop-up, and the
// LAN search dialog with the cameras' answers. Pictures land in <build>/screenshots.
#include "AlarmPaneView.h"
#include "AlarmPopup.h"
#include "CaseName.h"
#include "ClientPaths.h"
#include "DevSearchDlg.h"
#include "DevTreeView.h"
#include "DeviceDatabases.h"
#include "FrameFixture.h"
#include "MainFrame.h"
#include "ScreenshotSupport.h"
#include "ViewTree.h"
#include "settings/DevicePage.h"
#include "settings/DevicePages.h"

#include "liveview/CRealTimePlayView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace frametest;

namespace {

// Fixture run once per screenshot language. The language's file is handed to the data folder, and
// its name ends every picture's name. Each test starts its own cameras and builds its own main
// frame.
class FrameScreenshots : public ::testing::TestWithParam<clienttest::ScreenshotLanguage> {
protected:
    void SetUp() override
    {
        m_data = std::make_unique<frametest::DataFolder>(QString::fromLatin1(GetParam().file), true);
        SetResourceFolder(QStringLiteral(LUMORA_BINARY_DIR "/client"));
    }
    void TearDown() override
    {
        // m_frame is still null when a test stops before creating it. Otherwise the frame is shut
        // down first and only then destroyed.
        if (m_frame)
            m_frame->ShutDown();
        m_frame.reset();
    }

    // Saves the window as "<what>-<language name>". For a language named "en", "lan-search"
    // becomes "lan-search-en". An empty returned path fails at once, and the saved file must load
    // back as a non-null image.
    void take(QWidget* window, const char* what)
    {
        const QString file =
            clienttest::SaveScreenshot(window, QStringLiteral("%1-%2").arg(QLatin1String(what), QLatin1String(GetParam().name)));
        ASSERT_FALSE(file.isEmpty()) << what;
        EXPECT_FALSE(QImage(file).isNull());
    }

    void startCameras(int count, const char* prefix)
    {
        // All cameras are launched first, and only then is each one awaited. This lets their
        // registrations overlap instead of running one after another.
        for (int i = 0; i < count; ++i) {
            m_cameras.push_back(std::make_unique<Camera>(uniqueUid(prefix), "qelvo"));
            ASSERT_TRUE(m_cameras.back()->launch());
        }
        for (const auto& cam : m_cameras)
            ASSERT_TRUE(cam->waitRegistered());
    }

    // True only when every started camera has a node in the device tree whose loggedIn flag is 1.
    // A missing node counts as offline, and with no cameras the result is true.
    bool allOnline() const
    {
        for (const auto& cam : m_cameras) {
            QTreeWidgetItem* n = m_frame->devTreePane()->tree()->findDevice(QString::fromStdString(cam->uid()));
            if (!n || CViewTree::loggedIn(n) != 1)
                return false;
        }
        return true;
    }

    std::unique_ptr<frametest::DataFolder> m_data;
    // Kept in launch order, so m_cameras[0] is the first camera started.
    std::vector<std::unique_ptr<Camera>> m_cameras;
    std::unique_ptr<CMainFrame> m_frame;
};

// A device dragged with the mouse on the X server: held at the tree's bottom edge the tree
// scrolls, and a collapsed device the pointer then rests on opens, while the drag runs. The
// picture shows the tree in the middle of the drag.
TEST(DeviceTreeMouseDrag, ScrollsAtTheEdgeAndOpensTheDeviceUnderThePointer)
{
    frametest::DataFolder data;
    CViewTree tree;
    auto* root = new QTreeWidgetItem(QStringList{QStringLiteral("Device list")});
    tree.addTopLevelItem(root);
    // Forty devices with two children each make the expanded root far taller than the 220 px tree,
    // so the scroll bar has room to move.
    for (int i = 0; i < 40; ++i) {
        // The number is zero-padded to two digits, so i = 7 gives "DRAGCAM07".
        auto* device = new QTreeWidgetItem(root, QStringList{QStringLiteral("DRAGCAM%1").arg(i, 2, 10, QLatin1Char('0'))});
        CViewTree::setImage(device, CViewTree::Offline);
        new QTreeWidgetItem(device, QStringList{QStringLiteral("02:4c:00:00:00:%1").arg(i, 2, 10, QLatin1Char('0'))});
        new QTreeWidgetItem(device, QStringList{QStringLiteral("camera %1").arg(i)});
    }
    root->setExpanded(true);
    tree.setDragTimings(CViewTree::kScrollTickMs, 100);
    tree.resize(240, 220);
    tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
    QWindow* window = tree.windowHandle();
    // QTest events go to the tree's window, while itemAt and visualItemRect use viewport
    // coordinates. This maps one to the other.
    const auto at = [&](QPoint viewportPoint) { return tree.viewport()->mapTo(&tree, viewportPoint); };
    const QPoint start = tree.visualItemRect(root->child(0)).center();
    // The pointer is held 3 px above the viewport's bottom edge, inside the zone where the tree
    // scrolls.
    const int bottom = tree.viewport()->height() - 3;
    QTreeWidgetItem* rested = nullptr;
    QString shot;
    QElapsedTimer clock;
    clock.start();
    // The drag runs its own event loop: these steps run inside it, and the release ends it.
    QTimer steps;
    steps.setInterval(10);
    int wiggle = 0;
    QObject::connect(&steps, &QTimer::timeout, [&] {
        // After 30 s the steps give up and fall through to the picture and the release. The drag
        // loop still ends, and the expectations below report what did not happen.
        const bool timeUp = clock.elapsed() > 30000;
        // First phase: keep the pointer at the edge until the tree has scrolled by at least 3.
        if (!rested && tree.verticalScrollBar()->value() < 3 && !timeUp) {
            // The pointer at the bottom edge; a move of one pixel keeps the events coming.
            QTest::mouseMove(window, at(QPoint(start.x(), bottom - (++wiggle % 2))));
            return;
        }
        // Second phase: take the item at mid-height of the scrolled viewport and rest the pointer
        // there. If no item is there, rested stays null and the next tick tries again.
        if (!rested) {
            rested = tree.itemAt(QPoint(start.x(), tree.viewport()->height() / 2));
            QTest::mouseMove(window, at(QPoint(start.x(), tree.viewport()->height() / 2)));
            return;
        }
        // Third phase: once the rested device has opened, stop the steps and save the tree
        // mid-drag. The release that follows ends the drag.
        if ((rested && rested->isExpanded()) || timeUp) {
            steps.stop();
            shot = clienttest::SaveScreenshot(&tree, QStringLiteral("device-tree-drag"));
            QTest::mouseRelease(window, Qt::LeftButton, {}, at(QPoint(start.x(), tree.viewport()->height() / 2)));
        }
    });
    QTest::mousePress(window, Qt::LeftButton, {}, at(start));
    // The timer starts before the moves. A move beyond startDragDistance can start the drag's own
    // loop, and from then on only the timer's steps run.
    steps.start();
    // Two moves, to 2× and then 3× the drag distance, so the press clearly becomes a drag.
    QTest::mouseMove(window, at(start + QPoint(0, 2 * QApplication::startDragDistance())));
    QTest::mouseMove(window, at(start + QPoint(0, 3 * QApplication::startDragDistance())));
    // The timer stops only in the third phase, so this waits, for up to 60 s, for the whole drag
    // to finish.
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return !steps.isActive(); }, 60000));
    EXPECT_GE(tree.verticalScrollBar()->value(), 3);
    ASSERT_NE(rested, nullptr);
    EXPECT_TRUE(rested->isExpanded()) << rested->text(0).toStdString();
    EXPECT_FALSE(shot.isEmpty());
}

TEST_P(FrameScreenshots, MainFrameWithCamerasOnlineAndAnAlarm)
{
    startCameras(3, "SHOT");
    // Aliases pair with cameras by index. The MAC format gives ":01" to ":03"; its single digit
    // holds only for fewer than ten cameras.
    const char* aliases[] = {"Front door", "Garden", "Garage"};
    std::vector<DevInfoRow> rows;
    for (size_t i = 0; i < m_cameras.size(); ++i)
        rows.push_back({QString::fromStdString(m_cameras[i]->uid()), "qelvo", QString::fromUtf8(aliases[i]),
                        QStringLiteral("02:4c:00:00:00:0%1").arg(i + 1)});
    // The devices are stored before the frame is built, so the frame finds them when it starts.
    ASSERT_EQ(DevInfoTable::store(m_data->path(), rows), DevInfoTable::StoreResult::Stored);
    m_frame = std::make_unique<CMainFrame>();
    m_frame->resize(1180, 720);
    m_frame->move(20, 20);
    ASSERT_TRUE(qtWaitUntil([&] { return allOnline(); }, 60000));
    // Expanding every node shows each device's children in the picture, with the first camera
    // selected.
    m_frame->devTreePane()->tree()->expandAll();
    m_frame->devTreePane()->tree()->setCurrentItem(
        m_frame->devTreePane()->tree()->findDevice(QString::fromStdString(m_cameras[0]->uid())));
    take(m_frame.get(), "mainframe-devices-online");

    // AlarmSta 1 marks a raised alarm, and only a raised alarm opens a pop-up. Its date and time
    // become the row's time.
    ASSERT_TRUE(m_cameras[1]->pushAlarm(R"({"AlarmReport.info":{"AlarmType":1,"AlarmSta":1,)"
                                        R"("AlarmTime":{"Sec":12,"Min":34,"Hour":18},"AlarmDate":{"Day":10,"Mon":12,"Year":2026}}})"));
    ASSERT_TRUE(qtWaitUntil([&] { return m_frame->alarmPane()->list()->rowCount() == 1; }));
    // The pop-up stays for its picture (it would fade after 3 s).
    QPointer<CAlarmPopup> popup;
    // The visible pop-up is found among the top-level windows. The QPointer reads null if the
    // pop-up is deleted, which the checks below rely on.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<CAlarmPopup*>(w); p && p->isVisible())
            popup = p;
    ASSERT_FALSE(popup.isNull());
    popup->setAutoClose(false);
    take(m_frame.get(), "mainframe-alarm-row");
    ASSERT_FALSE(popup.isNull());
    // The pop-up is saved on its own, after the frame picture that shows the alarm row.
    take(popup, "alarm-popup");
    popup->close();
}

TEST_P(FrameScreenshots, LanSearchDialogWithAnswers)
{
    startCameras(3, "FIND");
    m_frame = std::make_unique<CMainFrame>();
    m_frame->resize(1180, 720);
    m_frame->move(20, 20);
    m_frame->show();
    // OnAddDevice opens the LAN search dialog, which the pane then exposes through searchDialog().
    m_frame->OnAddDevice();
    DevSearchDlg* dialog = m_frame->devTreePane()->searchDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->OnSearch();
    // Waits for three answers, then for the search button to come back. The button is disabled
    // while a search runs, so its return marks the end of the search.
    ASSERT_TRUE(qtWaitUntil([&] { return dialog->list()->rowCount() >= 3; }));
    ASSERT_TRUE(qtWaitUntil([&] { return dialog->searchButton()->isEnabled(); }));
    dialog->list()->item(0, DevSearchDlg::Alias)->setText(QStringLiteral("Front door"));
    // The user ticks two of the three; the dialog keeps the size and columns it opened with.
    dialog->list()->item(0, DevSearchDlg::Check)->setCheckState(Qt::Checked);
    dialog->list()->item(1, DevSearchDlg::Check)->setCheckState(Qt::Checked);
    // A fixed position keeps the pictures of every language alike.
    dialog->move(60, 120);
    take(dialog, "lan-search");
}

// Every page the device tree's menu opens lies wholly on the screen, centred on the main window,
// whatever the tree dock's width; each is saved as the user sees it.
TEST_P(FrameScreenshots, PagesOpenedFromTheTreeLieOnTheScreen)
{
    startCameras(1, "PAGE");
    ASSERT_EQ(DevInfoTable::store(m_data->path(), {{QString::fromStdString(m_cameras[0]->uid()), "qelvo",
                                                    QStringLiteral("Front door"), QStringLiteral("02:4c:00:00:00:01")}}),
              DevInfoTable::StoreResult::Stored);
    m_frame = std::make_unique<CMainFrame>();
    m_frame->resize(1180, 720);
    m_frame->move(20, 20);
    m_frame->show();
    ASSERT_TRUE(qtWaitUntil([&] { return allOnline(); }, 60000));
    CDevTreeView* pane = m_frame->devTreePane();
    pane->tree()->setCurrentItem(pane->tree()->findDevice(QString::fromStdString(m_cameras[0]->uid())));
    // availableGeometry leaves out the screen's panels, so each page must fit in what remains.
    const QRect screen = m_frame->screen()->availableGeometry();
    for (int id : {DevicePageId::Net, DevicePageId::Wireless, DevicePageId::Time, DevicePageId::Rec, DevicePageId::Alarm,
                   DevicePageId::Osd, DevicePageId::Info, DevicePageId::Video, DevicePageId::Ftp, DevicePageId::ColorSwitch,
                   DevicePageId::Color, DevicePageId::Denoise, DevicePageId::Wdr, DevicePageId::P2PServer,
                   DevicePageId::Mobile}) {
        SCOPED_TRACE(id);
        // Every page opens through the tree command equal to its id, except Mobile, which has its
        // own command.
        pane->RunCommand(id == DevicePageId::Mobile ? CDevTreeView::ID_DEV_MOBILE : id);
        DevicePageDialog* dialog = pane->pageDialog(id);
        ASSERT_NE(dialog, nullptr);
        // The picture waits until the page can save or shows a status text, so it is never taken
        // while the page is still loading.
        ASSERT_TRUE(qtWaitUntil([&] { return dialog->page()->canSave() || !dialog->page()->statusText().isEmpty(); }));
        take(dialog, QStringLiteral("tree-page-%1").arg(id).toLatin1().constData());
        // frameGeometry includes the window frame, so the title bar must lie on the screen too.
        EXPECT_TRUE(screen.contains(dialog->frameGeometry()))
            << dialog->frameGeometry().x() << "," << dialog->frameGeometry().y() << " " << dialog->frameGeometry().width()
            << "x" << dialog->frameGeometry().height();
        // Each page is hidden before the next one opens.
        dialog->hide();
    }
}

// Each test runs once per language from ScreenshotLanguages, and CaseName builds the case names.
INSTANTIATE_TEST_SUITE_P(Languages, FrameScreenshots,
                         clienttest::ScreenshotLanguages(), lumora::test::CaseName{});

} // namespace
