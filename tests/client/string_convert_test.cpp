/*
 * Checks GetModuleDirectory against table-driven path cases, then round trips text through the
 * narrow and UTF-8 conversions, including null, empty and long input.
 */
#include "StringConvert.h"

#include "CaseName.h"

#include <gtest/gtest.h>

namespace {

struct FolderCase {
    const char* name;
    const char* path;
    const char* folder;
};
// Lets gtest print a failing case by its name instead of the struct's raw bytes.
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class ModuleDirectory : public ::testing::TestWithParam<FolderCase> {};

TEST_P(ModuleDirectory, CutsAtTheLastSeparator)
{
    // The cases show a backslash is looked for first: "C:\a/b" gives "C:", not "C:\a"; a path with
    // no separator, or an empty one, gives empty.
    EXPECT_EQ(GetModuleDirectory(QString::fromUtf8(GetParam().path)), QString::fromUtf8(GetParam().folder));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModuleDirectory,
    ::testing::Values(FolderCase{"forwardSlash", "/opt/lumora/Lumora", "/opt/lumora"},
                      FolderCase{"backslash", "C:\\Lumora\\Lumora.exe", "C:\\Lumora"},
                      FolderCase{"backslashWinsOverLaterSlash", "C:\\a/b", "C:"},
                      FolderCase{"trailingBackslash", "C:\\Lumora\\", "C:\\Lumora"},
                      FolderCase{"noSeparator", "Lumora", ""}, FolderCase{"empty", "", ""}),
    lumora::test::CaseName{});

TEST(StringConvert, NarrowCrossingsKeepNonAsciiText)
{
    // Non-ASCII UTF-8 bytes followed by ASCII text, so each round trip must keep multibyte
    // characters.
    const QString text = QString::fromUtf8("\xE6\x91\x84\xE5\x83\x8F\xE6\x9C\xBA cam's");
    EXPECT_EQ(MultiByteToWide(WideToMultiByte(text)), text);
    EXPECT_EQ(Utf8ToWide(WideToUtf8(text)), text);
    EXPECT_EQ(WideToUtf8(text), "\xE6\x91\x84\xE5\x83\x8F\xE6\x9C\xBA cam's");
}

TEST(StringConvert, NullAndEmptySourcesGiveEmptyText)
{
    // The cast selects the const char* overload for a null pointer.
    EXPECT_TRUE(MultiByteToWide(static_cast<const char*>(nullptr)).isEmpty());
    EXPECT_TRUE(MultiByteToWide("").isEmpty());
    EXPECT_TRUE(Utf8ToWide(static_cast<const char*>(nullptr)).isEmpty());
    EXPECT_EQ(WideToUtf8(QString()), "");
}

TEST(StringConvert, LongTextIsNotCut)
{
    const QString longText(1000, QLatin1Char('x'));
    // 1000 ASCII characters must come out as exactly 1000 bytes.
    EXPECT_EQ(WideToMultiByte(longText).size(), 1000u);
}

}  // namespace
