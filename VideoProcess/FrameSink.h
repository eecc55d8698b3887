// Where a stream channel hands its live frames besides the decoder: the local recording. The
// channel writes from stream-pool workers, one frame at a time, and lets go of a sink whose write
// fails (the sink's owner hears of it through the channel's host).
#pragma once

#include <cstddef>
#include <cstdint>

class FrameSink {
public:
    virtual ~FrameSink() = default;

    // A video access unit with its time stamp in microseconds. 0 when taken (written or
    // skipped), -1 when the sink has ended and wants nothing more.
    virtual int WriteVideo(const char* data, std::size_t length, uint64_t pts) = 0;
    // A 320-byte A-law frame. 0 when taken, -1 when the sink has ended.
    virtual int WriteAudio(const char* data, std::size_t length) = 0;
};
