// Local AVI playback into a window (a registered drawing surface): one thread reads the video
// frames at the file's frame rate, decodes them in software and shows them, and feeds the file's
// A-law sound (8 kHz mono, a byte a sample) to its own audio player. The sound is placed by its
// bytes, whatever the size of the file's chunks; a sound track of another kind (the stream
// header tells) is not played: the pictures play silent and the log says why.
//
// Pacing: frame N is shown at the time the file gives it, counted on a clock that starts with the
// first frame shown, and again after a pause or a seek, from the frame shown then. The wait after
// a frame is what is left of its time: decoding does not add to it, and a frame that comes late
// is followed at once (frames are not skipped). The sound is fed on the same clock, ahead of its
// picture by what the sound output holds, and the output starts with the clock, so the sound is
// heard with its picture and without gaps. When the pictures are held up or fall behind, the
// output runs dry and plays silence: the sound is then heard that much later, and the clock
// moves by as much, so the pictures come back to their sound. Each piece of the sound is fed
// once per start of the clock: only a pause or a seek feeds it again from the picture shown. A
// picture later than the output holds (the output itself stalled) starts the pictures' clock
// again from it, the sound going on as it was fed. At the end of the file the output plays what
// it holds and stops; a seek then, or after it, plays on from the frame sought.
//
// A seek to a frame between key frames decodes the frames from the key frame before it without
// showing them, so the first picture shown is the one sought, whole. That key frame is one the
// frame itself shows to be one: a file whose index marks every frame key is not trusted for it.
//
// Thread use: the exported calls (Open, Close, the setters) come from the application's thread;
// the play thread "LocalAviPlay" owns the file while it runs. Open and Close stop and join the
// thread before they touch the file, the decoder or the audio player.
#pragma once

#include "AudioPlayer.h"
#include "AviFile.h"
#include "DecodeBase.h"
#include "FrameBufferPool.h"
#include "PlatformThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class PlayLocalRecImple {
public:
    // The sound played: A-law, 8000 samples a second, mono.
    static constexpr int kSoundFormatALaw = 6;
    static constexpr int kSoundRate = 8000;
    static constexpr int kSoundBytesPerSecond = kSoundRate;
    // The sound is placed on the pictures' clock in steps of 40 ms (our recordings' chunk): it
    // starts at the step its picture falls in, and what begins before the step the output needs
    // next is queued. A chunk longer than an audio frame is queued in pieces.
    static constexpr int kSoundStepBytes = 320;
    static constexpr int kSoundPieceBytes = AudioPlayer::kMaxFrameBytes;
    // The longest distance between key frames looked through for a key frame the frames show.
    static constexpr double kKeyFrameSearchSeconds = 10;

    PlayLocalRecImple() = default;
    ~PlayLocalRecImple();
    PlayLocalRecImple(const PlayLocalRecImple&) = delete;
    PlayLocalRecImple& operator=(const PlayLocalRecImple&) = delete;

    // Stops what plays, opens `path` and starts playing it into `window` from frame 0.
    // 0 when playing; -1 when the file cannot be opened, is not a playable recording (no video,
    // a frame rate below 1) or its decoder cannot be set up (the file is closed again).
    int OpenAVIFile(const std::string& path, int window);
    // Stops the play thread and closes the file, the audio output and the decoder; nothing when
    // the playing already ended by itself (the file stays open until the next Open). Returns 0.
    int CloseAVIFile();

    int FrameCount() const { return m_frameCount.load(); }
    // The next frame to play.
    int Position() const { return m_position.load(); }
    // Seeks: the next frame played is n, held to the file's frames (negative counts as 0, past
    // the last frame as the last one). After the file has played to its end, the play goes on
    // from n (the play thread starts again).
    void SetPosition(int n);
    void SetPaused(bool paused);
    bool Paused() const { return m_paused.load(); }
    bool Running() const { return m_running.load(); }
    // Rounds of the paused wait so far (lets a caller see the thread parked while paused).
    uint64_t PausedRounds() const { return m_pausedRounds.load(); }

private:
    void run();
    bool startThread();
    void stopThread();
    // Stops the pacing thread and the sound, closes the file and lets go of the decoder.
    void stopAndRelease();
    using Clock = std::chrono::steady_clock;
    // Waits until `due` or until stopped or nudged (seek, pause change).
    void pace(Clock::time_point due);
    void nudge();
    // The step of the sound that plays at `seconds` into the file.
    static long stepAt(double seconds);
    // The next sound fed is the step that plays at `seconds` into the file.
    void placeSound(double seconds);
    // Queues the file's sound up to `seconds` into it, never past its last picture.
    void feedSound(double seconds);
    // Stops the sound output and drops what was queued for it.
    void stopSound();
    bool stopping();
    // The key frame a decoder starts from to show `frame` whole: the last one at or before it
    // that the frame itself shows to be one (of those the index marks, when it marks any), within
    // the search distance; -1 when there is none.
    long keyFrameBefore(int frame);
    bool frameIsKey(long n);
    uint64_t seekCount();
    // Decodes, and does not show, the frames from the key frame before `frame` up to the one
    // before it, so that `frame` decodes whole; `decoded` follows the last frame decoded (frames
    // decoded already on the way are not decoded again). False when a stop or another seek came
    // first.
    bool decodeUpTo(int frame, int& decoded);

    // Owned by the play thread while it runs, else by the caller of Open/Close.
    std::unique_ptr<AviFile> m_avi;
    int m_fps = 0;      // the file's frame rate truncated: the paused wait
    double m_rate = 0;  // the file's frame rate: the pictures' times
    std::vector<char> m_frameBuffer;
    std::vector<char> m_audioBuffer;
    std::unique_ptr<DecodeBase> m_decoder;
    int m_decoderCodec = 0;
    int m_decoderWindow = 0; // the window the decoder draws into
    std::unique_ptr<AudioPlayer> m_audio;
    std::unique_ptr<FrameBufferPool> m_audioQueue;
    int m_window = 0;
    bool m_sound = false;               // the file's sound is played
    std::vector<uint64_t> m_soundStarts; // the byte each chunk starts at, and the sound's length
    std::size_t m_soundChunk = 0;       // the chunk of the next byte fed
    uint64_t m_soundNext = 0;           // the next byte fed
    uint64_t m_soundEnd = 0;            // the byte that plays after the last picture

    std::atomic<int> m_frameCount{0};
    std::atomic<int> m_position{0};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_paused{false};
    std::atomic<uint64_t> m_pausedRounds{0};

    std::mutex m_paceMutex;
    std::condition_variable m_paceCv;
    bool m_stop = false;  // guarded by m_paceMutex
    bool m_nudge = false; // guarded by m_paceMutex: a seek or pause change ends the current wait
    uint64_t m_seeks = 0; // guarded by m_paceMutex: seeks so far
    bool m_ended = false; // guarded by m_paceMutex: the thread ended at the end of the file
    platform::Thread m_thread;
};
