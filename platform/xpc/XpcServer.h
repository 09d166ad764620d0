#pragma once
// The server end of the message link: a Unix-domain stream socket, one framed JSON request per message and one
// framed reply. Every connection is checked by its peer credentials before any of its requests is read. A bounded
// pool of threads waits for the sockets' events and runs the handlers: no thread is made per connection or per
// request, a slow handler never holds up another request, a client that sends half a request or reads no replies
// holds buffered bytes rather than a thread, and a client that pipelines thousands of requests gets a few in
// flight at a time.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/xpc/Coding.h"
#include "platform/xpc/Frame.h"
#include "platform/xpc/XpcError.h"
#include "platform/xpc/XpcRoute.h"

namespace platform::xpc {

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Credentials of the process at the other end of a connected Unix socket.
std::optional<PeerCredentials> peerCredentials(int fd);

// Accepts or refuses a connecting client; the text says why it was refused.
using ClientCheck = std::function<std::expected<void, std::string>(const PeerCredentials&)>;
using RawHandler = std::function<std::expected<Value, XpcError>(const Value& body, const PeerCredentials& peer)>;
using ErrorHandler = std::function<void(const XpcError&)>;
// What the client check read, as one number that changes whenever any of it may have changed; none when that
// cannot be told (the check then runs again for every request).
using CheckEpoch = std::function<std::optional<std::uint64_t>()>;

enum class ListenError { pathTooLong, socketFailed, bindFailed, listenFailed, notAListeningSocket };
std::string describe(ListenError error);

// Binds a fresh socket at the path (a stale socket file there is replaced); any local user may connect, the
// client check decides who is served.
std::expected<int, ListenError> listenOnPath(const std::string& path);
// Takes over a listening Unix stream socket that was handed to this process (socket activation).
std::expected<int, ListenError> adoptListeningSocket(int fd);

struct ServerOptions {
    std::size_t maxMessageSize = kDefaultMaxMessageSize;
    std::size_t maxConnections = 64;
    // One user's connections cannot take every place: a second recorded user still gets served.
    std::size_t maxConnectionsPerUser = 16;
    // A client that sends no complete first request in this time is closed; 0 waits without limit.
    int firstFrameTimeoutMilliseconds = 10000;
    // Handlers run on at most this many threads, made as they are needed; further requests wait in line.
    std::size_t handlerThreads = 32;
    // A connection's next request is read only once fewer than this many of its requests are waiting or running.
    std::size_t maxRequestsInFlightPerConnection = 4;
    // Refused connections are reported at most this many times per window; the rest are counted and the
    // count is reported with the first refusal of a later window.
    std::size_t refusalReportsPerWindow = 5;
    std::chrono::milliseconds refusalWindow{10000};
};

class XpcServer {
public:
    XpcServer(int listeningFd, ClientCheck check, ServerOptions options = {});
    ~XpcServer();
    XpcServer(const XpcServer&) = delete;
    XpcServer& operator=(const XpcServer&) = delete;

    void registerRoute(const RouteDeclaration& declaration, RawHandler handler);
    void setErrorHandler(ErrorHandler handler);
    // With an epoch, a connection kept open is checked again before a request whenever the epoch has moved since
    // its last check (a refused request gets the refusal, and the connection ends); without one, a connection is
    // checked once, when it is accepted. Set before start.
    void setCheckEpoch(CheckEpoch epoch) { checkEpoch_ = std::move(epoch); }

    template <Record M, Record R, Record E>
    void registerRoute(
        const Route<M, R, E>& route,
        std::type_identity_t<std::function<std::expected<R, HandlerError>(const M&, const PeerCredentials&)>> handler) {
        registerRoute(
            route.declaration(),
            [handler](const Value& body, const PeerCredentials& peer) -> std::expected<Value, XpcError> {
                auto message = M::decode(body);
                if (!message) return std::unexpected(XpcError{XpcErrorKind::decoding, describe(message.error()), {}});
                auto reply = handler(*message, peer);
                if (!reply)
                    return std::unexpected(XpcError{XpcErrorKind::handler, reply.error().description, reply.error()});
                return reply->encode();
            });
    }

