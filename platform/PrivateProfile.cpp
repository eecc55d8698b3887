/*
 * Reads and rewrites profile text held as a vector of lines. readLines or linesOf split the text,
 * and sectionOf, keyOf and isComment classify each line. findSection and findKey then locate the
 * first matching section body and key line, and writeLines puts the whole vector back through a
 * temporary file. Each public call reads the file afresh, so nothing carries over between calls,
 * and a write edits the line vector in place, leaving every other line, comments included, as it
 * was. ProfileTable instead parses a text once into a map keyed by the lower-cased section, a
 * newline and the lower-cased key.
 */
#include "PrivateProfile.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

namespace platform {
namespace {

// Strips spaces, tabs, CR and LF from both ends; an empty or all-blank text gives an empty string,
// e.g. "  a b \t" gives "a b".
std::string trim(const std::string& text)
{
    const char* blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Folds only ASCII A to Z, so bytes above 127 (UTF-8 letters) must match exactly; names of
// different lengths fail at once.
bool sameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; };
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Drops one trailing CR per line, so CRLF and LF files read alike; a last line without a line end
// is still kept by getline.
std::vector<std::string> linesOf(std::istream& in)
{
    std::vector<std::string> lines;
    std::string line;
    // Only the start of the first line may carry byte-order marks.
    bool first = true;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // Every byte-order mark before the text: an editor that adds one to a file that has one
        // leaves two, and a mark left in the line would hide the first section.
        while (first && line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            line.erase(0, 3);
        }
        first = false;
        lines.push_back(std::move(line));
    }
    return lines;
}

// The file as lines without their line ends; nullopt when it cannot be opened.
std::optional<std::vector<std::string>> readLines(const std::string& path)
{
    // Binary mode keeps the CR bytes, which linesOf strips itself.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return linesOf(in);
}

// The same ASCII-only folding as sameName, so ProfileTable keys match the way the file lookups
// compare.
std::string lowered(const std::string& name)
{
    std::string out = name;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + ('a' - 'A'));
        }
    }
    return out;
}

// Writes every line with CRLF to path plus ".tmp", then renames it over path, so the old file
// stays whole until the new one is complete; on a failed write or rename the temporary is removed
// and false returned.
bool writeLines(const std::vector<std::string>& lines, const std::string& path)
{
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            return false;
        }
        for (const auto& line : lines) {
            out << line << "\r\n";
        }
        out.flush();
        // The check after flush catches a write that failed partway, e.g. on a full disk.
        if (!out) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    // The inner block has closed the stream, so the temporary is complete before the rename.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// "[name]" gives name; other lines give nullopt.
std::optional<std::string> sectionOf(const std::string& line)
{
    // Text after the first ']' is ignored and the name is trimmed, so "[ net ] ; x" gives "net";
    // "[]" gives an empty name and "[net" gives nullopt.
    const std::string text = trim(line);
    if (text.size() < 2 || text.front() != '[') {
        return std::nullopt;
    }
    const auto close = text.find(']');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    return trim(text.substr(1, close - 1));
}

// Blank lines count as comments too, so keyOf passes over them.
bool isComment(const std::string& line)
{
    const std::string text = trim(line);
    return text.empty() || text.front() == ';';
}

struct KeyLine {
    std::string key;
    std::string value;
};

// Splits at the first '=', so a value may hold '=' itself: "a = b=c" gives key "a" and value
// "b=c"; a line without '=' is no key.
std::optional<KeyLine> keyOf(const std::string& line)
{
    if (isComment(line) || sectionOf(line)) {
        return std::nullopt;
    }
    const auto equals = line.find('=');
    if (equals == std::string::npos) {
        return std::nullopt;
    }
    return KeyLine{trim(line.substr(0, equals)), trim(line.substr(equals + 1))};
}

// Line range [begin, end) of the first matching section's body; begin is the header line.
struct SectionRange {
    // Index of the section header line; end is the next header's index, or lines.size() when the
    // section runs to the end of the file.
    size_t header;
    size_t end;
};

// Only the first header matching case-insensitively is found, so the keys of a later section of
// the same name are never read or written.
std::optional<SectionRange> findSection(const std::vector<std::string>& lines, const std::string& section)
{
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto name = sectionOf(lines[i]);
        if (name && sameName(*name, section)) {
            size_t end = i + 1;
            while (end < lines.size() && !sectionOf(lines[end])) {
                ++end;
            }
            return SectionRange{i, end};
        }
    }
    return std::nullopt;
}

// Scans only the section's body, taking the first line whose key matches; comments, blank lines
// and lines without '=' are skipped.
std::optional<size_t> findKey(const std::vector<std::string>& lines, const SectionRange& range, const std::string& key)
{
    for (size_t i = range.header + 1; i < range.end; ++i) {
        const auto entry = keyOf(lines[i]);
        if (entry && sameName(entry->key, key)) {
            return i;
        }
    }
    return std::nullopt;
}

// Removes one matching pair of double or single quotes around the whole value, e.g. 'a b' gives a
// b with its inner blank kept; a lone or mismatched quote stays.
std::string unquote(const std::string& value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// Shared by both readers: nullopt for a missing file, section or key, so each caller applies its
// own default.
std::optional<std::string> lookup(const std::string& section, const std::string& key, const std::string& path)
{
    const auto lines = readLines(path);
    if (!lines) {
        return std::nullopt;
    }
    const auto range = findSection(*lines, section);
    if (!range) {
        return std::nullopt;
    }
    const auto at = findKey(*lines, *range, key);
    if (!at) {
        return std::nullopt;
    }
    return unquote(keyOf((*lines)[*at])->value);
}

} // namespace

