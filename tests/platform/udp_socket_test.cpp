/*
 * Exercises the UDP socket layer over loopback: the loopback guard, round trips between IPv4, IPv6
 * and dual-stack sockets, binding, truncation, non-blocking receives, waits and interrupts,
 * batched sends, receive shut-down, per-datagram TTL and don't-fragment, address forms and the
 * library user count. Sockets come from bindLoopback, which binds an ephemeral port and reads back
 * the address peers send to. Blocking receives go through receiveOne, which limits each one to
 * kDeadline and shuts down the receive side when that passes, so a lost datagram fails a test
 * instead of hanging it. The don't-fragment bit is read from IP headers only when a raw socket can
 * be opened.
 */
#include "PlatformThread.h"
#include "UdpSocket.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace platform;

namespace {

// Every wait in this file is bounded by this limit. Tests wait for events and reach the limit only
// when something has gone wrong.
constexpr auto kDeadline = std::chrono::seconds(5);

// A bound socket on a loopback address with an ephemeral port.
struct BoundSocket {
    UdpSocket socket;
    NetAddress address;  // where others reach it
};

// Binds port 0 and then asks for the local address to learn the port the system chose. Its ASSERTs
// leave only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
void bindLoopback(BoundSocket& bound, AddressFamily family)
{
    const char* host = family == AddressFamily::IPv4 ? "127.0.0.1" : "::1";
    ASSERT_EQ(bound.socket.openAndBind(host, 0, family), NetError::None);
    ASSERT_EQ(bound.socket.localAddress(bound.address), NetError::None);
    // A zero port here would mean localAddress did not report the bound port.
    ASSERT_NE(bound.address.port, 0);
}

// Receives one datagram on a thread of its own so that a missing datagram fails the test at
// the deadline instead of hanging it.
struct Received {
    // result is the byte count, or a NetError value cast to int, as the tests compare it.
    int result = 0;
    std::string data;
    NetAddress source;
    ReceiveInfo info;
};

// On timeout, shutdownReceive wakes the blocked receiveFrom with Shutdown. This matters because
// the destructor of a future from std::async waits for the task, so future.get() would otherwise
// never return. The lambda captures the socket by reference, so the socket must outlive the call,
// which it does because get() is reached before returning.
Received receiveOne(UdpSocket& socket, std::size_t capacity = 2048)
{
    auto future = std::async(std::launch::async, [&socket, capacity] {
        Received r;
        std::vector<char> buffer(capacity);
        r.result = socket.receiveFrom(buffer.data(), buffer.size(), r.source, &r.info);
        // Data is copied only for a positive result, so an empty datagram and an error both leave
        // data empty.
        if (r.result > 0)
            r.data.assign(buffer.data(), static_cast<std::size_t>(r.result));
        return r;
    });
    if (future.wait_for(kDeadline) != std::future_status::ready) {
        socket.shutdownReceive();
        ADD_FAILURE() << "no datagram before the deadline";
    }
    return future.get();
}

} // namespace

// --- Loopback guard ---------------------------------------------------------------------------

struct GuardCase {
    // dropped says whether the guard must swallow and count the datagram.
    const char* name;
    AddressFamily socketFamily;
    const char* target;
    bool dropped;
};

class LoopbackGuard : public ::testing::TestWithParam<GuardCase> {
protected:
    // Each case turns the guard on before it runs.
    void SetUp() override { forceLoopbackOnly(); }
};

