// First start, registration and login through the application object, on real widgets and real
// files, with libLumora started by the login.
#include "CAppConfig.h"
#include "CLumoraApp.h"
#include "CServerDlg.h"
#include "CaseName.h"
#include "ClientTestSupport.h"
#include "DesktopServices.h"
#include "LumoraSdk.h"
#include "MainFrame.h"
#include "PasswordHash.h"
#include "PrivateHosts.h"
#include "ThreadNames.h"
#include "SqliteDb.h"
#include "UserInfoStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QImage>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <QFontMetrics>
#include <QMessageBox>
#include <QAction>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

using namespace clienttest;

namespace {

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override { PrepareDataFolder(m_dir); }
    void TearDown() override { CloseMessageBoxes(); }

    // Starts over a "UserInfo.db" of these bytes that the client cannot use: it says so, keeps
    // the file aside byte for byte, and the user registers.
    void expectKeptAsideAndARegistration(const QByteArray& bytes)
    {
        startApp();
        ASSERT_EQ(m_app.stage(), CLumoraApp::Stage::Registration);
        const QString text = OnlyMessageText();
        EXPECT_TRUE(text.contains(QDir::toNativeSeparators(m_dir.filePath("UserInfo.db")))) << text.toStdString();
        EXPECT_TRUE(text.contains("UserInfo.db.damaged")) << text.toStdString();
        QFile aside(m_dir.filePath("UserInfo.db.damaged"));
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll(), bytes) << "the file is kept byte for byte";
        CloseMessageBoxes();
        registerAndLogIn();
    }

    void startApp()
    {
        m_app.setAutoLoginIntervalMs(m_autoLoginMs);
        QObject::connect(&m_app, &CLumoraApp::finished, &m_app, [this](int code) { m_exitCode = code; });
        m_app.InitInstance();
    }
    void registerUser(const QString& name, const QString& password, const QString& repeat, const QString& language = "EN")
    {
        CRegistUserDlg* dialog = m_app.registrationDialog();
        ASSERT_NE(dialog, nullptr);
        Child<QLineEdit>(dialog, "userName")->setText(name);
        Child<QLineEdit>(dialog, "password")->setText(password);
        Child<QLineEdit>(dialog, "repeatPassword")->setText(repeat);
        auto* languages = Child<QComboBox>(dialog, "language");
        languages->setCurrentIndex(languages->findText(language));
        Child<QPushButton>(dialog, "ok")->click();
    }
    void login(const QString& name, const QString& password)
    {
        CUserLoginDlg* dialog = m_app.loginDialog();
        ASSERT_NE(dialog, nullptr);
        Child<QComboBox>(dialog, "userName")->setEditText(name);
        Child<QLineEdit>(dialog, "password")->setText(password);
        Child<QPushButton>(dialog, "ok")->click();
    }
    // From the start: registers "admin" with a server string that names its server by host name,
    // then logs in as it, which starts the SDK; the SDK looks the name up.
    void logInToTheNamedServer();
    // From the registration: registers "admin", then logs in as it, which starts the SDK.
    void registerAndLogIn()
    {
        ASSERT_NO_FATAL_FAILURE(registerUser("admin", "secret1", "secret1"));
        ASSERT_TRUE(qtWaitUntil([&] { return m_app.stage() == CLumoraApp::Stage::Login; }));
        ASSERT_NO_FATAL_FAILURE(login("admin", "secret1"));
        ASSERT_TRUE(qtWaitUntil([&] { return LumoraSdk::Started(); }));
    }

    QTemporaryDir m_dir;
    CLumoraApp m_app;
    int m_autoLoginMs = 60000;  // no automatic tick unless a test asks for one
    int m_exitCode = -1;
};

TEST_F(StartupTest, FirstRunRegistersThenLogsInAndStartsTheLibrary)
{
    startApp();
    ASSERT_EQ(m_app.stage(), CLumoraApp::Stage::Registration);
    registerUser("admin", "secret1", "secret1");
    ASSERT_TRUE(qtWaitUntil([&] { return m_app.stage() == CLumoraApp::Stage::Login; }));

    CUserLoginDlg* dialog = m_app.loginDialog();
    ASSERT_NE(dialog, nullptr);
    auto* users = Child<QComboBox>(dialog, "userName");
    EXPECT_EQ(users->count(), 1);
    EXPECT_EQ(users->itemText(0), "admin");
    EXPECT_TRUE(users->currentText().isEmpty()) << "a user never picked is listed but not selected";
    EXPECT_FALSE(Child<QCheckBox>(dialog, "remember")->isChecked());

    QSignalSpy loggedIn(&m_app, &CLumoraApp::loggedIn);
    login("admin", "secret1");
    ASSERT_TRUE(qtWaitUntil([&] { return loggedIn.count() == 1; }));
    EXPECT_TRUE(LumoraSdk::Started());
    EXPECT_EQ(LumoraSdk::ServerString(), QString::fromLatin1(kDefaultServerString));
    EXPECT_EQ(m_exitCode, 0) << "without a main frame start-up ends after the login";
    m_app.ExitInstance();
    EXPECT_FALSE(LumoraSdk::Started());
}

// "[name,rdv.lumora.test,32100,,,,]" enciphered: one server, named by host name.
constexpr const char kNamedServerString[] = "JHIBRKQJULSJWOWJNCQIRIXPLQSCRLSIWQXJKKTGJBVQXFOFSNTQPLWLRNLLJETKIB";

