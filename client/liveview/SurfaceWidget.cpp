#include "SurfaceWidget.h"

#include "RepaintPacer.h"
#include "VideoSurface.h"

#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

std::atomic<int> g_nextHandle{0x5000};

using Clock = std::chrono::steady_clock;

// One picture with what the displayer asked for it. The picture's own bytes are kept as they came
// (for currentPicture()): held through the displayer's owner of them when it gives one, else
// copied; what the pane shows is `shown`, made on arrival: the viewed part already
// scaled to the size the pane shows it at when that is not larger than the part, so a paint only
// copies it, else the whole picture at its own size for the painter to enlarge. Both are Qt's
// 32-bit RGB (0xffRRGGBB words), the format QPainter draws from directly.
struct Frame {
    std::shared_ptr<const void> kept;
    std::vector<uint8_t> copied;
    const uint8_t* raw = nullptr;
    platform::PictureFormat format = platform::PictureFormat::Bgr24;
    int width = 0;
    int height = 0;
    // The whole picture converted, when it is shown enlarged; `shown` then wraps it.
    std::vector<uint32_t> wholePixels;
    QImage shown;
    // The part of `shown` to stretch over the surface.
    QRect shownSource;
    platform::PictureRect view;
    int rotation = 0;
    std::vector<platform::SurfaceOverlay> overlays;
    QString label;
    Clock::time_point arrived;
    bool valid = false;
};

uint32_t rgb32(int r, int g, int b)
{
    return 0xff000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

void bgrToRgb32Plain(const uint8_t* bgr, uint32_t* out, size_t count)
{
    for (size_t i = 0; i < count; ++i, bgr += 3)
        out[i] = rgb32(bgr[2], bgr[1], bgr[0]);
}

#if defined(__x86_64__) || defined(__i386__)
// Four pixels per shuffle. Each load takes 16 bytes for 12, so the last pixels (whose load would
// run past the picture) go the plain way.
__attribute__((target("ssse3"))) void bgrToRgb32Ssse3(const uint8_t* bgr, uint32_t* out, size_t count)
{
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xff000000u));
    size_t i = 0;
    for (; i + 6 <= count; i += 4) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 3 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(_mm_shuffle_epi8(in, spread), alpha));
    }
    bgrToRgb32Plain(bgr + 3 * i, out + i, count - i);
}
#endif

void bgrToRgb32(const uint8_t* bgr, uint32_t* out, size_t count)
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3) {
        bgrToRgb32Ssse3(bgr, out, count);
        return;
    }
#endif
    bgrToRgb32Plain(bgr, out, count);
}

uint8_t clampByte(int value)
{
    return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

void yuvToRgb32Plain(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t* out, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const int d = u[i] - 128;
        const int e = v[i] - 128;
        const int c = 298 * (y[i] - 16);
        out[i] = rgb32(clampByte((c + 409 * e + 128) >> 8), clampByte((c - 100 * d - 208 * e + 128) >> 8),
                       clampByte((c + 516 * d + 128) >> 8));
    }
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) inline __m256i loadEightBytes(const uint8_t* p)
{
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// (sum + 128) >> 8, clamped to 0..255.
__attribute__((target("avx2"))) inline __m256i channelByte(__m256i sum)
{
    const __m256i shifted = _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(128)), 8);
    return _mm256_min_epi32(_mm256_max_epi32(shifted, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

// Eight pixels at a time in 32-bit lanes: the same sums and clamps as the plain loop, bit for bit.
__attribute__((target("avx2"))) void yuvToRgb32Avx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t* out,
                                                    size_t count)
{
    const __m256i k16 = _mm256_set1_epi32(16);
    const __m256i k128 = _mm256_set1_epi32(128);
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xff000000u));
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i c = _mm256_mullo_epi32(_mm256_sub_epi32(loadEightBytes(y + i), k16), _mm256_set1_epi32(298));
        const __m256i d = _mm256_sub_epi32(loadEightBytes(u + i), k128);
        const __m256i e = _mm256_sub_epi32(loadEightBytes(v + i), k128);
        const __m256i r = channelByte(_mm256_add_epi32(c, _mm256_mullo_epi32(e, _mm256_set1_epi32(409))));
        const __m256i g = channelByte(_mm256_sub_epi32(
            c, _mm256_add_epi32(_mm256_mullo_epi32(d, _mm256_set1_epi32(100)), _mm256_mullo_epi32(e, _mm256_set1_epi32(208)))));
        const __m256i b = channelByte(_mm256_add_epi32(c, _mm256_mullo_epi32(d, _mm256_set1_epi32(516))));
        const __m256i pixel =
            _mm256_or_si256(_mm256_or_si256(alpha, _mm256_slli_epi32(r, 16)), _mm256_or_si256(_mm256_slli_epi32(g, 8), b));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), pixel);
    }
    yuvToRgb32Plain(y + i, u + i, v + i, out + i, count - i);
}
#endif

