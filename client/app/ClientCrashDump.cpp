/*
 * Binds the client's dump settings, among them the file name and the FreeSignalsOnly takeover, to
 * one platform crash-dump filter type, and forwards installing and the dump path to it.
 */
#include "ClientCrashDump.h"

#include "CrashDumpWriter.h"

namespace ClientCrashDump {
namespace {

constexpr platform::DumpSettings kClientDump{"CrashDumpFile.dmp", "Lumora crash", 16, false,
                                             platform::DumpTakeover::FreeSignalsOnly};
using Filter = platform::CrashDumpFilter<kClientDump>;

}  // namespace

int InstallClientCrashDumpFilter()
{
    return Filter::Install();
}

const char* DumpPath()
{
    return Filter::DumpPath();
}

}  // namespace ClientCrashDump
