/*
 * Hands planar YUV 4:2:0 or NV12 pictures to the window's video surface, which converts, scales
 * and turns them. Init only succeeds when the window has a surface that takes YUV, but draw looks
 * that surface up again for every picture and returns -1 when it is gone. Zoom is kept as a
 * drawing rectangle in picture pixels, possibly larger than the picture and offset negatively,
 * which visiblePart turns back into the part of the picture shown. Overlays keep their path and
 * file bytes and are sent with each zoomed picture. draw also remembers the last picture for
 * SaveSnapshot.
 */
#include "DxRenderDisplay.h"

#include "BitmapFile.h"

#include <algorithm>

namespace {

constexpr size_t kMaxOverlayBytes = 4u * 1024u * 1024u;
constexpr float kMaxZoom = 3.0f;
// Zoom scales at or below this count as no zoom and reset the rectangle.
constexpr float kNoZoomBelow = 1.02f;

} // namespace

int DxRenderDisplay::Init(int window, int width, int height, int format)
{
    // Cleared first, so a failed Init leaves a displayer that refuses to draw, save or load
    // overlays.
    m_ready = false;
    m_pictureWidth = width;
    m_pictureHeight = height;
    m_format = format;
    m_zoomLeft = 0;
    m_zoomTop = 0;
    m_zoomRight = width;
    m_zoomBottom = height;
    if (width <= 0 || height <= 0)
        return -1;
    std::shared_ptr<platform::VideoSurface> target = platform::FindVideoSurface(window);
    if (!target || !target->acceptsYuv())
        return -1;
    m_window = window;
    m_ready = true;
    return 0;
}

std::shared_ptr<platform::VideoSurface> DxRenderDisplay::surface() const
{
    return m_ready ? platform::FindVideoSurface(m_window) : nullptr;
}

void DxRenderDisplay::Reset()
{
    m_zoomLeft = 0;
    m_zoomTop = 0;
    m_zoomRight = m_pictureWidth;
    m_zoomBottom = m_pictureHeight;
    m_zoomActive = false;
}

void DxRenderDisplay::SetZoom(float scale, int dx, int dy)
{
    // The checks run in this order: exactly 1 enables zoom, 0 disables and resets, a negative
    // value pans, and any other value zooms, but only after zoom was enabled.
    if (scale == 1.0f) {
        m_zoomEnabled = true;
        return;
    }
    if (scale == 0.0f) {
        m_zoomEnabled = false;
        Reset();
        return;
    }
    if (scale < 0.0f) {
        dx = std::clamp(dx, -10, 10);
        dy = std::clamp(dy, -5, 5);
        // The drawing rectangle always covers the whole window (the picture size).
        const int width = m_zoomRight - m_zoomLeft;
        const int height = m_zoomBottom - m_zoomTop;
        // The rectangle never leaves a gap in the window: its left edge stays in [pictureWidth -
        // width, 0]. For example, 640 wide at scale 2 gives width 1280 and left in [-640, 0].
        // Unzoomed, the range is [0, 0], so panning does nothing.
        m_zoomLeft = std::clamp(m_zoomLeft + dx, m_pictureWidth - width, 0);
        m_zoomTop = std::clamp(m_zoomTop + dy, m_pictureHeight - height, 0);
        m_zoomRight = m_zoomLeft + width;
        m_zoomBottom = m_zoomTop + height;
        return;
    }
    if (!m_zoomEnabled)
        return;
    if (scale <= kNoZoomBelow) {
        Reset();
        return;
    }
    scale = std::min(scale, kMaxZoom);
    // Centred enlargement: 640x480 at 1.5 gives 960x720 with left -160 and top -120.
    const int width = static_cast<int>(m_pictureWidth * scale);
    const int height = static_cast<int>(m_pictureHeight * scale);
    m_zoomLeft = -(width - m_pictureWidth) / 2;
    m_zoomTop = -(height - m_pictureHeight) / 2;
    m_zoomRight = m_zoomLeft + width;
    m_zoomBottom = m_zoomTop + height;
    m_zoomActive = true;
}

void DxRenderDisplay::LoadPicture(const char* path, int, int, int, int, int index)
{
    if (index < 0 || index > 2 || !m_ready)
        return;
    Overlay& slot = m_overlays[static_cast<size_t>(index)];
    slot.path = path ? path : "";
    // The rectangle arguments are ignored. Slots sit 30 pixels apart leftwards from the
    // bottom-right corner; with width 640, slot 1 spans 580 to 605.
    slot.left = m_pictureWidth - 30 * index - 30;
    slot.top = m_pictureHeight - 30;
    slot.right = m_pictureWidth - 30 * index - 5;
    slot.bottom = m_pictureHeight - 5;
    slot.file.reset();
    if (!slot.path.empty())
        slot.file = std::make_shared<const std::vector<uint8_t>>(ReadWholeFile(slot.path, kMaxOverlayBytes));
}

