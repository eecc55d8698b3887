// What the SDK keeps for the transfers of device recordings: the file sizes the page listings
// gave (a download is complete when it reaches its file's listed size), and the sweep that ends
// the downloads that have stalled. Used from the reply workers (listing replies), the application's
// calls (a download's start looks its size up) and the reply poll (the sweep, once a pass).
//
// Lock: m_lock guards the listed sizes; it is a leaf. The sweep holds none of its own: it takes
// the device table's lock to gather the record channels, then lets it go before it looks at them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

class DeviceTable;

class RecordTransfers {
public:
    // Remembers the sizes a page listing of `folder` gave (the reply's text).
    void rememberListing(const std::string& uid, const std::string& folder, const std::string& replyText);
    // The size a page listing gave for the device path (0 when none did).
    uint64_t listedSize(const std::string& uid, const std::string& devicePath);

    // Downloads (the slot-0 channel of every device) that have written nothing for `stallMs` by
    // now on `clock` end as failed; a stopped transfer that never ended ends too.
    static void checkStalls(DeviceTable& devices, const std::function<uint32_t()>& clock, uint32_t stallMs);

private:
    std::mutex m_lock;
    // Per device: file sizes by device path.
    std::map<std::string, std::map<std::string, uint64_t>> m_listedSizes; // under m_lock
};
