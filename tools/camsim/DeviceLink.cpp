/*
 * Serves the device side of client sessions over two kinds of transport and provides acceptors
 * that open them. StreamLink works over any byte-stream StreamOps: it frames commands with a
 * DevMsgHeader, cuts media frames into MediaChunkHeader chunks, and reads everything through
 * readExact, which enforces a first-byte timeout and a stall limit between pieces. TutkLink uses
 * the ThroughTek AV calls instead: commands travel as IO-control packets, media goes out one whole
 * frame per call, and talk audio arrives on a client channel that is started on first use.
 * Cs2Acceptor wraps each PPCS handle in StreamOps and hands it to makeStreamLink, while
 * TutkAcceptor builds a TutkLink per session id. On both links, any framing mismatch or transport
 * error closes the link, and close runs its transport teardown at most once.
 */
#include "DeviceLink.h"
#include "DeploymentSettings.h"

#include "AVAPIs.h"
#include "IOTCAPIs.h"
#include "PPCS_API.h"
#include "PlatformThread.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace camsim {

namespace {

// A header that claims a longer body closes the link instead of allocating that much.
constexpr uint32_t kMaxBody = 4u * 1024u * 1024u;
// Once a message has begun, this is the longest gap allowed between its pieces; reaching it drops
// the link.
constexpr uint32_t kStallMs = 10000;

// pts is in microseconds and is split into whole seconds and the remainder, so 3,250,000 gives
// seconds 3 and microseconds 250000; total is cut to 32 bits and chunk to 16.
MediaChunkHeader chunkHeader(uint8_t frameType, uint32_t frameId, size_t total, size_t chunk, uint64_t pts)
{
    MediaChunkHeader h;
    h.frameId = frameId;
    h.totalFrameSize = static_cast<uint32_t>(total);
    h.frameType = frameType;
    h.chunkLength = static_cast<uint16_t>(chunk);
    h.seconds = static_cast<uint32_t>(pts / 1000000u);
    h.microseconds = static_cast<uint32_t>(pts % 1000000u);
    return h;
}

class StreamLink : public DeviceLink {
public:
    explicit StreamLink(StreamOps ops) : m_ops(std::move(ops)) {}
    ~StreamLink() override { close(); }

    // Reads the fixed header within the caller's timeout, checks it, then reads the body allowing
    // up to kStallMs of silence between pieces.
    ReadResult readCommand(DevMsgHeader& header, std::string& body, int timeoutMs) override
    {
        uint8_t bytes[kDevMsgHeaderSize];
        const ReadResult r = readExact(kChannelCommand, reinterpret_cast<char*>(bytes), sizeof bytes, timeoutMs);
        if (r != ReadResult::Message)
            return r;
        header = DecodeDevMsgHeader(bytes);
        // On a byte stream a bad header means the framing is lost and cannot be found again, so
        // the link is closed.
        if (header.magic != kDevMagic || header.headerLength != kDevMsgHeaderSize || header.bodyLength() < 0 ||
            header.bodyLength() > kMaxBody) {
            close();
            return ReadResult::Closed;
        }
        body.assign(static_cast<size_t>(header.bodyLength()), '\0');
        // An empty body needs no second read.
        if (body.empty())
            return ReadResult::Message;
        return readExact(kChannelCommand, body.data(), body.size(), kStallMs) == ReadResult::Message ? ReadResult::Message
                                                                                                     : closeNow();
    }

    bool sendCommand(uint16_t command, int32_t result, const std::string& body) override
    {
        const auto message = BuildCommandMessage(command, body, 0, result);
        // One message at a time on the command channel, so that a trickled one stays whole.
        std::lock_guard<std::mutex> lock(m_commandMutex);
        // The pace is read once per message, so a change takes effect on the next message, never
        // in the middle of one.
        const int pace = m_commandPace ? m_commandPace->load() : 0;
        if (pace <= 0)
            return write(kChannelCommand, message.data(), message.size());
        // Each byte after the first waits the pace, so a 100-byte message at 5 ms takes about 99 ×
        // 5 = 495 ms.
        for (size_t i = 0; i < message.size(); ++i) {
            if (i > 0)
                platform::sleepMillis(pace);
            if (!write(kChannelCommand, message.data() + i, 1))
                return false;
            // This fires after the eighth byte (i == 7); a message shorter than that never
            // reports.
            if (i + 1 == kTrickleToldAfter && m_trickling)
                m_trickling(command);
        }
        return true;
    }

