#include "NetRWrite.h"

#include "AVAPIs.h"
#include "IOTCAPIs.h"
#include "NetDeployment.h"
#include "NetLog.h"
#include "Orlix.h"
#include "PPCS_API.h"
#include "PlatformThread.h"

#include <algorithm>
#include <cstring>
#include <pthread.h>

namespace {

constexpr int kTutkFrameBuffer = 524288;
constexpr int kTutkInfoBuffer = 1024;
constexpr int kTutkAudioBuffer = 1024;
constexpr int kTutkIoBuffer = 1024;
constexpr int kTimedOut = -3;
constexpr int kAvTimeout = -20011;
constexpr int kAvNotReady = -20012;

} // namespace

LinkTransport TransportForUid(const std::string& uid)
{
    if (uid.size() == 20)
        return LinkTransport::Tutk;
    if (uid.find("HOW") != std::string::npos)
        return LinkTransport::Cs2;
    return LinkTransport::Tovel;
}

std::size_t MaxWriteForUid(const std::string& uid)
{
    switch (TransportForUid(uid)) {
    case LinkTransport::Tutk:
        return 0;
    case LinkTransport::Cs2:
        return 4u * 1024u * 1024u;
    case LinkTransport::Tovel:
        break;
    }
    return ORLIX_MAX_TRANSFER;
}

bool IsDeviceUid(const std::string& uid)
{
    if (uid.empty() || uid.size() > kMaxDeviceUidLength || uid == "." || uid == "..")
        return false;
    for (const char c : uid) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '-' && c != '_' && c != '.')
            return false;
    }
    return true;
}

NetRWrite::~NetRWrite()
{
    // The close ends the watch's transport wait at once.
    Close();
    stopWatch(std::chrono::steady_clock::time_point::max());
    if (m_watchThread.joinable())
        m_watchThread.join();
}

void NetRWrite::publishHandle(int handle)
{
    m_handle.store(handle);
    if (handle >= 0) {
        // Under the watch's lock, so that the watch cannot miss the handle between its look and
        // its wait.
        std::lock_guard<std::mutex> lock(m_watchMutex);
        m_watchWake.notify_all();
    }
}

bool NetRWrite::watchable() const
{
    return !m_byteSource;
}

void NetRWrite::watchReplies(std::function<void()> arrived)
{
    std::lock_guard<std::mutex> lock(m_watchMutex);
    if (m_watching || m_watchThread.joinable())
        return;
    m_arrived = std::move(arrived);
    m_watching = true;
    m_watchThread = std::thread([this] {
        pthread_setname_np(pthread_self(), "lum-replies");
        watchLoop();
    });
}

bool NetRWrite::repliesArrived() const
{
    std::lock_guard<std::mutex> lock(m_watchMutex);
    return !m_watching || m_watchArrived || !watchable();
}

void NetRWrite::watchAgain()
{
    std::lock_guard<std::mutex> lock(m_watchMutex);
    m_watchArrived = false;
    m_watchWake.notify_all();
}

bool NetRWrite::stopWatch(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(m_watchMutex);
    m_watchStop = true;
    m_watchWake.notify_all();
    return m_watchEnded.wait_until(lock, deadline, [this] { return !m_watching; });
}

int NetRWrite::takeWatched(int h, char* buffer, int wanted)
{
    std::lock_guard<std::mutex> lock(m_watchMutex);
    if (m_watched.empty())
        return 0;
    int n = 0;
    // Bytes of a link that has ended are nobody's.
    if (m_watchedHandle == h) {
        n = std::min(wanted, static_cast<int>(m_watched.size()));
        std::memcpy(buffer, m_watched.data(), static_cast<size_t>(n));
    }
    m_watched.erase(m_watched.begin(), m_watched.begin() + (m_watchedHandle == h ? n : static_cast<int>(m_watched.size())));
    return n;
}

