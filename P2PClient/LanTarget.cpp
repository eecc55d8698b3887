/*
 * Set and Get copy host and port under one lock, so a reader never pairs the host of one Set with
 * the port of another.
 */
#include "LanTarget.h"

void LanTarget::Set(const std::string& host, uint16_t port)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_host = host;
    m_port = port;
}

void LanTarget::Get(std::string& host, uint16_t& port) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    host = m_host;
    port = m_port;
}
