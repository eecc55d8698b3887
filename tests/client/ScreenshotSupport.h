#pragma once
// Screenshots of windows as a person sees them: tests linked with screenshot_main.cpp run under
// their own Xvfb server on Qt's xcb platform, and SaveScreenshot grabs a window's area of the
// real X screen (frame included) into <build>/screenshots/<name>.png for a reviewer to look at.

#include <QString>
#include <gtest/gtest.h>
#include <ostream>

class QWidget;

namespace clienttest {

// The interface language of a screenshot case: the case's name and the language file's
// ("EN_LAN", "CN_LAN").
struct ScreenshotLanguage {
    const char* name;
    const char* file;
};
inline void PrintTo(const ScreenshotLanguage& language, std::ostream* os) { *os << language.name; }

// English and Chinese, as the cases "en" and "cn".
inline auto ScreenshotLanguages()
{
    return ::testing::Values(ScreenshotLanguage{"en", "EN_LAN"}, ScreenshotLanguage{"cn", "CN_LAN"});
}

// The folder the screenshots go to.
QString ScreenshotFolder();
// Shows window, waits until the X server has mapped and painted it, grabs it and saves it.
// Returns the file written, or an empty string on failure.
QString SaveScreenshot(QWidget* window, const QString& name);

}  // namespace clienttest
