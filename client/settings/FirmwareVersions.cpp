#include "FirmwareVersions.h"

#include "JsonText.h"

#include <array>
#include <cctype>
#include <climits>
#include <tuple>

namespace {

constexpr int kMaxDocumentDepth = 32;

// The leading decimal integer of text as atoi reads it (blanks, a sign, digits), saturated at
// the int range; 0 when there is none. pos moves past what was read.
int leadingInt(const std::string& text, size_t& pos, bool* found = nullptr)
{
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    long long value = 0;
    bool any = false;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        any = true;
        if (value <= INT_MAX)
            value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    if (found)
        *found = any;
    if (value > INT_MAX)
        value = negative ? static_cast<long long>(INT_MAX) + 1 : INT_MAX;
    return static_cast<int>(negative ? -value : value);
}

// Up to N dot-separated numbers after any leading letters ("V2.1.0.x" reads as 2.1.0); reading
// stops at the first part that is not a number, and the numbers not read stay 0. Nothing when not
// even the first number can be read: such a version is never compared.
template <size_t N> std::optional<std::array<int, N>> dottedNumbers(const std::string& text)
{
    std::array<int, N> numbers{};
    size_t pos = 0;
    while (pos < text.size() && std::isalpha(static_cast<unsigned char>(text[pos])))
        ++pos;
    for (size_t i = 0; i < N; ++i) {
        bool found = false;
        const int value = leadingInt(text, pos, &found);
        if (!found) {
            if (i == 0)
                return std::nullopt;
            break;
        }
        numbers[i] = value;
        if (pos >= text.size() || text[pos] != '.')
            break;
        ++pos;
    }
    return numbers;
}

// The leading number of a part version after any leading letters; nothing when there is none.
std::optional<int> leadingNumber(const std::string& text)
{
    const auto numbers = dottedNumbers<1>(text);
    return numbers ? std::optional<int>((*numbers)[0]) : std::nullopt;
}

std::optional<std::string> versionText(const std::optional<Json::Value>& part)
{
    if (!part)
        return std::nullopt;
    const Json::Value& version = part->get("Version", Json::Value());
    if (!version.isString())
        return std::nullopt;
    return version.asString();
}

Json::Value copied(const Json::Value& element, const char* key)
{
    return element.get(key, Json::Value());
}

} // namespace

std::optional<Json::Value> ParseVersionDocument(const std::string& bytes)
{
    const std::optional<Json::Value> root = ParseJsonObject(bytes.data(), bytes.size(), kMaxDocumentDepth, TrailingText::Refused);
    if (!root)
        return std::nullopt;
    const Json::Value& direct = root->get("Direct", Json::Value());
    if (!direct.isArray() || direct.empty() || !direct[0u].isObject())
        return std::nullopt;
    return direct[0u];
}

FirmwareVerdict CompareVersions(const std::string& deviceVersion, const PublishedFirmware& published)
{
    // Against a device version that cannot be read nothing is newer or older.
    const auto device = dottedNumbers<5>(deviceVersion);
    if (!device)
        return FirmwareVerdict::DeviceUnknown;
    const std::array<int, 5>& d = *device;
    if (const auto custom = versionText(published.custom)) {
        if (const auto number = leadingNumber(*custom); number && *number > d[0])
            return FirmwareVerdict::Newer;
    }
    if (const auto vendor = versionText(published.vendor)) {
        if (const auto number = leadingNumber(*vendor); number && *number > d[1])
            return FirmwareVerdict::Newer;
    }
    if (const auto system = versionText(published.system)) {
        const auto x = dottedNumbers<3>(*system);
        if (x && std::tie((*x)[0], (*x)[1], (*x)[2]) > std::tie(d[2], d[3], d[4]))
            return FirmwareVerdict::Newer;
    }
    return FirmwareVerdict::NotNewer;
}

Json::Value UpgradeBody(const PublishedFirmware& published)
{
    Json::Value body(Json::objectValue);
    if (published.custom) {
        Json::Value& info = body["UpgradeCustomInfo"];
        info["version"] = copied(*published.custom, "Version");
        info["customcheck"] = copied(*published.custom, "CustomCheck");
    }
    if (published.vendor) {
        Json::Value& info = body["UpgradeVendorInfo"];
        info["version"] = copied(*published.vendor, "Version");
        info["vendorcheck"] = copied(*published.vendor, "VendorCheck");
    }
    if (published.system) {
        Json::Value& info = body["UpgradeSystemInfo"];
        info["version"] = copied(*published.system, "Version");
        info["systemcheck"] = copied(*published.system, "SystemCheck");
        info["usrcheck"] = copied(*published.system, "UsrCheck");
        info["webcheck"] = copied(*published.system, "WebCheck");
    }
    return body;
}

std::string VersionDocumentAddress(const std::string& prefix, const std::string& type)
{
    return prefix + type + "msg.json";
}
