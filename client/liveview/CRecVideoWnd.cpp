#include "CRecVideoWnd.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QLabel>

QLabel* MakeVideoCaption(QWidget* parent, const QString& objectName)
{
    auto* caption = new QLabel(parent);
    caption->setObjectName(objectName);
    caption->setAlignment(Qt::AlignCenter);
    caption->setWordWrap(true);
    caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    caption->setStyleSheet(QStringLiteral("background-color: rgba(64, 64, 64, 160); color: white;"));
    caption->hide();
    return caption;
}

CRecVideoWnd::CRecVideoWnd(QWidget* parent) : SurfaceWidget(parent)
{
    setObjectName(QStringLiteral("CRecVideoWnd"));
    setBackground(QImage()); // black between pictures and when nothing plays
}

void CRecVideoWnd::contextMenuEvent(QContextMenuEvent* event)
{
    QWidget* parent = parentWidget();
    if (!parent) {
        event->ignore();
        return;
    }
    // Posted, as the parent's own request: the parent shows its menu at the screen point.
    QCoreApplication::postEvent(parent, new QContextMenuEvent(event->reason(), parent->mapFromGlobal(event->globalPos()),
                                                              event->globalPos()));
    event->accept();
}
