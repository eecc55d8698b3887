/*
 * Writes the record-file, listing and paging requests as compact JSON and reads the device's
 * answers defensively. The readers share a few helpers. parseObject turns text into a root object
 * and swallows parser exceptions. refusedAnswer checks "ret". member walks nested objects and
 * yields a shared null value for anything absent, so a chain like member(member(root, "dir"), "l")
 * never throws. Numbers go through integerOf, which accepts the loose forms a device may send and
 * reads anything else as 0.
 */
#include "RecordFileRequest.h"

#include "JsonText.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace RecordFileRequest {

namespace {

bool parseObject(const std::string& text, Json::Value& root)
{
    if (text.empty())
        return false;
    Json::Reader reader;
    try {
        // Comments are not collected (the false argument), and a parse that yields an array or a
        // scalar counts as failure.
        return reader.parse(text, root, false) && root.isObject();
    } catch (const std::exception&) {
        return false;
    }
}

// A member of an object, or null when the value is not an object.
const Json::Value& member(const Json::Value& value, const char* name)
{
    // A single static null serves every missing member, so the returned reference stays valid
    // after the call.
    static const Json::Value null;
    if (!value.isObject())
        return null;
    const Json::Value* found = value.find(name, name + std::char_traits<char>::length(name));
    return found ? *found : null;
}

// An integer member the way the device may write it: an integer (clamped to 64 bits), a whole
// double within 64 bits, digits in a string (clamped likewise) or a boolean; 0 for anything else.
int64_t integerOf(const Json::Value& value, const char* name)
{
    if (value.isNull())
        return 0;
    if (value.isString())
        return std::strtoll(value.asCString(), nullptr, 10);
    if (value.isBool())
        return value.asBool() ? 1 : 0;
    const OutOfRange beyond = value.type() == Json::realValue ? OutOfRange::Refuse : OutOfRange::Clamp;
    return CheckedInteger(value, INT64_MIN, INT64_MAX, beyond, name).value_or(0);
}

// Leading decimal digits of a text (no sign, nothing else), as _wtoi reads a time field.
int digitsOf(const std::string& text)
{
    int n = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            break;
        n = n * 10 + (c - '0');
    }
    return n;
}

int secondsOf(const std::string& part)
{
    const std::string hours = part.substr(0, 2);
    const std::string minutes = part.size() > 2 ? part.substr(2, 2) : std::string();
    // Hours are the first two characters, minutes the next two and seconds the last two: "123045"
    // gives (12 × 60 + 30) × 60 + 45 = 45045.
    const std::string seconds = part.size() >= 2 ? part.substr(part.size() - 2) : part;
    return (digitsOf(hours) * 60 + digitsOf(minutes)) * 60 + digitsOf(seconds);
}

// A device that refuses a request answers {"ret": <nonzero>}.
bool refusedAnswer(const Json::Value& root)
{
    const Json::Value& ret = member(root, "ret");
    // A missing "ret" or a "ret" of 0 means not refused; a string "0" or false also reads as 0.
    return !ret.isNull() && integerOf(ret, "ret") != 0;
}

} // namespace

std::string Build(int op, const std::string& path, const std::string& uid, std::optional<uint64_t> seekUs,
                  const std::string& name)
{
    Json::Value v(Json::objectValue);
    v["op"] = op;
    v["p"] = path;
    v["sh"] = 0;
    v["si"] = 0;
    v["sl"] = 0;
    v["t"] = uid;
    // "stm" is written whenever a seek offset is given, whatever the op, while "n" is written only
    // for op 10.
    if (seekUs)
        v["stm"] = static_cast<Json::UInt64>(*seekUs);
    if (op == kDownload)
        v["n"] = name;
    return CompactJson(v);
}

uint64_t SeekMicroseconds(uint32_t seconds)
{
    return static_cast<uint64_t>(seconds) * 1000000u;
}

std::string ListRequest(const std::string& folder)
{
    Json::Value v(Json::objectValue);
    v["e"] = 240000;
    v["m"] = 1;
    v["p"] = folder;
    v["si"] = 0;
    v["st"] = 0;
    return CompactJson(v);
}

std::string PageRequest(const std::string& folder, int start, int count)
{
    Json::Value v(Json::objectValue);
    v["c"] = count;
    v["p"] = folder;
    v["s"] = start;
    return CompactJson(v);
}

std::optional<std::string> ParseRecordPath(const std::string& text)
{
    Json::Value root;
    if (!parseObject(text, root) || refusedAnswer(root) || !member(root, "Rec.Conf").isObject())
        return std::nullopt;
    const Json::Value& path = member(member(member(root, "Rec.Conf"), "DiskInfo"), "Path");
    return path.isString() ? path.asString() : std::string();
}

std::optional<int> ParseListCount(const std::string& text)
{
    Json::Value root;
    if (!parseObject(text, root) || refusedAnswer(root) || !member(root, "li").isObject())
        return std::nullopt;
    const int64_t n = integerOf(member(member(root, "li"), "n"), "n");
    // A count beyond the int range is clamped rather than truncated.
    return static_cast<int>(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
}

bool Accepted(int result, const std::string& text)
{
    if (result != 0)
        return false;
    Json::Value root;
    return !parseObject(text, root) || !refusedAnswer(root);
}

std::vector<PageEntry> ParsePage(const std::string& text, std::size_t maxEntries)
{
    std::vector<PageEntry> entries;
    Json::Value root;
    if (!parseObject(text, root) || refusedAnswer(root))
        return entries;
    const Json::Value& list = member(member(root, "dir"), "l");
    if (!list.isArray())
        return entries;
    // The reservation is bounded by maxEntries, so a huge list in the answer does not allocate
    // room for entries that will not be taken.
    entries.reserve(std::min<std::size_t>(list.size(), maxEntries));
    for (Json::ArrayIndex i = 0; i < list.size() && entries.size() < maxEntries; ++i) {
        const Json::Value& element = list[i];
        PageEntry entry;
        // An element that is not an object still becomes an entry, with an empty name and value 0,
        // and counts toward maxEntries.
        const Json::Value& name = member(element, "n");
        if (name.isString())
            entry.name = name.asString();
        // 32-bit arithmetic as the device's two halves were meant to be combined, wrapping
        // instead of overflowing.
        const uint32_t sh = static_cast<uint32_t>(integerOf(member(element, "sh"), "sh"));
        const uint32_t sl = static_cast<uint32_t>(integerOf(member(element, "sl"), "sl"));
        // Example: sh 1 and sl 44 give 300. With sh 16777216 the product wraps to 0, leaving only
        // sl.
        entry.value = static_cast<int32_t>(sh * 256u + sl);
        entries.push_back(std::move(entry));
    }
    return entries;
}

int RecordLength(const std::string& name)
{
    const std::size_t dash = name.find('-');
    // For "083000-090000.mp4" the start is 083000 and the end is the six characters after the
    // dash, 090000, giving 32400 − 30600 = 1800. A name that begins with "-" gives 0.
    if (dash == std::string::npos || dash == 0)
        return 0;
    const std::string start = name.substr(0, dash);
    const std::string end = name.substr(dash + 1, 6);
    return secondsOf(end) - secondsOf(start);
}

} // namespace RecordFileRequest