void NetRWrite::watchLoop()
{
    std::unique_lock<std::mutex> lock(m_watchMutex);
    for (;;) {
        // A link that is down, a ThroughTek link whose IO channel has not started, or a channel the
        // poller holds, is waited for without a time-out: a connect, a channel start, watchAgain
        // or a stop wakes this.
        m_watchWake.wait(lock, [this] {
            return m_watchStop ||
                   (!m_watchArrived && m_handle.load() >= 0 &&
                    (m_byteSource || TransportForUid(uid()) != LinkTransport::Tutk || m_avIo.load() >= 0));
        });
        if (m_watchStop)
            break;
        const int h = m_handle.load();
        if (watchable() && TransportForUid(uid()) == LinkTransport::Tutk) {
            watchIoCtrl(lock, h, m_linkId.load());
            continue;
        }
        lock.unlock();
        // The transport is read after the handle, which a connect stores after the UID and a
        // close changes before clearing it: a handle still current afterwards goes with this UID.
        const bool cs2 = TransportForUid(uid()) == LinkTransport::Cs2;
        char start[4];
        int n = 0;
        int rc = kTimedOut;
        if (watchable() && m_handle.load() == h) {
            n = static_cast<int>(sizeof start);
            rc = cs2
                     ? PPCS_Read(h, 0, start, &n, kWatchWaitMs)
                     : Orlix_Read(h, 0, start, &n, kWatchWaitMs / 100);
        }
        lock.lock();
        bool arrived = false;
        if (n > 0) {
            if (m_handle.load() == h) {
                m_watched.assign(start, start + n);
                m_watchedHandle = h;
                arrived = true;
            }
        } else if (rc != kTimedOut && rc != 0 && m_handle.load() == h) {
            // The link broke under the wait (a close here would have changed the handle): the
            // poller's read finds the failure and reports it.
            arrived = true;
        } else if (!watchable()) {
            // The poller reads this link by itself; wait for a stop only.
            m_watchWake.wait(lock, [this] { return m_watchStop; });
            continue;
        }
        if (arrived)
            announceArrival(lock);
    }
    m_watching = false;
    m_watchEnded.notify_all();
}

void NetRWrite::watchIoCtrl(std::unique_lock<std::mutex>& lock, int h, int link)
{
    lock.unlock();
    WatchedIoCtrl got;
    got.packet.assign(kTutkIoBuffer, 0);
    got.rc = kAvTimeout;
    const int io = m_avIo.load();
    if (io >= 0 && m_handle.load() == h)
        got.rc = avRecvIOCtrl(io, &got.type, got.packet.data(), kTutkIoBuffer, kWatchWaitMs);
    lock.lock();
    // Nothing came, or it came on a link that has ended since (a Close changes the handle, a new
    // connect the link number).
    if (got.rc == kAvTimeout || m_handle.load() != h || m_linkId.load() != link)
        return;
    got.packet.resize(static_cast<size_t>(std::max(0, got.rc)));
    got.held = true;
    got.handle = h;
    got.link = link;
    m_watchedIo = std::move(got);
    announceArrival(lock);
}

void NetRWrite::announceArrival(std::unique_lock<std::mutex>& lock)
{
    // The channel is the poller's until it calls watchAgain; it is told with no lock held.
    m_watchArrived = true;
    const auto notify = m_arrived;
    lock.unlock();
    if (notify)
        notify();
    lock.lock();
}

std::string NetRWrite::uid() const
{
    std::lock_guard<std::mutex> lock(m_uidMutex);
    return m_uid;
}

void NetRWrite::InitNetRW(const char* serverString, int region)
{
    const auto& servers = deployment::kTovelServersIPv6[region == 1 ? 1 : 0];
    Orlix_Initialize_IPv6(serverString != nullptr ? serverString : "", servers[0], servers[1], servers[2]);

    char init[sizeof deployment::kCs2InitString];
    std::memcpy(init, deployment::kCs2InitString, sizeof init);
    PPCS_Initialize(init);

    IOTC_Setup_Session_Alive_Timeout(10);
    if (IOTC_Initialize2(0) != 0) {
        NETLOG("IOTC_Initialize error!!");
        return;
    }
    if (avInitialize(40) <= 0) {
        NETLOG("av_Initialize error!");
        return;
    }
    // Warms the ThroughTek library up; nobody answers this UID and the session stays reserved.
    const int sid = IOTC_Get_SessionID();
    if (sid >= 0)
        IOTC_Connect_ByUID_Parallel(deployment::kTutkWarmUpUid, sid);
}

