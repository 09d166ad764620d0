#include "platform/net/ProxyRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/net/LoopbackAddress.h"
#include "platform/net/SocketOwner.h"

namespace platform::net {
namespace {

constexpr int connectLimitMs = 2000;

std::error_code lastError() { return {errno, std::system_category()}; }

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
// another, each checked before a byte goes to it, then the bytes of each direction, which end on their own (a
// half-closed side lets the other finish).
struct ProxyRelay::Link {
    // What the loop's events name: a side of the link.
    struct Side {
        Link* link;
        int fd = -1;
        std::uint32_t watched = 0;  // the events asked for now; none: not in the loop's set
    };
    Side client{this}, server{this};
    bool connected = false;
    std::vector<sockaddr_storage> addresses;
    std::vector<socklen_t> sizes;
    std::size_t next = 0;
    // Until when the connect under way may take, or when the owner of a server end still being set up is asked
    // again.
    std::chrono::steady_clock::time_point deadline;
    int ownerTries = 0;  // 0: the connect is under way
    // Bytes read from one side that the other has not taken yet; that side is not read meanwhile.
    std::string toServer, toClient;
    bool clientEnded = false, serverEnded = false;
    bool serverShut = false, clientShut = false;
    bool closed = false;
    // A connection made ready for the next one from the web server (see Loop::makeSpare): no client yet.
    bool spare = false;
    std::optional<RelayTarget> target;
    std::size_t index = 0;  // in the loop's links
    // An address that took the connection, where the kernel here knows no listener.
    std::string unseen;

    bool done() const {
        return clientEnded && serverEnded && toServer.empty() && toClient.empty() && serverShut && clientShut;
    }
};

namespace {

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

// The relay's thread: an epoll set of the listener, the stop pipe and both sides of every link. A side is asked
// only for what it can do now (read while the other side took everything, write while bytes wait for it), so a
// request costs a wait, a read and a write each way.
class ProxyRelay::Loop {
public:
    explicit Loop(ProxyRelay& relay) : relay_(relay), epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}
    ~Loop() {
        for (const auto& link : links_) closeSides(*link);
        if (epoll_ >= 0) ::close(epoll_);
    }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    void run() {
        if (epoll_ < 0) return;
        epoll_event listening{EPOLLIN, {.ptr = &relay_.listener_}};
        epoll_event stop{EPOLLIN, {.ptr = &relay_.wake_[0]}};
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, relay_.listener_, &listening) != 0 ||
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, relay_.wake_[0], &stop) != 0)
            return;
        std::array<epoll_event, 64> events{};
        while (!relay_.stopping_) {
            const int count = ::epoll_wait(epoll_, events.data(), int(events.size()), timeout());
            if (count < 0 && errno != EINTR) break;
            for (int i = 0; i < count; ++i) {
                void* const tag = events[std::size_t(i)].data.ptr;
                if (tag == &relay_.wake_[0]) return;
                if (tag == &relay_.listener_)
                    accept();
                else
                    handle(*static_cast<Link::Side*>(tag), events[std::size_t(i)].events);
            }
            if (waiting_ > 0 || spare_) expire();
            // Links ended in this round are freed only now: a later event of the round may still name them.
            for (Link* link : ended_) remove(*link);
            ended_.clear();
        }
    }

