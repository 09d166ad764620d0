#pragma once
// The application's end of the link to the privileged helper: the one shared client, the five routes the
// application uses, and the messages it sends on them.
#include <QFuture>
#include <QPromise>
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <thread>

#include "helper/messages/HelperIdentity.h"
#include "helper/messages/HelperMessages.h"
#include "helper/messages/HelperRoutes.h"
#include "platform/xpc/XpcClient.h"

namespace plix {

using platform::xpc::XpcError;

// The helper's own route declarations, so that both ends cannot differ.
inline const helper::ProcessRoute& appProcessRoute = helper::processRoute;
inline const helper::MonitorProcessRoute& appMonitorProcessRoute = helper::monitorProcessRoute;
inline const helper::MonitorProcessRoute& appStopMonitoredProcessRoute = helper::stopMonitoredProcessRoute;
inline const helper::ProcessLogRoute& appProcessLogRoute = helper::processLogRoute;
inline const helper::SetPortRoute& appSetPortRoute = helper::setPortRoute;

class HelperClient {
public:
    // Created on first use from the application's declaration of the helper; a build without that declaration
    // ends the program with the packaging message.
    static HelperClient& shared();

    // The application uses `shared()`; a test may build one for a socket of its own.
    explicit HelperClient(platform::xpc::ClientOptions options) : client(std::move(options)) {}

    // The server must run as root, as the installed helper does. No connection exists before the first send.
    // A reply is awaited for kReplyTimeLimitMs at most, on "process" for kRootCommandReplyTimeLimitMs.
    static platform::xpc::ClientOptions clientOptions(const helper::SharedConstants& constants);

    // A helper that accepts and never answers must not hold the sending thread for ever. The helper answers
    // "process" when its root command has ended (an installer may run for minutes), every other route at once.
    static constexpr int kReplyTimeLimitMs = 60 * 1000;
    static constexpr int kRootCommandReplyTimeLimitMs = 15 * 60 * 1000;

    const platform::xpc::XpcClient client;

    // Sends without blocking; the handler runs exactly once, on a thread of the link, never on the caller's stack.
    template <typename M, typename R, typename E>
    void send(const platform::xpc::Route<M, R, E>& route, const M& message,
              std::type_identity_t<std::function<void(std::expected<R, XpcError>)>> handler) const {
        clientFor(route.declaration())
            .send(route, message, [handler = std::move(handler)](std::expected<R, XpcError> reply) {
                interruptWhenLate(reply);
                handler(std::move(reply));
            });
    }

    // Returns once the message is written, without waiting for the answer: for the last moments of the process,
    // when a sending thread might not get to run any more.
    template <typename M, typename R, typename E>
    std::expected<void, XpcError> sendWithoutAnswer(const platform::xpc::Route<M, R, E>& route,
                                                    const M& message) const {
        return client.post(route.declaration(), message.encode());
    }

    // The awaiting form: the future finishes with the reply or the error; nothing blocks until it is waited on.
    template <typename M, typename R, typename E>
    QFuture<std::expected<R, XpcError>> sendAwaiting(const platform::xpc::Route<M, R, E>& route,
                                                     const M& message) const {
        QPromise<std::expected<R, XpcError>> promise;
        QFuture<std::expected<R, XpcError>> future = promise.future();
        promise.start();
        std::thread([client = clientFor(route.declaration()), route, message, promise = std::move(promise)]() mutable {
            std::expected<R, XpcError> reply = client.send(route, message);
            interruptWhenLate(reply);
            promise.addResult(std::move(reply));
            promise.finish();
        }).detach();
        return future;
    }

private:
    // The client with the route's time limit.
    platform::xpc::XpcClient clientFor(const platform::xpc::RouteDeclaration& route) const;

    // A reply that did not come in time reaches the caller as the link's interruption, as a helper gone mid-request
    // would.
    // (In place: a copy of a reply made on the way reads to GCC 12 as a read of a value that may not be there.)
    template <typename R>
    static void interruptWhenLate(std::expected<R, XpcError>& reply) {
        if (!reply && reply.error().kind == platform::xpc::XpcErrorKind::timedOut) {
            reply.error() = XpcError{platform::xpc::XpcErrorKind::connectionInterrupted,
                                     "The helper did not reply in time.", std::nullopt};
        }
    }
};

// Message content the application sends.
helper::AllowedCommandMessage processCommandMessage(const QString& command);
helper::MonitorProcessCommandMessage monitorProcessMessage(const QString& name, const QString& command);
// A stop always carries an empty environment, whatever the start sent.
helper::MonitorProcessCommandMessage stopMonitoredProcessMessage(const QString& name, const QString& command);
helper::ProcessLogCommandMessage processLogMessage(const QString& name);
helper::SetPortCommandMessage setPortMessage(qint64 port);

// "exec " and, per name, ps aux | grep '[f]irst-rest' | awk '{print $2}' | xargs sudo /bin/kill -9; joined, without
// the last "; ". The bracket keeps the grep itself out of its matches.
QString byNameKillCommand(const QStringList& names);

// Printed forms of replies and errors: the record with its fields.
QString describeReply(const helper::AllowedCommandReply& reply);
QString describeReply(const helper::MonitorProcessReply& reply);
QString describeReply(const helper::SetPortCommandMessageReply& reply);
QString describeReply(const helper::ProcessLogCommandMessageReply& reply);
QString describeError(const XpcError& error);

template <typename R>
QString describeResult(const std::expected<R, XpcError>& result) {
    return result ? describeReply(*result) : describeError(result.error());
}

}  // namespace plix
