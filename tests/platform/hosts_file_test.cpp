// The hosts-file reader that answers name lookups under the loopback guard, and the guard's
// lookups through it with a hosts file of the test's own.
#include "CaseName.h"
#include "HostsFile.h"
#include "PrivateHosts.h"
#include "UdpSocket.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

using namespace platform;

namespace {

// Builds an IPv6 address from leading and trailing bytes. The bytes in between keep whatever a
// default NetAddress holds. For example, v6({0xfe, 0x80}, {0x02}, 80) puts fe and 80 in bytes 0
// and 1 and 02 in byte 15, which is what the ipv6_full case expects for fe80:0:0:0:0:0:0:2.
NetAddress v6(std::initializer_list<uint8_t> head, std::initializer_list<uint8_t> tail, uint16_t port)
{
    NetAddress a;
    a.family = AddressFamily::IPv6;
    std::size_t i = 0;
    for (uint8_t b : head)
        a.bytes[i++] = b;
    // The tail is right-aligned: it starts at 16 minus its length, so a one-byte tail lands in
    // byte 15.
    i = 16 - tail.size();
    for (uint8_t b : tail)
        a.bytes[i++] = b;
    a.port = port;
    return a;
}

// The bytes of a literal that holds NUL bytes, without its terminator.
template <std::size_t N>
std::string bytes(const char (&literal)[N])
{
    // N counts the NUL the compiler appends to the literal, so N - 1 keeps every embedded NUL and
    // drops only that terminator. Building the string from a plain const char* would stop at the
    // first NUL.
    return std::string(literal, N - 1);
}

// Gives a fresh vector for each call. The default port of 80 matches the port kCam and kOther
// carry, so whole-address comparisons also check the port.
std::vector<NetAddress> find(std::string_view text, std::string_view name,
                             AddressFamily family = AddressFamily::Unspecified, uint16_t port = 80)
{
    std::vector<NetAddress> out;
    findInHostsText(text, name, family, port, out);
    return out;
}

// text is the whole hosts content, host is the name looked up, and expected lists the addresses in
// the order the file gives them; an empty list means the name must not be found.
struct HostsCase {
    const char* name;
    std::string text;
    const char* host;
    AddressFamily family;
    std::vector<NetAddress> expected;
};

class HostsText : public ::testing::TestWithParam<HostsCase> {};

TEST_P(HostsText, GivesTheAddressesThatNameTheHostInFileOrder)
{
    const HostsCase& c = GetParam();
    const std::vector<NetAddress> found = find(c.text, c.host, c.family);
    // The size is checked first and then each position in turn, so the results must come back in
    // file order and not merely as the same set.
    ASSERT_EQ(found.size(), c.expected.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i], c.expected[i]) << i;
        // No case may produce a scoped address: a line whose address carries a scope is skipped,
        // as the scoped_ipv6_is_skipped case shows.
        EXPECT_EQ(found[i].scopeId, 0u);
    }
}

// Both addresses carry port 80, the port find asks for by default.
const NetAddress kCam = NetAddress::ipv4(127, 0, 0, 7, 80);
const NetAddress kOther = NetAddress::ipv4(127, 0, 0, 8, 80);

