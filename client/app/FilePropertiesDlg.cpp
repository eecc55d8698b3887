/*
 * Shows a file's properties by asking the session bus's file manager first, without waiting, and
 * falls back to the client's own dialog when there is no bus or the call returns an error. The
 * variant carries either a path, which is read only if the fallback runs, or facts read earlier,
 * so the facts overload never touches the disk. FileFacts::Read gathers what the dialog shows. The
 * dialog lays it out as rows of selectable labels and builds the type, size and permission text
 * through its static helpers.
 */
#include "FilePropertiesDlg.h"

#include "DialogPlacement.h"
#include "FrameText.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

#include <variant>

namespace {

// How long the file manager has to take the request before the client's own window shows.
constexpr int kFileManagerTimeoutMs = 3000;

// The client's window: facts read now, or the ones read before.
void showOwnWindow(const std::variant<QString, FileFacts>& what, QWidget* owner)
{
    // A path is read here, on the GUI thread, only when the fallback runs; facts read earlier are
    // shown as they are.
    const FileFacts facts = std::holds_alternative<FileFacts>(what) ? std::get<FileFacts>(what) : FileFacts::Read(std::get<QString>(what));
    ShowCentredOnScreen(new CFilePropertiesDlg(facts, owner), owner);
}

void showProperties(const QString& path, const std::variant<QString, FileFacts>& what, QWidget* owner)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus there is no file manager to ask, so the own window shows at once.
    if (!bus.isConnected()) {
        showOwnWindow(what, owner);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItemProperties"));
    // ShowItemProperties takes a list of URIs and a startup id; the empty string passes no startup
    // id.
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // The watcher is parented to owner, so it ends with owner if owner closes first. A call with
    // no reply after kFileManagerTimeoutMs finishes as an error.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kFileManagerTimeoutMs), owner);
    // Owner is both the connection's context and a QPointer in the capture, so a late reply never
    // opens a window over a deleted widget.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, owner, [what, owner = QPointer<QWidget>(owner)](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        // Only an error (no file manager, a refusal or the timeout) opens the own window; on
        // success the file manager's window is the only one.
        if (done->isError() && owner)
            showOwnWindow(what, owner);
    });
}

} // namespace

void ShowFileProperties(const QString& path, QWidget* owner)
{
    showProperties(path, path, owner);
}

void ShowFileProperties(const FileFacts& facts, QWidget* owner)
{
    showProperties(facts.path, facts, owner);
}

FileFacts FileFacts::Read(const QString& path)
{
    const QFileInfo info(path);
    FileFacts facts;
    facts.path = path;
    facts.exists = info.exists();
    // A missing path returns with only path set; exists stays false and every other field keeps
    // its default.
    if (!facts.exists)
        return facts;
    facts.isDir = info.isDir();
    facts.size = info.size();
    // birthTime is invalid where the file system keeps no creation time, and the dialog then shows
    // "-".
    facts.created = info.birthTime();
    facts.modified = info.lastModified();
    facts.accessed = info.lastRead();
    facts.permissions = info.permissions();
    facts.owner = info.owner();
    facts.group = info.group();
    return facts;
}

CFilePropertiesDlg::CFilePropertiesDlg(const QString& path, QWidget* parent) : CFilePropertiesDlg(FileFacts::Read(path), parent)
{
}

CFilePropertiesDlg::CFilePropertiesDlg(const FileFacts& facts, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FileProperties"));
    setAttribute(Qt::WA_DeleteOnClose);
    const QFileInfo info(facts.path); // names only: nothing is read from the disk here
    const auto text = [](const char* key) { return LangText("FileProps", key); };
    setWindowTitle(text("Title").arg(info.fileName()));

    // Dates by numbers, the same in every language.
    const auto date = [](const QDateTime& when) {
        return when.isValid() ? when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QStringLiteral("-");
    };
    auto* form = new QFormLayout;
    const auto row = [&](const char* key, const QString& value) {
        auto* shown = new QLabel(value, this);
        shown->setObjectName(QString::fromLatin1(key));
        shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(text(key), shown);
    };
    row("Name", info.fileName());
    row("Folder", QDir::toNativeSeparators(info.absolutePath()));
    row("Type", TypeText(info.fileName(), facts.isDir));
    if (!facts.isDir)
        row("Size", SizeText(facts.size));
    row("Created", date(facts.created));
    row("Modified", date(facts.modified));
    row("Accessed", date(facts.accessed));
    // Example: rwxr-x--- with owner root and group root gives "rwxr-x---  root / root".
    row("Permissions", QStringLiteral("%1  %2 / %3").arg(PermissionText(facts.permissions), facts.owner, facts.group));

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(text("Close"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    setLayout(layout);
    // The window manager draws the title beside the window's icon and buttons: the window is wide
    // enough for all of it, whatever the language.
    setMinimumWidth(qMax(layout->sizeHint().width(), fontMetrics().horizontalAdvance(windowTitle()) + kTitleBarAllowance));
    adjustSize();
}

QString CFilePropertiesDlg::TypeText(const QString& fileName, bool isDir)
{
    if (isDir)
        return LangText("FileProps", "FolderType");
    const QString suffix = QFileInfo(fileName).suffix();
    // ".profile" is a name, not a type.
    const bool hiddenName = fileName.startsWith(QLatin1Char('.')) && !fileName.mid(1).contains(QLatin1Char('.'));
    return suffix.isEmpty() || hiddenName
               ? LangText("FileProps", "PlainFile")
               : LangText("FileProps", "FileType").arg(suffix.toUpper());
}

QString CFilePropertiesDlg::SizeText(qint64 size)
{
    const QLocale locale;
    const QString bytes = LangText("FileProps", "Bytes").arg(locale.toString(size));
    // Below 1024 only the byte count shows. From 1024 up, the 1024-based size comes first: 1500
    // gives "1.46 KB (1,500 bytes)" in an English locale.
    if (size < 1024)
        return bytes;
    return QStringLiteral("%1 (%2)").arg(locale.formattedDataSize(size, 2, QLocale::DataSizeTraditionalFormat), bytes);
}

QString CFilePropertiesDlg::PermissionText(const QFileInfo& info)
{
    return PermissionText(info.permissions());
}

QString CFilePropertiesDlg::PermissionText(QFileDevice::Permissions permissions)
{
    // The nine bits run in ls order (owner, group, others, each read, write, execute), so i % 3
    // picks the matching letter.
    const QFileDevice::Permission bits[9] = {QFileDevice::ReadOwner, QFileDevice::WriteOwner, QFileDevice::ExeOwner,
                                            QFileDevice::ReadGroup, QFileDevice::WriteGroup, QFileDevice::ExeGroup,
                                            QFileDevice::ReadOther, QFileDevice::WriteOther, QFileDevice::ExeOther};
    const char letters[] = "rwx";
    QString shown;
    // Example: ReadOwner | WriteOwner | ReadGroup gives "rw-r-----".
    for (int i = 0; i < 9; ++i)
        shown += permissions.testFlag(bits[i]) ? QLatin1Char(letters[i % 3]) : QLatin1Char('-');
    return shown;
}
