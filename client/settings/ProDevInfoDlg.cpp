/*
 * Shows the device's model, OS and firmware versions, edits the auto-upgrade flag of
 * "UpgradeCfg.info", and runs a firmware upgrade. fromJson builds the version document addresses,
 * and lookUp fetches them through VersionFetch and compares them with the firmware version given
 * to SetHardwareVersionText. The resulting m_lookup and m_looked drive the button and text in
 * updateButton. A press fetches the documents again, asks for confirmation through a replaceable
 * hook, then startUpgrade sends UpgradeBody through DevUpdata. Progress reports come back through
 * a GuiMailbox and end at 100, a failure, the stall timer or a lost login. m_lookupSerial rises on
 * each load and document, so callbacks of earlier looks are dropped.
 */
#include "ProDevInfoDlg.h"

#include "ClientMessageBox.h"
#include "ClientRc4.h"
#include "GuiMailbox.h"
#include "SettingsJson.h"
#include "SettingsLayout.h"
#include "StringConvert.h"
#include "VersionFetch.h"
#include "libLumora.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <atomic>

namespace {

constexpr const char* kDevInfoSection = "DevInfo";
// The version documents in the order they are looked up: the type key of "UpgradeCfg.info".
constexpr const char* kTypes[] = {"SystemType", "CustomType", "VendorType"};

// The stall limit shared by every page, 3 minutes by default. Each accepted progress report starts
// it over.
std::atomic<int> g_progressTimeoutMs{180000};
// How often an upgrade looks whether its device is still logged in.
constexpr int kLinkWatchMs = 500;

// The default hook asks OK/Cancel on the page's top-level window and passes the answer on.
void defaultConfirm(QWidget* page, const QString& question, std::function<void(bool)> answer)
{
    AskOkCancel(page->window(), question, QString(), std::move(answer));
}

ProDevInfoDlg::Confirm& confirmHook()
{
    // A function-local static: one hook serves every page until setConfirm replaces it.
    static ProDevInfoDlg::Confirm c = defaultConfirm;
    return c;
}

// A progress report's "p": an integer, or a text that holds one.
std::optional<int> progressOf(const Json::Value& root)
{
    // {"p":40} and {"p":" 40 "} both give 40. {"p":"forty"} or a missing "p" give nothing, and the
    // report is ignored.
    if (HasInt(root, "p"))
        return MemberInt(root, "p");
    if (HasString(root, "p")) {
        bool ok = false;
        const int p = MemberText(root, "p").trimmed().toInt(&ok);
        if (ok)
            return p;
    }
    return std::nullopt;
}

// NotNewer maps to Newest. DeviceUnknown breaks out to the final return, so it, and any value
// outside the enum, gives Unknown.
ProDevInfoDlg::Lookup lookupOf(FirmwareVerdict verdict)
{
    switch (verdict) {
    case FirmwareVerdict::Newer:
        return ProDevInfoDlg::Lookup::Newer;
    case FirmwareVerdict::NotNewer:
        return ProDevInfoDlg::Lookup::Newest;
    case FirmwareVerdict::DeviceUnknown:
        break;
    }
    return ProDevInfoDlg::Lookup::Unknown;
}

} // namespace

