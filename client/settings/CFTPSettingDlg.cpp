/*
 * Binds the device's "FtpCfg.info" document to five text rows (address, port, user, password,
 * path) through DevicePage, which is given the get and set calls. fromJson fills the edits,
 * validate refuses an empty address the user has touched and a port outside 1 to 65535, and toJson
 * writes the edits back under the same keys. The port goes out as a number read by PortFromText.
 */
#include "CFTPSettingDlg.h"

#include "FieldChecks.h"
#include "SettingsJson.h"
#include "StringConvert.h"
#include "libLumora.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <climits>

namespace {

constexpr const char* kFTPSetSection = "FTPSet";

} // namespace

CFTPSettingDlg::CFTPSettingDlg(QWidget* parent)
    : DevicePage(IDD, {"FtpCfg.info", GetFTPSetting, SetFTPSetting, Writer::Compact, SetReport::Common, true}, parent)
{
    auto* grid = new QGridLayout(this);
    const int row = addTextRows(grid, 0,
                                {{1353, text(kFTPSetSection, "FTPAddr"), 1220, &m_addr},
                                 {1354, text(kFTPSetSection, "FTPPort"), 1221, &m_port},
                                 {1355, text(kFTPSetSection, "FTPUser"), 1222, &m_user},
                                 {1356, text(kFTPSetSection, "FTPPW"), 1223, &m_password},
                                 {1357, text(kFTPSetSection, "FTPPath"), 1224, &m_path}});
    grid->addWidget(addSaveButton(text(kFTPSetSection, "Set")), row, 1, Qt::AlignRight);
    grid->setRowStretch(row + 1, 1);
    grid->setColumnStretch(2, 1);
}

int CFTPSettingDlg::PortFromText(const QString& text)
{
    // Traced examples: " -12ab" skips the space, takes the sign and stops at 'a', giving -12; ""
    // gives 0; "99999999999" is capped at INT_MAX + 1 while it is read and returns INT_MAX;
    // "-2147483648" becomes -(INT_MAX + 1), which is INT_MIN.
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text.at(i) >= u'0' && text.at(i) <= u'9'; ++i) {
        value = value * 10 + (text.at(i).unicode() - u'0');
        // The cap keeps a long run of digits from overflowing long long. One above INT_MAX is kept
        // so that a minus sign can still reach INT_MIN.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    return static_cast<int>(std::max<long long>(value, INT_MIN));
}

void CFTPSettingDlg::fromJson(const Json::Value& ftp)
{
    m_addr->setText(MemberText(ftp, "FtpAddr"));
    m_port->setText(QString::number(MemberInt(ftp, "FtpPort")));
    m_user->setText(MemberText(ftp, "FtpUser"));
    m_password->setText(MemberText(ftp, "FtpPasswd"));
    m_path->setText(MemberText(ftp, "FtpPath"));
}

QString CFTPSettingDlg::validate() const
{
    // An address the user has not touched is not checked, so a page loaded with an empty address
    // can still be saved.
    if (!untouched(m_addr) && m_addr->text().trimmed().isEmpty())
        return fieldRefusal(m_addr, text(kFTPSetSection, "FTPAddr"), "Required");
    if (!IsPort(m_port->text()))
        return rangeRefusal(m_port, text(kFTPSetSection, "FTPPort"), 1, 65535);
    return {};
}

void CFTPSettingDlg::toJson(Json::Value& ftp) const
{
    ftp["FtpAddr"] = WideToMultiByte(m_addr->text());
    // The text is written through PortFromText rather than a checked conversion, so leading spaces
    // and trailing junk are read the same way as in PortFromText.
    ftp["FtpPort"] = PortFromText(m_port->text());
    ftp["FtpUser"] = WideToMultiByte(m_user->text());
    ftp["FtpPasswd"] = WideToMultiByte(m_password->text());
    ftp["FtpPath"] = WideToMultiByte(m_path->text());
}
