/*
 * Carries sessions between processes over TCP, using a shared directory file that maps each UID to
 * a host and port. The device side opens a LoopListener on a loopback port and publishes its UID
 * there. A client looks the UID up in connectTo, connects, and sends a hello naming the UID; the
 * listener checks it and answers with a hello of its own. Each side then wraps the socket in a
 * LoopSession, whose reader thread files incoming messages into per-channel queues or byte streams
 * under one shared byte limit, while callers pop or read them with time-outs.
 */
#include "LoopLink.h"

#include "DeploymentSettings.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vendor {

namespace {

// Header layout as sendMessage writes it: kind (1 byte), channel (1), type (4), info length (4),
// data length (4), with every integer big-endian; the info bytes and then the data bytes follow.
constexpr size_t kHeaderBytes = 14;
// Longest UID a hello may carry.
constexpr uint32_t kMaxHelloUid = 256;

// Writes v big-endian, so 0x01020304 becomes the bytes 01 02 03 04; getU32 below reads them back.
void putU32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

uint32_t getU32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Loops until every byte is out, resuming after partial sends and EINTR; MSG_NOSIGNAL makes a send
// to a closed peer return an error rather than raise SIGPIPE.
bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads exactly size bytes; false on end of stream or error.
bool readAll(int fd, char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n == 0)
            return false;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// True when poll reports fd ready within timeoutMs, which includes a hang-up; an interrupted poll
// restarts with the full timeout, and false covers both time-out and failure.
bool waitReadable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int rc = ::poll(&p, 1, timeoutMs);
        if (rc < 0 && errno == EINTR)
            continue;
        return rc > 0;
    }
}

// Any non-empty value of the environment variable turns the restriction on; unset or empty leaves
// it off.
bool loopbackOnly()
{
    const char* v = std::getenv("LUMORA_LOOPBACK_ONLY");
    return v != nullptr && *v != '\0';
}

bool isLoopback(const std::string& host)
{
    in_addr a4{};
    if (inet_pton(AF_INET, host.c_str(), &a4) == 1)
        return (ntohl(a4.s_addr) >> 24) == 127;
    in6_addr a6{};
    if (inet_pton(AF_INET6, host.c_str(), &a6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&a6);
    return false;
}

// Frames m as header, then info, then data. The 32-bit lengths in the header are what
// receiveMessage checks before it reads the body.
bool sendMessage(int fd, const LoopMessage& m)
{
    unsigned char header[kHeaderBytes];
    header[0] = static_cast<unsigned char>(m.kind);
    header[1] = m.channel;
    putU32(header + 2, m.type);
    putU32(header + 6, static_cast<uint32_t>(m.info.size()));
    putU32(header + 10, static_cast<uint32_t>(m.data.size()));
    // One buffer, one send: keeps small messages in one segment.
    std::vector<char> buffer(kHeaderBytes + m.info.size() + m.data.size());
    std::memcpy(buffer.data(), header, kHeaderBytes);
    if (!m.info.empty())
        std::memcpy(buffer.data() + kHeaderBytes, m.info.data(), m.info.size());
    if (!m.data.empty())
        std::memcpy(buffer.data() + kHeaderBytes + m.info.size(), m.data.data(), m.data.size());
    return writeAll(fd, buffer.data(), buffer.size());
}

// Reads one message; false on a closed stream or a malformed header.
bool receiveMessage(int fd, LoopMessage& m)
{
    unsigned char header[kHeaderBytes];
    if (!readAll(fd, reinterpret_cast<char*>(header), kHeaderBytes))
        return false;
    // A kind above Audio or a channel of kChannels or more counts as a malformed header, and the
    // caller sees the same false as for a closed stream.
    if (header[0] > static_cast<unsigned char>(MsgKind::Audio) || header[1] >= kChannels)
        return false;
    const uint32_t infoLen = getU32(header + 6);
    const uint32_t dataLen = getU32(header + 10);
    // Both lengths are bounded before the resizes, so one header can make this allocate at most
    // 1024 info bytes plus kMaxMessage data bytes.
    if (infoLen > 1024 || dataLen > kMaxMessage)
        return false;
    m.kind = static_cast<MsgKind>(header[0]);
    m.channel = header[1];
    m.type = getU32(header + 2);
    m.info.resize(infoLen);
    m.data.resize(dataLen);
    return readAll(fd, m.info.data(), infoLen) && readAll(fd, m.data.data(), dataLen);
}

std::string peerName(int fd)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    uint16_t port = 0;
    if (ss.ss_family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        port = ntohs(a->sin_port);
    } else if (ss.ss_family == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        port = ntohs(a->sin6_port);
    }
    return std::string(text) + ":" + std::to_string(port);
}

