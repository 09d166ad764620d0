#include "platform/xpc/XpcServer.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/xpc/XpcEnvelope.h"

namespace platform::xpc {

namespace {

// Event tags of the pool's own descriptors; connections are tagged with their number, from 16 on.
constexpr std::uint64_t kListenTag = 1, kWakeTag = 2, kTimerTag = 3;
constexpr std::size_t kReadChunk = 64 * 1024;

using Clock = std::chrono::steady_clock;

bool hasCompleteFrame(const std::string& input) {
    if (input.size() < 4) return false;
    const auto* h = reinterpret_cast<const unsigned char*>(input.data());
    const std::size_t length =
        (std::size_t(h[0]) << 24) | (std::size_t(h[1]) << 16) | (std::size_t(h[2]) << 8) | std::size_t(h[3]);
    return input.size() >= 4 + length;
}

}  // namespace

struct XpcServer::Connection {
    Connection(std::uint64_t i, int f, PeerCredentials p) : id(i), fd(f), peer(p) {}
    ~Connection() { ::close(fd); }
    const std::uint64_t id;
    const int fd;
    const PeerCredentials peer;
    // The check epoch under which the client last passed; kNoEpoch when it cannot be told.
    static constexpr std::uint64_t kNoEpoch = ~std::uint64_t(0);
    std::atomic<std::uint64_t> checkedEpoch{kNoEpoch};
    std::mutex mutex;
    // Everything below under mutex.
    bool registered = false;  // added to the pool's event set
    std::uint32_t armed = 0;  // the events it waits for; none once one has fired
    bool reading = false;  // a thread takes its input now
    bool inputEnded = false;  // no further request is taken: end of input, a broken frame, a failed write or stop
    bool closed = false;  // gone from the server
    bool firstFrameSeen = false;
    bool drainQueued = false;  // a thread has been asked to take the requests waiting in input
    std::string input;  // bytes read that do not make a whole frame yet
    std::size_t inFlight = 0;  // requests taken whose replies have not left yet
    // Replies waiting for room in the socket; the flag tells whether the reply finishes a request.
    std::deque<std::pair<std::string, bool>> output;
    std::size_t outputOffset = 0;
    std::multimap<Clock::time_point, std::uint64_t>::iterator deadline;
    bool hasDeadline = false;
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
    struct stat existing {};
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
    // Several threads take turns on the listening socket: an accept must never block.
    ::fcntl(listenFd_, F_SETFL, ::fcntl(listenFd_, F_GETFL) | O_NONBLOCK);
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
    timerFd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    epoll_event wake{EPOLLIN, {.u64 = kWakeTag}};
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &wake);
    epoll_event timer{EPOLLIN | EPOLLONESHOT, {.u64 = kTimerTag}};
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, timerFd_, &timer);
}

XpcServer::~XpcServer() {
    stop();
    ::close(listenFd_);
    for (int fd : {epollFd_, wakeFd_, timerFd_})
        if (fd >= 0) ::close(fd);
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
    const auto now = Clock::now();
    std::size_t suppressed = 0;
    {
        std::lock_guard lock(connectionsMutex_);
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
        report(XpcError{
            XpcErrorKind::refused, fmt::format("{} more connections were refused without a report", suppressed), {}});
    }
    report(XpcError{XpcErrorKind::refused, description, {}});
}

void XpcServer::start() {
    if (started_.exchange(true) || stopping_) return;
    epoll_event listen{EPOLLIN | EPOLLONESHOT, {.u64 = kListenTag}};
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, listenFd_, &listen);
    std::lock_guard lock(poolMutex_);
    workers_.emplace_back([this] { workerLoop(); });
}

