#include "PendingReplies.h"

#include "DeviceCommands.h"
#include "DeviceJson.h"
#include "NetLog.h"

#include <json/json.h>

namespace {

constexpr uint16_t kLogin = devicecommands::replyOf(DeviceCommand::Login);
constexpr uint16_t kUserData = devicecommands::replyOf(DeviceCommand::UserData);
constexpr uint16_t kUpgrade = devicecommands::replyOf(DeviceCommand::SendUpdate);

// An upgrade's last progress report: "p" at 100.
bool upgradeFinished(int result, const std::string& text)
{
    if (result != 0)
        return false;
    Json::Value root;
    if (!devicejson::Parse(text, root) || !root.isObject())
        return false;
    const Json::Value& p = root["p"];
    return (p.isInt() && p.asInt() == 100) || (p.isUInt() && p.asUInt() == 100) ||
           (p.isString() && p.asString() == "100");
}

} // namespace

PendingReplies::PendingReplies(std::function<uint32_t()> clock) : m_clock(std::move(clock)) {}

bool PendingReplies::Device::has(uint16_t code) const
{
    auto it = requests.find(code);
    return it != requests.end() && !it->second.empty();
}

PendingReplies::Request PendingReplies::makeRequest(uint16_t code, DeviceResultCallback cb, int link)
{
    Request request;
    request.tick = m_clock();
    request.timed = devicecommands::timeoutFor(code) != devicecommands::kNoTimeout;
    request.serial = ++m_serial;
    request.callback = std::move(cb);
    request.link = link;
    return request;
}

void PendingReplies::beginLink(const std::string& uid, DeviceResultCallback loginCallback, int link)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Device& device = m_devices[uid];
    // A new link owes nothing for the requests of an earlier one.
    device.late.clear();
    if (!device.has(kLogin))
        device.requests[kLogin].push_back(makeRequest(kLogin, std::move(loginCallback), link));
}

bool PendingReplies::add(const std::string& uid, uint16_t code, DeviceResultCallback cb, int link, uint64_t* serial)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_devices.find(uid);
    if (it == m_devices.end())
        return false;
    std::deque<Request>& queue = it->second.requests[code];
    Request request = makeRequest(code, std::move(cb), link);
    if (serial != nullptr)
        *serial = request.serial;
    switch (code) {
    case kLogin:
        // Logins and reconnects share one handler path: a login still pending on this link keeps
        // its entry, and its reply reaches slot 0's (newest) callback. One left from an earlier
        // link gets no answer there any more: the new one takes its place.
        if (!queue.empty() && queue.front().link != 0 && queue.front().link < link)
            queue.clear();
        if (queue.empty())
            queue.push_back(std::move(request));
        break;
    case kUserData:
        // Kept for every push of the device; the newest callback receives them.
        queue.clear();
        queue.push_back(std::move(request));
        break;
    case kUpgrade:
        // A device runs one upgrade at a time: a new upgrade's reports go to its own caller, not
        // to an earlier upgrade still waiting for its 100 that its caller gave up (a lost link, a
        // stall).
        queue.clear();
        queue.push_back(std::move(request));
        break;
    default:
        // Each request waits for its own reply, in sending order.
        queue.push_back(std::move(request));
    }
    return true;
}

void PendingReplies::withdraw(const std::string& uid, uint16_t code, uint64_t serial)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_devices.find(uid);
    if (it == m_devices.end())
        return;
    auto entry = it->second.requests.find(code);
    if (entry == it->second.requests.end())
        return;
    std::deque<Request>& queue = entry->second;
    for (auto request = queue.begin(); request != queue.end(); ++request)
        if (request->serial == serial) {
            queue.erase(request);
            return;
        }
}

bool PendingReplies::waiting(const std::string& uid, uint16_t code)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_devices.find(uid);
    return it != m_devices.end() && it->second.has(code);
}

bool PendingReplies::dropOwed(const std::string& uid, Device& device, uint16_t code)
{
    if (code == kUserData || code == kUpgrade || code == kLogin)
        return false;
    auto owed = device.late.find(code);
    if (owed == device.late.end())
        return false;
    const uint32_t tick = m_clock();
    while (!owed->second.empty() && static_cast<uint32_t>(tick - owed->second.front()) > kLateReplyWindowMs)
        owed->second.pop_front();
    if (owed->second.empty())
        return false;
    owed->second.pop_front();
    auto waiting = device.requests.find(code);
    if (waiting != device.requests.end() && !waiting->second.empty())
        waiting->second.front().maybeAnswered = true;
    if (device.lateDropped++ == 0)
        NETLOG("Dev " << uid << " late reply " << code << " dropped");
    return true;
}

DeviceResultCallback PendingReplies::match(const std::string& uid, uint16_t code, int result, const std::string& text,
                                           int link)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_devices.find(uid);
    if (it == m_devices.end())
        return nullptr;
    Device& device = it->second;
    // Read on an earlier link than the waiting request went out on (a logout closed it and a
    // new login connected since): it answers nothing that waits now.
    if (link > 0) {
        auto waiting = device.requests.find(code);
        if (waiting != device.requests.end() && !waiting->second.empty() && waiting->second.front().link > link) {
            if (device.earlierLink++ == 0)
                NETLOG("Dev " << uid << " reply " << code << " of an ended link dropped");
            return nullptr;
        }
    }
    if (dropOwed(uid, device, code))
        return nullptr;
    auto entry = device.requests.find(code);
    if (entry == device.requests.end() || entry->second.empty()) {
        // A read that failed (the link lost, or nothing in time) comes under the last request's
        // code with no body: no reply of the device, and nothing to log here; a loss is logged
        // as such by its handling.
        if (result < 0 && text.empty())
            return nullptr;
        if (device.unsolicited++ == 0)
            NETLOG("Dev " << uid << " unsolicited reply " << code << " dropped");
        return nullptr;
    }
    DeviceResultCallback cb = entry->second.front().callback;
    bool keep = false;
    if (code == kUserData)
        keep = true;
    else if (code == kUpgrade)
        keep = result >= 0 && !upgradeFinished(result, text); // a failed upgrade ends too
    if (!keep)
        entry->second.pop_front();
    return cb;
}

std::vector<PendingReplies::Expired> PendingReplies::expire()
{
    std::vector<Expired> expired;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Read under the lock: a tick taken before it could be older than an entry registered
    // meanwhile, and the unsigned difference would expire that entry at once.
    const uint32_t tick = m_clock();
    for (auto& [uid, device] : m_devices)
        for (auto& [code, queue] : device.requests)
            for (auto it = queue.begin(); it != queue.end();) {
                if (it->timed && static_cast<uint32_t>(tick - it->tick) > devicecommands::timeoutFor(code)) {
                    // A login that times out closes its link: nothing more comes on it.
                    if (code != kLogin && !it->maybeAnswered)
                        device.late[code].push_back(tick);
                    expired.push_back({code, uid, std::move(it->callback)});
                    it = queue.erase(it);
                } else {
                    ++it;
                }
            }
    return expired;
}

uint64_t PendingReplies::unsolicited(const std::string& uid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_devices.find(uid);
    return it == m_devices.end() ? 0 : it->second.unsolicited;
}

uint64_t PendingReplies::late(const std::string& uid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_devices.find(uid);
    return it == m_devices.end() ? 0 : it->second.lateDropped;
}

int PendingReplies::count(const std::string& uid, uint16_t code)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_devices.find(uid);
    if (it == m_devices.end())
        return 0;
    auto q = it->second.requests.find(code);
    return q == it->second.requests.end() ? 0 : static_cast<int>(q->second.size());
}
