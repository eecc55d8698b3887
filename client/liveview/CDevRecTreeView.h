// The device record pane: the recordings on the devices' SD cards in a tree (CRecViewTree), a
// thin busy strip over it while a device is listed, and the record commands of its menu: play a
// recording (through the main frame to the playback view), download it into the download folder
// (with its progress at the bottom of the pane and a desktop alert when it starts, ends or
// fails) and stop a download.
//
// The pane lists a device's first level (the path of its card, the count of its root folder,
// then all of it in one page) when its node is first expanded while the device is online; the
// control lists the deeper levels. Each device's listing carries its own device and node; one
// that fails puts the device node back as it was before, so it can be expanded again.
//
// A download is kept per device: its device, its card path and its name. Stop goes to the
// device of the selected recording (or of the last download started) with the path of that
// device's download, whatever was listed since.
//
// The library makes the device's download folder, which may lie on a network share, when a
// download is asked for, and closes the file there when one is stopped: both calls run on a
// worker. A start whose call has not returned within the folder deadline is given up: the pane
// says the folder does not answer, nothing of it stays, and further starts for that device are
// told the same at once until the call has returned.
//
// Thread: GUI. SDK answers come back through the pane's mailbox; the main frame hands it the
// end of a download (SDK message 5) on the GUI thread.
#pragma once

#include "LumoraTypes.h"
#include "ViewInterfaces.h"

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

class IPaneHost;
class CRecViewTree;
class GuiMailbox;
class QMenu;
class QProgressBar;
class QTimer;
class QTreeWidgetItem;

class CDevRecTreeView : public QWidget, public IRecordPane {
    Q_OBJECT
public:
    enum Command { ID_REC_PLAY = 32924, ID_REC_DLOAD = 32925, ID_REC_END_DLOAD = 32987 };
    // wParam of the download state: 0 started, 1 finished, any other value failed.
    enum DownloadState { kDownloadStarted = 0, kDownloadFinished = 1, kDownloadFailed = 2 };
    // The record stream bit of GetPlayStateMask.
    static constexpr int kRecordStreamBit = 0x10;
    static constexpr int kStripHeight = 20;

    explicit CDevRecTreeView(IPaneHost* frame, QWidget* parent = nullptr);
    ~CDevRecTreeView() override;

    // IRecordPane.
    void AddDeviceNode(const QString& uid) override;
    void RemoveDeviceNode(const QString& uid) override;
    void OnDownloadState(int state) override;

    // The devices of "DevInfo.db" (when it exists) under the root; starts the device-state ticks.
    void LoadDevices();
    // A device node was expanded (the control leaves these to the pane).
    void OnItemExpanded(QTreeWidgetItem* item);

    // Commands on the selected recording.
    void OnPlayRecord();
    void OnStartDownload();
    void OnStopDownload();
    bool IsCommandEnabled(int id) const;
    // The record menu with the current language and enabling; the caller owns it.
    QMenu* CreateContextMenu();

    // Timer intervals in ms: busy strip steps (100), download progress polls (500), device
    // state ticks (1000). Tests shorten them.
    void setTimerIntervals(int busyMs, int progressMs, int stateMs);

    CRecViewTree* tree() const { return m_tree; }
    QProgressBar* strip() const { return m_strip; }
    QProgressBar* downloadBar() const { return m_downloadBar; }
    bool busy() const;
    int busyPosition() const { return m_busyPosition; }
    QTreeWidgetItem* root() const;
    QTreeWidgetItem* deviceNode(const QString& uid) const;
    // Percent of a device's download written (0..100); -1 when the device has no download.
    int downloadProgress(const QString& uid) const;
    // True while a start of uid's download given up at its deadline still waits on the folder.
    bool downloadCallStuck(const QString& uid) const;
    // The desktop alerts shown so far and the text of the last one.
    int alertCount() const { return m_alerts; }
    QString lastAlertText() const { return m_lastAlert; }
    static QString AlertText(int state);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Download {
        std::string path;     // card path of the recording
        QString name;         // its name ("n")
        int64_t expected = 0; // size value from its page entry
        int progress = 0;
        bool accepted = false; // the device answered 0
        bool running = false;
        unsigned serial = 0;   // which start it is; answers of another are dropped
    };
    // A device's DownloadRecFile call on its worker: running, or given up at its deadline and
    // still not returned.
    enum class FolderCall { Running, Stuck };

    QTreeWidgetItem* ensureRoot();
    QTreeWidgetItem* insertDevice(const QString& uid);
    // The selected file node, or null.
    QTreeWidgetItem* selectedFile() const;
    void AdjustLayout();
    void RequestRecordPath(const QString& uid);
    void OnRecordPath(const QString& uid, int serial, int result, const std::string& text);
    void OnRecordList(const QString& uid, int serial, int result, const std::string& text);
    void OnRecordPage(const QString& uid, int serial, int result, const std::string& text);
    // Ends a device's listing; a failed one puts the node back unlisted.
    void endListing(const QString& uid, bool failed);
    bool listingCurrent(const QString& uid, int serial) const;
    // Sends one step of uid's listing; its answer comes to `answer` on the GUI thread, or at once
    // with the export's result when the request could not be sent.
    using ListingRequest = std::function<int(std::string uid, DeviceResultCallback callback)>;
    using ListingAnswer = void (CDevRecTreeView::*)(const QString& uid, int serial, int result, const std::string& text);
    void askListing(const QString& uid, int serial, ListingAnswer answer, const ListingRequest& request);
    void startBusy();
    void stopBusy();
    void OnBusyTimer();
    void OnDeviceStateTimer();
    void pollDownloads();
    void OnDownloadReply(const QString& uid, unsigned serial, int result);
    void showAlert(int state);
    void showAlertText(const QString& text);
    // The device's download folder as the user knows it (named in the pane's texts).
    static QString downloadFolder(const QString& uid);

    IPaneHost* m_frame;
    std::shared_ptr<GuiMailbox> m_mailbox;
    CRecViewTree* m_tree = nullptr;
    QProgressBar* m_strip = nullptr;
    QProgressBar* m_downloadBar = nullptr;
    QTimer* m_busyTimer = nullptr;
    QTimer* m_progressTimer = nullptr;
    QTimer* m_stateTimer = nullptr;
    int m_busyPosition = 1;

    std::map<QString, int> m_listings; // device -> serial of its listing in progress
    std::map<QString, int> m_claimed;  // device -> entries its card root claims, while its page is asked
    int m_nextSerial = 1;
    std::map<QString, Download> m_downloads;
    std::map<QString, FolderCall> m_downloadCalls; // device -> its start call not yet returned
    unsigned m_nextDownloadSerial = 1;
    QString m_lastDownloadUid;
    int m_alerts = 0;
    QString m_lastAlert;
};
