// Help pages, sounds and keep-awake.
#include "CaseName.h"
#include "ClientPaths.h"
#include "ClientTestSupport.h"
#include "DesktopServices.h"

#include <QDBusConnection>
#include <QFileInfo>
#include <QSoundEffect>
#include <QThread>
#include <algorithm>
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

TEST(KeepAwakeService, WithoutADesktopItDoesNothing)
{
    const bool bus = QDBusConnection::sessionBus().isConnected();
    KeepAwake awake;
    if (!bus) {
        EXPECT_FALSE(awake.active());
    }
}

}  // namespace
