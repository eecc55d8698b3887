// Device recordings of LumoraInstance: the SD-card listing, playback of a recording into a
// window with pause and seek, downloads into the download folder, and their figures.
//
// Playback and downloads both use the record stream of slot 0 (stream index 4, play-state bit
// 0x10) through the slot's channel object, whose record-frame handler decodes the frames or
// writes them to the download file and, when a download ends, calls ReportRecordEnd.
#include "LumoraInstance.h"
#include "DeviceJson.h"

#include "MakeDirs.h"
#include "NetLog.h"
#include "NetProImple.h"
#include "NetRWrite.h"
#include "VideoDecoderImple.h"

#include <json/json.h>
#include <utility>

namespace {

constexpr uint16_t kRecordOpReply = devicecommands::replyOf(DeviceCommand::RecFileOp);
constexpr int kRecordStream = 4;
// Playback decoders are set up for the largest picture a device records.
constexpr int kPlaybackWidth = 1920;
constexpr int kPlaybackHeight = 1080;

std::string recPathRequest(bool alarm)
{
    Json::Value root;
    root["Vich"] = 0;
    if (alarm)
        root["RecType"] = 1;
    root["Path"] = "/mnt/s0/media/sensor0";
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "   ";
    return Json::writeString(builder, root);
}

// The "p" of a record request (the recording's path on the device), else empty.
std::string devicePathOf(const std::string& text)
{
    Json::Value root;
    Json::Reader reader;
    if (!reader.parse(text, root) || !root.isObject() || !root["p"].isString())
        return {};
    return root["p"].asString();
}

// The "n" of a download request when it is a bare file name, else empty.
std::string downloadName(const std::string& text)
{
    Json::Value root;
    if (!devicejson::Parse(text, root) || !root.isObject() || !root["n"].isString())
        return {};
    const std::string name = root["n"].asString();
    return VideoDecoderImple::IsBareFileName(name) ? name : std::string();
}

// The record-file operation that stops the transfer of `path` (op 6).
std::string stopTransferText(const std::string& uid, const std::string& path)
{
    Json::Value end;
    end["op"] = 6;
    end["p"] = path;
    end["sh"] = 0;
    end["si"] = 0;
    end["sl"] = 0;
    end["t"] = uid;
    return Json::FastWriter().write(end);
}

void onRecordStarted(LumoraInstance& sdk, int code, int result, const std::string& text, const std::string& uid,
                     const DeviceResultCallback& cb);
int endRecord(LumoraInstance& sdk, const std::string& uid, std::string text, DeviceResultCallback cb, bool keepCallback);
void onRecordEnded(LumoraInstance& sdk, int code, int result, const std::string& text, const std::string& uid,
                   char* data, const DeviceResultCallback& cb);
void onDownloadStarted(LumoraInstance& sdk, int code, int result, const std::string& text, const std::string& uid,
                       const std::string& path, uint64_t expected, const DeviceResultCallback& cb);
void endPlaybackHere(LumoraInstance& sdk, const std::string& uid, VideoDecoderImple& channel);

// A stop of an earlier record stream may have left an abandon for a media read that had already
// ended; it must not end the first read of the new stream. Only that flag is cleared: the stop
// of a playback also abandons its ThroughTek audio read, which may not have looked for it yet
// (it waits inside the transport a moment between two looks) and would then wait for sound that
// never comes for as long as the link lasts. The live audio reader's flag is not the record's.
void clearStaleAbandon(NetProImple& session)
{
    if (session.parser() && session.parser()->link())
        session.parser()->link()->clearRecordMediaAbandon();
}

} // namespace

int LumoraInstance::GetDevRecPath(std::string uid, DeviceResultCallback cb)
{
    return GetRecSetting(std::move(uid), recPathRequest(false), std::move(cb));
}

int LumoraInstance::GetDevAlarmRecPath(std::string uid, DeviceResultCallback cb)
{
    return GetRecSetting(std::move(uid), recPathRequest(true), std::move(cb));
}

