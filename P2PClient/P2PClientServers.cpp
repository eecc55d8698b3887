// Rendezvous servers (registration threads, lookup) and the housekeeping thread.
#include "P2PClient.h"
#include "PeerUtils.h"

#include "ServerString.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// The first resend of a registration that went unanswered.
constexpr int kFirstRegistrationRetryMs = 200;

// A period is due when it lies in the past, or more than guardMs ahead (the clock went back).
bool periodDue(uint64_t last, uint64_t now, uint64_t guardMs)
{
    // A period is due when `last` lies before `now`, or more than `guardMs` after it. Callers
    // store the next due time in `last`. Example with guard 3000 and `now` 4000: a `last` of 5000
    // is not due, because 5000 is not below 4000 and not above 7000. A `last` of 10000 is due,
    // because the clock must have gone back.
    return last < now || last > now + guardMs;
}

// In a loopback-only run local-network search never leaves the host.
bool loopbackOnly()
{
    const char* value = std::getenv("LUMORA_LOOPBACK_ONLY");
    // Only the exact text "1" turns the mode on. An unset variable or any other value, such as
    // "true", leaves it off.
    return value && std::strcmp(value, "1") == 0;
}

} // namespace

P2PClient::ServerTexts P2PClient::readServers(const char* serverString, const char* const ipv6[3])
{
    // Each slot of the result starts unassigned. An invalid server string therefore leaves every
    // IPv4 slot unassigned, the client name empty and every port 0, and the IPv6 texts are then
    // parsed with port 0.
    ServerTexts servers;
    std::array<uint16_t, kServerCount> ports{};
    servers.ipv4.fill(P2PNet::UNASSIGNED_SYSTEM_ADDRESS);
    servers.ipv6.fill(P2PNet::UNASSIGNED_SYSTEM_ADDRESS);
    const ServerList list = parseServerString(serverString);
    if (list.valid) {
        servers.clientName = list.name;
        for (std::size_t k = 0; k < kServerCount; ++k) {
            const ServerEndpoint& endpoint = list.servers[k];
            // A server's IPv4 and IPv6 entries share the port at the same index. A missing port
            // becomes 0.
            ports[k] = endpoint.port.value_or(0);
            if (endpoint.ipv4) {
                // The address is held with its first octet in the top byte, so 0x0A000001 becomes
                // 10, 0, 0, 1.
                const uint32_t a = *endpoint.ipv4;
                servers.ipv4[k] = P2PNet::SystemAddress::FromIPv4(static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(a >> 16),
                                                                  static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a), ports[k]);
            } else if (!endpoint.addressText.empty()) {
                // A host name is looked up (its IPv4 address); one that does not resolve leaves
                // this server without an address.
                P2PNet::SystemAddress parsed;
                if (parsed.ParseWithPort(endpoint.addressText.c_str(), ports[k], false, 4))
                    servers.ipv4[k] = parsed;
            }
        }
    }
    for (std::size_t k = 0; k < kServerCount; ++k) {
        // A null IPv6 text leaves that server's IPv6 slot unassigned, and so does text that does
        // not parse.
        if (!ipv6[k])
            continue;
        P2PNet::SystemAddress parsed;
        if (parsed.ParseWithPort(ipv6[k], ports[k], false, 6))
            servers.ipv6[k] = parsed;
    }
    // A null server string is stored as an empty string.
    servers.serverString = serverString ? serverString : "";
    return servers;
}

void P2PClient::storeServers(const ServerTexts& servers)
{
    {
        // The strings are replaced under the login lock. The addresses are handed to the server
        // list after that lock is released.
        std::lock_guard<std::mutex> lock(m_loginMutex);
        m_serverString = servers.serverString;
        m_clientName = servers.clientName;
    }
    m_servers.SetAllAddresses(servers.ipv4, servers.ipv6);
}

