// The alarm pane at the bottom of the main frame: one row per alarm that a camera pushed, in
// arrival order, and the same row appended to "Alarm.db". The list keeps the newest kMaxRows
// rows (the table keeps them all). The list starts empty at every start; nothing reads the table
// back.
//
// Thread: GUI. The main frame has the rows stored off the GUI thread (AlarmInbox) and hands them
// here in batches (AddAlarmRows).
#pragma once

#include "DeviceDatabases.h"

#include <QWidget>
#include <vector>

class QTableWidget;

class CAlarmPaneView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kListId = 3333;
    // Rows the list keeps; older rows leave it from the top.
    static constexpr int kMaxRows = 500;

    explicit CAlarmPaneView(QWidget* parent = nullptr);

    // Appends the row to the list, then to "Alarm.db" in the data folder (creating the table
    // when the file is new). A database failure leaves the row in the list.
    void AddAlarm(const QString& uid, const QString& time, const QString& detail);
    // The list part alone.
    void AddAlarmRow(const QString& uid, const QString& time, const QString& detail);
    // Appends rows to the list in one go (the newest kMaxRows of them at most), then drops the
    // oldest rows beyond kMaxRows.
    void AddAlarmRows(const std::vector<AlarmRow>& rows);
    // Column titles from the current language.
    void RetranslateUi();

    QTableWidget* list() const { return m_list; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitColumns();

    QTableWidget* m_list;
};
