// Devices of LumoraInstance: login, logout, the device's state, user data, the LAN search, and
// reconnection (a lost device is armed in the reconnect list; the scan starts one attempt per
// device at a time, each on a worker of its own).
#include "LumoraInstance.h"

#include "NetLog.h"
#include "NetProImple.h"
#include "NetRWrite.h"

#include <algorithm>
#include <memory>

namespace {

constexpr uint16_t kUserDataReply = devicecommands::replyOf(DeviceCommand::UserData);

// A device's answer on one log line: its line breaks and tabs become spaces.
std::string oneLine(std::string text)
{
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';
    return text;
}

} // namespace

int LumoraInstance::runLoginStep(DeviceEntry& entry, NetProImple& session, const std::string& uid,
                                 const std::string& password, int slot)
{
    // One login step at a time per link: a second one would connect and log in on a link whose
    // connect is still running.
    if (entry.loginRunning.exchange(true))
        return 0;
    // The start is stored before the step is counted: whoever sees the count sees the start.
    entry.loginSince = m_clock();
    ++entry.loginAttempts;
    int rc = -1;
    try {
        rc = session.SendLoginMsg(slot, uid, password);
    } catch (...) {
        entry.loginRunning = false;
        throw;
    }
    entry.loginRunning = false;
    // The transports may have made objects of their own during the connect.
    registerExitStop();
    return rc;
}

int LumoraInstance::LoginDev(std::string uid, std::string password, DeviceResultCallback cb)
{
    // Every device entry has a UID that is also a safe folder name (see IsDeviceUid).
    if (!IsDeviceUid(uid))
        return kLumoraBadUid;
    m_gate.open();
    startLoopedTasks();
    auto handler = [this](int code, int result, std::string text, std::string replyUid, char* data, int n) {
        OnLoginReply(code, result, std::move(text), std::move(replyUid), data, n);
    };

    // The caller joins the callers of the device's login before anything can answer them: the
    // login's reply or time-out answers each caller once.
    DeviceEntry* entry = nullptr;
    const bool known = withDevice(uid, [&](DeviceEntry& e) {
        entry = &e;
        e.slots[0].streamCallback = cb;
        e.password = password;
        e.loggedOut = false;
        e.loginCallers.push_back(cb);
    });
    if (known) {
        if (!entry->session)
            return 0;
        if (entry->session->LinkUp()) {
            // A login that still waits for its reply answers this caller with its outcome.
            if (m_pending.waiting(uid, kLoginReply))
                return 0;
            // Logged in: whoever waits is answered now, on this thread.
            std::vector<DeviceResultCallback> callers;
            withDevice(uid, [&](DeviceEntry& e) {
                e.slots[0].closing = 0;
                e.state = DeviceState::kLoggedIn;
                callers.swap(e.loginCallers);
            });
            for (const DeviceResultCallback& caller : callers)
                callResult(caller, 0, 0, "", uid, nullptr, 0);
            return 0;
        }
        if (!registerReply(uid, kLoginReply, handler))
            return 0;
        const int rc = runLoginStep(*entry, *entry->session, uid, password, 0);
        // A new login undoes an earlier logout, so that the device reconnects again. Cleared only
        // now: while the login connects, the closed link of the logout is no loss to report. A
        // logout that came while it connected stands, and the link it made goes.
        if (entry->loggedOut)
            closeLoggedOutLink(uid);
        else
            entry->slots[0].closing = 0;
        return rc;
    }

    auto created = std::make_unique<DeviceEntry>();
    created->password = password;
    created->session = std::make_unique<NetProImple>(
        uid,
        [this](int type, int result, std::vector<char>& frame, unsigned length, std::string frameUid, int kind, uint64_t pts,
               int slot) { AVDataProcess(type, result, frame, length, std::move(frameUid), kind, pts, slot); },
        [this](int code, int result, std::vector<char>& body, unsigned length, std::string replyUid, int x, int slot) {
            IODataProcess(code, result, body, length, std::move(replyUid), x, slot);
        });
    if (created->session->parser() != nullptr) {
        // Before the reply poll can see the session.
        created->session->parser()->setMessageLimitMs(m_options.replyMessageLimitMs);
        created->session->parser()->setClock(m_clock);
        created->session->SetSnapDataCallback(
            [this](int type, int result, std::vector<char>& frame, unsigned length, std::string frameUid, int kind,
                   uint64_t pts, int slot) { SavePictureFile(type, result, frame, length, std::move(frameUid), kind, pts, slot); });
    }
    created->slots[0].streamCallback = cb;
    created->loginCallers.push_back(cb);
    m_pending.beginLink(uid, handler,
                        created->session->parser() && created->session->parser()->link()
                            ? created->session->parser()->link()->requestLinkId()
                            : 0);
    // Another thread may have created the device first: then the login goes on on its entry.
    const auto [added, inserted] = m_devices.add(uid, std::move(created), [&](DeviceEntry& e) {
        e.slots[0].streamCallback = cb;
        e.password = password;
        e.loggedOut = false;
        e.loginCallers.push_back(cb);
    });
    entry = added;
    // Entries live until the instance ends, so the watch of this link does too.
    if (inserted && entry->session->parser() != nullptr && entry->session->parser()->link() != nullptr)
        entry->session->parser()->link()->watchReplies([this] { wakeReplyPoll(); });
    const int rc = runLoginStep(*entry, *entry->session, uid, password, 0);
    if (entry->loggedOut)
        closeLoggedOutLink(uid);
    return rc;
}

