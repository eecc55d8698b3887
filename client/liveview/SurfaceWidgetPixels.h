// Pixel conversion for the drawing surface: decoder pictures (BGR24, planar YUV 4:2:0, NV12) to
// Qt's 32-bit RGB (0xffRRGGBB words, the format QPainter draws from directly). Pure functions on
// buffers, callable from any thread. Planar and NV12 pixels use the BT.601 (limited range) sums of
// platform::PictureToBgr, pixel for pixel; the SIMD variants give the plain loops' words bit for
// bit and are chosen by the processor at run time.
#pragma once

#include "VideoSurface.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace surface {

inline uint32_t rgb32(int r, int g, int b)
{
    return 0xff000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

inline uint8_t clampByte(int value)
{
    return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// One pixel from its luma sample and its chroma samples less 128 (d for U, e for V).
inline uint32_t yuvPixel(int luma, int d, int e)
{
    const int c = 298 * (luma - 16);
    return rgb32(clampByte((c + 409 * e + 128) >> 8), clampByte((c - 100 * d - 208 * e + 128) >> 8),
                 clampByte((c + 516 * d + 128) >> 8));
}

// count pixels of 3 bytes (B, G, R) to count words.
void bgrToRgb32(const uint8_t* bgr, uint32_t* out, size_t count);
void bgrToRgb32Plain(const uint8_t* bgr, uint32_t* out, size_t count);

// count pixels whose luma and chroma samples lie side by side in three rows to count words.
void yuvToRgb32(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t* out, size_t count);
void yuvToRgb32Plain(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t* out, size_t count);

#if defined(__x86_64__) || defined(__i386__)
// The SIMD variants; callable only where the processor has the extension (bgrToRgb32 and
// yuvToRgb32 check).
bool hasSsse3();
bool hasAvx2();
void bgrToRgb32Ssse3(const uint8_t* bgr, uint32_t* out, size_t count);
void yuvToRgb32Avx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t* out, size_t count);
#endif

// The whole picture (picture.pixels holding PictureBytes of it), width * height words, row by row.
void pictureToRgb32(const platform::SurfacePicture& picture, std::vector<uint32_t>& out);

// The pixel at (x, y) of a picture as 32-bit RGB, by the same sums as pictureToRgb32.
struct PixelReader {
    const platform::SurfacePicture& picture;
    size_t w;
    size_t cw;
    size_t ch;

    explicit PixelReader(const platform::SurfacePicture& p)
        : picture(p), w(size_t(p.width)), cw(size_t(p.width) / 2), ch(size_t(p.height) / 2)
    {
    }

    uint32_t at(size_t x, size_t y) const
    {
        if (picture.format == platform::PictureFormat::Bgr24) {
            const uint8_t* p = picture.pixels + (y * w + x) * 3;
            return rgb32(p[2], p[1], p[0]);
        }
        const size_t h = size_t(picture.height);
        int d = 0;
        int e = 0;
        if (cw && ch) {
            const size_t cx = std::min(x / 2, cw - 1);
            const size_t cy = std::min(y / 2, ch - 1);
            const uint8_t* chroma = picture.pixels + w * h;
            if (picture.format == platform::PictureFormat::Yuv420p) {
                d = chroma[cy * cw + cx] - 128;
                e = chroma[cw * ch + cy * cw + cx] - 128;
            } else {
                d = chroma[cy * 2 * cw + cx * 2] - 128;
                e = chroma[cy * 2 * cw + cx * 2 + 1] - 128;
            }
        }
        return yuvPixel(picture.pixels[y * w + x], d, e);
    }
};

} // namespace surface
