/*
 * Carries decoder pictures to the widget through three frames. Under m_writeMutex, present
 * converts a picture into m_back. Under m_mutex, it then swaps m_back with m_pending, marks it
 * fresh and queues at most one repaint through RepaintPacer. presentRows scales the final rows of
 * a Yuv420p picture into m_back ahead of time, which lets present skip the scaling when they cover
 * the whole picture. On the GUI thread, repaint asks the widget to update, and takeFresh swaps the
 * pending frame into m_front. The pane size passes between threads through two atomics.
 */
#include "SurfaceWidgetSink.h"

#include "RepaintPacer.h"
#include "SurfaceWidgetGeometry.h"
#include "SurfaceWidgetPixels.h"

#include <algorithm>

using surface::Clock;
using surface::Frame;

namespace {

// out's rows as the scaler writes them.
surface::Rgb32Rows rowsOf(QImage& out)
{
    // The stride is counted in words; RGB32 lines are whole words wide.
    return surface::Rgb32Rows{reinterpret_cast<uint32_t*>(out.bits()), size_t(out.bytesPerLine() / 4), out.width(),
                              out.height()};
}

} // namespace

QSize SurfaceWidget::Sink::targetSize() const
{
    return QSize(m_targetWidth.load(std::memory_order_relaxed), m_targetHeight.load(std::memory_order_relaxed));
}

