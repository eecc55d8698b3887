// The file tree's network file systems, volume labels, colours, overlays and desktop keys: a share
// that never answers (a FUSE mount whose server is silent, in a mount namespace of the test's own)
// keeps neither the main window nor F5 waiting, wherever it is mounted; shares are probed off the
// GUI thread and marked when they do not answer; folders this computer shares and links carry
// overlays; Enter opens a file with the desktop's program and Alt+Enter shows its properties.
#include "CaseName.h"
#include "ClientTestSupport.h"
#include "FilePropertiesDlg.h"
#include "FileTreeCtrl.h"
#include "FileTreeShares.h"
#include "FileTreeView.h"
#include "FrameFixture.h"
#include "MainFrame.h"
#include "AnsweringShare.h"
#include "TestMounts.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QMessageBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProxyStyle>
#include <QScreen>
#include <QSettings>
#include <QStyleOption>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace frametest;
using sharetest::AnsweringShare;
using sharetest::SilentShare;
using sharetest::Watchdog;

namespace {

// The top-level row of the tree whose path is point (invalid when none).
QModelIndex topRow(const CFileTreeCtrl* tree, const QString& point)
{
    for (int row = 0; row < tree->model()->rowCount(); ++row) {
        const QModelIndex index = tree->model()->index(row, 0);
        if (tree->ItemToPath(index) == point)
            return index;
    }
    return {};
}

// Writes a mounts table naming each of points as an SSHFS mount.
bool writeSshfsMounts(const QString& file, const QStringList& points)
{
    QFile table(file);
    if (!table.open(QIODevice::WriteOnly))
        return false;
    for (const QString& point : points)
        table.write("nas:/export " + QFile::encodeName(point) + " fuse.sshfs rw 0 0\n");
    return true;
}

// Builds and shows the tree as the window does, from the mounts table given, with no shared
// folders and the probe deadline given.
void showTree(CFileTreeCtrl& tree, const QString& mountsTable, int probeDeadlineMs)
{
    tree.setMountsTable(mountsTable);
    tree.setShareListFiles({}, {}, {});
    tree.setProbeDeadline(probeDeadlineMs);
    tree.InitTree();
    tree.resize(400, 500);
    tree.show();
}

TEST(FileTreeSilentShare, TheWindowShowsAndRefreshReturnsWhileAShareHangs)
{
    frametest::DataFolder data(QStringLiteral("EN_LAN"), true);
    QTemporaryDir scratch;
    const QString point = scratch.filePath(QStringLiteral("nas"));
    ASSERT_TRUE(QDir().mkpath(point + QStringLiteral("/inside")));
    SilentShare share(point);
    if (!share.mounted())
        GTEST_SKIP() << "skipped: this test namespace allows no FUSE mount (" << share.why() << ")";
    Watchdog watchdog(share, std::chrono::seconds(30));
    // The download folder lies on the share: the pane must not look at it either.
    QSettings ini(data.file(QStringLiteral("Lumora.ini")), QSettings::IniFormat);
    ini.setValue(QStringLiteral("PathSetting/DownloadPath"), point + QStringLiteral("/inside"));
    ini.sync();

    auto frame = std::make_unique<CMainFrame>();
    frame->resize(1000, 700);
    frame->show();
    frame->OnLocalFileMode();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    CFileTreeCtrl* tree = frame->fileTreePane()->tree();
    EXPECT_TRUE(topRow(tree, point).isValid());
    EXPECT_EQ(tree->shareState(point), CFileTreeCtrl::ShareState::Probing);

    // F5 returns and probes again; a share that gives no answer by the deadline is marked.
    tree->setProbeDeadline(50);
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_F5);
    EXPECT_TRUE(qtWaitUntil([&] { return tree->shareState(point) == CFileTreeCtrl::ShareState::NotAnswering; }));
    const QModelIndex row = topRow(tree, point);
    ASSERT_TRUE(row.isValid());
    EXPECT_EQ(row.data().toString(), point + QStringLiteral(" (not answering)"));
    EXPECT_EQ(row.data(Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::gray));
    EXPECT_FALSE(tree->model()->hasChildren(row));
    // Opening it, the history and a selection on it come back at once.
    tree->setCurrentIndex(row);
    QTest::keyClick(tree, Qt::Key_Return);
    QTest::keyClick(tree, Qt::Key_Return, Qt::AltModifier);
    EXPECT_FALSE(tree->SetSelectedPath(point + QStringLiteral("/inside"), true).isValid());
    EXPECT_FALSE(tree->OpenLocalFile(point + QStringLiteral("/inside/a.avi")));
    frame->fileTreePane()->RefreshTree();
    EXPECT_FALSE(watchdog.finish()) << "the GUI thread waited on the silent share";
    frame->ShutDown();
}

// A mounts table that names existing folders as network file systems (they answer at once) and
// one missing folder (its probe fails: not answering).
class ShareTable {
public:
    ShareTable()
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("nfs/sub"));
        QFile(m_dir.filePath(QStringLiteral("nfs/clip.avi"))).open(QIODevice::WriteOnly);
        QFile table(file());
        if (table.open(QIODevice::WriteOnly))
            table.write("nas:/export " + QFile::encodeName(point("nfs")) + " nfs rw 0 0\n" + "nas:/gone " +
                        QFile::encodeName(point("gone")) + " cifs rw 0 0\n");
    }
    QString file() const { return m_dir.filePath(QStringLiteral("mounts")); }
    QString point(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

private:
    QTemporaryDir m_dir;
};

TEST(FileTreeShares, ProbedOffTheGuiThreadListedWhenTheyAnswerMarkedWhenTheyDoNot)
{
    frametest::DataFolder data(QStringLiteral("EN_LAN"), true);
    const ShareTable table;
    CFileTreeView pane(nullptr);
    CFileTreeCtrl* tree = pane.tree();
    tree->setMountsTable(table.file());
    tree->setProbeDeadline(10000);
    tree->InitTree();
    // Both are top items at once, unlisted until their probes answer.
    ASSERT_TRUE(topRow(tree, table.point("nfs")).isValid());
    ASSERT_TRUE(topRow(tree, table.point("gone")).isValid());

    ASSERT_TRUE(qtWaitUntil([&] { return tree->shareState(table.point("nfs")) == CFileTreeCtrl::ShareState::Answering; }));
    ASSERT_TRUE(qtWaitUntil([&] { return tree->shareState(table.point("gone")) == CFileTreeCtrl::ShareState::NotAnswering; }));
    const QModelIndex nfs = topRow(tree, table.point("nfs"));
    EXPECT_EQ(nfs.data().toString(), table.point("nfs"));
    EXPECT_FALSE(nfs.data(Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_TRUE(qtWaitUntil([&] {
        tree->expand(nfs);
        return tree->model()->rowCount(nfs) == 2;
    }));
    EXPECT_EQ(topRow(tree, table.point("gone")).data().toString(), table.point("gone") + QStringLiteral(" (not answering)"));

    // A selection asked for while the share was being probed is made once it answers.
    tree->InitTree();
    EXPECT_FALSE(tree->SetSelectedPath(table.point("nfs/sub"), false).isValid());
    EXPECT_TRUE(qtWaitUntil([&] { return tree->selectedPath() == table.point("nfs/sub"); }));
}

TEST(FileTreeLabels, VolumesShowTheirLabelsBeforeTheirPaths)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("labels"));
    QDir(dir.path()).mkpath(QStringLiteral("usb"));
    QDir(dir.path()).mkpath(QStringLiteral("disk"));
    // udev's links: the label with a blank escaped, and one without a mounted device.
    QFile::link(QStringLiteral("/dev/null"), dir.filePath(QStringLiteral("labels/MY\\x20STICK")));
    QFile::link(QStringLiteral("/dev/full"), dir.filePath(QStringLiteral("labels/UNUSED")));
    QFile table(dir.filePath(QStringLiteral("mounts")));
    ASSERT_TRUE(table.open(QIODevice::WriteOnly));
    table.write("/dev/null " + QFile::encodeName(dir.filePath(QStringLiteral("usb"))) + " vfat rw 0 0\n" + "/dev/zero " +
                QFile::encodeName(dir.filePath(QStringLiteral("disk"))) + " ext4 rw 0 0\n");
    table.close();
    const QHash<QString, QString> labels = CFileTreeCtrl::VolumeLabels(table.fileName(), dir.filePath(QStringLiteral("labels")));
    EXPECT_EQ(labels, (QHash<QString, QString>{{dir.filePath(QStringLiteral("usb")), QStringLiteral("MY STICK")}}));

    frametest::DataFolder data;
    CFileTreeView pane(nullptr);
    pane.tree()->setMountsTable(table.fileName());
    pane.tree()->setLabelsFolder(dir.filePath(QStringLiteral("labels")));
    pane.tree()->InitTree();
    const QModelIndex usb = topRow(pane.tree(), dir.filePath(QStringLiteral("usb")));
    ASSERT_TRUE(usb.isValid());
    EXPECT_EQ(usb.data().toString(), QStringLiteral("MY STICK (%1)").arg(dir.filePath(QStringLiteral("usb"))));
    EXPECT_EQ(topRow(pane.tree(), dir.filePath(QStringLiteral("disk"))).data().toString(), dir.filePath(QStringLiteral("disk")));
}

