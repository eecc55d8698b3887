// One link from the SDK to one device over whichever P2P transport its UID selects (DeviceUid.h).
// The transport is chosen at each connect and kept until Close; a link that is closed or was never
// connected uses libTovel's. The link frames nothing itself and never reconnects by itself.
//
// Threads: the reply poller reads channel 0, stream tasks read 1, 4 and 5, application threads
// write and may Close at any time. The handle and the abandon flags are atomics so that a Close
// or a stream stop is seen by a reader at its next pass.
//
// Lock order: a thread holding one of these takes only those below it, never one above.
//   m_watchMutex   the reply watch and what it took; never held across a transport wait or the
//                  watcher's callback
//   m_uidMutex     the UID, its transport and the AV session, read together; nothing under it
// The AV session's own lock (channel starts and their retry waits) is taken under neither, and
// a transport's read or write runs with no lock of the link held.
#pragma once

#include "DeviceUid.h"
#include "NetTransport.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class AvSession;

class NetRWrite {
public:
    // Handle values besides a transport's handle (0 or more).
    static constexpr int kNeverConnected = -100;
    static constexpr int kClosed = -1;
    static constexpr int kLossReported = -200;

    NetRWrite() = default;
    ~NetRWrite();
    NetRWrite(const NetRWrite&) = delete;
    NetRWrite& operator=(const NetRWrite&) = delete;

    // Start and stop all three transports for the process.
    static void InitNetRW(const char* serverString, int region);
    static void DeInitNetRW();

    // 0 when already connected; the new handle on success; -1 (ThroughTek) or -3 on failure.
    int Connect(const std::string& uid, int& connectionType);
    void Close();
    // From any thread: ends the connect running on this link (it fails with -3 and is not tried a
    // second time). Only libTovel can end one device's connect; on the other transports the
    // connect ends by its own time-out. No effect on a link that is connected.
    void BreakConnect();
    // Reads exactly `length` bytes on a channel (CS2 or libTovel); `length` returns the count read.
    // 0 success, -3 nothing arrived (see the channel rules), other negatives close the link.
    int Read(int channel, char* buffer, int& length);
    // Read for the next piece of a message that has begun (a picture's next chunk header): never
    // a look that finds nothing, it waits like any mid-message read, within the stall limit.
    int ReadContinued(int channel, char* buffer, int& length);
    // Takes at most `length` bytes that have arrived on a channel, waiting for none (on channel 0
    // what the reply watch took comes first); `length` returns the count, 0 when nothing had come.
    // 0 success (a link that is down gives nothing), other negatives close the link. For a reader
    // that keeps a message begun and goes on to other work while the rest arrives.
    int ReadAvailable(int channel, char* buffer, int& length);
    int Write(int channel, const char* data, int length);

    // ThroughTek only; -1 on another transport.
    int SendIOCtrl(int, unsigned int type, const char* data, int length);
    // The next IO-control packet into `buffer` (1024 bytes). A look (timeoutMs 0) for the start of
    // a message returns at once while the reply watch runs, which waits for it instead; any other
    // receive waits up to kIoCtrlWaitMs.
    int RecvIOCtrl(int, unsigned int* type, char* buffer, int length, unsigned int timeoutMs);
    static constexpr int kIoCtrlWaitMs = 25;
    int RecvFrameData2(int channel, char* buffer, int, int* actualSize, int* expectedSize, char* frameInfo, int,
                       int* frameInfoSize, unsigned int* frameIndex);
    int RecvAudioData(int channel, char* buffer, int, char* frameInfo, int, unsigned int* frameIndex);
    int SendAudioData(int, const char* data, int length, const void* frameInfo, int);
    // avSendIOCtrlExit on the IO channel (the ThroughTek sender's last resort).
    void SendIOCtrlExit();
    // Stops the talk channel of a ThroughTek link.
    void StopTalkChannel();

    int handle() const { return m_handle.load(); }
    void setHandle(int handle) { publishHandle(handle); }
    // Marks a loss reported, unless the handle is no longer `from` (a connect has replaced it).
    bool markLossReported(int from) { return m_handle.compare_exchange_strong(from, kLossReported); }
    // Closes the link only while its handle is still `h`: a read that failed on a handle another
    // thread has closed meanwhile must not end the link connected after it. The handle is claimed
    // from `h` itself, so a link connected between the look and the close keeps its own.
    void closeHandle(int h);