std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue, const std::string& path)
{
    auto value = lookup(section, key, path);
    // A found value is returned as is, while the default is trimmed like a value read from the
    // file.
    return value ? *value : trim(defaultValue);
}

int GetPrivateProfileInt(const std::string& section, const std::string& key, int defaultValue,
                         const std::string& path)
{
    const auto value = lookup(section, key, path);
    if (!value) {
        return defaultValue;
    }
    // Example: "-12abc" gives -12, "abc" or an empty value gives 0, since parsing stops at the
    // first non-digit.
    size_t i = 0;
    bool negative = false;
    if (i < value->size() && ((*value)[i] == '-' || (*value)[i] == '+')) {
        negative = (*value)[i] == '-';
        ++i;
    }
    long long number = 0;
    for (; i < value->size() && (*value)[i] >= '0' && (*value)[i] <= '9'; ++i) {
        number = number * 10 + ((*value)[i] - '0');
        // Clamping at 2^32-1 keeps number * 10 from overflowing long long on a long run of digits.
        if (number > 0xFFFFFFFFLL) {
            number = 0xFFFFFFFFLL;  // clamp; the result wraps into an int as the system's does
        }
    }
    // Example: "4294967295" and "-1" both give -1 here, and "3000000000" gives -1294967296.
    return static_cast<int>(static_cast<unsigned int>(negative ? -number : number));
}

bool WritePrivateProfileString(const std::string& section, const std::string& key,
                               const std::string& value, const std::string& path)
{
    // A missing or unreadable file starts as no lines, so the write creates it.
    std::vector<std::string> lines = readLines(path).value_or(std::vector<std::string>{});
    const std::string line = trim(key) + "=" + value;
    const auto range = findSection(lines, section);
    if (!range) {
        // A blank line is put between non-blank text and the new section; a file already ending in
        // a blank line gets none.
        if (!lines.empty() && !trim(lines.back()).empty()) {
            lines.emplace_back();
        }
        lines.push_back("[" + section + "]");
        lines.push_back(line);
        return writeLines(lines, path);
    }
    if (const auto at = findKey(lines, *range, key)) {
        // The key keeps its spelling and case from the file; only the part after '=' changes.
        lines[*at] = keyOf(lines[*at])->key + "=" + value;
        return writeLines(lines, path);
    }
    // After the section's last non-blank line.
    size_t insertAt = range->end;
    // Steps back over blank lines at the section's end, so the key follows the last entry and the
    // blank line before the next header stays; in an empty section it goes right after the header.
    while (insertAt > range->header + 1 && trim(lines[insertAt - 1]).empty()) {
        --insertAt;
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), line);
    return writeLines(lines, path);
}

// A missing file, section or key leaves nothing to remove and counts as success without writing.
bool DeletePrivateProfileKey(const std::string& section, const std::string& key, const std::string& path)
{
    auto lines = readLines(path);
    if (!lines) {
        return true;
    }
    const auto range = findSection(*lines, section);
    if (!range) {
        return true;
    }
    const auto at = findKey(*lines, *range, key);
    if (!at) {
        return true;
    }
    lines->erase(lines->begin() + static_cast<std::ptrdiff_t>(*at));
    return writeLines(*lines, path);
}

// Every header is listed, a repeated name too, though the lookups see only the first.
std::vector<std::string> GetPrivateProfileSectionNames(const std::string& path)
{
    std::vector<std::string> names;
    const auto lines = readLines(path);
    if (!lines) {
        return names;
    }
    for (const auto& line : *lines) {
        if (auto name = sectionOf(line)) {
            names.push_back(*name);
        }
    }
    return names;
}

ProfileTable ProfileTable::FromText(std::string_view text)
{
    std::istringstream in{std::string(text)};
    const std::vector<std::string> lines = linesOf(in);
    ProfileTable table;
    // Only the first section of a name counts, and in it the first key of a name.
    std::unordered_map<std::string, bool> seen;
    bool taking = false;
    std::string prefix;
    for (const std::string& line : lines) {
        if (const auto name = sectionOf(line)) {
            prefix = lowered(*name) + '\n';
            // emplace fails for a repeated section name, which stops taking until the next header,
            // so a duplicate section is skipped as findSection would skip it.
            taking = seen.emplace(prefix, true).second;
            continue;
        }
        // Lines before the first header belong to no section, since taking starts false.
        if (!taking) {
            continue;
        }
        if (const auto entry = keyOf(line)) {
            // emplace keeps the first value of a repeated key, as findKey does.
            table.m_values.emplace(prefix + lowered(entry->key), unquote(entry->value));
        }
    }
    return table;
}

std::optional<std::string> ProfileTable::value(const std::string& section, const std::string& key) const
{
    // Names read from a line never hold a newline, so the separator keeps section and key from
    // running together.
    const auto found = m_values.find(lowered(section) + '\n' + lowered(key));
    if (found == m_values.end()) {
        return std::nullopt;
    }
    return found->second;
}

} // namespace platform
