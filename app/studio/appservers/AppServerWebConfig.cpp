/*
 * Writes what nginx needs to route app-server sites: the state JSON, one small file per running or
 * declined site, and the configuration that tests those files. Session snapshots are turned into a
 * map from site to upstream, from which both the JSON and the file names are made, so the two
 * agree. It also opens the relay sockets through which nginx reaches the apps, and adds the needed
 * lines to an existing nginx.conf. Files are replaced only when their content differs. The include
 * file is written last, after the files it depends on.
 */
#include "app/studio/appservers/AppServerWebConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>

#include "app/base/Paths.h"
#include "app/base/ResourceFiles.h"
#include "app/foundation/NginxAppModule.h"
#include "app/sites/SiteRootMap.h"
#include "app/sites/drivers/AppServerSite.h"
#include "app/studio/appservers/DevProcessSession.h"
#include "platform/net/ProxyRelay.h"
#include "platform/process/ChildProcessGroup.h"
#include "app/studio/appservers/Logging.h"

namespace plix {
namespace {

// Callers append file names directly, so the paths of both folder functions must end in "/".
QString configFolder() { return Paths::ensuredFolder(QStringLiteral("config"), Paths::shared().baseDir); }
QString nginxFolder() { return Paths::ensuredFolder(QStringLiteral("nginx"), configFolder()); }

// Both the search for the bundle's line in nginx.conf and the migration that inserts that line use
// this text, so the inserted line is one the search can find.
const QString kResourceGlob = QStringLiteral("config/pro/nginx/*.conf");

// JSON string with "/" written as "\/", as the state file has always been written.
QByteArray jsonString(const QString& text) {
    // Works on UTF-8 bytes: those above 0x7f pass through unchanged, which JSON allows.
    QByteArray out = "\"";
    for (const char c : text.toUtf8()) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                out += "\\u00" + QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
            else
                out += c;
        }
    }
    return out + "\"";
}

QByteArray jsonStringArray(const QStringList& items) {
    QByteArray out = "[";
    for (qsizetype i = 0; i < items.size(); ++i) out += (i ? "," : "") + jsonString(items[i]);
    return out + "]";
}

// Seconds with the microseconds as fraction, without trailing zeros.
QByteArray jsonSeconds(double seconds) {
    // Fixed notation gives six decimals and no exponent, so there is always a point to stop the
    // loop: 12.250000 becomes 12.25, and 100.000000 is cut to "100." and then to 100, keeping its
    // own zeros.
    QByteArray text = QByteArray::number(seconds, 'f', 6);
    while (text.endsWith('0')) text.chop(1);
    if (text.endsWith('.')) text.chop(1);
    return text;
}

// Written only when the bytes differ, so that a reader's cache keyed on the modification time stays valid.
bool replaceIfChanged(const QString& path, const QByteArray& bytes, QString* error = nullptr) {
    // The size is compared first, so a file of another length is not read. A file that is missing
    // or cannot be opened counts as different and is written.
    QFile current(path);
    if (current.open(QIODevice::ReadOnly) && current.size() == bytes.size() && current.readAll() == bytes) return true;
    return replaceFile(path, bytes, error);
}

