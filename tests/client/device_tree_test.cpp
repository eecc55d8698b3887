// The device tree against real cameras: logins at start-up with their state icons, a camera
// that vanishes and comes back, a wrong password, the device menu's rules, delete and delete-all.
#include "CaseName.h"
#include "DevSearchDlg.h"
#include "DevTreeView.h"
#include "DeviceDatabases.h"
#include "FrameFixture.h"
#include "LangText.h"
#include "MainFrame.h"
#include "PlaceholderView.h"
#include "ViewTree.h"
#include "settings/DevAllProView.h"
#include "settings/DevicePage.h"
#include "settings/DevicePages.h"
#include "liveview/CDevRecTreeView.h"
#include "liveview/CRealTimePlayView.h"
#include "liveview/CVideoWnd.h"
#include "liveview/VideoFrame.h"
#include "settings/DevicePage.h"
#include "libLumora.h"

#include <QFile>
#include <QLabel>
#include <QFontMetrics>
#include <QMenu>
#include <QScreen>
#include <QSignalSpy>
#include <QMessageBox>
#include <QRadioButton>
#include <QTableWidget>
#include <QTreeWidgetItem>
#include <gtest/gtest.h>
#include <memory>

using namespace frametest;

namespace {

class DeviceTreeTest : public ::testing::Test {
protected:
    void storeDevices(const std::vector<DevInfoRow>& rows)
    {
        ASSERT_EQ(DevInfoTable::store(m_data.path(), rows), DevInfoTable::StoreResult::Stored);
    }

    std::unique_ptr<Camera> camera(const char* prefix, const std::string& password = "pw1")
    {
        auto cam = std::make_unique<Camera>(uniqueUid(prefix), password);
        EXPECT_TRUE(cam->start());
        return cam;
    }

    // Lists the one camera under `name`, opens the main window and waits until the camera shows online.
    void openWithOnline(const std::string& uid, const char* name, const char* mac)
    {
        storeDevices({{QString::fromStdString(uid), "pw1", name, mac}});
        m_frame = std::make_unique<CMainFrame>();
        ASSERT_TRUE(qtWaitUntil([&] { return online(uid); }));
    }

    CViewTree* tree() const { return m_frame->devTreePane()->tree(); }
    QList<QMessageBox*> visibleBoxes() const
    {
        QList<QMessageBox*> boxes;
        for (QWidget* w : QApplication::allWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                boxes << box;
        return boxes;
    }
    QTreeWidgetItem* node(const std::string& uid) const { return tree()->findDevice(QString::fromStdString(uid)); }
    bool online(const std::string& uid) const
    {
        QTreeWidgetItem* n = node(uid);
        return n && CViewTree::image(n) == CViewTree::Online && CViewTree::loggedIn(n) == 1;
    }
    bool offline(const std::string& uid) const
    {
        QTreeWidgetItem* n = node(uid);
        return n && CViewTree::image(n) == CViewTree::Offline && CViewTree::loggedIn(n) == 0;
    }

    void TearDown() override
    {
        if (m_frame)
            m_frame->ShutDown();
        m_frame.reset();
        if (m_shortLinkTimeout)
            restartSdkWithLinkTimeout(0);
    }

    DataFolder m_data;
    std::unique_ptr<CMainFrame> m_frame;
    bool m_shortLinkTimeout = false; // the SDK was restarted with a short link time-out
};

TEST_F(DeviceTreeTest, StoredDevicesAreListedAndLoggedIn)
{
    auto a = camera("TREEA");
    auto b = camera("TREEB");
    storeDevices({{QString::fromStdString(a->uid()), "pw1", "front door", "02:4c:00:00:00:01"},
                  {QString::fromStdString(b->uid()), "pw1", "garden", "02:4c:00:00:00:02"}});
    m_frame = std::make_unique<CMainFrame>();

    QTreeWidgetItem* root = tree()->root();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->text(0), QStringLiteral("Device list"));
    ASSERT_EQ(root->childCount(), 2);
    EXPECT_EQ(root->child(0)->text(0), QString::fromStdString(a->uid()));
    EXPECT_EQ(root->child(0)->child(0)->text(0), QStringLiteral("02:4c:00:00:00:01"));
    EXPECT_EQ(root->child(0)->child(1)->text(0), QStringLiteral("front door"));
    EXPECT_EQ(CViewTree::image(root->child(0)->child(0)), CViewTree::Detail);

