// The requests that wait for their reply, for every device: per 16-bit reply code, a queue of
// (send tick, callback) in sending order. One lock guards all of it (the queues, the owed
// replies, the counters and the serial); no callback runs under it: the methods hand callbacks
// back to the caller, which runs them after the lock is let go.
//
// The wire carries no request number, so replies are matched by order: a device answers the
// requests of one code in the order they were sent. A request that timed out still owes a reply;
// its time-out tick stays in `late` so that this reply, when it comes, is dropped instead of
// being taken for the answer to the next request of that code. An owed reply not seen within
// the late window is given up. A request that times out after an owed reply was dropped in its
// place owes none itself: a device that ignored one request and answers the later ones at once
// would otherwise lose every answer to a caller that asks again after each time-out.
//
// Three reply codes keep their own rules (see DeviceCommands.h): the login's entry is shared by
// logins and reconnects of one link; the user-data entry keeps the newest callback for every push
// and never times out; an upgrade's entry takes every progress report until the upgrade ends, and a
// new upgrade's entry replaces it.
#pragma once

#include "LumoraTypes.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class PendingReplies {
public:
    // How long after a request's time-out its late reply is still expected (and dropped).
    static constexpr uint32_t kLateReplyWindowMs = 6000;

    // `clock`: milliseconds, wrapping at 2^32.
    explicit PendingReplies(std::function<uint32_t()> clock);
    PendingReplies(const PendingReplies&) = delete;
    PendingReplies& operator=(const PendingReplies&) = delete;

    // A device's link was made: it owes nothing for the requests of an earlier one, and the login
    // `loginCallback` waits for its reply on link `link` unless a login waits already. Makes the
    // device's table, which every other registration needs.
    void beginLink(const std::string& uid, DeviceResultCallback loginCallback, int link);
    // Records a reply handler under `code` for a request sent on link `link` (0 when not known);
    // false when the device has no table. `serial`, when given, receives the entry's serial for
    // withdraw.
    bool add(const std::string& uid, uint16_t code, DeviceResultCallback cb, int link, uint64_t* serial = nullptr);
    // Removes the entry a request registered before its send was refused: it waits for nothing.
    void withdraw(const std::string& uid, uint16_t code, uint64_t serial);
    // True while a request of the device waits for `code`.
    bool waiting(const std::string& uid, uint16_t code);

    // The callback a reply of `code`, with `result` and `text`, read on link `link` (0 when not
    // known) answers; empty when the reply answers nothing (dropped as owed, unsolicited or of an
    // ended link, and counted).
    DeviceResultCallback match(const std::string& uid, uint16_t code, int result, const std::string& text, int link);

    struct Expired {
        uint16_t code;
        std::string uid;
        DeviceResultCallback callback;
    };
    // Takes out the requests whose time-out has passed, oldest first per code.
    std::vector<Expired> expire();

    // For tests: replies dropped because nobody waited for them, because their request had timed
    // out, and the requests waiting for `code`.
    uint64_t unsolicited(const std::string& uid);
    uint64_t late(const std::string& uid);
    int count(const std::string& uid, uint16_t code);

private:
    struct Request {
        uint32_t tick = 0;   // send tick
        bool timed = true;   // false: never times out
        uint64_t serial = 0; // unique per table: lets a request that was not sent withdraw its entry
        DeviceResultCallback callback;
        // A reply of this code was dropped as an owed one while this request waited: it may have
        // been this request's answer, so its own time-out owes nothing.
        bool maybeAnswered = false;
        // The link the request went out on (NetRWrite::requestLinkId; 0 when not known). Only
        // what that link or a later one brings answers it: the end of an earlier link, read after
        // the request was made, is no answer to it.
        int link = 0;
    };
    struct Device {
        std::map<uint16_t, std::deque<Request>> requests;
        std::map<uint16_t, std::deque<uint32_t>> late; // time-out ticks of owed replies, oldest first
        uint64_t lateDropped = 0;
        uint64_t unsolicited = 0;
        uint64_t earlierLink = 0; // replies read on a link ended before the request

        bool has(uint16_t code) const;
    };
    Request makeRequest(uint16_t code, DeviceResultCallback cb, int link);
    // Under m_mutex: drops a reply owed by a timed-out request; true when `code` had one.
    bool dropOwed(const std::string& uid, Device& device, uint16_t code);

    std::function<uint32_t()> m_clock;
    std::mutex m_mutex;
    std::map<std::string, Device> m_devices; // under m_mutex
    uint64_t m_serial = 0;                   // under m_mutex
};
