/*
 * Turns termination signals into the requested signal through a process-wide self-pipe. The
 * handler writes the signal number to the pipe. A QSocketNotifier on the read end calls drain,
 * which emits once and puts the previous handlers back.
 */
#include "TerminationWatch.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

Q_LOGGING_CATEGORY(lcTermination, "lumora.termination")

// The self-pipe: made once per process and kept, since a signal may still arrive while a watch
// is being replaced.
int g_pipe[2] = {-1, -1};
std::once_flag g_pipeOnce;

// Async-signal-safe: one write to a non-blocking pipe (a full pipe already holds a request).
extern "C" void onTerminationSignal(int signalNumber)
{
    // Kept and restored because write may change errno under the interrupted code.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    // A failed write drops the byte silently.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &number, 1);
    errno = saved;
}

}  // namespace

TerminationWatch::TerminationWatch(QObject* parent) : QObject(parent)
{
    // A failed pipe2 leaves both ends at -1 for every later watch too.
    std::call_once(g_pipeOnce, [] {
        if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            g_pipe[0] = g_pipe[1] = -1;
        }
    });
    // No handlers are installed here, so installed() stays false.
    if (g_pipe[0] < 0) {
        qCWarning(lcTermination) << "no pipe for termination requests; they end the program at once";
        return;
    }
    m_notifier = new QSocketNotifier(static_cast<qintptr>(g_pipe[0]), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationWatch::drain);
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls that the signal interrupts.
    action.sa_flags = SA_RESTART;
    // m_previous[i] keeps the old handler of kSignals[i], by the same index.
    for (size_t i = 0; i < kSignals.size(); ++i) {
        ::sigaction(kSignals[i], &action, &m_previous[i]);
    }
    m_installed = true;
}

TerminationWatch::~TerminationWatch()
{
    restore();
}

void TerminationWatch::restore()
{
    // Runs at most once, although both drain and the destructor call it.
    if (!m_installed) {
        return;
    }
    m_installed = false;
    for (size_t i = 0; i < kSignals.size(); ++i) {
        ::sigaction(kSignals[i], &m_previous[i], nullptr);
    }
}

void TerminationWatch::drain()
{
    unsigned char numbers[32];
    int last = 0;
    ssize_t n = 0;
    // Reads until the non-blocking pipe is empty. Several queued signals collapse into one request
    // carrying the newest number.
    while ((n = ::read(g_pipe[0], numbers, sizeof numbers)) > 0) {
        last = numbers[n - 1];
    }
    // A zero means nothing was read. After the first request, later ones emit nothing.
    if (last == 0 || !m_installed) {
        return;
    }
    qCInfo(lcTermination) << "termination requested by signal" << last;
    // Restored before emitting, so a second signal reaches the previous handlers.
    restore();
    emit requested(last);
}
