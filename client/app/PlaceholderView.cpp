/*
 * Records each request of the view interfaces in m_requests as one text line, in arrival order,
 * and keeps the split count. It paints a dark fill, and only the instance named "LiveView" also
 * draws the grid lines of its split.
 */
#include "PlaceholderView.h"

#include <QPainter>

CPlaceholderView::CPlaceholderView(const QString& name, QWidget* parent) : QWidget(parent)
{
    setObjectName(name);
    setMinimumSize(120, 80);
}

void CPlaceholderView::OpenDeviceVideo(const QString& uid, int stream, QPoint)
{
    // The point argument is not used; only the uid and stream are noted, for example "open A 2".
    m_requests << QStringLiteral("open %1 %2").arg(uid).arg(stream);
}

void CPlaceholderView::CloseDeviceVideo(const QString& uid)
{
    m_requests << QStringLiteral("close ") + uid;
}

void CPlaceholderView::SelectDevicePane(const QString& uid)
{
    m_requests << QStringLiteral("select ") + uid;
}

void CPlaceholderView::SetSplitCount(int count)
{
    m_split = count;
    m_requests << QStringLiteral("split %1").arg(count);
    // Repaints, so the live grid shows the new split.
    update();
}

void CPlaceholderView::PlayRemoteRecord(const QString& uid, const QString& file, int length)
{
    // arg(uid, file) fills %1 and %2 at once, and arg(length) fills %3. For example "record A clip
    // 60".
    m_requests << QStringLiteral("record %1 %2 %3").arg(uid, file).arg(length);
}

int CPlaceholderView::PlayLocalFile(const QString& path)
{
    m_requests << QStringLiteral("local ") + path;
    // Always reports 0.
    return 0;
}

void CPlaceholderView::AddDeviceNode(const QString& uid)
{
    m_requests << QStringLiteral("node ") + uid;
}

void CPlaceholderView::RemoveDeviceNode(const QString& uid)
{
    m_requests << QStringLiteral("drop node ") + uid;
}

void CPlaceholderView::OnDownloadState(int state)
{
    m_requests << QStringLiteral("download %1").arg(state);
}

void CPlaceholderView::SetCurrentDevice(const QString& uid)
{
    m_requests << QStringLiteral("device ") + uid;
}

void CPlaceholderView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(38, 41, 46));
    // Any other name gets only the fill.
    if (objectName() != QLatin1String("LiveView"))
        return;
    // The grid of the current split, so the live area reads as such.
    int columns = 1;
    // Columns is the smallest number whose square reaches the split. For a split of 6: columns 3,
    // rows (6+2)/3 = 2, giving two vertical lines and one horizontal. A split of 0 or 1 draws no
    // lines.
    while (columns * columns < m_split)
        ++columns;
    const int rows = (m_split + columns - 1) / columns;
    p.setPen(QColor(80, 86, 94));
    for (int c = 1; c < columns; ++c)
        p.drawLine(width() * c / columns, 0, width() * c / columns, height());
    for (int r = 1; r < rows; ++r)
        p.drawLine(0, height() * r / rows, width(), height() * r / rows);
}
