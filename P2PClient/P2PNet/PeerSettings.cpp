/*
 * Keeps the peer's settings that are more than one word under m_lock: the join password, the
 * offline reply, and the cycle hook with its data. Each setter replaces its value whole. Each
 * getter reads it out under the same lock, so a reader never sees half of a change.
 */
#include "PeerSettings.h"

#include <algorithm>
#include <cstring>

namespace P2PNet {

void PeerSettings::SetJoinPassword(const char* data, int length, std::size_t maxLength)
{
    std::lock_guard lock(m_lock);
    if (data == nullptr || length <= 0) {
        m_joinPassword.clear();
        return;
    }
    // Data longer than maxLength is cut: length 10 with maxLength 8 keeps the first 8 bytes.
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), maxLength);
    m_joinPassword.assign(data, data + n);
}

void PeerSettings::GetJoinPassword(char* data, int* length)
{
    if (length == nullptr)
        return;
    std::lock_guard lock(m_lock);
    if (data != nullptr && *length > 0) {
        // Copies no more than the buffer holds, yet reports the full length, so a short buffer
        // shows the cut: a buffer of 4 and a password of 6 copy 4 bytes and set *length to 6.
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(*length), m_joinPassword.size());
        std::memcpy(data, m_joinPassword.data(), n);
    }
    *length = static_cast<int>(m_joinPassword.size());
}

bool PeerSettings::JoinPasswordIs(const uint8_t* data, std::size_t length)
{
    std::lock_guard lock(m_lock);
    // The length is compared first, so memcmp reads only length bytes, and an empty password
    // matches only empty data without reading it.
    return length == m_joinPassword.size() &&
           (length == 0 || std::memcmp(data, m_joinPassword.data(), length) == 0);
}

void PeerSettings::SetOfflineReply(const char* data, unsigned length)
{
    std::lock_guard lock(m_lock);
    if (data == nullptr || length == 0)
        m_offlineReply.clear();
    else
        m_offlineReply.assign(data, data + length);
}

void PeerSettings::GetOfflineReply(char** data, unsigned* length)
{
    std::lock_guard lock(m_lock);
    if (data != nullptr)
        *data = m_offlineReply.empty() ? nullptr : m_offlineReply.data();
    if (length != nullptr)
        *length = static_cast<unsigned>(m_offlineReply.size());
}

void PeerSettings::WriteOfflineReply(BitStream& out)
{
    std::lock_guard lock(m_lock);
    // Nothing is written when no reply is set.
    if (!m_offlineReply.empty())
        out.WriteBytes(m_offlineReply.data(), static_cast<uint32_t>(m_offlineReply.size()));
}

void PeerSettings::SetCycleHook(CycleHook hook, void* userData)
{
    std::lock_guard lock(m_lock);
    m_cycleHook = hook;
    m_cycleHookData = userData;
}

void PeerSettings::GetCycleHook(CycleHook* hook, void** userData)
{
    std::lock_guard lock(m_lock);
    *hook = m_cycleHook;
    *userData = m_cycleHookData;
}

} // namespace P2PNet
