#pragma once
// The internal API's app-server routes: the boot route nginx calls when a site's app does not answer (it starts
// the app, waits for it and sends the request back to it through "@plix_app_retry"), and the status and restart
// routes a page of the site reaches under its own host.
#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/studio/appservers/DevProcessSession.h"
#include "platform/http/HttpServer.h"

namespace plix {

class AppServerManager;

struct AppServerRoutes {
    // Boot requests that may wait for one site at a time, and for all sites together: the server serves each
    // connection on a thread of its own up to its cap, and waiting boots keep well below it.
    static constexpr int waitersPerSite = 8;
    static constexpr int waitersInAll = 64;
    static constexpr std::chrono::seconds pageWait{4};
    static constexpr std::chrono::seconds requestWait{30};
    static constexpr std::chrono::milliseconds pollInterval{50};
    static constexpr qsizetype outputLines = 60;

    // Compact JSON of the session's state; with output, its last 60 lines. `state` replaces the snapshot's.
    static QByteArray stateMap(const DevProcessSession& session, const DevProcessSession::Snapshot& snapshot,
                               bool withOutput, const std::optional<QString>& state = std::nullopt);
    // The page template with the map standing for "PLIX_APP_SERVER_STATE", "<" written as \u003c, and the internal
    // API server's port for "PLIX_API_PORT" (where the page asks for the token its restart needs); none without a
    // template.
    static std::optional<QByteArray> statePage(const QByteArray& stateMap, quint16 apiPort = 0);
    // The template's text, read once; tests set another.
    static std::optional<QString>& pageTemplate();
    // Every leading "/" and "\" dropped, one "/" put in front: always a path of the same site.
    static QString redirectPath(const QString& uri);
    // Polls until the session is no longer starting or the limit passed; at once when too many wait already.
    static DevProcessSession::Snapshot waitUntilStarted(DevProcessSession& session, std::chrono::milliseconds limit);
    // Requests waiting for the site now.
    static int waiting(const QString& site);

    // outputShown: whether the caller may read the app's output (its command line and build logs): the page of the
    // site with its token; anybody else gets the state without it.
    static platform::http::Response boot(AppServerManager& manager, const platform::http::Request& request,
                                         bool outputShown);
    static platform::http::Response status(AppServerManager& manager, const platform::http::Request& request,
                                           bool outputShown);
    static platform::http::Response restart(AppServerManager& manager, const platform::http::Request& request);
};

}  // namespace plix
