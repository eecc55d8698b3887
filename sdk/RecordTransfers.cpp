/*
 * Parses page-listing replies into a per-device map from device path to file size, and answers
 * size lookups under one lock. The stall sweep copies each device's slot-0 decoder out of the
 * table callback, then checks those decoders with one tick.
 */
#include "RecordTransfers.h"

#include "DeviceTable.h"
#include "VideoDecoderImple.h"

#include <json/json.h>

#include <memory>
#include <vector>

void RecordTransfers::rememberListing(const std::string& uid, const std::string& folder, const std::string& replyText)
{
    Json::Value root;
    Json::Reader reader;
    // A reply that is malformed or lacks a `dir.l` array is ignored, and the sizes from earlier
    // listings stay.
    if (!reader.parse(replyText, root) || !root.isObject() || !root["dir"].isObject() || !root["dir"]["l"].isArray())
        return;
    const Json::Value& list = root["dir"]["l"];
    std::lock_guard<std::mutex> lock(m_lock);
    auto& sizes = m_listedSizes[uid];
    // A bound on what a device can make us keep: the oldest listings go first.
    constexpr std::size_t kMaxRemembered = 20000;
    // `list.size()` counts skipped entries too. For example, with 19990 remembered and 20 listed,
    // 20010 exceeds 20000, so the device's whole map is cleared before this listing is added.
    if (sizes.size() + list.size() > kMaxRemembered)
        sizes.clear();
    for (const Json::Value& entry : list) {
        if (!entry.isObject() || !entry["n"].isString())
            continue;
        const Json::Value& sh = entry["sh"];
        const Json::Value& sl = entry["sl"];
        // An entry with a non-integral or negative part is skipped; an unsigned value too large
        // for int64 passes.
        if (!sh.isIntegral() || !sl.isIntegral() || (sh.isInt64() && sh.asInt64() < 0) || (sl.isInt64() && sl.asInt64() < 0))
            continue;
        // The size travels as sh * 256 + sl.
        const uint64_t high = sh.asLargestUInt();
        const uint64_t low = sl.asLargestUInt();
        // Rejects values where high * 256 + low would overflow. For example, sh = 1 and sl = 44
        // give a size of 300.
        if (high > (UINT64_MAX - low) / 256)
            continue;
        // The key must match the `devicePath` later given to `listedSize` exactly, and a later
        // listing of the same path overwrites the earlier size.
        sizes[folder + "/" + entry["n"].asString()] = high * 256 + low;
    }
}

uint64_t RecordTransfers::listedSize(const std::string& uid, const std::string& devicePath)
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto device = m_listedSizes.find(uid);
    if (device == m_listedSizes.end())
        return 0;
    auto it = device->second.find(devicePath);
    // An unknown device and an unknown path both answer 0.
    return it == device->second.end() ? 0 : it->second;
}

void RecordTransfers::checkStalls(DeviceTable& devices, const std::function<uint32_t()>& clock, uint32_t stallMs)
{
    // Every record channel: a download may stall, and a stopped transfer may never end.
    std::vector<std::shared_ptr<VideoDecoderImple>> channels;
    // The shared_ptr copies keep the decoders alive after the table's lock is let go.
    devices.forEach([&](const std::string&, DeviceEntry& entry) {
        if (entry.slots[0].decoder)
            channels.push_back(entry.slots[0].decoder);
    });
    const uint32_t tick = clock();
    for (auto& channel : channels)
        channel->CheckDownloadStall(tick, stallMs);
}
