// This side's own addresses as others see it: the local one (as a server or an own broadcast
// shows it) and the WAN one (as a new remote sees it). Orlix_Check reports both.
//
// Threads: the dispatcher (receive thread) writes them; the operations (Check, a session's hello)
// read them.
//
// Lock: m_lock guards both. Nothing else is locked under it, except in SetLocalIfUnset, whose
// make may ask the peer (the peer's locks come after this one).
#pragma once

#include "SystemAddress.h"

#include <mutex>

class OwnAddresses {
public:
    P2PNet::SystemAddress Local() const;
    void Both(P2PNet::SystemAddress& local, P2PNet::SystemAddress& wan) const;
    void SetLocal(const P2PNet::SystemAddress& address);
    // Sets the local address to address; true when that changed it.
    bool ChangeLocal(const P2PNet::SystemAddress& address);
    // Sets the local address to make() while none is known.
    template <class Make>
    void SetLocalIfUnset(Make make)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_local.IsUnassigned())
            m_local = make();
    }
    void SetWan(const P2PNet::SystemAddress& address);

private:
    mutable std::mutex m_lock;
    P2PNet::SystemAddress m_local = P2PNet::UNASSIGNED_SYSTEM_ADDRESS;
    P2PNet::SystemAddress m_wan = P2PNet::UNASSIGNED_SYSTEM_ADDRESS;
};
