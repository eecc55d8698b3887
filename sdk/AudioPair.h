// The one audio pair of the SDK (the listening player and the talk capture, DevAudioIO), the
// frame pool the player reads and the device it plays: all devices share them, one device is
// listened to at a time. The pair and the pool are made on first use and kept until release.
// Used from the reply workers (start and stop replies), the stream workers (frames to play), the
// application's calls (EndAudio, EndTalk) and the teardown.
//
// Lock: m_lock guards the two pointers and the listener; it is a leaf but for the pool's own lock
// (a flush when listening starts again). The pair's own calls (start, stop, release) and the
// frames' pushes run after it is let go, on copies of the pointers.
#pragma once

#include "AudioCapture.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class DevAudioIO;
class FrameBufferPool;

class AudioPair {
public:
    AudioPair() = default;
    AudioPair(const AudioPair&) = delete;
    AudioPair& operator=(const AudioPair&) = delete;

    // Starts the player on `window` with an emptied frame pool (making both on first use) for
    // the device `uid`. Returns the device that was listened to before (empty when none).
    std::string startListening(int window, const std::string& uid);
    // Stops the player if it plays the device `uid`.
    void stopListeningOf(const std::string& uid);
    // Queues a 320-byte A-law frame of `uid` for the player: only while that device is the one
    // listened to, so the sound of two devices never mixes.
    void play(const std::string& uid, const char* data, unsigned length, uint64_t pts);
    // The same whichever device is listened to (nothing before the first listen).
    void playAnyDevice(const char* data, unsigned length, uint64_t pts);
    // The device whose sound the player plays now (empty when none).
    std::string listener();

    // Starts the capture (making the pair on first use); each frame goes to `sink`.
    void startTalk(int window, AudioCapture::FrameSink sink);
    void stopTalk();

    // Frees the pair and the pool (teardown): the player stops its sound thread before the pool
    // it reads goes.
    void release();

private:
    // The pair, made when missing (m_lock held).
    std::shared_ptr<DevAudioIO> pairLocked();
    std::shared_ptr<FrameBufferPool> pool();

    std::mutex m_lock;
    std::shared_ptr<DevAudioIO> m_audio;     // under m_lock
    std::shared_ptr<FrameBufferPool> m_pool; // under m_lock
    std::string m_listener;                  // under m_lock
};
