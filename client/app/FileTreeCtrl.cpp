#include "FileTreeCtrl.h"

#include "FileTreeShares.h"

#include "ClientMessageBox.h"
#include "DesktopServices.h"
#include "FilePropertiesDlg.h"
#include "FrameText.h"
#include "GuiMailbox.h"
#include "ViewInterfaces.h"

#include <QAbstractFileIconProvider>
#include <QAbstractProxyModel>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QTimer>

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>

namespace {

bool within(const QString& path, const QString& folder)
{
    return path == folder || path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

bool withinAny(const QString& path, const QStringList& folders)
{
    return std::any_of(folders.begin(), folders.end(), [&](const QString& folder) { return within(path, folder); });
}

} // namespace

// The tree's file system model, whose icons and types look into no network file system: Qt's
// provider reads the first bytes of a file whose name does not tell its type, on the thread that
// takes the listing in (the GUI thread). There only the name and what the listing read are used.
class CFileTreeModel : public QFileSystemModel {
public:
    CFileTreeModel(const QStringList& networkMounts, QObject* parent) : QFileSystemModel(parent), m_icons(networkMounts)
    {
        setIconProvider(&m_icons);
    }

private:
    class Icons : public QAbstractFileIconProvider {
    public:
        explicit Icons(const QStringList& networkMounts) : m_networkMounts(networkMounts) {}
        QIcon icon(IconType type) const override
        {
            if (type == Folder)
                return folder(QAbstractFileIconProvider::icon(Folder));
            const QIcon themed = QAbstractFileIconProvider::icon(type);
            if (!themed.isNull())
                return themed;
            switch (type) {
            case Computer:
                return style(QStyle::SP_ComputerIcon);
            case Desktop:
                return style(QStyle::SP_DesktopIcon);
            case Trashcan:
                return style(QStyle::SP_TrashIcon);
            case Network:
                return style(QStyle::SP_DriveNetIcon);
            case Drive:
                return style(QStyle::SP_DriveHDIcon);
            default:
                return style(QStyle::SP_FileIcon);
            }
        }
        QIcon icon(const QFileInfo& info) const override
        {
            const bool dir = info.isDir();
            QIcon themed;
            if (!onNetwork(info.absoluteFilePath())) {
                themed = QAbstractFileIconProvider::icon(info);
            } else if (info.isFile()) {
                const QMimeType mime = m_mimes.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
                themed = QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName()));
            }
            if (dir)
                return folder(themed.isNull() ? QAbstractFileIconProvider::icon(Folder) : themed);
            return themed.isNull() ? icon(File) : themed;
        }
        QString type(const QFileInfo& info) const override
        {
            if (!info.isFile() || !onNetwork(info.absoluteFilePath()))
                return QAbstractFileIconProvider::type(info);
            const QMimeType mime = m_mimes.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
            return mime.comment().isEmpty() ? mime.name() : mime.comment();
        }

    private:
        bool onNetwork(const QString& path) const { return withinAny(path, m_networkMounts); }
        // The style's own picture, for a desktop whose icon theme has none (the theme falls back
        // to hicolor, which holds no file or folder icons); one icon each, so that the pictures
        // made from it are made once.
        QIcon style(QStyle::StandardPixmap picture) const
        {
            const auto known = m_styleIcons.constFind(picture);
            if (known != m_styleIcons.constEnd())
                return *known;
            const QIcon icon = QApplication::style()->standardIcon(picture);
            m_styleIcons.insert(picture, icon);
            return icon;
        }
        // A folder's picture (the theme's, else the style's), drawn open while it is selected.
        QIcon folder(const QIcon& themed) const
        {
            const QIcon closed = themed.isNull() ? style(QStyle::SP_DirIcon) : themed;
            const auto known = m_folders.constFind(closed.cacheKey());
            if (known != m_folders.constEnd())
                return *known;
            const QIcon open = QIcon::fromTheme(QStringLiteral("folder-open"), style(QStyle::SP_DirOpenIcon));
            QIcon made;
            for (const int side : {16, 22, 32}) {
                made.addPixmap(closed.pixmap(side, side), QIcon::Normal);
                made.addPixmap(open.pixmap(side, side), QIcon::Selected);
            }
            m_folders.insert(closed.cacheKey(), made);
            return made;
        }

        const QStringList m_networkMounts;
        const QMimeDatabase m_mimes;
        mutable QHash<qint64, QIcon> m_folders;
        mutable QHash<int, QIcon> m_styleIcons;
    };

    // The model keeps a pointer to its provider, so the two end together (a model that is let go
    // keeps it too).
    Icons m_icons;
};

// Chosen folders of a QFileSystemModel side by side at the top level, each with the source's
// own rows below it. The folders never nest, so every source item lies under at most one of them
// and maps to one place. A top-level row has no internal pointer; a row below carries its source
// item's. Source changes outside the chosen folders are not shown.
//
// A network file system is a top-level row of its own that stays unlisted (no source item, no
// children) until it has answered its probe: asking the source for its item reads it on the GUI
// thread. Below any network mount point, wherever it lies, nothing is read from the disk for
// colours or overlays; a mount point inside another folder that did not answer is greyed and
// marked like a top-level one. A folder there is listed by the source only once a worker has seen
// it answer (the source's listing registers the folder with its watcher on the calling thread,
// which looks at the folder); one that gives no answer in time is greyed and marked too.
class CFileTreeRoots : public QAbstractProxyModel {
public:
    struct Root {
        QString path;
        QString label; // a volume's label; empty when it has none
        bool share = false;
        CFileTreeCtrl::ShareState state = CFileTreeCtrl::ShareState::Answering;
        QPersistentModelIndex index; // invalid while the row is unlisted
    };

    enum class Overlay { Share, Link };