void XpcServer::stop() {
    if (stopping_.exchange(true)) return;
    ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, listenFd_, nullptr);
    std::vector<ConnectionPtr> open;
    {
        std::lock_guard lock(connectionsMutex_);
        for (auto& [id, connection] : connections_) open.push_back(connection);
    }
    for (const auto& connection : open) {
        std::lock_guard lock(connection->mutex);
        connection->inputEnded = true;
        ::shutdown(connection->fd, SHUT_RDWR);
    }
    // Every waiting thread wakes and leaves; those in a handler leave once it returns.
    const std::uint64_t many = 1ull << 40;
    [[maybe_unused]] auto n = ::write(wakeFd_, &many, sizeof many);
    { std::lock_guard lock(poolMutex_); }
    parked_.notify_all();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(poolMutex_);
        workers.swap(workers_);
    }
    for (auto& worker : workers) worker.join();
    // Requests still waiting belong to closed connections: they are dropped.
    {
        std::lock_guard lock(poolMutex_);
        queue_.clear();
    }
    std::lock_guard lock(connectionsMutex_);
    for (auto& [id, connection] : connections_) ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, connection->fd, nullptr);
    connections_.clear();
    firstFrameDeadlines_.clear();
}

void XpcServer::submit(std::function<void()> work) {
    {
        std::lock_guard lock(poolMutex_);
        if (stopping_) return;
        queue_.push_back(std::move(work));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
}

namespace {
// Whether this pool thread took an event and has neither gone to a handler nor back to waiting yet.
thread_local bool betweenEvents = false;

// Under the pool's lock: this thread goes off to work or back to waiting.
void leaveBetweenEvents(std::size_t& count) {
    if (!betweenEvents) return;
    betweenEvents = false;
    --count;
}
}  // namespace

void XpcServer::keepOneWaiting() {
    bool unpark = false;
    {
        std::lock_guard lock(poolMutex_);
        leaveBetweenEvents(betweenEventsWorkers_);
        // A thread between events is about to wait again, or to come here itself before it goes off to work.
        if (waitingWorkers_ > 0 || betweenEventsWorkers_ > 0 || stopping_) return;
        if (parkedWorkers_ > unparkedWorkers_) {
            // Counted at once, so that a second thread going to work does not take another.
            ++waitingWorkers_;
            ++unparkedWorkers_;
            unpark = true;
        } else if (workers_.size() < std::max<std::size_t>(options_.handlerThreads, 1)) {
            ++waitingWorkers_;  // counted at once, so that a second thread going to work does not add another
            workers_.emplace_back([this] {
                {
                    std::lock_guard lock(poolMutex_);
                    --waitingWorkers_;
                }
                workerLoop();
            });
        }
    }
    if (unpark) parked_.notify_one();
}

void XpcServer::workerLoop() {
    for (;;) {
        {
            std::unique_lock lock(poolMutex_);
            leaveBetweenEvents(betweenEventsWorkers_);
            if (stopping_) return;
            if (waitingWorkers_ >= kEventWaiters) {
                // Every event wakes the thread that has waited longest: with a few waiting, the next event finds
                // one that has only just gone to sleep. The others rest until one is wanted.
                ++parkedWorkers_;
                parked_.wait(lock, [this] { return unparkedWorkers_ > 0 || stopping_; });
                --parkedWorkers_;
                if (stopping_) return;
                // The thread that woke this one counted it as waiting already.
                --unparkedWorkers_;
            } else {
                ++waitingWorkers_;
            }
        }
        epoll_event event{};
        const int ready = ::epoll_wait(epollFd_, &event, 1, -1);
        {
            std::lock_guard lock(poolMutex_);
            --waitingWorkers_;
            ++betweenEventsWorkers_;
            betweenEvents = true;
        }
        if (stopping_) return;
        if (ready < 0) {
            if (errno == EINTR) continue;
            report(XpcError{
                XpcErrorKind::connectionInvalid, fmt::format("epoll_wait failed: {}", std::strerror(errno)), {}});
            std::lock_guard lock(poolMutex_);
            leaveBetweenEvents(betweenEventsWorkers_);
            return;
        }
        if (ready == 0) continue;
        switch (event.data.u64) {
        case kListenTag: acceptOne(); break;
        case kWakeTag: {
            std::uint64_t token = 0;
            if (::read(wakeFd_, &token, sizeof token) != sizeof token) break;
            std::function<void()> work;
            {
                std::lock_guard lock(poolMutex_);
                if (queue_.empty()) break;
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            keepOneWaiting();
            work();
            break;
        }
        case kTimerTag: expireFirstFrames(); break;
        default: {
            auto connection = find(event.data.u64);
            if (!connection) break;
            {
                std::lock_guard lock(connection->mutex);
                connection->armed = 0;
            }
            if (event.events & EPOLLOUT) flush(connection);
            if (event.events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
                drain(connection);
            } else {
                std::lock_guard lock(connection->mutex);
                rearm(connection);
            }
        }
        }
    }
}

XpcServer::ConnectionPtr XpcServer::find(std::uint64_t id) {
    std::lock_guard lock(connectionsMutex_);
    auto found = connections_.find(id);
    return found == connections_.end() ? nullptr : found->second;
}

void XpcServer::acceptOne() {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // The next connection may be taken by another thread while this one is checked.
    epoll_event listen{EPOLLIN | EPOLLONESHOT, {.u64 = kListenTag}};
    if (!stopping_) ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, listenFd_, &listen);
    if (fd < 0) return;
    auto peer = peerCredentials(fd);
    if (!peer) {
        ::close(fd);
        return;
    }
    bool full = false;
    {
        std::lock_guard lock(connectionsMutex_);
        std::size_t ofUser = admitting_.count(peer->uid);
        for (const auto& [id, other] : connections_) ofUser += other->peer.uid == peer->uid ? 1 : 0;
        full = connections_.size() + admitting_.size() >= options_.maxConnections ||
               ofUser >= options_.maxConnectionsPerUser;
        if (!full) admitting_.insert(peer->uid);
    }
    if (full) {
        reportRefusal(fmt::format("too many connections; closed the one of pid {} uid {}", peer->pid, peer->uid));
        ::close(fd);
        return;
    }
    // Whichever way the admission ends, its place passes to the connection or comes free.
    struct Admission {
        XpcServer& server;
        uid_t uid;
        bool passed = false;  // set under the lock, as the connection takes the place
        ~Admission() {
            if (passed) return;
            std::lock_guard lock(server.connectionsMutex_);
            server.admitting_.erase(server.admitting_.find(uid));
        }
    } admission{*this, peer->uid};
    // The check reads files: another thread waits for the other clients meanwhile.
    keepOneWaiting();
    // The check runs before anything of the client is read, so a refused client reaches no route.
    if (auto verdict = check_ ? check_(*peer) : std::expected<void, std::string>{}; !verdict) {
        reportRefusal(fmt::format("refused client pid {} uid {}: {}", peer->pid, peer->uid, verdict.error()));
        XpcError refusal{XpcErrorKind::refused, "The client does not satisfy the server's requirement.", {}};
        [[maybe_unused]] auto sent = writeFrame(fd, encodeErrorReply(std::nullopt, refusal), options_.maxMessageSize);
        ::close(fd);
        return;
    }
    // Read after the check passed: a change during the check moves it, and the first request checks again.
    const std::optional<std::uint64_t> epoch = checkEpoch_ ? checkEpoch_() : std::nullopt;
    ConnectionPtr connection;
    {
        std::lock_guard lock(connectionsMutex_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        connection = std::make_shared<Connection>(nextConnectionId_++, fd, *peer);
        connection->checkedEpoch = epoch.value_or(Connection::kNoEpoch);
        connections_.emplace(connection->id, connection);
        admitting_.erase(admitting_.find(peer->uid));
        admission.passed = true;
        if (options_.firstFrameTimeoutMilliseconds > 0) {
            const auto deadline = Clock::now() + std::chrono::milliseconds(options_.firstFrameTimeoutMilliseconds);
            connection->deadline = firstFrameDeadlines_.emplace(deadline, connection->id);
            connection->hasDeadline = true;
            if (!timerArmedFor_ || deadline < *timerArmedFor_) {
                timerArmedFor_ = deadline;
                itimerspec when{};
                const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
                when.it_value.tv_sec = std::max<long long>(left, 1) / 1000000000;
                when.it_value.tv_nsec = std::max<long long>(left, 1) % 1000000000;
                ::timerfd_settime(timerFd_, 0, &when, nullptr);
            }
        }
    }
    // A client usually sends its request right behind its connect: it is read at once.
    drain(connection);
}

void XpcServer::expireFirstFrames() {
    std::uint64_t expirations = 0;
    [[maybe_unused]] auto n = ::read(timerFd_, &expirations, sizeof expirations);
    std::vector<ConnectionPtr> expired;
    {
        std::lock_guard lock(connectionsMutex_);
        const auto now = Clock::now();
        while (!firstFrameDeadlines_.empty() && firstFrameDeadlines_.begin()->first <= now) {
            if (auto found = connections_.find(firstFrameDeadlines_.begin()->second); found != connections_.end()) {
                expired.push_back(found->second);
                found->second->hasDeadline = false;
            }
            firstFrameDeadlines_.erase(firstFrameDeadlines_.begin());
        }
        timerArmedFor_.reset();
        if (!firstFrameDeadlines_.empty()) {
            timerArmedFor_ = firstFrameDeadlines_.begin()->first;
            itimerspec when{};
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*timerArmedFor_ - now).count();
            when.it_value.tv_sec = std::max<long long>(left, 1) / 1000000000;
            when.it_value.tv_nsec = std::max<long long>(left, 1) % 1000000000;
            ::timerfd_settime(timerFd_, 0, &when, nullptr);
        }
    }
    epoll_event timer{EPOLLIN | EPOLLONESHOT, {.u64 = kTimerTag}};
    ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, timerFd_, &timer);
    for (const auto& connection : expired) {
        report(XpcError{XpcErrorKind::connectionInterrupted, describe(FrameError::timedOut), {}});
        std::lock_guard lock(connection->mutex);
        connection->inputEnded = true;
        connection->input.clear();
        ::shutdown(connection->fd, SHUT_RDWR);
        rearm(connection);
    }
}