TEST_P(LoopbackGuard, DropsAndCountsEveryTargetOutsideLoopback)
{
    const GuardCase& c = GetParam();
    UdpSocket socket;
    // A null host binds the any-address of the requested family.
    ASSERT_EQ(socket.openAndBind(nullptr, 0, c.socketFamily), NetError::None);
    std::vector<NetAddress> targets;
    LookupOptions numeric;
    // A numeric lookup turns the target text into an address with port 9.
    ASSERT_EQ(lookupAddresses(c.target, 9, numeric, targets), NetError::None);
    ASSERT_FALSE(targets.empty());

    // The drop counter is read around the single send, so a difference of one means this datagram
    // was dropped.
    const uint64_t before = droppedNonLoopbackDatagrams();
    const char payload[] = "guard";
    // Reported as sent either way: a dropped datagram looks like one lost on the way.
    EXPECT_EQ(socket.sendTo(payload, sizeof payload, targets[0]), static_cast<int>(sizeof payload));
    const uint64_t after = droppedNonLoopbackDatagrams();
    if (c.dropped) {
        // Other tests of this process may drop too, but never in parallel with this one.
        EXPECT_EQ(after - before, 1u);
    } else {
        EXPECT_EQ(after, before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, LoopbackGuard,
    ::testing::Values(GuardCase{"v4_documentation", AddressFamily::IPv4, "192.0.2.1", true},
                      GuardCase{"v4_private", AddressFamily::IPv4, "10.1.2.3", true},
                      GuardCase{"v4_broadcast", AddressFamily::IPv4, "255.255.255.255", true},
                      GuardCase{"v4_any", AddressFamily::IPv4, "0.0.0.0", true},
                      GuardCase{"v4_loopback_net", AddressFamily::IPv4, "127.3.4.5", false},
                      GuardCase{"v4_mapped_outside_on_v4", AddressFamily::IPv4, "::ffff:192.0.2.1", true},
                      GuardCase{"v6_documentation", AddressFamily::IPv6, "2001:db8::1", true},
                      GuardCase{"v6_link_local", AddressFamily::IPv6, "fe80::1", true},
                      GuardCase{"v6_mapped_outside", AddressFamily::IPv6, "::ffff:192.0.2.1", true},
                      GuardCase{"v6_v4_target_outside", AddressFamily::IPv6, "198.51.100.7", true},
                      GuardCase{"v6_loopback", AddressFamily::IPv6, "::1", false},
                      GuardCase{"v6_mapped_loopback", AddressFamily::IPv6, "::ffff:127.0.0.1", false}),
    [](const ::testing::TestParamInfo<GuardCase>& paramInfo) { return std::string(paramInfo.param.name); });

// Under the guard, a name other than localhost gets NotFound. localhost is matched without regard
// to case and, with IPv4 asked, gives exactly 127.0.0.1. Numeric text is still answered even when
// it lies outside loopback, because the guard acts on sends.
TEST(LoopbackGuardLookup, AnswersOnlyLocalhostAndNumericTexts)
{
    forceLoopbackOnly();
    std::vector<NetAddress> out;
    LookupOptions names;
    names.numericOnly = false;
    EXPECT_EQ(lookupAddresses("camera.example.invalid", 80, names, out), NetError::NotFound);
    EXPECT_TRUE(out.empty());

    names.family = AddressFamily::IPv4;
    ASSERT_EQ(lookupAddresses("LocalHost", 80, names, out), NetError::None);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], NetAddress::ipv4Loopback(80));

    names.family = AddressFamily::Unspecified;
    ASSERT_EQ(lookupAddresses("2001:db8::5", 7, names, out), NetError::None);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].family, AddressFamily::IPv6);
    // The port of a numeric answer is the one passed in, 7 here.
    EXPECT_EQ(out[0].port, 7);
}

// --- Round trips ------------------------------------------------------------------------------

struct TripCase {
    const char* name;
    // receiver and sender are the families the two sockets are opened with.
    AddressFamily receiver;
    AddressFamily sender;
    bool receiverAny;     // receiver bound to the any-address
    bool targetMapped;    // sender aims at ::ffff:127.0.0.1 instead of the plain address
    bool sourceMapped;    // receiver sees the sender as ::ffff:127.0.0.1
};

class RoundTrip : public ::testing::TestWithParam<TripCase> {};

TEST_P(RoundTrip, DatagramArrivesWithItsSource)
{
    const TripCase& c = GetParam();
    // IPv4 traffic whenever either end or the target is IPv4.
    const bool ipv4Traffic = c.receiver == AddressFamily::IPv4 || c.sender == AddressFamily::IPv4 || c.targetMapped;
    UdpSocket receiver;
    NetAddress receiverAddress;
    // A null host binds the any-address.
    const char* receiverHost = c.receiverAny ? nullptr : (c.receiver == AddressFamily::IPv4 ? "127.0.0.1" : "::1");
    ASSERT_EQ(receiver.openAndBind(receiverHost, 0, c.receiver), NetError::None);
    ASSERT_EQ(receiver.localAddress(receiverAddress), NetError::None);
    // The socket reports the family it was opened with, including an IPv6 socket bound to the
    // any-address.
    ASSERT_EQ(receiver.family(), c.receiver);

    // A dual-stack sender of IPv4 traffic binds the any-address: ::1 cannot reach 127.0.0.1.
    UdpSocket sender;
    NetAddress senderAddress;
    // For example, dual_stack_to_v4 has an IPv6 sender and an IPv4 receiver, so the sender binds
    // the any-address and sends to 127.0.0.1.
    const bool senderAny = c.sender == AddressFamily::IPv6 && ipv4Traffic;
    const char* senderHost = senderAny ? nullptr : (c.sender == AddressFamily::IPv4 ? "127.0.0.1" : "::1");
    ASSERT_EQ(sender.openAndBind(senderHost, 0, c.sender), NetError::None);
    ASSERT_EQ(sender.localAddress(senderAddress), NetError::None);

    // The target is always loopback of the traffic's family, at the receiver's port. With
    // targetMapped it becomes ::ffff:127.0.0.1.
    NetAddress target = ipv4Traffic ? NetAddress::ipv4Loopback(receiverAddress.port)
                                    : NetAddress::ipv6Loopback(receiverAddress.port);
    if (c.targetMapped)
        target = target.toIPv4Mapped();

    const std::string payload = std::string("trip-") + c.name;
    ASSERT_EQ(sender.sendTo(payload.data(), payload.size(), target), static_cast<int>(payload.size()));
    const Received r = receiveOne(receiver);
    // On failure the result is shown as a NetError name.
    ASSERT_EQ(r.result, static_cast<int>(payload.size())) << netErrorName(static_cast<NetError>(r.result));
    EXPECT_EQ(r.data, payload);
    EXPECT_FALSE(r.info.truncated);
    // Every received datagram must carry an arrival time.
    EXPECT_NE(r.info.arrivalMicros, 0u);

    // The expected source uses the port that localAddress reported for the sender. For
    // v4_to_dual_stack the IPv6 receiver sees the IPv4 sender in its mapped form, so sourceMapped
    // is set for that case.
    NetAddress expectedSource = ipv4Traffic ? NetAddress::ipv4Loopback(senderAddress.port)
                                            : NetAddress::ipv6Loopback(senderAddress.port);
    if (c.sourceMapped)
        expectedSource = expectedSource.toIPv4Mapped();
    EXPECT_EQ(r.source, expectedSource) << endpointText(r.source) << " vs " << endpointText(expectedSource);
}

