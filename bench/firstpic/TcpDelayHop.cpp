/*
 * Forwards loopback TCP connections to a target port and holds every chunk for a fixed delay in
 * each direction. start binds a listener on a kernel-chosen loopback port and runs acceptLoop. For
 * each client, acceptLoop connects to the port m_targetPort returns at that moment and starts two
 * pump threads, one per direction. Every thread also polls the shared eventfd m_stopFd, so one
 * write in stop wakes them all. stop joins the threads and only then closes the sockets.
 */
#include "TcpDelayHop.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <deque>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace firstpic {

namespace {

using Clock = std::chrono::steady_clock;

void noDelay(int fd)
{
    // With Nagle off, small writes leave when the pump sends them and gain no kernel delay on top
    // of m_delayMs.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

sockaddr_in loopbackAddress(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

TcpDelayHop::TcpDelayHop(std::function<uint16_t()> targetPort, int delayMs)
    : m_targetPort(std::move(targetPort)), m_delayMs(delayMs)
{
}

TcpDelayHop::~TcpDelayHop()
{
    stop();
}

bool TcpDelayHop::start()
{
    // The eventfd is never read, so once written it stays readable and every later poll on it
    // returns at once.
    m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_stopFd < 0 || m_listenFd < 0)
        return false;
    // Port 0 makes the kernel pick a free port; getsockname reads it back into m_port.
    sockaddr_in address = loopbackAddress(0);
    socklen_t length = sizeof address;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listenFd, 16) != 0 ||
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    m_port = ntohs(address.sin_port);
    m_acceptThread = std::thread([this] { acceptLoop(); });
    return true;
}

void TcpDelayHop::stop()
{
    if (m_stopFd >= 0) {
        // One write of 1 wakes the accept thread and every pump, because none of them drains the
        // counter.
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_stopFd, &one, sizeof one);
    }
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    // The accept thread is joined first, so nothing adds to m_pumps while they are joined without
    // m_mutex.
    for (auto& pump : m_pumps)
        pump.join();
    m_pumps.clear();
    // Sockets are closed only after every pump has exited, so no thread is left polling a closed
    // or reused descriptor.
    for (int fd : m_fds)
        ::close(fd);
    m_fds.clear();
    for (int* fd : {&m_listenFd, &m_stopFd})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}

void TcpDelayHop::acceptLoop()
{
    for (;;) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents != 0)
            return;
        if (fds[0].revents == 0)
            continue;
        const int client = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // The port is asked for on each connection, so it may change between connections; 0 means
        // no target, and the client is closed.
        const uint16_t port = m_targetPort();
        const int target = port != 0 ? ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
        const sockaddr_in address = loopbackAddress(port);
        if (target < 0 || ::connect(target, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(client);
            if (target >= 0)
                ::close(target);
            continue;
        }
        noDelay(client);
        noDelay(target);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fds.push_back(client);
        m_fds.push_back(target);
        // The two threads share both descriptors, and neither closes them.
        m_pumps.emplace_back([this, client, target] { pump(client, target); });
        m_pumps.emplace_back([this, client, target] { pump(target, client); });
    }
}

void TcpDelayHop::pump(int from, int to)
{
    struct Chunk {
        Clock::time_point due;
        std::vector<char> bytes; // empty: the end of the stream
    };
    std::deque<Chunk> held;
    bool ended = false;
    for (;;) {
        // Pass on what is due.
        while (!held.empty() && held.front().due <= Clock::now()) {
            // The empty chunk carries the peer's end: only the write side is shut, after the same
            // delay, while the opposite pump keeps running.
            if (held.front().bytes.empty()) {
                ::shutdown(to, SHUT_WR);
                return;
            }
            if (!writeAll(to, held.front().bytes.data(), held.front().bytes.size())) {
                ::shutdown(from, SHUT_RD);
                return;
            }
            held.pop_front();
        }
        int timeoutMs = -1;
        if (!held.empty())
            timeoutMs = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(held.front().due - Clock::now()).count());
        pollfd fds[2] = {{from, static_cast<short>(ended ? 0 : POLLIN), 0}, {m_stopFd, POLLIN, 0}};
        // With nothing held the poll waits without limit for data or stop; otherwise it waits only
        // until the oldest chunk is due.
        if (::poll(fds, 2, timeoutMs < 0 && ended ? -1 : timeoutMs) < 0 && errno != EINTR)
            return;
        if (fds[1].revents != 0)
            return;
        // Once ended, or when only the timeout fired, the loop returns to send what has come due.
        if (ended || fds[0].revents == 0)
            continue;
        std::vector<char> bytes(64 * 1024);
        const ssize_t n = ::recv(from, bytes.data(), bytes.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero from recv (an orderly close) or an error ends the input; the empty chunk queued
        // then follows the data already held.
        if (n <= 0) {
            ended = true;
            bytes.clear();
        } else {
            bytes.resize(static_cast<size_t>(n));
        }
        // Each chunk is due at its arrival time plus m_delayMs, so the gaps between chunks are
        // kept and the whole stream is shifted by the delay.
        held.push_back({Clock::now() + std::chrono::milliseconds(m_delayMs), std::move(bytes)});
    }
}

} // namespace firstpic