    EXPECT_TRUE(qtWaitUntil([&] { return online(a->uid()) && online(b->uid()); }));
    // The login reply is kept for the firmware version.
    EXPECT_EQ(m_frame->GetDeviceVersion(QString::fromStdString(a->uid())), QStringLiteral("2.1.0.0.0"));
}

TEST_F(DeviceTreeTest, IconFollowsCameraKilledAndRestarted)
{
    // The camera's silence is taken for its loss after 1.5 s instead of the protocol's 6 s.
    restartSdkWithLinkTimeout(1500);
    m_shortLinkTimeout = true;
    const std::string uid = uniqueUid("TREEK");
    auto cam = std::make_unique<Camera>(uid, "pw1");
    ASSERT_TRUE(cam->start());
    ASSERT_NO_FATAL_FAILURE(openWithOnline(uid, "porch", "02:4c:00:00:00:03"));

    cam->kill();
    EXPECT_TRUE(qtWaitUntil([&] { return offline(uid); }, 60000));

    cam = std::make_unique<Camera>(uid, "pw1");
    ASSERT_TRUE(cam->start());
    // The SDK logs a lost device in again only seconds after the loss: its clock is moved past
    // that pause instead of waiting it out.
    advanceSdkClock(60000);
    EXPECT_TRUE(qtWaitUntil([&] { return online(uid); }, 60000));
}

// The firmware version the device pages are given is the one of the camera's latest login: a
// camera that comes back with other firmware (reconnected, logged in again from the menu, or
// deleted and added again) shows that, and a deleted camera has none.
TEST_F(DeviceTreeTest, TheVersionIsTheOneOfTheLatestLogin)
{
    restartSdkWithLinkTimeout(1500);
    m_shortLinkTimeout = true;
    const std::string uid = uniqueUid("TREEV");
    const QString quid = QString::fromStdString(uid);
    auto restart = [&](const char* firmware) {
        auto cam = std::make_unique<Camera>(uid, "pw1");
        cam->setFirmware(firmware);
        EXPECT_TRUE(cam->start());
        return cam;
    };
    auto cam = restart("2.1.0.0.0");
    ASSERT_NO_FATAL_FAILURE(openWithOnline(uid, "porch", "02:4c:00:00:00:0a"));
    EXPECT_EQ(m_frame->GetDeviceVersion(quid), QStringLiteral("2.1.0.0.0"));

    // Upgraded and restarted: the reconnection's reply tells the new version.
    cam->kill();
    ASSERT_TRUE(qtWaitUntil([&] { return offline(uid); }, 60000));
    cam = restart("2.1.0.0.2");
    advanceSdkClock(60000);
    ASSERT_TRUE(qtWaitUntil([&] { return online(uid); }, 60000));
    EXPECT_EQ(m_frame->GetDeviceVersion(quid), QStringLiteral("2.1.0.0.2"));
    // The device information page opened from the tree is given it.
    CDevTreeView* pane = m_frame->devTreePane();
    tree()->setCurrentItem(node(uid));
    pane->RunCommand(DevicePageId::Info);
    ASSERT_NE(pane->pageDialog(DevicePageId::Info), nullptr);
    bool shown = false;
    for (QLabel* label : pane->pageDialog(DevicePageId::Info)->findChildren<QLabel*>())
        shown = shown || label->text().endsWith(QStringLiteral(":2.1.0.0.2"));
    EXPECT_TRUE(shown);
    pane->pageDialog(DevicePageId::Info)->hide();

    // Logged in again from the menu after another restart.
    LogoutDev(uid);
    pane->UpdateDeviceState(1, quid, "");
    cam->kill();
    cam = restart("2.1.0.0.3");
    tree()->setCurrentItem(node(uid));
    pane->RunCommand(CDevTreeView::ID_DEV_RELOGIN);
    ASSERT_TRUE(qtWaitUntil([&] { return online(uid); }, 60000));
    EXPECT_EQ(m_frame->GetDeviceVersion(quid), QStringLiteral("2.1.0.0.3"));

    // Deleted: no version is kept; added again, its login tells the version it runs then.
    pane->confirm = [](const QString&) { return true; };
    tree()->setCurrentItem(node(uid));
    pane->RunCommand(CDevTreeView::ID_DEV_DEL);
    ASSERT_EQ(node(uid), nullptr);
    EXPECT_TRUE(m_frame->GetDeviceVersion(quid).isEmpty());
    ASSERT_TRUE(qtWaitUntil([&] { return LoginState(uid) == 0; }));
    cam->kill();
    cam = restart("2.1.0.0.4");
    pane->AddDevice(quid, "02:4c:00:00:00:0a", "porch", "pw1");
    ASSERT_TRUE(qtWaitUntil([&] { return online(uid); }, 60000));
    EXPECT_EQ(m_frame->GetDeviceVersion(quid), QStringLiteral("2.1.0.0.4"));

    // Delete all forgets it too.
    tree()->setCurrentItem(tree()->root());
    pane->RunCommand(CDevTreeView::ID_DEV_ALL_DEL);
    EXPECT_TRUE(m_frame->GetDeviceVersion(quid).isEmpty());
}

TEST_F(DeviceTreeTest, WrongPasswordShowsOneWarningAndStaysOffline)
{
    auto cam = camera("TREEP", "right");
    storeDevices({{QString::fromStdString(cam->uid()), "wrong", "attic", "02:4c:00:00:00:04"}});
    m_frame = std::make_unique<CMainFrame>();
    auto boxes = [&] { return m_frame->findChildren<QMessageBox*>(QStringLiteral("PasswordErrorBox")); };
    ASSERT_TRUE(qtWaitUntil([&] { return boxes().size() == 1; }));
    EXPECT_TRUE(boxes().front()->text().startsWith(QString::fromStdString(cam->uid()) + QLatin1Char(' ')));
    EXPECT_EQ(boxes().front()->windowTitle(), QStringLiteral("Warning"));
    EXPECT_TRUE(offline(cam->uid()));
    // A second refusal while the box is open does not stack another box.
    m_frame->devTreePane()->OnLoginResult(-100, "", cam->uid());
    EXPECT_EQ(boxes().size(), 1);
}

TEST_F(DeviceTreeTest, DropLoginResultGoesToTheDeviceThatLoggedIn)
{
    auto cam = camera("TREED");
    const QString other = QString::fromLatin1(kNoCamera);
    // Only the second row has a camera; stored without auto-login by adding after LoadDevices.
    m_frame = std::make_unique<CMainFrame>();
    m_frame->show(); // the live grid lays its panes out when shown
    storeDevices({{QString::fromStdString(cam->uid()), "pw1", "hall", "02:4c:00:00:00:05"}, {other, "pw1", "shed", "m"}});
    m_frame->devTreePane()->LoadDevices();
    ASSERT_TRUE(qtWaitUntil([&] { return online(cam->uid()); }));
    // Take the camera offline in the tree, select the other device, and log the camera in again by
    // a drop: the result marks the camera's node, not the selected one.
    m_frame->devTreePane()->UpdateDeviceState(1, QString::fromStdString(cam->uid()), "");
    ASSERT_TRUE(offline(cam->uid()));
    tree()->setCurrentItem(tree()->findDevice(other));
    tree()->StartLoginThread(QString::fromStdString(cam->uid()), QPoint(5, 5));
    EXPECT_TRUE(qtWaitUntil([&] { return online(cam->uid()); }));
    EXPECT_TRUE(offline(other.toStdString()));
    // The drop point (5, 5) lies in the grid's first pane, which now shows the camera.
    auto* live = dynamic_cast<CRealTimePlayView*>(m_frame->view(CMainFrame::LiveView));
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->pane(0)->GetUID(), QString::fromStdString(cam->uid()));
}

