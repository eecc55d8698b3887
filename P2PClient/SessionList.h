// The session client's sessions, in the order they were made, and the handles they get.
//
// Threads: the operations (Connect, Listen, Read, ...) and the dispatcher (receive thread) find
// sessions and add them; the housekeeping thread removes ended ones (inside the ApiGate's removal,
// so that no call still holds them); Shutdown takes them all.
//
// Lock: m_lock is held only while the list is changed, searched or walked; nothing else is locked
// and no session is called under it, except the match a search is given. It is a leaf, below the
// ApiGate's section (the housekeeping thread removes under that).
#pragma once

#include "P2PConnection.h"
#include "SystemAddress.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class SessionList {
public:
    // The next handle: 0, 1, 2, ... for the client's lifetime.
    int32_t NextHandle() { return m_nextHandle.fetch_add(1); }

    // A copy of the list, to walk without the lock.
    std::vector<std::shared_ptr<P2PConnection>> Snapshot() const;
    std::size_t Count() const;
    // The first session that match(const P2PConnection&) accepts; null when none.
    template <class Match>
    std::shared_ptr<P2PConnection> Find(Match match) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& session : m_sessions)
            if (match(*session))
                return session;
        return nullptr;
    }
    std::shared_ptr<P2PConnection> FindByHandle(int handle) const;
    // Null for an empty id.
    std::shared_ptr<P2PConnection> FindById(const std::string& deviceId) const;
    // Null for the unassigned GUID.
    std::shared_ptr<P2PConnection> FindByGuid(const P2PNet::P2PNetGUID& guid) const;

    // Appends session, unless closing is set (read under the lock: a Shutdown that raised it
    // before it takes the list finds every session that was let in).
    bool AppendUnless(const std::shared_ptr<P2PConnection>& session, const std::atomic<bool>& closing);
    void Remove(const std::shared_ptr<P2PConnection>& session);
    // Empties the list into sessions.
    void TakeAll(std::vector<std::shared_ptr<P2PConnection>>& sessions);

private:
    mutable std::mutex m_lock;
    std::vector<std::shared_ptr<P2PConnection>> m_sessions;
    std::atomic<int32_t> m_nextHandle{0};
};
