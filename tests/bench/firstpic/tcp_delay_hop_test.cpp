// The benchmark's delaying TCP hop: bytes pass both ways intact and in order, an end of stream
// passes on, and bytes through the hop are held (overtaken by bytes sent after them directly).
#include "TcpDelayHop.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Long enough that bytes sent after a held chunk without the hop always overtake it; the test
// waits for events only, never for this time.
constexpr int kHoldMs = 1000;
constexpr int kDeadlineMs = 10000;

// A socket descriptor closed with its owner.
struct Fd {
    int fd = -1;
    explicit Fd(int value = -1) : fd(value) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

int connectTo(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = firstpic::loopbackAddress(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Waits for a connection on the listener, with the deadline.
int acceptOne(int listener)
{
    pollfd p{listener, POLLIN, 0};
    return ::poll(&p, 1, kDeadlineMs) == 1 ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
}

// Reads until `size` bytes or the end of the stream; each read waits up to the deadline.
std::string readSome(int fd, size_t size)
{
    std::string text;
    while (text.size() < size) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kDeadlineMs) != 1)
            break;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, size - text.size()), 0);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

bool sendText(int fd, const std::string& text)
{
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

class TcpDelayHopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sockaddr_in address = firstpic::loopbackAddress(0);
        socklen_t length = sizeof address;
        ASSERT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener.fd, 4), 0);
        ASSERT_EQ(::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
        targetPort = ntohs(address.sin_port);
    }

    Fd listener{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    uint16_t targetPort = 0;
};

} // namespace

TEST_F(TcpDelayHopTest, BytesPassBothWaysInOrderAndTheEndOfStreamFollows)
{
    firstpic::TcpDelayHop hop([this] { return targetPort; }, 5);
    ASSERT_TRUE(hop.start());
    Fd client(connectTo(hop.port()));
    ASSERT_GE(client.fd, 0);
    Fd server(acceptOne(listener.fd));
    ASSERT_GE(server.fd, 0);
    std::string upstream;
    for (int i = 0; i < 200; ++i)
        upstream += std::to_string(i) + ",";
    for (size_t at = 0; at < upstream.size(); at += 7)
        ASSERT_TRUE(sendText(client.fd, upstream.substr(at, 7)));
    EXPECT_EQ(readSome(server.fd, upstream.size()), upstream);
    ASSERT_TRUE(sendText(server.fd, "answer"));
    EXPECT_EQ(readSome(client.fd, 6), "answer");
    ::shutdown(client.fd, SHUT_WR);
    char byte = 0;
    pollfd p{server.fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, kDeadlineMs), 1);
    EXPECT_EQ(::recv(server.fd, &byte, 1, 0), 0) << "the end of the stream passes on";
}

TEST_F(TcpDelayHopTest, HeldBytesAreOvertakenByBytesSentLaterDirectly)
{
    firstpic::TcpDelayHop hop([this] { return targetPort; }, kHoldMs);
    ASSERT_TRUE(hop.start());
    Fd viaHop(connectTo(hop.port()));
    ASSERT_GE(viaHop.fd, 0);
    Fd heldSide(acceptOne(listener.fd)); // the hop connects as soon as it accepts
    ASSERT_GE(heldSide.fd, 0);
    ASSERT_TRUE(sendText(viaHop.fd, "held"));
    Fd direct(connectTo(targetPort));
    ASSERT_GE(direct.fd, 0);
    Fd directSide(acceptOne(listener.fd));
    ASSERT_GE(directSide.fd, 0);
    ASSERT_TRUE(sendText(direct.fd, "direct"));
    pollfd both[2] = {{heldSide.fd, POLLIN, 0}, {directSide.fd, POLLIN, 0}};
    ASSERT_GE(::poll(both, 2, kDeadlineMs), 1);
    EXPECT_EQ(both[0].revents, 0) << "the bytes through the hop were not held";
    EXPECT_EQ(readSome(directSide.fd, 6), "direct");
    EXPECT_EQ(readSome(heldSide.fd, 4), "held");
}

TEST_F(TcpDelayHopTest, ConnectionIsTurnedAwayWhileNoTargetIsKnown)
{
    firstpic::TcpDelayHop hop([] { return uint16_t{0}; }, 5);
    ASSERT_TRUE(hop.start());
    Fd client(connectTo(hop.port()));
    ASSERT_GE(client.fd, 0);
    char byte = 0;
    pollfd p{client.fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, kDeadlineMs), 1);
    EXPECT_LE(::recv(client.fd, &byte, 1, 0), 0) << "closed by the hop";
}