// The proxy settings shared by the first try and the retry, with eight spaces of indentation. Through Plix's module a
// line a request cost nginx more than the rest of its work on the request; Plix reads only when a log was written.
QString proxyBlock(const QString& logFolder, bool moduleInUse) {
    // %1 is the log folder without a trailing slash, as the text adds its own. The condition for
    // %2 is written only when the module is in use, since nginx refuses a configuration that names
    // an unknown variable.
    return QStringLiteral(
               "        proxy_http_version 1.1;\n"
               "        proxy_set_header Host $host;\n"
               "        proxy_set_header X-Real-IP $remote_addr;\n"
               "        proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n"
               "        proxy_set_header X-Forwarded-Proto $scheme;\n"
               "        proxy_set_header X-Forwarded-Host $host;\n"
               "        proxy_set_header Upgrade $http_upgrade;\n"
               "        proxy_set_header Connection $plix_app_connection;\n"
               "        proxy_connect_timeout 2s;\n"
               "        proxy_read_timeout 1800s;\n"
               "        proxy_buffering off;\n"
               "        proxy_redirect off;\n"
               "        # The app's answer goes out as it came: nginx follows no X-Accel-Redirect\n"
               "        # of the app (to an internal location, or through @plix_app_retry to any\n"
               "        # loopback port), and passes on none of Plix's own headers.\n"
               "        proxy_ignore_headers X-Accel-Redirect;\n"
               "        proxy_hide_header X-Plix-Upstream;\n"
               "        proxy_hide_header X-Plix-Site;\n"
               "        proxy_hide_header X-Plix-Method;\n"
               "        proxy_hide_header X-Plix-Uri;\n"
               "        proxy_hide_header X-Plix-Internal;\n"
               "        # A log with a variable in its path is only written when the\n"
               "        # location's root exists, and the server's \"/\" does not count.\n"
               "        root \"%1\";\n"
               "        access_log \"%1/$plix_app_site.log\" plix_app%2;\n"
               "        # That the folder exists is looked at again once a second, not for every line.\n"
               "        open_file_cache max=16 inactive=20s;\n"
               "        open_file_cache_valid 1s;\n"
               "        # Kept open, not opened for every request; a log Plix removed is opened\n"
               "        # anew within a second.\n"
               "        open_log_file_cache max=64 inactive=20s valid=1s;\n")
        .arg(logFolder, moduleInUse ? QStringLiteral(" if=$plix_app_log_due") : QString());
}

}  // namespace

QString AppServerWebConfig::stateFilePath() { return configFolder() + QStringLiteral("app-servers.json"); }

// The files in here are named after sites, and writeState removes every other file from it, so
// nothing else may be kept in this folder.
QString AppServerWebConfig::stateFolder() {
    return Paths::ensuredFolder(QStringLiteral("app-servers"), configFolder());
}

QString AppServerWebConfig::accessLogFolder() {
    return Paths::ensuredFolder(QStringLiteral("app-server"),
                                Paths::ensuredFolder(QStringLiteral("Log"), Paths::shared().baseDir));
}

// Only the parent folder is ensured here; writeWebServerConfiguration makes the subfolders before
// it writes into them.
QString AppServerWebConfig::moduleFolder() { return nginxFolder() + QStringLiteral("app-server/"); }

QString AppServerWebConfig::relayFolder() {
    // Only the owner may enter this folder, which keeps other accounts from the sockets in it. The
    // results of both calls are not looked at here; listenRelay checks the permissions the folder
    // really has.
    QString folder = Paths::shared().baseDir + QStringLiteral("/app-relays");
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return folder;
}

QString AppServerWebConfig::relaySocketPath(const QString& site) { return appRelaySocketPath(site); }

QString AppServerWebConfig::relayUpstream(const QString& site) {
    // nginx ends a socket path at the second colon, so the request's URI can follow directly, as
    // in "unix:/run/a.sock:/index". The boot route compares this text with the upstream nginx
    // reports, so both sides must take it from here.
    return QStringLiteral("unix:") + relaySocketPath(site) + ':';
}

