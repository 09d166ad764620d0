// Web-server, resolver and site-tool configuration written into the base folder.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>

#include <unistd.h>

#include "app/base/Paths.h"
#include "app/foundation/ServerConfiguration.h"
#include "app/foundation/PlixConfig.h"
#include "app/foundation/NginxAppModule.h"
#include "app/foundation/SiteNginxFile.h"
#include "app/base/ResourceFiles.h"
#include "app/studio/badge/StudioBadge.h"
#include "app/base/TessikConfig.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/net/LoopbackListen.h"
#include "platform/net/SocketOwner.h"
#include "app/foundation/Logging.h"

namespace plix {
namespace {

QString configFolder(const QString& name) {
    return Paths::ensuredFolder(name, Paths::ensuredFolder(QStringLiteral("config"), Paths::shared().baseDir));
}

// A template that exists but cannot be read, or a target that cannot be created, means a broken installation
// or an unusable base folder: the application cannot go on.
[[noreturn]] void fatal(const QString& what) { qFatal("%s", qPrintable(what)); }

QString readTemplateOrDie(const QString& path) {
    auto text = readTextRepairing(path);
    if (!text) fatal(QStringLiteral("The resource %1 cannot be read.").arg(path));
    return *text;
}

void ensureFolderOrDie(const QString& path) {
    if (!QFileInfo(path).isDir() && !QDir().mkpath(path))
        fatal(QStringLiteral("The folder %1 cannot be created.").arg(path));
}

void createOrDie(const QString& folder, const QString& fileName, const QString& text) {
    ensureFolderOrDie(folder);
    QString error;
    if (createFileUnlessExists(QDir(folder).filePath(fileName), text.toUtf8(), &error) == CreateResult::failed)
        fatal(QStringLiteral("The file %1 cannot be created: %2").arg(QDir(folder).filePath(fileName), error));
}

QString replaced(QString text, std::initializer_list<std::pair<const char*, QString>> substitutions) {
    for (const auto& [placeholder, value] : substitutions) text.replace(QLatin1String(placeholder), value);
    return text;
}

// A location that hands the request to Plix's page listener on its Unix socket, with the site's Host and the two
// ends of the browser's connection, by which Plix tells the user's own browser from another account's client.
QString pageRouteLocation(const QString& location, const QString& route, const QString& more = {}) {
    return QStringLiteral(
               "location = %1 {\n"
               "    proxy_pass \"http://unix:%2:%3\";\n"
               "    proxy_set_header Host $host;\n"
               "    proxy_set_header X-Plix-Peer \"$remote_addr $remote_port $server_addr $server_port\";\n"
               "%4"
               "}\n")
        .arg(location, Paths::apiPageSocketPath(), route, more);
}

QString socketProxyLines() {
    return QStringLiteral(
        "    proxy_http_version 1.1;\n"
        "    proxy_set_header Upgrade $http_upgrade;\n"
        "    proxy_set_header Connection \"upgrade\";\n"
        "    proxy_read_timeout 1d;\n"
        "    proxy_send_timeout 1d;\n"
        "    proxy_buffering off;\n");
}

QString errorPagesSnippet(const QString& folder) {
    return QStringLiteral(
               "error_page 502 503 504 /__plix-502__.html;\n"
               "\n"
               "location = /__plix-502__.html {\n"
               "    internal;\n"
               "    root \"%1\";\n"
               "    add_header Cache-Control \"no-store\";\n"
               "}\n"
               "\n"
               "# Plix's routes for pages, on the page's own origin: a page never talks to a loopback port, which\n"
               "# another account may hold.\n")
               .arg(withoutTrailingSlash(folder)) +
           pageRouteLocation(QStringLiteral("/__plix/fpm/repair"), QStringLiteral("/fpm/repair")) + '\n' +
           pageRouteLocation(QStringLiteral("/__plix/fpm/status"), QStringLiteral("/fpm/status")) + '\n' +
           pageRouteLocation(QStringLiteral("/__plix/studio/badge-failed"), QStringLiteral("/studio/badge-failed"),
                             QStringLiteral("    proxy_set_header X-Plix-Host $host;\n")) +
           '\n' + pageRouteLocation(QStringLiteral("/__plix/studio/token"), QStringLiteral("/studio/token")) + '\n' +
           pageRouteLocation(QStringLiteral("/__plix/ai-context"), QStringLiteral("/ai-context")) + '\n' +
           QStringLiteral(
               "# Plix Studio's socket. The token in the query string and the untouched Origin header\n"
               "# authorize it in the app.\n") +
           pageRouteLocation(QStringLiteral("/__plix/ai/ws"), QStringLiteral("/ai/ws"), socketProxyLines());
}

const QString kEarlyErrorCollector = QStringLiteral(
    "<script>(function(){if(window.__PLIX_EARLY_ERRORS__)return;var b=window.__PLIX_EARLY_ERRORS__=[];function "
    "p(e){if(b.length<50)b.push(e)}window.addEventListener(\"error\",function(e){if(window.__PLIX_FRAME_AGENT__)"
    "return;p({message:e.message,filename:e.filename,lineno:e.lineno,stack:e.error&&e.error.stack})});window."
    "addEventListener(\"unhandledrejection\",function(e){if(window.__PLIX_FRAME_AGENT__)return;var r=e.reason;p({"
    "message:\"Unhandled promise rejection: \"+(r&&r.message?r.message:String(r)),stack:r&&r.stack})})})();"
    "</script>");
const QString kLoaderTag = QStringLiteral("<script type=\"module\" src=\"/plix-studio/loader.js\"></script>");
const QString kRequestMeta = QStringLiteral("<meta name=\"plix-request\" content=\"$plix_request\">");

// Backslashes before the characters that mean something in a regular expression.
QString escapedForRegex(const QString& text) {
    QString out;
    for (QChar c : text) {
        if (QStringLiteral("\\^$.|?*+()[]{}").contains(c)) out += '\\';
        out += c;
    }
    return out;
}

// Both go in once, right after <head>: the collector first, where it sees the page's first errors, then the loader,
// a module script, which runs once the page is parsed wherever it stands. One pattern, so nginx stops looking at
// the body once it has matched.
QString studioSnippet(bool defaultOn, const QList<StudioBadgeRule>& overrides) {
    // The PHP run's id, which the extension sends first among the page's Server-Timing headers, goes in the head as
    // well: a browser that exposes Server-Timing only to secure pages (Firefox) reads it there. Only the id's own
    // form is copied, never the header's text.
    QString text = QStringLiteral(
                       "map $sent_http_server_timing $plix_request_meta {\n    default '';\n"
                       "    \"~plix-request;desc=\\\"(?<plix_request>[0-9a-f]{20})\\\"\" '%1';\n}\n\n")
                       .arg(kRequestMeta);
    if (defaultOn && overrides.isEmpty())
        return text + QStringLiteral("sub_filter_once on;\nsub_filter '<head>' '<head>%1$plix_request_meta%2';\n")
                          .arg(kEarlyErrorCollector, kLoaderTag);
    text += QStringLiteral("map $host $plix_studio_off {\n    default %1;\n").arg(defaultOn ? 0 : 1);
    for (const auto& o : overrides)
        text += QStringLiteral("    \"~^(.+\\.)?%1\\.[^.]+$\" %2;\n")
                    .arg(escapedForRegex(o.key), QString::number(o.disabled ? 1 : 0));
    text += QStringLiteral("}\n\n");
    text +=
        QStringLiteral(
            "map $plix_studio_off $plix_studio_head {\n    default '<head>%1$plix_request_meta%2';\n    1 '<head>';\n}\n\n")
            .arg(kEarlyErrorCollector, kLoaderTag);
    // The same for a page sent from a file (studioFileSnippet).
    text += QStringLiteral(
                "map $plix_studio_off $plix_studio_file_head {\n    default '<head>%1%2';\n    1 '<head>';\n}\n\n")
                .arg(kEarlyErrorCollector, kLoaderTag);
    text += QStringLiteral("sub_filter_once on;\nsub_filter '<head>' $plix_studio_head;\n");
    return text;
}

// The badge of the locations that send a site's files and nothing else: no PHP run answered the page, so there is no
// id to copy. A replacement without variables is the string as it stands, where the id's would look through the
// answer's headers on every page.
QString studioFileSnippet(bool defaultOn, const QList<StudioBadgeRule>& overrides) {
    if (defaultOn && overrides.isEmpty())
        return QStringLiteral("sub_filter '<head>' '<head>%1%2';\n").arg(kEarlyErrorCollector, kLoaderTag);
    return QStringLiteral("sub_filter '<head>' $plix_studio_file_head;\n");
}

// The badge that makes no ETag (see studioFrontPageFolder): a page the badge filter takes loses its ETag (and its
// Last-Modified) anyway, and a file it leaves alone keeps its Last-Modified.
QString studioFrontPageSnippet(bool defaultOn, const QList<StudioBadgeRule>& overrides) {
    return studioFileSnippet(defaultOn, overrides) + QStringLiteral("etag off;\n");
}

// nginx's own 404 page with the badge of a page sent from a file already after its <head>, for a static site's
// server to answer where nothing is. Every path's page is HTML (no type from the path's extension), and its type
// with the charset written out is none of the types the badge filter (or the charset filter, or gzip) takes: the
// page goes out as it stands, with its length, where the filter would scan it and send it in chunks.
QString studioNotFoundSnippet(bool defaultOn, const QList<StudioBadgeRule>& overrides) {
    const QString head = defaultOn && overrides.isEmpty() ? QStringLiteral("<head>") + kEarlyErrorCollector + kLoaderTag
                                                          : QStringLiteral("$plix_studio_file_head");
    return QStringLiteral(
               "types { }\ndefault_type \"text/html; charset=utf-8\";\n"
               "return 404 '<html>\\r\\n%1<title>404 Not Found</title></head>\\r\\n<body>\\r\\n"
               "<center><h1>404 Not Found</h1></center>\\r\\n<hr><center>nginx</center>\\r\\n</body>\\r\\n"
               "</html>\\r\\n';\n")
        .arg(head);
}

QString studioWidgetModule(const QString& script) {
    return QStringLiteral(
               "# Plix Studio's widget: the folders the application publishes.\n"
               "js_import plixStudio from \"%1\";\n"
               "js_set $plix_studio_active plixStudio.activeFolder;\n"
               "js_set $plix_studio_previous plixStudio.previousFolder;\n")
        .arg(script);
}

// The port the site tool's own server blocks listen on for a scheme ("http-port" or "https-port" of its
// config.json, else the scheme's default).
int sitesToolPort(const char* key, int fallback) {
    if (QFile config(TessikConfig::folder() + QStringLiteral("config.json")); config.open(QIODevice::ReadOnly)) {
        const QJsonValue value = QJsonDocument::fromJson(config.read(1 << 20)).object().value(QLatin1String(key));
        if (value.isDouble() && value.toDouble() >= 1 && value.toDouble() <= 65535 &&
            value.toDouble() == double(value.toInt()))
            return value.toInt();
    }
    return fallback;
}

// The Studio's own origin, which no site shares (the internal API server mints its tokens for this one alone).
QString studioOriginAddress() {
    const int port = sitesToolPort("http-port", 80);
    return QStringLiteral("http://studio.plix.localhost") + (port == 80 ? QString() : ':' + QString::number(port));
}

QString studioWidgetLocations() {
    return QStringLiteral(
               "# Plix Studio's widget files, from the version the application publishes; a file it lacks comes from the\n"
               "# version before it.\n"
               "location ^~ /plix-studio/ {\n"
               "    rewrite ^/plix-studio/(.*)$ /$1 break;\n"
               "    root $plix_studio_active;\n"
               "    add_header Cache-Control \"no-cache\";\n"
               "    log_not_found off;\n"
               "    error_page 404 = @plix_studio_previous;\n"
               "}\n"
               "\n"
               "location @plix_studio_previous {\n"
               "    root $plix_studio_previous;\n"
               "    add_header Cache-Control \"no-cache\";\n"
               "}\n"
               "\n"
               "# The Studio's origin, for the loader: the panel is a frame of that origin, which no script of the page\n"
               "# can read or drive.\n"
               "location = /plix-studio/origin.js {\n"
               "    default_type application/javascript;\n"
               "    add_header Cache-Control \"no-cache\";\n"
               "    return 200 \"export default '%1';\\n\";\n"
               "}\n"
               "\n"
               "# The full-page Studio of every site, which the inspector's Studio tile opens: Plix's own page on the\n"
               "# Studio's origin, never the project's. Typed with a closing slash it would be the widget folder's index.\n"
               "location = /plix-studio/ {\n"
               "    absolute_redirect off;\n"
               "    return 301 /plix-studio$is_args$args;\n"
               "}\n"
               "\n"
               "location = /plix-studio {\n"
               "    set $plix_studio_more \"\";\n"
               "    if ($args) {\n"
               "        set $plix_studio_more \"&$args\";\n"
               "    }\n"
               "    return 302 \"%1/?site=$host$plix_studio_more\";\n"
               "}\n")
        .arg(studioOriginAddress());
}

// A piece of its own: the servers of the site map hold it only where a name of theirs is the dashboard's, so that
// no other request is matched against the expression.
QString buildDashboardFrontPage() {
    return QStringLiteral(
        "# The build dashboard has no folder: its front page is the Studio's page of projects.\n"
        "if ($host ~* \"^__plix-build__\\.[^.]+$\") {\n"
        "    rewrite ^/$ /plix-studio last;\n"
        "}\n");
}

// The server of the Studio's own origin: its page (framed by a site's page, or the full-page Studio), the widget's
// files, and the token and socket routes, which Plix answers for this origin alone. Only the served sites may frame
// its panel, and nothing the Studio window; no site's page shares its origin, so none of their scripts reads its
// document or speaks for it.
QString studioOriginServer() {
    const int http = sitesToolPort("http-port", 80), https = sitesToolPort("https-port", 443);
    const QString tld = TessikConfig::load(TessikConfig::folder()).tld.toLower();
    auto sites = [&](const char* scheme, int port, int standard) {
        return QStringLiteral("%1://*.%2").arg(QLatin1String(scheme), tld) +
               (port == standard ? QString() : ':' + QString::number(port));
    };
    return QStringLiteral(
               "# Plix Studio's own origin. Written by Plix at each start.\n"
               "server {\n"
               "    listen 127.0.0.1:%1;\n"
               "    server_name studio.plix.localhost;\n"
               "    access_log off;\n"
               "    # The Studio's page gets no loader of its own.\n"
               "    sub_filter_once on;\n"
               "    sub_filter '<!-- plix: no studio widget -->' '';\n"
               "    # Only the panel, the Studio's page a site's page names itself to (?origin=), may be framed, and only by\n"
               "    # the served sites; the Studio window, where questions are answered and terminals run, by no page.\n"
               "    set $plix_studio_framing \"frame-ancestors 'none'\";\n"
               "    set $plix_studio_frame_options DENY;\n"
               "    if ($arg_origin) {\n"
               "        set $plix_studio_framing \"frame-ancestors 'self' %2 %3\";\n"
               "        set $plix_studio_frame_options \"\";\n"
               "    }\n"
               "    add_header Content-Security-Policy $plix_studio_framing always;\n"
               "    add_header X-Frame-Options $plix_studio_frame_options always;\n"
               "    add_header X-Content-Type-Options nosniff always;\n"
               "    add_header Referrer-Policy no-referrer always;\n"
               "    add_header Cache-Control \"no-cache\" always;\n"
               "    # No page that opened or named a Studio window keeps a reference to it.\n"
               "    add_header Cross-Origin-Opener-Policy same-origin always;\n"
               "\n"
               "    location = / {\n"
               "        if ($arg_origin = \"\") {\n"
               "            rewrite ^ /__plix-studio-window last;\n"
               "        }\n"
               "        rewrite ^ /studio.html break;\n"
               "        root $plix_studio_active;\n"
               "        default_type text/html;\n"
               "        error_page 404 = @plix_studio_previous;\n"
               "    }\n"
               "\n"
               "    # The Studio window: Plix hears first whether another site's page started its navigation, and the\n"
               "    # document names itself by this request's id, with which its Studio asks for its token.\n"
               "    location = /__plix-studio-window {\n"
               "        internal;\n"
               "        auth_request /__plix/studio/window;\n"
               "        rewrite ^ /studio.html break;\n"
               "        root $plix_studio_active;\n"
               "        default_type text/html;\n"
               "        sub_filter_once on;\n"
               "        sub_filter '<head>' '<head><meta name=\"plix-window\" content=\"$request_id\">';\n"
               "        error_page 404 = @plix_studio_previous;\n"
               "        error_page 500 502 503 504 = @plix_studio_window_unheard;\n"
               "    }\n"
               "\n"
               "    # Plix did not answer: the window without a name, whose Studio can do nothing more than show.\n"
               "    location @plix_studio_window_unheard {\n"
               "        rewrite ^ /studio.html break;\n"
               "        root $plix_studio_active;\n"
               "        default_type text/html;\n"
               "    }\n"
               "\n"
               "    location = /__plix/studio/window {\n"
               "        internal;\n"
               "        proxy_pass \"http://unix:%4:/studio/window\";\n"
               "        proxy_pass_request_body off;\n"
               "        proxy_set_header Content-Length \"\";\n"
               "        proxy_set_header Host $host;\n"
               "        proxy_set_header X-Plix-Peer \"$remote_addr $remote_port $server_addr $server_port\";\n"
               "        proxy_set_header X-Plix-Window $request_id;\n"
               "        proxy_set_header X-Plix-Fetch-Site $http_sec_fetch_site;\n"
               "        proxy_set_header X-Plix-Fetch-Dest $http_sec_fetch_dest;\n"
               "    }\n"
               "\n"
               "    location ^~ /plix-studio/ {\n"
               "        rewrite ^/plix-studio/(.*)$ /$1 break;\n"
               "        root $plix_studio_active;\n"
               "        log_not_found off;\n"
               "        error_page 404 = @plix_studio_previous;\n"
               "    }\n"
               "\n"
               "    location @plix_studio_previous {\n"
               "        root $plix_studio_previous;\n"
               "    }\n"
               "\n")
               .arg(QString::number(http), sites("http", http, 80), sites("https", https, 443),
                    Paths::apiPageSocketPath()) +
           pageRouteLocation(QStringLiteral("/__plix/studio/token"), QStringLiteral("/studio/token")) + '\n' +
           pageRouteLocation(QStringLiteral("/__plix/ai/ws"), QStringLiteral("/ai/ws"), socketProxyLines()) +
           QStringLiteral(
               "\n"
               "    location / {\n"
               "        return 404;\n"
               "    }\n"
               "}\n");
}

}  // namespace

void ServerConfiguration::writeNginxSiteConfig() {
    auto resource = resourcePath(QStringLiteral("config/nginx"), QStringLiteral("plix.conf"));
    if (!resource) {
        qCInfo(lcFoundation, "Failed to find the plix.conf file in the bundle.");
        return;
    }
    // The default server listens where the site tool's own server blocks and the Studio's origin do.
    QString text =
        replaced(readTemplateOrDie(*resource), {{"TESSIK_PATH", Paths::siteServerScriptPath()},
                                                {"PLIX_PATH", Paths::shared().baseDir},
                                                {"PLIX_HTTP_PORT", QString::number(sitesToolPort("http-port", 80))}});
    QFile::remove(configFolder(QStringLiteral("dnsmasq")) + "plix.conf");
    ensureFolderOrDie(Paths::shared().baseDir + "/Log");
    createOrDie(configFolder(QStringLiteral("nginx")), QStringLiteral("plix.conf"), withLoopbackListens(text));
}

NginxLayout ServerConfiguration::sitesToolPorts() {
    return {.httpPort = sitesToolPort("http-port", 80), .httpsPort = sitesToolPort("https-port", 443)};
}

void ServerConfiguration::followSitesToolPorts() {
    const NginxLayout layout = sitesToolPorts();
    auto follow = [&](const QString& path, bool onlyTheToolsOwn) {
        const std::optional<QString> text = readTextRepairing(path);
        if (!text || (onlyTheToolsOwn && !isSiteToolFile(*text))) return;
        const QString moved = withLayoutPorts(*text, layout);
        if (moved == *text) return;
        QString error;
        if (replaceFile(path, moved.toUtf8(), &error))
            qCInfo(lcFoundation).noquote() << QStringLiteral("Moved the web server's ports in ") + path;
        else
            qCInfo(lcFoundation).noquote()
                << QStringLiteral("Failed to move the web server's ports in ") + path + QStringLiteral(": ") + error;
    };
    follow(configFolder(QStringLiteral("nginx")) + QStringLiteral("plix.conf"), false);
    const QString siteFiles = Paths::ensuredFolder(QStringLiteral("Nginx"), TessikConfig::folder());
    for (const QFileInfo& entry : QDir(siteFiles).entryInfoList(QDir::Files, QDir::Name))
        follow(entry.filePath(), true);
}

void ServerConfiguration::writeNginxBaseConfig() {
    auto resource = resourcePath(QStringLiteral("config/nginx"), QStringLiteral("nginx.conf"));
    if (!resource) return;
    QString siteFiles = Paths::ensuredFolder(QStringLiteral("Nginx"), configFolder(QStringLiteral("tessik")));
    // The helper starts nginx as the user, where a "user" directive is only warned about; as root its workers
    // would run as nobody without one.
    const QString userLine = ::geteuid() == 0
                                 ? QStringLiteral("user ") + Paths::shared().userName + QLatin1Char(';')
                                 : QStringLiteral("# No \"user\" line: nginx runs as the user it is started for.");
    QString text = replaced(readTemplateOrDie(*resource), {{"PLIX_USER_LINE", userLine},
                                                           {"PLIX_USERNAME", Paths::shared().userName},
                                                           {"PLIX_NGINX_PATH", siteFiles},
                                                           {"PLIX_BIN_PATH", Paths::resourcesDir() + "/"}});
    QFile::remove(configFolder(QStringLiteral("dnsmasq")) + "nginx.conf");
    // The configuration keeps the server's process number there, where reloads look for it.
    Paths::ensuredFolder(QStringLiteral(".pid"), Paths::shared().baseDir);
    QString folder = configFolder(QStringLiteral("nginx"));
    createOrDie(folder, QStringLiteral("nginx.conf"), text);

    NginxAppModule::writeLoadFile();

    auto params = resourcePath(QStringLiteral("config/nginx"), QStringLiteral("fastcgi_params"));
    if (!params) return;
    createOrDie(folder, QStringLiteral("fastcgi_params"), readTemplateOrDie(*params));
}

void ServerConfiguration::writeDatabaseManagerSite() {
    auto resource = resourcePath(QStringLiteral("config/nginx"), QStringLiteral("adminer.conf"));
    if (!resource) {
        qCInfo(lcFoundation, "Failed to find the adminer.conf file in the bundle.");
        return;
    }
    const QString text =
        replaced(readTemplateOrDie(*resource), {{"PLIX_HTTP_PORT", QString::number(sitesToolPort("http-port", 80))},
                                                {"PLIX_BIN_PATH", Paths::resourcesDir()},
                                                {"PLIX_PATH", Paths::shared().baseDir}});
    const QString folder = configFolder(QStringLiteral("nginx")) + QStringLiteral("default-sites");
    ensureFolderOrDie(folder);
    QString error;
    if (!replaceFile(folder + QStringLiteral("/adminer.conf"), withLoopbackListens(text).toUtf8(), &error))
        qCInfo(lcFoundation).noquote() << QStringLiteral("Failed to write the database manager's site: ") + error;
}

QString ServerConfiguration::databaseManagerAddress() {
    const int port = sitesToolPort("http-port", 80);
    return QStringLiteral("http://database.plix.localhost") + (port == 80 ? QString() : ':' + QString::number(port)) +
           QLatin1Char('/');
}

QString ServerConfiguration::studioWindowAddress(const QString& site, const QString& conversation) {
    QUrl address(studioOriginAddress() + QLatin1Char('/'));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("site"), site);
    query.addQueryItem(QStringLiteral("tab"), QStringLiteral("chat"));
    if (!conversation.isEmpty()) query.addQueryItem(QStringLiteral("conversation"), conversation);
    address.setQuery(query);
    return address.toString(QUrl::FullyEncoded);
}

