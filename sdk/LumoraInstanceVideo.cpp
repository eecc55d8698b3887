// Live video, snapshots and stream pictures of LumoraInstance, and the release of a slot's
// channel object.
#include "LumoraInstance.h"

#include "AviRecorder.h"
#include "BitmapFile.h"
#include "DeviceJson.h"
#include "MakeDirs.h"
#include "NetLog.h"
#include "NetProImple.h"
#include "NetRWrite.h"
#include "VideoDecoderImple.h"

#include <json/json.h>

#include <cstdio>
#include <ctime>
#include <sys/time.h>

namespace {

// The device's own folder inside `folder`, made when missing ("<folder>/<uid>/"); empty when no
// folder is set or it cannot be made.
std::string deviceFolder(const std::string& folder, const std::string& uid)
{
    if (folder.empty())
        return {};
    const std::string dir = folder + "/" + uid + "/";
    return MakeDirs(dir) ? dir : std::string();
}


// "ENC_H264" 0, "ENC_H265" 1, "ENC_MJPEG" 2; anything else 0.
int codecOf(const Json::Value& encode)
{
    if (!encode.isString())
        return 0;
    const std::string text = encode.asString();
    if (text == "ENC_H265")
        return 1;
    if (text == "ENC_MJPEG")
        return 2;
    return 0;
}

int intOf(const Json::Value& value)
{
    return value.isInt() ? value.asInt() : value.isUInt() ? static_cast<int>(value.asUInt()) : 0;
}

std::tm localNow()
{
    std::time_t t = std::time(nullptr);
    std::tm parts{};
    localtime_r(&t, &parts);
    return parts;
}

std::string timeName(const char* format)
{
    const std::tm t = localNow();
    char name[260];
    std::snprintf(name, sizeof name, format, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return name;
}

uint32_t tickCount()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

// Writes the picture under `stem` + ".jpg" in `dir`, or under "stem-N.jpg" when that name is
// taken: a picture never replaces an earlier one. The name used goes to `name`.
bool writeNewPicture(const std::string& dir, const std::string& stem, const char* data, size_t length, size_t piece,
                     std::string& name)
{
    std::string path = dir + stem + ".jpg";
    FilePtr file = OpenNewFile(path);
    if (!file)
        return false;
    for (size_t at = 0; at < length; at += piece) {
        const size_t count = std::min(piece, length - at);
        if (std::fwrite(data + at, 1, count, file.get()) != count) {
            file.reset();
            std::remove(path.c_str());
            return false;
        }
    }
    if (std::fclose(file.release()) != 0) {
        std::remove(path.c_str());
        return false;
    }
    name = path.substr(dir.size());
    return true;
}

// The raw live chain whose read runs on this thread (0: none), for the frame handler to carry on.
thread_local uint32_t t_rawChain = 0;

uint32_t newRawChain()
{
    static std::atomic<uint32_t> last{0};
    uint32_t chain = last.fetch_add(1) + 1;
    if (chain == 0)
        chain = last.fetch_add(1) + 1;
    return chain;
}

} // namespace

int LumoraInstance::BeginVideo(int window, std::string uid, int stream, int reserved, DeviceResultCallback cb)
{
    if (refusesMedia(uid, "live video"))
        return kNoMediaPath;
    bool playing = false;
    const bool found = withSlot(uid, 0, [&](StreamSlot& s) {
        playing = s.streamIndex == stream && (s.playState.load() & PlayStateMask::kVideo);
        if (playing)
            return;
        // Another stream of a playing slot: its decoders keep no queue to flush, and the reply
        // adds the new stream's decoder beside the old one.
        s.streamIndex = stream;
        s.window = window;
        s.streamCallback = cb;
    });
    if (!found)
        return -11;
    if (playing) {
        callResult(cb, kStreamReply, 0, "", uid, nullptr, 0);
        return 0;
    }
    return request(uid, DeviceCommand::Stream, replyTo(&LumoraInstance::OnVideoStarted, cb),
                   [stream](NetProImple& session) { return session.SendStartVideo(stream, 0); });
}

VideoDecoderImple::Host LumoraInstance::channelHost(const std::string& uid)
{
    VideoDecoderImple::Host host;
    // Each read posts the next as its last act: the stream stays on its worker while it keeps up.
    host.schedule = [this](std::function<void()> task) { m_streamPool.ScheduleNext(std::move(task)); };
    host.scheduleAfter = [this](std::chrono::milliseconds delay, std::function<void()> task) {
        m_streamPool.ScheduleAfter(delay, std::move(task));
    };
    host.playAudio = [this, uid](const char* data, unsigned length, int, uint64_t pts) {
        PlayAudioFrame(uid, data, length, pts);
    };
    host.devLost = [this](const std::string& lostUid, int slot) { OnDevLost(lostUid, slot); };
    host.recordEnd = [this](const std::string& endUid, const std::string& path, int status) {
        ReportRecordEnd(endUid, path, status);
    };
    host.playbackEnd = [this](const std::string& endUid, int slot) { OnPlaybackEnd(endUid, slot); };
    host.recordingFailed = [this](const std::string& failedUid, int slot, FrameSink* recorder) {
        OnRecordingFailed(failedUid, slot, recorder);
    };
    return host;
}

void LumoraInstance::OnVideoStarted(int code, int result, std::string text, std::string uid, char*, int slot,
                                    DeviceResultCallback cb)
{
    if (slot < 0 || slot >= kStreamSlots)
        slot = 0;
    NetProImple* session = nullptr;
    if (!withDevice(uid, [&](DeviceEntry& e) { session = e.session.get(); }))
        return;
    if (result < 0 || text.empty()) {
        callResult(cb, code, result, text, uid, nullptr, slot);
        return;
    }
    int width = 1280;
    int height = 720;
    int streamIndex = 0;
    int codec = 0;
    Json::Value root;
    if (devicejson::Parse(text, root) && root.isObject()) {
        const Json::Value& video = devicejson::Member(devicejson::Member(root, "Stream.StreamInfo"), "VideoStream");
        width = intOf(devicejson::Member(video, "Width"));
        height = intOf(devicejson::Member(video, "Height"));
        streamIndex = intOf(devicejson::Member(video, "EncCh"));
        codec = codecOf(devicejson::Member(video, "Encode"));
    }
    std::shared_ptr<VideoDecoderImple> channel;
    bool raw = false;
    int window = 0;
    bool hardware = false;
    withSlot(uid, slot, [&](StreamSlot& s) {
        s.width = width;
        s.height = height;
        s.streamIndex = streamIndex;
        raw = static_cast<bool>(s.rawFrameCallback);
        if (!raw && !s.decoder)
            s.decoder = VideoDecoderImple::Create(session, channelHost(uid));
        channel = s.decoder;
        window = s.window;
        hardware = s.hardware.load();
    });
    if (!raw && channel) {
        const int rc = channel->AddDecoder(window, width, height, streamIndex, hardware, codec);
        if (rc < 0) {
            withSlot(uid, slot, [&](StreamSlot& s) {
                if (s.decoder == channel)
                    s.decoder.reset();
            });
            // The application learns that no picture will come.
            NETLOG("decoder set-up failed for " << uid << ": " << width << " x " << height << " codec " << codec);
            callResult(cb, code, rc, text, uid, nullptr, slot);
            return;
        }
    }
    int before = 0;
    withSlot(uid, slot, [&](StreamSlot& s) { before = s.playState.fetch_or(PlayStateMask::kVideo); });
    if (!(before & PlayStateMask::kVideo) && session) {
        if (!raw && channel) {
            // The decoder alone reads the link now: a raw chain of an earlier stream ends.
            withSlot(uid, slot, [](StreamSlot& s) { s.rawLiveChain = 0; });
            session->SetAVDataCallback(channel->LiveSink(), nullptr);
            // The first read runs on the stream pool, so a device that sends nothing never holds
            // the reply poller.
            std::weak_ptr<VideoDecoderImple> weak = channel;
            m_streamPool.Schedule([weak, uid, streamIndex, slot] {
                if (auto self = weak.lock())
                    self->ReadStream(uid, streamIndex, 0, slot, nullptr);
            });
        } else if (raw) {
            startRawChain(*session, uid, streamIndex, slot);
        }
    }
    callResult(cb, code, result, text, uid, nullptr, slot);
}

void LumoraInstance::startRawChain(NetProImple& session, const std::string& uid, int stream, int slot)
{
    session.SetAVDataCallback(
        [this](int type, int status, std::vector<char>& frame, unsigned length, std::string frameUid, int kind,
               uint64_t pts, int frameSlot) { AVDataProcess(type, status, frame, length, frameUid, kind, pts, frameSlot); },
        nullptr);
    const uint32_t chain = newRawChain();
    withSlot(uid, slot, [chain](StreamSlot& s) { s.rawLiveChain = chain; });
    m_streamPool.Schedule([this, uid, stream, slot, chain] { ContinueStream(uid, stream, slot, chain); });
}

int LumoraInstance::RePlayVideo(std::string uid)
{
    int stream = 0;
    uint32_t serial = 0;
    if (!withDevice(uid, [&](DeviceEntry& e) {
            stream = e.slots[0].streamIndex;
            serial = e.replays.fetch_add(1) + 1;
        }))
        return -11;
    return request(
        uid, DeviceCommand::Stream,
        [this, serial](int, int result, std::string text, std::string replyUid, char*, int slot) {
            OnVideoRestarted(result, text, replyUid, slot, serial);
        },
        [stream](NetProImple& session) { return session.SendStartVideo(stream, 0); });
}

void LumoraInstance::OnVideoRestarted(int result, const std::string& text, std::string uid, int slot, uint32_t serial)
{
    if (slot < 0 || slot >= kStreamSlots)
        slot = 0;
    std::shared_ptr<VideoDecoderImple> channel;
    int stream = 0;
    // Asked again while the device is logged in, its video wanted, and no later request for the
    // stream has gone out (that one's answer decides).
    auto askAgain = [this, uid, serial] {
        bool again = false;
        withDevice(uid, [&](DeviceEntry& e) {
            again = e.state.load() == DeviceState::kLoggedIn && e.replays.load() == serial &&
                    (e.slots[0].playState.load() & PlayStateMask::kVideo) != 0;
        });
        return again;
    };
    bool raw = false;
    NetProImple* session = nullptr;
    withDevice(uid, [&](DeviceEntry& e) {
        const StreamSlot& s = e.slots[static_cast<size_t>(slot)];
        if (s.playState.load() & PlayStateMask::kVideo) {
            channel = s.decoder;
            // The stream was read raw: its chain ended with the lost link but kept its number.
            raw = s.rawLiveChain.load() != 0;
        }
        stream = s.streamIndex;
        session = e.session.get();
    });
    if (replyRefused(result, text)) {
        // A camera still busy after its boot, or a lost reply. A device lost meanwhile asks for
        // the stream at its own reconnection.
        if (!askAgain())
            return;
        NETLOG_AT(netlog::Level::Warn, "live stream of " << uid << " not restarted (" << result << "); asking again");
        m_streamPool.ScheduleAfter(std::chrono::milliseconds(m_options.replayRetryMs), [this, uid, askAgain] {
            const bool again = askAgain();
            if (again)
                RePlayVideo(uid);
        });
        return;
    }
    // Frames that go to the application's callback are read by a raw chain, which the lost link
    // ended: a new one reads them. Left unread, the stream would pile up in the link.
    if (raw && session != nullptr) {
        startRawChain(*session, uid, stream, slot);
        return;
    }
    if (!channel)
        return;
    // The read waits for the device's first frame itself: no pause on the reply poller.
    std::weak_ptr<VideoDecoderImple> weak = channel;
    m_streamPool.Schedule([weak, uid, stream, slot] {
        if (auto self = weak.lock())
            self->ReadStream(uid, stream, 0, slot, nullptr);
    });
}

int LumoraInstance::EndVideo(std::string uid, int stream, int reserved, DeviceResultCallback cb)
{
    int mask = 0;
    uint32_t rawChain = 0;
    if (!withSlot(uid, 0, [&](StreamSlot& s) {
            s.streamCallback = cb;
            mask = s.playState.fetch_and(~PlayStateMask::kVideo);
            rawChain = s.rawLiveChain.exchange(0);
        }))
        return -11;
    NetProImple* session = liveSession(uid);
    // A raw read waiting for the stream's next frame ends now (one reading a frame ends after
    // it), as a decoder's does when its stream stops: left waiting it would read on into the
    // next stream of the link beside that stream's own reads.
    if (rawChain != 0 && session != nullptr && session->parser() != nullptr)
        session->parser()->SetAbandon(1);
    if (session != nullptr && registerReply(uid, kStreamReply, replyTo(&LumoraInstance::OnVideoStopped, cb)))
        return session->SendStopVideo(stream, 0);
    callResult(cb, kStreamReply, 0, "", uid, nullptr, 0);
    finishLocalRecording(uid, 0);
    withSlot(uid, 0, [&](StreamSlot& s) {
        if (s.decoder && (mask & PlayStateMask::kRecord)) {
            s.decoder->RemoveDecoder(0);
            s.decoder->RemoveDecoder(1);
        }
        if (!s.decoder)
            return;
        s.closing = 0;
        s.width = 0;
        s.height = 0;
        s.streamIndex = 1;
        s.window = 0;
        s.streamCallback = nullptr;
        ReleaseSlotChannel(s);
        ReleaseSlotRecorder(s);
    });
    return -11;
}

void LumoraInstance::OnVideoStopped(int code, int result, std::string text, std::string uid, char* data, int slot,
                                    DeviceResultCallback cb)
{
    if (slot < 0 || slot >= kStreamSlots)
        slot = 0;
    std::shared_ptr<VideoDecoderImple> channel;
    NetProImple* session = nullptr;
    bool recording = false;
    if (!withDevice(uid, [&](DeviceEntry& e) {
            StreamSlot& s = e.slots[static_cast<size_t>(slot)];
            s.playState.fetch_and(~PlayStateMask::kVideo);
            if (!s.rawFrameCallback)
                channel = s.decoder;
            session = e.session.get();
            recording = (s.playState.load() & PlayStateMask::kLocalRecord) != 0;
        }))
        return;
    // The recording of the stream ends with it; the application hears of the stop once done.
    // Finishing a recording may wait on its folder: a stream worker does it, not the reply poll
    // that every device's replies go through.
    std::function<int()> finish = recording ? takeLocalRecording(uid, slot) : std::function<int()>();
    if (channel) {
        channel->RemoveDecoder(0);
        channel->RemoveDecoder(1);
    }
    if (finish && data == nullptr && m_streamPool.Schedule([this, finish, cb, code, result, text, uid, slot] {
            finish();
            callResult(cb, code, result, text, uid, nullptr, slot);
        }))
        return;
    if (finish)
        finish();
    callResult(cb, code, result, text, uid, data, slot);
}

std::function<int()> LumoraInstance::takeLocalRecording(const std::string& uid, int slot, std::shared_future<int>* pending,
                                                        std::shared_ptr<AviRecorder>* idle)
{
    std::shared_ptr<VideoDecoderImple> channel;
    std::shared_ptr<AviRecorder> recorder;
    auto finished = std::make_shared<std::promise<int>>();
    bool running = false;
    withSlot(uid, slot, [&](StreamSlot& s) {
        if (!(s.playState.load() & PlayStateMask::kLocalRecord)) {
            if (pending != nullptr)
                *pending = s.finished;
            if (idle != nullptr)
                *idle = s.recorder;
            return;
        }
        running = true;
        s.playState.fetch_and(~PlayStateMask::kLocalRecord);
        channel = s.decoder;
        recorder = s.recorder;
        // The recording is the finisher's from now on: nothing under the table's lock touches
        // it again, and the slot's next start makes a recorder of its own.
        s.recorder.reset();
        s.finished = finished->get_future().share();
    });
    if (!running)
        return {};
    // Run outside the table's lock: the channel may be writing a frame to a folder that is slow
    // to answer, and the close writes the index there and waits for that frame; no other caller
    // of the library waits for either. Nothing is recorded once the file is closed.
    return [channel, recorder, finished] {
        if (channel)
            channel->LetGoOfRecorder(recorder.get());
        const int result = recorder ? recorder->Close() : 0;
        finished->set_value(result);
        return result;
    };
}

int LumoraInstance::finishLocalRecording(const std::string& uid, int slot, std::shared_ptr<AviRecorder>* idle)
{
    std::shared_future<int> pending;
    std::shared_ptr<AviRecorder> recorder;
    if (auto finish = takeLocalRecording(uid, slot, &pending, &recorder))
        return finish();
    if (idle == nullptr)
        return 0;
    // A stop waits for a finish in progress (the stream's end began it), so that its file is
    // complete when the stop returns.
    if (pending.valid() && pending.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        try {
            return pending.get();
        } catch (const std::future_error&) {
            return -1; // its finisher was dropped at the shut-down
        }
    }
    *idle = std::move(recorder);
    return 0;
}

void LumoraInstance::OnRecordingFailed(const std::string& uid, int slot, FrameSink* recorder)
{
    std::shared_ptr<AviRecorder> failed;
    withSlot(uid, slot, [&](StreamSlot& s) {
        // The channel names the sink it let go of; it is this slot's recording only when it is
        // still the slot's recorder.
        if (!s.recorder || static_cast<FrameSink*>(s.recorder.get()) != recorder)
            return;
        s.playState.fetch_and(~PlayStateMask::kLocalRecord);
        failed = s.recorder;
    });
    // Asked outside the table's lock: the recorder's own lock may wait for a frame's write.
    const int failure = failed ? failed->Failure() : 0;
    if (failure == 0)
        return;
    std::string path = failed->Path();
    NETLOG("recording of " << uid << " slot " << slot << " ended: " << failure << " " << path);
    raiseMessage(5, uid, &path, slot, failure);
}

void LumoraInstance::SetVideoDataCallBack(std::string uid, AVDataCallback cb)
{
    withSlot(uid, 0, [&cb](StreamSlot& s) { s.rawFrameCallback = std::move(cb); });
}

void LumoraInstance::SetbeUseHardware(std::string uid, bool hardware)
{
    withSlot(uid, 0, [hardware](StreamSlot& s) { s.hardware = hardware; });
}

namespace {

// The slot-0 channel of a device and its stream index (null channel when none).
std::pair<std::shared_ptr<VideoDecoderImple>, int> slotChannel(LumoraInstance& instance, const std::string& uid)
{
    std::shared_ptr<VideoDecoderImple> channel;
    int stream = 0;
    instance.withSlot(uid, 0, [&](StreamSlot& s) {
        channel = s.decoder;
        stream = s.streamIndex;
    });
    return {channel, stream};
}

} // namespace

void LumoraInstance::ScaleImage(float scale, int x, int y, std::string uid, int stream, int reserved)
{
    NETLOG_AT(netlog::Level::Debug, "size " << scale << " x " << x << " y " << y << " uid " << uid << " steamtype " << stream);
    auto [channel, index] = slotChannel(*this, uid);
    if (channel)
        channel->ScaleImage(scale, x, y, stream);
}

void LumoraInstance::ResetImage(std::string uid, int index)
{
    auto [channel, stream] = slotChannel(*this, uid);
    if (channel)
        channel->ResetImage(index);
}

void LumoraInstance::RoateImage(std::string uid, int rotation)
{
    auto [channel, stream] = slotChannel(*this, uid);
    if (channel)
        channel->RotateImage(rotation, stream);
}

void LumoraInstance::DrawPicture(const char* bitmapFile, RECT rect, int overlay, std::string uid)
{
    auto [channel, stream] = slotChannel(*this, uid);
    if (channel)
        channel->DrawPicture(bitmapFile ? bitmapFile : "", static_cast<int>(rect.left), static_cast<int>(rect.top),
                             static_cast<int>(rect.right), static_cast<int>(rect.bottom), overlay, stream);
}

int LumoraInstance::GetDevSnapshot(std::string uid, std::string text, DeviceResultCallback cb)
{
    if (refusesMedia(uid, "snapshot"))
        return kNoMediaPath;
    withSlot(uid, 0, [&cb](StreamSlot& s) { s.streamCallback = cb; });
    return request(uid, DeviceCommand::Snapshot, [this, cb](int code, int result, std::string replyText, std::string replyUid,
                                                   char*, int slot) {
        callResult(cb, code, result, replyText, replyUid, nullptr, slot);
    },
                   [&text](NetProImple& s) { return s.SendGetDevSnapshot(std::move(text)); });
}

void LumoraInstance::SnapStreamPic(std::string uid, std::string path, DeviceResultCallback cb)
{
    if (!withSlot(uid, 0, [](StreamSlot&) {}))
        return;
    // A picture that cannot be taken is answered -1 at once, with no file name.
    auto refuse = [this, &cb, &uid] {
        if (cb)
            callResult(cb, 0, -1, std::string(), uid, nullptr, 0);
    };
    const bool named = path.empty();
    if (named) {
        if (!IsDeviceUid(uid))
            return; // the UID names a folder inside the snapshot folder
        path = deviceFolder(folder(Folder::Snap), uid);
        if (path.empty()) {
            NETLOG("snapshot of " << uid << " not taken: no snapshot folder");
            refuse();
            return;
        }
        path += timeName("%04d%02d%02d-%02d%02d%02d.bmp");
    }
    auto [channel, stream] = slotChannel(*this, uid);
    if (!channel) {
        refuse();
        return;
    }
    // The decoder calls back on a stream worker once the file is written. A failure names no
    // file: the name made here may be the one another snapshot of the same second is written to.
    channel->SnapBitmap(stream, path, [this, cb, named](int code, int result, std::string text, std::string cbUid,
                                                        char* data, int length) {
        callResult(cb, code, result, result != 0 && named ? std::string() : text, cbUid, data, length);
    });
}

void LumoraInstance::SavePictureFile(int type, int result, std::vector<char>& frame, unsigned length, std::string uid,
                                     int kind, uint64_t pts, int slot)
{
    // Snapshots and face pictures are written whichever picture sink the session holds: the
    // snapshot a caller asked for would otherwise be dropped while the face stream is off, and
    // a face picture the camera sends at once could be read before the face stream's start
    // reply has switched the sink.
    if (type == 31 || type == 32) {
        SaveSnapJpeg(slot, type, std::move(uid), frame, length);
        return;
    }
    if (type != 34 || length == 0 || length > frame.size())
        return;
    if (length > kMaxPictureBytes) {
        NETLOG("alarm picture of " << length << " bytes from " << uid << " dropped");
        return;
    }
    // Alarm pictures come without a request: a device may send only so many.
    if (!m_pictureBudgets.take(uid))
        return;
    const std::time_t seconds = static_cast<std::time_t>(pts);
    std::tm parts{};
    if (!gmtime_r(&seconds, &parts))
        return;
    char stamp[32];
    if (std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &parts) == 0)
        return;
    const std::string dir = folder(Folder::Alarm) + "//";
    if (!MakeDirs(dir + stamp + ".jpg"))
        return;
    std::string name;
    if (!writeNewPicture(dir, stamp, frame.data(), length, length, name))
        NETLOG("alarm picture not written: " << dir << stamp << ".jpg");
}

