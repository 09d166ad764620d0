#include "tests/support/LoopbackPort.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>

namespace plix::testing {

namespace {

// Whether nothing holds `port` on 127.0.0.1 for `type` now.
bool bindable(int type, int port) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return free;
}

// Whether this process now holds `port` against every other test process of the machine: a lock on a file named
// after it, held until the process ends. A port is bindable from its pick until its server binds it (for a child
// program that may be a while), and under a full parallel run another test's pick once fell into that window.
bool heldAgainstOtherTests(int port) {
    static const char* folder = [] {
        const char* path = "/tmp/plix-ports-held";
        if (::mkdir(path, 01777) == 0) ::chmod(path, 01777);
        return path;
    }();
    const std::string file = std::string(folder) + "/" + std::to_string(port);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    // A folder or file we cannot use leaves the pick as it was.
    if (fd < 0) return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    return true;  // the descriptor stays open: the lock lasts as long as the process
}

// The lowest port the kernel hands out by itself (for bind to port 0 and for the source of a connection).
int lowestEphemeralPort() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    return range >> low ? low : 0;
}

}  // namespace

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

int freeLoopbackPort(int type) {
    // The port is free only until someone binds it: one handed out before may not be taken yet, so a process never
    // gets the same port twice (two servers of one test were once given one port).
    static std::mutex lock;
    static std::set<int> given;
    // A port the kernel chose stays in its pool: under a full parallel run another test's server or outgoing
    // connection got one before our server bound it. Below that pool only another test's random pick can collide.
    static const int low = lowestEphemeralPort();
    constexpr int floor = 20000;
    if (low > floor + 1000) {
        static std::mt19937 random{std::random_device{}() ^ static_cast<unsigned>(::getpid())};
        std::uniform_int_distribution<int> pick(floor, low - 1);
        for (int attempt = 0; attempt < 200; ++attempt) {
            std::lock_guard guard(lock);
            const int port = pick(random);
            if (given.count(port) == 0 && bindable(type, port) && heldAgainstOtherTests(port)) {
                given.insert(port);
                return port;
            }
        }
    }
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
        if (bindable(SOCK_DGRAM, port)) return port;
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
