#pragma once
// The Studio's routes of the internal API server: the widget socket ("/ai/ws", whose sessions the server keeps),
// the socket token, the dev stack, a page's context, the badge failures, and the cloud CLI's prompt bridge.
// Without a running Studio host they answer as with Studio off.
#include <QHash>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "app/api/ApiRouteGroup.h"
#include "app/api/SessionRegistry.h"
#include "app/api/StudioSocketAuth.h"
#include "platform/http/HttpServer.h"

namespace plix {

class StudioRoutes {
public:
    // The widget sessions are the server's; the key is the one the server minted at its start (none before).
    StudioRoutes(RouteGroupLink link, StudioSlot studio, SessionRegistry<platform::http::WebSocketPtr>& widgets,
                 std::function<std::shared_ptr<StudioSocketAuth>()> auth);

    void addRoutes(const AddRoute& add);

    // How long "/cli-prompt" waits for an answer.
    std::chrono::milliseconds promptTimeout{std::chrono::seconds(900)};
    // A host's badge failure is recorded at most once in this time; at most maxBadgeHosts hosts are kept at once.
    std::chrono::milliseconds badgeReportInterval{std::chrono::minutes(10)};
    static constexpr qsizetype maxBadgeHosts = 256;

private:
    platform::http::Response studioWidgetSocket(platform::http::Request& request);
    platform::http::Response studioToken(platform::http::Request& request);
    platform::http::Response studioWindow(platform::http::Request& request);
    static QString askingOrigin(const platform::http::Request& request);
    platform::http::Response devEnsure(platform::http::Request& request);
    platform::http::Response pageContext(platform::http::Request& request);
    platform::http::Response cliPrompt(platform::http::Request& request);
    platform::http::Response cliExit(platform::http::Request& request);
    platform::http::Response badgeFailed(platform::http::Request& request);

    RouteGroupLink link_;
    StudioSlot studio_;
    SessionRegistry<platform::http::WebSocketPtr>& widgets_;
    std::function<std::shared_ptr<StudioSocketAuth>()> auth_;
    // The application's, not this server start's: an open Studio window keeps its powers when the server starts
    // again (its socket comes back with a new token).
    StudioWindowGrants& windows_ = studioWindowGrants();
    // When each host's badge failure was last recorded: any account can report one through the web server.
    std::mutex badgeLock_;
    QHash<QString, std::chrono::steady_clock::time_point> badgeReports_;
};

}  // namespace plix