ServerRecord* P2PClient::pickServer(P2PConnection& session, P2PNet::SystemAddress& address)
{
    ServerRecord* server;
    {
        std::lock_guard<std::mutex> lock(session.m_mutex);
        server = session.m_server;
        // The session keeps its server while that server is still logged in. Otherwise it takes
        // the first logged-in server in list order.
        if (!server || server->state.load() != kServerLoggedIn) {
            server = nullptr;
            for (ServerRecord& candidate : m_servers)
                if (candidate.state.load() == kServerLoggedIn) {
                    server = &candidate;
                    break;
                }
            // When no server is logged in, the session keeps its stale pointer, and the caller
            // gets null with an unassigned address.
            if (server)
                session.m_server = server;
        }
    }
    // The sending address is looked up after the session lock is released.
    address = server ? m_servers.AddressForSending(*server) : P2PNet::UNASSIGNED_SYSTEM_ADDRESS;
    return server;
}

// ---- Registration thread --------------------------------------------------------------------

void P2PClient::serverLoop(ServerRecord& server)
{
    P2PNet::SystemAddress v4;
    P2PNet::SystemAddress v6;
    // The addresses are read once, when the thread starts, and a connect is issued for each
    // assigned family.
    m_servers.Addresses(server, v4, v6);
    if (isAssigned(v4))
        connectTo(v4, true);
    if (isAssigned(v6))
        connectTo(v6, true);
    // The interval carries over from one step to the next, so the seeking back-off and the
    // registration schedule grow across iterations.
    int intervalMs = 200;
    // The loop runs while `running` is exactly 1. Any other value ends the thread.
    while (server.running.load() == 1) {
        serverStep(server, intervalMs);
        // A step that leaves `kServerJoined` stores `kServerRegistering` itself. `kServerJoined`
        // is seen here only when another thread set it while this step ran, and then the wait is
        // skipped.
        if (server.state.load() == kServerJoined)
            continue; // registering starts at once
        // The wait ends early when the server's wakeup is set.
        server.wakeup.wait(intervalMs);
    }
    server.running.store(168);
}

int P2PClient::ServerStep(int index)
{
    // A single step always starts from 200 ms. For example, a seeking server returns 300, and a
    // freshly joined one returns 200.
    int intervalMs = 200;
    serverStep(m_servers.At(index), intervalMs);
    return intervalMs;
}

void P2PClient::serverStep(ServerRecord& server, int& intervalMs)
{
    P2PNet::SystemAddress v4;
    P2PNet::SystemAddress v6;
    m_servers.Addresses(server, v4, v6);
    switch (server.state.load()) {
    case kServerSeeking:
        // Answered only while the server has a free connection slot.
        if (isAssigned(v4))
            pingHost(hostText(v4), v4.GetPort(), true);
        if (isAssigned(v6))
            pingHost(hostText(v6), v6.GetPort(), true);
        // Each ping adds 100 ms to the wait, up to 2000: 200, 300, and so on until 1900, then
        // 2000, after which it stays at 2000.
        if (intervalMs < 2000)
            intervalMs += 100;
        break;
    case kServerJoined:
        // The first registration leaves with the join: a connect issued right after start-up
        // waits for the login that answers it. One that goes unanswered (it travels unreliably)
        // is sent again after a fifth of a second, then twice as long each time up to the
        // registration period: a lost one costs about a resend's wait, not the whole period.
        server.state.store(kServerRegistering);
        // A zero makes the next step choose the first retry, 200 ms.
        server.registrationRetryMs = 0;
        [[fallthrough]];
    case kServerRegistering:
        // Also entered from the logged-in state when the login changes: that registration, too,
        // starts the schedule from its first wait.
        sendRegistration(server);
        // The waits double from 200 and are capped at the registration period. With a period of
        // 1000 they run 200, 400, 800, 1000, 1000. The schedule advances even when
        // `sendRegistration` returned without sending.
        server.registrationRetryMs = std::min(server.registrationRetryMs == 0 ? kFirstRegistrationRetryMs
                                                                              : server.registrationRetryMs * 2,
                                              static_cast<int>(Timings().registrationMs));
        intervalMs = server.registrationRetryMs;
        break;
    case kServerLost:
        // A lost server waits 200 ms and then starts seeking again.
        intervalMs = 200;
        server.state.store(kServerSeeking);
        break;
    case kServerLoggedIn:
        // The server stays logged in while either link reports state 2. When neither does, it
        // returns to seeking, but this step still waits a full registration period before the
        // first ping.
        if (linkState(v4, P2PNet::UNASSIGNED_P2PNET_GUID) != 2 && linkState(v6, P2PNet::UNASSIGNED_P2PNET_GUID) != 2)
            server.state.store(kServerSeeking);
        // A later re-registration from this state starts again at 200 ms.
        server.registrationRetryMs = 0;
        intervalMs = static_cast<int>(Timings().registrationMs);
        break;
    default:
        // An unknown state falls back to seeking and leaves the interval as it was.
        server.state.store(kServerSeeking);
        break;
    }
}