// Loaded on every incoming message and every stall wait, so the setters below also change sessions
// that are already open.
std::atomic<int> g_readerStallMs{kDefaultReaderStallMs};
std::atomic<size_t> g_bufferLimit{kMaxBuffered};

} // namespace

void setReaderStallLimit(int ms)
{
    g_readerStallMs.store(ms);
}

void setSessionBufferLimit(size_t bytes)
{
    g_bufferLimit.store(bytes);
}

// Disables Nagle so small control messages leave at once. Caches the peer name while the socket is
// connected, then starts the reader thread, which runs until the stream ends or close() shuts the
// socket down.
LoopSession::LoopSession(int fd, std::string uid, bool deviceSide)
    : m_fd(fd), m_uid(std::move(uid)), m_deviceSide(deviceSide), m_peer(peerName(fd))
{
    int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    m_reader = std::thread([this] { receiveLoop(); });
}

// The descriptor is closed only after the reader thread has been joined, so that thread never
// reads a descriptor number the process may already have reused.
LoopSession::~LoopSession()
{
    close();
    if (m_reader.joinable())
        m_reader.join();
    ::close(m_fd);
}

LinkState LoopSession::state()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

// Only the first reason sticks: once the state has left Open, a later close keeps it. May be
// called from any thread; waiters in pop and readStream wake and see the new state.
void LoopSession::close(LinkState why)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state == LinkState::Open)
            m_state = why;
    }
    // Wakes the receive thread; the descriptor itself is closed by the destructor after the join.
    ::shutdown(m_fd, SHUT_RDWR);
    m_cv.notify_all();
}

bool LoopSession::waitingForRoom()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waitingForRoom;
}

// The send mutex stops concurrent senders from interleaving the bytes of two messages on the
// stream. A send after close returns false. A failed send marks the session closed by the remote.
bool LoopSession::send(const LoopMessage& message)
{
    if (state() != LinkState::Open)
        return false;
    std::lock_guard<std::mutex> lock(m_sendMutex);
    if (!sendMessage(m_fd, message)) {
        close(LinkState::ClosedRemote);
        return false;
    }
    return true;
}

// Caller holds m_mutex. Every kind other than IoCtrl and Audio maps to the frame queues.
std::deque<LoopMessage>& LoopSession::queueOf(MsgKind kind, uint8_t channel)
{
    switch (kind) {
    case MsgKind::IoCtrl:
        return m_ioctrl[channel];
    case MsgKind::Audio:
        return m_audio[channel];
    default:
        return m_frames[channel];
    }
}

