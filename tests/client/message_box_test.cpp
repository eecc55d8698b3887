// The client's message boxes: wide enough for their caption in either language.
#include "ClientMessageBox.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QMessageBox>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A short text made the box so narrow that the window system cut its caption ("L... a"): a box
// is at least as wide as its caption in a bold face plus the window's buttons.
TEST(MessageBox, IsWideEnoughForItsCaption)
{
    const QString captions[] = {QStringLiteral("Lumora"), QString::fromUtf8("\xE8\xAE\xBE\xE5\xA4\x87\xE8\xAE\xBE\xE7\xBD\xAE"),
                                QStringLiteral("A rather longer caption of a message box")};
    for (const QString& caption : captions) {
        SCOPED_TRACE(caption.toStdString());
        QMessageBox* box = ShowMessage(nullptr, QStringLiteral("OK"), caption);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
        QFont bold = box->font();
        bold.setBold(true);
        EXPECT_GE(box->width(), QFontMetrics(bold).horizontalAdvance(caption) + 100);
        EXPECT_EQ(box->windowTitle(), caption);
        box->close();
    }
}

} // namespace
