/*
 * Resolves the client's data and resource folders. Each is an optional override kept under one
 * mutex, where empty means the program's folder. The command-line option seeds a chosen data
 * folder with the installed files it lacks, then sets it, which also points CAppConfig at that
 * folder.
 */
#include "ClientPaths.h"

#include "CAppConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <mutex>

namespace {

std::mutex g_pathsMutex;
QString g_dataFolder;      // empty: the program's folder
QString g_resourceFolder;  // empty: the program's folder

QString programFolder()
{
    return QCoreApplication::applicationDirPath();
}

}  // namespace

QString DefaultMediaFolder(const QString& name, const QString& dataFolder)
{
    return QDir(dataFolder).absoluteFilePath(QStringLiteral("Lumora/") + name);
}

QString DataFolder()
{
    std::lock_guard lock(g_pathsMutex);
    return g_dataFolder.isEmpty() ? programFolder() : g_dataFolder;
}

void SetDataFolder(const QString& folder)
{
    {
        std::lock_guard lock(g_pathsMutex);
        // A relative folder is made absolute against the current directory at the time of the
        // call.
        g_dataFolder = QDir(folder).absolutePath();
    }
    // DataFolder takes the same non-recursive mutex, so it is called only after the scoped lock
    // above has been released.
    CAppConfig::GetInstance()->SetFolder(DataFolder());
}

QString DataFilePath(const QString& name)
{
    return DataFolder() + QLatin1Char('/') + name;
}

QString ResourceFilePath(const QString& name)
{
    std::lock_guard lock(g_pathsMutex);
    return (g_resourceFolder.isEmpty() ? programFolder() : g_resourceFolder) + QLatin1Char('/') + name;
}

void SetResourceFolder(const QString& folder)
{
    std::lock_guard lock(g_pathsMutex);
    g_resourceFolder = QDir(folder).absolutePath();
}

void SeedDataFolder(const QString& folder)
{
    QDir target(folder);
    target.mkpath(QStringLiteral("."));
    const QDir installed(programFolder());
    QStringList names = installed.entryList({QStringLiteral("*_LAN.ini")}, QDir::Files);
    names << QStringLiteral("Lumora.ini");
    for (const QString& name : names) {
        // Existing files in the target are never overwritten, and a file the installation lacks is
        // skipped.
        if (!target.exists(name) && installed.exists(name)) {
            QFile::copy(installed.filePath(name), target.filePath(name));
        }
    }
}

QStringList ApplyDataFolderOption(const QStringList& arguments)
{
    QStringList rest;
    const QString option = QStringLiteral("--data-dir");
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        QString folder;
        // A trailing "--data-dir" without a value, or "--data-dir=" with an empty one, leaves
        // folder empty and is kept in the returned arguments.
        if (argument == option && i + 1 < arguments.size()) {
            folder = arguments[++i];
        } else if (argument.startsWith(option + QLatin1Char('='))) {
            folder = argument.mid(option.size() + 1);
        }
        if (!folder.isEmpty()) {
            // Seeding comes before setting. With several options each is applied in turn, so the
            // last one wins.
            SeedDataFolder(folder);
            SetDataFolder(folder);
        } else {
            rest << argument;
        }
    }
    return rest;
}
