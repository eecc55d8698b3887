// The video pane inside a grid cell: the drawing surface libLumora renders one device's live
// video into, the device and stream it shows, its context menu (close, snapshot, listen, talk,
// record, presets, stream switch, full screen, rotation, digital zoom), the digital zoom by
// wheel and drag, rotation, and full screen on its own.
//
// Threads: GUI. libLumora's callbacks copy their values and post them back through the pane's
// mailbox; a reply that belongs to an earlier start (generation) is ignored.
#pragma once

#include <QPoint>
#include <QRect>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <future>
#include <memory>
#include <mutex>
#include <string>

class IPaneHost;
class DevAddPrenstPosDlg;
class DevicePageDialog;
class GuiMailbox;
class QLabel;
class QMenu;
class QTimer;
class SurfaceWidget;
class VideoFrame;

class CVideoWnd : public QWidget {
    Q_OBJECT
public:
    // Context menu command ids.
    enum Command {
        ID_CLOSE = 32811,
        ID_SNAP = 32808,
        ID_OPEN_AUDIO = 32807,
        ID_CLOSE_AUDIO = 32815,
        ID_OPEN_MIRCO = 32809,
        ID_CLOSE_MIRCO = 32816,
        ID_BEGIN_REC = 32810,
        ID_END_REC = 32817,
        ID_PRESET = 32871,
        ID_SWITCH = 32928,
        ID_OPEN_FACE = 32941,
        ID_CLOSE_FACE = 32942,
        ID_EXIT_FULLSCREEN = 32947,
        ID_ROATE = 32952,
        ID_ZOOM = 32961,
        ID_ZOOM_OVER = 32963,
        ID_COLOR_ADJUST = 32944,
    };
    // Status picture slots and files.
    static constexpr int kListenSlot = 0;
    static constexpr int kTalkSlot = 1;
    static constexpr int kRecordSlot = 2;

    explicit CVideoWnd(VideoFrame* cell);
    ~CVideoWnd() override;

    // Starts live video; -1 when the pane is already playing, else BeginVideo's result.
    int StartVideo(const QString& uid, int stream);
    void CloseVideo();
    void SwitchStream();
    void OnRotate();
    QString GetUID() const { return m_uid; }

    int stream() const { return m_stream; }
    bool playing() const { return m_playing; }
    // The device answered the pane's start (its video ran at least once).
    bool started() const { return m_started; }
    bool fullScreen() const { return m_fullScreen; }
    int rotation() const { return m_rotation; }
    float scale() const { return m_scale; }
    bool zoomOff() const { return m_zoomOff; }
    void setZoomOff(bool off) { m_zoomOff = off; }
    void setRestoreRect(const QRect& rect) { m_restoreRect = rect; }
    QRect restoreRect() const { return m_restoreRect; }
    // The handle libLumora draws into.
    int windowHandle() const;
    // Looks whether the pane's device is still logged in (the live view asks every pane
    // periodically): a lost device's pane says so over its last picture until video is back.
    void RefreshLinkState();
    // The pane says its device is offline and reconnecting, or that it refused its password.
    bool offlineShown() const;
    // The library gave up logging the pane's device in again: the camera refused the stored
    // password. The pane says so, instead of reconnecting, until the device is logged in again
    // or the pane shows something else. Ignored by a pane that does not play uid.
    void OnPasswordRefused(const QString& uid);
    // The user logged uid in again and it answered: a pane that plays it says it waits for its
    // pictures. True when the pane plays uid.
    bool OnLoggedInAgain(const QString& uid);
    // The camera whose start the pane refused because its path carries no video, and whose word
    // it shows; empty when none. ForgetRefusal(uid) takes that word away when it is of uid (the
    // camera is deleted), as CloseVideo clears a playing camera's state.
    QString refusedUid() const { return m_refusedUid; }
    void ForgetRefusal(const QString& uid);
    // The status picture files, by slot, that the device's play state asks for now (an empty
    // string for a free slot): listening, talking and recording.
    QStringList wantedStatusPictures() const;
    SurfaceWidget* surface() const { return m_surface; }
    // The pane's preset dialog once the menu has opened it (null before).
    DevAddPrenstPosDlg* presetDialog() const { return m_presetDlg; }
    DevicePageDialog* colorDialog() const { return m_colorDlg; }

    // Starts a local recording of the pane's device (the record button and menu). The library
    // makes the record folder and the file, which may lie on a network share: it is called on a
    // worker with a deadline, the recording dot shows once it has started, and the pane says so
    // when the folder does not answer in time or cannot be written (nothing is recorded then).
    void StartRecording();
    // Stops the pane's local recording (the record button and menu, closing the pane, switching
    // its stream). The library finishes the file in the record folder, which may lie on a
    // network share: it is called on a worker, the dot goes at once, and the pane says so when
    // the folder does not answer in time. A start that follows waits on its worker until the
    // stop has finished, so the two never race on the device's recording.
    void StopRecording();
    // A local recording of the library ended by itself (message 5): when `path` is one of this
    // pane's recordings, the dot goes and the pane says why (status: the recorder's failure).
    // False when the path is not a recording of the pane's device.
    bool OnLocalRecordEnded(const QString& path, int status);
    // The text the pane shows over its picture about its recording or snapshots (empty when none).
    QString noticeText() const;
    // How long a call that makes a folder may take before the pane gives up on it (tests shorten
    // it); milliseconds, for every pane.
    static void setFolderDeadlineMs(int ms);
    static int folderDeadlineMs();

