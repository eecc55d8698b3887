// The local file tree: the user's home folder, the mounted volumes and the mounted network file
// systems side by side at the top level (plus chosen folders, such as the local recordings and
// the download folder, that lie outside all of them), each shown as a tree of folders and files
// (folders before files, both by name; hidden and system entries left out). A volume with a label
// shows it before its path; a network file system carries a share overlay on its icon; compressed
// files and folders are drawn in blue, encrypted ones in red, where the file system says so. Folders
// that this computer shares (Samba user shares, the Samba configuration, the NFS exports) carry
// the same share overlay, and symbolic links a link overlay. A
// double-click on a file whose name ends in ".avi" (any case) hands it to the main frame's local
// playback; any other file says that it cannot be played here. Every item has its icon (the
// style's where the desktop's icon theme has none), a selected folder its open one; a folder
// found empty has no expand button. Renaming, deleting and making
// folders are off, as the client uses the control.
//
// Network file systems, wherever they are mounted, are never looked at on the GUI thread: each is
// named by the mounts table and probed on a worker of its own at every rebuild; a top-level one has
// no children until its answer, and one that gives none within the probe deadline is greyed and
// marked "not answering" (opening it, or F5, probes it again). One mounted inside another folder
// shows in that folder, which a worker lists without it (the model's own lister would wait on
// it, and every later listing behind it): its row is greyed and marked while it does not answer,
// and the model lists it only right after a probe saw it answer; a share has one probe waiting at
// a time, across rebuilds. Inside any of them no attributes are
// read for colours or overlays, icons are chosen by name, a folder is listed only once a worker
// has seen it answer, and a double-click or the properties first look at the file on a worker: a
// share that does not answer within the deadline is marked instead (and the folder asked for);
// on a file in a share already marked they say so at once.
//
// Keys: Enter opens a file with the desktop's program for it (a folder opens or closes in the
// tree), Alt+Enter shows its properties, F5 rebuilds the tree keeping the selection, Backspace
// goes up one level, and Alt+Left / Alt+Right (and the mouse's back and forward buttons) go back
// and forward through the folders and files selected before (kMaxHistory steps back).
//
// Thread: GUI. The model watches the folders it shows on its own thread, except a folder that
// holds a network mount point: what changes there shows after F5.
#pragma once

#include <QColor>
#include <QHash>
#include <QPersistentModelIndex>
#include <QSet>
#include <QStringList>
#include <QTreeView>

#include <functional>
#include <memory>

class GuiMailbox;
class IPaneHost;
class CFileTreeRoots;
class QFileSystemModel;
struct FileFacts;

class CFileTreeCtrl : public QTreeView {
    Q_OBJECT
public:
    // Selections the back history keeps (one more while the newest is being left).
    static constexpr int kMaxHistory = 20;
    // How long a network file system has to answer its probe.
    static constexpr int kProbeDeadlineMs = 3000;
    // What is known of a network file system shown at the top level.
    enum class ShareState { Probing, Answering, NotAnswering };

    explicit CFileTreeCtrl(QWidget* parent = nullptr);
    ~CFileTreeCtrl() override;