void ServerConfiguration::writeDnsmasqConfig() {
    auto resource = resourcePath(QStringLiteral("config/dnsmasq"), QStringLiteral("dnsmasq.conf"));
    if (!resource) {
        qCInfo(lcFoundation, "Failed to find the dnsmasq.conf file in the bundle.");
        return;
    }
    createOrDie(configFolder(QStringLiteral("dnsmasq")), QStringLiteral("dnsmasq.conf"), readTemplateOrDie(*resource));
}

void ServerConfiguration::writeSitesToolConfig() {
    auto resource = resourcePath(QStringLiteral("config/tessik"), QStringLiteral("config.json"));
    if (!resource) {
        qCInfo(lcFoundation, "Failed to find the config.json file in the bundle.");
        return;
    }
    QString folder = configFolder(QStringLiteral("tessik"));
    QString target = folder + "config.json";
    if (!QFileInfo::exists(target)) {
        auto failed = [](const QString& error) {
            qCInfo(lcFoundation, "Failed to create the Tessik config.");
            qCInfo(lcFoundation).noquote() << error;
        };
        QFile file(*resource);
        if (!file.open(QIODevice::ReadOnly)) {
            failed(file.errorString());
        } else if (auto config = TessikConfig::decode(file.readAll()); !config) {
            failed(config.error());
        } else {
            config->paths = QStringList{folder + "Sites/"};
            // The sites folder is parked at the first start of either kind (the onboarding's or one without it, as
            // after make run): the chosen one, else ~/Plix, made for the user alone.
            const QString sites = platform::UserDefaults::standard()
                                      .string(QStringLiteral("plix_sites_path"))
                                      .value_or(Paths::ensureSitesDirectory());
            config->paths << (sites.endsWith('/') ? sites : sites + "/");
            QString error;
            if (createFileUnlessExists(target, config->encode(), &error) == CreateResult::failed) failed(error);
        }
    }
    ensureFolderOrDie(folder + "Sites");
}

