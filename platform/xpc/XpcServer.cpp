#include "platform/xpc/XpcServer.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/xpc/XpcEnvelope.h"

namespace platform::xpc {

struct XpcServer::Connection {
    int fd;
    PeerCredentials peer;
    std::mutex writeMutex;
    std::size_t inFlight = 0;  // under the server's threadsMutex_
    ~Connection() { ::close(fd); }
};

std::optional<PeerCredentials> peerCredentials(int fd) {
    ucred cred{};
    socklen_t length = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof(cred)) return std::nullopt;
    return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

std::string describe(ListenError error) {
    switch (error) {
        case ListenError::pathTooLong: return "The socket path is too long.";
        case ListenError::socketFailed: return "The socket could not be created.";
        case ListenError::bindFailed: return "The socket could not be bound to its path.";
        case ListenError::listenFailed: return "The socket could not listen.";
        case ListenError::notAListeningSocket: return "The handed-over descriptor is not a listening Unix stream socket.";
    }
    return "Unknown listen error.";
}

std::expected<int, ListenError> listenOnPath(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return std::unexpected(ListenError::pathTooLong);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(ListenError::socketFailed);
    struct stat existing{};
    if (::lstat(path.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode)) ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return std::unexpected(ListenError::bindFailed);
    }
    // Who may talk is decided per connection by the client check, not by the file mode.
    ::chmod(path.c_str(), 0666);
    if (::listen(fd, 64) != 0) {
        ::close(fd);
        return std::unexpected(ListenError::listenFailed);
    }
    return fd;
}

std::expected<int, ListenError> adoptListeningSocket(int fd) {
    int type = 0, listening = 0, domain = 0;
    socklen_t length = sizeof(int);
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) {
        return std::unexpected(ListenError::notAListeningSocket);
    }
    length = sizeof(int);
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening) {
        return std::unexpected(ListenError::notAListeningSocket);
    }
    length = sizeof(int);
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_UNIX) {
        return std::unexpected(ListenError::notAListeningSocket);
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

XpcServer::XpcServer(int listeningFd, ClientCheck check, ServerOptions options)
    : listenFd_(listeningFd), check_(std::move(check)), options_(options) {
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0) wakePipe_[0] = wakePipe_[1] = -1;
}

XpcServer::~XpcServer() {
    stop();
    ::close(listenFd_);
    if (wakePipe_[0] >= 0) ::close(wakePipe_[0]);
    if (wakePipe_[1] >= 0) ::close(wakePipe_[1]);
}

void XpcServer::registerRoute(const RouteDeclaration& declaration, RawHandler handler) {
    std::lock_guard lock(routesMutex_);
    routes_[declaration.name] = {declaration, std::move(handler)};
}

void XpcServer::setErrorHandler(ErrorHandler handler) {
    std::lock_guard lock(routesMutex_);
    errorHandler_ = std::move(handler);
}

void XpcServer::report(const XpcError& error) {
    ErrorHandler handler;
    {
        std::lock_guard lock(routesMutex_);
        handler = errorHandler_;
    }
    if (handler) handler(error);
}

void XpcServer::reportRefusal(const std::string& description) {
    const auto now = std::chrono::steady_clock::now();
    std::size_t suppressed = 0;
    {
        std::lock_guard lock(threadsMutex_);
        if (now - refusalWindowStart_ >= options_.refusalWindow) {
            suppressed = refusalsSuppressed_;
            refusalWindowStart_ = now;
            refusalsReported_ = 0;
            refusalsSuppressed_ = 0;
        }
        if (refusalsReported_ >= options_.refusalReportsPerWindow) {
            ++refusalsSuppressed_;
            return;
        }
        ++refusalsReported_;
    }
    if (suppressed > 0) {
        report(XpcError{XpcErrorKind::refused, fmt::format("{} more connections were refused without a report", suppressed), {}});
    }
    report(XpcError{XpcErrorKind::refused, description, {}});
}

void XpcServer::start() {
    if (acceptThread_.joinable()) return;
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

void XpcServer::stop() {
    if (stopping_.exchange(true)) return;
    if (wakePipe_[1] >= 0) {
        char byte = 1;
        [[maybe_unused]] auto n = ::write(wakePipe_[1], &byte, 1);
    }
    if (acceptThread_.joinable()) acceptThread_.join();
    {
        std::unique_lock lock(threadsMutex_);
        for (const auto& connection : connections_) ::shutdown(connection->fd, SHUT_RDWR);
        requestFinished_.notify_all();
        threadsDone_.wait(lock, [this] { return activeThreads_ == 0; });
    }
    // Requests still waiting belong to closed connections: they are dropped; running ones finish.
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(poolMutex_);
        poolStopping_ = true;
        queue_.clear();
        workers.swap(workers_);
    }
    workAvailable_.notify_all();
    for (auto& worker : workers) worker.join();
}

void XpcServer::submit(std::function<void()> work) {
    std::lock_guard lock(poolMutex_);
    if (poolStopping_) return;
    queue_.push_back(std::move(work));
    if (idleWorkers_ == 0 && workers_.size() < std::max<std::size_t>(options_.handlerThreads, 1)) {
        workers_.emplace_back([this] { workerLoop(); });
    } else {
        workAvailable_.notify_one();
    }
}

void XpcServer::workerLoop() {
    std::unique_lock lock(poolMutex_);
    for (;;) {
        ++idleWorkers_;
        workAvailable_.wait(lock, [this] { return poolStopping_ || !queue_.empty(); });
        --idleWorkers_;
        if (queue_.empty()) return;
        auto work = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        work();
        lock.lock();
    }
}

