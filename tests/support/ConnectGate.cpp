// Preloaded into a program a test starts, so that the test can change who listens on a port between the program's
// look at the port and its connection to it: the first connect() to 127.0.0.1 at PLIX_CONNECT_GATE_PORT makes the
// file "reached" in the folder PLIX_CONNECT_GATE and waits (20 s at most) until the test made "go" there.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace {

std::atomic<bool> passed{false};

bool gated(const sockaddr* address) {
    const char* folder = std::getenv("PLIX_CONNECT_GATE");
    const char* port = std::getenv("PLIX_CONNECT_GATE_PORT");
    if (!folder || !port || !address || address->sa_family != AF_INET) return false;
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return v4->sin_addr.s_addr == htonl(INADDR_LOOPBACK) && ntohs(v4->sin_port) == std::atoi(port) &&
           !passed.exchange(true);
}

void waitAtGate() {
    const std::string folder = std::getenv("PLIX_CONNECT_GATE");
    const int reached = ::open((folder + "/reached").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (reached >= 0) ::close(reached);
    for (int waited = 0; waited < 2000 && ::access((folder + "/go").c_str(), F_OK) != 0; ++waited) ::usleep(10000);
}

}  // namespace

extern "C" int connect(int fd, const sockaddr* address, socklen_t length) {
    using Connect = int (*)(int, const sockaddr*, socklen_t);
    static const auto next = reinterpret_cast<Connect>(::dlsym(RTLD_NEXT, "connect"));
    if (gated(address)) waitAtGate();
    return next(fd, address, length);
}
