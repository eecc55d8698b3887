// Settings and language texts on real files in a scratch data folder.
#include "CAppConfig.h"
#include "ClientPaths.h"
#include "PrivateProfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <fstream>
#include "CaseName.h"

#include <gtest/gtest.h>

namespace {

// Each test gets a fresh temporary data folder to build CAppConfig on. writeFile writes in binary
// mode, so CRLF endings and a BOM reach the file exactly as given.
class AppConfigTest : public ::testing::Test {
protected:
    void writeFile(const char* name, const std::string& text)
    {
        std::ofstream(m_dir.filePath(name).toStdString(), std::ios::binary) << text;
    }
    // The path of Lumora.ini, for reading values back with platform::GetPrivateProfileString,
    // apart from CAppConfig.
    std::string ini() const { return m_dir.filePath("Lumora.ini").toStdString(); }

    QTemporaryDir m_dir;
};

// One language case: the Lumora.ini text (or none) and the UTF-8 text expected for UserLogin/User.
struct LanguageCase {
    const char* name;
    const char* iniText;  // nullptr: no Lumora.ini
    const char* expected;
};
void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.name; }

class LanguageLookup : public AppConfigTest, public ::testing::WithParamInterface<LanguageCase> {};

// All three language files exist in every case, so Lumora.ini alone decides which one is read;
// EN.ini is what a missing language gives.
TEST_P(LanguageLookup, TakesTheTextOfTheChosenFile)
{
    writeFile("EN_LAN.ini", "[UserLogin]\nUser=User name\n");
    writeFile("CN_LAN.ini", "[UserLogin]\nUser=\xE7\x94\xA8\xE6\x88\xB7\xE5\x90\x8D\n");
    writeFile("EN.ini", "[UserLogin]\nUser=plain EN\n");
    if (GetParam().iniText != nullptr) {
        writeFile("Lumora.ini", GetParam().iniText);
    }
    CAppConfig config(m_dir.path());
    EXPECT_EQ(config.GetLangString("UserLogin", "User"), QString::fromUtf8(GetParam().expected));
}

// The key is found as "language" or "Language". No key, or no Lumora.ini, falls back to EN.ini,
// and a named file that does not exist gives an empty text.
INSTANTIATE_TEST_SUITE_P(
    Cases, LanguageLookup,
    ::testing::Values(LanguageCase{"english", "[Language]\nlanguage=EN_LAN\n", "User name"},
                      LanguageCase{"chinese", "[Language]\nlanguage=CN_LAN\n", "\xE7\x94\xA8\xE6\x88\xB7\xE5\x90\x8D"},
                      LanguageCase{"keySpelledByRegistration", "[Language]\nLanguage=CN_LAN\n",
                                   "\xE7\x94\xA8\xE6\x88\xB7\xE5\x90\x8D"},
                      LanguageCase{"noLanguageKeyLooksForEnIni", "[Other]\n", "plain EN"},
                      LanguageCase{"noIniFileLooksForEnIni", nullptr, "plain EN"},
                      LanguageCase{"languageFileMissing", "[Language]\nlanguage=FR_LAN\n", ""}),
    lumora::test::CaseName{});

TEST_F(AppConfigTest, MissingKeyOrSectionGivesEmptyText)
{
    writeFile("Lumora.ini", "[Language]\nlanguage=EN_LAN\n");
    writeFile("EN_LAN.ini", "[UserLogin]\nUser=User name\n");
    CAppConfig config(m_dir.path());
    EXPECT_EQ(config.GetLangString("UserLogin", "Nothing"), QString());
    EXPECT_EQ(config.GetLangString("Nothing", "User"), QString());
}

// The language file's path stays cached after Lumora.ini changes. The old texts stay until
// ClearLangFile, and only then is CN_LAN.ini read.
TEST_F(AppConfigTest, NewLanguageAppliesAfterTheCachedFileIsCleared)
{
    writeFile("Lumora.ini", "[Language]\nlanguage=EN_LAN\n");
    writeFile("EN_LAN.ini", "[Common]\nOK=OK\n");
    writeFile("CN_LAN.ini", "[Common]\nOK=\xE7\xA1\xAE\xE5\xAE\x9A\n");
    CAppConfig config(m_dir.path());
    EXPECT_EQ(config.GetLangString("Common", "OK"), "OK");
    // The key is written as "Language" while the file spells it "language"; the lookup ignores
    // case, as the keySpelledByRegistration case shows.
    ASSERT_TRUE(config.WriteProfileString("Language", "Language", "CN_LAN"));
    EXPECT_EQ(config.GetLangString("Common", "OK"), "OK") << "the path is cached until cleared";
    config.ClearLangFile();
    EXPECT_EQ(config.GetLangString("Common", "OK"), QString::fromUtf8("\xE7\xA1\xAE\xE5\xAE\x9A"));
}