TEST(FileTreeColours, CompressedBlueEncryptedRedOtherwiseNone)
{
    struct Case {
        quint64 attributes;
        QColor colour;
    };
    for (const Case& c : {Case{0, QColor()}, Case{STATX_ATTR_COMPRESSED, QColor(0, 0, 255)}, Case{STATX_ATTR_ENCRYPTED, QColor(255, 0, 0)},
                          Case{STATX_ATTR_COMPRESSED | STATX_ATTR_ENCRYPTED, QColor(0, 0, 255)}, Case{STATX_ATTR_IMMUTABLE, QColor()}})
        EXPECT_EQ(CFileTreeCtrl::AttributeColour(c.attributes), c.colour) << c.attributes;
}

TEST(FileTreeDesktopKeys, EnterOpensWithTheDesktopAndAltEnterShowsProperties)
{
    qunsetenv("DBUS_SESSION_BUS_ADDRESS"); // the client's own properties window
    frametest::DataFolder data(QStringLiteral("EN_LAN"), true);
    QDir(data.downloadPath()).mkpath(QStringLiteral("CAM1"));
    const QString avi = data.downloadPath() + QStringLiteral("/CAM1/20261210-101010.avi");
    QFile file(avi);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1500, 'x'));
    file.close();
    CFileTreeView pane(nullptr);
    QStringList opened;
    pane.tree()->setDesktopOpener([&](const QString& path) {
        opened.append(path);
        return true;
    });
    pane.resize(300, 400);
    pane.show();
    CFileTreeCtrl* tree = pane.tree();
    ASSERT_TRUE(qtWaitUntil([&] { return tree->SetSelectedPath(avi, false).isValid(); }));

    // Even a recording goes to the desktop's program on Enter (a double-click plays it here).
    QTest::keyClick(tree, Qt::Key_Return);
    EXPECT_EQ(opened, QStringList{avi});
    EXPECT_TRUE(clienttest::VisibleMessageBoxes().isEmpty());
    // Where no program takes it, the user is told.
    pane.tree()->setDesktopOpener([](const QString&) { return false; });
    QTest::keyClick(tree, Qt::Key_Return);
    EXPECT_EQ(clienttest::OnlyMessageText(), QStringLiteral("No program is set to open %1.").arg(avi));
    for (QMessageBox* box : clienttest::VisibleMessageBoxes())
        box->close();

    QTest::keyClick(tree, Qt::Key_Return, Qt::AltModifier);
    CFilePropertiesDlg* properties = nullptr;
    ASSERT_TRUE(qtWaitUntil([&] {
        properties = pane.findChild<CFilePropertiesDlg*>();
        return properties != nullptr && properties->isVisible();
    }));
    EXPECT_EQ(properties->windowTitle(), QStringLiteral("Properties of 20261210-101010.avi"));
    EXPECT_EQ(properties->findChild<QLabel*>(QStringLiteral("Name"))->text(), QStringLiteral("20261210-101010.avi"));
    EXPECT_TRUE(properties->findChild<QLabel*>(QStringLiteral("Size"))->text().contains(QStringLiteral("1,500 bytes")));
    EXPECT_TRUE(properties->findChild<QLabel*>(QStringLiteral("Permissions"))->text().startsWith(QStringLiteral("rw")));
    EXPECT_EQ(properties->findChild<QLabel*>(QStringLiteral("Type"))->text(), QStringLiteral("AVI file"));
    properties->close();
}

// A share mounted inside the home folder (a folder of the test's own, named by HOME), typed
// fuse.sshfs in a mounts table of the test's own: the tree lists it down to a file while it
// answers; then its server stops (a silent FUSE mount over it, seen by the GUI thread and the
// threads it starts from then on). Each action on it must come back while the share hangs.
enum class ShareAction { Repaint, DoubleClick, Properties, Refresh };

void PrintTo(ShareAction action, std::ostream* os)
{
    const char* names[] = {"Repaint", "DoubleClick", "Properties", "Refresh"};
    *os << names[static_cast<int>(action)];
}

class ShareInsideHome : public ::testing::TestWithParam<ShareAction> {
protected:
    void SetUp() override
    {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS"); // the client's own properties window
        m_home = qgetenv("HOME");
        ASSERT_TRUE(QDir(m_top.path()).mkpath(QStringLiteral("nas/sub")));
        QFile clip(nas() + QStringLiteral("/clip.avi"));
        ASSERT_TRUE(clip.open(QIODevice::WriteOnly));
        clip.write(QByteArray(1500, 'x'));
        clip.close();
        QFile table(m_tables.filePath(QStringLiteral("mounts")));
        ASSERT_TRUE(table.open(QIODevice::WriteOnly));
        table.write("nas:/export " + QFile::encodeName(nas()) + " fuse.sshfs rw 0 0\n");
        table.close();
        qputenv("HOME", QFile::encodeName(m_top.path()));

        m_tree = std::make_unique<CFileTreeCtrl>();
        m_tree->setMountsTable(table.fileName());
        m_tree->setShareListFiles({}, {}, {});
        m_tree->setProbeDeadline(100);
        m_tree->setDesktopOpener([](const QString&) { return true; });
        m_tree->InitTree();
        m_tree->resize(400, 500);
        m_tree->show();
        ASSERT_TRUE(qtWaitUntil([&] { return m_tree->shareState(nas()) == CFileTreeCtrl::ShareState::Answering; }));
        ASSERT_TRUE(qtWaitUntil([&] { return m_tree->SetSelectedPath(clipPath(), false).isValid(); }));
        ASSERT_TRUE(qtWaitUntil([&] { return m_tree->model()->rowCount(m_tree->currentIndex().parent()) == 2; }));
        m_share = std::make_unique<SilentShare>(nas());
        if (!m_share->mounted())
            GTEST_SKIP() << "skipped: this test namespace allows no FUSE mount (" << m_share->why() << ")";
    }
    void TearDown() override
    {
        m_tree.reset();
        m_share.reset();
        for (QMessageBox* box : clienttest::VisibleMessageBoxes())
            box->close();
        qputenv("HOME", m_home);
    }
    QString nas() const { return m_top.filePath(QStringLiteral("nas")); }
    QString clipPath() const { return nas() + QStringLiteral("/clip.avi"); }
    // The row of the mount point inside home.
    QModelIndex nasRow() const { return m_tree->currentIndex().isValid() ? m_tree->currentIndex().parent() : QModelIndex(); }