    bool sendBogusChunk(int channel, uint32_t claimedTotal, uint16_t payload) override
    {
        std::vector<char> message(kMediaChunkHeaderSize + payload, 'x');
        // The header carries frame type 1, id 1 and the real payload length, but the total is
        // overwritten with the claimed size; the payload is filled with 'x'.
        MediaChunkHeader h = chunkHeader(1, 1, 0, payload, 0);
        h.totalFrameSize = claimedTotal;
        EncodeMediaChunkHeader(h, reinterpret_cast<uint8_t*>(message.data()));
        return write(channel, message.data(), message.size());
    }

    bool sendFrame(int channel, uint8_t frameType, uint32_t frameId, const char* data, size_t size, uint64_t pts) override
    {
        size_t offset = 0;
        // The do-while sends one header-only chunk even for a zero-size frame; 40,000 bytes go out
        // as chunks of 16000, 16000 and 8000, each stamped with total 40000.
        do {
            const size_t chunk = std::min(kChunkPayload, size - offset);
            std::vector<char> message(kMediaChunkHeaderSize + chunk);
            EncodeMediaChunkHeader(chunkHeader(frameType, frameId, size, chunk, pts),
                                   reinterpret_cast<uint8_t*>(message.data()));
            if (chunk > 0)
                std::memcpy(message.data() + kMediaChunkHeaderSize, data + offset, chunk);
            if (!write(channel, message.data(), message.size()))
                return false;
            offset += chunk;
        } while (offset < size);
        return true;
    }

    bool sendEnd(int channel) override
    {
        uint8_t header[kMediaChunkHeaderSize];
        // Every field of the end marker is zero.
        EncodeMediaChunkHeader(chunkHeader(0, 0, 0, 0, 0), header);
        return write(channel, reinterpret_cast<const char*>(header), sizeof header);
    }

    ReadResult readUplink(Uplink& out, int timeoutMs) override
    {
        uint8_t bytes[kDevMsgHeaderSize];
        // Only the shorter chunk header is read first; bytes is sized for a full command header so
        // the rest can be appended in place.
        ReadResult r = readExact(kChannelLive, reinterpret_cast<char*>(bytes), kMediaChunkHeaderSize, timeoutMs);
        if (r != ReadResult::Message)
            return r;
        const MediaChunkHeader chunk = DecodeMediaChunkHeader(bytes);
        if (chunk.magic != kDevMagic)
            return closeNow();
        // A command header has 1 and 76 where a talk chunk has its capture time (always 0).
        const uint32_t word16 = (uint32_t(bytes[16]) << 24) | (uint32_t(bytes[17]) << 16) | (uint32_t(bytes[18]) << 8) | bytes[19];
        const uint32_t word20 = (uint32_t(bytes[20]) << 24) | (uint32_t(bytes[21]) << 16) | (uint32_t(bytes[22]) << 8) | bytes[23];
        if (word16 == 1 && word20 == kDevMsgHeaderSize) {
            // Appends the remaining command-header bytes after those already read, so the decode
            // below sees one contiguous header.
            r = readExact(kChannelLive, reinterpret_cast<char*>(bytes) + kMediaChunkHeaderSize,
                          kDevMsgHeaderSize - kMediaChunkHeaderSize, kStallMs);
            if (r != ReadResult::Message)
                return closeNow();
            const DevMsgHeader h = DecodeDevMsgHeader(bytes);
            if (h.bodyLength() < 0 || h.bodyLength() > kMaxBody)
                return closeNow();
            out.isCommand = true;
            out.command = h.command;
            out.data.assign(static_cast<size_t>(h.bodyLength()), 0);
        } else {
            out.isCommand = false;
            out.frameType = chunk.frameType;
            out.data.assign(chunk.chunkLength, 0);
        }
        // A zero-length talk chunk or command body ends the read here.
        if (out.data.empty())
            return ReadResult::Message;
        return readExact(kChannelLive, out.data.data(), out.data.size(), kStallMs) == ReadResult::Message ? ReadResult::Message
                                                                                                          : closeNow();
    }