    // Each connect attempt numbers the link anew (1 for the first) where it stores the link's
    // device, transport and channels, under the same lock, before the attempt stores its handle:
    // what was read on one link is told from what a later link brings, and a Close that takes a
    // link's parts takes that link's number with them.
    int linkId() const { return m_linkId.load(); }
    // The number of the last link a Close ended while it was up (0 when none).
    int closedLinkId() const { return m_closedLinkId.load(); }
    // The link a request made now goes out on: the one that is up, or else the next to connect.
    int requestLinkId() const
    {
        const bool up = m_handle.load() >= 0;
        const int id = m_linkId.load();
        return up ? id : id + 1;
    }
    bool connected() const { return m_connected.load() != 0; }
    // True while the link is a libTovel session relayed by the rendezvous server itself (role 3):
    // the server carries channel 0 only, so no media, picture or record channel can be read.
    bool commandsOnly() const { return m_commandsOnly.load(); }
    std::string uid() const;
    // Abandon flags, one per media reader, so that stopping one stream never ends a read of
    // another. setAbandon: 1 ends a waiting live read (channel 1, ThroughTek frames included),
    // 5 a waiting ThroughTek picture read, -1 clears both (a stream start). setAudioAbandon: 1
    // ends a waiting ThroughTek live-audio read, 4 both record reads (channel 4: the media read
    // of chunks or ThroughTek frames, and the ThroughTek record-audio read), -1 clears all three.
    void setAbandon(int value);
    void setAudioAbandon(int value);
    // The two record readers one at a time: the media read, which alone sees where a transfer
    // ends, and the ThroughTek record-audio read.
    void abandonRecordMedia() { m_abandonRecord.store(1); }
    void abandonRecordAudio() { m_abandonRecordAudio.store(1); }
    // Drops an abandon of the record media read that no read took (a new transfer's reads start).
    // The record-audio flag has no such clear: a stopped playback's audio read may still be about
    // to look for its abandon, and nothing else ends that read.
    void clearRecordMediaAbandon() { m_abandonRecord.store(-1); }

    // A message that has begun must finish: a channel that then stays silent this long (10 s
    // unless set) is treated as a dead link instead of being waited on for ever. The ThroughTek
    // command reader of NetProParse uses the same limit.
    static constexpr uint32_t kDefaultStallLimitMs = 10000;
    // A media chunk begun when its stream is stopped still comes whole; one that stays cut off
    // this long after the stop (or the stall limit, when shorter) drops the link.
    static constexpr uint32_t kAbandonGraceMs = 1000;
    uint32_t stallLimitMs() const { return m_stallLimitMs.load(); }
    void setStallLimitMs(uint32_t limitMs) { m_stallLimitMs.store(limitMs); }
    // A ThroughTek AV channel that fails to start is tried once more this long (500 ms unless
    // set) later; the wait holds no lock of the link, and a Close ends it. The AV session of the
    // link's connect reads both delays from here.
    static constexpr uint32_t kDefaultChannelRetryMs = 500;
    void setChannelRetryMs(uint32_t retryMs) { m_channelRetryMs.store(retryMs); }
    // A ThroughTek IO channel that answers a send with "busy" is tried again this long (1000 ms
    // unless set) later. waitSendBusyRetry waits that long, or until a Close or a new connect ends
    // the link; false when the link ended (the send gives up).
    static constexpr uint32_t kDefaultSendBusyRetryMs = 1000;
    void setSendBusyRetryMs(uint32_t retryMs) { m_sendBusyRetryMs.store(retryMs); }
    bool waitSendBusyRetry();

    // The reply watch: a thread of this link ("lum-replies") that waits inside the transport for
    // the first bytes of the next command message on channel 0 (on ThroughTek, for the next packet
    // on the IO channel, once a request has started that channel) and calls `arrived` (on that
    // thread, with no lock held; it must not block) when they came or the link broke under the
    // wait, so that the reply poller reads at once instead of at its next period. Channel 0 has
    // one reader at a time: after an arrival it belongs to the poller (Read and RecvIOCtrl hand it
    // what the watch took first, a receive's failure included) until the poller gives it back with
    // watchAgain, once it has read all that came. A link without the watch and a link fed by a
    // byte source always belong to the poller. Started at most once; ended by stopWatch or the
    // destructor.
    void watchReplies(std::function<void()> arrived);
    // True when the poller may read channel 0 now (something came, or no watch runs).
    bool repliesArrived() const;
    // The poller is done with channel 0 for now; the watch waits for the next message.
    void watchAgain();
    // Ends the watch: true when its thread has ended by `deadline` (a transport wait ends within
    // kWatchWaitMs, at once when the link closes).
    bool stopWatch(std::chrono::steady_clock::time_point deadline);
    static constexpr int kWatchWaitMs = NetTransport::kWatchWaitMs;

    // Test seam for feeding the readers from memory (fuzz targets, malformed-input tests). A byte
    // source has the contract of one transport read: fill at most `length` bytes of `buffer` from
    // `channel`, set `length` to the count, and return 0, -3 (nothing there yet; `length` may be
    // part of the request) or another negative code (link broken). Like a transport it waits a
    // moment for bytes (a few milliseconds, ended early when bytes come) before it answers -3:
    // the readers ask again at once. While a source is set the link is detached from every
    // transport whatever its uid: Read takes its bytes from the source,
    // Write accepts and drops everything (returns the length), Close touches no transport. Set it
    // before the link is used and then setHandle(0) (or any handle >= 0) so the link counts as up;
    // the source is not guarded against concurrent replacement.
    using ByteSource = std::function<int(int channel, char* buffer, int& length)>;
    void setByteSource(ByteSource source) { m_byteSource = std::move(source); }

