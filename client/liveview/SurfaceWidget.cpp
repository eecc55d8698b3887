#include "SurfaceWidget.h"

#include "RepaintPacer.h"
#include "SurfaceWidgetGeometry.h"
#include "SurfaceWidgetPixels.h"
#include "SurfaceWidgetSink.h"
#include "VideoSurface.h"

#include <QPainter>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

using surface::Clock;
using surface::Frame;

namespace {

std::atomic<int> g_nextHandle{0x5000};

} // namespace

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
    surface::pictureToRgb32(picture, pixels);
    return QImage(reinterpret_cast<const uchar*>(pixels.data()), frame.width, frame.height, frame.width * 4,
                  QImage::Format_RGB32)
        .copy();
}

int SurfaceWidget::currentRotation() const
{
    const Frame& frame = m_sink->m_front;
    return frame.valid ? surface::quarterTurns(frame.rotation) * 90 : 0;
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

void SurfaceWidget::dropOverlay(int slot)
{
    m_sink->dropOverlay(slot);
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

    const QRect source = surface::viewedPart(frame.view, frame.width, frame.height);
    const int turns = surface::quarterTurns(frame.rotation);
    painter.save();
    // The true centre: QRect::center() lies half a pixel short of it on an even side, which
    // would show the picture a pixel up and to the left there.
    painter.translate(QRectF(area).center());
    painter.rotate(90.0 * turns);
    const QSize turned = surface::unturnedSize(area.size(), turns);
    painter.drawImage(QRectF(-turned.width() / 2.0, -turned.height() / 2.0, turned.width(), turned.height()), frame.shown,
                      frame.shownSource);
    painter.restore();

    for (const platform::SurfaceOverlay& overlay : frame.overlays) {
        const QImage picture = overlayImage(overlay);
        if (picture.isNull())
            continue;
        painter.drawImage(surface::overlayBox(overlay, area, source), picture);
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