void NetRWrite::DeInitNetRW()
{
    avDeInitialize();
    IOTC_DeInitialize();
    Orlix_DeInitialize();
    PPCS_DeInitialize();
}

int NetRWrite::Connect(const std::string& uid, int& connectionType)
{
    if (m_handle.load() >= 0)
        return 0;
    m_connectBroken.store(false);
    ++m_linkId;
    {
        std::lock_guard<std::mutex> lock(m_uidMutex);
        m_uid = uid;
    }
    switch (TransportForUid(uid)) {
    case LinkTransport::Tutk: {
        const int sid = IOTC_Get_SessionID();
        publishHandle(sid);
        if (sid < 0) {
            NETLOG("IOTC_Get_SessionID error code " << sid << " " << uid);
            return -1;
        }
        int rc = IOTC_Connect_ByUID_Parallel(uid.c_str(), sid);
        if (rc < 0) {
            NETLOG("p2pAPIs_Client connect failed... frist " << rc);
            platform::sleepMillis(250);
            rc = IOTC_Connect_ByUID_Parallel(uid.c_str(), sid);
            if (rc < 0) {
                Close();
                NETLOG("p2pAPIs_Client connect failed... second " << rc);
                return -1;
            }
        }
        m_connected.store(1);
        m_commandsOnly.store(false);
        NETLOG_AT(netlog::Level::Info, "TUTK Connect");
        st_SInfo info{};
        if (IOTC_Session_Check(sid, &info) >= 0) {
            connectionType = info.Mode;
            if (info.Mode == 0)
                NETLOG_AT(netlog::Level::Info, "Device is from  Mode=P2P " << info.RemoteIP << ":" << info.RemotePort);
            else if (info.Mode == 1)
                NETLOG_AT(netlog::Level::Info, "Device is from Mode=RLY " << info.RemoteIP << ":" << info.RemotePort);
            else
                NETLOG_AT(netlog::Level::Info, "Device is from  Mode=LAN" << info.RemoteIP << ":" << info.RemotePort);
        }
        return sid;
    }
    case LinkTransport::Cs2:
    case LinkTransport::Tovel: {
        const bool cs2 = TransportForUid(uid) == LinkTransport::Cs2;
        auto connect = [&] { return cs2 ? PPCS_Connect(uid.c_str(), 1, 0) : Orlix_Connect(uid.c_str(), 1, 0); };
        int h = connect();
        publishHandle(h);
        if (h < 0) {
            NETLOG("connect to frist  " << h << " uid " << uid);
            if (m_connectBroken.load())
                return -3;
            platform::sleepMillis(250);
            h = connect();
            publishHandle(h);
            if (h < 0) {
                NETLOG("connect to frist  " << h << " uid " << uid);
                return -3;
            }
        }
        m_connected.store(1);
        // Both libraries fill an 84-byte record whose byte 81 is the connection type.
        unsigned char record[84] = {};
        if (cs2)
            PPCS_Check(h, reinterpret_cast<st_PPCS_Session*>(record));
        else
            Orlix_Check(h, reinterpret_cast<Orlix_SessionInfo*>(record));
        connectionType = static_cast<signed char>(record[81]);
        // libTovel's byte 80 is the session's role: 3 when the rendezvous server relays it.
        m_commandsOnly.store(!cs2 && record[80] == 3);
        return h;
    }
    }
    return -1;
}

void NetRWrite::BreakConnect()
{
    m_connectBroken.store(true);
    if (m_connected.load() != 0)
        return;
    const std::string linkUid = uid();
    if (!linkUid.empty() && TransportForUid(linkUid) == LinkTransport::Tovel)
        Orlix_Connect_Break(linkUid.c_str());
}

