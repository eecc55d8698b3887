// Where a pane shows a picture: the part of it that is viewed, the quarter turn it is shown at,
// the size the part is scaled to and the boxes of the status pictures drawn over it. Pure
// arithmetic, callable from any thread; every place that places a picture in a pane asks here.
#pragma once

#include "VideoSurface.h"

#include <QRect>
#include <QSize>

namespace surface {

// Clockwise quarter turns (0..3) of a rotation in degrees, of any sign; a part turn counts down.
int quarterTurns(int rotation);

// The part of a width x height picture the view shows: the view cut to the picture, the whole
// picture when the view is empty. Empty when the view lies wholly outside the picture.
QRect viewedPart(const platform::PictureRect& view, int width, int height);

// A pane's size as the picture sees it before the picture is turned: transposed for an odd
// number of quarter turns.
QSize unturnedSize(QSize pane, int turns);

// The viewed part of the picture and the size it is scaled to for a pane of paneSize device
// pixels, when the pane shows the part scaled down (or at its size); false when the pane or the
// part is empty or the pane is larger than the part (the painter then enlarges the part).
bool scaledShape(const platform::SurfacePicture& picture, QSize paneSize, QRect& source, QSize& target);

// The box of a status picture in a pane of `area`, anchored at its bottom-right corner; one
// placed in picture pixels is scaled as the viewed part `part` is to the pane.
QRect overlayBox(const platform::SurfaceOverlay& overlay, const QRect& area, const QRect& part);

} // namespace surface
