#pragma once
// The login at every start: offers the registered user, checks the password against
// "UserInfo.db", keeps the remember, automatic-login and last-chosen flags, and on success starts
// libLumora with the user's server string. Accepted after a successful login; rejected by Cancel
// (the application then ends).
//
// An automatic login retries every autoLoginIntervalMs while it fails; its failure message is one
// box, updated rather than stacked, and no attempt runs while that box is open.

#include <QDialog>
#include <QPixmap>
#include <QPointer>
#include <QString>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QTimer;
class CServerDlg;
class GuiMailbox;
struct UserRecord;

class CUserLoginDlg : public QDialog {
    Q_OBJECT
public:
    explicit CUserLoginDlg(QWidget* parent = nullptr, int autoLoginIntervalMs = 2000);
    ~CUserLoginDlg() override;
    // True from a successful check of the password until libLumora has started (it looks the
    // servers' host names up as it starts, on a worker): the dialog is greyed meanwhile, all but
    // Cancel, which ends the program as at any other time.
    bool starting() const { return m_starting; }

    void LoadUsers();
    void OnSelchangeUser(const QString& name);
    void OnRemember();
    void OnAutoLogin();
    // The login: manual (the OK button) or from the timer.
    void OnOK();
    void OnServer();
    bool autoLogin() const { return m_autoLogin; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void reject() override;

private:
    void onTimer();
    QString userName() const;
    void fail(const char* key);
    // The stored choices of the user being chosen: remember, its password, automatic login.
    void applyStoredUser(const UserRecord& user);
    void fillRememberedPassword();
    void updateServerButton();
    // Everything but Cancel.
    void setInputsEnabled(bool enabled);

    QString m_storedPassword;   // the row's PA: a PasswordHash text, or a plain password from before hashing
    bool m_passwordRemembered = false;  // the field holds the remembered-password mark, untouched
    QString m_rememberedUser;           // the user that mark stands for
    bool m_autoLogin = false;
    QPixmap m_background;
    QLabel* m_userLabel = nullptr;
    QComboBox* m_user = nullptr;
    QLabel* m_passwordLabel = nullptr;
    QLineEdit* m_password = nullptr;
    QCheckBox* m_remember = nullptr;
    QCheckBox* m_autoLoginBox = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_server = nullptr;
    QTimer* m_timer = nullptr;
    QPointer<QMessageBox> m_message;
    QPointer<CServerDlg> m_serverDlg;
    std::shared_ptr<GuiMailbox> m_mailbox;
    bool m_starting = false;
};