private:
    // The next deadline of a link still connecting or asking its server end's owner, or of the spare connection;
    // -1: none.
    int timeout() const {
        if (waiting_ == 0 && !spare_) return -1;
        const auto now = std::chrono::steady_clock::now();
        auto soonest = std::chrono::steady_clock::time_point::max();
        for (const auto& link : links_)
            if ((!link->connected || link->spare) && !link->closed) soonest = std::min(soonest, link->deadline);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(soonest - now).count();
        return int(std::clamp<long long>(left, 0, connectLimitMs));
    }

    void expire() {
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < links_.size(); ++i) {
            Link& link = *links_[i];
            if (link.closed || now < link.deadline) continue;
            if (link.connected) {
                if (link.spare) end(link);
            } else if (link.ownerTries > 0)
                checkOwner(link);
            else
                tryNext(link);
        }
    }

    void accept() {
        // One a wake: the listener stays readable while more wait.
        const int client = ::accept4(relay_.listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) return;
        std::optional<RelayTarget> target = relay_.currentTarget_ ? relay_.currentTarget_() : relay_.target;
        if (spare_ && spare_->connected) {
            Link& link = *std::exchange(spare_, nullptr);
            // Alive: the app has neither closed it nor said anything on it.
            char byte;
            if (link.target == target && ::recv(link.server.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 &&
                errno == EAGAIN) {
                link.spare = false;
                link.client.fd = client;
                pass(link, link.client, link.server, link.toServer, link.clientEnded, link.serverShut, false);
                if (!link.closed) {
                    update(link);
                    makeSpare(link);
                }
                return;
            }
            end(link);
        }
        Link& link = add();
        link.client.fd = client;
        link.target = std::move(target);
        addTargetAddresses(link, link.target);
        tryNext(link);
    }

    Link& add() {
        auto owned = std::make_unique<Link>();
        Link& link = *owned;
        link.index = links_.size();
        links_.push_back(std::move(owned));
        return link;
    }

    // An app that closes every connection after its answer (PHP's built-in server) is given the next request on a
    // connection made and checked while it answers this one, which takes the connect and the check off the
    // request's way. The spare is dropped when the app closes it or says anything on it, when the target moves,
    // and after a second unused, so that an app that serves one connection at a time is not kept waiting on it.
    void makeSpare(const Link& from) {
        if (!appCloses_ || spare_ || from.next == 0) return;
        Link& link = add();
        link.spare = true;
        link.target = from.target;
        link.addresses.push_back(from.addresses[from.next - 1]);
        link.sizes.push_back(from.sizes[from.next - 1]);
        spare_ = &link;
        tryNext(link);
    }

    // Connects to the next address of the link's target; the link ends when none is left.
    void tryNext(Link& link) {
        if (link.server.fd >= 0) {
            closeSide(link.server);
            --waiting_;
        }
        link.ownerTries = 0;
        while (link.next < link.addresses.size()) {
            const std::size_t at = link.next++;
            const int fd = ::socket(link.addresses[at].ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0) continue;
            const bool now = ::connect(fd, reinterpret_cast<const sockaddr*>(&link.addresses[at]), link.sizes[at]) == 0;
            if (!now && errno != EINPROGRESS) {
                ::close(fd);
                continue;
            }
            link.server.fd = fd;
            ++waiting_;
            link.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(connectLimitMs);
            // A loopback connect is mostly made by the time connect returns: checked at once, not after a wait.
            pollfd made{fd, POLLOUT, 0};
            if (now || ::poll(&made, 1, 0) == 1)
                connectDone(link);
            else
                watch(link.server, EPOLLOUT);
            return;
        }
        end(link);
    }

    void connectDone(Link& link) {
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(link.server.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            tryNext(link);
            return;
        }
        link.ownerTries = 1;
        checkOwner(link);
    }

    // Checked before a byte is sent: the user's server may have gone and another account's come in its place.
    void checkOwner(Link& link) {
        const sockaddr_storage& remote = link.addresses[link.next - 1];
        sockaddr_storage local{};
        socklen_t size = sizeof local;
        if (::getsockname(link.server.fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
            tryNext(link);
            return;
        }
        const auto owner = owners_.remoteOwner(local, remote);
        if (owner && (*owner == euid_ || *owner == 0)) {
            link.connected = true;
            --waiting_;
            if (link.spare) {
                // Anything from the app on it (its end, say) drops it.
                link.deadline = std::chrono::steady_clock::now() + spareLife;
                watch(link.server, EPOLLIN | EPOLLRDHUP);
                return;
            }
            // The web server wrote its request as it connected: it goes now, not after another wait.
            pass(link, link.client, link.server, link.toServer, link.clientEnded, link.serverShut, false);
            if (!link.closed) {
                update(link);
                makeSpare(link);
            }
            return;
        }
        // A server end the kernel is still setting up is asked about again in a moment, without holding the
        // other links meanwhile.
        if (!owner && owner.error() == std::errc::resource_unavailable_try_again && link.ownerTries < ownerTriesLimit) {
            ++link.ownerTries;
            watch(link.server, 0);
            link.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
            return;
        }
        // Connected, yet the kernel here knows no socket at the other end: a listener in another network namespace
        // (a container's port reached through an address translation), whose owner cannot be checked.
        sockaddr_storage peer{};
        socklen_t peerSize = sizeof peer;
        if (!owner && owner.error() != std::errc::resource_unavailable_try_again && link.unseen.empty() &&
            ::getpeername(link.server.fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0)
            link.unseen = addressText(remote);
        tryNext(link);
    }

    void handle(Link::Side& side, std::uint32_t events) {
        Link& link = *side.link;
        if (link.closed) return;
        if (link.spare && link.connected) return end(link);
        if (!link.connected) {
            if (link.ownerTries == 0) connectDone(link);
            return;
        }
        const bool fromClient = &side == &link.client;
        Link::Side& other = fromClient ? link.server : link.client;
        std::string& outgoing = fromClient ? link.toServer : link.toClient;
        std::string& incoming = fromClient ? link.toClient : link.toServer;
        bool& ended = fromClient ? link.clientEnded : link.serverEnded;
        bool& otherEnded = fromClient ? link.serverEnded : link.clientEnded;
        bool& otherShut = fromClient ? link.serverShut : link.clientShut;
        bool& shut = fromClient ? link.clientShut : link.serverShut;
        const bool reading = side.watched & EPOLLIN;
        if (events & EPOLLERR) return end(link);
        if (reading && (events & (EPOLLIN | EPOLLHUP | EPOLLRDHUP)) &&
            !pass(link, side, other, outgoing, ended, otherShut, events & (EPOLLHUP | EPOLLRDHUP)))
            return;
        if ((events & EPOLLOUT) && !flush(link, side, incoming, otherEnded, shut)) return;
        // A side that hung up while it still had bytes to take: they cannot reach it.
        if ((events & EPOLLHUP) && !reading) return end(link);
        // Whether the app closes its connections once it has answered, or keeps them for the web server's next
        // request.
        if (link.serverEnded != link.clientEnded) appCloses_ = link.serverEnded;
        if (link.done()) return end(link);
        update(link);
    }

    // Moves what one side has to say to the other; its end too, at once when it is known to follow (`ending`).
    // False when the link ended.
    bool pass(Link& link, Link::Side& from, Link::Side& to, std::string& pending, bool& ended, bool& shut,
              bool ending) {
        while (pending.empty() && !ended) {
            const ssize_t got = ::recv(from.fd, buffer_.data(), buffer_.size(), 0);
            if (got < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
                end(link);
                return false;
            }
            if (got == 0) {
                ended = true;
                break;
            }
            const ssize_t sent = ::send(to.fd, buffer_.data(), std::size_t(got), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                end(link);
                return false;
            }
            const std::size_t taken = sent < 0 ? 0 : std::size_t(sent);
            pending.assign(buffer_.data() + taken, std::size_t(got) - taken);
            if (!ending) break;
        }
        if (ended && pending.empty() && !shut) {
            ::shutdown(to.fd, SHUT_WR);
            shut = true;
        }
        return true;
    }

    bool flush(Link& link, Link::Side& to, std::string& pending, bool ended, bool& shut) {
        if (pending.empty()) return true;
        const ssize_t sent = ::send(to.fd, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
            end(link);
            return false;
        }
        pending.erase(0, std::size_t(sent));
        if (ended && pending.empty() && !shut) {
            ::shutdown(to.fd, SHUT_WR);
            shut = true;
        }
        return true;
    }

    // Asks each side for what it can do now: reading while the other side took everything, writing while bytes
    // wait for it.
    void update(Link& link) {
        watch(link.client, (!link.clientEnded && link.toServer.empty() ? EPOLLIN | EPOLLRDHUP : 0u) |
                               (link.toClient.empty() ? 0u : EPOLLOUT));
        watch(link.server, (!link.serverEnded && link.toClient.empty() ? EPOLLIN | EPOLLRDHUP : 0u) |
                               (link.toServer.empty() ? 0u : EPOLLOUT));
    }

    // A side with nothing to wait for is left out of the set, or its hang-up would wake the loop at once.
    void watch(Link::Side& side, std::uint32_t events) {
        if (side.fd < 0 || events == side.watched) return;
        epoll_event change{events, {.ptr = &side}};
        const int operation = events == 0 ? EPOLL_CTL_DEL : side.watched == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
        ::epoll_ctl(epoll_, operation, side.fd, &change);
        side.watched = events;
    }

    void end(Link& link) {
        if (link.closed) return;
        if (&link == spare_) spare_ = nullptr;
        if (!link.connected && !link.unseen.empty() && link.client.fd >= 0)
            answerUnseenListener(link.client.fd, link.unseen);
        if (!link.connected && link.server.fd >= 0) --waiting_;
        closeSides(link);
        link.closed = true;
        ended_.push_back(&link);
    }

    void closeSides(Link& link) {
        closeSide(link.client);
        closeSide(link.server);
    }

    // Taken out of the set first: closing alone would leave it there while a child forked meanwhile still holds the
    // socket, and its events would name a link freed since.
    void closeSide(Link::Side& side) {
        if (side.fd < 0) return;
        watch(side, 0);
        ::close(std::exchange(side.fd, -1));
    }

    void remove(Link& link) {
        const std::size_t at = link.index;
        std::swap(links_[at], links_.back());
        links_[at]->index = at;
        links_.pop_back();
    }

    // The addresses a new connection tries, in order: the target's digits as they are, or what its name resolves
    // to.
    static void addTargetAddresses(Link& link, const std::optional<RelayTarget>& to);

    static constexpr int ownerTriesLimit = 20;
    static constexpr std::chrono::seconds spareLife{1};
    ProxyRelay& relay_;
    const int epoll_;
    const uid_t euid_ = ::geteuid();
    OwnerLookup owners_;
    std::vector<std::unique_ptr<Link>> links_;
    std::vector<Link*> ended_;
    int waiting_ = 0;  // links connecting or asking their server end's owner
    Link* spare_ = nullptr;
    bool appCloses_ = false;
    std::array<char, 65536> buffer_{};
};

void ProxyRelay::Loop::addTargetAddresses(Link& link, const std::optional<RelayTarget>& to) {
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
        if (port > 0 && port <= 65535) {
            link.addresses.push_back(addressStorage(&numeric, sizeof numeric));
            link.sizes.push_back(sizeof numeric);
        }
    } else if (to && ::getaddrinfo(to->host.c_str(), to->port.c_str(), &hints, &found) == 0) {
        for (const addrinfo* at = found; at; at = at->ai_next) {
            link.addresses.push_back(addressStorage(at->ai_addr, at->ai_addrlen));
            link.sizes.push_back(at->ai_addrlen);
        }
        ::freeaddrinfo(found);
    }
}

void ProxyRelay::run() {
    Loop loop(*this);
    loop.run();
}

}  // namespace platform::net