TEST_F(DeviceTreeTest, ReloginFromTheMenuBringsARestartedCameraBack)
{
    const std::string uid = uniqueUid("TREER");
    auto cam = std::make_unique<Camera>(uid, "pw1");
    ASSERT_TRUE(cam->start());
    ASSERT_NO_FATAL_FAILURE(openWithOnline(uid, "gate", "02:4c:00:00:00:06"));
    LogoutDev(uid);
    m_frame->devTreePane()->UpdateDeviceState(1, QString::fromStdString(uid), "");
    ASSERT_TRUE(qtWaitUntil([&] { return LoginState(uid) == 0; }));
    tree()->setCurrentItem(node(uid));
    ASSERT_TRUE(m_frame->devTreePane()->IsCommandEnabled(CDevTreeView::ID_DEV_RELOGIN));
    m_frame->devTreePane()->RunCommand(CDevTreeView::ID_DEV_RELOGIN);
    EXPECT_TRUE(qtWaitUntil([&] { return online(uid); }));
}

TEST_F(DeviceTreeTest, SettingsCommandsOpenOneReusedPageForTheSelectedDevice)
{
    auto cam = camera("TREES");
    storeDevices({{QString::fromStdString(cam->uid()), "pw1", "hall", "02:4c:00:00:00:07"}});
    m_frame = std::make_unique<CMainFrame>();
    ASSERT_TRUE(qtWaitUntil([&] { return online(cam->uid()); }));
    tree()->setCurrentItem(node(cam->uid()));
    CDevTreeView* pane = m_frame->devTreePane();

    // The settings commands sit in their own menu, each under its page's dialog id.
    std::unique_ptr<QMenu> menu(pane->CreateContextMenu());
    auto* pages = menu->findChild<QMenu*>(QStringLiteral("DevSettingsMenu"));
    ASSERT_NE(pages, nullptr);
    QList<int> ids;
    for (QAction* action : pages->actions()) {
        ids << action->data().toInt();
        EXPECT_TRUE(action->isEnabled()) << action->data().toInt();
    }
    EXPECT_EQ(ids, (QList<int>{DevicePageId::Net, DevicePageId::Wireless, DevicePageId::Time, DevicePageId::Rec,
                               DevicePageId::Alarm, DevicePageId::Osd, DevicePageId::Info, DevicePageId::Video,
                               DevicePageId::Ftp, DevicePageId::ColorSwitch, DevicePageId::Color, DevicePageId::Denoise,
                               DevicePageId::Wdr, DevicePageId::P2PServer}));

    pane->RunCommand(DevicePageId::Net);
    DevicePageDialog* dialog = pane->pageDialog(DevicePageId::Net);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->page()->uid(), QString::fromStdString(cam->uid()));
    ASSERT_TRUE(qtWaitUntil([&] { return dialog->page()->canSave(); })) << "the page shows the camera's settings";
    dialog->hide();
    QSignalSpy loaded(dialog->page(), &DevicePage::loaded);
    pane->RunCommand(DevicePageId::Net);
    EXPECT_EQ(pane->pageDialog(DevicePageId::Net), dialog) << "one page per command, reused";
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(qtWaitUntil([&] { return !loaded.isEmpty(); })) << "asked again on every use";
    dialog->hide();

    // Every page opens wholly on the screen, centred on the main window where it fits there,
    // however narrow the tree's dock is.
    const QRect screen = m_frame->screen()->availableGeometry();
    const QRect window = m_frame->frameGeometry();
    for (int id : ids << DevicePageId::Mobile) {
        SCOPED_TRACE(id);
        pane->RunCommand(id == DevicePageId::Mobile ? CDevTreeView::ID_DEV_MOBILE : id);
        DevicePageDialog* page = pane->pageDialog(id);
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(page->isVisible());
        EXPECT_TRUE(screen.contains(page->frameGeometry())) << page->frameGeometry().x() << "," << page->frameGeometry().y();
        if (screen.contains(window)) {
            EXPECT_LE((page->frameGeometry().center() - window.center()).manhattanLength(), 2);
        }
        page->hide();
    }
}