std::expected<std::unique_ptr<platform::net::ProxyRelay>, std::error_code> AppServerWebConfig::listenRelay(
    const QString& site, std::function<std::optional<int>()> runningPort) {
    const QString folder = relayFolder();
    // Refuses the folder unless its owner can enter it and no bit is set for group or others: 0700
    // passes, 0750 does not. The relay is then not opened at all.
    if (!(QFile::permissions(folder) & QFile::ExeOwner) ||
        (QFile::permissions(folder) & (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther | QFile::ReadGroup |
                                       QFile::WriteGroup | QFile::ExeGroup)))
        return std::unexpected(std::make_error_code(std::errc::permission_denied));
    // Copied into a string that the callback owns, as the callback is used after this function has
    // returned.
    const std::string address = DevProcessSession::appAddress.toStdString();
    return platform::net::ProxyRelay::listen(
        relaySocketPath(site).toStdString(),
        platform::net::ProxyRelay::CurrentTarget(
            [address, runningPort = std::move(runningPort)]() -> std::optional<platform::net::RelayTarget> {
                // The port is asked for when a target is needed, not when the relay is opened, so
                // a restarted app on another port is reached through the same socket. No port
                // means no target.
                const std::optional<int> port = runningPort();
                if (!port) return std::nullopt;
                return platform::net::RelayTarget{address, std::to_string(*port)};
            }));
}

std::function<std::optional<int>()> AppServerWebConfig::runningPortOf(std::weak_ptr<DevProcessSession> session) {
    // The relay's callback holds the session weakly, so it does not keep a replaced session alive.
    // The lock makes it a shared owner just for the length of one call, and a session that is gone
    // gives no port.
    return [session = std::move(session)]() -> std::optional<int> {
        const auto alive = session.lock();
        if (!alive) return std::nullopt;
        return alive->runningPort();
    };
}

namespace {

// Takes one snapshot per session, so that everything written from the result describes the same
// moment of that session. Entries without a session are skipped.
QMap<QString, DevProcessSession::Snapshot> snapshotsOf(const AppServerWebConfig::Sessions& sessions) {
    QMap<QString, DevProcessSession::Snapshot> snapshots;
    for (auto it = sessions.constBegin(); it != sessions.constEnd(); ++it)
        if (it.value()) snapshots.insert(it.key(), it.value()->snapshot());
    return snapshots;
}

// Every site's upstream: the empty one when declined, its relay's when its app runs, which wins over that.
QMap<QString, QString> siteUpstreams(const AppServerWebConfig::Declined& declined,
                                     const QMap<QString, DevProcessSession::Snapshot>& snapshots) {
    // The order decides the conflict: insert replaces an earlier value, so a site that is both
    // declined and running ends with its relay's upstream. A session without an upstream adds
    // nothing and leaves a declined entry as it is.
    QMap<QString, QString> sites;
    for (auto it = declined.constBegin(); it != declined.constEnd(); ++it) sites.insert(it.key(), QString());
    for (auto it = snapshots.constBegin(); it != snapshots.constEnd(); ++it)
        if (it.value().upstream) sites.insert(it.key(), AppServerWebConfig::relayUpstream(it.key()));
    return sites;
}

}  // namespace

QByteArray AppServerWebConfig::stateJson(const Declined& declined, const Sessions& sessions) {
    return stateJson(declined, snapshotsOf(sessions));
}

QByteArray AppServerWebConfig::stateJson(const Declined& declined,
                                         const QMap<QString, DevProcessSession::Snapshot>& snapshots) {
    const QMap<QString, QString> sites = siteUpstreams(declined, snapshots);
    QByteArray processes = "[";
    for (auto it = snapshots.constBegin(); it != snapshots.constEnd(); ++it) {
        const DevProcessSession::Snapshot& snapshot = it.value();
        // Only a session with a process is listed. The start time goes with the pid because the
        // system may give the same pid to another process later; the pair tells them apart.
        if (!snapshot.pid) continue;
        const std::optional<double> startedAt = platform::ChildProcessGroup::startTimeOfProcess(*snapshot.pid);
        // No start time can be read for a process that has already ended, so it is left out.
        if (!startedAt) continue;
        // The text starts as "[" alone, so a length above 1 means an entry is already there.
        // Counting loop steps would not do, as sessions can be skipped.
        if (processes.size() > 1) processes += ',';
        processes +=
            "{\"pid\":" + QByteArray::number(*snapshot.pid) + ",\"startedAt\":" + jsonSeconds(*startedAt) + "}";
    }
    processes += ']';

    QByteArray sitesText = "{";
    for (auto it = sites.constBegin(); it != sites.constEnd(); ++it) {
        if (sitesText.size() > 1) sitesText += ',';
        // A declined site "blog" gives "blog":{"upstream":""}, while a running one carries its
        // relay's socket address.
        sitesText += jsonString(it.key()) + ":{\"upstream\":" + jsonString(it.value()) + "}";
    }
    sitesText += '}';

    // QMap keeps the site names in code-unit order; the members of every object are written in key order.
    return "{\"manifest\":{\"file\":" + jsonString(AppServerConfig::fileName) +
           ",\"key\":" + jsonString(AppServerConfig::sectionKey) +
           "},\"markers\":" + jsonStringArray(AppServerSite::allMarkers()) +
           ",\"phpMarkers\":" + jsonStringArray(AppServerSite::phpMarkers()) + ",\"processes\":" + processes +
           ",\"sites\":" + sitesText + "}";
}

