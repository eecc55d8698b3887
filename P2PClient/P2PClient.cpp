// The session operations: listening, connecting, checking, reading, writing and closing
// sessions.
#include "P2PClient.h"
#include "PeerUtils.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace {

bool isValidChannel(int channel)
{
    // Only the low byte counts: channel 0x105 is checked and used as 5, and -1 becomes 255.
    return (channel & 0xFF) < kChannelCount;
}

// The timeout is in units of 100 ms: 30 gives 3000 ms, and zero or a negative value gives 0.
int waitMillis(int timeout)
{
    if (timeout <= 0)
        return 0;
    // The product is formed in 64 bits and then clamped, so 30000000 gives 3000000000, which is
    // capped at INT_MAX instead of overflowing.
    const int64_t ms = static_cast<int64_t>(timeout) * 100;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

} // namespace

int P2PClient::ListenBreak()
{
    // Releases a Listen blocked in its wait; that Listen then scans once more and answers -22 if
    // no session is ready.
    m_listenWakeup.release();
    return 0;
}

int P2PClient::Listen(const char* ownId, int timeout, const char* password)
{
    // The clamped forms are compared under the login lock. SetLoginInfo is called only on a
    // difference, after that lock is let go, and keeps the current mode.
    if (ownId && password) {
        bool changed;
        {
            std::lock_guard<std::mutex> lock(m_loginMutex);
            changed = m_ownId != clampId(ownId) || m_password != clampId(password);
        }
        if (changed)
            SetLoginInfo(ownId, password, m_mode.load());
    }
    // The compare-exchange from connected to in use lets only one caller claim a session, even
    // with several Listens or a Connect racing. The first connected session in list order wins,
    // and its error is reset to 0.
    const auto takeAccepted = [this]() -> int {
        ApiGateGuard guard(m_gate);
        for (const auto& session : sessions()) {
            int32_t expected = kSessionConnected;
            if (session->m_state.compare_exchange_strong(expected, kSessionInUse)) {
                session->m_error.store(0);
                return session->handle();
            }
        }
        return -1;
    };
    int handle = takeAccepted();
    if (handle >= 0)
        return handle;
    // A wait that ends unwoken answers -3.
    if (!m_listenWakeup.wait(waitMillis(timeout)))
        return -3;
    handle = takeAccepted();
    return handle >= 0 ? handle : -22;
}

// ---- Sessions -------------------------------------------------------------------------------

std::size_t P2PClient::SessionCount() const
{
    return m_sessions.Count();
}

std::shared_ptr<P2PConnection> P2PClient::SessionByHandle(int handle) const
{
    return findByHandle(handle);
}

int P2PClient::SessionState(int handle) const
{
    const auto session = findByHandle(handle);
    return session ? session->state() : -1;
}

int P2PClient::SessionError(int handle) const
{
    const auto session = findByHandle(handle);
    return session ? session->error() : 0;
}

