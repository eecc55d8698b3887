// Whole sessions on loopback: a device side and a connecting side, each a P2PClient with its own
// peer, meeting through an in-process rendezvous server, by every path the library knows.
#include "P2PClient.h"
#include "LoopbackSessions.h"
#include "LossyLink.h"
#include "RendezvousServer.h"
#include "QuickClientTimings.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using lumora::test::waitUntil;

uint32_t crc32(const uint8_t* data, std::size_t length)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

class Loopback : public ::testing::Test {
protected:
    void startServer(rendezvous::RendezvousOptions options = {})
    {
        options.punchDelayMs = lumora::test::kQuickPunchDelayMs;
        m_server = loopbacktest::startServer(std::move(options));
        ASSERT_NE(m_server, nullptr);
    }

    // A server that puts a link of the test's between every phone and device it brings together,
    // one link in all: a faultless one, which the test can make hold back one side's datagrams.
    void startServerThroughLink(rendezvous::RendezvousOptions options = {})
    {
        options.interpose = [this](const P2PNet::SystemAddress& caller, const P2PNet::SystemAddress& target) {
            std::lock_guard<std::mutex> lock(m_linkMutex);
            if (!m_link) {
                auto link = std::make_unique<lumora::test::LossyLink>(caller.GetPort(), target.GetPort(),
                                                                      lumora::test::LinkFaults{});
                if (!link->start())
                    return uint16_t{0};
                m_link = std::move(link);
            }
            return m_link->joins(caller.GetPort(), target.GetPort()) ? m_link->port() : uint16_t{0};
        };
        startServer(std::move(options));
    }

    // The link of startServerThroughLink, once the server made it.
    lumora::test::LossyLink* sessionLink()
    {
        std::lock_guard<std::mutex> lock(m_linkMutex);
        return m_link.get();
    }

    // A server that does not answer lookups of ids it does not know.
    void startSilentServer()
    {
        m_server = loopbacktest::startSilentServer();
        ASSERT_NE(m_server, nullptr);
    }

    std::string serverString() const { return m_server ? m_server->serverString() : std::string(); }

    // A device registered with the server (or, with registered false, one that has no server).
    std::unique_ptr<P2PClient> startDevice(const std::string& id, bool registered = true)
    {
        auto device = std::make_unique<P2PClient>();
        device->SetTimings(lumora::test::quickClientTimings());
        device->SetLoginInfo(id.c_str(), "secret", P2PClient::kModeDevice);
        EXPECT_EQ(device->Initialize(registered ? serverString().c_str() : "", nullptr, nullptr, nullptr), 0);
        if (registered) {
            EXPECT_TRUE(m_server->waitRegistered(id, 15000)) << id;
        }
        return device;
    }

    std::unique_ptr<P2PClient> startPhone(const std::string& id = "phone")
    {
        auto phone = std::make_unique<P2PClient>();
        phone->SetTimings(lumora::test::quickClientTimings());
        phone->SetLoginInfo(id.c_str(), "secret", P2PClient::kModeConnecting);
        EXPECT_EQ(phone->Initialize(serverString().c_str(), nullptr, nullptr, nullptr), 0);
        if (m_server) {
            EXPECT_TRUE(waitUntil([&] { return phone->ServerState(0) == kServerLoggedIn; })) << "login";
        }
        return phone;
    }

    // The device side's handle of the next accepted session.
    static int accept(P2PClient& device) { return loopbacktest::acceptSession(device); }

    // A registered device and a logged-in phone with a session between them.
    struct OpenSession {
        std::unique_ptr<P2PClient> device;
        std::unique_ptr<P2PClient> phone;
        int handle = -1;       // the phone's
        int deviceHandle = -1; // the device's, once it accepted
    };

    // Starts a device named id and a phone, and connects the phone to it; with accepted, the device
    // takes the session too. prepare runs on both sides before the connect.
    void openSession(const std::string& id, OpenSession& out, bool accepted = true,
                     const std::function<void(P2PClient& device, P2PClient& phone)>& prepare = {})
    {
        out.device = startDevice(id);
        out.phone = startPhone();
        if (prepare)
            prepare(*out.device, *out.phone);
        out.handle = out.phone->Connect(id.c_str(), 0);
        ASSERT_GE(out.handle, 0);
        if (accepted) {
            out.deviceHandle = accept(*out.device);
            ASSERT_GE(out.deviceHandle, 0);
        }
    }