QStringList AppServerWebConfig::stateFileNames(const Declined& declined,
                                               const QMap<QString, DevProcessSession::Snapshot>& snapshots) {
    QStringList names;
    // Uses the same upstream map as the JSON, so each site gets one name at most: "shop.running"
    // with an upstream, "shop.declined" with an empty one.
    const QMap<QString, QString> sites = siteUpstreams(declined, snapshots);
    for (auto it = sites.constBegin(); it != sites.constEnd(); ++it) {
        // Only a name the site list can hold is looked up by nginx; no other could leave the folder either.
        if (!isPlainSiteName(it.key())) continue;
        names << it.key() + (it.value().isEmpty() ? QStringLiteral(".declined") : QStringLiteral(".running"));
    }
    return names;
}

void AppServerWebConfig::writeState(const Declined& declined, const Sessions& sessions) {
    // The JSON, the file names and the ports below all come from this one set of snapshots; taking
    // new ones in between could give a site a running file after its app had stopped.
    const QMap<QString, DevProcessSession::Snapshot> snapshots = snapshotsOf(sessions);
    replaceIfChanged(stateFilePath(), stateJson(declined, snapshots));
    const QStringList wanted = stateFileNames(declined, snapshots);
    const QString folder = stateFolder();
    for (const QString& name : wanted) {
        // A running app's file holds its port, where nginx's module connects to (appRelayUpstreamsText).
        if (name.endsWith(QLatin1String(".running"))) {
            // sizeof counts the closing zero byte, so 9 less 1 cuts the 8 characters of
            // ".running", and "shop.running" gives the key "shop". A snapshot without a port
            // leaves an empty file.
            const auto port = snapshots.value(name.chopped(int(sizeof ".running") - 1)).port;
            replaceIfChanged(folder + name, port ? QByteArray::number(*port) + '\n' : QByteArray());
            continue;
        }
        // The existence of a declined file is all nginx tests, so it stays empty and an existing
        // one is not touched.
        QFile file(folder + name);
        if (!file.exists() && file.open(QIODevice::WriteOnly)) file.close();
    }
    // Stale files go last, so a site that changes from one state to the other is not without a
    // file in between. While both exist the running one wins, as nginx tests it first. Hidden
    // names are listed too, or files whose names begin with a dot would stay behind.
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (!wanted.contains(name)) QFile::remove(folder + name);
}

