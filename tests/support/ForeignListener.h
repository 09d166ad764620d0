#pragma once
// A listener of another account on a loopback port: a forked child under that uid (the caller is root) binds
// 127.0.0.1:port (or [::1]:port) and listens until it is let go, accepting nothing, or taking every connection and
// keeping what it is sent (and answering it, when asked to, as a web server would).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/AsUser.h"

namespace plix::testing {

class ForeignListener {
public:
    enum class Serving {
        none,  // connections wait in the queue, never accepted
        record,  // each is accepted and read to its end
        answer,  // each is accepted, and its first bytes are answered by a page "squatter", then it is closed
    };
    // Returns once the port is held, or the child could not bind it (listening() tells).
    ForeignListener(uid_t uid, int port, int family = AF_INET, Serving serving = Serving::none) {
        // Close-on-exec: programs the test starts meanwhile must not hold the stop pipe open.
        if (::pipe2(ready_, O_CLOEXEC) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0) return;
        thread_ = std::thread([this, uid, port, family, serving] {
            heard_ = outputAsUser(uid, [this, port, family, serving] {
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
                std::string heard;
                std::vector<pollfd> watched{{stop_[0], POLLIN, 0}, {listener, POLLIN, 0}};
                if (serving == Serving::none) watched.pop_back();
                // Once let go, what was sent before is still taken, without waiting for more.
                while (bound && ::poll(watched.data(), watched.size(), watched[0].fd < 0 ? 0 : -1) > 0) {
                    if (watched[0].revents) watched[0].fd = -1;
                    if (watched.size() > 1 && (watched[1].revents & POLLIN))
                        if (const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); client >= 0)
                            watched.push_back({client, POLLIN, 0});
                    for (std::size_t i = 2; i < watched.size(); ++i) {
                        if (!watched[i].revents) continue;
                        char chunk[4096];
                        const ssize_t n = ::read(watched[i].fd, chunk, sizeof chunk);
                        if (n > 0) heard.append(chunk, std::size_t(n));
                        if (n > 0 && serving == Serving::answer) {
                            const char page[] =
                                "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\nsquatter";
                            (void)!::send(watched[i].fd, page, sizeof page - 1, MSG_NOSIGNAL);
                        }
                        if (n <= 0 || serving == Serving::answer) ::close(std::exchange(watched[i].fd, -1));
                    }
                }
                return heard;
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
    // Ends the child, and with it the listener; returns once it is gone, with what it was sent.
    std::string leave() {
        if (stop_[1] >= 0) ::close(std::exchange(stop_[1], -1));
        if (thread_.joinable()) thread_.join();
        return heard_;
    }

private:
    int ready_[2] = {-1, -1};
    int stop_[2] = {-1, -1};
    bool listening_ = false;
    std::string heard_;
    std::thread thread_;
};

}  // namespace plix::testing
