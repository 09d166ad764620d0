#pragma once
// The helper's message server: the client check and the routes, in the order the helper registers them.
#include <QString>

#include <expected>
#include <memory>

#include "helper/ClientRequirement.h"
#include "helper/MonitoredProcessManager.h"
#include "helper/messages/HelperIdentity.h"
#include "platform/xpc/XpcServer.h"

namespace plix::helper {

inline constexpr std::size_t kMaxRequestSize = 4 * 1024 * 1024;
// Root threads that run requests, and the requests of one connection read ahead: a client that pipelines
// thousands of requests waits in its writes instead of starting a root thread for each.
inline constexpr std::size_t kHandlerThreads = 32;
inline constexpr std::size_t kRequestsInFlightPerConnection = 4;

// Every connection: the requirement is applied to the clients recorded at install. The record and the
// application's embedded identity are read again whenever their files' identities change.
platform::xpc::ClientCheck makeClientCheck(
    ClientRequirement requirement, QString authorizedClientsLocation,
    std::shared_ptr<ClientCheckCache> cache = std::make_shared<ClientCheckCache>());
// The cache's watch generation while the watch vouches for what the check read: a connection kept open is
// checked again before its next request as soon as anything on those paths changes.
platform::xpc::CheckEpoch makeCheckEpoch(std::shared_ptr<ClientCheckCache> cache);

// "monitor-process": only the supervised service forms run, as the requesting user, with an allow-listed
// environment.
std::expected<MonitorProcessReply, platform::xpc::HandlerError> handleMonitorProcessRequest(
    MonitoredProcessManager& manager, MonitorProcessCommand command, const platform::xpc::PeerCredentials& peer);

void registerHelperRoutes(platform::xpc::XpcServer& server, MonitoredProcessManager& manager);

// The end of a client's connection is ordinary; every other error is logged.
void handleServerError(const platform::xpc::XpcError& error);

enum class ServerSetupError { missingRequirement, invalidRequirement, socketUnavailable };
struct ServerSetupFailure {
    ServerSetupError error;
    QString detail;
};

// Builds the server on the socket handed over by systemd (LISTEN_FDS) or, without one, on the helper's own
// socket path; nothing is accepted before start().
std::expected<std::unique_ptr<platform::xpc::XpcServer>, ServerSetupFailure> makeHelperServer(
    const SharedConstants& constants, const HelperToolInfoPropertyList& info, int handedOverSocket);

}  // namespace plix::helper
