/*
 * Sets up the SDK's crash dump: one constant set of settings picks the platform CrashDumpFilter
 * type, and each function here forwards to that filter or to the platform.
 */
#include "CrashDump.h"

#include "CrashDumpWriter.h"

namespace crashdump {

namespace {

constexpr platform::DumpSettings kSdkDump{"libLumoraCarsh.dmp", "libLumora crash", 10, true,
                                          platform::DumpTakeover::ReplaceAndChain};
using Filter = platform::CrashDumpFilter<kSdkDump>;

} // namespace

void EnsureAltStack()
{
    platform::EnsureAltSignalStack();
}

void InstallCrashDumpFilter()
{
    Filter::Install();
}

const char* DumpPath()
{
    return Filter::DumpPath();
}

} // namespace crashdump
