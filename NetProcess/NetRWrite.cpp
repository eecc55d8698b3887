#include "NetRWrite.h"

#include "AvSession.h"
#include "Cs2Transport.h"
#include "NetLog.h"
#include "PlatformThread.h"
#include "TovelTransport.h"
#include "TutkTransport.h"

#include <algorithm>
#include <cstring>
#include <pthread.h>

namespace {

constexpr int kTimedOut = NetTransport::kTimedOut;

} // namespace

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
    // Bytes of a link that has ended are nobody's, even when the next link was given the same
    // handle number.
    const bool current = m_watchedHandle == h && m_watchedLink == m_linkId.load();
    if (current) {
        n = std::min(wanted, static_cast<int>(m_watched.size()));
        std::memcpy(buffer, m_watched.data(), static_cast<size_t>(n));
    }
    m_watched.erase(m_watched.begin(), m_watched.begin() + (current ? n : static_cast<int>(m_watched.size())));
    return n;
}

void NetRWrite::watchLoop()
{
    std::unique_lock<std::mutex> lock(m_watchMutex);
    for (;;) {
        // A link that is down, a ThroughTek link whose IO channel has not started, or a channel the
        // poller holds, is waited for without a time-out: a connect, a channel start, watchAgain
        // or a stop wakes this.
        std::shared_ptr<AvSession> av;
        m_watchWake.wait(lock, [this, &av] {
            if (m_watchStop)
                return true;
            if (m_watchArrived || m_handle.load() < 0)
                return false;
            av = m_byteSource ? nullptr : avSession();
            return !av || av->ioStarted();
        });
        if (m_watchStop)
            break;
        const int h = m_handle.load();
        const int linkId = m_linkId.load();
        if (av) {
            watchIoCtrl(lock, h, linkId, *av);
            continue;
        }
        lock.unlock();
        // The transport is read after the handle, which a connect stores after choosing it and a
        // close changes before dropping it: a handle still current afterwards goes with it.
        NetTransport& link = transport();
        char start[4];
        int n = 0;
        int rc = kTimedOut;
        if (watchable() && m_handle.load() == h) {
            n = static_cast<int>(sizeof start);
            rc = link.read(h, 0, start, n, ReadWait::Watch);
        }
        lock.lock();
        bool arrived = false;
        if (n > 0) {
            // Read on a link that has ended since, the bytes go with it.
            if (m_handle.load() == h && m_linkId.load() == linkId) {
                m_watched.assign(start, start + n);
                m_watchedHandle = h;
                m_watchedLink = linkId;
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

void NetRWrite::watchIoCtrl(std::unique_lock<std::mutex>& lock, int h, int link, AvSession& av)
{
    lock.unlock();
    WatchedIoCtrl got;
    got.packet.assign(AvSession::kIoCtrlBuffer, 0);
    got.rc = AV_ER_TIMEOUT;
    if (m_handle.load() == h)
        got.rc = av.recvIoCtrl(&got.type, got.packet.data(), AvSession::kIoCtrlBuffer, kWatchWaitMs);
    lock.lock();
    // Nothing came, or it came on a link that has ended since (a Close changes the handle, a new
    // connect the link number).
    if (got.rc == AV_ER_TIMEOUT || m_handle.load() != h || m_linkId.load() != link)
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

NetTransport& NetRWrite::transport() const
{
    std::lock_guard<std::mutex> lock(m_uidMutex);
    return *m_transport;
}

std::shared_ptr<AvSession> NetRWrite::avSession() const
{
    std::lock_guard<std::mutex> lock(m_uidMutex);
    return m_av;
}

void NetRWrite::InitNetRW(const char* serverString, int region)
{
    TovelTransport::Initialize(serverString, region);
    Cs2Transport::Initialize();
    TutkTransport::Initialize();
}

void NetRWrite::DeInitNetRW()
{
    TutkTransport::DeInitialize();
    TovelTransport::DeInitialize();
    Cs2Transport::DeInitialize();
}

int NetRWrite::Connect(const std::string& uid, int& connectionType)
{
    if (m_handle.load() >= 0)
        return 0;
    m_connectBroken.store(false);
    pauseForTest(TestPoint::ConnectBegun, -1);
    NetTransport& chosen = TransportOf(TransportForUid(uid));
    // The AV channels of this connect exist before its handle does, so that whoever sees the
    // handle sees them too.
    std::shared_ptr<AvSession> av = chosen.makeAvSession(AvSessionLink{&m_handle, &m_channelRetryMs, &m_sendBusyRetryMs});
    {
        std::lock_guard<std::mutex> lock(m_uidMutex);
        // Numbered with its parts: a Close running now takes either the last link's parts with
        // the last link's number, or this link's with this one's.
        ++m_linkId;
        m_uid = uid;
        m_transport = &chosen;
        m_av = std::move(av);
    }
    ConnectHooks hooks;
    hooks.publish = [this](int h) { publishHandle(h); };
    hooks.broken = [this] { return m_connectBroken.load(); };
    hooks.close = [this] { Close(); };
    const int h = chosen.connect(uid, hooks);
    if (h < 0)
        return h;
    m_connected.store(1);
    bool commandsOnly = false;
    chosen.describe(h, connectionType, commandsOnly);
    m_commandsOnly.store(commandsOnly);
    return h;
}

void NetRWrite::BreakConnect()
{
    m_connectBroken.store(true);
    if (m_connected.load() != 0)
        return;
    std::string linkUid;
    NetTransport* link = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_uidMutex);
        linkUid = m_uid;
        link = m_transport;
    }
    if (!linkUid.empty())
        link->breakConnect(linkUid);
}

NetRWrite::LinkParts NetRWrite::linkParts() const
{
    std::lock_guard<std::mutex> lock(m_uidMutex);
    return LinkParts{m_uid, m_transport, m_av, m_linkId.load()};
}

void NetRWrite::Close()
{
    const LinkParts parts = linkParts();
    // Claim the handle before closing it: of two Closes at once (a user's and the watcher's) only
    // one closes the transport's session, so the other cannot close the same id after a new
    // connect has been given it. The closed link is named first, for a reader that sees it closed.
    int h = m_handle.load();
    if (h >= 0)
        m_closedLinkId.store(m_linkId.load());
    while (h >= 0 && !m_handle.compare_exchange_weak(h, kClosed)) {
    }
    endLink(h, parts);
}

void NetRWrite::closeHandle(int h)
{
    if (h < 0)
        return;
    pauseForTest(TestPoint::CloseHandleAsked, h);
    const LinkParts parts = linkParts();
    if (m_handle.load() != h)
        return;
    // While the handle is h its link is the one whose parts were just taken (a connect numbers a
    // link before it stores the link's handle, and begins only once no handle is up).
    m_closedLinkId.store(parts.linkId);
    // Only h is claimed: whoever changed it meanwhile closed that link, and a link connected
    // since is not this call's to close.
    int expected = h;
    if (!m_handle.compare_exchange_strong(expected, kClosed))
        return;
    endLink(h, parts);
}

void NetRWrite::endLink(int h, const LinkParts& parts)
{
    pauseForTest(TestPoint::CloseClaimed, h);
    // Detached from the transports (a byte source): nothing to close there.
    // The channels stop before their session closes; a channel start or a busy send waiting
    // for its second try gives up.
    if (parts.av)
        parts.av->stop();
    if (!m_byteSource)
        parts.transport->close(h, parts.uid);
    m_abandonLive.store(0);
    m_abandonPicture.store(0);
    // Keep a reported loss reported; a link never connected becomes "closed".
    int expected = h;
    if (h < 0 && h != kLossReported)
        m_handle.compare_exchange_strong(expected, kClosed);
    std::lock_guard<std::mutex> lock(m_uidMutex);
    // Once the handle was given up, a reconnection may have begun the next link: what is its own
    // stays.
    if (m_linkId.load() != parts.linkId)
        return;
    m_connected.store(0);
    m_uid.clear();
    m_transport = &TransportOf(LinkTransport::Tovel);
    m_av.reset();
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
    NetTransport& link = transport();
    int rc = 0;
    // Everything already there is taken; the first read that finds nothing ends the call.
    while (count < wanted) {
        int n = m_byteSource ? wanted - count : std::min(wanted - count, link.largestRead());
        if (m_byteSource)
            rc = m_byteSource(channel, buffer + count, n);
        else
            rc = link.read(h, channel, buffer + count, n, ReadWait::None);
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
    NetTransport& link = transport();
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
        // poll those); every other read waits a moment inside the transport, which returns as
        // soon as bytes arrive. The reply watch waits for message starts on channel 0 of a link
        // it watches, so the poller's look need not wait.
        const bool look = !continued && count == 0 && ((channel == 0 && wanted == 4) || (channel == 5 && wanted == 24));
        int n = wanted - count;
        if (m_byteSource)
            rc = m_byteSource(channel, buffer + count, n);
        else
            rc = link.read(h, channel, buffer + count, n,
                           look ? (quickLook ? ReadWait::WatchedLook : ReadWait::Look) : ReadWait::Moment);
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
    NetTransport& link = transport();
    const int rc = link.write(h, channel, data, length);
    if (link.sessionGone(rc))
        Close();
    return rc;
}

bool NetRWrite::waitSendBusyRetry()
{
    const std::shared_ptr<AvSession> av = avSession();
    return av && av->waitSendBusyRetry();
}

int NetRWrite::SendIOCtrl(int, unsigned int type, const char* data, int length)
{
    NETLOG_AT(netlog::Level::Debug, "Could be av recv");
    const std::shared_ptr<AvSession> av = avSession();
    if (!av)
        return -1;
    const bool started = av->ioStarted();
    if (av->startIo() < 0)
        return -1;
    // The reply watch waits on the IO channel from now on.
    if (!started) {
        std::lock_guard<std::mutex> lock(m_watchMutex);
        m_watchWake.notify_all();
    }
    return av->sendIoCtrl(type, data, length);
}

int NetRWrite::RecvIOCtrl(int, unsigned int* type, char* buffer, int length, unsigned int timeoutMs)
{
    const std::shared_ptr<AvSession> av = avSession();
    if (!av || buffer == nullptr || length <= 0)
        return -1;
    const int room = std::min(length, AvSession::kIoCtrlBuffer);
    const int h = m_handle.load();
    if (h < 0)
        return -1;
    bool look = false;
    int rc = AV_ER_TIMEOUT;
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
    if (rc == AV_ER_TIMEOUT) {
        if (!av->ioStarted())
            return AV_ER_TIMEOUT;
        rc = av->recvIoCtrl(type, buffer, room, look ? 0 : kIoCtrlWaitMs);
    }
    if (rc < 0 && rc != AV_ER_TIMEOUT)
        Close();
    return rc;
}

int NetRWrite::RecvFrameData2(int channel, char* buffer, int bufferSize, int* actualSize, int* expectedSize,
                              char* frameInfo, int, int* frameInfoSize, unsigned int* frameIndex)
{
    const std::shared_ptr<AvSession> av = avSession();
    if (!av)
        return -1;
    const int rc = av->recvFrame(channel, buffer, bufferSize, actualSize, expectedSize, frameInfo, frameInfoSize, frameIndex);
    if (AvSession::nothingYet(rc)) {
        if ((channel == 1 && takeAbandon(m_abandonLive)) || (channel == 4 && takeAbandon(m_abandonRecord)) ||
            (channel == 5 && takeAbandon(m_abandonPicture)))
            return 0;
    }
    return rc;
}

int NetRWrite::RecvAudioData(int channel, char* buffer, int, char* frameInfo, int, unsigned int* frameIndex)
{
    const std::shared_ptr<AvSession> av = avSession();
    if (!av)
        return -1;
    const int rc = av->recvAudio(channel, buffer, frameInfo, frameIndex);
    if (AvSession::nothingYet(rc)) {
        if (takeAbandon(channel == 1 ? m_abandonLiveAudio : m_abandonRecordAudio))
            return 0;
    }
    return rc;
}

int NetRWrite::SendAudioData(int, const char* data, int length, const void* frameInfo, int)
{
    NETLOG_AT(netlog::Level::Debug, "Could be av send");
    const std::shared_ptr<AvSession> av = avSession();
    return av ? av->sendAudio(data, length, frameInfo) : -1;
}

void NetRWrite::SendIOCtrlExit()
{
    if (const std::shared_ptr<AvSession> av = avSession())
        av->sendIoCtrlExit();
}

void NetRWrite::StopTalkChannel()
{
    if (const std::shared_ptr<AvSession> av = avSession())
        av->stopTalk();
}
