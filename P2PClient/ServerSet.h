// The three rendezvous server records, with the addresses and GUIDs that identify them.
//
// Threads: Initialize writes the addresses (with the registration threads stopped); the receive
// thread writes a server's GUID when the server accepts this side; the registration threads, the
// housekeeping thread and the dispatcher read them. Each record's state, login generation,
// wake-up and thread are the record's own (atomics, an event, the thread's owner) and need no lock.
//
// Lock: m_lock guards the records' ipv4, ipv6 and guid. Nothing else is locked under it, except
// in FitAddresses, whose fit may ask the peer (the peer's locks come after this one).
#pragma once

#include "ServerRecord.h"

#include <array>
#include <cstddef>
#include <mutex>
#include <vector>

class ServerSet {
public:
    static constexpr int kCount = 3;

    ServerSet();

    ServerRecord& At(int index) { return m_records[static_cast<std::size_t>(index)]; }
    const ServerRecord& At(int index) const { return m_records[static_cast<std::size_t>(index)]; }
    // The records, for what needs no lock (states, threads, wake-ups).
    auto begin() { return m_records.begin(); }
    auto end() { return m_records.end(); }

    // ---- under the lock ----
    // The address of server index: version 6 for its IPv6 address, else its IPv4 one.
    P2PNet::SystemAddress Address(int index, int version) const;
    void SetAddresses(int index, const P2PNet::SystemAddress& ipv4, const P2PNet::SystemAddress& ipv6);
    // Every record's addresses at once: ipv4[k] and ipv6[k] for record k.
    void SetAllAddresses(const std::array<P2PNet::SystemAddress, kCount>& ipv4,
                         const std::array<P2PNet::SystemAddress, kCount>& ipv6);
    void Addresses(const ServerRecord& server, P2PNet::SystemAddress& ipv4, P2PNet::SystemAddress& ipv6) const;
    // Replaces every record's addresses with fit(address).
    template <class Fit>
    void FitAddresses(Fit fit)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (ServerRecord& server : m_records) {
            server.ipv4 = fit(server.ipv4);
            server.ipv6 = fit(server.ipv6);
        }
    }
    // The record one of whose addresses is address, and which (4 or 6) in *version; null when none.
    ServerRecord* Find(const P2PNet::SystemAddress& address, int* version = nullptr);
    // The address to send to: the IPv6 one when the server was joined through it, else the IPv4 one.
    P2PNet::SystemAddress AddressForSending(const ServerRecord& server) const;
    void SetGuid(ServerRecord& server, const P2PNet::P2PNetGUID& guid);
    // The GUIDs of the servers that answer lookups now (joined, registering or logged in).
    std::vector<P2PNet::P2PNetGUID> LookupTargets() const;

private:
    mutable std::mutex m_lock;
    std::array<ServerRecord, kCount> m_records;
};
