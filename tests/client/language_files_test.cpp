// The shipped language files: both hold the same sections and keys, none empty, the texts the
// client looks up come back in each language, and every key the client's code names is in the
// English file (a missing key shows as an empty text).
#include "CAppConfig.h"

#include "CaseName.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace {

using Keys = std::map<std::string, std::map<std::string, std::string>>;

Keys readAll(const std::string& path)
{
    Keys keys;
    std::ifstream in(path);
    std::string line;
    std::string section;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == ';') {
            continue;
        }
        if (line[0] == '[') {
            section = line.substr(1, line.find(']') - 1);
            continue;
        }
        const auto equals = line.find('=');
        if (equals != std::string::npos) {
            keys[section][line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return keys;
}

const std::string kEnglish = LUMORA_SOURCE_DIR "/resources/EN_LAN.ini";
const std::string kChinese = LUMORA_SOURCE_DIR "/resources/CN_LAN.ini";

TEST(LanguageFiles, BothLanguagesHoldTheSameKeysAndNoEmptyText)
{
    const Keys english = readAll(kEnglish);
    const Keys chinese = readAll(kChinese);
    ASSERT_FALSE(english.empty());
    ASSERT_EQ(english.size(), chinese.size());
    for (const auto& [section, keys] : english) {
        ASSERT_TRUE(chinese.count(section)) << section;
        for (const auto& [key, text] : keys) {
            EXPECT_TRUE(chinese.at(section).count(key)) << section << "/" << key;
            EXPECT_FALSE(text.empty()) << section << "/" << key;
        }
        EXPECT_EQ(keys.size(), chinese.at(section).size()) << section;
    }
}

struct Lookup {
    const char* name;
    const char* language;
    const char* section;
    const char* key;
    const char* expected;
};
void PrintTo(const Lookup& c, std::ostream* os) { *os << c.name; }

class ShippedTexts : public ::testing::TestWithParam<Lookup> {};

TEST_P(ShippedTexts, LookupThroughTheSettingsObject)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::copy(QString::fromStdString(kEnglish), dir.filePath("EN_LAN.ini")));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(kChinese), dir.filePath("CN_LAN.ini")));
    std::ofstream(dir.filePath("Lumora.ini").toStdString()) << "[Language]\nlanguage=" << GetParam().language << "\n";
    CAppConfig config(dir.path());
    EXPECT_EQ(config.GetLangString(GetParam().section, GetParam().key), QString::fromUtf8(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShippedTexts,
    ::testing::Values(Lookup{"loginUserEnglish", "EN_LAN", "UserLogin", "User", "User"},
                      Lookup{"loginUserChinese", "CN_LAN", "UserLogin", "User", "用户"},
                      Lookup{"okEnglish", "EN_LAN", "Common", "OK", "OK"},
                      Lookup{"okChinese", "CN_LAN", "Common", "OK", "确定"},
                      Lookup{"zoneChinese", "CN_LAN", "TimeCheck", "datetimeZone23", "(GMT+08:00) 北京，香港，新加坡"},
                      Lookup{"menuEnglish", "EN_LAN", "DevListMenu", "DevInfoModify", "Alias and password"},
                      Lookup{"colourChromaEnglish", "EN_LAN", "RTPannel", "Chroma", "Chroma"}),
    lumora::test::CaseName{});

// The keys the client's sources ask for. Section and key named together (a literal or a
// kNameSection constant, then the key, where a choice between keys counts each of them):
// LangText(section, key) and the pages' text(section, key). Calls whose section is the page's
// own (text(key), textOr(key, ...), addLabel(id, key, ...), the refusal helpers, the menus'
// {ID_..., key} rows) name a key only: it must be in some section.
struct AskedKeys {
    std::set<std::pair<std::string, std::string>> withSection;
    std::set<std::string> keyOnly;
};

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

AskedKeys scanClientSources()
{
    std::map<std::filesystem::path, std::string> sources;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(LUMORA_SOURCE_DIR "/client")) {
        const auto extension = entry.path().extension();
        if (extension == ".cpp" || extension == ".h") {
            sources[entry.path()] = readFile(entry.path());
        }
    }
    std::map<std::string, std::string> sectionConstants;
    const std::regex constant(R"re(\b(k\w*Section)\s*=\s*"(\w+)")re");
    for (const auto& [path, text] : sources) {
        for (std::sregex_iterator m(text.begin(), text.end(), constant), end; m != end; ++m) {
            sectionConstants[(*m)[1]] = (*m)[2];
        }
    }
    const std::regex literal(R"re("(\w+)")re");
    const std::regex twoArguments(R"re(\b(?:LangText|text|m_langTexts->value)\(\s*("\w+"|k\w*Section)\s*,([^;()]*)\))re");
    const std::regex keyFirst(R"re(\b(?:text\(\s*"(\w+)"\s*\)|textOr\(\s*"(\w+)"\s*,|addLabel\(\s*\d+\s*,\s*"(\w+)"))re");
    const std::regex refusal(R"re(\b(?:fieldRefusal|refusal)\(.*?"(\w+)"\s*\)(?:\s*;|\.arg))re");
    const std::regex menuRow(R"re(\{\s*\w+::ID_\w+\s*,\s*"(\w+)"\s*\})re");
    AskedKeys asked;
    for (const auto& [path, text] : sources) {
        for (std::sregex_iterator m(text.begin(), text.end(), twoArguments), end; m != end; ++m) {
            std::string section = (*m)[1];
            if (section.front() == '"') {
                section = section.substr(1, section.size() - 2);
            } else if (sectionConstants.count(section) != 0) {
                section = sectionConstants[section];
            } else {
                ADD_FAILURE() << path << ": unknown section constant " << section;
                continue;
            }
            const std::string keys = (*m)[2];
            for (std::sregex_iterator k(keys.begin(), keys.end(), literal); k != end; ++k) {
                asked.withSection.insert({section, (*k)[1]});
            }
        }
        for (std::sregex_iterator m(text.begin(), text.end(), keyFirst), end; m != end; ++m) {
            for (int group = 1; group <= 3; ++group) {
                if ((*m)[group].matched) {
                    asked.keyOnly.insert((*m)[group]);
                }
            }
        }
        for (const std::regex* keyLast : {&refusal, &menuRow}) {
            for (std::sregex_iterator m(text.begin(), text.end(), *keyLast), end; m != end; ++m) {
                asked.keyOnly.insert((*m)[1]);
            }
        }
    }
    return asked;
}