int LumoraInstance::GetDevRecList(std::string uid, std::string text, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::GetDevRecList, std::move(cb),
                   [&text](NetProImple& s) { return s.SendGetDevRecList(std::move(text)); });
}

int LumoraInstance::GetDevRecPage(std::string uid, std::string text, DeviceResultCallback cb)
{
    // The sizes listed are what a download of these files must reach to be complete.
    std::string folder;
    {
        Json::Value root;
        Json::Reader reader;
        if (reader.parse(text, root) && root.isObject() && root["p"].isString())
            folder = root["p"].asString();
    }
    DeviceResultCallback remember = [this, folder, cb](int code, int result, std::string replyText,
                                                        std::string replyUid, char* data, int value) {
        if (result >= 0 && !folder.empty())
            m_transfers.rememberListing(replyUid, folder, replyText);
        if (cb)
            cb(code, result, std::move(replyText), std::move(replyUid), data, value);
    };
    return request(uid, DeviceCommand::GetDevRecPage, std::move(remember),
                   [&text](NetProImple& s) { return s.SendGetDevRecPage(std::move(text)); });
}

void LumoraInstance::StartListening(int window, const std::string& uid)
{
    const std::string replaced = m_audio.startListening(window, uid);
    if (!replaced.empty() && replaced != uid)
        EndReplacedListening(replaced);
}

void LumoraInstance::StopRecordAudio(const std::string& uid)
{
    bool listening = false;
    withSlot(uid, 0, [&](StreamSlot& s) { listening = (s.playState.load() & PlayStateMask::kAudio) != 0; });
    if (!listening)
        StopListeningOf(uid);
}

int LumoraInstance::PlayRemoteRec(int window, std::string uid, std::string text, DeviceResultCallback cb)
{
    if (refusesMedia(uid, "record playback"))
        return kNoMediaPath;
    // The slot's stream index stays the live stream's: live video may go on beside the playback,
    // and a reconnection asks for and reads that stream again.
    if (!withSlot(uid, 0, [&](StreamSlot& s) {
            s.window = window;
            s.streamCallback = cb;
        }))
        return -11;
    NetProImple* session = liveSession(uid);
    if (session == nullptr)
        return -11;
    uint64_t serial = 0;
    if (!registerReply(uid, kRecordOpReply, [this, cb](int code, int result, std::string replyText, std::string replyUid,
                                                       char*, int) {
            onRecordStarted(*this, code, result, replyText, replyUid, cb);
        }, &serial))
        return -11;
    const int rc = session->SendRecFileOp(std::move(text));
    // Not sent: no answer comes, and neither may its time-out.
    if (rc < 0)
        m_pending.withdraw(uid, kRecordOpReply, serial);
    return rc;
}

void LumoraInstance::PauseRemoteRec(std::string uid, std::string text, DeviceResultCallback)
{
    // Pause and seek are not answered by the device: nothing is registered, nothing called.
    if (NetProImple* session = liveSession(uid))
        session->SendRecFileOp(std::move(text));
}

int LumoraInstance::EndRemoteRecord(std::string uid, std::string text, DeviceResultCallback cb)
{
    return endRecord(*this, uid, std::move(text), std::move(cb), true);
}

int LumoraInstance::DownloadRecFile(std::string uid, std::string text, DeviceResultCallback cb)
{
    if (refusesMedia(uid, "record download"))
        return kNoMediaPath;
    if (!withSlot(uid, 0, [&](StreamSlot& s) { s.streamCallback = cb; }))
        return -11;
    // The local name must stay inside the device's download folder.
    const std::string name = downloadName(text);
    if (name.empty()) {
        NETLOG("download of " << uid << " refused: no bare file name");
        return -1;
    }
    if (!IsDeviceUid(uid))
        return kLumoraBadUid; // the UID names a folder inside the download folder
    const std::string path = folder(Folder::Download) + "/" + uid + "/" + name;
    if (!MakeDirs(path)) {
        NETLOG("download folder cannot be made: " << path);
        return -1;
    }
    NetProImple* session = liveSession(uid);
    if (session == nullptr)
        return -11;
    withSlot(uid, 0, [&](StreamSlot& s) { s.downloadPath = path; });
    const uint64_t expected = m_transfers.listedSize(uid, devicePathOf(text));
    if (!registerReply(uid, kRecordOpReply, [this, cb, path, expected](int code, int result, std::string replyText,
                                                                       std::string replyUid, char*, int) {
            onDownloadStarted(*this, code, result, replyText, replyUid, path, expected, cb);
        }))
        return -11;
    return session->SendRecFileOp(std::move(text));
}

