/*
 * Builds the alarm pop-up, shows it in the screen corner and starts a single-shot timer. The
 * timer's timeout starts fadeOut, an opacity animation to 0 that closes the window when it
 * finishes. Entering the window stops the timer and undoes a running fade; leaving it starts the
 * timer again. Update replaces the text, adds to the alarm count and starts the full display time
 * over.
 */
#include "AlarmPopup.h"

#include "CornerPopup.h"
#include "LangText.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include <climits>

namespace {

constexpr int kFadeMs = 400;

} // namespace

CAlarmPopup::CAlarmPopup(const QString& text, QWidget* owner)
    : QWidget(nullptr, kCornerPopupFlags), m_text(text)
{
    prepareCornerPopup(this, QStringLiteral("AlarmPopup"), QColor(255, 250, 230));

    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(40, 40));
    auto* label = new QLabel(text, this);
    m_label = label;
    label->setObjectName(QStringLiteral("AlarmPopupText"));
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.25);
    label->setFont(font);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(14);
    layout->addWidget(icon);
    layout->addWidget(label, 1);
    setMinimumSize(300, 90);
    setStyleSheet(QStringLiteral("CAlarmPopup { border: 1px solid rgb(200, 150, 60); }"));
    showInScreenCorner(this, owner, kFadeMs, kOpacity);
    m_closeTimer = new QTimer(this);
    m_closeTimer->setSingleShot(true);
    connect(m_closeTimer, &QTimer::timeout, this, &CAlarmPopup::fadeOut);
    m_closeTimer->start(kAutoCloseMs);
}

void CAlarmPopup::Update(const QString& text, int alarms)
{
    m_text = text;
    if (alarms > 0)
        m_count = alarms > INT_MAX - m_count ? INT_MAX : m_count + alarms;
    showText();
    // Shown in full again, for the whole time, unless the pointer rests on it.
    setAutoClose(false);
    if (!underMouse())
        setAutoClose(true);
}

void CAlarmPopup::showText()
{
    QString shown = m_text;
    // The count line appears only from the second alarm on, so a single alarm shows just its text.
    if (m_count > 1)
        shown += QLatin1Char('\n') + LangText("MainFrame", "AlarmCount").arg(m_count);
    m_label->setText(shown);
}

void CAlarmPopup::setAutoClose(bool on)
{
    if (on) {
        m_closeTimer->start(kAutoCloseMs);
        return;
    }
    m_closeTimer->stop();
    if (m_fade) {
        m_fade->stop();
        m_fade->deleteLater();
        m_fade = nullptr;
        // The fade may already have lowered the opacity, so it is set back to the resting value.
        setWindowOpacity(kOpacity);
    }
}

void CAlarmPopup::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    setAutoClose(false);
}

void CAlarmPopup::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    setAutoClose(true);
}

void CAlarmPopup::fadeOut()
{
    // A timeout that arrives while a fade is running would otherwise start a second animation.
    if (m_fade)
        return;
    m_fade = new QPropertyAnimation(this, "windowOpacity", this);
    m_fade->setDuration(kFadeMs);
    m_fade->setStartValue(windowOpacity());
    m_fade->setEndValue(0.0);
    connect(m_fade, &QPropertyAnimation::finished, this, &QWidget::close);
    m_fade->start();
}
