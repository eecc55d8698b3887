// The clock page: the device keeps universal time and a zone code, the page shows and takes local
// time of that zone. The arithmetic is checked by tables without a camera; the page against a
// camera for what it shows, what it sends, what it refuses and the PC's clock.
#include "DeviceCommands.h"
#include "SettingsPageSupport.h"
#include "settings/ClockTime.h"
#include "settings/DevicePages.h"
#include "settings/ProTimeCheckDlg.h"

#include "LangText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <string>

using namespace settingstest;

namespace {

using devicecommands::commandOf;

// Sets the process's local zone for its lifetime (the C library and Qt read TZ after tzset).
class LocalZone {
public:
    explicit LocalZone(const char* tz)
    {
        if (const char* old = std::getenv("TZ"))
            m_previous = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~LocalZone()
    {
        if (m_previous)
            setenv("TZ", m_previous->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> m_previous;
};

// The local zone's offset east of universal time at this moment, in seconds, from the C library.
long localOffsetNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_gmtoff;
}

ClockFields at(int y, int mo, int d, int h, int mi, int s)
{
    return ClockFields{y, mo, d, h, mi, s};
}

} // namespace

// ---- The arithmetic ----

TEST(ClockArithmetic, ZoneCodesCountHalfHoursFromUniversalTime)
{
    // Every code of the zone list, with the offset the list names.
    const int offsets[29] = {-660, -600, -540, -480, -420, -360, -300, -240, -210, -180, -120, -60, 0, 60, 120,
                             180,  210,  240,  270,  300,  330,  360,  420,  480,  540,  570,  600, 660, 720};
    for (int i = 0; i < 29; ++i)
        EXPECT_EQ(ZoneOffsetMinutes(ProTimeCheckDlg::kZoneCodes[i]), offsets[i]) << "list index " << i;
}

TEST(ClockArithmetic, DeviceTimeIsShownInItsZoneCarriedIntoTheDate)
{
    struct Row {
        const char* name;
        ClockFields device;
        int zone;
        ClockFields shown;
    };
    const Row rows[] = {
        {"+8 on the same day", at(2016, 1, 5, 2, 0, 0), 40, at(2016, 1, 5, 10, 0, 0)},
        {"universal time", at(2016, 1, 5, 2, 0, 0), 24, at(2016, 1, 5, 2, 0, 0)},
        {"+5:30 keeps the half hour", at(2016, 1, 5, 2, 0, 0), 35, at(2016, 1, 5, 7, 30, 0)},
        {"-4", at(2016, 1, 5, 14, 0, 0), 16, at(2016, 1, 5, 10, 0, 0)},
        {"forward into the next year", at(2016, 12, 31, 20, 15, 9), 40, at(2017, 1, 1, 4, 15, 9)},
        {"back into 29 February", at(2016, 3, 1, 1, 0, 0), 12, at(2016, 2, 29, 19, 0, 0)},
        {"-3:30 back into the last year", at(2016, 1, 1, 0, 10, 0), 17, at(2015, 12, 31, 20, 40, 0)},
    };
    for (const Row& r : rows) {
        const int offset = ZoneOffsetMinutes(r.zone);
        EXPECT_EQ(ShiftClock(r.device, offset), r.shown) << r.name;
        EXPECT_EQ(ShiftClock(r.shown, -offset), r.device) << r.name << ", typed back";
    }
    EXPECT_EQ(FormatClock(at(2016, 1, 5, 9, 3, 7)), "2016-1-5 9:3:7");
}

TEST(ClockArithmetic, TypedTextsOfAnotherFormOrNoCalendarDateAreRefused)
{
    struct Row {
        const char* text;
        std::optional<ClockFields> fields; // of the form
        bool date;                         // and a real date-time
    };
    const Row rows[] = {
        {"2016-1-5 9:3:7", at(2016, 1, 5, 9, 3, 7), true},
        {"2016-01-05 23:59:59", at(2016, 1, 5, 23, 59, 59), true},
        {"2016-13-5 9:3:7", std::nullopt, false},
        {"2016-1-5 24:0:0", std::nullopt, false},
        {"2016-1-5 9:60:0", std::nullopt, false},
        {"2016-1-5  9:3:7", std::nullopt, false},
        {" 2016-1-5 9:3:7", std::nullopt, false},
        {"2016-1-5 9:3:7x", std::nullopt, false},
        {"16-1-5 9:3:7", std::nullopt, false},
        {"2016-02-31 10:00:00", at(2016, 2, 31, 10, 0, 0), false},
        {"2016-0-0 0:0:0", at(2016, 0, 0, 0, 0, 0), false},
        {"\xd9\xa2\xd9\xa0\xd9\xa1\xd9\xa6-1-5 9:3:7", std::nullopt, false}, // Arabic-Indic digits
    };
    for (const Row& r : rows) {
        const std::optional<ClockFields> parsed = ParseClock(QString::fromUtf8(r.text));
        EXPECT_EQ(parsed, r.fields) << r.text;
        EXPECT_EQ(parsed && ShiftClock(*parsed, 0).has_value(), r.date) << r.text;
    }
    EXPECT_FALSE(ShiftClock(at(1, 1, 1, 2, 0, 0), -ZoneOffsetMinutes(40))) << "before year 1";
}

TEST(ClockArithmetic, ThePcClockFollowsTheZoneRulesOfItsInstant)
{
    struct Row {
        const char* tz;
        QDateTime instant;
        int zone;
    };
    const QDateTime summer(QDate(2024, 7, 1), QTime(23, 30, 5), Qt::UTC);
    const QDateTime winter(QDate(2024, 1, 15), QTime(23, 30, 5), Qt::UTC);
    const Row rows[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", summer, 28},   // daylight saving: +2
        {"CET-1CEST,M3.5.0,M10.5.0/3", winter, 26},   // standard time: +1
        {"IST-5:30", summer, 35},                      // half hour kept
        {"NPT-5:45", summer, 35},                      // quarter hour: toward universal time
        {"EST5EDT,M3.2.0,M11.1.0", summer, 16},        // west: -4 in summer
        {"XST-14", winter, 48},                        // beyond the last code a device knows
    };
    for (const Row& r : rows) {
        LocalZone zone(r.tz);
        const PcClock pc = ClockOfPc(r.instant);
        EXPECT_EQ(pc.zoneCode, r.zone) << r.tz << " at " << r.instant.toString(Qt::ISODate).toStdString();
        const QDate d = r.instant.date();
        EXPECT_EQ(pc.utc, at(d.year(), d.month(), d.day(), 23, 30, 5)) << r.tz << ": the device takes universal time";
    }
    // The same instant given in local time is the same instant.
    LocalZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(ClockOfPc(summer.toLocalTime()).utc, at(2024, 7, 1, 23, 30, 5));
}

TEST(ClockArithmetic, AZoneIsWrittenAsTheZoneListWritesIt)
{
    const std::pair<int, const char*> rows[] = {{24, "(GMT)"},        {37, "(GMT+06:30)"}, {25, "(GMT+00:30)"},
                                                {17, "(GMT-03:30)"},  {2, "(GMT-11:00)"},  {48, "(GMT+12:00)"},
                                                {23, "(GMT-00:30)"}};
    for (const auto& [code, text] : rows)
        EXPECT_EQ(ZoneOffsetText(code), QString::fromLatin1(text)) << code;
    // Codes no zone has still give an int offset, whatever a camera reports.
    EXPECT_EQ(ZoneOffsetMinutes(INT_MAX), 1 << 24);
    EXPECT_EQ(ZoneOffsetMinutes(INT_MIN), -(1 << 24));
}

// ---- The page against a camera ----

namespace {

Json::Value timeConf(ClockFields utc, int zone, bool ntp, const char* server)
{
    Json::Value conf;
    conf["Date"]["Year"] = utc.year;
    conf["Date"]["Mon"] = utc.month;
    conf["Date"]["Day"] = utc.day;
    conf["Time"]["Hour"] = utc.hour;
    conf["Time"]["Min"] = utc.minute;
    conf["Time"]["Sec"] = utc.second;
    conf["TimeZone"] = zone;
    conf["NtpEnable"] = ntp;
    if (server != nullptr)
        conf["NtpServ"] = server;
    return conf;
}

int zoneIndex(int code)
{
    for (int i = 0; i < 29; ++i)
        if (ProTimeCheckDlg::kZoneCodes[i] == code)
            return i;
    return -1;
}

class ClockPageTest : public OneCameraTest {};

// The steady clock the page's running time follows, moved by the test.
class ManualClock {
public:
    ManualClock() : m_previous(ProTimeCheckDlg::setClock([this] { return m_ms; })) {}
    ~ManualClock() { ProTimeCheckDlg::setClock(std::move(m_previous)); }
    void advance(qint64 seconds) { m_ms += seconds * 1000; }

private:
    qint64 m_ms = 5'000'000;
    ProTimeCheckDlg::Clock m_previous;
};

// Returns once the page has redrawn its running time at least once more.
void waitTick(ProTimeCheckDlg& page)
{
    auto* tick = page.findChild<QTimer*>(QStringLiteral("ClockTick"));
    ASSERT_NE(tick, nullptr);
    QSignalSpy ticks(tick, &QTimer::timeout);
    ASSERT_TRUE(ticks.wait(5000));
}

} // namespace

TEST_F(ClockPageTest, TheDevicesUniversalTimeIsShownInItsZone)
{
    struct Row {
        const char* name;
        Json::Value stored;
        const char* clock;
        int zoneIndex;
        bool ntp;
        const char* server; // the NTP list's text
        int serverIndex;
    };
    const Row rows[] = {
        {"+8", timeConf(at(2026, 3, 14, 2, 0, 0), 40, true, "time.nist.gov"), "2026-3-14 10:0:0", 23, true, "time.nist.gov", 0},
        {"universal time", timeConf(at(2026, 3, 14, 2, 0, 0), 24, false, "time.bora.net"), "2026-3-14 2:0:0", 12, false,
         "time.bora.net", 3},
        {"-11 back into the last year", timeConf(at(2026, 1, 1, 5, 7, 9), 2, true, "ntp.example.org"), "2025-12-31 18:7:9", 0,
         true, "ntp.example.org", -1},
        // A zone the list lacks (+8:30) leaves nothing chosen, and the clock is shown in it.
        {"unknown zone, no server", timeConf(at(2026, 1, 1, 5, 7, 9), 41, false, nullptr), "2026-1-1 13:37:9", -1, false,
         "ntp.example.org", -1},
        {"+9:30 into the next month", timeConf(at(2026, 4, 30, 20, 45, 0), 43, true, "time.windows.com"), "2026-5-1 6:15:0",
         25, true, "time.windows.com", 2},
        // A device clock that is no date-time is shown as it came, for the user to correct.
        {"no date-time", timeConf(at(2026, 2, 30, 25, 0, 0), 40, true, "time.windows.com"), "2026-2-30 25:0:0", 23, true,
         "time.windows.com", 2},
    };
    ProTimeCheckDlg page;
    for (const Row& r : rows) {
        ASSERT_TRUE(cam().setDocument("Time.Conf", r.stored));
        ASSERT_EQ(loadPage(page, cam()), 0) << r.name;
        EXPECT_EQ(ctl<QLineEdit>(&page, 1039)->text(), r.clock) << r.name;
        EXPECT_EQ(ctl<QComboBox>(&page, 1040)->currentIndex(), r.zoneIndex) << r.name;
        EXPECT_EQ(ctl<QCheckBox>(&page, 1044)->isChecked(), r.ntp) << r.name;
        EXPECT_EQ(ctl<QComboBox>(&page, 1041)->currentText(), r.server) << r.name;
        EXPECT_EQ(ctl<QComboBox>(&page, 1041)->currentIndex(), r.serverIndex) << r.name;
    }
    EXPECT_EQ(ctl<QComboBox>(&page, 1040)->count(), 29);
    EXPECT_EQ(ctl<QComboBox>(&page, 1041)->count(), 5) << "a device's own server is shown, not added";
    EXPECT_EQ(ctl<QComboBox>(&page, 1040)->itemText(23), LangText("TimeCheck", "datetimeZone23"));
    EXPECT_TRUE(messages.texts().isEmpty());

    // Each of the three fields says what it is.
    const std::pair<int, const char*> labelled[] = {{1039, "DateTime"}, {1040, "TimeZone"}, {1041, "NtpServer"}};
    for (const auto& [field, key] : labelled) {
        const QList<QLabel*> labels = page.findChildren<QLabel*>();
        const auto it = std::find_if(labels.begin(), labels.end(),
                                     [&](QLabel* l) { return l->buddy() == page.findChild<QWidget*>(QStringLiteral("ctl_%1").arg(field)); });
        ASSERT_NE(it, labels.end()) << field;
        EXPECT_FALSE((*it)->text().isEmpty()) << field;
        EXPECT_EQ((*it)->text(), LangText("TimeCheck", key));
    }
}

TEST_F(ClockPageTest, OkSendsTheTypedLocalTimeAsUniversalTime)
{
    struct Row {
        const char* name;
        const char* typed;
        int zone;
        Json::Value sent;
    };
    const Row rows[] = {
        {"+8", "2016-1-5 9:3:7", 40, timeConf(at(2016, 1, 5, 1, 3, 7), 40, false, "time.kriss.re.kr")},
        {"+5:30 back across midnight", "2016-1-1 3:0:0", 35, timeConf(at(2015, 12, 31, 21, 30, 0), 35, false, "time.kriss.re.kr")},
        {"-5 forward across midnight", "2016-02-29 22:00:00", 14, timeConf(at(2016, 3, 1, 3, 0, 0), 14, false, "time.kriss.re.kr")},
    };
    ASSERT_TRUE(cam().setDocument("Time.Conf", timeConf(at(2026, 3, 14, 2, 0, 0), 24, true, "time.nist.gov")));
    ProTimeCheckDlg page;
    ASSERT_EQ(loadPage(page, cam()), 0);
    ctl<QCheckBox>(&page, 1044)->setChecked(false);
    ctl<QComboBox>(&page, 1041)->setCurrentIndex(1);
    for (const Row& r : rows) {
        messages.clear();
        ctl<QLineEdit>(&page, 1039)->setText(QString::fromLatin1(r.typed));
        ctl<QComboBox>(&page, 1040)->setCurrentIndex(zoneIndex(r.zone));
        ASSERT_EQ(savePage(page), 0) << r.name;
        EXPECT_EQ(messages.texts(), QStringList{LangText("Common", "Success")}) << r.name;
        EXPECT_EQ(lastSent(cam(), commandOf(DeviceCommand::SetTimezone), "Time.Conf"), r.sent) << r.name;
        EXPECT_EQ(cam().document("Time.Conf"), r.sent) << r.name << ": the camera keeps what it received";
    }

    // A server typed into the list's field is sent as typed.
    ctl<QComboBox>(&page, 1041)->setEditText(QStringLiteral(" ntp.example.org "));
    ASSERT_EQ(savePage(page), 0);
    EXPECT_EQ(lastSent(cam(), commandOf(DeviceCommand::SetTimezone), "Time.Conf")["NtpServ"].asString(), "ntp.example.org");
}

TEST_F(ClockPageTest, ATypedTextThatIsNoDateTimeIsRefusedAndNothingSent)
{
    ASSERT_TRUE(cam().setDocument("Time.Conf", timeConf(at(2026, 3, 14, 2, 0, 0), 40, true, "time.nist.gov")));
    ProTimeCheckDlg page;
    ASSERT_EQ(loadPage(page, cam()), 0);
    const char* refused[] = {"2016-13-5 9:3:7", "2016-1-5 24:0:0", "2016-02-31 10:00:00", "2016-1-5  9:3:7", "5.1.2016 9:3:7"};
    for (const char* typed : refused) {
        messages.clear();
        const size_t before = sentCount(cam(), commandOf(DeviceCommand::SetTimezone));
        ctl<QLineEdit>(&page, 1039)->setText(QString::fromLatin1(typed));
        ctl<QPushButton>(&page, 1)->click();
        settle(cam());
        EXPECT_EQ(sentCount(cam(), commandOf(DeviceCommand::SetTimezone)), before) << typed;
        EXPECT_EQ(messages.texts(), QStringList{LangText("Common", "FailRemind")}) << typed;
        EXPECT_EQ(ctl<QLineEdit>(&page, 1039)->text(), typed) << "the typed text stays for correcting";
    }
}

TEST_F(ClockPageTest, ThePcButtonSendsThePcsClockWithDaylightSaving)
{
    // Daylight saving all year round, so the test does not depend on the date: standard time is
    // +4:30, the PC's clock runs at +5:30.
    LocalZone zone("XST-4:30XDT,0/0,J365/25");
    ASSERT_EQ(localOffsetNow(), 330 * 60) << "the C library reads the zone rules";
    ASSERT_TRUE(cam().setDocument("Time.Conf", timeConf(at(2026, 3, 14, 2, 0, 0), 40, true, "time.windows.com")));
    ManualClock clock;
    ProTimeCheckDlg page;
    auto* computer = ctl<QPushButton>(&page, 1043);
    EXPECT_FALSE(computer->isEnabled()) << "nothing to send before the device answered";
    ASSERT_EQ(loadPage(page, cam()), 0);
    ctl<QLineEdit>(&page, 1039)->setText(QStringLiteral("not a date")); // the button reads neither the edit
    ctl<QComboBox>(&page, 1040)->setCurrentIndex(0);                    // nor the zone list

    QSignalSpy reloaded(&page, &DevicePage::loaded);
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    ASSERT_EQ(savePage(page, 1043), 0);
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
    EXPECT_EQ(messages.texts(), QStringList{LangText("Common", "Success")});

    const Json::Value sent = lastSent(cam(), commandOf(DeviceCommand::SetTimezone), "Time.Conf");
    EXPECT_EQ(sent["TimeZone"], 35);
    EXPECT_EQ(sent["NtpEnable"], true);
    EXPECT_EQ(sent["NtpServ"], "time.windows.com");
    const QDateTime utc(QDate(sent["Date"]["Year"].asInt(), sent["Date"]["Mon"].asInt(), sent["Date"]["Day"].asInt()),
                        QTime(sent["Time"]["Hour"].asInt(), sent["Time"]["Min"].asInt(), sent["Time"]["Sec"].asInt()), Qt::UTC);
    EXPECT_TRUE(utc >= before && utc <= after) << "universal time of the moment sent: " << utc.toString(Qt::ISODate).toStdString();

    // Then the page shows what the camera now has, so that the next Set keeps it.
    ASSERT_TRUE(reloaded.count() > 0 || reloaded.wait(20000));
    EXPECT_EQ(reloaded.constLast().at(0).toInt(), 0);
    const ClockFields sentUtc = at(utc.date().year(), utc.date().month(), utc.date().day(), utc.time().hour(),
                                   utc.time().minute(), utc.time().second());
    EXPECT_EQ(ctl<QLineEdit>(&page, 1039)->text(), FormatClock(*ShiftClock(sentUtc, 330)));
    EXPECT_EQ(ctl<QComboBox>(&page, 1040)->currentIndex(), zoneIndex(35));
    messages.clear();
    ASSERT_EQ(savePage(page), 0);
    const Json::Value again = lastSent(cam(), commandOf(DeviceCommand::SetTimezone), "Time.Conf");
    EXPECT_EQ(again["Time"], sent["Time"]) << "Set keeps the camera's clock";
    EXPECT_EQ(again["TimeZone"], 35);
}

TEST_F(ClockPageTest, TheShownTimeRunsOnWithTheCamerasClockUntilTheUserEditsIt)
{
    ManualClock clock;
    ASSERT_TRUE(cam().setDocument("Time.Conf", timeConf(at(2026, 3, 14, 2, 0, 0), 40, true, "time.nist.gov")));
    ProTimeCheckDlg page;
    ASSERT_EQ(loadPage(page, cam()), 0);
    auto* edit = ctl<QLineEdit>(&page, 1039);
    EXPECT_EQ(edit->text(), "2026-3-14 10:0:0");

    // An hour, two minutes and five seconds later, only the NTP server is changed.
    clock.advance(3725);
    waitTick(page);
    EXPECT_EQ(edit->text(), "2026-3-14 11:2:5");
    ctl<QComboBox>(&page, 1041)->setCurrentIndex(1);
    ASSERT_EQ(savePage(page), 0);
    EXPECT_EQ(lastSent(cam(), commandOf(DeviceCommand::SetTimezone), "Time.Conf"),
              timeConf(at(2026, 3, 14, 3, 2, 5), 40, true, "time.kriss.re.kr"));

    // It runs on from what the camera took, in the zone chosen.
    clock.advance(60);
    waitTick(page);
    EXPECT_EQ(edit->text(), "2026-3-14 11:3:5");
    ctl<QComboBox>(&page, 1040)->setCurrentIndex(zoneIndex(24));
    EXPECT_EQ(edit->text(), "2026-3-14 3:3:5");
    ctl<QComboBox>(&page, 1040)->setCurrentIndex(zoneIndex(40));

    // A typed time stays as typed while the clock runs, and Set sends it.
    edit->setText(QStringLiteral("2026-3-15 8:0:0"));
    clock.advance(120);
    waitTick(page);
    EXPECT_EQ(edit->text(), "2026-3-15 8:0:0");
    ASSERT_EQ(savePage(page), 0);
    EXPECT_EQ(lastSent(cam(), commandOf(DeviceCommand::SetTimezone), "Time.Conf")["Time"], timeConf(at(2026, 3, 15, 0, 0, 0), 40, true, nullptr)["Time"]);
    clock.advance(10);
    waitTick(page);
    EXPECT_EQ(edit->text(), "2026-3-15 8:0:10") << "the camera runs on from the time it took";

    // A camera clock that is no date-time goes back as it came when the user left it.
    ASSERT_TRUE(cam().setDocument("Time.Conf", timeConf(at(2026, 2, 30, 25, 0, 0), 40, true, "time.nist.gov")));
    ASSERT_EQ(loadPage(page, cam()), 0);
    clock.advance(10);
    waitTick(page);
    EXPECT_EQ(edit->text(), "2026-2-30 25:0:0");
    messages.clear();
    ASSERT_EQ(savePage(page), 0);
    EXPECT_EQ(lastSent(cam(), commandOf(DeviceCommand::SetTimezone), "Time.Conf"),
              timeConf(at(2026, 2, 30, 25, 0, 0), 40, true, "time.nist.gov"));
}

TEST_F(ClockPageTest, NetworkTimeSwitchedOnWithoutAServerIsRefused)
{
    struct Row {
        const char* name;
        Json::Value stored;
        int ntp;             // the user switches network time off (0) or on (1); -1: left alone
        const char* server;  // typed into the server's field; nullptr: left alone
        int button;
        bool refused;
    };
    const QString required = refusal("Required", LangText("TimeCheck", "NtpServer"));
    const Row rows[] = {
        {"switched on, no server", timeConf(at(2026, 3, 14, 2, 0, 0), 40, false, nullptr), 1, nullptr, 1, true},
        {"server emptied", timeConf(at(2026, 3, 14, 2, 0, 0), 40, true, "time.nist.gov"), -1, "  ", 1, true},
        {"switched on, PC clock", timeConf(at(2026, 3, 14, 2, 0, 0), 40, false, nullptr), 1, nullptr, 1043, true},
        {"the camera's own setting", timeConf(at(2026, 3, 14, 2, 0, 0), 40, true, ""), -1, nullptr, 1, false},
        {"switched off, no server", timeConf(at(2026, 3, 14, 2, 0, 0), 40, true, "time.nist.gov"), 0, "", 1, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ProTimeCheckDlg page;
        ASSERT_TRUE(cam().setDocument("Time.Conf", r.stored));
        ASSERT_EQ(loadPage(page, cam()), 0);
        if (r.ntp >= 0)
            ctl<QCheckBox>(&page, 1044)->setChecked(r.ntp == 1);
        if (r.server != nullptr)
            ctl<QComboBox>(&page, 1041)->setEditText(QString::fromLatin1(r.server));
        messages.clear();
        const size_t before = sentCount(cam(), commandOf(DeviceCommand::SetTimezone));
        if (r.refused) {
            ctl<QPushButton>(&page, r.button)->click();
            settle(cam());
            EXPECT_EQ(messages.texts(), QStringList{required});
            EXPECT_EQ(sentCount(cam(), commandOf(DeviceCommand::SetTimezone)), before);
        } else {
            EXPECT_EQ(savePage(page, r.button), 0);
            EXPECT_EQ(sentCount(cam(), commandOf(DeviceCommand::SetTimezone)), before + 1);
        }
    }
}

// A zone the user did not choose goes back as the camera's own code, also one the list lacks: no
// earlier camera's choice is sent in its place, and the clock is shown in that code's offset.
TEST_F(ClockPageTest, AZoneTheListLacksGoesBackAsTheCamerasOwnCode)
{
    struct Row {
        const char* name;
        int zone;
        const char* clock;       // shown for 2:00:00 universal time
        const char* placeholder; // the zone list's text while nothing is chosen
    };
    const Row rows[] = {
        {"+0:30", 25, "2026-3-14 2:30:0", "(GMT+00:30)"},
        {"+6:30", 37, "2026-3-14 8:30:0", "(GMT+06:30)"},
        {"-0:30", 23, "2026-3-14 1:30:0", "(GMT-00:30)"},
        // A code far beyond every zone goes back as it came too (what is shown is not checked).
        {"far beyond every zone", INT_MAX, nullptr, nullptr},
    };
    ManualClock clock;
    ProTimeCheckDlg page;
    auto* zones = ctl<QComboBox>(&page, 1040);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The camera before had universal time, chosen in the list.
        ASSERT_TRUE(cam().setDocument("Time.Conf", timeConf(at(2026, 3, 14, 2, 0, 0), 24, true, "time.nist.gov")));
        ASSERT_EQ(loadPage(page, cam()), 0);
        ASSERT_EQ(zones->currentIndex(), zoneIndex(24));

        ASSERT_TRUE(cam().setDocument("Time.Conf", timeConf(at(2026, 3, 14, 2, 0, 0), r.zone, true, "time.nist.gov")));
        ASSERT_EQ(loadPage(page, cam()), 0);
        EXPECT_EQ(zones->currentIndex(), -1) << "no earlier choice stays";
        if (r.placeholder != nullptr) {
            EXPECT_EQ(ctl<QLineEdit>(&page, 1039)->text(), r.clock);
            EXPECT_EQ(zones->placeholderText(), QString::fromLatin1(r.placeholder));
        }

        // Only the NTP server is changed: the camera's zone and clock go back as they were.
        ctl<QComboBox>(&page, 1041)->setCurrentIndex(1);
        messages.clear();
        ASSERT_EQ(savePage(page), 0);
        EXPECT_EQ(messages.texts(), QStringList{LangText("Common", "Success")});
        EXPECT_EQ(lastSent(cam(), commandOf(DeviceCommand::SetTimezone), "Time.Conf"),
                  timeConf(at(2026, 3, 14, 2, 0, 0), r.zone, true, "time.kriss.re.kr"));

        // A zone the user chooses is sent, and the clock is shown in it.
        if (r.placeholder != nullptr) {
            zones->setCurrentIndex(zoneIndex(40));
            EXPECT_EQ(ctl<QLineEdit>(&page, 1039)->text(), "2026-3-14 10:0:0");
            ASSERT_EQ(savePage(page), 0);
            EXPECT_EQ(lastSent(cam(), commandOf(DeviceCommand::SetTimezone), "Time.Conf"),
                      timeConf(at(2026, 3, 14, 2, 0, 0), 40, true, "time.kriss.re.kr"));
        }
    }
    // A zone the list has clears the text of one it lacks.
    ASSERT_TRUE(cam().setDocument("Time.Conf", timeConf(at(2026, 3, 14, 2, 0, 0), 37, true, "time.nist.gov")));
    ASSERT_EQ(loadPage(page, cam()), 0);
    ASSERT_TRUE(cam().setDocument("Time.Conf", timeConf(at(2026, 3, 14, 2, 0, 0), 24, true, "time.nist.gov")));
    ASSERT_EQ(loadPage(page, cam()), 0);
    EXPECT_EQ(zones->currentIndex(), zoneIndex(24));
    EXPECT_TRUE(zones->placeholderText().isEmpty());
}

// The PC's clock in a half-hour zone the list lacks (Yangon, +6:30): the camera takes the PC's
// time and its own zone code 37, the page then shows the camera's time in +6:30 with nothing chosen,
// and the next Set keeps both.
TEST_F(ClockPageTest, ThePcsClockInAZoneTheListLacksIsKeptByTheNextSet)
{
    LocalZone zone("MMT-6:30");
    ASSERT_EQ(localOffsetNow(), 390 * 60) << "the C library reads the zone rules";
    ASSERT_TRUE(cam().setDocument("Time.Conf", timeConf(at(2026, 3, 14, 2, 0, 0), 24, true, "time.windows.com")));
    ManualClock clock;
    ProTimeCheckDlg page;
    ASSERT_EQ(loadPage(page, cam()), 0);
    ASSERT_EQ(ctl<QComboBox>(&page, 1040)->currentIndex(), zoneIndex(24));

    QSignalSpy reloaded(&page, &DevicePage::loaded);
    ASSERT_EQ(savePage(page, 1043), 0);
    const Json::Value sent = lastSent(cam(), commandOf(DeviceCommand::SetTimezone), "Time.Conf");
    EXPECT_EQ(sent["TimeZone"], 37);
    ASSERT_TRUE(reloaded.count() > 0 || reloaded.wait(20000));
    EXPECT_EQ(reloaded.constLast().at(0).toInt(), 0);

    const ClockFields sentUtc = at(sent["Date"]["Year"].asInt(), sent["Date"]["Mon"].asInt(), sent["Date"]["Day"].asInt(),
                                   sent["Time"]["Hour"].asInt(), sent["Time"]["Min"].asInt(), sent["Time"]["Sec"].asInt());
    EXPECT_EQ(ctl<QLineEdit>(&page, 1039)->text(), FormatClock(*ShiftClock(sentUtc, 390))) << "the PC's local time";
    EXPECT_EQ(ctl<QComboBox>(&page, 1040)->currentIndex(), -1);
    EXPECT_EQ(ctl<QComboBox>(&page, 1040)->placeholderText(), QStringLiteral("(GMT+06:30)"));
    messages.clear();
    ASSERT_EQ(savePage(page), 0);
    const Json::Value again = lastSent(cam(), commandOf(DeviceCommand::SetTimezone), "Time.Conf");
    EXPECT_EQ(again["Time"], sent["Time"]) << "Set keeps the camera's clock";
    EXPECT_EQ(again["Date"], sent["Date"]);
    EXPECT_EQ(again["TimeZone"], 37);
}
