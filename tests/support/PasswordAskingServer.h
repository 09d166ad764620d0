#pragma once
// A database server stand-in that asks every client for its password in clear text and keeps what comes: the
// PostgreSQL form answers the startup message with AuthenticationCleartextPassword, the MySQL form greets with the
// "mysql_clear_password" plugin. It runs in a forked child under the given uid (the caller is root), on a loopback
// address and port or on a Unix socket, until it is let go; what the clients sent is its log.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "tests/support/AsUser.h"

namespace plix::testing {

class PasswordAskingServer {
public:
    enum class Kind { postgres, mysql };
    struct Place {
        int port = 0;
        bool ipv6 = false;  // [::1] in place of 127.0.0.1
        std::string socketPath;  // a Unix socket in place of TCP
    };

    // Returns once it listens, or could not (listening() tells).
    PasswordAskingServer(uid_t uid, Kind kind, Place place) {
        if (::pipe2(ready_, O_CLOEXEC) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0) return;
        thread_ = std::thread([this, uid, kind, place] {
            // outputAsUser changes nothing for uid 0: the caller's own uid needs no change either.
            log_ = outputAsUser(uid == ::geteuid() ? 0 : uid, [this, kind, place] {
                ::close(stop_[1]);
                const int listener = listen(place);
                (void)!::write(ready_[1], listener >= 0 ? "r" : "f", 1);
                if (listener < 0) return std::string();
                return serve(listener, kind);
            });
        });
        pollfd started{ready_[0], POLLIN, 0};
        char byte;
        listening_ = ::poll(&started, 1, 20000) == 1 && ::read(ready_[0], &byte, 1) == 1 && byte == 'r';
    }
    ~PasswordAskingServer() {
        leave();
        for (int fd : {ready_[0], ready_[1], stop_[0]})
            if (fd >= 0) ::close(fd);
    }
    PasswordAskingServer(const PasswordAskingServer&) = delete;
    PasswordAskingServer& operator=(const PasswordAskingServer&) = delete;

    bool listening() const { return listening_; }
    // Ends the child and gives every byte the clients sent, each connection's on a line of its own after "@".
    const std::string& leave() {
        // A byte, not the pipe's end: children forked meanwhile hold copies of its writing end.
        if (stop_[1] >= 0) {
            (void)!::write(stop_[1], "x", 1);
            ::close(std::exchange(stop_[1], -1));
        }
        if (thread_.joinable()) thread_.join();
        return log_;
    }

private:
    static int listen(const Place& place) {
        int fd = -1;
        bool bound = false;
        if (!place.socketPath.empty()) {
            fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, place.socketPath.c_str(), sizeof address.sun_path - 1);
            bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        } else if (place.ipv6) {
            fd = ::socket(AF_INET6, SOCK_STREAM, 0);
            const int only = 1;
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_port = htons(std::uint16_t(place.port));
            address.sin6_addr = in6addr_loopback;
            bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        } else {
            fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(std::uint16_t(place.port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        }
        if (fd < 0 || !bound || ::listen(fd, 16) != 0) return -1;
        return fd;
    }

    // Reads what is there within the time, appending it; false once the client is gone or silent.
    static bool readSome(int fd, std::string& into, int milliseconds) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, milliseconds) != 1) return false;
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return false;
        into.append(buffer, std::size_t(got));
        return true;
    }

    static void sendAll(int fd, const std::string& bytes) {
        (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    static std::string be32(std::uint32_t value) {
        return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    }

    // One client: the greeting or the answer to its startup message, then what it sends until it stops.
    static std::string exchange(int client, Kind kind) {
        std::string got;
        if (kind == Kind::postgres) {
            // An SSL or GSS request gets "N"; the startup message gets the clear-text request.
            for (int round = 0; round < 3 && readSome(client, got, 2000); ++round) {
                if (got.size() == 8 && (got.substr(4) == be32(80877103) || got.substr(4) == be32(80877104))) {
                    sendAll(client, "N");
                    got.clear();
                    continue;
                }
                sendAll(client, "R" + be32(8) + be32(3));
                break;
            }
        } else {
            std::string greeting("\x0a", 1);
            greeting += std::string("8.0.0-fake") + '\0';
            greeting += be32(0).substr(0, 4);  // thread id
            greeting += std::string("abcdefgh") + '\0';  // scramble, first part
            // Capabilities (protocol 4.1, secure connection, plugin auth), charset, status, upper capabilities.
            greeting += std::string("\xff\xf7", 2) + "\x21" + std::string("\x02\x00", 2) + std::string("\xff\x81", 2);
            greeting += "\x15" + std::string(10, '\0');
            greeting += std::string("ijklmnopqrst") + '\0';  // scramble, second part
            greeting += std::string("mysql_clear_password") + '\0';
            const auto size = std::uint32_t(greeting.size());
            sendAll(client, std::string{char(size), char(size >> 8), char(size >> 16), '\0'} + greeting);
        }
        std::string after;
        while (readSome(client, after, 1000)) {}
        return got + after;
    }

    std::string serve(int listener, Kind kind) {
        std::string log;
        for (;;) {
            pollfd watched[2] = {{listener, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(watched, 2, -1) < 0) continue;
            if (watched[1].revents) break;
            const int client = ::accept(listener, nullptr, nullptr);
            if (client < 0) continue;
            log += "@" + exchange(client, kind) + "\n";
            ::close(client);
        }
        ::close(listener);
        return log;
    }

    int ready_[2] = {-1, -1};
    int stop_[2] = {-1, -1};
    bool listening_ = false;
    std::string log_;
    std::thread thread_;
};

}  // namespace plix::testing
