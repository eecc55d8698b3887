/*
 * Exercises the platform UDP socket behind PlatformSocket over loopback: binding per address
 * family, the self-test datagram that Bind sends, dual-stack and IPv4 traffic, per-datagram TTL,
 * empty and oversized datagrams, a buffer pool that runs dry, send hooks, and stopping or deleting
 * a socket while its receive thread runs. RecordingHandler is the SocketEventHandler given to each
 * bind. The receive thread takes buffers from it and hands each one back through OnDatagram or
 * ReturnBuffer, while the test thread blocks on the handler's condition variable. SocketEndpoint
 * bundles bind, start and the self-test check, so a test starts with one datagram already recorded
 * at index 0.
 */
#include "BsdSocket.h"
#include "PlatformSocket.h"
#include "PlatformThread.h"
#include "SocketEventHandler.h"
#include "SocketLibrary.h"
#include "SystemAddress.h"
#include "UdpSocket.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace P2PNet;

namespace {

// Upper bound for every wait in RecordingHandler, so a datagram that never arrives fails the test
// instead of hanging it.
constexpr auto kDeadline = std::chrono::seconds(5);

// Records what a socket's receive thread hands over. Any thread may wait for it.
class RecordingHandler : public SocketEventHandler {
public:
    // Copy of one delivered datagram, so the receive thread's buffer can be deleted as soon as it
    // is recorded.
    struct Datagram {
        std::string data;
        SystemAddress source;
        uint64_t arrivalMicros;
        P2PNetSocket2* socket;
    };

    // Copies exactly byteCount bytes rather than stopping at a terminator, so zero bytes survive,
    // which the four-zero-byte self-test relies on. The buffer was allocated by TakeBuffer, so
    // this handler deletes it after recording.
    void OnDatagram(RecvBuffer* buffer) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_datagrams.push_back({std::string(buffer->data, static_cast<std::size_t>(buffer->byteCount)),
                                   buffer->source, buffer->arrivalMicros, buffer->socket});
        }
        // Notifies after the lock is released, so woken waiters do not block again on the mutex.
        m_changed.notify_all();
        delete buffer;
    }

    // Receives buffers that the socket gives back without data; the count lets tests check that
    // empty and oversized datagrams were dropped rather than delivered.
    void ReturnBuffer(RecvBuffer* buffer) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_returned;
        }
        m_changed.notify_all();
        delete buffer;
    }

    // m_takes advances only in dry mode, because && short-circuits. A call gets a buffer only when
    // the new count is a multiple of three: counts 1 and 2 get nullptr, 3 gets a buffer, 4 and 5
    // get nullptr, 6 gets a buffer.
    RecvBuffer* TakeBuffer() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Every third request finds the pool dry when asked to.
        if (m_dryEveryThird && (++m_takes % 3) != 0)
            return nullptr;
        return new RecvBuffer;
    }

    // Waits until at least count datagrams arrived; false at the deadline.
    bool waitForDatagrams(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kDeadline, [&] { return m_datagrams.size() >= count; });
    }

    // Same pattern as waitForDatagrams, but counts buffers that came back through ReturnBuffer.
    bool waitForReturned(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kDeadline, [&] { return m_returned >= count; });
    }

    // Returns a snapshot copy, so callers can index it while the receive thread keeps appending to
    // the original.
    std::vector<Datagram> datagrams()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_datagrams;
    }

    // The write takes no lock, so the test sets this before open, before any receive thread can
    // call TakeBuffer.
    void setDryEveryThird() { m_dryEveryThird = true; }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Datagram> m_datagrams;
    int m_returned = 0;
    int m_takes = 0;
    bool m_dryEveryThird = false;
};

// Port 0 lets the system choose the port. The request keeps only a pointer to the handler, so the
// handler has to stay alive as long as the socket uses it.
BindRequest requestFor(SocketEventHandler& handler, uint16_t family, const char* host = "", uint16_t port = 0)
{
    BindRequest request;
    request.port = port;
    request.hostAddress = host;
    request.addressFamily = family;
    request.eventHandler = &handler;
    return request;
}

// Matches only a payload of exactly four zero bytes; a datagram of any other length or content is
// not the self-test.
bool isSelfTest(const RecordingHandler::Datagram& d)
{
    return d.data == std::string(4, '\0');
}

