#include "LumoraSdk.h"

#include "StringConvert.h"
#include "libLumora.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace {

enum class State { Stopped, Starting, Started };

std::mutex g_mutex;
std::condition_variable g_workerEnded;
State g_state = State::Stopped;  // under g_mutex
bool g_stopAsked = false;        // under g_mutex: a Stop came while the library started
bool g_workerRunning = false;    // under g_mutex
QString g_server;                // under g_mutex

// The start's worker, joined by Stop. Never destroyed: a process that ends without Stop does not
// end on a joinable thread's destructor.
std::thread& starter()
{
    static auto* thread = new std::thread();
    return *thread;
}

// How long Stop waits for a start under way before it ends the start's lookups once more: one
// that began after the last DeInitLibLumora is not reached by it.
constexpr auto kStopRetry = std::chrono::milliseconds(200);

}  // namespace

namespace LumoraSdk {

void Start(const QString& serverString, std::function<void()> started)
{
    {
        std::lock_guard lock(g_mutex);
        if (g_state == State::Starting) {
            return;  // the start under way answers its own caller
        }
        if (g_state == State::Stopped) {
            g_state = State::Starting;
            g_stopAsked = false;
            g_workerRunning = true;
            g_server = serverString;
            const std::string narrow = WideToMultiByte(serverString);
            starter() = std::thread([narrow, started = std::move(started)] {
                pthread_setname_np(pthread_self(), "LibraryStart");
                bool go = false;
                {
                    std::lock_guard workerLock(g_mutex);
                    go = !g_stopAsked;
                }
                if (go) {
                    InitLibLumora(narrow.c_str(), 0);
                }
                bool startedNow = false;
                {
                    std::lock_guard workerLock(g_mutex);
                    if (go && !g_stopAsked) {
                        g_state = State::Started;
                        startedNow = true;
                    }
                    g_workerRunning = false;
                }
                g_workerEnded.notify_all();
                if (startedNow && started) {
                    started();
                }
            });
            return;
        }
    }
    if (started) {
        started();
    }
}

void Stop()
{
    std::thread worker;
    bool starting = false;
    {
        std::lock_guard lock(g_mutex);
        if (g_state == State::Stopped) {
            return;
        }
        g_stopAsked = true;
        starting = g_workerRunning;
        worker = std::move(starter());
    }
    // Ends a start still under way as well: its name lookups are given up and it goes no further.
    for (;;) {
        DeInitLibLumora();
        std::unique_lock lock(g_mutex);
        if (g_workerEnded.wait_for(lock, kStopRetry, [] { return !g_workerRunning; })) {
            break;
        }
    }
    if (worker.joinable()) {
        worker.join();
    }
    // A start that got past its lookups after the last call above is stopped now.
    if (starting) {
        DeInitLibLumora();
    }
    std::lock_guard lock(g_mutex);
    g_state = State::Stopped;
}

bool Started()
{
    std::lock_guard lock(g_mutex);
    return g_state == State::Started;
}

QString ServerString()
{
    std::lock_guard lock(g_mutex);
    return g_server;
}

}  // namespace LumoraSdk
