#include "SendTapHolder.h"

void SendTapHolder::Set(Function tap)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_set.store(static_cast<bool>(tap));
    m_tap = std::move(tap);
}

void SendTapHolder::Report(const OutgoingMessage& message)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_tap)
        m_tap(message);
}
