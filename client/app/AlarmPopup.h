// The desktop alert of a raised alarm: a frameless top-level window in the corner of the work
// area that fades in, shows the device and the alarm time for 3000 ms, fades out and deletes
// itself. The main frame keeps at most one: a later alarm updates it (its text, a count of the
// alarms it stands for) and shows it another 3000 ms (GUI thread).
#pragma once

#include <QWidget>

class QLabel;
class QPropertyAnimation;
class QTimer;

class CAlarmPopup : public QWidget {
    Q_OBJECT
public:
    static constexpr int kAutoCloseMs = 3000;
    static constexpr double kOpacity = 180.0 / 255.0;

    // text: "UID\nYYYY-MM-DD hh:mm:ss". Shows itself.
    explicit CAlarmPopup(const QString& text, QWidget* owner = nullptr);

    QString text() const { return m_text; }
    // Alarms shown by this pop-up so far.
    int count() const { return m_count; }
    // A later alarm: the text becomes text, the count grows by alarms, and the pop-up shows in
    // full for kAutoCloseMs again (a fade already begun is undone).
    void Update(const QString& text, int alarms);
    // Off: the pop-up stays until closed (while the pointer rests on it, or for a picture of it).
    void setAutoClose(bool on);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void fadeOut();

    void showText();

    QString m_text;
    int m_count = 1;
    QLabel* m_label = nullptr;
    QPropertyAnimation* m_fade = nullptr;
    QTimer* m_closeTimer = nullptr;
};
