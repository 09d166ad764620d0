#include "platform/net/ProxyRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/net/SocketOwner.h"

namespace platform::net {
namespace {

constexpr int connectLimitMs = 2000;

std::error_code lastError() { return {errno, std::system_category()}; }

// A blocking connect with a time limit: a listener whose queue is full does not hold the relay.
bool connectWithin(int fd, const sockaddr* address, socklen_t size) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    bool connected = ::connect(fd, address, size) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd done{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        connected = ::poll(&done, 1, connectLimitMs) == 1 &&
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    return connected && ::fcntl(fd, F_SETFL, flags) == 0;
}

}  // namespace

std::string proxyRelayFolder(const std::string& baseDir) { return baseDir + "/proxy-relays"; }

std::optional<RelayTarget> relayTargetOf(std::string_view url) {
    std::string port;
    if (url.starts_with("http://")) {
        url.remove_prefix(7);
        port = "80";
    } else if (url.starts_with("https://")) {
        url.remove_prefix(8);
        port = "443";
    } else {
        return std::nullopt;
    }
    std::string_view authority = url.substr(0, url.find('/'));
    std::string_view host = authority;
    if (authority.starts_with('[')) {
        const std::size_t end = authority.find(']');
        if (end == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, end - 1);
        authority.remove_prefix(end + 1);
        if (!authority.empty() && !authority.starts_with(':')) return std::nullopt;
    } else {
        const std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        authority = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    }
    if (authority.starts_with(':')) port = authority.substr(1);
    const bool digits = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
    if (host.empty() || !digits || std::stoi(port) > 65535) return std::nullopt;
    return RelayTarget{std::string(host), port};
}

std::string proxyRelaySocketPath(const std::string& folder, const std::string& host) {
    // FNV-1a: the same digits in every build and program, unlike std::hash.
    std::uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : host) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return folder + (folder.ends_with('/') ? "" : "/") + digits + ".sock";
}

int connectToOwnListener(const RelayTarget& target) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &found) != 0) return -1;
    int chosen = -1;
    for (const addrinfo* at = found; at && chosen < 0; at = at->ai_next) {
        const int fd = ::socket(at->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        if (connectWithin(fd, at->ai_addr, at->ai_addrlen) && connectedServerIsOwnUser(fd))
            chosen = fd;
        else
            ::close(fd);
    }
    ::freeaddrinfo(found);
    return chosen;
}

std::expected<std::unique_ptr<ProxyRelay>, std::error_code> ProxyRelay::listen(const std::string& path,
                                                                               RelayTarget target) {
    return listenOn(path, std::move(target), {});
}

std::expected<std::unique_ptr<ProxyRelay>, std::error_code> ProxyRelay::listen(const std::string& path,
                                                                               CurrentTarget currentTarget) {
    return listenOn(path, {}, std::move(currentTarget));
}

std::expected<std::unique_ptr<ProxyRelay>, std::error_code> ProxyRelay::listenOn(const std::string& path,
                                                                                 RelayTarget target,
                                                                                 CurrentTarget currentTarget) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path)
        return std::unexpected(std::make_error_code(std::errc::filename_too_long));
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) return std::unexpected(std::make_error_code(std::errc::file_exists));
        ::unlink(path.c_str());
    }
    // Never waited on: the relay's one thread takes every connection the queue holds, then goes back to its poll.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0) return std::unexpected(lastError());
    int wake[2];
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(listener, 64) != 0 || ::pipe2(wake, O_CLOEXEC) != 0) {
        const std::error_code error = lastError();
        ::close(listener);
        return std::unexpected(error);
    }
    auto relay =
        std::unique_ptr<ProxyRelay>(new ProxyRelay(path, std::move(target), std::move(currentTarget), listener, wake));
    struct stat bound {};
    if (::lstat(path.c_str(), &bound) == 0) relay->socketInode_ = bound.st_ino;
    return relay;
}

ProxyRelay::ProxyRelay(std::string path, RelayTarget target, CurrentTarget currentTarget, int listener, int wake[2])
    : path(std::move(path)),
      target(std::move(target)),
      currentTarget_(std::move(currentTarget)),
      listener_(listener),
      wake_{wake[0], wake[1]} {
    loop_ = std::thread([this] { run(); });
}

ProxyRelay::~ProxyRelay() {
    stopping_ = true;
    (void)!::write(wake_[1], "x", 1);
    loop_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    // Only its own socket: a relay made since for the same path keeps the one it bound.
    struct stat current {};
    if (::lstat(path.c_str(), &current) == 0 && current.st_ino == socketInode_) ::unlink(path.c_str());
}