void StartupTest::logInToTheNamedServer()
{
    startApp();
    ASSERT_NO_FATAL_FAILURE(registerUser("admin", "secret1", "secret1"));
    ASSERT_TRUE(qtWaitUntil([&] { return m_app.stage() == CLumoraApp::Stage::Login; }));
    UserInfoStore::SetServer("admin", QString::fromLatin1(kNamedServerString));
    ASSERT_NO_FATAL_FAILURE(login("admin", "secret1"));
}

// A hosts file that answers only when told: a FIFO mounted over /etc/hosts for the calling thread
// and the threads it starts (under the loopback guard names come from that file alone). A lookup
// there waits as one whose resolver takes long does. answerWaiting() gives each waiting reader
// the text; the watchdog does so itself past its deadline, so that the test ends either way.
class SlowHostsFile {
public:
    SlowHostsFile()
    {
        if (!m_dir.isValid() || mkfifo(path().c_str(), 0600) != 0) {
            m_why = "cannot make a FIFO";
            return;
        }
        m_why = lumora::test::privatehosts::mountOverHosts(path());
        m_mounted = m_why.empty();
        if (m_mounted)
            m_watchdog = std::thread([this] {
                for (int waited = 0; !m_done.load(); waited += 20) {
                    if (waited >= 20000 && answerWaiting())
                        m_fired = true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
    }
    ~SlowHostsFile()
    {
        if (const int fd = m_held.exchange(-1); fd >= 0)
            close(fd);
        m_done = true;
        if (m_watchdog.joinable())
            m_watchdog.join();
        if (m_mounted)
            umount2("/etc/hosts", MNT_DETACH);
    }
    const std::string& why() const { return m_why; }
    bool fired() const { return m_fired.load(); }
    // True when a reader was waiting and has been given the text.
    bool answerWaiting()
    {
        int fd = m_held.exchange(-1);
        if (fd < 0)
            fd = open(path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        static const char kText[] = "127.0.0.1 rdv.lumora.test\n";
        [[maybe_unused]] const ssize_t n = write(fd, kText, sizeof kText - 1);
        close(fd);
        return true;
    }
    // True while a reader waits on the file; the reader keeps waiting until answerWaiting().
    bool readerWaiting()
    {
        if (m_held.load() >= 0)
            return true;
        // Opening the writing end without waiting works only while a reader has it open; the end
        // is kept open, so the reader does not see the file end.
        const int fd = open(path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        int none = -1;
        if (!m_held.compare_exchange_strong(none, fd))
            close(fd);
        return true;
    }

private:
    std::string path() const { return m_dir.filePath(QStringLiteral("hosts")).toStdString(); }

    QTemporaryDir m_dir;
    std::string m_why;
    bool m_mounted = false;
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_fired{false};
    std::atomic<int> m_held{-1}; // the writing end readerWaiting() opened
    std::thread m_watchdog;
};

// The login's inputs, greyed or not, by object name; Cancel apart.
void expectInputsEnabled(CUserLoginDlg* dialog, bool enabled)
{
    for (const char* name : {"userName", "password", "remember", "autoLogin", "ok", "server"}) {
        auto* widget = dialog->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(widget, nullptr) << name;
        EXPECT_EQ(widget->isEnabled(), enabled) << name;
    }
}

// Pure white pixels where `widget` shows on the drawn dialog: its text on the picture, unless greyed.
int whitePixels(QWidget* dialog, QWidget* widget)
{
    const QImage image = dialog->grab().toImage();
    const QRect area = QRect(widget->mapTo(dialog, QPoint(0, 0)), widget->size()).intersected(image.rect());
    int white = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            white += image.pixelColor(x, y) == QColor(Qt::white);
    return white;
}

// The library looks the servers' host names up as it starts: a lookup that takes long leaves the
// window answering, the login dialog greyed but for Cancel until the library has started, and the
// login ends once the name is found.
TEST_F(StartupTest, ALoginWhoseServersAreLookedUpByNameLeavesTheWindowAnswering)
{
    if (qgetenv("LUMORA_LOOPBACK_ONLY") != "1")
        GTEST_SKIP() << "skipped: names are read from the hosts file alone only under the loopback guard";
    SlowHostsFile hosts;
    if (!hosts.why().empty())
        GTEST_SKIP() << "skipped: " << hosts.why();
    QSignalSpy loggedIn(&m_app, &CLumoraApp::loggedIn);
    ASSERT_NO_FATAL_FAILURE(logInToTheNamedServer());
    ASSERT_FALSE(hosts.fired()) << "the window waited for the name's lookup";
    CUserLoginDlg* dialog = m_app.loginDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->starting());
    expectInputsEnabled(dialog, false);
    EXPECT_TRUE(Child<QPushButton>(dialog, "cancel")->isEnabled());
    // As the user sees it: the check boxes' texts on the picture are greyed too, not white.
    for (const char* name : {"remember", "autoLogin"})
        EXPECT_EQ(whitePixels(dialog, Child<QCheckBox>(dialog, name)), 0) << name;
    // Events go on being handled while the lookup waits.
    bool ticked = false;
    QTimer::singleShot(20, [&] { ticked = true; });
    EXPECT_TRUE(qtWaitUntil([&] { return ticked; }));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(loggedIn.count(), 0);
    EXPECT_EQ(m_exitCode, -1) << "the application ended while its library was starting";

    // The name is found: the library has started and the login ends.
    EXPECT_TRUE(qtWaitUntil([&] {
        hosts.answerWaiting();
        return loggedIn.count() == 1;
    }));
    EXPECT_EQ(LumoraSdk::ServerString(), QString::fromLatin1(kNamedServerString));
    EXPECT_FALSE(hosts.fired());
    m_app.ExitInstance();
}

using lumora::test::threadsNamed;

// After the program's end while the library looked its server's name up: the end did not wait for
// the lookup and left the library stopped with no thread of it running on, and once the name is
// found after all nothing starts.
void expectTheEndStoppedTheStart(SlowHostsFile& hosts)
{
    EXPECT_FALSE(hosts.fired()) << "the end waited for the lookup";
    EXPECT_FALSE(LumoraSdk::Started());
    // A thread just joined can still be listed for a moment while the kernel lets it go.
    EXPECT_TRUE(qtWaitUntil([] { return threadsNamed("LibraryStart") == 0; })) << "the start's worker runs on";
    EXPECT_TRUE(qtWaitUntil([] { return threadsNamed("Tovel") == 0; })) << "the transport runs on after the end";

    hosts.answerWaiting();
    EXPECT_TRUE(qtWaitUntil([&] { return threadsNamed("HostLookup") == 0; })) << "the lookup never ended";
    QCoreApplication::processEvents();
    EXPECT_FALSE(LumoraSdk::Started());
    EXPECT_EQ(threadsNamed("Tovel"), 0u) << "the transport started after the end";
}

// The program ends (a termination request while the login dialog is greyed) while the library
// looks its server's name up: the end does not wait for the lookup, and leaves the library
// stopped, with no thread of it running on, even once the name is found.
TEST_F(StartupTest, AnEndWhileTheLibraryLooksItsServerUpIsPromptAndLeavesItStopped)
{
    if (qgetenv("LUMORA_LOOPBACK_ONLY") != "1")
        GTEST_SKIP() << "skipped: names are read from the hosts file alone only under the loopback guard";
    SlowHostsFile hosts;
    if (!hosts.why().empty())
        GTEST_SKIP() << "skipped: " << hosts.why();
    ASSERT_NO_FATAL_FAILURE(logInToTheNamedServer());
    ASSERT_TRUE(qtWaitUntil([&] { return hosts.readerWaiting(); })) << "the server's name was never looked up";
    EXPECT_FALSE(LumoraSdk::Started()) << "said to have started while it still starts";

    m_app.ExitInstance();
    expectTheEndStoppedTheStart(hosts);
}

// How the user leaves the login dialog.
struct LeaveLogin {
    const char* name;
    void (*leave)(CUserLoginDlg*);
};
void PrintTo(const LeaveLogin& c, std::ostream* os) { *os << c.name; }

class CancelWhileTheLibraryStarts : public StartupTest, public ::testing::WithParamInterface<LeaveLogin> {};

// Cancel, Esc or the window's close request while the library looks its server's name up (a
// lookup that never ends by itself): the dialog ends at once as a Cancel does, with exit code 0,
// and the application's end stops the library without waiting for the lookup; nothing of it runs
// on or starts once the name is found after all.
TEST_P(CancelWhileTheLibraryStarts, EndsTheProgramAndStopsTheLibrary)
{
    if (qgetenv("LUMORA_LOOPBACK_ONLY") != "1")
        GTEST_SKIP() << "skipped: names are read from the hosts file alone only under the loopback guard";
    SlowHostsFile hosts;
    if (!hosts.why().empty())
        GTEST_SKIP() << "skipped: " << hosts.why();
    QSignalSpy loggedIn(&m_app, &CLumoraApp::loggedIn);
    ASSERT_NO_FATAL_FAILURE(logInToTheNamedServer());
    ASSERT_TRUE(qtWaitUntil([&] { return hosts.readerWaiting(); })) << "the server's name was never looked up";
    QPointer<CUserLoginDlg> dialog = m_app.loginDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->starting());

    GetParam().leave(dialog);
    EXPECT_EQ(m_exitCode, 0) << "the login did not end";
    EXPECT_TRUE(dialog.isNull() || !dialog->isVisible());
    // What the program does after its event loop: the end stops the start under way.
    m_app.ExitInstance();
    expectTheEndStoppedTheStart(hosts);
    EXPECT_EQ(loggedIn.count(), 0) << "the cancelled login went on";
}

INSTANTIATE_TEST_SUITE_P(Ways, CancelWhileTheLibraryStarts,
                         ::testing::Values(LeaveLogin{"CancelButton",
                                                      [](CUserLoginDlg* d) {
                                                          auto* cancel = Child<QPushButton>(d, "cancel");
                                                          ASSERT_TRUE(cancel->isEnabled());
                                                          QTest::mouseClick(cancel, Qt::LeftButton);
                                                      }},
                                           LeaveLogin{"Escape", [](CUserLoginDlg* d) { QTest::keyClick(d, Qt::Key_Escape); }},
                                           LeaveLogin{"CloseRequest", [](CUserLoginDlg* d) { d->close(); }}),
                         [](const auto& param) { return std::string(param.param.name); });

// How the user asks for the login, and a key pressed as the user presses it: to whatever holds the
// keyboard focus in the dialog's window.
struct AskLogin {
    const char* name;
    void (*ask)(CUserLoginDlg*);
};
void PrintTo(const AskLogin& c, std::ostream* os) { *os << c.name; }
void pressKey(CUserLoginDlg* dialog, Qt::Key key) { QTest::keyClick(dialog->windowHandle(), key); }

class KeysWhileTheLibraryStarts : public StartupTest,
                                  public ::testing::WithParamInterface<std::tuple<AskLogin, LeaveLogin>> {};

// The login asked by Return or by a click on OK while the library looks its server's name up: a
// second Return, or a Space, pressed because the dialog seems slow, leaves it starting (Cancel is
// not the default button and does not hold the keyboard, which stays with the dialog); Esc, a
// click on Cancel and the window's close request still end it.
TEST_P(KeysWhileTheLibraryStarts, OnlyADeliberateCancelEndsIt)
{
    if (qgetenv("LUMORA_LOOPBACK_ONLY") != "1")
        GTEST_SKIP() << "skipped: names are read from the hosts file alone only under the loopback guard";
    SlowHostsFile hosts;
    if (!hosts.why().empty())
        GTEST_SKIP() << "skipped: " << hosts.why();
    const auto& [asked, left] = GetParam();
    QSignalSpy loggedIn(&m_app, &CLumoraApp::loggedIn);
    startApp();
    ASSERT_NO_FATAL_FAILURE(registerUser("admin", "secret1", "secret1"));
    ASSERT_TRUE(qtWaitUntil([&] { return m_app.stage() == CLumoraApp::Stage::Login; }));
    UserInfoStore::SetServer("admin", QString::fromLatin1(kNamedServerString));
    QPointer<CUserLoginDlg> dialog = m_app.loginDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(dialog->windowHandle(), nullptr) << "the login dialog is not shown";
    Child<QComboBox>(dialog, "userName")->setEditText("admin");
    Child<QLineEdit>(dialog, "password")->setText("secret1");
    asked.ask(dialog);
    ASSERT_TRUE(qtWaitUntil([&] { return hosts.readerWaiting(); })) << "the server's name was never looked up";
    ASSERT_TRUE(dialog->starting());

    auto* cancel = Child<QPushButton>(dialog, "cancel");
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        pressKey(dialog, key);
        QCoreApplication::processEvents();
        EXPECT_EQ(m_exitCode, -1) << "key " << key << " ended the program while the library started";
        ASSERT_FALSE(dialog.isNull()) << "key " << key << " ended the login";
        EXPECT_TRUE(dialog->isVisible()) << "key " << key;
        EXPECT_TRUE(dialog->starting()) << "key " << key;
    }
    EXPECT_FALSE(cancel->isDefault());
    EXPECT_NE(dialog->focusWidget(), cancel);
    EXPECT_TRUE(cancel->isEnabled());

    left.leave(dialog);
    EXPECT_EQ(m_exitCode, 0) << "the login did not end";
    EXPECT_TRUE(dialog.isNull() || !dialog->isVisible());
    m_app.ExitInstance();
    expectTheEndStoppedTheStart(hosts);
    EXPECT_EQ(loggedIn.count(), 0) << "the cancelled login went on";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, KeysWhileTheLibraryStarts,
    ::testing::Combine(
        ::testing::Values(AskLogin{"Return",
                                   [](CUserLoginDlg* d) {
                                       Child<QLineEdit>(d, "password")->setFocus();
                                       pressKey(d, Qt::Key_Return);
                                   }},
                          AskLogin{"OkClick", [](CUserLoginDlg* d) { QTest::mouseClick(Child<QPushButton>(d, "ok"), Qt::LeftButton); }}),
        ::testing::Values(LeaveLogin{"Escape", [](CUserLoginDlg* d) { pressKey(d, Qt::Key_Escape); }},
                          LeaveLogin{"CancelButton",
                                     [](CUserLoginDlg* d) { QTest::mouseClick(Child<QPushButton>(d, "cancel"), Qt::LeftButton); }},
                          LeaveLogin{"CloseRequest", [](CUserLoginDlg* d) { d->close(); }})),
    [](const auto& param) {
        return std::string(std::get<0>(param.param).name) + "_then_" + std::get<1>(param.param).name;
    });

// Registering without picking a language stores English: the texts that follow are English, not
// blank.
TEST_F(StartupTest, RegistrationWithNoLanguageChosenMeansEnglish)
{
    startApp();
    ASSERT_EQ(m_app.stage(), CLumoraApp::Stage::Registration);
    registerUser("admin", "secret1", "secret1", QString());
    ASSERT_TRUE(qtWaitUntil([&] { return m_app.stage() == CLumoraApp::Stage::Login; }));
    EXPECT_EQ(CAppConfig::GetInstance()->ReadProfileString("Language", "language", QString()), "EN_LAN");
    EXPECT_EQ(QFileInfo(CAppConfig::GetInstance()->LangFile()).fileName(), "EN_LAN.ini");
    EXPECT_EQ(CAppConfig::GetInstance()->GetLangString("UserLogin", "User"), "User");
}

// A language file far beyond any real one (here Chinese chosen, its file grown past the bound) is
// not read: the first dialog comes up in the built-in English with a message saying why.
TEST_F(StartupTest, OversizedLanguageFileIsToldAndEnglishShows)
{
    QFile ini(m_dir.filePath("Lumora.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[Language]\r\nlanguage=CN_LAN\r\n");
    ini.close();
    QFile chinese(m_dir.filePath("CN_LAN.ini"));
    ASSERT_TRUE(chinese.open(QIODevice::Append));
    ASSERT_TRUE(chinese.write(QByteArray(static_cast<qsizetype>(CAppConfig::kMaxLanguageFileBytes), ';')) > 0);
    chinese.close();
    CAppConfig::GetInstance()->ClearLangFile();
    startApp();
    ASSERT_EQ(m_app.stage(), CLumoraApp::Stage::Registration);
    const QString text = OnlyMessageText();
    EXPECT_TRUE(text.contains(QDir::toNativeSeparators(m_dir.filePath("CN_LAN.ini")))) << text.toStdString();
    EXPECT_TRUE(text.contains("built-in English")) << text.toStdString();
    EXPECT_EQ(CAppConfig::GetInstance()->GetLangString("UserLogin", "User"), "User");
}

TEST_F(StartupTest, LoginOpensTheMainFrameWithItsPanes)
{
    ASSERT_EQ(UserInfoStore::Register("admin", "pw"), RegisterResult::Ok);
    m_app.setMainFrameFactory([] { return new CMainFrame; });
    startApp();
    login("admin", "pw");
    ASSERT_TRUE(qtWaitUntil([&] { return m_app.mainFrame() != nullptr && m_app.mainFrame()->isVisible(); }));
    auto* frame = qobject_cast<CMainFrame*>(m_app.mainFrame());
    ASSERT_NE(frame, nullptr);
    EXPECT_NE(frame->devTreePane(), nullptr);
    EXPECT_NE(frame->alarmPane(), nullptr);
    EXPECT_EQ(m_exitCode, -1) << "the application runs on with its main frame";
    EXPECT_TRUE(QGuiApplication::quitOnLastWindowClosed());
    EXPECT_NE(frame->findChild<KeepAwake*>(), nullptr) << "the system is kept awake while the frame lives";
    // The Help button's menu leads to the About box.
    QAction* about = frame->aboutAction();
    ASSERT_NE(about, nullptr);
    QAction* help = frame->mainToolBar()->findChild<QAction*>(QStringLiteral("Commande146"));
    ASSERT_NE(help, nullptr);
    auto* helpButton = qobject_cast<QToolButton*>(frame->mainToolBar()->widgetForAction(help));
    ASSERT_NE(helpButton, nullptr);
    ASSERT_NE(helpButton->menu(), nullptr);
    EXPECT_TRUE(helpButton->menu()->actions().contains(about));
    about->trigger();
    QMessageBox* box = frame->findChild<QMessageBox*>(QStringLiteral("CAboutDlg"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(box->text().contains(QStringLiteral("1.0")));
    // As wide as its title in a bold face with room for the window's buttons: the title shows whole.
    QFont bold = box->font();
    bold.setBold(true);
    EXPECT_GE(box->width(), QFontMetrics(bold).horizontalAdvance(box->windowTitle()) + 100) << box->width();
    box->close();
    frame->close();
    delete frame;
}

// A termination request (here SIGTERM raised in this process) takes the close button's path: the
// main frame closes, through its close event, on the GUI thread; a second request is no longer
// caught. Before the main frame it ends start-up.
TEST_F(StartupTest, TerminationRequestClosesTheMainFrameAsItsCloseButtonDoes)
{
    ASSERT_EQ(UserInfoStore::Register("admin", "pw"), RegisterResult::Ok);
    m_app.setMainFrameFactory([] { return new CMainFrame; });
    m_app.WatchTermination();
    startApp();
    login("admin", "pw");
    ASSERT_TRUE(qtWaitUntil([&] { return m_app.mainFrame() != nullptr && m_app.mainFrame()->isVisible(); }));
    QPointer<QWidget> frame = m_app.mainFrame();
    bool closedByEvent = false;
    struct CloseSeen : QObject {
        bool* seen;
        explicit CloseSeen(bool* s) : seen(s) {}
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Close)
                *seen = true;
            return false;
        }
    } filter(&closedByEvent);
    frame->installEventFilter(&filter);
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE(qtWaitUntil([&] { return !frame->isVisible(); }));
    EXPECT_TRUE(closedByEvent) << "closed as by its close button, not merely hidden";
    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << "a second request ends the process the ordinary way";
    frame->removeEventFilter(&filter);
    delete frame;
}

TEST_F(StartupTest, TerminationRequestBeforeTheMainFrameEndsStartUp)
{
    m_app.WatchTermination();
    startApp();
    ASSERT_EQ(m_app.stage(), CLumoraApp::Stage::Registration);
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE(qtWaitUntil([&] { return m_exitCode == 0; }));
    EXPECT_EQ(m_app.stage(), CLumoraApp::Stage::Ended);
}

TEST_F(StartupTest, ExistingUserDatabaseSkipsRegistration)
{
    ASSERT_EQ(UserInfoStore::Register("admin", "pw"), RegisterResult::Ok);
    startApp();
    EXPECT_EQ(m_app.stage(), CLumoraApp::Stage::Login);
    EXPECT_EQ(m_app.registrationDialog(), nullptr);
}

struct RegistrationCase {
    const char* name;
    const char* user;
    const char* password;
    const char* repeat;
    const char* key;
};
void PrintTo(const RegistrationCase& c, std::ostream* os) { *os << c.name; }

class RegistrationRefusal : public StartupTest, public ::testing::WithParamInterface<RegistrationCase> {};

TEST_P(RegistrationRefusal, ShowsTheMessageAndStaysOpen)
{
    startApp();
    const RegistrationCase& c = GetParam();
    registerUser(QString::fromUtf8(c.user), QString::fromUtf8(c.password), QString::fromUtf8(c.repeat));
    EXPECT_EQ(OnlyMessageText(), CAppConfig::GetInstance()->GetLangString("UserRegist", c.key));
    EXPECT_EQ(m_app.stage(), CLumoraApp::Stage::Registration);
    EXPECT_FALSE(QFile::exists(m_dir.filePath("UserInfo.db")));
    EXPECT_EQ(Child<QLineEdit>(m_app.registrationDialog(), "userName")->text(), QString::fromUtf8(c.user)) << "typed text stays";
}

INSTANTIATE_TEST_SUITE_P(Cases, RegistrationRefusal,
                         ::testing::Values(RegistrationCase{"emptyName", "", "pw", "pw", "UserFormat"},
                                           RegistrationCase{"nameWithSpace", "ad min", "pw", "pw", "UserFormat"},
                                           RegistrationCase{"nameWithUnderscore", "ad_min", "pw", "pw", "UserFormat"},
                                           RegistrationCase{"nameWithQuote", "ad'min", "pw", "pw", "UserFormat"},
                                           RegistrationCase{"nonAsciiName", "用户", "pw", "pw", "UserFormat"},
                                           RegistrationCase{"emptyPassword", "admin", "", "", "PWFormat"},
                                           RegistrationCase{"passwordWithSpace", "admin", "p w", "p w", "PWFormat"},
                                           RegistrationCase{"badRepeat", "admin", "pw", "p_w", "PWFormat"},
                                           RegistrationCase{"passwordsDiffer", "admin", "pw1", "pW1", "PWDif"}),
                         lumora::test::CaseName{});

TEST_F(StartupTest, RegistrationLanguageApplesToTheLogin)
{
    startApp();
    auto* languages = Child<QComboBox>(m_app.registrationDialog(), "language");
    ASSERT_EQ(languages->count(), 2);
    EXPECT_EQ(languages->itemText(0), "CN");
    EXPECT_EQ(languages->itemText(1), "EN");
    EXPECT_EQ(languages->currentText(), "EN") << "preselected from Lumora.ini";
    registerUser("admin", "pw", "pw", "CN");
    ASSERT_TRUE(qtWaitUntil([&] { return m_app.stage() == CLumoraApp::Stage::Login; }));
    EXPECT_EQ(CAppConfig::GetInstance()->ReadProfileString("Language", "language", ""), "CN_LAN");
    EXPECT_EQ(Child<QPushButton>(m_app.loginDialog(), "ok")->text(), QString::fromUtf8("确定"));
}

TEST_F(StartupTest, CancelledRegistrationEndsWithExitCodeZero)
{
    startApp();
    Child<QPushButton>(m_app.registrationDialog(), "cancel")->click();
    ASSERT_TRUE(qtWaitUntil([&] { return m_exitCode == 0; }));
    EXPECT_FALSE(LumoraSdk::Started());
    EXPECT_FALSE(QFile::exists(m_dir.filePath("UserInfo.db")));
}

TEST_F(StartupTest, CancelledLoginEndsWithExitCodeZero)
{
    ASSERT_EQ(UserInfoStore::Register("admin", "pw"), RegisterResult::Ok);
    startApp();
    QTest::keyClick(m_app.loginDialog(), Qt::Key_Escape);
    ASSERT_TRUE(qtWaitUntil([&] { return m_exitCode == 0; }));
    EXPECT_FALSE(LumoraSdk::Started());
}

struct LoginCase {
    const char* name;
    const char* user;
    const char* password;
    const char* key;
};
void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }

class LoginRefusal : public StartupTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginRefusal, ShowsTheMessageAndStartsNothing)
{
    ASSERT_EQ(UserInfoStore::Register("admin", "Secret"), RegisterResult::Ok);
    startApp();
    login(QString::fromUtf8(GetParam().user), QString::fromUtf8(GetParam().password));
    EXPECT_EQ(OnlyMessageText(), CAppConfig::GetInstance()->GetLangString("UserLogin", GetParam().key));
    EXPECT_EQ(m_app.stage(), CLumoraApp::Stage::Login);
    EXPECT_FALSE(LumoraSdk::Started());
}

INSTANTIATE_TEST_SUITE_P(Cases, LoginRefusal,
                         ::testing::Values(LoginCase{"emptyName", "", "Secret", "Input"},
                                           LoginCase{"unknownUser", "nobody", "Secret", "NoExist"},
                                           LoginCase{"quotedName", "x' OR '1'='1", "Secret", "NoExist"},
                                           LoginCase{"wrongPassword", "admin", "nope", "PWError"},
                                           LoginCase{"passwordCaseDiffers", "admin", "secret", "PWError"}),
                         lumora::test::CaseName{});

TEST_F(StartupTest, PickedRememberedUserIsPreselectedNextTime)
{
    ASSERT_EQ(UserInfoStore::Register("admin", "pw"), RegisterResult::Ok);
    {
        CUserLoginDlg first(nullptr, 60000);
        auto* users = Child<QComboBox>(&first, "userName");
        users->setCurrentIndex(0);
        first.OnSelchangeUser("admin");
        Child<QCheckBox>(&first, "remember")->click();
    }
    EXPECT_EQ(UserInfoStore::FindUser("admin")->firstUser, 1);
    EXPECT_EQ(UserInfoStore::FindUser("admin")->remember, 1);
    CUserLoginDlg second(nullptr, 60000);
    EXPECT_EQ(Child<QComboBox>(&second, "userName")->currentText(), "admin");
    const QString shown = Child<QLineEdit>(&second, "password")->text();
    EXPECT_FALSE(shown.isEmpty()) << "the field shows that a password is remembered";
    EXPECT_NE(shown, "pw");
    EXPECT_FALSE(shown.contains("pbkdf2")) << "the stored hash never reaches the field";
    EXPECT_TRUE(Child<QCheckBox>(&second, "remember")->isChecked());
    QSignalSpy accepted(&second, &QDialog::accepted);
    Child<QPushButton>(&second, "ok")->click();
    // Accepted once the library has started, off the window's thread.
    EXPECT_TRUE(qtWaitUntil([&] { return accepted.count() == 1; })) << "the remembered password logs in untyped";
}

TEST_F(StartupTest, RememberedMarkDoesNotStandForAnotherTypedPassword)
{
    ASSERT_EQ(UserInfoStore::Register("admin", "pw"), RegisterResult::Ok);
    UserInfoStore::MarkFirstUser("admin");
    UserInfoStore::SetRemember("admin", true);
    startApp();
    auto* field = Child<QLineEdit>(m_app.loginDialog(), "password");
    field->clear();
    QTest::keyClicks(field, "wrong");
    Child<QPushButton>(m_app.loginDialog(), "ok")->click();
    EXPECT_EQ(OnlyMessageText(), CAppConfig::GetInstance()->GetLangString("UserLogin", "PWError"));
    EXPECT_FALSE(LumoraSdk::Started());
}

TEST_F(StartupTest, PlainPasswordRowIsHashedAtTheNextLogin)
{
    // A database written before hashing holds the password itself.
    ASSERT_EQ(UserInfoStore::Register("admin", "pw"), RegisterResult::Ok);
    ASSERT_TRUE(UserInfoStore::SetPasswordHash("admin", "pw"));
    ASSERT_EQ(UserInfoStore::FindUser("admin")->password, "pw");
    startApp();
    login("admin", "pw");
    ASSERT_TRUE(qtWaitUntil([&] { return LumoraSdk::Started(); }));
    const QString stored = UserInfoStore::FindUser("admin")->password;
    EXPECT_TRUE(PasswordHash::IsHash(stored)) << stored.toStdString();
    EXPECT_TRUE(PasswordHash::Verify("pw", stored));
}

TEST_F(StartupTest, EmptyUserDatabaseLeadsToTheRegistration)
{
    QFile empty(m_dir.filePath("UserInfo.db"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    startApp();
    EXPECT_EQ(m_app.stage(), CLumoraApp::Stage::Registration);
    registerAndLogIn();
}

TEST_F(StartupTest, DamagedUserDatabaseIsKeptAsideAndTheUserRegisters)
{
    const QByteArray garbage = QByteArray("not a database at all ").repeated(200);
    {
        QFile file(m_dir.filePath("UserInfo.db"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(garbage);
    }
    expectKeptAsideAndARegistration(garbage);
}

// A user database laid out for another program (here a UserInfo table lacking the client's
// columns, with a row in it) is told and kept aside as a damaged one is; the user registers anew.
TEST_F(StartupTest, ForeignUserDatabaseIsKeptAsideAndTheUserRegisters)
{
    const QString path = m_dir.filePath("UserInfo.db");
    {
        SqliteDb db;
        ASSERT_EQ(db.Open(path.toStdString()), SQLITE_OK);
        db.ExecDml("CREATE TABLE UserInfo (NAME char(25) primary key, PA char(25))");
        db.ExecDml("INSERT INTO UserInfo VALUES('admin', 'pw')");
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    expectKeptAsideAndARegistration(bytes);
}

TEST_F(StartupTest, ServerButtonWorksOnlyForARegisteredUserAndKeepsWhatIsTyped)
{
    ASSERT_EQ(UserInfoStore::Register("admin", "pw"), RegisterResult::Ok);
    startApp();
    CUserLoginDlg* dialog = m_app.loginDialog();
    auto* server = Child<QPushButton>(dialog, "server");
    auto* users = Child<QComboBox>(dialog, "userName");
    EXPECT_FALSE(server->isEnabled()) << "no user picked: nothing could keep the string";
    users->setEditText("nobody");
    EXPECT_FALSE(server->isEnabled());
    users->setCurrentIndex(0);
    ASSERT_TRUE(server->isEnabled());
    server->click();
    auto* serverDialog = dialog->findChild<CServerDlg*>();
    ASSERT_NE(serverDialog, nullptr);
    Child<QPlainTextEdit>(serverDialog, "server")->setPlainText("TYPEDSTRING");
    serverDialog->OnOK();
    EXPECT_EQ(UserInfoStore::FindUser("admin")->server, "TYPEDSTRING");
}

// The Server button looks off while it is off. "Wrong password" and the server dialog open over
// the login, wherever the login is on the screen.
TEST_F(StartupTest, LoginServerButtonLooksOffAndItsWindowsOpenOverTheLogin)
{
    ASSERT_EQ(UserInfoStore::Register("admin", "pw"), RegisterResult::Ok);
    startApp();
    CUserLoginDlg* dialog = m_app.loginDialog();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    QScreen* screen = dialog->screen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    // Near the top left corner of the screen, away from its centre.
    dialog->move(area.topLeft() + QPoint(10, 10));
    QCoreApplication::processEvents();
    auto* server = Child<QPushButton>(dialog, "server");
    auto* users = Child<QComboBox>(dialog, "userName");
    ASSERT_FALSE(server->isEnabled());
    const QImage off = server->grab().toImage();
    users->setCurrentIndex(0);
    ASSERT_TRUE(server->isEnabled());
    EXPECT_NE(server->grab().toImage(), off) << "the button looks the same on and off";

    auto overTheLogin = [&](QWidget* window, const char* what) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        const QPoint offset = window->frameGeometry().center() - dialog->frameGeometry().center();
        EXPECT_LE(offset.manhattanLength(), 4) << "centred at " << window->frameGeometry().center().x() << ","
                                               << window->frameGeometry().center().y();
    };
    Child<QLineEdit>(dialog, "password")->setText("nope");
    Child<QPushButton>(dialog, "ok")->click();
    ASSERT_TRUE(qtWaitUntil([] { return !VisibleMessageBoxes().isEmpty(); }));
    overTheLogin(VisibleMessageBoxes().front(), "wrong password");
    CloseMessageBoxes();
    server->click();
    auto* serverDialog = dialog->findChild<CServerDlg*>();
    ASSERT_NE(serverDialog, nullptr);
    overTheLogin(serverDialog, "server dialog");
    serverDialog->close();
}

TEST_F(StartupTest, AutomaticLoginNeedsNoInput)
{
    ASSERT_EQ(UserInfoStore::Register("admin", "pw"), RegisterResult::Ok);
    UserInfoStore::MarkFirstUser("admin");
    UserInfoStore::SetRemember("admin", true);
    UserInfoStore::SetAutoLogin("admin", true);
    m_autoLoginMs = 10;
    startApp();
    ASSERT_TRUE(qtWaitUntil([&] { return m_app.stage() == CLumoraApp::Stage::Ended; }));
    EXPECT_TRUE(LumoraSdk::Started());
    EXPECT_TRUE(VisibleMessageBoxes().isEmpty());
}

TEST_F(StartupTest, FailingAutomaticLoginKeepsOneMessageBox)
{
    ASSERT_EQ(UserInfoStore::Register("admin", "pw"), RegisterResult::Ok);
    UserInfoStore::MarkFirstUser("admin");
    UserInfoStore::SetAutoLogin("admin", true);  // password not remembered: every attempt fails
    m_autoLoginMs = 5;
    startApp();
    ASSERT_TRUE(m_app.loginDialog()->autoLogin());
    EXPECT_EQ(OnlyMessageText(), CAppConfig::GetInstance()->GetLangString("UserLogin", "PWError"));
    // Many more ticks pass while the box is open.
    int ticks = 0;
    QTimer counter;
    QObject::connect(&counter, &QTimer::timeout, &counter, [&] { ++ticks; });
    counter.start(5);
    ASSERT_TRUE(qtWaitUntil([&] { return ticks >= 20; }));
    EXPECT_EQ(VisibleMessageBoxes().size(), 1);

    // Closing the box lets the next tick try again: still one box.
    CloseMessageBoxes();
    EXPECT_EQ(OnlyMessageText(), CAppConfig::GetInstance()->GetLangString("UserLogin", "PWError"));
    // Unticking the box stops the attempts.
    Child<QCheckBox>(m_app.loginDialog(), "autoLogin")->click();
    CloseMessageBoxes();
    EXPECT_FALSE(m_app.loginDialog()->autoLogin());
    EXPECT_EQ(UserInfoStore::FindUser("admin")->autoLogin, 0);
    ticks = 0;
    ASSERT_TRUE(qtWaitUntil([&] { return ticks >= 20; }));
    EXPECT_TRUE(VisibleMessageBoxes().isEmpty());
    EXPECT_FALSE(LumoraSdk::Started());
}

TEST_F(StartupTest, ServerStringDialogShowsAndReplacesTheString)
{
    ASSERT_EQ(UserInfoStore::Register("admin", "pw"), RegisterResult::Ok);
    {
        CServerDlg dialog("admin");
        auto* edit = Child<QPlainTextEdit>(&dialog, "server");
        EXPECT_EQ(edit->toPlainText(), QString::fromLatin1(kDefaultServerString));
        edit->setPlainText("");
        dialog.OnOK();
        EXPECT_EQ(UserInfoStore::FindUser("admin")->server, QString::fromLatin1(kDefaultServerString)) << "empty keeps the old";
    }
    {
        CServerDlg dialog("admin");
        Child<QPlainTextEdit>(&dialog, "server")->setPlainText("ABCDEFGH");
        dialog.OnOK();
    }
    EXPECT_EQ(UserInfoStore::FindUser("admin")->server, "ABCDEFGH");
    startApp();
    login("admin", "pw");
    ASSERT_TRUE(qtWaitUntil([&] { return LumoraSdk::Started(); }));
    EXPECT_EQ(LumoraSdk::ServerString(), "ABCDEFGH") << "the next login hands over the new string";
}

}  // namespace