// Every page of the page table opens from the device menu: the rows with a menu key under
// "DevSettings", in the table's order, each item opening its own page; a row without a menu key
// needs a command of its own (only the mobile network switch has one).
TEST_F(DeviceTreeTest, EveryPageOfTheTableOpensFromTheDeviceMenu)
{
    auto cam = camera("TABLE");
    openWithOnline(cam->uid(), "hall", "02:4c:00:00:00:08");
    tree()->setCurrentItem(node(cam->uid()));
    CDevTreeView* pane = m_frame->devTreePane();

    std::unique_ptr<QMenu> menu(pane->CreateContextMenu());
    auto* pages = menu->findChild<QMenu*>(QStringLiteral("DevSettingsMenu"));
    ASSERT_NE(pages, nullptr);
    const QList<QAction*> items = pages->actions();
    qsizetype next = 0;
    for (const DevicePageRow& row : kDevicePages) {
        SCOPED_TRACE(row.id);
        QAction* action = nullptr;
        if (row.menuKey != nullptr) {
            ASSERT_LT(next, items.size());
            action = items[next++];
            EXPECT_EQ(action->data().toInt(), row.id);
        } else {
            ASSERT_EQ(row.id, DevicePageId::Mobile) << "no item of the device menu opens this page";
            for (QAction* item : menu->actions())
                if (item->data().toInt() == CDevTreeView::ID_DEV_MOBILE)
                    action = item;
            ASSERT_NE(action, nullptr);
        }
        ASSERT_TRUE(action->isEnabled());
        action->trigger();
        DevicePageDialog* dialog = pane->pageDialog(row.id);
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->page()->dialogId(), row.id);
        dialog->hide();
    }
    EXPECT_EQ(next, items.size()) << "an item under DevSettings that no row gives";
}

struct MenuCase {
    const char* name;
    const char* select; // "root", "online", "offline", "detail"
    bool del, delAll, relogin, device;
};
void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

