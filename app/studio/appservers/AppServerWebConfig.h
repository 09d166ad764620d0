#pragma once
// What ties app-server sites to the web server: the state file "config/app-servers.json" that the web server's
// script module reads (each site's upstream, the processes that run), and the generated nginx pieces that load
// that module and send a site's requests to its app, or to the internal API's boot route when the app does not
// answer. Every file is written whole, atomically, and only when its bytes changed.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

#include "app/studio/appservers/DevProcessSession.h"

namespace platform::net {
class ProxyRelay;
}

namespace plix {

struct AppServerWebConfig {
    using Declined = QMap<QString, std::chrono::system_clock::time_point>;
    using Sessions = QMap<QString, std::shared_ptr<DevProcessSession>>;

    // <base>/config/app-servers.json
    static QString stateFilePath();
    // <base>/config/app-servers/, made when missing: a file per site the state file names, which nginx tests for
    // instead of asking the script: "<site>.declined" for a declined site (empty), "<site>.running" while its app
    // runs, holding the app's port (appServerPortFile), which nginx's module connects to.
    static QString stateFolder();
    // <base>/Log/app-server/, made when missing: the per-site access logs of the proxied requests.
    static QString accessLogFolder();
    // <base>/config/nginx/app-server/: the copied script module and the generated http and server pieces.
    static QString moduleFolder();

    // <base>/app-relays/, made 0700 when missing: the sockets of the sites' relays, which nginx sends the requests
    // to. Another account can hold an app's loopback port in the moment its app listens again; a relay checks the
    // kernel's owner of the listener on every connection before it sends a byte.
    static QString relayFolder();
    // The site's relay socket in the relay folder, a fixed hash of the site's name.
    static QString relaySocketPath(const QString& site);
    // "unix:<socket>:", the upstream the state file names for the site while its app runs.
    static QString relayUpstream(const QString& site);
    // A relay at the site's socket to the app's address at the port the function gives for each connection; none
    // (the app not running) closes the connection unused, so that nginx asks the boot route.
    static std::expected<std::unique_ptr<platform::net::ProxyRelay>, std::error_code> listenRelay(
        const QString& site, std::function<std::optional<int>()> runningPort);
    // The port of the session's snapshot while its app runs; none when the session is gone.
    static std::function<std::optional<int>()> runningPortOf(std::weak_ptr<DevProcessSession> session);

    // The state file's bytes: a declined site gets the empty upstream, a running session its relay's, which wins
    // over that; the processes are the sessions' pids the kernel still reports, with their start times.
    static QByteArray stateJson(const Declined& declined, const Sessions& sessions);
    // The same from snapshots, each read once.
    static QByteArray stateJson(const Declined& declined, const QMap<QString, DevProcessSession::Snapshot>& snapshots);
    // The names of the files of the state folder, for the sites the site list can hold.
    static QStringList stateFileNames(const Declined& declined,
                                      const QMap<QString, DevProcessSession::Snapshot>& snapshots);
    // Writes stateJson to the state file and brings the state folder in step; a failure leaves the previous
    // files, without a message.
    static void writeState(const Declined& declined, const Sessions& sessions);

    static QString httpLevelText(const QString& modulePath);
    // The server-level text; with Plix's nginx module in use (NginxAppModule::inUse) the module's upstreams'
    // requests are logged once a second per nginx worker and site, every other request in a line of its own.
    static QString serverLocations(bool moduleInUse);
    static QString includeFileText(const QString& prefix);
    // The text before "config/pro/nginx/*.conf" on the include line of config/nginx/nginx.conf.
    static std::optional<QString> resourceIncludePrefix();
    // Copies the script module and writes the http and server pieces, then the include file of the error-pages
    // folder (ending in "/"); without the resource include line, or after a failure, that include file goes.
    static void writeWebServerConfiguration(const QString& serverIncludeFolder);

    // The njs module of Debian's libnginx-mod-http-js, which the generated nginx.conf loads.
    static inline const QString jsModulePath = QStringLiteral("/usr/lib/nginx/modules/ngx_http_js_module.so");
    // Brings an nginx.conf written by an older version up to date: the script module is loaded, and the http
    // block includes the resource snippets (after the line holding "text/x-component;"). True when it changed.
    static bool migrateNginxConf(const QString& path, const QString& resourcesFolder);
};

}  // namespace plix