ProDevInfoDlg::ProDevInfoDlg(QWidget* parent)
    : DevicePage(IDD, {"UpgradeCfg.info", GetUpdateInfo, SetAutoUpdate, Writer::Compact, SetReport::Common, true}, parent),
      m_fetch(new VersionFetch(this)), m_stall(new QTimer(this)), m_linkWatch(new QTimer(this)),
      m_progressBox(GuiMailbox::create(this))
{
    setWindowTitle(text("DevListMenu", "DevInfo"));
    auto* grid = new QGridLayout(this);
    m_model = control(1172, new QLabel(text(kDevInfoSection, "DevType"), this));
    m_software = control(1173, new QLabel(text(kDevInfoSection, "DevSofeVer"), this));
    m_firmware = control(1174, new QLabel(text(kDevInfoSection, "DevhardVer"), this));
    for (QLabel* label : {m_model, m_software, m_firmware})
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_auto = control(1171, new QCheckBox(text(kDevInfoSection, "DevAutoUpdate"), this));
    m_save = control(1200, new QPushButton(text(kDevInfoSection, "UpdateSave"), this));
    m_save->setAutoDefault(false);
    setSaveButton(m_save);
    m_progress = control(1175, new QProgressBar(this));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    // An upgrade rewrites the device's firmware: it starts only from a deliberate press, never
    // from Enter.
    m_update = control(1225, new QPushButton(text(kDevInfoSection, "DevUpdate"), this));
    m_update->setAutoDefault(false);
    m_update->setDefault(false);
    // Stays disabled until updateButton finds a look that allows a press.
    m_update->setEnabled(false);
    connect(m_update, &QPushButton::clicked, this, [this] { onUpdateDevice(); });
    m_versions = control(1176, new QLabel(this));
    m_versions->setWordWrap(true);
    m_versions->setTextInteractionFlags(Qt::TextSelectableByMouse);

    grid->addWidget(m_model, 0, 0, 1, 2);
    grid->addWidget(m_software, 1, 0, 1, 2);
    grid->addWidget(m_firmware, 2, 0, 1, 2);
    grid->addWidget(m_auto, 3, 0);
    grid->addWidget(m_save, 3, 1);
    grid->addWidget(m_progress, 4, 0);
    grid->addWidget(m_update, 4, 1);
    grid->addWidget(m_versions, 5, 0, 1, 2);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(6, 1);

    // Single-shot, so only a report gap longer than the limit fires it.
    m_stall->setSingleShot(true);
    connect(m_stall, &QTimer::timeout, this, [this] { onStalled(); });
    m_linkWatch->setInterval(kLinkWatchMs);
    connect(m_linkWatch, &QTimer::timeout, this, [this] { watchLink(); });
}

ProDevInfoDlg::~ProDevInfoDlg()
{
    // The DevUpdata callback keeps its own shared pointer to the mailbox, so the mailbox can
    // outlive the page. It is closed here as the page goes.
    m_progressBox->close();
}

ProDevInfoDlg::Confirm ProDevInfoDlg::setConfirm(Confirm confirm)
{
    // The previous hook is returned so that a caller can put it back. An empty function restores
    // the default.
    Confirm previous = std::move(confirmHook());
    confirmHook() = confirm ? std::move(confirm) : Confirm(defaultConfirm);
    return previous;
}

void ProDevInfoDlg::setProgressTimeout(int ms)
{
    // Values below 1, such as 0 or -5, become 1 ms.
    g_progressTimeoutMs = std::max(ms, 1);
}

int ProDevInfoDlg::progressTimeout()
{
    return g_progressTimeoutMs;
}

void ProDevInfoDlg::SetHardwareVersionText(const QString& version)
{
    m_firmwareVersion = version.left(kMaxEditText);
    m_firmware->setText(text(kDevInfoSection, "DevhardVer") + QLatin1Char(':') + m_firmwareVersion);
    // The bar is reset only while no upgrade runs, so a version that arrives mid-upgrade keeps the
    // shown progress.
    if (m_upgradeUid.isEmpty())
        m_progress->setValue(0);
    // A look that already ended compared against the version before this one.
    if (m_looked && m_lookup != Lookup::Failed) {
        // The stored documents are judged again without a new fetch. A failed look stays failed.
        m_lookup = lookupOf(CompareVersions(WideToMultiByte(m_firmwareVersion), m_published));
        updateButton();
    }
}

void ProDevInfoDlg::onLoad()
{
    // A press still fetching or asking belongs to the load before.
    ++m_lookupSerial;
    m_fetch->abandon();
    m_busy = false;
    m_looked = false;
    updateButton();
    ask(GetParam, [this](int result, const std::string& reply) { onDevInfoReply(result, reply); });
}

