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
#include <mutex>

#include <algorithm>
#include <iterator>

namespace {

Q_LOGGING_CATEGORY(lcSound, "lumora.sound")
// What Qt's sound backend says about the machine's sound; written only when asked for
// (QT_LOGGING_RULES="lumora.sound.system.debug=true").
Q_LOGGING_CATEGORY(lcSoundSystem, "lumora.sound.system", QtWarningMsg)

// Qt's sound backend writes to the terminal what it lacks on a machine without a sound server or
// sound device, once the first sound is made and again at every play. Those lines go to the
// client's log (lcSoundSystem) instead; every other message to the handler that was in place.
QtMessageHandler g_nextMessageHandler = nullptr;

bool fromSoundSystem(const QMessageLogContext& context, const QString& message)
{
    if (context.category != nullptr && qstrncmp(context.category, "qt.multimedia", 13) == 0)
        return true;
    return message.startsWith(QLatin1String("PulseAudioService:")) || message == QLatin1String("No audio device detected");
}

void soundSystemToLog(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (fromSoundSystem(context, message)) {
        qCDebug(lcSoundSystem).noquote() << message;
        return;
    }
    if (g_nextMessageHandler != nullptr)
        g_nextMessageHandler(type, context, message);
}

void keepSoundSystemOffTheTerminal()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    g_nextMessageHandler = qInstallMessageHandler(soundSystemToLog);
}

// The client's own sounds. They are loaded together, on the first play: Qt's sample loader ends
// its thread once nothing is loading, and a load asked for while that thread is on its way out is
// never done (the sound stays "loading" and never plays). Asked for back to back, no load starts
// after an earlier one has finished.
const QLatin1String kClientSounds[] = {QLatin1String("Alarm.wav"), QLatin1String("snap.wav")};

// The effect of a sound file, made on first use; null for a missing file.
QSoundEffect* effectFor(const QString& fileName)
{
    // One effect per file, owned by the application object.
    static QHash<QString, QSoundEffect*> effects;
    static QSet<QString> reportedMissing;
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
            return nullptr;
        }
        keepSoundSystemOffTheTerminal();
        effect = new QSoundEffect(QCoreApplication::instance());
        effect->setSource(QUrl::fromLocalFile(path));
    }
    return effect;
}

void playOnGuiThread(const QString& fileName)
{
    static bool clientSoundsLoaded = false;
    if (!clientSoundsLoaded && std::find(std::begin(kClientSounds), std::end(kClientSounds), fileName) !=
                                   std::end(kClientSounds)) {
        clientSoundsLoaded = true;
        for (const QLatin1String& sound : kClientSounds)
            effectFor(sound);
    }
    QSoundEffect* effect = effectFor(fileName);
    if (effect == nullptr)
        return;
    effect->stop();
    effect->play();
}

const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");

}  // namespace

namespace {

std::mutex g_requestsMutex;
QHash<QString, int> g_requests; // guarded by g_requestsMutex

} // namespace

int ClientSoundRequests(const QString& fileName)
{
    std::lock_guard<std::mutex> lock(g_requestsMutex);
    return g_requests.value(fileName);
}

void PlayClientSound(const QString& fileName)
{
    {
        std::lock_guard<std::mutex> lock(g_requestsMutex);
        ++g_requests[fileName];
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return;
    }
    if (QThread::currentThread() == app->thread()) {
        playOnGuiThread(fileName);
        return;
    }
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
    if (reply.isValid()) {
        m_cookie = reply.value();
    }
}

KeepAwake::~KeepAwake()
{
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

bool OpenWithDesktop(const QString& path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