    frametest::DataFolder m_data{QStringLiteral("EN_LAN"), true};
    QByteArray m_home;
    QTemporaryDir m_top;
    QTemporaryDir m_tables;
    std::unique_ptr<CFileTreeCtrl> m_tree;
    std::unique_ptr<SilentShare> m_share;
};

TEST_P(ShareInsideHome, TheActionReturnsWhileTheShareHangsAndTheShareIsMarked)
{
    Watchdog watchdog(*m_share, std::chrono::seconds(10));
    const QModelIndex clip = m_tree->currentIndex();
    const QModelIndex row = nasRow();
    ASSERT_EQ(m_tree->ItemToPath(clip), clipPath());
    switch (GetParam()) {
    case ShareAction::Repaint:
        // Colours and overlays are not read inside the share.
        m_tree->viewport()->repaint();
        EXPECT_FALSE(clip.data(Qt::ForegroundRole).isValid());
        (void)clip.data(Qt::DecorationRole);
        break;
    case ShareAction::DoubleClick:
        QTest::mouseDClick(m_tree->viewport(), Qt::LeftButton, {}, m_tree->visualRect(clip).center());
        break;
    case ShareAction::Properties:
        m_tree->setFocus();
        QTest::keyClick(m_tree.get(), Qt::Key_Return, Qt::AltModifier);
        break;
    case ShareAction::Refresh:
        m_tree->setFocus();
        QTest::keyClick(m_tree.get(), Qt::Key_F5);
        break;
    }
    if (GetParam() != ShareAction::Repaint) {
        // The share did not show the file in time: it is marked, and nothing else happens.
        EXPECT_TRUE(qtWaitUntil([&] { return m_tree->shareState(nas()) == CFileTreeCtrl::ShareState::NotAnswering; }));
        EXPECT_TRUE(clienttest::VisibleMessageBoxes().isEmpty());
        EXPECT_EQ(m_tree->findChild<CFilePropertiesDlg*>(), nullptr);
        if (GetParam() != ShareAction::Refresh) {
            EXPECT_EQ(row.data().toString(), QStringLiteral("nas (not answering)"));
            EXPECT_EQ(row.data(Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::gray));
        }
    }
    EXPECT_FALSE(watchdog.finish()) << "the GUI thread waited on the silent share";
}

INSTANTIATE_TEST_SUITE_P(Actions, ShareInsideHome,
                         ::testing::Values(ShareAction::Repaint, ShareAction::DoubleClick, ShareAction::Properties, ShareAction::Refresh));

// A share mounted inside the home folder (a FUSE server of the test's own, typed fuse.sshfs),
// browsed down while it answered (its folder "sub" listed and, for the second expansion, "sub"
// itself opened and closed again); then its server falls silent. Expanding a folder there, a
// repaint, F5 and expanding again must come back, and the folder asked for shows as not answering.
enum class FolderAction { Expand, ExpandAgain, Repaint, Refresh };

void PrintTo(FolderAction action, std::ostream* os)
{
    const char* names[] = {"Expand", "ExpandAgain", "Repaint", "Refresh"};
    *os << names[static_cast<int>(action)];
}

class FolderInsideSilentShare : public ::testing::TestWithParam<FolderAction> {
protected:
    void SetUp() override
    {
        m_home = qgetenv("HOME");
        ASSERT_TRUE(QDir(m_top.path()).mkpath(QStringLiteral("nas")));
        // Mounted before the tree starts its threads, so that they see it too.
        m_share = std::make_unique<AnsweringShare>(nas());
        if (!m_share->mounted())
            GTEST_SKIP() << "skipped: this test namespace allows no FUSE mount (" << m_share->why() << ")";
        ASSERT_TRUE(QDir(nas()).mkpath(QStringLiteral("sub/deeper")));
        // A file whose type only its contents tell.
        QFile notes(sub() + QStringLiteral("/NOTES"));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("plain words\n");
        notes.close();
        QFile table(m_tables.filePath(QStringLiteral("mounts")));
        ASSERT_TRUE(table.open(QIODevice::WriteOnly));
        table.write("nas:/export " + QFile::encodeName(nas()) + " fuse.sshfs rw 0 0\n");
        table.close();
        qputenv("HOME", QFile::encodeName(m_top.path()));

        m_tree = std::make_unique<CFileTreeCtrl>();
        m_tree->setMountsTable(table.fileName());
        m_tree->setShareListFiles({}, {}, {});
        m_tree->setProbeDeadline(100);
        m_tree->InitTree();
        m_tree->resize(400, 500);
        m_tree->show();
        ASSERT_TRUE(qtWaitUntil([&] { return m_tree->shareState(nas()) == CFileTreeCtrl::ShareState::Answering; }));
        ASSERT_TRUE(qtWaitUntil([&] { return m_tree->SetSelectedPath(sub(), false).isValid(); }));
        if (GetParam() == FolderAction::ExpandAgain) {
            m_tree->expand(subRow());
            ASSERT_TRUE(qtWaitUntil([&] { return m_tree->model()->rowCount(subRow()) == 2; }));
            m_tree->collapse(subRow());
        }
        m_share->silence();
    }
    void TearDown() override
    {
        m_tree.reset();
        m_share.reset();
        qputenv("HOME", m_home);
    }
    QString nas() const { return m_top.filePath(QStringLiteral("nas")); }
    QString sub() const { return nas() + QStringLiteral("/sub"); }
    QModelIndex subRow() const { return m_tree->currentIndex(); }

    frametest::DataFolder m_data{QStringLiteral("EN_LAN"), true};
    QByteArray m_home;
    QTemporaryDir m_top;
    QTemporaryDir m_tables;
    std::unique_ptr<AnsweringShare> m_share;
    std::unique_ptr<CFileTreeCtrl> m_tree;
};

TEST_P(FolderInsideSilentShare, TheTreeReturnsAndTheFolderIsMarked)
{
    Watchdog watchdog(*m_share, std::chrono::seconds(10));
    const QPersistentModelIndex folder = subRow();
    ASSERT_EQ(m_tree->ItemToPath(folder), sub());
    switch (GetParam()) {
    case FolderAction::Expand:
        m_tree->expand(folder);
        break;
    case FolderAction::ExpandAgain:
        m_tree->expand(folder);
        m_tree->collapse(folder);
        m_tree->expand(folder);
        break;
    case FolderAction::Repaint:
        m_tree->expand(folder);
        m_tree->viewport()->repaint();
        break;
    case FolderAction::Refresh:
        m_tree->expand(folder);
        m_tree->setFocus();
        QTest::keyClick(m_tree.get(), Qt::Key_F5);
        break;
    }
    m_tree->viewport()->repaint();
    if (GetParam() == FolderAction::Refresh) {
        EXPECT_TRUE(qtWaitUntil([&] { return m_tree->shareState(nas()) == CFileTreeCtrl::ShareState::NotAnswering; }));
    } else if (GetParam() != FolderAction::ExpandAgain) {
        // The folder was never listed: it is marked, as is the share.
        EXPECT_TRUE(qtWaitUntil([&] { return folder.data().toString() == QStringLiteral("sub (not answering)"); }));
        EXPECT_EQ(folder.data(Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::gray));
        EXPECT_EQ(m_tree->shareState(nas()), CFileTreeCtrl::ShareState::NotAnswering);
        EXPECT_EQ(m_tree->model()->rowCount(folder), 0);
    } else {
        // Listed while the share answered: shown as it was.
        EXPECT_EQ(m_tree->model()->rowCount(folder), 2);
    }
    m_tree->viewport()->repaint();
    EXPECT_FALSE(watchdog.finish()) << "the GUI thread waited on the silent share";
}

