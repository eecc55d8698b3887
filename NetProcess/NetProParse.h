// The per-device protocol engine between the SDK core and one link: sends command messages (whole
// on CS2 and libTovel, packetised on ThroughTek), talk audio and raw user data, and reads one
// command message or one media frame per call, handing what it read to callbacks. It never loops
// by itself: the SDK's polling and stream tasks call the readers.
//
// Threads: ReadIOData runs on the reply poller, each media reader on one stream task at a time,
// the senders on application and audio threads. Each reader owns its buffers; every send builds
// its message in its own buffer, so concurrent sends never mix their bytes.
//
// Lock order: a thread holding one of these takes only those below it, never one above.
//   m_pictureReadLock  the picture poll or a face stream, one at a time (tried, never waited for)
//   a reader's lock    (MediaReader::reading) one read of that kind at a time, held while the
//                      frame goes to its callback: the SDK's frame handlers run under it
//   m_tutkSendMutex    one ThroughTek message's packets at a time, held across a busy retry's wait
//   the link's locks   NetRWrite's (its own order), taken inside the reads and sends above
//   m_callbackMutex    the stored callbacks, copied out; nothing is taken or called under it
#pragma once

#include "DeviceCommands.h"
#include "NetCallbacks.h"
#include "NetRWrite.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class NetProParse {
public:
    // Largest frame a reader assembles; a chunk header claiming more is refused.
    static constexpr uint32_t kMaxFrameSize = 16u * 1024u * 1024u;
    // Largest command body a reader accepts.
    static constexpr uint32_t kMaxBodySize = 4u * 1024u * 1024u;

    // Largest command or user-data body this link sends in one message: what one write of the
    // transport carries with the header and the device's reader accepts (kMaxBodySize), or on
    // ThroughTek what a one-byte packet count can carry. A larger body is refused with
    // kLinkRequestTooLarge before anything is written, so the link stays up.
    std::size_t maxSendBody() const;

    NetProParse(std::string uid, AVDataCallback avData, IODataCallback io);
    NetProParse(const NetProParse&) = delete;
    NetProParse& operator=(const NetProParse&) = delete;

    int Connect(const std::string& uid, int& connectionType);
    int SendIOCtrl(unsigned short command, const std::string& body);
    int SendIOCtrlTutkImple(unsigned short command, const std::string& body);
    int SendUserData(const char* data, int length);
    int SendAudioFrame(std::vector<char> frame);

    int ReadIOData(int, int slot);
    int ReadVAData(int slot, int kind, int mediaType, AVDataCallback callback);
    int ReadRecData(int slot, int mediaType, int, AVDataCallback callback);
    int ReadSnapPicData(int slot, int channel, AVDataCallback callback);

    void SetVADataCallback(AVDataCallback avData, IODataCallback io);
    void SetRecDataCallback(AVDataCallback callback);
    void SetSnapDataCallback(AVDataCallback callback);

    bool LinkUp() const { return m_link && m_link->handle() >= 0; }
    void CloseLink();
    // Sets the link's abandon flag (1 live/record, 5 pictures) or its audio flag.
    void SetAbandon(int value);
    void SetAudioAbandon(int value);
    // Ends the waiting record media read (chunks, ThroughTek frames) or the waiting ThroughTek
    // record-audio read alone.
    void AbandonRecordMedia();
    void AbandonRecordAudio();
    void StopTalkChannel();
    NetRWrite* link() { return m_link.get(); }
    uint16_t lastCommand() const { return m_lastCommand.load(); }
    // Counts the command messages ReadIOData has begun (header read) and finished so far (a call
    // that found nothing new leaves it), so that a poller can read until the channel is empty.
    uint64_t messagesRead() const { return m_messagesRead.load(); }

    // On CS2 and libTovel a read takes what has arrived and returns: a message not yet whole is
    // kept for the next read, so one device's slow message never holds the poller from the
    // others. A message begun must be whole within the message limit (the request time-out,
    // 6 s, unless set) and must not fall silent for longer than the link's stall limit; else the
    // link is dropped with a log line and the loss reported under the last command.
    static constexpr uint32_t kDefaultMessageLimitMs = devicecommands::kDefaultTimeoutMs;
    void setMessageLimitMs(uint32_t limitMs) { m_messageLimitMs.store(limitMs); }
    // The millisecond tick the bounds are measured with (the monotonic tick unless set); set
    // before the first read.
    void setClock(std::function<uint32_t()> clock) { m_clock = std::move(clock); }
    // True while a message begun waits for its rest (poller thread).
    bool messageBegun() const { return m_partial.active; }
    // Applies the bounds to the message begun (poller thread): true when the link was dropped.
    // The poller calls it on each pass, also when nothing more came.
    bool CheckMessageBounds(int slot);

