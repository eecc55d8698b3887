// Help pages, sounds and keep-awake.
#include "CaseName.h"
#include "ClientPaths.h"
#include "ClientTestSupport.h"
#include "DesktopServices.h"

#include <QDBusConnection>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSoundEffect>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <atomic>
#include <vector>

using namespace clienttest;

namespace {

struct HelpCase {
    const char* name;
    const char* language;
    const char* page;
};
void PrintTo(const HelpCase& c, std::ostream* os) { *os << c.name; }

class HelpPage : public ::testing::TestWithParam<HelpCase> {};

TEST_P(HelpPage, ChosenByTheLanguageCode)
{
    EXPECT_EQ(HelpPageFor(GetParam().language), GetParam().page);
}

INSTANTIATE_TEST_SUITE_P(Cases, HelpPage,
                         ::testing::Values(HelpCase{"chineseValue", "CN_LAN", "help/Help_CN.html"},
                                           HelpCase{"bareChineseCode", "CN", "help/Help_CN.html"},
                                           HelpCase{"english", "EN_LAN", "help/Help_EN.html"},
                                           HelpCase{"lowerCaseIsNotChinese", "cn_LAN", "help/Help_EN.html"},
                                           HelpCase{"otherLanguage", "FR_LAN", "help/Help_EN.html"},
                                           HelpCase{"empty", "", "help/Help_EN.html"}),
                         lumora::test::CaseName{});

TEST(HelpPageFile, InstalledPageForTheCurrentLanguageExists)
{
    QTemporaryDir dir;
    PrepareDataFolder(dir, "CN_LAN");
    const QString page = HelpPageUrl().toLocalFile();
    EXPECT_TRUE(page.endsWith("help/Help_CN.html")) << page.toStdString();
    // The test program lies beside the build's client folder; the build installs the pages there.
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral(LUMORA_BINARY_DIR "/client/help/Help_CN.html")));
}

std::vector<QSoundEffect*> SoundEffects()
{
    const auto effects = QCoreApplication::instance()->findChildren<QSoundEffect*>();
    return {effects.begin(), effects.end()};
}

TEST(ClientSound, PlayingFromAnyThreadReturnsAtOnce)
{
    // The build generates the client's sounds beside the program.
    SetResourceFolder(QStringLiteral(LUMORA_BINARY_DIR "/client"));
    PlayClientSound("Alarm.wav");
    PlayClientSound("no-such-sound.wav");
    QThread worker;
    // Written by the worker, read here while it runs.
    std::atomic<bool> called{false};
    QObject::connect(&worker, &QThread::started, &worker, [&] {
        PlayClientSound("snap.wav");
        called.store(true);
    }, Qt::DirectConnection);
    worker.start();
    ASSERT_TRUE(qtWaitUntil([&] { return worker.isFinished() || called.load(); }));
    worker.quit();
    worker.wait();
    EXPECT_TRUE(called.load());
    // The two sounds that exist are loaded on the GUI thread, the worker's too; the missing one
    // starts no loader. Waiting for them also keeps any loader from outliving the application.
    ASSERT_TRUE(qtWaitUntil([] {
        QCoreApplication::processEvents();
        const auto effects = SoundEffects();
        return effects.size() == 2 && std::all_of(effects.begin(), effects.end(), [](QSoundEffect* effect) {
                   return effect->status() != QSoundEffect::Loading;
               });
    }));
    for (QSoundEffect* effect : SoundEffects()) {
        EXPECT_EQ(effect->thread(), QCoreApplication::instance()->thread());
        EXPECT_EQ(effect->status(), QSoundEffect::Ready) << effect->source().toString().toStdString();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QStringList g_soundWarnings;

TEST(ClientSound, AMissingSoundIsSaidOnceInTheLogAndLoadsNothing)
{
    g_soundWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context,
                                                                const QString& message) {
        if (QString::fromLatin1(context.category) == QLatin1String("lumora.sound")) {
            g_soundWarnings << message;
        }
    });
    SetResourceFolder(QStringLiteral(LUMORA_BINARY_DIR "/client"));
    PlayClientSound("gone.wav");
    PlayClientSound("gone.wav");
    qInstallMessageHandler(previous);
    ASSERT_EQ(g_soundWarnings.size(), 1);
    EXPECT_TRUE(g_soundWarnings.front().contains("gone.wav")) << g_soundWarnings.front().toStdString();
    for (QSoundEffect* effect : SoundEffects()) {
        EXPECT_FALSE(effect->source().toString().endsWith("gone.wav"));
    }
}

// The first sound of a process: run in a process of its own by the test below (the first sound
// is the one that looks for the sound server), otherwise skipped.
TEST(ClientSoundInItsOwnProcess, PlaysTheSnapshotSound)
{
    if (!qEnvironmentVariableIsSet("LUMORA_TEST_FIRST_SOUND"))
        GTEST_SKIP() << "run by ClientSound.TheFirstSoundKeepsTheTerminalClean";
    SetResourceFolder(QStringLiteral(LUMORA_BINARY_DIR "/client"));
    PlayClientSound("snap.wav");
    ASSERT_TRUE(qtWaitUntil([] {
        QCoreApplication::processEvents();
        const auto effects = SoundEffects();
        return effects.size() == 2 && std::all_of(effects.begin(), effects.end(), [](QSoundEffect* effect) {
                   return effect->status() != QSoundEffect::Loading;
               });
    }));
    // Played again once loaded.
    PlayClientSound("snap.wav");
    QCoreApplication::processEvents();
    std::printf("first sound played\n");
    std::fflush(stdout);
}

// On a machine without a sound server (none can be reached from the test's namespace, and the
// server named here does not exist) the client's first sounds leave the terminal clean: what the
// sound system says about it goes to the client's log, which is off by default.
TEST(ClientSound, TheFirstSoundKeepsTheTerminalClean)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LUMORA_TEST_FIRST_SOUND"), QStringLiteral("1"));
    environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/lumora-test-pulse"));
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    environment.remove(QStringLiteral("GTEST_OUTPUT"));
    // The child's end is not what is tested here: Qt's sample cache may still hold what its
    // loader made when the process ends, which the sanitized build's leak check would report.
    // The client's own sound code is leak-checked by the tests above, in this process.
    const QString sanitizer = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"), sanitizer + (sanitizer.isEmpty() ? "" : ":") + QStringLiteral("detect_leaks=0"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=ClientSoundInItsOwnProcess.PlaysTheSnapshotSound")});
    ASSERT_TRUE(child.waitForFinished(60000)) << "the child did not end";
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QString terminal = QString::fromLocal8Bit(child.readAllStandardError());
    ASSERT_EQ(child.exitCode(), 0) << out.toStdString() << terminal.toStdString();
    ASSERT_TRUE(out.contains(QStringLiteral("first sound played"))) << out.toStdString();
    EXPECT_FALSE(terminal.contains(QStringLiteral("PulseAudio"))) << terminal.toStdString();
    EXPECT_FALSE(terminal.contains(QStringLiteral("pa_context"))) << terminal.toStdString();
    EXPECT_FALSE(terminal.contains(QStringLiteral("audio device"))) << terminal.toStdString();
}

TEST(KeepAwakeService, WithoutADesktopItDoesNothing)
{
    const bool bus = QDBusConnection::sessionBus().isConnected();
    KeepAwake awake;
    if (!bus) {
        EXPECT_FALSE(awake.active());
    }
}

}  // namespace