// Runs on the session's own thread. It reads one message at a time and files it by kind, counting
// its bytes in m_buffered until pop or readStream takes them. A message that would push the total
// past the limit stalls the thread, so nothing more is read from the socket and the peer's sends
// back up. The stall lasts at most the stall limit; if room has still not been made, the session
// closes itself as ClosedLocal.
void LoopSession::receiveLoop()
{
    for (;;) {
        LoopMessage m;
        if (!receiveMessage(m_fd, m)) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_state == LinkState::Open)
                    m_state = LinkState::ClosedRemote;
                m_cv.notify_all();
            }
            // The peer has gone: our side closes too, which also ends a send that waits for a
            // window the peer will never open again.
            ::shutdown(m_fd, SHUT_RDWR);
            return;
        }
        bool overflow = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            const size_t bytes = m.data.size() + m.info.size();
            const size_t limit = g_bufferLimit.load();
            // A message larger than the whole limit is let in once the queues are empty.
            const auto fits = [&] { return m_buffered == 0 || m_buffered + bytes <= limit; };
            // Example with a limit of 1000: 900 bytes buffered plus a 200-byte message do not fit,
            // so the reader waits until readers have freed at least 100 bytes.
            if (m.kind != MsgKind::Hello && !fits()) {
                m_waitingForRoom = true;
                m_cv.wait_for(lock, std::chrono::milliseconds(g_readerStallMs.load()),
                              [&] { return fits() || m_state != LinkState::Open; });
                m_waitingForRoom = false;
                // Closed during the wait: the message is dropped and the thread ends; close() has
                // already shut the socket down.
                if (m_state != LinkState::Open)
                    return;
            }
            if (m.kind != MsgKind::Hello && !fits()) {
                overflow = true;
            } else if (m.kind == MsgKind::Stream) {
                m_streams[m.channel].insert(m_streams[m.channel].end(), m.data.begin(), m.data.end());
                m_buffered += m.data.size();
            } else if (m.kind != MsgKind::Hello) {
                queueOf(m.kind, m.channel).push_back(std::move(m));
                m_buffered += bytes;
            }
            m_cv.notify_all();
        }
        if (overflow) {
            close(LinkState::ClosedLocal);
            return;
        }
    }
}

// Copies up to size bytes from the channel's stream. It returns early only when the request is
// filled, the session is closed, or the deadline passes with nothing new to take. Bytes already
// buffered are still handed out after close. A timeout of 0 or less returns at once with whatever
// is buffered.
int LoopSession::readStream(uint8_t channel, char* out, int size, int timeoutMs)
{
    if (channel >= kChannels || size <= 0)
        return 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    auto& q = m_streams[channel];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    int got = 0;
    for (;;) {
        const int take = static_cast<int>(std::min<size_t>(q.size(), static_cast<size_t>(size - got)));
        std::copy(q.begin(), q.begin() + take, out + got);
        q.erase(q.begin(), q.begin() + take);
        m_buffered -= static_cast<size_t>(take);
        got += take;
        // These bytes freed room, so a reader thread stalled on the limit is woken to check again.
        if (take > 0 && m_waitingForRoom)
            m_cv.notify_all();
        if (got == size || m_state != LinkState::Open)
            return got;
        // On time-out it returns only if nothing arrived meanwhile; otherwise the loop first takes
        // the new bytes and then finds the deadline already past.
        if (m_cv.wait_until(lock, deadline) == std::cv_status::timeout && q.empty())
            return got;
    }
}

// Takes the oldest message of that kind and channel, waiting up to timeoutMs. Queued messages are
// still handed out after the session closes. False means the wait timed out, or the session closed
// with this queue empty.
bool LoopSession::pop(MsgKind kind, uint8_t channel, LoopMessage& out, int timeoutMs)
{
    if (channel >= kChannels)
        return false;
    std::unique_lock<std::mutex> lock(m_mutex);
    auto& q = queueOf(kind, channel);
    const auto ready = [&] { return !q.empty() || m_state != LinkState::Open; };
    if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs), ready) || q.empty())
        return false;
    out = std::move(q.front());
    q.pop_front();
    m_buffered -= out.data.size() + out.info.size();
    if (m_waitingForRoom)
        m_cv.notify_all();
    return true;
}

std::string directoryPath()
{
    return deployment::p2pDirectory();
}

