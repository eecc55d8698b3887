/*
 * Owns the peer's bound sockets behind a shared mutex. Install and DeleteAll replace the whole set
 * under the exclusive lock, while At, List and SendRaw read it. Reliability layers do not send
 * directly: SenderFor gives them a closure that queues each datagram in the round's OutgoingBatch.
 * SendRaw instead tells the plug-ins and then goes straight to the socket.
 */
#include "SocketSet.h"

#include <mutex>

namespace P2PNet {

bool SocketSet::Install(std::vector<std::unique_ptr<PlatformSocket>> sockets)
{
    std::unique_lock lock(m_lock);
    // The old set is stopped and deleted first, so two sets are never receiving at once.
    Delete(m_sockets);
    m_sockets = std::move(sockets);
    for (std::unique_ptr<PlatformSocket>& socket : m_sockets) {
        if (!socket->StartReceiving()) {
            // Sockets whose threads already started are stopped as well, so a failed Install
            // leaves the set empty.
            Delete(m_sockets);
            return false;
        }
    }
    return true;
}

void SocketSet::DeleteAll()
{
    std::unique_lock lock(m_lock);
    Delete(m_sockets);
}

void SocketSet::Delete(std::vector<std::unique_ptr<PlatformSocket>>& sockets)
{
    // A socket is deleted only once its receive thread has ended: StopReceiving wakes and waits
    // for the loop, and the socket's destructor joins the thread itself.
    for (std::unique_ptr<PlatformSocket>& socket : sockets)
        socket->StopReceiving();
    sockets.clear();
}

PlatformSocket* SocketSet::At(unsigned index) const
{
    // Matches the user index each socket carries, so the socket's position in the vector does not
    // matter.
    for (const std::unique_ptr<PlatformSocket>& socket : m_sockets)
        if (socket->GetUserIndex() == index)
            return socket.get();
    return nullptr;
}

void SocketSet::List(std::vector<PlatformSocket*>& sockets) const
{
    // Appends without clearing, so entries already in the caller's vector are kept.
    for (const std::unique_ptr<PlatformSocket>& socket : m_sockets)
        sockets.push_back(socket.get());
}

std::optional<uint16_t> SocketSet::FirstPort() const
{
    std::shared_lock lock(m_lock);
    if (m_sockets.empty())
        return std::nullopt;
    return m_sockets[0]->GetBoundAddress().GetPort();
}

DatagramSender SocketSet::SenderFor(PlatformSocket* socket, const SystemAddress& remote)
{
    // Only the reliability layers use it, from inside an update round (the round lock held).
    return [this, socket, remote](const uint8_t* data, uint32_t length) {
        // A connection with no socket gets a sender that drops its datagrams without a word.
        if (socket != nullptr)
            m_outgoing.Add(socket, remote, data, length);
    };
}

int SocketSet::SendRaw(PlatformSocket* socket, const uint8_t* data, unsigned length, const SystemAddress& target,
                       int ttl, bool dontFragment) const
{
    if (socket == nullptr)
        return -1;
    SystemAddress to = target;
    // The target takes the socket's family; for example, an IPv4 target sent through an IPv6
    // socket becomes its mapped form.
    to.MatchSocketFamily(socket->GetBoundAddress().GetFamily());
    for (PeerPlugin* plugin : m_plugins.Snapshot()->second)
        plugin->OnRawSend(data, length * 8, to);
    DatagramOut out;
    out.data = reinterpret_cast<const char*>(data);
    out.length = static_cast<int>(length);
    out.target = to;
    out.ttl = ttl;
    out.dontFragment = dontFragment;
    return socket->SendDatagram(out);
}

bool SocketSet::WantsDontFragment(const PlatformSocket* socket)
{
    const uint8_t kind = socket->GetSocketKind();
    return kind != kNoSocketKind && kind != kClosedSocketKind;
}

} // namespace P2PNet