void LumoraInstance::answerLoginCallers(const std::string& uid, int result, const std::string& text)
{
    std::vector<DeviceResultCallback> callers;
    withDevice(uid, [&](DeviceEntry& entry) { callers.swap(entry.loginCallers); });
    for (const DeviceResultCallback& caller : callers)
        callResult(caller, kLoginReply, result, text, uid, nullptr, 0);
}

void LumoraInstance::OnLoginReply(int code, int result, std::string text, std::string uid, char* data, int slot)
{
    if (slot < 0 || slot >= kStreamSlots)
        slot = 0;
    std::vector<DeviceResultCallback> callers;
    bool loggedOut = false;
    const bool found = withDevice(uid, [&](DeviceEntry& entry) {
        StreamSlot& s = entry.slots[static_cast<size_t>(slot)];
        loggedOut = entry.loggedOut.load();
        if (result < 0) {
            entry.state = DeviceState::kLoginFailed;
        } else if (!loggedOut) {
            s.playState.fetch_and(~PlayStateMask::kDropped);
            entry.state = DeviceState::kLoggedIn;
            entry.lossReported = false;
        }
        callers.swap(entry.loginCallers);
    });
    if (!found)
        return;
    // Logged out while the login waited for its answer: the login does not stand.
    if (loggedOut && result >= 0) {
        closeLoggedOutLink(uid);
        result = -1;
        text.clear();
    }
    if (result >= 0)
        NETLOG_AT(netlog::Level::Info, "Dev " << uid << " connect success");
    for (const DeviceResultCallback& caller : callers)
        callResult(caller, code, result, text, uid, data, slot);
}

void LumoraInstance::closeLoggedOutLink(const std::string& uid)
{
    NetProImple* session = nullptr;
    withDevice(uid, [&](DeviceEntry& entry) {
        if (!entry.loggedOut || !entry.session)
            return;
        if (entry.session->parser() && entry.session->parser()->link())
            entry.loggedOutLink = entry.session->parser()->link()->linkId();
        session = entry.session.get();
    });
    // Entries and their sessions live as long as the instance.
    if (session != nullptr)
        session->CloseLink();
}

int LumoraInstance::LogoutDev(std::string uid)
{
    NetRWrite* connecting = nullptr;
    withDevice(uid, [&](DeviceEntry& entry) {
        entry.loggedOut = true;
        if (entry.loginRunning && entry.session && entry.session->parser())
            connecting = entry.session->parser()->link();
    });
    // A login or reconnect still connecting is broken off: the device stays out. A connect that
    // comes through all the same has its link closed by the step that made it.
    if (connecting != nullptr)
        connecting->BreakConnect();
    return closeSession(uid);
}