// A socket bound and receiving, with its handler; the self-test datagram is consumed.
struct SocketEndpoint {
    // Declared before socket, so it is destroyed after it: the socket's destructor stops the
    // receive thread while the handler still exists.
    RecordingHandler handler;
    std::unique_ptr<PlatformSocket> socket = CreatePlatformSocket();

    // ASSERT macros in a void helper return only from the helper, so callers wrap open in
    // ASSERT_NO_FATAL_FAILURE to stop the test too.
    void open(uint16_t family, const char* host = "")
    {
        ASSERT_EQ(socket->Bind(requestFor(handler, family, host)), BindResult::Bound);
        ASSERT_TRUE(socket->StartReceiving());
        ASSERT_TRUE(handler.waitForDatagrams(1));
        ASSERT_TRUE(isSelfTest(handler.datagrams()[0]));
    }

    // Returns SendDatagram's result, which the tests expect to equal the payload length. The TTL
    // test shows that ttl 0 leaves the socket's own TTL in place.
    int send(const std::string& data, const SystemAddress& target, int ttl = 0)
    {
        DatagramOut out;
        out.data = data.data();
        out.length = static_cast<int32_t>(data.size());
        out.target = target;
        out.ttl = ttl;
        return socket->SendDatagram(out);
    }
};

} // namespace

// --- Binding ----------------------------------------------------------------------------------

struct BindCase {
    // Also becomes the test name suffix through the lambda passed to INSTANTIATE_TEST_SUITE_P.
    const char* name;
    uint16_t family;
    const char* host;
    int expectedVersion;  // 0: either
};

class PlatformSocketBind : public ::testing::TestWithParam<BindCase> {};

// Even the empty host is expected to bind a loopback address, and the port must be a nonzero one
// chosen by the system.
TEST_P(PlatformSocketBind, BoundAddressIsReachableLoopbackWithTheChosenPort)
{
    const BindCase& c = GetParam();
    RecordingHandler handler;
    auto socket = CreatePlatformSocket();
    ASSERT_EQ(socket->Bind(requestFor(handler, c.family, c.host)), BindResult::Bound);
    const SystemAddress bound = socket->GetBoundAddress();
    EXPECT_TRUE(bound.IsLoopback()) << bound.ToString();
    EXPECT_NE(bound.GetPort(), 0);
    // The "either" case, family 0, may bind either IP version, so only the other cases check the
    // version.
    if (c.expectedVersion != 0) {
        EXPECT_EQ(bound.GetIPVersion(), c.expectedVersion);
    }
    EXPECT_TRUE(socket->IsBound());
    EXPECT_EQ(socket->GetBindRequest().addressFamily, c.family);

    // The self-test datagram sent by Bind comes from and to the socket itself.
    ASSERT_TRUE(socket->StartReceiving());
    ASSERT_TRUE(handler.waitForDatagrams(1));
    const auto first = handler.datagrams()[0];
    EXPECT_TRUE(isSelfTest(first));
    EXPECT_EQ(first.socket, socket.get());
    EXPECT_EQ(first.source.GetPort(), bound.GetPort());
    EXPECT_EQ(first.source.IsLoopback(), true) << first.source.ToString();
}

// Each case runs as Families/PlatformSocketBind.<test>/<name>. The text
// "unassigned_system_address" is expected to bind IPv4 loopback, just as the empty host does.
INSTANTIATE_TEST_SUITE_P(Families, PlatformSocketBind,
                         ::testing::Values(BindCase{"v4_any", kWireFamilyIPv4, "", 4},
                                           BindCase{"v4_unassigned_text", kWireFamilyIPv4, "unassigned_system_address", 4},
                                           BindCase{"v4_loopback", kWireFamilyIPv4, "127.0.0.1", 4},
                                           BindCase{"v6_any", kWireFamilyIPv6, "", 6},
                                           BindCase{"v6_loopback", kWireFamilyIPv6, "::1", 6},
                                           BindCase{"either", 0, "", 0}),
                         [](const ::testing::TestParamInfo<BindCase>& paramInfo) { return std::string(paramInfo.param.name); });