    CFileTreeRoots(QFileSystemModel* source, const QList<Root>& roots, const QStringList& networkMounts, const QStringList& sharedFolders,
                   std::function<CFileTreeCtrl::ShareState(const QString&)> stateOf, QObject* parent)
        : QAbstractProxyModel(parent), m_fs(source), m_wanted(roots), m_networkMounts(networkMounts),
          m_sharedFolders(sharedFolders.begin(), sharedFolders.end()), m_stateOf(std::move(stateOf))
    {
        setSourceModel(source);
        resolve();
        connect(source, &QAbstractItemModel::dataChanged, this, &CFileTreeRoots::onDataChanged);
        connect(source, &QFileSystemModel::directoryLoaded, this, [this](const QString& folder) {
            listed(folder, m_loading.take(folder));
        });
        connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this, [this](const QModelIndex& p, int first, int last) {
            if (inside(p))
                beginInsertRows(mapFromSource(p), first, last);
        });
        connect(source, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& p) {
            if (inside(p))
                endInsertRows();
        });
        connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this](const QModelIndex& p, int first, int last) {
            if (inside(p)) {
                beginRemoveRows(mapFromSource(p), first, last);
                return;
            }
            for (const Root& root : std::as_const(m_roots))
                if (root.index.isValid() && root.index.parent() == p && root.index.row() >= first && root.index.row() <= last)
                    m_lostRoot = true;
            if (m_lostRoot)
                beginResetModel();
        });
        connect(source, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex& p) {
            if (inside(p)) {
                endRemoveRows();
            } else if (m_lostRoot) {
                m_lostRoot = false;
                resolve();
                endResetModel();
            }
        });
        connect(source, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] {
            emit layoutAboutToBeChanged();
            m_layoutProxy.clear();
            m_layoutSource.clear();
            // Top-level rows keep their places.
            for (const QModelIndex& index : persistentIndexList()) {
                // Mount rows keep theirs too: a new order changes no count.
                if (index.internalPointer() && !mountOf(index)) {
                    m_layoutProxy.append(index);
                    m_layoutSource.append(mapToSource(index));
                }
            }
        });
        connect(source, &QAbstractItemModel::layoutChanged, this, [this] {
            for (qsizetype i = 0; i < m_layoutProxy.size(); ++i)
                changePersistentIndex(m_layoutProxy.at(i), mapFromSource(m_layoutSource.at(i)));
            m_layoutProxy.clear();
            m_layoutSource.clear();
            emit layoutChanged();
        });
        connect(source, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
        connect(source, &QAbstractItemModel::modelReset, this, [this] {
            resolve();
            endResetModel();
        });
    }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override
    {
        if (!hasIndex(row, column, parent))
            return {};
        if (!parent.isValid())
            return createIndex(row, column);
        const QModelIndex folder = mapToSource(parent);
        const int listed = m_fs->rowCount(folder);
        if (row >= listed) {
            // The mount points of the folder that the source does not hold follow its rows.
            const QList<Mount*> mounts = mountsUnder(folder);
            return row - listed < mounts.size() ? createIndex(row, column, mounts.at(row - listed)) : QModelIndex();
        }
        const QModelIndex source = m_fs->index(row, column, folder);
        return source.isValid() ? createIndex(row, column, source.internalPointer()) : QModelIndex();
    }
    QModelIndex parent(const QModelIndex& child) const override
    {
        if (!child.isValid() || !child.internalPointer())
            return {};
        if (const Mount* mount = mountOf(child))
            return mapFromSource(mount->folder);
        return mapFromSource(mapToSource(child).parent());
    }
    int rowCount(const QModelIndex& parent = {}) const override
    {
        if (!parent.isValid())
            return static_cast<int>(m_roots.size());
        if (unlisted(parent) || parent.column() != 0)
            return 0;
        const QModelIndex folder = mapToSource(parent);
        return m_fs->rowCount(folder) + static_cast<int>(mountsUnder(folder).size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return m_fs->columnCount(mapToSource(parent)); }
    bool hasChildren(const QModelIndex& parent = {}) const override
    {
        if (unlisted(parent))
            return false;
        if (!parent.isValid())
            return !m_roots.isEmpty();
        const QModelIndex source = mapToSource(parent);
        // A folder found empty has no expand button.
        if (parent.column() == 0 && m_listed.contains(m_fs->filePath(source)) && rowCount(parent) == 0)
            return false;
        return m_fs->hasChildren(source);
    }
    bool canFetchMore(const QModelIndex& parent) const override
    {
        if (!parent.isValid() || unlisted(parent))
            return false;
        const QModelIndex source = mapToSource(parent);
        const QString path = m_fs->filePath(source);
        if (!onNetwork(path) && !mountsIn(path).isEmpty())
            return !m_takenIn.contains(path);
        return m_fs->canFetchMore(source);
    }
    void fetchMore(const QModelIndex& parent) override
    {
        if (!canFetchMore(parent))
            return;
        const QModelIndex source = mapToSource(parent);
        const QString path = m_fs->filePath(source);
        if (!onNetwork(path) && !mountsIn(path).isEmpty()) {
            // The source's lister looks at every entry of a folder it lists, a mount point too,
            // and waits there as long as the share hangs (and every later listing behind it):
            // such a folder is listed by a worker, without its mount points, once.
            if (!m_listing.contains(path)) {
                m_listing.insert(path, QPersistentModelIndex(source));
                m_listFolder(path, mountNames(path));
            }
            return;
        }
        if (!onNetwork(path)) {
            m_loading.insert(path, QPersistentModelIndex(source));
            m_fs->fetchMore(source);
            return;
        }
        // One look at a time: the view asks again at every layout, and a worker that waits on
        // a share that hangs would only be joined by more.
        if (m_asking.contains(path))
            return;
        m_asking.insert(path, QPersistentModelIndex(source));
        m_askFolder(path);
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        if (unlisted(index))
            return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        return QAbstractProxyModel::flags(index);
    }
    // A top-level row is named by its whole path (two volumes may share a last name), after the
    // volume's label where it has one.
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid())
            return {};
        if (const Mount* mount = mountOf(index)) {
            const bool silent = m_stateOf(mount->path) == CFileTreeCtrl::ShareState::NotAnswering;
            if (index.column() == 0 && role == Qt::DisplayRole) {
                const QString name = mount->path.mid(mount->path.lastIndexOf(QLatin1Char('/')) + 1);
                return silent ? QStringLiteral("%1 (%2)").arg(name, LangText("FileTree", "NotAnswering")) : name;
            }
            if (index.column() == 0 && role == Qt::DecorationRole)
                return overlaid(m_fs->iconProvider()->icon(QAbstractFileIconProvider::Folder), Overlay::Share);
            if (role == Qt::ForegroundRole && silent)
                return QBrush(QColor(Qt::gray));
            if (role == Qt::ToolTipRole)
                return QDir::toNativeSeparators(mount->path);
            return {};
        }
        if (!index.internalPointer()) {
            const Root& root = m_roots.at(index.row());
            if (index.column() == 0 && role == Qt::DisplayRole) {
                QString text = QDir::toNativeSeparators(root.path);
                if (!root.label.isEmpty())
                    text = QStringLiteral("%1 (%2)").arg(root.label, text);
                if (root.state == CFileTreeCtrl::ShareState::NotAnswering)
                    text += QStringLiteral(" (%1)").arg(LangText("FileTree", "NotAnswering"));
                return text;
            }
            if (index.column() == 0 && role == Qt::DecorationRole && root.share)
                return overlaid(m_fs->iconProvider()->icon(QAbstractFileIconProvider::Folder), Overlay::Share);
            if (role == Qt::ForegroundRole && root.state == CFileTreeCtrl::ShareState::NotAnswering)
                return QBrush(QColor(Qt::gray));
            if (role == Qt::ToolTipRole)
                return QDir::toNativeSeparators(root.path);
            if (!root.index.isValid())
                return {};
            // A volume root is never coloured.
            if (role == Qt::ForegroundRole)
                return {};
            if (index.column() == 0 && role == Qt::DecorationRole && m_sharedFolders.contains(root.path))
                return overlaid(QAbstractProxyModel::data(index, role).value<QIcon>(), Overlay::Share);
            return QAbstractProxyModel::data(index, role);
        }
        if (role != Qt::ForegroundRole && role != Qt::DisplayRole && role != Qt::DecorationRole)
            return QAbstractProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        const QString path = m_fs->filePath(source);
        const bool mountPoint = m_networkMounts.contains(path);
        const bool silent =
            (mountPoint && m_stateOf(path) == CFileTreeCtrl::ShareState::NotAnswering) || m_silentFolders.contains(path);
        if (role == Qt::ForegroundRole) {
            if (silent)
                return QBrush(QColor(Qt::gray));
            if (onNetwork(path))
                return {};
            const QColor colour = CFileTreeCtrl::AttributeColour(fileAttributes(path));
            return colour.isValid() ? QVariant(QBrush(colour)) : QVariant();
        }
        if (index.column() != 0)
            return QAbstractProxyModel::data(index, role);
        if (role == Qt::DisplayRole) {
            const QString text = QAbstractProxyModel::data(index, role).toString();
            return silent ? QStringLiteral("%1 (%2)").arg(text, LangText("FileTree", "NotAnswering")) : text;
        }
        const QIcon icon = QAbstractProxyModel::data(index, role).value<QIcon>();
        if (mountPoint || m_sharedFolders.contains(path))
            return overlaid(icon, Overlay::Share);
        // The model's lister has read whether it is a link; asked again only off the shares.
        if (!onNetwork(path) && m_fs->fileInfo(source).isSymLink())
            return overlaid(icon, Overlay::Link);
        return icon;
    }

    QModelIndex mapToSource(const QModelIndex& proxy) const override
    {
        if (!proxy.isValid() || mountOf(proxy))
            return {};
        if (proxy.internalPointer())
            return createSourceIndex(proxy.row(), proxy.column(), proxy.internalPointer());
        const QPersistentModelIndex& root = m_roots.at(proxy.row()).index;
        return root.isValid() ? root.sibling(root.row(), proxy.column()) : QModelIndex();
    }
    QModelIndex mapFromSource(const QModelIndex& source) const override
    {
        if (!source.isValid())
            return {};
        const int root = rootRow(source);
        if (root >= 0)
            return createIndex(root, source.column());
        return inside(source.parent()) ? createIndex(source.row(), source.column(), source.internalPointer()) : QModelIndex();
    }

    // What looks at a folder on a network file system before the source lists it: it answers
    // with folderAnswered, or marks the folder with setFolderSilent when it does not in time.
    void setFolderAsker(std::function<void(const QString&)> ask) { m_askFolder = std::move(ask); }
    bool isAsking(const QString& folder) const { return m_asking.contains(folder); }
    // A worker has seen the folder: the source lists it now (also after its mark).
    void folderAnswered(const QString& folder)
    {
        const QPersistentModelIndex source = m_asking.take(folder);
        setFolderSilent(folder, false, source);
        if (source.isValid() && m_fs->canFetchMore(source)) {
            m_loading.insert(folder, source);
            m_fs->fetchMore(source);
        }
    }
    void setFolderSilent(const QString& folder) { setFolderSilent(folder, true, m_asking.value(folder)); }
    // The item of path among the rows the source has listed, without looking at the disk; when
    // a folder on the way is not listed yet, its listing is asked for and the item is invalid.
    QModelIndex listedItem(const QString& path)
    {
        m_waitingFor.clear();
        for (qsizetype i = 0; i < m_roots.size(); ++i) {
            const QString top = m_roots.at(i).path;
            if (!m_roots.at(i).index.isValid() || !within(path, top))
                continue;
            QModelIndex item = index(static_cast<int>(i), 0);
            for (const QStringView name : QStringView(path).mid(top.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
                if (canFetchMore(item)) {
                    m_waitingFor = path;
                    fetchMore(item);
                    return {};
                }
                const QModelIndex folder = mapToSource(item);
                QModelIndex child;
                for (int row = 0; row < m_fs->rowCount(folder) && !child.isValid(); ++row)
                    if (m_fs->fileName(m_fs->index(row, 0, folder)) == name)
                        child = mapFromSource(m_fs->index(row, 0, folder));
                if (!child.isValid()) {
                    const QString folderPath = m_fs->filePath(folder);
                    if (m_loading.contains(folderPath) || isAsking(folderPath))
                        m_waitingFor = path;
                    return {};
                }
                item = child;
            }
            return item;
        }
        return {};
    }
    // Whether the last listedItem found no item because a folder on the way is being listed.
    bool isWaitingFor(const QString& path) const { return m_waitingFor == path; }

    // The path of a top-level row (also while it is unlisted).
    QString rootPath(int row) const { return row >= 0 && row < m_roots.size() ? m_roots.at(row).path : QString(); }
    // A row the source does not hold: a top-level one not listed yet, or a mount point.
    bool isUnlisted(const QModelIndex& index) const { return unlisted(index); }
    QString unlistedPath(const QModelIndex& index) const
    {
        if (const Mount* mount = mountOf(index))
            return mount->path;
        return rootPath(index.row());
    }

    // What lists a folder that holds mount points: it answers with takeIn.
    void setFolderLister(std::function<void(const QString&, const QStringList&)> list) { m_listFolder = std::move(list); }
    // What looks at a mount point again before the source is given it.
    void setMountProber(std::function<void(const QString&)> probe) { m_probeMount = std::move(probe); }
    // The entries of a folder that a worker saw answer (its mount points left out): the source is
    // given each of them, and the folder's mount points follow as rows of their own until their
    // shares answer. Called again with more names when the worker ends after its deadline.
    void takeIn(const QString& folder, const QStringList& names)
    {
        const QPersistentModelIndex source = m_listing.value(folder);
        if (!source.isValid())
            return;
        for (const QString& name : names)
            (void)m_fs->index(folder + QLatin1Char('/') + name);
        const QModelIndex row = mapFromSource(source);
        for (const QString& point : mountsIn(folder)) {
            if (mountRow(point) >= 0 || !row.isValid())
                continue;
            const int at = rowCount(row);
            beginInsertRows(row, at, at);
            m_mounts.push_back(std::make_unique<Mount>(Mount{point, source}));
            endInsertRows();
            // An answer of some time ago is no promise: the source is given the share only
            // right after a look that answered.
            if (m_stateOf(point) == CFileTreeCtrl::ShareState::Answering)
                m_probeMount(point);
        }
        m_takenIn.insert(folder);
        listed(folder, source);
        resort();
    }
    // The new state of the share at point; one that answered is listed from now on.
    void setShareState(const QString& point, CFileTreeCtrl::ShareState state)
    {
        const int mount = mountRow(point);
        if (mount >= 0) {
            const QModelIndex row = mountIndex(m_mounts.at(static_cast<std::size_t>(mount)).get());
            if (state == CFileTreeCtrl::ShareState::Answering) {
                // Just seen answering: the source lists it from now on.
                beginRemoveRows(row.parent(), row.row(), row.row());
                m_mounts.erase(m_mounts.begin() + mount);
                endRemoveRows();
                (void)m_fs->index(point);
                resort();
            } else {
                emit dataChanged(row, row);
            }
        }
        for (Root& wanted : m_wanted)
            if (wanted.share && wanted.path == point)
                wanted.state = state;
        for (qsizetype i = 0; i < m_roots.size(); ++i) {
            Root& root = m_roots[i];
            if (!root.share || root.path != point || root.state == state)
                continue;
            // The row had no children while unlisted, so no index below it changes.
            emit layoutAboutToBeChanged();
            root.state = state;
            if (state == CFileTreeCtrl::ShareState::Answering && !root.index.isValid())
                root.index = m_fs->index(root.path);
            emit layoutChanged();
            emit dataChanged(index(static_cast<int>(i), 0), index(static_cast<int>(i), 0));
        }
    }

private:
    // A network mount point inside a folder listed by a worker, shown while its share has not
    // answered (the source would look at it on the GUI thread).
    struct Mount {
        QString path;
        QPersistentModelIndex folder; // the source's item of the folder that holds it
    };
    Mount* mountOf(const QModelIndex& index) const
    {
        if (!index.isValid() || !index.internalPointer())
            return nullptr;
        for (const auto& mount : m_mounts)
            if (mount.get() == index.internalPointer())
                return mount.get();
        return nullptr;
    }
    QList<Mount*> mountsUnder(const QModelIndex& folder) const
    {
        QList<Mount*> under;
        if (!folder.isValid())
            return under;
        for (const auto& mount : m_mounts)
            if (mount->folder == folder)
                under.append(mount.get());
        return under;
    }
    // Rows given to the source by path come in the order they were given: it sorts them again
    // with its own order (switching a setting that has no effect without name filters, and back,
    // is what asks it to).
    void resort()
    {
        m_fs->setNameFilterDisables(!m_fs->nameFilterDisables());
        m_fs->setNameFilterDisables(!m_fs->nameFilterDisables());
    }
    QModelIndex mountIndex(Mount* mount) const
    {
        const QModelIndex folder = mapFromSource(mount->folder);
        return index(m_fs->rowCount(mount->folder) + static_cast<int>(mountsUnder(mount->folder).indexOf(mount)), 0, folder);
    }
    int mountRow(const QString& point) const
    {
        for (std::size_t i = 0; i < m_mounts.size(); ++i)
            if (m_mounts[i]->path == point)
                return static_cast<int>(i);
        return -1;
    }
    // The network mount points right inside folder, by the mounts table's text.
    QStringList mountsIn(const QString& folder) const
    {
        QStringList points;
        for (const QString& point : m_networkMounts)
            if (point.size() > folder.size() && within(point, folder) && point.indexOf(QLatin1Char('/'), folder.size() + 1) < 0)
                points.append(point);
        return points;
    }
    QStringList mountNames(const QString& folder) const
    {
        QStringList names;
        for (const QString& point : mountsIn(folder))
            names.append(point.mid(point.lastIndexOf(QLatin1Char('/')) + 1));
        return names;
    }
    // Listed roots: a share only once it answered; a local folder when the source has it.
    void resolve()
    {
        m_roots.clear();
        for (Root root : std::as_const(m_wanted)) {
            root.index = QPersistentModelIndex();
            if (!root.share || root.state == CFileTreeCtrl::ShareState::Answering)
                root.index = m_fs->index(root.path);
            if (root.index.isValid() || root.share)
                m_roots.append(root);
        }
    }
    bool unlisted(const QModelIndex& index) const
    {
        return index.isValid() && ((!index.internalPointer() && !m_roots.at(index.row()).index.isValid()) || mountOf(index));
    }
    int rootRow(const QModelIndex& source) const
    {
        for (qsizetype i = 0; i < m_roots.size(); ++i)
            if (m_roots.at(i).index.isValid() && m_roots.at(i).index.internalPointer() == source.internalPointer())
                return static_cast<int>(i);
        return -1;
    }
    // Whether a source item is a chosen folder or lies under one.
    bool inside(QModelIndex source) const
    {
        for (; source.isValid(); source = source.parent())
            if (rootRow(source) >= 0)
                return true;
        return false;
    }
    void onDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
    {
        if (inside(topLeft.parent())) {
            emit dataChanged(mapFromSource(topLeft), mapFromSource(bottomRight), roles);
            return;
        }
        for (qsizetype i = 0; i < m_roots.size(); ++i) {
            const QPersistentModelIndex& root = m_roots.at(i).index;
            if (root.isValid() && root.parent() == topLeft.parent() && root.row() >= topLeft.row() && root.row() <= bottomRight.row())
                emit dataChanged(index(static_cast<int>(i), topLeft.column()), index(static_cast<int>(i), bottomRight.column()), roles);
        }
    }
    // A folder's listing has ended: one found empty loses its expand button (the view takes it
    // from a change of the row).
    void listed(const QString& folder, const QPersistentModelIndex& source)
    {
        m_listed.insert(folder);
        const QModelIndex row = mapFromSource(source);
        if (row.isValid() && rowCount(row) == 0)
            emit dataChanged(row, row);
    }
    void setFolderSilent(const QString& folder, bool silent, const QPersistentModelIndex& source)
    {
        if (silent == m_silentFolders.contains(folder))
            return;
        if (silent)
            m_silentFolders.insert(folder);
        else
            m_silentFolders.remove(folder);
        const QModelIndex row = mapFromSource(source);
        if (row.isValid())
            emit dataChanged(row, row);
    }
    // Whether a path lies on a network file system, wherever it is mounted.
    bool onNetwork(const QString& path) const { return withinAny(path, m_networkMounts); }
    static quint64 fileAttributes(const QString& path)
    {
        struct statx status {};
        if (statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, 0, &status) != 0)
            return 0;
        return status.stx_attributes & status.stx_attributes_mask;
    }
    // An icon with an overlay in its lower left corner: the share sign (two linked computers) or
    // the link sign (a bent arrow).
    QIcon overlaid(const QIcon& icon, Overlay overlay) const
    {
        const QPair<qint64, int> key(icon.cacheKey(), static_cast<int>(overlay));
        const auto known = m_overlaid.constFind(key);
        if (known != m_overlaid.constEnd())
            return *known;
        QIcon made;
        // The selected picture (a folder's open one) carries the mark too.
        for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Selected})
            made.addPixmap(withMark(icon.pixmap(QSize(16, 16), mode), overlay), mode);
        m_overlaid.insert(key, made);
        return made;
    }
    static QPixmap withMark(QPixmap picture, Overlay overlay)
    {
        if (picture.isNull()) {
            picture = QPixmap(16, 16);
            picture.fill(Qt::transparent);
        }
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(20, 60, 140), 1.2));
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(QRectF(0.5, 8.5, 7, 7), 1.5, 1.5);
        painter.setBrush(QColor(20, 60, 140));
        if (overlay == Overlay::Share) {
            painter.drawRect(QRectF(1.5, 9.5, 2, 2));
            painter.drawRect(QRectF(4.5, 12.5, 2, 2));
            painter.drawLine(QPointF(3.5, 11.5), QPointF(4.5, 12.5));
        } else {
            painter.setBrush(Qt::NoBrush);
            painter.drawLine(QPointF(2.5, 14), QPointF(2.5, 12.5));
            painter.drawLine(QPointF(2.5, 12.5), QPointF(5.5, 10.5));
            painter.drawLine(QPointF(5.5, 10.5), QPointF(3.8, 10.2));
            painter.drawLine(QPointF(5.5, 10.5), QPointF(5.2, 12.2));
        }
        painter.end();
        return picture;
    }

    QFileSystemModel* m_fs;
    QList<Root> m_wanted;
    QList<Root> m_roots;
    QModelIndexList m_layoutProxy;
    QList<QPersistentModelIndex> m_layoutSource;
    bool m_lostRoot = false;
    QStringList m_networkMounts;
    QSet<QString> m_sharedFolders;
    std::function<CFileTreeCtrl::ShareState(const QString&)> m_stateOf;
    std::function<void(const QString&)> m_askFolder;
    // Folders on network file systems waiting for their look, by path, and those that gave no
    // answer in time.
    QHash<QString, QPersistentModelIndex> m_asking;
    QSet<QString> m_silentFolders;
    QString m_waitingFor;
    // Folders whose listing was asked for and has not ended, and those whose listing has ended.
    QHash<QString, QPersistentModelIndex> m_loading;
    QSet<QString> m_listed;
    // Folders holding mount points: those a worker is listing or has listed, and those taken in.
    QHash<QString, QPersistentModelIndex> m_listing;
    QSet<QString> m_takenIn;
    std::vector<std::unique_ptr<Mount>> m_mounts;
    std::function<void(const QString&, const QStringList&)> m_listFolder;
    std::function<void(const QString&)> m_probeMount;
    mutable QHash<QPair<qint64, int>, QIcon> m_overlaid;
};

