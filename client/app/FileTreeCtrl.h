// The local file tree: the user's home folder, the mounted volumes and the mounted network file
// systems side by side at the top level (plus chosen folders, such as the local recordings and
// the download folder, that lie outside all of them), each shown as a tree of folders and files
// (folders before files, both by name; hidden and system entries left out). A double-click on a
// file whose name ends in ".avi" (any case) hands it to the main frame's local playback; any other
// file says that it cannot be played here. Renaming, deleting and making folders are off, as the
// client uses the control.
//
// Keys: Enter opens the selected item as a double-click does (a folder opens or closes in the
// tree), F5 rebuilds the tree keeping the selection, Backspace goes up one level, and Alt+Left /
// Alt+Right (and the mouse's back and forward buttons) go back and forward through the folders and
// files selected before (kMaxHistory steps back).
//
// Thread: GUI. The model watches the folders it shows on its own thread.
#pragma once

#include <QPersistentModelIndex>
#include <QStringList>
#include <QTreeView>

class IPaneHost;
class CFileTreeRoots;
class QFileSystemModel;

class CFileTreeCtrl : public QTreeView {
    Q_OBJECT
public:
    // Selections the back history keeps (one more while the newest is being left).
    static constexpr int kMaxHistory = 20;

    explicit CFileTreeCtrl(QWidget* parent = nullptr);

    void setFrame(IPaneHost* frame) { m_frame = frame; }
    // The mounts table the next InitTree reads ("/proc/self/mounts"; another one for tests).
    void setMountsTable(const QString& file) { m_mountsTable = file; }
    // Rebuilds the model: home, the mounted volumes and network file systems at the top level,
    // and each folder of `wanted` as well that lies outside all of them.
    void InitTree(const QStringList& wanted = {});
    // Selects the item of path (and expands it when asked) and keeps it scrolled into view while
    // its folders load, until the user moves elsewhere; the item's index, invalid when the path
    // does not exist or lies under no top-level folder.
    QModelIndex SetSelectedPath(const QString& path, bool expand);
    QString ItemToPath(const QModelIndex& index) const;
    // Enter: a file goes to OpenLocalFile, a folder is expanded or collapsed.
    void Open();
    // F5: InitTree again with the same folders, then the selected path is selected again,
    // expanded as it was.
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
    static QStringList TopFolders(const QStringList& wanted, const QStringList& volumes);
    static QStringList TopFolders(const QString& wanted, const QStringList& volumes)
    {
        return TopFolders(QStringList{wanted}, volumes);
    }

    QFileSystemModel* fileModel() const { return m_model; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    void keepInView();
    // Selects the newest path of `from` that is still in the tree, putting the one left onto `to`.
    bool stepHistory(QStringList& from, QStringList& to);
    // Appends path, first dropping the oldest entry when the stack holds more than kMaxHistory.
    static void pushHistory(QStringList& stack, const QString& path);

    IPaneHost* m_frame = nullptr;
    QFileSystemModel* m_model = nullptr;
    CFileTreeRoots* m_roots = nullptr;
    QPersistentModelIndex m_keepInView;
    QString m_mountsTable = QStringLiteral("/proc/self/mounts");
    QStringList m_wanted;
    // Paths, newest last; a path survives a rebuild of the tree where an item would not.
    QStringList m_back;
    QStringList m_forward;
    QString m_currentPath;
    bool m_navigating = false;
};
