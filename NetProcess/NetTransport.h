// What a device link (NetRWrite) asks of one P2P transport: connect, close, reads with a wait and
// writes on numbered channels, and the few things in which the transports frame differently. A
// link chooses its transport once, at connect, from the device's UID (DeviceUid.h); the protocol
// engine (NetProParse) once, from the same UID. A transport holds no state of a link: the link
// keeps the handle and hands it in, so that the three transports are shared by every link.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

class AvSession;
struct AvSessionLink;

enum class LinkTransport { Tovel, Cs2, Tutk };

// How long a read waits inside the transport for bytes to arrive. Every wait ends as soon as
// bytes come.
enum class ReadWait {
    None,        // takes what has arrived
    Look,        // the start of a message or picture that the caller polls for
    WatchedLook, // the same while the reply watch waits for that start
    Moment,      // any read inside a message: a short wait
    Watch,       // the reply watch's wait, kWatchWaitMs
};

// What a connect needs of the link it connects.
struct ConnectHooks {
    std::function<void(int)> publish; // the link uses this handle (or failure) from now on
    std::function<bool()> broken;     // BreakConnect was called since the connect began
    std::function<void()> close;      // closes the link (a reserved session that did not connect)
};

class NetTransport {
public:
    // The result of a read that found nothing within its wait (both libraries use -3).
    static constexpr int kTimedOut = -3;
    static constexpr int kWatchWaitMs = 1000;

    virtual LinkTransport kind() const = 0;

    // Connects to the device with that UID, trying once more after a moment when the first try
    // fails; every handle it gets is published before the next step. The handle (0 or more), or
    // the link's failure code: -1 on ThroughTek, -3 on the others.
    virtual int connect(const std::string& uid, const ConnectHooks& hooks) = 0;
    // After a connect: the connection type of the session (left as it is when the transport
    // cannot tell) and whether the session carries channel 0 only.
    virtual void describe(int handle, int& connectionType, bool& commandsOnly) = 0;
    // From any thread: ends a connect to that UID that is still waiting, where the transport can.
    virtual void breakConnect(const std::string& uid) = 0;
    // Closes the session of `handle` (nothing when it is below 0) of the device with that UID.
    virtual void close(int handle, const std::string& uid) = 0;

    // Reads at most `length` bytes of `channel`; `length` returns the count (some may have come on
    // a kTimedOut). 0, kTimedOut, or another negative code: the session is broken.
    virtual int read(int handle, int channel, char* buffer, int& length, ReadWait wait) = 0;
    // Writes on `channel`: the count written or a negative code.
    virtual int write(int handle, int channel, const char* data, int length) = 0;
    // True when a write's result says the session is gone (the link closes).
    virtual bool sessionGone(int writeResult) const = 0;
    // Most bytes one read hands out.
    virtual int largestRead() const = 0;
    // Most bytes one write carries; 0 when the transport has no numbered data channels.
    virtual std::size_t largestWrite() const = 0;

    // The framing: true when command messages and their replies go as IO-control packets (not
    // whole on channel 0), and media and talk audio as AV frames with their frame information
    // (not as chunks on channels 1, 4 and 5), over an AvSession of each connect.
    bool avSessions() const { return m_avSessions; }
    // The AV channels of one connect of a link, made before the connect (they start on first use,
    // on the link's handle); null for a transport without them.
    virtual std::shared_ptr<AvSession> makeAvSession(const AvSessionLink&) const { return nullptr; }

protected:
    explicit NetTransport(bool avSessions = false) : m_avSessions(avSessions) {}
    // Not virtual, so that the shared transports have nothing to destroy at exit and stay usable
    // by links that close late.
    ~NetTransport() = default;

    // The connect of a transport that gives a new handle on each try: a second try after a
    // moment unless the connect was broken; kConnectFailed when neither gave a handle.
    static constexpr int kConnectFailed = -3;
    static int connectTwice(const std::string& uid, const ConnectHooks& hooks,
                            const std::function<int()>& attempt);

private:
    const bool m_avSessions;
};

// The transport of that kind, shared by every link of the process.
NetTransport& TransportOf(LinkTransport kind);