bool P2PClient::answersAnOlderLogin(const ServerRecord& server) const
{
    // `registeredLogin` holds the generation plus one, so 0 means no registration was sent.
    // Example: a registration sent under generation 4 stores 5. Once the generation becomes 5, the
    // current value plus one is 6, so an answer carrying 5 belongs to an older login.
    const uint32_t sent = server.registeredLogin.load();
    std::lock_guard<std::mutex> lock(m_loginMutex);
    return sent != 0 && sent != m_loginGeneration + 1;
}

void P2PClient::sendRegistration(ServerRecord& server)
{
    std::string ownId;
    std::string password;
    uint32_t generation = 0;
    {
        // The credentials and generation are copied under the lock, and the message is built
        // outside it.
        std::lock_guard<std::mutex> lock(m_loginMutex);
        ownId = m_ownId;
        password = m_password;
        generation = m_loginGeneration;
    }
    // Without an own id nothing is sent, and `registeredLogin` keeps its previous value.
    if (ownId.empty())
        return;
    // Registration goes to the address the server was joined through, at its port + 1.
    const P2PNet::SystemAddress joined = m_servers.AddressForSending(server);
    if (!isAssigned(joined))
        return;
    ByteWriter message;
    // The layout is: message type, mode as u32, own id, password, then this side's external
    // address as seen through the joined address.
    message.u8(kRegistrationMessage);
    message.u32(static_cast<uint32_t>(m_mode.load()));
    message.string(ownId);
    message.string(password);
    message.address(externalAddressFor(joined));
    P2PNet::SystemAddress target = joined;
    // The port is computed in 16 bits, so a joined port of 65535 gives 0.
    target.SetPort(static_cast<uint16_t>(joined.GetPort() + 1));
    // Recorded before it leaves, so that its answer always finds it.
    server.registeredLogin.store(generation + 1);
    sendRaw(message, target);
}

// ---- Housekeeping ---------------------------------------------------------------------------

void P2PClient::SetTimings(const ClientTimings& timings)
{
    {
        std::lock_guard<std::mutex> lock(m_timingsMutex);
        m_timings = timings;
    }
    // Setting the wakeup makes the housekeeping thread pick up the new `housekeepingMs` now
    // instead of after its old wait.
    m_housekeepingWakeup.set();
}

ClientTimings P2PClient::Timings() const
{
    std::lock_guard<std::mutex> lock(m_timingsMutex);
    // A copy is returned so that callers read one consistent set of timings.
    return m_timings;
}

void P2PClient::housekeepingLoop()
{
    while (m_housekeepingRunning.load()) {
        HousekeepingPass(nowMs());
        // The timings are read again on each round. `SetTimings` cuts the wait short.
        m_housekeepingWakeup.wait(static_cast<int>(Timings().housekeepingMs));
    }
}

