#include "CGMFCToolBar.h"

#include "MainFrame.h"

#include <QAction>
#include <QPaintEvent>
#include <QPainter>

CGMFCToolBar::CGMFCToolBar(QWidget* parent) : QToolBar(parent)
{
    setObjectName(QStringLiteral("CellToolBar"));
    setIconSize(QSize(16, 16));
    setMovable(false);
    setFloatable(false);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setContentsMargins(1, 1, 1, 1);
    setStyleSheet(QStringLiteral("QToolBar { spacing: 0px; padding: 0px; } QToolButton { padding: 2px; }"));
    setAttribute(Qt::WA_OpaquePaintEvent);
}

bool CGMFCToolBar::event(QEvent* event)
{
    const bool handled = QToolBar::event(event);
    // The strip paints every pixel of its own background (paintEvent), so nothing of the cell
    // behind it shows through, and says so: a new picture in the pane it overlaps then leaves
    // the strip and its buttons unpainted. The style sheet's polish clears both that and the
    // auto-fill flag, so it is said again after every polish.
    if (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange)
        setAttribute(Qt::WA_OpaquePaintEvent);
    return handled;
}

void CGMFCToolBar::paintEvent(QPaintEvent* event)
{
    {
        // The cell's colour: the style sheet keeps the grid's palette from reaching the strip.
        const QWidget* cell = parentWidget() ? parentWidget() : this;
        QPainter painter(this);
        painter.fillRect(event->rect(), cell->palette().brush(QPalette::Window));
    }
    QToolBar::paintEvent(event);
}

QAction* CGMFCToolBar::addCommand(int id, const QIcon& icon)
{
    QAction* action = addAction(icon, QString());
    action->setData(id);
    action->setObjectName(QStringLiteral("Command%1").arg(id));
    action->setToolTip(CMainFrame::UserToolTip(id));
    return action;
}

QAction* CGMFCToolBar::command(int id) const
{
    for (QAction* action : actions())
        if (action->data().toInt() == id)
            return action;
    return nullptr;
}

void CGMFCToolBar::RetranslateUi()
{
    for (QAction* action : actions())
        action->setToolTip(CMainFrame::UserToolTip(action->data().toInt(), action->toolTip()));
}
