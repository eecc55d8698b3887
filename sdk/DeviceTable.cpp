/*
 * Implements the device table's look-ups: each takes m_lock, finds the entry by UID in the map,
 * and either hands it to a function or reads its session's link. withSlot and requestLinkId are
 * built on withDevice, so they take the same lock once. liveSession walks the session, parser,
 * link and handle chain under the lock.
 */
#include "DeviceTable.h"

#include "NetProImple.h"
#include "NetRWrite.h"

// Here, where the session's type is whole.
DeviceEntry::DeviceEntry() = default;
DeviceEntry::~DeviceEntry() = default;

bool DeviceTable::withDevice(const std::string& uid, const std::function<void(DeviceEntry&)>& fn)
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_devices.find(uid);
    if (it == m_devices.end())
        return false;
    fn(*it->second);
    return true;
}

bool DeviceTable::withSlot(const std::string& uid, int slot, const std::function<void(StreamSlot&)>& fn)
{
    if (slot < 0 || slot >= kStreamSlots)
        return false;
    // The slot check runs before the lock, so a slot outside the range never takes it; slot 8, for
    // example, returns false at once.
    return withDevice(uid, [&](DeviceEntry& entry) { fn(entry.slots[static_cast<size_t>(slot)]); });
}

std::pair<DeviceEntry*, bool> DeviceTable::add(const std::string& uid, std::unique_ptr<DeviceEntry> created,
                                               const std::function<void(DeviceEntry&)>& existing)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // try_emplace puts in a null placeholder only when the UID is new, so one look-up decides both
    // cases. When the UID is already there, `created` is never moved and is freed as the function
    // returns.
    auto [it, added] = m_devices.try_emplace(uid, nullptr);
    if (added)
        it->second = std::move(created);
    else
        existing(*it->second);
    return {it->second.get(), added};
}

void DeviceTable::forEach(const std::function<void(const std::string&, DeviceEntry&)>& fn)
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto& [uid, entry] : m_devices)
        fn(uid, *entry);
}

void DeviceTable::clear(const std::function<void(DeviceEntry&)>& fn)
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto& [uid, entry] : m_devices)
        fn(*entry);
    // The functions all run before the map empties, so each still finds its entry in place. The
    // entries are then destroyed while the lock is still held.
    m_devices.clear();
}

NetProImple* DeviceTable::liveSession(const std::string& uid)
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_devices.find(uid);
    if (it == m_devices.end() || !it->second->session)
        return nullptr;
    NetProImple* session = it->second->session.get();
    NetProParse* parser = session->parser();
    // A negative handle counts as a link that is down. A missing parser or link, or an unconnected
    // one, gives null, just as an unknown UID does.
    if (parser == nullptr || parser->link() == nullptr || parser->link()->handle() < 0)
        return nullptr;
    return session;
}

int DeviceTable::requestLinkId(const std::string& uid)
{
    // Stays 0 when withDevice finds no entry, or when the session, parser or link is missing.
    int link = 0;
    withDevice(uid, [&](DeviceEntry& entry) {
        if (entry.session && entry.session->parser() && entry.session->parser()->link())
            link = entry.session->parser()->link()->requestLinkId();
    });
    return link;
}