class DeviceMenuRules : public DeviceTreeTest, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(DeviceMenuRules, EnableCommandsForTheSelection)
{
    auto cam = camera("MENU");
    const QString missing = QString::fromLatin1(kNoCamera);
    storeDevices({{QString::fromStdString(cam->uid()), "pw1", "one", "m1"}, {missing, "pw1", "two", "m2"}});
    m_frame = std::make_unique<CMainFrame>();
    ASSERT_TRUE(qtWaitUntil([&] { return online(cam->uid()); }));
    const std::string select = GetParam().select;
    QTreeWidgetItem* item = select == "root"      ? tree()->root()
                            : select == "online"  ? node(cam->uid())
                            : select == "offline" ? tree()->findDevice(missing)
                                                  : node(cam->uid())->child(0);
    tree()->setCurrentItem(item);
    CDevTreeView* pane = m_frame->devTreePane();
    EXPECT_TRUE(pane->IsCommandEnabled(CDevTreeView::ID_SEARCH_DEV));
    EXPECT_EQ(pane->IsCommandEnabled(CDevTreeView::ID_DEV_DEL), GetParam().del);
    EXPECT_EQ(pane->IsCommandEnabled(CDevTreeView::ID_DEV_ALL_DEL), GetParam().delAll);
    EXPECT_EQ(pane->IsCommandEnabled(CDevTreeView::ID_DEV_RELOGIN), GetParam().relogin);
    for (int id : {CDevTreeView::ID_DEV_REBOOT, CDevTreeView::ID_DEV_DEFAULT, CDevTreeView::ID_DEV_INFO_MODIFY,
                   CDevTreeView::ID_DEV_MOBILE, CDevTreeView::ID_DEV_50HZ, CDevTreeView::ID_DEV_VERTICAL})
        EXPECT_EQ(pane->IsCommandEnabled(id), GetParam().device) << id;
    std::unique_ptr<QMenu> menu(pane->CreateContextMenu());
    // The sixteen commands, then the menu of the settings pages.
    ASSERT_EQ(menu->actions().size(), 17);
    EXPECT_NE(menu->actions().at(16)->menu(), nullptr);
    EXPECT_EQ(menu->actions().at(3)->text(), QStringLiteral("Log in again"));
    EXPECT_EQ(menu->actions().at(1)->isEnabled(), GetParam().del);
}

// Delete is refused on the root (it would take the root's text for a UID).
INSTANTIATE_TEST_SUITE_P(Selection, DeviceMenuRules,
                         ::testing::Values(MenuCase{"root", "root", false, true, false, false},
                                           MenuCase{"online", "online", true, true, false, true},
                                           MenuCase{"offline", "offline", true, true, true, false},
                                           MenuCase{"detail", "detail", false, false, true, false}),
                         lumora::test::CaseName{});

TEST_F(DeviceTreeTest, DeleteRemovesTheDeviceItsRowAndItsLink)
{
    auto a = camera("DELA");
    auto b = camera("DELB");
    storeDevices({{QString::fromStdString(a->uid()), "pw1", "a", "m1"}, {QString::fromStdString(b->uid()), "pw1", "b", "m2"}});
    m_frame = std::make_unique<CMainFrame>();
    ASSERT_TRUE(qtWaitUntil([&] { return online(a->uid()) && online(b->uid()); }));
    CDevTreeView* pane = m_frame->devTreePane();
    auto* records = m_frame->findChild<CDevRecTreeView*>();
    ASSERT_NE(records, nullptr);
    ASSERT_NE(records->deviceNode(QString::fromStdString(a->uid())), nullptr);

    int asked = 0;
    pane->confirm = [&](const QString& text) {
        ++asked;
        EXPECT_EQ(text, QStringLiteral("Delete the device?"));
        return false;
    };
    // The settings view shows the camera about to go.
    auto* settings = m_frame->findChild<DevAllProView*>();
    ASSERT_NE(settings, nullptr);
    m_frame->SetCurrentDevice(QString::fromStdString(a->uid()));
    ASSERT_TRUE(qtWaitUntil([&] { return settings->activePage()->canSave(); }));
    tree()->setCurrentItem(node(a->uid()));
    pane->RunCommand(CDevTreeView::ID_DEV_DEL);
    EXPECT_EQ(asked, 1);
    EXPECT_NE(node(a->uid()), nullptr); // cancelled
    EXPECT_NE(records->deviceNode(QString::fromStdString(a->uid())), nullptr);

    pane->confirm = [](const QString&) { return true; };
    pane->RunCommand(CDevTreeView::ID_DEV_DEL);
    EXPECT_EQ(node(a->uid()), nullptr);
    EXPECT_NE(node(b->uid()), nullptr);
    const auto rows = DevInfoTable::load(m_data.path());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].uid, QString::fromStdString(b->uid()));
    // The device record pane drops it at once too; the other stays.
    EXPECT_EQ(records->deviceNode(QString::fromStdString(a->uid())), nullptr);
    EXPECT_NE(records->deviceNode(QString::fromStdString(b->uid())), nullptr);
    EXPECT_TRUE(qtWaitUntil([&] { return LoginState(a->uid()) == 0; }));
    // The settings view no longer offers the deleted camera's values.
    EXPECT_TRUE(settings->currentUid().isEmpty());
    EXPECT_FALSE(settings->activePage()->canSave());
    EXPECT_FALSE(settings->activePage()->isEnabled());

    // Delete all empties it too.
    m_frame->SetCurrentDevice(QString::fromStdString(b->uid()));
    ASSERT_TRUE(qtWaitUntil([&] { return settings->activePage()->canSave(); }));
    tree()->setCurrentItem(tree()->root());
    pane->RunCommand(CDevTreeView::ID_DEV_ALL_DEL);
    EXPECT_TRUE(settings->currentUid().isEmpty());
    EXPECT_FALSE(settings->activePage()->canSave());
}