INSTANTIATE_TEST_SUITE_P(Actions, FolderInsideSilentShare,
                         ::testing::Values(FolderAction::Expand, FolderAction::ExpandAgain, FolderAction::Repaint, FolderAction::Refresh));

// A share inside home that answers: a double-click plays through the worker's look, Alt+Enter
// shows the properties read there.
TEST(FileTreeShareInsideHome, AnsweringShareStillPlaysAndShowsProperties)
{
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    frametest::DataFolder data(QStringLiteral("EN_LAN"), true);
    const QByteArray home = qgetenv("HOME");
    QTemporaryDir top;
    QDir(top.path()).mkpath(QStringLiteral("nas"));
    const QString clip = top.filePath(QStringLiteral("nas/clip.txt"));
    QFile(clip).open(QIODevice::WriteOnly);
    QFile table(top.filePath(QStringLiteral("mounts")));
    ASSERT_TRUE(table.open(QIODevice::WriteOnly));
    table.write("nas:/export " + QFile::encodeName(top.filePath(QStringLiteral("nas"))) + " nfs rw 0 0\n");
    table.close();
    qputenv("HOME", QFile::encodeName(top.path()));
    {
        CFileTreeCtrl tree;
        tree.setMountsTable(table.fileName());
        tree.InitTree();
        tree.show();
        EXPECT_TRUE(tree.isOnNetworkShare(clip));
        ASSERT_TRUE(qtWaitUntil([&] { return tree.SetSelectedPath(clip, false).isValid(); }));
        EXPECT_FALSE(tree.OpenLocalFile(clip)); // told once the worker has looked
        EXPECT_EQ(clienttest::OnlyMessageText().left(clip.size()), clip);
        for (QMessageBox* box : clienttest::VisibleMessageBoxes())
            box->close();
        QTest::keyClick(&tree, Qt::Key_Return, Qt::AltModifier);
        CFilePropertiesDlg* properties = nullptr;
        EXPECT_TRUE(qtWaitUntil([&] {
            properties = tree.findChild<CFilePropertiesDlg*>();
            return properties != nullptr && properties->isVisible();
        }));
        if (properties != nullptr)
            properties->close();
    }
    qputenv("HOME", home);
}

// The files that name the folders this computer shares, read from a scratch folder.
TEST(FileTreeSharedFolders, ReadFromUserSharesSambaAndExportsEachOnce)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("usershares"));
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    write(QStringLiteral("usershares/clips"), "#VERSION 2\npath=/home/ann/clips\ncomment=\nusershare_acl=S-1-1-0:R\nsharename=clips\n");
    write(QStringLiteral("usershares/broken"), "#VERSION 2\ncomment=no path\n");
    write(QStringLiteral("smb.conf"), "[global]\n path = /nowhere\n[media]\n   Path = \"/srv/my media\"\n;path = /old\n[homes]\n path = /home/%U\n"
                                     "[again]\n directory = /home/ann/clips/\n");
    write(QStringLiteral("exports"), "# NFS\n/srv/nfs  10.0.0.0/8(rw)\n/srv/with\\040blank host(ro)\n\"/srv/q d\" *(ro)\n/srv/c \\\n  /not(rw)\n");
    const QStringList folders = CFileTreeCtrl::SharedFolders(dir.filePath(QStringLiteral("usershares")), dir.filePath(QStringLiteral("smb.conf")),
                                                             dir.filePath(QStringLiteral("exports")));
    EXPECT_EQ(folders, (QStringList{QStringLiteral("/home/ann/clips"), QStringLiteral("/srv/my media"), QStringLiteral("/srv/nfs"),
                                    QStringLiteral("/srv/with blank"), QStringLiteral("/srv/q d"), QStringLiteral("/srv/c")}));
    // Missing files give nothing; a file on a network file system is not read.
    EXPECT_TRUE(CFileTreeCtrl::SharedFolders(dir.filePath(QStringLiteral("none")), {}, dir.filePath(QStringLiteral("none2"))).isEmpty());
    EXPECT_TRUE(CFileTreeCtrl::SharedFolders({}, {}, dir.filePath(QStringLiteral("exports")), {dir.path()}).isEmpty());
}

struct ParserCase {
    const char* name;
    const char* bytes;
    std::vector<std::string> smb;
    std::vector<std::string> exports;
};
void PrintTo(const ParserCase& c, std::ostream* os) { *os << c.name; }

class ShareListParsers : public ::testing::TestWithParam<ParserCase> {};

TEST_P(ShareListParsers, TakeOnlyAbsoluteFolders)
{
    EXPECT_EQ(filetreeshares::SmbConfPaths(GetParam().bytes), GetParam().smb);
    EXPECT_EQ(filetreeshares::ExportsPaths(GetParam().bytes), GetParam().exports);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShareListParsers,
    ::testing::Values(ParserCase{"empty", "", {}, {}}, ParserCase{"crlf", "[a]\r\npath=/x\r\n", {"/x"}, {}},
                      ParserCase{"relative", "[a]\npath = x\nrel host\n", {}, {}},
                      ParserCase{"unclosed_section", "[a\npath=/y\n", {"/y"}, {}},
                      ParserCase{"exports_trailing_escape", "/z\\04", {}, {"/z\\04"}},
                      ParserCase{"continued_at_end", "[a]\npath=/w\\", {"/w"}, {}}));

// Overlays: a folder this computer shares carries the share sign, a link the link sign, a plain
// folder or file none.
TEST(FileTreeOverlays, SharedFoldersAndLinksAreMarked)
{
    frametest::DataFolder data;
    const QByteArray home = qgetenv("HOME");
    QTemporaryDir top;
    QDir(top.path()).mkpath(QStringLiteral("shared"));
    QDir(top.path()).mkpath(QStringLiteral("plain"));
    QFile(top.filePath(QStringLiteral("file.txt"))).open(QIODevice::WriteOnly);
    QFile::link(top.filePath(QStringLiteral("file.txt")), top.filePath(QStringLiteral("link.txt")));
    QFile exports(top.filePath(QStringLiteral("exports")));
    ASSERT_TRUE(exports.open(QIODevice::WriteOnly));
    exports.write(QFile::encodeName(top.filePath(QStringLiteral("shared"))) + " *(ro)\n");
    exports.close();
    qputenv("HOME", QFile::encodeName(top.path()));
    {
        CFileTreeCtrl tree;
        tree.setShareListFiles({}, {}, exports.fileName());
        tree.InitTree();
        tree.show();
        const auto picture = [&](const char* name) {
            QModelIndex index;
            EXPECT_TRUE(qtWaitUntil([&] { return (index = tree.SetSelectedPath(top.filePath(QString::fromLatin1(name)), false)).isValid(); }));
            return index.data(Qt::DecorationRole).value<QIcon>().pixmap(16, 16).toImage();
        };
        EXPECT_NE(picture("shared"), picture("plain"));
        EXPECT_NE(picture("link.txt"), picture("file.txt"));
    }
    qputenv("HOME", home);
}