QString AppServerWebConfig::httpLevelText(const QString& modulePath) {
    // %3 must end in "/", as the site name follows it directly. The three paths are filled in by
    // one arg call, so a percent sign in one path is not taken for the place of another.
    return QStringLiteral(
               "js_import plix_app_server from \"%1\";\n"
               "\n"
               "js_set $plix_app_script_upstream plix_app_server.upstream;\n"
               "js_set $plix_app_script_site plix_app_server.siteName;\n"
               "\n"
               "# The script costs more than all the rest of a request: the hosts of the site\n"
               "# list are routed by these maps alone, one look-up of the host each. An\n"
               "# app-server site's host gives the site's name, and its state is in the files of\n"
               "# \"%3\" (\"<site>.running\", \"<site>.declined\").\n"
               "map $host $plix_app_listed {\n"
               "    hostnames;\n"
               "    default \"\";\n"
               "    include \"%2/*.names\";\n"
               "}\n"
               "\n"
               "map $plix_app_listed $plix_app_site {\n"
               "    \"\"      $plix_app_script_site;\n"
               "    default $plix_app_listed;\n"
               "}\n"
               "\n"
               "# A host of no site ends in \"/.running\", which Plix never writes.\n"
               "map $plix_app_listed $plix_app_state {\n"
               "    \"\"      \"%3\";\n"
               "    default \"%3$plix_app_listed\";\n"
               "}\n"
               "\n"
               "# The running state of a request that goes to an app; none for Plix's own routes.\n"
               "map $plix_app_to $plix_app_running_state {\n"
               "    \"\"      \"\";\n"
               "    default \"$plix_app_state.running\";\n"
               "}\n"
               "\n"
               "map $plix_app_listed $plix_app_running_upstream {\n"
               "    default \"\";\n"
               "    include \"%2/*.sockets\";\n"
               "}\n"
               "\n"
               "# The sites Plix found to be plain PHP sites (a PHP marker, no project file) take\n"
               "# no app route; an app-server site of the list refuses until its app runs\n"
               "# (nothing listens on the discard port: nginx then asks Plix to start it); any\n"
               "# other host is the script's.\n"
               "map $host $plix_app_hosted {\n"
               "    hostnames;\n"
               "    default $plix_app_script_upstream;\n"
               "    include \"%2/*.hosts\";\n"
               "}\n"
               "\n"
               "map $plix_app_listed $plix_app_route {\n"
               "    \"\"      $plix_app_hosted;\n"
               "    default 127.0.0.1:9;\n"
               "}\n"
               "\n"
               "# An app the site list names is reached through its relay's upstream, which\n"
               "# keeps the connections (a relay that does not listen, or has no app running,\n"
               "# fails as the state's upstream would); any other as the state file says.\n"
               "map $plix_app_site $plix_app_pass {\n"
               "    default $plix_app_upstream;\n"
               "    include \"%2/*.pass\";\n"
               "}\n"
               "\n"
               "map $http_upgrade $plix_app_connection {\n"
               "    default upgrade;\n"
               "    \"\"      \"\";\n"
               "}\n"
               "\n"
               "# One line per proxied request (through Plix's module, one a second per worker).\n"
               "# Plix reads when a site's log was last written to tell when the site was last\n"
               "# used, so an idle app can be stopped.\n"
               "log_format plix_app '$time_iso8601 $request_method $request_uri $status $request_time';\n")
        .arg(modulePath, QFileInfo(plainPhpHostsPath()).path(), stateFolder());
}

