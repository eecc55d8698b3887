// Sessions through the Orlix_* exports over a bad link: the rendezvous server puts a forwarder of
// the test's between the caller (libTovel) and the device (this program's P2PClient), which loses
// a share of the datagrams each way and lets others overtake. On the punched path and on the
// relayed path, every one of the 16 channels carries framed, CRC-checked records both ways at
// once; each side must get every record of every channel intact, in order, exactly once, and the
// session must stay up.
#include "LossyLink.h"
#include "LoopbackSessions.h"
#include "Orlix.h"
#include "P2PClient.h"
#include "QuickClientTimings.h"
#include "RendezvousServer.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <array>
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

using lumora::test::LinkFaults;
using lumora::test::LossyLink;
using lumora::test::waitUntil;

// The tag word keeps the channel in its top 8 bits and the sequence in its low 24, so both counts
// must stay within those widths; 16 channels and 48 records each fit easily.
constexpr int kChannels = 16;
constexpr uint32_t kRecordsPerChannel = 48;
constexpr std::size_t kMaxPayload = 3000; // many records span more than one datagram
// Ends only a broken run: the exchange takes seconds, more under a sanitizer on a loaded machine.
constexpr auto kExchangeLimit = std::chrono::seconds(180);

// Reflected CRC-32 with polynomial 0xEDB88320, inverted before and after. The mask 0u - (crc & 1u)
// is all ones when the low bit is set and zero otherwise, so the polynomial is XORed in only then,
// without a branch. Passing an earlier result as crc continues that checksum, because the two
// inversions cancel.
uint32_t crc32(const uint8_t* data, std::size_t length, uint32_t crc = 0)
{
    crc = ~crc;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Big-endian: 0x01020304 is appended as 01 02 03 04, matching getU32.
void putU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

// The caller must guarantee at least four readable bytes at in.
uint32_t getU32(const uint8_t* in)
{
    return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | in[3];
}

// A record: [u32 channel << 24 | sequence][u32 payload length][payload][u32 CRC of all before it].
std::vector<uint8_t> makeRecord(int channel, uint32_t sequence, std::mt19937& random)
{
    // The length is never 0, because the reader rejects 0 as a framing fault.
    const std::size_t length = 1 + random() % kMaxPayload;
    std::vector<uint8_t> record;
    // For example, channel 3 with sequence 5 gives the tag 0x03000005.
    putU32(record, (static_cast<uint32_t>(channel) << 24) | sequence);
    putU32(record, static_cast<uint32_t>(length));
    for (std::size_t i = 0; i < length; ++i)
        record.push_back(static_cast<uint8_t>(random()));
    // The CRC covers the tag, the length and the payload, so a whole record is 12 + length bytes.
    putU32(record, crc32(record.data(), record.size()));
    return record;
}

// Reads one side's 16 channels until each has given every record, checking each as it completes.
// The channel data is a byte stream: records are cut out of what the reads join or split.
struct ChannelCheck {
    // pending holds received bytes that do not yet make a whole record, and next is the sequence
    // expected next. A non-empty fault stops parsing of that channel and counts the channel as
    // done in finished().
    std::vector<uint8_t> pending;
    uint32_t next = 0;
    std::string fault;
};

using ReadFn = std::function<int(int channel, char* buffer, int* length)>;

// Polls each channel in turn through read. It returns an empty string when every channel delivered
// all 48 records with no bytes left over, and otherwise a report. Any read result other than 0 or
// -3 ends the call at once.
std::string readAll(const ReadFn& read)
{
    std::array<ChannelCheck, kChannels> channels;
    std::vector<char> buffer(16384);
    // After the deadline the loop stops, and the report lists each channel that was still short.
    const auto deadline = std::chrono::steady_clock::now() + kExchangeLimit;
    auto finished = [&] {
        for (const ChannelCheck& check : channels)
            if (check.next < kRecordsPerChannel && check.fault.empty())
                return false;
        return true;
    };
    while (!finished()) {
        if (std::chrono::steady_clock::now() > deadline)
            break;
        bool any = false;
        for (int channel = 0; channel < kChannels; ++channel) {
            ChannelCheck& check = channels[static_cast<std::size_t>(channel)];
            // length goes in as the buffer's capacity and comes back as the number of bytes read.
            int length = static_cast<int>(buffer.size());
            const int result = read(channel, buffer.data(), &length);
            // -3, or success with 0 bytes, means nothing is waiting on this channel right now.
            if (result == -3 || (result == 0 && length == 0))
                continue;
            if (result != 0)
                return "channel " + std::to_string(channel) + ": read gave " + std::to_string(result);
            any = true;
            check.pending.insert(check.pending.end(), buffer.begin(), buffer.begin() + length);
            std::size_t used = 0;
            // The 8-byte header must be complete before the record's full size is known.
            while (check.fault.empty() && check.pending.size() - used >= 8) {
                const uint8_t* at = check.pending.data() + used;
                const uint32_t tag = getU32(at);
                const uint32_t payload = getU32(at + 4);
                // Without this bound, a misframed stream could make the reader wait for a record
                // that never completes.
                if (payload == 0 || payload > kMaxPayload) {
                    check.fault = "bad length " + std::to_string(payload) + " at record " + std::to_string(check.next);
                    break;
                }
                // For example, a payload of 100 bytes gives a whole record of 112 bytes.
                const std::size_t whole = 8 + payload + 4;
                // A partial record stays in pending until later reads complete it.
                if (check.pending.size() - used < whole)
                    break;
                // The CRC is checked before the tag, so corrupted bytes are reported as a CRC
                // mismatch and not as records out of order.
                if (crc32(at, whole - 4) != getU32(at + whole - 4))
                    check.fault = "CRC mismatch at record " + std::to_string(check.next);
                else if (tag != ((static_cast<uint32_t>(channel) << 24) | check.next))
                    check.fault = "record " + std::to_string(tag & 0xFFFFFF) + " of channel " +
                                  std::to_string(tag >> 24) + " where record " + std::to_string(check.next) +
                                  " was due";
                else if (++check.next > kRecordsPerChannel)
                    check.fault = "more records than were sent";
                // This also advances past a faulty record. The loop then stops on the fault, and
                // the erase drops those bytes.
                used += whole;
            }
            // Consumed bytes are erased once per read, not once per record.
            check.pending.erase(check.pending.begin(), check.pending.begin() + static_cast<std::ptrdiff_t>(used));
        }
        // Nothing waiting on any channel: give the link a moment (pacing, not synchronisation).
        if (!any)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Each channel with a fault, a short count or leftover bytes adds an entry; an empty report
    // means success.
    std::string report;
    for (int channel = 0; channel < kChannels; ++channel) {
        const ChannelCheck& check = channels[static_cast<std::size_t>(channel)];
        if (!check.fault.empty())
            report += "channel " + std::to_string(channel) + ": " + check.fault + "; ";
        else if (check.next != kRecordsPerChannel || !check.pending.empty())
            report += "channel " + std::to_string(channel) + ": " + std::to_string(check.next) + " of " +
                      std::to_string(kRecordsPerChannel) + " records, " + std::to_string(check.pending.size()) +
                      " bytes left over; ";
    }
    return report;
}

using WriteFn = std::function<int(int channel, const char* data, int length)>;

// Writes every channel's records, interleaved over the channels, each record in one write.
std::string writeAll(const WriteFn& write, uint32_t seed)
{
    // Each writer gets its own seed (1 and 2 below). The reader does not need the seed, because
    // each record carries its own CRC.
    std::mt19937 random(seed);
    // Sequence is the outer loop and channel the inner one, so the order is ch0 s0, ch1 s0, …,
    // ch15 s0, ch0 s1, and so on.
    for (uint32_t sequence = 0; sequence < kRecordsPerChannel; ++sequence)
        for (int channel = 0; channel < kChannels; ++channel) {
            const std::vector<uint8_t> record = makeRecord(channel, sequence, random);
            const int length = static_cast<int>(record.size());
            const int written = write(channel, reinterpret_cast<const char*>(record.data()), length);
            // The first short or failed write stops the whole run and is reported.
            if (written != length)
                return "write of record " + std::to_string(sequence) + " on channel " + std::to_string(channel) +
                       " gave " + std::to_string(written);
        }
    return {};
}

struct LossyPath {
    const char* name;
    // Byte 81 of the check record must then read 2 for the punched path and 3 for the relayed one.
    uint8_t natType;    // claimed for both sides: 1 punches, 4 asks for a relay
    int connectionType; // byte 81 of the check record
};

class OrlixLossyLink : public ::testing::TestWithParam<LossyPath> {
protected:
    // The links are cleared last, after the caller, the device and the server have been shut down.
    void TearDown() override
    {
        Orlix_DeInitialize();
        loopbacktest::shutDown(nullptr, m_device.get(), m_server.get());
        std::lock_guard<std::mutex> lock(m_linksMutex);
        m_links.clear();
    }

    // The server's question: the bad link between the two peers, made on first use.
    uint16_t interpose(const P2PNet::SystemAddress& caller, const P2PNet::SystemAddress& target)
    {
        // The server may ask from its own thread, hence the lock. Asking again for the same port
        // pair returns the forwarder that already exists, so one session uses one link.
        std::lock_guard<std::mutex> lock(m_linksMutex);
        for (const auto& link : m_links)
            if (link->joins(caller.GetPort(), target.GetPort()))
                return link->port();
        LinkFaults faults;
        faults.loss = 0.02;
        faults.holdBack = 0.05;
        faults.holdMaxMs = 8;
        // Each link gets a distinct but fixed seed, so its loss pattern is repeatable.
        faults.seed = 20261211 + static_cast<uint32_t>(m_links.size());
        auto link = std::make_unique<LossyLink>(caller.GetPort(), target.GetPort(), faults);
        if (!link->start())
            return 0;
        m_links.push_back(std::move(link));
        return m_links.back()->port();
    }

    std::unique_ptr<rendezvous::RendezvousServer> m_server;
    std::unique_ptr<P2PClient> m_device;
    std::mutex m_linksMutex;
    std::vector<std::unique_ptr<LossyLink>> m_links;
};

TEST_P(OrlixLossyLink, SixteenChannelsCarryCheckedRecordsBothWays)
{
    const LossyPath& path = GetParam();
    rendezvous::RendezvousOptions options;
    options.natType = path.natType;
    // The server asks through this callback which port to send the two peers to.
    options.interpose = [this](const P2PNet::SystemAddress& caller, const P2PNet::SystemAddress& target) {
        return interpose(caller, target);
    };
    m_server = loopbacktest::startServer(std::move(options));
    ASSERT_NE(m_server, nullptr);
    m_device = std::make_unique<P2PClient>();
    m_device->SetTimings(lumora::test::quickClientTimings());
    m_device->SetLoginInfo("cam-lossy", "secret", P2PClient::kModeDevice);
    ASSERT_EQ(m_device->Initialize(m_server->serverString().c_str(), nullptr, nullptr, nullptr), 0);
    ASSERT_TRUE(m_server->waitRegistered("cam-lossy", 15000));
    ASSERT_EQ(Orlix_Initialize_IPv6(m_server->serverString().c_str(), nullptr, nullptr, nullptr), 0);

    const int handle = Orlix_Connect("cam-lossy", 0, 0);
    ASSERT_GE(handle, 0);
    // The check record is read as 84 raw bytes; byte 81 holds the connection type.
    unsigned char record[84] = {};
    ASSERT_EQ(Orlix_Check(handle, reinterpret_cast<Orlix_SessionInfo*>(record)), 0);
    EXPECT_EQ(record[81], path.connectionType);
    const int deviceHandle = loopbacktest::acceptSession(*m_device);
    ASSERT_GE(deviceHandle, 0);
    {
        std::lock_guard<std::mutex> lock(m_linksMutex);
        // Exactly one link proves that the session's traffic passed through the lossy forwarder.
        ASSERT_EQ(m_links.size(), 1u) << "the session did not go through the test's link";
    }

    const ReadFn phoneRead = [&](int channel, char* buffer, int* length) {
        return Orlix_Read(handle, channel, buffer, length, 0);
    };
    const ReadFn deviceRead = [&](int channel, char* buffer, int* length) {
        return m_device->Read(deviceHandle, channel, buffer, length, 0);
    };
    // Both readers and both writers run at once, the device's writer on this thread. Traffic
    // therefore flows both ways together, and the receiving side keeps draining while the writes
    // proceed.
    auto phoneGot = std::async(std::launch::async, [&] { return readAll(phoneRead); });
    auto deviceGot = std::async(std::launch::async, [&] { return readAll(deviceRead); });
    auto phoneWrote = std::async(std::launch::async, [&] {
        return writeAll([&](int channel, const char* data, int length) { return Orlix_Write(handle, channel, data, length); },
                        1);
    });
    const std::string deviceWrote = writeAll(
        [&](int channel, const char* data, int length) { return m_device->Write(deviceHandle, channel, data, length); },
        2);

    // The writers' results are taken first, then what each side read, so each direction's failure
    // shows separately.
    EXPECT_EQ(phoneWrote.get(), "");
    EXPECT_EQ(deviceWrote, "");
    EXPECT_EQ(deviceGot.get(), "") << "caller to device";
    EXPECT_EQ(phoneGot.get(), "") << "device to caller";
    EXPECT_EQ(Orlix_Check(handle, reinterpret_cast<Orlix_SessionInfo*>(record)), 0) << "the session ended";
    EXPECT_EQ(m_device->Check(deviceHandle, nullptr), 0);

    std::lock_guard<std::mutex> lock(m_linksMutex);
    const LossyLink& link = *m_links.front();
    // Both counts must be non-zero, or the run did not exercise the faults it is meant to test.
    EXPECT_GT(link.lost(), 0u) << "nothing was lost: the test did not test loss";
    EXPECT_GT(link.heldBack(), 0u) << "nothing was overtaken: the test did not test reordering";
    std::printf("%s: %llu datagrams passed, %llu lost, %llu held back\n", path.name,
                static_cast<unsigned long long>(link.forwarded()), static_cast<unsigned long long>(link.lost()),
                static_cast<unsigned long long>(link.heldBack()));
}

// Punched: NAT type 1 gives connection type 2. Relayed: NAT type 4 gives connection type 3.
INSTANTIATE_TEST_SUITE_P(Orlix, OrlixLossyLink,
                         ::testing::Values(LossyPath{"punched", 1, 2}, LossyPath{"relayed", 4, 3}),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

} // namespace