// Pixels whose luma and chroma samples lie side by side in three rows, to 32-bit RGB by the
// BT.601 (limited range) sums of platform::PictureToBgr.
void yuvToRgb32(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t* out, size_t count)
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        yuvToRgb32Avx2(y, u, v, out, count);
        return;
    }
#endif
    yuvToRgb32Plain(y, u, v, out, count);
}

// The picture as 32-bit RGB; planar and NV12 pictures by the same BT.601 (limited range) sums as
// platform::PictureToBgr, pixel for pixel.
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
        const size_t cy = std::min(y / 2, ch ? ch - 1 : 0);
        const uint8_t* lumaRow = luma + y * w;
        const uint8_t* uRow = planar ? chroma + cy * cw : chroma + cy * 2 * cw;
        const uint8_t* vRow = planar ? chroma + cw * ch + cy * cw : chroma + cy * 2 * cw + 1;
        const size_t step = planar ? 1 : 2;
        uint32_t* outRow = out.data() + y * w;
        for (size_t x = 0; x < w; ++x) {
            const size_t cx = std::min(x / 2, cw ? cw - 1 : 0);
            const int d = (cw && ch) ? uRow[cx * step] - 128 : 0;
            const int e = (cw && ch) ? vRow[cx * step] - 128 : 0;
            const int c = 298 * (lumaRow[x] - 16);
            outRow[x] = rgb32(clampByte((c + 409 * e + 128) >> 8), clampByte((c - 100 * d - 208 * e + 128) >> 8),
                              clampByte((c + 516 * d + 128) >> 8));
        }
    }
}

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
        const int c = 298 * (picture.pixels[y * w + x] - 16);
        return rgb32(clampByte((c + 409 * e + 128) >> 8), clampByte((c - 100 * d - 208 * e + 128) >> 8),
                     clampByte((c + 516 * d + 128) >> 8));
    }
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

bool canPickByBlocks()
{
    static const bool vbmi = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
    return vbmi;
}
#else
void pickRowVbmi(const uint8_t*, const PickBlock*, size_t, uint8_t*) {}
bool canPickByBlocks() { return false; }
#endif

// What scaledToRgb32 works in, kept from picture to picture so that a stream of pictures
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

// The picture row under the centre of output row y, of `rows` output rows showing `source`.
size_t sourceRowOf(const QRect& source, int y, int rows)
{
    return size_t(source.y() + std::min<int64_t>(source.height() - 1, (int64_t(2 * y + 1) * source.height()) / (2 * rows)));
}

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
        columns[size_t(x)] = size_t(source.x() + std::min<int64_t>(source.width() - 1, (int64_t(2 * x + 1) * source.width()) / (2 * ow)));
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

// Output rows [from, to) of the `source` part of a picture scaled to `out`'s size, each output
// pixel taken from the picture pixel under its centre (as the painter draws a picture without
// smoothing), reading only those.
void scaledRowsToRgb32(const platform::SurfacePicture& picture, const QRect& source, QImage& out, ScaleScratch& scratch,
                       int from, int to)
{
    const int ow = out.width();
    const int oh = out.height();
    planScale(picture, source, out.size(), scratch);
    const size_t* const lumaAt = scratch.columns.data();
    const size_t w = size_t(picture.width);
    const size_t cw = w / 2;
    const size_t ch = size_t(picture.height) / 2;
    if (picture.format == platform::PictureFormat::Bgr24 || !cw || !ch) {
        const PixelReader reader(picture);
        for (int y = from; y < to; ++y) {
            const size_t sy = sourceRowOf(source, y, oh);
            auto* row = reinterpret_cast<uint32_t*>(out.scanLine(y));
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
        yuvToRgb32(lumaOut, uOut, vOut, reinterpret_cast<uint32_t*>(out.scanLine(y)), size_t(ow));
    }
}

void scaledToRgb32(const platform::SurfacePicture& picture, const QRect& source, QImage& out, ScaleScratch& scratch)
{
    scaledRowsToRgb32(picture, source, out, scratch, 0, out.height());
}

} // namespace