TEST(LanguageFiles, EveryKeyTheClientAsksForIsInTheEnglishFile)
{
    const Keys english = readAll(kEnglish);
    const AskedKeys asked = scanClientSources();
    // The scan must keep finding the client's texts: a pattern that stopped matching would pass
    // every key unseen.
    EXPECT_GT(asked.withSection.size(), 150u);
    EXPECT_GT(asked.keyOnly.size(), 20u);
    for (const auto& [section, key] : asked.withSection) {
        const auto found = english.find(section);
        EXPECT_TRUE(found != english.end() && found->second.count(key) != 0) << section << "/" << key;
    }
    for (const auto& key : asked.keyOnly) {
        bool found = false;
        for (const auto& [section, keys] : english) {
            found = found || keys.count(key) != 0;
        }
        EXPECT_TRUE(found) << key;
    }
}

// The help page calls every button and menu item by the name the window shows: each name in
// quotation marks in the page's text is a text of the same language's file.
struct HelpWordsCase {
    const char* name;
    const char* page;      // under resources/help
    const char* language;  // its language file under resources
    const char* open;      // the quotation marks of the language
    const char* close;
};
void PrintTo(const HelpWordsCase& c, std::ostream* os) { *os << c.name; }

class HelpPageWords : public ::testing::TestWithParam<HelpWordsCase> {};

TEST_P(HelpPageWords, AreTheWindowsOwn)
{
    const HelpWordsCase& c = GetParam();
    QFile file(QStringLiteral(LUMORA_SOURCE_DIR "/resources/help/") + QString::fromLatin1(c.page));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(file.readAll());
    text.remove(QRegularExpression(QStringLiteral("<[^>]*>"))); // the page's text, without its markup
    std::set<std::string> texts;
    for (const auto& [section, keys] : readAll(LUMORA_SOURCE_DIR "/resources/" + std::string(c.language)))
        for (const auto& [key, value] : keys)
            texts.insert(value);
    const QString open = QString::fromUtf8(c.open);
    const QString close = QString::fromUtf8(c.close);
    int names = 0;
    for (qsizetype at = text.indexOf(open); at >= 0; at = text.indexOf(open, at + 1)) {
        const qsizetype end = text.indexOf(close, at + open.size());
        ASSERT_GT(end, at) << "an unclosed quotation";
        const std::string name = text.mid(at + open.size(), end - at - open.size()).simplified().toStdString();
        EXPECT_TRUE(texts.count(name)) << "\"" << name << "\" is not what the window calls it";
        ++names;
        at = end;
    }
    EXPECT_GT(names, 5);
}

INSTANTIATE_TEST_SUITE_P(Pages, HelpPageWords,
                         ::testing::Values(HelpWordsCase{"english", "Help_EN.html", "EN_LAN.ini", "\"", "\""},
                                           HelpWordsCase{"chinese", "Help_CN.html", "CN_LAN.ini", "\u201c", "\u201d"}),
                         lumora::test::CaseName{});

}  // namespace
