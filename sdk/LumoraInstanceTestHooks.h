// What tests may look at or do in a LumoraInstance beyond its interface; product code does not
// include this header. Each hook takes the lock of the part it reads, as the instance does.
#pragma once

#include "LumoraInstance.h"

#include <cstdint>
#include <mutex>
#include <string>

class LumoraInstanceTestHooks {
public:
    // The reconnect entry of a device ({uid, -1, 0} when none).
    static ReconnectEntry ReconnectEntryOf(LumoraInstance& sdk, const std::string& uid)
    {
        return sdk.m_reconnect.entry(uid);
    }
    // The device's state (DeviceState; -1 for an unknown device).
    static int DeviceStateOf(LumoraInstance& sdk, const std::string& uid)
    {
        int state = -1;
        sdk.withDevice(uid, [&](DeviceEntry& entry) { state = entry.state.load(); });
        return state;
    }
    // The login steps started for a device.
    static int LoginAttempts(LumoraInstance& sdk, const std::string& uid)
    {
        int n = 0;
        sdk.withDevice(uid, [&](DeviceEntry& entry) { n = entry.loginAttempts.load(); });
        return n;
    }
    // Reconnect attempts running or queued now, and the reconnect pool's workers.
    static int ReconnectsInFlight(LumoraInstance& sdk)
    {
        std::lock_guard<std::mutex> lock(sdk.m_attemptMutex);
        return static_cast<int>(sdk.m_attempts.size());
    }
    static int ReconnectWorkers(LumoraInstance& sdk) { return sdk.m_reconnectPool.size(); }
    // Requests of the device waiting for a reply of `code`.
    static int PendingCount(LumoraInstance& sdk, const std::string& uid, uint16_t code)
    {
        return sdk.m_pending.count(uid, code);
    }
    // Reply-poll passes and reconnect scans completed, and how often the looped tasks were started.
    static uint64_t PollPasses(const LumoraInstance& sdk) { return sdk.m_pollPasses.load(); }
    static uint64_t ScanPasses(const LumoraInstance& sdk) { return sdk.m_scanPasses.load(); }
    static int LoopedTaskStarts(const LumoraInstance& sdk) { return sdk.m_loopedTaskStarts.load(); }
    // The pools of the reply poll and of the picture poll.
    static ThreadPool& ReplyPool(LumoraInstance& sdk) { return sdk.m_replyPool; }
    static ThreadPool& PicturePool(LumoraInstance& sdk) { return sdk.m_picturePool; }
    // The device whose sound the listening player plays now (empty when none).
    static std::string ListeningDevice(LumoraInstance& sdk) { return sdk.m_audio.listener(); }
    // Queues a 320-byte A-law frame for the listening player whichever device it plays (nothing
    // before the first listen).
    static void PlayAudioFrame(LumoraInstance& sdk, const char* data, unsigned length, uint64_t pts)
    {
        sdk.m_audio.playAnyDevice(data, length, pts);
    }
};
