/*
 * Loads one device's row from the DevInfo table, lets the user rename the device and change its
 * password, and stores the new password only after the device answers. OnBnClickedOk writes a
 * changed alias at once, checks the old password against the stored PA value and the two new
 * entries against each other, then calls ResetPassword and hides. The reply callback posts through
 * the shared GuiMailbox, so OnResetPasswordReply runs on the dialog with the uid and password
 * captured at the request. Every message goes through the one box in m_message, owned by the
 * window messageOwner picks.
 */
#include "CResetPADlg.h"

#include "ClientDatabase.h"
#include "ClientMessageBox.h"
#include "GuiMailbox.h"
#include "LangText.h"
#include "StringConvert.h"
#include "libLumora.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

Q_LOGGING_CATEGORY(lcResetPassword, "lumora.devpw")

const QString kDevInfoDb = QStringLiteral("DevInfo.db");

// Rows changed, or -1 when the statement failed.
int updateDevInfo(const char* sql, const SqlParams& params)
{
    // Every write to "DevInfo.db" goes through here, logged under the "lumora.devpw" category with
    // the table name "DevInfo".
    return UpdateClientDatabase(kDevInfoDb, sql, params, lcResetPassword(), "DevInfo");
}

}  // namespace

CResetPADlg::CResetPADlg(QWidget* parent) : QDialog(parent), m_mailbox(GuiMailbox::create(this))
{
    setObjectName(QStringLiteral("CResetPADlg"));
    setWindowTitle(QStringLiteral("Lumora"));
    m_aliasLabel = new QLabel(LangText("DevPWSet", "Alias"), this);
    m_aliasEdit = new QLineEdit(this);
    m_aliasEdit->setObjectName(QStringLiteral("alias"));
    m_oldLabel = new QLabel(LangText("DevPWSet", "OldPW"), this);
    m_old = new QLineEdit(this);
    m_old->setObjectName(QStringLiteral("oldPassword"));
    m_newLabel = new QLabel(LangText("DevPWSet", "NewPW"), this);
    m_new = new QLineEdit(this);
    m_new->setObjectName(QStringLiteral("newPassword"));
    m_repeatLabel = new QLabel(LangText("DevPWSet", "ReNewPW"), this);
    m_repeat = new QLineEdit(this);
    m_repeat->setObjectName(QStringLiteral("repeatPassword"));
    for (QLineEdit* edit : {m_old, m_new, m_repeat}) {
        edit->setEchoMode(QLineEdit::Password);
        edit->setMaxLength(255);  // the library takes at most 255 bytes of password
    }
    m_visible = new QCheckBox(LangText("DevPWSet", "Visible"), this);
    m_visible->setObjectName(QStringLiteral("visible"));
    m_set = new QPushButton(LangText("DevPWSet", "Set"), this);
    m_set->setObjectName(QStringLiteral("ok"));
    m_set->setDefault(true);

    auto* grid = new QGridLayout;
    grid->addWidget(m_aliasLabel, 0, 0);
    grid->addWidget(m_aliasEdit, 0, 1);
    grid->addWidget(m_oldLabel, 1, 0);
    grid->addWidget(m_old, 1, 1);
    grid->addWidget(m_newLabel, 2, 0);
    grid->addWidget(m_new, 2, 1);
    grid->addWidget(m_repeatLabel, 3, 0);
    grid->addWidget(m_repeat, 3, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_visible);
    bottom->addStretch();
    bottom->addWidget(m_set);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(bottom);
    setMinimumWidth(340);

    connect(m_set, &QPushButton::clicked, this, &CResetPADlg::OnBnClickedOk);
    connect(m_visible, &QCheckBox::clicked, this, &CResetPADlg::OnShowPassword);
}

CResetPADlg::~CResetPADlg()
{
    // Pending replies keep their own copy of the mailbox pointer, so the mailbox can outlive this
    // dialog; it is closed here as the dialog goes.
    m_mailbox->close();
}

