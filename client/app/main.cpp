#include "CLumoraApp.h"
#include "ClientPaths.h"
#include "MainFrame.h"

#include <QApplication>
#include <QFile>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumora"));
    ApplyDataFolderOption(QApplication::arguments());
    // libLumora writes "DllSysState.log" beside the client's other files, not in whatever folder
    // the client was started from.
    qputenv("LUMORA_LOG_DIR", QFile::encodeName(DataFolder()));

    CLumoraApp lumora;
    lumora.setMainFrameFactory([] {
        auto* frame = new CMainFrame;
        frame->setAttribute(Qt::WA_DeleteOnClose);
        return frame;
    });
    QObject::connect(&lumora, &CLumoraApp::finished, &app, [](int code) { QCoreApplication::exit(code); });
    lumora.WatchTermination();
    lumora.InitInstance();
    const int code = QApplication::exec();
    lumora.ExitInstance();
    return code;
}