// The registered surface. It outlives the widget when the SDK still holds it; after the widget
// is gone it takes pictures and drops them.
class SurfaceWidget::Sink : public platform::VideoSurface, public std::enable_shared_from_this<Sink> {
public:
    explicit Sink(SurfaceWidget* widget) : m_widget(widget) {}

    bool acceptsYuv() const override { return true; }

    void present(const platform::SurfacePicture& picture) override
    {
        const size_t bytes = platform::PictureBytes(picture.format, picture.width, picture.height);
        if (bytes == 0 || !picture.pixels)
            return;
        // Several displayers may present to one surface at once; one writes the back frame at a time.
        std::lock_guard<std::mutex> writing(m_writeMutex);
        Frame& back = m_back;
        if (picture.keep) {
            back.kept = picture.keep;
            back.raw = picture.pixels;
        } else {
            back.kept.reset();
            back.copied.assign(picture.pixels, picture.pixels + bytes);
            back.raw = back.copied.data();
        }
        back.format = picture.format;
        back.width = picture.width;
        back.height = picture.height;

        const QRect whole(0, 0, picture.width, picture.height);
        QRect source;
        QSize target;
        // Rows given ahead count only for this very picture, shown the same way, and only once.
        const bool rowsDone = picture.rowsGivenAhead && m_rows.active && m_rows.matches(picture) &&
                              m_rows.shownRows == m_rows.target.height();
        m_rows.active = false;
        if (scaledShape(picture, source, target)) {
            const bool fits = back.shown.size() == target && back.shown.format() == QImage::Format_RGB32;
            // The rows scaled ahead are this picture at the pane's size now: nothing left to do.
            if (!rowsDone || target != m_rows.target || !fits) {
                if (!fits)
                    back.shown = QImage(target, QImage::Format_RGB32);
                scaledToRgb32(picture, source, back.shown, m_scratch);
            }
            back.shownSource = back.shown.rect();
        } else {
            const uint32_t* before = back.wholePixels.data();
            pictureToRgb32(picture, back.wholePixels);
            if (back.wholePixels.data() != before || back.shown.constBits() != reinterpret_cast<const uchar*>(before) ||
                back.shown.size() != whole.size())
                back.shown = QImage(reinterpret_cast<const uchar*>(back.wholePixels.data()), picture.width, picture.height,
                                    picture.width * 4, QImage::Format_RGB32);
            back.shownSource = source;
        }
        back.view = picture.view;
        back.rotation = picture.rotation;
        back.overlays = picture.overlays;
        back.label = QString::fromStdString(picture.label);
        back.arrived = Clock::now();
        back.valid = true;

        std::lock_guard<std::mutex> lock(m_mutex);
        std::swap(m_back, m_pending);
        m_fresh = true;
        ++m_presented;
        if (m_widget && !m_repaintQueued) {
            m_repaintQueued = true;
            RepaintPacer::instance().request([sink = weak_from_this()] {
                if (const auto self = sink.lock())
                    self->repaint();
            });
        }
    }

