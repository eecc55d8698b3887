// Listening, talk, face pictures, local recording, local AVI playback and the folders of
// LumoraInstance, and the release of the audio objects.
//
// One listening queue and one audio pair (player, capture) serve all devices; they are made by
// the first start reply and kept until the instance goes. The player plays one device at a time:
// a listen to another device takes it over and ends the first device's listening. The local player is made by the first
// PlayLocalAVIFile and reused.
#include "LumoraInstance.h"

#include "AviRecorder.h"
#include "MakeDirs.h"
#include "NetLog.h"
#include "NetProImple.h"
#include "NetRWrite.h"
#include "VideoDecoderImple.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

namespace {

// The frame rate a local recording declares until it has measured the stream's own.
constexpr int kRecordFps = 15;
// The devices whose audio comes apart from the video have 20-character UIDs; a read with this
// argument starts that audio.
constexpr std::size_t kSeparateAudioUidLength = 20;
constexpr int kSeparateAudioRead = 20;

std::string localTimeName(const char* format)
{
    const std::time_t t = std::time(nullptr);
    std::tm parts{};
    localtime_r(&t, &parts);
    char name[260];
    std::snprintf(name, sizeof name, format, parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                  parts.tm_min, parts.tm_sec);
    return name;
}

bool validSlot(int slot) { return slot >= 0 && slot < kStreamSlots; }

} // namespace

// ---- Listening ----------------------------------------------------------------------------------

int LumoraInstance::BeginAudio(std::string uid, int stream, int reserved, DeviceResultCallback cb)
{
    if (refusesMedia(uid, "listening"))
        return kNoMediaPath;
    withSlot(uid, 0, [&cb](StreamSlot& s) { s.streamCallback = cb; });
    return request(uid, DeviceCommand::Stream, replyTo(&LumoraInstance::OnAudioStarted, cb),
                   [stream](NetProImple& session) { return session.SendStartAudio(stream); });
}

void LumoraInstance::OnAudioStarted(int code, int result, std::string text, std::string uid, char*, int slot,
                                    DeviceResultCallback cb)
{
    if (!validSlot(slot))
        slot = 0;
    int window = 0;
    int streamIndex = 0;
    std::shared_ptr<VideoDecoderImple> channel;
    if (!withSlot(uid, slot, [&](StreamSlot& s) {
            window = s.window;
            streamIndex = s.streamIndex;
            channel = s.decoder;
        }))
        return;
    if (result < 0 || text.empty()) {
        callResult(cb, code, result, text, uid, nullptr, slot);
        return;
    }
    withSlot(uid, slot, [](StreamSlot& s) { s.playState.fetch_or(PlayStateMask::kAudio); });
    StartListening(window, uid);
    callResult(cb, code, result, text, uid, nullptr, slot);
    if (uid.size() != kSeparateAudioUidLength)
        return;
    if (channel) {
        channel->ReadStream(uid, streamIndex, kSeparateAudioRead, slot, nullptr);
    } else {
        // Frames go to the application's raw-frame callback: the audio gets a read chain of its
        // own beside the video's.
        m_streamPool.Schedule([this, uid, streamIndex, slot] { ContinueRawAudio(uid, streamIndex, slot); });
    }
}

void LumoraInstance::ContinueRawAudio(std::string uid, int stream, int slot)
{
    NetProImple* session = nullptr;
    constexpr int kWanted = PlayStateMask::kVideo | PlayStateMask::kAudio;
    bool wanted = false;
    if (!withDevice(uid, [&](DeviceEntry& e) {
            session = e.session.get();
            wanted = (e.slots[static_cast<size_t>(slot)].playState.load() & kWanted) == kWanted;
        }) ||
        session == nullptr || !wanted)
        return;
    session->ReadMediaData(
        stream, kSeparateAudioRead,
        [this, stream](int type, int status, std::vector<char>& frame, unsigned length, std::string frameUid, int kind,
                       uint64_t pts, int frameSlot) {
            if (length != 0 && length <= frame.size()) {
                std::lock_guard<std::mutex> avLock(m_avDataMutex);
                deliverRawFrame(PlayStateMask::kVideo, type, status, frame, length, frameUid, kind, pts, frameSlot);
            } else if (status < 0) {
                return; // the link failed: its loss is reported elsewhere, the chain ends
            }
            m_streamPool.ScheduleNext(
                [this, frameUid, stream, frameSlot] { ContinueRawAudio(frameUid, stream, frameSlot); });
        },
        slot);
}

