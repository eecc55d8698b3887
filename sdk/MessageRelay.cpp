/*
 * Holds the application's message callback under a leaf lock and raises messages through a copy of
 * it, so the callback runs with the lock released and only while the callback gate admits it.
 */
#include "MessageRelay.h"

#include "CallbackGate.h"
#include "NetLog.h"

#include <vector>

void MessageRelay::set(DeviceMessageCallback callback)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_callback = std::move(callback);
}

DeviceMessageCallback MessageRelay::callback()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_callback;
}

bool MessageRelay::isSet()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<bool>(m_callback);
}

void MessageRelay::raise(int message, const std::string& uid, const std::string* text, int value, int reserved,
                         const std::string* extra)
{
    // The copy lets set() replace the callback mid-call; leave() pairs only with a successful
    // enter().
    DeviceMessageCallback cb = callback();
    if (!cb || !m_gate.enter())
        return;
    // The application gets its own terminated copies, valid during the call.
    auto terminated = [](const std::string* from) {
        std::vector<char> copy;
        if (from != nullptr) {
            copy.assign(from->begin(), from->end());
            // An empty string still yields one byte, so the application sees "" rather than null.
            copy.push_back('\0');
        }
        return copy;
    };
    std::vector<char> textCopy = terminated(text);
    std::vector<char> extraCopy = terminated(extra);
    try {
        cb(message, uid, text != nullptr ? textCopy.data() : nullptr, extra != nullptr ? extraCopy.data() : nullptr, value,
           reserved);
    } catch (...) {
        // Catching here ensures leave() below still runs.
        NETLOG("message callback " << message << " for " << uid << " threw");
    }
    m_gate.leave();
}
