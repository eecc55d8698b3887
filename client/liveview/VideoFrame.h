// One cell of the live grid: a video pane (CVideoWnd) and, under it, a strip of eight buttons for
// the pane's device (record, listen, talk, zoom, snapshot, close, rotate, switch stream). It paints
// the selection border (red when selected), reports clicks to the grid, and carries the cell's
// state of the local recording plan.
//
// Threads: the GUI thread. The cell's plan state (a RecordPlanCell of the view's plan worker)
// is ticked on the worker thread and guards itself.
#pragma once

#include <QWidget>

class CGMFCToolBar;
class CRealTimePlayView;
class CVideoWnd;
class QAction;
class RecordPlanCell;

class VideoFrame : public QWidget {
    Q_OBJECT
public:
    // Toolbar command ids, in button order.
    enum Command {
        ID_RECORD = 32968,
        ID_AUDIO = 32970,
        ID_TALK = 32972,
        ID_ZOOM = 32975,
        ID_SNAP = 32976,
        ID_CLOSE = 32977,
        ID_ROTATE = 32980,
        ID_SWITCH_STREAM = 32989,
    };
    // Strip height under the pane and the frame around it, in pixels.
    static constexpr int kStrip = 22;
    static constexpr int kBorder = 2;

    // plan: the cell's plan state, owned by the view's plan worker, which outlives the cell's use.
    VideoFrame(int index, CRealTimePlayView* view, RecordPlanCell& plan, QWidget* parent);
    ~VideoFrame() override;

    int StartVideo(const QString& uid, int stream);
    QString GetUID() const;
    CVideoWnd* videoPane() const { return m_pane; }
    CGMFCToolBar* toolBar() const { return m_toolBar; }
    CRealTimePlayView* view() const { return m_view; }

    int index() const { return m_index; }
    void setIndex(int index) { m_index = index; }
    bool selected() const { return m_selected; }
    // Sets the flag and repaints when it changes.
    void setSelected(bool on);

    // Toolbar commands.
    void OnRecord();
    void OnAudio();
    void OnTalk();
    void OnZoom();
    void OnSnap();
    void OnClose();
    void OnRotate();
    void OnSwitchStream();
    // The stop road of the record button (also the pane menu's "EndRec").
    void StopRecord();
    // Starts a local recording of the pane's device (button or menu; CVideoWnd::StartRecording);
    // the recording gets its start tick, so the plan measures its segment from now.
    void BeginManualRecord();
    // Lays the pane and the strip out in the cell's current size.
    void relayout();
    // Enables the buttons exactly while the device has live video.
    void OnUpdateToolbar();
    // The zoom toggle: true when the next press turns zoom on.
    bool zoomToggle() const { return m_zoomToggle; }

    // The cell's recording plan state.
    RecordPlanCell& planCell() const { return m_plan; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    friend class CVideoWnd;
    // The pane forwards its button releases here (cell coordinates).
    void OnButtonUp(Qt::MouseButton button, QPoint point);
    // While the pane shows live video: turnOn when the play-state flag is off, turnOff when on.
    void toggleWhileLive(int flag, void (CVideoWnd::*turnOn)(), void (CVideoWnd::*turnOff)());

    CRealTimePlayView* m_view;
    CVideoWnd* m_pane = nullptr;
    CGMFCToolBar* m_toolBar = nullptr;
    bool m_selected = false;
    int m_index;
    bool m_zoomToggle = true;
    bool m_askingStop = false; // the stop question is open
    RecordPlanCell& m_plan;
};