int LumoraInstance::EndAudio(std::string uid, int stream, int reserved, DeviceResultCallback cb)
{
    withSlot(uid, 0, [&cb](StreamSlot& s) {
        s.playState.fetch_and(~PlayStateMask::kAudio);
        s.streamCallback = cb;
    });
    if (liveSession(uid) == nullptr) {
        // Without a link no reply will come: the player stops now.
        StopListeningOf(uid);
        return -11;
    }
    return request(uid, DeviceCommand::Stream, replyTo(&LumoraInstance::OnAudioStopped, cb),
                   [stream](NetProImple& session) { return session.SendStopAudio(stream, 0); });
}

void LumoraInstance::OnAudioStopped(int code, int result, std::string text, std::string uid, char* data, int slot,
                                    DeviceResultCallback cb)
{
    if (!validSlot(slot))
        slot = 0;
    std::shared_ptr<VideoDecoderImple> channel;
    withSlot(uid, slot, [&](StreamSlot& s) { channel = s.decoder; });
    if (channel)
        channel->StopAudioLane();
    // A listen started since (the same device again, or another one) keeps the player.
    bool listening = false;
    withSlot(uid, 0, [&](StreamSlot& s) { listening = (s.playState.load() & PlayStateMask::kAudio) != 0; });
    if (!listening)
        StopListeningOf(uid);
    callResult(cb, code, result, text, uid, data, slot);
}

void LumoraInstance::StopListeningOf(const std::string& uid)
{
    m_audio.stopListeningOf(uid);
}

void LumoraInstance::EndReplacedListening(const std::string& uid)
{
    bool listened = false;
    int stream = 1;
    std::shared_ptr<VideoDecoderImple> channel;
    withSlot(uid, 0, [&](StreamSlot& s) {
        listened = (s.playState.fetch_and(~PlayStateMask::kAudio) & PlayStateMask::kAudio) != 0;
        stream = s.streamIndex;
        channel = s.decoder;
    });
    if (!listened)
        return;
    if (channel)
        channel->StopAudioLane();
    // The device is told to stop sending its sound; nobody waits for its answer.
    NetProImple* session = liveSession(uid);
    if (session != nullptr && registerReply(uid, kStreamReply, [](int, int, std::string, std::string, char*, int) {}))
        session->SendStopAudio(stream, 0);
    NETLOG_AT(netlog::Level::Info, "listening of " << uid << " ended by another device's listen");
}

void LumoraInstance::PlayAudioFrame(const std::string& uid, const char* data, unsigned length, uint64_t pts)
{
    m_audio.play(uid, data, length, pts);
}

// ---- Talk ---------------------------------------------------------------------------------------

int LumoraInstance::BeginTalk(std::string uid, DeviceResultCallback cb)
{
    if (refusesMedia(uid, "talk"))
        return kNoMediaPath;
    withSlot(uid, 0, [&cb](StreamSlot& s) { s.streamCallback = cb; });
    return request(uid, DeviceCommand::Talk, replyTo(&LumoraInstance::OnTalkStarted, cb),
                   [](NetProImple& session) { return session.SendStartTalk(); });
}

void LumoraInstance::OnTalkStarted(int code, int result, std::string text, std::string uid, char*, int slot,
                                   DeviceResultCallback cb)
{
    if (!validSlot(slot))
        slot = 0;
    int window = 0;
    if (!withSlot(uid, slot, [&](StreamSlot& s) { window = s.window; }))
        return;
    if (result < 0) {
        callResult(cb, code, result, text, uid, nullptr, slot);
        return;
    }
    withSlot(uid, slot, [](StreamSlot& s) { s.playState.fetch_or(PlayStateMask::kTalk); });
    // Each talk frame goes through the device's session as it is at that moment, so a session
    // replaced by a reconnect is never used after it is gone.
    m_audio.startTalk(window, [this, uid](std::vector<char> frame) {
        if (NetProImple* session = liveSession(uid))
            if (NetProParse* parser = session->parser())
                parser->SendAudioFrame(std::move(frame));
    });
    callResult(cb, code, result, text, uid, nullptr, slot);
}

int LumoraInstance::EndTalk(std::string uid, DeviceResultCallback cb)
{
    withSlot(uid, 0, [](StreamSlot& s) { s.playState.fetch_and(~PlayStateMask::kTalk); });
    // The application's callback receives the stop reply unchanged.
    const int rc = request(uid, DeviceCommand::Talk, std::move(cb), [](NetProImple& s) { return s.SendStopTalk(); });
    // The microphone stops whether or not the device could be told.
    m_audio.stopTalk();
    return rc;
}

// ---- Face pictures ------------------------------------------------------------------------------

int LumoraInstance::BeginFace(std::string uid, int stream, int reserved, DeviceResultCallback cb)
{
    if (refusesMedia(uid, "face pictures"))
        return kNoMediaPath;
    withSlot(uid, 0, [&](StreamSlot& s) {
        s.streamCallback = cb;
        s.streamIndex = stream;
    });
    return request(uid, DeviceCommand::Snapshot, replyTo(&LumoraInstance::OnFaceStarted, cb),
                   [](NetProImple& session) { return session.SendBeginFace(); });
}

