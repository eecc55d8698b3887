// The gate every application callback of the SDK passes: DeInitLib closes it and waits until the
// callbacks in progress have returned, InitLib and LoginDev open it again. One lock guards the
// open flag and the number of callbacks running; no callback runs under it.
#pragma once

#include <condition_variable>
#include <mutex>

class CallbackGate {
public:
    void open();
    // Closes the gate; callbacks already inside run on.
    void close();
    // Closes the gate and waits until no callback runs but the one the calling thread is inside
    // (DeInitLib called from a callback must not wait for itself).
    void closeAndWait();
    // True, and the callback counted, when the gate is open; every true is followed by leave().
    bool enter();
    void leave();

private:
    std::mutex m_mutex;
    std::condition_variable m_idle;
    bool m_open = true;   // under m_mutex
    int m_running = 0;    // under m_mutex
};