CFileTreeCtrl::CFileTreeCtrl(QWidget* parent) : QTreeView(parent)
{
    setObjectName(QStringLiteral("FileTree"));
    setHeaderHidden(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformRowHeights(true);
    // Dragging or clicking the scroll bar is the user moving elsewhere.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] { m_keepInView = QPersistentModelIndex(); });
    m_mailbox = GuiMailbox::create(this);
    m_openWithDesktop = OpenWithDesktop;
    InitTree();
}

namespace {

// Models let go because their listers may wait on a share that does not answer: deleting one
// waits for its lister. Kept here so that they stay reachable for the rest of the process.
void letGo(QObject* model)
{
    static QObjectList* const kept = new QObjectList;
    model->setParent(nullptr);
    kept->append(model);
}

} // namespace

CFileTreeCtrl::~CFileTreeCtrl()
{
    m_mailbox->close();
    for (const Retired& retired : std::as_const(m_retired))
        letGo(retired.model);
    if (!m_listedShares.isEmpty() && m_model != nullptr)
        letGo(m_model);
}

namespace {

struct MountEntry {
    QByteArray source;
    QString point;
    QByteArray type;
};

// The entries of a mounts table such as "/proc/self/mounts"; none when it cannot be read.
QList<MountEntry> readMounts(const QString& mountsFile)
{
    QFile file(mountsFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Fields are separated by blanks; a blank, tab, newline or backslash inside one is "\ooo".
    const auto unescape = [](const QByteArray& field) {
        QByteArray out;
        for (qsizetype i = 0; i < field.size(); ++i) {
            const char c = field.at(i);
            if (c == '\\' && i + 3 < field.size()) {
                bool ok = false;
                const int code = field.mid(i + 1, 3).toInt(&ok, 8);
                if (ok && code < 256) {
                    out.append(static_cast<char>(code));
                    i += 3;
                    continue;
                }
            }
            out.append(c);
        }
        return out;
    };
    QList<MountEntry> entries;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 3)
            continue;
        entries.append({unescape(fields.at(0)), QDir::cleanPath(QString::fromLocal8Bit(unescape(fields.at(1)))), fields.at(2)});
    }
    return entries;
}

// File system types of shares on other machines, as the kernel and FUSE name them.
bool isNetworkType(const QByteArray& type)
{
    static const QList<QByteArray> kTypes = {"nfs",        "nfs4",      "cifs",           "smb3",       "smbfs",
                                             "ncpfs",      "afs",       "ceph",           "glusterfs",  "sshfs",
                                             "fuse.sshfs", "davfs",     "fuse.davfs2",    "fuse.rclone", "fuse.glusterfs",
                                             "fuse.s3fs",  "fuse.curlftpfs"};
    return kTypes.contains(type);
}

} // namespace

