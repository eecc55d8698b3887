// The façade of libLumora: every export calls one method of the process's LumoraInstance. The
// instance wires the parts that hold the library's state, each a class with its own lock, and
// keeps itself only the worker pools, the looped tasks and the reconnect attempts:
//   m_devices        DeviceTable: the devices, their sessions and stream slots
//   m_pending        PendingReplies: the requests waiting for their replies
//   m_reconnect      ReconnectScheduler: the devices waiting for a reconnect
//   m_gate           CallbackGate: the application callbacks in progress
//   m_messages       MessageRelay: the message callback
//   m_audio          AudioPair: the listening and talk pair, its frame pool, the device listened to
//   m_localPlayback  LocalPlayback: the local player
//   m_transfers      RecordTransfers: the file sizes page listings gave (and the downloads' sweep)
//   m_pictureBudgets PictureBudgets: the budgets of the pictures devices send unasked
//   m_folders        Folders: the folders the files go to
// The instance's own locks:
//   m_avDataMutex    one frame at a time through the frame handling
//   m_taskStartMutex the looped tasks
//   m_attemptMutex   the reconnect attempts in flight and the reconnect pool's size
//
// Lock order. No lock is held while an application callback runs, except the AV-data lock: it is
// held across the whole handling of one frame (the raw-frame callback, picture files and their
// message), so these are taken under it: the device table's, the picture budgets', the folders',
// the message relay's, the callback gate's and the reply pool's. Under the device table's lock only
// a slot's channel and recorder lock their own (a running recording is finished outside it: its
// channel may be writing to a folder that does not answer); the task-start lock is held while the looped
// tasks are scheduled and stopped (the pools' locks), the attempt lock while the reconnect pool is
// resized; a local-playback call holds its call lock, then the player's pointer lock. Every other
// lock is a leaf: the pending replies', the reconnect list's, the gate's, the message relay's, the
// audio pair's (but for its frame pool's own), the record transfers', the picture budgets' and the
// folders'. No part calls another part while it holds its own lock.
//
// The methods are defined by concern: the instance's life (start, stop, the looped tasks) in
// LumoraInstance.cpp; login, logout and reconnection in LumoraInstanceDevices.cpp; the request
// pattern, the replies and the polls in LumoraInstanceReplies.cpp; the device requests in
// LumoraInstanceRequests.cpp; the media in LumoraInstanceVideo.cpp, LumoraInstanceAudio.cpp and
// LumoraInstanceRecord.cpp. This header and the core sources only forward-declare media types.
// Tests look inside through LumoraInstanceTestHooks.h.
#pragma once

#include "AudioPair.h"
#include "CallbackGate.h"
#include "DevSearch.h"
#include "DeviceCommands.h"
#include "DeviceEntry.h"
#include "DeviceTable.h"
#include "Folders.h"
#include "LocalPlayback.h"
#include "LumoraTypes.h"
#include "MessageRelay.h"
#include "PendingReplies.h"
#include "PictureBudgets.h"
#include "ReconnectScheduler.h"
#include "RecordTransfers.h"
#include "ThreadPool.h"
#include "VideoDecoderImple.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class NetProImple;
class NetRWrite;
class VideoDecoderImple;
class FrameSink;

class LumoraInstance {
public:
    // Timers a test may shorten or drive; the defaults are the product's.
    struct Options {
        std::function<uint32_t()> clock;  // milliseconds, wrapping at 2^32; default the monotonic tick
        int pollIntervalMs = 100;         // reply poll
        int snapIntervalMs = 500;         // picture poll
        int reconnectScanMs = 500;        // reconnect scan
        int firstLoginPauseMs = 500;      // the picture poll's start after the reply poll's (no caller waits)
        // LAN search target; an empty address: the process's (deployment::setSearchTarget), else
        // the built-in one.
        deployment::SearchTarget searchTarget;
        uint32_t searchSecondMs = DevSearch::kDefaultSecondMs; // one second of the LAN search
        // Stream time a local recording waits for its first key frame before it gives up.
        int recordStartBoundMs = 10000;
        // A local recording to which no picture has come for this long while its device is logged
        // in ends by itself (message 5 with AviRecorder::kStalled); while the device is away the
        // time does not count.
        int recordStallMs = 30000;
        // A download that receives nothing for this long ends as failed.
        uint32_t downloadStallMs = 30000;
        // A device's reply message not whole this long after its first byte drops the link
        // (the request time-out: its request has been answered -1 by then).
        uint32_t replyMessageLimitMs = devicecommands::kDefaultTimeoutMs;
        // A login step whose connect has not come through after this long is broken off (it then
        // fails as any failed connect does, and a reconnect follows): one device that cannot be
        // reached holds its own attempt only this long.
        uint32_t loginConnectLimitMs = 30000;
        // The pause before a live stream is asked for again when its request after a reconnection
        // failed or went unanswered. As long as a timed-out request's late reply is waited for:
        // the answer to the next try is then never taken for that late reply and dropped.
        int replayRetryMs = static_cast<int>(PendingReplies::kLateReplyWindowMs);
    };