// Builds the server block's part. The statements before the first location run in order for each
// request and pick the route; the proxy location tries the app, a 502 or 504 goes to the boot
// location, and its answer leads to the retry location. A running app is tested before a declined
// site, and its rewrite ends the server's statements.
QString AppServerWebConfig::serverLocations(bool moduleInUse) {
    // The socket path is filled into the pieces that need it before they are joined, so the proxy
    // block, with the log folder in it, does not pass through arg a second time.
    const QString socket = Paths::apiPageSocketPath();
    const QString proxy = proxyBlock(withoutTrailingSlash(accessLogFolder()), moduleInUse);
    // The order of the set lines matters: $plix_app_running_state depends on $plix_app_to, and
    // nginx keeps a map's value once it is read, so $plix_app_to must have its value before the
    // first file test.
    return QStringLiteral(
               "# The state files tested below are looked at again once a second, not for every\n"
               "# request (a missing one every time): for up to a second after its app stopped a\n"
               "# site goes to its app's upstream, which fails as for an app that does not run.\n"
               "open_file_cache max=64 inactive=20s;\n"
               "open_file_cache_valid 1s;\n"
               "# Plix's own routes come before the app: its page routes and error pages, and the\n"
               "# Studio's loader, files and page, as on every other site.\n"
               "set $plix_app_to \"\";\n"
               "if ($uri !~ \"^/(__plix[/-]|plix-studio(/|$))\") {\n"
               "    set $plix_app_to $plix_app_route;\n"
               "}\n"
               "# A site whose app runs goes to it at once (Plix declines no site whose app runs),\n"
               "# and the boot route is told its running app's upstream; a site of the list that\n"
               "# Plix found to be no app's is served as it is. One state file is looked at for a\n"
               "# running app's request.\n"
               "set $plix_app_upstream $plix_app_to;\n"
               "if (-f $plix_app_running_state) {\n"
               "    set $plix_app_upstream $plix_app_running_upstream;\n"
               "    rewrite ^ /__plix/app-server/proxy last;\n"
               "}\n"
               "if (-f \"$plix_app_state.declined\") {\n"
               "    set $plix_app_to \"\";\n"
               "}\n"
               "if ($plix_app_to) {\n"
               "    rewrite ^ /__plix/app-server/proxy last;\n"
               "}\n"
               "\n"
               "location = /__plix/app-server/proxy {\n"
               "    internal;\n"
               "    proxy_pass http://$plix_app_pass$request_uri;\n") +
           proxy +
           QStringLiteral(
               "    # The app is not running (yet, or any more): let Plix start it.\n"
               "    error_page 502 504 = @plix_app_boot;\n"
               "}\n"
               "\n"
               "# Plix is reached on its page socket, which no other account can hold: a loopback\n"
               "# port may be another account's, and its answer would pick the upstream.\n"
               "location @plix_app_boot {\n"
               "    # A named location takes no URI in proxy_pass, unless it is a variable.\n"
               "    set $plix_app_boot_uri /app-server/boot;\n"
               "    proxy_pass \"http://unix:%1:$plix_app_boot_uri\";\n"
               "    proxy_set_header Host $host;\n"
               "    # The boot request is the web server's own, whatever page sent the request.\n"
               "    proxy_set_header Origin \"\";\n"
               "    proxy_method GET;\n"
               "    proxy_pass_request_body off;\n"
               "    proxy_set_header Content-Length \"\";\n"
               "    proxy_set_header X-Plix-Site $plix_app_site;\n"
               "    proxy_set_header X-Plix-Method $request_method;\n"
               "    proxy_set_header X-Plix-Uri $request_uri;\n"
               "    # Where the request was just sent: when that is the running app,\n"
               "    # the app failed to answer and must not get the request again.\n"
               "    proxy_set_header X-Plix-Upstream $plix_app_upstream;\n"
               "    proxy_read_timeout 120s;\n"
               "}\n"
               "\n"
               "# Plix answers the boot request with X-Accel-Redirect to here once\n"
               "# the app is up: the request goes to the app as it came in, method\n"
               "# and body included, and the client never sees a redirect. There is\n"
               "# no second way back to Plix, so a request is tried twice at most.\n"
               "location @plix_app_retry {\n"
               "    set $plix_app_retry_upstream $upstream_http_x_plix_upstream;\n"
               "    proxy_pass http://$plix_app_retry_upstream$request_uri;\n")
               .arg(socket) +
           proxy +
           QStringLiteral(
               "}\n"
               "\n"
               "location = /__plix/app-server/status {\n"
               "    proxy_pass \"http://unix:%1:/app-server/status\";\n"
               "    proxy_set_header Host $host;\n"
               "    proxy_set_header X-Plix-Site $plix_app_site;\n"
               "}\n"
               "\n"
               "location = /__plix/app-server/restart {\n"
               "    proxy_pass \"http://unix:%1:/app-server/restart\";\n"
               "    proxy_set_header Host $host;\n"
               "    proxy_set_header X-Plix-Site $plix_app_site;\n"
               "}\n")
               .arg(socket);
}