void ProDevInfoDlg::onDevInfoReply(int result, const std::string& reply)
{
    if (result != 0)
        return;
    const std::optional<Json::Value> root = ParseDeviceText(reply);
    // The null singleton stands in when parsing fails, so the isObject test covers both cases.
    const Json::Value& info = root ? MemberObject(*root, "Dev.Info") : Json::Value::nullSingleton();
    if (!info.isObject())
        return;
    m_model->setText(text(kDevInfoSection, "DevType") + QLatin1Char(':') + MemberText(info, "Model").left(kMaxEditText));
    m_software->setText(text(kDevInfoSection, "DevSofeVer") + QLatin1Char(':') + MemberText(info, "OSver").left(kMaxEditText));
}

void ProDevInfoDlg::fromJson(const Json::Value& upgradeCfg)
{
    m_auto->setChecked(MemberBool(MemberObject(upgradeCfg, "AutoUpgrade"), "AutoUpgrade"));
    const std::string prefix = DecipherUpgradeUrl(WideToMultiByte(MemberText(upgradeCfg, "UpgradeUrl")));
    // m_addresses stays aligned with kTypes, with an empty string for a type the config lacks. A
    // config with only "CustomType" gives {"", address, ""}.
    m_addresses.clear();
    for (const char* type : kTypes)
        m_addresses.push_back(HasString(upgradeCfg, type) ? VersionDocumentAddress(prefix, WideToMultiByte(MemberText(upgradeCfg, type)))
                                                          : std::string());
    ++m_lookupSerial;
    m_busy = false;
    m_looked = false;
    updateButton();
    // This look's outcome replaces the verdict and documents even when it failed.
    lookUp([this](Lookup lookup, const PublishedFirmware& published) {
        m_lookup = lookup;
        m_published = published;
        m_looked = true;
        updateButton();
        emit versionsLooked(lookup);
    });
}

void ProDevInfoDlg::toJson(Json::Value& upgradeCfg) const
{
    // Only the flag is written, as a JSON bool. The rest of the kept document goes back unchanged.
    Json::Value& flag = upgradeCfg["AutoUpgrade"];
    if (!flag.isObject())
        flag = Json::Value(Json::objectValue);
    flag["AutoUpgrade"] = m_auto->isChecked();
}

void ProDevInfoDlg::lookUp(std::function<void(Lookup, const PublishedFirmware&)> done)
{
    // Only the parts the device names are asked for; a device that names none cannot be upgraded.
    std::vector<std::string> asked;
    // parts[k] is the kTypes index of asked[k]. Results are read by position and placed into the
    // matching member.
    std::vector<size_t> parts;
    for (size_t i = 0; i < m_addresses.size(); ++i)
        if (!m_addresses[i].empty()) {
            asked.push_back(m_addresses[i]);
            parts.push_back(i);
        }
    // The earlier fetch is abandoned, and done runs at once, before lookUp returns.
    if (asked.empty()) {
        m_fetch->abandon();
        done(Lookup::Failed, PublishedFirmware{});
        return;
    }
    const uint64_t serial = m_lookupSerial;
    m_fetch->fetch(asked, [this, serial, parts, done = std::move(done)](const std::vector<VersionFetch::Result>& results) {
        // A look overtaken by onLoad or fromJson returns without calling done, so its caller never
        // hears back.
        if (serial != m_lookupSerial)
            return;
        PublishedFirmware published;
        for (size_t k = 0; k < results.size(); ++k) {
            // Any download that failed ends the look: a part must never be judged on a
            // document of another time or device.
            if (!results[k].ok) {
                done(Lookup::Failed, PublishedFirmware{});
                return;
            }
            // A document of another shape leaves its part empty without failing the look. Only all
            // parts empty fails it below.
            std::optional<Json::Value> element = ParseVersionDocument(results[k].body.toStdString());
            switch (parts[k]) {
            case 0:
                published.system = std::move(element);
                break;
            case 1:
                published.custom = std::move(element);
                break;
            default:
                published.vendor = std::move(element);
                break;
            }
        }
        if (!published.any()) {
            done(Lookup::Failed, published);
            return;
        }
        // Judged against the firmware version known when the documents arrive.
        done(lookupOf(CompareVersions(WideToMultiByte(m_firmwareVersion), published)), published);
    });
}

