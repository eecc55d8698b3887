// What the SDK keeps per device: the session, eight stream slots and the password. Entries live
// in the instance's DeviceTable and are never removed while the instance lives.
#pragma once

#include "LumoraTypes.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

class NetProImple;
class VideoDecoderImple;
class AviRecorder;

// Bits of a stream slot's play state.
namespace PlayStateMask {
inline constexpr int kVideo = 0x01;
inline constexpr int kAudio = 0x02;
inline constexpr int kTalk = 0x04;
inline constexpr int kFace = 0x08;
inline constexpr int kRecord = 0x10;
inline constexpr int kLocalRecord = 0x80;
inline constexpr int kDropped = 0x8000; // the link reported -100: login refused or dropped
} // namespace PlayStateMask

// One stream of a device. The media objects are owned by the slot and freed by
// LumoraInstance::ReleaseSlotChannel and ReleaseSlotRecorder (in the media files, which alone
// see their types).
// Fields other than the atomics are guarded by the device table's lock (DeviceTable).
struct StreamSlot {
    std::shared_ptr<VideoDecoderImple> decoder; // the slot's channel; queued reads hold it weakly
    std::shared_ptr<AviRecorder> recorder; // the slot's local recording (made by its first start)
    // The close result of the last recording taken from the slot to be finished; ready once its
    // file is complete (finishLocalRecording).
    std::shared_future<int> finished;
    DeviceResultCallback streamCallback;  // last stream request's callback; slot 0: also the login's
    AVDataCallback rawFrameCallback;      // set by SetVideoDataCallBack; frames bypass the decoder
    int window = 0;                       // window handle given to BeginVideo
    int streamIndex = 1;                  // stream asked for or reported by the device
    std::atomic<int> closing{0};          // 1 after LogoutDev: reconnection skips the slot
    int width = 0;
    int height = 0;
    std::atomic<int> playState{0};        // PlayStateMask bits
    // The read chain of a live stream whose frames go to rawFrameCallback: its number while it may
    // go on, 0 when none may (a stop or a decoded start ends it; a new raw start numbers a new one).
    std::atomic<uint32_t> rawLiveChain{0};
    // The link whose loss the raw live reads last reported (NetRWrite::linkId): once per link.
    std::atomic<int> rawLossLink{0};
    std::atomic<bool> hardware{false};    // decode with the graphics hardware
    std::string downloadPath;             // local path of the running download
};

inline constexpr int kStreamSlots = 8;

// Device states.
namespace DeviceState {
inline constexpr int kLoggedIn = 0;
inline constexpr int kLost = 2;
inline constexpr int kLoginFailed = 5;
inline constexpr int kCreated = 6;
} // namespace DeviceState

struct DeviceEntry {
    DeviceEntry();
    ~DeviceEntry();
    DeviceEntry(const DeviceEntry&) = delete;
    DeviceEntry& operator=(const DeviceEntry&) = delete;

    std::unique_ptr<NetProImple> session;
    std::array<StreamSlot, kStreamSlots> slots;
    std::string password;                        // used again by reconnection; never logged
    std::atomic<int> state{DeviceState::kCreated};
    std::atomic<bool> loginRunning{false};       // a login step (connect and first message) is running
    std::atomic<int> loginAttempts{0};           // login steps started (for tests)
    // RePlayVideo requests made: only the latest one's failure is asked again, so that one chain
    // of tries runs however often the stream was asked for meanwhile.
    std::atomic<uint32_t> replays{0};
    std::atomic<uint32_t> loginSince{0};         // tick at which the running login step began
    // Message 1 was raised for the current loss: the reply poll, each stream and each failed
    // reconnect see the same outage; it is told once. Cleared by a successful login or reconnect.
    std::atomic<bool> lossReported{false};
    // The id of the link LogoutDev last closed: that link's end is no loss, even once the
    // closing mark is cleared again (a timed-out login logs out and then reconnects).
    std::atomic<int> loggedOutLink{0};
    // The application logged the device out (LogoutDev) and has not called LoginDev since: it is
    // neither reconnected nor logged in by a login that was under way, whatever comes of it.
    std::atomic<bool> loggedOut{false};
    // The LoginDev callers waiting for the outcome of the device's login: the login's reply or
    // its time-out answers each of them once, whichever login or reconnect it belongs to.
    std::vector<DeviceResultCallback> loginCallers;
};
