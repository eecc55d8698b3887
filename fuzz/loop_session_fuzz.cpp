// The loopback session behind the CS2 and ThroughTek stand-ins reads framed messages from its
// peer's connection. Here the input is everything a peer sends before it hangs up; the session's
// queues are drained as a client would read them, and what comes out must be exactly the whole,
// well-formed messages at the front of the input, in order, each on its own kind and channel.
#include "LoopLink.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Key = std::pair<int, int>; // kind, channel

uint32_t be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// What a session must deliver for `data`: per kind and channel, the bytes of the stream channels
// (concatenated) and the messages of the others (info and data joined), up to the first message
// that is malformed or cut off. Hellos are not delivered.
std::map<Key, std::vector<std::string>> expected(const uint8_t* data, size_t size)
{
    std::map<Key, std::vector<std::string>> out;
    size_t at = 0;
    while (size - at >= 14) {
        const uint8_t* h = data + at;
        const uint32_t infoLen = be32(h + 6);
        const uint32_t dataLen = be32(h + 10);
        if (h[0] > static_cast<uint8_t>(vendor::MsgKind::Audio) || h[1] >= vendor::kChannels || infoLen > 1024 ||
            dataLen > vendor::kMaxMessage || size - at - 14 < size_t{infoLen} + dataLen)
            break;
        const auto kind = static_cast<vendor::MsgKind>(h[0]);
        const std::string info(reinterpret_cast<const char*>(h + 14), infoLen);
        const std::string body(reinterpret_cast<const char*>(h + 14 + infoLen), dataLen);
        if (kind == vendor::MsgKind::Stream) {
            auto& stream = out[{h[0], h[1]}];
            if (stream.empty())
                stream.emplace_back();
            stream.front() += body;
        } else if (kind != vendor::MsgKind::Hello) {
            out[{h[0], h[1]}].push_back(info + body);
        }
        at += 14 + size_t{infoLen} + dataLen;
    }
    // A stream channel that only ever got empty messages delivers nothing.
    for (auto it = out.begin(); it != out.end();)
        it = it->first.first == static_cast<int>(vendor::MsgKind::Stream) && it->second.front().empty() ? out.erase(it)
                                                                                                : std::next(it);
    return out;
}

// Takes whatever the session holds now; true when something was taken.
bool drain(vendor::LoopSession& session, std::map<Key, std::vector<std::string>>& got)
{
    bool any = false;
    static std::array<char, 65536> buffer;
    for (int channel = 0; channel < vendor::kChannels; ++channel) {
        const auto ch = static_cast<uint8_t>(channel);
        for (int n; (n = session.readStream(ch, buffer.data(), static_cast<int>(buffer.size()), 0)) > 0;) {
            auto& stream = got[{static_cast<int>(vendor::MsgKind::Stream), channel}];
            if (stream.empty())
                stream.emplace_back();
            stream.front().append(buffer.data(), static_cast<size_t>(n));
            any = true;
        }
        for (vendor::MsgKind kind : {vendor::MsgKind::IoCtrl, vendor::MsgKind::Frame, vendor::MsgKind::Audio}) {
            vendor::LoopMessage m;
            while (session.pop(kind, ch, m, 0)) {
                got[{static_cast<int>(kind), channel}].push_back(std::string(m.info.begin(), m.info.end()) +
                                                                 std::string(m.data.begin(), m.data.end()));
                any = true;
            }
        }
    }
    return any;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A small limit, so that the wait for readers to make room is taken too; the drain below
    // always makes room well within the stall limit.
    static const bool limited = [] {
        vendor::setSessionBufferLimit(64 * 1024);
        vendor::setReaderStallLimit(10000);
        return true;
    }();
    (void)limited;

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    std::map<Key, std::vector<std::string>> got;
    {
        vendor::LoopSession session(fds[0], "FUZZCAM0001", false);
        std::thread peer([fd = fds[1], data, size] {
            size_t sent = 0;
            while (sent < size) {
                const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
            ::shutdown(fd, SHUT_WR);
        });
        for (;;) {
            if (drain(session, got))
                continue;
            if (session.state() != vendor::LinkState::Open) {
                drain(session, got);
                break;
            }
            // Nothing held: waits a little for the next message (or the hang-up).
            vendor::LoopMessage m;
            if (session.pop(vendor::MsgKind::IoCtrl, 0, m, 2))
                got[{static_cast<int>(vendor::MsgKind::IoCtrl), 0}].push_back(
                    std::string(m.info.begin(), m.info.end()) + std::string(m.data.begin(), m.data.end()));
        }
        peer.join();
    }
    ::close(fds[1]);
    if (got != expected(data, size))
        std::abort();
    return 0;
}
