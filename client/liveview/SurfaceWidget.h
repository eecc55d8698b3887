// A widget that libLumora draws video into. It registers a drawing surface under a handle of its
// own; the pane passes that handle to the SDK as its window (BeginVideo, PlayRemoteRec,
// PlayLocalAVIFile). Decoder threads hand the surface pictures; the surface keeps only the newest
// one and asks for one repaint however many pictures arrive before it runs. The repaints of all
// surfaces are gathered into passes no more frequent than the screen's refresh (RepaintPacer), so a
// grid of panes never paints more often than the screen can show. No SDK thread touches the
// widget itself.
#pragma once

#include <QImage>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class SurfaceWidget : public QWidget {
    Q_OBJECT
public:
    explicit SurfaceWidget(QWidget* parent = nullptr);
    ~SurfaceWidget() override;

    // The handle the surface is registered under (never 0, unique in the process).
    int handle() const { return m_handle; }

    // Pictures handed to the surface, and pictures painted; a painted count below the presented
    // count means paints were coalesced.
    uint64_t picturesPresented() const;
    uint64_t picturesPainted() const;
    bool hasPicture() const;
    // The newest painted picture as the decoder gave it (whole, before zoom, scaling and rotation);
    // null if none.
    QImage currentPicture() const;
    // The clockwise quarter turn, in degrees, the pane shows the newest painted picture at (0
    // when none).
    int currentRotation() const;
    // The files of the status pictures drawn over the newest painted picture, by slot (an empty
    // string for a free slot).
    QStringList currentOverlays() const;

    // Forgets the picture, so the background shows again (a pane whose stream ended).
    void clearPicture();
    // Takes the status picture of `slot` off the picture shown and the one waiting to be painted:
    // the pictures that follow come without it once the decoder was told, but a stream that has
    // stopped sending (its recording waits on a folder) would leave it showing.
    void dropOverlay(int slot);
    // What shows while there is no picture; a null image gives a black surface.
    void setBackground(const QImage& image);

    // Called on the GUI thread after each paint of a new picture with the time from its arrival
    // to the paint (for measurements).
    void setPaintObserver(std::function<void(std::chrono::nanoseconds)> observer);

signals:
    // A new picture has been painted (GUI thread).
    void pictureShown();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // GUI thread: asks a paint of the part of the surface that shows, for a new picture.
    void updateShownPart();

    class Sink;
    std::shared_ptr<Sink> m_sink;
    int m_handle = 0;
    QImage m_background;
    std::function<void(std::chrono::nanoseconds)> m_paintObserver;
};