// A taken port, an unknown family (99) and a host that does not resolve give NoAddress; socketType
// 1 and a null handler give BadRequest.
TEST(PlatformSocketBindFailures, TakenPortAndBadRequestsAreReported)
{
    SocketEndpoint first;
    ASSERT_NO_FATAL_FAILURE(first.open(kWireFamilyIPv4, "127.0.0.1"));
    RecordingHandler handler;

    auto taken = CreatePlatformSocket();
    EXPECT_EQ(taken->Bind(requestFor(handler, kWireFamilyIPv4, "127.0.0.1", first.socket->GetBoundAddress().GetPort())),
              BindResult::NoAddress);
    // A failed bind leaves the address unassigned, and StartReceiving then refuses to start.
    EXPECT_TRUE(taken->GetBoundAddress().IsUnassigned());
    EXPECT_FALSE(taken->StartReceiving());

    BindRequest stream = requestFor(handler, kWireFamilyIPv4);
    stream.socketType = 1;
    EXPECT_EQ(CreatePlatformSocket()->Bind(stream), BindResult::BadRequest);

    BindRequest noHandler = requestFor(handler, kWireFamilyIPv4);
    noHandler.eventHandler = nullptr;
    EXPECT_EQ(CreatePlatformSocket()->Bind(noHandler), BindResult::BadRequest);

    EXPECT_EQ(CreatePlatformSocket()->Bind(requestFor(handler, 99)), BindResult::NoAddress);
    EXPECT_EQ(CreatePlatformSocket()->Bind(requestFor(handler, kWireFamilyIPv4, "cannot.resolve")),
              BindResult::NoAddress);
}

// --- Sending and receiving --------------------------------------------------------------------

TEST(PlatformSocketTraffic, DualStackSocketTalksToIPv4Sockets)
{
    SocketEndpoint v4;
    SocketEndpoint dual;
    ASSERT_NO_FATAL_FAILURE(v4.open(kWireFamilyIPv4, "127.0.0.1"));
    // IPv6 with an empty host gives the socket that this test treats as dual-stack.
    ASSERT_NO_FATAL_FAILURE(dual.open(kWireFamilyIPv6));
    const uint16_t v4Port = v4.socket->GetBoundAddress().GetPort();
    const uint16_t dualPort = dual.socket->GetBoundAddress().GetPort();

    // IPv4 sender to the dual-stack socket: the source is reported in IPv4-mapped form.
    ASSERT_EQ(v4.send("to-dual", SystemAddress::FromIPv4(127, 0, 0, 1, dualPort)), 7);
    // Waits for 2, because index 0 is the self-test datagram; the later waits for 2 and 3 count
    // the same way.
    ASSERT_TRUE(dual.handler.waitForDatagrams(2));
    const auto atDual = dual.handler.datagrams()[1];
    EXPECT_EQ(atDual.data, "to-dual");
    EXPECT_TRUE(atDual.source.IsIPv6());
    // The string form is address|port, and the port shown is the IPv4 sender's bound port.
    EXPECT_EQ(atDual.source.ToString(), "::ffff:127.0.0.1|" + std::to_string(v4Port));
    // Received sources carry no system index.
    EXPECT_EQ(atDual.source.systemIndex, SystemAddress::kUnknownIndex);

    // The dual-stack socket sends to a plain IPv4 target.
    ASSERT_EQ(dual.send("to-v4", SystemAddress::FromIPv4(127, 0, 0, 1, v4Port)), 5);
    ASSERT_TRUE(v4.handler.waitForDatagrams(2));
    const auto atV4 = v4.handler.datagrams()[1];
    EXPECT_EQ(atV4.data, "to-v4");
    // The IPv4 receiver sees the dual-stack sender as plain IPv4, not in mapped form.
    EXPECT_EQ(atV4.source, SystemAddress::FromIPv4(127, 0, 0, 1, dualPort));

    // An IPv4 socket given the mapped form of an IPv4 target sends to the IPv4 address.
    SystemAddress mapped;
    ASSERT_TRUE(mapped.ParseWithPort("::ffff:127.0.0.1", dualPort, true, 6));
    ASSERT_EQ(v4.send("mapped", mapped), 6);
    ASSERT_TRUE(dual.handler.waitForDatagrams(3));
    EXPECT_EQ(dual.handler.datagrams()[2].data, "mapped");
}