// The properties window in Chinese: type and size in the language file's words, and wide enough
// for its title beside the title bar's buttons.
TEST(FilePropertiesWindow, ChineseTextsAndRoomForTheTitle)
{
    frametest::DataFolder data(QStringLiteral("CN_LAN"), true);
    EXPECT_EQ(CFilePropertiesDlg::TypeText(QStringLiteral("20261210-101010.avi"), false), QStringLiteral("AVI 文件"));
    EXPECT_EQ(CFilePropertiesDlg::TypeText(QStringLiteral("README"), false), QStringLiteral("文件"));
    EXPECT_EQ(CFilePropertiesDlg::TypeText(QStringLiteral("CAM1"), true), QStringLiteral("文件夹"));
    EXPECT_EQ(CFilePropertiesDlg::SizeText(500), QStringLiteral("500 字节"));
    EXPECT_TRUE(CFilePropertiesDlg::SizeText(1500).endsWith(QStringLiteral("(1,500 字节)"))) << CFilePropertiesDlg::SizeText(1500).toStdString();
    EXPECT_FALSE(CFilePropertiesDlg::SizeText(1500).contains(QStringLiteral("byte")));

    QTemporaryDir dir;
    // A long name: the title is as long as the widest row.
    const QString name = QStringLiteral("20261210-101010-front-door-camera-evening-recording-part-one.avi");
    const QString path = dir.filePath(name);
    QFile(path).open(QIODevice::WriteOnly);
    auto* dialog = new CFilePropertiesDlg(path, nullptr); // deletes itself when closed
    dialog->show();
    EXPECT_EQ(dialog->windowTitle(), name + QStringLiteral(" 的属性"));
    EXPECT_GE(dialog->width(), dialog->fontMetrics().horizontalAdvance(dialog->windowTitle()) + CFilePropertiesDlg::kTitleBarAllowance);
    dialog->close();
}

// The threads of this process, from /proc (a look stuck on a share is a thread that stays).
int threadCount()
{
    return static_cast<int>(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// The child of parent in the tree's model whose display text is text (invalid when none).
QModelIndex childRow(const CFileTreeCtrl* tree, const QModelIndex& parent, const QString& text)
{
    for (int row = 0; row < tree->model()->rowCount(parent); ++row) {
        const QModelIndex index = tree->model()->index(row, 0, parent);
        if (index.data().toString() == text)
            return index;
    }
    return {};
}

// The display texts of the children of parent, in the tree's order.
QStringList childTexts(const CFileTreeCtrl* tree, const QModelIndex& parent)
{
    QStringList texts;
    for (int row = 0; row < tree->model()->rowCount(parent); ++row)
        texts << tree->model()->index(row, 0, parent).data().toString();
    return texts;
}

// A home folder (a folder of the test's own, named by HOME) with a local folder and a file beside
// a share at HOME/nas (typed fuse.sshfs in a mounts table of the test's own) that has stopped
// answering before the tree starts its threads. Home lists its local entries and the share marked,
// at start and after each F5, and refreshing leaves no more threads behind than the first look.
class HomeWithSilentShare : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_home = qgetenv("HOME");
        ASSERT_TRUE(QDir(m_top.path()).mkpath(QStringLiteral("clips/CAM1")));
        ASSERT_TRUE(QDir(m_top.path()).mkpath(QStringLiteral("zoo")));
        ASSERT_TRUE(QDir(m_top.path()).mkpath(QStringLiteral("nas")));
        QFile(m_top.filePath(QStringLiteral("a.txt"))).open(QIODevice::WriteOnly);
        QFile notes(m_top.filePath(QStringLiteral("notes.txt")));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.close();
        QFile table(m_tables.filePath(QStringLiteral("mounts")));
        ASSERT_TRUE(table.open(QIODevice::WriteOnly));
        table.write("nas:/export " + QFile::encodeName(nas()) + " fuse.sshfs rw 0 0\n");
        table.close();
        m_share = std::make_unique<AnsweringShare>(nas());
        if (!m_share->mounted())
            GTEST_SKIP() << "skipped: this test namespace allows no FUSE mount (" << m_share->why() << ")";
        m_share->silence();
        qputenv("HOME", QFile::encodeName(m_top.path()));
        m_tree = std::make_unique<CFileTreeCtrl>();
        m_tree->setMountsTable(table.fileName());
        m_tree->setShareListFiles({}, {}, {});
        m_tree->setProbeDeadline(100);
        m_tree->setDesktopOpener([](const QString&) { return true; });
        m_tree->resize(400, 500);
        m_tree->show();
    }
    void TearDown() override
    {
        m_tree.reset();
        m_share.reset();
        for (QMessageBox* box : clienttest::VisibleMessageBoxes())
            box->close();
        qputenv("HOME", m_home);
    }
    QString nas() const { return m_top.filePath(QStringLiteral("nas")); }
    QModelIndex homeRow() const { return topRow(m_tree.get(), m_top.path()); }
    // Home is listed: its folder, its file and the share, marked.
    bool homeListed() const
    {
        const QModelIndex home = homeRow();
        return home.isValid() && childRow(m_tree.get(), home, QStringLiteral("clips")).isValid() &&
               childRow(m_tree.get(), home, QStringLiteral("notes.txt")).isValid() &&
               childRow(m_tree.get(), home, QStringLiteral("nas (not answering)")).isValid();
    }

    frametest::DataFolder m_data{QStringLiteral("EN_LAN"), true};
    QByteArray m_home;
    QTemporaryDir m_top;
    QTemporaryDir m_tables;
    std::unique_ptr<AnsweringShare> m_share;
    std::unique_ptr<CFileTreeCtrl> m_tree;
};

TEST_F(HomeWithSilentShare, HomeListsItsLocalEntriesAndTheMarkedShareAfterEachRefreshWithoutPilingUpThreads)
{
    Watchdog watchdog(*m_share, std::chrono::seconds(10));
    m_tree->InitTree();
    m_tree->SetSelectedPath(m_top.path(), true);
    ASSERT_TRUE(qtWaitUntil([&] { return homeListed(); }));
    // Folders before files, each by name; the share, not listed, after them.
    const QStringList sorted{QStringLiteral("clips"), QStringLiteral("zoo"), QStringLiteral("a.txt"), QStringLiteral("notes.txt"),
                             QStringLiteral("nas (not answering)")};
    EXPECT_TRUE(qtWaitUntil([&] { return childTexts(m_tree.get(), homeRow()) == sorted; })) << childTexts(m_tree.get(), homeRow()).join(u' ').toStdString();
    const QModelIndex marked = childRow(m_tree.get(), homeRow(), QStringLiteral("nas (not answering)"));
    EXPECT_EQ(marked.data(Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::gray));
    EXPECT_FALSE(m_tree->model()->hasChildren(marked));
    EXPECT_EQ(m_tree->ItemToPath(marked), nas());
    // Local folders under home are listed as ever.
    const QModelIndex clips = childRow(m_tree.get(), homeRow(), QStringLiteral("clips"));
    m_tree->expand(clips);
    EXPECT_TRUE(qtWaitUntil([&] { return childRow(m_tree.get(), clips, QStringLiteral("CAM1")).isValid(); }));
    const int threads = threadCount();
    m_tree->setFocus();
    for (int refresh = 0; refresh < 4; ++refresh) {
        QTest::keyClick(m_tree.get(), Qt::Key_F5);
        EXPECT_EQ(m_tree->selectedPath(), m_top.path());
        ASSERT_TRUE(qtWaitUntil([&] { return homeListed(); })) << "refresh " << refresh;
    }
    // Enter on the marked share looks again, joining the look still waiting.
    m_tree->setCurrentIndex(childRow(m_tree.get(), homeRow(), QStringLiteral("nas (not answering)")));
    ASSERT_EQ(m_tree->selectedPath(), nas());
    QTest::keyClick(m_tree.get(), Qt::Key_Return);
    EXPECT_EQ(m_tree->shareState(nas()), CFileTreeCtrl::ShareState::Probing);
    ASSERT_TRUE(qtWaitUntil([&] { return m_tree->shareState(nas()) == CFileTreeCtrl::ShareState::NotAnswering; }));
    EXPECT_LE(threadCount(), threads) << "each refresh left a thread behind";
    EXPECT_FALSE(watchdog.finish()) << "the GUI thread waited on the silent share";
}

