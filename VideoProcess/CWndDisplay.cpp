/*
 * Shows decoded pictures on a registered video surface, with zoom, pan, rotation and up to three
 * small BMP overlays. Init fixes the picture size, and the layout the decoder must produce: planar
 * YUV when the surface takes it and the sizes are even, else BGR24. SetZoom and the rotation shape
 * the view rectangle. Every Display call goes through present, which builds one SurfacePicture
 * from the current view, rotation and overlays. In the BGR layout, rotation is done here into a
 * buffer the displayer owns; the planar layout hands the rotation to the surface.
 */
#include "CWndDisplay.h"

#include "BitmapFile.h"

#include <algorithm>
#include <cstring>

int CWndDisplay::Init(int window, int width, int height, int format)
{
    m_window = window;
    m_pictureWidth = width;
    m_pictureHeight = height;
    m_view = {0, 0, width, height};
    m_rotated.clear();
    // Planar 4:2:0 pictures of even sizes (all that H.264 and H.265 make) are handed on as they
    // are; the decoder converts to what the layout says.
    std::shared_ptr<platform::VideoSurface> surface = platform::FindVideoSurface(window);
    const bool planar = format == kFormatPlanar && width % 2 == 0 && height % 2 == 0;
    m_layout = (planar && surface && surface->acceptsYuv()) ? kLayoutPlanar : kLayoutBgr24;
    return 0;
}

void CWndDisplay::SetZoom(float scale, int dx, int dy)
{
    // The scale value is a command. 1 turns zoom on, 0 turns it off, a negative value pans, a
    // value below 1 resets the view to the whole picture, and a value above 1 zooms. Panning works
    // even while zoom is off; reset and zoom do not.
    if (scale == 1.0f) {
        m_zoomEnabled = true;
        return;
    }
    if (scale == 0.0f) {
        m_zoomEnabled = false;
        return;
    }
    if (scale < 0.0f) {
        // Each pan step moves at most 10 pixels across and 5 down or up. The view is then kept
        // inside the picture.
        dx = std::clamp(dx, -10, 10);
        dy = std::clamp(dy, -5, 5);
        m_view.x = std::clamp(m_view.x + dx, 0, std::max(0, m_pictureWidth - m_view.width));
        m_view.y = std::clamp(m_view.y + dy, 0, std::max(0, m_pictureHeight - m_view.height));
        return;
    }
    if (!m_zoomEnabled)
        return;
    if (scale < 1.0f) {
        m_view = {0, 0, m_pictureWidth, m_pictureHeight};
        return;
    }
    const int width = static_cast<int>(m_pictureWidth / scale);
    const int height = static_cast<int>(m_pictureHeight / scale);
    // At most five times: a view of a fifth of the picture or less is refused.
    if (width * 5 <= m_pictureWidth || height * 5 <= m_pictureHeight || width <= 0 || height <= 0)
        return;
    // Zoom about the centre of the previous view, kept inside the picture.
    const int x = m_view.x + (m_view.width - width) / 2;
    const int y = m_view.y + (m_view.height - height) / 2;
    m_view = {std::clamp(x, 0, m_pictureWidth - width), std::clamp(y, 0, m_pictureHeight - height), width, height};
}

void CWndDisplay::LoadPicture(const char* path, int, int, int, int, int index)
{
    // Only slots 0 to 2 exist. An empty or null path clears the slot, and a file over the size
    // limit reads as empty, so it is later skipped.
    if (index < 0 || index > 2)
        return;
    Overlay& slot = m_overlays[static_cast<size_t>(index)];
    slot.path = path ? path : "";
    slot.file.reset();
    if (!slot.path.empty())
        slot.file = std::make_shared<const std::vector<uint8_t>>(ReadWholeFile(slot.path, kMaxOverlayBytes));
}

int CWndDisplay::Display(const uint8_t* frame)
{
    return present(frame, false, true);
}

int CWndDisplay::DisplayShared(std::shared_ptr<const uint8_t> frame, bool rowsGivenAhead)
{
    const uint8_t* pixels = frame.get();
    // Holding the frame pointer in keep means the surface can use the pixels without a copy. Rows
    // given ahead only apply to the planar layout.
    return present(pixels, false, true, std::move(frame), rowsGivenAhead && m_layout == kLayoutPlanar);
}

bool CWndDisplay::DisplayRows(const uint8_t* frame, int top, int count)
{
    // Rows can be passed on only in the planar layout; in BGR layout it returns false.
    return m_layout == kLayoutPlanar &&
           passRows(m_window, frame, m_pictureWidth, m_pictureHeight, shownPart(false), shownRotation(false), top, count);
}

