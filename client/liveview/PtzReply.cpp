/*
 * Reads the device's PTZ and camera answers. Each parser accepts only a JSON object no deeper than
 * the depth limit, looks for one expected top-level member, and gives nothing when that member is
 * missing or not an object.
 */
#include "PtzReply.h"

#include "JsonText.h"

namespace {

constexpr int kMaxReplyDepth = 64; // replies are three levels deep; deeper nesting is refused

std::optional<Json::Value> parseObject(const char* text, std::size_t length)
{
    return ParseJsonObject(text, length, kMaxReplyDepth);
}

} // namespace

std::optional<PresetListReply> ParsePresetListReply(const char* text, std::size_t length)
{
    const std::optional<Json::Value> root = parseObject(text, length);
    if (!root || !(*root)["PrePointList.info"].isObject())
        return std::nullopt;
    const Json::Value& list = (*root)["PrePointList.info"];
    PresetListReply reply;
    if (const std::optional<int> count = CheckedMemberInt(list, "PointsCount"))
        reply.pointsCount = *count;
    const Json::Value& points = list["Points"];
    if (!points.isArray())
        return reply;
    // Index i is kept below 2^31 so the cast to int stays in range. The index counts every array
    // element, skipped ones too: for Points [5, {"PtzPreBit.info":{"BitID":3}}] the one entry has
    // bitId 3, index 1 and an empty desc.
    for (Json::ArrayIndex i = 0; i < points.size() && i < 0x7fffffff; ++i) {
        const Json::Value& point = points[i];
        if (!point.isObject() || !point["PtzPreBit.info"].isObject())
            continue;
        const Json::Value& bit = point["PtzPreBit.info"];
        const std::optional<int> bitId = CheckedMemberInt(bit, "BitID");
        if (!bitId)
            continue;
        PresetPoint entry;
        entry.bitId = *bitId;
        entry.desc = bit["Desc"].isString() ? bit["Desc"].asString() : std::string();
        entry.index = static_cast<int>(i);
        reply.points.push_back(std::move(entry));
    }
    return reply;
}

std::optional<Json::Value> ParseColourReply(const char* text, std::size_t length)
{
    const std::optional<Json::Value> root = parseObject(text, length);
    if (!root || !(*root)["CamCfg.info"].isObject())
        return std::nullopt;
    return (*root)["CamCfg.info"];
}

std::optional<int> ParsePresetAddReply(const char* text, std::size_t length)
{
    const std::optional<Json::Value> root = parseObject(text, length);
    if (!root || !(*root)["PtzPreBit.info"].isObject())
        return std::nullopt;
    // Gives nothing when the member or a usable BitID is missing; the dialog then keeps the id it
    // sent.
    return CheckedMemberInt((*root)["PtzPreBit.info"], "BitID");
}