    static int connectionType(P2PClient& side, int handle)
    {
        SessionInfo info{};
        if (side.Check(handle, &info) != 0)
            return -1;
        return info.connectionType;
    }

    // Reads exactly length bytes of a channel (or fails after the deadline).
    static std::vector<uint8_t> readExactly(P2PClient& side, int handle, int channel, std::size_t length,
                                            int* error = nullptr)
    {
        std::vector<uint8_t> out(length);
        std::size_t got = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (got < length && std::chrono::steady_clock::now() < deadline) {
            int n = static_cast<int>(std::min<std::size_t>(length - got, 1048576));
            const int result = side.Read(handle, channel, reinterpret_cast<char*>(out.data() + got), &n, 10);
            if (result == -3)
                continue;
            if (result != 0) {
                if (error)
                    *error = result;
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        out.resize(got);
        return out;
    }

    // Data written on one side arrives on the other, in both directions.
    static void exchange(P2PClient& phone, int phoneHandle, P2PClient& device, int deviceHandle, int channel)
    {
        const std::string ask = "request on channel " + std::to_string(channel);
        ASSERT_EQ(phone.Write(phoneHandle, channel, ask.data(), static_cast<int>(ask.size())),
                  static_cast<int>(ask.size()));
        auto got = readExactly(device, deviceHandle, channel, ask.size());
        EXPECT_EQ(std::string(got.begin(), got.end()), ask);
        const std::string answer = "answer on channel " + std::to_string(channel);
        ASSERT_EQ(device.Write(deviceHandle, channel, answer.data(), static_cast<int>(answer.size())),
                  static_cast<int>(answer.size()));
        got = readExactly(phone, phoneHandle, channel, answer.size());
        EXPECT_EQ(std::string(got.begin(), got.end()), answer);
    }

    void TearDown() override
    {
        if (m_server)
            m_server->stop();
    }

    std::unique_ptr<rendezvous::RendezvousServer> m_server;
    std::mutex m_linkMutex;
    std::unique_ptr<lumora::test::LossyLink> m_link; // outlives the server's thread (stopped in TearDown)
};

struct PathCase {
    const char* name;
    uint8_t natType;
    bool serverRelay;
    bool lanOnly;
    int connectionType;
    int role;
};

// The server a path case needs: the device's NAT type, and whether the server relays.
rendezvous::RendezvousOptions pathOptions(const PathCase& c)
{
    rendezvous::RendezvousOptions options;
    options.natType = c.natType;
    options.serverRelay = c.serverRelay;
    return options;
}

class SessionPath : public Loopback, public ::testing::WithParamInterface<PathCase> {};

TEST_P(SessionPath, ConnectsAndCarriesDataBothWays)
{
    const PathCase& c = GetParam();
    rendezvous::RendezvousOptions options = pathOptions(c);
    options.silentUnknown = true;
    startServer(options);
    auto device = startDevice("cam-path", !c.lanOnly);
    auto phone = startPhone();
    if (c.lanOnly)
        phone->SetLanSearchTarget("127.0.0.1", device->BoundAddress().GetPort());

    const int handle = phone->Connect("cam-path", c.lanOnly ? 1 : 0);
    ASSERT_GE(handle, 0);
    SessionInfo info{};
    ASSERT_EQ(phone->Check(handle, &info), 0);
    EXPECT_EQ(info.connectionType, c.connectionType);
    EXPECT_EQ(info.role, c.role);
    EXPECT_EQ(std::string(info.deviceId), "cam-path");

    const int deviceHandle = accept(*device);
    ASSERT_GE(deviceHandle, 0);
    exchange(*phone, handle, *device, deviceHandle, 0);
    if (c.role != 3)
        exchange(*phone, handle, *device, deviceHandle, 15);
    // A second connect for the same id while the session is in use returns the same handle.
    EXPECT_EQ(phone->Connect("cam-path", 0), handle);
}

INSTANTIATE_TEST_SUITE_P(Orlix, SessionPath,
                         ::testing::Values(PathCase{"lan", 1, false, true, 1, 2},
                                           PathCase{"punched", 1, false, false, 2, 2},
                                           PathCase{"forwarded", 4, false, false, 3, 2},
                                           PathCase{"serverRelay", 1, true, false, 3, 3}),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// Every channel carries 1 MiB writes unchanged, in order, while the others run at once.
TEST_F(Loopback, SixteenChannelsCarryMebibyteWritesIntact)
{
    startServer();
    OpenSession s;
    ASSERT_NO_FATAL_FAILURE(openSession("cam-bulk", s));
    auto& [device, phone, handle, deviceHandle] = s;

    constexpr std::size_t kChunk = 1048576;
    std::vector<std::vector<uint8_t>> payloads(kChannelCount);
    std::mt19937 random(1234);
    for (auto& payload : payloads) {
        payload.resize(kChunk);
        for (auto& b : payload)
            b = static_cast<uint8_t>(random());
    }
    std::vector<std::future<uint32_t>> readers;
    for (int channel = 0; channel < kChannelCount; ++channel)
        readers.push_back(std::async(std::launch::async, [&, channel] {
            const auto got = readExactly(*device, deviceHandle, channel, kChunk);
            return got.size() == kChunk ? crc32(got.data(), got.size()) : 0u;
        }));
    for (int channel = 0; channel < kChannelCount; ++channel)
        ASSERT_EQ(phone->Write(handle, channel, reinterpret_cast<const char*>(payloads[channel].data()),
                               static_cast<int>(kChunk)),
                  static_cast<int>(kChunk));
    for (int channel = 0; channel < kChannelCount; ++channel)
        EXPECT_EQ(readers[static_cast<std::size_t>(channel)].get(),
                  crc32(payloads[static_cast<std::size_t>(channel)].data(), kChunk))
            << "channel " << channel;
}

// A reader that falls behind gets every byte, in order, while the bytes waiting for it stay
// bounded: its queue, full at half its limit, holds the sender back instead of failing the
// session, on every path that carries the data. The reader lets its queue fill (it waits until its
// session holds the sender back) at the start and half-way, and otherwise takes 20 ms for each MiB
// it reads.
class SlowReader : public Loopback, public ::testing::WithParamInterface<PathCase> {};

TEST_P(SlowReader, GetsEverythingWhileTheSenderIsHeldBack)
{
    const PathCase& c = GetParam();
    startServer(pathOptions(c));
    constexpr std::size_t kLimit = 16 * 1048576;
    OpenSession s;
    ASSERT_NO_FATAL_FAILURE(
        openSession("cam-slow", s, true, [&](P2PClient&, P2PClient& phone) { phone.SetReceiveQueueLimit(kLimit); }));
    auto& [device, phone, handle, deviceHandle] = s;
    const auto session = phone->SessionByHandle(handle);
    ASSERT_TRUE(session);

    constexpr std::size_t kMiB = 1048576;
    constexpr std::size_t kTotal = 32 * kMiB;
    // Data relayed by a server arrives on channel 0 whatever channel it was written on.
    const int channel = c.role == 3 ? 0 : 5;
    std::vector<uint8_t> payload(kTotal);
    std::mt19937 random(99);
    for (auto& b : payload)
        b = static_cast<uint8_t>(random());

    std::atomic<uint32_t> mostReadable{0};
    auto readable = [&] {
        uint32_t bytes = 0;
        phone->CheckBuffer(handle, channel, nullptr, &bytes);
        mostReadable.store(std::max(mostReadable.load(), bytes));
        return bytes;
    };
    auto reader = std::async(std::launch::async, [&] {
        std::vector<uint8_t> got;
        got.reserve(kTotal);
        std::vector<char> buffer(kMiB);
        int error = 0;
        int fills = 0;
        while (got.size() < kTotal) {
            if (fills < 2 && got.size() >= static_cast<std::size_t>(fills) * kTotal / 2) {
                ++fills;
                // Until the queue is full and the sender held back.
                if (!waitUntil(
                        [&] {
                            readable();
                            return session->fullChannels() != 0 || phone->SessionError(handle) != 0;
                        },
                        std::chrono::milliseconds(60000)))
                    break;
            }
            readable();
            int length = static_cast<int>(kMiB);
            const int result = phone->Read(handle, channel, buffer.data(), &length, 50);
            if (result == -3)
                continue;
            if (result != 0) {
                error = result;
                break;
            }
            got.insert(got.end(), buffer.begin(), buffer.begin() + length);
            // The reader's own work on what it took.
            std::this_thread::sleep_for(std::chrono::microseconds(20000LL * length / static_cast<long long>(kMiB)));
        }
        EXPECT_EQ(error, 0);
        return got;
    });
    for (std::size_t offset = 0; offset < kTotal; offset += kMiB)
        ASSERT_EQ(device->Write(deviceHandle, channel, reinterpret_cast<const char*>(payload.data() + offset),
                                static_cast<int>(kMiB)),
                  static_cast<int>(kMiB));
    const std::vector<uint8_t> got = reader.get();
    ASSERT_EQ(got.size(), kTotal);
    EXPECT_EQ(crc32(got.data(), got.size()), crc32(payload.data(), payload.size()));
    EXPECT_EQ(phone->SessionError(handle), 0);
    EXPECT_GE(mostReadable.load(), kLimit / 2);
    EXPECT_LE(mostReadable.load(), kLimit);
}

INSTANTIATE_TEST_SUITE_P(Orlix, SlowReader,
                         ::testing::Values(PathCase{"punched", 1, false, false, 2, 2},
                                           PathCase{"forwarded", 4, false, false, 3, 2},
                                           PathCase{"serverRelay", 1, true, false, 3, 3}),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// Chunks queued at the reader, large ones in the buffers the peer reassembled them in (from 4 KiB)
// and small ones copied, on the paths whose data comes in messages of different layouts (session
// data, and data a server relays).
class QueuedChunks : public Loopback, public ::testing::WithParamInterface<PathCase> {
protected:
    static constexpr std::size_t kChunks[] = {100000, 300, 262147, 4096, 5000, 1048576, 4095};

    // Data relayed by a server arrives on channel 0 whatever channel it was written on.
    int channel() const { return GetParam().role == 3 ? 0 : 6; }

    static std::vector<uint8_t> randomBytes(std::size_t length, unsigned seed)
    {
        std::vector<uint8_t> bytes(length);
        std::mt19937 random(seed);
        for (auto& b : bytes)
            b = static_cast<uint8_t>(random());
        return bytes;
    }

    // Writes the chunks of a stream from the device and waits until every byte is queued at the
    // phone; the stream's bytes.
    std::vector<uint8_t> queueOnPhone(OpenSession& s, std::initializer_list<std::size_t> chunks, unsigned seed)
    {
        std::size_t total = 0;
        for (std::size_t length : chunks)
            total += length;
        const std::vector<uint8_t> stream = randomBytes(total, seed);
        std::size_t offset = 0;
        for (std::size_t length : chunks) {
            EXPECT_EQ(s.device->Write(s.deviceHandle, channel(), reinterpret_cast<const char*>(stream.data() + offset),
                                      static_cast<int>(length)),
                      static_cast<int>(length));
            offset += length;
        }
        uint32_t readable = 0;
        EXPECT_TRUE(waitUntil([&] {
            s.phone->CheckBuffer(s.handle, channel(), nullptr, &readable);
            return readable == total;
        })) << readable << " of " << total << " bytes queued";
        return stream;
    }
};

// A read ends wherever its buffer ends, inside a chunk or across chunks: pieces of any size join
// into the stream as written.
TEST_P(QueuedChunks, ReadInPiecesOfAnySizeJoinIntoTheStream)
{
    startServer(pathOptions(GetParam()));
    OpenSession s;
    ASSERT_NO_FATAL_FAILURE(openSession("cam-pieces", s));
    for (const std::size_t piece : {std::size_t{4093}, std::size_t{99999}, std::size_t{1048576}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        const auto stream = queueOnPhone(s,
                                         {kChunks[0], kChunks[1], kChunks[2], kChunks[3], kChunks[4], kChunks[5],
                                          kChunks[6]},
                                         static_cast<unsigned>(piece));
        std::vector<uint8_t> got;
        std::vector<char> buffer(piece);
        while (got.size() < stream.size()) {
            int length = static_cast<int>(piece);
            ASSERT_EQ(s.phone->Read(s.handle, channel(), buffer.data(), &length, 0), 0) << "at " << got.size();
            ASSERT_GT(length, 0);
            ASSERT_LE(static_cast<std::size_t>(length), piece);
            got.insert(got.end(), buffer.begin(), buffer.begin() + length);
        }
        ASSERT_EQ(got.size(), stream.size());
        EXPECT_TRUE(got == stream);
        uint32_t readable = 1;
        EXPECT_EQ(s.phone->CheckBuffer(s.handle, channel(), nullptr, &readable), 0);
        EXPECT_EQ(readable, 0u);
    }
}

// A read that times out takes nothing: not on an empty channel while another holds chunks, not on
// a channel drained in the middle of a chunk's life; the stream goes on where it was.
TEST_P(QueuedChunks, AReadThatTimesOutTakesNothing)
{
    startServer(pathOptions(GetParam()));
    OpenSession s;
    ASSERT_NO_FATAL_FAILURE(openSession("cam-timeout", s));
    const auto first = queueOnPhone(s, {kChunks[0], kChunks[4]}, 7);

    char probe[64];
    int length = sizeof(probe);
    EXPECT_EQ(s.phone->Read(s.handle, 9, probe, &length, 1), -3);
    EXPECT_EQ(length, 0);

    // Half a chunk, the rest, then nothing left to take.
    const std::size_t half = kChunks[0] / 2;
    auto got = readExactly(*s.phone, s.handle, channel(), half);
    uint32_t readable = 0;
    EXPECT_EQ(s.phone->CheckBuffer(s.handle, channel(), nullptr, &readable), 0);
    EXPECT_EQ(readable, first.size() - half);
    const auto rest = readExactly(*s.phone, s.handle, channel(), first.size() - half);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_TRUE(got == first);
    length = sizeof(probe);
    EXPECT_EQ(s.phone->Read(s.handle, channel(), probe, &length, 1), -3);
    EXPECT_EQ(length, 0);

    const auto second = queueOnPhone(s, {kChunks[2]}, 8);
    EXPECT_TRUE(readExactly(*s.phone, s.handle, channel(), second.size()) == second);
}

// A close with chunks queued drops them: the closed session reads -14, and the next session to the
// same device starts on empty queues and carries only its own data.
TEST_P(QueuedChunks, CloseDropsQueuedChunks)
{
    startServer(pathOptions(GetParam()));
    OpenSession s;
    ASSERT_NO_FATAL_FAILURE(openSession("cam-drop", s));
    queueOnPhone(s, {kChunks[0], kChunks[2], kChunks[1]}, 9);
    EXPECT_EQ(s.phone->Close(s.handle), 0);
    char probe[64];
    int length = sizeof(probe);
    EXPECT_EQ(s.phone->Read(s.handle, channel(), probe, &length, 0), -14);
    EXPECT_EQ(length, 0);
    uint32_t readable = 0;
    EXPECT_EQ(s.phone->CheckBuffer(s.handle, channel(), nullptr, &readable), -14);

    s.handle = s.phone->Connect("cam-drop", 0);
    ASSERT_GE(s.handle, 0);
    s.deviceHandle = accept(*s.device);
    ASSERT_GE(s.deviceHandle, 0);
    readable = 1;
    EXPECT_EQ(s.phone->CheckBuffer(s.handle, channel(), nullptr, &readable), 0);
    EXPECT_EQ(readable, 0u);
    const auto fresh = queueOnPhone(s, {kChunks[4], kChunks[1]}, 10);
    EXPECT_TRUE(readExactly(*s.phone, s.handle, channel(), fresh.size()) == fresh);
}

INSTANTIATE_TEST_SUITE_P(Orlix, QueuedChunks,
                         ::testing::Values(PathCase{"punched", 1, false, false, 2, 2},
                                           PathCase{"serverRelay", 1, true, false, 3, 3}),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// A connect that no server ever answers (the device is unknown and the server stays silent) gives
// up after its connect waits, each as long as the process's setting makes it (shortened here), with
// -3.
TEST_F(Loopback, ConnectNobodyAnswersEndsAtItsTimeOut)
{
    startSilentServer();
    auto phone = startPhone();
    ClientTimings timings = lumora::test::quickClientTimings();
    timings.connectWaitMs = 20;
    phone->SetTimings(timings);
    EXPECT_EQ(phone->Connect("cam-nowhere", 0), -3);
}

// The pending count of a channel covers what was written until the peer acknowledges it. The
// device's datagrams reach the phone through a link of the test's that holds them until the test
// has looked: on loopback a whole write can be sent and acknowledged before the writer's next step,
// and with the acknowledgements held none can arrive however the threads are scheduled.
TEST_F(Loopback, WrittenBytesArePendingUntilAcknowledged)
{
    startServerThroughLink();
    OpenSession s;
    ASSERT_NO_FATAL_FAILURE(openSession("cam-ack", s, false));
    auto& [device, phone, handle, deviceHandle] = s;
    lumora::test::LossyLink* link = sessionLink();
    ASSERT_NE(link, nullptr) << "the server put no link between the two sides";
    const auto session = phone->SessionByHandle(handle);
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(session->remoteAddress().GetPort(), link->port()) << "the session does not go through the test's link";
    ASSERT_TRUE(link->withholdFrom(device->BoundAddress().GetPort()));

    std::vector<char> data(200000, 'x');
    ASSERT_EQ(phone->Write(handle, 3, data.data(), static_cast<int>(data.size())), 200000);
    uint32_t pending = 0;
    ASSERT_EQ(phone->CheckBuffer(handle, 3, &pending, nullptr), 0);
    EXPECT_EQ(pending, 200000u);
    // The device answers (and its answers wait in the link): the write is still all pending.
    EXPECT_TRUE(waitUntil([&] { return link->withheld() > 0; })) << "nothing came from the device";
    ASSERT_EQ(phone->CheckBuffer(handle, 3, &pending, nullptr), 0);
    EXPECT_EQ(pending, 200000u);

    link->release();
    EXPECT_TRUE(waitUntil([&] {
        phone->CheckBuffer(handle, 3, &pending, nullptr);
        return pending == 0;
    })) << pending << " bytes still pending";
}

struct LookupCase {
    const char* name;
    uint8_t status;
    int error;
};

class LookupFailure : public Loopback, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(LookupFailure, EndsTheConnect)
{
    rendezvous::RendezvousOptions options;
    if (GetParam().status != 0)
        options.refused["cam-refused"] = GetParam().status;
    startServer(options);
    auto phone = startPhone();
    EXPECT_EQ(phone->Connect("cam-refused", 0), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Orlix, LookupFailure,
                         ::testing::Values(LookupCase{"statusTwo", 2, -4}, LookupCase{"statusFive", 5, -6},
                                           LookupCase{"unknownId", 0, -6}),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(Loopback, BreakAndShutdownEndAWaitingConnect)
{
    startSilentServer();
    auto phone = startPhone();
    auto first = std::async(std::launch::async, [&] { return phone->Connect("cam-absent", 0); });
    ASSERT_TRUE(waitUntil([&] { return phone->SessionState(0) == kSessionConnecting; }));
    EXPECT_EQ(phone->ConnectBreak("cam-absent"), 0);
    EXPECT_EQ(first.get(), -19);

    auto second = std::async(std::launch::async, [&] { return phone->Connect("cam-absent", 1); });
    ASSERT_TRUE(waitUntil([&] { return phone->SessionState(0) == kSessionConnecting; }));
    phone->Shutdown();
    EXPECT_EQ(second.get(), -19);
}

// Closing on the phone: its operations report -14; the device sees the link end (-27) and its
// housekeeping removes the session, whose handle then is unknown (-6).
TEST_F(Loopback, CloseEndsTheSessionOnBothSides)
{
    startServer();
    // The device notices the closed link within a shortened dead-connection time-out at the
    // latest; the connecting side's probes keep an open link alive well within it.
    OpenSession s;
    ASSERT_NO_FATAL_FAILURE(
        openSession("cam-close", s, true, [](P2PClient& device, P2PClient&) { device.SetLinkTimeout(2000); }));
    auto& [device, phone, handle, deviceHandle] = s;
    EXPECT_EQ(phone->Close(handle), 0);
    char buffer[16];
    int length = sizeof(buffer);
    EXPECT_EQ(phone->Read(handle, 0, buffer, &length, 0), -14);
    EXPECT_EQ(phone->Write(handle, 0, buffer, 4), -14);
    SessionInfo info{};
    EXPECT_EQ(phone->Check(handle, &info), -14);

    EXPECT_TRUE(waitUntil([&] { return device->Check(deviceHandle, &info) == -6; }, std::chrono::milliseconds(20000)));
}

TEST_F(Loopback, DeviceGoingAwayFailsTheSessionWithMinus27)
{
    startServer();
    OpenSession s;
    ASSERT_NO_FATAL_FAILURE(openSession("cam-gone", s, false));
    auto& [device, phone, handle, deviceHandle] = s;
    // A reader waiting on the session wakes when the link ends.
    auto reader = std::async(std::launch::async, [&] {
        char buffer[16];
        int length = sizeof(buffer);
        int result = 0;
        while (result == 0 || result == -3) {
            length = sizeof(buffer);
            result = phone->Read(handle, 2, buffer, &length, 50);
        }
        return result;
    });
    device->Shutdown();
    EXPECT_EQ(reader.get(), -27);
    SessionInfo info{};
    EXPECT_EQ(phone->Check(handle, &info), -27);
}

TEST_F(Loopback, LosingTheServerEndsServerRelayedSessionsOnly)
{
    rendezvous::RendezvousOptions options;
    options.serverRelayIds = {"cam-relayed"};
    startServer(options);
    auto relayedDevice = startDevice("cam-relayed");
    auto directDevice = startDevice("cam-direct");
    auto phone = startPhone();
    const int relayed = phone->Connect("cam-relayed", 0);
    const int direct = phone->Connect("cam-direct", 0);
    ASSERT_GE(relayed, 0);
    ASSERT_GE(direct, 0);
    const int directDeviceHandle = accept(*directDevice);
    m_server->stop();
    EXPECT_TRUE(waitUntil([&] { return phone->SessionError(relayed) == -27; }, std::chrono::milliseconds(30000)));
    EXPECT_TRUE(waitUntil([&] { return phone->ServerState(0) != kServerLoggedIn; }, std::chrono::milliseconds(30000)));
    exchange(*phone, direct, *directDevice, directDeviceHandle, 1);
}

// A second initialise while sessions run keeps the peer: the session goes on working.
TEST_F(Loopback, SecondInitialiseKeepsRunningSessions)
{
    startServer();
    OpenSession s;
    ASSERT_NO_FATAL_FAILURE(openSession("cam-reinit", s));
    const auto guid = s.phone->OwnGuid();
    EXPECT_EQ(s.phone->Initialize(serverString().c_str(), nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(s.phone->OwnGuid(), guid);
    exchange(*s.phone, s.handle, *s.device, s.deviceHandle, 4);
}

// Shutting both sides down while other threads read, write, listen and connect: every call
// returns and nothing is freed under them (checked by the sanitizer build).
TEST_F(Loopback, ShutdownUnderConcurrentCallsIsClean)
{
    startSilentServer();
    OpenSession s;
    ASSERT_NO_FATAL_FAILURE(openSession("cam-busy", s));
    auto& [device, phone, handle, deviceHandle] = s;

    std::atomic<bool> stop{false};
    std::vector<std::future<int>> calls;
    calls.push_back(std::async(std::launch::async, [&] { return phone->Connect("cam-absent", 0); }));
    calls.push_back(std::async(std::launch::async, [&] { return device->Listen(nullptr, 600, nullptr); }));
    for (int i = 0; i < 2; ++i) {
        calls.push_back(std::async(std::launch::async, [&, i] {
            std::vector<char> buffer(65536);
            int result = 0;
            while (!stop.load()) {
                int length = static_cast<int>(buffer.size());
                result = phone->Read(handle, i, buffer.data(), &length, 600);
                if (result != 0 && result != -3)
                    break;
            }
            return result;
        }));
        calls.push_back(std::async(std::launch::async, [&, i] {
            std::vector<char> buffer(4096, 'w');
            int result = 0;
            while (!stop.load() && result >= 0)
                result = device->Write(deviceHandle, i, buffer.data(), static_cast<int>(buffer.size()));
            return result;
        }));
    }
    ASSERT_TRUE(waitUntil([&] { return phone->SessionCount() == 2; }));
    std::thread phoneDown([&] { phone->Shutdown(); });
    std::thread deviceDown([&] { device->Shutdown(); });
    phoneDown.join();
    deviceDown.join();
    stop = true;
    EXPECT_EQ(calls[0].get(), -19);
    for (std::size_t i = 1; i < calls.size(); ++i)
        calls[i].get();
}

} // namespace