bool publishUid(const std::string& uid, const std::string& host, uint16_t port)
{
    const std::string path = directoryPath();
    if (path.empty() || uid.empty() || uid.find_first_of(" \n\r\t") != std::string::npos)
        return false;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND, 0644);
    if (fd < 0)
        return false;
    ::flock(fd, LOCK_EX);
    std::string line = uid + " " + host + ":" + std::to_string(port) + "\n";
    // A file whose last line was cut off (a writer that died, a full disk) would swallow this
    // line into that one: it starts on a line of its own.
    char last = '\n';
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end > 0 && ::pread(fd, &last, 1, end - 1) == 1 && last != '\n')
        line.insert(line.begin(), '\n');
    const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return ok;
}

// Reads the whole file and keeps the last valid line for the UID, so a newer publication replaces
// an older one. The port is taken after the last colon so IPv6 hosts work: "[::1]:4000" gives host
// "::1" and port 4000. Lines with no colon, or with a port outside 1 to 65535, are skipped.
bool lookupUid(const std::string& uid, std::string& host, uint16_t& port)
{
    const std::string path = directoryPath();
    if (path.empty())
        return false;
    std::ifstream in(path);
    std::string line;
    bool found = false;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, endpoint;
        if (!(fields >> name >> endpoint) || name != uid)
            continue;
        const auto colon = endpoint.rfind(':');
        if (colon == std::string::npos)
            continue;
        const long p = std::strtol(endpoint.c_str() + colon + 1, nullptr, 10);
        if (p <= 0 || p > 65535)
            continue;
        host = endpoint.substr(0, colon);
        if (host.size() > 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        port = static_cast<uint16_t>(p);
        found = true;
    }
    return found;
}

// A non-blocking eventfd is accept's wake-up channel; reading it drains its counter and never
// blocks.
LoopListener::LoopListener() : m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

LoopListener::~LoopListener()
{
    close();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

// Binds an IPv4 loopback socket to port 0 so the kernel picks a free port, reads that port back
// with getsockname, and publishes it under the UID. Reopening first closes the previous socket and
// any hellos still pending.
bool LoopListener::open(const std::string& uid)
{
    close();
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_fd, 16) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close();
        return false;
    }
    m_port = ntohs(addr.sin_port);
    m_uid = uid;
    // A break meant for an earlier wait is not this one's.
    uint64_t stale = 0;
    if (m_wakeFd >= 0)
        (void)!::read(m_wakeFd, &stale, sizeof stale);
    if (!publishUid(uid, "127.0.0.1", m_port)) {
        close();
        return false;
    }
    return true;
}

// Closes the listening socket and every connection still waiting to finish its hello. Connections
// already handed out as sessions are not touched.
void LoopListener::close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    for (const PendingHello& pending : m_pending)
        ::close(pending.fd);
    m_pending.clear();
}

// Adds one to the eventfd counter. A waiting accept returns null; if none is waiting, the next
// accept on this listener returns null as soon as it polls.
void LoopListener::breakWait()
{
    const uint64_t one = 1;
    if (m_wakeFd >= 0)
        (void)!::write(m_wakeFd, &one, sizeof one);
}

std::size_t LoopListener::pendingHellos() const
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    return m_pending.size();
}

// Caller holds m_pendingMutex and passes a valid index.
void LoopListener::dropPending(std::size_t index)
{
    ::close(m_pending[index].fd);
    m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(index));
}

