/*
 * Presents QTableWidget as a report-style list with fixed row selection and no row header. Each
 * column keeps its alignment in its header item's Qt::UserRole data. Writers (SetItemText,
 * SetCheckbox, SetEdit) go through cell(), which creates a missing item on demand with that
 * alignment. Readers use item() directly and return empty text or 0 for a cell never written, so
 * reading never adds items.
 */
#include "CXListCtrl.h"

#include <QHeaderView>

CXListCtrl::CXListCtrl(QWidget* parent) : QTableWidget(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    verticalHeader()->setVisible(false);
    horizontalHeader()->setStretchLastSection(true);
    setShowGrid(true);
}

int CXListCtrl::InsertColumn(int column, const QString& title, Qt::Alignment alignment, int width)
{
    // Out-of-range indices are clamped, so a column of 7 with 3 columns appends at index 3;
    // callers should use the returned index.
    column = qBound(0, column, columnCount());
    insertColumn(column);
    auto* header = new QTableWidgetItem(title);
    header->setTextAlignment(alignment);
    // cell() gives cells created later the column's alignment from this stored value.
    header->setData(Qt::UserRole, static_cast<int>(alignment));
    setHorizontalHeaderItem(column, header);
    if (width >= 0) {
        setColumnWidth(column, width);
    }
    return column;
}

QTableWidgetItem* CXListCtrl::cell(int row, int column)
{
    // Outside the table no item is made, so every writer silently does nothing.
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) {
        return nullptr;
    }
    QTableWidgetItem* item = this->item(row, column);
    if (item == nullptr) {
        item = new QTableWidgetItem;
        // New cells are read-only; SetEdit and SetCheckbox add their flags to these.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        if (const QTableWidgetItem* header = horizontalHeaderItem(column)) {
            // Vertical centring is added to whatever horizontal alignment the column was given.
            item->setTextAlignment(Qt::Alignment(header->data(Qt::UserRole).toInt()) | Qt::AlignVCenter);
        }
        setItem(row, column, item);
    }
    return item;
}

int CXListCtrl::InsertItem(int row, const QString& text)
{
    // Clamped like InsertColumn: a negative row inserts at the top, one past the end appends.
    row = qBound(0, row, rowCount());
    insertRow(row);
    SetItemText(row, 0, text);
    return row;
}

void CXListCtrl::SetItemText(int row, int column, const QString& text, const QColor& textColor, const QColor& background)
{
    QTableWidgetItem* item = cell(row, column);
    if (item == nullptr) {
        return;
    }
    item->setText(text);
    if (textColor.isValid()) {
        item->setForeground(textColor);
    }
    if (background.isValid()) {
        item->setBackground(background);
    }
}

QString CXListCtrl::GetItemText(int row, int column) const
{
    const QTableWidgetItem* item = this->item(row, column);
    return item != nullptr ? item->text() : QString();
}

void CXListCtrl::SetCheckbox(int row, int column, int state)
{
    QTableWidgetItem* item = cell(row, column);
    if (item == nullptr) {
        return;
    }
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(state == 1 ? Qt::Checked : Qt::Unchecked);
}

int CXListCtrl::GetItemCheckedState(int row, int column) const
{
    const QTableWidgetItem* item = this->item(row, column);
    // A check state is reported only when SetCheckbox made the cell checkable.
    if (item == nullptr || !(item->flags() & Qt::ItemIsUserCheckable)) {
        return 0;
    }
    return item->checkState() == Qt::Checked ? 1 : 0;
}

void CXListCtrl::SetEdit(int row, int column)
{
    if (QTableWidgetItem* item = cell(row, column)) {
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
}

void CXListCtrl::DeleteItem(int row)
{
    if (row >= 0 && row < rowCount()) {
        removeRow(row);
    }
}

void CXListCtrl::DeleteAllItems()
{
    // Only the rows go; the columns and their header items stay.
    setRowCount(0);
}
