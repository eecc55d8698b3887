#include "PlatformThread.h"

#include <chrono>
#include <pthread.h>
#include <thread>
#include <time.h>

namespace platform {

uint64_t monotonicMicros()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

uint32_t tickMillis()
{
    return static_cast<uint32_t>(monotonicMicros() / 1000u);
}

void sleepMillis(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

struct Thread::Impl {
    pthread_t handle{};
    // Held by start() until the Thread is published: a function that stops its own thread at once
    // must find it started, with its handle set.
    std::mutex publishing;
    std::function<void()> fn;
    std::string name;
};

namespace {
void* threadEntry(void* arg)
{
    // The thread's own reference to its state, handed over by start().
    const std::unique_ptr<std::shared_ptr<Thread::Impl>> owned(static_cast<std::shared_ptr<Thread::Impl>*>(arg));
    Thread::Impl* impl = owned->get();
    if (!impl->name.empty())
        pthread_setname_np(pthread_self(), impl->name.substr(0, 15).c_str());
    { std::lock_guard<std::mutex> published(impl->publishing); }
    impl->fn();
    return nullptr;
}
} // namespace

Thread::~Thread()
{
    join();
}

bool Thread::start(std::function<void()> fn, std::size_t stackSize, const std::string& name)
{
    if (m_started)
        return false;
    auto impl = std::make_shared<Impl>();
    impl->fn = std::move(fn);
    impl->name = name;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stackSize > 0) {
        // Keep to the system minimum; Windows callers ask for small stacks that Linux refuses.
        if (stackSize < 65536)
            stackSize = 65536;
        pthread_attr_setstacksize(&attr, stackSize);
    }
    auto threadReference = std::make_unique<std::shared_ptr<Impl>>(impl);
    std::unique_lock<std::mutex> publishing(impl->publishing);
    const int rc = pthread_create(&impl->handle, &attr, &threadEntry, threadReference.get());
    pthread_attr_destroy(&attr);
    if (rc != 0)
        return false;
    threadReference.release(); // now the thread's, freed when it ends
    m_impl = std::move(impl);
    m_started = true;
    return true;
}

void Thread::join()
{
    if (!m_started)
        return;
    if (pthread_equal(pthread_self(), m_impl->handle)) {
        // A thread cannot join itself; let it finish on its own.
        pthread_detach(m_impl->handle);
    } else {
        pthread_join(m_impl->handle, nullptr);
    }
    m_impl.reset();
    m_started = false;
}

bool Thread::isCurrent() const
{
    return m_started && pthread_equal(pthread_self(), m_impl->handle);
}

AdaptiveMutex::AdaptiveMutex()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&m_mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

AdaptiveMutex::~AdaptiveMutex()
{
    pthread_mutex_destroy(&m_mutex);
}

void AdaptiveMutex::lock()
{
    pthread_mutex_lock(&m_mutex);
}

bool AdaptiveMutex::try_lock()
{
    return pthread_mutex_trylock(&m_mutex) == 0;
}

void AdaptiveMutex::unlock()
{
    pthread_mutex_unlock(&m_mutex);
}

void EventState::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_signalled = false;
}

bool EventState::raise()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool wasSignalled = m_signalled;
    m_signalled = true;
    return !wasSignalled;
}

void AutoResetEvent::set()
{
    // A waiter already told of the signal finds it when it runs: telling it again would only
    // cost another wake-up call for every set() of a burst.
    if (raise())
        m_cv.notify_one();
}

namespace {
// Waits under lock until ready() holds, without a limit for a negative timeoutMs; false on time-out.
template <class Ready>
bool waitReady(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int timeoutMs, Ready ready)
{
    if (timeoutMs < 0) {
        cv.wait(lock, ready);
        return true;
    }
    return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
}
} // namespace

bool AutoResetEvent::wait(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!waitReady(m_cv, lock, timeoutMs, [this] { return m_signalled; }))
        return false;
    m_signalled = false;
    return true;
}

bool AutoResetEvent::waitMicros(uint64_t timeoutUs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_cv.wait_for(lock, std::chrono::microseconds(timeoutUs), [this] { return m_signalled; }))
        return false;
    m_signalled = false;
    return true;
}

void ManualResetEvent::set()
{
    if (raise())
        m_cv.notify_all();
}

bool ManualResetEvent::isSet()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_signalled;
}

bool ManualResetEvent::wait(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return waitReady(m_cv, lock, timeoutMs, [this] { return m_signalled; });
}

Semaphore::Semaphore(long initial, long maximum) : m_count(initial), m_maximum(maximum) {}

bool Semaphore::release(long count)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_count >= m_maximum)
            return false;
        m_count = (m_maximum - m_count < count) ? m_maximum : m_count + count;
    }
    m_cv.notify_all();
    return true;
}

bool Semaphore::wait(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!waitReady(m_cv, lock, timeoutMs, [this] { return m_count > 0; }))
        return false;
    --m_count;
    return true;
}

long Semaphore::count()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count;
}

} // namespace platform