QStringList CFileTreeCtrl::MountedVolumes(const QString& mountsFile)
{
    QStringList volumes;
    for (const MountEntry& entry : readMounts(mountsFile)) {
        if (!entry.source.startsWith("/dev/"))
            continue;
        if (entry.point != QDir::rootPath() && QFileInfo(entry.point).isDir() && !volumes.contains(entry.point))
            volumes.append(entry.point);
    }
    return volumes;
}

QStringList CFileTreeCtrl::NetworkMounts(const QString& mountsFile)
{
    QStringList points;
    for (const MountEntry& entry : readMounts(mountsFile))
        if (isNetworkType(entry.type) && entry.point != QDir::rootPath() && !points.contains(entry.point))
            points.append(entry.point);
    return points;
}

QStringList CFileTreeCtrl::TopFolders(const QStringList& wanted, const QStringList& volumes, const QStringList& shares)
{
    QStringList folders;
    const auto add = [&](const QString& path, bool isShare) {
        if (path.isEmpty() || (isShare && !QDir::isAbsolutePath(path)))
            return;
        // A folder on a share is reached through the share; looking at it could hang.
        for (const QString& share : shares)
            if (!isShare && within(QDir::cleanPath(QFileInfo(path).absoluteFilePath()), share))
                return;
        if (!isShare && !QFileInfo(path).isDir())
            return;
        const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        for (const QString& kept : std::as_const(folders))
            if (within(clean, kept) || within(kept, clean))
                return;
        folders.append(clean);
    };
    add(QDir::homePath(), false);
    for (const QString& volume : volumes)
        add(volume, false);
    for (const QString& share : shares)
        add(share, true);
    for (const QString& folder : wanted)
        add(folder, false);
    return folders;
}

