/*
 * Finds a page's row of kDevicePages by dialog id, scanning in table order, to give its title or
 * build a new page. The static_assert refuses a table where two rows share an id, so the first
 * match is the only one.
 */
#include "DevicePages.h"

#include "LangText.h"

namespace {

// The menu's commands and the tree's page windows are keyed by the dialog id.
constexpr bool idsAreUnique()
{
    for (const DevicePageRow& a : kDevicePages)
        for (const DevicePageRow& b : kDevicePages)
            if (&a != &b && a.id == b.id)
                return false;
    return true;
}
static_assert(idsAreUnique(), "two rows of kDevicePages share a dialog id");

const DevicePageRow* rowOf(int dialogId)
{
    for (const DevicePageRow& row : kDevicePages)
        if (row.id == dialogId)
            return &row;
    return nullptr;
}

} // namespace

QString DevicePageTitle(int dialogId)
{
    const DevicePageRow* row = rowOf(dialogId);
    // Unknown ids and rows without a tab caption both give an empty title.
    return row != nullptr && row->tabKey != nullptr ? LangText("DevAllPro", row->tabKey) : QString();
}

DevicePage* CreateDevicePage(int dialogId, QWidget* parent)
{
    const DevicePageRow* row = rowOf(dialogId);
    return row != nullptr ? row->create(parent) : nullptr;
}
