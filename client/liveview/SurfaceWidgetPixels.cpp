/*
 * Converts decoder pictures into 32-bit RGB words, 0xffRRGGBB. BGR24 pixels have their bytes
 * reordered. Planar YUV 4:2:0 and NV12 pixels go through the BT.601 sums of yuvPixel. bgrToRgb32
 * and yuvToRgb32 use the SSSE3 or AVX2 variant when the processor reports it; each variant
 * converts whole groups of pixels and hands the leftover tail to the plain loop. pictureToRgb32
 * walks the picture row by row, finding each pixel's chroma sample itself.
 */
#include "SurfaceWidgetPixels.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace surface {

void bgrToRgb32Plain(const uint8_t* bgr, uint32_t* out, size_t count)
{
    for (size_t i = 0; i < count; ++i, bgr += 3)
        out[i] = rgb32(bgr[2], bgr[1], bgr[0]);
}

void yuvToRgb32Plain(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t* out, size_t count)
{
    // u and v are indexed like y, so callers must first spread the chroma to one sample per pixel.
    for (size_t i = 0; i < count; ++i)
        out[i] = yuvPixel(y[i], u[i] - 128, v[i] - 128);
}

#if defined(__x86_64__) || defined(__i386__)
bool hasSsse3()
{
    // A function-local static, so the processor is queried once, on the first call; C++ makes that
    // initialisation thread-safe.
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    return ssse3;
}

bool hasAvx2()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

// Four pixels per shuffle. Each load takes 16 bytes for 12, so the last pixels (whose load would
// run past the picture) go the plain way.
__attribute__((target("ssse3"))) void bgrToRgb32Ssse3(const uint8_t* bgr, uint32_t* out, size_t count)
{
    // The mask puts each pixel's three bytes into the low three bytes of a 32-bit lane, and -1
    // zeroes the top byte for alpha. B lands lowest, matching rgb32's layout.
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xff000000u));
    size_t i = 0;
    // The load at pixel i reads bytes 3i..3i+15, which reach the first byte of pixel i+5. For
    // count 10 the loop runs at i=0 and i=4 (reading bytes 12..27 of 30), and pixels 8 and 9 go
    // the plain way.
    for (; i + 6 <= count; i += 4) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 3 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(_mm_shuffle_epi8(in, spread), alpha));
    }
    bgrToRgb32Plain(bgr + 3 * i, out + i, count - i);
}

namespace {

__attribute__((target("avx2"))) inline __m256i loadEightBytes(const uint8_t* p)
{
    // Eight bytes, each widened to a zero-extended 32-bit lane.
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// (sum + 128) >> 8, clamped to 0..255.
__attribute__((target("avx2"))) inline __m256i channelByte(__m256i sum)
{
    // The shift is arithmetic, so negative sums stay negative and clamp to 0, as clampByte does.
    const __m256i shifted = _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(128)), 8);
    return _mm256_min_epi32(_mm256_max_epi32(shifted, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

} // namespace

// Eight pixels at a time in 32-bit lanes: the same sums and clamps as the plain loop, bit for bit.
__attribute__((target("avx2"))) void yuvToRgb32Avx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t* out,
                                                    size_t count)
{
    const __m256i k16 = _mm256_set1_epi32(16);
    const __m256i k128 = _mm256_set1_epi32(128);
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xff000000u));
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        // c = 298 * (Y - 16). The low 32 bits of each product are exact, since every sum here
        // stays far inside int range.
        const __m256i c = _mm256_mullo_epi32(_mm256_sub_epi32(loadEightBytes(y + i), k16), _mm256_set1_epi32(298));
        const __m256i d = _mm256_sub_epi32(loadEightBytes(u + i), k128);
        const __m256i e = _mm256_sub_epi32(loadEightBytes(v + i), k128);
        const __m256i r = channelByte(_mm256_add_epi32(c, _mm256_mullo_epi32(e, _mm256_set1_epi32(409))));
        const __m256i g = channelByte(_mm256_sub_epi32(
            c, _mm256_add_epi32(_mm256_mullo_epi32(d, _mm256_set1_epi32(100)), _mm256_mullo_epi32(e, _mm256_set1_epi32(208)))));
        const __m256i b = channelByte(_mm256_add_epi32(c, _mm256_mullo_epi32(d, _mm256_set1_epi32(516))));
        // Alpha, R << 16, G << 8 and B give the same word as rgb32.
        const __m256i pixel =
            _mm256_or_si256(_mm256_or_si256(alpha, _mm256_slli_epi32(r, 16)), _mm256_or_si256(_mm256_slli_epi32(g, 8), b));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), pixel);
    }
    yuvToRgb32Plain(y + i, u + i, v + i, out + i, count - i);
}
#endif

void bgrToRgb32(const uint8_t* bgr, uint32_t* out, size_t count)
{
#if defined(__x86_64__) || defined(__i386__)
    if (hasSsse3()) {
        bgrToRgb32Ssse3(bgr, out, count);
        return;
    }
#endif
    bgrToRgb32Plain(bgr, out, count);
}

void yuvToRgb32(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t* out, size_t count)
{
#if defined(__x86_64__) || defined(__i386__)
    if (hasAvx2()) {
        yuvToRgb32Avx2(y, u, v, out, count);
        return;
    }
#endif
    yuvToRgb32Plain(y, u, v, out, count);
}

// Any format other than Bgr24 is read as YUV: Yuv420p as separate U and V planes, anything else as
// interleaved UV. Either way the chroma follows the w * h luma bytes.
void pictureToRgb32(const platform::SurfacePicture& picture, std::vector<uint32_t>& out)
{
    const size_t w = static_cast<size_t>(picture.width);
    const size_t h = static_cast<size_t>(picture.height);
    out.resize(w * h);
    if (picture.format == platform::PictureFormat::Bgr24) {
        bgrToRgb32(picture.pixels, out.data(), w * h);
        return;
    }
    const bool planar = picture.format == platform::PictureFormat::Yuv420p;
    const size_t cw = w / 2;
    const size_t ch = h / 2;
    const uint8_t* luma = picture.pixels;
    const uint8_t* chroma = picture.pixels + w * h;
    for (size_t y = 0; y < h; ++y) {
        // cw and ch round down, so odd sizes clamp. For height 5, ch is 2 and row 4 gives y/2 = 2,
        // clamped to chroma row 1.
        const size_t cy = std::min(y / 2, ch ? ch - 1 : 0);
        const uint8_t* lumaRow = luma + y * w;
        // Planar U rows are cw bytes long with the V plane after cw * ch of them. NV12 rows are 2
        // * cw bytes of U,V pairs, so V sits one byte on and samples step by 2.
        const uint8_t* uRow = planar ? chroma + cy * cw : chroma + cy * 2 * cw;
        const uint8_t* vRow = planar ? chroma + cw * ch + cy * cw : chroma + cy * 2 * cw + 1;
        const size_t step = planar ? 1 : 2;
        uint32_t* outRow = out.data() + y * w;
        for (size_t x = 0; x < w; ++x) {
            const size_t cx = std::min(x / 2, cw ? cw - 1 : 0);
            // With a width or height below 2 there is no chroma, and d = e = 0 makes the pixel
            // grey from its luma alone.
            const int d = (cw && ch) ? uRow[cx * step] - 128 : 0;
            const int e = (cw && ch) ? vRow[cx * step] - 128 : 0;
            outRow[x] = yuvPixel(lumaRow[x], d, e);
        }
    }
}

} // namespace surface