// Advances one pending connection by a single non-blocking recv. Example: a hello with no info and
// a four-byte UID first asks for 14 bytes; once a valid header is complete, the method calls
// itself with need raised to 18 to read the UID. More means the socket had nothing further yet.
// Refused covers end of stream, a socket error, a bad header and a wrong UID.
LoopListener::HelloStep LoopListener::readHello(PendingHello& pending)
{
    // The hello is read to its last byte and not beyond: what follows belongs to the session.
    std::size_t need = kHeaderBytes;
    // need is the whole hello once the header is known and just the header before that, so recv
    // never takes bytes past the hello.
    if (pending.bytes.size() >= kHeaderBytes) {
        const auto* header = reinterpret_cast<const unsigned char*>(pending.bytes.data());
        need += std::size_t{getU32(header + 6)} + getU32(header + 10);
    }
    const std::size_t have = pending.bytes.size();
    pending.bytes.resize(need);
    const ssize_t n = ::recv(pending.fd, pending.bytes.data() + have, need - have, 0);
    if (n <= 0) {
        pending.bytes.resize(have);
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? HelloStep::More
                                                                                   : HelloStep::Refused;
    }
    pending.bytes.resize(have + static_cast<std::size_t>(n));
    const auto* header = reinterpret_cast<const unsigned char*>(pending.bytes.data());
    // True only on the call that completes the header, so the header is checked exactly once.
    if (have < kHeaderBytes && pending.bytes.size() >= kHeaderBytes) {
        // Only a hello naming a UID may open a session.
        if (header[0] != static_cast<unsigned char>(MsgKind::Hello) || getU32(header + 6) > 1024 ||
            getU32(header + 10) > kMaxHelloUid)
            return HelloStep::Refused;
        return readHello(pending);
    }
    if (pending.bytes.size() < kHeaderBytes || pending.bytes.size() < need)
        return HelloStep::More;
    // The UID is the data part, after the header and any info bytes, and it must equal this
    // listener's UID exactly.
    const std::size_t uidAt = kHeaderBytes + getU32(header + 6);
    return std::string(pending.bytes.begin() + static_cast<std::ptrdiff_t>(uidAt), pending.bytes.end()) == m_uid
               ? HelloStep::Done
               : HelloStep::Refused;
}

// Returns a session only when a connection completes a valid hello. A time-out (negative waits
// forever), breakWait or a poll failure returns null. Each round polls the listening socket, the
// eventfd and every pending connection, and never sleeps past the earliest hello deadline, so slow
// clients are dropped on time.
std::shared_ptr<LoopSession> LoopListener::accept(int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto until =
        timeoutMs < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_fd >= 0) {
        const auto now = Clock::now();
        std::vector<pollfd> fds{{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        auto wakeAt = until;
        {
            const std::chrono::milliseconds helloTime(m_helloTimeoutMs.load());
            std::lock_guard<std::mutex> lock(m_pendingMutex);
            // Connections that have not finished their hello within the hello time-out are closed;
            // walking backwards keeps the indices not yet visited valid while entries are erased.
            for (std::size_t i = m_pending.size(); i-- > 0;)
                if (m_pending[i].acceptedAt + helloTime <= now)
                    dropPending(i);
            for (const PendingHello& pending : m_pending) {
                fds.push_back({pending.fd, POLLIN, 0});
                wakeAt = std::min(wakeAt, pending.acceptedAt + helloTime);
            }
        }
        // The deadline is checked after pruning, so expired hellos are closed even on the last
        // round.
        if (now >= until)
            return nullptr;
        // Rounds up so poll does not wake just before a deadline: a deadline 1.2 ms away waits 2
        // ms. The cap keeps the value within poll's int argument.
        const int waitMs =
            wakeAt == Clock::time_point::max()
                ? -1
                : static_cast<int>(std::min<int64_t>(
                      INT32_MAX, std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now).count()));
        const int rc = ::poll(fds.data(), fds.size(), waitMs);
        if (rc < 0 && errno != EINTR)
            return nullptr;
        // Time-out or EINTR: the next round recomputes the deadlines and checks whether the whole
        // wait is over.
        if (rc <= 0)
            continue;
        if (fds[1].revents != 0) {
            // A break ends this wait only; the next accept waits again.
            uint64_t count = 0;
            (void)!::read(m_wakeFd, &count, sizeof count);
            return nullptr;
        }
        // Pending connections are served before new ones are accepted; entries 0 and 1 are the
        // listening socket and the eventfd.
        for (std::size_t k = 2; k < fds.size(); ++k) {
            if (fds[k].revents == 0)
                continue;
            int ready = -1;
            {
                std::lock_guard<std::mutex> lock(m_pendingMutex);
                const auto it = std::find_if(m_pending.begin(), m_pending.end(),
                                             [&](const PendingHello& p) { return p.fd == fds[k].fd; });
                // This connection was removed from the pending list after the poll set was built.
                if (it == m_pending.end())
                    continue;
                const std::size_t index = static_cast<std::size_t>(it - m_pending.begin());
                switch (readHello(*it)) {
                case HelloStep::More:
                    break;
                case HelloStep::Refused:
                    dropPending(index);
                    break;
                case HelloStep::Done:
                    ready = it->fd;
                    m_pending.erase(it);
                    break;
                }
            }
            if (ready < 0)
                continue;
            // The session reads and writes blocking from here on.
            ::fcntl(ready, F_SETFL, ::fcntl(ready, F_GETFL) & ~O_NONBLOCK);
            // The reply is a hello carrying this listener's UID, which connectTo waits for before
            // it builds its session.
            LoopMessage ack;
            ack.kind = MsgKind::Hello;
            ack.data.assign(m_uid.begin(), m_uid.end());
            if (!sendMessage(ready, ack)) {
                ::close(ready);
                continue;
            }
            return std::make_shared<LoopSession>(ready, m_uid, true);
        }
        // New connections start non-blocking so readHello can read them piece by piece. When the
        // pending list is full, the oldest entry (at the front) is closed to make room.
        if ((fds[0].revents & POLLIN) != 0) {
            const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                std::lock_guard<std::mutex> lock(m_pendingMutex);
                if (m_pending.size() >= kMaxPendingHellos)
                    dropPending(0);
                m_pending.push_back({fd, {}, Clock::now()});
            }
        }
    }
    return nullptr;
}

