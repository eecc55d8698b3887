// Small helpers over QTreeWidget items, shared by the device trees. GUI thread.
#pragma once

#include <QString>
#include <QTreeWidgetItem>

// The first child of parent whose first column reads text; null when there is none (or no parent).
inline QTreeWidgetItem* ChildWithText(const QTreeWidgetItem* parent, const QString& text)
{
    if (!parent)
        return nullptr;
    for (int i = 0; i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == text)
            return parent->child(i);
    return nullptr;
}