// A '#' ends a line wherever it stands, even inside a name: "other#cam.test" names only "other". A
// line with only an address names nothing, and the address text itself never counts as a name. Bad
// or NUL-broken lines are skipped without hiding the good lines around them.
INSTANTIATE_TEST_SUITE_P(
    HostsFile, HostsText,
    ::testing::Values(
        HostsCase{"canonical_name", "127.0.0.7 cam.test\n", "cam.test", AddressFamily::Unspecified, {kCam}},
        HostsCase{"alias", "127.0.0.7 cam.test cam alias.test\n", "alias.test", AddressFamily::Unspecified, {kCam}},
        HostsCase{"case_does_not_matter", "127.0.0.7 Cam.Test\n", "cAM.tEST", AddressFamily::Unspecified, {kCam}},
        HostsCase{"tabs_and_blanks", "\t 127.0.0.7\t\t cam.test \t\n", "cam.test", AddressFamily::Unspecified, {kCam}},
        HostsCase{"carriage_returns", "127.0.0.7 cam.test\r\n", "cam.test", AddressFamily::Unspecified, {kCam}},
        HostsCase{"no_final_newline", "127.0.0.8 x\n127.0.0.7 cam.test", "cam.test", AddressFamily::Unspecified, {kCam}},
        HostsCase{"comment_line", "# 127.0.0.8 cam.test\n127.0.0.7 cam.test\n", "cam.test", AddressFamily::Unspecified, {kCam}},
        HostsCase{"comment_after_names", "127.0.0.7 cam.test # old.test\n127.0.0.8 other#cam.test\n", "old.test",
                  AddressFamily::Unspecified, {}},
        HostsCase{"comment_cuts_a_name", "127.0.0.8 other#cam.test\n", "cam.test", AddressFamily::Unspecified, {}},
        HostsCase{"comment_glued_to_name", "127.0.0.7 cam.test#note\n", "cam.test", AddressFamily::Unspecified, {kCam}},
        HostsCase{"every_line_in_order", "127.0.0.8 cam.test\n127.0.0.7 x cam.test\n", "cam.test",
                  AddressFamily::Unspecified, {kOther, kCam}},
        HostsCase{"ipv6_entry", "::1 cam6.test\n", "cam6.test", AddressFamily::Unspecified, {NetAddress::ipv6Loopback(80)}},
        HostsCase{"ipv6_full", "fe80:0:0:0:0:0:0:2 cam6.test\n", "cam6.test", AddressFamily::Unspecified,
                  {v6({0xfe, 0x80}, {0x02}, 80)}},
        HostsCase{"family_ipv4_skips_ipv6", "::1 cam.test\n127.0.0.7 cam.test\n", "cam.test", AddressFamily::IPv4, {kCam}},
        HostsCase{"family_ipv6_skips_ipv4", "127.0.0.7 cam.test\n::1 cam.test\n", "cam.test", AddressFamily::IPv6,
                  {NetAddress::ipv6Loopback(80)}},
        HostsCase{"both_families_in_order", "::1 cam.test\n127.0.0.7 cam.test\n", "cam.test", AddressFamily::Unspecified,
                  {NetAddress::ipv6Loopback(80), kCam}},
        HostsCase{"scoped_ipv6_is_skipped", "fe80::1%lo cam.test\n", "cam.test", AddressFamily::Unspecified, {}},
        HostsCase{"address_alone", "127.0.0.7\n127.0.0.7 \n", "127.0.0.7", AddressFamily::Unspecified, {}},
        HostsCase{"name_first_is_garbage", "cam.test 127.0.0.7\n", "cam.test", AddressFamily::Unspecified, {}},
        HostsCase{"bad_address", "127.0.0.256 cam.test\n1.2.3 cam.test\n127.0.0.1x cam.test\n", "cam.test",
                  AddressFamily::Unspecified, {}},
        HostsCase{"part_of_a_name_is_not_the_name", "127.0.0.7 cam.test.example camXtestX\n", "cam.test",
                  AddressFamily::Unspecified, {}},
        HostsCase{"nul_inside_the_address", bytes("127.0.0.7\0junk cam.test\n"), "cam.test",
                  AddressFamily::Unspecified, {}},
        HostsCase{"nul_and_garbage_lines_around", bytes("\x01\xff\0\n127.0.0.7 cam.test\n\xfe\xfe\n"),
                  "cam.test", AddressFamily::Unspecified, {kCam}},
        HostsCase{"long_line", "127.0.0.7 " + std::string(100000, 'a') + " cam.test\n", "cam.test",
                  AddressFamily::Unspecified, {kCam}},
        HostsCase{"empty_name_names_nothing", "127.0.0.7 cam.test\n", "", AddressFamily::Unspecified, {}},
        HostsCase{"name_with_a_blank_names_nothing", "127.0.0.7 cam test\n", "cam test", AddressFamily::Unspecified, {}},
        HostsCase{"name_with_a_hash_names_nothing", "127.0.0.7 cam#x\n", "cam#x", AddressFamily::Unspecified, {}}),
    lumora::test::CaseName{});

// A 5000-character name is found only when it is given whole. The same name missing its first
// character finds nothing, so a name never matches a part of a longer one.
TEST(HostsText, ALongNameMatchesWhole)
{
    const std::string name(5000, 'n');
    EXPECT_EQ(find("127.0.0.7 " + name + "\n", name).size(), 1u);
    EXPECT_TRUE(find("127.0.0.7 " + name + "\n", name.substr(1)).empty());
}

// The port in each result comes from the caller, for both the IPv4 and the IPv6 entry.
TEST(HostsText, EveryResultCarriesThePortAsked)
{
    const std::vector<NetAddress> found = find("127.0.0.7 a\n::1 a\n", "a", AddressFamily::Unspecified, 32100);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].port, 32100);
    EXPECT_EQ(found[1].port, 32100);
}

// ---- The file itself ----------------------------------------------------------------------------

