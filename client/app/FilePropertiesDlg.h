#pragma once
// The properties of a file or folder of the local file tree: the desktop's properties window where
// a file manager offers one on the session bus (org.freedesktop.FileManager1), else the client's
// own small window with the name, type, size, dates and permissions. GUI thread.

#include <QDateTime>
#include <QDialog>
#include <QFileDevice>
#include <QString>

class QFileInfo;

// What the properties window shows of a file or folder, read once. Read works on any thread, so
// that a file on a network file system is looked at off the GUI thread.
struct FileFacts {
    QString path;
    bool exists = false;
    bool isDir = false;
    qint64 size = 0;
    QDateTime created;
    QDateTime modified;
    QDateTime accessed;
    QFileDevice::Permissions permissions;
    QString owner;
    QString group;

    static FileFacts Read(const QString& path);
};

// Asks the desktop's file manager to show path's properties without waiting for it; when there is
// no session bus or the file manager refuses or does not answer, shows a CFilePropertiesDlg over
// owner instead. The first reads path on the calling thread when it needs the client's window;
// the second never reads it.
void ShowFileProperties(const QString& path, QWidget* owner);
void ShowFileProperties(const FileFacts& facts, QWidget* owner);

class CFilePropertiesDlg : public QDialog {
    Q_OBJECT
public:
    // Reads path once; deletes itself when closed.
    CFilePropertiesDlg(const QString& path, QWidget* parent);
    // Shows facts read before; deletes itself when closed.
    CFilePropertiesDlg(const FileFacts& facts, QWidget* parent);

    // "rwxr-x---" style permissions of owner, group and others.
    static QString PermissionText(const QFileInfo& info);
    static QString PermissionText(QFileDevice::Permissions permissions);
    // The type shown for a file name in the language of the language file ("AVI file"), or the
    // folder type.
    static QString TypeText(const QString& fileName, bool isDir);
    // The size shown: "1.46 KB (1,500 bytes)", only the bytes below 1 KB, in the language file's
    // words.
    static QString SizeText(qint64 size);
    // Room the window's title bar needs beside the title's text (icon and buttons).
    static constexpr int kTitleBarAllowance = 150;
};
