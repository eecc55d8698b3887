/*
 * Plays the client's sound files, keeps the desktop screen saver inhibited over D-Bus while a
 * KeepAwake object lives, and opens the help page that matches the configured language.
 * PlayClientSound moves any caller onto the application object's thread, where playOnGuiThread
 * keeps one QSoundEffect per file name in a static table that only that thread touches. KeepAwake
 * takes an inhibit cookie when it is built and hands it back when it is destroyed. HelpPageUrl
 * reads [Language] language through CAppConfig and maps it to a file under the resource folder
 * with HelpPageFor.
 */
#include "DesktopServices.h"

#include "CAppConfig.h"
#include "ClientPaths.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QSet>
#include <QSoundEffect>
#include <QThread>

namespace {

Q_LOGGING_CATEGORY(lcSound, "lumora.sound")

void playOnGuiThread(const QString& fileName)
{
    // One effect per file, owned by the application object.
    static QHash<QString, QSoundEffect*> effects;
    static QSet<QString> reportedMissing;
    // Indexing the hash inserts a null entry for a new name, so the missing-file branch below
    // removes it again. The file is then checked again on the next call and is loaded once it
    // appears.
    QSoundEffect*& effect = effects[fileName];
    if (effect == nullptr) {
        // A missing sound is said once in the log; the sound loader is not started for it.
        const QString path = ResourceFilePath(fileName);
        if (!QFileInfo(path).isFile()) {
            effects.remove(fileName);
            if (!reportedMissing.contains(fileName)) {
                reportedMissing.insert(fileName);
                qCWarning(lcSound) << "sound file missing:" << path;
            }
            return;
        }
        effect = new QSoundEffect(QCoreApplication::instance());
        effect->setSource(QUrl::fromLocalFile(path));
    }
    // Stopping first makes each call play the sound from its start.
    effect->stop();
    effect->play();
}

const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");

}  // namespace

void PlayClientSound(const QString& fileName)
{
    QCoreApplication* app = QCoreApplication::instance();
    // Before the application object exists, or after it is gone, nothing is played.
    if (app == nullptr) {
        return;
    }
    if (QThread::currentThread() == app->thread()) {
        playOnGuiThread(fileName);
        return;
    }
    // The file name is captured by value, so the queued call does not depend on the caller's
    // string.
    QMetaObject::invokeMethod(app, [fileName] { playOnGuiThread(fileName); }, Qt::QueuedConnection);
}

KeepAwake::KeepAwake(QObject* parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    QDBusInterface screenSaver(kScreenSaverService, kScreenSaverPath, kScreenSaverService, bus);
    if (!screenSaver.isValid()) {
        return;
    }
    const QDBusReply<quint32> reply = screenSaver.call(QStringLiteral("Inhibit"), QStringLiteral("Lumora"),
                                                       QStringLiteral("Watching cameras"));
    // When the service does not answer with a cookie, m_cookie keeps its initial value.
    if (reply.isValid()) {
        m_cookie = reply.value();
    }
}

KeepAwake::~KeepAwake()
{
    // A cookie of 0 is taken to mean there is nothing to release.
    if (m_cookie == 0) {
        return;
    }
    QDBusInterface screenSaver(kScreenSaverService, kScreenSaverPath, kScreenSaverService, QDBusConnection::sessionBus());
    if (screenSaver.isValid()) {
        screenSaver.call(QStringLiteral("UnInhibit"), m_cookie);
    }
}

QString HelpPageFor(const QString& languageValue)
{
    QString code = languageValue;
    // For example, "CN_LAN" becomes "CN" and gives Help_CN.html, while "EN_LAN", "FR" or an empty
    // value all give Help_EN.html.
    if (code.endsWith(QStringLiteral("_LAN"))) {
        code.chop(4);
    }
    return code == QStringLiteral("CN") ? QStringLiteral("help/Help_CN.html") : QStringLiteral("help/Help_EN.html");
}

QUrl HelpPageUrl()
{
    const QString language = CAppConfig::GetInstance()->ReadProfileString(QStringLiteral("Language"), QStringLiteral("language"), QStringLiteral("EN"));
    return QUrl::fromLocalFile(ResourceFilePath(HelpPageFor(language)));
}

bool OpenHelp()
{
    return QDesktopServices::openUrl(HelpPageUrl());
}