void LumoraInstance::OnFaceStarted(int code, int result, std::string text, std::string uid, char* data, int slot,
                                   DeviceResultCallback cb)
{
    if (!validSlot(slot))
        slot = 0;
    // A refused (or empty) answer ends the request: its caller hears of it, the stream stays off.
    if (text.empty() || result < 0) {
        callResult(cb, code, result < 0 ? result : -1, text, uid, data, slot);
        return;
    }
    NetProImple* session = nullptr;
    if (!withDevice(uid, [&](DeviceEntry& e) {
            StreamSlot& s = e.slots[static_cast<size_t>(slot)];
            s.playState.fetch_or(PlayStateMask::kFace);
            session = e.session.get();
        }))
        return;
    callResult(cb, code, result, text, uid, data, slot);
    if (session == nullptr)
        return;
    session->SetSnapDataCallback([this](int type, int status, std::vector<char>& frame, unsigned length,
                                        std::string frameUid, int kind, uint64_t pts, int frameSlot) {
        AVDataProcess(type, status, frame, length, std::move(frameUid), kind, pts, frameSlot);
    });
    m_streamPool.Schedule([this, uid, slot] { ContinueStream(uid, 5, slot); });
}

int LumoraInstance::EndFace(std::string uid, int stream, int reserved, DeviceResultCallback cb)
{
    // The slot's closing flag belongs to LogoutDev: ending the face pictures leaves it alone.
    withSlot(uid, 0, [&cb](StreamSlot& s) {
        s.streamCallback = cb;
        s.playState.fetch_and(~PlayStateMask::kFace);
    });
    return request(uid, DeviceCommand::Snapshot, replyTo(&LumoraInstance::OnFaceStopped, cb),
                   [](NetProImple& session) { return session.SendEndFace(0); });
}

void LumoraInstance::OnFaceStopped(int code, int result, std::string text, std::string uid, char* data, int slot,
                                   DeviceResultCallback cb)
{
    if (!validSlot(slot))
        slot = 0;
    callResult(cb, code, result, text, uid, data, slot);
}

// ---- Local recording ----------------------------------------------------------------------------

int LumoraInstance::StartRecordFile(std::string uid, int slot, std::string path)
{
    if (!validSlot(slot) || liveSession(uid) == nullptr)
        return -11;
    bool playing = false;
    withSlot(uid, slot, [&](StreamSlot& s) { playing = (s.playState.load() & PlayStateMask::kVideo) != 0; });
    if (!playing)
        return -11;
    if (path.empty()) {
        // The UID becomes a folder name: it must stay one name inside the record folder.
        if (!IsDeviceUid(uid))
            return kLumoraBadUid;
        const std::string records = folder(Folder::Record) + "//" + uid + "//";
        if (!MakeDirs(records)) {
            NETLOG("could not make the record folder " << records);
            return -1;
        }
        path = records + localTimeName("%04d%02d%02d-%02d%02d%02d.avi");
    }
    std::shared_ptr<AviRecorder> recorder;
    int width = 0;
    int height = 0;
    withSlot(uid, slot, [&](StreamSlot& s) {
        // Checked again under the lock: the video may have stopped meanwhile.
        if (!(s.playState.load() & PlayStateMask::kVideo))
            return;
        if (!s.recorder)
            s.recorder = std::make_shared<AviRecorder>();
        recorder = s.recorder;
        width = s.width;
        height = s.height;
    });
    if (!recorder)
        return -11;
    // A recording that runs goes on up to the next key frame, where the new file begins, so
    // consecutive files meet without a gap; the channel writes nothing while the recorder's
    // lock is held. The codec and the frame rate are taken from the stream itself once it
    // arrives. The file is made outside the device table's lock: a folder that is slow to
    // answer holds up no other caller of the library.
    recorder->SetStartBound(std::chrono::milliseconds(m_options.recordStartBoundMs));
    const int result = recorder->OpenNext(path, width, height, kRecordFps);
    // Asked outside the table's lock, as the recorder's own lock may wait for a frame's write.
    const bool stillOpen = result != 0 && recorder->IsOpen();
    bool current = false;
    withSlot(uid, slot, [&](StreamSlot& s) {
        // A stop, or the end of the video, while the file was being made: this recording is over.
        if (s.recorder != recorder || !(s.playState.load() & PlayStateMask::kVideo))
            return;
        current = true;
        if (result == 0) {
            s.playState.fetch_or(PlayStateMask::kLocalRecord);
            if (s.decoder)
                s.decoder->SetRecorder(s.recorder);
        } else if (stillOpen) {
            NETLOG("could not open the recording " << path << "; the running one goes on");
        } else {
            NETLOG("could not open the recording " << path);
            s.playState.fetch_and(~PlayStateMask::kLocalRecord);
            if (s.decoder)
                s.decoder->SetRecorder(nullptr);
        }
    });
    if (!current) {
        if (result == 0)
            recorder->Close();
        return -11;
    }
    return result;
}

