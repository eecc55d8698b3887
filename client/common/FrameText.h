// What the main frame and its panes read of the settings service: language texts, the data
// folder of the databases, the local folders, and resources beside the program.
#pragma once

#include "LangText.h"

#include <QString>

// The folder of "DevInfo.db" and "Alarm.db".
QString DataDir();
// [PathSetting] folders ("" when "Lumora.ini" is missing).
QString DownloadDir();
QString SnapDir();
QString RecordDir();
QString AlarmDir();
// The [Language] value of "Lumora.ini" ("EN" when missing).
QString LanguageCode();