void LumoraInstance::SaveSnapJpeg(int slot, int type, std::string uid, std::vector<char>& frame, unsigned length)
{
    // The UID names a folder inside the snapshot and face folders.
    if (length == 0 || length > frame.size() || !IsDeviceUid(uid))
        return;
    if (length > kMaxPictureBytes) {
        NETLOG("picture of " << length << " bytes from " << uid << " dropped");
        return;
    }
    if (type == 31) {
        const std::string dir = deviceFolder(folder(Folder::Snap), uid);
        if (dir.empty())
            return;
        // Two snapshots within one second keep a file each: the later one takes a suffix.
        std::string name;
        if (!writeNewPicture(dir, timeName("%04d%02d%02d-%02d%02d%02d"), frame.data(), length, length, name)) {
            NETLOG("snapshot not written in " << dir);
            return;
        }
        const std::string path = dir + name;
        m_replyPool.Schedule([this, uid, name, path, slot] { raiseMessage(0, uid, &name, slot, 0, &path); });
        return;
    }
    if (type == 32) {
        const std::string dir = deviceFolder(folder(Folder::Face), uid);
        if (dir.empty())
            return;
        // Face pictures while no face stream runs came unasked.
        bool faceStream = false;
        withSlot(uid, slot, [&](StreamSlot& s) { faceStream = (s.playState.load() & PlayStateMask::kFace) != 0; });
        if (!faceStream && !m_pictureBudgets.take(uid))
            return;
        const std::tm t = localNow();
        char stem[260];
        std::snprintf(stem, sizeof stem, "%04d%02d%02d-%02d%02d%02d-%ud", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                      t.tm_hour, t.tm_min, t.tm_sec, tickCount());
        std::string fileName;
        if (!writeNewPicture(dir, stem, frame.data(), length, 512, fileName))
            return;
        const std::string path = dir + fileName;
        raiseMessage(0, uid, &fileName, slot, 0, &path);
    }
}