// Instances are named after each case's name field.
INSTANTIATE_TEST_SUITE_P(
    Families, RoundTrip,
    ::testing::Values(TripCase{"v4_to_v4", AddressFamily::IPv4, AddressFamily::IPv4, false, false, false},
                      TripCase{"v6_to_v6", AddressFamily::IPv6, AddressFamily::IPv6, false, false, false},
                      TripCase{"v4_to_dual_stack", AddressFamily::IPv6, AddressFamily::IPv4, true, false, true},
                      TripCase{"dual_stack_to_v4", AddressFamily::IPv4, AddressFamily::IPv6, false, false, false},
                      TripCase{"v4_socket_mapped_target", AddressFamily::IPv4, AddressFamily::IPv4, false, true, false},
                      TripCase{"v6_to_dual_stack_any", AddressFamily::IPv6, AddressFamily::IPv6, true, false, false}),
    [](const ::testing::TestParamInfo<TripCase>& paramInfo) { return std::string(paramInfo.param.name); });

TEST(UdpSocketBind, PortZeroGivesAnEphemeralPortAndATakenPortIsReported)
{
    // Both families are checked. A second bind to a port already taken fails with AddressInUse and
    // leaves that socket closed.
    for (AddressFamily family : {AddressFamily::IPv4, AddressFamily::IPv6}) {
        BoundSocket first;
        ASSERT_NO_FATAL_FAILURE(bindLoopback(first, family));
        UdpSocket second;
        EXPECT_EQ(second.openAndBind(family == AddressFamily::IPv4 ? "127.0.0.1" : "::1", first.address.port, family),
                  NetError::AddressInUse);
        EXPECT_FALSE(second.isOpen());
    }
}

TEST(UdpSocketBind, DualStackAnyBindsBothFamilies)
{
    UdpSocket dual;
    // An IPv6 socket bound with a null host takes the any-address.
    ASSERT_EQ(dual.openAndBind(nullptr, 0, AddressFamily::IPv6), NetError::None);
    NetAddress bound;
    ASSERT_EQ(dual.localAddress(bound), NetError::None);
    EXPECT_TRUE(bound.isAny());
    // The IPv4 side of the port is taken too.
    UdpSocket v4;
    EXPECT_EQ(v4.openAndBind("127.0.0.1", bound.port, AddressFamily::IPv4), NetError::AddressInUse);
}

TEST(UdpSocketBind, RejectsTextThatIsNotANumericAddress)
{
    UdpSocket socket;
    // Binding does not look names up: non-numeric text gives NotFound and the socket stays closed.
    EXPECT_EQ(socket.openAndBind("not-an-address", 0, AddressFamily::IPv4), NetError::NotFound);
    EXPECT_FALSE(socket.isOpen());
}

TEST(UdpSocketReceive, LongDatagramIsCutToTheBuffer)
{
    BoundSocket receiver;
    BoundSocket sender;
    ASSERT_NO_FATAL_FAILURE(bindLoopback(receiver, AddressFamily::IPv4));
    ASSERT_NO_FATAL_FAILURE(bindLoopback(sender, AddressFamily::IPv4));
    const std::string payload(2000, 'x');
    ASSERT_EQ(sender.socket.sendTo(payload.data(), payload.size(), receiver.address), 2000);
    // With a 1472-byte buffer, a 2000-byte datagram yields the buffer's length and the truncated
    // flag, not an error.
    const Received r = receiveOne(receiver.socket, 1472);
    EXPECT_EQ(r.result, 1472);
    EXPECT_TRUE(r.info.truncated);
}