int LumoraInstance::StopDownloadFile(std::string uid, std::string text, DeviceResultCallback cb)
{
    std::shared_ptr<VideoDecoderImple> channel;
    bool downloading = false;
    if (!withSlot(uid, 0, [&](StreamSlot& s) {
            // Only a download asked for or running is stopped: a playback on the same record
            // stream is left alone.
            downloading = !s.downloadPath.empty();
            if (!downloading)
                return;
            s.playState.fetch_and(~PlayStateMask::kRecord);
            s.downloadPath.clear();
            channel = s.decoder;
        }))
        return -11;
    if (!downloading)
        return -11;
    // The running download ends at once: its file is closed, named ".Uncomplete" and reported -2
    // by the record-frame handler (a read waiting for the device is abandoned for it).
    if (channel)
        channel->CancelDownload();
    return endRecord(*this, uid, std::move(text), std::move(cb), true);
}

int LumoraInstance::DeleteRecFile(std::string, std::string, DeviceResultCallback)
{
    return -11;
}

int64_t LumoraInstance::GetDloadSize(std::string uid)
{
    std::shared_ptr<VideoDecoderImple> channel;
    withSlot(uid, 0, [&](StreamSlot& s) { channel = s.decoder; });
    return channel ? static_cast<int64_t>(channel->GetDloadSize()) : 0;
}

int64_t LumoraInstance::GetPlayPts(std::string uid)
{
    std::shared_ptr<VideoDecoderImple> channel;
    withSlot(uid, 0, [&](StreamSlot& s) { channel = s.decoder; });
    return channel ? static_cast<int64_t>(channel->GetPlayPts(kRecordStream)) : 0;
}

void LumoraInstance::ReportRecordEnd(std::string uid, std::string path, int result)
{
    // The device is told to stop; the application's stream callback stays as it was.
    endRecord(*this, uid, stopTransferText(uid, path), [](int, int, std::string, std::string, char*, int) {}, false);
    withSlot(uid, 0, [&](StreamSlot& s) {
        if (s.downloadPath == path)
            s.downloadPath.clear();
    });
    raiseMessage(5, uid, &path, 0, result);
}

void LumoraInstance::EndPlaybackOfLostLink(const std::string& uid)
{
    std::shared_ptr<VideoDecoderImple> channel;
    bool playing = false;
    withSlot(uid, 0, [&](StreamSlot& s) {
        if (!s.downloadPath.empty())
            return;
        playing = (s.playState.fetch_and(~PlayStateMask::kRecord) & PlayStateMask::kRecord) != 0;
        channel = s.decoder;
    });
    if (playing && channel)
        endPlaybackHere(*this, uid, *channel);
}

void LumoraInstance::OnPlaybackEnd(const std::string& uid, int slot)
{
    bool playing = false;
    withSlot(uid, slot, [&](StreamSlot& s) {
        if (s.downloadPath.empty())
            playing = (s.playState.fetch_and(~PlayStateMask::kRecord) & PlayStateMask::kRecord) != 0;
    });
    if (playing)
        StopRecordAudio(uid);
}

