/*
 * Holds the client settings. It resolves "Lumora.ini" and the language file under the data folder,
 * reads and writes profile keys through the platform profile functions, caches the language texts
 * as a shared ProfileTable, and keeps the recording plan. m_mutex guards the folder, the ini path
 * and the language cache. langTexts resolves the file name through langFileLocked, then reads and
 * parses the file once, and keeps the result until SetFolder or ClearLangFile clears it. The plan
 * is read from and written to [RecPlan] keys built from a day prefix plus Enable, Sta or End; the
 * locked forms serialize this under m_planMutex.
 */
#include "CAppConfig.h"

#include "ClientPaths.h"
#include "PrivateProfile.h"
#include "StringConvert.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

// Index 0, "Eve", is the every-day entry; it matches RecPlan::days by position.
const std::array<const char*, 8> kRecPlanDayNames = {"Eve", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

namespace {

Q_LOGGING_CATEGORY(lcLanguage, "lumora.language")

// The English texts built into the program, for a language file that cannot be used.
std::shared_ptr<const platform::ProfileTable> builtInEnglish()
{
    // The function-local static is built once even when several threads ask for it first. If the
    // resource cannot be opened, FromText is given an empty text.
    static const std::shared_ptr<const platform::ProfileTable> texts = [] {
        QFile file(QStringLiteral(":/builtin/EN_LAN.ini"));
        const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        return std::make_shared<const platform::ProfileTable>(
            platform::ProfileTable::FromText(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
    }();
    return texts;
}

}  // namespace

CAppConfig* CAppConfig::GetInstance()
{
    // Made once and never destroyed: reply handlers on SDK threads may still look texts up while
    // the process ends.
    static CAppConfig* const instance = new CAppConfig(DataFolder());
    return instance;
}

CAppConfig::CAppConfig(const QString& folder)
{
    SetFolder(folder);
}

void CAppConfig::SetFolder(const QString& folder)
{
    std::lock_guard lock(m_mutex);
    m_folder = folder;
    m_iniPath = folder + QStringLiteral("/Lumora.ini");
    // Clearing the cache makes the next lookup resolve the language file under the new folder.
    m_langFile.clear();
    m_langTexts.reset();
    m_langNote.clear();
}

QString CAppConfig::Folder() const
{
    std::lock_guard lock(m_mutex);
    return m_folder;
}

bool CAppConfig::IniExists() const
{
    return QFileInfo(iniPath()).isFile();
}

QString CAppConfig::LangFile()
{
    std::lock_guard lock(m_mutex);
    return langFileLocked();
}

QString CAppConfig::langFileLocked()
{
    // An empty name means it is not resolved yet. For example, folder "/data" and language
    // "EN_LAN" give "/data/EN_LAN.ini".
    if (m_langFile.isEmpty()) {
        // A missing Lumora.ini gives the default too.
        const std::string language = platform::GetPrivateProfileString("Language", "language", "EN", WideToUtf8(m_iniPath));
        m_langFile = m_folder + QLatin1Char('/') + Utf8ToWide(language) + QStringLiteral(".ini");
    }
    return m_langFile;
}

void CAppConfig::ClearLangFile()
{
    std::lock_guard lock(m_mutex);
    m_langFile.clear();
    m_langTexts.reset();
    m_langNote.clear();
}

std::shared_ptr<const platform::ProfileTable> CAppConfig::langTexts()
{
    std::lock_guard lock(m_mutex);
    // Callers get a shared_ptr, so a table that ClearLangFile resets stays alive for a lookup that
    // still holds it.
    if (m_langTexts) {
        return m_langTexts;
    }
    const QString path = langFileLocked();
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        // A missing file gives empty texts, until the language changes.
        m_langTexts = std::make_shared<const platform::ProfileTable>();
        return m_langTexts;
    }
    // Bounded whatever the file claims: it may grow while it is read.
    const QByteArray bytes = file.size() <= kMaxLanguageFileBytes ? file.read(kMaxLanguageFileBytes + 1) : QByteArray();
    if (file.size() > kMaxLanguageFileBytes || bytes.size() > kMaxLanguageFileBytes) {
        m_langTexts = builtInEnglish();
        qCWarning(lcLanguage).noquote() << "language file" << QDir::toNativeSeparators(path) << "holds" << file.size()
                                        << "bytes, more than" << kMaxLanguageFileBytes
                                        << "; it is not read and the built-in English texts are shown";
        // The note comes from the built-in English texts and takes the path and the limit in MiB
        // (1048576 / 1048576 = 1).
        const std::optional<std::string> note = m_langTexts->value("DataFile", "LanguageTooLarge");
        m_langNote = Utf8ToWide(note.value_or(std::string()))
                         .arg(QDir::toNativeSeparators(path), QString::number(kMaxLanguageFileBytes / (1024 * 1024)));
        return m_langTexts;
    }
    m_langTexts = std::make_shared<const platform::ProfileTable>(
        platform::ProfileTable::FromText(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
    return m_langTexts;
}

QString CAppConfig::GetLangString(QString section, QString key)
{
    // Holding the shared_ptr keeps the table valid even if the language changes during the lookup.
    const std::shared_ptr<const platform::ProfileTable> texts = langTexts();
    const std::optional<std::string> value = texts->value(WideToUtf8(section), WideToUtf8(key));
    return value ? Utf8ToWide(*value) : QString();
}

QString CAppConfig::LangFileNote()
{
    // langTexts takes m_mutex itself, so it runs before the lock here; std::mutex is not
    // recursive.
    langTexts();
    std::lock_guard lock(m_mutex);
    return m_langNote;
}

QString CAppConfig::pathSetting(const char* key, const char* defaultName) const
{
    if (!IniExists()) {
        return {};
    }
    const QString value = Utf8ToWide(platform::GetPrivateProfileString("PathSetting", key, "", WideToUtf8(iniPath())));
    // A value of only white space counts as missing.
    if (value.trimmed().isEmpty()) {
        return DefaultMediaFolder(QString::fromLatin1(defaultName), Folder());
    }
    // A folder written without a leading "/" lies under the data folder, so an installed
    // Lumora.ini needs no absolute paths.
    return QDir::isRelativePath(value) ? QDir(Folder()).filePath(value) : value;
}

QString CAppConfig::GetDownloadPath() const
{
    return pathSetting("DownloadPath", "Download");
}

QString CAppConfig::GetSnapPath() const
{
    return pathSetting("SnapPath", "Snap");
}

QString CAppConfig::GetRecPath() const
{
    return pathSetting("RecPath", "Record");
}

QString CAppConfig::GetAlarmPath() const
{
    return pathSetting("AlarmPath", "Alarm");
}

void CAppConfig::SetHardwareType(int type)
{
    WriteProfileString(QStringLiteral("Hardware"), QStringLiteral("Type"), QString::number(type));
}

int CAppConfig::GetHardwareType() const
{
    return IniExists() ? ReadProfileInt(QStringLiteral("Hardware"), QStringLiteral("Type"), 0) : 0;
}

QString CAppConfig::ReadProfileString(const QString& section, const QString& key, const QString& defaultValue) const
{
    return Utf8ToWide(platform::GetPrivateProfileString(WideToUtf8(section), WideToUtf8(key), WideToUtf8(defaultValue), WideToUtf8(iniPath())));
}

int CAppConfig::ReadProfileInt(const QString& section, const QString& key, int defaultValue) const
{
    return platform::GetPrivateProfileInt(WideToUtf8(section), WideToUtf8(key), defaultValue, WideToUtf8(iniPath()));
}

bool CAppConfig::WriteProfileString(const QString& section, const QString& key, const QString& value) const
{
    if (!IniExists()) {
        // The file is never created here; a missing file makes every write return false.
        return false;
    }
    return platform::WritePrivateProfileString(WideToUtf8(section), WideToUtf8(key), WideToUtf8(value), WideToUtf8(iniPath()));
}

void CAppConfig::readPlanLocked()
{
    if (!IniExists()) {
        // When the file is missing, the plan keeps whatever values it held before.
        return;
    }
    const std::string path = WideToUtf8(iniPath());
    m_plan.Enable = platform::GetPrivateProfileInt("RecPlan", "Enable", 0, path) != 0;
    m_plan.AutoCover = platform::GetPrivateProfileInt("RecPlan", "AutoCover", 0, path) != 0;
    // The default index 1 is 10 minutes in the lengths listed in the header.
    m_plan.RecTime = platform::GetPrivateProfileInt("RecPlan", "RecTime", 1, path);
    for (size_t i = 0; i < kRecPlanDayNames.size(); ++i) {
        const std::string day = kRecPlanDayNames[i];
        RecPlanDay& entry = m_plan.days[i];
        // Keys are built as prefix plus suffix, for example "MonEnable", "MonSta" and "MonEnd".
        // The defaults cover the whole day, 00:00:00 to 23:59:59.
        entry.enable = platform::GetPrivateProfileInt("RecPlan", day + "Enable", 0, path) != 0;
        entry.start = Utf8ToWide(platform::GetPrivateProfileString("RecPlan", day + "Sta", "00:00:00", path));
        entry.end = Utf8ToWide(platform::GetPrivateProfileString("RecPlan", day + "End", "23:59:59", path));
    }
}

RecPlan* CAppConfig::LoadRecPlan()
{
    std::lock_guard lock(m_planMutex);
    readPlanLocked();
    // The pointer is returned after the lock is released, so its fields are read and written
    // unlocked.
    return &m_plan;
}

void CAppConfig::SaveRecPlan(const RecPlan& plan)
{
    if (!IniExists()) {
        return;
    }
    const std::string path = WideToUtf8(iniPath());
    // Flags are written as "1" or "0", and readPlanLocked reads any nonzero value as on.
    auto flag = [](bool on) { return std::string(on ? "1" : "0"); };
    platform::WritePrivateProfileString("RecPlan", "Enable", flag(plan.Enable), path);
    platform::WritePrivateProfileString("RecPlan", "AutoCover", flag(plan.AutoCover), path);
    platform::WritePrivateProfileString("RecPlan", "RecTime", std::to_string(plan.RecTime), path);
    for (size_t i = 0; i < kRecPlanDayNames.size(); ++i) {
        const std::string day = kRecPlanDayNames[i];
        const RecPlanDay& entry = plan.days[i];
        platform::WritePrivateProfileString("RecPlan", day + "Enable", flag(entry.enable), path);
        platform::WritePrivateProfileString("RecPlan", day + "Sta", WideToUtf8(entry.start), path);
        platform::WritePrivateProfileString("RecPlan", day + "End", WideToUtf8(entry.end), path);
    }
}

RecPlan CAppConfig::CopyRecPlan()
{
    std::lock_guard lock(m_planMutex);
    readPlanLocked();
    return m_plan;
}

void CAppConfig::StoreRecPlan(const RecPlan& plan)
{
    std::lock_guard lock(m_planMutex);
    // SaveRecPlan takes no lock of its own, so writing under m_planMutex keeps CopyRecPlan from
    // rereading the file while it is only partly written.
    m_plan = plan;
    SaveRecPlan(m_plan);
}
