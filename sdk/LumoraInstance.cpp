#include "LumoraInstance.h"

#include "CrashDump.h"
#include "DeploymentSettings.h"
#include "DeviceJson.h"
#include "DevAudioIO.h"
#include "LumoraLog.h"
#include "NetLog.h"
#include "NetProImple.h"
#include "NetRWrite.h"
#include "PlatformThread.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <json/json.h>
#include <thread>

// A request the link refuses as too large is answered to the application with the link's code.
static_assert(kLinkRequestTooLarge == kLumoraRequestTooLarge);

namespace {

constexpr uint16_t kLoginReply = devicecommands::replyOf(DeviceCommand::Login);
constexpr uint16_t kUserDataReply = devicecommands::replyOf(DeviceCommand::UserData);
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

LumoraInstance& LumoraInstance::GetInstance()
{
    // A function-local static is built exactly once even under racing first calls; the pointer
    // keeps the instance alive until the process ends.
    static LumoraInstance* instance = [] {
        auto* created = new LumoraInstance();
        created->m_processInstance = true;
        return created;
    }();
    return *instance;
}

void LumoraInstance::registerExitStop()
{
    // A handful of registrations at most: one per InitLibLumora and per login step.
    if (!m_processInstance || m_exitStops.fetch_add(1) >= 16)
        return;
    std::atexit([] { GetInstance().StopForExit(); });
}

void LumoraInstance::StopForExit()
{
    stopLoopedTasks();
    // Stream reads waiting for their devices give their workers back now.
    stopChannels();
    m_streamPool.Clear();
    m_reconnectPool.Clear();
    m_replyPool.Clear();
    m_picturePool.Clear();
    m_gate.close();
    // Bounded: a task inside a transport call (a connect) ends only when that call returns; the
    // connects that can be ended are ended now.
    breakLoginConnects(false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kExitWaitMs);
    for (ThreadPool* pool : {&m_replyPool, &m_reconnectPool, &m_picturePool, &m_streamPool})
        pool->WaitIdle(deadline);
    // The reply watches wait inside the transport too.
    for (NetRWrite* link : watchedLinks())
        link->stopWatch(deadline);
}

void LumoraInstance::wakeReplyPoll()
{
    std::lock_guard<std::mutex> lock(m_taskStartMutex);
    if (m_pollLoop)
        m_pollLoop->Wake();
}

void LumoraInstance::stopLoopedTasks()
{
    std::lock_guard<std::mutex> lock(m_taskStartMutex);
    m_pollFlag = false;
    m_furtherFlag = false;
    m_reconnectFlag = false;
    for (std::shared_ptr<LoopedTask>* loop : {&m_pollLoop, &m_pictureLoop, &m_reconnectLoop})
        if (*loop) {
            (*loop)->Stop();
            loop->reset();
        }
}

namespace {

// The product's timers, with those the process has set (deployment::setSdkTimings) in their place.
LumoraInstance::Options processOptions()
{
    LumoraInstance::Options options;
    const deployment::SdkTimings set = deployment::sdkTimings();
    if (set.clock)
        options.clock = set.clock;
    if (set.pollIntervalMs > 0)
        options.pollIntervalMs = set.pollIntervalMs;
    if (set.snapIntervalMs > 0)
        options.snapIntervalMs = set.snapIntervalMs;
    if (set.reconnectScanMs > 0)
        options.reconnectScanMs = set.reconnectScanMs;
    if (set.firstLoginPauseMs >= 0)
        options.firstLoginPauseMs = set.firstLoginPauseMs;
    if (set.searchSecondMs > 0)
        options.searchSecondMs = set.searchSecondMs;
    return options;
}

} // namespace

LumoraInstance::LumoraInstance() : LumoraInstance(processOptions()) {}

LumoraInstance::LumoraInstance(Options options)
    : m_options(std::move(options)),
      m_clock(m_options.clock ? m_options.clock : [] { return platform::tickMillis(); }),
      m_pending(m_clock),
      m_reconnect(m_clock)
{
    m_search = m_options.searchTarget.address.empty() ? std::make_unique<DevSearch>()
                                                        : std::make_unique<DevSearch>(m_options.searchTarget);
    m_search->setSecondMs(m_options.searchSecondMs);
}

LumoraInstance::~LumoraInstance()
{
    stopLoopedTasks();
    m_messages.set(nullptr);
    stopChannels();
    m_streamPool.Clear();
    m_reconnectPool.Clear();
    m_replyPool.Clear();
    m_picturePool.Clear();
    // Pools wait for running tasks when they go away; end them first so no task sees a freed
    // device. Each pool is replaced by an empty one, which runs the old one's shut-down. A
    // reconnect inside a connect to a device that cannot be reached would hold that wait for
    // the connect's whole time-out: its connect is broken off first.
    breakLoginConnects(false);
    m_replyPool = ThreadPool("lum-reply");
    m_picturePool = ThreadPool("lum-pic");
    m_reconnectPool = ThreadPool("lum-reconn");
    m_streamPool = ThreadPool("lum-stream");
    ReleaseAudio();
    m_devices.clear([this](DeviceEntry& entry) {
        if (entry.session)
            entry.session->CloseLink();
        for (auto& slot : entry.slots) {
            ReleaseSlotChannel(slot);
            ReleaseSlotRecorder(slot);
            slot.streamCallback = nullptr;
        }
        entry.session.reset();
    });
}

// ---------------------------------------------------------------------------------------------
// Library

void LumoraInstance::InitLib(const char* serverString, int region)
{
    crashdump::InstallCrashDumpFilter();
    NetRWrite::InitNetRW(serverString != nullptr ? serverString : "", region);
    m_replyPool.Resize(2);
    {
        std::lock_guard<std::mutex> lock(m_attemptMutex);
        sizeReconnectPool();
    }
    m_streamPool.Resize(5);
    m_picturePool.Resize(1);
    lumoralog::InitLog();
    netlog::SetClock(m_options.clock);
    PrepareSoundDevices();
    registerExitStop();
    m_gate.open();
}

void LumoraInstance::DeInitLib()
{
    m_messages.set(nullptr);
    stopLoopedTasks();
    m_streamPool.Clear();
    m_reconnectPool.Clear();
    m_replyPool.Clear();
    m_picturePool.Clear();
    {
        // No application callback runs after this returns (except the one DeInitLib was called
        // from).
        m_gate.closeAndWait();
    }
    NetRWrite::DeInitNetRW();
    netlog::FlushRepeats();
}

int LumoraInstance::SetMSGCallBack(DeviceMessageCallback callback)
{
    m_messages.set(std::move(callback));
    return 0;
}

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

// ---------------------------------------------------------------------------------------------
// Devices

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

void LumoraInstance::startLoopedTasks()
{
    std::lock_guard<std::mutex> lock(m_taskStartMutex);
    if (!m_pollFlag.exchange(true)) {
        ++m_loopedTaskStarts;
        m_pollLoop = ScheduleLooped(m_replyPool, [this] { return PollIOTask(); }, m_options.pollIntervalMs);
        // The picture poll starts its first pass the first login's pause later than the reply
        // poll; the login itself goes on at once. A stop (DeInitLib, exit) ends that wait too.
        m_pictureLoop = ScheduleLooped(m_picturePool, [this] { return PollSnapTask(5); }, m_options.snapIntervalMs,
                                       std::max(0, m_options.firstLoginPauseMs) + m_options.snapIntervalMs);
    }
    if (!m_reconnectFlag.exchange(true)) {
        ++m_loopedTaskStarts;
        m_reconnectLoop =
            ScheduleLooped(m_reconnectPool, [this] { return ReconnectTask(); }, m_options.reconnectScanMs);
    }
}

int LumoraInstance::runLoginStep(DeviceEntry& entry, NetProImple& session, const std::string& uid,
                                 const std::string& password, int slot)
{
    // One login step at a time per link: a second one would connect and log in on a link whose
    // connect is still running.
    if (entry.loginRunning.exchange(true))
        return 0;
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

    DeviceEntry* entry = nullptr;
    const bool known = withDevice(uid, [&](DeviceEntry& e) {
        entry = &e;
        e.slots[0].streamCallback = cb;
        e.password = password;
    });
    if (known) {
        if (entry->session && entry->session->LinkUp()) {
            entry->slots[0].closing = 0;
            entry->state = DeviceState::kLoggedIn;
            callResult(cb, 0, 0, "", uid, nullptr, 0);
            return 0;
        }
        if (!registerReply(uid, kLoginReply, handler))
            return 0;
        const int rc = runLoginStep(*entry, *entry->session, uid, password, 0);
        // A new login undoes an earlier logout, so that the device reconnects again. Cleared only
        // now: while the login connects, the closed link of the logout is no loss to report.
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
    m_pending.beginLink(uid, handler,
                        created->session->parser() && created->session->parser()->link()
                            ? created->session->parser()->link()->requestLinkId()
                            : 0);
    // Another thread may have created the device first: then the login goes on on its entry.
    const auto [added, inserted] = m_devices.add(uid, std::move(created), [&](DeviceEntry& e) {
        e.slots[0].streamCallback = cb;
        e.password = password;
    });
    entry = added;
    // Entries live until the instance ends, so the watch of this link does too.
    if (inserted && entry->session->parser() != nullptr && entry->session->parser()->link() != nullptr)
        entry->session->parser()->link()->watchReplies([this] { wakeReplyPoll(); });
    return runLoginStep(*entry, *entry->session, uid, password, 0);
}

void LumoraInstance::OnLoginReply(int code, int result, std::string text, std::string uid, char* data, int slot)
{
    if (slot < 0 || slot >= kStreamSlots)
        slot = 0;
    DeviceResultCallback cb;
    const bool found = withDevice(uid, [&](DeviceEntry& entry) {
        StreamSlot& s = entry.slots[static_cast<size_t>(slot)];
        if (result < 0) {
            entry.state = DeviceState::kLoginFailed;
        } else {
            s.playState.fetch_and(~PlayStateMask::kDropped);
            entry.state = DeviceState::kLoggedIn;
            entry.lossReported = false;
        }
        cb = s.streamCallback;
    });
    if (!found)
        return;
    if (result >= 0)
        NETLOG_AT(netlog::Level::Info, "Dev " << uid << " connect success");
    callResult(cb, code, result, std::move(text), uid, data, slot);
}

int LumoraInstance::LogoutDev(std::string uid)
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
// Requests and replies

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

void LumoraInstance::IODataProcess(int code, int result, std::vector<char>& body, unsigned length, std::string uid,
                                   int link, int slot)
{
    DispatchReply(code, result, body, length, uid, 0, link);
    CheckCmdTimeout();
    if (result >= 0 || result == -3 || !m_messages.isSet())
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
    // The mark is set before message 1, so that an application looking at the state on that
    // message sees it.
    if (result == -100) {
        withSlot(uid, slot, [](StreamSlot& s) { s.playState.fetch_or(PlayStateMask::kDropped); });
        raiseLoss(uid, slot);
        return;
    }
    raiseLoss(uid, slot);
    const bool upgrading = m_pending.waiting(uid, kUpgradeReply);
    withDevice(uid, [](DeviceEntry& entry) { entry.state = DeviceState::kLost; });
    if (m_reconnect.arm(uid, upgrading ? 0 : kPollLossDelay))
        NETLOG_AT(netlog::Level::Warn, "Dev " << uid << " drop line res " << result);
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
    const DeviceResultCallback cb = m_pending.match(uid, key, result, text, link);
    callResult(cb, code, result, text, uid, nullptr, value);
}

void LumoraInstance::CheckCmdTimeout()
{
    for (auto& e : m_pending.expire()) {
        callResult(e.callback, e.code, -1, "", e.uid, nullptr, 0);
        if (e.code != kLoginReply)
            continue;
        LogoutDev(e.uid);
        withDevice(e.uid, [](DeviceEntry& entry) { entry.slots[0].closing = 0; });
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
    continueAfterFrame(uid, kind, slot);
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

// ---------------------------------------------------------------------------------------------
// Reconnection

void LumoraInstance::raiseLoss(const std::string& uid, int slot)
{
    bool first = false;
    withDevice(uid, [&](DeviceEntry& entry) { first = !entry.lossReported.exchange(true); });
    if (first)
        raiseMessage(1, uid, nullptr, slot, 0);
}

void LumoraInstance::OnDevLost(std::string uid, int slot)
{
    if (!m_messages.isSet())
        return;
    raiseLoss(uid, slot);
    if (!withDevice(uid, [](DeviceEntry& entry) { entry.state = DeviceState::kLost; }))
        return;
    m_reconnect.arm(uid, kStreamLossDelay);
}

bool LumoraInstance::ReconnectTask()
{
    ScanReconnectList();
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
        skip = s.closing.load() != 0 || (s.playState.load() & PlayStateMask::kDropped) != 0;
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
}

void LumoraInstance::OnReconnect(int result, std::string text, std::string uid, int slot)
{
    if (result != 0)
        return;
    if (slot < 0 || slot >= kStreamSlots)
        slot = 0;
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