std::shared_ptr<P2PConnection> P2PClient::newSession(const std::string& deviceId)
{
    try {
        // Allocation failure yields null, which callers turn into -24.
        return std::make_shared<P2PConnection>(*this, m_sessions.NextHandle(), deviceId);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// A session already in use passes. A connected one is claimed by compare-exchange. If that fails,
// the state is read again, because another thread may have just claimed it. Any other state fails
// with the session's own error.
bool P2PClient::useSession(P2PConnection& session, int& error)
{
    int32_t state = session.state();
    if (state == kSessionInUse)
        return true;
    if (state == kSessionConnected && session.m_state.compare_exchange_strong(state, kSessionInUse))
        return true;
    if (session.state() == kSessionInUse)
        return true;
    error = session.error();
    return false;
}

// The code for an unknown handle is chosen by the caller: -6 from Check and CheckBuffer, -5 from
// Read and Write.
std::shared_ptr<P2PConnection> P2PClient::sessionForUse(int handle, int missing, int& error) const
{
    auto session = findByHandle(handle);
    if (!session) {
        error = missing;
        return nullptr;
    }
    if (!useSession(*session, error))
        return nullptr;
    return session;
}

int P2PClient::Connect(const char* deviceIdText, int lanSearch)
{
    if (!deviceIdText)
        return -5;
    const std::string deviceId = clampId(deviceIdText);
    ApiGateGuard guard(m_gate);
    // Once shut-down has begun, no session is started or reused: -19.
    if (m_shuttingDown.load())
        return -19;
    auto session = findById(deviceId);
    if (session) {
        // An already connected session is marked in use and its handle returned without waiting.
        if (session->connected()) {
            session->setState(kSessionInUse, 0);
            return session->handle();
        }
        // A session whose error is -4 answers -4 again, with no new attempt.
        if (session->error() == -4)
            return -4;
        const P2PNet::P2PNetGUID guid = session->remoteGuid();
        // When the peer reports state 2 for the session's known GUID, the existing link is reused:
        // queues are emptied, the hello is sent again and the handle returned at once.
        if (guid != P2PNet::UNASSIGNED_P2PNET_GUID && linkState(P2PNet::UNASSIGNED_SYSTEM_ADDRESS, guid) == 2) {
            session->clearQueues();
            sendSessionHello(*session);
            session->setState(kSessionInUse, 0);
            return session->handle();
        }
        // A failed session's link may still be up, with the device streaming into it: it goes
        // first, or the new attempt would find that endpoint taken.
        dropFailedLink(*session);
        prepareConnect(*session, (lanSearch & 0xFF) != 0);
    } else {
        session = newSession(deviceId);
        if (!session)
            return -24;
        // Connecting before anyone can find it: a break that finds the session always ends
        // this wait.
        prepareConnect(*session, (lanSearch & 0xFF) != 0);
        // Appending can fail, for example during shut-down; the caller then gets -19 and the
        // session is not kept.
        if (!appendSession(session))
            return -19;
    }
    return waitConnected(*session);
}

// Unlike Connect, this does not check for shut-down or reuse a connected session, and it does not
// wait. A new session is appended before prepareConnect runs, and the handle comes back at once.
int P2PClient::BeginConnect(const char* deviceIdText, int lanSearch)
{
    if (!deviceIdText)
        return -5;
    const std::string deviceId = clampId(deviceIdText);
    ApiGateGuard guard(m_gate);
    auto session = findById(deviceId);
    if (!session) {
        session = newSession(deviceId);
        if (!session)
            return -24;
        if (!appendSession(session))
            return -19;
    }
    prepareConnect(*session, (lanSearch & 0xFF) != 0);
    return session->handle();
}

void P2PClient::prepareConnect(P2PConnection& session, bool lanSearch)
{
    {
        // Every route field and rejoin timer is reset under the session mutex, so the next attempt
        // starts with nothing left from the previous one. The local-search flag is only ever set
        // here, never cleared.
        std::lock_guard<std::mutex> lock(session.m_mutex);
        session.m_lookupDeadline = 0;
        session.m_punchedAddress = P2PNet::UNASSIGNED_SYSTEM_ADDRESS;
        session.m_relayAddress = P2PNet::UNASSIGNED_SYSTEM_ADDRESS;
        session.m_lanAddress = P2PNet::UNASSIGNED_SYSTEM_ADDRESS;
        session.m_rejoinAt = 0;
        session.m_rejoinDelayMs = 0;
        session.m_rejoinPending = false;
        if (lanSearch)
            session.m_lanSearch = true;
    }
    // A new connect searches the local network on the next pass rather than at the next period:
    // one that follows an earlier search closely would otherwise wait for its period to come.
    if (lanSearch)
        m_lanSearchWanted.store(true);
    // Queues are emptied before the route opens, not after it: data the device sends right after
    // the hello is already the new session's.
    session.clearQueues();
    session.setState(kSessionConnecting, 0);
    // The state becomes connecting before housekeeping is woken, so the pass it runs sees this
    // session as one to connect.
    m_housekeepingWakeup.set();
}

int P2PClient::waitConnected(P2PConnection& session)
{
    // The period is clamped into int range. The whole wait is at most kConnectWaits periods: for
    // instance, 5000 ms and 5 periods give up to 25 s.
    const int waitMs = static_cast<int>(std::min<uint32_t>(Timings().connectWaitMs, INT_MAX));
    for (int waits = 1;; ++waits) {
        const bool woken = session.m_connectWakeup.wait(waitMs);
        if (!woken) {
            // A timed-out period records -3 only when no error is set yet, so an error reported
            // meanwhile is kept.
            int32_t expected = 0;
            session.m_error.compare_exchange_strong(expected, -3);
        }
        switch (session.state()) {
        case kSessionConnecting:
            if (m_shuttingDown.load() || session.m_connectWakeup.closed())
                return -19;
            // waits counts every period, woken or not, so wakes that leave the session connecting
            // also use up the limit.
            if (waits >= kConnectWaits)
                return -3;
            continue;
        case kSessionConnected:
        case kSessionInUse: {
            // The in-use state is set under the session's use mutex.
            std::lock_guard<std::mutex> lock(session.m_useMutex);
            session.setState(kSessionInUse, 0);
            return session.handle();
        }
        case kSessionClosed:
            return session.error();
        // Any other state must answer a negative code: an error of 0 or above is replaced by -29
        // and stored, so later calls see it too.
        default: {
            const int32_t error = session.error();
            if (error >= 0) {
                session.m_error.store(-29);
                return -29;
            }
            return error;
        }
        }
    }
}

int P2PClient::ConnectBreak(const char* deviceIdText)
{
    // A null id is accepted and ignored.
    if (!deviceIdText)
        return 0;
    ApiGateGuard guard(m_gate);
    if (const auto session = findById(clampId(deviceIdText))) {
        // The session is closed with -19 before anything is woken, so a woken Connect sees
        // kSessionClosed and returns -19, and woken readers report the same error.
        session->setState(kSessionClosed, -19);
        session->m_connectWakeup.release();
        session->wakeReaders();
    }
    return 0;
}

int P2PClient::Check(int handle, SessionInfo* info)
{
    if (handle < 0)
        return -5;
    ApiGateGuard guard(m_gate);
    int error = 0;
    const auto session = sessionForUse(handle, -6, error);
    if (!session)
        return error;
    // A null record still validates the handle and marks the session in use before answering 0.
    if (!info)
        return 0;
    SessionInfo record{};
    record.handle = handle;
    {
        std::lock_guard<std::mutex> lock(session->m_mutex);
        addressBytes16(session->m_remoteAddress, record.remoteAddress);
        // strncpy semantics: zero-filled, not terminated when the id has 24 characters or more.
        const std::string& id = session->m_deviceId;
        // The record is zero-initialised, so a 5-character id leaves the rest of the field zero.
        // An id of the field's size or longer fills the field exactly.
        std::memcpy(record.deviceId, id.data(), std::min(id.size(), sizeof(record.deviceId)));
    }
    P2PNet::SystemAddress local;
    P2PNet::SystemAddress wan;
    // The own addresses come from their own lock after the session lock is let go, so they are not
    // read atomically with the session's fields.
    m_ownAddresses.Both(local, wan);
    addressBytes16(local, record.localAddress);
    addressBytes16(wan, record.wanAddress);
    record.reserved = 255;
    record.role = static_cast<uint8_t>(session->role());
    record.connectionType = static_cast<uint8_t>(session->connectionType());
    // Only kSessionInfoWritten bytes are copied into the caller's record.
    std::memcpy(info, &record, kSessionInfoWritten);
    return 0;
}

int P2PClient::CheckBuffer(int handle, int channel, uint32_t* pending, uint32_t* readable)
{
    if (!isValidChannel(channel) || handle < 0)
        return -5;
    ApiGateGuard guard(m_gate);
    int error = 0;
    const auto session = sessionForUse(handle, -6, error);
    // A positive session error is reported as -23, and negative errors pass through.
    if (!session)
        return error > 0 ? -23 : error;
    const int ch = channel & 0xFF;
    if (readable)
        *readable = session->readableBytes(ch);
    if (pending)
        *pending = session->pendingBytes(ch);
    return 0;
}

int P2PClient::Read(int handle, int channel, char* buffer, int* length, int timeout)
{
    if (!length)
        return -5;
    // Once length is known to be non-null, every early failure also sets *length to 0.
    if (!isValidChannel(channel) || handle < 0 || !buffer || *length <= 0 || *length > kMaxTransfer) {
        *length = 0;
        return -5;
    }
    // The capacity is taken from *length before it is zeroed, so on timeout or wake the caller
    // sees 0 bytes.
    const std::size_t capacity = static_cast<std::size_t>(*length);
    *length = 0;
    ApiGateGuard guard(m_gate);
    int error = 0;
    const auto session = sessionForUse(handle, -5, error);
    if (!session)
        return error;
    DataList* queue = session->receiveQueue(channel & 0xFF);
    if (!queue)
        return -24;
    std::size_t copied = 0;
    bool endedFull = false;
    bool endedShedding = false;
    const DataList::ReadResult result = queue->read(reinterpret_cast<uint8_t*>(buffer), capacity,
                                                    waitMillis(timeout), copied, &endedFull, &endedShedding);
    // Ending the read with the queue full or shedding re-evaluates the channel's hold on the link.
    if (endedFull || endedShedding)
        session->updateHold(channel & 0xFF);
    if (endedShedding)
        P2PNet::Log(P2PNet::LogLevel::Info,
                    "session %d (%s): channel %d is read again and holds the link back while full; "
                    "%llu chunks of it dropped so far",
                    session->handle(), session->deviceId().c_str(), channel & 0xFF,
                    static_cast<unsigned long long>(queue->droppedChunks()));
    switch (result) {
    case DataList::ReadResult::TimedOut:
        return -3;
    case DataList::ReadResult::Woken:
        // Woken by a close, a break or the shut-down: report what ended the session.
        return session->connected() ? 0 : session->error();
    case DataList::ReadResult::Data:
        break;
    }
    *length = static_cast<int>(copied);
    return 0;
}

int P2PClient::Write(int handle, int channel, const char* data, int length)
{
    if (!isValidChannel(channel) || handle < 0 || !data || length <= 0 || length > kMaxTransfer)
        return -5;
    ApiGateGuard guard(m_gate);
    int error = 0;
    const auto session = sessionForUse(handle, -5, error);
    if (!session)
        return error;
    return sendOnSession(*session, channel & 0xFF, reinterpret_cast<const uint8_t*>(data), length);
}

int P2PClient::sendOnSession(P2PConnection& session, int channel, const uint8_t* data, int length)
{
    // Sessions with role 3 are sent through the relay address as a session-control message that
    // carries the remote address. A failed send answers -27, and success answers the full length.
    if (session.role() == 3) {
        // The server relays only the data bytes and delivers them on channel 0 at the far side:
        // data of any other channel would arrive on the wrong one.
        if (channel != 0)
            return -5;
        ByteWriter message;
        message.u8(ID_SESSION_CONTROL);
        message.u8(kRelayedDataOut);
        message.address(session.remoteAddress());
        message.bytes(data, static_cast<std::size_t>(length));
        if (sendToAddress(message, 2, kReliableOrdered, 0, session.relayAddress()) == 0)
            return -27;
        return length;
    }
    SendQueue* queue = session.sendQueue(channel);
    if (!queue)
        return -24;
    const uint8_t header[2] = {ID_SESSION_DATA, static_cast<uint8_t>(channel)};
    // The record exists before the send is queued, so an acknowledgement that comes back at once
    // always finds it.
    const uint32_t receipt = takeReceiptNumber();
    queue->add(receipt, static_cast<uint32_t>(length));
    // Channel 0 is sent with priority argument 2, every other channel with 3.
    if (sendDataToGuid(header, data, length, channel == 0 ? 2 : 3, channel, session.remoteGuid(), receipt) == 0) {
        // A failed send acknowledges its own receipt at once, so the record added above does not
        // stay open.
        queue->acknowledge(receipt);
        return -27;
    }
    return length;
}

// The failed-link GUID is taken and cleared under the lock, so it can be dropped only once. It is
// left alone if a different session now owns that GUID.
void P2PClient::dropFailedLink(P2PConnection& session)
{
    P2PNet::P2PNetGUID guid;
    {
        std::lock_guard<std::mutex> lock(session.m_mutex);
        guid = session.m_failedLinkGuid;
        session.m_failedLinkGuid = P2PNet::UNASSIGNED_P2PNET_GUID;
    }
    if (guid == P2PNet::UNASSIGNED_P2PNET_GUID)
        return;
    if (const auto user = findByGuid(guid); user && user.get() != &session)
        return;
    dropConnection(guid);
}

void P2PClient::closeSession(P2PConnection& session)
{
    // The failed link is dropped before the current one, then the session fails with -14 as
    // closed, and only then is a waiting Connect released.
    dropFailedLink(session);
    dropConnection(session.remoteGuid());
    session.fail(-14, kSessionClosed);
    session.m_connectWakeup.release();
}

int P2PClient::Close(int handle)
{
    if (handle < 0)
        return -5;
    ApiGateGuard guard(m_gate);
    // An unknown handle still answers 0.
    if (const auto session = findByHandle(handle))
        closeSession(*session);
    return 0;
}

// The punched address is checked first, so when it equals both the punched and the relay address
// the answer is 2. No match at all gives 1.
int P2PClient::connectionTypeOf(P2PConnection& session)
{
    std::lock_guard<std::mutex> lock(session.m_mutex);
    if (sameAddress(session.m_remoteAddress, session.m_punchedAddress))
        return 2;
    if (sameAddress(session.m_remoteAddress, session.m_relayAddress))
        return 3;
    return 1;
}