QStringList CFileTreeCtrl::SharedFolders(const QString& usershareFolder, const QString& smbConf, const QString& exports,
                                         const QStringList& networkMounts)
{
    // The files are small; a longer one is no list of shares.
    constexpr qint64 kLongest = 1 << 20;
    const auto readable = [&networkMounts](const QString& file) {
        const QString clean = QDir::cleanPath(QFileInfo(file).absoluteFilePath());
        for (const QString& point : networkMounts)
            if (within(clean, point))
                return false;
        return !file.isEmpty();
    };
    const auto read = [&](const QString& file) {
        QFile in(file);
        if (!readable(file) || !in.open(QIODevice::ReadOnly))
            return std::string();
        const QByteArray bytes = in.read(kLongest);
        return bytes.toStdString();
    };
    std::vector<std::string> paths;
    if (readable(usershareFolder)) {
        const QDir folder(usershareFolder);
        for (const QString& name : folder.entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::Readable)) {
            const std::string path = filetreeshares::UsersharePath(read(folder.filePath(name)));
            if (!path.empty())
                paths.push_back(path);
        }
    }
    for (const std::string& path : filetreeshares::SmbConfPaths(read(smbConf)))
        paths.push_back(path);
    for (const std::string& path : filetreeshares::ExportsPaths(read(exports)))
        paths.push_back(path);
    QStringList folders;
    for (const std::string& path : paths) {
        const QString clean = QDir::cleanPath(QFile::decodeName(QByteArray::fromStdString(path)));
        if (QDir::isAbsolutePath(clean) && !folders.contains(clean))
            folders.append(clean);
    }
    return folders;
}

QHash<QString, QString> CFileTreeCtrl::VolumeLabels(const QString& mountsFile, const QString& labelsFolder)
{
    // udev names a link by the label with blanks and other awkward bytes as "\xHH".
    const auto unescape = [](const QString& name) {
        QByteArray out;
        const QByteArray in = QFile::encodeName(name);
        for (qsizetype i = 0; i < in.size(); ++i) {
            bool ok = false;
            if (in.at(i) == '\\' && i + 3 < in.size() && in.at(i + 1) == 'x') {
                const int code = in.mid(i + 2, 2).toInt(&ok, 16);
                if (ok) {
                    out.append(static_cast<char>(code));
                    i += 3;
                    continue;
                }
            }
            out.append(in.at(i));
        }
        return QString::fromUtf8(out);
    };
    QHash<QString, QString> devices; // device -> label
    const QDir folder(labelsFolder);
    for (const QFileInfo& link : folder.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        const QString device = link.canonicalFilePath();
        if (!device.isEmpty())
            devices.insert(device, unescape(link.fileName()));
    }
    QHash<QString, QString> labels;
    for (const MountEntry& entry : readMounts(mountsFile)) {
        if (!entry.source.startsWith("/dev/"))
            continue;
        const QString device = QFileInfo(QFile::decodeName(entry.source)).canonicalFilePath();
        const QString label = devices.value(device);
        if (!label.isEmpty())
            labels.insert(entry.point, label);
    }
    return labels;
}

