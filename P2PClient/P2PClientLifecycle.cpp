// The session client's life: initialising and shutting down (peer, threads, server records),
// the login info, and the settings and test access that are not about one session.
#include "P2PClient.h"

#include <cstring>

namespace {

constexpr std::size_t kThreadStack = 2 * 1024 * 1024;

} // namespace

std::string P2PClient::OwnId() const
{
    std::lock_guard<std::mutex> lock(m_loginMutex);
    return m_ownId;
}

std::string P2PClient::Password() const
{
    std::lock_guard<std::mutex> lock(m_loginMutex);
    return m_password;
}

void P2PClient::SetSendTap(SendTap tap)
{
    m_sendTap.Set(std::move(tap));
}

void P2PClient::SetLanSearchTarget(const std::string& host, uint16_t port)
{
    m_lanTarget.Set(host, port);
}

P2PNet::SystemAddress P2PClient::ServerAddress(int index, int version) const
{
    return m_servers.Address(index, version);
}

void P2PClient::SetServerAddresses(int index, const P2PNet::SystemAddress& ipv4, const P2PNet::SystemAddress& ipv6)
{
    m_servers.SetAddresses(index, fitToSocket(ipv4), fitToSocket(ipv6));
}

// ---- Lifecycle ------------------------------------------------------------------------------

int P2PClient::Initialize(const char* serverString, const char* ipv6Server1, const char* ipv6Server2,
                          const char* ipv6Server3)
{
    // Host names in the server string are looked up first, on the caller's thread: however long
    // the resolver takes, no lock is held and the servers already known go on registering.
    const char* const ipv6[3] = {ipv6Server1, ipv6Server2, ipv6Server3};
    const ServerTexts servers = readServers(serverString, ipv6);
    std::lock_guard<std::mutex> lifecycle(m_lifecycleMutex);
    if (m_shuttingDown.load())
        return -1;
    // The registration threads read the server records: stop them while the records change.
    stopServerThreads();
    storeServers(servers);
    if (!m_peerRunning.load()) {
        // A peer that runs is kept: the receive thread and the update thread are inside it.
        const int result = startPeer();
        if (result != 0)
            return result;
    }
    m_servers.FitAddresses([this](const P2PNet::SystemAddress& address) { return fitToSocket(address); });
    startThreads();
    return 0;
}

void P2PClient::startThreads()
{
    if (!m_receiveThread.running()) {
        m_receiveRunning.store(true);
        if (!m_receiveThread.start([this] { receiveLoop(); }, kThreadStack, "TovelReceive")) {
            m_receiveRunning.store(false);
            return;
        }
    }
    for (ServerRecord& server : m_servers) {
        if (server.thread.running())
            continue;
        server.running.store(1);
        if (!server.thread.start([this, &server] { serverLoop(server); }, kThreadStack,
                                 "TovelServer" + std::to_string(server.index)))
            server.running.store(0);
    }
    if (!m_housekeepingThread.running()) {
        m_housekeepingRunning.store(true);
        if (!m_housekeepingThread.start([this] { housekeepingLoop(); }, kThreadStack, "TovelHousekeep"))
            m_housekeepingRunning.store(false);
    }
}

void P2PClient::stopServerThreads()
{
    for (ServerRecord& server : m_servers) {
        if (!server.thread.running())
            continue;
        server.running.store(0);
        server.wakeup.set();
        server.thread.join();
    }
}

void P2PClient::WakeAll()
{
    m_shuttingDown.store(true);
    m_receiveRunning.store(false);
    m_housekeepingRunning.store(false);
    m_stopEvent.set();
    // Every waiter wakes now: connects return -19, reads return, listens return.
    for (const auto& session : sessions()) {
        session->setState(kSessionClosed, -19);
        session->m_connectWakeup.close();
        session->wakeReaders();
    }
    m_listenWakeup.close();
    m_housekeepingWakeup.set();
}

void P2PClient::Shutdown()
{
    std::lock_guard<std::mutex> lifecycle(m_lifecycleMutex);
    WakeAll();
    stopServerThreads();
    m_receiveThread.join();
    m_housekeepingThread.join();

    // Calls still inside (a woken read or connect on its way out) leave first; a call that counts
    // in from here on waits, then finds no session and no peer.
    std::vector<std::shared_ptr<P2PConnection>> doomed;
    while (!m_gate.removeWhenIdle(
        [&] {
            m_peerRunning.store(false);
            m_sessions.TakeAll(doomed);
        },
        1000)) {
    }
    m_directOffers.Clear();
    doomed.clear();
    stopPeer();
}

int P2PClient::SetLoginInfo(const char* ownId, const char* password, int mode)
{
    ApiGateGuard guard(m_gate);
    bool changed = m_mode.exchange(mode) != mode;
    if (ownId && password) {
        {
            std::lock_guard<std::mutex> lock(m_loginMutex);
            const std::string id = clampId(ownId);
            const std::string secret = clampId(password);
            changed = changed || id != m_ownId || secret != m_password;
            m_ownId = id;
            m_password = secret;
        }
        setOfflineReply();
    }
    if (changed) {
        {
            std::lock_guard<std::mutex> lock(m_loginMutex);
            ++m_loginGeneration;
        }
        // A server that logged this side in under the old id (the GUID text given at start, for
        // a device that sets its id after initialising) registers it again under the new one.
        for (ServerRecord& server : m_servers) {
            int32_t state = server.state.load();
            if ((state == kServerLoggedIn || state == kServerRegistering) &&
                server.state.compare_exchange_strong(state, kServerRegistering))
                server.wakeup.set();
        }
    }
    return 0;
}

int P2PClient::NetworkDetect(void* info)
{
    // The login status is always 3, so one wait of a second ends it.
    m_stopEvent.wait(1000);
    if (info)
        std::memset(info, 0, 260);
    return 0;
}

