// What the link reader fuzzers share: one NetProParse, its link fed from the input as the device's
// byte stream, read until the link goes down and then twice more. Byte 0 of an input caps how many
// bytes one link read delivers (0: no cap), so that messages also arrive in pieces; the rest is the
// stream of the one channel read, after which the link reads as broken. The loss of the link must
// be reported only once. One reader serves every input, reconnected each time, as a device session
// keeps its reader (and its grown buffers) across reconnects.
#pragma once

#include "NetProParse.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace linkfuzz {

inline void check(bool condition)
{
    if (!condition)
        std::abort();
}

inline constexpr int kMaxReads = 4096;

struct Input {
    const uint8_t* stream = nullptr;
    size_t size = 0;
    size_t at = 0;
    size_t step = SIZE_MAX;
    bool down = false; // the reads have seen the link go down
    int lossReports = 0;
};

// The input being read; a callback that runs once the link is down counts a loss report here.
inline Input g_input;

// Touches every byte handed over, so that a stale or short buffer shows.
inline void touch(const std::vector<char>& bytes, unsigned length)
{
    volatile char sink = 0;
    for (unsigned i = 0; i < length; ++i)
        sink = sink ^ bytes[i];
}

// The link's byte source: the input in pieces of at most the step, then a broken link.
inline int readBytes(char* buffer, int& length)
{
    const size_t n = std::min({static_cast<size_t>(length), g_input.step, g_input.size - g_input.at});
    if (n == 0) {
        length = 0;
        return -12; // the device went away
    }
    std::memcpy(buffer, g_input.stream + g_input.at, n);
    g_input.at += n;
    length = static_cast<int>(n);
    return 0;
}

// Called by a fuzzer's callback for each delivery: one made once the link is down is a loss report.
inline void countLossReport()
{
    if (g_input.down)
        ++g_input.lossReports;
}

// The fuzzer's one reader, made on the first call: its callbacks are the fuzzer's, its bytes come
// from the input, and every read of it must be of `channel` and ask for 1 to maxLength bytes.
inline NetProParse& reader(AVDataCallback onFrame, IODataCallback onMessage, int channel, int maxLength = INT_MAX)
{
    static NetProParse* parse = [&] {
        auto* p = new NetProParse("FUZZDEV", std::move(onFrame), std::move(onMessage));
        p->link()->setByteSource([channel, maxLength](int readChannel, char* buffer, int& length) {
            check(readChannel == channel);
            check(length > 0 && length <= maxLength);
            return readBytes(buffer, length);
        });
        return p;
    }();
    return *parse;
}

// Runs one input through the reader; readOnce() is one read of the fuzzer's channel.
template <class ReadOnce>
void run(NetProParse& parse, const uint8_t* data, size_t size, ReadOnce readOnce)
{
    g_input = Input{};
    g_input.step = size > 0 && data[0] != 0 ? data[0] : SIZE_MAX;
    g_input.stream = size > 0 ? data + 1 : data;
    g_input.size = size > 0 ? size - 1 : 0;

    parse.link()->setHandle(0);
    for (int i = 0; i < kMaxReads && parse.LinkUp(); ++i)
        readOnce();
    g_input.down = !parse.LinkUp();
    for (int i = 0; i < 2; ++i)
        readOnce();
    check(g_input.lossReports <= 1);
    parse.CloseLink();
}

} // namespace linkfuzz