    bool alive() override { return !m_closed.load(); }

    void close() override
    {
        // exchange lets only the first caller, whether a method, another thread or the destructor,
        // call the transport's close.
        if (!m_closed.exchange(true) && m_ops.close)
            m_ops.close();
    }

private:
    ReadResult closeNow()
    {
        close();
        return ReadResult::Closed;
    }

    // A negative return closes the link, so every later write and read fails at once.
    bool write(int channel, const char* data, size_t size)
    {
        if (m_closed.load())
            return false;
        const int rc = m_ops.write(channel, data, static_cast<int>(size));
        if (rc < 0) {
            close();
            return false;
        }
        return true;
    }

    // Reads exactly size bytes. Nothing at all within timeoutMs gives Nothing; a message that has
    // begun gets kStallMs between pieces.
    ReadResult readExact(int channel, char* out, size_t size, int timeoutMs)
    {
        // Each read waits at most 50 ms, so a close from another thread is noticed within about
        // that time.
        size_t got = 0;
        uint32_t start = platform::tickMillis();
        while (got < size) {
            if (m_closed.load())
                return ReadResult::Closed;
            int length = static_cast<int>(size - got);
            const int rc = m_ops.read(channel, out + got, &length, 50);
            if (length > 0) {
                got += static_cast<size_t>(length);
                // Any progress restarts the clock, so the stall limit counts from the last piece,
                // not from the start.
                start = platform::tickMillis();
            }
            // rc 0 means the request was filled; the loop condition then decides whether more is
            // needed.
            if (rc == 0 || got == size)
                continue;
            // Only -3 (time-out) is tolerated; any other code is taken as the session gone.
            if (rc != -3)
                return closeNow();
            const uint32_t waited = platform::tickMillis() - start;
            // With timeoutMs 0 an idle channel gives Nothing after its first empty 50 ms read.
            if (got == 0 && static_cast<int>(waited) >= timeoutMs)
                return ReadResult::Nothing;
            if (got > 0 && waited >= kStallMs)
                return closeNow();
        }
        return ReadResult::Message;
    }

    StreamOps m_ops;
    std::atomic<bool> m_closed{false};
    // Serialises sendCommand so that the bytes of two messages never interleave.
    std::mutex m_commandMutex;
};

class Cs2Acceptor : public Acceptor {
public:
    explicit Cs2Acceptor(std::string uid) : m_uid(std::move(uid)) {}
    std::unique_ptr<DeviceLink> accept(int timeoutMs) override
    {
        if (m_stopped)
            return nullptr;
        // The listen timeout is in whole seconds and at least one: 2500 ms becomes 2, and 300 ms
        // becomes 1.
        const int h = PPCS_Listen(m_uid.c_str(), static_cast<unsigned>(std::max(1, timeoutMs / 1000)), 0, 1, "");
        if (h < 0)
            return nullptr;
        StreamOps ops;
        // Each lambda captures the handle by value, so the link owns it until ops.close runs.
        ops.read = [h](int channel, char* buffer, int* length, int readTimeoutMs) {
            return PPCS_Read(h, static_cast<unsigned char>(channel), buffer, length, static_cast<unsigned>(readTimeoutMs));
        };
        ops.write = [h](int channel, const char* data, int length) {
            return PPCS_Write(h, static_cast<unsigned char>(channel), data, length);
        };
        ops.close = [h] { PPCS_Close(h); };
        return makeStreamLink(std::move(ops));
    }
    void stop() override
    {
        // The flag makes later accepts return null at once; PPCS_Listen_Break is called for a
        // listen already waiting.
        m_stopped = true;
        PPCS_Listen_Break();
    }

private:
    std::string m_uid;
    std::atomic<bool> m_stopped{false};
};

class TutkLink : public DeviceLink {
public:
    // Starts AV servers on channels 0, 1, 4 and 5, storing each index at its channel number;
    // readUplink fills index 3 later.
    explicit TutkLink(int sid) : m_sid(sid)
    {
        for (int channel : {0, 1, 4, 5})
            m_index[channel] = avServStart3(sid, nullptr, 20, 0, static_cast<unsigned char>(channel), nullptr);
    }
    ~TutkLink() override { close(); }