    // The replies that several parts of the instance wait for.
    static constexpr uint16_t kLoginReply = devicecommands::replyOf(DeviceCommand::Login);
    static constexpr uint16_t kStreamReply = devicecommands::replyOf(DeviceCommand::Stream);
    // A login reply's result when the device refused the password; the session has dropped the
    // link.
    static constexpr int kLoginRefused = -100;
    // Replies read from one device in one pass of the reply poll at most: what has arrived is
    // drained, but a device that never stops sending cannot hold the poll from the others.
    static constexpr int kRepliesPerPass = 512;
    // A picture larger than this is no picture (a 4K JPEG at top quality stays well below).
    static constexpr unsigned kMaxPictureBytes = 4u * 1024u * 1024u;
    // Pictures a device sends unasked (alarm pictures, face pictures without a face stream): a
    // burst of this many, then one per period.
    static constexpr uint32_t kUnrequestedPictureBurst = 8;
    static constexpr uint32_t kUnrequestedPictureEveryMs = 5000;
    static constexpr int kPollLossDelay = 10;   // seconds before a reconnect after a reply-poll loss
    static constexpr int kStreamLossDelay = 15; // after a stream-side loss
    // Workers of the reconnect pool while no reconnect runs: the scan and one more. The pool grows
    // by one worker for each reconnect running beyond that, so that the attempts of different
    // devices never wait for each other.
    static constexpr int kReconnectWorkers = 2;

    // The process's instance, created on the first call (exactly once under racing calls) and
    // never destroyed.
    static LumoraInstance& GetInstance();
    // At process exit: ends the looped tasks and the stream reads and waits (at most
    // kExitWaitMs) for the running tasks, so that no task of the library runs while the
    // process's static objects are destroyed.
    void StopForExit();
    static constexpr int kExitWaitMs = 3000;

    LumoraInstance();
    explicit LumoraInstance(Options options);
    // Stops the tasks, waits for them and frees devices, media objects and requests.
    ~LumoraInstance();
    LumoraInstance(const LumoraInstance&) = delete;
    LumoraInstance& operator=(const LumoraInstance&) = delete;

    // ---- Library (LumoraInstance.cpp)
    void InitLib(const char* serverString, int region);
    void DeInitLib();
    int SetMSGCallBack(DeviceMessageCallback callback);

    // ---- Devices (LumoraInstanceDevices.cpp)
    int LoginDev(std::string uid, std::string password, DeviceResultCallback cb);
    int LogoutDev(std::string uid);
    int LoginState(std::string uid);
    int GetPlayStateMask(std::string uid);
    int SetUserData(std::string uid, intptr_t data, int length, DeviceResultCallback cb);
    int SearchDev(int seconds, DeviceResultCallback cb);
    void CancelSearch();

    // ---- Reply dispatch and time-outs (LumoraInstanceReplies.cpp)
    void IODataProcess(int code, int result, std::vector<char>& body, unsigned length, std::string uid, int link, int slot);
    void AVDataProcess(int type, int result, std::vector<char>& frame, unsigned length, std::string uid, int kind,
                       uint64_t pts, int slot);
    // `link`: the link the reply was read on (NetRWrite::linkId), 0 when not known.
    void DispatchReply(int code, int result, std::vector<char>& body, unsigned length, const std::string& uid, int value,
                       int link = 0);
    void CheckCmdTimeout();
    bool PollIOTask();
    bool PollSnapTask(int kind);

    // ---- Reconnection (LumoraInstanceDevices.cpp)
    void OnDevLost(std::string uid, int slot);
    bool ReconnectTask();
    void ScanReconnectList();
    void ReconnectDev(std::string uid, int slot);
    void OnReconnect(int result, std::string text, std::string uid, int slot);

    // ---- Device-settings requests (LumoraInstanceRequests.cpp): one method per row of
    // SettingsRequests.h, int Name(std::string uid, [std::string text,] DeviceResultCallback cb).
    LUMORA_SETTINGS_REQUESTS(LUMORA_SETTINGS_METHOD_DECLARATION)