void ProDevInfoDlg::onUpdateDevice()
{
    if (m_busy || !m_upgradeUid.isEmpty() || !canSave())
        return;
    m_busy = true;
    updateButton();
    // The documents are fetched again: what the device is sent is what the server publishes now.
    lookUp([this](Lookup lookup, const PublishedFirmware& published) {
        // A failed refetch keeps the earlier verdict and documents on screen.
        m_lookup = lookup == Lookup::Failed ? m_lookup : lookup;
        m_published = lookup == Lookup::Failed ? m_published : published;
        if (lookup != Lookup::Newer) {
            // Nothing to send: the upgrade ends before it began.
            m_busy = false;
            updateButton();
            if (lookup == Lookup::Failed) {
                report(text(kDevInfoSection, "VersionFail"));
                emit upgradeEnded(kVersionsUnavailable);
            } else if (lookup == Lookup::Unknown) {
                report(text(kDevInfoSection, "FirmwareUnknown"));
                emit upgradeEnded(kVersionUnknown);
            } else {
                report(text(kDevInfoSection, "Newest"));
                emit upgradeEnded(kNothingNewer);
            }
            return;
        }
        // The serial is captured again because the answer may come after a reload.
        const uint64_t serial = m_lookupSerial;
        confirmHook()(this, text(kDevInfoSection, "UpgradeAsk"), [this, serial, published](bool yes) {
            // An answer after a reload or load reset, or a second answer after m_busy was cleared,
            // is dropped.
            if (serial != m_lookupSerial || !m_busy)
                return;
            m_busy = false;
            if (!yes) {
                updateButton();
                emit upgradeEnded(kDeclined);
                return;
            }
            // The device may have come back with that firmware while the question was open.
            const Lookup now = lookupOf(CompareVersions(WideToMultiByte(m_firmwareVersion), published));
            if (now != Lookup::Newer) {
                m_lookup = now;
                updateButton();
                const bool unknown = now == Lookup::Unknown;
                report(text(kDevInfoSection, unknown ? "FirmwareUnknown" : "Newest"));
                emit upgradeEnded(unknown ? kVersionUnknown : kNothingNewer);
                return;
            }
            startUpgrade(published);
        });
    });
}

void ProDevInfoDlg::startUpgrade(const PublishedFirmware& published)
{
    // The body is written first. m_upgradeUid then marks the upgrade as running: it blocks new
    // presses and is what reports are matched against.
    const std::string body = WriteCompact(UpgradeBody(published));
    m_upgradeUid = uid();
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    updateButton();
    // Both watchers run before the request is sent, so even a silent device ends the upgrade.
    m_stall->start(progressTimeout());
    m_linkWatch->start();
    std::shared_ptr<GuiMailbox> box = m_progressBox;
    // Every progress report of the device comes through this callback until 100 or a failure.
    const int sent = DevUpdata(WideToMultiByte(m_upgradeUid), body, [box](int, int result, std::string reply, std::string who, char*, int) {
        // Only result, reply and sender are kept. Reports from another device, or ones arriving
        // after the upgrade ended (uid cleared), are dropped on the page.
        box->post([result, reply = std::move(reply), who = std::move(who)](QObject* self) {
            auto* page = static_cast<ProDevInfoDlg*>(self);
            if (MultiByteToWide(who) == page->m_upgradeUid)
                page->onProgress(result, reply);
        });
    });
    // A negative result from the send ends the upgrade at once with that code.
    if (sent < 0)
        endUpgrade(sent, text(kDevInfoSection, "Fail"));
}

