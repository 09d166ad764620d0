#pragma once
// A listening TCP socket on a free loopback port, for tests that play the local site with plain descriptors.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace ravlin::testing {

struct LoopbackListener {
    int fd = -1;
    std::uint16_t port = 0;
};

// fd is -1 when the socket could not be made or bound.
inline LoopbackListener listenOnLoopback(int backlog = 1) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) ::close(fd);
        return {};
    }
    return {fd, ntohs(address.sin_port)};
}

}  // namespace ravlin::testing