void LumoraInstance::continueAfterFrame(const std::string& uid, int kind, int slot)
{
    // The next read stays on this worker.
    const uint32_t chain = t_rawChain;
    m_streamPool.ScheduleNext([this, uid, kind, slot, chain] { ContinueStream(uid, kind, slot, chain); });
}

void LumoraInstance::ContinueStream(std::string uid, int kind, int slot, uint32_t rawChain)
{
    NetProImple* session = nullptr;
    int mask = 0;
    bool chainEnded = false;
    if (!withDevice(uid, [&](DeviceEntry& e) {
            if (slot < 0 || slot >= kStreamSlots)
                return;
            session = e.session.get();
            const StreamSlot& s = e.slots[static_cast<size_t>(slot)];
            mask = s.playState.load();
            chainEnded = (kind == 0 || kind == 1) && (rawChain == 0 || s.rawLiveChain.load() != rawChain);
        }))
        return;
    if (chainEnded)
        return;
    int needed = 0;
    if (kind == 0 || kind == 1)
        needed = PlayStateMask::kVideo;
    else if (kind == 4)
        needed = PlayStateMask::kRecord;
    else if (kind == 5)
        needed = PlayStateMask::kFace;
    if (needed == 0 || !(mask & needed) || session == nullptr)
        return;
    const uint32_t outer = t_rawChain;
    t_rawChain = rawChain;
    session->ReadMediaData(kind, 0, nullptr, slot);
    t_rawChain = outer;
}

