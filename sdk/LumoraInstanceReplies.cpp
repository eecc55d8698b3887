// Requests and replies of LumoraInstance: the request pattern, the application's result
// callbacks, the reply dispatch and its time-outs, the frames that reach the instance, and the
// reply and picture polls.
#include "LumoraInstance.h"
#include "DeviceJson.h"

#include "NetLog.h"
#include "NetProImple.h"
#include "NetRWrite.h"

#include <algorithm>
#include <exception>

// A request the link refuses as too large is answered to the application with the link's code.
static_assert(kLinkRequestTooLarge == kLumoraRequestTooLarge);

namespace {

constexpr uint16_t kUpgradeReply = devicecommands::replyOf(DeviceCommand::SendUpdate);

std::string textOf(const std::vector<char>& body, unsigned length)
{
    const size_t n = std::min<size_t>(length, body.size());
    size_t end = 0;
    while (end < n && body[end] != '\0')
        ++end;
    return std::string(body.data(), end);
}

} // namespace

void LumoraInstance::callResult(const DeviceResultCallback& cb, int code, int result, std::string text,
                                const std::string& uid, char* data, int value)
{
    if (!cb || !m_gate.enter())
        return;
    try {
        cb(code, result, std::move(text), uid, data, value);
    } catch (...) {
        NETLOG("callback of reply " << code << " for " << uid << " threw");
    }
    m_gate.leave();
}

bool LumoraInstance::replyRefused(int result, const std::string& text)
{
    if (result != 0)
        return true;
    Json::Value root;
    if (!devicejson::Parse(text, root) || !root.isObject())
        return false;
    const Json::Value& ret = root["ret"];
    return ret.isInt() && ret.asInt() != 0;
}

bool LumoraInstance::refusesMedia(const std::string& uid, const char* what)
{
    NetProImple* session = liveSession(uid);
    NetProParse* parser = session != nullptr ? session->parser() : nullptr;
    if (parser == nullptr || parser->link() == nullptr || !parser->link()->commandsOnly())
        return false;
    NETLOG("Dev " << uid << ": " << what << " refused: the session is relayed by the rendezvous server, which "
           "carries commands only; media needs a direct, punched or proxy-relayed path");
    return true;
}

bool LumoraInstance::registerReply(const std::string& uid, uint16_t code, DeviceResultCallback cb, uint64_t* serial)
{
    return m_pending.add(uid, code, std::move(cb), m_devices.requestLinkId(uid), serial);
}

int LumoraInstance::request(const std::string& uid, DeviceCommand command, DeviceResultCallback cb,
                            const std::function<int(NetProImple&)>& send)
{
    const uint16_t code = devicecommands::replyOf(command);
    NetProImple* session = liveSession(uid);
    if (session == nullptr)
        return -11;
    uint64_t serial = 0;
    if (!registerReply(uid, code, std::move(cb), &serial))
        return -11;
    const int rc = send(*session);
    if (rc == kLumoraRequestTooLarge)
        m_pending.withdraw(uid, code, serial);
    return rc;
}

DeviceResultCallback LumoraInstance::replyTo(ReplyHandler handler, DeviceResultCallback cb)
{
    return [this, handler, cb = std::move(cb)](int code, int result, std::string text, std::string uid, char* data,
                                               int slot) {
        (this->*handler)(code, result, std::move(text), std::move(uid), data, slot, cb);
    };
}

void LumoraInstance::IODataProcess(int code, int result, std::vector<char>& body, unsigned length, std::string uid,
                                   int link, int slot)
{
    DispatchReply(code, result, body, length, uid, 0, link);
    CheckCmdTimeout();
    if (result >= 0 || result == -3)
        return;
    // The end of a link that a later connect has replaced, or that a logout closed, is no loss
    // of the device.
    if (link > 0) {
        int current = 0;
        int loggedOut = 0;
        withDevice(uid, [&](DeviceEntry& entry) {
            if (entry.session && entry.session->parser() && entry.session->parser()->link())
                current = entry.session->parser()->link()->linkId();
            loggedOut = entry.loggedOutLink.load();
        });
        if (current > link || link <= loggedOut)
            return;
    }
    if (slot < 0 || slot >= kStreamSlots)
        slot = 0;
    // A read that fails because LogoutDev closed the link is no loss.
    bool closing = false;
    withSlot(uid, 0, [&](StreamSlot& s) { closing = s.closing.load() != 0; });
    if (closing)
        return;
    // Nothing more comes of a playback on the lost link, message callback or not.
    EndPlaybackOfLostLink(uid);
    if (!m_messages.isSet())
        return;
    // The mark is set before message 1, so that an application looking at the state on that
    // message sees it.
    const std::string how = "res " + std::to_string(result);
    if (result == -100) {
        withSlot(uid, slot, [](StreamSlot& s) { s.playState.fetch_or(PlayStateMask::kDropped); });
        raiseLoss(uid, slot, how);
        return;
    }
    raiseLoss(uid, slot, how);
    const bool upgrading = m_pending.waiting(uid, kUpgradeReply);
    withDevice(uid, [](DeviceEntry& entry) { entry.state = DeviceState::kLost; });
    m_reconnect.arm(uid, upgrading ? 0 : kPollLossDelay);
}