class HostsFileOnDisk : public ::testing::Test {
protected:
    // mkstemp writes a unique name into m_path in place and creates the file. The descriptor is
    // closed at once because write reopens the file by its path.
    void SetUp() override
    {
        const int fd = mkstemp(m_path);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    // The file is removed after each test, whatever its content.
    void TearDown() override { unlink(m_path); }
    // Mode "wb" truncates the file, so each call replaces the whole content. A failed ASSERT here
    // leaves only this helper, not the test.
    void write(const std::string& text)
    {
        FILE* file = std::fopen(m_path, "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
        std::fclose(file);
    }

    // Must be a writable array because mkstemp rewrites the trailing XXXXXX. The 29-character
    // template and its NUL fit in 40 bytes.
    char m_path[40] = "/tmp/lumora-hosts-test-XXXXXX";
};

TEST_F(HostsFileOnDisk, FoundMissingAndEmptyAreTold)
{
    // out starts holding kOther, so equality with {kCam} shows that a lookup replaces the vector's
    // content instead of appending to it.
    std::vector<NetAddress> out{kOther};
    write("# test hosts\n127.0.0.7\tcam.test\n");
    EXPECT_EQ(lookupInHostsFile(m_path, "cam.test", AddressFamily::IPv4, 80, out), NetError::None);
    EXPECT_EQ(out, std::vector<NetAddress>{kCam});
    EXPECT_EQ(lookupInHostsFile(m_path, "gone.test", AddressFamily::IPv4, 80, out), NetError::NotFound);
    // A miss leaves the vector empty, not holding the previous answer.
    EXPECT_TRUE(out.empty());
    write("");
    EXPECT_EQ(lookupInHostsFile(m_path, "cam.test", AddressFamily::IPv4, 80, out), NetError::NotFound);
    // A missing file is reported as NotFound, the same as an empty file or an absent name.
    EXPECT_EQ(lookupInHostsFile("/nonexistent/hosts", "cam.test", AddressFamily::IPv4, 80, out), NetError::NotFound);
    // A null name is also NotFound rather than a crash or a different error.
    EXPECT_EQ(lookupInHostsFile(m_path, nullptr, AddressFamily::IPv4, 80, out), NetError::NotFound);
}

// A file longer than what is read keeps its whole lines within that much and never reads a name
// from a line cut short.
TEST_F(HostsFileOnDisk, AFileTooLongIsReadUpToItsLastWholeLine)
{
    // The first line is 21 bytes long.
    std::string text = "127.0.0.7 first.test\n";
    const std::string cutLine = "127.0.0.8 cut.test.longer\n";
    // After this fill the text is kMaxHostsFileBytes - 12 bytes long, and the newline makes it
    // kMaxHostsFileBytes - 11. The fill is a single comment line, so it names nothing.
    text.append(kMaxHostsFileBytes - text.size() - 12, '#');
    text.push_back('\n');
    // This line starts 11 bytes before the end of what is read: "127.0.0.8 c" is all that is read.
    text += cutLine + "127.0.0.9 after.test\n";
    ASSERT_EQ(text.size() - cutLine.size() - 21, kMaxHostsFileBytes - 11);
    write(text);
    std::vector<NetAddress> out;
    EXPECT_EQ(lookupInHostsFile(m_path, "first.test", AddressFamily::IPv4, 80, out), NetError::None);
    // "c" is exactly what the part of the cut line that is read would name. NotFound shows that a
    // partial last line is dropped instead of parsed.
    EXPECT_EQ(lookupInHostsFile(m_path, "c", AddressFamily::IPv4, 80, out), NetError::NotFound);
    // after.test lies wholly past the limit and is never seen.
    EXPECT_EQ(lookupInHostsFile(m_path, "after.test", AddressFamily::IPv4, 80, out), NetError::NotFound);
}

// ---- Lookups under the loopback guard -----------------------------------------------------------

// Under the guard a name is answered from the hosts file, never from the resolver: the names of a
// hosts file of the test's own resolve, in the file's order and of the family asked.
TEST(LoopbackGuardLookup, AnswersNamesFromTheHostsFile)
{
    // The guard is on before the lookups, so names are answered from the hosts file.
    forceLoopbackOnly();
    // withHostsText runs the lambda with this text as the hosts file. It returns an empty string
    // when it could, otherwise the reason it could not.
    const std::string why = lumora::test::withHostsText(
        "127.0.0.1 localhost\n# cameras\n127.0.0.7\tcam.lumora.test cam\n::1 cam.lumora.test\n", [] {
            LookupOptions names;
            names.numericOnly = false;
            std::vector<NetAddress> out;
            // The lookup ignores case in the name. Both the IPv4 and the IPv6 line naming it come
            // back, in file order.
            ASSERT_EQ(lookupAddresses("CAM.lumora.test", 80, names, out), NetError::None);
            ASSERT_EQ(out.size(), 2u);
            EXPECT_EQ(out[0], kCam);
            EXPECT_EQ(out[1], NetAddress::ipv6Loopback(80));
            names.family = AddressFamily::IPv6;
            // "cam" appears only on the IPv4 line, so an IPv6-only lookup finds nothing.
            ASSERT_EQ(lookupAddresses("cam", 80, names, out), NetError::NotFound);
            ASSERT_EQ(lookupAddresses("cam.lumora.test", 80, names, out), NetError::None);
            EXPECT_EQ(out, std::vector<NetAddress>{NetAddress::ipv6Loopback(80)});
            EXPECT_EQ(lookupAddresses("gone.lumora.test", 80, names, out), NetError::NotFound);
            // Numeric-only lookups stay numeric.
            LookupOptions numeric;
            // A default LookupOptions is not switched to names, so the hosts entry is not
            // consulted.
            EXPECT_NE(lookupAddresses("cam.lumora.test", 80, numeric, out), NetError::None);
        });
    // Without a hosts file of its own the test is skipped, not failed.
    if (!why.empty())
        GTEST_SKIP() << "no hosts file of the test's own: " << why;
}

} // namespace