    // ---- Live video, snapshots and pictures (LumoraInstanceVideo.cpp)
    int BeginVideo(int window, std::string uid, int stream, int reserved, DeviceResultCallback cb);
    int RePlayVideo(std::string uid);
    int EndVideo(std::string uid, int stream, int reserved, DeviceResultCallback cb);
    void SetVideoDataCallBack(std::string uid, AVDataCallback cb);
    void SetbeUseHardware(std::string uid, bool hardware);
    void ScaleImage(float scale, int x, int y, std::string uid, int stream, int reserved);
    void ResetImage(std::string uid, int index);
    void RoateImage(std::string uid, int rotation);
    void DrawPicture(const char* bitmapFile, RECT rect, int overlay, std::string uid);
    int GetDevSnapshot(std::string uid, std::string text, DeviceResultCallback cb);
    void SnapStreamPic(std::string uid, std::string folder, DeviceResultCallback cb);
    // The picture writer installed on every session (picture types 31 snapshot, 32 face, 34 alarm).
    void SavePictureFile(int type, int result, std::vector<char>& frame, unsigned length, std::string uid, int kind,
                         uint64_t pts, int slot);
    // Picture frames that reach AVDataProcess (kind 5).
    void SaveSnapJpeg(int slot, int type, std::string uid, std::vector<char>& frame, unsigned length);
    // One read step of a running stream; posted by AVDataProcess for every frame. A live stream's
    // raw reads carry their chain's number (StreamSlot::rawLiveChain) and end with it.
    void ContinueStream(std::string uid, int kind, int slot, uint32_t rawChain = 0);
    // AVDataProcess's last act: the next read step of the stream whose read delivered the frame.
    void continueAfterFrame(const std::string& uid, int kind, int slot);
    // One read step of the audio that a device sends apart from its video, for a slot whose
    // frames go to the application's raw-frame callback; posts the next while listening lasts.
    void ContinueRawAudio(std::string uid, int stream, int slot);
    // Stops and removes a slot's decoders once LogoutDev has closed the device's link.
    void RemoveSlotDecoders(std::string uid, int slot);
    // Frees the slot's channel object (called with the device-table lock held, or at teardown).
    void ReleaseSlotChannel(StreamSlot& slot);
    // Reply handlers of the video start and stop: each answers its own request's callback once.
    void OnVideoStarted(int code, int result, std::string text, std::string uid, char* data, int slot,
           DeviceResultCallback cb);
    // The reply to RePlayVideo's request number `serial`: the stream's reads start again, or, when
    // the request failed or went unanswered, it is asked for again after a pause while the device
    // is logged in, its video still wanted and no later request made.
    void OnVideoRestarted(int result, const std::string& text, std::string uid, int slot, uint32_t serial);
    void OnVideoStopped(int code, int result, std::string text, std::string uid, char* data, int slot,
           DeviceResultCallback cb);
    // Ends the slot's local recording (bit 0x80 cleared and the recorder taken from the slot under
    // the table's lock; the channel let go of it and the file finished outside it, on the calling
    // thread). Returns the file's close result, 0 when none was running; then, when idle is given
    // (a stop), a finish still in progress on another thread is waited for and its result
    // returned, else *idle gets the slot's recorder (one that ended by itself, or none).
    int finishLocalRecording(const std::string& uid, int slot, std::shared_ptr<AviRecorder>* idle = nullptr);
    // Its first half: takes the running recording from the slot under the table's lock and
    // returns what finishes it (empty when none runs; then *pending gets the last finish, *idle
    // the slot's recorder). A stop waits for that finish; the application orders its starts
    // after its stops.
    std::function<int()> takeLocalRecording(const std::string& uid, int slot, std::shared_future<int>* pending = nullptr,
                                            std::shared_ptr<AviRecorder>* idle = nullptr);
    // A recording that ended by itself: bit 0x80 cleared and message 5 raised with its failure.
    void OnRecordingFailed(const std::string& uid, int slot, FrameSink* recorder);
    // Ends the local recordings that no picture has reached for the stall time (reconnect scan;
    // the end itself runs on a stream worker, endStalledRecording).
    void EndStalledRecordings();
    void endStalledRecording(const std::string& uid, int slot, const std::shared_ptr<AviRecorder>& recorder,
                             std::chrono::milliseconds bound);
    // Ends the pull loops of every channel (shut-down).
    void stopChannels();
    // What a stream channel of this instance calls back into.
    VideoDecoderImple::Host channelHost(const std::string& uid);

