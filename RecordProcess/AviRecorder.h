// One local recording of a live stream: an AVI file with one video stream, labelled with the
// stream's own codec ("H264", "HEVC" or "MJPG"), and one A-law track. Nothing is written before the
// first access unit that carries the stream's parameter sets (three- or four-byte start codes
// alike), or the first JPEG picture of a Motion JPEG stream, so a recording starts at a key frame.
//
// The frame rate in the file is the stream's own: measured from the pictures' time stamps
// (microseconds) over the first second of the recording (the middle gap between pictures, so a
// late picture does not skew it), or over what there is when the recording is shorter; the rate
// given to Open stands only until then.
//
// The sound keeps step with the pictures: sound that comes while the recording runs is put where
// its picture is. When it lags the pictures by more than the network's usual jitter (listening
// begun during the recording, stopped and begun again, frames that did not come), A-law silence
// in whole chunks of the camera's size fills the track up to the pictures' time before the new
// sound. A recording without sound gets no track data at all; each file of a split counts anew.
//
// A recording ends by itself, with a failure the caller can read through Failure(), when a write
// fails (the disk is full: the file is finished as far as it goes, under its own name, and plays;
// when even its index finds no room, the final header still counts its frames and the reader
// finds them without the index), when no key frame has come within the start bound (the empty
// file is removed), or when its owner ends a recording to which no picture has come for long
// (EndIfStalled; what was recorded is finished as at a stop).
//
// Thread use: Open and Close on the application's thread, the writes on stream-pool workers; one
// mutex guards the file and the started flag, so a Close never races a write.
#pragma once

#include "AviFile.h"
#include "FrameSink.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class AviRecorder final : public FrameSink {
public:
    // Why a recording ended by itself (Failure()); 0 while none did.
    static constexpr int kWriteFailed = -1; // the file could not be written further (disk full)
    static constexpr int kNoKeyFrame = -2;  // nothing could be recorded; no file is left
    static constexpr int kStalled = -3;     // no picture came for the stall time (EndIfStalled)
    // Time of stream without a key frame after which a recording gives up.
    static constexpr int64_t kDefaultStartBoundUs = 10'000'000;
    // How far the sound may lag the pictures before silence fills the gap: more than the jitter
    // between a camera's sound and pictures, less than a lag a viewer notices for long.
    static constexpr uint64_t kAudioLagBoundUs = 300'000;

    AviRecorder() = default;
    ~AviRecorder() override;
    AviRecorder(const AviRecorder&) = delete;
    AviRecorder& operator=(const AviRecorder&) = delete;

    // Closes a file still open, then opens `path` with the video stream (width x height, `fps`
    // until the stream's rate is measured, `codec` 0 H.264, 1 H.265 or 2 Motion JPEG until the
    // stream's own frames say otherwise) and the A-law track. 0 on success, -1 when the file cannot be made.
    int Open(const std::string& path, int width, int height, int fps, int codec = 0);
    // The next file of a recording that has started, without a gap: `path` is made now (-1 when
    // it cannot be, and the current file goes on), the current file keeps every access unit up to
    // the next one that starts the stream, and that one begins `path` (the audio follows it).
    // Without a started recording, the same as Open.
    int OpenNext(const std::string& path, int width, int height, int fps, int codec = 0);
    // Finishes the file (index and final header). 0, or -1 when that failed; 0 when none is open.
    // A next file that has not begun yet is removed.
    int Close();

    // A video access unit of the live stream with its time stamp in microseconds. Written once
    // the recording has started (the access unit with the parameter sets starts it). Returns 0
    // when written or skipped, -1 when this call ended the recording (Failure() says why).
    int WriteVideo(const char* data, std::size_t length, uint64_t pts = 0) override;
    // A 320-byte A-law frame; written only once started, after the silence that brings the track
    // up to the pictures when it lags them. -1 when this call ended the recording.
    int WriteAudio(const char* data, std::size_t length) override;

    bool IsOpen();
    bool IsStarted();
    std::string Path();
    // kWriteFailed, kNoKeyFrame or kStalled when the last recording ended by itself, else 0.
    int Failure();
    // Ends the open recording with kStalled when no picture has come to it for `bound` (since it
    // was opened, or since the last ExcuseStall): what was recorded is finished as by Close (a
    // recording that never started leaves no file). True when it ended it here. It may wait on
    // the file; a caller that must not wait asks ClaimStalledEnd first and ends it elsewhere.
    bool EndIfStalled(std::chrono::milliseconds bound);
    // Never waits: true once for an open recording that has had no picture for `bound`, until the
    // EndIfStalled that follows has run; false while a frame is being written or the file is
    // being closed (a write that does not return holds only this recording).
    bool ClaimStalledEnd(std::chrono::milliseconds bound);
    // The time without pictures counts from now (the owner knows why none can come: the device
    // is not connected). Never waits: a recording busy writing a frame is left as it is.
    void ExcuseStall();
    // The frame rate written to the file (measured once a second of pictures has come).
    double FrameRate();
    // How much stream (by the pictures' time stamps) may pass without a key frame.
    void SetStartBound(std::chrono::microseconds bound);

private:
    // The next file waiting for its first key frame (OpenNext), made with its settings.
    struct NextFile {
        std::unique_ptr<AviFile> file;
        std::string path;
        int width = 0;
        int height = 0;
        int fps = 0;
        int codec = 0;
    };
    // Makes path as an empty recording of these settings; null when it cannot be made.
    static std::unique_ptr<AviFile> makeFile(const std::string& path, int width, int height, int fps, int codec);
    // Resets every field of the recording for a new file at path (the file itself is not touched).
    void resetLocked(const std::string& path, int width, int height, int fps, int codec);
    // Removes the next file that has not begun.
    void dropNextLocked();
    int failLocked();
    void measureRateLocked(uint64_t pts, bool final);
    // Where the pictures written to the file so far end, in microseconds of the file.
    uint64_t videoTimeLocked() const;

    std::atomic<bool> m_endClaimed{false}; // ClaimStalledEnd said yes; EndIfStalled not yet run
    std::mutex m_mutex;
    std::unique_ptr<AviFile> m_file; // guarded by m_mutex, like every field below
    bool m_started = false;
    std::string m_path;
    int m_failure = 0;
    int m_width = 0;
    int m_height = 0;
    int m_codec = 0;
    double m_fps = 0;
    int64_t m_startBoundUs = kDefaultStartBoundUs;
    // Before the start: the first picture's time and how many came.
    bool m_waiting = false;
    uint64_t m_waitFirstPts = 0;
    uint64_t m_waitFrames = 0;
    std::chrono::steady_clock::time_point m_waitFirstArrival;
    // After the start: the rate measurement over the first second.
    bool m_rateFixed = false;
    bool m_rateMeasured = false; // the fixed rate is the stream's own, not the one Open was given
    uint64_t m_firstPts = 0;
    uint64_t m_lastPts = 0;
    uint64_t m_ratedFrames = 0;
    std::vector<uint64_t> m_gaps; // microseconds between the pictures measured so far
    // What the file holds: pictures and bytes of sound.
    uint64_t m_videoFrames = 0;
    uint64_t m_audioBytes = 0;
    NextFile m_next;
    std::chrono::steady_clock::time_point m_firstArrival;
    std::chrono::steady_clock::time_point m_lastArrival;
    // When the last picture came (written, or waited through before the start), or the file was
    // opened: what the stall end measures from.
    std::chrono::steady_clock::time_point m_lastPicture;
};