namespace {

void onRecordStarted(LumoraInstance& sdk, int code, int result, const std::string& text, const std::string& uid,
                     const DeviceResultCallback& cb)
{
    const int slot = 0;
    NetProImple* session = nullptr;
    if (!sdk.withDevice(uid, [&](DeviceEntry& e) { session = e.session.get(); }))
        return;
    // A refused (or timed-out) start opens no stream: nothing is read for it.
    if (LumoraInstance::replyRefused(result, text) || session == nullptr) {
        sdk.callResult(cb, code, result, text, uid, nullptr, slot);
        return;
    }
    std::shared_ptr<VideoDecoderImple> channel;
    bool raw = false;
    int window = 0;
    bool hardware = false;
    sdk.withSlot(uid, slot, [&](StreamSlot& s) {
        s.playState.fetch_or(PlayStateMask::kRecord);
        raw = static_cast<bool>(s.rawFrameCallback);
        if (!raw && !s.decoder)
            s.decoder = VideoDecoderImple::Create(session, sdk.channelHost(uid));
        channel = s.decoder;
        window = s.window;
        hardware = s.hardware.load();
    });
    if (raw) {
        session->SetRecDataCallback([&sdk](int type, int status, std::vector<char>& frame, unsigned length,
                                           std::string frameUid, int kind, uint64_t pts, int frameSlot) {
            sdk.AVDataProcess(type, status, frame, length, frameUid, kind, pts, frameSlot);
        });
        if (channel)
            channel->SetStopAtEmpty(false);
        sdk.streamPool().Schedule([&sdk, uid, slot] { sdk.ContinueStream(uid, kRecordStream, slot); });
        sdk.callResult(cb, code, result, text, uid, nullptr, slot);
        return;
    }
    const int rc = channel->AddDecoder(window, kPlaybackWidth, kPlaybackHeight, kRecordStream, hardware, 0);
    if (rc < 0) {
        sdk.withSlot(uid, slot, [&](StreamSlot& s) {
            s.playState.fetch_and(~PlayStateMask::kRecord);
            if (s.decoder == channel)
                sdk.ReleaseSlotChannel(s);
        });
        NETLOG("record playback decoder set-up failed for " << uid);
        sdk.callResult(cb, code, rc, text, uid, nullptr, slot);
        return;
    }
    clearStaleAbandon(*session);
    sdk.StartListening(window, uid);
    session->SetRecDataCallback(channel->RecordSink());
    channel->SetStopAtEmpty(false);
    // The reads run on the stream pool, so a device that sends nothing never holds the reply poll.
    std::weak_ptr<VideoDecoderImple> weak = channel;
    const bool tutk = uid.size() == 20;
    sdk.streamPool().Schedule([weak, uid, slot] {
        if (auto self = weak.lock())
            self->ReadStream(uid, kRecordStream, 0, slot, nullptr);
    });
    if (tutk)
        sdk.streamPool().Schedule([weak, uid, slot] {
            if (auto self = weak.lock())
                self->ReadStream(uid, kRecordStream, 20, slot, nullptr);
        });
    sdk.callResult(cb, code, result, text, uid, nullptr, slot);
}

int endRecord(LumoraInstance& sdk, const std::string& uid, std::string text, DeviceResultCallback cb, bool keepCallback)
{
    std::shared_ptr<VideoDecoderImple> channel;
    if (!sdk.withSlot(uid, 0, [&](StreamSlot& s) {
            if (keepCallback)
                s.streamCallback = cb;
            s.playState.fetch_and(~PlayStateMask::kRecord);
            channel = s.decoder;
        }))
        return -11;
    NetProImple* session = sdk.liveSession(uid);
    if (session != nullptr && sdk.registerReply(uid, kRecordOpReply, [&sdk, cb](int code, int result, std::string replyText,
                                                                            std::string replyUid, char* data, int) {
            onRecordEnded(sdk, code, result, replyText, replyUid, data, cb);
        })) {
        // From now on the reads end at the end marker of what is open: the frames that follow it
        // are the next transfer's, never this playback's.
        if (channel)
            channel->StopRecordPlayback(false);
        return session->SendEndRecFileOp(std::move(text));
    }
    if (channel)
        endPlaybackHere(sdk, uid, *channel);
    return -11;
}

// Ends the record stream's playback on this side alone: no end marker is waited for.
void endPlaybackHere(LumoraInstance& sdk, const std::string& uid, VideoDecoderImple& channel)
{
    channel.StopRecordPlayback(true);
    if (channel.kindMask() & (1 << kRecordStream))
        sdk.StopRecordAudio(uid);
    channel.RemoveDecoder(kRecordStream);
}

void onRecordEnded(LumoraInstance& sdk, int code, int result, const std::string& text, const std::string& uid,
                   char* data, const DeviceResultCallback& cb)
{
    std::shared_ptr<VideoDecoderImple> channel;
    bool raw = false;
    sdk.withSlot(uid, 0, [&](StreamSlot& s) {
        channel = s.decoder;
        raw = static_cast<bool>(s.rawFrameCallback);
    });
    sdk.callResult(cb, code, result, text, uid, data, 0);
    // The answer ends the playback; the reads go on to the end marker of what is still open. A
    // time-out means a silent device: no end is waited for, and a read waiting for one is
    // abandoned.
    if (channel) {
        channel->StopRecordPlayback(result < 0);
        if (!raw && (channel->kindMask() & (1 << kRecordStream))) {
            sdk.StopRecordAudio(uid);
            channel->RemoveDecoder(kRecordStream);
        }
    }
}

void onDownloadStarted(LumoraInstance& sdk, int code, int result, const std::string& text, const std::string& uid,
                       const std::string& path, uint64_t expected, const DeviceResultCallback& cb)
{
    NetProImple* session = nullptr;
    if (!sdk.withDevice(uid, [&](DeviceEntry& e) { session = e.session.get(); }))
        return;
    if (LumoraInstance::replyRefused(result, text) || session == nullptr) {
        // Refused: no file is made and nothing is read.
        sdk.withSlot(uid, 0, [&](StreamSlot& s) {
            if (s.downloadPath == path)
                s.downloadPath.clear();
        });
        sdk.callResult(cb, code, result, text, uid, nullptr, 0);
        return;
    }
    std::shared_ptr<VideoDecoderImple> channel;
    bool current = false;
    sdk.withSlot(uid, 0, [&](StreamSlot& s) {
        // A stop that came before the answer leaves the path empty: the download does not start.
        current = s.downloadPath == path;
        if (!current)
            return;
        s.playState.fetch_or(PlayStateMask::kRecord);
        if (!s.decoder)
            s.decoder = VideoDecoderImple::Create(session, sdk.channelHost(uid));
        channel = s.decoder;
    });
    if (!current) {
        sdk.callResult(cb, code, result, text, uid, nullptr, 0);
        return;
    }
    // A download the channel still has open is over (a device that accepted a second one).
    std::string stopped;
    const int opened = channel->OpenDownloadFile(path, false, &stopped);
    if (!stopped.empty())
        sdk.raiseMessage(5, uid, &stopped, 0, -2);
    if (opened < 0) {
        sdk.withSlot(uid, 0, [&](StreamSlot& s) {
            s.playState.fetch_and(~PlayStateMask::kRecord);
            s.downloadPath.clear();
        });
        // The device is told to stop sending what cannot be stored.
        endRecord(sdk, uid, stopTransferText(uid, path), nullptr, false);
        sdk.callResult(cb, code, -1, text, uid, nullptr, 0);
        return;
    }
    channel->SetDownloadExpected(expected);
    clearStaleAbandon(*session);
    session->SetRecDataCallback(channel->RecordSink());
    std::weak_ptr<VideoDecoderImple> weak = channel;
    sdk.streamPool().Schedule([weak, uid] {
        if (auto self = weak.lock())
            self->ReadStream(uid, kRecordStream, 0, 0, nullptr);
    });
    sdk.callResult(cb, code, result, text, uid, nullptr, 0);
}

} // namespace
