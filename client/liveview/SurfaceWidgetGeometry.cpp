/*
 * Maps a picture onto a pane: rotation in quarter turns, the viewed part clipped to the picture,
 * the pane's sides swapped for odd turns, and overlay boxes placed from the bottom-right corner.
 */
#include "SurfaceWidgetGeometry.h"

namespace surface {

int quarterTurns(int rotation)
{
    // Normalises negative angles, so -90 gives (-90 + 360) % 360 / 90 = 3.
    return ((rotation % 360) + 360) % 360 / 90;
}

QRect viewedPart(const platform::PictureRect& view, int width, int height)
{
    const QRect whole(0, 0, width, height);
    QRect part(view.x, view.y, view.width, view.height);
    // An empty view means the whole picture.
    if (part.isEmpty())
        part = whole;
    return part.intersected(whole);
}

QSize unturnedSize(QSize pane, int turns)
{
    return (turns % 2) ? pane.transposed() : pane;
}

bool scaledShape(const platform::SurfacePicture& picture, QSize paneSize, QRect& source, QSize& target)
{
    source = viewedPart(picture.view, picture.width, picture.height);
    target = unturnedSize(paneSize, quarterTurns(picture.rotation));
    // True only when the target fits inside the source on both sides, so the picture is shrunk or
    // kept at its size, never enlarged.
    return !source.isEmpty() && target.width() > 0 && target.height() > 0 && target.width() <= source.width() &&
           target.height() <= source.height();
}

QRect overlayBox(const platform::SurfaceOverlay& overlay, const QRect& area, const QRect& part)
{
    if (overlay.inPicture && part.width() > 0 && part.height() > 0) {
        // Offsets given in picture pixels scale by pane over part: a part 1920 wide in a pane 960
        // wide gives sx 0.5, so fromRight 100 puts x at 910.
        const double sx = double(area.width()) / part.width();
        const double sy = double(area.height()) / part.height();
        return QRect(int(area.width() - overlay.fromRight * sx), int(area.height() - overlay.fromBottom * sy),
                     int(overlay.width * sx), int(overlay.height * sy));
    }
    return QRect(area.width() - overlay.fromRight, area.height() - overlay.fromBottom, overlay.width, overlay.height);
}

} // namespace surface