TEST(PlatformSocketTraffic, DatagramTtlAppliesToThatDatagramOnly)
{
    // The receiver is a raw platform::UdpSocket with TTL reporting enabled, so each datagram's TTL
    // can be read directly.
    for (uint16_t family : {kWireFamilyIPv4, kWireFamilyIPv6}) {
        SocketEndpoint sender;
        ASSERT_NO_FATAL_FAILURE(sender.open(family, family == kWireFamilyIPv4 ? "127.0.0.1" : "::1"));
        platform::UdpSocket receiver;
        const platform::AddressFamily receiverFamily =
            family == kWireFamilyIPv4 ? platform::AddressFamily::IPv4 : platform::AddressFamily::IPv6;
        ASSERT_EQ(receiver.openAndBind(family == kWireFamilyIPv4 ? "127.0.0.1" : "::1", 0, receiverFamily),
                  platform::NetError::None);
        ASSERT_EQ(receiver.setReceiveTtl(true), platform::NetError::None);
        platform::NetAddress receiverAddress;
        ASSERT_EQ(receiver.localAddress(receiverAddress), platform::NetError::None);
        const SystemAddress target = FromNetAddress(receiverAddress);

        // The TTL-2 datagram goes first and a default one second; the second must arrive with a
        // TTL above 2, showing the override was not left on the socket.
        ASSERT_EQ(sender.send("ttl2", target, 2), 4);
        ASSERT_EQ(sender.send("default", target), 7);
        char buffer[64];
        platform::NetAddress source;
        platform::ReceiveInfo info;
        ASSERT_EQ(receiver.receiveFrom(buffer, sizeof buffer, source, &info), 4);
        EXPECT_EQ(info.ttl, 2);
        ASSERT_EQ(receiver.receiveFrom(buffer, sizeof buffer, source, &info), 7);
        EXPECT_GT(info.ttl, 2) << "the socket's TTL is left as it was";
    }
}

// Each send reports its full length, but the first two come back through ReturnBuffer. After the
// self-test, only the kMaxDatagram-byte datagram is delivered, so the list ends up with exactly 2
// entries.
TEST(PlatformSocketTraffic, EmptyAndOversizedDatagramsAreGivenBack)
{
    SocketEndpoint receiver;
    SocketEndpoint sender;
    ASSERT_NO_FATAL_FAILURE(receiver.open(kWireFamilyIPv4, "127.0.0.1"));
    ASSERT_NO_FATAL_FAILURE(sender.open(kWireFamilyIPv4, "127.0.0.1"));
    const SystemAddress target = receiver.socket->GetBoundAddress();

    // An empty datagram is sent once (reported as 0 bytes) and never handed on as data.
    EXPECT_EQ(sender.send(std::string(), target), 0);
    // Longer than a receive buffer: dropped, never handed on cut short.
    EXPECT_EQ(sender.send(std::string(RecvBuffer::kMaxDatagram + 1, 'L'), target), RecvBuffer::kMaxDatagram + 1);
    // Waiting for both returns before the third send makes the exact count of 2 below meaningful.
    ASSERT_TRUE(receiver.handler.waitForReturned(2));
    const std::string full(RecvBuffer::kMaxDatagram, 'F');
    EXPECT_EQ(sender.send(full, target), RecvBuffer::kMaxDatagram);
    ASSERT_TRUE(receiver.handler.waitForDatagrams(2));
    const auto datagrams = receiver.handler.datagrams();
    ASSERT_EQ(datagrams.size(), 2u);
    EXPECT_EQ(datagrams[1].data, full);
}

TEST(PlatformSocketTraffic, DryBufferPoolDelaysButLosesNothing)
{
    SocketEndpoint receiver;
    // Dry mode is set before open, so even the bind's self-test datagram meets nullptr from
    // TakeBuffer.
    receiver.handler.setDryEveryThird();
    ASSERT_NO_FATAL_FAILURE(receiver.open(kWireFamilyIPv6, "::1"));
    SocketEndpoint sender;
    ASSERT_NO_FATAL_FAILURE(sender.open(kWireFamilyIPv6, "::1"));
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(sender.send("n" + std::to_string(i), receiver.socket->GetBoundAddress()), i < 10 ? 2 : 3);
    // 21 is the self-test plus 20 payloads; all are expected in send order even though two of
    // every three TakeBuffer calls return nullptr.
    ASSERT_TRUE(receiver.handler.waitForDatagrams(21));
    const auto datagrams = receiver.handler.datagrams();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(datagrams[static_cast<std::size_t>(i + 1)].data, "n" + std::to_string(i));
    // Arrival stamps come from the same monotonic clock: the last must not lie in the future and
    // must not be earlier than the first payload's.
    const uint64_t now = platform::monotonicMicros();
    EXPECT_LE(datagrams.back().arrivalMicros, now);
    EXPECT_GE(datagrams.back().arrivalMicros, datagrams[1].arrivalMicros);
}

