#pragma once
// A listener of another account on a loopback port: a forked child under that uid (the caller is root) binds
// 127.0.0.1:port (or [::1]:port) and listens, accepting nothing, until it is let go.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <thread>

#include "tests/support/AsUser.h"

namespace plix::testing {

class ForeignListener {
public:
    // Returns once the port is held, or the child could not bind it (listening() tells).
    ForeignListener(uid_t uid, int port, int family = AF_INET) {
        // Close-on-exec: programs the test starts meanwhile must not hold the stop pipe open.
        if (::pipe2(ready_, O_CLOEXEC) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0) return;
        thread_ = std::thread([this, uid, port, family] {
            outputAsUser(uid, [this, port, family] {
                ::close(stop_[1]);
                const int listener = ::socket(family, SOCK_STREAM, 0);
                // A port whose last server just closed its connections is free to a listener, as to an attacker's.
                const int reuse = 1;
                ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
                sockaddr_storage address{};
                socklen_t size = sizeof(sockaddr_in);
                if (family == AF_INET6) {
                    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
                    v6->sin6_family = AF_INET6;
                    v6->sin6_port = htons(std::uint16_t(port));
                    v6->sin6_addr = in6addr_loopback;
                    size = sizeof *v6;
                } else {
                    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
                    v4->sin_family = AF_INET;
                    v4->sin_port = htons(std::uint16_t(port));
                    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                }
                const bool bound =
                    ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(listener, 4) == 0;
                (void)!::write(ready_[1], bound ? "r" : "f", 1);
                if (!bound) return std::string();
                char byte;
                (void)!::read(stop_[0], &byte, 1);
                return std::string();
            });
        });
        pollfd started{ready_[0], POLLIN, 0};
        char byte;
        listening_ = ::poll(&started, 1, 20000) == 1 && ::read(ready_[0], &byte, 1) == 1 && byte == 'r';
    }
    ~ForeignListener() {
        leave();
        for (int fd : {ready_[0], ready_[1], stop_[0]})
            if (fd >= 0) ::close(fd);
    }
    ForeignListener(const ForeignListener&) = delete;
    ForeignListener& operator=(const ForeignListener&) = delete;

    bool listening() const { return listening_; }
    // Ends the child, and with it the listener; returns once it is gone.
    void leave() {
        if (stop_[1] >= 0) ::close(std::exchange(stop_[1], -1));
        if (thread_.joinable()) thread_.join();
    }

private:
    int ready_[2] = {-1, -1};
    int stop_[2] = {-1, -1};
    bool listening_ = false;
    std::thread thread_;
};

}  // namespace plix::testing