QString AppServerWebConfig::includeFileText(const QString& prefix) {
    // The prefix is put in front as it is, so it must bring its own trailing slash.
    return QStringLiteral(
               "# App server sites. Loads Plix's locations through the bundle nginx.conf\n"
               "# loads config/pro/nginx/*.conf from, and nothing when that bundle has no\n"
               "# app server support.\n"
               "include \"") +
           prefix + QStringLiteral("config/pro/nginx/server/*.conf\";\n");
}

std::optional<QString> AppServerWebConfig::resourceIncludePrefix() {
    const auto text = readValidUtf8(nginxFolder() + QStringLiteral("nginx.conf"));
    if (!text) return std::nullopt;
    // With the closing quote added, only a line whose path ends in the glob matches, not one that
    // merely contains it.
    const QString marker = kResourceGlob + '"';
    for (const QString& raw : text->split('\n', Qt::SkipEmptyParts)) {
        // Spaces and tabs are cut at both ends, and a carriage return at the end, so indented
        // lines and files with Windows line ends match as well.
        qsizetype from = 0, to = raw.size();
        while (from < to && (raw[from] == ' ' || raw[from] == '\t')) ++from;
        while (to > from && (raw[to - 1] == ' ' || raw[to - 1] == '\t' || raw[to - 1] == '\r')) --to;
        const QString line = raw.mid(from, to - from);
        // The line must begin with the directive, so one that is commented out is passed over. The
        // first match wins.
        if (!line.startsWith(QStringLiteral("include \"")) || !line.contains(marker)) continue;
        const qsizetype start = qsizetype(sizeof "include \"") - 1;
        return line.mid(start, line.indexOf(kResourceGlob, start) - start);
    }
    return std::nullopt;
}

// The locations reach Plix on its page socket, whatever the API port.
void AppServerWebConfig::writeWebServerConfiguration(const QString& serverIncludeFolder) {
    // The server blocks load the app locations through this file, so its presence switches them
    // on.
    const QString includeFile = serverIncludeFolder + QStringLiteral("app-server.conf");
    // Every failure takes the include file away, so the servers do not load locations whose other
    // files may be missing or old. The message is logged and not returned to the caller.
    auto fail = [&](const QString& error) {
        QFile::remove(includeFile);
        qCInfo(lcStudioAppservers).noquote() << QStringLiteral("Failed to write the app server nginx config: ") + error;
    };
    const QString folder = moduleFolder();
    const QString modulePath = folder + QStringLiteral("app-server.js");
    const QString httpText = httpLevelText(modulePath);
    const auto resource = resourcePath(QStringLiteral("config/pro/njs"), QStringLiteral("app-server.js"));
    if (!resource)
        return fail(QStringLiteral("The file app-server.js couldn't be opened because there is no such file."));
    // mkpath also succeeds for a folder that exists already, so this passes on every later run.
    for (const QString& sub : {QStringLiteral("http"), QStringLiteral("server")})
        if (!QDir().mkpath(folder + sub))
            return fail(QStringLiteral("The folder %1 could not be created.").arg(folder + sub));
    QFile source(*resource);
    if (!source.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("The file %1 could not be read: %2").arg(*resource, source.errorString()));
    QString error;
    // The script is put in place before the configuration that imports it by this path, and is
    // rewritten only when the bundled copy has changed.
    if (!replaceIfChanged(modulePath, source.readAll(), &error)) return fail(error);
    if (!replaceIfChanged(folder + QStringLiteral("http/app-server.conf"), httpText.toUtf8(), &error))
        return fail(error);
    // The module's use is asked once, and the same text serves for the full file and the plain one
    // below.
    const QString locations = serverLocations(NginxAppModule::inUse());
    if (!replaceIfChanged(folder + QStringLiteral("server/app-server.conf"), locations.toUtf8(), &error))
        return fail(error);
    const auto prefix = resourceIncludePrefix();
    // The locations without the route to the apps, for the servers of plain PHP sites, which never take it (the
    // route's look-up of the host costs more than the rest of a static file's request).
    const QString plainFile = folder + QStringLiteral("plain/app-server.conf");
    // Without the bundle's line in nginx.conf there is nothing to include from. This counts as a
    // normal outcome: both files are removed and nothing is logged.
    if (!prefix) {
        QFile::remove(includeFile);
        QFile::remove(plainFile);
        return;
    }
    QString plain = locations;
    // Cuts everything before the first "location " and so drops the server-level tests. This
    // relies on the text: no comment or statement ahead of the first location in serverLocations
    // may contain that word followed by a space.
    plain.remove(0, plain.indexOf(QLatin1String("location ")));
    if (!QDir().mkpath(folder + QStringLiteral("plain")) || !replaceIfChanged(plainFile, plain.toUtf8(), &error))
        return fail(error);
    // Written last, when all the files above are in place.
    if (!replaceIfChanged(includeFile, includeFileText(*prefix).toUtf8(), &error)) return fail(error);
}

