// The seams between the main frame and the views and panes that later subsystems supply. A view
// installed in the frame (CMainFrame::installView) implements the interface of its role; the
// frame finds it with dynamic_cast and forwards its requests only while that view is active.
#pragma once

#include <QPoint>
#include <QString>

class QWidget;

// The live grid.
class ILiveView {
public:
    virtual ~ILiveView() = default;
    // Opens the device's video in the pane under point (view coordinates; (0, 0): the current
    // or first idle pane).
    virtual void OpenDeviceVideo(const QString& uid, int stream, QPoint point) = 0;
    virtual void CloseDeviceVideo(const QString& uid) = 0;
    // Selects the pane that shows the device.
    virtual void SelectDevicePane(const QString& uid) = 0;
    // 1, 4, 6, 9, 16, 25 or 32 panes.
    virtual void SetSplitCount(int count) = 0;
};

// The playback view.
class IPlaybackView {
public:
    virtual ~IPlaybackView() = default;
    virtual void PlayRemoteRecord(const QString& uid, const QString& file, int length) = 0;
    // The local-file play result (negative on failure).
    virtual int PlayLocalFile(const QString& path) = 0;
};

// The device record pane.
class IRecordPane {
public:
    virtual ~IRecordPane() = default;
    virtual void AddDeviceNode(const QString& uid) = 0;
    // The device was deleted from the device list (empty: all of them): its node leaves.
    virtual void RemoveDeviceNode(const QString& uid) = 0;
    // 0 download accepted, 1 finished, 2 failed.
    virtual void OnDownloadState(int state) = 0;
};

// The side panel (pan-tilt-zoom, presets, colour).
class ISidePanel {
public:
    virtual ~ISidePanel() = default;
    virtual void SetCurrentDevice(const QString& uid) = 0;
    // The device's presets were changed elsewhere (a pane's preset dialog): a list of them that
    // shows that device asks it again.
    virtual void OnPresetsChanged(const QString&) {}
};

// What the panes and views ask of the window that holds them (the main frame). A pane that wants
// something of another pane or of a view asks here; it never reaches the frame's other panes
// itself. GUI thread.
class IPaneHost {
public:
    virtual ~IPaneHost() = default;
    // Forwarded to the live grid while it is the active view.
    virtual void OpenDeviceVideo(const QString& uid, int stream, QPoint point) = 0;
    virtual void CloseDeviceVideo(const QString& uid) = 0;
    virtual void ForwardToLiveView(const QString& uid) = 0;
    // Whether the live grid is the active view.
    virtual bool IsLiveViewActive() const = 0;
    // Forwarded to the playback view while it is the active view.
    virtual void PlayRemoteRecord(const QString& uid, const QString& file, int length) = 0;
    virtual int PlayLocalFile(const QString& path) = 0;
    // The device the user works with now: the side panel and the settings view follow it.
    virtual void SetCurrentDevice(const QString& uid) = 0;
    // The device tree selects the device's node.
    virtual void SelectDevice(const QString& uid) = 0;
    // A device stored by the LAN search: the device record pane adds a node for it.
    virtual void OnDeviceStored(const QString& uid) = 0;
    // A device deleted from the device list (empty: all of them): the device record pane drops it.
    virtual void OnDeviceDeleted(const QString& uid) = 0;
    // Leaves the window's full screen (not a video pane's own).
    virtual void ExitFullScreen() = 0;
    // Whether the live grid fills the screen (the window's full screen).
    virtual bool IsFullScreen() const = 0;
    // A video pane fills the screen on its own (on), or gave the screen back (off: the window
    // becomes the active one again).
    virtual void OnPaneFullScreen(bool on) = 0;
    // The window, as the parent of a pane's pop-ups.
    virtual QWidget* hostWidget() = 0;
    // A pane's preset dialog changed the device's presets: the side panel follows.
    virtual void OnPresetsChanged(const QString&) {}
    // The user logged the device in again from the device tree and it answered: the live grid's
    // panes that lost it get its pictures back.
    virtual void OnDeviceLoggedInAgain(const QString&) {}
};