void XpcServer::drain(const ConnectionPtr& connection) {
    std::vector<std::string> frames;
    std::optional<XpcError> broken;
    {
        std::lock_guard lock(connection->mutex);
        connection->drainQueued = false;
        if (connection->closed) return;
        if (connection->reading) {
            rearm(connection);
            return;
        }
        connection->reading = true;
        const std::size_t limit = std::max<std::size_t>(options_.maxRequestsInFlightPerConnection, 1);
        auto frameLength = [&]() -> std::optional<std::size_t> {
            if (connection->input.size() < 4) return std::nullopt;
            const auto* h = reinterpret_cast<const unsigned char*>(connection->input.data());
            return (std::size_t(h[0]) << 24) | (std::size_t(h[1]) << 16) | (std::size_t(h[2]) << 8) | std::size_t(h[3]);
        };
        // A short read emptied the socket: what follows comes with the next event.
        bool socketEmptied = false;
        // Unread requests stay in the socket, so a flooding client waits in its own writes.
        while (!connection->inputEnded && connection->inFlight + frames.size() < limit) {
            if (auto length = frameLength()) {
                if (*length > options_.maxMessageSize) {
                    broken = XpcError{XpcErrorKind::messageTooLarge,
                                      fmt::format("A message exceeds the limit of {} bytes.", options_.maxMessageSize),
                                      {}};
                    break;
                }
                if (connection->input.size() >= 4 + *length) {
                    frames.emplace_back(connection->input, 4, *length);
                    connection->input.erase(0, 4 + *length);
                    continue;
                }
            }
            if (socketEmptied) break;
            // The buffer grows with what arrives, not with what a header announces.
            char chunk[kReadChunk];
            const ssize_t got = ::recv(connection->fd, chunk, sizeof chunk, 0);
            if (got > 0) {
                connection->input.append(chunk, static_cast<std::size_t>(got));
                socketEmptied = static_cast<std::size_t>(got) < sizeof chunk;
                continue;
            }
            if (got < 0 && (errno == EINTR)) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            // The end of the input: at a frame boundary an ordinary close, inside a frame a cut.
            connection->inputEnded = true;
            if (got < 0 && errno != ECONNRESET) {
                broken = XpcError{XpcErrorKind::connectionInterrupted, describe(FrameError::ioFailure), {}};
            } else if (!connection->input.empty()) {
                broken = XpcError{XpcErrorKind::connectionInterrupted, describe(FrameError::truncated), {}};
            }
            connection->input.clear();
        }
        if (!frames.empty()) {
            connection->inFlight += frames.size();
            if (!connection->firstFrameSeen) {
                connection->firstFrameSeen = true;
                std::lock_guard deadlines(connectionsMutex_);
                if (connection->hasDeadline) firstFrameDeadlines_.erase(connection->deadline);
                connection->hasDeadline = false;
            }
        }
        if (broken && broken->kind == XpcErrorKind::messageTooLarge) {
            // The stream has lost its boundaries: the error is the last thing the connection says.
            connection->inputEnded = true;
            connection->input.clear();
            connection->output.emplace_back(encodeFrame(encodeErrorReply(std::nullopt, *broken)), false);
            sendPending(*connection);
        }
        connection->reading = false;
        rearm(connection);
    }
    if (broken) report(*broken);
    if (frames.empty()) return;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        submit([this, connection, frame = std::move(frames[i])]() mutable { handle(connection, std::move(frame)); });
    }
    keepOneWaiting();
    handle(connection, std::move(frames.front()));
}