void NetRWrite::Close()
{
    const std::string linkUid = uid();
    // Claim the handle before closing it: of two Closes at once (a user's and the watcher's) only
    // one closes the transport's session, so the other cannot close the same id after a new
    // connect has been given it. The closed link is named first, for a reader that sees it closed.
    int h = m_handle.load();
    if (h >= 0)
        m_closedLinkId.store(m_linkId.load());
    while (h >= 0 && !m_handle.compare_exchange_weak(h, kClosed)) {
    }
    if (m_byteSource) {
        // Detached from the transports: nothing to close there.
    } else if (TransportForUid(linkUid) == LinkTransport::Tutk) {
        std::lock_guard<std::mutex> lock(m_avMutex);
        for (std::atomic<int>* index : {&m_avIo, &m_avLive, &m_avRecord, &m_avPicture, &m_avTalk}) {
            const int i = index->exchange(-1);
            if (i >= 0)
                avClientStop(i);
        }
        if (h >= 0)
            IOTC_Session_Close(h);
    } else if (TransportForUid(linkUid) == LinkTransport::Cs2) {
        if (h >= 0) {
            PPCS_Connect_Break();
            PPCS_Close(h);
        }
    } else if (h >= 0) {
        Orlix_Connect_Break(linkUid.c_str());
        Orlix_Close(h);
    }
    m_connected.store(0);
    m_abandonLive.store(0);
    m_abandonPicture.store(0);
    // Keep a reported loss reported; a link never connected becomes "closed".
    int expected = h;
    if (h < 0 && h != kLossReported)
        m_handle.compare_exchange_strong(expected, kClosed);
    {
        // A channel start waiting for its second try gives up.
        std::lock_guard<std::mutex> lock(m_avMutex);
        m_avRetryWake.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(m_uidMutex);
        m_uid.clear();
    }
}

void NetRWrite::closeHandle(int h)
{
    if (h >= 0 && m_handle.load() == h)
        Close();
}

void NetRWrite::setAbandon(int value)
{
    if (value == 5) {
        m_abandonPicture.store(1);
    } else if (value == 1) {
        m_abandonLive.store(1);
    } else {
        m_abandonLive.store(value);
        m_abandonPicture.store(value);
    }
}

void NetRWrite::setAudioAbandon(int value)
{
    if (value == 4) {
        m_abandonRecord.store(1);
        m_abandonRecordAudio.store(1);
    } else if (value == 1) {
        m_abandonLiveAudio.store(1);
    } else {
        m_abandonLiveAudio.store(value);
        m_abandonRecord.store(value);
        m_abandonRecordAudio.store(value);
    }
}

namespace {
// Takes an abandon request: true (and the flag cleared) when it was set.
bool takeAbandon(std::atomic<int>& flag)
{
    int expected = 1;
    return flag.compare_exchange_strong(expected, -1);
}
} // namespace

int NetRWrite::Read(int channel, char* buffer, int& length)
{
    return readBytes(channel, buffer, length, false);
}

int NetRWrite::ReadContinued(int channel, char* buffer, int& length)
{
    return readBytes(channel, buffer, length, true);
}

int NetRWrite::ReadAvailable(int channel, char* buffer, int& length)
{
    const int wanted = std::max(length, 0);
    length = 0;
    const int h = m_handle.load();
    if (wanted == 0 || h < 0)
        return 0;
    int count = channel == 0 ? takeWatched(h, buffer, wanted) : 0;
    const bool cs2 = TransportForUid(uid()) == LinkTransport::Cs2;
    int rc = 0;
    // Everything already there is taken; the first read that finds nothing ends the call.
    while (count < wanted) {
        // libTovel hands out at most ORLIX_MAX_TRANSFER bytes a read.
        int n = m_byteSource || cs2 ? wanted - count : std::min(wanted - count, ORLIX_MAX_TRANSFER);
        if (m_byteSource)
            rc = m_byteSource(channel, buffer + count, n);
        else
            rc = cs2 ? PPCS_Read(h, static_cast<unsigned char>(channel), buffer + count, &n, 0)
                     : Orlix_Read(h, channel, buffer + count, &n, 0);
        if (n > 0)
            count += std::min(n, wanted - count);
        if (rc != 0 && rc != kTimedOut) {
            closeHandle(h);
            break;
        }
        rc = 0;
        if (n <= 0)
            break;
    }
    length = count;
    return rc;
}