void XpcServer::threadEnded() {
    std::lock_guard lock(threadsMutex_);
    if (--activeThreads_ == 0) threadsDone_.notify_all();
}

void XpcServer::acceptLoop() {
    while (!stopping_) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        int ready = ::poll(fds, wakePipe_[0] >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            report(XpcError{XpcErrorKind::connectionInvalid, fmt::format("poll failed: {}", std::strerror(errno)), {}});
            return;
        }
        if (stopping_ || (fds[1].revents & POLLIN)) return;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        auto peer = peerCredentials(fd);
        if (!peer) {
            ::close(fd);
            continue;
        }
        auto connection = std::make_shared<Connection>(fd, *peer);
        std::size_t open = 0, ofUser = 0;
        {
            std::lock_guard lock(threadsMutex_);
            open = connections_.size();
            for (const auto& other : connections_) ofUser += other->peer.uid == peer->uid ? 1 : 0;
        }
        if (open >= options_.maxConnections || ofUser >= options_.maxConnectionsPerUser) {
            reportRefusal(fmt::format("too many connections; closed the one of pid {} uid {}", peer->pid, peer->uid));
            continue;
        }
        // The check runs before anything of the client is read, so a refused client reaches no route.
        if (auto verdict = check_ ? check_(*peer) : std::expected<void, std::string>{}; !verdict) {
            reportRefusal(fmt::format("refused client pid {} uid {}: {}", peer->pid, peer->uid, verdict.error()));
            XpcError refusal{XpcErrorKind::refused, "The client does not satisfy the server's requirement.", {}};
            [[maybe_unused]] auto sent = writeFrame(fd, encodeErrorReply(std::nullopt, refusal), options_.maxMessageSize);
            continue;
        }
        {
            std::lock_guard lock(threadsMutex_);
            connections_.insert(connection);
            ++activeThreads_;
        }
        std::thread([this, connection] {
            serve(connection);
            {
                std::lock_guard lock(threadsMutex_);
                connections_.erase(connection);
            }
            threadEnded();
        }).detach();
    }
}

void XpcServer::serve(std::shared_ptr<Connection> connection) {
    // Only the first request is timed: later ones may follow a reply that takes minutes.
    int timeout = options_.firstFrameTimeoutMilliseconds;
    const std::size_t inFlightLimit = std::max<std::size_t>(options_.maxRequestsInFlightPerConnection, 1);
    while (!stopping_) {
        {
            // Unread requests stay in the socket, so a flooding client waits in its own writes.
            std::unique_lock lock(threadsMutex_);
            requestFinished_.wait(lock, [&] { return stopping_ || connection->inFlight < inFlightLimit; });
            if (stopping_) return;
            ++connection->inFlight;
        }
        auto frame = readFrame(connection->fd, options_.maxMessageSize, timeout);
        timeout = 0;
        if (!frame) {
            if (frame.error() == FrameError::tooLarge) {
                XpcError error{XpcErrorKind::messageTooLarge,
                               fmt::format("A message exceeds the limit of {} bytes.", options_.maxMessageSize), {}};
                std::lock_guard lock(connection->writeMutex);
                [[maybe_unused]] auto sent = writeFrame(connection->fd, encodeErrorReply(std::nullopt, error));
                report(error);
            } else if (frame.error() != FrameError::closed) {
                report(XpcError{XpcErrorKind::connectionInterrupted, describe(frame.error()), {}});
            }
            // A frame that could not be read leaves the stream without a boundary: the connection ends here.
            std::lock_guard lock(threadsMutex_);
            --connection->inFlight;
            return;
        }
        submit([this, connection, text = std::move(*frame)]() mutable {
            handle(connection, std::move(text));
            std::lock_guard lock(threadsMutex_);
            --connection->inFlight;
            requestFinished_.notify_all();
        });
    }
}

void XpcServer::handle(std::shared_ptr<Connection> connection, std::string frame) {
    auto answer = [&](const std::string& text) {
        std::lock_guard lock(connection->writeMutex);
        if (!writeFrame(connection->fd, text, options_.maxMessageSize)) {
            report(XpcError{XpcErrorKind::connectionInterrupted, "The reply could not be sent.", {}});
        }
    };
    auto request = decodeRequest(frame);
    if (!request) {
        report(request.error().second);
        answer(encodeErrorReply(request.error().first, request.error().second));
        return;
    }
    RouteDeclaration declared;
    RawHandler handler;
    {
        std::lock_guard lock(routesMutex_);
        auto found = routes_.find(request->route.name);
        if (found != routes_.end()) std::tie(declared, handler) = found->second;
    }
    if (!handler) {
        XpcError error{XpcErrorKind::unknownRoute, fmt::format("No route named \"{}\".", request->route.name), {}};
        report(error);
        answer(encodeErrorReply(request->id, error));
        return;
    }
    if (declared.messageType != request->route.messageType || declared.replyType != request->route.replyType) {
        XpcError error{XpcErrorKind::routeMismatch,
                       fmt::format("Route \"{}\" takes {} and answers {}.", declared.name,
                                   declared.messageType.empty() ? "no message" : declared.messageType,
                                   declared.replyType.empty() ? "nothing" : declared.replyType),
                       {}};
        report(error);
        if (!request->route.replyType.empty()) answer(encodeErrorReply(request->id, error));
        return;
    }
    auto result = handler(request->body, connection->peer);
    if (declared.replyType.empty()) {
        if (!result) report(result.error());
        return;
    }
    if (!result && result.error().kind != XpcErrorKind::handler) report(result.error());
    answer(result ? encodeReply(request->id, *result) : encodeErrorReply(request->id, result.error()));
}

}  // namespace platform::xpc
