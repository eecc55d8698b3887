/*
 * Thin readers of the settings singleton: each function forwards to one CAppConfig getter, except
 * DataDir, which forwards to DataFolder.
 */
#include "FrameText.h"

#include "CAppConfig.h"
#include "ClientPaths.h"

// Section and key are taken as Latin-1 bytes, so only plain ASCII names come through unchanged.
QString LangText(const char* section, const char* key)
{
    return CAppConfig::GetInstance()->GetLangString(QString::fromLatin1(section), QString::fromLatin1(key));
}

QString DataDir()
{
    return DataFolder();
}

QString DownloadDir()
{
    return CAppConfig::GetInstance()->GetDownloadPath();
}

QString SnapDir()
{
    return CAppConfig::GetInstance()->GetSnapPath();
}

QString RecordDir()
{
    return CAppConfig::GetInstance()->GetRecPath();
}

QString AlarmDir()
{
    return CAppConfig::GetInstance()->GetAlarmPath();
}

QString LanguageCode()
{
    return CAppConfig::GetInstance()->ReadProfileString(QStringLiteral("Language"), QStringLiteral("language"),
                                                        QStringLiteral("EN"));
}