TEST(UdpSocketReceive, NonBlockingSocketSaysWouldBlockThenDelivers)
{
    BoundSocket receiver;
    BoundSocket sender;
    ASSERT_NO_FATAL_FAILURE(bindLoopback(receiver, AddressFamily::IPv6));
    ASSERT_NO_FATAL_FAILURE(bindLoopback(sender, AddressFamily::IPv6));
    ASSERT_EQ(receiver.socket.setNonBlocking(true), NetError::None);
    char buffer[64];
    NetAddress source;
    // With nothing queued, a non-blocking receive returns WouldBlock at once.
    EXPECT_EQ(receiver.socket.receiveFrom(buffer, sizeof buffer, source), static_cast<int>(NetError::WouldBlock));

    ASSERT_EQ(sender.socket.sendTo("hi", 2, receiver.address), 2);
    int result = static_cast<int>(NetError::WouldBlock);
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    // Loopback delivery is not instant, so the receive is retried with a yield until the datagram
    // shows up or the deadline passes.
    while (result == static_cast<int>(NetError::WouldBlock) && std::chrono::steady_clock::now() < until) {
        result = receiver.socket.receiveFrom(buffer, sizeof buffer, source);
        if (result == static_cast<int>(NetError::WouldBlock))
            std::this_thread::yield();
    }
    EXPECT_EQ(result, 2);
}