std::chrono::nanoseconds ProxyRelay::cpuTime() {
    clockid_t clock;
    timespec used{};
    if (::pthread_getcpuclockid(loop_.native_handle(), &clock) != 0 || ::clock_gettime(clock, &used) != 0) return {};
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

// A connection from the web server and its way to the target: first a connect under way to one address after
// another, then the bytes of each direction, which end on their own (a half-closed side lets the other finish).
struct ProxyRelay::Link {
    int client = -1;
    int server = -1;
    bool connected = false;
    std::vector<sockaddr_storage> addresses;
    std::vector<socklen_t> sizes;
    std::size_t next = 0;
    std::chrono::steady_clock::time_point deadline;
    // Bytes read from one side that the other has not taken yet; that side is not read meanwhile.
    std::string toServer, toClient;
    bool clientEnded = false, serverEnded = false;
    bool serverShut = false, clientShut = false;
    // An address that took the connection, where the kernel here knows no listener (see reachesUnseenListener).
    std::string unseen;

    bool done() const {
        return clientEnded && serverEnded && toServer.empty() && toClient.empty() && serverShut && clientShut;
    }
};

namespace {

// Connected, yet the kernel here knows no socket at the other end: a listener in another network namespace (a
// container's port reached through an address translation), whose owner cannot be checked.
bool reachesUnseenListener(int fd) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return false;
    const auto owner = remoteSocketOwner(fd);
    return !owner && owner.error() != std::errc::resource_unavailable_try_again;
}

std::string addressText(const sockaddr_storage& address) {
    char digits[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, digits, sizeof digits);
        return '[' + std::string(digits) + "]:" + std::to_string(ntohs(v6.sin6_port));
    }
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, digits, sizeof digits);
    return std::string(digits) + ':' + std::to_string(ntohs(v4.sin_port));
}

// The web server's answer for a target whose only listener could not be checked, and a log line: nginx would show
// a bare 502 for a closed connection.
void answerUnseenListener(int client, const std::string& where) {
    const std::string body =
        "<!doctype html><html><head><meta charset=utf-8><title>Plix cannot check this server</title></head><body>"
        "<h1>Plix cannot check the server at " +
        where +
        "</h1><p>Something answers there, but not in this "
        "computer's own network: it listens in another network namespace (a container's port, for example), where "
        "Plix cannot see whose it is. Plix sends the site's requests only to a server of your own account or of "
        "root's, so it sent this one nothing. Publish the port on this computer from your account or root's (a "
        "container runtime's port proxy), or run the server here.</p></body></html>";
    const std::string answer =
        "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    // What the web server sent is read first: closing over unread bytes would reset the connection.
    char chunk[4096];
    for (int round = 0; round < 16 && ::recv(client, chunk, sizeof chunk, MSG_DONTWAIT) > 0; ++round) {}
    (void)!::send(client, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(client, SHUT_WR);
    std::fprintf(stdout,
                 "[proxy] Not relaying to %s: its listener is in another network namespace, where Plix cannot check "
                 "whose it is\n",
                 where.c_str());
    std::fflush(stdout);
}

}  // namespace

bool ProxyRelay::connectNext(Link& link) {
    if (link.server >= 0) ::close(std::exchange(link.server, -1));
    while (link.next < link.addresses.size()) {
        const std::size_t at = link.next++;
        const int fd = ::socket(link.addresses[at].ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) continue;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&link.addresses[at]), link.sizes[at]) == 0 ||
            errno == EINPROGRESS) {
            link.server = fd;
            link.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(connectLimitMs);
            return true;
        }
        ::close(fd);
    }
    return false;
}

// The addresses a new connection tries, in order: the target's digits as they are, or what its name resolves to.
void ProxyRelay::addTargetAddresses(Link& link, const std::optional<RelayTarget>& to) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    sockaddr_in numeric{};
    numeric.sin_family = AF_INET;
    // An app's address is written as digits: no resolver for every connection.
    if (to && ::inet_pton(AF_INET, to->host.c_str(), &numeric.sin_addr) == 1) {
        const int port = std::atoi(to->port.c_str());
        numeric.sin_port = htons(std::uint16_t(port));
        sockaddr_storage address{};
        std::memcpy(&address, &numeric, sizeof numeric);
        if (port > 0 && port <= 65535) {
            link.addresses.push_back(address);
            link.sizes.push_back(sizeof numeric);
        }
    } else if (to && ::getaddrinfo(to->host.c_str(), to->port.c_str(), &hints, &found) == 0) {
        for (const addrinfo* at = found; at; at = at->ai_next) {
            sockaddr_storage address{};
            std::memcpy(&address, at->ai_addr, std::min<std::size_t>(at->ai_addrlen, sizeof address));
            link.addresses.push_back(address);
            link.sizes.push_back(at->ai_addrlen);
        }
        ::freeaddrinfo(found);
    }
}

