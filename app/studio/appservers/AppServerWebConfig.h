#pragma once
// What ties app-server sites to the web server: the state file "config/app-servers.json" that the web server's
// script module reads (each site's upstream, the processes that run), and the generated nginx pieces that load
// that module and send a site's requests to its app, or to the internal API's boot route when the app does not
// answer. Every file is written whole, atomically, and only when its bytes changed.
#include <QByteArray>
#include <QMap>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

#include "app/studio/appservers/DevProcessSession.h"

namespace plix {

struct AppServerWebConfig {
    using Declined = QMap<QString, std::chrono::system_clock::time_point>;
    using Sessions = QMap<QString, std::shared_ptr<DevProcessSession>>;

    // <base>/config/app-servers.json
    static QString stateFilePath();
    // <base>/Log/app-server/, made when missing: the per-site access logs of the proxied requests.
    static QString accessLogFolder();
    // <base>/config/nginx/app-server/: the copied script module and the generated http and server pieces.
    static QString moduleFolder();

    // The state file's bytes: a declined site gets the empty upstream, a session's upstream wins over that; the
    // processes are the sessions' pids the kernel still reports, with their start times.
    static QByteArray stateJson(const Declined& declined, const Sessions& sessions);
    // The same from snapshots, each read once.
    static QByteArray stateJson(const Declined& declined, const QMap<QString, DevProcessSession::Snapshot>& snapshots);
    // Writes stateJson to the state file; a failure leaves the previous file, without a message.
    static void writeState(const Declined& declined, const Sessions& sessions);

    static QString httpLevelText(const QString& modulePath);
    static QString serverLocations(qint64 apiPort);
    static QString includeFileText(const QString& prefix);
    // The text before "config/pro/nginx/*.conf" on the include line of config/nginx/nginx.conf.
    static std::optional<QString> resourceIncludePrefix();
    // Copies the script module and writes the http and server pieces, then the include file of the error-pages
    // folder (ending in "/"); without the resource include line, or after a failure, that include file goes.
    static void writeWebServerConfiguration(qint64 apiPort, const QString& serverIncludeFolder);

    // The njs module of Debian's libnginx-mod-http-js, which the generated nginx.conf loads.
    static inline const QString jsModulePath = QStringLiteral("/usr/lib/nginx/modules/ngx_http_js_module.so");
    // Brings an nginx.conf written by an older version up to date: the script module is loaded, and the http
    // block includes the resource snippets (after the line holding "text/x-component;"). True when it changed.
    static bool migrateNginxConf(const QString& path, const QString& resourcesFolder);
};

}  // namespace plix
