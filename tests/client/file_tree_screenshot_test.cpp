// A screenshot of the client's own file-properties window in English and Chinese, taken from a
// real X server (without a window manager, so without a title bar); the window's width is checked
// against its title and the room the title bar's buttons take.
#include "ClientTestSupport.h"
#include "FilePropertiesDlg.h"
#include "FileTreeCtrl.h"
#include "FileTreeView.h"
#include "ScreenshotSupport.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QFileSystemModel>

using namespace clienttest;

namespace {

class FileTreeScreenshots : public ::testing::TestWithParam<ScreenshotLanguage> {
protected:
    void SetUp() override { PrepareDataFolder(m_dir, GetParam().file); }

    QTemporaryDir m_dir;
};

TEST_P(FileTreeScreenshots, FilePropertiesWindow)
{
    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("20261210-101010-front-door.avi"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1500, 'x'));
    file.close();
    auto* dialog = new CFilePropertiesDlg(path, nullptr); // deletes itself when closed
    const QString shot = SaveScreenshot(dialog, QStringLiteral("file-properties-%1").arg(QLatin1String(GetParam().name)));
    ASSERT_FALSE(shot.isEmpty());
    EXPECT_FALSE(QImage(shot).isNull());
    EXPECT_GE(dialog->width(), dialog->fontMetrics().horizontalAdvance(dialog->windowTitle()) + CFilePropertiesDlg::kTitleBarAllowance);
    dialog->close();
}

INSTANTIATE_TEST_SUITE_P(Languages, FileTreeScreenshots, ScreenshotLanguages());

// The tree on a desktop without an icon theme: every folder and file has its icon, the selected
// folder its open one, and the share and link marks sit on them.
TEST(FileTreeScreenshot, WithoutAnIconTheme)
{
    QTemporaryDir data;
    PrepareDataFolder(data, "EN_LAN");
    const QString themeName = QIcon::themeName();
    const QStringList searchPaths = QIcon::themeSearchPaths();
    QIcon::setThemeSearchPaths({});
    QIcon::setThemeName(QStringLiteral("lumora-no-such-theme"));
    const QByteArray home = qgetenv("HOME");
    QTemporaryDir top;
    QTemporaryDir tables;
    for (const char* folder : {"Videos/CAM1", "Videos/CAM2", "empty", "shared"})
        QDir(top.path()).mkpath(QString::fromLatin1(folder));
    for (const char* name : {"Videos/CAM1/20261210-101010.avi", "Videos/CAM1/20261210-111111.avi", "notes.txt"})
        QFile(top.filePath(QString::fromLatin1(name))).open(QIODevice::WriteOnly);
    QFile::link(top.filePath(QStringLiteral("notes.txt")), top.filePath(QStringLiteral("link.txt")));
    QFile exports(tables.filePath(QStringLiteral("exports")));
    ASSERT_TRUE(exports.open(QIODevice::WriteOnly));
    exports.write(QFile::encodeName(top.filePath(QStringLiteral("shared"))) + " *(ro)\n");
    exports.close();
    qputenv("HOME", QFile::encodeName(top.path()));
    {
        CFileTreeCtrl tree;
        tree.setShareListFiles({}, {}, exports.fileName());
        tree.setMountsTable(tables.filePath(QStringLiteral("none")));
        tree.InitTree();
        tree.resize(360, 320);
        tree.show();
        ASSERT_TRUE(qtWaitUntil([&] { return tree.SetSelectedPath(top.filePath(QStringLiteral("Videos/CAM1/20261210-101010.avi")), false).isValid(); }));
        const QPersistentModelIndex empty = tree.SetSelectedPath(top.filePath(QStringLiteral("empty")), true);
        // Opened and found empty (not asserted here: the tree's own tests check the button).
        (void)qtWaitUntil([&] { return !tree.model()->hasChildren(empty); }, 5000);
        ASSERT_TRUE(qtWaitUntil([&] { return tree.SetSelectedPath(top.filePath(QStringLiteral("Videos/CAM1")), false).isValid(); }));
        const QString shot = SaveScreenshot(&tree, QStringLiteral("file-tree-without-icon-theme"));
        ASSERT_FALSE(shot.isEmpty());
        EXPECT_FALSE(QImage(shot).isNull());
    }
    qputenv("HOME", home);
    QIcon::setThemeSearchPaths(searchPaths);
    QIcon::setThemeName(themeName);
}

// A folder two levels down opened by a click on its expand button and found empty: the button is
// gone from the screen at once (the row stays open, with nothing under it), while a folder with
// entries keeps its own.
TEST(FileTreeScreenshot, AnOpenedEmptyFolderHasNoExpandButton)
{
    QTemporaryDir data;
    PrepareDataFolder(data, "EN_LAN");
    const QByteArray home = qgetenv("HOME");
    QTemporaryDir top;
    for (const char* folder : {"Documents/sub", "Documents/zfull/inner", "Videos"})
        QDir(top.path()).mkpath(QString::fromLatin1(folder));
    QFile(top.filePath(QStringLiteral("Documents/notes.txt"))).open(QIODevice::WriteOnly);
    qputenv("HOME", QFile::encodeName(top.path()));
    {
        CFileTreeView pane(nullptr);
        pane.resize(360, 240);
        pane.show();
        CFileTreeCtrl* tree = pane.tree();
        const auto clickButton = [&](const QModelIndex& row) {
            const QRect text = tree->visualRect(row);
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(text.left() - tree->indentation() / 2, text.center().y()));
        };
        QPersistentModelIndex documents;
        ASSERT_TRUE(qtWaitUntil([&] { return (documents = tree->SetSelectedPath(top.filePath(QStringLiteral("Documents")), false)).isValid(); }));
        QStringList loaded;
        QObject::connect(tree->fileModel(), &QFileSystemModel::directoryLoaded, tree, [&](const QString& folder) { loaded << folder; });
        clickButton(documents);
        ASSERT_TRUE(tree->isExpanded(documents));
        QPersistentModelIndex sub;
        ASSERT_TRUE(qtWaitUntil([&] { return (sub = tree->SetSelectedPath(top.filePath(QStringLiteral("Documents/sub")), false)).isValid(); }));
        clickButton(sub);
        ASSERT_TRUE(tree->isExpanded(sub));
        ASSERT_TRUE(qtWaitUntil([&] { return loaded.contains(top.filePath(QStringLiteral("Documents/sub"))); })) << "never listed";
        const QString shot = SaveScreenshot(&pane, QStringLiteral("file-tree-opened-empty-folder"));
        ASSERT_FALSE(shot.isEmpty());
        EXPECT_FALSE(QImage(shot).isNull());
        EXPECT_TRUE(tree->isExpanded(sub));
    }
    qputenv("HOME", home);
}

}  // namespace