// Texts stay cached after the first read, so a rewritten EN_LAN.ini is seen only after
// ClearLangFile. A file read normally leaves LangFileNote empty.
TEST_F(AppConfigTest, TextsAreReadOnceUntilTheLanguageChanges)
{
    writeFile("Lumora.ini", "[Language]\nlanguage=EN_LAN\n");
    writeFile("EN_LAN.ini", "[Common]\nOK=OK\n");
    CAppConfig config(m_dir.path());
    EXPECT_EQ(config.GetLangString("Common", "OK"), "OK");
    writeFile("EN_LAN.ini", "[Common]\nOK=Fine\n");
    EXPECT_EQ(config.GetLangString("Common", "OK"), "OK") << "the file was read again for a text";
    config.ClearLangFile();
    EXPECT_EQ(config.GetLangString("Common", "OK"), "Fine");
    EXPECT_EQ(config.LangFileNote(), QString());
}

// The rules of the file reader hold for the texts read once: names without regard to case, the
// first section and key of a name win, quotes go, lines before any section count for nothing.
TEST_F(AppConfigTest, TextsReadOnceFollowTheProfileRules)
{
    writeFile("Lumora.ini", "[Language]\nlanguage=EN_LAN\n");
    // The file holds a BOM, a key before any section, CRLF endings, a quoted value with spaces, a
    // second key differing only in case, and a second [common] section. By the rule above, Cancel
    // in that later section is not found.
    writeFile("EN_LAN.ini", "\xEF\xBB\xBFOK=stray\r\n[Common]\r\nOK = \"Fine\" \r\nok=second\r\n[Other]\r\nA=1\r\n"
                            "[common]\r\nCancel=later section\r\n");
    CAppConfig config(m_dir.path());
    const std::string path = m_dir.filePath("EN_LAN.ini").toStdString();
    // There are 3 sections by 4 keys, so 12 comparisons against the file reader; SCOPED_TRACE
    // names the pair that differs.
    for (const char* section : {"Common", "COMMON", "Other"}) {
        for (const char* key : {"OK", "ok", "Cancel", "A"}) {
            SCOPED_TRACE(std::string(section) + "/" + key);
            EXPECT_EQ(config.GetLangString(section, key),
                      QString::fromStdString(platform::GetPrivateProfileString(section, key, "", path)));
        }
    }
    // This fixed value catches both readers going wrong in the same way: the quotes and the spaces
    // must be stripped.
    EXPECT_EQ(config.GetLangString("Common", "OK"), "Fine");
}

// A language file beyond the bound is not read at all: the built-in English texts show and the
// note for the user names the file.
TEST_F(AppConfigTest, OversizedLanguageFileGivesBuiltInEnglishAndANote)
{
    // The comment line alone holds kMaxLanguageFileBytes bytes, so the file passes the bound by
    // the length of the sections before it, whatever the bound is.
    writeFile("Lumora.ini", "[Language]\nlanguage=CN_LAN\n");
    std::string huge = "[Common]\nOK=Huge\n[UserLogin]\nUser=Huge\n;";
    huge.append(static_cast<std::size_t>(CAppConfig::kMaxLanguageFileBytes), 'x');
    writeFile("CN_LAN.ini", huge);
    CAppConfig config(m_dir.path());
    // "OK" and "User" are the built-in texts, not "Huge", which shows that nothing of the file was
    // read.
    EXPECT_EQ(config.GetLangString("Common", "OK"), "OK");
    EXPECT_EQ(config.GetLangString("UserLogin", "User"), "User");
    const QString note = config.LangFileNote();
    // The note shows the path with native separators, so the comparison converts it the same way.
    EXPECT_TRUE(note.contains(QDir::toNativeSeparators(m_dir.filePath("CN_LAN.ini")))) << note.toStdString();
    EXPECT_TRUE(note.contains("built-in English")) << note.toStdString();
    // A file of a sane size, once the language changes, is read again.
    writeFile("CN_LAN.ini", "[Common]\nOK=Fine\n");
    config.ClearLangFile();
    EXPECT_EQ(config.GetLangString("Common", "OK"), "Fine");
    EXPECT_EQ(config.LangFileNote(), QString());
}