std::optional<ServerConfiguration::ErrorPages> ServerConfiguration::writeErrorPages() {
    auto resource = resourcePath(QStringLiteral("config/error_pages"), QStringLiteral("502.html"));
    if (!resource) {
        qCInfo(lcFoundation, "Failed to find the 502.html file in the bundle.");
        return std::nullopt;
    }
    auto failed = [](const QString& error) -> std::optional<ErrorPages> {
        qCInfo(lcFoundation).noquote() << QStringLiteral("Failed to write error pages: ") + error;
        return std::nullopt;
    };
    QString config = Paths::shared().baseDir + "/config/";
    QString folder = config + "error_pages/";
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        return failed(QStringLiteral("The folder %1 could not be created.").arg(folder));
    qint64 port = PlixConfig::load().apiPort;
    auto page = readTextRepairing(*resource);
    if (!page) return failed(QStringLiteral("The file %1 could not be read.").arg(*resource));
    page->replace(QLatin1String("PLIX_API_PORT"), QString::number(port));
    QString error;
    if (!replaceFile(folder + "__plix-502__.html", page->toUtf8(), &error)) return failed(error);
    if (!replaceFile(folder + "502-handler.conf", errorPagesSnippet(folder).toUtf8(), &error)) return failed(error);
    return ErrorPages{port, folder};
}

