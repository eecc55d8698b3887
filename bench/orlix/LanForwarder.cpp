/*
 * Forwards UDP datagrams between a searching client and a loopback device, one thread per
 * direction. start binds the search port and a free port, then starts run on each pair of sockets.
 * run receives batches, learns the client's address from whatever does not come from the device's
 * port, and sends each datagram on. Both threads share the client address under m_clientMutex.
 * stop shuts down receiving so that both loops return before the sockets close.
 */
#include "LanForwarder.h"

#include <vector>

namespace orlixbench {

namespace {

platform::NetError openLoopback(platform::UdpSocket& socket, uint16_t port)
{
    const platform::NetError bound = socket.openAndBind("127.0.0.1", port, platform::AddressFamily::IPv4);
    if (bound == platform::NetError::None) {
        // Buffer sizes are set only after a successful bind; 4 << 20 is 4,194,304 bytes each.
        socket.setReceiveBufferSize(4 << 20);
        socket.setSendBufferSize(4 << 20);
    }
    return bound;
}

} // namespace

bool LanForwarder::start(uint16_t searchPort, uint16_t devicePort, std::string& error)
{
    platform::NetError bound = openLoopback(m_clientSide, searchPort);
    if (bound != platform::NetError::None) {
        error = "cannot bind 127.0.0.1:" + std::to_string(searchPort) + " (error " +
                std::to_string(static_cast<int>(bound)) + ")";
        return false;
    }
    // Port 0 lets the bind pick a free port towards the device.
    bound = openLoopback(m_deviceSide, 0);
    if (bound != platform::NetError::None) {
        error = "cannot bind a port towards the device (error " + std::to_string(static_cast<int>(bound)) + ")";
        m_clientSide.close();
        return false;
    }
    m_device = platform::NetAddress::ipv4Loopback(devicePort);
    // With no thread to use them, both sockets are closed here; on the second thread's failure,
    // stop is needed instead because the first thread already runs.
    if (!m_toDevice.start([this] { run(m_clientSide, m_deviceSide, true); }, 0, "lan-forwarder")) {
        error = "no forwarding thread";
        m_clientSide.close();
        m_deviceSide.close();
        return false;
    }
    if (!m_toClient.start([this] { run(m_deviceSide, m_clientSide, false); }, 0, "lan-fwd-back")) {
        error = "no forwarding thread";
        stop();
        return false;
    }
    return true;
}

void LanForwarder::stop()
{
    // Nothing to do when neither thread runs, e.g. a second stop from the destructor.
    if (!m_toDevice.running() && !m_toClient.running())
        return;
    // Receiving is shut down first so that each receiveBatch returns Shutdown and the joins can
    // finish.
    m_clientSide.shutdownReceive();
    m_deviceSide.shutdownReceive();
    m_toDevice.join();
    m_toClient.join();
    m_clientSide.close();
    m_deviceSide.close();
}

bool LanForwarder::clientAddress(platform::NetAddress& client)
{
    std::lock_guard<std::mutex> lock(m_clientMutex);
    client = m_client;
    return m_haveClient;
}

void LanForwarder::run(platform::UdpSocket& from, platform::UdpSocket& to, bool toDevice)
{
    // Whole bursts per system call: a datagram at a time, the forwarder and not the session was
    // what the direct path measured.
    constexpr int kBatch = 64;
    constexpr std::size_t kDatagramBytes = 2048;
    std::vector<uint8_t> storage(kBatch * kDatagramBytes);
    platform::ReceiveSlot slots[kBatch];
    platform::BatchDatagram out[kBatch];
    for (;;) {
        // Slots are refilled each pass because receiveBatch writes their length and source.
        for (int i = 0; i < kBatch; ++i)
            slots[i] = platform::ReceiveSlot{storage.data() + static_cast<std::size_t>(i) * kDatagramBytes,
                                             kDatagramBytes, 0, {}, false};
        const int received = from.receiveBatch(slots, kBatch);
        if (received == static_cast<int>(platform::NetError::Shutdown))
            return;
        // Other failures and empty batches are retried, not fatal.
        if (received <= 0)
            continue;
        platform::NetAddress client;
        // One snapshot per batch; a change of client updates it and the shared copy together.
        bool haveClient = clientAddress(client);
        int toClient = 0;
        int count = 0;
        for (int i = 0; i < received; ++i) {
            const platform::NetAddress source = slots[i].source.unmapped();
            const bool fromDevice = source.port == m_device.port;
            if (toDevice && !fromDevice) {
                // A new sender replaces the client, so later device datagrams go to whoever wrote
                // last.
                if (!haveClient || !(client == source)) {
                    std::lock_guard<std::mutex> lock(m_clientMutex);
                    m_client = client = source;
                    m_haveClient = haveClient = true;
                }
                out[count++] = platform::BatchDatagram{slots[i].buffer, static_cast<std::size_t>(slots[i].length),
                                                       m_device};
                continue;
            }
            // The device's datagrams go to the client, whichever port they came to.
            if (!fromDevice || !haveClient)
                continue;
            out[count++] = platform::BatchDatagram{slots[i].buffer, static_cast<std::size_t>(slots[i].length), client};
            ++toClient;
        }
        if (count == 0)
            continue;
        // The client hears only the search port; the device only the other one.
        if (toDevice && toClient > 0) {
            // Rare (the device writing to the search port itself): each datagram from its port.
            for (int i = 0; i < count; ++i)
                (out[i].target == m_device ? to : from).sendBatch(&out[i], 1);
        } else {
            to.sendBatch(out, count);
        }
        m_forwarded.fetch_add(static_cast<uint64_t>(count), std::memory_order_relaxed);
    }
}

} // namespace orlixbench