    template <Record M>
    void registerRoute(
        const OneWayRoute<M>& route,
        std::type_identity_t<std::function<std::expected<void, HandlerError>(const M&, const PeerCredentials&)>>
            handler) {
        registerRoute(
            route.declaration(),
            [handler](const Value& body, const PeerCredentials& peer) -> std::expected<Value, XpcError> {
                auto message = M::decode(body);
                if (!message) return std::unexpected(XpcError{XpcErrorKind::decoding, describe(message.error()), {}});
                auto done = handler(*message, peer);
                if (!done)
                    return std::unexpected(XpcError{XpcErrorKind::handler, done.error().description, done.error()});
                return Value();
            });
    }

    void registerRoute(const SignalRoute& route,
                       std::function<std::expected<void, HandlerError>(const PeerCredentials&)> handler) {
        registerRoute(
            route.declaration(),
            [handler](const Value&, const PeerCredentials& peer) -> std::expected<Value, XpcError> {
                auto done = handler(peer);
                if (!done)
                    return std::unexpected(XpcError{XpcErrorKind::handler, done.error().description, done.error()});
                return Value();
            });
    }

    // Starts serving on the pool and returns at once.
    void start();
    // Stops accepting, closes every connection and waits for running handlers to finish.
    void stop();

private:
    struct Connection;
    using ConnectionPtr = std::shared_ptr<Connection>;

    // The pool's threads wait for socket events themselves, so a request reaches its handler without a hand-over.
    void workerLoop();
    // Adds a waiting thread when none is left and the bound allows, before this one goes off to work.
    void keepOneWaiting();
    void acceptOne();
    void drain(const ConnectionPtr& connection);
    void flush(const ConnectionPtr& connection);
    void expireFirstFrames();
    void handle(const ConnectionPtr& connection, std::string frame);
    // The connection's client still passes the check, taken again when the epoch has moved since it last did.
    bool stillAdmitted(Connection& connection);
    // Queues a framed reply; the request it answers is finished once the reply has left.
    void answer(const ConnectionPtr& connection, std::string frame, bool finishesRequest);
    void finishRequest(const ConnectionPtr& connection);
    // Under the connection's lock: the events it waits for now, or its end once nothing is left to do.
    void rearm(const ConnectionPtr& connection);
    void sendPending(Connection& connection);
    void closeLocked(const ConnectionPtr& connection);
    ConnectionPtr find(std::uint64_t id);
    void report(const XpcError& error);
    // Refusals come from any local program, as fast as it likes: their reports are bounded in rate.
    void reportRefusal(const std::string& description);
    // Queues work for the pool: further requests of a connection that sent several at once.
    void submit(std::function<void()> work);

    int listenFd_;
    int epollFd_ = -1;
    int wakeFd_ = -1;  // counts queued work; written without limit at stop
    int timerFd_ = -1;  // the earliest first-frame deadline
    ClientCheck check_;
    CheckEpoch checkEpoch_;
    ServerOptions options_;
    std::mutex routesMutex_;
    std::map<std::string, std::pair<RouteDeclaration, RawHandler>> routes_;
    ErrorHandler errorHandler_;
    std::atomic<bool> started_{false};
    std::atomic<bool> stopping_{false};
    std::mutex connectionsMutex_;
    std::map<std::uint64_t, ConnectionPtr> connections_;
    // The users of accepted connections still being checked: they hold their places, so that clients accepted
    // at once on several threads cannot pass the limits together.
    std::multiset<uid_t> admitting_;
    std::uint64_t nextConnectionId_ = 16;
    // Connections that have not sent a complete first request yet, by deadline.
    std::multimap<std::chrono::steady_clock::time_point, std::uint64_t> firstFrameDeadlines_;
    std::optional<std::chrono::steady_clock::time_point> timerArmedFor_;
    std::mutex poolMutex_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> workers_;
    std::size_t waitingWorkers_ = 0;  // under poolMutex_
    // Threads that wait for the sockets' events at most; further idle ones are parked.
    static constexpr std::size_t kEventWaiters = 2;
    std::condition_variable parked_;
    std::size_t parkedWorkers_ = 0;  // under poolMutex_
    std::size_t unparkedWorkers_ = 0;  // woken and counted as waiting, not yet back; under poolMutex_
    std::size_t betweenEventsWorkers_ = 0;  // took an event, not yet in a handler nor waiting; under poolMutex_
    std::chrono::steady_clock::time_point refusalWindowStart_{};
    std::size_t refusalsReported_ = 0;
    std::size_t refusalsSuppressed_ = 0;
};

}  // namespace platform::xpc
