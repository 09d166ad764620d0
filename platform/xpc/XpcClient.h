#pragma once
// The client end of the message link. Requests with a reply share one connection per server and process, kept
// open (checked once, when it is made, that the server's peer is the expected user: root for the helper) and
// made again when the server has gone; their replies are told apart by id. A request that finds a few others
// still waiting there (a root command may run for minutes) takes a connection of its own, as does a one-way
// message. An asynchronous send puts its request on the wire from the caller's thread when that needs no
// waiting; the thread that reads the kept connection takes the reply and calls the handler itself, so a request
// on a connection already read wakes no other thread before its handler runs.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/xpc/Coding.h"
#include "platform/xpc/Frame.h"
#include "platform/xpc/XpcError.h"
#include "platform/xpc/XpcRoute.h"

namespace platform::xpc {

class SharedConnection;

// What an asynchronous send calls with the reply's body or the error.
using RawReplyHandler = std::function<void(std::expected<Value, XpcError>)>;

struct ClientOptions {
    std::string socketPath;
    std::optional<uid_t> requiredServerUid = 0;  // none: any server is accepted
    int timeoutMilliseconds = 0;  // 0: wait for the reply without limit
    std::size_t maxMessageSize = kDefaultMaxMessageSize;
};

class XpcClient {
public:
    explicit XpcClient(ClientOptions options) : options_(std::move(options)) {}

    const ClientOptions& options() const { return options_; }

    // A request on a route with a reply: the reply's body or the error.
    std::expected<Value, XpcError> request(const RouteDeclaration& route, const Value& body) const;
    // A request on a route without reply: sent and done.
    std::expected<void, XpcError> post(const RouteDeclaration& route, const Value& body) const;

    template <Record M, Record R, Record E>
    std::expected<R, XpcError> send(const Route<M, R, E>& route, const M& message) const {
        return decoded<R>(request(route.declaration(), message.encode()));
    }

    // Sends without blocking the caller; the handler is called exactly once, on one of the link's threads (never
    // the caller's), and a handler that blocks holds up no other request's.
    template <Record M, Record R, Record E>
    void send(const Route<M, R, E>& route, const M& message,
              std::type_identity_t<std::function<void(std::expected<R, XpcError>)>> handler) const {
        sendAsync(route.declaration(), message.encode(),
                  [handler = std::move(handler)](std::expected<Value, XpcError> raw) { handler(decoded<R>(raw)); });
    }
    // The same with the reply's body as it came.
    void sendAsync(const RouteDeclaration& route, const Value& body, RawReplyHandler handler) const;

    template <Record M>
    std::expected<void, XpcError> send(const OneWayRoute<M>& route, const M& message) const {
        return post(route.declaration(), message.encode());
    }

    std::expected<void, XpcError> send(const SignalRoute& route) const { return post(route.declaration(), Value()); }

private:
    // A request on its way: the connection it left on and what of its frame is still to be written. Without a
    // connection it is still to be connected, unless it already failed.
    struct Exchange {
        Exchange() = default;
        Exchange(const Exchange&) = delete;
        Exchange& operator=(const Exchange&) = delete;
        ~Exchange();
        std::optional<XpcError> failure;
        int fd = -1;
        std::int64_t id = 0;
        std::string frame;
        std::size_t written = 0;
        // On the shared connection: the reply is taken there; holding its write turn, the rest of the frame is
        // still to be written.
        SharedConnection* shared = nullptr;
        bool holdsWriteTurn = false;
        // Left for the sending thread to send, on the shared connection or one of its own.
        bool deferred = false;
        // Sent whole on the shared connection, whose reader calls the handler with the reply.
        bool handedOver = false;
    };

    // Encodes, connects and writes as far as it can. Without `mayWait` nothing blocks: a full listen queue or
    // socket buffer leaves the rest to `finish`. `expectReply` sends on the shared connection when it has room;
    // a request sent there whole with a handler leaves the handler to the connection's reader.
    void begin(Exchange& exchange, const RouteDeclaration& route, const Value& body, bool mayWait, bool expectReply,
               RawReplyHandler* handler = nullptr) const;
    // Sends the encoded frame, waiting as needed: on the shared connection, or on a connection of its own.
    void sendWaiting(Exchange& exchange) const;
    // Connects and writes what `begin` left, then reads and checks the reply.
    std::expected<Value, XpcError> finish(Exchange& exchange, bool expectReply) const;
    template <Record R>
    static std::expected<R, XpcError> decoded(const std::expected<Value, XpcError>& raw) {
        if (!raw) return std::unexpected(raw.error());
        auto reply = R::decode(*raw);
        if (!reply) return std::unexpected(XpcError{XpcErrorKind::decoding, describe(reply.error()), {}});
        return *reply;
    }
    // Runs the work on an idle thread of the process's senders, or on a new one when every one is busy: a request
    // never waits for another to end, and a steady flow of requests starts no thread per request.
    static void runOnWorker(std::function<void()> work);
    std::expected<int, XpcError> connect(bool mayWait) const;

    ClientOptions options_;
};

}  // namespace platform::xpc
