#include "ProSettingDlg.h"

#include "CAppConfig.h"
#include "ClientMessageBox.h"
#include "ClientPaths.h"
#include "ControlName.h"
#include "FrameText.h"
#include "StringConvert.h"
#include "libLumora.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryFile>
#include <QVBoxLayout>

namespace {

constexpr const char* kPathSettingSection = "PathSetting";

// The folder rows from top to bottom: label, edit and browse button ids, the label's language
// key, the [PathSetting] key, the reader and the libLumora setter.
struct FolderRow {
    int label;
    int edit;
    int browse;
    const char* langKey;
    const char* iniKey;
    const char* defaultName; // of the platform's default folder (DefaultMediaFolder)
    QString (CAppConfig::*read)() const;
    void (*hand)(std::string);
};
const FolderRow kFolderRows[] = {
    {1364, 1233, 1234, "PathSnap", "SnapPath", "Snap", &CAppConfig::GetSnapPath, SetSnapPath},
    {1365, 1235, 1236, "PathDload", "DownloadPath", "Download", &CAppConfig::GetDownloadPath, SetDownloadPath},
    {1366, 1237, 1238, "PathRec", "RecPath", "Record", &CAppConfig::GetRecPath, SetRecPath},
    {1368, 1239, 1240, "PathAlarm", "AlarmPath", "Alarm", &CAppConfig::GetAlarmPath, SetAlarmPath},
};

// The folder the text names: the platform's default when it is empty, a relative one under the
// data folder (as CAppConfig reads it back).
QString folderOf(const QString& text, const char* defaultName)
{
    const QString folder = text.trimmed();
    if (folder.isEmpty())
        return DefaultMediaFolder(QString::fromLatin1(defaultName));
    return QDir::isRelativePath(folder) ? QDir(DataFolder()).filePath(folder) : folder;
}

// Makes the folder when missing and proves a file can be written there.
bool usableFolder(const QString& folder)
{
    if (!QDir().mkpath(folder))
        return false;
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".lumora-XXXXXX")));
    return probe.open();
}

QString defaultChooseFolder(QWidget* owner, const QString& title)
{
    return QFileDialog::getExistingDirectory(owner, title, QString(), QFileDialog::ShowDirsOnly);
}

} // namespace

ProSettingDlg::ProSettingDlg(QWidget* parent) : QDialog(parent), chooseFolder(defaultChooseFolder)
{
    setObjectName(QStringLiteral("ProSettingDlg"));
    setModal(false);
    setWindowTitle(LangText("ToolBar", "SavePathSet"));
    CAppConfig* config = CAppConfig::GetInstance();

    auto* folders = NameControl(1363, new QGroupBox(LangText(kPathSettingSection, "PathSet"), this));
    auto* grid = new QGridLayout(folders);
    for (size_t i = 0; i < std::size(kFolderRows); ++i) {
        const FolderRow& row = kFolderRows[i];
        auto* label = NameControl(row.label, new QLabel(LangText(kPathSettingSection, row.langKey), folders));
        auto* edit = NameControl(row.edit, new QLineEdit((config->*row.read)(), folders));
        edit->setMinimumWidth(320);
        label->setBuddy(edit);
        auto* browseButton = NameControl(row.browse, new QPushButton(LangText(kPathSettingSection, "SelPath"), folders));
        browseButton->setAutoDefault(false);
        connect(browseButton, &QPushButton::clicked, this, [this, i] { browse(static_cast<int>(i)); });
        const int r = static_cast<int>(i);
        grid->addWidget(label, r, 0);
        grid->addWidget(edit, r, 1);
        grid->addWidget(browseButton, r, 2);
        m_folders[i] = edit;
    }
    grid->setColumnStretch(1, 1);

    auto* decoding = NameControl(1367, new QGroupBox(LangText(kPathSettingSection, "DecType"), this));
    auto* radios = new QHBoxLayout(decoding);
    m_hardware = NameControl(1106, new QRadioButton(LangText(kPathSettingSection, "DecHard"), decoding));
    m_software = NameControl(1107, new QRadioButton(LangText(kPathSettingSection, "DecSofe"), decoding));
    radios->addWidget(m_hardware);
    radios->addWidget(m_software);
    radios->addStretch(1);
    (config->GetHardwareType() != 0 ? m_hardware : m_software)->setChecked(true);

    auto* ok = NameControl(1, new QPushButton(LangText(kPathSettingSection, "Set"), this));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &ProSettingDlg::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(folders);
    layout->addWidget(decoding);
    layout->addLayout(buttons);
}

void ProSettingDlg::browse(int row)
{
    if (!chooseFolder)
        return;
    const QString folder = chooseFolder(this, LangText("ProSettingDlg", "BrowseTitle"));
    // A cancelled browser changes nothing; the choice is saved only by OK.
    if (!folder.isEmpty())
        m_folders[static_cast<size_t>(row)]->setText(folder);
}

void ProSettingDlg::accept()
{
    // Every folder must be usable before anything is saved: a folder that cannot be made or
    // written is refused, and the dialog stays open with the user's texts.
    std::array<QString, std::size(kFolderRows)> folders;
    for (size_t i = 0; i < std::size(kFolderRows); ++i) {
        folders[i] = folderOf(m_folders[i]->text(), kFolderRows[i].defaultName);
        if (!usableFolder(folders[i])) {
            m_folders[i]->setFocus();
            ShowMessage(this, LangText("ProSettingDlg", "FolderUnusable").arg(QDir::toNativeSeparators(folders[i])));
            return;
        }
    }
    CAppConfig* config = CAppConfig::GetInstance();
    for (size_t i = 0; i < std::size(kFolderRows); ++i) {
        // Stored as typed, when "Lumora.ini" exists (empty reads back as the default folder);
        // libLumora takes the folder itself either way.
        config->WriteProfileString(QString::fromLatin1(kPathSettingSection), QString::fromLatin1(kFolderRows[i].iniKey), m_folders[i]->text());
        kFolderRows[i].hand(WideToMultiByte(folders[i]));
    }
    config->SetHardwareType(m_hardware->isChecked() ? 1 : 0);
    QDialog::accept();
}