TEST_F(DeviceTreeTest, DeleteAllEmptiesTheTreeAndRemovesTheFile)
{
    auto a = camera("DALL");
    storeDevices({{QString::fromStdString(a->uid()), "pw1", "a", "m1"}, {kNoCamera, "pw1", "b", "m2"}});
    m_frame = std::make_unique<CMainFrame>();
    ASSERT_TRUE(qtWaitUntil([&] { return online(a->uid()); }));
    CDevTreeView* pane = m_frame->devTreePane();
    pane->confirm = [](const QString& text) { return text == QStringLiteral("Delete all devices?"); };
    tree()->setCurrentItem(tree()->root());
    pane->RunCommand(CDevTreeView::ID_DEV_ALL_DEL);
    EXPECT_EQ(tree()->topLevelItemCount(), 0);
    EXPECT_FALSE(DevInfoTable::exists(m_data.path()));
    auto* records = m_frame->findChild<CDevRecTreeView*>();
    ASSERT_NE(records, nullptr);
    EXPECT_EQ(records->deviceNode(QString::fromStdString(a->uid())), nullptr);
    EXPECT_EQ(records->deviceNode(QString::fromLatin1(kNoCamera)), nullptr);
    EXPECT_TRUE(qtWaitUntil([&] { return LoginState(a->uid()) == 0; }));
    // The next device added makes a new root.
    pane->AddDevice(QString::fromLatin1(kNoCamera), "m3", "c", "pw1");
    ASSERT_NE(tree()->root(), nullptr);
    EXPECT_EQ(tree()->root()->childCount(), 1);
}

// "Delete all" closes the panes of every deleted camera, as Delete does for its one camera: none is
// left open on a device the client no longer knows.
TEST_F(DeviceTreeTest, DeleteAllClosesThePanesOfEveryDevice)
{
    auto a = camera("DAPA");
    auto b = camera("DAPB");
    storeDevices({{QString::fromStdString(a->uid()), "pw1", "a", "m1"}, {QString::fromStdString(b->uid()), "pw1", "b", "m2"}});
    m_frame = std::make_unique<CMainFrame>();
    m_frame->show();
    ASSERT_TRUE(qtWaitUntil([&] { return online(a->uid()) && online(b->uid()); }));
    auto* grid = dynamic_cast<CRealTimePlayView*>(m_frame->view(CMainFrame::LiveView));
    ASSERT_NE(grid, nullptr);
    for (const auto* cam : {a.get(), b.get()}) {
        m_frame->OpenDeviceVideo(QString::fromStdString(cam->uid()), 1, QPoint());
        ASSERT_TRUE(qtWaitUntil([&] { return (GetPlayStateMask(cam->uid()) & 0x01) != 0; }));
    }
    ASSERT_EQ(grid->pane(0)->GetUID(), QString::fromStdString(a->uid()));
    ASSERT_EQ(grid->pane(1)->GetUID(), QString::fromStdString(b->uid()));

    CDevTreeView* pane = m_frame->devTreePane();
    pane->confirm = [](const QString&) { return true; };
    tree()->setCurrentItem(tree()->root());
    pane->RunCommand(CDevTreeView::ID_DEV_ALL_DEL);
    for (int position = 0; position < CRealTimePlayView::kCells; ++position) {
        EXPECT_TRUE(grid->pane(position)->GetUID().isEmpty()) << "cell " << position;
        EXPECT_FALSE(grid->pane(position)->videoPane()->playing()) << "cell " << position;
    }
    EXPECT_TRUE(qtWaitUntil([&] { return GetPlayStateMask(a->uid()) == 0 && GetPlayStateMask(b->uid()) == 0; }));
}

