// A frameless notice in the bottom right corner of the work area of its owner's screen (the
// primary screen without an owner), fading in from transparent to the given opacity where the
// platform can make windows translucent, else shown at once as it is.
#pragma once

#include <QColor>
#include <QGuiApplication>
#include <QPalette>
#include <QPropertyAnimation>
#include <QScreen>
#include <QWidget>

// Window platforms that draw a top-level window's opacity; the others (offscreen, minimal,
// wayland, ...) refuse it with a warning at every change.
inline bool platformHasWindowOpacity()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("xcb") || platform == QLatin1String("windows") || platform == QLatin1String("cocoa");
}

// The window flags of a notice: a tool window above the others that never takes the focus.
inline constexpr Qt::WindowFlags kCornerPopupFlags =
    Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus;

// Makes a widget made with kCornerPopupFlags a notice named `name` on the background colour:
// shown without taking the focus, deleted once closed.
inline void prepareCornerPopup(QWidget* popup, const QString& name, const QColor& background)
{
    popup->setObjectName(name);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setAttribute(Qt::WA_ShowWithoutActivating);
    popup->setAutoFillBackground(true);
    QPalette pal = popup->palette();
    pal.setColor(QPalette::Window, background);
    popup->setPalette(pal);
}

// Places the notice in the corner and shows it.
inline void showInScreenCorner(QWidget* popup, QWidget* owner, int fadeMs, double opacity)
{
    popup->adjustSize();
    QScreen* screen = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        popup->move(area.right() - popup->width() - 8, area.bottom() - popup->height() - 8);
    }
    if (!platformHasWindowOpacity()) {
        popup->show();
        return;
    }
    popup->setWindowOpacity(0.0);
    popup->show();
    auto* fadeIn = new QPropertyAnimation(popup, "windowOpacity", popup);
    fadeIn->setDuration(fadeMs);
    fadeIn->setStartValue(0.0);
    fadeIn->setEndValue(opacity);
    fadeIn->start(QAbstractAnimation::DeleteWhenStopped);
}