void LumoraInstance::EndStalledRecordings()
{
    // Taken under the table's lock, ended outside it: closing a recording writes its index.
    struct Running {
        std::string uid;
        int slot;
        std::shared_ptr<AviRecorder> recorder;
        bool connected;
    };
    std::vector<Running> running;
    m_devices.forEach([&](const std::string& uid, DeviceEntry& entry) {
        const bool connected = entry.state.load() == DeviceState::kLoggedIn;
        for (int slot = 0; slot < kStreamSlots; ++slot) {
            StreamSlot& s = entry.slots[static_cast<size_t>(slot)];
            if (s.recorder && (s.playState.load() & PlayStateMask::kLocalRecord))
                running.push_back({uid, slot, s.recorder, connected});
        }
    });
    const auto bound = std::chrono::milliseconds(m_options.recordStallMs);
    for (const Running& r : running) {
        // While the device is away its pictures cannot come: the recording waits for the
        // reconnection and goes on in the same file.
        if (!r.connected) {
            r.recorder->ExcuseStall();
            continue;
        }
        // The scan serves every device's reconnection: it never waits on a recording's file.
        // The end, which writes the file's index, runs on a stream worker.
        if (r.recorder->ClaimStalledEnd(bound))
            m_streamPool.Schedule([this, r, bound] { endStalledRecording(r.uid, r.slot, r.recorder, bound); });
    }
}

void LumoraInstance::endStalledRecording(const std::string& uid, int slot, const std::shared_ptr<AviRecorder>& recorder,
                                         std::chrono::milliseconds bound)
{
    // A picture may have come since the scan: then the recording goes on.
    if (!recorder->EndIfStalled(bound))
        return;
    bool current = false;
    withSlot(uid, slot, [&](StreamSlot& s) {
        if (s.recorder != recorder)
            return;
        current = true;
        s.playState.fetch_and(~PlayStateMask::kLocalRecord);
        if (s.decoder)
            s.decoder->SetRecorder(nullptr);
    });
    if (!current)
        return;
    std::string path = recorder->Path();
    NETLOG("recording of " << uid << " slot " << slot << " ended: no picture came for " << m_options.recordStallMs
                           << " ms " << path);
    raiseMessage(5, uid, &path, slot, AviRecorder::kStalled);
}

int LumoraInstance::StopRecordFile(std::string uid, int slot)
{
    if (!validSlot(slot) || !withDevice(uid, [](DeviceEntry&) {}))
        return -11;
    // Ends the recording whether or not the video still plays (the channel lets go first); the
    // file is complete when this returns.
    std::shared_ptr<AviRecorder> idle;
    int result = finishLocalRecording(uid, slot, &idle);
    // A recording that ended by itself was reported then; its stop hears it again.
    if (idle && !idle->IsOpen())
        result = idle->Failure();
    withSlot(uid, slot, [this](StreamSlot& s) { ReleaseSlotRecorder(s); });
    return result;
}

void LumoraInstance::ReleaseSlotRecorder(StreamSlot& slot)
{
    // A recording being finished is no longer the slot's (finishLocalRecording): the channel
    // holds only the slot's recorder, if any.
    if (slot.recorder) {
        if (slot.decoder)
            slot.decoder->SetRecorder(nullptr);
        slot.recorder->Close();
    }
    slot.recorder.reset();
    slot.playState.fetch_and(~PlayStateMask::kLocalRecord);
}

// ---- Local AVI playback -------------------------------------------------------------------------

int LumoraInstance::PlayLocalAVIFile(std::string path, HWND window)
{
    return m_localPlayback.open(path, static_cast<int>(reinterpret_cast<intptr_t>(window)));
}

void LumoraInstance::EndLocalAVIFile()
{
    m_localPlayback.close();
}

int LumoraInstance::GetAVIFileFrames()
{
    return m_localPlayback.frames();
}

void LumoraInstance::SetAVIFileFrame(int frame)
{
    m_localPlayback.setFrame(frame);
}

int LumoraInstance::GetLocalPlayPos()
{
    return m_localPlayback.position();
}

void LumoraInstance::LocalPlayOrStop(int paused)
{
    m_localPlayback.setPaused(paused != 0);
}

// ---- Teardown -----------------------------------------------------------------------------------

void LumoraInstance::ReleaseAudio()
{
    m_audio.release();
    m_localPlayback.release();
}
