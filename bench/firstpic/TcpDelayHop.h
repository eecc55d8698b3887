// A delaying hop for TCP on loopback: listens on 127.0.0.1 (ephemeral port) and joins every
// connection it accepts to the target port of the moment (asked for at each connection), holding each chunk of bytes for a fixed delay in
// each direction before passing it on (so a round trip through the hop takes twice the delay).
// Bytes keep their order; an end of stream passes on after the bytes before it.
//
// Threads: one accepting thread, and one thread per direction of each joined connection. The
// destructor (or stop) wakes and joins them all.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <thread>
#include <vector>

namespace firstpic {

// 127.0.0.1:port as a socket address (port 0: any free port, for a bind).
sockaddr_in loopbackAddress(uint16_t port);

class TcpDelayHop {
public:
    // targetPort is called on the accepting thread; 0 turns the connection away.
    TcpDelayHop(std::function<uint16_t()> targetPort, int delayMs);
    ~TcpDelayHop();
    TcpDelayHop(const TcpDelayHop&) = delete;
    TcpDelayHop& operator=(const TcpDelayHop&) = delete;

    bool start();
    void stop();
    uint16_t port() const { return m_port; }

private:
    void acceptLoop();
    // Carries bytes from one socket to the other, each chunk m_delayMs after it was read.
    void pump(int from, int to);

    std::function<uint16_t()> m_targetPort;
    int m_delayMs;
    uint16_t m_port = 0;
    int m_listenFd = -1;
    int m_stopFd = -1; // eventfd, readable for good once stopping
    std::thread m_acceptThread;
    // Touched by the accepting thread while it runs, then by stop.
    std::mutex m_mutex;
    std::vector<std::thread> m_pumps;
    std::vector<int> m_fds;
};

} // namespace firstpic