    // ---- Listening, talk, face pictures, local recording, local playback
    // (LumoraInstanceAudio.cpp; the folders are the Folders part's)
    int BeginAudio(std::string uid, int stream, int reserved, DeviceResultCallback cb);
    int EndAudio(std::string uid, int stream, int reserved, DeviceResultCallback cb);
    int BeginTalk(std::string uid, DeviceResultCallback cb);
    int EndTalk(std::string uid, DeviceResultCallback cb);
    int BeginFace(std::string uid, int stream, int reserved, DeviceResultCallback cb);
    int EndFace(std::string uid, int stream, int reserved, DeviceResultCallback cb);
    int StartRecordFile(std::string uid, int slot, std::string path);
    int StopRecordFile(std::string uid, int slot);
    int PlayLocalAVIFile(std::string path, HWND window);
    void EndLocalAVIFile();
    int GetAVIFileFrames();
    void SetAVIFileFrame(int frame);
    int GetLocalPlayPos();
    void LocalPlayOrStop(int paused);
    // The folders the files of the library go to; an application may set each.
    using Folder = Folders::Which;
    // Sets a folder; back slashes become forward ones.
    void SetFolder(Folder which, std::string path) { m_folders.set(which, std::move(path)); }
    // A 320-byte A-law frame of a live stream of the device `uid` for the listening player:
    // played only while that device is the one being listened to, so the sound of two devices
    // never mixes in the one player.
    void PlayAudioFrame(const std::string& uid, const char* data, unsigned length, uint64_t pts);
    // Frees the slot's recorder (device-table lock held, or at teardown).
    void ReleaseSlotRecorder(StreamSlot& slot);
    // Frees the audio pair, its frame pool and the local player (teardown).
    void ReleaseAudio();
    // Reply handlers of the listening, talk and face-picture requests. Each answers its own
    // request's callback `cb` exactly once, whatever the reply.
    void OnAudioStarted(int code, int result, std::string text, std::string uid, char* data, int slot,
           DeviceResultCallback cb);
    void OnAudioStopped(int code, int result, std::string text, std::string uid, char* data, int slot,
           DeviceResultCallback cb);
    void OnTalkStarted(int code, int result, std::string text, std::string uid, char* data, int slot,
           DeviceResultCallback cb);
    void OnFaceStarted(int code, int result, std::string text, std::string uid, char* data, int slot,
           DeviceResultCallback cb);
    void OnFaceStopped(int code, int result, std::string text, std::string uid, char* data, int slot,
           DeviceResultCallback cb);

    // ---- Device recordings and downloads (LumoraInstanceRecord.cpp)
    int GetDevRecPath(std::string uid, DeviceResultCallback cb);
    int GetDevAlarmRecPath(std::string uid, DeviceResultCallback cb);
    int GetDevRecList(std::string uid, std::string text, DeviceResultCallback cb);
    int GetDevRecPage(std::string uid, std::string text, DeviceResultCallback cb);
    int PlayRemoteRec(int window, std::string uid, std::string text, DeviceResultCallback cb);
    void PauseRemoteRec(std::string uid, std::string text, DeviceResultCallback cb);
    int EndRemoteRecord(std::string uid, std::string text, DeviceResultCallback cb);
    int DownloadRecFile(std::string uid, std::string text, DeviceResultCallback cb);
    int StopDownloadFile(std::string uid, std::string text, DeviceResultCallback cb);
    int DeleteRecFile(std::string uid, std::string file, DeviceResultCallback cb);
    int64_t GetDloadSize(std::string uid);
    // The presentation time (microseconds) of the record-playback stream; 0 without one.
    int64_t GetPlayPts(std::string uid);
    // A remote playback or download ended: message 5 with the path and the result
    // (0 complete, -1 read error, -2 stopped).
    void ReportRecordEnd(std::string uid, std::string path, int result);
    // The device's link went down under a remote playback: the playback ends here (0x10 clears,
    // its decoder and sound stop), as EndRemoteRecord ends one without a link. A download ends
    // by itself with its link (message 5).
    void EndPlaybackOfLostLink(const std::string& uid);
    // The playback shown has played to the end of its recording: 0x10 clears and its sound stops;
    // the last picture and GetPlayPts stay until EndRemoteRecord or the next playback.
    void OnPlaybackEnd(const std::string& uid, int slot);
    // Starts the listening player on `window` with an emptied frame pool (making both on first
    // use) for the device `uid`: for live listening, and for record playback, which plays the
    // record stream's audio as listening does. The end of a playback stops it unless the slot
    // listens to live audio. One device is listened to at a time: a device that was listened to
    // live before has its listening ended (its play-state bit cleared at once, its stop sent).
    void StartListening(int window, const std::string& uid);
    void StopRecordAudio(const std::string& uid);
    // Stops the player if it plays the device `uid` (a later listen to another device keeps it).
    void StopListeningOf(const std::string& uid);
    // Ends the live listening of a device whose sound another device's listen has taken over.
    void EndReplacedListening(const std::string& uid);

