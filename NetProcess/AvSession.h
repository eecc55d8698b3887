// The AV channels of one session of a transport without numbered data channels (ThroughTek):
// command messages and their replies go as IO-control packets on the IO channel, media and talk
// audio as AV frames with their frame information, each channel started on first use on the
// link's session handle. The transport makes one for each connect of a link (none for libTovel
// and CS2); the link owns it until Close, which stops its channels. Results are the AV library's:
// a count or 0 on success, AV_ER_TIMEOUT / AV_ER_DATA_NOREADY while nothing whole has come, -1
// when a channel could not be started, another negative code when the session is broken.
//
// Threads: any. A channel starts under the session's lock; the receives and sends run outside it.
// The session's lock is taken under no lock of the link, and nothing is locked under it.
#pragma once

#include "AVAPIs.h"

#include <atomic>
#include <cstdint>

// The link state a session follows: its handle (the session handle while up; a wait of the
// session ends when it changes: a Close or a new connect) and its retry delays, all the link's.
struct AvSessionLink {
    const std::atomic<int>* handle;
    const std::atomic<uint32_t>* channelRetryMs; // a channel start that failed is tried once more
    const std::atomic<uint32_t>* sendBusyRetryMs;
};

class AvSession {
public:
    // The readers' buffers: a video or picture frame, an audio frame, a frame's information and
    // an IO-control packet.
    static constexpr int kFrameBuffer = 524288;
    static constexpr int kAudioBuffer = 1024;
    static constexpr int kInfoBuffer = AV_MAX_FRAME_INFO_SIZE;
    static constexpr int kIoCtrlBuffer = AV_MAX_IOCTRL_SIZE;
    // True for a receive that found no whole frame yet (the wait ran out or none is ready).
    static bool nothingYet(int result) { return result == AV_ER_TIMEOUT || result == AV_ER_DATA_NOREADY; }

    virtual ~AvSession() = default;

    // The IO channel, started on first use: its index, or -1 when it could not be started.
    virtual int startIo() = 0;
    // Whether the IO channel has started (replies can come).
    virtual bool ioStarted() const = 0;
    // Sends one IO-control packet on the IO channel (-1 while it has not started).
    virtual int sendIoCtrl(unsigned int type, const char* data, int length) = 0;
    // The next IO-control packet within timeoutMs; AV_ER_TIMEOUT at once while the IO channel
    // has not started.
    virtual int recvIoCtrl(unsigned int* type, char* buffer, int length, unsigned int timeoutMs) = 0;
    // The IO channel's last resort when sends keep failing (nothing when it has not started).
    virtual void sendIoCtrlExit() = 0;
    // A frame of media channel 1 (live), 4 (record) or 5 (pictures), or an audio frame of 1 or 4,
    // starting that channel on first use; -1 for another channel.
    virtual int recvFrame(int channel, char* buffer, int bufferSize, int* actualSize, int* expectedSize,
                          char* frameInfo, int* frameInfoSize, unsigned int* frameIndex) = 0;
    virtual int recvAudio(int channel, char* buffer, char* frameInfo, unsigned int* frameIndex) = 0;
    // Talk audio, starting the talk channel on first use; stopTalk ends that channel.
    virtual int sendAudio(const char* data, int length, const void* frameInfo) = 0;
    virtual void stopTalk() = 0;
    // Waits the link's send-busy delay before a busy IO channel is tried again; false when the
    // link ended meanwhile (the send gives up).
    virtual bool waitSendBusyRetry() = 0;
    // Stops every channel started and ends the waits of starts and retries (the link closes).
    virtual void stop() = 0;
};
