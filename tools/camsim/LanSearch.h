// The camera's side of the LAN search, for camsim and the tests' stand-in neighbours: the 4-byte
// probe 44 48 01 01 a client broadcasts, and the answer a camera sends back to the probe's sender,
// a record after the header 44 48 01 02: the IP text (80 bytes), the MAC (6 bytes at 80), the UID
// at 88 (64 bytes), the hardware version at 152 (16 bytes) and the software version at 168 (32
// bytes). Texts are cut to leave their field's last byte zero.
#pragma once

#include "UdpSocket.h"

#include <cstring>
#include <string>
#include <vector>

namespace camsim {

inline bool isSearchProbe(const char* datagram, int length)
{
    return length == 4 && datagram[0] == 0x44 && datagram[1] == 0x48 && datagram[2] == 0x01 && datagram[3] == 0x01;
}

// The answer of a camera on 127.0.0.1.
inline std::vector<char> searchAnswer(const unsigned char (&mac)[6], const std::string& uid, const char* hardware,
                                      const char* software)
{
    std::vector<char> answer(4 + 168 + 32, 0);
    answer[0] = 0x44;
    answer[1] = 0x48;
    answer[2] = 0x01;
    answer[3] = 0x02;
    std::strncpy(answer.data() + 4, "127.0.0.1", 79);
    std::memcpy(answer.data() + 4 + 80, mac, 6);
    std::strncpy(answer.data() + 4 + 88, uid.c_str(), 63);
    std::strncpy(answer.data() + 4 + 152, hardware, 15);
    std::strncpy(answer.data() + 4 + 168, software, 31);
    return answer;
}

// Receives on the socket until its receive is shut down, calling onProbe(from) for each search
// probe; anything else is ignored. Runs on the caller's thread.
template <class OnProbe> void serveSearchProbes(platform::UdpSocket& socket, OnProbe onProbe)
{
    char probe[64];
    for (;;) {
        platform::NetAddress from;
        const int n = socket.receiveFrom(probe, sizeof probe, from);
        if (n == static_cast<int>(platform::NetError::Shutdown))
            return;
        if (isSearchProbe(probe, n))
            onProbe(from);
    }
}

} // namespace camsim