namespace {
// Counts OnSendDatagram calls, records their arguments and returns a fixed result. In the test, 11
// makes the hook take the send and -1 makes it pass the send on.
class CountingHook : public DatagramHook {
public:
    explicit CountingHook(int result) : m_result(result) {}
    int OnSendDatagram(const char*, int length, const SystemAddress& target) override
    {
        ++calls;
        lastLength = length;
        lastTarget = target;
        return m_result;
    }
    int calls = 0;
    int lastLength = -1;
    SystemAddress lastTarget;

private:
    int m_result;
};
} // namespace

TEST(PlatformSocketTraffic, DatagramHookTakesOrPassesEachSend)
{
    SocketEndpoint receiver;
    SocketEndpoint sender;
    ASSERT_NO_FATAL_FAILURE(receiver.open(kWireFamilyIPv4, "127.0.0.1"));
    // The sender is the dual-stack socket (IPv6, empty host), and the receiver is IPv4.
    ASSERT_NO_FATAL_FAILURE(sender.open(kWireFamilyIPv6));
    const SystemAddress target = receiver.socket->GetBoundAddress();

    CountingHook taking(11);
    sender.socket->SetDatagramHook(&taking);
    // A taken send returns the hook's own value, 11, instead of a byte count.
    EXPECT_EQ(sender.send("taken", target), 11);
    EXPECT_EQ(taking.calls, 1);
    EXPECT_EQ(taking.lastLength, 5);
    // The hook sees the target fitted to the dual-stack socket.
    EXPECT_TRUE(taking.lastTarget.IsIPv6());
    EXPECT_EQ(taking.lastTarget.ToString(), "::ffff:127.0.0.1|" + std::to_string(target.GetPort()));

    CountingHook passing(-1);
    sender.socket->SetDatagramHook(&passing);
    // With -1 the datagram goes to the network, and the real length, 6, is returned.
    EXPECT_EQ(sender.send("passed", target), 6);
    EXPECT_EQ(passing.calls, 1);
    ASSERT_TRUE(receiver.handler.waitForDatagrams(2));
    EXPECT_EQ(receiver.handler.datagrams()[1].data, "passed");
    EXPECT_EQ(receiver.handler.datagrams().size(), 2u) << "the taken datagram never reached the network";
    // passing is destroyed before sender, so the hook pointer is cleared while the hook still
    // exists.
    sender.socket->SetDatagramHook(nullptr);
}

TEST(PlatformSocketTraffic, TargetsOutsideLoopbackAreDroppedByTheGuard)
{
    platform::forceLoopbackOnly();
    SocketEndpoint sender;
    ASSERT_NO_FATAL_FAILURE(sender.open(kWireFamilyIPv4));
    // The counter is read before the send, so drops counted earlier in the process do not affect
    // the check.
    const uint64_t before = platform::droppedNonLoopbackDatagrams();
    // The send still reports 4 bytes even though the guard drops the datagram.
    EXPECT_EQ(sender.send("away", SystemAddress::FromIPv4(192, 0, 2, 1, 19886)), 4);
    EXPECT_EQ(platform::droppedNonLoopbackDatagrams(), before + 1);
}

TEST(PlatformSocketTraffic, BadDatagramArgumentsFailWithoutSending)
{
    SocketEndpoint sender;
    ASSERT_NO_FATAL_FAILURE(sender.open(kWireFamilyIPv4, "127.0.0.1"));
    // Three sends are rejected with a negative result: length 10 with null data, a negative
    // length, and an unbound socket given a default DatagramOut.
    DatagramOut out;
    out.target = sender.socket->GetBoundAddress();
    out.length = 10;  // no data
    EXPECT_LT(sender.socket->SendDatagram(out), 0);
    out.data = "x";
    out.length = -1;
    EXPECT_LT(sender.socket->SendDatagram(out), 0);
    EXPECT_LT(CreatePlatformSocket()->SendDatagram(DatagramOut{}), 0) << "an unbound socket sends nothing";
}

// --- Stopping ---------------------------------------------------------------------------------