int NetRWrite::readBytes(int channel, char* buffer, int& length, bool continued)
{
    if (length <= 0) {
        length = 0;
        return 0;
    }
    const bool cs2 = TransportForUid(uid()) == LinkTransport::Cs2;
    const int wanted = length;
    int count = 0;
    int rc = 0;
    const uint32_t stallLimitMs = m_stallLimitMs.load();
    uint32_t lastProgress = platform::tickMillis();
    int used = -1; // the handle this read went to
    // A message start the reply watch has taken comes first; the rest is read as part of a
    // message that has begun.
    bool quickLook = false;
    if (channel == 0 && !continued) {
        const int h = m_handle.load();
        if (h >= 0) {
            count = takeWatched(h, buffer, wanted);
            if (count > 0)
                used = h;
        }
        std::lock_guard<std::mutex> lock(m_watchMutex);
        quickLook = m_watching;
    }
    while (count < wanted) {
        const int h = m_handle.load();
        if (h < 0)
            break;
        used = h;
        // A message start on channel 0 or a picture header on channel 5 only looks (the callers
        // poll those); every other read waits inside the transport, which returns as soon as
        // bytes arrive: CS2 up to 50 ms, libTovel up to one 100-ms unit. The reply watch waits
        // for message starts on channel 0 of a link it watches.
        const bool look = !continued && count == 0 && ((channel == 0 && wanted == 4) || (channel == 5 && wanted == 24));
        int n = wanted - count;
        if (m_byteSource)
            rc = m_byteSource(channel, buffer + count, n);
        else
            // With the watch waiting for the next message the poller's look need not wait.
            rc = cs2 ? PPCS_Read(h, static_cast<unsigned char>(channel), buffer + count, &n, look && quickLook ? 0 : 50)
                     : Orlix_Read(h, channel, buffer + count, &n, look ? 0 : 1);
        if (n > 0) {
            count += std::min(n, wanted - count);
            lastProgress = platform::tickMillis();
        }
        if (rc != 0 && rc != kTimedOut)
            break;
        if (rc != kTimedOut)
            continue;
        if (look && count == 0)
            break;
        if (channel == 1 || channel == 4) {
            // A media read waits for the next chunk as long as its stream runs; once a chunk has
            // begun it must finish within the stall limit like any message. A stop abandons the
            // wait between chunks. Only a chunk-header read that has nothing yet is between them.
            const bool begun = count > 0 || wanted != 24;
            std::atomic<int>& abandon = channel == 1 ? m_abandonLive : m_abandonRecord;
            if (!begun) {
                if (takeAbandon(abandon)) {
                    rc = 0;
                    break;
                }
                continue;
            }
            // A stop that comes while a chunk arrives: the device sends the rest of what it has
            // begun, so the chunk is read to its end and the stop is left for the next wait between
            // chunks. Only a chunk that then stays cut off (nothing more within the grace) leaves
            // the stream out of step, and the link goes.
            const uint32_t grace = std::min(stallLimitMs, kAbandonGraceMs);
            if (abandon.load() == 1 && platform::tickMillis() - lastProgress > grace) {
                NETLOG("read cut off by a stop on channel " << channel << " after " << count << " bytes");
                takeAbandon(abandon);
                closeHandle(h);
                rc = -1;
                break;
            }
        }
        // Reaching here the message has begun: bytes of this read, or (count 0) an earlier read
        // took its start (only a message start may find nothing and return -3, above).
        if (platform::tickMillis() - lastProgress > stallLimitMs) {
            NETLOG("read stalled mid-message on channel " << channel << " after " << count << " bytes");
            closeHandle(h);
            rc = -1;
            break;
        }
    }
    length = count;
    if (rc < 0 && rc != kTimedOut)
        closeHandle(used);
    return rc;
}

