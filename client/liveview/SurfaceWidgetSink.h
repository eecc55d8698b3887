// The registered surface behind a SurfaceWidget: a latest-value slot. Decoder threads present
// pictures (and rows of a picture ahead of it); each is converted on arrival into the back frame,
// which then becomes the pending one, and one repaint is asked through the RepaintPacer however
// many pictures come before it runs. The GUI thread takes the pending frame as the front one to
// paint.
#pragma once

#include "SurfaceWidget.h"
#include "SurfaceWidgetScaler.h"
#include "VideoSurface.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace surface {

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

} // namespace surface

// It outlives the widget when the SDK still holds it; after the widget is gone it takes pictures
// and drops them.
class SurfaceWidget::Sink : public platform::VideoSurface, public std::enable_shared_from_this<Sink> {
public:
    explicit Sink(SurfaceWidget* widget) : m_widget(widget) {}

    bool acceptsYuv() const override { return true; }

    // Any thread.
    void present(const platform::SurfacePicture& picture) override;
    // Scales the rows that are final into the back frame while the rest of the picture is still
    // being decoded: they are then still in this core's caches.
    bool presentRows(const platform::SurfacePicture& picture, int top, int count) override;

    // GUI thread, in a pass of the pacer: asks the widget, if it is still there, for a paint.
    void repaint();
    // GUI thread: takes the newest picture if one came since the last paint.
    bool takeFresh();
    void detach();
    void clear();
    void dropOverlay(int slot);
    uint64_t presented() const;
    uint64_t painted() const;
    // GUI thread: the size the surface shows pictures at, in device pixels.
    void setTarget(QSize size);

    // Only the GUI thread reads and swaps the front frame.
    surface::Frame m_front;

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

    // The pane's size now, as set by the GUI thread.
    QSize targetSize() const;

    mutable std::mutex m_mutex;
    std::mutex m_writeMutex;
    surface::ScaleScratch m_scratch; // guarded by m_writeMutex
    RowsAhead m_rows;                // guarded by m_writeMutex
    std::atomic<int> m_targetWidth{0};
    std::atomic<int> m_targetHeight{0};
    SurfaceWidget* m_widget;
    surface::Frame m_back;
    surface::Frame m_pending;
    bool m_fresh = false;
    bool m_repaintQueued = false;
    uint64_t m_presented = 0;
    uint64_t m_painted = 0;
};
