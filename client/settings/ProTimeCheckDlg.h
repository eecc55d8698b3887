// The clock page: the device's date and time, its time zone and network time of "Time.Conf".
//
// The device keeps universal time; the page shows and takes local time of the zone the page sends
// (ClockTime.h). The shown time runs on with the device's clock until the user edits it; OK sends
// the typed date and time, or the running time when the user left it alone. "Computer" sends the
// PC's own clock and zone, and the page then shows what the device has.
#pragma once

#include "ClockTime.h"
#include "DevicePage.h"

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QTimer;

class ProTimeCheckDlg : public DevicePage {
    Q_OBJECT
public:
    static constexpr int IDD = 333;
    explicit ProTimeCheckDlg(QWidget* parent = nullptr);

    // The zone codes of the zone list, by list index.
    static constexpr int kZoneCodes[29] = {2,  4,  6,  8,  10, 12, 14, 16, 17, 18, 20, 22, 24, 26, 28,
                                           30, 31, 32, 33, 34, 35, 36, 38, 40, 42, 43, 44, 46, 48};
    // The zone sent while no zone is chosen: +8:00.
    static constexpr int kDefaultZoneCode = 40;

    // Milliseconds of a steady clock, which the running time follows. Tests replace it; returns
    // the clock it replaces. GUI thread.
    using Clock = std::function<qint64()>;
    static Clock setClock(Clock clock);

protected:
    void fromJson(const Json::Value& conf) override;
    void toJson(Json::Value& conf) const override;
    QString validate() const override;

private:
    // The code of the zone the user chose; else the camera's own code (also one the list lacks),
    // or kDefaultZoneCode before the camera told one.
    int zoneCode() const;
    // The typed date-time as the device's universal time; nothing when it is no date-time.
    std::optional<ClockFields> typedClock() const;
    void syncComputer();
    // The device's clock now: its last known universal time moved on by the time since.
    std::optional<ClockFields> runningClock() const;
    // The user has changed the shown time.
    bool clockEdited() const;
    // Shows the running time in the chosen zone unless the user edits it.
    void showRunningClock();

    QLineEdit* m_clock;
    QComboBox* m_zone;
    QComboBox* m_ntpServer;
    QCheckBox* m_ntp;
    QTimer* m_tick;
    std::optional<PcClock> m_pcClock; // while the PC-clock button sends
    // The device's clock as it last reported it or took it (universal time; may be no date-time),
    // and when, in Clock's milliseconds.
    std::optional<ClockFields> m_deviceClock;
    qint64 m_deviceClockAt = 0;
    QString m_shown; // the text the page last put into the edit
    // What the last set sent: the PC's clock, or the clock and the edit's text then.
    struct Sent {
        bool pc = false;
        std::optional<ClockFields> clock;
        QString text;
    };
    mutable Sent m_sent;
    // The zone code of the last answer, when it had one.
    std::optional<int> m_deviceZone;
    // The network time settings of the last answer: sent as they stand, never refused.
    bool m_deviceNtp = false;
    QString m_deviceNtpServer;
};