int LumoraInstance::closeSession(const std::string& uid)
{
    int mask = 0;
    int stream = 1;
    NetProImple* session = nullptr;
    const bool found = withDevice(uid, [&](DeviceEntry& entry) {
        entry.slots[0].closing = 1;
        if (entry.session && entry.session->parser() && entry.session->parser()->link())
            entry.loggedOutLink = entry.session->parser()->link()->linkId();
        mask = entry.slots[0].playState.load();
        stream = entry.slots[0].streamIndex;
        session = entry.session.get();
    });
    if (!found || session == nullptr)
        return 0;
    if (mask & PlayStateMask::kFace)
        EndFace(uid, stream, 0, nullptr);
    if (mask & PlayStateMask::kTalk)
        EndTalk(uid, nullptr);
    if (mask & PlayStateMask::kAudio)
        EndAudio(uid, stream, 0, nullptr);
    auto closeLink = [this, session, uid](int, int, std::string, std::string, char*, int) {
        session->CloseLink();
        RemoveSlotDecoders(uid, 0);
    };
    // With live video the link closes once the stop request is answered or times out; without it
    // the link closes now, so a logged-out device never keeps its link.
    if (!(mask & PlayStateMask::kVideo) || EndVideo(uid, stream, 0, closeLink) < 0) {
        session->CloseLink();
        RemoveSlotDecoders(uid, 0);
    }
    return 0;
}

int LumoraInstance::LoginState(std::string uid)
{
    return liveSession(uid) != nullptr ? 1 : 0;
}

int LumoraInstance::GetPlayStateMask(std::string uid)
{
    int mask = 0;
    withDevice(uid, [&](DeviceEntry& entry) { mask = entry.slots[0].playState.load(); });
    return mask;
}

int LumoraInstance::SetUserData(std::string uid, intptr_t data, int length, DeviceResultCallback cb)
{
    NetProImple* session = liveSession(uid);
    if (session == nullptr)
        return -11;
    if (length < 0 || (length > 0 && data == 0))
        return -1;
    // Checked before the registration: the callback of an earlier SetUserData stays.
    if (session->parser() != nullptr && static_cast<size_t>(length) > session->parser()->maxSendBody())
        return kLumoraRequestTooLarge;
    if (!registerReply(uid, kUserDataReply, std::move(cb)))
        return -11;
    if (session->parser() == nullptr)
        return -1;
    return session->parser()->SendUserData(reinterpret_cast<const char*>(data), length);
}

int LumoraInstance::SearchDev(int seconds, DeviceResultCallback cb)
{
    return m_search->Start(seconds, [this, cb](int code, int result, std::string text, std::string uid, char* data,
                                               int length) { callResult(cb, code, result, std::move(text), uid, data, length); });
}

void LumoraInstance::CancelSearch()
{
    m_search->Cancel();
}

// ---------------------------------------------------------------------------------------------
// Reconnection

void LumoraInstance::raiseLoss(const std::string& uid, int slot, const std::string& how)
{
    bool first = false;
    withDevice(uid, [&](DeviceEntry& entry) { first = !entry.lossReported.exchange(true); });
    if (!first)
        return;
    NETLOG_AT(netlog::Level::Warn, "Dev " << uid << " drop line " << how);
    raiseMessage(1, uid, nullptr, slot, 0);
}

void LumoraInstance::OnDevLost(std::string uid, int slot)
{
    // Nothing more comes of a playback on the lost link, message callback or not.
    EndPlaybackOfLostLink(uid);
    if (!m_messages.isSet())
        return;
    // A device the application logged out is not reconnected: its loss is no news.
    bool loggedOut = false;
    withDevice(uid, [&](DeviceEntry& entry) { loggedOut = entry.loggedOut.load(); });
    if (loggedOut)
        return;
    raiseLoss(uid, slot, "(seen by the live stream)");
    if (!withDevice(uid, [](DeviceEntry& entry) { entry.state = DeviceState::kLost; }))
        return;
    m_reconnect.arm(uid, kStreamLossDelay);
}

bool LumoraInstance::ReconnectTask()
{
    ScanReconnectList();
    EndStalledRecordings();
    ++m_scanPasses;
    return m_reconnectFlag;
}

void LumoraInstance::ScanReconnectList()
{
    breakLoginConnects(true);
    const std::vector<std::string> due = m_reconnect.takeDue();
    std::vector<std::string> starting;
    {
        std::lock_guard<std::mutex> lock(m_attemptMutex);
        for (const std::string& uid : due) {
            // An attempt of this device still runs: it ends by itself, and a failed one arms the
            // entry again.
            if (m_attempts.insert(uid).second)
                starting.push_back(uid);
        }
        // Every attempt has a worker of its own: one device's connect that waits for its
        // time-out never holds up another device's reconnect. Workers no longer needed end
        // after their task.
        sizeReconnectPool();
    }
    // Scheduled without the set's lock: the attempt's last owner may be this thread (a task that
    // already ran, or one the pool dropped at once), and its release takes that lock.
    for (const std::string& uid : starting) {
        // The device leaves the set when the task is done with, whether it ran or was dropped
        // by a Clear.
        std::shared_ptr<void> attempt(nullptr, [this, uid](void*) {
            std::lock_guard<std::mutex> done(m_attemptMutex);
            m_attempts.erase(uid);
        });
        m_reconnectPool.Schedule([this, uid, attempt] { ReconnectDev(uid, 0); });
    }
}

