// A data channel that nobody reads, on loopback: a device keeps sending on it (live video whose
// reader never started), the phone's queue for it passes its full mark, and still the commands on
// channel 0 and the device's close get through. A reader that does read keeps the sender held
// back and loses nothing, however slow it is; one that comes back after a stall finds whole
// messages, the newest ones, and from then on loses nothing again.
#include "LoopbackSessions.h"
#include "P2PClient.h"
#include "PeerUtils.h"
#include "QuickClientTimings.h"
#include "RendezvousServer.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using lumora::test::waitUntil;

constexpr std::size_t kQueueLimit = 4u << 20;
// What a writer leaves unacknowledged at most: well within the half of a queue that is still free
// when it turns full, as a real sender's window is within the default limit's.
constexpr uint32_t kPendingCap = 256u << 10;
constexpr int kMediaChannel = 1;
// Generous: how long the deadline-bound waits of this file may take at most.
constexpr std::chrono::milliseconds kLongWait{30000};

// Numbered messages of a fixed size: [seq][~seq] and bytes that follow from seq, so that a reader
// can tell a whole message from a piece of one.
constexpr std::size_t kMessageBytes = 16384;

std::vector<char> numberedMessage(uint32_t seq)
{
    std::vector<char> bytes(kMessageBytes);
    const uint32_t check = ~seq;
    std::memcpy(bytes.data(), &seq, 4);
    std::memcpy(bytes.data() + 4, &check, 4);
    for (std::size_t i = 8; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((seq * 31u + i) & 0xFF);
    return bytes;
}

// Cuts a byte stream into messages and checks each; the numbers of the whole ones, and whether
// anything else came.
class MessageStream {
public:
    void feed(const char* data, std::size_t length)
    {
        m_pending.insert(m_pending.end(), data, data + length);
        while (m_pending.size() >= kMessageBytes) {
            uint32_t seq = 0;
            std::memcpy(&seq, m_pending.data(), 4);
            const std::vector<char> expected = numberedMessage(seq);
            if (!std::equal(expected.begin(), expected.end(), m_pending.begin()))
                m_bad = true;
            m_seqs.push_back(seq);
            m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(kMessageBytes));
        }
    }
    bool bad() const { return m_bad; }
    const std::vector<uint32_t>& seqs() const { return m_seqs; }
    // Whether the numbers run on without a gap from the first.
    bool consecutive() const
    {
        for (std::size_t i = 1; i < m_seqs.size(); ++i)
            if (m_seqs[i] != m_seqs[i - 1] + 1)
                return false;
        return true;
    }

private:
    std::vector<char> m_pending;
    std::vector<uint32_t> m_seqs;
    bool m_bad = false;
};

// Writes numbered messages on one channel of a session from a thread of its own, never more than
// kPendingCap unacknowledged (as a camera paces its video by its link), until stopped, until
// `count` messages are written, or until a write fails. The short pause while too much is pending
// is flow control, not synchronisation.
class MessageWriter {
public:
    MessageWriter(P2PClient& side, int handle, int channel) : m_side(side), m_handle(handle), m_channel(channel) {}
    ~MessageWriter() { stop(); }