    // ---- Shared helpers for the request families and the media files
    // (LumoraInstanceReplies.cpp, and the parts')
    // The device's session when its link is up, else null (the answer -11).
    NetProImple* liveSession(const std::string& uid) { return m_devices.liveSession(uid); }
    // True, with an error line naming `what`, when the device's link is relayed by the rendezvous
    // server, which carries commands only: a stream, picture or record transfer over it could
    // never bring its data, so the request fails at once with kNoMediaPath.
    bool refusesMedia(const std::string& uid, const char* what);
    static constexpr int kNoMediaPath = kLumoraNoMediaPath;
    // A reply by which the device did not accept a request: a failed result, or a "ret" other
    // than 0 in its text.
    static bool replyRefused(int result, const std::string& text);
    // Records a reply handler under `code`; false when the device has no pending-reply table.
    // `serial`, when given, receives the entry's serial for withdrawReply.
    bool registerReply(const std::string& uid, uint16_t code, DeviceResultCallback cb, uint64_t* serial = nullptr);
    // The request pattern: -11 without a live link; else register the command's reply code and
    // return send(session). A send refused as too large withdraws the registration: its callback
    // is never called.
    int request(const std::string& uid, DeviceCommand command, DeviceResultCallback cb,
                const std::function<int(NetProImple&)>& send);
    // A reply handler of this instance that answers the request's own callback `cb`.
    using ReplyHandler = void (LumoraInstance::*)(int code, int result, std::string text, std::string uid, char* data,
                                                  int slot, DeviceResultCallback cb);
    // The reply callback that hands the reply and `cb` to handler.
    DeviceResultCallback replyTo(ReplyHandler handler, DeviceResultCallback cb);
    // Raises a message through the message callback (when set and the library is not shut down).
    // The application gets NUL-terminated copies of text and extra, valid during the call.
    void raiseMessage(int message, const std::string& uid, const std::string* text, int value, int reserved,
                      const std::string* extra = nullptr)
    {
        m_messages.raise(message, uid, text, value, reserved, extra);
    }
    // Calls an application callback unless DeInitLibLumora has run; DeInitLibLumora waits for the
    // calls in progress.
    void callResult(const DeviceResultCallback& cb, int code, int result, std::string text, const std::string& uid,
                    char* data, int value);
    // The device table's (DeviceTable::withDevice, withSlot): fn runs under the table's lock.
    bool withDevice(const std::string& uid, const std::function<void(DeviceEntry&)>& fn)
    {
        return m_devices.withDevice(uid, fn);
    }
    bool withSlot(const std::string& uid, int slot, const std::function<void(StreamSlot&)>& fn)
    {
        return m_devices.withSlot(uid, slot, fn);
    }
    uint32_t now() const { return m_clock(); }
    ThreadPool& streamPool() { return m_streamPool; }
    // A copy of a folder.
    std::string folder(Folder which) const { return m_folders.get(which); }

private:
    // Tests look inside through LumoraInstanceTestHooks.h.
    friend class LumoraInstanceTestHooks;

