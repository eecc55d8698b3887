/*
 * Implements the PPCS session calls on top of the loop link. Each connected or accepted
 * LoopSession is stored in a table under an integer handle, and the read, write, check and close
 * calls look the handle up and act on that session's per-channel byte streams. One global mutex
 * guards the table, the initialized flag, the listeners kept per device ID, and the set of connect
 * attempts in progress, whose break flags PPCS_Connect_Break and PPCS_DeInitialize set. Several
 * calls first ask takeFault whether to return a forced result instead.
 */
#include "PPCS_API.h"

#include "LoopLink.h"
#include "VendorFaults.h"

#include <cstring>
#include <map>
#include <mutex>
#include <set>

// A write goes out as one loop-link message.
static_assert(PPCS_MAX_WRITE_SIZE <= vendor::kMaxMessage);

namespace {

using vendor::LinkState;
using vendor::LoopSession;

// Guards every global below; session calls that can block run after the lock is released.
std::mutex g_mutex;
bool g_initialized = false;
// Handles count up from 0 and are never reused, even after PPCS_Close or PPCS_DeInitialize.
int g_nextHandle = 0;
std::map<int, std::shared_ptr<LoopSession>> g_sessions;
// Addresses of break flags that live on the stacks of PPCS_Connect calls in progress; each call
// removes its own before returning.
std::set<std::atomic<bool>*> g_connecting;
// One listener per device ID, kept after PPCS_Listen returns so later calls for that ID reuse its
// port and directory entry.
std::map<std::string, std::unique_ptr<vendor::LoopListener>> g_listeners;

// Returns a shared reference, so the session stays alive during a concurrent PPCS_Close until the
// caller drops it.
std::shared_ptr<LoopSession> find(int handle)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_sessions.find(handle);
    return it == g_sessions.end() ? nullptr : it->second;
}

// Any state other than ClosedLocal and TimedOut maps to closed-by-remote.
int closedCode(LinkState state)
{
    switch (state) {
    case LinkState::ClosedLocal:
        return PPCS_ERR_SESSION_CLOSED_CALLED;
    case LinkState::TimedOut:
        return PPCS_ERR_SESSION_CLOSED_TIMEOUT;
    default:
        return PPCS_ERR_SESSION_CLOSED_REMOTE;
    }
}

int addSession(std::shared_ptr<LoopSession> session)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const int handle = g_nextHandle++;
    g_sessions[handle] = std::move(session);
    return handle;
}

} // namespace

extern "C" {

// Only checks that parameter is non-null; its contents are not read.
int PPCS_Initialize(char* parameter)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_initialized = parameter != nullptr;
    return g_initialized ? PPCS_SUCCESSFUL : PPCS_ERR_INVALID_PARAMETER;
}

// Takes the whole session table out under the lock and wakes every waiting listen and connect.
// Then it closes the sessions outside the lock. Every handle given out before becomes invalid; the
// listeners stay registered.
int PPCS_DeInitialize(void)
{
    std::map<int, std::shared_ptr<LoopSession>> sessions;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_initialized)
            return PPCS_ERR_NOT_INITIALIZED;
        g_initialized = false;
        sessions.swap(g_sessions);
        for (auto& [id, listener] : g_listeners)
            listener->breakWait();
        for (auto* flag : g_connecting)
            flag->store(true);
    }
    for (auto& [handle, session] : sessions)
        session->close();
    return PPCS_SUCCESSFUL;
}

// enableLanSearch and udpPort are not used. The stack flag stays registered for the whole connect,
// so a break from another thread ends the hello wait with PPCS_ERR_USER_CONNECT_BREAK.
int PPCS_Connect(const char* targetId, char enableLanSearch, unsigned short udpPort)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_initialized)
            return PPCS_ERR_NOT_INITIALIZED;
    }
    if (targetId == nullptr || *targetId == '\0' || std::strlen(targetId) > 64)
        return PPCS_ERR_INVALID_ID;
    int forced = 0;
    if (vendor::takeFault(vendor::FaultCall::PpcsConnect, forced))
        return forced;
    std::atomic<bool> broken{false};
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_connecting.insert(&broken);
    }
    vendor::ConnectError error = vendor::ConnectError::None;
    auto session = vendor::connectTo(targetId, &broken, error);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_connecting.erase(&broken);
    }
    switch (error) {
    case vendor::ConnectError::None:
        return addSession(std::move(session));
    case vendor::ConnectError::Broken:
        return PPCS_ERR_USER_CONNECT_BREAK;
    case vendor::ConnectError::UnknownUid:
    case vendor::ConnectError::NotLoopback:
        return PPCS_ERR_INVALID_ID;
    // Refused: the endpoint did not take the connection, or did not answer the hello.
    default:
        return PPCS_ERR_DEVICE_NOT_ONLINE;
    }
}

int PPCS_Connect_Break(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto* flag : g_connecting)
        flag->store(true);
    return PPCS_SUCCESSFUL;
}