    void setFrame(IPaneHost* frame) { m_frame = frame; }
    // The mounts table the next InitTree reads ("/proc/self/mounts"; another one for tests).
    void setMountsTable(const QString& file) { m_mountsTable = file; }
    // The folder of volume labels the next InitTree reads ("/dev/disk/by-label"; another one for tests).
    void setLabelsFolder(const QString& folder) { m_labelsFolder = folder; }
    // What opens a file with the desktop's program (OpenWithDesktop; tests record instead).
    void setDesktopOpener(std::function<bool(const QString&)> opener) { m_openWithDesktop = std::move(opener); }
    // The files that name the folders this computer shares, read by the next InitTree (Samba's
    // user-share folder, its configuration, the NFS exports table; other ones for tests).
    void setShareListFiles(const QString& usershareFolder, const QString& smbConf, const QString& exports)
    {
        m_usershareFolder = usershareFolder;
        m_smbConf = smbConf;
        m_exports = exports;
    }
    // The probe deadline of the next InitTree, in milliseconds (tests shorten it).
    void setProbeDeadline(int milliseconds) { m_probeDeadlineMs = milliseconds; }
    // The state of the network file system mounted at point; Answering for any other path.
    ShareState shareState(const QString& point) const;
    // Whether path lies on a network file system of the mounts table (by its text only).
    bool isOnNetworkShare(const QString& path) const { return !shareOf(path).isEmpty(); }
    // Rebuilds the model: home, the mounted volumes and network file systems at the top level,
    // and each folder of `wanted` as well that lies outside all of them.
    void InitTree(const QStringList& wanted = {});
    // Selects the item of path (and expands it when asked) and keeps it scrolled into view while
    // its folders load, until the user moves elsewhere; the item's index, invalid when the path
    // does not exist or lies under no top-level folder.
    QModelIndex SetSelectedPath(const QString& path, bool expand);
    QString ItemToPath(const QModelIndex& index) const;
    // Enter: a file is opened with the desktop's program for it, a folder is expanded or
    // collapsed, a network file system that did not answer is probed again.
    void Open();
    // Alt+Enter: the properties of the selected file or folder (the desktop's window where a file
    // manager offers one, else the client's own).
    void ShowProperties();
    // F5: InitTree again with the same folders, then the selected path is selected again,
    // expanded as it was (a selection still waiting for its share is the one kept). The earlier
    // model is deleted at once unless its lister may wait on a share: then it is kept until
    // each such share has answered a later look, so refreshing adds no thread for a share that
    // answers.
    void Refresh();
    // Backspace: selects the parent of the selected item.
    void UpOneLevel();
    // The history: each takes one step and says whether it did. A path that vanished meanwhile
    // is skipped.
    bool Back();
    bool Forward();
    bool CanGoBack() const { return !m_back.isEmpty(); }
    bool CanGoForward() const { return !m_forward.isEmpty(); }
    QString selectedPath() const;
    // The .avi hook: true when the path went to playback. Any other file, and a recording that
    // playback refused, gets a message box saying that it cannot be played; a folder or a
    // missing path nothing.
    bool OpenLocalFile(const QString& path);
    // Whether a path is a local recording for playback: its file name ends in ".avi" in any case
    // and has a name before it.
    static bool IsPlayablePath(const QString& path);
    // The mount points of devices ("/dev/..." sources) in a mounts table such as
    // "/proc/self/mounts" that are folders, in the table's order, without "/".
    static QStringList MountedVolumes(const QString& mountsFile);
    // The mount points of network file systems (NFS, SMB/CIFS, SSHFS, WebDAV and the like) in a
    // mounts table, in the table's order, each once.
    static QStringList NetworkMounts(const QString& mountsFile);
    // The top-level folders for `wanted`: home, then the volumes, then each folder of `wanted`
    // that lies outside all of them. A folder inside or around one already listed is left out,
    // as it is reachable through that one.
    // The shares are taken as they are, without looking at them on disk.
    static QStringList TopFolders(const QStringList& wanted, const QStringList& volumes, const QStringList& shares = {});
    static QStringList TopFolders(const QString& wanted, const QStringList& volumes)
    {
        return TopFolders(QStringList{wanted}, volumes);
    }
    // The folders that this computer shares, as named by Samba's user-share files (each file of
    // usershareFolder), the Samba configuration and the NFS exports table, cleaned, each once.
    // A file that lies on one of networkMounts is not read (reading it could hang the caller).
    static QStringList SharedFolders(const QString& usershareFolder, const QString& smbConf, const QString& exports,
                                     const QStringList& networkMounts = {});
    // The labels of the mounted volumes of a mounts table, by mount point, from a folder of links
    // named by label (udev's "\x20" escapes undone) that lead to the devices.
    static QHash<QString, QString> VolumeLabels(const QString& mountsFile, const QString& labelsFolder);
    // The text colour of an item with these file attributes (statx's): blue when compressed, else
    // red when encrypted, else none (invalid).
    static QColor AttributeColour(quint64 attributes);

