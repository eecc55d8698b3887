// The UDP port on which a test process's simulated cameras answer the LAN probe. Every camera of
// the process shares it (they bind with address reuse), and no other test process may: cameras of
// two programs on one port would answer each other's searches.
#pragma once

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumora::test {

// Chosen once per process, below the kernel's ephemeral range (a socket given an ephemeral port
// without address reuse would keep the cameras from binding), and claimed by a lock file that
// stays locked until the process ends, so a port is never handed to two running test programs.
// 0 when no port could be claimed.
inline int searchPortOfThisProcess()
{
    static const int port = [] {
        int ephemeralLow = 32768;
        std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeralLow;
        const int first = 10000;
        const int span = ephemeralLow - first > 1000 ? ephemeralLow - first : 1000;
        const std::filesystem::path folder = std::filesystem::temp_directory_path();
        for (int i = 0; i < span; ++i) {
            const int candidate = first + static_cast<int>((static_cast<unsigned>(::getpid()) + static_cast<unsigned>(i)) % span);
            const std::string lock = (folder / ("lumora-test-port-" + std::to_string(candidate) + ".lock")).string();
            const int fd = ::open(lock.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
            if (fd < 0)
                continue;
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(fd);
                continue;
            }
            // Claimed among test programs; now make sure nothing else holds it.
            const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(candidate));
            address.sin_addr.s_addr = htonl(INADDR_ANY);
            const bool free = probe >= 0 && ::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
            if (probe >= 0)
                ::close(probe);
            if (!free) {
                ::close(fd);
                continue;
            }
            return candidate; // the lock's descriptor stays open for the life of the process
        }
        return 0;
    }();
    return port;
}

} // namespace lumora::test