void LumoraInstance::DispatchReply(int code, int result, std::vector<char>& body, unsigned length,
                                   const std::string& uid, int value, int link)
{
    if (code == devicecommands::kAlarmMessage) {
        const size_t n = std::min<size_t>(length, body.size());
        const std::string event(body.data(), n);
        raiseMessage(devicecommands::kAlarmMessage, uid, &event, static_cast<int>(n), 0);
        return;
    }
    const uint16_t key = static_cast<uint16_t>(code);
    const std::string text = length == 0 ? std::string() : textOf(body, length);
    if (key == devicecommands::replyOf(DeviceCommand::ResetPassword)) {
        // The device's later logins, the reconnections among them, use the password it has
        // confirmed.
        const bool confirmed = !replyRefused(result, text);
        withDevice(uid, [&](DeviceEntry& entry) {
            std::optional<std::string> asked = entry.session ? entry.session->TakeAskedPassword() : std::nullopt;
            if (asked && confirmed)
                entry.password = std::move(*asked);
        });
    }
    const DeviceResultCallback cb = m_pending.match(uid, key, result, text, link);
    callResult(cb, code, result, text, uid, nullptr, value);
}

void LumoraInstance::CheckCmdTimeout()
{
    for (auto& e : m_pending.expire()) {
        callResult(e.callback, e.code, -1, "", e.uid, nullptr, 0);
        if (e.code != kLoginReply)
            continue;
        // A device the application logged out stays out: its login's time-out changes nothing.
        bool loggedOut = false;
        withDevice(e.uid, [&](DeviceEntry& entry) { loggedOut = entry.loggedOut.load(); });
        if (loggedOut)
            continue;
        closeSession(e.uid);
        bool rearm = false;
        withDevice(e.uid, [&](DeviceEntry& entry) {
            // A logout that came meanwhile keeps the slot closing.
            rearm = !entry.loggedOut.load();
            if (rearm)
                entry.slots[0].closing = 0;
        });
        if (rearm)
            m_reconnect.arm(e.uid, kPollLossDelay);
    }
}

void LumoraInstance::AVDataProcess(int type, int result, std::vector<char>& frame, unsigned length, std::string uid,
                                   int kind, uint64_t pts, int slot)
{
    {
        std::lock_guard<std::mutex> avLock(m_avDataMutex);
        // The reader's frame buffer may be longer than the frame; `length` must lie inside it.
        const bool whole = length != 0 && length <= frame.size();
        if (kind == 5) {
            // Alarm pictures keep their own file while the face stream holds the picture sink.
            if (whole && type == 34)
                SavePictureFile(type, result, frame, length, uid, kind, pts, slot);
            else if (whole)
                SaveSnapJpeg(slot, type, uid, frame, length);
        } else if (whole) {
            deliverRawFrame(PlayStateMask::kVideo | PlayStateMask::kRecord, type, result, frame, length, uid, kind,
                            pts, slot);
        } else {
            NETLOG("error occur " << result << " uid " << uid << " len " << length);
        }
    }
    // A live read that came back without a frame may have found the link dead. The read has
    // taken the link's one loss report, so the reply poll does not see it: it is told here, as
    // a decoding stream tells it.
    if ((kind == 0 || kind == 1) && !(length != 0 && length <= frame.size()))
        reportRawLoss(uid, slot);
    continueAfterFrame(uid, kind, slot);
}

void LumoraInstance::reportRawLoss(const std::string& uid, int slot)
{
    if (slot < 0 || slot >= kStreamSlots)
        return;
    bool lost = false;
    withDevice(uid, [&](DeviceEntry& entry) {
        NetRWrite* link = entry.session && entry.session->parser() ? entry.session->parser()->link() : nullptr;
        if (link == nullptr || link->handle() >= 0)
            return;
        const int id = link->linkId();
        lost = entry.slots[static_cast<size_t>(slot)].rawLossLink.exchange(id) != id;
    });
    if (lost)
        OnDevLost(uid, slot);
}

