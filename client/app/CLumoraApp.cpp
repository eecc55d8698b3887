#include "CLumoraApp.h"

#include "CAppConfig.h"
#include "CRegistUserDlg.h"
#include "CUserLoginDlg.h"
#include "ClientCrashDump.h"
#include "ClientDatabase.h"
#include "ClientMessageBox.h"
#include "ClientPaths.h"
#include "LangText.h"
#include "DesktopServices.h"
#include "GuiMailbox.h"
#include "JsonText.h"
#include "LumoraSdk.h"
#include "TerminationWatch.h"
#include "UserInfoStore.h"

#include <QAction>
#include <QDir>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QWidget>

namespace {

// How long the start waits for another program's lock on "UserInfo.db" before going on.
constexpr int kStartBusyTimeoutMs = 2000;

Q_LOGGING_CATEGORY(lcDeviceNumbers, "lumora.devicetext")

void logDeviceNumber(const char* line)
{
    qCWarning(lcDeviceNumbers) << line;
}

}  // namespace

Q_LOGGING_CATEGORY(lcMailbox, "lumora.mailbox")

CLumoraApp::CLumoraApp(QObject* parent) : QObject(parent) {}

CLumoraApp::~CLumoraApp()
{
    ExitInstance();
}

void CLumoraApp::InitInstance()
{
    if (m_stage != Stage::NotStarted) {
        return;
    }
    // Between the closing of one dialog and the opening of the next no window shows; the
    // application must not take that for its end.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    SetJsonNumberLog(&logDeviceNumber);
    // A user database that holds no user (an empty or damaged file) leads to the registration,
    // never to a login nobody can pass. A damaged file is kept aside, bytes untouched.
    const QString path = DataFilePath(QString::fromLatin1(kUserInfoDb));
    const TableLayout layout{"UserInfo", kUserInfoColumns};
    const DatabaseHealth health = CheckDatabaseFile(path, kStartBusyTimeoutMs, &layout);
    QString damagedNote;
    if (health == DatabaseHealth::Damaged) {
        const QString aside = SetDamagedFileAside(path);
        damagedNote = LangText("DataFile", "Damaged").arg(QDir::toNativeSeparators(path),
                                                          QDir::toNativeSeparators(aside.isEmpty() ? path : aside));
    }
    if (health == DatabaseHealth::Busy || (health == DatabaseHealth::Ok && UserInfoStore::FirstUser())) {
        runLogin();
        return;
    }
    m_stage = Stage::Registration;
    m_registration = new CRegistUserDlg;
    openStageDialog(m_registration, &CLumoraApp::runLogin);
    if (!damagedNote.isEmpty()) {
        ShowMessage(m_registration, damagedNote);
    }
}

void CLumoraApp::runLogin()
{
    m_stage = Stage::Login;
    m_login = new CUserLoginDlg(nullptr, m_autoLoginIntervalMs);
    openStageDialog(m_login, &CLumoraApp::afterLogin);
}

void CLumoraApp::openStageDialog(QDialog* dialog, void (CLumoraApp::*next)())
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, this, [this, next](int result) {
        if (result == QDialog::Accepted) {
            (this->*next)();
        } else {
            end(0);
        }
    });
    dialog->open();
    // A language file that could not be used is told once, over the first dialog.
    if (!m_languageNoteShown) {
        m_languageNoteShown = true;
        const QString note = CAppConfig::GetInstance()->LangFileNote();
        if (!note.isEmpty()) {
            ShowMessage(dialog, note);
        }
    }
}

void CLumoraApp::afterLogin()
{
    // libLumora installed its own handler at login; this one covers a start without it.
    ClientCrashDump::InstallClientCrashDumpFilter();
    m_stage = Stage::Running;
    emit loggedIn();
    if (!m_mainFrameFactory) {
        end(0);
        return;
    }
    m_mainFrame = m_mainFrameFactory();
    if (m_mainFrame == nullptr) {
        end(0);
        return;
    }
    // The frame's command 0xE140 (under its Help button) shows the About box.
    if (auto* about = m_mainFrame->findChild<QAction*>(QStringLiteral("Commande140")))
        connect(about, &QAction::triggered, this, &CLumoraApp::OnAppAbout);
    // The system stays awake while the main frame lives.
    new KeepAwake(m_mainFrame);
    m_mainFrame->show();
    QGuiApplication::setQuitOnLastWindowClosed(true);
}

void CLumoraApp::WatchTermination()
{
    if (m_termination != nullptr) {
        return;
    }
    m_termination = new TerminationWatch(this);
    connect(m_termination, &TerminationWatch::requested, this, &CLumoraApp::onTerminationRequest);
}

void CLumoraApp::onTerminationRequest()
{
    if (m_mainFrame) {
        // The close button's path: the frame shuts down (recordings end, their files are closed)
        // and the application quits with its last window.
        m_mainFrame->close();
        return;
    }
    if (m_stage != Stage::Ended) {
        end(0);
    }
}

void CLumoraApp::end(int exitCode)
{
    m_stage = Stage::Ended;
    emit finished(exitCode);
}

void CLumoraApp::OnAppAbout()
{
    // A client message box: as wide as its title, which a box sized to its short text cut.
    QMessageBox* about = ShowMessage(m_mainFrame, QStringLiteral("Lumora, version 1.0"), QStringLiteral("About Lumora"));
    about->setObjectName(QStringLiteral("CAboutDlg"));
}

int CLumoraApp::ExitInstance()
{
    LumoraSdk::Stop();
    return 0;
}
