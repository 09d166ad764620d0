/*
 * Builds the helper's message server and connects its routes to the code that does the work.
 * makeHelperServer turns the one client requirement into a check, adopts or opens the socket, and
 * lets the check and its epoch share a cache. registerHelperRoutes then binds each message type to
 * a handler; the requests about services and the port end in the MonitoredProcessManager. Handlers
 * take the user from the peer credentials, not from the message, and that user decides whose
 * services a request may touch.
 */
#include "helper/HelperServer.h"

#include <QDir>
#include <QFileInfo>

#include "helper/HelperLog.h"
#include "helper/RootCommandRunner.h"
#include "helper/RootCommands.h"
#include "helper/SelfUpdate.h"
#include "helper/Uninstaller.h"
#include "helper/messages/HelperRoutes.h"

namespace plix::helper {

using platform::xpc::HandlerError;
using platform::xpc::PeerCredentials;
using platform::xpc::XpcError;
using platform::xpc::XpcErrorKind;

// The returned check holds its own copies of the requirement and the path and a share of the
// cache, so it may outlive this call. The record is asked for on each check and not captured once,
// so a changed record counts without a restart. If the record cannot be had, the client is refused
// with that error's text.
platform::xpc::ClientCheck makeClientCheck(ClientRequirement requirement, QString authorizedClientsLocation,
                                           std::shared_ptr<ClientCheckCache> cache) {
    return [requirement, authorizedClientsLocation,
            cache](const PeerCredentials& peer) -> std::expected<void, std::string> {
        auto clients = cache->record(authorizedClientsLocation);
        if (!clients) return std::unexpected(clients.error().toStdString());
        auto verdict = requirement.check(peer, *clients, cache.get());
        if (!verdict) return std::unexpected(verdict.error().toStdString());
        return {};
    };
}

platform::xpc::CheckEpoch makeCheckEpoch(std::shared_ptr<ClientCheckCache> cache) {
    return [cache]() -> std::optional<std::uint64_t> { return cache->quietGeneration(); };
}

namespace {

// For the client, every refusal has the same encoded kind, authorizationFailed; only the text
// tells one reason from another.
HandlerError refusal(const QString& reason) {
    return HandlerError{AllowedCommandError::typeName,
                        AllowedCommandError{AllowedCommandError::Kind::authorizationFailed}.encode(),
                        ("The helper does not supervise this command: " + reason).toStdString()};
}

}  // namespace

std::expected<MonitorProcessReply, HandlerError> handleMonitorProcessRequest(MonitoredProcessManager& manager,
                                                                             MonitorProcessCommand command,
                                                                             const PeerCredentials& peer) {
    // What runs is the launch that this check returns, not the raw command text. Identity and
    // environment are filled in afterwards and must both be set before start, which passes the
    // launch on to the shell as it is.
    auto launch = checkSupervisedCommand(command.command);
    if (!launch) {
        // The command is cut to 300 characters, since a request may be as large as 4 MiB and would
        // otherwise land in the log whole.
        helperLog(QStringLiteral("Refused command (") + launch.error() + QStringLiteral("): ") +
                  command.command.left(300));
        return std::unexpected(refusal(launch.error()));
    }
    // The service runs as the user who asked for it: a configuration that user can edit then gives no more
    // than that user has, plus binding the low ports.
    launch->identity = serviceIdentity(peer.uid, peer.gid);
    launch->environment = serviceEnvironment(command.environment, peer.uid);
    auto reply = manager.start(command, *launch, peer.uid);
    // The manager returns no reply in one case only: a service of that name is still running for
    // another user. A service that merely failed to run gives an ordinary reply instead.
    if (!reply) return std::unexpected(refusal(runByAnotherUserReason(command.name)));
    return *reply;
}

// The handlers keep a reference to the manager, so it must outlive the server. HelperEntry passes
// the shared one, which lives until the process exits, and registers the routes before it starts
// the server.
void registerHelperRoutes(platform::xpc::XpcServer& server, MonitoredProcessManager& manager) {
    server.registerRoute(processRoute, [](const AllowedCommandMessage& message, const PeerCredentials& peer) {
        return executeAllowedCommand(message, peer);
    });
    server.registerRoute(monitorProcessRoute,
                         [&manager](const MonitorProcessCommandMessage& message,
                                    const PeerCredentials& peer) -> std::expected<MonitorProcessReply, HandlerError> {
                             return handleMonitorProcessRequest(manager, message.standardCommand, peer);
                         });
    server.registerRoute(stopMonitoredProcessRoute,
                         [&manager](const MonitorProcessCommandMessage& message,
                                    const PeerCredentials& peer) -> std::expected<MonitorProcessReply, HandlerError> {
                             // An unknown service is no HandlerError here: the client gets an
                             // ordinary reply with status 1 and the text "Process not found".
                             return manager.stop(message.standardCommand, peer.uid);
                         });
    server.registerRoute(
        processLogRoute,
        [&manager](const ProcessLogCommandMessage& message,
                   const PeerCredentials& peer) -> std::expected<ProcessLogCommandMessageReply, HandlerError> {
            return ProcessLogCommandMessageReply{manager.logText(message.standardCommand.name, peer.uid)};
        });
    server.registerRoute(
        setPortRoute,
        [&manager](const SetPortCommandMessage& message,
                   const PeerCredentials&) -> std::expected<SetPortCommandMessageReply, HandlerError> {
            return SetPortCommandMessageReply{manager.setInternalApiPort(message.standardCommand.port)};
        });
    // uninstallFromRequest gives back nothing but an UninstallError, so whenever it returns, the
    // client is answered with an error; this route has no successful reply.
    server.registerRoute(uninstallRoute, [](const PeerCredentials&) -> std::expected<void, HandlerError> {
        const UninstallError error = Uninstaller::uninstallFromRequest(SystemRoot::fromEnvironment());
        return std::unexpected(HandlerError{"UninstallError", {}, error.description().toStdString()});
    });
    server.registerRoute(
        updateRoute,
        [](const HelperUpdateLocation& message, const PeerCredentials&) -> std::expected<void, HandlerError> {
            auto updated = updateHelperTool(message.url.toLocalFile());
            if (!updated) return std::unexpected(HandlerError{"UpdateError", {}, updated.error().detail.toStdString()});
            return {};
        });
}

void handleServerError(const XpcError& error) {
    if (error.kind == XpcErrorKind::connectionInterrupted) return;
    helperLog(QStringLiteral("Error: ") + QString::fromStdString(platform::xpc::describe(error)));
}

std::expected<std::unique_ptr<platform::xpc::XpcServer>, ServerSetupFailure> makeHelperServer(
    const SharedConstants& constants, const HelperToolInfoPropertyList& info, int handedOverSocket) {
    // Exactly one entry is accepted: with none there would be nothing to check clients against,
    // and with two the call to first() below would pass over the second in silence.
    if (info.authorizedClients.size() != 1) {
        return std::unexpected(ServerSetupFailure{ServerSetupError::missingRequirement,
                                                  QStringLiteral("SMAuthorizedClients must hold one requirement")});
    }
    auto requirement = ClientRequirement::parse(info.authorizedClients.first());
    if (!requirement)
        return std::unexpected(ServerSetupFailure{ServerSetupError::invalidRequirement, requirement.error()});
    std::expected<int, platform::xpc::ListenError> socket;
    // A descriptor from systemd is adopted as it is. Only without one (-1) is the socket's folder
    // created and the path listened on.
    if (handedOverSocket >= 0) {
        socket = platform::xpc::adoptListeningSocket(handedOverSocket);
    } else {
        QDir().mkpath(QFileInfo(constants.messageSocketLocation).absolutePath());
        socket = platform::xpc::listenOnPath(constants.messageSocketLocation.toStdString());
    }
    if (!socket) {
        return std::unexpected(ServerSetupFailure{ServerSetupError::socketUnavailable,
                                                  constants.messageSocketLocation + QStringLiteral(": ") +
                                                      QString::fromStdString(platform::xpc::describe(socket.error()))});
    }
    platform::xpc::ServerOptions options;
    // The largest request is an application's environment; anything near the link's own bound is no request.
    options.maxMessageSize = kMaxRequestSize;
    options.handlerThreads = kHandlerThreads;
    options.maxRequestsInFlightPerConnection = kRequestsInFlightPerConnection;
    // The check and the epoch must share this one cache: the epoch vouches for what the check has
    // read, and a second cache would know nothing of those files.
    auto cache = std::make_shared<ClientCheckCache>();
    auto server = std::make_unique<platform::xpc::XpcServer>(
        *socket, makeClientCheck(*requirement, constants.authorizedClientsLocation, cache), options);
    server->setCheckEpoch(makeCheckEpoch(cache));
    server->setErrorHandler(handleServerError);
    return server;
}

}  // namespace plix::helper
