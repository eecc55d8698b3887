#include "DialogPlacement.h"

#include <QGuiApplication>
#include <QMargins>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace {

// Along one axis: the least shift that brings a span inside the area's span; a span longer than
// the area starts where the area starts.
int shiftInto(int outerStart, int outerLength, int areaStart, int areaLength)
{
    const int over = outerStart + outerLength - (areaStart + areaLength);
    int shift = over > 0 ? -over : 0;
    if (outerStart + shift < areaStart)
        shift = areaStart - outerStart;
    return shift;
}

} // namespace

void ShowCentredOnScreen(QWidget* dialog, const QWidget* anchor, CentreOn on)
{
    const QWidget* window = anchor != nullptr ? anchor->window() : nullptr;
    QScreen* screen = window != nullptr && window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect();
    QRect over = area;
    if (window != nullptr && window->isVisible())
        over = on == CentreOn::Window ? window->frameGeometry() : QRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());

    // The size show() gives a window the program never sized itself.
    if (!dialog->isVisible() && !dialog->testAttribute(Qt::WA_Resized))
        dialog->adjustSize();
    // The frame around the client area, once the window system has told it (nothing before the
    // first show).
    const QRect client0 = dialog->geometry();
    const QRect frame0 = dialog->frameGeometry();
    const QMargins frame(client0.left() - frame0.left(), client0.top() - frame0.top(), frame0.right() - client0.right(),
                         frame0.bottom() - client0.bottom());

    QRect client(QPoint(0, 0), dialog->size());
    client.moveCenter(over.center());
    if (area.isValid()) {
        const QRect outer = client.marginsAdded(frame);
        client.translate(shiftInto(outer.left(), outer.width(), area.left(), area.width()),
                         shiftInto(outer.top(), outer.height(), area.top(), area.height()));
    }
    dialog->setGeometry(client);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}
