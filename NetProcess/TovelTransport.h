// The libTovel transport (Orlix_*): the SDK's own P2P library. Handles are libTovel session
// handles; a session that the rendezvous server relays itself (role 3) carries channel 0 only.
#pragma once

#include "NetTransport.h"

class TovelTransport final : public NetTransport {
public:
    // Starts and stops libTovel for the process (region 1 uses the second set of IPv6 servers).
    static void Initialize(const char* serverString, int region);
    static void DeInitialize();

    LinkTransport kind() const override { return LinkTransport::Tovel; }
    int connect(const std::string& uid, const ConnectHooks& hooks) override;
    void describe(int handle, int& connectionType, bool& commandsOnly) override;
    void breakConnect(const std::string& uid) override;
    void close(int handle, const std::string& uid) override;
    int read(int handle, int channel, char* buffer, int& length, ReadWait wait) override;
    int write(int handle, int channel, const char* data, int length) override;
    bool sessionGone(int writeResult) const override;
    int largestRead() const override;
    std::size_t largestWrite() const override;
};