void LumoraInstance::sizeReconnectPool()
{
    const int target = std::max(kReconnectWorkers, 1 + static_cast<int>(m_attempts.size()));
    if (target != m_reconnectTarget || m_reconnectPool.size() < target) {
        m_reconnectTarget = target;
        m_reconnectPool.Resize(target);
    }
}

void LumoraInstance::breakLoginConnects(bool overdueOnly)
{
    std::vector<NetRWrite*> links;
    {
        const uint32_t tick = m_clock();
        m_devices.forEach([&](const std::string&, DeviceEntry& entry) {
            if (!entry.loginRunning.load() || !entry.session || !entry.session->parser() ||
                !entry.session->parser()->link())
                return;
            if (overdueOnly && static_cast<uint32_t>(tick - entry.loginSince.load()) <= m_options.loginConnectLimitMs)
                return;
            links.push_back(entry.session->parser()->link());
        });
    }
    // Entries and their links live as long as the instance. A break that comes before the connect
    // has begun is lost; the next scan breaks it again.
    for (NetRWrite* link : links)
        link->BreakConnect();
}

void LumoraInstance::ReconnectDev(std::string uid, int slot)
{
    if (slot < 0 || slot >= kStreamSlots)
        return;
    DeviceEntry* entry = nullptr;
    std::string password;
    bool skip = false;
    withDevice(uid, [&](DeviceEntry& e) {
        const StreamSlot& s = e.slots[static_cast<size_t>(slot)];
        skip = e.loggedOut.load() || s.closing.load() != 0 || (s.playState.load() & PlayStateMask::kDropped) != 0;
        entry = &e;
        password = e.password;
    });
    if (entry == nullptr || skip || !entry->session)
        return;
    if (entry->loginRunning) {
        // A login is still connecting on this link: try again after the usual delay.
        m_reconnect.arm(uid, kPollLossDelay);
        return;
    }
    auto handler = [this](int, int result, std::string text, std::string replyUid, char*, int n) {
        OnReconnect(result, std::move(text), std::move(replyUid), n);
    };
    if (!registerReply(uid, kLoginReply, handler))
        return;
    runLoginStep(*entry, *entry->session, uid, password, slot);
    // Logged out while this attempt connected: the link it made goes again.
    if (entry->loggedOut)
        closeLoggedOutLink(uid);
}

void LumoraInstance::OnReconnect(int result, std::string text, std::string uid, int slot)
{
    bool loggedOut = false;
    withDevice(uid, [&](DeviceEntry& entry) { loggedOut = entry.loggedOut.load(); });
    if (loggedOut) {
        // Logged out while the reconnect waited for its answer: the device stays out.
        if (result == 0)
            closeLoggedOutLink(uid);
        answerLoginCallers(uid, -1, "");
        return;
    }
    // A LoginDev that came while the reconnect was under way waits for its outcome.
    answerLoginCallers(uid, result, text);
    if (slot < 0 || slot >= kStreamSlots)
        slot = 0;
    if (result == kLoginRefused) {
        // The camera refused the stored password: the slot keeps the refused mark, so nothing
        // tries again until the application logs the device in. The mark is set before the
        // message, so that an application looking at the state on it sees it.
        withSlot(uid, slot, [](StreamSlot& s) { s.playState.fetch_or(PlayStateMask::kDropped); });
        NETLOG_AT(netlog::Level::Warn, "Dev " << uid << " reconnection refused: " << oneLine(text));
        raiseMessage(3, uid, &text, slot, 0);
        return;
    }
    // Any other failure (no answer, a dropped link) is tried again after the next loss report.
    if (result != 0)
        return;
    bool replay = false;
    const bool found = withDevice(uid, [&](DeviceEntry& entry) {
        entry.state = DeviceState::kLoggedIn;
        entry.lossReported = false;
        replay = (entry.slots[static_cast<size_t>(slot)].playState.load() & PlayStateMask::kVideo) != 0;
    });
    if (found && replay)
        RePlayVideo(uid);
    NETLOG_AT(netlog::Level::Info, "Dev " << uid << " Reconnect success");
    raiseMessage(2, uid, &text, slot, 0);
}
