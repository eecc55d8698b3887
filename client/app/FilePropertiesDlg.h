#pragma once
// The properties of a file or folder of the local file tree: the desktop's properties window where
// a file manager offers one on the session bus (org.freedesktop.FileManager1), else the client's
// own small window with the name, type, size, dates and permissions. GUI thread.

#include <QDialog>
#include <QString>

class QFileInfo;

// Asks the desktop's file manager to show path's properties without waiting for it; when there is
// no session bus or the file manager refuses or does not answer, shows a CFilePropertiesDlg over
// owner instead.
void ShowFileProperties(const QString& path, QWidget* owner);

class CFilePropertiesDlg : public QDialog {
    Q_OBJECT
public:
    // Reads path once; deletes itself when closed.
    CFilePropertiesDlg(const QString& path, QWidget* parent);

    // "rwxr-x---" style permissions of owner, group and others.
    static QString PermissionText(const QFileInfo& info);
};