    // Scales the rows that are final into the back frame while the rest of the picture is still
    // being decoded: they are then still in this core's caches.
    bool presentRows(const platform::SurfacePicture& picture, int top, int count) override
    {
        if (picture.format != platform::PictureFormat::Yuv420p || !picture.pixels || top < 0 || count <= 0 ||
            picture.width <= 0 || picture.height <= 0)
            return false;
        std::lock_guard<std::mutex> writing(m_writeMutex);
        if (top == 0) {
            m_rows = RowsAhead{};
            QRect source;
            QSize target;
            if (!scaledShape(picture, source, target))
                return false;
            m_rows.active = true;
            m_rows.pixels = picture.pixels;
            m_rows.width = picture.width;
            m_rows.height = picture.height;
            m_rows.view = picture.view;
            m_rows.rotation = picture.rotation;
            m_rows.source = source;
            m_rows.target = target;
            if (m_back.shown.size() != target || m_back.shown.format() != QImage::Format_RGB32)
                m_back.shown = QImage(target, QImage::Format_RGB32);
        } else if (!m_rows.active || !m_rows.matches(picture) || top != m_rows.finalRows) {
            m_rows.active = false;
            return false;
        }
        m_rows.finalRows = int(std::min<int64_t>(int64_t(top) + count, picture.height));
        // An output row is ready once its picture row and that row's chroma row are final.
        const int oh = m_rows.target.height();
        const size_t finalRows = size_t(m_rows.finalRows);
        const size_t lastChroma = size_t(picture.height / 2 - 1);
        int ready = m_rows.shownRows;
        while (ready < oh) {
            const size_t sy = sourceRowOf(m_rows.source, ready, oh);
            if (sy >= finalRows || std::min(sy / 2, lastChroma) >= finalRows / 2)
                break;
            ++ready;
        }
        if (ready > m_rows.shownRows) {
            scaledRowsToRgb32(picture, m_rows.source, m_back.shown, m_scratch, m_rows.shownRows, ready);
            m_rows.shownRows = ready;
        }
        return true;
    }

    // GUI thread, in a pass of the pacer: asks the widget, if it is still there, for a paint.
    void repaint()
    {
        SurfaceWidget* widget;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            widget = m_widget;
        }
        // The widget is destroyed only on this thread, so it stays valid while this runs.
        if (widget)
            widget->updateShownPart();
    }

    // GUI thread: takes the newest picture if one came since the last paint.
    bool takeFresh()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_repaintQueued = false;
        if (!m_fresh)
            return false;
        std::swap(m_front, m_pending);
        m_fresh = false;
        ++m_painted;
        return true;
    }

    void detach()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_widget = nullptr;
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.valid = false;
        m_pending.kept.reset();
        m_fresh = false;
        m_front.valid = false;
        m_front.kept.reset();
    }

    uint64_t presented() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_presented;
    }
    uint64_t painted() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_painted;
    }

    // GUI thread: the size the surface shows pictures at, in device pixels.
    void setTarget(QSize size)
    {
        m_targetWidth.store(size.width(), std::memory_order_relaxed);
        m_targetHeight.store(size.height(), std::memory_order_relaxed);
    }

    // Only the GUI thread reads and swaps the front frame.
    Frame m_front;

private:
    // The picture whose rows came ahead, and how far they came.
    struct RowsAhead {
        bool active = false;
        const uint8_t* pixels = nullptr;
        int width = 0;
        int height = 0;
        platform::PictureRect view;
        int rotation = 0;
        QRect source;
        QSize target;
        int finalRows = 0; // picture rows final so far
        int shownRows = 0; // rows of the back frame's picture scaled from them
        bool matches(const platform::SurfacePicture& picture) const
        {
            return pixels == picture.pixels && width == picture.width && height == picture.height &&
                   view == picture.view && rotation == picture.rotation;
        }
    };

    // The part of the picture a pane shows and the size it scales it to, when it shows it
    // scaled down (or at its size); false when the surface is empty or larger than the part.
    bool scaledShape(const platform::SurfacePicture& picture, QRect& source, QSize& target) const
    {
        const QRect whole(0, 0, picture.width, picture.height);
        source = QRect(picture.view.x, picture.view.y, picture.view.width, picture.view.height);
        if (source.isEmpty())
            source = whole;
        source = source.intersected(whole);
        const int turns = ((picture.rotation % 360) + 360) % 360 / 90;
        target = QSize(m_targetWidth.load(std::memory_order_relaxed), m_targetHeight.load(std::memory_order_relaxed));
        if (turns % 2)
            target.transpose();
        return !source.isEmpty() && target.width() > 0 && target.height() > 0 && target.width() <= source.width() &&
               target.height() <= source.height();
    }

    mutable std::mutex m_mutex;
    std::mutex m_writeMutex;
    ScaleScratch m_scratch; // guarded by m_writeMutex
    RowsAhead m_rows;       // guarded by m_writeMutex
    std::atomic<int> m_targetWidth{0};
    std::atomic<int> m_targetHeight{0};
    SurfaceWidget* m_widget;
    Frame m_back;
    Frame m_pending;
    bool m_fresh = false;
    bool m_repaintQueued = false;
    uint64_t m_presented = 0;
    uint64_t m_painted = 0;
};

