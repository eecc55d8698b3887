/*
 * Implements NetTransport on the IOTC and AV libraries. connect reserves a session id, publishes
 * it through the hooks and connects it, trying once more after 250 ms. The numbered read and write
 * calls fail, so all traffic goes through the TutkAvSession that makeAvSession builds for each
 * connect. That session starts its AV channels on first use under one mutex and reads the current
 * link handle through AvSessionLink. Its stop() tears down every channel and ends every wait, so a
 * link stops its session before close() frees the IOTC session.
 */
#include "TutkTransport.h"

#include "IOTCAPIs.h"
#include "NetDeployment.h"
#include "NetLog.h"
#include "PlatformThread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

void TutkTransport::Initialize()
{
    IOTC_Setup_Session_Alive_Timeout(10);
    // Either failing step logs and returns, skipping the warm-up connect.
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
    // No warm-up when no session id is free.
    if (sid >= 0)
        IOTC_Connect_ByUID_Parallel(deployment::kTutkWarmUpUid, sid);
}

void TutkTransport::DeInitialize()
{
    avDeInitialize();
    IOTC_DeInitialize();
}

int TutkTransport::connect(const std::string& uid, const ConnectHooks& hooks)
{
    const int sid = IOTC_Get_SessionID();
    // Published before the check, so whoever watches the hooks also sees a negative id.
    hooks.publish(sid);
    if (sid < 0) {
        NETLOG("IOTC_Get_SessionID error code " << sid << " " << uid);
        return -1;
    }
    int rc = IOTC_Connect_ByUID_Parallel(uid.c_str(), sid);
    // A first failure waits 250 ms and tries the same session id once more; a second failure
    // closes through the hooks and returns -1.
    if (rc < 0) {
        NETLOG("p2pAPIs_Client connect failed... frist " << rc);
        platform::sleepMillis(250);
        rc = IOTC_Connect_ByUID_Parallel(uid.c_str(), sid);
        if (rc < 0) {
            hooks.close();
            NETLOG("p2pAPIs_Client connect failed... second " << rc);
            return -1;
        }
    }
    return sid;
}

void TutkTransport::describe(int handle, int& connectionType, bool& commandsOnly)
{
    // commandsOnly is always false here, and connectionType is left unchanged when the session
    // check fails.
    commandsOnly = false;
    NETLOG_AT(netlog::Level::Info, "TUTK Connect");
    st_SInfo info{};
    if (IOTC_Session_Check(handle, &info) < 0)
        return;
    connectionType = info.Mode;
    if (info.Mode == IOTC_MODE_P2P)
        NETLOG_AT(netlog::Level::Info, "Device is from  Mode=P2P " << info.RemoteIP << ":" << info.RemotePort);
    else if (info.Mode == IOTC_MODE_RELAY)
        NETLOG_AT(netlog::Level::Info, "Device is from Mode=RLY " << info.RemoteIP << ":" << info.RemotePort);
    else
        NETLOG_AT(netlog::Level::Info, "Device is from  Mode=LAN" << info.RemoteIP << ":" << info.RemotePort);
}

void TutkTransport::close(int handle, const std::string&)
{
    if (handle >= 0)
        IOTC_Session_Close(handle);
}

int TutkTransport::read(int, int, char*, int& length, ReadWait)
{
    // Every read fails, since data arrives through the AV session; length is zeroed so no stale
    // count is left.
    length = 0;
    return -1;
}

namespace {

// One connect's AV channels: each index is -1 until its channel starts; the indexes change under
// m_mutex, and m_wake ends the waits of a start's second try and of a busy send (a stop, or the
// link's handle changing).
class TutkAvSession final : public AvSession {
public:
    // The link's handle and retry delays are reached through pointers and loaded on each use, so a
    // new connect's handle or changed delays reach this session.
    explicit TutkAvSession(const AvSessionLink& link) : m_link(link) {}