    QFileSystemModel* fileModel() const { return m_model; }
    // Repaints the changed rows whole: the view would repaint only their items, leaving the
    // expand button left of them as it was (a folder found empty kept its button on the screen).
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles = QList<int>()) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    void keepInView();
    // The mount point of the network file system that holds path (the innermost); empty for none.
    QString shareOf(const QString& path) const;
    // Looks at the file at path on a worker; acts on what it saw when it answers within the probe
    // deadline, else marks the share that holds it not answering.
    enum class FileAction { Play, Properties };
    void lookAtShareFile(const QString& path, FileAction action);
    void onShareFileSeen(quint64 look, const FileFacts& facts, FileAction action);
    // A file in a share marked not answering: the user is told so, and nothing is looked at.
    bool tellIfShareSilent(const QString& path);
    void setShareState(const QString& point, ShareState state);
    // Hands a file to playback, or says that it cannot be played here.
    bool playFile(const QString& path);
    // Starts a probe of each share in points on a worker; a share gives its answer within the
    // probe deadline or is marked not answering.
    void probeShares(const QStringList& points);
    // Starts a look at the share at point on a worker, numbered; false when no thread was had.
    bool startProbe(const QString& point);
    void onShareProbed(quint64 round, const QString& point, bool answered);
    void onProbeAnswered(const QString& point, quint64 probe, bool answered);
    // Deletes the earlier models that waited only for the share at point, which a look numbered
    // probe saw answer; a model retired after that look began wants a newer one, started here.
    void freeRetired(const QString& point, quint64 probe);
    // Lists a folder that holds network mount points on a worker, leaving those out; what
    // answered within the probe deadline is shown, the rest when the worker ends.
    struct FolderListing;
    void listFolder(const QString& folder, const QStringList& mountNames);
    void onFolderListed(quint64 round, const QString& folder, const std::shared_ptr<FolderListing>& listing);
    // Looks at a folder on a network file system on a worker before the model lists it; one
    // that does not answer within the probe deadline is marked, and its share with it.
    void askFolder(const QString& folder);
    void onFolderAnswered(quint64 round, const QString& folder);
    // Selects the newest path of `from` that is still in the tree, putting the one left onto `to`.
    bool stepHistory(QStringList& from, QStringList& to);
    // Appends path, first dropping the oldest entry when the stack holds more than kMaxHistory.
    static void pushHistory(QStringList& stack, const QString& path);

    IPaneHost* m_frame = nullptr;
    QFileSystemModel* m_model = nullptr;
    CFileTreeRoots* m_roots = nullptr;
    QPersistentModelIndex m_keepInView;
    QString m_mountsTable = QStringLiteral("/proc/self/mounts");
    QString m_labelsFolder = QStringLiteral("/dev/disk/by-label");
    QString m_usershareFolder = QStringLiteral("/var/lib/samba/usershares");
    QString m_smbConf = QStringLiteral("/etc/samba/smb.conf");
    QString m_exports = QStringLiteral("/etc/exports");
    // The mount points of the network file systems of the mounts table, read by InitTree.
    QStringList m_networkMounts;
    int m_probeDeadlineMs = kProbeDeadlineMs;
    std::function<bool(const QString&)> m_openWithDesktop;
    // Probes answer through the mailbox; an answer of an earlier round (before a rebuild) is dropped.
    std::shared_ptr<GuiMailbox> m_mailbox;
    quint64 m_probeRound = 0;
    // Shares with a probe still waiting for its answer (across rebuilds): at most one each, by
    // the probe's number (probes are numbered in the order they start).
    QHash<QString, quint64> m_probing;
    quint64 m_probeCount = 0;
    // A selection asked for on a share that had not answered yet, made when it answers.
    QString m_pendingPath;
    bool m_pendingExpand = false;
    // The network file systems of the tree shown now, by mount point.
    QHash<QString, ShareState> m_shares;
    // The shares the model shown now may have listed (its lister may be waiting on one of them).
    QSet<QString> m_listedShares;
    // Looks at share files: one whose answer comes after its deadline is dropped.
    quint64 m_fileLook = 0;
    // A model of an earlier rebuild that may have listed shares, deleted once each of those has
    // answered a probe that began after the rebuild (numbered above the one noted for it): until
    // then its lister may be waiting on one. An answer of a look that began earlier may predate
    // the share's silence.
    struct Retired {
        QObject* model;
        QHash<QString, quint64> waitingFor;
    };
    QList<Retired> m_retired;
    QStringList m_wanted;
    // Paths, newest last; a path survives a rebuild of the tree where an item would not.
    QStringList m_back;
    QStringList m_forward;
    QString m_currentPath;
    bool m_navigating = false;
};
