#include "tests/support/LoopbackPort.h"

#include <netinet/in.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <set>
#include <stdexcept>

namespace plix::testing {

namespace {

// A socket bound to 127.0.0.1 at a port the kernel chose.
int boundLoopbackSocket(int type, int& port) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("no free loopback port");
    }
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

int freeLoopbackPort(int type) {
    // The port is free only until someone binds it: one handed out before may not be taken yet, so a process never
    // gets the same port twice (two servers of one test were once given one port).
    static std::mutex lock;
    static std::set<int> given;
    for (int attempt = 0; attempt < 100; ++attempt) {
        int port = 0;
        ::close(boundLoopbackSocket(type, port));
        std::lock_guard guard(lock);
        if (given.insert(port).second) return port;
    }
    throw std::runtime_error("no loopback port left that was not handed out before");
}

int freeLoopbackPortForTcpAndUdp() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int port = freeLoopbackPort(SOCK_STREAM);
        const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(std::uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool free = udp >= 0 && ::bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (udp >= 0) ::close(udp);
        if (free) return port;
    }
    throw std::runtime_error("no loopback port free for TCP and UDP");
}

int listenOnLoopback(int& port, int backlog) {
    const int fd = boundLoopbackSocket(SOCK_STREAM, port);
    if (::listen(fd, backlog) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot listen on loopback");
    }
    return fd;
}

}  // namespace plix::testing
