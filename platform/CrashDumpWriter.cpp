/*
 * Installs a handler for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT that writes a crash dump next
 * to the executable, then lets the crash continue. InstallDumpHandler computes the dump path into
 * state.path ahead of time. HandleFatalSignal writes the dump using only write-based helpers,
 * restores either the saved previous action or the default one, and raises the signal again.
 * FreeSignalsOnly claims only signals that have no handler; any other mode replaces every handler,
 * and ReplaceAndChain also passes the crash on to the saved action.
 */
#include "CrashDumpWriter.h"

#include <algorithm>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kSignals[kDumpSignalCount] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Computed before any crash: the handler may not allocate.
void computeDumpPath(const char* fileName, char (&path)[kDumpPathMax])
{
    // The path is the executable's folder plus fileName; an empty path means no dump is written.
    char exe[kDumpPathMax] = {};
    // readlink does not add a terminator; one byte is kept back so one can be added.
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    path[0] = '\0';
    if (n <= 0)
        return;
    exe[n] = '\0';
    char* slash = std::strrchr(exe, '/');
    if (slash == nullptr)
        return; // no folder: no dump
    slash[1] = '\0';
    // The added 1 is for the terminating null.
    if (std::strlen(exe) + std::strlen(fileName) + 1 >= kDumpPathMax)
        return;
    std::strcpy(path, exe);
    std::strcat(path, fileName);
}

// Keeps writing after partial writes and gives up on an error.
void writeText(int fd, const char* text)
{
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(fd, text, left);
        if (n <= 0)
            return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

// Digits are produced in reverse and emitted in order, with lowercase hex and a 0x prefix only for
// base 16; for example, 255 in base 16 becomes "0xff". At most 31 digits are written, and 34 bytes
// hold the prefix, the digits and the terminator.
void writeNumber(int fd, unsigned long long value, int base)
{
    char digits[32];
    int i = 0;
    do {
        const unsigned d = static_cast<unsigned>(value % static_cast<unsigned>(base));
        digits[i++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        value /= static_cast<unsigned>(base);
    } while (value != 0 && i < 31);
    char out[34];
    int o = 0;
    if (base == 16) {
        out[o++] = '0';
        out[o++] = 'x';
    }
    while (i > 0)
        out[o++] = digits[--i];
    out[o] = '\0';
    writeText(fd, out);
}

int indexOf(int sig)
{
    for (size_t i = 0; i < kDumpSignalCount; ++i)
        if (kSignals[i] == sig)
            return static_cast<int>(i);
    return -1;
}

bool isHandler(const struct sigaction& action, FatalSignalHandler handler)
{
    return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == handler;
}

// O_TRUNC means each crash replaces the previous dump.
void writeDump(const DumpSettings& settings, const char* path, int sig, const siginfo_t* info)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    writeText(fd, settings.title);
    writeText(fd, "\nsignal ");
    writeNumber(fd, static_cast<unsigned>(sig), settings.signalBase);
    writeText(fd, "\naddress ");
    writeNumber(fd, reinterpret_cast<unsigned long long>(info != nullptr ? info->si_addr : nullptr), 16);
    if (settings.threadLine) {
        writeText(fd, "\nthread ");
        writeNumber(fd, static_cast<unsigned long long>(::gettid()), 10);
    }
    writeText(fd, "\nbacktrace\n");
    void* frames[64];
    // At most 64 frames; backtrace_symbols_fd writes the symbols straight to fd without
    // allocating.
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, fd);
    ::close(fd);
}

// One thread's alternate signal stack: set up by EnsureAltSignalStack, taken down at the thread's end.
struct AltStack {
    std::unique_ptr<char[]> memory;
    size_t size = 0;

    // Turns off the thread's alternate stack before its memory is freed at thread exit.
    ~AltStack()
    {
        if (!memory)
            return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
    }
};

thread_local AltStack t_altStack;

// Signals that already have a handler are left alone. No alternate stack or reset flag is used,
// and no previous action is saved, so HandleFatalSignal falls back to the default action.
int takeFreeSignals(FatalSignalHandler handler)
{
    int installed = 0;
    for (int sig : kSignals) {
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) != 0)
            continue;
        // Reads whichever handler field the flags say is in use.
        const bool hasHandler = (current.sa_flags & SA_SIGINFO) != 0
                                    ? current.sa_sigaction != nullptr
                                    : (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
        if (hasHandler)
            continue;
        struct sigaction action {};
        action.sa_sigaction = handler;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        if (::sigaction(sig, &action, nullptr) == 0)
            ++installed;
    }
    return installed;
}

// SA_RESETHAND restores the default action on entry, so a second fault inside the handler ends the
// process. SA_ONSTACK uses the alternate stack, which is set up here only for the calling thread.
int replaceAll(DumpState& state, FatalSignalHandler handler)
{
    struct sigaction action {};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    EnsureAltSignalStack();
    int installed = 0;
    for (size_t i = 0; i < kDumpSignalCount; ++i) {
        struct sigaction previous {};
        if (::sigaction(kSignals[i], &action, &previous) != 0)
            continue;
        ++installed;
        // An action that is already this handler is not saved, so a repeated install never chains
        // to itself.
        if (!isHandler(previous, handler)) {
            state.previous[i] = previous;
            state.havePrevious[i] = true;
        }
    }
    return installed;
}

} // namespace

int InstallDumpHandler(const DumpSettings& settings, DumpState& state, FatalSignalHandler handler)
{
    // Serialises installs so state.path and the saved actions are not written concurrently.
    std::lock_guard<std::mutex> lock(state.installMutex);
    computeDumpPath(settings.fileName, state.path);
    // backtrace() loads its unwinder on first use; do that now, not inside the handler.
    void* warm[1];
    ::backtrace(warm, 1);
    if (settings.takeover == DumpTakeover::FreeSignalsOnly)
        return takeFreeSignals(handler);
    return replaceAll(state, handler);
}

void HandleFatalSignal(const DumpSettings& settings, DumpState& state, FatalSignalHandler handler, int sig,
                       const siginfo_t* info)
{
    // Skipped when no path could be computed.
    if (state.path[0] != '\0')
        writeDump(settings, state.path, sig, info);
    // Let the crash go on: the replaced action (usually the default one) with the same signal.
    const int i = indexOf(sig);
    // Chains to the saved action unless it ignores the signal or is this handler; otherwise the
    // default action is used. Because the signal stays blocked while the handler runs, the raise
    // takes effect after the handler returns.
    if (settings.takeover == DumpTakeover::ReplaceAndChain && i >= 0 && state.havePrevious[i] &&
        state.previous[i].sa_handler != SIG_IGN && !isHandler(state.previous[i], handler)) {
        ::sigaction(sig, &state.previous[i], nullptr);
    } else {
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        ::sigaction(sig, &fallback, nullptr);
    }
    ::raise(sig);
}

void EnsureAltSignalStack()
{
    stack_t current{};
    // An alternate stack that is already enabled is kept.
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
        return; // the thread has one (ours, or the application's or a sanitizer's)
    // The handler's own frames, backtrace() and its unwinder fit well inside this.
    const size_t size = std::max<size_t>(64 * 1024, static_cast<size_t>(SIGSTKSZ));
    auto memory = std::make_unique<char[]>(size);
    stack_t stack{};
    stack.ss_sp = memory.get();
    stack.ss_size = size;
    if (::sigaltstack(&stack, nullptr) != 0)
        return;
    // Kept in the thread-local object so the memory lasts as long as the thread.
    t_altStack.memory = std::move(memory);
    t_altStack.size = size;
}

} // namespace platform
