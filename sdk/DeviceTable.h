// The SDK's device table: one DeviceEntry per UID logged in since the instance was made, and the
// look-ups a request makes to find a device's session and its link. Used from any thread: the
// application's calls, the reply poll, the picture poll, the reconnect scan, the stream workers
// and the teardown.
//
// Lock: m_lock guards the map, the entries' fields that are not atomic and their stream slots;
// withDevice, withSlot, add, forEach and clear run their function under it. Under it only the
// locks inside a slot's channel and recorder are taken (a slot's set-up and release), never one of
// the instance's own and never an application callback; a running recording is taken from its
// slot under it and finished outside it (its channel may be writing to a folder that does not
// answer). Entries are never removed while the table lives (clear is the teardown's), so a pointer
// to an entry or its session stays valid once the lock is let go.
#pragma once

#include "DeviceEntry.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

class NetProImple;

class DeviceTable {
public:
    DeviceTable() = default;
    DeviceTable(const DeviceTable&) = delete;
    DeviceTable& operator=(const DeviceTable&) = delete;

    // Runs fn on the device entry under the lock; false for an unknown uid.
    bool withDevice(const std::string& uid, const std::function<void(DeviceEntry&)>& fn);
    // Runs fn on slot `slot` of the device under the lock; false for an unknown uid or a slot
    // outside 0..7.
    bool withSlot(const std::string& uid, int slot, const std::function<void(StreamSlot&)>& fn);
    // Puts `created` in under `uid` unless the UID has an entry already; then runs `existing` on
    // the entry found instead. Returns the device's entry and whether `created` went in.
    std::pair<DeviceEntry*, bool> add(const std::string& uid, std::unique_ptr<DeviceEntry> created,
                                      const std::function<void(DeviceEntry&)>& existing);
    // Runs fn on every entry under the lock, in UID order.
    void forEach(const std::function<void(const std::string&, DeviceEntry&)>& fn);
    // Runs fn on every entry, then empties the table, under one hold of the lock (teardown).
    void clear(const std::function<void(DeviceEntry&)>& fn);

    // The device's session when its link is up, else null.
    NetProImple* liveSession(const std::string& uid);
    // The link number the device's requests sent now carry (NetRWrite::requestLinkId); 0 when the
    // device or its link is unknown.
    int requestLinkId(const std::string& uid);

private:
    std::map<std::string, std::unique_ptr<DeviceEntry>> m_devices; // under m_lock
    std::mutex m_lock;
};
