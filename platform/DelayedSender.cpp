#include "DelayedSender.h"

#include "PlatformThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <random>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

struct HeldDatagram {
    int fd = -1; // a duplicate of the socket's descriptor, closed once sent
    sockaddr_storage address{};
    socklen_t addressLength = 0;
    std::vector<char> bytes;
};

// The process's held datagrams and the thread that sends them when due.
class DelayedSender {
public:
    DelayedSender()
    {
        const char* delay = std::getenv("LUMORA_NET_DELAY_MS");
        const char* loss = std::getenv("LUMORA_NET_LOSS_PERCENT");
        m_setting.delayMs = delay != nullptr ? std::atoi(delay) : 0;
        m_setting.lossPercent = loss != nullptr ? std::atof(loss) : 0;
        m_on.store(m_setting.on(), std::memory_order_relaxed);
    }

    ~DelayedSender()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
        for (auto& [due, held] : m_held)
            ::close(held.fd);
    }

    void set(const NetworkDelay& delay)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_setting = delay;
        m_on.store(delay.on(), std::memory_order_relaxed);
    }

    NetworkDelay setting()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_setting;
    }

    bool on() const { return m_on.load(std::memory_order_relaxed); }

    void hold(int fd, const void* address, unsigned addressLength, const void* data, std::size_t length)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_setting.lossPercent > 0 && m_chance(m_random) * 100.0 < m_setting.lossPercent)
            return;
        HeldDatagram held;
        held.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (held.fd < 0 || addressLength > sizeof held.address)
            return;
        std::memcpy(&held.address, address, addressLength);
        held.addressLength = addressLength;
        held.bytes.assign(static_cast<const char*>(data), static_cast<const char*>(data) + length);
        // Equal times keep their order in the multimap: datagrams leave in the order they were sent.
        m_held.emplace(Clock::now() + std::chrono::milliseconds(m_setting.delayMs), std::move(held));
        if (!m_thread.running())
            m_thread.start([this] { run(); }, 0, "net-delay");
        m_wake.notify_one();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stopping) {
            if (m_held.empty()) {
                m_wake.wait(lock);
                continue;
            }
            const auto first = m_held.begin();
            if (first->first > Clock::now()) {
                m_wake.wait_until(lock, first->first);
                continue;
            }
            HeldDatagram held = std::move(first->second);
            m_held.erase(first);
            lock.unlock();
            ::sendto(held.fd, held.bytes.data(), held.bytes.size(), MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&held.address), held.addressLength);
            ::close(held.fd);
            lock.lock();
        }
    }

    std::atomic<bool> m_on{false};
    // Guarded by m_mutex; the sender thread takes datagrams out.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    NetworkDelay m_setting;
    std::multimap<Clock::time_point, HeldDatagram> m_held;
    // Seeded apart in each process and run: with one fixed seed every process would drop the
    // same datagrams of its sequence, and each fresh process of a benchmark the same ones again.
    std::minstd_rand m_random{std::random_device{}()};
    std::uniform_real_distribution<double> m_chance{0.0, 1.0};
    bool m_stopping = false;
    Thread m_thread;
};

DelayedSender& sender()
{
    static DelayedSender instance;
    return instance;
}

} // namespace

void setNetworkDelay(const NetworkDelay& delay)
{
    sender().set(delay);
}

NetworkDelay networkDelay()
{
    return sender().setting();
}

namespace detail {

bool networkDelayOn()
{
    return sender().on();
}

void holdDatagram(int fd, const void* address, unsigned addressLength, const void* data, std::size_t length)
{
    sender().hold(fd, address, addressLength, data, length);
}

} // namespace detail

} // namespace platform