QString ServerConfiguration::heldWebServerPortReason() {
    for (const int port : {sitesToolPort("http-port", 80), sitesToolPort("https-port", 443)}) {
        if (platform::net::LoopbackListen::forBind().heldByAnotherAccount(quint16(port)))
            return QStringLiteral("Port %1 is in use by another account").arg(port);
    }
    return {};
}

void ServerConfiguration::writeStudioNginxSnippet() {
    QString folder = Paths::shared().baseDir + "/config/nginx/studio";
    QString path = folder + "/plix-studio.conf";
    // What serves the widget injected by the snippet: its script module's variables at http level, its locations
    // in every site's server through the error-pages include.
    QString widgetPath = folder + "/plix-studio-widget.conf";
    QString locationsPath = Paths::shared().baseDir + "/config/error_pages/plix-studio.conf";
    QString dashboardPath = Paths::shared().baseDir + "/config/error_pages/" + QString(buildDashboardPiece);
    QString serverPath = folder + "/plix-studio-origin.conf";
    // Included by the site servers' file locations; it names the snippet's variables.
    QString filesPath =
        Paths::shared().baseDir + "/config/nginx/" + QString(studioFileBadgeFolder) + "/plix-studio.conf";
    // Included by a static site's server where nothing is at a path, beside the badge of a page sent from a file.
    QString notFoundPath =
        Paths::shared().baseDir + "/config/nginx/" + QString(studioNotFoundFolder) + "/plix-studio.conf";
    QString frontPagePath =
        Paths::shared().baseDir + "/config/nginx/" + QString(studioFrontPageFolder) + "/plix-studio.conf";
    PlixConfig config = PlixConfig::load();
    const auto& ai = config.aiAssistant;
    const QString held = heldWebServerPortReason();
    if (!held.isEmpty() && config.studio)
        qCInfo(lcFoundation).noquote() << QStringLiteral("Plix Studio stays off: ") + held;
    if (!config.studio || !anyStudioBadgeEnabled(ai.enabled, ai.enabledSites, ai.disabledSites) || !held.isEmpty()) {
        // The locations go first: they name the module's variables.
        QFile::remove(dashboardPath);
        QFile::remove(frontPagePath);
        QFile::remove(notFoundPath);
        QFile::remove(filesPath);
        QFile::remove(locationsPath);
        QFile::remove(serverPath);
        QFile::remove(widgetPath);
        QFile::remove(path);
        return;
    }
    QDir().mkpath(folder);
    const QList<StudioBadgeRule> rules = studioBadgeRules(ai.enabledSites, ai.disabledSites);
    replaceFile(path, studioSnippet(ai.enabled, rules).toUtf8());
    QDir().mkpath(QFileInfo(filesPath).absolutePath());
    replaceFile(filesPath, studioFileSnippet(ai.enabled, rules).toUtf8());
    QDir().mkpath(QFileInfo(notFoundPath).absolutePath());
    replaceFile(notFoundPath, studioNotFoundSnippet(ai.enabled, rules).toUtf8());
    QDir().mkpath(QFileInfo(frontPagePath).absolutePath());
    replaceFile(frontPagePath, studioFrontPageSnippet(ai.enabled, rules).toUtf8());
    if (!replaceFile(widgetPath, studioWidgetModule(Paths::resourcesDir() + "/config/pro/njs/plix-studio.js").toUtf8()))
        return;
    QDir().mkpath(QFileInfo(locationsPath).absolutePath());
    replaceFile(locationsPath, studioWidgetLocations().toUtf8());
    replaceFile(dashboardPath, buildDashboardFrontPage().toUtf8());
    replaceFile(serverPath, withLoopbackListens(studioOriginServer()).toUtf8());
}

}  // namespace plix