SurfaceWidget::SurfaceWidget(QWidget* parent)
    : QWidget(parent), m_sink(std::make_shared<Sink>(this)), m_handle(g_nextHandle.fetch_add(1))
{
    RepaintPacer::instance(); // made here, on the GUI thread, before any picture asks for it
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_sink->setTarget(size() * devicePixelRatio());
    platform::RegisterVideoSurface(m_handle, m_sink);
}

SurfaceWidget::~SurfaceWidget()
{
    platform::UnregisterVideoSurface(m_handle);
    m_sink->detach();
}

uint64_t SurfaceWidget::picturesPresented() const
{
    return m_sink->presented();
}

uint64_t SurfaceWidget::picturesPainted() const
{
    return m_sink->painted();
}

bool SurfaceWidget::hasPicture() const
{
    return m_sink->m_front.valid;
}

QStringList SurfaceWidget::currentOverlays() const
{
    QStringList files;
    const Frame& frame = m_sink->m_front;
    if (!frame.valid)
        return files;
    for (const platform::SurfaceOverlay& overlay : frame.overlays) {
        if (overlay.index < 0 || overlay.index > 16)
            continue;
        while (files.size() <= overlay.index)
            files << QString();
        files[overlay.index] = QString::fromStdString(overlay.path);
    }
    return files;
}

QImage SurfaceWidget::currentPicture() const
{
    const Frame& frame = m_sink->m_front;
    if (!frame.valid)
        return QImage();
    platform::SurfacePicture picture;
    picture.format = frame.format;
    picture.width = frame.width;
    picture.height = frame.height;
    picture.pixels = frame.raw;
    std::vector<uint32_t> pixels;
    pictureToRgb32(picture, pixels);
    return QImage(reinterpret_cast<const uchar*>(pixels.data()), frame.width, frame.height, frame.width * 4,
                  QImage::Format_RGB32)
        .copy();
}

int SurfaceWidget::currentRotation() const
{
    const Frame& frame = m_sink->m_front;
    return frame.valid ? ((frame.rotation % 360) + 360) % 360 / 90 * 90 : 0;
}

void SurfaceWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_sink->setTarget(size() * devicePixelRatio());
}

void SurfaceWidget::updateShownPart()
{
    // A new picture repaints only what shows of the surface. Where a widget that fills all of its
    // rectangle lies over it (a grid cell's strip of buttons overlaps its pane's bottom rows),
    // neither the rows under it nor that widget with its children is painted again for each
    // picture; Qt itself leaves such a widget out only when it counts it opaque, which a styled
    // one is not.
    QRegion shown(rect());
    for (const QWidget* level = this; level && !level->isWindow() && level->parentWidget(); level = level->parentWidget()) {
        const QWidget* parent = level->parentWidget();
        const QObjectList& siblings = parent->children();
        const QPoint toSurface = mapFrom(parent, QPoint(0, 0));
        for (qsizetype i = siblings.indexOf(const_cast<QWidget*>(level)) + 1; i > 0 && i < siblings.size(); ++i) {
            const auto* sibling = qobject_cast<const QWidget*>(siblings.at(i));
            if (!sibling || sibling->isHidden() || sibling->isWindow() || !sibling->mask().isEmpty() ||
                sibling->testAttribute(Qt::WA_TranslucentBackground))
                continue;
            const bool fills = sibling->testAttribute(Qt::WA_OpaquePaintEvent) ||
                               (sibling->autoFillBackground() && sibling->palette().brush(sibling->backgroundRole()).isOpaque());
            if (fills)
                shown -= sibling->geometry().translated(toSurface);
        }
    }
    if (shown.isEmpty())
        update();
    else
        update(shown);
}

void SurfaceWidget::clearPicture()
{
    m_sink->clear();
    update();
}

void SurfaceWidget::setBackground(const QImage& image)
{
    m_background = image;
    update();
}