int NetRWrite::Write(int channel, const char* data, int length)
{
    if (m_byteSource)
        return length;
    const int h = m_handle.load();
    const LinkTransport transport = TransportForUid(uid());
    // ThroughTek links carry no numbered data channels: commands go as IO control, talk as audio.
    if (transport == LinkTransport::Tutk)
        return -1;
    const bool cs2 = transport == LinkTransport::Cs2;
    const int rc = cs2 ? PPCS_Write(h, static_cast<unsigned char>(channel), data, length)
                       : Orlix_Write(h, channel, data, length);
    // Session gone: CS2 says so with -12 to -14, libTovel with -14 (closed) or -27 (lost).
    if (rc == -12 || rc == -13 || rc == -14 || (!cs2 && rc == -27))
        Close();
    return rc;
}

int NetRWrite::startAvChannel(std::atomic<int>& index, int channelId, const char* failText)
{
    for (int attempt = 0;; ++attempt) {
        std::unique_lock<std::mutex> lock(m_avMutex);
        if (index.load() >= 0)
            return index.load();
        const int h = m_handle.load();
        if (h < 0)
            return -1;
        unsigned int serverType = 0;
        int resend = 0;
        const int rc = avClientStart2(h, "", "", 5, &serverType, static_cast<unsigned char>(channelId), &resend);
        if (rc >= 0) {
            NETLOG_AT(netlog::Level::Debug, "the svr type " << serverType);
            index.store(rc);
            return rc;
        }
        if (attempt > 0) {
            NETLOG(failText);
            return -1;
        }
        NETLOG("TUTK Could not create channel one");
        // One more try a moment later (a session still connecting). The wait lets the lock go, so
        // the other channels start meanwhile (a login's IO channel among them), and a Close or a
        // new connect ends it.
        m_avRetryWake.wait_for(lock, std::chrono::milliseconds(m_channelRetryMs.load()),
                               [&] { return m_handle.load() != h; });
        if (m_handle.load() != h)
            return -1;
    }
}

std::atomic<int>* NetRWrite::avIndexFor(int channel)
{
    switch (channel) {
    case 1:
        return &m_avLive;
    case 4:
        return &m_avRecord;
    case 5:
        return &m_avPicture;
    default:
        return nullptr;
    }
}

bool NetRWrite::waitSendBusyRetry()
{
    const int h = m_handle.load();
    if (h < 0)
        return false;
    // Close wakes the channel starts' waits; this one ends with them.
    std::unique_lock<std::mutex> lock(m_avMutex);
    return !m_avRetryWake.wait_for(lock, std::chrono::milliseconds(m_sendBusyRetryMs.load()),
                                   [&] { return m_handle.load() != h; });
}

int NetRWrite::SendIOCtrl(int, unsigned int type, const char* data, int length)
{
    NETLOG_AT(netlog::Level::Debug, "Could be av recv");
    if (TransportForUid(uid()) != LinkTransport::Tutk)
        return -1;
    const bool started = m_avIo.load() >= 0;
    const int io = startAvChannel(m_avIo, 0, "TUTK Could not create channel tow");
    if (io < 0)
        return -1;
    // The reply watch waits on the IO channel from now on.
    if (!started) {
        std::lock_guard<std::mutex> lock(m_watchMutex);
        m_watchWake.notify_all();
    }
    return avSendIOCtrl(io, type, data, length);
}

int NetRWrite::RecvIOCtrl(int, unsigned int* type, char* buffer, int length, unsigned int timeoutMs)
{
    if (TransportForUid(uid()) != LinkTransport::Tutk || buffer == nullptr || length <= 0)
        return -1;
    const int room = std::min(length, kTutkIoBuffer);
    const int h = m_handle.load();
    if (h < 0)
        return -1;
    bool look = false;
    int rc = kAvTimeout;
    {
        // What the watch received comes first, when it belongs to this link.
        std::lock_guard<std::mutex> lock(m_watchMutex);
        if (m_watchedIo.held) {
            WatchedIoCtrl got = std::move(m_watchedIo);
            m_watchedIo = WatchedIoCtrl{};
            if (got.handle == h && got.link == m_linkId.load()) {
                rc = got.rc;
                if (rc >= 0 && got.packet.size() > static_cast<size_t>(room)) {
                    rc = AV_ER_BUFPARA_MAXSIZE_INSUFF;
                } else if (rc >= 0) {
                    if (type != nullptr)
                        *type = got.type;
                    std::memcpy(buffer, got.packet.data(), got.packet.size());
                }
            }
        }
        look = m_watching && timeoutMs == 0;
    }
    if (rc == kAvTimeout) {
        const int io = m_avIo.load();
        if (io < 0)
            return kAvTimeout;
        rc = avRecvIOCtrl(io, type, buffer, room, look ? 0 : kIoCtrlWaitMs);
    }
    if (rc < 0 && rc != kAvTimeout)
        Close();
    return rc;
}

