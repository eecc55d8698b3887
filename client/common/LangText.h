#pragma once
// Shorthand for a text of the current language file.
#include <QString>

// The language text of key in section ("" when missing); defined in FrameText.cpp.
QString LangText(const char* section, const char* key);
