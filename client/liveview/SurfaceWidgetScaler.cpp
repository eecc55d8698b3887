#include "SurfaceWidgetScaler.h"

#include "SurfaceWidgetPixels.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace surface {

// The blocks that pick the samples at `at` (count of them, ascending) from a row of rowBytes
// bytes, one block per whole 16; false when a block's samples spread over more than 128 bytes
// (a picture scaled down more than eight times), which the blocks cannot pick.
bool planPicks(const size_t* at, size_t count, size_t rowBytes, std::vector<PickBlock>& plan)
{
    plan.resize(count / 16);
    for (size_t k = 0; k < plan.size(); ++k) {
        const size_t* block = at + 16 * k;
        if (block[15] - block[0] >= 128 || block[15] >= rowBytes)
            return false;
        PickBlock& pick = plan[k];
        pick.base = block[0];
        for (size_t i = 0; i < 16; ++i)
            pick.control[i] = static_cast<uint8_t>(block[i] - block[0]);
        const size_t low = std::min<size_t>(rowBytes - pick.base, 64);
        const size_t high = std::min<size_t>(rowBytes - pick.base - low, 64);
        pick.maskLow = low == 64 ? ~uint64_t{0} : (uint64_t{1} << low) - 1;
        pick.maskHigh = high == 64 ? ~uint64_t{0} : (uint64_t{1} << high) - 1;
    }
    return true;
}

namespace {

#if defined(__x86_64__)
// One byte permute per 16 samples where scalar picking takes three loads and a store per sample.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi"))) void
pickRowVbmi(const uint8_t* row, const PickBlock* plan, size_t blocks, uint8_t* out)
{
    for (size_t k = 0; k < blocks; ++k) {
        const PickBlock& pick = plan[k];
        const __m512i low = _mm512_maskz_loadu_epi8(pick.maskLow, row + pick.base);
        const __m512i high = _mm512_maskz_loadu_epi8(pick.maskHigh, row + pick.base + 64);
        const __m512i picked = _mm512_permutex2var_epi8(low, _mm512_load_si512(pick.control), high);
        _mm512_mask_storeu_epi8(out + 16 * k, 0xffff, picked);
    }
}

#else
void pickRowVbmi(const uint8_t*, const PickBlock*, size_t, uint8_t*) {}
#endif

// Works out, once per picture size, part and output size, which picture column each output
// column shows and how the rows are picked.
void planScale(const platform::SurfacePicture& picture, const QRect& source, QSize size, ScaleScratch& scratch)
{
    if (scratch.planned && scratch.format == picture.format && scratch.pictureWidth == picture.width &&
        scratch.pictureHeight == picture.height && scratch.source == source && scratch.size == size)
        return;
    scratch.planned = true;
    scratch.format = picture.format;
    scratch.pictureWidth = picture.width;
    scratch.pictureHeight = picture.height;
    scratch.source = source;
    scratch.size = size;
    const int ow = size.width();
    std::vector<size_t>& columns = scratch.columns;
    columns.resize(static_cast<size_t>(ow));
    for (int x = 0; x < ow; ++x)
        columns[size_t(x)] = sourceIndexOf(source.x(), source.width(), x, ow);
    const size_t w = size_t(picture.width);
    const size_t cw = w / 2;
    const bool planar = picture.format == platform::PictureFormat::Yuv420p;
    std::vector<size_t>& chromaColumns = scratch.chromaColumns;
    chromaColumns.resize(static_cast<size_t>(ow));
    if (cw)
        for (int x = 0; x < ow; ++x)
            chromaColumns[size_t(x)] = std::min(columns[size_t(x)] / 2, cw - 1) * (planar ? 1 : 2);
    scratch.lumaSamples.resize(static_cast<size_t>(ow));
    scratch.uSamples.resize(static_cast<size_t>(ow));
    scratch.vSamples.resize(static_cast<size_t>(ow));
    // Planar rows are picked sixteen samples at a time where the processor can; the samples
    // after the last whole sixteen, and every sample elsewhere, one at a time.
    scratch.byBlocks = planar && cw && canPickByBlocks() && planPicks(columns.data(), size_t(ow), w, scratch.lumaPicks) &&
                       planPicks(chromaColumns.data(), size_t(ow), cw, scratch.chromaPicks);
}

} // namespace