TEST_F(AppConfigTest, FoldersAreEmptyWithoutIniAndDefaultWithoutKey)
{
    CAppConfig config(m_dir.path());
    EXPECT_EQ(config.GetDownloadPath(), QString());
    EXPECT_EQ(config.GetHardwareType(), 0);
    config.SetHardwareType(1);
    EXPECT_FALSE(QFile::exists(m_dir.filePath("Lumora.ini"))) << "the client never creates Lumora.ini";

    // Lumora.ini is written after config was made and is still seen, so these getters read the
    // file on each call. Keys that are missing give the installed folders under the data folder,
    // and an absolute SnapPath is kept as written.
    writeFile("Lumora.ini", "[PathSetting]\nSnapPath=/data/snap\n");
    // The folders the installed Lumora.ini names, under this data folder.
    EXPECT_EQ(config.GetDownloadPath(), QDir(m_dir.path()).filePath("Lumora/Download"));
    EXPECT_EQ(config.GetRecPath(), QDir(m_dir.path()).filePath("Lumora/Record"));
    EXPECT_EQ(config.GetAlarmPath(), QDir(m_dir.path()).filePath("Lumora/Alarm"));
    // Even a relative base gives an absolute folder.
    EXPECT_TRUE(QDir::isAbsolutePath(DefaultMediaFolder("Alarm", QStringLiteral("relative"))))
        << "never a folder under the current directory";
    EXPECT_EQ(config.GetSnapPath(), "/data/snap");
    writeFile("Lumora.ini", "[PathSetting]\nSnapPath=Lumora/Snap\n");
    EXPECT_EQ(config.GetSnapPath(), QDir(m_dir.path()).filePath("Lumora/Snap")) << "relative folders lie under the data folder";
    writeFile("Lumora.ini", "[PathSetting]\nSnapPath=/data/snap\n");
    config.SetHardwareType(1);
    EXPECT_EQ(config.GetHardwareType(), 1);
}

// Enable=7 reads as on. days has 8 entries: the file keys of index 0 start "Eve", those of index 1
// "Mon" and those of index 7 "Sun". Flags are saved as "1" or "0".
TEST_F(AppConfigTest, RecordPlanRoundTripInDayOrder)
{
    writeFile("Lumora.ini", "[RecPlan]\nEnable=7\n");
    CAppConfig config(m_dir.path());
    RecPlan* plan = config.LoadRecPlan();
    EXPECT_TRUE(plan->Enable) << "any non-zero value is on";
    EXPECT_EQ(plan->RecTime, 1);
    EXPECT_EQ(plan->days[0].start, "00:00:00");
    EXPECT_EQ(plan->days[7].end, "23:59:59");

    plan->Enable = true;
    plan->RecTime = 3;
    plan->days[0].enable = true;
    plan->days[0].start = "08:00:00";
    plan->days[7].end = "18:30:00";
    config.SaveRecPlan(*plan);
    EXPECT_EQ(platform::GetPrivateProfileString("RecPlan", "Enable", "", ini()), "1");
    EXPECT_EQ(platform::GetPrivateProfileString("RecPlan", "RecTime", "", ini()), "3");
    EXPECT_EQ(platform::GetPrivateProfileString("RecPlan", "EveEnable", "", ini()), "1");
    EXPECT_EQ(platform::GetPrivateProfileString("RecPlan", "EveSta", "", ini()), "08:00:00");
    EXPECT_EQ(platform::GetPrivateProfileString("RecPlan", "SunEnd", "", ini()), "18:30:00");
    EXPECT_EQ(platform::GetPrivateProfileString("RecPlan", "MonEnable", "", ini()), "0");

    // A second CAppConfig reads the plan back from the file; CopyRecPlan returns it by value.
    CAppConfig other(m_dir.path());
    const RecPlan copy = other.CopyRecPlan();
    EXPECT_TRUE(copy.days[0].enable);
    EXPECT_FALSE(copy.days[1].enable);
    EXPECT_EQ(copy.days[7].end, "18:30:00");
}

// Without Lumora.ini the plan starts off. SaveRecPlan keeps its change in memory, so LoadRecPlan
// shows RecTime 4, but no file is created.
TEST_F(AppConfigTest, RecordPlanUnchangedWithoutIni)
{
    CAppConfig config(m_dir.path());
    RecPlan* plan = config.LoadRecPlan();
    EXPECT_FALSE(plan->Enable) << "a plan never loaded is switched off";
    plan->RecTime = 4;
    config.SaveRecPlan(*plan);
    EXPECT_EQ(config.LoadRecPlan()->RecTime, 4);
    EXPECT_FALSE(QFile::exists(m_dir.filePath("Lumora.ini")));
}

}  // namespace

#include "ClientPaths.h"

namespace {

// "--data-dir" and its value are taken out of the arguments and the rest keep their order. The
// folder is created although its parent did not exist, and the shared CAppConfig follows it. The
// "--data-dir=PATH" form is also accepted.
TEST(DataFolderOption, SeedsAFreshFolderAndRemovesTheOption)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("fresh/data");
    const QStringList rest = ApplyDataFolderOption({"Lumora", "--data-dir", folder, "-x"});
    EXPECT_EQ(rest, QStringList({"Lumora", "-x"}));
    EXPECT_EQ(DataFolder(), folder);
    EXPECT_EQ(CAppConfig::GetInstance()->iniPath(), folder + "/Lumora.ini");
    // The test program has no installed files beside it; the folder is made all the same.
    EXPECT_TRUE(QDir(folder).exists());
    ApplyDataFolderOption({"Lumora", "--data-dir=" + dir.path()});
    EXPECT_EQ(DataFolder(), dir.path());
}

}  // namespace
