// The peer's sockets and the ways out through them: the raw sends of the handshake and the
// offline messages, and the reliability layers' senders, which collect their datagrams in the
// round's OutgoingBatch.
//
// Threads: Start installs the sockets and Stop deletes them (DeleteAll); the operations that send
// from an application's thread read them (At, List); the rounds read them with no lock (the
// sockets outlive the update thread, and Stop deletes them only once no receive thread's round
// runs or can start). Each socket's receive thread is its own, joined before the socket goes.
//
// Lock: m_lock guards m_sockets: shared by the operations that send, exclusive in Install and
// DeleteAll. It comes first in the peer's lock order (a sender may take the table's lock under
// it); no socket is deleted and no plug-in is called under it exclusively. A datagram sender
// (SenderFor) is called only from inside an update round, under the peer's round lock.
#pragma once

#include "OutgoingBatch.h"
#include "PlatformSocket.h"
#include "PluginSet.h"
#include "ReliabilityLayer.h"

#include <memory>
#include <optional>
#include <shared_mutex>
#include <vector>

namespace P2PNet {

class SocketSet {
public:
    // outgoing is the round's batch; plugins are told of raw sends. Both outlive the set.
    SocketSet(OutgoingBatch& outgoing, const PluginSet& plugins) : m_outgoing(outgoing), m_plugins(plugins) {}
    SocketSet(const SocketSet&) = delete;
    SocketSet& operator=(const SocketSet&) = delete;

    // Held shared while a caller sends through a socket it got from At.
    std::shared_mutex& Lock() const { return m_lock; }

    // Makes sockets the set's (bound, not yet receiving) and starts their receive threads; false,
    // with every socket deleted, when a thread could not start. Takes the lock exclusively.
    bool Install(std::vector<std::unique_ptr<PlatformSocket>> sockets);
    // Stops every socket's receive thread, waits for it, then deletes the sockets. Takes the lock
    // exclusively.
    void DeleteAll();
    // Stops and deletes sockets that are not (or no longer) installed.
    static void Delete(std::vector<std::unique_ptr<PlatformSocket>>& sockets);

    // The socket of that user index, or null (lock held shared, or the round's thread).
    PlatformSocket* At(unsigned index) const;
    // Every socket, in the order installed (lock held shared, or the round's thread).
    void List(std::vector<PlatformSocket*>& sockets) const;
    // The bound port of the first socket, when there is one. Takes the lock shared.
    std::optional<uint16_t> FirstPort() const;

    // The reliability layer's way out for one connection: datagrams to remote through socket are
    // collected during the update round and sent together, at the latest at the round's end.
    DatagramSender SenderFor(PlatformSocket* socket, const SystemAddress& remote);
    // Raw datagram outside the reliability layer; plug-ins of the second list are told first.
    // The byte count, or a negative value when it could not be sent (-1 without a socket).
    int SendRaw(PlatformSocket* socket, const uint8_t* data, unsigned length, const SystemAddress& target,
                int ttl = 0, bool dontFragment = false) const;
    // False for a socket of no kind or a closed one: the handshake's MTU probes through any other
    // go out with don't-fragment.
    static bool WantsDontFragment(const PlatformSocket* socket);

private:
    OutgoingBatch& m_outgoing;
    const PluginSet& m_plugins;
    mutable std::shared_mutex m_lock;
    std::vector<std::unique_ptr<PlatformSocket>> m_sockets;
};

} // namespace P2PNet