void LumoraInstance::RemoveSlotDecoders(std::string uid, int slot)
{
    finishLocalRecording(uid, slot);
    std::shared_ptr<VideoDecoderImple> channel;
    withSlot(uid, slot, [&](StreamSlot& s) { channel = s.decoder; });
    if (channel) {
        channel->RemoveDecoder(0);
        channel->RemoveDecoder(1);
    }
}

void LumoraInstance::ReleaseSlotChannel(StreamSlot& slot)
{
    if (!slot.decoder)
        return;
    // The channel stops feeding the slot's recorder before either goes; a read still running
    // keeps the channel until it returns. A recording being finished is no longer the slot's:
    // its finisher lets the channel go of it, outside the table's lock.
    if (slot.recorder)
        slot.decoder->SetRecorder(nullptr);
    slot.decoder->RemoveDecoder(0);
    slot.decoder->RemoveDecoder(1);
    slot.decoder.reset();
}

void LumoraInstance::stopChannels()
{
    std::vector<std::shared_ptr<VideoDecoderImple>> channels;
    m_devices.forEach([&](const std::string&, DeviceEntry& entry) {
        for (auto& slot : entry.slots)
            if (slot.decoder)
                channels.push_back(slot.decoder);
    });
    for (auto& channel : channels)
        channel->StopReading();
}