QColor CFileTreeCtrl::AttributeColour(quint64 attributes)
{
    if (attributes & STATX_ATTR_COMPRESSED)
        return QColor(0, 0, 255);
    if (attributes & STATX_ATTR_ENCRYPTED)
        return QColor(255, 0, 0);
    return {};
}

QString CFileTreeCtrl::shareOf(const QString& path) const
{
    if (!QDir::isAbsolutePath(path))
        return {};
    const QString clean = QDir::cleanPath(path);
    QString holder;
    for (const QString& point : m_networkMounts)
        if (within(clean, point) && point.size() > holder.size())
            holder = point;
    return holder;
}

void CFileTreeCtrl::setShareState(const QString& point, ShareState state)
{
    if (!m_shares.contains(point))
        return;
    m_shares[point] = state;
    // Seen answering, the share is listed by the model from now on.
    if (state == ShareState::Answering)
        m_listedShares.insert(point);
    m_roots->setShareState(point, state);
    // A mount point inside another folder shows its state too.
    viewport()->update();
}

CFileTreeCtrl::ShareState CFileTreeCtrl::shareState(const QString& point) const
{
    return m_shares.value(QDir::cleanPath(point), ShareState::Answering);
}

void CFileTreeCtrl::probeShares(const QStringList& points)
{
    const quint64 round = m_probeRound;
    for (const QString& point : points) {
        m_shares[point] = ShareState::Probing;
        setShareState(point, ShareState::Probing);
        // One look at a share at a time: a look still waiting on it (from an earlier rebuild
        // too) answers for this round as well. With no thread to be had (too many stuck on dead
        // shares) the deadline marks the share.
        if (!m_probing.contains(point))
            (void)startProbe(point);
    }
    QTimer::singleShot(m_probeDeadlineMs, this, [this, round, points] {
        for (const QString& point : points)
            if (round == m_probeRound && m_shares.value(point) == ShareState::Probing)
                onShareProbed(round, point, false);
    });
}

