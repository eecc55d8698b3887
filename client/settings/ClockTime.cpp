/*
 * Converts between a device's clock, kept as universal time plus a half-hour zone code, and the
 * local time the clock page shows and takes. It also reads the PC's own clock in that same form.
 */
#include "ClockTime.h"

#include <QRegularExpression>
#include <algorithm>

namespace {

// The lowest and highest zone codes ClockOfPc hands a device.
constexpr int kLowestZoneCode = 2;   // -11:00
constexpr int kHighestZoneCode = 48; // +12:00

} // namespace

int ZoneOffsetMinutes(int zoneCode)
{
    // A camera may report any int: far beyond every zone the offset only needs to stay an int
    // (the shifted clock then leaves the years a device takes).
    constexpr qint64 kFarthest = qint64(1) << 24;
    // Computed in 64 bits, so even INT_MIN cannot overflow before the clamp. Example: code 40
    // gives (40 - 24) x 30 = 480, and code 17 gives -210.
    return int(std::clamp((qint64(zoneCode) - 24) * 30, -kFarthest, kFarthest));
}

QString ZoneOffsetText(int zoneCode)
{
    const qint64 minutes = ZoneOffsetMinutes(zoneCode);
    if (minutes == 0)
        return QStringLiteral("(GMT)");
    // Example: code 17 gives -210 minutes, a magnitude of 3 h 30 min, so the text is
    // "(GMT-03:30)".
    const qint64 magnitude = minutes < 0 ? -minutes : minutes;
    return QStringLiteral("(GMT%1%2:%3)")
        .arg(minutes < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(magnitude / 60, 2, 10, QLatin1Char('0'))
        .arg(magnitude % 60, 2, 10, QLatin1Char('0'));
}

std::optional<ClockFields> ShiftClock(const ClockFields& t, int minutes)
{
    // Widened before multiplying, because minutes x 60 can exceed an int.
    return ShiftClockSeconds(t, qint64(minutes) * 60);
}

std::optional<ClockFields> ShiftClockSeconds(const ClockFields& t, qint64 seconds)
{
    const QDate date(t.year, t.month, t.day);
    const QTime time(t.hour, t.minute, t.second);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // Shifting in UTC keeps daylight-saving gaps and repeats out of the arithmetic. Example: 23:30
    // on 31 December plus 60 minutes gives 0:30 on 1 January of the next year.
    const QDateTime shifted = QDateTime(date, time, Qt::UTC).addSecs(seconds);
    const QDate d = shifted.date();
    const QTime tm = shifted.time();
    if (d.year() < 1 || d.year() > 9999)
        return std::nullopt;
    return ClockFields{d.year(), d.month(), d.day(), tm.hour(), tm.minute(), tm.second()};
}

QString FormatClock(const ClockFields& t)
{
    return QStringLiteral("%1-%2-%3 %4:%5:%6").arg(t.year).arg(t.month).arg(t.day).arg(t.hour).arg(t.minute).arg(t.second);
}

std::optional<ClockFields> ParseClock(const QString& text)
{
    // [0-9] rather than \d: only ASCII digits are a device's digits.
    static const QRegularExpression pattern(QStringLiteral(
        "\\A([0-9]{4})-(0[0-9]|1[0-2]|[0-9])-(0[0-9]|[12][0-9]|3[01]|[0-9])\\s"
        "(0[0-9]|1[0-9]|2[0-3]|[0-9]):([0-5][0-9]|[0-9]):([0-5][0-9]|[0-9])\\z"));
    // Example: "2016-1-5 9:3:7" matches with fields 2016, 1, 5, 9, 3, 7, while "2016-13-5 9:3:7"
    // or a trailing space fails.
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    auto field = [&m](int i) { return m.capturedView(i).toInt(); };
    return ClockFields{field(1), field(2), field(3), field(4), field(5), field(6)};
}

PcClock ClockOfPc(const QDateTime& instant)
{
    const int offsetSeconds = instant.toLocalTime().offsetFromUtc();
    PcClock pc;
    // Integer division truncates toward zero: +5:45 is 20700 s, giving 11 half hours and code 35,
    // and -3:30 gives -7 and code 17.
    pc.zoneCode = std::clamp(24 + offsetSeconds / 1800, kLowestZoneCode, kHighestZoneCode);
    const QDateTime utc = instant.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    pc.utc = ClockFields{d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second()};
    return pc;
}