    // Menu commands.
    void OnZoom();
    void OnZoomOver();
    void OnExitFullscreen();
    void OnPreset();
    void OnColorAdjust();
    void OnSnap();
    void OnOpenAudio();
    void OnCloseAudio();
    void OnOpenMirco();
    void OnCloseMirco();
    // Full screen on or off (the double-click road).
    void ToggleFullScreen();

    // The context menu as it would open now (items enabled by the device's state); the caller
    // owns it.
    QMenu* CreateContextMenu();
    // Runs a menu command by id.
    void RunCommand(int id);

    // libLumora's uid form of the pane's uid; any thread (the plan worker reads it).
    std::string narrowUid() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void OnBeginVideoResult(unsigned generation, int result);
    void leaveFullScreen();
    // Ends the pane's stream and starts `stream` (a new recording when record is set).
    void changeStream(int stream, bool record);
    void startChangedStream(unsigned generation, int stream, bool record);
    // Tells a newly started stream's displayer the pane's rotation and status pictures.
    void restorePicture();
    // Makes the status pictures over the video those of the device's play state: at once when
    // `now` is set (a command changed it), else when the newest picture shows others (checked at
    // each picture shown, a few pictures apart once a change has been sent).
    void syncStatusPictures(bool now);
    void onPictureShown();
    void showOffline(bool offline);
    // Says (or stops saying) that the stream waits on its device's recording folder.
    void showHeld();
    // Shows text over the lower part of the picture for a while.
    void showNotice(const QString& text);
    void placeNotice();
    // The snapshot road: presses wait in turn (the library takes one at a time), each gets its
    // picture (and the shutter) or the pane says why not.
    void takeNextSnap();
    void onSnapResult(unsigned token, int result, const QString& file);
    void giveUpSnap(unsigned token, const QString& why);
    // The device's folder inside a local folder, as the library makes it.
    QString deviceFolder(const QString& folder) const;
    static QString deviceFolder(const std::string& uid, const QString& folder);
    // Ends uid's recording on a worker (StopRecording; uid may be the pane's former device).
    void stopRecordingOf(const std::string& uid, const QString& folder);
    void setUid(const QString& uid);
    IPaneHost* mainFrame() const;
    void setStatusPicture(int slot, const char* file);

    VideoFrame* m_cell;
    std::shared_ptr<GuiMailbox> m_mailbox;
    SurfaceWidget* m_surface = nullptr;
    DevAddPrenstPosDlg* m_presetDlg = nullptr; // child of the pane, made on first use
    DevicePageDialog* m_colorDlg = nullptr;    // the pane's colour adjustment page, made on first use
    QString m_uid;
    mutable std::mutex m_uidMutex; // guards m_narrowUid, which the plan worker reads
    std::string m_narrowUid;
    QPoint m_dragOrigin;
    bool m_dragging = false;
    bool m_fullScreen = false;
    QRect m_restoreRect;
    QPointer<QWidget> m_savedParent;
    int m_stream = 1;
    bool m_playing = false;
    bool m_started = false;
    unsigned m_generation = 0; // counts starts; replies of older starts are ignored
    int m_rotation = 0;
    bool m_zoomOff = true;
    float m_scale = 0.0f;
    QLabel* m_offlineCaption = nullptr; // over the picture while the device is lost
    bool m_offline = false;
    bool m_passwordRefused = false; // the caption says the camera refused its password
    QString m_refusedUid; // the camera the caption says cannot be carried
    bool m_heldShown = false; // the caption says the stream waits on the recording folder
    bool m_pictureSinceStart = false;
    int m_syncHold = 0; // pictures still to show before the status pictures are looked at again
    QLabel* m_noticeCaption = nullptr; // what became of a recording or snapshot, for a while
    QTimer* m_noticeTimer = nullptr;
    bool m_recordStarting = false;  // a start runs on its worker
    bool m_recordCallStuck = false; // a start given up at its deadline has not returned yet
    std::string m_stoppedUid;               // the device of the last stop
    std::shared_future<void> m_recordStopped; // ready once that stop has returned
    int m_snapsWaiting = 0;         // presses not yet taken
    bool m_snapRunning = false;     // one snapshot asked for, its answer not in
    bool m_snapCallStuck = false;   // a snapshot call given up at its deadline has not returned yet
    unsigned m_snapToken = 0;       // numbers the snapshots; answers of given-up ones are stale
};