bool CFileTreeCtrl::startProbe(const QString& point)
{
    const quint64 probe = m_probeCount + 1;
    // The worker may wait in the kernel for as long as the share hangs, beyond the life of this
    // control: it owns copies of what it needs and answers through the mailbox.
    try {
        std::thread([box = m_mailbox, point, probe, file = QFile::encodeName(point)] {
            struct stat status {};
            const bool answered = ::stat(file.constData(), &status) == 0 && S_ISDIR(status.st_mode);
            box->post([point, probe, answered](QObject* self) { static_cast<CFileTreeCtrl*>(self)->onProbeAnswered(point, probe, answered); });
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    m_probeCount = probe;
    m_probing.insert(point, probe);
    return true;
}

void CFileTreeCtrl::onProbeAnswered(const QString& point, quint64 probe, bool answered)
{
    m_probing.remove(point);
    onShareProbed(m_probeRound, point, answered);
    if (answered)
        freeRetired(point, probe);
}

void CFileTreeCtrl::freeRetired(const QString& point, quint64 probe)
{
    bool wantsNewer = false;
    for (qsizetype i = m_retired.size() - 1; i >= 0; --i) {
        QHash<QString, quint64>& waitingFor = m_retired[i].waitingFor;
        const auto share = waitingFor.constFind(point);
        if (share == waitingFor.constEnd())
            continue;
        if (probe <= *share) {
            wantsNewer = true;
            continue;
        }
        waitingFor.erase(share);
        if (waitingFor.isEmpty())
            delete m_retired.takeAt(i).model;
    }
    if (wantsNewer && !m_probing.contains(point))
        (void)startProbe(point);
}

// What a worker listing a folder has seen answer so far.
struct CFileTreeCtrl::FolderListing {
    std::mutex mutex;
    QStringList names;
    bool done = false;
    // GUI thread only: everything the worker saw has been shown.
    bool takenAll = false;
};

void CFileTreeCtrl::listFolder(const QString& folder, const QStringList& mountNames)
{
    const quint64 round = m_probeRound;
    auto listing = std::make_shared<FolderListing>();
    // Only local entries are looked at; one that does not answer either (a link into a share
    // that hangs) keeps the worker, not the window, and is left out.
    try {
        std::thread([box = m_mailbox, round, folder, mountNames, listing] {
            const QByteArray path = QFile::encodeName(folder);
            if (DIR* dir = ::opendir(path.constData())) {
                while (const dirent* entry = ::readdir(dir)) {
                    const QString name = QFile::decodeName(entry->d_name);
                    // Hidden entries, as the model's filter leaves them out, and the mount points.
                    if (name.startsWith(QLatin1Char('.')) || mountNames.contains(name))
                        continue;
                    struct stat status {};
                    if (::stat((path + '/' + entry->d_name).constData(), &status) != 0 || !(S_ISDIR(status.st_mode) || S_ISREG(status.st_mode)))
                        continue;
                    const std::lock_guard<std::mutex> lock(listing->mutex);
                    listing->names.append(name);
                }
                ::closedir(dir);
            }
            {
                const std::lock_guard<std::mutex> lock(listing->mutex);
                listing->done = true;
            }
            box->post([round, folder, listing](QObject* self) { static_cast<CFileTreeCtrl*>(self)->onFolderListed(round, folder, listing); });
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the deadline shows the folder's mount points alone.
    }
    QTimer::singleShot(m_probeDeadlineMs, this, [this, round, folder, listing] { onFolderListed(round, folder, listing); });
}

void CFileTreeCtrl::onFolderListed(quint64 round, const QString& folder, const std::shared_ptr<FolderListing>& listing)
{
    if (round != m_probeRound || listing->takenAll)
        return;
    QStringList names;
    {
        const std::lock_guard<std::mutex> lock(listing->mutex);
        names = listing->names;
        listing->takenAll = listing->done;
    }
    m_roots->takeIn(folder, names);
}

void CFileTreeCtrl::askFolder(const QString& folder)
{
    const quint64 round = m_probeRound;
    // As a probe: the worker may wait on the share beyond the life of this control.
    try {
        std::thread([box = m_mailbox, round, folder, file = QFile::encodeName(folder)] {
            struct stat status {};
            (void)::stat(file.constData(), &status);
            box->post([round, folder](QObject* self) { static_cast<CFileTreeCtrl*>(self)->onFolderAnswered(round, folder); });
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the deadline marks the folder.
    }
    QTimer::singleShot(m_probeDeadlineMs, this, [this, round, folder] {
        if (round != m_probeRound || !m_roots->isAsking(folder))
            return;
        setShareState(shareOf(folder), ShareState::NotAnswering);
        m_roots->setFolderSilent(folder);
    });
}

void CFileTreeCtrl::onFolderAnswered(quint64 round, const QString& folder)
{
    if (round != m_probeRound)
        return;
    // The share answered, also when the folder has gone meanwhile (the model then finds nothing).
    const QString point = shareOf(folder);
    if (shareState(point) == ShareState::NotAnswering)
        setShareState(point, ShareState::Answering);
    m_listedShares.insert(point);
    m_roots->folderAnswered(folder);
}

void CFileTreeCtrl::onShareProbed(quint64 round, const QString& point, bool answered)
{
    if (round != m_probeRound || !m_shares.contains(point))
        return;
    // A late answer still lists the share.
    const ShareState state = answered ? ShareState::Answering : ShareState::NotAnswering;
    if (m_shares.value(point) == ShareState::Answering)
        return;
    setShareState(point, state);
    if (answered && !m_pendingPath.isEmpty() && within(m_pendingPath, point)) {
        const QString path = m_pendingPath;
        m_pendingPath.clear();
        const QScopedValueRollback<bool> navigating(m_navigating, true);
        SetSelectedPath(path, m_pendingExpand);
    }
}

void CFileTreeCtrl::InitTree(const QStringList& wanted)
{
    // Rebuilding is not a step the user took.
    const QScopedValueRollback<bool> navigating(m_navigating, true);
    m_wanted = wanted;
    QFileSystemModel* oldModel = m_model;
    CFileTreeRoots* oldRoots = m_roots;
    m_keepInView = QPersistentModelIndex();
    const QStringList shares = NetworkMounts(m_mountsTable);
    m_networkMounts = shares;
    m_model = new CFileTreeModel(shares, this);
    m_model->setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Drives);
    m_model->setReadOnly(true);
    m_model->setRootPath(QDir::rootPath());
    const QHash<QString, QString> labels = VolumeLabels(m_mountsTable, m_labelsFolder);
    QList<CFileTreeRoots::Root> roots;
    for (const QString& folder : TopFolders(wanted, MountedVolumes(m_mountsTable), shares)) {
        CFileTreeRoots::Root root;
        root.path = folder;
        root.label = labels.value(folder);
        root.share = shares.contains(folder);
        if (root.share)
            root.state = ShareState::Probing;
        roots.append(root);
    }
    ++m_probeRound;
    ++m_fileLook;
    m_pendingPath.clear();
    m_shares.clear();
    for (const QString& point : shares)
        m_shares.insert(point, ShareState::Probing);
    m_roots = new CFileTreeRoots(m_model, roots, shares, SharedFolders(m_usershareFolder, m_smbConf, m_exports, shares),
                                 [this](const QString& point) { return shareState(point); }, this);
    m_roots->setFolderAsker([this](const QString& folder) { askFolder(folder); });
    m_roots->setFolderLister([this](const QString& folder, const QStringList& mountNames) { listFolder(folder, mountNames); });
    m_roots->setMountProber([this](const QString& point) { probeShares({point}); });
    setModel(m_roots);
    for (int c = 1; c < m_roots->columnCount(); ++c)
        hideColumn(c);
    setSortingEnabled(true);
    sortByColumn(0, Qt::AscendingOrder);
    // Listings arrive and get sorted after the selection was made, moving it.
    connect(m_roots, &QAbstractItemModel::rowsInserted, this, &CFileTreeCtrl::keepInView);
    // A selection waiting for a folder on a share to be listed is tried again once rows arrive.
    connect(m_roots, &QAbstractItemModel::rowsInserted, this, [this] {
        if (!m_pendingPath.isEmpty())
            QTimer::singleShot(0, this, [this] {
                if (m_pendingPath.isEmpty())
                    return;
                const QScopedValueRollback<bool> retrying(m_navigating, true);
                SetSelectedPath(m_pendingPath, m_pendingExpand);
            });
    });
    connect(m_roots, &QAbstractItemModel::layoutChanged, this, &CFileTreeCtrl::keepInView);
    delete oldRoots;
    // A model that has listed a share may have its lister waiting on that share, and deleting
    // the model waits for the lister: such a model is kept until those shares answer a look
    // that begins from now on (the probes below ask them), any other is deleted now.
    if (!m_listedShares.isEmpty()) {
        if (oldModel != nullptr) {
            Retired retired{oldModel, {}};
            for (const QString& share : std::as_const(m_listedShares))
                retired.waitingFor.insert(share, m_probeCount);
            m_retired.append(retired);
        }
    } else {
        delete oldModel;
    }
    m_listedShares.clear();
    // The model's own thread lists the root folder, and may wait on a share mounted right in it;
    // any other folder that holds a share is listed by a worker.
    for (const QString& share : shares)
        if (share.lastIndexOf(QLatin1Char('/')) == 0)
            m_listedShares.insert(share);
    probeShares(shares);
}

void CFileTreeCtrl::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    QTreeView::dataChanged(topLeft, bottomRight, roles);
    if (!topLeft.isValid() || topLeft.column() != 0 || !isVisible())
        return;
    // The rows between the first and the last lie between them on the screen; a row of a
    // collapsed folder has no place there.
    const QRect first = visualRect(topLeft);
    const QRect last = visualRect(topLeft.siblingAtRow(bottomRight.row()));
    const QRect rows = first.isValid() && last.isValid() ? first.united(last) : (first.isValid() ? first : last);
    if (rows.isValid())
        viewport()->update(QRect(0, rows.top(), viewport()->width(), rows.height()));
}

QModelIndex CFileTreeCtrl::SetSelectedPath(const QString& path, bool expand)
{
    if (path.isEmpty())
        return {};
    const QString share = shareOf(path);
    if (!share.isEmpty() && shareState(share) != ShareState::Answering) {
        // Made when the share answers; a share that does not answer has nothing to select.
        if (shareState(share) == ShareState::Probing) {
            m_pendingPath = QDir::cleanPath(path);
            m_pendingExpand = expand;
        }
        return {};
    }
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    m_pendingPath.clear();
    // Asking the model for a path it has not listed looks at each part of it on this thread: on a
    // share the item is found among the rows listed, and made when the folders on the way are.
    const QModelIndex index = share.isEmpty() ? m_roots->mapFromSource(m_model->index(clean)) : m_roots->listedItem(clean);
    if (!index.isValid()) {
        if (!share.isEmpty() && m_roots->isWaitingFor(clean)) {
            m_pendingPath = clean;
            m_pendingExpand = expand;
        }
        return {};
    }
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
        QTreeView::expand(up);
    setCurrentIndex(index);
    m_keepInView = index;
    scrollTo(index);
    if (expand)
        QTreeView::expand(index);
    return index;
}

void CFileTreeCtrl::keepInView()
{
    if (m_keepInView.isValid() && isVisible())
        scrollTo(m_keepInView);
}

QString CFileTreeCtrl::ItemToPath(const QModelIndex& index) const
{
    if (!index.isValid())
        return {};
    if (m_roots->isUnlisted(index))
        return m_roots->unlistedPath(index);
    return m_model->filePath(m_roots->mapToSource(index));
}

QString CFileTreeCtrl::selectedPath() const
{
    return ItemToPath(currentIndex());
}

bool CFileTreeCtrl::IsPlayablePath(const QString& path)
{
    // A name that ends in ".avi" in any case, with something before it.
    const QString name = QFileInfo(path).fileName();
    return name.size() > 4 && name.endsWith(QLatin1String(".avi"), Qt::CaseInsensitive);
}

bool CFileTreeCtrl::OpenLocalFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    if (!shareOf(path).isEmpty()) {
        // Played, or said unplayable, once the share has shown the file.
        lookAtShareFile(path, FileAction::Play);
        return false;
    }
    const QFileInfo info(path);
    if (!info.exists() || info.isDir())
        return false;
    return playFile(path);
}

bool CFileTreeCtrl::playFile(const QString& path)
{
    // A recording that the playback view could not open (a damaged one) says so as well.
    if (IsPlayablePath(path) && m_frame && m_frame->PlayLocalFile(path) >= 0)
        return true;
    ShowMessage(this, LangText("MainFrame", "NotPlayable").arg(QDir::toNativeSeparators(path)));
    return false;
}

void CFileTreeCtrl::Open()
{
    const QModelIndex index = currentIndex();
    if (!index.isValid())
        return;
    if (m_roots->isUnlisted(index)) {
        if (shareState(m_roots->unlistedPath(index)) == ShareState::NotAnswering)
            probeShares({m_roots->unlistedPath(index)});
        return;
    }
    if (m_model->isDir(m_roots->mapToSource(index))) {
        setExpanded(index, !isExpanded(index));
        return;
    }
    const QString path = selectedPath();
    if (!m_openWithDesktop(path))
        ShowMessage(this, LangText("FileTree", "NoProgram").arg(QDir::toNativeSeparators(path)));
}

bool CFileTreeCtrl::tellIfShareSilent(const QString& path)
{
    const QString share = shareOf(path);
    if (share.isEmpty() || shareState(share) != ShareState::NotAnswering)
        return false;
    ShowMessage(this, LangText("FileTree", "ShareNotAnswering").arg(QDir::toNativeSeparators(share), QDir::toNativeSeparators(path)));
    return true;
}

void CFileTreeCtrl::ShowProperties()
{
    const QModelIndex index = currentIndex();
    if (!index.isValid() || m_roots->isUnlisted(index))
        return;
    const QString path = selectedPath();
    if (tellIfShareSilent(path))
        return;
    if (!shareOf(path).isEmpty())
        lookAtShareFile(path, FileAction::Properties);
    else
        ShowFileProperties(path, this);
}

void CFileTreeCtrl::lookAtShareFile(const QString& path, FileAction action)
{
    const QString point = shareOf(path);
    const quint64 look = ++m_fileLook;
    // As a probe: the worker may wait on the share beyond the life of this control.
    try {
        std::thread([box = m_mailbox, look, path, action] {
            const FileFacts facts = FileFacts::Read(path);
            box->post([look, facts, action](QObject* self) { static_cast<CFileTreeCtrl*>(self)->onShareFileSeen(look, facts, action); });
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the deadline marks the share.
    }
    QTimer::singleShot(m_probeDeadlineMs, this, [this, look, point] {
        if (look != m_fileLook)
            return;
        // No answer in time: a late one is dropped.
        ++m_fileLook;
        setShareState(point, ShareState::NotAnswering);
    });
}

void CFileTreeCtrl::onShareFileSeen(quint64 look, const FileFacts& facts, FileAction action)
{
    if (look != m_fileLook)
        return;
    ++m_fileLook;
    const QString point = shareOf(facts.path);
    if (shareState(point) == ShareState::NotAnswering)
        setShareState(point, ShareState::Answering);
    if (!facts.exists)
        return;
    if (action == FileAction::Properties)
        ShowFileProperties(facts, this);
    else if (!facts.isDir)
        playFile(facts.path);
}

void CFileTreeCtrl::Refresh()
{
    // A selection still waiting for its share (an earlier F5's, say) is the one to keep: the
    // tree has none meanwhile.
    const bool pending = !m_pendingPath.isEmpty();
    const QString path = pending ? m_pendingPath : selectedPath();
    const bool expanded = pending ? m_pendingExpand : isExpanded(currentIndex());
    InitTree(m_wanted);
    const QScopedValueRollback<bool> navigating(m_navigating, true);
    SetSelectedPath(path, expanded);
}

void CFileTreeCtrl::UpOneLevel()
{
    const QModelIndex up = currentIndex().parent();
    if (up.isValid()) {
        setCurrentIndex(up);
        scrollTo(up);
    }
}

void CFileTreeCtrl::pushHistory(QStringList& stack, const QString& path)
{
    if (stack.size() > kMaxHistory)
        stack.removeFirst();
    stack.append(path);
}

bool CFileTreeCtrl::stepHistory(QStringList& from, QStringList& to)
{
    const QScopedValueRollback<bool> navigating(m_navigating, true);
    while (!from.isEmpty()) {
        const QString left = m_currentPath;
        // The model may still hold a folder that has just been removed.
        const QString path = from.takeLast();
        const QString share = shareOf(path);
        if (!share.isEmpty() && shareState(share) != ShareState::Answering)
            continue;
        // On a share only the model's own items are asked for; one not listed now is skipped.
        if ((share.isEmpty() && !QFileInfo::exists(path)) || !SetSelectedPath(path, false).isValid()) {
            m_pendingPath.clear();
            continue;
        }
        if (!left.isEmpty())
            pushHistory(to, left);
        return true;
    }
    return false;
}

bool CFileTreeCtrl::Back()
{
    return stepHistory(m_back, m_forward);
}

bool CFileTreeCtrl::Forward()
{
    return stepHistory(m_forward, m_back);
}

void CFileTreeCtrl::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    if (state() != EditingState) {
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
            Open();
            return;
        }
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && modifiers == Qt::AltModifier) {
            ShowProperties();
            return;
        }
        if (key == Qt::Key_F5 && modifiers == Qt::NoModifier) {
            Refresh();
            return;
        }
        if (key == Qt::Key_Backspace && modifiers == Qt::NoModifier) {
            UpOneLevel();
            return;
        }
        if ((key == Qt::Key_Left && modifiers == Qt::AltModifier) || key == Qt::Key_Back) {
            Back();
            return;
        }
        if ((key == Qt::Key_Right && modifiers == Qt::AltModifier) || key == Qt::Key_Forward) {
            Forward();
            return;
        }
    }
    QTreeView::keyPressEvent(event);
}

void CFileTreeCtrl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::BackButton) {
        Back();
        return;
    }
    if (event->button() == Qt::ForwardButton) {
        Forward();
        return;
    }
    QTreeView::mousePressEvent(event);
}

void CFileTreeCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTreeView::mouseDoubleClickEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    // A folder opens or closes in the tree (the model tells it from what it has listed).
    const QModelIndex index = currentIndex();
    if (!index.isValid() || m_roots->isUnlisted(index) || m_model->isDir(m_roots->mapToSource(index)))
        return;
    if (!tellIfShareSilent(selectedPath()))
        OpenLocalFile(selectedPath());
}

void CFileTreeCtrl::showEvent(QShowEvent* event)
{
    QTreeView::showEvent(event);
    keepInView();
}

void CFileTreeCtrl::wheelEvent(QWheelEvent* event)
{
    m_keepInView = QPersistentModelIndex();
    QTreeView::wheelEvent(event);
}

void CFileTreeCtrl::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTreeView::currentChanged(current, previous);
    if (current != m_keepInView)
        m_keepInView = QPersistentModelIndex();
    // The user's own step also drops a selection that waits for a share.
    if (!m_navigating)
        m_pendingPath.clear();
    const QString path = current.model() == model() ? ItemToPath(current) : QString();
    if (path.isEmpty() || path == m_currentPath)
        return;
    // A step of the user's own starts a new line of history: what lay ahead is dropped.
    if (!m_navigating && !m_currentPath.isEmpty()) {
        pushHistory(m_back, m_currentPath);
        m_forward.clear();
    }
    m_currentPath = path;
}