void XpcServer::sendPending(Connection& connection) {
    while (!connection.output.empty()) {
        auto& [text, finishes] = connection.output.front();
        const ssize_t sent = ::send(connection.fd, text.data() + connection.outputOffset,
                                    text.size() - connection.outputOffset, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (sent < 0) {
            // The client has gone: its other replies have nowhere to go either.
            for (auto& pending : connection.output) connection.inFlight -= pending.second ? 1 : 0;
            connection.output.clear();
            connection.outputOffset = 0;
            connection.inputEnded = true;
            report(XpcError{XpcErrorKind::connectionInterrupted, "The reply could not be sent.", {}});
            return;
        }
        connection.outputOffset += static_cast<std::size_t>(sent);
        if (connection.outputOffset < text.size()) continue;
        if (finishes) --connection.inFlight;
        connection.output.pop_front();
        connection.outputOffset = 0;
    }
}

void XpcServer::flush(const ConnectionPtr& connection) {
    std::lock_guard lock(connection->mutex);
    sendPending(*connection);
}

void XpcServer::answer(const ConnectionPtr& connection, std::string frame, bool finishesRequest) {
    if (frame.size() - 4 > options_.maxMessageSize || frame.size() - 4 > 0xFFFFFFFFu) {
        report(XpcError{XpcErrorKind::connectionInterrupted, "The reply could not be sent.", {}});
        finishRequest(connection);
        return;
    }
    std::lock_guard lock(connection->mutex);
    if (connection->closed) return;
    connection->output.emplace_back(std::move(frame), finishesRequest);
    sendPending(*connection);
    rearm(connection);
}

void XpcServer::finishRequest(const ConnectionPtr& connection) {
    std::lock_guard lock(connection->mutex);
    if (connection->closed) return;
    --connection->inFlight;
    rearm(connection);
}

void XpcServer::rearm(const ConnectionPtr& connection) {
    Connection& c = *connection;
    if (c.closed) return;
    if (c.inputEnded && c.inFlight == 0 && c.output.empty() && !c.reading) {
        closeLocked(connection);
        return;
    }
    const std::size_t limit = std::max<std::size_t>(options_.maxRequestsInFlightPerConnection, 1);
    std::uint32_t events = 0;
    if (!c.reading && !c.inputEnded && c.inFlight < limit) {
        events |= EPOLLIN | EPOLLRDHUP;
        // Requests read ahead wait in the buffer, where no socket event will announce them.
        if (!c.drainQueued && hasCompleteFrame(c.input)) {
            c.drainQueued = true;
            submit([this, connection] { drain(connection); });
        }
    }
    if (!c.output.empty()) events |= EPOLLOUT;
    // Nothing wanted: it stays quiet until a request finishes (an event armed before only finds nothing to do).
    if (c.registered && (events == 0 || events == c.armed)) return;
    epoll_event event{events | EPOLLONESHOT, {.u64 = c.id}};
    if (c.registered) {
        ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, c.fd, &event);
    } else if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, c.fd, &event) == 0) {
        c.registered = true;
    }
    c.armed = events;
}

