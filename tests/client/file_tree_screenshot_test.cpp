// A screenshot of the client's own file-properties window in English and Chinese, taken from a
// real X server (without a window manager, so without a title bar); the window's width is checked
// against its title and the room the title bar's buttons take.
#include "ClientTestSupport.h"
#include "FilePropertiesDlg.h"
#include "ScreenshotSupport.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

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

}  // namespace
