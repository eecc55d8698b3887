// Datagrams of the peer's handshake built by hand, for tests that speak to a peer from a bare
// socket.
#pragma once

#include "BitStream.h"
#include "MessageIdentifiers.h"
#include "P2PPeer.h"

#include <cstdint>

namespace lumora::test {

// An open request: [ID_OPEN_REQUEST][offline marker, 8 bytes][handshake token of guid, 8 bytes]
// [protocol version][u64 guid], padded with zeros to paddedLength bytes (the size the sender
// probes the path with).
inline P2PNet::BitStream OpenRequest(uint64_t guid, uint8_t version, unsigned paddedLength)
{
    P2PNet::BitStream out;
    out.WriteU8(P2PNet::ID_OPEN_REQUEST);
    out.WriteBytesAligned(P2PNet::kOfflineMarker, 8);
    uint8_t token[8];
    P2PNet::ComputeHandshakeToken(guid, token);
    out.WriteBytes(token, 8);
    out.WriteU8(version);
    out.WriteU64(guid);
    out.PadToByteLength(paddedLength);
    return out;
}

} // namespace lumora::test
