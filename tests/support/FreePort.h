#pragma once
// A loopback port that nothing uses at this moment, of the given socket type (SOCK_STREAM or SOCK_DGRAM), chosen by
// the system. Tests run side by side on one machine, so no test names a fixed port.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plix::testing {

inline int freeLoopbackPort(int type = SOCK_STREAM) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A port free for both TCP and UDP at this moment: a resolver listens on both.
inline int freeLoopbackPortForTcpAndUdp() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(tcp, reinterpret_cast<sockaddr*>(&address), &length);
        const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const bool both = ::bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(udp);
        ::close(tcp);
        if (both) return ntohs(address.sin_port);
    }
    return freeLoopbackPort(SOCK_DGRAM);
}

}  // namespace plix::testing