TEST(PlatformSocketStop, StopWakesTheBlockedReceiveThreadAndJoinsIt)
{
    for (uint16_t family : {kWireFamilyIPv4, kWireFamilyIPv6}) {
        SocketEndpoint endpoint;
        ASSERT_NO_FATAL_FAILURE(endpoint.open(family));
        EXPECT_TRUE(endpoint.socket->IsReceiving());
        // The receive thread is blocked in the system now (nothing else will arrive).
        endpoint.socket->StopReceiving();
        EXPECT_EQ(endpoint.socket->GetReceiveThreadCount(), 0);
        EXPECT_FALSE(endpoint.socket->IsReceiving());
        EXPECT_FALSE(endpoint.socket->StartReceiving()) << "a stopped socket stays stopped";
        endpoint.socket->StopReceiving();  // again: nothing to do
        // Sending still works after the stop.
        EXPECT_EQ(endpoint.send("after", endpoint.socket->GetBoundAddress()), 5);
    }
}

// The one handler serves all five sockets and outlives each of them.
TEST(PlatformSocketStop, DeletingARunningSocketStopsItsThreadFirst)
{
    // Deleting while datagrams keep arriving: the destructor must stop and join the receive
    // thread before the socket goes (the sanitizer build catches any later touch).
    RecordingHandler handler;
    SocketEndpoint sender;
    ASSERT_NO_FATAL_FAILURE(sender.open(kWireFamilyIPv4, "127.0.0.1"));
    for (int round = 0; round < 5; ++round) {
        auto socket = CreatePlatformSocket();
        ASSERT_EQ(socket->Bind(requestFor(handler, kWireFamilyIPv4, "127.0.0.1")), BindResult::Bound);
        ASSERT_TRUE(socket->StartReceiving());
        // Send results are ignored; the point is to have datagrams in flight while the socket is
        // destroyed.
        for (int i = 0; i < 50; ++i)
            sender.send("burst", socket->GetBoundAddress());
        socket.reset();
    }
    SUCCEED();
}

TEST(PlatformSocketStop, ReceiveLoopOnACallerThreadIsWaitedFor)
{
    RecordingHandler handler;
    auto socket = CreatePlatformSocket();
    ASSERT_EQ(socket->Bind(requestFor(handler, kWireFamilyIPv6, "::1")), BindResult::Bound);
    platform::Thread thread;
    // Runs ReceiveLoop on a thread owned by the test instead of calling StartReceiving;
    // StopReceiving must still wake that loop, and the count is 0 before the join.
    ASSERT_TRUE(thread.start([&] { socket->ReceiveLoop(); }, BsdSocket::kReceiveThreadStackSize, "test-recv"));
    ASSERT_TRUE(handler.waitForDatagrams(1));
    socket->StopReceiving();
    EXPECT_EQ(socket->GetReceiveThreadCount(), 0);
    thread.join();
}

// --- Host addresses and the library count -----------------------------------------------------

TEST(BsdSocketHostAddresses, FillsTheTableAndUnassignsTheRest)
{
    // Every entry is pre-filled with a sentinel address, so any entry that ListHostAddresses
    // leaves untouched fails the EXPECT_NE below.
    SystemAddress table[kHostAddressTableSize];
    for (SystemAddress& entry : table)
        entry = SystemAddress::FromIPv4(1, 2, 3, 4, 5);
    BsdSocket::ListHostAddresses(table);
    ASSERT_FALSE(table[0].IsUnassigned());
    bool ended = false;
    for (const SystemAddress& entry : table) {
        EXPECT_NE(entry, SystemAddress::FromIPv4(1, 2, 3, 4, 5));
        if (entry.IsUnassigned()) {
            ended = true;
        } else {
            EXPECT_FALSE(ended) << "addresses come first, unassigned entries after";
            EXPECT_EQ(entry.GetPort(), 0);
        }
    }
}

TEST(SocketLibraryCount, ReferencesPairUp)
{
    // The count is read first, since other code in the process may already hold references; the
    // two nested references add 2, and their destructors take it back to base.
    const int base = SocketLibrary::Users();
    {
        SocketLibraryRef outer;
        SocketLibraryRef inner;
        EXPECT_EQ(SocketLibrary::Users(), base + 2);
    }
    EXPECT_EQ(SocketLibrary::Users(), base);
}
