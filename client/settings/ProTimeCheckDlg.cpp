#include "ProTimeCheckDlg.h"

#include "SettingsJson.h"
#include "SettingsLayout.h"
#include "StringConvert.h"
#include "libLumora.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

namespace {

// Public time services: a national time-standards institute, Korea's standards institute, an
// operating-system vendor, a Korean network provider and a university.
constexpr const char* kNtpServers[] = {"time.nist.gov", "time.kriss.re.kr", "time.windows.com", "time.bora.net",
                                       "tick.usask.ca"};

// How often the running time is redrawn.
constexpr int kTickMs = 500;

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

ProTimeCheckDlg::Clock& pageClock()
{
    static ProTimeCheckDlg::Clock clock = steadyMs;
    return clock;
}

void putClock(Json::Value& conf, const ClockFields& utc)
{
    Json::Value& date = conf["Date"];
    date["Year"] = utc.year;
    date["Mon"] = utc.month;
    date["Day"] = utc.day;
    Json::Value& time = conf["Time"];
    time["Hour"] = utc.hour;
    time["Min"] = utc.minute;
    time["Sec"] = utc.second;
}

} // namespace

ProTimeCheckDlg::ProTimeCheckDlg(QWidget* parent)
    : DevicePage(IDD, {"Time.Conf", GetTimezone, SetTimezone, Writer::Styled, SetReport::Common, false}, parent)
{
    // Each field has its label in column 0; the fields take columns 1 and 2.
    auto* grid = new QGridLayout(this);
    auto addLabel = [&](int id, const char* key, QWidget* field, int row) {
        auto* label = control(id, new QLabel(text("TimeCheck", key), this));
        label->setBuddy(field);
        grid->addWidget(label, row, 0);
    };
    m_clock = textEdit(1039);
    addLabel(1045, "DateTime", m_clock, 0);
    grid->addWidget(m_clock, 0, 1, 1, 2);

    m_zone = control(1040, new QComboBox(this));
    for (int i = 0; i < int(std::size(kZoneCodes)); ++i)
        m_zone->addItem(text("TimeCheck", QStringLiteral("datetimeZone%1").arg(i).toLatin1().constData()));
    m_zone->setCurrentIndex(-1);
    addLabel(1046, "TimeZone", m_zone, 1);
    grid->addWidget(m_zone, 1, 1, 1, 2);

    // The server may be typed; a server of the device's that the list lacks is shown as typed.
    m_ntpServer = control(1041, new QComboBox(this));
    m_ntpServer->setEditable(true);
    m_ntpServer->setInsertPolicy(QComboBox::NoInsert);
    m_ntpServer->lineEdit()->setMaxLength(kMaxEditText);
    for (const char* host : kNtpServers)
        m_ntpServer->addItem(QString::fromLatin1(host));
    m_ntpServer->setCurrentIndex(-1);
    addLabel(1047, "NtpServer", m_ntpServer, 2);
    grid->addWidget(m_ntpServer, 2, 1, 1, 2);
    m_ntp = control(1044, new QCheckBox(text("TimeCheck", "NetCheck"), this));
    grid->addWidget(m_ntp, 2, 3);

    auto* computer = control(1043, new QPushButton(text("TimeCheck", "Computer"), this));
    enableWithDevice(computer);
    connect(computer, &QPushButton::clicked, this, [this] { syncComputer(); });
    grid->addWidget(computer, 3, 2, Qt::AlignRight);
    grid->addWidget(addSaveButton(text("TimeCheck", "Set")), 3, 3);

    grid->setColumnStretch(1, 1);
    grid->setColumnMinimumWidth(1, 160);
    grid->setRowStretch(4, 1);

    m_tick = new QTimer(this);
    m_tick->setObjectName(QStringLiteral("ClockTick"));
    m_tick->setInterval(kTickMs);
    connect(m_tick, &QTimer::timeout, this, [this] { showRunningClock(); });
    connect(m_zone, &QComboBox::currentIndexChanged, this, [this] { showRunningClock(); });
    connect(this, &DevicePage::saved, this, [this](int result) {
        if (result != 0)
            return;
        if (m_sent.pc) {
            load(uid());
            return;
        }
        // The device now runs from what it took; the shown text runs on unless edited since.
        if (m_sent.clock) {
            m_deviceClock = m_sent.clock;
            m_deviceClockAt = pageClock()();
            if (m_clock->text() == m_sent.text)
                m_shown = m_sent.text;
        }
    });
}

ProTimeCheckDlg::Clock ProTimeCheckDlg::setClock(Clock clock)
{
    Clock previous = std::move(pageClock());
    pageClock() = clock ? std::move(clock) : Clock(steadyMs);
    return previous;
}

std::optional<ClockFields> ProTimeCheckDlg::runningClock() const
{
    if (!m_deviceClock)
        return std::nullopt;
    const qint64 elapsedMs = std::max<qint64>(0, pageClock()() - m_deviceClockAt);
    return ShiftClockSeconds(*m_deviceClock, elapsedMs / 1000);
}