// Fills info only for an open session. A closed one returns its closing reason even though its
// handle stays valid until PPCS_Close.
int PPCS_Check(int sessionHandle, st_PPCS_Session* info)
{
    auto session = find(sessionHandle);
    if (!session)
        return PPCS_ERR_INVALID_SESSION_HANDLE;
    if (session->state() != LinkState::Open)
        return closedCode(session->state());
    if (info != nullptr) {
        std::memset(info, 0, sizeof *info);
        std::strncpy(info->remoteAddress, session->peerAddress().c_str(), sizeof info->remoteAddress - 1);
        // Devices found through the loopback directory count as reached on the LAN.
        info->mode = PPCS_MODE_LAN;
    }
    return PPCS_SUCCESSFUL;
}

// Succeeds only when exactly *size bytes arrived; otherwise *size holds the partial count.
// Example: asking for 100 bytes with 40 buffered and nothing more within timeoutMs sets *size to
// 40 and returns PPCS_ERR_TIME_OUT, or the closing reason if the session has closed.
int PPCS_Read(int sessionHandle, unsigned char channel, char* data, int* size, unsigned int timeoutMs)
{
    if (data == nullptr || size == nullptr || *size < 0 || channel >= 8)
        return PPCS_ERR_INVALID_PARAMETER;
    auto session = find(sessionHandle);
    if (!session)
        return PPCS_ERR_INVALID_SESSION_HANDLE;
    int forced = 0;
    if (vendor::takeFault(vendor::FaultCall::PpcsRead, forced, sessionHandle, channel)) {
        // A forced time-out still delivers what has arrived: at most half the request, so the
        // caller sees a partial count.
        *size = forced == PPCS_ERR_TIME_OUT ? session->readStream(channel, data, *size / 2, 0) : 0;
        return forced;
    }
    const int wanted = *size;
    *size = session->readStream(channel, data, wanted, static_cast<int>(timeoutMs));
    if (*size == wanted)
        return PPCS_SUCCESSFUL;
    if (session->state() != LinkState::Open)
        return closedCode(session->state());
    return PPCS_ERR_TIME_OUT;
}

// Sends the bytes as one stream message and returns the count sent; on a closed session it returns
// the closing reason.
int PPCS_Write(int sessionHandle, unsigned char channel, const char* data, int size)
{
    if (data == nullptr || size < 0 || channel >= 8)
        return PPCS_ERR_INVALID_PARAMETER;
    auto session = find(sessionHandle);
    if (!session)
        return PPCS_ERR_INVALID_SESSION_HANDLE;
    int forced = 0;
    if (vendor::takeFault(vendor::FaultCall::PpcsWrite, forced)) {
        if (forced == PPCS_ERR_SESSION_CLOSED_TIMEOUT)
            session->close(LinkState::TimedOut);
        return forced;
    }
    vendor::LoopMessage m;
    m.kind = vendor::MsgKind::Stream;
    m.channel = channel;
    m.data.assign(data, data + size);
    if (!session->send(m))
        return closedCode(session->state());
    return size;
}

// The handle is removed under the lock and the session closed outside it; later calls with this
// handle get the invalid-handle error.
int PPCS_Close(int sessionHandle)
{
    int forced = 0;
    if (vendor::takeFault(vendor::FaultCall::PpcsClose, forced, sessionHandle))
        return forced;
    std::shared_ptr<LoopSession> session;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_sessions.find(sessionHandle);
        if (it == g_sessions.end())
            return PPCS_ERR_INVALID_SESSION_HANDLE;
        session = std::move(it->second);
        g_sessions.erase(it);
    }
    session->close();
    return PPCS_SUCCESSFUL;
}

// udpPort, enableInternet and apiLicense are not used. The first call for an ID opens and
// publishes a listener; accept then runs without g_mutex held. A null accept after
// PPCS_DeInitialize is reported as a listen break, and any other null result as a time-out.
int PPCS_Listen(const char* myId, unsigned int timeoutSec, unsigned short udpPort, char enableInternet, const char* apiLicense)
{
    if (myId == nullptr || *myId == '\0')
        return PPCS_ERR_INVALID_ID;
    vendor::LoopListener* listener = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_initialized)
            return PPCS_ERR_NOT_INITIALIZED;
        auto& slot = g_listeners[myId];
        if (!slot) {
            slot = std::make_unique<vendor::LoopListener>();
            if (!slot->open(myId)) {
                g_listeners.erase(myId);
                return PPCS_ERR_INVALID_ID;
            }
        }
        listener = slot.get();
    }
    auto session = listener->accept(static_cast<int>(timeoutSec) * 1000);
    if (!session) {
        std::lock_guard<std::mutex> lock(g_mutex);
        return g_initialized ? PPCS_ERR_TIME_OUT : PPCS_ERR_USER_LISTEN_BREAK;
    }
    return addSession(std::move(session));
}

// Wakes every listener. One with no accept waiting ends its next accept at once, because the
// eventfd keeps the count.
int PPCS_Listen_Break(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto& [id, listener] : g_listeners)
        listener->breakWait();
    return PPCS_SUCCESSFUL;
}

} // extern "C"
