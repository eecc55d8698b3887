// The benchmark's long network path in the socket layer: off unless asked for; when on, a
// datagram is held back (it arrives after one sent later without the delay), held datagrams keep
// their order, outlive their socket, and the loss share drops them.
#include "DelayedSender.h"
#include "UdpSocket.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace platform;

namespace {

// Long enough that a datagram sent after it without delay always overtakes it; the test waits
// for events only, never for this time.
constexpr int kHoldMs = 1000;
constexpr int kDeadlineMs = 10000;

struct Bound {
    UdpSocket socket;
    NetAddress address;
};

void bindLoopback(Bound& bound)
{
    ASSERT_EQ(bound.socket.openAndBind("127.0.0.1", 0, AddressFamily::IPv4), NetError::None);
    ASSERT_EQ(bound.socket.localAddress(bound.address), NetError::None);
}

// The next datagram's text, or "(none)" when nothing came before the deadline.
std::string next(UdpSocket& socket, int deadlineMs = kDeadlineMs)
{
    if (socket.waitReadable(deadlineMs) != NetError::None)
        return "(none)";
    char buffer[256];
    NetAddress source;
    const int n = socket.receiveFrom(buffer, sizeof buffer, source);
    return n >= 0 ? std::string(buffer, static_cast<size_t>(n)) : "(error)";
}

int send(UdpSocket& socket, const std::string& text, const NetAddress& to)
{
    return socket.sendTo(text.data(), text.size(), to);
}

class DelayedSenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bindLoopback(from);
        bindLoopback(to);
    }
    void TearDown() override { setNetworkDelay({}); }

    Bound from;
    Bound to;
};

} // namespace

TEST_F(DelayedSenderTest, OffByDefault)
{
    // The test runs without LUMORA_NET_DELAY_MS and LUMORA_NET_LOSS_PERCENT.
    EXPECT_FALSE(networkDelay().on());
    EXPECT_EQ(networkDelay().delayMs, 0);
    ASSERT_EQ(send(from.socket, "plain", to.address), 5);
    EXPECT_EQ(next(to.socket), "plain");
}

// A held datagram is overtaken by one sent after it without the delay; a batch is held as well.
struct OvertakeCase {
    const char* name;
    bool batch;
};

class DelayedSenderOvertake : public DelayedSenderTest, public ::testing::WithParamInterface<OvertakeCase> {};

TEST_P(DelayedSenderOvertake, HeldDatagramArrivesAfterALaterUndelayedOne)
{
    setNetworkDelay({kHoldMs, 0});
    const std::string held = "held";
    if (GetParam().batch) {
        const BatchDatagram datagram{held.data(), held.size(), to.address};
        ASSERT_EQ(from.socket.sendBatch(&datagram, 1), 1);
    } else {
        ASSERT_EQ(send(from.socket, held, to.address), 4) << "the full length is reported at once";
    }
    setNetworkDelay({});
    ASSERT_EQ(send(from.socket, "direct", to.address), 6);
    EXPECT_EQ(next(to.socket), "direct");
    EXPECT_EQ(next(to.socket), "held");
}

INSTANTIATE_TEST_SUITE_P(Sends, DelayedSenderOvertake,
                         ::testing::Values(OvertakeCase{"SendTo", false}, OvertakeCase{"SendBatch", true}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(DelayedSenderTest, HeldDatagramsKeepTheirOrderAndOutliveTheirSocket)
{
    setNetworkDelay({50, 0});
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(send(from.socket, std::to_string(i), to.address), static_cast<int>(std::to_string(i).size()));
    from.socket.close();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(next(to.socket), std::to_string(i));
}

TEST_F(DelayedSenderTest, LossShareDropsDatagrams)
{
    // Everything sent while the whole share is lost vanishes: the first datagram to arrive is the
    // one sent after the loss ended, with the same delay, so it would have queued behind them.
    setNetworkDelay({50, 100});
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(send(from.socket, "lost", to.address), 4);
    setNetworkDelay({50, 0});
    ASSERT_EQ(send(from.socket, "kept", to.address), 4);
    EXPECT_EQ(next(to.socket), "kept");
}