void P2PClient::checkReadStalls(const std::vector<std::shared_ptr<P2PConnection>>& all, uint64_t now)
{
    // The stall limit is read once per pass, and the gate guard is held for the whole scan.
    const uint32_t stallMs = m_readStallMs.load();
    ApiGateGuard guard(m_gate);
    for (const auto& session : all) {
        // `checkStalls` reports only the channels that turned in this pass, where bit k is channel
        // k. Each stall is therefore logged once, until the channel is read and stalls again.
        const uint32_t stalled = session->checkStalls(now, stallMs);
        for (int channel = 0; channel < kChannelCount; ++channel)
            if ((stalled & (1u << channel)) != 0)
                P2PNet::Log(P2PNet::LogLevel::Warn,
                            "session %d (%s): channel %d full and not read for %u ms; it no longer holds the "
                            "link back and drops its oldest data until it is read again",
                            session->handle(), session->deviceId().c_str(), channel, stallMs);
    }
}

void P2PClient::HousekeepingPass(uint64_t now)
{
    // The session list is taken once for the whole pass. Relay expiry and the stall check run in
    // every mode, before the mode-specific work.
    const auto all = sessions();
    for (const auto& session : all)
        session->expireRelayRequest(now);
    checkReadStalls(all, now);

    const int mode = m_mode.load();
    if (mode == kModeConnecting) {
        bool lanDue = false;
        // The next due time, now plus 2000, is stored only when a connecting session exists. With
        // none, this check repeats on every pass. Only the first connecting session's LAN flag is
        // consulted here.
        if (periodDue(m_lastPeriod.load(), now, 3000)) {
            for (const auto& session : all) {
                if (session->state() != kSessionConnecting)
                    continue;
                m_lastPeriod.store(now + 2000);
                std::lock_guard<std::mutex> lock(session->m_mutex);
                lanDue = session->m_lanSearch;
                break;
            }
        }
        // A pending LAN-search request is cleared here. It makes the search due when any
        // connecting session has its LAN flag set.
        if (m_lanSearchWanted.exchange(false)) {
            for (const auto& session : all) {
                if (session->state() != kSessionConnecting)
                    continue;
                std::lock_guard<std::mutex> lock(session->m_mutex);
                lanDue = lanDue || session->m_lanSearch;
            }
        }
        // Lookups and rejoins are attempted on every pass in this mode, and their own per-session
        // deadlines limit how often they send.
        SendLookupRequest(now);
        retryRejoins(now);
        if (lanDue)
            LanSearch();

        // A live offer is applied only to a connecting session that still wants a LAN search. That
        // session gets the offer's GUID and address and a deadline `kLanConnectMs` ahead. Offers
        // for any other session are skipped.
        for (const DirectOffers::Offer& entry : m_directOffers.TakeLive(now)) {
            ApiGateGuard guard(m_gate);
            const auto session = findById(entry.deviceId);
            if (!session || session->state() != kSessionConnecting)
                continue;
            {
                std::lock_guard<std::mutex> lock(session->m_mutex);
                if (!session->m_lanSearch)
                    continue;
                session->m_remoteGuid = entry.guid;
                session->m_lanAddress = entry.address;
                session->m_lanDeadline = now + kLanConnectMs;
            }
            // The connect is issued after the session lock is released.
            connectTo(entry.address, false);
        }
        return;
    }
    const uint64_t sweepMs = Timings().sessionSweepMs;
    // Sweeps run only in device mode. The guard is the sweep period plus 2000: with a period of
    // 5000, a stored time more than 7000 ahead of now counts as the clock going back.
    if (mode != kModeDevice || !periodDue(m_lastPeriod.load(), now, sweepMs + 2000))
        return;
    m_lastPeriod.store(now + sweepMs);
    for (const auto& session : all) {
        const int32_t state = session->state();
        bool dead = state == kSessionFailed || state == kSessionClosed;
        if (state == kSessionConnecting) {
            std::lock_guard<std::mutex> lock(session->m_mutex);
            // A connecting session counts as dead once its relay request deadline lies before now.
            dead = session->m_relayRequestDeadline < now;
        }
        if (!dead)
            continue;
        // Removal waits for the gate to be idle, with a limit of 1000. The queues are cleared only
        // when the removal happened; otherwise the session is tried again on a later sweep.
        const bool removed = m_gate.removeWhenIdle(
            [&] { m_sessions.Remove(session); },
            1000);
        if (removed)
            session->clearQueues();
    }
}