// A pane that said a relayed camera's video cannot be carried loses that word when the camera is
// deleted, by Delete or by Delete all, as a playing camera's pane is cleared.
TEST_F(DeviceTreeTest, DeletingARelayedCameraTakesItsWordFromThePane)
{
    Camera cam(relayedUid(), "pw1");
    ASSERT_TRUE(cam.start());
    const QString uid = QString::fromStdString(cam.uid());
    ASSERT_NO_FATAL_FAILURE(openWithOnline(cam.uid(), "relayed", "02:4c:00:00:00:0b"));
    m_frame->show();
    auto* grid = dynamic_cast<CRealTimePlayView*>(m_frame->view(CMainFrame::LiveView));
    ASSERT_NE(grid, nullptr);
    CVideoWnd* pane = grid->pane(0)->videoPane();
    auto* caption = pane->findChild<QLabel*>(QStringLiteral("OfflineCaption"));
    ASSERT_NE(caption, nullptr);
    CDevTreeView* tree_ = m_frame->devTreePane();
    tree_->confirm = [](const QString&) { return true; };
    for (int command : {int(CDevTreeView::ID_DEV_DEL), int(CDevTreeView::ID_DEV_ALL_DEL)}) {
        SCOPED_TRACE(command);
        if (node(cam.uid()) == nullptr) {
            tree_->AddDevice(uid, "02:4c:00:00:00:0b", "relayed", "pw1");
            ASSERT_TRUE(qtWaitUntil([&] { return online(cam.uid()); }, 60000));
        }
        m_frame->OpenDeviceVideo(uid, 1, QPoint());
        ASSERT_TRUE(caption->isVisibleTo(pane));
        ASSERT_EQ(caption->text(), LangText("VideoWnd", "NoMediaPath"));
        ASSERT_EQ(pane->refusedUid(), uid);

        tree()->setCurrentItem(command == CDevTreeView::ID_DEV_DEL ? node(cam.uid()) : tree()->root());
        tree_->RunCommand(command);
        ASSERT_EQ(node(cam.uid()), nullptr);
        EXPECT_FALSE(caption->isVisibleTo(pane)) << "the word stayed";
        EXPECT_TRUE(pane->refusedUid().isEmpty());
        EXPECT_TRUE(grid->pane(0)->GetUID().isEmpty());
    }
}

// After "Delete all" the list fills again: the search dialog's Add stores into the file that is
// left (here an empty one, as found after a delete-all by hand), and the device is there after a
// restart.
TEST_F(DeviceTreeTest, DevicesAreAddedAgainAfterDeleteAllAndARestart)
{
    storeDevices({{kNoCamera, "pw1", "a", "m1"}});
    m_frame = std::make_unique<CMainFrame>();
    CDevTreeView* pane = m_frame->devTreePane();
    pane->confirm = [](const QString&) { return true; };
    tree()->setCurrentItem(tree()->root());
    pane->RunCommand(CDevTreeView::ID_DEV_ALL_DEL);
    ASSERT_EQ(tree()->topLevelItemCount(), 0);
    QFile left(DevInfoTable::path(m_data.path()));
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    left.close();

    m_frame->OnAddDevice();
    DevSearchDlg* dialog = pane->searchDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->OnManual();
    dialog->list()->item(0, DevSearchDlg::Uid)->setText(QString::fromLatin1(kNoCamera));
    dialog->OnAdd();
    EXPECT_TRUE(visibleBoxes().isEmpty());
    EXPECT_FALSE(dialog->isVisible());
    const auto rows = DevInfoTable::load(m_data.path());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].uid, QString::fromLatin1(kNoCamera));
    EXPECT_NE(node(kNoCamera), nullptr);

    m_frame->ShutDown();
    m_frame = std::make_unique<CMainFrame>();
    EXPECT_NE(node(kNoCamera), nullptr) << "the device is listed after a restart";
}

// A device that cannot be stored is reported over the search dialog, which stays open: the box
// never hides behind the main window.
TEST_F(DeviceTreeTest, AFailedAddIsReportedOverTheSearchDialog)
{
    m_frame = std::make_unique<CMainFrame>();
    m_frame->show();
    // A file the table cannot be made in.
    QFile garbage(DevInfoTable::path(m_data.path()));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();

    m_frame->OnAddDevice();
    DevSearchDlg* dialog = m_frame->devTreePane()->searchDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->OnManual();
    dialog->list()->item(0, DevSearchDlg::Uid)->setText(QString::fromLatin1(kNoCamera));
    dialog->OnAdd();
    ASSERT_TRUE(qtWaitUntil([this] { return !visibleBoxes().isEmpty(); }));
    QMessageBox* box = visibleBoxes().front();
    EXPECT_TRUE(dialog->isVisible()) << "the box's window went away under it";
    EXPECT_EQ(box->parentWidget(), dialog);
    box->close();
}

