/*
 * Implements the session list's operations, each taking m_lock for a single read or change of
 * m_sessions. Every FindBy lookup goes through Find, so its match runs under the lock and the
 * first session in creation order that fits wins. Snapshot and Count only give point-in-time views
 * that can be out of date once the lock is released.
 */
#include "SessionList.h"

#include <algorithm>

std::vector<std::shared_ptr<P2PConnection>> SessionList::Snapshot() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_sessions;
}

std::size_t SessionList::Count() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_sessions.size();
}

std::shared_ptr<P2PConnection> SessionList::FindByHandle(int handle) const
{
    return Find([handle](const P2PConnection& session) { return session.handle() == handle; });
}

std::shared_ptr<P2PConnection> SessionList::FindById(const std::string& deviceId) const
{
    if (deviceId.empty())
        return nullptr;
    return Find([&](const P2PConnection& session) { return session.deviceId() == deviceId; });
}

std::shared_ptr<P2PConnection> SessionList::FindByGuid(const P2PNet::P2PNetGUID& guid) const
{
    if (guid == P2PNet::UNASSIGNED_P2PNET_GUID)
        return nullptr;
    return Find([&](const P2PConnection& session) { return session.remoteGuid() == guid; });
}

bool SessionList::AppendUnless(const std::shared_ptr<P2PConnection>& session, const std::atomic<bool>& closing)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (closing.load())
        return false;
    m_sessions.push_back(session);
    return true;
}

void SessionList::Remove(const std::shared_ptr<P2PConnection>& session)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Erases every entry equal to this pointer, not only the first; a session that is not in the
    // list leaves it unchanged.
    m_sessions.erase(std::remove(m_sessions.begin(), m_sessions.end(), session), m_sessions.end());
}

void SessionList::TakeAll(std::vector<std::shared_ptr<P2PConnection>>& sessions)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Swaps rather than copies: whatever sessions held before becomes the new list, so the list
    // ends empty only when sessions was passed in empty.
    sessions.swap(m_sessions);
}