// Client side: finds the UID's endpoint and connects with a blocking connect. It then sends a
// hello naming the UID and waits about three seconds, in 50 ms slices, for the listener's hello.
// The break flag is checked between slices, so another thread can end the wait with Broken. A host
// that is not a numeric IPv4 or IPv6 address is reported as UnknownUid; a failed connect or a
// missing answer is Refused.
std::shared_ptr<LoopSession> connectTo(const std::string& uid, const std::atomic<bool>* breakFlag, ConnectError& error)
{
    std::string host;
    uint16_t port = 0;
    if (!lookupUid(uid, host, port)) {
        error = ConnectError::UnknownUid;
        return nullptr;
    }
    if (loopbackOnly() && !isLoopback(host)) {
        error = ConnectError::NotLoopback;
        return nullptr;
    }
    sockaddr_storage ss{};
    socklen_t len = 0;
    in_addr a4{};
    in6_addr a6{};
    if (inet_pton(AF_INET, host.c_str(), &a4) == 1) {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr = a4;
        len = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, host.c_str(), &a6) == 1) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        a->sin6_addr = a6;
        len = sizeof(sockaddr_in6);
    } else {
        error = ConnectError::UnknownUid;
        return nullptr;
    }
    const int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        if (fd >= 0)
            ::close(fd);
        error = ConnectError::Refused;
        return nullptr;
    }
    LoopMessage hello;
    hello.kind = MsgKind::Hello;
    hello.data.assign(uid.begin(), uid.end());
    LoopMessage ack;
    bool answered = false;
    if (sendMessage(fd, hello)) {
        for (int waited = 0; waited < 3000; waited += 50) {
            if (breakFlag != nullptr && breakFlag->load()) {
                ::close(fd);
                error = ConnectError::Broken;
                return nullptr;
            }
            if (waitReadable(fd, 50)) {
                // Only the kind of the reply is checked. A different kind, a malformed reply or a
                // closed stream ends the wait as refused.
                answered = receiveMessage(fd, ack) && ack.kind == MsgKind::Hello;
                break;
            }
        }
    }
    if (!answered) {
        ::close(fd);
        error = ConnectError::Refused;
        return nullptr;
    }
    error = ConnectError::None;
    return std::make_shared<LoopSession>(fd, uid, false);
}

} // namespace vendor