void ProxyRelay::run() {
    std::vector<std::unique_ptr<Link>> links;
    std::vector<pollfd> watched;
    char buffer[65536];

    // Moves what one side has to say to the other; false when the link failed.
    auto pass = [&](int from, int to, std::string& pending, bool& ended, bool& shut) {
        if (pending.empty()) {
            const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
            if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            if (got == 0) {
                ended = true;
            } else {
                const ssize_t sent = ::send(to, buffer, std::size_t(got), MSG_NOSIGNAL);
                if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
                const std::size_t taken = sent < 0 ? 0 : std::size_t(sent);
                pending.assign(buffer + taken, std::size_t(got) - taken);
            }
        }
        if (ended && pending.empty() && !shut) {
            ::shutdown(to, SHUT_WR);
            shut = true;
        }
        return true;
    };
    auto flush = [&](int to, std::string& pending, bool ended, bool& shut) {
        if (pending.empty()) return true;
        const ssize_t sent = ::send(to, pending.data(), pending.size(), MSG_NOSIGNAL);
        if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        pending.erase(0, std::size_t(sent));
        if (ended && pending.empty() && !shut) {
            ::shutdown(to, SHUT_WR);
            shut = true;
        }
        return true;
    };

    while (!stopping_) {
        watched.clear();
        watched.push_back({listener_, POLLIN, 0});
        watched.push_back({wake_[0], POLLIN, 0});
        auto now = std::chrono::steady_clock::now();
        int timeout = -1;
        for (const auto& link : links) {
            if (!link->connected) {
                watched.push_back({-1, 0, 0});
                watched.push_back({link->server, POLLOUT, 0});
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(link->deadline - now).count();
                const int wait = int(std::clamp<long long>(left, 0, connectLimitMs));
                timeout = timeout < 0 ? wait : std::min(timeout, wait);
                continue;
            }
            // A side with nothing to read or write is left out (a negative descriptor), or its hang-up would wake
            // the poll at once.
            auto side = [](int fd, bool read, bool write) {
                const short events = short((read ? POLLIN : 0) | (write ? POLLOUT : 0));
                return pollfd{events ? fd : -1, events, 0};
            };
            watched.push_back(
                side(link->client, !link->clientEnded && link->toServer.empty(), !link->toClient.empty()));
            watched.push_back(
                side(link->server, !link->serverEnded && link->toClient.empty(), !link->toServer.empty()));
        }
        if (::poll(watched.data(), nfds_t(watched.size()), timeout) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (stopping_ || watched[1].revents) break;
        now = std::chrono::steady_clock::now();

        std::vector<std::unique_ptr<Link>> kept;
        for (std::size_t i = 0; i < links.size(); ++i) {
            Link& link = *links[i];
            const pollfd& client = watched[2 + 2 * i];
            const pollfd& server = watched[3 + 2 * i];
            bool alive = true;
            if (!link.connected) {
                if (client.revents || server.revents) {
                    int error = 0;
                    socklen_t length = sizeof error;
                    // Checked before a byte is sent: the user's server may have gone and another account's come in
                    // its place.
                    if (::getsockopt(link.server, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0 &&
                        connectedServerIsOwnUser(link.server)) {
                        link.connected = true;
                        // The web server wrote its request as it connected: it goes now, not after another poll.
                        alive = pass(link.client, link.server, link.toServer, link.clientEnded, link.serverShut);
                    } else {
                        if (error == 0 && link.unseen.empty() && reachesUnseenListener(link.server))
                            link.unseen = addressText(link.addresses[link.next - 1]);
                        alive = connectNext(link);
                        if (!alive && !link.unseen.empty()) answerUnseenListener(link.client, link.unseen);
                    }
                } else if (now >= link.deadline) {
                    alive = connectNext(link);
                    if (!alive && !link.unseen.empty()) answerUnseenListener(link.client, link.unseen);
                }
            } else {
                if ((client.revents | server.revents) & POLLERR) alive = false;
                if (alive && (client.revents & (POLLIN | POLLHUP)) && (client.events & POLLIN))
                    alive = pass(link.client, link.server, link.toServer, link.clientEnded, link.serverShut);
                if (alive && (server.revents & (POLLIN | POLLHUP)) && (server.events & POLLIN))
                    alive = pass(link.server, link.client, link.toClient, link.serverEnded, link.clientShut);
                if (alive && (client.revents & POLLOUT))
                    alive = flush(link.client, link.toClient, link.serverEnded, link.clientShut);
                if (alive && (server.revents & POLLOUT))
                    alive = flush(link.server, link.toServer, link.clientEnded, link.serverShut);
                // A side that hung up while it still had bytes to take: they cannot reach it.
                if (alive && (((client.revents & POLLHUP) && !(client.events & POLLIN)) ||
                              ((server.revents & POLLHUP) && !(server.events & POLLIN))))
                    alive = false;
                if (link.done()) alive = false;
            }
            if (alive) {
                kept.push_back(std::move(links[i]));
            } else {
                ::close(link.client);
                if (link.server >= 0) ::close(link.server);
            }
        }
        links = std::move(kept);

        if (!(watched[0].revents & POLLIN)) continue;
        for (;;) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client < 0) break;
            auto link = std::make_unique<Link>();
            link->client = client;
            addTargetAddresses(*link, currentTarget_ ? currentTarget_() : std::optional(target));
            if (connectNext(*link))
                links.push_back(std::move(link));
            else
                ::close(client);
        }
    }
    for (const auto& link : links) {
        ::close(link->client);
        if (link->server >= 0) ::close(link->server);
    }
}

}  // namespace platform::net
