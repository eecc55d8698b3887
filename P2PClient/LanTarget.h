// Where local-network search pings go: by default (no host) every local subnet's broadcast
// address and 255.255.255.255, at the search port and at the own port; with a host set, only that
// host and port.
//
// Threads: the application (or a test) sets it; the housekeeping thread's search reads it.
//
// Lock: m_lock guards host and port together; it is a leaf.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

class LanTarget {
public:
    explicit LanTarget(uint16_t defaultPort) : m_port(defaultPort) {}

    void Set(const std::string& host, uint16_t port);
    void Get(std::string& host, uint16_t& port) const;

private:
    mutable std::mutex m_lock;
    std::string m_host;
    uint16_t m_port;
};
