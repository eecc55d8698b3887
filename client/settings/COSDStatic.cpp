#include "COSDStatic.h"

#include <QMouseEvent>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

COSDStatic::COSDStatic(QWidget* parent) : QWidget(parent)
{
    setFixedSize(kWidth, kHeight);
    // A release outside the preview is not always delivered: the label then follows the pointer
    // again when it comes back, until the next release here.
    setMouseTracking(true);
}

void COSDStatic::PlaceItem(int item, int x, int y)
{
    if (!valid(item))
        return;
    m_items[static_cast<size_t>(item)].shown = true;
    m_items[static_cast<size_t>(item)].topLeft = QPoint(x, y);
    update();
}

void COSDStatic::setItemPosition(int item, QPoint topLeft)
{
    if (!valid(item))
        return;
    m_items[static_cast<size_t>(item)].topLeft = topLeft;
    update();
}

void COSDStatic::setItemShown(int item, bool shown)
{
    if (!valid(item))
        return;
    m_items[static_cast<size_t>(item)].shown = shown;
    update();
}

void COSDStatic::setItemText(int item, const QString& text)
{
    if (!valid(item))
        return;
    m_items[static_cast<size_t>(item)].text = text;
    update();
}

QRect COSDStatic::itemBox(int item) const
{
    if (!valid(item))
        return {};
    return QRect(m_items[static_cast<size_t>(item)].topLeft, QSize(kItemWidth, kItemHeight));
}

QRect COSDStatic::textRect(int item) const
{
    if (!valid(item))
        return {};
    const Label& label = m_items[static_cast<size_t>(item)];
    const QFontMetrics metrics(font());
    const int width = metrics.horizontalAdvance(label.text);
    const int x = std::max(0, std::min(label.topLeft.x(), kWidth - width));
    return QRect(QPoint(x, label.topLeft.y()), QSize(width, metrics.height()));
}

bool COSDStatic::itemShown(int item) const
{
    return valid(item) && m_items[static_cast<size_t>(item)].shown;
}

void COSDStatic::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setPen(Qt::black);
    const QFontMetrics metrics(font());
    for (int item = 0; item < kItems; ++item) {
        const Label& label = m_items[static_cast<size_t>(item)];
        if (!label.shown)
            continue;
        painter.drawText(textRect(item).topLeft() + QPoint(0, metrics.ascent()), label.text);
    }
}

void COSDStatic::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint p = event->position().toPoint();
    // In the order name, time, rate: the first shown label under the pointer is taken. QRect
    // contains its left and top edges and excludes the right and bottom ones, as the box does.
    for (int item = 0; item < kItems; ++item) {
        if (m_items[static_cast<size_t>(item)].shown && itemBox(item).contains(p)) {
            m_dragged = item;
            return;
        }
    }
}

void COSDStatic::mouseMoveEvent(QMouseEvent* event)
{
    if (!valid(m_dragged))
        return;
    // The label's top-left corner jumps to the pointer, kept over the preview: moves outside it
    // still come during a drag, and a device takes corners from 0 to 702 by 0 to 574 only.
    const QPoint p = event->position().toPoint();
    m_items[static_cast<size_t>(m_dragged)].topLeft = QPoint(std::clamp(p.x(), 0, kWidth - 1), std::clamp(p.y(), 0, kHeight - 1));
    update();
    emit itemMoved(m_dragged);
}

void COSDStatic::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_dragged = -1;
    update();
}