    void start(uint32_t count = UINT32_MAX)
    {
        m_count.store(count);
        m_thread = std::thread([this] { run(); });
    }
    // Lets the writer go on to `count` messages in all.
    void extend(uint32_t count) { m_count.store(count); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    uint32_t written() const { return m_written.load(); }
    bool done() const { return m_done.load(); }
    int error() const { return m_error.load(); }

private:
    void run()
    {
        while (!m_stop.load()) {
            const uint32_t seq = m_written.load();
            if (seq >= m_count.load()) {
                m_done = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            m_done = false;
            uint32_t pending = 0;
            if (m_side.CheckBuffer(m_handle, m_channel, &pending, nullptr) != 0)
                break;
            if (pending > kPendingCap) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            const std::vector<char> bytes = numberedMessage(seq);
            const int result = m_side.Write(m_handle, m_channel, bytes.data(), static_cast<int>(bytes.size()));
            if (result != static_cast<int>(bytes.size())) {
                m_error = result;
                break;
            }
            m_written = seq + 1;
        }
        m_done = true;
    }

    P2PClient& m_side;
    const int m_handle;
    const int m_channel;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
    std::atomic<uint32_t> m_count{0};
    std::atomic<uint32_t> m_written{0};
    std::atomic<int> m_error{0};
};

// The library's log lines that contain a text, counted while it lives.
class LogCount {
public:
    explicit LogCount(std::string text) : m_text(std::move(text))
    {
        P2PNet::SetLogSink([this](P2PNet::LogLevel, const char* line) {
            if (std::strstr(line, m_text.c_str()) != nullptr) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_lines.push_back(line);
            }
        });
    }
    ~LogCount() { P2PNet::SetLogSink({}); }
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    const std::string m_text;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

struct UnreadPath {
    const char* name;
    uint8_t natType; // the device's, as the server reports it
};

class UnreadChannel : public ::testing::TestWithParam<UnreadPath> {
protected:
    void SetUp() override
    {
        rendezvous::RendezvousOptions options;
        options.natType = GetParam().natType;
        options.punchDelayMs = lumora::test::kQuickPunchDelayMs;
        m_server = loopbacktest::startServer(std::move(options));
        ASSERT_NE(m_server, nullptr);
    }

    void TearDown() override
    {
        loopbacktest::shutDown(m_phone.get(), m_device.get(), m_server.get());
    }

    // A device and a phone with a session between them; the phone's queues hold kQueueLimit and
    // a full one counts as unread after stallMs. The links' time-out is long: a close that shows
    // came as a close.
    void openSession(uint32_t stallMs)
    {
        m_device = std::make_unique<P2PClient>();
        m_device->SetTimings(lumora::test::quickClientTimings());
        m_device->SetLinkTimeout(120000);
        m_device->SetLoginInfo("cam-unread", "secret", P2PClient::kModeDevice);
        ASSERT_EQ(m_device->Initialize(m_server->serverString().c_str(), nullptr, nullptr, nullptr), 0);
        ASSERT_TRUE(m_server->waitRegistered("cam-unread", 15000));

        m_phone = std::make_unique<P2PClient>();
        m_phone->SetTimings(lumora::test::quickClientTimings());
        m_phone->SetLinkTimeout(120000);
        m_phone->SetReceiveQueueLimit(kQueueLimit);
        m_phone->SetReadStallLimit(stallMs);
        m_phone->SetLoginInfo("phone", "secret", P2PClient::kModeConnecting);
        ASSERT_EQ(m_phone->Initialize(m_server->serverString().c_str(), nullptr, nullptr, nullptr), 0);
        ASSERT_TRUE(waitUntil([&] { return m_phone->ServerState(0) == kServerLoggedIn; }));

        m_handle = m_phone->Connect("cam-unread", 0);
        ASSERT_GE(m_handle, 0);
        m_deviceHandle = loopbacktest::acceptSession(*m_device);
        ASSERT_GE(m_deviceHandle, 0);
        m_session = m_phone->SessionByHandle(m_handle);
        ASSERT_TRUE(m_session);
    }

    bool channelFull() const { return (m_session->fullChannels() & (1u << kMediaChannel)) != 0; }
    bool channelStalled() const { return (m_session->stalledChannels() & (1u << kMediaChannel)) != 0; }
    uint64_t dropped() { return m_session->receiveQueue(kMediaChannel)->droppedChunks(); }

    // Reads the media channel into stream until `until` holds or the deadline passes; a pause
    // after each read when given (the reader's own work).
    template <class Until>
    void readMedia(MessageStream& stream, Until&& until, std::chrono::microseconds pause = {})
    {
        std::vector<char> buffer(kMessageBytes);
        const auto deadline = std::chrono::steady_clock::now() + kLongWait;
        while (!until() && std::chrono::steady_clock::now() < deadline) {
            int length = static_cast<int>(buffer.size());
            const int result = m_phone->Read(m_handle, kMediaChannel, buffer.data(), &length, 10);
            if (result == -3)
                continue;
            ASSERT_EQ(result, 0);
            stream.feed(buffer.data(), static_cast<std::size_t>(length));
            if (pause.count() > 0)
                std::this_thread::sleep_for(pause);
        }
    }

    std::unique_ptr<rendezvous::RendezvousServer> m_server;
    std::unique_ptr<P2PClient> m_device;
    std::unique_ptr<P2PClient> m_phone;
    std::shared_ptr<P2PConnection> m_session;
    int m_handle = -1;
    int m_deviceHandle = -1;
};

// The phone never reads channel 1 while the device floods it: once the channel has gone unread
// for the stall limit it stops holding the link, requests and answers on channel 0 pass both
// ways, the channel keeps to its full mark by dropping, the log says so once, and the device's
// close reaches the phone.
TEST_P(UnreadChannel, NeverStopsTheCommandsOrTheClose)
{
    LogCount log("not read");
    ASSERT_NO_FATAL_FAILURE(openSession(200));
    MessageWriter flood(*m_device, m_deviceHandle, kMediaChannel);
    flood.start();
    ASSERT_TRUE(waitUntil(
        [&] { return channelFull() || m_phone->SessionError(m_handle) != 0; }, kLongWait));
    ASSERT_EQ(m_phone->SessionError(m_handle), 0);

    for (int round = 0; round < 3; ++round) {
        const std::string request = "request " + std::to_string(round);
        ASSERT_TRUE(loopbacktest::carries(*m_phone, m_handle, *m_device, m_deviceHandle, request)) << request;
        const std::string answer = "answer " + std::to_string(round);
        ASSERT_TRUE(loopbacktest::carries(*m_device, m_deviceHandle, *m_phone, m_handle, answer)) << answer;
    }
    // The flood goes on, and the unread channel keeps to its full mark by dropping.
    EXPECT_TRUE(waitUntil([&] { return dropped() > 0; }, kLongWait));
    uint32_t readable = 0;
    EXPECT_EQ(m_phone->CheckBuffer(m_handle, kMediaChannel, nullptr, &readable), 0);
    EXPECT_LE(readable, kQueueLimit / 2);
    EXPECT_EQ(m_phone->SessionError(m_handle), 0);
    EXPECT_TRUE(channelStalled());

    ASSERT_EQ(m_device->Close(m_deviceHandle), 0);
    flood.stop();
    SessionInfo info{};
    EXPECT_TRUE(waitUntil([&] { return m_phone->Check(m_handle, &info) != 0; }, kLongWait))
        << "the phone never learnt of the close";
    const auto lines = log.lines();
    EXPECT_EQ(lines.size(), 1u) << (lines.empty() ? std::string("no line") : lines.back());
}

// The phone leaves channel 1 unread until it has dropped data, then reads it: what it finds is
// whole messages in an unbroken run up to the last one written (the oldest were dropped, whole),
// and from its first read on the channel holds the link again, so nothing more is lost.
TEST_P(UnreadChannel, AReaderThatComesBackFindsTheNewestWholeMessages)
{
    ASSERT_NO_FATAL_FAILURE(openSession(200));
    MessageWriter writer(*m_device, m_deviceHandle, kMediaChannel);
    writer.start();
    ASSERT_TRUE(waitUntil([&] { return dropped() > 0 || m_phone->SessionError(m_handle) != 0; }, kLongWait));
    ASSERT_EQ(m_phone->SessionError(m_handle), 0);

    MessageStream stream;
    ASSERT_NO_FATAL_FAILURE(readMedia(stream, [&] { return !stream.seqs().empty(); }));
    ASSERT_FALSE(stream.seqs().empty());
    EXPECT_FALSE(channelStalled()) << "a read brings the hold back";
    // Four times the queue's limit more after the reader came back: without the hold some of it
    // would be dropped.
    const uint32_t last = writer.written() + static_cast<uint32_t>(4 * kQueueLimit / kMessageBytes);
    writer.extend(last);
    ASSERT_NO_FATAL_FAILURE(readMedia(stream, [&] { return !stream.seqs().empty() && stream.seqs().back() + 1 >= last; },
                                      std::chrono::microseconds(500)));
    writer.stop();
    EXPECT_FALSE(stream.bad()) << "a message came in pieces";
    EXPECT_GT(stream.seqs().front(), 0u) << "the oldest messages were dropped";
    EXPECT_TRUE(stream.consecutive()) << "a message after the first read was lost";
    ASSERT_FALSE(stream.seqs().empty());
    EXPECT_EQ(stream.seqs().back() + 1, last);
    EXPECT_EQ(m_phone->SessionError(m_handle), 0);
}

// A reader slower than the sender but reading all along, against a short stall limit: the
// channel fills and holds the sender back, and every message arrives, none dropped.
TEST_P(UnreadChannel, ASlowReaderThatKeepsReadingLosesNothing)
{
    ASSERT_NO_FATAL_FAILURE(openSession(1000));
    constexpr uint32_t kCount = static_cast<uint32_t>(3 * kQueueLimit / kMessageBytes);
    MessageWriter writer(*m_device, m_deviceHandle, kMediaChannel);
    writer.start(kCount);
    // The channel fills before the reader starts, as when the reader is busy elsewhere.
    ASSERT_TRUE(waitUntil([&] { return channelFull() || m_phone->SessionError(m_handle) != 0; }, kLongWait));
    MessageStream stream;
    ASSERT_NO_FATAL_FAILURE(readMedia(stream, [&] { return stream.seqs().size() >= kCount; },
                                      std::chrono::microseconds(2000)));
    writer.stop();
    EXPECT_FALSE(stream.bad());
    ASSERT_EQ(stream.seqs().size(), kCount);
    EXPECT_EQ(stream.seqs().front(), 0u);
    EXPECT_TRUE(stream.consecutive());
    EXPECT_EQ(dropped(), 0u);
    EXPECT_EQ(m_phone->SessionError(m_handle), 0);
}

INSTANTIATE_TEST_SUITE_P(Orlix, UnreadChannel,
                         ::testing::Values(UnreadPath{"punched", 1}, UnreadPath{"forwarded", 4}),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

} // namespace