    // Test seam for forcing an interleaving of closes and connects: the pause is called by the
    // thread that reaches one of these points, with the handle concerned, and may hold it there.
    enum class TestPoint {
        CloseHandleAsked, // closeHandle(h), before it looks at the handle (h given)
        ConnectBegun,     // a connect, before it stores its link's parts (-1)
        CloseClaimed,     // a close that has claimed its handle, before the transport closes it
    };
    using TestPause = std::function<void(TestPoint point, int handle)>;
    // Null removes it; the pause must outlive every thread that may still call it.
    void setTestPause(const TestPause* pause) { m_testPause.store(pause); }

private:
    // What a close ends: the link's device, transport, channels and number, taken together.
    struct LinkParts {
        std::string uid;
        NetTransport* transport = nullptr;
        std::shared_ptr<AvSession> av;
        int linkId = 0;
    };
    LinkParts linkParts() const;
    // Closes claimed handle h (or, h < 0, nothing at the transport) of the link `parts` names.
    void endLink(int h, const LinkParts& parts);
    void pauseForTest(TestPoint point, int handle) const
    {
        if (const TestPause* pause = m_testPause.load())
            (*pause)(point, handle);
    }
    // The transport the link uses now (libTovel's while it is not connected).
    NetTransport& transport() const;
    // The AV channels of the connect in progress or up (ThroughTek); null otherwise.
    std::shared_ptr<AvSession> avSession() const;
    int readBytes(int channel, char* buffer, int& length, bool continued);
    void publishHandle(int handle);
    // Whether the watch reads channel 0 of this link (false with a byte source).
    bool watchable() const;
    void watchLoop();
    // Moves the bytes the watch took off channel 0 of handle `h` into `buffer` (at most
    // `wanted`); the count moved.
    int takeWatched(int h, char* buffer, int wanted);
    // The watch's wait on a ThroughTek link: one IO-control receive, kept for the poller.
    void watchIoCtrl(std::unique_lock<std::mutex>& lock, int h, int link, AvSession& av);
    // Under the watch lock (held again on return): marks the arrival and calls the watcher's callback.
    void announceArrival(std::unique_lock<std::mutex>& lock);

    std::atomic<int> m_handle{kNeverConnected};
    std::atomic<int> m_linkId{0};
    std::atomic<int> m_closedLinkId{0};
    std::atomic<int> m_connected{0};
    std::atomic<bool> m_commandsOnly{false};
    std::atomic<bool> m_connectBroken{false}; // BreakConnect since the connect began
    // Each is -1 (none), 0 (after Close) or 1 (abandon the next wait).
    std::atomic<int> m_abandonLive{-1};
    std::atomic<int> m_abandonPicture{-1};
    std::atomic<int> m_abandonLiveAudio{-1};
    std::atomic<int> m_abandonRecord{-1};
    std::atomic<int> m_abandonRecordAudio{-1};
    std::atomic<uint32_t> m_stallLimitMs{kDefaultStallLimitMs};
    std::atomic<uint32_t> m_channelRetryMs{kDefaultChannelRetryMs};
    std::atomic<uint32_t> m_sendBusyRetryMs{kDefaultSendBusyRetryMs};
    // The UID, its transport and the connect's AV session change together, under m_uidMutex, so
    // that a reader of them sees one link's.
    mutable std::mutex m_uidMutex;
    std::string m_uid;
    NetTransport* m_transport = &TransportOf(LinkTransport::Tovel);
    std::shared_ptr<AvSession> m_av;
    ByteSource m_byteSource; // test seam, see setByteSource
    std::atomic<const TestPause*> m_testPause{nullptr}; // test seam, see setTestPause

    // The reply watch, under m_watchMutex.
    mutable std::mutex m_watchMutex;
    std::condition_variable m_watchWake;   // a handle, a watchAgain or a stop
    std::condition_variable m_watchEnded;
    std::function<void()> m_arrived;
    std::vector<char> m_watched;           // bytes the watch took first
    int m_watchedHandle = -1;              // the handle they came on
    int m_watchedLink = 0;                 // and the link: a later link may get the same handle
    // What the watch's IO-control receive on a ThroughTek link brought: the receive's result (the
    // packet's length or a failure), the packet, and the handle and link number it came on.
    struct WatchedIoCtrl {
        bool held = false;
        int rc = 0;
        unsigned int type = 0;
        std::vector<char> packet;
        int handle = -1;
        int link = 0;
    };
    WatchedIoCtrl m_watchedIo;
    bool m_watching = false;               // the watch thread runs
    bool m_watchArrived = false;           // channel 0 belongs to the poller
    bool m_watchStop = false;
    std::thread m_watchThread;
};