TEST(UdpSocketWait, EndsOnADatagramAnInterruptOrItsLimit)
{
    BoundSocket receiver;
    BoundSocket sender;
    ASSERT_NO_FATAL_FAILURE(bindLoopback(receiver, AddressFamily::IPv4));
    ASSERT_NO_FATAL_FAILURE(bindLoopback(sender, AddressFamily::IPv4));
    // A wait with a zero limit only polls; with nothing queued it gives WouldBlock.
    EXPECT_EQ(receiver.socket.waitReadable(0), NetError::WouldBlock);

    // An interrupt given while nobody waits ends the next wait at once, and only that one.
    receiver.socket.interruptWait();
    // A limit of -1 means no limit. The earlier interrupt ends this wait at once with WouldBlock.
    EXPECT_EQ(receiver.socket.waitReadable(-1), NetError::WouldBlock);
    // This wait ends by its own zero limit, which shows that the interrupt was used up by the
    // previous wait.
    EXPECT_EQ(receiver.socket.waitReadable(0), NetError::WouldBlock);

    // A waiter without a limit is ended by an interrupt from another thread.
    std::atomic<bool> waiting{false};
    auto waiter = std::async(std::launch::async, [&] {
        // The flag is set just before the wait begins, so the interrupt may come before the thread
        // blocks. The earlier step shows an interrupt that comes first still ends the next wait,
        // so either order works.
        waiting = true;
        return receiver.socket.waitReadable(-1);
    });
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    while (!waiting.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    receiver.socket.interruptWait();
    ASSERT_EQ(waiter.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(waiter.get(), NetError::WouldBlock);

    // A datagram makes the socket readable, and stays so until it is taken.
    ASSERT_EQ(sender.socket.sendTo("w", 1, receiver.address), 1);
    // Waiting does not take the datagram, so a second zero-limit wait still sees it.
    EXPECT_EQ(receiver.socket.waitReadable(-1), NetError::None);
    EXPECT_EQ(receiver.socket.waitReadable(0), NetError::None);
    EXPECT_EQ(receiveOne(receiver.socket).data, "w");
    EXPECT_EQ(receiver.socket.waitReadable(0), NetError::WouldBlock);

    receiver.socket.shutdownReceive();
    // After a receive shut-down, and on a socket never opened, an unlimited wait returns Shutdown
    // instead of blocking.
    EXPECT_EQ(receiver.socket.waitReadable(-1), NetError::Shutdown);
    UdpSocket closed;
    EXPECT_EQ(closed.waitReadable(-1), NetError::Shutdown);
    closed.interruptWait(); // harmless on a socket never opened
}

// --- Batched sends ------------------------------------------------------------------------------

// A batch as a forwarder sends it: runs of full datagrams to one target, each run perhaps ended
// by a shorter one, broken by datagrams of other sizes and to another target. Whether or not the
// socket joins the runs into segmented sends, every datagram arrives whole, at its own target,
// in the order sent.
struct BatchCase {
    const char* name;
    // family is used for all three sockets, and segmented chooses whether the sender may join runs
    // into segmented sends.
    AddressFamily family;
    bool segmented;
};

class BatchedSend : public ::testing::TestWithParam<BatchCase> {};

TEST_P(BatchedSend, EveryDatagramArrivesWholeAtItsTargetInOrder)
{
    const BatchCase& c = GetParam();
    BoundSocket sender;
    BoundSocket first;
    BoundSocket second;
    ASSERT_NO_FATAL_FAILURE(bindLoopback(sender, c.family));
    ASSERT_NO_FATAL_FAILURE(bindLoopback(first, c.family));
    ASSERT_NO_FATAL_FAILURE(bindLoopback(second, c.family));
    // Nothing is read until all 79 datagrams are sent (76 to the first target, 3 to the second),
    // so the receive buffers are enlarged. Their result is not checked.
    for (BoundSocket* b : {&first, &second})
        b->socket.setReceiveBufferSize(4 << 20);
    // Set before any send, so every slice follows the same setting.
    sender.socket.setSegmentedSends(c.segmented);

    // 70 full datagrams (more than one segmented send may carry) and a short one to the first
    // target; an acknowledgement-sized one to the second; 3 full ones to the first again; an
    // empty one; one longer than the run's size; then 2 to the second.
    struct Planned {
        std::size_t length;
        int target;
    };
    std::vector<Planned> plan;
    for (int i = 0; i < 70; ++i)
        plan.push_back({1200, 0});
    plan.push_back({300, 0});
    plan.push_back({40, 1});
    for (int i = 0; i < 3; ++i)
        plan.push_back({1200, 0});
    plan.push_back({0, 0});
    plan.push_back({1300, 0});
    plan.push_back({1200, 1});
    plan.push_back({1200, 1});

    std::vector<std::string> bodies;
    std::vector<BatchDatagram> batch;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        // Each byte is (i*31 + k) mod 256. Since 31 is odd, all 79 datagrams start at different
        // byte values, so swapped or misplaced datagrams show up. For example, datagram 2 starts
        // at 62.
        std::string body(plan[i].length, '\0');
        for (std::size_t k = 0; k < body.size(); ++k)
            body[k] = static_cast<char>((i * 31 + k) & 0xFF);
        bodies.push_back(std::move(body));
    }
    // The batch is built only after bodies is complete, because moving strings as the vector grows
    // could change data() and leave dangling pointers.
    for (std::size_t i = 0; i < plan.size(); ++i)
        batch.push_back(BatchDatagram{bodies[i].data(), bodies[i].size(),
                                      plan[i].target == 0 ? first.address : second.address});

    // Sent in slices of the batch size the forwarders use.
    int sent = 0;
    // Slices of at most 64 datagrams: here one of 64 and one of 15.
    for (std::size_t at = 0; at < batch.size(); at += 64)
        sent += sender.socket.sendBatch(batch.data() + at, static_cast<int>(std::min<std::size_t>(64, batch.size() - at)));
    // sendBatch returns how many datagrams it sent, so the sum must cover the whole batch.
    EXPECT_EQ(sent, static_cast<int>(batch.size()));
    // Loopback takes segmented sends: none was refused, so the socket still asks for them.
    EXPECT_EQ(sender.socket.segmentedSends(), c.segmented);

    for (int target = 0; target < 2; ++target) {
        UdpSocket& socket = target == 0 ? first.socket : second.socket;
        // For each target, datagrams are received in plan order, skipping the other target's,
        // which checks the order per target.
        for (std::size_t i = 0; i < plan.size(); ++i) {
            if (plan[i].target != target)
                continue;
            const Received r = receiveOne(socket, 2048);
            ASSERT_EQ(r.result, static_cast<int>(plan[i].length)) << "datagram " << i;
            EXPECT_TRUE(r.data == bodies[i]) << "datagram " << i << " damaged";
            // Every datagram comes from the sender's bound port, whether or not it was sent as
            // part of a segment.
            EXPECT_EQ(r.source.port, sender.address.port);
        }
        // After the expected datagrams, a non-blocking receive must find nothing, which rules out
        // duplicates or extra pieces.
        ASSERT_EQ(socket.setNonBlocking(true), NetError::None);
        char extra[8];
        NetAddress source;
        EXPECT_EQ(socket.receiveFrom(extra, sizeof extra, source), static_cast<int>(NetError::WouldBlock))
            << "more datagrams arrived than were sent";
    }
}

INSTANTIATE_TEST_SUITE_P(Loopback, BatchedSend,
                         ::testing::Values(BatchCase{"ipv4_one_by_one", AddressFamily::IPv4, false},
                                           BatchCase{"ipv4_segmented", AddressFamily::IPv4, true},
                                           BatchCase{"ipv6_segmented", AddressFamily::IPv6, true}),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// --- Shut-down --------------------------------------------------------------------------------

TEST(UdpSocketShutdown, WakesEveryBlockedReceiverAndKeepsSending)
{
    for (AddressFamily family : {AddressFamily::IPv4, AddressFamily::IPv6}) {
        BoundSocket receiver;
        ASSERT_NO_FATAL_FAILURE(bindLoopback(receiver, family));
        std::atomic<int> started{0};
        // started is counted before the receive blocks. Even if a thread has not yet blocked when
        // shutdownReceive runs, its receive still returns Shutdown, as the later receive below
        // shows.
        auto blocked = [&] {
            ++started;
            char buffer[64];
            NetAddress source;
            return receiver.socket.receiveFrom(buffer, sizeof buffer, source);
        };
        auto first = std::async(std::launch::async, blocked);
        auto second = std::async(std::launch::async, blocked);
        const auto until = std::chrono::steady_clock::now() + kDeadline;
        while (started.load() < 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();

        // Both threads blocked in receiveFrom must wake with Shutdown.
        receiver.socket.shutdownReceive();
        ASSERT_EQ(first.wait_for(kDeadline), std::future_status::ready);
        ASSERT_EQ(second.wait_for(kDeadline), std::future_status::ready);
        EXPECT_EQ(first.get(), static_cast<int>(NetError::Shutdown));
        EXPECT_EQ(second.get(), static_cast<int>(NetError::Shutdown));

        // Later receives return at once, even with a datagram waiting.
        BoundSocket sender;
        ASSERT_NO_FATAL_FAILURE(bindLoopback(sender, family));
        ASSERT_EQ(sender.socket.sendTo("x", 1, receiver.address), 1);
        char buffer[8];
        NetAddress source;
        EXPECT_EQ(receiver.socket.receiveFrom(buffer, sizeof buffer, source), static_cast<int>(NetError::Shutdown));
        // The shut-down socket still sends.
        EXPECT_EQ(receiver.socket.sendTo("y", 1, sender.address), 1);
        EXPECT_EQ(receiveOne(sender.socket).data, "y");
    }
}

// A socket never opened refuses both sending and receiving with Shutdown.
TEST(UdpSocketShutdown, ClosedSocketRefusesWork)
{
    UdpSocket socket;
    char buffer[8];
    NetAddress source;
    // Both calls return Shutdown cast to int instead of a byte count.
    EXPECT_EQ(socket.sendTo("x", 1, NetAddress::ipv4Loopback(9)), static_cast<int>(NetError::Shutdown));
    EXPECT_EQ(socket.receiveFrom(buffer, sizeof buffer, source), static_cast<int>(NetError::Shutdown));
}

// --- TTL and don't-fragment per datagram ------------------------------------------------------

struct TtlCase {
    const char* name;
    AddressFamily receiver;
    AddressFamily sender;
};

class PerDatagramTtl : public ::testing::TestWithParam<TtlCase> {};

TEST_P(PerDatagramTtl, AppliesToThatDatagramOnlyEvenWithConcurrentSends)
{
    const TtlCase& c = GetParam();
    BoundSocket receiver;
    BoundSocket sender;
    ASSERT_NO_FATAL_FAILURE(bindLoopback(receiver, c.receiver));
    // With different families, the sender binds the any-address, as a dual-stack sender does in
    // the round trips.
    if (c.sender != c.receiver) {
        ASSERT_EQ(sender.socket.openAndBind(nullptr, 0, c.sender), NetError::None);
    } else {
        ASSERT_NO_FATAL_FAILURE(bindLoopback(sender, c.sender));
    }
    // Asks for each datagram's TTL to be reported in ReceiveInfo.
    ASSERT_EQ(receiver.socket.setReceiveTtl(true), NetError::None);
    // The two threads send 200 datagrams while the main thread reads, so the buffer must hold a
    // backlog.
    ASSERT_EQ(receiver.socket.setReceiveBufferSize(1 << 20), NetError::None);
    int socketTtl = 0;
    ASSERT_EQ(sender.socket.socketTtl(socketTtl), NetError::None);
    if (socketTtl < 0)
        socketTtl = 64;  // "system default" reads as -1 for IPv6 hops
    NetAddress target = receiver.address;
    // An IPv6 sender reaches an IPv4 receiver through the mapped form of its address.
    if (c.receiver == AddressFamily::IPv4 && c.sender == AddressFamily::IPv6)
        target = target.toIPv4Mapped();

    // Two threads share the sending socket: one sends with TTL 3, the other with the socket's
    // own TTL. Each datagram must arrive with its own sender's TTL.
    constexpr int kPerThread = 100;
    auto sendMany = [&](char tag, int ttl) {
        for (int i = 0; i < kPerThread; ++i) {
            const std::string payload = std::string(1, tag) + std::to_string(i);
            SendOptions options;
            // The 'p' thread passes 0, and its datagrams are expected with the socket's own TTL.
            options.ttl = ttl;
            EXPECT_EQ(sender.socket.sendTo(payload.data(), payload.size(), target, options),
                      static_cast<int>(payload.size()));
        }
    };
    std::thread withTtl(sendMany, 't', 3);
    std::thread plain(sendMany, 'p', 0);

    std::map<char, int> counts;
    for (int i = 0; i < 2 * kPerThread; ++i) {
        const Received r = receiveOne(receiver.socket);
        ASSERT_GT(r.result, 0);
        // The first character names the sending thread and so the TTL expected.
        const int expected = r.data[0] == 't' ? 3 : socketTtl;
        ASSERT_EQ(r.info.ttl, expected) << "datagram " << r.data;
        ++counts[r.data[0]];
    }
    withTtl.join();
    plain.join();
    EXPECT_EQ(counts['t'], kPerThread);
    EXPECT_EQ(counts['p'], kPerThread);

    // Reading the socket TTL again shows that per-datagram values did not change it.
    int after = 0;
    ASSERT_EQ(sender.socket.socketTtl(after), NetError::None);
    EXPECT_EQ(after < 0 ? 64 : after, socketTtl);
}

INSTANTIATE_TEST_SUITE_P(Families, PerDatagramTtl,
                         ::testing::Values(TtlCase{"v4", AddressFamily::IPv4, AddressFamily::IPv4},
                                           TtlCase{"v6", AddressFamily::IPv6, AddressFamily::IPv6},
                                           TtlCase{"dual_stack_to_v4", AddressFamily::IPv4, AddressFamily::IPv6}),
                         [](const ::testing::TestParamInfo<TtlCase>& paramInfo) { return std::string(paramInfo.param.name); });

namespace {
// A raw IPv4 socket that sees the header of every UDP datagram on loopback; needs CAP_NET_RAW
// (the test namespace has it as root). Returns -1 when it cannot be had.
int openRawUdpObserver()
{
    // Returns -1 when the raw socket cannot be opened.
    const int fd = ::socket(AF_INET, SOCK_RAW, IPPROTO_UDP);
    if (fd < 0)
        return -1;
    // A 5-second receive limit makes recv fail rather than block forever when nothing more
    // arrives.
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Other tests of the namespace may send at the same time; room for their copies too.
    const int bytes = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    return fd;
}

// Reads raw datagrams until one for port arrives; its IP header's don't-fragment bit, or -1.
int nextDontFragmentBit(int rawFd, uint16_t port, std::string& payload)
{
    unsigned char packet[2048];
    // The number of tries bounds the loop on a busy loopback.
    for (int tries = 0; tries < 200000; ++tries) {
        const ssize_t n = ::recv(rawFd, packet, sizeof packet, 0);
        if (n < 0)
            return -1;
        // 28 bytes is a 20-byte IPv4 header plus an 8-byte UDP header, the least that can hold a
        // port.
        if (n < 28)
            continue;
        // The low four bits of the first byte give the header length in 32-bit words. For example,
        // 0x45 gives 5 * 4 = 20 bytes.
        const int headerLength = (packet[0] & 0x0f) * 4;
        if (n < headerLength + 8)
            continue;
        // The UDP destination port is the big-endian pair at offsets 2 and 3 of the UDP header.
        const uint16_t destination = static_cast<uint16_t>(packet[headerLength + 2] << 8 | packet[headerLength + 3]);
        if (destination != port)
            continue;
        // The payload starts after the 8-byte UDP header.
        payload.assign(reinterpret_cast<const char*>(packet + headerLength + 8),
                       static_cast<std::size_t>(n - headerLength - 8));
        // Byte 6 of the IPv4 header holds the flags, and 0x40 is the don't-fragment bit.
        return (packet[6] & 0x40) != 0 ? 1 : 0;
    }
    return -1;
}
} // namespace

TEST(PerDatagramDontFragment, SetsTheBitOnThatDatagramOnly)
{
    for (AddressFamily senderFamily : {AddressFamily::IPv4, AddressFamily::IPv6}) {
        BoundSocket receiver;
        BoundSocket sender;
        ASSERT_NO_FATAL_FAILURE(bindLoopback(receiver, AddressFamily::IPv4));
        if (senderFamily == AddressFamily::IPv4) {
            ASSERT_NO_FATAL_FAILURE(bindLoopback(sender, AddressFamily::IPv4));
        } else {
            // An IPv6 sender binds the any-address so it can reach the IPv4 receiver.
            ASSERT_EQ(sender.socket.openAndBind(nullptr, 0, AddressFamily::IPv6), NetError::None);
        }
        // Starting at true means a false reading proves the call wrote the value.
        bool dontFragment = true;
        ASSERT_EQ(sender.socket.socketDontFragment(dontFragment), NetError::None);
        EXPECT_FALSE(dontFragment) << "sockets start with don't-fragment off";

        // Opened before the sends so that it sees their headers.
        const int raw = openRawUdpObserver();
        SendOptions df;
        df.dontFragment = true;
        for (int round = 0; round < 3; ++round) {
            // Datagrams alternate between don't-fragment and plain, three rounds each, and arrive
            // in the same order.
            ASSERT_EQ(sender.socket.sendTo("df", 2, receiver.address, df), 2);
            ASSERT_EQ(sender.socket.sendTo("plain", 5, receiver.address), 5);
        }
        for (int i = 0; i < 6; ++i) {
            const Received r = receiveOne(receiver.socket);
            EXPECT_EQ(r.data, i % 2 == 0 ? "df" : "plain");
        }
        ASSERT_EQ(sender.socket.socketDontFragment(dontFragment), NetError::None);
        EXPECT_FALSE(dontFragment) << "the socket-wide setting is put back";

        if (raw < 0)
            continue;  // without CAP_NET_RAW the bit itself cannot be seen
        for (int i = 0; i < 6; ++i) {
            std::string payload;
            // The raw socket may see other traffic, so only datagrams to the receiver's port
            // count. The payload tells which kind each one was.
            const int bit = nextDontFragmentBit(raw, receiver.address.port, payload);
            ASSERT_NE(bit, -1);
            EXPECT_EQ(bit, payload == "df" ? 1 : 0) << payload;
        }
        ::close(raw);
    }
}

TEST(PerDatagramDontFragment, IPv6DatagramsAreSentWithAndWithout)
{
    BoundSocket receiver;
    BoundSocket sender;
    ASSERT_NO_FATAL_FAILURE(bindLoopback(receiver, AddressFamily::IPv6));
    ASSERT_NO_FATAL_FAILURE(bindLoopback(sender, AddressFamily::IPv6));
    SendOptions options;
    options.dontFragment = true;
    // Only arrival and the hop limit of 9 are checked for IPv6; no header bit is read.
    options.ttl = 9;
    ASSERT_EQ(receiver.socket.setReceiveTtl(true), NetError::None);
    ASSERT_EQ(sender.socket.sendTo("six", 3, receiver.address, options), 3);
    const Received r = receiveOne(receiver.socket);
    EXPECT_EQ(r.data, "six");
    EXPECT_EQ(r.info.ttl, 9);
}

// --- Addresses and the library count ----------------------------------------------------------

TEST(NetAddressForms, MappingLoopbackAndText)
{
    const NetAddress v4 = NetAddress::ipv4(192, 0, 2, 1, 5000);
    // Mapping keeps the port, and unmapped gives back the original address.
    const NetAddress mapped = v4.toIPv4Mapped();
    EXPECT_TRUE(mapped.isIPv4Mapped());
    EXPECT_EQ(mapped.port, 5000);
    EXPECT_EQ(mapped.unmapped(), v4);
    EXPECT_EQ(numericHostText(mapped), "::ffff:192.0.2.1");
    EXPECT_EQ(numericHostText(v4), "192.0.2.1");
    EXPECT_EQ(endpointText(NetAddress::ipv6Loopback(7)), "[::1]:7");
    EXPECT_FALSE(v4.isLoopback());
    // Any address in the 127 network counts as loopback, and so does the mapped form of 127.0.0.1.
    EXPECT_TRUE(NetAddress::ipv4(127, 9, 9, 9).isLoopback());
    EXPECT_TRUE(NetAddress::ipv4(127, 0, 0, 1).toIPv4Mapped().isLoopback());
    EXPECT_TRUE(NetAddress::ipv6Loopback().isLoopback());
    // The IPv6 any-address is not loopback.
    EXPECT_FALSE(NetAddress::ipv6Any().isLoopback());
}

TEST(HostAddresses, ListsNumericAddressesOfTheHost)
{
    std::vector<NetAddress> addresses;
    ASSERT_EQ(hostAddresses(addresses), NetError::None);
    ASSERT_FALSE(addresses.empty());
    for (const NetAddress& a : addresses) {
        EXPECT_FALSE(numericHostText(a).empty());
        // Host addresses come without a port.
        EXPECT_EQ(a.port, 0);
    }
}

TEST(NetLibrary, CountsUsersAndNeverGoesNegative)
{
    // Other users may already hold the library, so counts are measured from base. Each startup and
    // cleanup returns the new count.
    const int base = netUsers();
    EXPECT_EQ(netStartup(), base + 1);
    EXPECT_EQ(netStartup(), base + 2);
    EXPECT_EQ(netCleanup(), base + 1);
    EXPECT_EQ(netCleanup(), base);
    // Only when nobody else holds it is an extra cleanup tried, and it must stay at 0.
    if (base == 0) {
        EXPECT_EQ(netCleanup(), 0);
    }
    EXPECT_EQ(netUsers(), base);
}
