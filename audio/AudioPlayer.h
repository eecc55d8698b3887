// Listening: A-law frames queued in a FrameBufferPool, decoded (made louder by 1.7) and played
// through a DSoundPlay. The pool's frames are consumed on the DirAudioPlay thread in OnPull; a
// decoded frame that does not fit the pull is kept as the carry for the next one, and a pool that
// runs empty gives silence. Silence given while more sound was to come is counted: a player that
// keeps pictures with the sound shifts them by it.
#pragma once

#include "ALawDecoder.h"
#include "DSoundPlay.h"
#include "FrameBufferPool.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class AudioPlayer {
public:
    // Longest A-law frame taken from the pool; longer frames are cut (a device frame is 320).
    static constexpr int kMaxFrameBytes = 4096;

    AudioPlayer() = default;
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    // What the output holds ahead of what is heard: the device's queue and the block being
    // pulled. Sound queued this far ahead of its picture is heard with it.
    static constexpr double kHeldSeconds =
        static_cast<double>(DSoundPlay::kBlockBytes * (DSoundPlay::kWriteAheadBlocks + 1)) / DSoundPlay::kBytesPerSecond;

    // Plays the frames of `pool` (flushed first; not owned, must outlive the playing).
    void Start(FrameBufferPool* pool, long window);
    // The same without flushing: what `pool` holds now is heard first, at once (the output starts
    // afresh, with nothing of an earlier start queued before it).
    void StartQueued(FrameBufferPool* pool, long window);
    // Stops the output and empties the carry; the objects stay for the next Start. The sound's
    // end (EndQueued) is forgotten.
    void Stop();
    bool Playing();
    // What the pool holds now ends the sound: the silence after it is not a shortage. Holds until
    // the next Stop or Start (StartQueued keeps it: the end may be queued before the start).
    void EndQueued();
    // Seconds of silence the output has played so far because the pool ran empty before the
    // sound's end: the sound is heard that much later than it would have been. Only grows; any
    // thread.
    double ShortSeconds() const;

    // The pull callback: fills `bytes` bytes of PCM. Called on DirAudioPlay.
    void OnPull(unsigned char* buffer, unsigned int bytes);

private:
    void start(FrameBufferPool* pool, long window, bool flush);

    std::mutex m_mutex; // guards m_source, m_carry, m_readPos, m_ended against Start/Stop
    std::unique_ptr<ALawDecoder> m_decoder;
    std::vector<short> m_carry; // decoded samples of the last partly played frame
    std::size_t m_readPos = 0;  // samples of m_carry already played
    FrameBufferPool* m_source = nullptr;
    bool m_ended = false;                     // EndQueued since the last Stop or Start
    std::atomic<long long> m_shortSamples{0}; // written on DirAudioPlay
    std::unique_ptr<DSoundPlay> m_output;
};