platform::PictureRect DxRenderDisplay::visiblePart() const
{
    // The window shows the part of the enlarged picture that lies over (0, 0)-(w, h).
    const int width = std::max(1, m_zoomRight - m_zoomLeft);
    const int height = std::max(1, m_zoomBottom - m_zoomTop);
    const long long w = m_pictureWidth;
    const long long h = m_pictureHeight;
    platform::PictureRect view;
    // Products are in long long to avoid int overflow. For example, 640 wide with left -160 and
    // width 960 gives x 106 and width 426.
    view.x = static_cast<int>(-m_zoomLeft * w / width);
    view.y = static_cast<int>(-m_zoomTop * h / height);
    view.width = static_cast<int>(w * w / width);
    view.height = static_cast<int>(h * h / height);
    return view;
}

int DxRenderDisplay::draw(const uint8_t* frame, platform::PictureFormat format, bool useZoom, int rotation,
                          bool overlays, const char* label, std::shared_ptr<const void> keep, bool rowsGivenAhead)
{
    // Any surface kept from passing rows is dropped, because this present ends that picture.
    forgetRows();
    std::shared_ptr<platform::VideoSurface> target = surface();
    if (!target || !frame)
        return -1;
    platform::SurfacePicture picture;
    picture.rowsGivenAhead = rowsGivenAhead;
    picture.format = format;
    picture.width = m_pictureWidth;
    picture.height = m_pictureHeight;
    picture.pixels = frame;
    picture.keep = std::move(keep);
    picture.view = useZoom ? visiblePart() : platform::PictureRect{0, 0, m_pictureWidth, m_pictureHeight};
    // Any value other than a quarter turn draws upright.
    picture.rotation = (rotation == 90 || rotation == 180 || rotation == 270) ? rotation : 0;
    if (overlays) {
        for (size_t i = 0; i < m_overlays.size(); ++i) {
            const Overlay& slot = m_overlays[i];
            if (slot.path.empty())
                continue;
            platform::SurfaceOverlay overlay;
            overlay.index = static_cast<int>(i);
            overlay.fromRight = m_pictureWidth - slot.left;
            overlay.fromBottom = m_pictureHeight - slot.top;
            overlay.width = slot.right - slot.left;
            overlay.height = slot.bottom - slot.top;
            // The rectangle keeps its size on the screen whatever the picture's size or the
            // pane's: a status picture is as large in a small pane as in a full-screen one, and
            // as large as the other displayer draws it.
            overlay.inPicture = false;
            overlay.path = slot.path;
            overlay.bitmap = slot.file;
            picture.overlays.push_back(std::move(overlay));
        }
    }
    if (label)
        picture.label = label;
    // This is a borrowed pointer; it is only valid until the decoder's next picture.
    m_lastFrame = frame;
    m_lastFormat = format;
    target->present(picture);
    return 0;
}

int DxRenderDisplay::Display(const uint8_t* frame)
{
    return draw(frame, platform::PictureFormat::Yuv420p, true, m_rotation, true, nullptr);
}

int DxRenderDisplay::DisplayShared(std::shared_ptr<const uint8_t> frame, bool rowsGivenAhead)
{
    const uint8_t* pixels = frame.get();
    return draw(pixels, platform::PictureFormat::Yuv420p, true, m_rotation, true, nullptr, std::move(frame),
                rowsGivenAhead);
}

bool DxRenderDisplay::DisplayRows(const uint8_t* frame, int top, int count)
{
    // Uses the same view and turn that Display will give, so the rows match the later present.
    const int rotation = (m_rotation == 90 || m_rotation == 180 || m_rotation == 270) ? m_rotation : 0;
    return m_ready && passRows(m_window, frame, m_pictureWidth, m_pictureHeight, visiblePart(), rotation, top, count);
}

int DxRenderDisplay::DisplayHardwareFrame(const uint8_t* nv12)
{
    // NV12 pictures are never rotated and use the view only once a zoom has been applied.
    return draw(nv12, platform::PictureFormat::Nv12, m_zoomActive, 0, true, nullptr);
}

int DxRenderDisplay::DisplayWithLabel(const uint8_t* frame, const char* text)
{
    // Labelled pictures are drawn whole, upright and without overlays.
    return draw(frame, platform::PictureFormat::Yuv420p, false, 0, false, text);
}

int DxRenderDisplay::SaveSnapshot(const char* path, std::string* written)
{
    if (!m_ready || !m_lastFrame || !path)
        return -1;
    std::vector<uint8_t> bgr;
    // Converted at the picture's size, so the saved file ignores zoom and rotation.
    platform::PictureToBgr(m_lastFormat, m_lastFrame, m_pictureWidth, m_pictureHeight, bgr);
    return WriteBitmapFile(path, bgr.data(), m_pictureWidth, m_pictureHeight, written) ? 0 : -1;
}