    void startLoopedTasks();
    // Ends the looped tasks at once (their waits too, the picture poll's first one included).
    void stopLoopedTasks();
    // Called by a link's reply watch when something came: the reply poll runs a pass now.
    void wakeReplyPoll();
    // The links of all devices (each with its reply watch).
    std::vector<NetRWrite*> watchedLinks();
    // Passes a frame to the slot's raw-frame callback while the slot plays one of `playing`
    // (PlayStateMask bits), through the callback gate. Called with the AV-data lock held.
    void deliverRawFrame(int playing, int type, int result, std::vector<char>& frame, unsigned length,
                         const std::string& uid, int kind, uint64_t pts, int slot);
    // A raw live read came back without a frame: when the device's link is down, its loss is
    // reported (OnDevLost), once per link.
    void reportRawLoss(const std::string& uid, int slot);
    // Hands the session's frames to AVDataProcess and starts a new raw read chain of the slot's
    // live stream (an earlier chain ends at its next step).
    void startRawChain(NetProImple& session, const std::string& uid, int stream, int slot);
    // One read of the device's command channel on the reply poll (`boundsOnly`: only the bounds
    // of a message begun are applied); a throw is caught (logged once) and answers -1.
    int readReplies(const std::string& uid, NetProImple& session, bool boundsOnly = false);
    // Registers StopForExit with atexit once more (only for the process's instance), after the
    // transports' own objects exist, so that it runs before they are destroyed.
    void registerExitStop();
    int runLoginStep(DeviceEntry& entry, NetProImple& session, const std::string& uid, const std::string& password,
                     int slot);
    void OnLoginReply(int code, int result, std::string text, std::string uid, char* data, int slot);
    // Answers every LoginDev caller waiting for the device's login, once each, with (4003,
    // result, text).
    void answerLoginCallers(const std::string& uid, int result, const std::string& text);
    // Closes the link of a device the application has logged out (nothing when it has not).
    void closeLoggedOutLink(const std::string& uid);
    // Ends the device's streams and closes its link, as a logout does, without marking the
    // device logged out by the application (a login's time-out).
    int closeSession(const std::string& uid);
    // Logs the loss at WARN (`how`: what found it) and raises message 1 for the device, unless
    // this loss was already reported.
    void raiseLoss(const std::string& uid, int slot, const std::string& how);
    // Breaks off the connects of running login steps: those older than the connect limit, or all
    // of them (teardown, which must not wait out a connect).
    void breakLoginConnects(bool overdueOnly);
    // Sizes the reconnect pool for the attempts in flight (the caller holds m_attemptMutex).
    void sizeReconnectPool();

    // Orders InitLib and DeInitLib: each DeInitLib raises the generation, and an InitLib whose
    // transports' start a DeInitLib overtook goes no further.
    std::mutex m_lifeMutex;
    uint64_t m_lifeGeneration = 0; // under m_lifeMutex

    Options m_options;
    std::function<uint32_t()> m_clock;
    PendingReplies m_pending;
    ReconnectScheduler m_reconnect;
    // Closed by DeInitLib, reopened by InitLib and LoginDev.
    CallbackGate m_gate;

    DeviceTable m_devices;
    RecordTransfers m_transfers;
    // Held across the handling of one frame (AVDataProcess, the separate audio reads).
    std::mutex m_avDataMutex;

    ThreadPool m_replyPool{"lum-reply"};
    ThreadPool m_streamPool{"lum-stream"};
    ThreadPool m_reconnectPool{"lum-reconn"};
    ThreadPool m_picturePool{"lum-pic"};
    std::mutex m_taskStartMutex;
    // Under m_taskStartMutex: the running looped tasks.
    std::shared_ptr<LoopedTask> m_pollLoop;
    std::shared_ptr<LoopedTask> m_pictureLoop;
    std::shared_ptr<LoopedTask> m_reconnectLoop;
    std::atomic<bool> m_pollFlag{false};
    std::atomic<bool> m_furtherFlag{false};
    std::atomic<bool> m_reconnectFlag{false};
    std::atomic<uint64_t> m_pollPasses{0};
    std::atomic<uint64_t> m_scanPasses{0};
    std::atomic<int> m_loopedTaskStarts{0};
    std::atomic<bool> m_pollThrowLogged{false};
    // The devices whose reconnect attempt runs or waits on the reconnect pool: one attempt per
    // device at a time. An attempt leaves the set when its task ends or is dropped.
    std::set<std::string> m_attempts; // under m_attemptMutex
    int m_reconnectTarget = kReconnectWorkers; // under m_attemptMutex
    std::mutex m_attemptMutex;

    // The budgets of the pictures devices send unasked.
    PictureBudgets m_pictureBudgets{m_clock, kUnrequestedPictureBurst, kUnrequestedPictureEveryMs};

    AudioPair m_audio;
    LocalPlayback m_localPlayback;

    // Until an application sets them: "Lumora/Download" and so on under the user's data folder
    // (XDG_DATA_HOME, else ~/.local/share; see Folders::defaultDataFolder), read from the
    // environment when the instance is made.
    Folders m_folders{Folders::defaultDataFolder()};

    std::unique_ptr<DevSearch> m_search;

    MessageRelay m_messages{m_gate};

    bool m_processInstance = false;
    std::atomic<int> m_exitStops{0};
};
