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
#include <QMimeDatabase>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// How long the file manager has to take the request before the client's own window shows.
constexpr int kFileManagerTimeoutMs = 3000;

void showOwnWindow(const QString& path, QWidget* owner)
{
    ShowCentredOnScreen(new CFilePropertiesDlg(path, owner), owner);
}

} // namespace

void ShowFileProperties(const QString& path, QWidget* owner)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        showOwnWindow(path, owner);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItemProperties"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kFileManagerTimeoutMs), owner);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, owner, [path, owner = QPointer<QWidget>(owner)](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        if (done->isError() && owner)
            showOwnWindow(path, owner);
    });
}

CFilePropertiesDlg::CFilePropertiesDlg(const QString& path, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FileProperties"));
    setAttribute(Qt::WA_DeleteOnClose);
    const QFileInfo info(path);
    const auto text = [](const char* key) { return LangText("FileProps", key); };
    setWindowTitle(text("Title").arg(info.fileName()));

    const QLocale locale;
    const auto date = [&locale](const QDateTime& when) {
        return when.isValid() ? locale.toString(when.toLocalTime(), QLocale::LongFormat) : QStringLiteral("-");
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
    row("Type", info.isDir() ? text("FolderType") : QMimeDatabase().mimeTypeForFile(info).comment());
    if (!info.isDir())
        row("Size", QStringLiteral("%1 (%2)").arg(locale.formattedDataSize(info.size()), text("Bytes").arg(locale.toString(info.size()))));
    row("Created", date(info.birthTime()));
    row("Modified", date(info.lastModified()));
    row("Accessed", date(info.lastRead()));
    row("Permissions", QStringLiteral("%1  %2 / %3").arg(PermissionText(info), info.owner(), info.group()));

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(text("Close"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    setLayout(layout);
    adjustSize();
}

QString CFilePropertiesDlg::PermissionText(const QFileInfo& info)
{
    const QFileDevice::Permissions permissions = info.permissions();
    const QFileDevice::Permission bits[9] = {QFileDevice::ReadOwner, QFileDevice::WriteOwner, QFileDevice::ExeOwner,
                                            QFileDevice::ReadGroup, QFileDevice::WriteGroup, QFileDevice::ExeGroup,
                                            QFileDevice::ReadOther, QFileDevice::WriteOther, QFileDevice::ExeOther};
    const char letters[] = "rwx";
    QString shown;
    for (int i = 0; i < 9; ++i)
        shown += permissions.testFlag(bits[i]) ? QLatin1Char(letters[i % 3]) : QLatin1Char('-');
    return shown;
}