void CResetPADlg::LoadDevInfo(const QString& uid)
{
    m_uid = uid;
    if (!ClientDatabaseExists(kDevInfoDb)) {
        return;
    }
    // A SQLite error while reading is logged, and the dialog keeps its earlier alias and stored
    // password; a uid with no row keeps them too, without a log.
    try {
        SqliteDb db(kClientBusyTimeoutMs);
        OpenClientDatabase(db, kDevInfoDb);
        SqliteQuery query = db.ExecQuery("SELECT * FROM DevInfo where UID = ?", {WideToMultiByte(uid)});
        if (!query.Eof()) {
            m_oldPassword = query.GetStringField("PA");
            m_alias = MultiByteToWide(query.GetStringField("NAME"));
            m_aliasEdit->setText(m_alias);
        }
    } catch (const SqliteException& e) {
        qCWarning(lcResetPassword) << "reading DevInfo failed:" << e.errorMessage().c_str();
    }
}

QWidget* CResetPADlg::messageOwner()
{
    // The device's answer comes after the dialog has hidden itself: a box window-modal to a hidden
    // dialog would block the main window from behind it. Such a result goes to the window the
    // dialog was opened from, or stands alone when that one is hidden too.
    if (isVisible()) {
        return this;
    }
    QWidget* owner = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    // Example: a hidden dialog opened from a visible main window returns that window; if that
    // window is hidden as well, nullptr is returned.
    return owner != nullptr && owner->isVisible() ? owner : nullptr;
}

void CResetPADlg::message(const char* key)
{
    showMessage(LangText("DevPWSet", key));
}

void CResetPADlg::showMessage(const QString& text)
{
    ShowOrUpdateMessage(m_message, messageOwner(), text, QStringLiteral(""));
}

void CResetPADlg::OnBnClickedOk()
{
    const QString alias = m_aliasEdit->text();
    // Only a changed alias is written, and m_alias and aliasChanged follow only when at least one
    // row changed, so an unknown uid or a failed statement (-1) leaves both as they were.
    if (alias != m_alias) {
        if (updateDevInfo("UPDATE DevInfo SET NAME = ? WHERE UID = ?", {WideToMultiByte(alias), WideToMultiByte(m_uid)}) > 0) {
            m_alias = alias;
            emit aliasChanged(m_uid, alias);
        }
    }
    // With the old password left empty the dialog just hides after the alias step and changes no
    // password.
    if (m_old->text().isEmpty()) {
        hide();
        return;
    }
    // The typed text is converted to the same multibyte form as m_oldPassword and compared byte
    // for byte.
    if (WideToMultiByte(m_old->text()) != m_oldPassword) {
        message("OldPwError");
        return;
    }
    if (m_new->text() != m_repeat->text()) {
        message("PwTwiceError");
        return;
    }
    const QString uid = m_uid;
    const QString newPassword = m_new->text();
    // The callback captures the mailbox, uid and password by value and not this, because the reply
    // may come after the dialog has been reloaded for another device.
    std::shared_ptr<GuiMailbox> box = m_mailbox;
    ResetPassword(WideToMultiByte(uid), WideToMultiByte(newPassword),
                  [box, uid, newPassword](int, int, std::string text, std::string, char*, int) {
                      const QString reply = MultiByteToWide(text);
                      box->post([reply, uid, newPassword](QObject* self) {
                          static_cast<CResetPADlg*>(self)->OnResetPasswordReply(reply, uid, newPassword);
                      });
                  });
    hide();
}

void CResetPADlg::OnResetPasswordReply(const QString& reply, const QString& uid, const QString& newPassword)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(reply.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject() || document.object().value(QStringLiteral("ret")).toInt(0) != 0) {
        message("Fail");
        return;
    }
    // Fewer than one changed row (no row for uid, or -1 on failure) shows this error even though
    // the device has already accepted the new password.
    if (updateDevInfo("UPDATE DevInfo SET PA = ? WHERE UID = ?", {WideToMultiByte(newPassword), WideToMultiByte(uid)}) <= 0) {
        showMessage(QStringLiteral("Couldn't inste table TestRes"));
        return;
    }
    // The dialog may have been loaded for another device since the request, so the stored old
    // password is replaced only while it still shows this uid.
    if (uid == m_uid) {
        m_oldPassword = WideToMultiByte(newPassword);
    }
    message("Success");
}

void CResetPADlg::OnShowPassword()
{
    // The check box sets one echo mode for all three password edits together.
    const QLineEdit::EchoMode mode = m_visible->isChecked() ? QLineEdit::Normal : QLineEdit::Password;
    for (QLineEdit* edit : {m_old, m_new, m_repeat}) {
        edit->setEchoMode(mode);
    }
}
