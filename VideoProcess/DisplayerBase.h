// The interface of the video displayers: they draw decoded pictures into the drawing surface
// that a window handle names (platform/VideoSurface.h stands in for the window). The decoder
// picks, owns and feeds its displayer; the stream channel's image operations reach it through
// the decoder, always under the channel's decoder lock, so a displayer is used by one thread at
// a time and keeps no lock of its own.
#pragma once

#include <VideoSurface.h>

#include <cstdint>
#include <memory>

class DisplayerBase {
public:
    // Formats passed to Init.
    static constexpr int kFormatPlanar = 1; // planar YUV 4:2:0
    static constexpr int kFormatNv12 = 4;
    // Pixel layouts returned by GetPixelLayout.
    static constexpr int kLayoutPlanar = 1;
    static constexpr int kLayoutBgr24 = 2;

    DisplayerBase() = default;
    virtual ~DisplayerBase() = default;
    DisplayerBase(const DisplayerBase&) = delete;
    DisplayerBase& operator=(const DisplayerBase&) = delete;

    // 0 when the displayer can draw pictures of this size and format into the window, else -1.
    virtual int Init(int window, int width, int height, int format) { return -1; }
    // Draws one NV12 picture of the Init size; -1 when the displayer cannot.
    virtual int DisplayHardwareFrame(const uint8_t* nv12) { return -1; }
    // Draws the whole picture with a text label (the GDI displayer ignores the text).
    virtual int DisplayWithLabel(const uint8_t* frame, const char* text) = 0;
    // Draws one picture in the displayer's pixel layout, with zoom, rotation and overlays.
    virtual int Display(const uint8_t* frame) = 0;
    // As Display, for a picture whose bytes `frame` owns and nobody writes any more: the surface
    // may keep them instead of copying them. rowsGivenAhead: every row of this picture went to
    // DisplayRows while it was decoded, and none has changed since.
    virtual int DisplayShared(std::shared_ptr<const uint8_t> frame, bool rowsGivenAhead)
    {
        return Display(frame.get());
    }
    // Rows [top, top + count) of a planar picture of the Init size that the decoder is still
    // writing are final, as are the rows above them; they come top to bottom, the first time
    // with top 0. True when the displayer took them and wants the rest of this picture's rows.
    virtual bool DisplayRows(const uint8_t* frame, int top, int count)
    {
        return false;
    }
    // Saves the picture last drawn as a new BMP file (WriteBitmapFile: `path`, or a suffixed name
    // when that is taken), whose name goes to `written` when given; 0 written, -1 not (or nothing
    // to save).
    virtual int SaveSnapshot(const char* path, std::string* written = nullptr) = 0;
    // 1 turns zoom on, 0 off, a negative scale pans by (dx, dy), another positive value zooms.
    virtual void SetZoom(float scale, int dx, int dy) = 0;
    virtual void Reset() = 0;
    virtual int GetPixelLayout() { return -1; }
    // Loads overlay picture `index` (0 to 2; other values are ignored); an empty path clears it.
    virtual void LoadPicture(const char* path, int left, int top, int right, int bottom, int index) = 0;
    // Degrees 90, 180 and 270 turn the picture clockwise; any other value draws it upright.
    virtual void SetRotation(int degrees) = 0;

    int displayParam = 0;

protected:
    // Passes rows of the planar picture being decoded to the window's surface, with the part
    // and turn its present will give; the surface is looked up at the picture's first rows and
    // kept until forgetRows (its present). False, and the surface forgotten, once it wants no
    // more of them.
    bool passRows(int window, const uint8_t* frame, int width, int height, const platform::PictureRect& view,
                  int rotation, int top, int count)
    {
        if (top == 0)
            m_rowsTarget = platform::FindVideoSurface(window);
        platform::SurfacePicture picture;
        picture.format = platform::PictureFormat::Yuv420p;
        picture.width = width;
        picture.height = height;
        picture.pixels = frame;
        picture.view = view;
        picture.rotation = rotation;
        if (m_rowsTarget && frame && width > 0 && height > 0 && m_rowsTarget->presentRows(picture, top, count))
            return true;
        m_rowsTarget.reset();
        return false;
    }
    void forgetRows() { m_rowsTarget.reset(); }

private:
    std::shared_ptr<platform::VideoSurface> m_rowsTarget;
};
