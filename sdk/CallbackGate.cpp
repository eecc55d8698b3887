#include "CallbackGate.h"

namespace {

// Callbacks the calling thread is inside, so that closeAndWait called from one does not wait
// for itself.
thread_local int t_inCallback = 0;

} // namespace

void CallbackGate::open()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
}

void CallbackGate::close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = false;
}

void CallbackGate::closeAndWait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_open = false;
    m_idle.wait(lock, [this] { return m_running <= t_inCallback; });
}

bool CallbackGate::enter()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_open)
        return false;
    ++m_running;
    ++t_inCallback;
    return true;
}

void CallbackGate::leave()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_running;
    --t_inCallback;
    m_idle.notify_all();
}