void ProDevInfoDlg::onProgress(int result, const std::string& reply)
{
    if (m_upgradeUid.isEmpty())
        return;
    // A failed report ends the upgrade: no more reports come for it.
    if (result < 0) {
        endUpgrade(result, text(kDevInfoSection, "Fail"));
        return;
    }
    // Other nonzero results are ignored and do not restart the stall timer.
    if (result != 0)
        return;
    const std::optional<Json::Value> root = ParseDeviceText(reply);
    const std::optional<int> p = root ? progressOf(*root) : std::nullopt;
    if (!p)
        return;
    const int percent = std::clamp(*p, 0, 100);
    // The bar moves only while uid() still names the device being upgraded.
    if (uid() == m_upgradeUid)
        m_progress->setValue(percent);
    // With the default limit, a report at 60 s moves the deadline to 240 s.
    m_stall->start(progressTimeout());
    // A "p" of 130 is clamped to 100 and ends the upgrade as a success.
    if (percent == 100)
        endUpgrade(0, text(kDevInfoSection, "Success"));
}

void ProDevInfoDlg::onStalled()
{
    if (!m_upgradeUid.isEmpty())
        endUpgrade(kStalled, text(kDevInfoSection, "UpgradeStall"));
}

void ProDevInfoDlg::watchLink()
{
    // A device lost mid-upgrade reports nothing more: the upgrade ends now, not at the stall limit.
    if (!m_upgradeUid.isEmpty() && LoginState(WideToMultiByte(m_upgradeUid)) == 0)
        endUpgrade(kLinkLost, text(kDevInfoSection, "UpgradeLost"));
}

void ProDevInfoDlg::endUpgrade(int result, const QString& message)
{
    // Timers stop and the uid clears before reporting, so a timer or late report that reaches the
    // page afterwards finds no upgrade.
    m_stall->stop();
    m_linkWatch->stop();
    m_upgradeUid.clear();
    updateButton();
    report(message);
    emit upgradeEnded(result);
}

void ProDevInfoDlg::updateButton()
{
    // Newer and Failed both allow a press, so after a failed look a press fetches again.
    const bool judged = m_lookup != Lookup::Newest && m_lookup != Lookup::Unknown;
    m_update->setEnabled(canSave() && m_looked && judged && !m_busy && m_upgradeUid.isEmpty());
    m_versions->setText(versionsText());
    QString why;
    if (m_looked && m_lookup == Lookup::Newest)
        why = text(kDevInfoSection, "Newest");
    else if (m_looked && m_lookup == Lookup::Unknown)
        why = text(kDevInfoSection, "FirmwareUnknown");
    m_update->setToolTip(why);
}

QString ProDevInfoDlg::versionsText() const
{
    // Nothing is shown until a look has ended.
    if (!m_looked)
        return {};
    if (m_lookup == Lookup::Failed)
        return text(kDevInfoSection, "VersionUnknown");
    QStringList versions;
    // Versions are listed in system, custom, vendor order, and parts without a string "Version"
    // are skipped: "3.4.5 / V2.1.0.x".
    for (const std::optional<Json::Value>* part : {&m_published.system, &m_published.custom, &m_published.vendor})
        if (*part && HasString(**part, "Version"))
            versions << MemberText(**part, "Version").left(kMaxEditText);
    QString shown = text(kDevInfoSection, "PubVer") + QLatin1Char(':') + versions.join(QStringLiteral(" / "));
    if (m_lookup == Lookup::Newest)
        shown += QStringLiteral(" - ") + text(kDevInfoSection, "Newest");
    else if (m_lookup == Lookup::Unknown)
        shown += QStringLiteral(" - ") + text(kDevInfoSection, "FirmwareUnknown");
    return shown;
}