void SurfaceWidget::setPaintObserver(std::function<void(std::chrono::nanoseconds)> observer)
{
    m_paintObserver = std::move(observer);
}

namespace {

// Overlay bitmaps decoded once per file content. A bitmap is found by what it holds, never by
// where it lies: a file freed and another read into the same memory is another picture.
QImage overlayImage(const platform::SurfaceOverlay& overlay)
{
    struct Decoded {
        std::shared_ptr<const std::vector<uint8_t>> bitmap;
        QImage image;
    };
    static std::mutex cacheMutex;
    static std::map<std::string, QImage> byPath;
    static std::multimap<size_t, Decoded> byContent; // by a hash of the bytes
    std::lock_guard<std::mutex> lock(cacheMutex);
    if (overlay.bitmap && !overlay.bitmap->empty()) {
        const std::vector<uint8_t>& bytes = *overlay.bitmap;
        const size_t hash = std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        const auto [from, to] = byContent.equal_range(hash);
        for (auto it = from; it != to; ++it)
            if (it->second.bitmap == overlay.bitmap || *it->second.bitmap == bytes)
                return it->second.image;
        if (byContent.size() > 64)
            byContent.clear();
        QImage image;
        image.loadFromData(bytes.data(), static_cast<int>(bytes.size()), "BMP");
        byContent.emplace(hash, Decoded{overlay.bitmap, image});
        return image;
    }
    if (overlay.path.empty())
        return QImage();
    auto it = byPath.find(overlay.path);
    if (it == byPath.end()) {
        if (byPath.size() > 64)
            byPath.clear();
        it = byPath.emplace(overlay.path, QImage(QString::fromStdString(overlay.path))).first;
    }
    return it->second;
}

} // namespace

void SurfaceWidget::paintEvent(QPaintEvent*)
{
    const bool fresh = m_sink->takeFresh();
    const Frame& frame = m_sink->m_front;
    QPainter painter(this);
    const QRect area = rect();
    if (!frame.valid || frame.shown.isNull()) {
        if (m_background.isNull())
            painter.fillRect(area, Qt::black);
        else
            painter.drawImage(area, m_background);
        return;
    }

    QRect source(frame.view.x, frame.view.y, frame.view.width, frame.view.height);
    if (source.isEmpty())
        source = QRect(0, 0, frame.width, frame.height);
    source = source.intersected(QRect(0, 0, frame.width, frame.height));
    const int turns = ((frame.rotation % 360) + 360) % 360 / 90;
    painter.save();
    // The true centre: QRect::center() lies half a pixel short of it on an even side, which
    // would show the picture a pixel up and to the left there.
    painter.translate(QRectF(area).center());
    painter.rotate(90.0 * turns);
    const QSize turned = (turns % 2) ? area.size().transposed() : area.size();
    painter.drawImage(QRectF(-turned.width() / 2.0, -turned.height() / 2.0, turned.width(), turned.height()), frame.shown,
                      frame.shownSource);
    painter.restore();

    for (const platform::SurfaceOverlay& overlay : frame.overlays) {
        const QImage picture = overlayImage(overlay);
        if (picture.isNull())
            continue;
        QRect box(area.width() - overlay.fromRight, area.height() - overlay.fromBottom, overlay.width, overlay.height);
        if (overlay.inPicture && source.width() > 0 && source.height() > 0) {
            const double sx = double(area.width()) / source.width();
            const double sy = double(area.height()) / source.height();
            box = QRect(int(area.width() - overlay.fromRight * sx), int(area.height() - overlay.fromBottom * sy),
                        int(overlay.width * sx), int(overlay.height * sy));
        }
        painter.drawImage(box, picture);
    }
    if (!frame.label.isEmpty()) {
        painter.setPen(Qt::black);
        painter.drawText(area.adjusted(7, 5, 0, 0), Qt::AlignLeft | Qt::AlignTop, frame.label);
        painter.setPen(Qt::white);
        painter.drawText(area.adjusted(6, 4, 0, 0), Qt::AlignLeft | Qt::AlignTop, frame.label);
    }
    if (fresh && m_paintObserver)
        m_paintObserver(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - frame.arrived));
    if (fresh)
        emit pictureShown();
}