void XpcServer::closeLocked(const ConnectionPtr& connection) {
    // Its descriptor leaves the event set when it is closed, with the last reference.
    connection->closed = true;
    std::lock_guard lock(connectionsMutex_);
    if (connection->hasDeadline) firstFrameDeadlines_.erase(connection->deadline);
    connection->hasDeadline = false;
    connections_.erase(connection->id);
}

bool XpcServer::stillAdmitted(Connection& connection) {
    if (!check_ || !checkEpoch_) return true;
    const std::optional<std::uint64_t> now = checkEpoch_();
    if (now && *now != Connection::kNoEpoch && *now == connection.checkedEpoch) return true;
    if (auto verdict = check_(connection.peer); !verdict) {
        reportRefusal(fmt::format("refused client pid {} uid {} on its kept connection: {}", connection.peer.pid,
                                  connection.peer.uid, verdict.error()));
        return false;
    }
    const std::optional<std::uint64_t> after = checkEpoch_();
    connection.checkedEpoch = after.value_or(Connection::kNoEpoch);
    return true;
}

void XpcServer::handle(const ConnectionPtr& connection, std::string frame) {
    // What the check read may have changed since the connection was accepted (the record of clients rewritten,
    // the application replaced): then its client must pass again before anything of this request runs.
    if (!stillAdmitted(*connection)) {
        XpcError refusal{XpcErrorKind::refused, "The client does not satisfy the server's requirement.", {}};
        const auto request = decodeRequest(frame);
        answer(connection, encodeFrame(encodeErrorReply(request ? std::optional(request->id) : std::nullopt, refusal)),
               true);
        std::lock_guard lock(connection->mutex);
        connection->inputEnded = true;
        connection->input.clear();
        rearm(connection);
        return;
    }
    auto request = decodeRequest(frame);
    if (!request) {
        report(request.error().second);
        answer(connection, encodeFrame(encodeErrorReply(request.error().first, request.error().second)), true);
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
        answer(connection, encodeFrame(encodeErrorReply(request->id, error)), true);
        return;
    }
    if (declared.messageType != request->route.messageType || declared.replyType != request->route.replyType) {
        XpcError error{XpcErrorKind::routeMismatch,
                       fmt::format("Route \"{}\" takes {} and answers {}.", declared.name,
                                   declared.messageType.empty() ? "no message" : declared.messageType,
                                   declared.replyType.empty() ? "nothing" : declared.replyType),
                       {}};
        report(error);
        if (!request->route.replyType.empty()) {
            answer(connection, encodeFrame(encodeErrorReply(request->id, error)), true);
        } else {
            finishRequest(connection);
        }
        return;
    }
    auto result = handler(request->body, connection->peer);
    if (declared.replyType.empty()) {
        if (!result) report(result.error());
        finishRequest(connection);
        return;
    }
    if (!result && result.error().kind != XpcErrorKind::handler) report(result.error());
    answer(connection,
           result ? encodeReplyFrame(request->id, *result) : encodeFrame(encodeErrorReply(request->id, result.error())),
           true);
}

}  // namespace platform::xpc
