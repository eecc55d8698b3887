#include "AlarmPaneView.h"

#include "DeviceDatabases.h"
#include "FrameText.h"

#include <QHeaderView>
#include <QEvent>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

const QColor kAlarmRowBackground(255, 225, 255);
constexpr int kMinColumnWidth = 8;

} // namespace

CAlarmPaneView::CAlarmPaneView(QWidget* parent) : QWidget(parent), m_list(new QTableWidget(0, 3, this))
{
    setObjectName(QStringLiteral("AlarmPane"));
    m_list->setObjectName(QStringLiteral("AlarmList"));
    m_list->setProperty("controlId", kListId);
    m_list->setShowGrid(true);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->verticalHeader()->hide();
    m_list->setWordWrap(false);
    m_list->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    // The stretched last column never gets narrower than it was when the stretch began, nor than
    // the header's minimum: both are made small, or a narrow pane would push it past the edge.
    m_list->horizontalHeader()->setMinimumSectionSize(kMinColumnWidth);
    m_list->setColumnWidth(2, kMinColumnWidth);
    m_list->horizontalHeader()->setStretchLastSection(true);
    // The viewport narrows when the vertical scroll bar appears, without the pane changing size.
    m_list->viewport()->installEventFilter(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);
    RetranslateUi();
}

void CAlarmPaneView::RetranslateUi()
{
    m_list->setHorizontalHeaderLabels({LangText("AlarmPannel", "UID"), LangText("AlarmPannel", "AlarmTime"),
                                       LangText("AlarmPannel", "AlarmType")});
}

void CAlarmPaneView::AddAlarm(const QString& uid, const QString& time, const QString& detail)
{
    AddAlarmRow(uid, time, detail);
    AlarmTable::append(DataDir(), {uid, time, detail});
}

void CAlarmPaneView::AddAlarmRow(const QString& uid, const QString& time, const QString& detail)
{
    AddAlarmRows({AlarmRow{uid, time, detail}});
}

void CAlarmPaneView::AddAlarmRows(const std::vector<AlarmRow>& rows)
{
    if (rows.empty())
        return;
    const std::size_t first = rows.size() > static_cast<std::size_t>(kMaxRows) ? rows.size() - kMaxRows : 0;
    const int added = static_cast<int>(rows.size() - first);
    m_list->setUpdatesEnabled(false);
    // Room first, so that the list never holds more than kMaxRows rows.
    const int excess = m_list->rowCount() + added - kMaxRows;
    if (excess > 0)
        m_list->model()->removeRows(0, excess);
    for (std::size_t i = first; i < rows.size(); ++i) {
        const int row = m_list->rowCount();
        m_list->insertRow(row);
        const QString cells[3] = {rows[i].uid, rows[i].time, rows[i].detail};
        for (int column = 0; column < 3; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            item->setTextAlignment(Qt::AlignCenter);
            item->setForeground(Qt::black);
            item->setBackground(kAlarmRowBackground);
            m_list->setItem(row, column, item);
        }
    }
    m_list->setUpdatesEnabled(true);
    // The newest alarm is the one the user looks for; the scroll range takes the new rows in
    // only once the list has laid them out, so the scroll comes after that.
    m_list->scrollToBottom();
    QMetaObject::invokeMethod(m_list, &QAbstractItemView::scrollToBottom, Qt::QueuedConnection);
}

bool CAlarmPaneView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list->viewport() && event->type() == QEvent::Resize)
        fitColumns();
    return QWidget::eventFilter(watched, event);
}

void CAlarmPaneView::fitColumns()
{
    // The columns share what the list shows beside its vertical scroll bar by the weights 8, 10
    // and 10; the last one stretches to the edge, so it is never cut or covered by the bar.
    const int width = m_list->viewport()->width();
    const int weights[2] = {8, 10};
    for (int column = 0; column < 2; ++column)
        m_list->setColumnWidth(column, width * weights[column] / 28);
}