    // The IO-control channel is AV channel 0.
    int startIo() override { return startChannel(m_io, 0, "TUTK Could not create channel tow"); }
    bool ioStarted() const override { return m_io.load() >= 0; }
    int sendIoCtrl(unsigned int type, const char* data, int length) override
    {
        const int io = m_io.load();
        // Before startIo succeeds, sends fail with -1 and receives look like an AV_ER_TIMEOUT.
        return io >= 0 ? avSendIOCtrl(io, type, data, length) : -1;
    }
    int recvIoCtrl(unsigned int* type, char* buffer, int length, unsigned int timeoutMs) override
    {
        const int io = m_io.load();
        return io >= 0 ? avRecvIOCtrl(io, type, buffer, length, timeoutMs) : AV_ER_TIMEOUT;
    }
    void sendIoCtrlExit() override
    {
        const int io = m_io.load();
        if (io >= 0)
            avSendIOCtrlExit(io);
    }
    int recvFrame(int channel, char* buffer, int bufferSize, int* actualSize, int* expectedSize, char* frameInfo,
                  int* frameInfoSize, unsigned int* frameIndex) override
    {
        // Channel 1 is live, 4 record and 5 picture; any other number is refused before a start is
        // tried.
        std::atomic<int>* slot = indexFor(channel);
        if (slot == nullptr) {
            NETLOG("chan is error");
            return -1;
        }
        if (channel == 4)
            NETLOG_AT(netlog::Level::Debug, "come int to Tutk Rec connect");
        const int index = startChannel(*slot, channel, "TUTK Could not create channel two");
        if (index < 0)
            return -1;
        // A non-positive bufferSize reads up to kFrameBuffer, and a larger one is capped at
        // kFrameBuffer.
        const int size = bufferSize > 0 ? std::min(bufferSize, kFrameBuffer) : kFrameBuffer;
        return avRecvFrameData2(index, buffer, size, actualSize, expectedSize, frameInfo, kInfoBuffer, frameInfoSize,
                                frameIndex);
    }
    int recvAudio(int channel, char* buffer, char* frameInfo, unsigned int* frameIndex) override
    {
        // Audio comes on the live or record channel only, so indexFor cannot return null below.
        if (channel != 1 && channel != 4) {
            NETLOG("chan is error");
            return -1;
        }
        const int index = startChannel(*indexFor(channel), channel, "TUTK Could not create channel two");
        if (index < 0)
            return -1;
        return avRecvAudioData(index, buffer, kAudioBuffer, frameInfo, kInfoBuffer, frameIndex);
    }
    int sendAudio(const char* data, int length, const void* frameInfo) override
    {
        // The talk channel is started from this side with avServStart3 under the lock on the first
        // send, then reused; a stopped session or a negative handle refuses it.
        int talk = -1;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            talk = m_talk.load();
            if (talk < 0) {
                const int h = m_link.handle->load();
                if (h < 0 || m_stopped)
                    return -1;
                int resend = 0;
                talk = avServStart3(h, nullptr, 20, 0, 3, &resend);
                if (talk < 0) {
                    NETLOG("error statr the av serv " << talk);
                    return -1;
                }
                m_talk.store(talk);
            }
        }
        // Sent outside the lock, so a slow send does not block channel starts or stop().
        return avSendAudioData(talk, data, length, frameInfo, 24);
    }
    void stopTalk() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Swapping in -1 under the lock stops the channel once, and the next sendAudio starts a
        // new one.
        const int talk = m_talk.exchange(-1);
        if (talk >= 0)
            avServStop(talk);
    }
    bool waitSendBusyRetry() override
    {
        const int h = m_link.handle->load();
        if (h < 0)
            return false;
        std::unique_lock<std::mutex> lock(m_mutex);
        // True means the full retry delay passed with no stop and the same handle; a stop or
        // reconnect returns false at once, as does a negative handle without waiting.
        return !m_wake.wait_for(lock, std::chrono::milliseconds(m_link.sendBusyRetryMs->load()),
                                [&] { return m_stopped || m_link.handle->load() != h; });
    }
    void stop() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // m_stopped stays true, so later starts and sends fail; each index is swapped to -1 before
        // its stop so no other call picks up a stopped index, and notify_all ends the waits in
        // startChannel and waitSendBusyRetry.
        m_stopped = true;
        for (std::atomic<int>* index : {&m_io, &m_live, &m_record, &m_picture, &m_talk}) {
            const int i = index->exchange(-1);
            if (i >= 0)
                avClientStop(i);
        }
        m_wake.notify_all();
    }

private:
    std::atomic<int>* indexFor(int channel)
    {
        switch (channel) {
        case 1:
            return &m_live;
        case 4:
            return &m_record;
        case 5:
            return &m_picture;
        default:
            return nullptr;
        }
    }
    // Starts a channel on first use; its index or -1.
    int startChannel(std::atomic<int>& index, int channelId, const char* failText)
    {
        // At most two tries: attempt 0 may wait and loop, attempt 1 fails with failText.
        for (int attempt = 0;; ++attempt) {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Checked under the lock, so two callers racing on one channel start it once.
            if (index.load() >= 0)
                return index.load();
            const int h = m_link.handle->load();
            if (h < 0 || m_stopped)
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
            // One more try a moment later (a session still connecting). The wait lets the lock go,
            // so the other channels start meanwhile (a login's IO channel among them), and a stop
            // or a new connect ends it.
            m_wake.wait_for(lock, std::chrono::milliseconds(m_link.channelRetryMs->load()),
                            [&] { return m_stopped || m_link.handle->load() != h; });
            // A stop or a new handle during the wait fails the start rather than retrying on
            // another session.
            if (m_stopped || m_link.handle->load() != h)
                return -1;
        }
    }

    const AvSessionLink m_link;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopped = false; // under m_mutex
    // Atomic so that sendIoCtrl, recvIoCtrl and ioStarted can read the indexes without the lock;
    // writes happen under m_mutex.
    std::atomic<int> m_io{-1};
    std::atomic<int> m_live{-1};
    std::atomic<int> m_record{-1};
    std::atomic<int> m_picture{-1};
    std::atomic<int> m_talk{-1};
};

} // namespace

std::shared_ptr<AvSession> TutkTransport::makeAvSession(const AvSessionLink& link) const
{
    return std::make_shared<TutkAvSession>(link);
}