// A share inside home listed down to its files while it answered, then silent and marked (a first
// double-click looked at a file there and got no answer): a double-click or Alt+Enter on a file
// there says that the share does not answer, at once, without another look.
TEST(FileTreeMarkedShare, ADoubleClickOrAltEnterOnAFileThereSaysTheShareDoesNotAnswer)
{
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    frametest::DataFolder data(QStringLiteral("EN_LAN"), true);
    const QByteArray home = qgetenv("HOME");
    QTemporaryDir top;
    QTemporaryDir tables;
    const QString nas = top.filePath(QStringLiteral("nas"));
    for (const char* folder : {"zoo", "nas", "clips"})
        ASSERT_TRUE(QDir(top.path()).mkpath(QString::fromLatin1(folder)));
    QFile(top.filePath(QStringLiteral("mounts.txt"))).open(QIODevice::WriteOnly);
    AnsweringShare share(nas);
    if (!share.mounted())
        GTEST_SKIP() << "skipped: this test namespace allows no FUSE mount (" << share.why() << ")";
    const QString clip = nas + QStringLiteral("/clip.avi");
    QFile file(clip);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(100, 'x'));
    file.close();
    const QString table = tables.filePath(QStringLiteral("mounts"));
    ASSERT_TRUE(writeSshfsMounts(table, {nas}));
    qputenv("HOME", QFile::encodeName(top.path()));
    {
        CFileTreeCtrl tree;
        showTree(tree, table, 100);
        ASSERT_TRUE(qtWaitUntil([&] { return tree.SetSelectedPath(clip, false).isValid(); }));
        // The share, listed once it answered, takes its place among home's folders.
        const QModelIndex homeRow = topRow(&tree, top.path());
        const QStringList sorted{QStringLiteral("clips"), QStringLiteral("nas"), QStringLiteral("zoo"), QStringLiteral("mounts.txt")};
        EXPECT_TRUE(qtWaitUntil([&] { return childTexts(&tree, homeRow) == sorted; })) << childTexts(&tree, homeRow).join(u' ').toStdString();
        share.silence();
        Watchdog watchdog(share, std::chrono::seconds(10));
        const QModelIndex row = tree.currentIndex();
        QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {}, tree.visualRect(row).center());
        ASSERT_TRUE(qtWaitUntil([&] { return tree.shareState(nas) == CFileTreeCtrl::ShareState::NotAnswering; }));
        EXPECT_TRUE(clienttest::VisibleMessageBoxes().isEmpty());
        const int threads = threadCount();
        const QString told = QStringLiteral("The network folder %1 does not answer: %2 cannot be opened now. Press F5 to look again.").arg(nas, clip);
        QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {}, tree.visualRect(row).center());
        EXPECT_EQ(clienttest::OnlyMessageText(), told);
        clienttest::CloseMessageBoxes();
        tree.setFocus();
        QTest::keyClick(&tree, Qt::Key_Return, Qt::AltModifier);
        EXPECT_EQ(clienttest::OnlyMessageText(), told);
        clienttest::CloseMessageBoxes();
        EXPECT_EQ(tree.findChild<CFilePropertiesDlg*>(), nullptr);
        EXPECT_LE(threadCount(), threads) << "another look was started";
        EXPECT_FALSE(watchdog.finish()) << "the GUI thread waited on the silent share";
    }
    qputenv("HOME", home);
}

// Without an icon theme (a desktop whose theme has no icons) every item still has its small icon,
// drawn beyond the corner where the share and link marks go, and the selected folder its open
// icon; a folder found empty after it was opened loses its expand button, and one with entries
// keeps it.
class NoIconTheme : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_themeName = QIcon::themeName();
        m_searchPaths = QIcon::themeSearchPaths();
        QIcon::setThemeSearchPaths({});
        QIcon::setThemeName(QStringLiteral("lumora-no-such-theme"));
        m_home = qgetenv("HOME");
        ASSERT_TRUE(QDir(m_top.path()).mkpath(QStringLiteral("empty")));
        ASSERT_TRUE(QDir(m_top.path()).mkpath(QStringLiteral("full/inner")));
        QFile(m_top.filePath(QStringLiteral("full/.hidden"))).open(QIODevice::WriteOnly);
        QFile(m_top.filePath(QStringLiteral("notes.txt"))).open(QIODevice::WriteOnly);
        QFile(m_top.filePath(QStringLiteral("clip.avi"))).open(QIODevice::WriteOnly);
        QFile::link(m_top.filePath(QStringLiteral("notes.txt")), m_top.filePath(QStringLiteral("link.txt")));
        QFile exports(m_tables.filePath(QStringLiteral("exports")));
        ASSERT_TRUE(exports.open(QIODevice::WriteOnly));
        exports.write(QFile::encodeName(m_top.filePath(QStringLiteral("full"))) + " *(ro)\n");
        exports.close();
        qputenv("HOME", QFile::encodeName(m_top.path()));
        m_tree = std::make_unique<CFileTreeCtrl>();
        m_tree->setShareListFiles({}, {}, exports.fileName());
        m_tree->InitTree();
        m_tree->resize(400, 500);
        m_tree->show();
    }
    void TearDown() override
    {
        m_tree.reset();
        qputenv("HOME", m_home);
        QIcon::setThemeSearchPaths(m_searchPaths);
        QIcon::setThemeName(m_themeName);
    }
    QModelIndex item(const char* name)
    {
        QModelIndex index;
        EXPECT_TRUE(qtWaitUntil([&] { return (index = m_tree->SetSelectedPath(m_top.filePath(QString::fromLatin1(name)), false)).isValid(); }));
        return index;
    }
    // Whether a picture has something drawn in its upper half (the marks take the lower left).
    static bool drawnAbove(const QImage& picture)
    {
        for (int y = 0; y < picture.height() / 2 - 2; ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (qAlpha(picture.pixel(x, y)) != 0)
                    return true;
        return false;
    }

    QString m_themeName;
    QStringList m_searchPaths;
    QByteArray m_home;
    QTemporaryDir m_top;
    QTemporaryDir m_tables;
    std::unique_ptr<CFileTreeCtrl> m_tree;
};

TEST_F(NoIconTheme, EveryItemHasItsIconAndTheSelectedFolderItsOpenIcon)
{
    for (const char* name : {"empty", "full", "notes.txt", "clip.avi", "link.txt"}) {
        const QIcon icon = item(name).data(Qt::DecorationRole).value<QIcon>();
        EXPECT_TRUE(drawnAbove(icon.pixmap(16, 16).toImage())) << name;
        EXPECT_TRUE(drawnAbove(icon.pixmap(QSize(16, 16), QIcon::Selected).toImage())) << name;
    }
    const QModelIndex home = topRow(m_tree.get(), m_top.path());
    EXPECT_TRUE(drawnAbove(home.data(Qt::DecorationRole).value<QIcon>().pixmap(16, 16).toImage()));
    // A folder's selected picture is its open one.
    const QIcon folder = item("empty").data(Qt::DecorationRole).value<QIcon>();
    EXPECT_NE(folder.pixmap(QSize(16, 16), QIcon::Selected).toImage(), folder.pixmap(QSize(16, 16), QIcon::Normal).toImage());
    // The share mark keeps the open picture of a shared folder.
    const QIcon shared = item("full").data(Qt::DecorationRole).value<QIcon>();
    EXPECT_NE(shared.pixmap(QSize(16, 16), QIcon::Selected).toImage(), shared.pixmap(QSize(16, 16), QIcon::Normal).toImage());
}

