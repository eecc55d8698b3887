#include "CSetDevServerDlg.h"

#include "SettingsJson.h"
#include "StringConvert.h"
#include "libLumora.h"

#include <QGridLayout>
#include <QLineEdit>

namespace {
constexpr const char* kP2PServerSection = "P2PServer";
} // namespace

CSetDevServerDlg::CSetDevServerDlg(QWidget* parent)
    : DevicePage(IDD, {"P2pSerCfg.info", GetP2PServer, SetP2PServer, Writer::Compact, SetReport::Common, false}, parent)
{
    setWindowTitle(text(kP2PServerSection, "Title"));
    auto* grid = new QGridLayout(this);
    m_code = textEdit(1229);
    m_code->setMinimumWidth(360);
    addFieldRow(grid, 0, text(kP2PServerSection, "Server"), m_code);
    grid->addLayout(okCancelRow(kP2PServerSection), 1, 0, 1, 2);
    grid->setRowStretch(2, 1);
    grid->setColumnStretch(1, 1);
}

void CSetDevServerDlg::fromJson(const Json::Value& server)
{
    // A code longer than the field takes is shown cut; the user sees what would be sent.
    m_code->setText(MemberText(server, "P2pSerCode"));
    m_code->setCursorPosition(0);
}

QString CSetDevServerDlg::validate() const
{
    return !untouched(m_code) && m_code->text().trimmed().isEmpty() ? text(kP2PServerSection, "Empty") : QString();
}

void CSetDevServerDlg::toJson(Json::Value& server) const
{
    server["P2pSerCode"] = WideToMultiByte(m_code->text());
}

std::string CSetDevServerDlg::requestText(const Json::Value& server) const
{
    // The export takes the bare code, not a document.
    return server["P2pSerCode"].asString();
}