bool ProTimeCheckDlg::clockEdited() const
{
    return m_clock->text() != m_shown;
}

void ProTimeCheckDlg::showRunningClock()
{
    if (!m_deviceClock || clockEdited())
        return;
    const std::optional<ClockFields> now = runningClock();
    // A device clock that is no date-time is shown as it came, for the user to correct.
    const QString shown = now ? FormatClock(ShiftClock(*now, ZoneOffsetMinutes(zoneCode())).value_or(*now))
                              : FormatClock(*m_deviceClock);
    if (shown == m_clock->text())
        return;
    const int cursor = m_clock->cursorPosition();
    m_clock->setText(shown);
    m_clock->setCursorPosition(std::min(cursor, int(shown.size())));
    m_shown = shown;
}

int ProTimeCheckDlg::zoneCode() const
{
    const int index = m_zone->currentIndex();
    if (index >= 0 && index < int(std::size(kZoneCodes)))
        return kZoneCodes[index];
    return m_deviceZone.value_or(kDefaultZoneCode);
}

void ProTimeCheckDlg::fromJson(const Json::Value& conf)
{
    const Json::Value& date = MemberObject(conf, "Date");
    const Json::Value& time = MemberObject(conf, "Time");
    m_deviceClock = ClockFields{MemberInt(date, "Year"), MemberInt(date, "Mon"), MemberInt(date, "Day"),
                                MemberInt(time, "Hour"), MemberInt(time, "Min"), MemberInt(time, "Sec")};
    m_deviceClockAt = pageClock()();
    // The device's answer replaces whatever the edit held.
    m_shown = m_clock->text();

    // The camera's zone is chosen in the list; one the list lacks (a half hour such as +6:30)
    // leaves nothing chosen and goes back as the camera's code. Either way the clock is shown in
    // the zone OK sends, and no earlier camera's choice stays.
    m_deviceZone = HasInt(conf, "TimeZone") ? std::optional<int>(MemberInt(conf, "TimeZone")) : std::nullopt;
    const int* found = m_deviceZone ? std::find(std::begin(kZoneCodes), std::end(kZoneCodes), *m_deviceZone) : std::end(kZoneCodes);
    m_zone->setPlaceholderText(m_deviceZone && found == std::end(kZoneCodes) ? ZoneOffsetText(*m_deviceZone) : QString());
    m_zone->setCurrentIndex(found != std::end(kZoneCodes) ? int(found - std::begin(kZoneCodes)) : -1);
    showRunningClock();
    m_tick->start();

    m_deviceNtp = MemberBool(conf, "NtpEnable");
    m_deviceNtpServer = MemberText(conf, "NtpServ");
    m_ntp->setChecked(m_deviceNtp);
    const QString server = m_deviceNtpServer;
    if (!server.isEmpty()) {
        const int index = m_ntpServer->findText(server, Qt::MatchExactly | Qt::MatchCaseSensitive);
        m_ntpServer->setCurrentIndex(index);
        if (index < 0)
            m_ntpServer->setEditText(server);
    }
}

std::optional<ClockFields> ProTimeCheckDlg::typedClock() const
{
    const std::optional<ClockFields> local = ParseClock(m_clock->text());
    return local ? ShiftClock(*local, -ZoneOffsetMinutes(zoneCode())) : std::nullopt;
}

QString ProTimeCheckDlg::validate() const
{
    // Network time needs a server, unless the device itself reported it so and the user left it.
    const QString server = m_ntpServer->currentText().trimmed();
    if (m_ntp->isChecked() && server.isEmpty() && !(m_deviceNtp && m_deviceNtpServer.trimmed().isEmpty()))
        return fieldRefusal(m_ntpServer, text("TimeCheck", "NtpServer"), "Required");
    if (m_pcClock || !clockEdited())
        return {};
    return typedClock() ? QString() : text("Common", "FailRemind");
}

void ProTimeCheckDlg::toJson(Json::Value& conf) const
{
    m_sent = Sent{};
    if (m_pcClock) {
        m_sent.pc = true;
        putClock(conf, m_pcClock->utc);
        conf["TimeZone"] = m_pcClock->zoneCode;
    } else {
        // The time the user typed, or the device's own clock running on (a device clock that is
        // no date-time goes back as it came).
        m_sent.clock = clockEdited() ? typedClock() : runningClock();
        if (!m_sent.clock)
            m_sent.clock = m_deviceClock;
        m_sent.text = m_clock->text();
        if (m_sent.clock)
            putClock(conf, *m_sent.clock);
        conf["TimeZone"] = zoneCode();
    }
    conf["NtpEnable"] = m_ntp->isChecked();
    conf["NtpServ"] = WideToMultiByte(m_ntpServer->currentText().trimmed());
}

void ProTimeCheckDlg::syncComputer()
{
    // The edit and the zone list are neither read nor changed; once the device took the clock,
    // the page asks it again and shows what it has.
    m_pcClock = ClockOfPc(QDateTime::currentDateTimeUtc());
    save();
    m_pcClock.reset();
}
