// The file tree's network file systems, volume labels, colours and desktop keys: a share that never
// answers (a FUSE mount whose server is silent, in a mount namespace of the test's own) keeps
// neither the main window nor F5 waiting; shares are probed off the GUI thread and marked when
// they do not answer; Enter opens a file with the desktop's program and Alt+Enter shows its
// properties.
#include "ClientTestSupport.h"
#include "FilePropertiesDlg.h"
#include "FileTreeCtrl.h"
#include "FileTreeView.h"
#include "FrameFixture.h"
#include "MainFrame.h"
#include "TestMounts.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace frametest;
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
    properties->close();
}

} // namespace
