// The ThroughTek-style transport (IOTC_* sessions and av* channels, platform/vendor). Handles are
// IOTC session ids. The session has no numbered data channels: commands and replies go as
// IO-control packets on an AV channel, media and talk audio as AV frames, each channel started
// on first use. A link's AV channels belong to the AvSession made for its connect.
#pragma once

#include "AvSession.h"
#include "NetTransport.h"

class TutkTransport final : public NetTransport {
public:
    TutkTransport() : NetTransport(true) {}

    // Starts and stops the IOTC and AV libraries for the process.
    static void Initialize();
    static void DeInitialize();

    LinkTransport kind() const override { return LinkTransport::Tutk; }
    // Reserves a session id (published at once, also when none is free) and connects it.
    int connect(const std::string& uid, const ConnectHooks& hooks) override;
    void describe(int handle, int& connectionType, bool& commandsOnly) override;
    // The library cannot end one device's connect: its connect ends by its own time-out.
    void breakConnect(const std::string&) override {}
    // The link's AV session stops its channels first.
    void close(int handle, const std::string& uid) override;
    // No numbered data channels: reads and writes fail with -1.
    int read(int, int, char*, int& length, ReadWait) override;
    int write(int, int, const char*, int) override { return -1; }
    bool sessionGone(int) const override { return false; }
    int largestRead() const override { return 0; }
    std::size_t largestWrite() const override { return 0; }
    std::shared_ptr<AvSession> makeAvSession(const AvSessionLink& link) const override;
};