TEST_F(NoIconTheme, AFolderFoundEmptyLosesItsExpandButton)
{
    QStringList loaded;
    QObject::connect(m_tree->fileModel(), &QFileSystemModel::directoryLoaded, m_tree.get(), [&](const QString& folder) { loaded << folder; });
    const QPersistentModelIndex empty = item("empty");
    const QPersistentModelIndex full = item("full");
    EXPECT_TRUE(m_tree->model()->hasChildren(empty));
    m_tree->expand(empty);
    m_tree->expand(full);
    ASSERT_TRUE(qtWaitUntil([&] { return loaded.contains(m_top.filePath(QStringLiteral("empty"))) && loaded.contains(m_top.filePath(QStringLiteral("full"))); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(m_tree->model()->hasChildren(empty));
    EXPECT_TRUE(m_tree->model()->hasChildren(full));
    // The view has dropped the button, too: a click where it was does not collapse the folder.
    m_tree->viewport()->repaint();
    const QRect rect = m_tree->visualRect(empty);
    QTest::mouseClick(m_tree->viewport(), Qt::LeftButton, {}, QPoint(rect.left() - m_tree->indentation() / 2, rect.center().y()));
    EXPECT_TRUE(m_tree->isExpanded(empty));
    const QRect fullRect = m_tree->visualRect(full);
    QTest::mouseClick(m_tree->viewport(), Qt::LeftButton, {}, QPoint(fullRect.left() - m_tree->indentation() / 2, fullRect.center().y()));
    EXPECT_FALSE(m_tree->isExpanded(full));
}

// What the tree draws beside each row: the branch pictures, and whether each is drawn with the
// expand button of a row that has children.
class BranchRecorder : public QProxyStyle {
public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const override
    {
        if (element == PE_IndicatorBranch)
            m_branches.append({option->rect, option->state});
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
    // Whether the tree, painted now, draws row with an expand button (the branch picture next
    // to the row's text carries the row's children); nothing when the row is not drawn.
    std::optional<bool> drawnWithChildren(CFileTreeCtrl* tree, const QModelIndex& row) const
    {
        m_branches.clear();
        (void)tree->viewport()->grab();
        const QRect text = tree->visualRect(row);
        std::optional<QPair<QRect, QStyle::State>> own;
        for (const auto& branch : std::as_const(m_branches))
            if (branch.first.top() == text.top() && branch.first.right() < text.left() + 1 &&
                (!own || branch.first.left() > own->first.left()))
                own = branch;
        if (!own)
            return std::nullopt;
        return (own->second & QStyle::State_Children) != 0;
    }

private:
    mutable QList<QPair<QRect, QStyle::State>> m_branches;
};

// The pixels of rect (in the tree's viewport) as the screen shows them now, that is as they were
// last painted there, and as the tree paints them when it draws the whole of itself.
QImage shownOnScreen(CFileTreeCtrl* tree, const QRect& rect)
{
    const QPoint at = tree->viewport()->mapTo(tree->window(), rect.topLeft());
    return tree->screen()
        ->grabWindow(tree->window()->winId(), at.x(), at.y(), rect.width(), rect.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}
QImage paintedWhole(CFileTreeCtrl* tree, const QRect& rect)
{
    return tree->viewport()->grab(rect).toImage().convertToFormat(QImage::Format_RGB32);
}
// The area left of a row's text, where its expand button is drawn.
QRect buttonArea(CFileTreeCtrl* tree, const QModelIndex& row)
{
    const QRect text = tree->visualRect(row);
    return QRect(0, text.top(), text.left(), text.height());
}

// A folder opened by a click on its button, in a tree that has settled, loses the button on the
// screen (not only in the model) once it is found empty, and stays open: a folder in home, one
// two levels down, and one inside a share that answers.
struct EmptyFolderCase {
    const char* name;
    const char* folder; // under home
};
void PrintTo(const EmptyFolderCase& c, std::ostream* os) { *os << c.name; }

class EmptyFolderOnScreen : public ::testing::TestWithParam<EmptyFolderCase> {
protected:
    void SetUp() override
    {
        m_home = qgetenv("HOME");
        for (const char* folder : {"empty", "Documents/sub", "nas"})
            ASSERT_TRUE(QDir(m_top.path()).mkpath(QString::fromLatin1(folder)));
        QFile(m_top.filePath(QStringLiteral("Documents/notes.txt"))).open(QIODevice::WriteOnly);
        m_share = std::make_unique<AnsweringShare>(m_top.filePath(QStringLiteral("nas")));
        if (!m_share->mounted())
            GTEST_SKIP() << "skipped: this test namespace allows no FUSE mount (" << m_share->why() << ")";
        ASSERT_TRUE(QDir(m_top.path()).mkpath(QStringLiteral("nas/empty")));
        ASSERT_TRUE(QDir(m_top.path()).mkpath(QStringLiteral("nas/clips")));
        QFile table(m_tables.filePath(QStringLiteral("mounts")));
        ASSERT_TRUE(table.open(QIODevice::WriteOnly));
        table.write("nas:/export " + QFile::encodeName(m_top.filePath(QStringLiteral("nas"))) + " fuse.sshfs rw 0 0\n");
        table.close();
        qputenv("HOME", QFile::encodeName(m_top.path()));
        m_tree = std::make_unique<CFileTreeCtrl>();
        m_tree->setStyle(&m_style);
        m_tree->setMountsTable(table.fileName());
        m_tree->setShareListFiles({}, {}, {});
        m_tree->setProbeDeadline(2000);
        m_tree->InitTree();
        QObject::connect(m_tree->fileModel(), &QFileSystemModel::directoryLoaded, m_tree.get(),
                         [this](const QString& folder) { m_loaded << folder; });
        m_tree->resize(400, 500);
        m_tree->show();
    }
    void TearDown() override
    {
        m_tree.reset();
        m_share.reset();
        qputenv("HOME", m_home);
    }

    frametest::DataFolder m_data{QStringLiteral("EN_LAN"), true};
    QByteArray m_home;
    QTemporaryDir m_top;
    QTemporaryDir m_tables;
    BranchRecorder m_style;
    QStringList m_loaded; // folders whose listing has ended
    std::unique_ptr<AnsweringShare> m_share;
    std::unique_ptr<CFileTreeCtrl> m_tree;
};

TEST_P(EmptyFolderOnScreen, LosesItsExpandButtonOnceFoundEmpty)
{
    Watchdog watchdog(*m_share, std::chrono::seconds(20));
    const QString path = m_top.filePath(QString::fromLatin1(GetParam().folder));
    const QString parent = QFileInfo(path).path();
    QPersistentModelIndex folder;
    // Home holds the share's mount point, so a worker lists it, not the model.
    const auto homeListed = [&] {
        const QStringList names = childTexts(m_tree.get(), topRow(m_tree.get(), m_top.path()));
        return names.contains(QStringLiteral("Documents")) && names.contains(QStringLiteral("empty")) && names.contains(QStringLiteral("nas"));
    };
    ASSERT_TRUE(qtWaitUntil([&] {
        return (folder = m_tree->SetSelectedPath(path, false)).isValid() && homeListed() && (parent == m_top.path() || m_loaded.contains(parent));
    }));
    ASSERT_TRUE(qtWaitUntil([&] { return m_style.drawnWithChildren(m_tree.get(), folder) == true; }))
        << "not drawn with its button before it was opened";
    // The folders on the way are listed and sorted: from here on nothing else lays the rows out,
    // as when a user opens a folder of a tree that has settled.
    QCoreApplication::processEvents();
    const QRect button = buttonArea(m_tree.get(), folder);
    ASSERT_TRUE(qtWaitUntil([&] { return shownOnScreen(m_tree.get(), button) == paintedWhole(m_tree.get(), button); }))
        << "the screen does not show what the tree paints";
    QImage opened; // the button turned down, before the listing can end
    {
        const QRect text = m_tree->visualRect(folder);
        QTest::mouseClick(m_tree->viewport(), Qt::LeftButton, {}, QPoint(text.left() - m_tree->indentation() / 2, text.center().y()));
        opened = paintedWhole(m_tree.get(), button);
    }
    ASSERT_TRUE(m_tree->isExpanded(folder));
    ASSERT_TRUE(qtWaitUntil([&] { return !m_tree->model()->hasChildren(folder); })) << "never found empty";
    // Nothing else happens in the tree meanwhile that would lay its rows out again.
    EXPECT_TRUE(qtWaitUntil([&] { return m_style.drawnWithChildren(m_tree.get(), folder) == false; }, 3000))
        << "the button stays on the screen";
    // What the screen shows, not only what a new paint would draw: the area of the button is
    // painted again, too.
    // (A row that arrives late above it moves it down.)
    const auto shownAsPainted = [&] {
        const QRect now = buttonArea(m_tree.get(), folder);
        return shownOnScreen(m_tree.get(), now) == paintedWhole(m_tree.get(), now);
    };
    EXPECT_TRUE(qtWaitUntil(shownAsPainted, 3000)) << "the screen keeps the button";
    EXPECT_NE(shownOnScreen(m_tree.get(), buttonArea(m_tree.get(), folder)), opened);
    EXPECT_TRUE(m_tree->isExpanded(folder));
    EXPECT_EQ(m_tree->model()->rowCount(folder), 0);
    EXPECT_FALSE(watchdog.finish()) << "the GUI thread waited on the share";
}

INSTANTIATE_TEST_SUITE_P(Folders, EmptyFolderOnScreen,
                         ::testing::Values(EmptyFolderCase{"inHome", "empty"}, EmptyFolderCase{"twoLevelsDown", "Documents/sub"},
                                           EmptyFolderCase{"inAShareThatAnswers", "nas/empty"}),
                         lumora::test::CaseName{});

// A share inside home that stops answering beside one elsewhere that goes on answering: each F5
// frees the tree's earlier model as soon as the shares it listed answer again, and keeps only one
// whose lister may wait on the silent share, so refreshing leaves the thread count level.
TEST(FileTreeTwoShares, RefreshingWithOneSilentShareKeepsTheThreadCountLevel)
{
    frametest::DataFolder data(QStringLiteral("EN_LAN"), true);
    const QByteArray home = qgetenv("HOME");
    QTemporaryDir top;
    QTemporaryDir elsewhere;
    QTemporaryDir tables;
    const QString nas = top.filePath(QStringLiteral("nas"));
    const QString other = elsewhere.filePath(QStringLiteral("other"));
    ASSERT_TRUE(QDir(top.path()).mkpath(QStringLiteral("clips")));
    ASSERT_TRUE(QDir().mkpath(nas));
    ASSERT_TRUE(QDir().mkpath(other));
    AnsweringShare nasShare(nas);
    if (!nasShare.mounted())
        GTEST_SKIP() << "skipped: this test namespace allows no FUSE mount (" << nasShare.why() << ")";
    AnsweringShare otherShare(other);
    if (!otherShare.mounted())
        GTEST_SKIP() << "skipped: this test namespace allows no second FUSE mount (" << otherShare.why() << ")";
    for (const QString& folder : {nas + QStringLiteral("/inner"), other + QStringLiteral("/inner")})
        ASSERT_TRUE(QDir().mkpath(folder));
    const QString table = tables.filePath(QStringLiteral("mounts"));
    ASSERT_TRUE(writeSshfsMounts(table, {nas, other}));
    qputenv("HOME", QFile::encodeName(top.path()));
    {
        CFileTreeCtrl tree;
        showTree(tree, table, 100);
        // Home, nas and the other share opened while both answer.
        ASSERT_TRUE(qtWaitUntil([&] { return tree.SetSelectedPath(nas + QStringLiteral("/inner"), true).isValid(); }));
        ASSERT_TRUE(qtWaitUntil([&] { return tree.SetSelectedPath(other + QStringLiteral("/inner"), true).isValid(); }));
        nasShare.silence();
        Watchdog watchdog(nasShare, std::chrono::seconds(20));
        const auto settled = [&] {
            return tree.shareState(nas) == CFileTreeCtrl::ShareState::NotAnswering &&
                   tree.shareState(other) == CFileTreeCtrl::ShareState::Answering;
        };
        tree.setFocus();
        QTest::keyClick(&tree, Qt::Key_F5);
        ASSERT_TRUE(qtWaitUntil(settled));
        const int threads = threadCount();
        for (int refresh = 0; refresh < 5; ++refresh) {
            QTest::keyClick(&tree, Qt::Key_F5);
            ASSERT_TRUE(qtWaitUntil(settled)) << "refresh " << refresh;
        }
        // Short-lived probes may still be on their way out.
        EXPECT_TRUE(qtWaitUntil([&] { return threadCount() <= threads; }, 3000))
            << threadCount() - threads << " threads more than after the first refresh";
        // The selection comes back once the rebuilt tree has listed its way down to it.
        EXPECT_TRUE(qtWaitUntil([&] { return tree.selectedPath() == other + QStringLiteral("/inner"); }))
            << tree.selectedPath().toStdString();
        EXPECT_FALSE(watchdog.finish()) << "the GUI thread waited on the silent share";
    }
    qputenv("HOME", home);
}

// F5 pressed again before the share of the selection has answered the first one's look keeps the
// selection, expanded as it was: the rebuilt tree holds none of its own until that share answers.
TEST(FileTreeRefresh, ASecondF5BeforeTheShareAnswersKeepsTheSelection)
{
    frametest::DataFolder data(QStringLiteral("EN_LAN"), true);
    const QByteArray home = qgetenv("HOME");
    QTemporaryDir top;
    QTemporaryDir elsewhere;
    QTemporaryDir tables;
    const QString other = elsewhere.filePath(QStringLiteral("other"));
    ASSERT_TRUE(QDir().mkpath(other));
    AnsweringShare share(other);
    if (!share.mounted())
        GTEST_SKIP() << "skipped: this test namespace allows no FUSE mount (" << share.why() << ")";
    ASSERT_TRUE(QDir().mkpath(other + QStringLiteral("/inner/deeper")));
    const QString table = tables.filePath(QStringLiteral("mounts"));
    ASSERT_TRUE(writeSshfsMounts(table, {other}));
    qputenv("HOME", QFile::encodeName(top.path()));
    {
        CFileTreeCtrl tree;
        showTree(tree, table, 2000);
        const QString inner = other + QStringLiteral("/inner");
        ASSERT_TRUE(qtWaitUntil([&] { return tree.SetSelectedPath(inner, true).isValid(); }));
        ASSERT_TRUE(tree.isExpanded(tree.currentIndex()));
        tree.setFocus();
        // Both come before the event loop runs again, so no look at the share can have answered.
        QTest::keyClick(&tree, Qt::Key_F5);
        QTest::keyClick(&tree, Qt::Key_F5);
        EXPECT_TRUE(qtWaitUntil([&] { return tree.selectedPath() == inner && tree.isExpanded(tree.currentIndex()); }))
            << "selected: \"" << tree.selectedPath().toStdString() << '"';
    }
    qputenv("HOME", home);
}

} // namespace