int NetRWrite::RecvFrameData2(int channel, char* buffer, int bufferSize, int* actualSize, int* expectedSize,
                              char* frameInfo, int, int* frameInfoSize, unsigned int* frameIndex)
{
    if (TransportForUid(uid()) != LinkTransport::Tutk)
        return -1;
    std::atomic<int>* slot = avIndexFor(channel);
    if (slot == nullptr) {
        NETLOG("chan is error");
        return -1;
    }
    if (channel == 4)
        NETLOG_AT(netlog::Level::Debug, "come int to Tutk Rec connect");
    const int index = startAvChannel(*slot, channel, "TUTK Could not create channel two");
    if (index < 0)
        return -1;
    const int size = bufferSize > 0 ? std::min(bufferSize, kTutkFrameBuffer) : kTutkFrameBuffer;
    const int rc = avRecvFrameData2(index, buffer, size, actualSize, expectedSize, frameInfo, kTutkInfoBuffer,
                                    frameInfoSize, frameIndex);
    if (rc == kAvTimeout || rc == kAvNotReady) {
        if ((channel == 1 && takeAbandon(m_abandonLive)) || (channel == 4 && takeAbandon(m_abandonRecord)) ||
            (channel == 5 && takeAbandon(m_abandonPicture)))
            return 0;
    }
    return rc;
}

int NetRWrite::RecvAudioData(int channel, char* buffer, int, char* frameInfo, int, unsigned int* frameIndex)
{
    if (TransportForUid(uid()) != LinkTransport::Tutk)
        return -1;
    if (channel != 1 && channel != 4) {
        NETLOG("chan is error");
        return -1;
    }
    std::atomic<int>* slot = avIndexFor(channel);
    const int index = startAvChannel(*slot, channel, "TUTK Could not create channel two");
    if (index < 0)
        return -1;
    const int rc = avRecvAudioData(index, buffer, kTutkAudioBuffer, frameInfo, kTutkInfoBuffer, frameIndex);
    if (rc == kAvTimeout || rc == kAvNotReady) {
        if (takeAbandon(channel == 1 ? m_abandonLiveAudio : m_abandonRecordAudio))
            return 0;
    }
    return rc;
}

int NetRWrite::SendAudioData(int, const char* data, int length, const void* frameInfo, int)
{
    NETLOG_AT(netlog::Level::Debug, "Could be av send");
    if (TransportForUid(uid()) != LinkTransport::Tutk)
        return -1;
    int talk = -1;
    {
        std::lock_guard<std::mutex> lock(m_avMutex);
        talk = m_avTalk.load();
        if (talk < 0) {
            const int h = m_handle.load();
            if (h < 0)
                return -1;
            int resend = 0;
            talk = avServStart3(h, nullptr, 20, 0, 3, &resend);
            if (talk < 0) {
                NETLOG("error statr the av serv " << talk);
                return -1;
            }
            m_avTalk.store(talk);
        }
    }
    return avSendAudioData(talk, data, length, frameInfo, 24);
}

void NetRWrite::SendIOCtrlExit()
{
    const int io = m_avIo.load();
    if (io >= 0)
        avSendIOCtrlExit(io);
}

void NetRWrite::StopTalkChannel()
{
    std::lock_guard<std::mutex> lock(m_avMutex);
    const int talk = m_avTalk.exchange(-1);
    if (talk >= 0)
        avServStop(talk);
}