// Adds up to three things to an existing nginx.conf, each only when the text read at the start
// lacks it, so a second run changes nothing. True means the file was replaced; an unreadable file,
// nothing to add and a failed write all give false.
bool AppServerWebConfig::migrateNginxConf(const QString& path, const QString& resourcesFolder) {
    auto text = readValidUtf8(path);
    if (!text) return false;
    bool changed = false;
    QStringList lines = text->split('\n');
    // Tests for the end of the path only, so a line that names the bundle at another place counts
    // as present and is not doubled.
    if (!text->contains(QStringLiteral("/pro/nginx/*.conf"))) {
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // The include goes below the first line with this text; in a file without such a line
            // this step adds nothing, and the next ones still run.
            if (!lines[i].contains(QStringLiteral("text/x-component;"))) continue;
            lines.insert(i + 1, QString());
            lines.insert(i + 2, QStringLiteral("    include \"") + withoutTrailingSlash(resourcesFolder) + '/' +
                                    kResourceGlob + QStringLiteral("\";"));
            changed = true;
            break;
        }
    }
    if (!text->contains(QStringLiteral("ngx_http_js_module"))) {
        // Modules load in the main context, before the blocks whose directives they bring.
        qsizetype at = 0;
        while (at < lines.size() && (lines[at].trimmed().isEmpty() || lines[at].trimmed().startsWith('#'))) ++at;
        // Blank lines and comments at the top were skipped, so the new lines stand before the
        // first directive: with a comment, a blank line and then "user x;", they go in at index 2.
        lines.insert(at, QStringLiteral("# The script module that routes app-server sites to their apps."));
        lines.insert(at + 1, QStringLiteral("load_module \"%1\";").arg(jsModulePath));
        changed = true;
    }
    if (!text->contains(NginxAppModule::includeLine)) {
        // Beside the script module's line, which is there by now.
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (!lines[i].contains(QStringLiteral("ngx_http_js_module"))) continue;
            // Inserted right below the first line that names the script module, whether it was
            // there before or was added just above. The loop must stop here, as the list has grown
            // under it.
            lines.insert(i + 1, QStringLiteral("# Plix's own module for app-server sites, which Plix writes here at "
                                               "each start when this nginx can load it."));
            lines.insert(i + 2, NginxAppModule::includeLine);
            changed = true;
            break;
        }
    }
    // An unchanged file is not written again, so its modification time stays.
    if (!changed) return false;
    // The split kept empty lines, so joining with the same character gives back every line that
    // was not inserted exactly as it was.
    return replaceFile(path, lines.join('\n').toUtf8());
}

}  // namespace plix
