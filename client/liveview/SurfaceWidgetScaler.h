// The drawing surface's scaler: the viewed part of a decoder picture scaled down to the size a
// pane shows it at, each output pixel taken from the picture pixel under its centre (as the
// painter draws a picture without smoothing), converted to 32-bit RGB as SurfaceWidgetPixels does
// and reading only the pixels it shows. Pure functions on buffers; a ScaleScratch is used by one
// thread at a time.
#pragma once

#include "VideoSurface.h"

#include <QRect>
#include <QSize>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace surface {

// Rows of 32-bit RGB words: row y starts at pixels + y * stride.
struct Rgb32Rows {
    uint32_t* pixels = nullptr;
    size_t stride = 0;
    int width = 0;
    int height = 0;
};

// Sixteen samples of a row picked in one go: the bytes at base + control[i], all of which lie in
// the 128 bytes from base. The two 64-byte loads read only the row's own bytes (maskLow,
// maskHigh), so a block at the end of the picture's last row reads nothing past it.
struct PickBlock {
    size_t base = 0;
    uint64_t maskLow = 0;
    uint64_t maskHigh = 0;
    alignas(64) uint8_t control[64] = {};
};

// What the scaler works in, kept from picture to picture so that a stream of pictures
// allocates nothing and works out its columns once.
struct ScaleScratch {
    // What the columns and picks below were worked out for.
    platform::PictureFormat format = platform::PictureFormat::Bgr24;
    int pictureWidth = 0;
    int pictureHeight = 0;
    QRect source;
    QSize size;
    bool planned = false;
    bool byBlocks = false;
    std::vector<size_t> columns;
    std::vector<size_t> chromaColumns;
    std::vector<uint8_t> lumaSamples;
    std::vector<uint8_t> uSamples;
    std::vector<uint8_t> vSamples;
    std::vector<PickBlock> lumaPicks;
    std::vector<PickBlock> chromaPicks;
};

// The picture index under the centre of output index i, of `count` outputs showing `length`
// picture pixels from `start`.
inline size_t sourceIndexOf(int start, int length, int i, int count)
{
    const int64_t under = (int64_t(2 * i + 1) * length) / (2 * int64_t(count));
    return size_t(start + (under < length - 1 ? under : int64_t(length) - 1));
}

// The picture row under the centre of output row y, of `rows` output rows showing `source`.
inline size_t sourceRowOf(const QRect& source, int y, int rows)
{
    return sourceIndexOf(source.y(), source.height(), y, rows);
}

// The blocks that pick the samples at `at` (count of them, ascending) from a row of rowBytes
// bytes, one block per whole 16; false when a block's samples spread over more than 128 bytes
// (a picture scaled down more than eight times), which the blocks cannot pick.
bool planPicks(const size_t* at, size_t count, size_t rowBytes, std::vector<PickBlock>& plan);

// Whether the processor picks by blocks (AVX-512 VBMI).
bool canPickByBlocks();

// Output rows [from, to) of the `source` part of a picture (inside it, not empty) scaled to
// out's size.
void scaledRowsToRgb32(const platform::SurfacePicture& picture, const QRect& source, const Rgb32Rows& out,
                       ScaleScratch& scratch, int from, int to);

// All of out's rows.
void scaledToRgb32(const platform::SurfacePicture& picture, const QRect& source, const Rgb32Rows& out,
                   ScaleScratch& scratch);

} // namespace surface
