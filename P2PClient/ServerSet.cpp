#include "ServerSet.h"

#include "AddressTools.h"

ServerSet::ServerSet()
{
    for (int i = 0; i < kCount; ++i)
        m_records[static_cast<std::size_t>(i)].index = i;
}

P2PNet::SystemAddress ServerSet::Address(int index, int version) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    const ServerRecord& server = m_records[static_cast<std::size_t>(index)];
    return version == 6 ? server.ipv6 : server.ipv4;
}

void ServerSet::SetAddresses(int index, const P2PNet::SystemAddress& ipv4, const P2PNet::SystemAddress& ipv6)
{
    std::lock_guard<std::mutex> lock(m_lock);
    ServerRecord& server = m_records[static_cast<std::size_t>(index)];
    server.ipv4 = ipv4;
    server.ipv6 = ipv6;
}

void ServerSet::SetAllAddresses(const std::array<P2PNet::SystemAddress, kCount>& ipv4,
                                const std::array<P2PNet::SystemAddress, kCount>& ipv6)
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (std::size_t k = 0; k < kCount; ++k) {
        m_records[k].ipv4 = ipv4[k];
        m_records[k].ipv6 = ipv6[k];
    }
}

void ServerSet::Addresses(const ServerRecord& server, P2PNet::SystemAddress& ipv4, P2PNet::SystemAddress& ipv6) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    ipv4 = server.ipv4;
    ipv6 = server.ipv6;
}

ServerRecord* ServerSet::Find(const P2PNet::SystemAddress& address, int* version)
{
    if (!isAssigned(address))
        return nullptr;
    std::lock_guard<std::mutex> lock(m_lock);
    for (ServerRecord& server : m_records) {
        if (sameAddress(server.ipv4, address)) {
            if (version)
                *version = 4;
            return &server;
        }
        if (sameAddress(server.ipv6, address)) {
            if (version)
                *version = 6;
            return &server;
        }
    }
    return nullptr;
}

P2PNet::SystemAddress ServerSet::AddressForSending(const ServerRecord& server) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return server.ipVersion.load() == 6 && isAssigned(server.ipv6) ? server.ipv6 : server.ipv4;
}

void ServerSet::SetGuid(ServerRecord& server, const P2PNet::P2PNetGUID& guid)
{
    std::lock_guard<std::mutex> lock(m_lock);
    server.guid = guid;
}

std::vector<P2PNet::P2PNetGUID> ServerSet::LookupTargets() const
{
    std::vector<P2PNet::P2PNetGUID> targets;
    std::lock_guard<std::mutex> lock(m_lock);
    // A joined server answers lookups before its login answer: the lookup need not wait a round
    // trip for it (an offer that comes before the answer is held, see HeldRouteOffers).
    for (const ServerRecord& server : m_records) {
        const int32_t state = server.state.load();
        if (state == kServerJoined || state == kServerRegistering || state == kServerLoggedIn)
            targets.push_back(server.guid);
    }
    return targets;
}
