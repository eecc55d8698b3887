// Profile-file semantics that the settings and language files rely on, on real files.
#include "PrivateProfile.h"

#include <QTemporaryDir>
#include <fstream>
#include "CaseName.h"

#include <gtest/gtest.h>
#include <sstream>

using namespace platform;

namespace {

// Each test gets its own temporary folder that QTemporaryDir removes when the fixture is
// destroyed, and m_path names test.ini inside it. The file does not exist until write is called,
// which is what MissingFileGivesDefaults and WriteCreatesAMissingFile rely on.
class ProfileFile : public ::testing::Test {
protected:
    void write(const std::string& text)
    {
        // Binary mode keeps the given bytes exact: "\n" stays a bare LF on every platform, so the
        // cases can feed LF input and compare it against the CRLF output the writer produces.
        std::ofstream(m_path, std::ios::binary) << text;
    }
    std::string read() const
    {
        // Also read in binary, so the CRLF line ends written by WritePrivateProfileString are
        // compared byte for byte and not folded back into "\n".
        std::ifstream in(m_path, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    // m_dir is declared before m_path, so it is constructed first. m_path's initializer calls
    // m_dir.filePath, so swapping the two would read an unconstructed member.
    QTemporaryDir m_dir;
    std::string m_path = m_dir.filePath("test.ini").toStdString();
};

// One lookup case. The file text is written verbatim, and expected is compared with the result of
// asking for section and key. An expected value of "dflt" means the key was not found, because the
// test passes "dflt" as the default.
struct ReadCase {
    const char* name;
    const char* file;
    const char* section;
    const char* key;
    const char* expected;
};
// Makes gtest print a failing case by its name rather than by its raw strings.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ProfileRead : public ProfileFile, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ProfileRead, FindsTheValue)
{
    const ReadCase& c = GetParam();
    write(c.file);
    EXPECT_EQ(GetPrivateProfileString(c.section, c.key, "dflt", m_path), c.expected);
}

// longValueNotCut uses four 70-digit literals, giving a 280-character value that must come back
// whole. emptyValueIsNotDefault checks that a present but empty key yields "" rather than the
// default. The two byte-order-mark cases must find [A] even with one or two marks before it.
// utf8Value checks that multibyte bytes pass through untouched.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileRead,
    ::testing::Values(
        ReadCase{"plain", "[A]\nk=v\n", "A", "k", "v"},
        ReadCase{"sectionIgnoresCase", "[Language]\nlanguage=CN_LAN\n", "LANGUAGE", "language", "CN_LAN"},
        ReadCase{"keyIgnoresCase", "[Language]\nLanguage=CN_LAN\n", "Language", "language", "CN_LAN"},
        ReadCase{"blanksTrimmed", "  [ A ]  \n  k  =  v w  \n", "A", "k", "v w"},
        ReadCase{"crlfLines", "[A]\r\nk=v\r\n", "A", "k", "v"},
        ReadCase{"quotesStripped", "[A]\nk=\"  v \"\n", "A", "k", "  v "},
        ReadCase{"singleQuotesStripped", "[A]\nk='v'\n", "A", "k", "v"},
        ReadCase{"unmatchedQuoteKept", "[A]\nk=\"v\n", "A", "k", "\"v"},
        ReadCase{"firstKeyWins", "[A]\nk=1\nk=2\n", "A", "k", "1"},
        ReadCase{"firstSectionWins", "[A]\nk=1\n[A]\nk=2\n", "A", "k", "1"},
        ReadCase{"otherSectionIgnored", "[B]\nk=1\n", "A", "k", "dflt"},
        ReadCase{"commentIgnored", "[A]\n;k=1\n", "A", "k", "dflt"},
        ReadCase{"emptyValueIsNotDefault", "[A]\nk=\n", "A", "k", ""},
        ReadCase{"equalsInValue", "[A]\nk=a=b\n", "A", "k", "a=b"},
        ReadCase{"byteOrderMarkSkipped", "\xEF\xBB\xBF[A]\nk=v\n", "A", "k", "v"},
        ReadCase{"doubledByteOrderMarkSkipped", "\xEF\xBB\xBF\xEF\xBB\xBF[A]\nk=v\n", "A", "k", "v"},
        ReadCase{"longValueNotCut", "[A]\nk=" "0123456789012345678901234567890123456789012345678901234567890123456789"
                                    "0123456789012345678901234567890123456789012345678901234567890123456789"
                                    "0123456789012345678901234567890123456789012345678901234567890123456789"
                                    "0123456789012345678901234567890123456789012345678901234567890123456789\n",
                 "A", "k", "0123456789012345678901234567890123456789012345678901234567890123456789"
                           "0123456789012345678901234567890123456789012345678901234567890123456789"
                           "0123456789012345678901234567890123456789012345678901234567890123456789"
                           "0123456789012345678901234567890123456789012345678901234567890123456789"},
        ReadCase{"utf8Value", "[A]\nk=\xE7\x94\xA8\xE6\x88\xB7\n", "A", "k", "\xE7\x94\xA8\xE6\x88\xB7"}),
    lumora::test::CaseName{});

// No write happens here, so the file is absent and both readers must fall back to their defaults.
TEST_F(ProfileFile, MissingFileGivesDefaults)
{
    EXPECT_EQ(GetPrivateProfileString("A", "k", "dflt", m_path), "dflt");
    EXPECT_EQ(GetPrivateProfileInt("A", "k", 7, m_path), 7);
}

struct IntCase {
    const char* name;
    const char* value;
    int expected;
};
void PrintTo(const IntCase& c, std::ostream* os) { *os << c.name; }

class ProfileInt : public ProfileFile, public ::testing::WithParamInterface<IntCase> {};

// The default 99 differs from every expected value, so a reader that fell back to the default
// would fail every case. "abc" and "" expect 0, meaning a present key with no leading digits reads
// as 0, not as the default.
TEST_P(ProfileInt, ReadsLeadingNumber)
{
    write(std::string("[A]\nk=") + GetParam().value + "\n");
    EXPECT_EQ(GetPrivateProfileInt("A", "k", 99, m_path), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileInt,
                         ::testing::Values(IntCase{"plain", "7", 7}, IntCase{"negative", "-3", -3},
                                           IntCase{"trailingText", "12abc", 12}, IntCase{"notANumber", "abc", 0},
                                           IntCase{"empty", "", 0}, IntCase{"plusSign", "+5", 5}),
                         lumora::test::CaseName{});

// The requested key "Language" matches the stored "language" without regard to case, and the
// stored spelling is kept. The comment line and the blank line survive, and every line comes back
// ending in CRLF.
TEST_F(ProfileFile, WriteReplacesInPlaceAndKeepsTheRest)
{
    write("; settings\n[Language]\nlanguage=EN_LAN\n\n[PathSetting]\nSnapPath=/tmp/snap\n");
    ASSERT_TRUE(WritePrivateProfileString("Language", "Language", "CN_LAN", m_path));
    EXPECT_EQ(read(), "; settings\r\n[Language]\r\nlanguage=CN_LAN\r\n\r\n[PathSetting]\r\nSnapPath=/tmp/snap\r\n");
}

// Section "a" matches the existing [A], so j=3 lands after k=1 and before the blank line that ends
// A. The unknown section C is appended at the end of the file, after a blank line. The final read
// asks for "J" to show the new key is found regardless of case.
TEST_F(ProfileFile, WriteAppendsKeyAtSectionEndAndNewSectionAtFileEnd)
{
    write("[A]\nk=1\n\n[B]\nx=2\n");
    ASSERT_TRUE(WritePrivateProfileString("a", "j", "3", m_path));
    ASSERT_TRUE(WritePrivateProfileString("C", "y", "4", m_path));
    EXPECT_EQ(read(), "[A]\r\nk=1\r\nj=3\r\n\r\n[B]\r\nx=2\r\n\r\n[C]\r\ny=4\r\n");
    EXPECT_EQ(GetPrivateProfileString("A", "J", "", m_path), "3");
}

// After rewriting, both leading marks are gone and the file begins directly with [Language].
TEST_F(ProfileFile, WriteAfterADoubledByteOrderMarkReplacesTheValueInItsSection)
{
    write("\xEF\xBB\xBF\xEF\xBB\xBF[Language]\nLanguage=EN_LAN\n");
    ASSERT_TRUE(WritePrivateProfileString("Language", "Language", "CN_LAN", m_path));
    EXPECT_EQ(GetPrivateProfileString("Language", "Language", "", m_path), "CN_LAN");
    EXPECT_EQ(read(), "[Language]\r\nLanguage=CN_LAN\r\n");
}

TEST_F(ProfileFile, WriteCreatesAMissingFile)
{
    ASSERT_TRUE(WritePrivateProfileString("A", "k", "v", m_path));
    EXPECT_EQ(GetPrivateProfileString("A", "k", "", m_path), "v");
}

// The writer must not create missing directories; it reports failure instead.
TEST_F(ProfileFile, WriteIntoAMissingFolderFails)
{
    EXPECT_FALSE(WritePrivateProfileString("A", "k", "v", m_dir.filePath("no/such/x.ini").toStdString()));
}

// Deleting "K" removes the key k regardless of case and leaves j. The section names come back in
// file order, including B, which holds no keys.
TEST_F(ProfileFile, DeleteKeyAndSectionNames)
{
    write("[A]\nk=1\nj=2\n[B]\n");
    ASSERT_TRUE(DeletePrivateProfileKey("A", "K", m_path));
    EXPECT_EQ(GetPrivateProfileString("A", "k", "gone", m_path), "gone");
    EXPECT_EQ(GetPrivateProfileString("A", "j", "", m_path), "2");
    EXPECT_EQ(GetPrivateProfileSectionNames(m_path), (std::vector<std::string>{"A", "B"}));
}

}  // namespace
