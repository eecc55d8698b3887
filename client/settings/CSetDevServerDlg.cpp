#include "CSetDevServerDlg.h"

#include "SettingsJson.h"
#include "StringConvert.h"
#include "libLumora.h"

#include <QGridLayout>
#include <QLineEdit>

namespace {
constexpr const char* kSection = "P2PServer";
} // namespace

CSetDevServerDlg::CSetDevServerDlg(QWidget* parent)
    : DevicePage(IDD, {"P2pSerCfg.info", GetP2PServer, SetP2PServer, Writer::Compact, SetReport::Common, false}, parent)
{
    setWindowTitle(text(kSection, "Title"));
    auto* grid = new QGridLayout(this);
    m_code = textEdit(1229);
    m_code->setMinimumWidth(360);
    addFieldRow(grid, 0, text(kSection, "Server"), m_code);
    grid->addLayout(okCancelRow(kSection), 1, 0, 1, 2);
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
    return m_code->text().trimmed().isEmpty() ? text(kSection, "Empty") : QString();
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
