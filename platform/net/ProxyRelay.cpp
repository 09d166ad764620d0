#include "platform/net/ProxyRelay.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/net/SocketOwner.h"

namespace platform::net {
namespace {

constexpr int connectLimitMs = 2000;

std::error_code lastError() { return {errno, std::system_category()}; }

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        size -= std::size_t(sent);
    }
    return true;
}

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
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
    acceptor_ = std::thread([this] { acceptLoop(); });
}

ProxyRelay::~ProxyRelay() {
    stopping_ = true;
    (void)!::write(wake_[1], "x", 1);
    acceptor_.join();
    {
        std::lock_guard guard(lock_);
        for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (Connection& connection : connections_) connection.thread.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    // Only its own socket: a relay made since for the same path keeps the one it bound.
    struct stat current {};
    if (::lstat(path.c_str(), &current) == 0 && current.st_ino == socketInode_) ::unlink(path.c_str());
}

void ProxyRelay::acceptLoop() {
    for (;;) {
        pollfd watched[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (stopping_ || watched[1].revents) return;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::lock_guard guard(lock_);
        // Threads of connections that have ended are joined here, so that they do not pile up.
        std::erase_if(connections_, [](Connection& connection) {
            if (!*connection.done) return false;
            connection.thread.join();
            return true;
        });
        open_.push_back(client);
        auto done = std::make_shared<std::atomic<bool>>(false);
        connections_.push_back({std::thread([this, client, done] {
                                    relay(client);
                                    *done = true;
                                }),
                                done});
    }
}

void ProxyRelay::relay(int client) {
    // Checked for every connection: the user's server may have gone and another account's come in its place.
    const std::optional<RelayTarget> to = currentTarget_ ? currentTarget_() : std::optional(target);
    const int server = to ? connectToOwnListener(*to) : -1;
    if (server >= 0) {
        std::lock_guard guard(lock_);
        open_.push_back(server);
        if (stopping_) ::shutdown(server, SHUT_RDWR);
    }
    if (server >= 0) {
        char buffer[65536];
        // Each direction ends on its own: a half-closed side lets the other finish its answer.
        bool clientOpen = true, serverOpen = true;
        while (clientOpen || serverOpen) {
            // A side that has ended is left out (a negative descriptor), or its hang-up would wake the poll at once.
            pollfd watched[2] = {{clientOpen ? client : -1, POLLIN, 0}, {serverOpen ? server : -1, POLLIN, 0}};
            if (::poll(watched, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            bool failed = false;
            for (int side = 0; side < 2 && !failed; ++side) {
                if (!watched[side].revents) continue;
                const int from = side == 0 ? client : server, to = side == 0 ? server : client;
                const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
                if (got < 0 && errno == EINTR) continue;
                if (got > 0) {
                    failed = !writeAll(to, buffer, std::size_t(got));
                    continue;
                }
                if (got < 0) failed = true;
                ::shutdown(to, SHUT_WR);
                (side == 0 ? clientOpen : serverOpen) = false;
            }
            if (failed) break;
        }
    }
    std::lock_guard guard(lock_);
    for (int fd : {client, server}) {
        if (fd < 0) continue;
        std::erase(open_, fd);
        ::close(fd);
    }
}

}  // namespace platform::net
