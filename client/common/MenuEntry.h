// An entry of a context menu: its command id, which the action carries as its data, and the
// language key of its text. GUI thread.
#pragma once

#include "LangText.h"

#include <QAction>
#include <QMenu>

struct MenuEntry {
    int id;
    const char* key;
};

// Adds the entry to the menu with its text from the language section.
inline QAction* AddMenuEntry(QMenu* menu, const char* section, const MenuEntry& entry)
{
    QAction* action = menu->addAction(LangText(section, entry.key));
    action->setData(entry.id);
    return action;
}