    // A message may span several IO-control packets, each with its own header. The first header
    // fixes the body size, and later packets append until it is full.
    ReadResult readCommand(DevMsgHeader& header, std::string& body, int timeoutMs) override
    {
        char packet[1024];
        size_t position = 0;
        bool started = false;
        uint32_t start = platform::tickMillis();
        for (;;) {
            unsigned int type = 0;
            const int rc = avRecvIOCtrl(m_index[0], &type, packet, sizeof packet, 50);
            if (rc == AV_ER_TIMEOUT) {
                const uint32_t waited = platform::tickMillis() - start;
                if (!started && static_cast<int>(waited) >= timeoutMs)
                    return ReadResult::Nothing;
                if (started && waited >= kStallMs)
                    return closeNow();
                continue;
            }
            // A packet shorter than a header, or any error other than a time-out, closes the
            // session.
            if (rc < kDevMsgHeaderSize)
                return closeNow();
            const DevMsgHeader h = DecodeDevMsgHeader(reinterpret_cast<const uint8_t*>(packet));
            // The IO type must equal the header's command plus the offset, so a mismatched packet
            // is treated as broken.
            if (h.magic != kDevMagic || h.headerLength != kDevMsgHeaderSize || h.bodyLength() < 0 ||
                h.bodyLength() > kMaxBody || type != h.command + static_cast<unsigned>(kTutkIoTypeOffset))
                return closeNow();
            if (!started) {
                header = h;
                body.assign(static_cast<size_t>(h.bodyLength()), '\0');
                started = true;
            }
            // The slice is clamped to the body's remaining room. With a 76-byte header and
            // 1024-byte packets, a 2000-byte body arrives as 948 + 948 + 104.
            const size_t slice = std::min(static_cast<size_t>(rc - kDevMsgHeaderSize), body.size() - position);
            std::memcpy(body.data() + position, packet + kDevMsgHeaderSize, slice);
            position += slice;
            start = platform::tickMillis();
            // A header-only message with an empty body completes on its first packet.
            if (position >= body.size())
                return ReadResult::Message;
        }
    }

    bool sendCommand(uint16_t command, int32_t result, const std::string& body) override
    {
        const auto packets = BuildTutkPackets(command, body, 0, result);
        // An empty packet list means the body could not be cut up, so nothing is sent.
        if (packets.empty())
            return false; // too long for one message
        for (const auto& packet : packets) {
            if (avSendIOCtrl(m_index[0], command + kTutkIoTypeOffset, packet.data(), static_cast<int>(packet.size())) != 0)
                return false;
        }
        return true;
    }

    bool sendFrame(int channel, uint8_t frameType, uint32_t frameId, const char* data, size_t size, uint64_t pts) override
    {
        // The channel numbers of a closed session are handed to the next session: nothing more
        // is sent through them.
        if (m_closed.load())
            return false;
        uint8_t info[kMediaChunkHeaderSize];
        // The whole frame goes in one call; only the header's chunk-length field is capped at
        // 0xFFFF.
        EncodeMediaChunkHeader(chunkHeader(frameType, frameId, size, std::min<size_t>(size, 0xFFFF), pts), info);
        // Masking with 7 keeps the index inside m_index for any channel number.
        const int index = m_index[channel & 7];
        // Frame types 20-49 are audio on the media channels; on the picture channel 31, 32 and 34
        // are pictures.
        const bool audio = channel != kChannelPicture && frameType >= 20 && frameType <= 49;
        const int rc = audio ? avSendAudioData(index, data, static_cast<int>(size), info, sizeof info)
                           : avSendFrameData(index, data, static_cast<int>(size), info, sizeof info);
        return rc == 0;
    }

