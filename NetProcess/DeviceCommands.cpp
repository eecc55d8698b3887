/*
 * Looks up rows by scanning kRows in order. Because codes repeat across rows, each lookup returns
 * the first match.
 */
#include "DeviceCommands.h"

namespace devicecommands {

std::span<const DeviceCommandRow> rows()
{
    return kRows;
}

const DeviceCommandRow* byCommand(uint16_t command)
{
    for (const DeviceCommandRow& r : kRows)
        if (r.command == command)
            return &r;
    return nullptr;
}

const DeviceCommandRow* byReply(uint16_t reply)
{
    for (const DeviceCommandRow& r : kRows)
        if (r.reply == reply)
            return &r;
    return nullptr;
}

uint32_t timeoutFor(uint16_t reply)
{
    const DeviceCommandRow* r = byReply(reply);
    // Example: reply 1081 gives SendUpdate's 0 (no time-out), and a code with no row gives 6000.
    return r != nullptr ? r->timeoutMs : kDefaultTimeoutMs;
}

} // namespace devicecommands