void LumoraInstance::deliverRawFrame(int playing, int type, int result, std::vector<char>& frame, unsigned length,
                                     const std::string& uid, int kind, uint64_t pts, int slot)
{
    AVDataCallback raw;
    withSlot(uid, slot, [&](StreamSlot& s) {
        if (s.playState.load() & playing)
            raw = s.rawFrameCallback;
    });
    if (!raw || !m_gate.enter())
        return;
    try {
        raw(type, result, frame, length, uid, kind, pts, slot);
    } catch (...) {
        NETLOG("raw-frame callback for " << uid << " threw");
    }
    m_gate.leave();
}

int LumoraInstance::readReplies(const std::string& uid, NetProImple& session, bool boundsOnly)
{
    // Whatever a device's text makes a handler do, the other devices are still polled.
    try {
        if (boundsOnly) {
            NetProParse* parser = session.parser();
            return parser != nullptr && parser->CheckMessageBounds(0) ? -1 : 0;
        }
        return session.ReadIOData(0);
    } catch (const std::exception& e) {
        if (!m_pollThrowLogged.exchange(true))
            NETLOG("reply of " << uid << " threw: " << e.what());
    } catch (...) {
        if (!m_pollThrowLogged.exchange(true))
            NETLOG("reply of " << uid << " threw");
    }
    return -1;
}

bool LumoraInstance::PollIOTask()
{
    std::vector<std::pair<std::string, NetProImple*>> sessions;
    m_devices.forEach([&](const std::string& uid, DeviceEntry& entry) {
        if (entry.session)
            sessions.emplace_back(uid, entry.session.get());
    });
    for (auto& [uid, session] : sessions) {
        if (!m_pollFlag)
            break;
        NetProParse* parser = session->parser();
        if (parser == nullptr || parser->link() == nullptr)
            continue;
        const int handle = parser->link()->handle();
        if (handle >= 0) {
            // A watched link is read only once its watch has seen something come; a message begun
            // that has gone quiet is still held to its bounds.
            if (!parser->link()->repliesArrived()) {
                if (parser->messageBegun())
                    readReplies(uid, *session, true);
                continue;
            }
            // Everything that has arrived is read on this pass: a reply waiting behind many
            // others must not wait out its request's time-out.
            for (int i = 0; i < kRepliesPerPass && m_pollFlag; ++i) {
                const uint64_t before = parser->messagesRead();
                // A link a reply closed (a refused login) is left to the next pass, which
                // decides whether its loss is reported.
                if (readReplies(uid, *session) != 0 || parser->messagesRead() == before ||
                    parser->link()->handle() < 0)
                    break;
            }
            // What comes after the last look wakes this task again through the watch.
            parser->link()->watchAgain();
            continue;
        }
        // A link that went down by itself since the last pass is read once more so that its loss
        // is reported; one closed by a logout or a refused login is not.
        bool report = false;
        if (handle == NetRWrite::kClosed)
            withSlot(uid, 0, [&](StreamSlot& s) {
                report = s.closing.load() == 0 && !(s.playState.load() & PlayStateMask::kDropped);
            });
        if (report)
            readReplies(uid, *session);
    }
    // Requests of devices that say nothing still time out.
    CheckCmdTimeout();
    RecordTransfers::checkStalls(m_devices, m_clock, m_options.downloadStallMs);
    ++m_pollPasses;
    return m_pollFlag;
}

std::vector<NetRWrite*> LumoraInstance::watchedLinks()
{
    std::vector<NetRWrite*> links;
    m_devices.forEach([&](const std::string&, DeviceEntry& entry) {
        if (entry.session && entry.session->parser() && entry.session->parser()->link())
            links.push_back(entry.session->parser()->link());
    });
    return links;
}

bool LumoraInstance::PollSnapTask(int kind)
{
    std::vector<NetProImple*> sessions;
    m_devices.forEach([&](const std::string&, DeviceEntry& entry) {
        if (entry.session && entry.session->LinkUp())
            sessions.push_back(entry.session.get());
    });
    for (NetProImple* session : sessions) {
        if (!m_pollFlag)
            break;
        if (NetProParse* parser = session->parser())
            parser->ReadSnapPicData(0, kind, nullptr);
    }
    return m_pollFlag;
}
