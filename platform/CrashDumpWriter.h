// A crash dump in place of the system's minidump writer: a handler for the fatal signals
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) that writes a text dump beside the executable (a
// title, the signal, the faulting address, a backtrace) with async-signal-safe calls only, then
// lets the crash go on as it would have.
//
// Each user describes its dump with one constant DumpSettings and uses CrashDumpFilter<its
// settings>: every instantiation has a handler function and state of its own, so that the
// application's dump and libLumora's dump in one process each see the other as a foreign handler
// and chain to it.
#pragma once

#include <csignal>
#include <cstddef>
#include <mutex>

namespace platform {

// How a filter takes the fatal signals.
enum class DumpTakeover {
    // Only signals without a handler; the first handler of the process stays in force. The
    // handler runs on the thread's own stack and gives the signal its default action afterwards.
    FreeSignalsOnly,
    // Every signal, again on every install (a handler installed since is replaced). The handler
    // runs on an alternate signal stack (the installing thread gets one) and hands the signal on
    // to the action it replaced.
    ReplaceAndChain,
};

struct DumpSettings {
    const char* fileName;  // beside the executable
    const char* title;     // the dump's first line
    int signalBase;        // 10 or 16: how the signal number is written
    bool threadLine;       // a "thread <tid>" line after the address
    DumpTakeover takeover;
};

inline constexpr size_t kDumpSignalCount = 5;
inline constexpr size_t kDumpPathMax = 4096;

using FatalSignalHandler = void (*)(int, siginfo_t*, void*);

// The state of one filter; the handler may not allocate, so all of it is fixed in size.
struct DumpState {
    char path[kDumpPathMax] = {};
    struct sigaction previous[kDumpSignalCount] = {};
    bool havePrevious[kDumpSignalCount] = {};
    std::mutex installMutex;
};

// Computes the dump's path and installs handler for the fatal signals as settings.takeover says.
// Returns the number of signals taken over.
int InstallDumpHandler(const DumpSettings& settings, DumpState& state, FatalSignalHandler handler);
// The body of handler: writes the dump, then lets the crash go on.
void HandleFatalSignal(const DumpSettings& settings, DumpState& state, FatalSignalHandler handler, int sig,
                       const siginfo_t* info);
// Gives the calling thread an alternate signal stack unless it has one; freed when the thread ends.
void EnsureAltSignalStack();

template <const DumpSettings& Settings>
class CrashDumpFilter {
public:
    static int Install() { return InstallDumpHandler(Settings, s_state, &onFatalSignal); }
    // The dump's full path ("" when the executable's folder is unknown).
    static const char* DumpPath() { return s_state.path; }

private:
    static void onFatalSignal(int sig, siginfo_t* info, void*)
    {
        HandleFatalSignal(Settings, s_state, &onFatalSignal, sig, info);
    }

    static inline DumpState s_state;
};

} // namespace platform
