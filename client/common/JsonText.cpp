/*
 * Parses device or file JSON into a root object and reads whole numbers under a range check.
 * ParseJsonObject builds a jsoncpp CharReader with the caller's depth limit and turns every
 * failure, even a thrown one, into an empty optional. CheckedInteger finds the value's side of
 * [min, max] before any conversion, then takes, clamps or refuses it. Refusals and clamps go
 * through reportNumber to the function set by SetJsonNumberLog.
 */
#include "JsonText.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iterator>
#include <limits>
#include <memory>
#include <string>

std::string CompactJson(const Json::Value& value)
{
    return Json::FastWriter().write(value);
}

std::optional<Json::Value> ParseJsonObject(const char* text, std::size_t length, int maxDepth, TrailingText trailing)
{
    if (text == nullptr || length == 0)
        return std::nullopt;
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    // A text nested past stackLimit makes jsoncpp throw, and the catch below turns that into
    // nothing.
    builder["stackLimit"] = maxDepth;
    if (trailing == TrailingText::Refused)
        builder["failIfExtra"] = true;
    Json::Value root;
    std::string errors;
    try {
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        if (!reader->parse(text, text + length, &root, &errors))
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // A valid root that is not an object, such as "[1]", still gives nothing.
    if (!root.isObject())
        return std::nullopt;
    return root;
}

namespace {

std::atomic<JsonNumberLog> g_numberLog{nullptr};
std::atomic<unsigned long long> g_numberReports{0};

// The first 16 reports, then every 1024th, each with the running count.
void reportNumber(const char* name, const Json::Value& value, const char* outcome)
{
    const JsonNumberLog log = g_numberLog.load(std::memory_order_acquire);
    // The counter advances even with no log set, and before the thinning test: reports 1 to 16
    // print, then 1024, 2048 and so on, while report 17 is counted but skipped.
    const unsigned long long count = ++g_numberReports;
    if (log == nullptr || (count > 16 && count % 1024 != 0))
        return;
    std::string shown;
    if (value.isNumeric()) {
        char buffer[64];
        if (value.isInt64())
            std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(value.asInt64()));
        else if (value.isUInt64())
            std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(value.asUInt64()));
        else
            std::snprintf(buffer, sizeof buffer, "%.17g", value.asDouble());
        shown = buffer;
    } else {
        // Indexed by the value's jsoncpp type; an index past the table prints "value".
        static const char* const kTypes[] = {"null", "integer", "integer", "number", "text", "boolean", "array", "object"};
        const auto type = static_cast<std::size_t>(value.type());
        shown = type < std::size(kTypes) ? kTypes[type] : "value";
    }
    char line[256];
    // %.64s caps the name at 64 characters; a null name prints as empty, and snprintf cuts the
    // line at 256 bytes.
    std::snprintf(line, sizeof line, "number \"%.64s\" %s: %s (report %llu)", name != nullptr ? name : "", outcome,
                  shown.c_str(), count);
    log(line);
}

} // namespace

std::optional<long long> CheckedInteger(const Json::Value& value, long long min, long long max, OutOfRange mode,
                                        const char* name)
{
    // An inverted range is refused without a report.
    if (min > max)
        return std::nullopt;
    // Where a whole number lies relative to the range: -1 below, 0 within, 1 above.
    int side = 0;
    long long whole = 0;
    if (value.isBool() || !value.isNumeric()) {
        reportNumber(name, value, "refused (not a number)");
        return std::nullopt;
    }
    if (value.isInt64()) {
        whole = value.asInt64();
        side = whole < min ? -1 : whole > max ? 1 : 0;
    } else if (value.isUInt64()) {
        // Above every long long, so above max.
        side = 1;
    } else {
        const double d = value.asDouble();
        // NaN, infinities and fractions such as 2.5 are refused even in Clamp mode.
        if (!std::isfinite(d) || d != std::floor(d)) {
            reportNumber(name, value, "refused (not a whole number)");
            return std::nullopt;
        }
        // min and max as doubles may round outward; compare before converting.
        if (d < static_cast<double>(min))
            side = -1;
        else if (d > static_cast<double>(max))
            side = 1;
        else {
            const long double l = d;
            side = l < static_cast<long double>(min) ? -1 : l > static_cast<long double>(max) ? 1 : 0;
            // Only a double found within range by this finer comparison is converted to long long.
            if (side == 0)
                whole = static_cast<long long>(d);
        }
    }
    if (side == 0)
        return whole;
    if (mode == OutOfRange::Refuse) {
        reportNumber(name, value, "refused (out of range)");
        return std::nullopt;
    }
    reportNumber(name, value, "clamped (out of range)");
    // Clamping picks the end on the value's side: -5 with [0, 255] becomes 0, and 1e30 becomes
    // 255.
    return side < 0 ? min : max;
}

std::optional<int> CheckedMemberInt(const Json::Value& obj, const char* key, int min, int max, OutOfRange mode)
{
    if (!obj.isObject() || key == nullptr)
        return std::nullopt;
    const Json::Value* v = obj.find(key, key + std::char_traits<char>::length(key));
    if (v == nullptr)
        return std::nullopt;
    const std::optional<long long> n = CheckedInteger(*v, min, max, mode, key);
    if (!n)
        return std::nullopt;
    // The cast is exact, since the result already lies within the int bounds passed in.
    return static_cast<int>(*n);
}

std::optional<int> CheckedMemberInt(const Json::Value& obj, const char* key)
{
    return CheckedMemberInt(obj, key, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

void SetJsonNumberLog(JsonNumberLog log)
{
    // Restarting the count lets a newly set log see the first 16 reports in full; the release
    // store pairs with the acquire load in reportNumber.
    g_numberReports.store(0);
    g_numberLog.store(log, std::memory_order_release);
}
