// The ThroughTek-style transport (IOTC_* sessions and av* channels, platform/vendor). Handles are
// IOTC session ids. The session has no numbered data channels: commands and replies go as
// IO-control packets on an AV channel, media and talk audio as AV frames, each channel started
// on first use. The link keeps the AV channel indexes; the calls on them are here.
#pragma once

#include "AVAPIs.h"
#include "NetTransport.h"

class TutkTransport final : public NetTransport {
public:
    // The link's receive buffers: a video or picture frame, an audio frame, a frame's
    // information and an IO-control packet.
    static constexpr int kFrameBuffer = 524288;
    static constexpr int kAudioBuffer = 1024;
    static constexpr int kInfoBuffer = AV_MAX_FRAME_INFO_SIZE;
    static constexpr int kIoCtrlBuffer = AV_MAX_IOCTRL_SIZE;

    // Starts and stops the IOTC and AV libraries for the process.
    static void Initialize();
    static void DeInitialize();

    LinkTransport kind() const override { return LinkTransport::Tutk; }
    // Reserves a session id (published at once, also when none is free) and connects it.
    int connect(const std::string& uid, const ConnectHooks& hooks) override;
    void describe(int handle, int& connectionType, bool& commandsOnly) override;
    // The library cannot end one device's connect: its connect ends by its own time-out.
    void breakConnect(const std::string&) override {}
    // The AV channels of the session are the link's to stop first.
    void close(int handle, const std::string& uid) override;
    // No numbered data channels: reads and writes fail with -1.
    int read(int, int, char*, int& length, ReadWait) override;
    int write(int, int, const char*, int) override { return -1; }
    bool sessionGone(int) const override { return false; }
    int largestRead() const override { return 0; }
    std::size_t largestWrite() const override { return 0; }
    bool ioCtrlCommands() const override { return true; }
    bool avFrames() const override { return true; }

    // The AV channel calls, on the session `handle` or the AV `index` a start gave.
    static int startChannel(int handle, int channelId, unsigned int& serverType);
    static void stopChannel(int index);
    static int startTalk(int handle);
    static void stopTalk(int index);
    static int sendIoCtrl(int index, unsigned int type, const char* data, int length);
    // Waits up to timeoutMs; the packet's length, AV_ER_TIMEOUT or another negative code.
    static int recvIoCtrl(int index, unsigned int* type, char* buffer, int length, unsigned int timeoutMs);
    static void sendIoCtrlExit(int index);
    static int recvFrame(int index, char* buffer, int bufferSize, int* actualSize, int* expectedSize,
                         char* frameInfo, int* frameInfoSize, unsigned int* frameIndex);
    static int recvAudio(int index, char* buffer, char* frameInfo, unsigned int* frameIndex);
    static int sendAudio(int index, const char* data, int length, const void* frameInfo, int frameInfoSize);
    // True for a receive that found no whole frame yet (the wait ran out or none is ready).
    static bool nothingYet(int result) { return result == AV_ER_TIMEOUT || result == AV_ER_DATA_NOREADY; }
};