int P2PClient::SendLookupRequest(uint64_t now)
{
    const std::vector<P2PNet::P2PNetGUID> targets = m_servers.LookupTargets();
    // Nobody to ask: the ids stay due, so the first lookup leaves as soon as a server joins
    // rather than up to 4 s later.
    if (targets.empty())
        return 0;
    std::vector<std::string> ids;
    // The return value counts the ids asked in this request.
    for (const auto& session : sessions()) {
        if (session->state() != kSessionConnecting)
            continue;
        std::lock_guard<std::mutex> lock(session->m_mutex);
        // A deadline of 0 means the id was never asked. After asking, the same session is not
        // asked again for 4000 ms. A session with an empty id still gets the deadline but adds no
        // id.
        if (session->m_lookupDeadline != 0 && now < session->m_lookupDeadline)
            continue;
        session->m_lookupDeadline = now + 4000;
        if (!session->m_deviceId.empty())
            ids.push_back(session->m_deviceId);
    }
    if (ids.empty())
        return 0;
    // The count is capped at 65535 so that it fits the u16 field that follows.
    ids.resize(std::min<std::size_t>(ids.size(), 0xFFFF));
    ByteWriter message;
    message.u8(ID_DEVICE_LOOKUP);
    message.string(OwnId());
    message.u8(2);
    message.u16(static_cast<uint16_t>(ids.size()));
    for (const std::string& id : ids)
        message.string(id);
    // The same message goes reliably to every lookup target.
    for (const P2PNet::P2PNetGUID& guid : targets)
        sendToGuid(message, 1, kReliable, 0, guid);
    return static_cast<int>(ids.size());
}

void P2PClient::LanSearch()
{
    // The flag records that a search ran, whether or not anything was pinged.
    m_lanSearchRan.store(true);
    std::string host;
    uint16_t port;
    m_lanTarget.Get(host, port);
    // A configured target wins. In a loopback-only run without one, the host becomes 127.0.0.1.
    if (host.empty() && loopbackOnly())
        host = "127.0.0.1";
    const bool v6 = socketIsIpv6();
    // With a single target, it is parsed, fitted to the socket's family and pinged once, and no
    // broadcast follows. A target that fails to parse sends nothing.
    if (!host.empty()) {
        platform::sleepMillis(10);
        P2PNet::SystemAddress target;
        if (target.ParseWithPort(host.c_str(), port, true, 0)) {
            target = fitToSocket(target);
            pingHost(hostText(target), port, false);
        }
        return;
    }
    for (std::string text : localAddressTexts()) {
        platform::sleepMillis(10);
        // Only IPv4 texts get through here, since any text containing ':' is skipped, and so is
        // 127.0.0.1.
        if (text == "127.0.0.1" || text.rfind("::1", 0) == 0 || text.find(':') != std::string::npos)
            continue;
        const std::size_t dot = text.rfind('.');
        if (dot == std::string::npos)
            continue;
        text = text.substr(0, dot + 1) + "255";
        pingHost(v6 ? "::ffff:" + text : text, port, false);
    }
    // The global broadcasts go to both the search port and this side's bound port. An IPv6 socket
    // also tries the mapped forms.
    const uint16_t ownPort = BoundAddress().GetPort();
    platform::sleepMillis(10);
    if (!v6) {
        pingHost("255.255.255.255", port, false);
        platform::sleepMillis(10);
        pingHost("255.255.255.255", ownPort, false);
        return;
    }
    pingHost("::ffff:255.255.255.255", port, false);
    platform::sleepMillis(10);
    pingHost("::ffff:255.255.255.255", ownPort, false);
    platform::sleepMillis(10);
    pingHost("255.255.255.255", ownPort, false);
}

std::size_t P2PClient::PendingDirectCount() const
{
    return m_directOffers.Count();
}