platform::PictureRect CWndDisplay::shownPart(bool whole) const
{
    return (m_zoomEnabled && !whole) ? m_view : platform::PictureRect{0, 0, m_pictureWidth, m_pictureHeight};
}

int CWndDisplay::shownRotation(bool whole) const
{
    const int rotation = whole ? 0 : m_rotation;
    // Any angle other than 90, 180 or 270 is shown unturned.
    return rotation == 90 || rotation == 180 || rotation == 270 ? rotation : 0;
}

int CWndDisplay::DisplayWithLabel(const uint8_t* frame, const char*)
{
    // Always the whole picture, unturned and without overlays. The label text is not used.
    return present(frame, true, false);
}

int CWndDisplay::present(const uint8_t* frame, bool whole, bool overlays, std::shared_ptr<const void> keep,
                         bool rowsGivenAhead)
{
    forgetRows();
    if (!frame || m_pictureWidth <= 0 || m_pictureHeight <= 0)
        return -1;
    std::shared_ptr<platform::VideoSurface> surface = platform::FindVideoSurface(m_window);
    if (!surface)
        return -1;
    const int w = m_pictureWidth;
    const int h = m_pictureHeight;
    platform::SurfacePicture picture;
    picture.width = w;
    picture.height = h;
    picture.pixels = frame;
    picture.keep = std::move(keep);
    picture.view = shownPart(whole);
    const int rotation = shownRotation(whole);
    const bool turned = rotation != 0;
    if (m_layout == kLayoutPlanar) {
        picture.format = platform::PictureFormat::Yuv420p;
        picture.rotation = rotation;
        picture.rowsGivenAhead = rowsGivenAhead;
    } else {
        picture.format = platform::PictureFormat::Bgr24;
        if (turned)
            turnBgr(picture, rotation);
    }
    if (overlays) {
        for (size_t i = 0; i < m_overlays.size(); ++i) {
            const Overlay& slot = m_overlays[i];
            // Only a file that begins with "BM" is drawn.
            if (!slot.file || slot.file->size() < 2 || (*slot.file)[0] != 'B' || (*slot.file)[1] != 'M')
                continue;
            platform::SurfaceOverlay overlay;
            overlay.index = static_cast<int>(i);
            // Slots sit right to left, 30 pixels from the bottom: slot 0 at 30 pixels from the
            // right edge, slot 1 at 60, slot 2 at 90, each 20x20.
            overlay.fromRight = 30 * static_cast<int>(i) + 30;
            overlay.fromBottom = 30;
            overlay.width = 20;
            overlay.height = 20;
            overlay.inPicture = false;
            overlay.path = slot.path;
            overlay.bitmap = slot.file;
            picture.overlays.push_back(std::move(overlay));
        }
    }
    surface->present(picture);
    return 0;
}

void CWndDisplay::turnBgr(platform::SurfacePicture& picture, int rotation)
{
    const int w = picture.width;
    const int h = picture.height;
    const uint8_t* frame = picture.pixels;
    m_rotated.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int tx = x;
            int ty = y;
            int tw = w;
            // For a 4x2 picture turned 90 degrees, pixel (0, 0) lands at (1, 0) of the 2-wide
            // turned picture.
            if (rotation == 90) { // clockwise: (x, y) -> (h - 1 - y, x)
                tx = h - 1 - y;
                ty = x;
                tw = h;
            } else if (rotation == 270) { // counter-clockwise: (x, y) -> (y, w - 1 - x)
                tx = y;
                ty = w - 1 - x;
                tw = h;
            } else {
                tx = w - 1 - x;
                ty = h - 1 - y;
            }
            std::memcpy(&m_rotated[(static_cast<size_t>(ty) * static_cast<size_t>(tw) + static_cast<size_t>(tx)) * 3],
                        frame + (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3, 3);
        }
    }
    picture.pixels = m_rotated.data();
    // The turned pixels are this displayer's buffer: the surface must copy them.
    picture.keep.reset();
    const platform::PictureRect view = picture.view;
    if (rotation == 90) {
        picture.width = h;
        picture.height = w;
        // The view rectangle is turned with the picture. For 1920x1080 with view (480, 270, 960,
        // 540), turning 90 degrees gives (270, 480, 540, 960).
        picture.view = {h - view.y - view.height, view.x, view.height, view.width};
    } else if (rotation == 270) {
        picture.width = h;
        picture.height = w;
        picture.view = {view.y, w - view.x - view.width, view.height, view.width};
    } else {
        picture.view = {w - view.x - view.width, h - view.y - view.height, view.width, view.height};
    }
}