void scaledRowsToRgb32(const platform::SurfacePicture& picture, const QRect& source, const Rgb32Rows& out,
                       ScaleScratch& scratch, int from, int to)
{
    const int ow = out.width;
    const int oh = out.height;
    planScale(picture, source, QSize(ow, oh), scratch);
    const size_t* const lumaAt = scratch.columns.data();
    const size_t w = size_t(picture.width);
    const size_t cw = w / 2;
    const size_t ch = size_t(picture.height) / 2;
    if (picture.format == platform::PictureFormat::Bgr24 || !cw || !ch) {
        const PixelReader reader(picture);
        for (int y = from; y < to; ++y) {
            const size_t sy = sourceRowOf(source, y, oh);
            uint32_t* row = out.pixels + size_t(y) * out.stride;
            for (int x = 0; x < ow; ++x)
                row[x] = reader.at(lumaAt[x], sy);
        }
        return;
    }
    // Planar and NV12 by rows, with each column's chroma offset worked out once: the same pixels
    // and sums as PixelReader, which costs a branch or two per pixel and converts one at a time.
    const bool planar = picture.format == platform::PictureFormat::Yuv420p;
    const uint8_t* chroma = picture.pixels + w * size_t(picture.height);
    // Each row's samples are gathered side by side, then converted together. Plain pointers for
    // the loop: a byte stored through a vector's element may alias the vector itself, so through
    // the vectors every store would load their buffers' addresses again.
    uint8_t* const lumaOut = scratch.lumaSamples.data();
    uint8_t* const uOut = scratch.uSamples.data();
    uint8_t* const vOut = scratch.vSamples.data();
    const size_t* const chromaAt = scratch.chromaColumns.data();
    const size_t blocks = scratch.byBlocks ? scratch.lumaPicks.size() : 0;
    // A picture just decoded is mostly no longer in this core's nearest caches: the samples of the
    // row two rows on are asked for ahead, so that picking them finds them there, not in memory.
    auto fetchAhead = [&](int y) {
        const size_t sy = sourceRowOf(source, y, oh);
        const size_t cy = std::min(sy / 2, ch - 1);
        const uint8_t* lumaRow = picture.pixels + sy * w;
        const uint8_t* uRow = planar ? chroma + cy * cw : chroma + cy * 2 * cw;
        const uint8_t* vRow = planar ? chroma + cw * ch + cy * cw : nullptr;
        for (size_t at = lumaAt[0] & ~size_t{63}; at <= lumaAt[ow - 1]; at += 64)
            __builtin_prefetch(lumaRow + at);
        for (size_t at = chromaAt[0] & ~size_t{63}; at <= chromaAt[ow - 1] + 1; at += 64) {
            __builtin_prefetch(uRow + at);
            if (vRow)
                __builtin_prefetch(vRow + at);
        }
    };
    constexpr int kFetchAheadRows = 2;
    for (int y = from; y < to; ++y) {
        if (y + kFetchAheadRows < to)
            fetchAhead(y + kFetchAheadRows);
        const size_t sy = sourceRowOf(source, y, oh);
        const size_t cy = std::min(sy / 2, ch - 1);
        const uint8_t* lumaRow = picture.pixels + sy * w;
        const uint8_t* uRow = planar ? chroma + cy * cw : chroma + cy * 2 * cw;
        const uint8_t* vRow = planar ? chroma + cw * ch + cy * cw : uRow + 1;
        if (blocks) {
            pickRowVbmi(lumaRow, scratch.lumaPicks.data(), blocks, lumaOut);
            pickRowVbmi(uRow, scratch.chromaPicks.data(), blocks, uOut);
            pickRowVbmi(vRow, scratch.chromaPicks.data(), blocks, vOut);
        }
        for (size_t x = 16 * blocks; x < size_t(ow); ++x) {
            const size_t lumaX = lumaAt[x];
            const size_t chromaX = chromaAt[x];
            lumaOut[x] = lumaRow[lumaX];
            uOut[x] = uRow[chromaX];
            vOut[x] = vRow[chromaX];
        }
        yuvToRgb32(lumaOut, uOut, vOut, out.pixels + size_t(y) * out.stride, size_t(ow));
    }
}

void scaledToRgb32(const platform::SurfacePicture& picture, const QRect& source, const Rgb32Rows& out,
                   ScaleScratch& scratch)
{
    scaledRowsToRgb32(picture, source, out, scratch, 0, out.height);
}

#if defined(__x86_64__)
bool canPickByBlocks()
{
    static const bool vbmi = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
    return vbmi;
}
#else
bool canPickByBlocks()
{
    return false;
}
#endif

} // namespace surface
