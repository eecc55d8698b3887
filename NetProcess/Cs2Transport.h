// The CS2-style transport (PPCS_*, platform/vendor). Handles are PPCS session handles.
#pragma once

#include "NetTransport.h"

class Cs2Transport final : public NetTransport {
public:
    // Starts and stops the CS2 library for the process.
    static void Initialize();
    static void DeInitialize();

    LinkTransport kind() const override { return LinkTransport::Cs2; }
    int connect(const std::string& uid, const ConnectHooks& hooks) override;
    void describe(int handle, int& connectionType, bool& commandsOnly) override;
    // The library cannot end one device's connect: its connect ends by its own time-out.
    void breakConnect(const std::string&) override {}
    void close(int handle, const std::string& uid) override;
    int read(int handle, int channel, char* buffer, int& length, ReadWait wait) override;
    int write(int handle, int channel, const char* data, int length) override;
    bool sessionGone(int writeResult) const override;
    int largestRead() const override;
    std::size_t largestWrite() const override;
};
