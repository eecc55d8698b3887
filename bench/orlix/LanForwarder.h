// Makes a device that bound an ephemeral port answer the local-network search on loopback: the
// search of a loopback-only client reaches 127.0.0.1 at the search port only, so this binds that
// port and forwards datagrams between the device and whoever else writes to it (the searching
// client). The client then connects to the search port and the whole session runs through here:
// one extra loopback hop in each direction.
//
// Each direction has a socket and a thread of its own, as the two directions of a network link
// are independent: what the client sends arrives on the search port and leaves for the device
// from a second port, which the device answers; what arrives there leaves for the client from
// the search port. With one thread for both, the client's acknowledgements waited behind the
// device's bursts, and that thread was busy for most of a direct run.
//
// Threads: the two forwarding threads; start and stop belong to the owner.
#pragma once

#include "PlatformThread.h"
#include "UdpSocket.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace orlixbench {

class LanForwarder {
public:
    LanForwarder() = default;
    ~LanForwarder() { stop(); }
    LanForwarder(const LanForwarder&) = delete;
    LanForwarder& operator=(const LanForwarder&) = delete;

    // Binds 127.0.0.1:searchPort (and a free port towards the device) and forwards to the device
    // at 127.0.0.1:devicePort.
    bool start(uint16_t searchPort, uint16_t devicePort, std::string& error);
    void stop();

    uint64_t forwarded() const { return m_forwarded.load(); }

private:
    // Forwards what arrives on `from` with `to`: towards the device when toDevice, else towards
    // the client last seen.
    void run(platform::UdpSocket& from, platform::UdpSocket& to, bool toDevice);
    bool clientAddress(platform::NetAddress& client);

    platform::UdpSocket m_clientSide; // the search port: the client's datagrams in, the device's out
    platform::UdpSocket m_deviceSide; // a free port: the client's datagrams out, the device's in
    platform::Thread m_toDevice;
    platform::Thread m_toClient;
    platform::NetAddress m_device;
    std::mutex m_clientMutex; // guards the two fields below
    platform::NetAddress m_client;
    bool m_haveClient = false;
    std::atomic<uint64_t> m_forwarded{0};
};

} // namespace orlixbench