    bool sendEnd(int channel) override
    {
        if (m_closed.load())
            return false;
        uint8_t info[kMediaChunkHeaderSize];
        EncodeMediaChunkHeader(chunkHeader(0, 0, 0, 0, 0), info);
        // The end marker is sent as a frame with no data and an all-zero header.
        return avSendFrameData(m_index[channel & 7], nullptr, 0, info, sizeof info) == 0;
    }

    ReadResult readUplink(Uplink& out, int timeoutMs) override
    {
        {
            // The talk channel is started lazily under the mutex, so concurrent first calls start
            // it only once.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_index[3] < 0) {
                unsigned int serverType = 0;
                m_index[3] = avClientStart2(m_sid, "", "", 5, &serverType, 3, nullptr);
            }
        }
        char buffer[1024];
        char info[1024];
        unsigned int frameIndex = 0;
        const uint32_t start = platform::tickMillis();
        for (;;) {
            // Copies the received audio and takes the frame type from the chunk header the client
            // sent alongside it.
            const int rc = avRecvAudioData(m_index[3], buffer, sizeof buffer, info, sizeof info, &frameIndex);
            if (rc >= 0) {
                out.isCommand = false;
                out.frameType = DecodeMediaChunkHeader(reinterpret_cast<const uint8_t*>(info)).frameType;
                out.data.assign(buffer, buffer + rc);
                return ReadResult::Message;
            }
            if (rc != AV_ER_DATA_NOREADY)
                return closeNow();
            // Only not-ready results are retried, and only until timeoutMs has passed.
            if (static_cast<int>(platform::tickMillis() - start) >= timeoutMs)
                return ReadResult::Nothing;
        }
    }

    bool alive() override { return !m_closed.load(); }

    void close() override
    {
        // Only the first close closes the session.
        if (m_closed.exchange(true))
            return;
        IOTC_Session_Close(m_sid);
    }

private:
    ReadResult closeNow()
    {
        close();
        return ReadResult::Closed;
    }

    int m_sid;
    // -1 marks a channel not started.
    int m_index[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    std::mutex m_mutex;
    std::atomic<bool> m_closed{false};
};

class TutkAcceptor : public Acceptor {
public:
    std::unique_ptr<DeviceLink> accept(int timeoutMs) override
    {
        if (m_stopped)
            return nullptr;
        // IOTC_Listen takes the timeout in milliseconds as given; stop only sets the flag and does
        // not interrupt a waiting listen.
        const int sid = IOTC_Listen(static_cast<unsigned>(timeoutMs));
        if (sid < 0)
            return nullptr;
        return std::make_unique<TutkLink>(sid);
    }
    void stop() override { m_stopped = true; }

private:
    std::atomic<bool> m_stopped{false};
};

} // namespace

std::unique_ptr<DeviceLink> makeStreamLink(StreamOps ops)
{
    return std::make_unique<StreamLink>(std::move(ops));
}

std::unique_ptr<Acceptor> makeCs2Acceptor(const std::string& uid, std::string& error)
{
    // A CS2 acceptor needs the device directory file set before PPCS_Initialize is called.
    if (deployment::p2pDirectory().empty()) {
        error = "the device directory file is not set (--p2p-directory)";
        return nullptr;
    }
    char init[] = "CAMSIM";
    PPCS_Initialize(init);
    // Rejects an id that lacks "HOW" or has exactly 20 characters.
    if (uid.find("HOW") == std::string::npos || uid.size() == 20) {
        error = "a CS2 device id contains \"HOW\" and is not 20 characters long";
        return nullptr;
    }
    return std::make_unique<Cs2Acceptor>(uid);
}

std::unique_ptr<Acceptor> makeTutkAcceptor(const std::string& uid, std::string& error)
{
    // The ThroughTek libraries are initialised only after the length check, then the id is
    // published with IOTC_Device_Login; a failed login yields no acceptor.
    if (uid.size() != 20) {
        error = "a ThroughTek device id has exactly 20 characters";
        return nullptr;
    }
    IOTC_Initialize2(0);
    avInitialize(40);
    if (IOTC_Device_Login(uid.c_str(), "camsim", "") != IOTC_ER_NoERROR) {
        error = "cannot publish the device id (is the device directory file set?)";
        return nullptr;
    }
    return std::make_unique<TutkAcceptor>();
}

} // namespace camsim