// Device information opened from the tree is at least as large as its texts in English: as wide
// as its title in a bold face with room for the window's buttons, and tall enough for every text,
// also the one that comes when the published versions cannot be fetched.
TEST(DeviceTreeInfoPage, IsAsLargeAsItsTexts)
{
    DataFolder data(QStringLiteral("EN_LAN"), true);
    Camera cam(uniqueUid("INFOSZ"), "pw1");
    ASSERT_TRUE(cam.start());
    const QString uid = QString::fromStdString(cam.uid());
    ASSERT_EQ(DevInfoTable::store(data.path(), {{uid, "pw1", "hall", "02:4c:00:00:00:09"}}), DevInfoTable::StoreResult::Stored);
    CMainFrame frame;
    frame.show();
    CViewTree* tree = frame.devTreePane()->tree();
    ASSERT_TRUE(qtWaitUntil([&] { return tree->findDevice(uid) && CViewTree::loggedIn(tree->findDevice(uid)) == 1; }));
    tree->setCurrentItem(tree->findDevice(uid));
    frame.devTreePane()->RunCommand(DevicePageId::Info);
    DevicePageDialog* dialog = frame.devTreePane()->pageDialog(DevicePageId::Info);
    ASSERT_NE(dialog, nullptr);
    const QString unknown = LangText("DevInfo", "VersionUnknown");
    ASSERT_FALSE(unknown.isEmpty());
    auto shownLabel = [&](const QString& text) -> QLabel* {
        for (QLabel* label : dialog->findChildren<QLabel*>())
            if (label->isVisible() && label->text() == text)
                return label;
        return nullptr;
    };
    ASSERT_TRUE(qtWaitUntil([&] { return shownLabel(unknown) != nullptr; }, 30000));
    QCoreApplication::processEvents();

    QFont bold = dialog->font();
    bold.setBold(true);
    EXPECT_GE(dialog->width(), QFontMetrics(bold).horizontalAdvance(dialog->windowTitle()) + 100)
        << "title \"" << dialog->windowTitle().toStdString() << "\" in a window " << dialog->width() << " wide";
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty())
            continue;
        SCOPED_TRACE(label->text().toStdString());
        const QRect inDialog(label->mapTo(dialog, QPoint(0, 0)), label->size());
        EXPECT_TRUE(dialog->rect().contains(inDialog)) << "label at y " << inDialog.y() << " height " << inDialog.height()
                                                       << " in a window " << dialog->height() << " high";
        const int needed = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
        EXPECT_GE(label->height(), needed);
    }
    frame.ShutDown();
}

// "DevMobile" opens the 4G switch page of the selected device, filled from that device.
TEST_F(DeviceTreeTest, MobileCommandOpensTheMobileSwitchOfTheSelectedDevice)
{
    auto cam = camera("MOBILE");
    storeDevices({{QString::fromStdString(cam->uid()), "pw1", "one", "m1"}});
    Json::Value mobile;
    mobile["enable"] = true;
    ASSERT_TRUE(cam->setDocument("Net.Mobile", mobile));
    m_frame = std::make_unique<CMainFrame>();
    ASSERT_TRUE(qtWaitUntil([&] { return online(cam->uid()); }));
    tree()->setCurrentItem(node(cam->uid()));
    CDevTreeView* pane = m_frame->devTreePane();
    pane->RunCommand(CDevTreeView::ID_DEV_MOBILE);
    DevicePageDialog* dialog = pane->pageDialog(365);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->page()->uid(), QString::fromStdString(cam->uid()));
    auto* on = dialog->page()->findChild<QRadioButton*>(QStringLiteral("ctl_1106"));
    ASSERT_NE(on, nullptr);
    EXPECT_TRUE(qtWaitUntil([&] { return on->isChecked(); }));
}

TEST(DeviceTreeOneClick, CommandsSendTheirCompactDocuments)
{
    struct Case {
        int id;
        const char* json;
    };
    for (const Case c : {Case{CDevTreeView::ID_DEV_50HZ, "{\"Enable\":true,\"Frequency\":1,\"Mode\":0}\n"},
                         Case{CDevTreeView::ID_DEV_60HZ, "{\"Enable\":true,\"Frequency\":0,\"Mode\":0}\n"},
                         Case{CDevTreeView::ID_IRCUT_POSITIVE, "{\"IRCutVal\":2,\"SetOppose\":true}\n"},
                         Case{CDevTreeView::ID_IRCUT_REVERSE, "{\"IRCutVal\":2,\"SetOppose\":false}\n"},
                         Case{CDevTreeView::ID_DEV_INDOOR, "{\"Mode\":0}\n"},
                         Case{CDevTreeView::ID_DEV_OUTDOOR, "{\"Mode\":1}\n"},
                         Case{CDevTreeView::ID_DEV_HORIZONTAL, "{\"Flip\":false,\"Mirror\":true,\"Vich\":0}\n"},
                         Case{CDevTreeView::ID_DEV_VERTICAL, "{\"Flip\":true,\"Mirror\":false,\"Vich\":0}\n"}}) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(CDevTreeView::OneClickJson(c.id), c.json);
    }
}

} // namespace