private:
    // One media reader's buffers (live, record, pictures). One read at a time uses them: a frame
    // is read whole by the read that began it, and a second read of the channel waits for its end
    // (two at once would split each other's chunks and share the buffers).
    struct MediaReader {
        std::mutex reading;
        std::vector<char> frame;
        std::vector<char> chunk;
    };

    IODataCallback ioCallback();
    // The code a read error is reported under: the login request's errors go to the login reply.
    int errorCode() const;
    void reportIo(int code, int result, int slot);
    // True (and the loss reported once) when the link is missing or down.
    bool reportLinkDown(const AVDataCallback& callback, int kind, int slot);
    int readIODataTutk(int slot);
    // Appends what has arrived of the message begun, up to `upTo` bytes in all; `taken` the count.
    // A read error drops the part kept and is returned.
    int takeAvailable(size_t upTo, int& taken);
    void dropPartial();
    uint32_t tick() const;
    int readChunkedFrame(MediaReader& reader, int channel, int kind, int slot, const AVDataCallback& callback);
    int readTutkFrame(MediaReader& reader, int channel, int kind, int slot, bool audio, bool pictures,
                      const AVDataCallback& callback);

    std::string m_uid;
    // The transport the UID selects, chosen once: its framing decides how messages and media go.
    const NetTransport& m_transport;
    std::unique_ptr<NetRWrite> m_link;
    std::mutex m_callbackMutex;
    AVDataCallback m_avData;
    AVDataCallback m_recData;
    AVDataCallback m_picData;
    IODataCallback m_io;
    std::atomic<uint16_t> m_lastCommand{0};
    std::atomic<uint64_t> m_messagesRead{0};
    std::mutex m_tutkSendMutex;

    // Owned by the reply poller.
    std::vector<char> m_ioBuffer;
    // The command message begun on link `link` (header, then body as they come).
    // On ThroughTek `bytes` is the body, sized at its first packet, `position` what has come.
    struct PartialMessage {
        bool active = false;
        std::vector<char> bytes;
        size_t wanted = 0;          // the whole message's length, once its header is in
        size_t position = 0;
        int code = 0;
        int link = 0;
        uint32_t begun = 0;         // tick of its first byte
        uint32_t lastProgress = 0;  // tick of its latest bytes
    };
    PartialMessage m_partial;
    std::atomic<uint32_t> m_messageLimitMs{kDefaultMessageLimitMs};
    std::function<uint32_t()> m_clock;
    int m_readLink = 0; // the link number ReadIOData reports under (NetRWrite::linkId)
    // Each owned by the stream task that reads that kind.
    MediaReader m_live;
    MediaReader m_record;
    MediaReader m_picture;
    // The picture poll and a running face stream both read channel 5: one picture is read by
    // one of them at a time, the other finds nothing this pass.
    std::mutex m_pictureReadLock;
    // ThroughTek audio for the live and record readers, each its own.
    MediaReader m_liveAudio;
    MediaReader m_recordAudio;
};
