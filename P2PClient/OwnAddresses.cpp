/*
 * Each accessor copies values in or out under one mutex. Both reads local and WAN in a single
 * locked step, so the pair comes from one moment. ChangeLocal writes only when the new address
 * differs and reports whether it wrote. SetLocal and SetWan overwrite without comparing.
 */
#include "OwnAddresses.h"

P2PNet::SystemAddress OwnAddresses::Local() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_local;
}

void OwnAddresses::Both(P2PNet::SystemAddress& local, P2PNet::SystemAddress& wan) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    local = m_local;
    wan = m_wan;
}

void OwnAddresses::SetLocal(const P2PNet::SystemAddress& address)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_local = address;
}

bool OwnAddresses::ChangeLocal(const P2PNet::SystemAddress& address)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // An equal address leaves the stored value untouched and returns false, so a caller can act
    // only on a real change.
    if (m_local == address)
        return false;
    m_local = address;
    return true;
}

void OwnAddresses::SetWan(const P2PNet::SystemAddress& address)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_wan = address;
}
