/*
 * Pulls the absolute folder paths out of three kinds of Linux share files, each given as raw text:
 * a Samba user-share file, a Samba configuration and an NFS exports table. Each public reader
 * first splits the text with lines(), which can join backslash-continued lines, then runs its own
 * per-line parse using the trimming, case-insensitive comparison and "key = value" helpers. The
 * helpers keep no state between calls. A line that does not parse is skipped, so a damaged file
 * still yields its good entries.
 */
#include "FileTreeShares.h"

#include <cctype>

namespace filetreeshares {

namespace {

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// The lines of a file, each without its end ("\n" or "\r\n"); with joinContinued, a line that
// ends in a backslash is joined to the next (the backslash dropped).
std::vector<std::string> lines(std::string_view file, bool joinContinued)
{
    std::vector<std::string> out;
    std::string current;
    bool continued = false;
    while (!file.empty()) {
        const std::size_t end = file.find('\n');
        std::string_view line = file.substr(0, end);
        // A last line without '\n' is taken whole, so "a\nb" gives "a" and "b"; text ending in
        // '\n' adds no empty line after it.
        file.remove_prefix(end == std::string_view::npos ? file.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!continued)
            current.clear();
        current.append(line);
        // Only the joined text so far is tested, so "a\\\r\nb\n" gives "ab": the '\r' goes first,
        // then the backslash.
        continued = joinContinued && !current.empty() && current.back() == '\\';
        if (continued) {
            current.pop_back();
            continue;
        }
        out.push_back(current);
    }
    // A file that ends on a continued line still hands back the part collected so far.
    if (continued)
        out.push_back(current);
    return out;
}

bool sameWord(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// "key = value": the key and the value, both trimmed; false for a line without '='.
bool keyValue(std::string_view line, std::string_view& key, std::string_view& value)
{
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return false;
    key = trimmed(line.substr(0, equals));
    value = trimmed(line.substr(equals + 1));
    return true;
}

std::string_view unquoted(std::string_view value)
{
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return value;
}

}  // namespace

std::string UsersharePath(std::string_view file)
{
    for (const std::string& line : lines(file, false)) {
        std::string_view key;
        std::string_view value;
        // The key must be exactly "path" (case-sensitive) while the value is trimmed, so "path =
        // /x" and "path=/x" both give "/x".
        if (keyValue(line, key, value) && key == "path")
            return std::string(value);
    }
    return {};
}

std::vector<std::string> SmbConfPaths(std::string_view file)
{
    std::vector<std::string> paths;
    bool global = false;
    for (const std::string& whole : lines(file, true)) {
        const std::string_view line = trimmed(whole);
        if (line.empty() || line.front() == '#' || line.front() == ';')
            continue;
        // A header without ']' ends [global] too, and "[ Global ]" counts as global because it is
        // trimmed and compared case-insensitively; keys before any header are taken as share keys.
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            global = close != std::string_view::npos && sameWord(trimmed(line.substr(1, close - 1)), "global");
            continue;
        }
        std::string_view key;
        std::string_view value;
        if (global || !keyValue(line, key, value) || !(sameWord(key, "path") || sameWord(key, "directory")))
            continue;
        // The value is unquoted before it is trimmed, so spaces inside quotes are dropped as well.
        value = trimmed(unquoted(value));
        if (!value.empty() && value.front() == '/' && value.find('%') == std::string_view::npos)
            paths.emplace_back(value);
    }
    return paths;
}

std::vector<std::string> ExportsPaths(std::string_view file)
{
    std::vector<std::string> paths;
    for (const std::string& whole : lines(file, true)) {
        const std::string_view line = trimmed(whole);
        if (line.empty() || line.front() == '#')
            continue;
        std::string path;
        std::size_t i = 0;
        // Quoted, the field runs to the closing quote or the line's end; unquoted, it runs to the
        // first blank.
        const bool quoted = line.front() == '"';
        if (quoted)
            i = 1;
        for (; i < line.size(); ++i) {
            const char c = line[i];
            if (quoted ? c == '"' : std::isspace(static_cast<unsigned char>(c)) != 0)
                break;
            // "\040" and the like: a byte in three octal digits.
            if (c == '\\' && i + 3 < line.size() && line[i + 1] >= '0' && line[i + 1] <= '3' && line[i + 2] >= '0' &&
                line[i + 2] <= '7' && line[i + 3] >= '0' && line[i + 3] <= '7') {
                // The first digit is limited to 0-3 so the byte stays within 255: "\040" gives
                // 0*64 + 4*8 + 0 = 32, a space.
                path.push_back(static_cast<char>((line[i + 1] - '0') * 64 + (line[i + 2] - '0') * 8 + (line[i + 3] - '0')));
                i += 3;
                continue;
            }
            path.push_back(c);
        }
        // Only an absolute path is kept, so a line whose first field does not begin with '/'
        // yields nothing.
        if (!path.empty() && path.front() == '/')
            paths.push_back(path);
    }
    return paths;
}

}  // namespace filetreeshares