void SurfaceWidget::Sink::present(const platform::SurfacePicture& picture)
{
    const size_t bytes = platform::PictureBytes(picture.format, picture.width, picture.height);
    // An empty or pixel-less picture is dropped without touching any frame.
    if (bytes == 0 || !picture.pixels)
        return;
    // Several displayers may present to one surface at once; one writes the back frame at a time.
    std::lock_guard<std::mutex> writing(m_writeMutex);
    Frame& back = m_back;
    // The displayer's owner is shared instead of copied, and raw points into its buffer.
    if (picture.keep) {
        back.kept = picture.keep;
        back.raw = picture.pixels;
    } else {
        // Resetting releases the buffer held for an earlier picture.
        back.kept.reset();
        back.copied.assign(picture.pixels, picture.pixels + bytes);
        back.raw = back.copied.data();
    }
    back.format = picture.format;
    back.width = picture.width;
    back.height = picture.height;

    QRect source;
    QSize target;
    // Rows given ahead count only for this very picture, shown the same way, and only once.
    const bool rowsDone = picture.rowsGivenAhead && m_rows.active && m_rows.matches(picture) &&
                          m_rows.shownRows == m_rows.target.height();
    // Cleared here so that rows given ahead serve one present only.
    m_rows.active = false;
    if (surface::scaledShape(picture, targetSize(), source, target)) {
        const bool fits = back.shown.size() == target && back.shown.format() == QImage::Format_RGB32;
        // The rows scaled ahead are this picture at the pane's size now: nothing left to do.
        if (!rowsDone || target != m_rows.target || !fits) {
            if (!fits)
                back.shown = QImage(target, QImage::Format_RGB32);
            surface::scaledToRgb32(picture, source, rowsOf(back.shown), m_scratch);
        }
        back.shownSource = back.shown.rect();
    } else {
        // Here the whole picture is shown enlarged. QImage wraps wholePixels without copying, so
        // the wrapper is rebuilt only when the vector moved, the image wraps another buffer, or
        // the size changed; otherwise new words appear through the existing wrapper.
        const uint32_t* before = back.wholePixels.data();
        surface::pictureToRgb32(picture, back.wholePixels);
        if (back.wholePixels.data() != before || back.shown.constBits() != reinterpret_cast<const uchar*>(before) ||
            back.shown.size() != QSize(picture.width, picture.height))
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

    // The back frame is finished before m_mutex is taken, so the GUI thread only ever waits for a
    // swap.
    std::lock_guard<std::mutex> lock(m_mutex);
    // The old pending frame, or the front frame the GUI swapped out, becomes the back frame, and
    // its buffers are reused.
    std::swap(m_back, m_pending);
    m_fresh = true;
    ++m_presented;
    // However many presents arrive, only one repaint is queued until takeFresh clears the flag.
    if (m_widget && !m_repaintQueued) {
        m_repaintQueued = true;
        // A weak reference, so a queued request keeps no Sink alive; if it is gone, nothing
        // happens.
        RepaintPacer::instance().request([sink = weak_from_this()] {
            if (const auto self = sink.lock())
                self->repaint();
        });
    }
}

bool SurfaceWidget::Sink::presentRows(const platform::SurfacePicture& picture, int top, int count)
{
    if (picture.format != platform::PictureFormat::Yuv420p || !picture.pixels || top < 0 || count <= 0 ||
        picture.width <= 0 || picture.height <= 0)
        return false;
    std::lock_guard<std::mutex> writing(m_writeMutex);
    // Row 0 starts a new picture. If scaledShape refuses it, m_rows stays reset and inactive.
    if (top == 0) {
        m_rows = RowsAhead{};
        QRect source;
        QSize target;
        if (!surface::scaledShape(picture, targetSize(), source, target))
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
    // Summed in 64 bits so that top + count cannot overflow before the clamp to the height.
    m_rows.finalRows = int(std::min<int64_t>(int64_t(top) + count, picture.height));
    // An output row is ready once its picture row and that row's chroma row are final.
    const int oh = m_rows.target.height();
    const size_t finalRows = size_t(m_rows.finalRows);
    const size_t lastChroma = size_t(picture.height / 2 - 1);
    int ready = m_rows.shownRows;
    while (ready < oh) {
        const size_t sy = surface::sourceRowOf(m_rows.source, ready, oh);
        // For height 10 with 5 rows final, chroma rows 0 and 1 are complete. Picture row 4 needs
        // chroma row 2 and so stops the loop (2 >= 5/2).
        if (sy >= finalRows || std::min(sy / 2, lastChroma) >= finalRows / 2)
            break;
        ++ready;
    }
    if (ready > m_rows.shownRows) {
        // Only the newly ready rows are converted.
        surface::scaledRowsToRgb32(picture, m_rows.source, rowsOf(m_back.shown), m_scratch, m_rows.shownRows, ready);
        m_rows.shownRows = ready;
    }
    return true;
}

void SurfaceWidget::Sink::repaint()
{
    SurfaceWidget* widget;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only the pointer is read under m_mutex, so the widget's call runs unlocked and may call
        // takeFresh, which locks it.
        widget = m_widget;
    }
    // The widget is destroyed only on this thread, so it stays valid while this runs.
    if (widget)
        widget->updateShownPart();
}

bool SurfaceWidget::Sink::takeFresh()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Cleared even when nothing is fresh, so the next present queues a repaint again.
    m_repaintQueued = false;
    if (!m_fresh)
        return false;
    // The old front frame becomes the pending one, which the next present swaps out as its back
    // frame.
    std::swap(m_front, m_pending);
    m_fresh = false;
    ++m_painted;
    return true;
}

void SurfaceWidget::Sink::detach()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_widget = nullptr;
}

void SurfaceWidget::Sink::clear()
{
    // References are dropped so the displayer's buffers are released; m_back belongs to the
    // writers and is left alone.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending.valid = false;
    m_pending.kept.reset();
    m_fresh = false;
    m_front.valid = false;
    m_front.kept.reset();
}

void SurfaceWidget::Sink::dropOverlay(int slot)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The back frame is not touched, so a picture being written keeps its overlays.
    for (Frame* frame : {&m_front, &m_pending})
        std::erase_if(frame->overlays, [slot](const platform::SurfaceOverlay& overlay) { return overlay.index == slot; });
}

uint64_t SurfaceWidget::Sink::presented() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_presented;
}

uint64_t SurfaceWidget::Sink::painted() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_painted;
}

void SurfaceWidget::Sink::setTarget(QSize size)
{
    m_targetWidth.store(size.width(), std::memory_order_relaxed);
    m_targetHeight.store(size.height(), std::memory_order_relaxed);
}
