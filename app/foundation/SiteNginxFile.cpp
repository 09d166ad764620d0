/*
 * Composes nginx server blocks for sites and proxies, and adapts the listen lines of existing
 * ones, as plain text: the functions return strings and leave reading and writing files to the
 * caller. siteNginxFile and proxyNginxFile share the pieces for the redirect, the listen lines and
 * the certificate. loopbackListensIn finds listen lines with their offsets; withLoopbackListens
 * and withLayoutPorts use these to copy the text between the lines unchanged. The comment lines
 * put at the top of a written file are what isSiteToolFile looks for later.
 */
#include "app/foundation/SiteNginxFile.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

#include "platform/net/ProxyRelay.h"
#include "platform/net/LoopbackListen.h"
#include "platform/net/LoopbackListen.h"

namespace plix {
namespace {

// Every name the site tool serves under a host: the host, www. and any other sub-domain of it.
QString serverNames(const QString& host) { return QStringLiteral("%1 www.%1 *.%1").arg(host); }

QString redirectServer(const NginxLayout& layout, const QString& host) {
    const QString port = layout.httpsPort == 443 ? QString() : ":" + QString::number(layout.httpsPort);
    return QStringLiteral("server {\n") + loopbackListenLines(layout.httpPort) +
           QStringLiteral(
               "    server_name %1;\n"
               "    return 302 https://$host%2$request_uri;\n"
               "}\n\n")
               .arg(serverNames(host), port);
}

// The cache zone plix_ssl is shared by the sites' server blocks. nginx rejects a configuration
// that declares one zone with two sizes, so the 10m has to be the same wherever the name is used.
QString tlsLines(const QString& certificate, const QString& key) {
    return QStringLiteral(
               "    ssl_certificate \"%1\";\n"
               "    ssl_certificate_key \"%2\";\n"
               "    ssl_protocols TLSv1.2 TLSv1.3;\n"
               "    ssl_session_cache shared:plix_ssl:10m;\n")
        .arg(certificate, key);
}

// With TLS the main server listens on the https port only; the http port then belongs to the block
// of redirectServer.
QString listenLine(const NginxLayout& layout, bool tls) {
    return tls ? loopbackListenLines(layout.httpsPort, QStringLiteral("ssl http2"))
               : loopbackListenLines(layout.httpPort);
}

}  // namespace

// Gives one line for each address of LoopbackListen, each with its own line end. The port has to
// fit 16 bits, since the cast would cut off the rest.
QString loopbackListenLines(int port, const QString& parameters) {
    const QString rest = parameters.isEmpty() ? QString() : QLatin1Char(' ') + parameters;
    QString lines;
    for (const std::string& address : platform::net::LoopbackListen::forBind().hostPorts(std::uint16_t(port)))
        lines += QStringLiteral("    listen %1%2;\n").arg(QString::fromStdString(address), rest);
    return lines;
}

QList<ListenLine> loopbackListensIn(const QString& text) {
    static const QRegularExpression listen(
        QStringLiteral("^([ \\t]*listen[ \\t]+)(127\\.0\\.0\\.1|\\[::1\\]):(\\d+)(?:[ \\t]+([^;\\n]*?))?[ \\t]*;"),
        QRegularExpression::MultilineOption);
    QList<ListenLine> lines;
    for (auto it = listen.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // The offsets count from the start of the given text and hold only while it is unchanged.
        // The end lies just behind the semicolon.
        lines.append({match.capturedStart(), match.capturedEnd(), match.captured(1), match.captured(2),
                      match.captured(3).toInt(), match.capturedStart(3), match.capturedEnd(3), match.captured(4)});
    }
    return lines;
}

QString withLoopbackListens(const QString& text) {
    const QList<ListenLine> lines = loopbackListensIn(text);
    // Port and parameters of the IPv4 lines, such as "443 ssl http2". They are gathered before
    // anything is rewritten, so that a [::1] line standing ahead of its IPv4 partner is recognized
    // too.
    QSet<QString> brought;
    for (const ListenLine& line : lines)
        if (line.address == QLatin1String("127.0.0.1"))
            brought.insert(QString::number(line.port) + QLatin1Char(' ') + line.parameters);
    QString out;
    qsizetype at = 0;
    for (const ListenLine& line : lines) {
        const bool ipv4 = line.address == QLatin1String("127.0.0.1");
        // A [::1] line without an IPv4 partner stays: "at" does not move, so the next copy takes
        // the line along. One with a partner is dropped below, because nginx refuses the same
        // listen address twice in a server.
        if (!ipv4 && !brought.contains(QString::number(line.port) + QLatin1Char(' ') + line.parameters)) continue;
        // The whole line, up to and with its line end.
        qsizetype end = line.end;
        while (end < text.size() && (text[end] == QLatin1Char(' ') || text[end] == QLatin1Char('\t'))) ++end;
        // The generated lines bring their own line ends; keeping this one would leave an empty
        // line behind.
        if (end < text.size() && text[end] == QLatin1Char('\n')) ++end;
        qsizetype begin = line.start;
        while (begin > at && (text[begin - 1] == QLatin1Char(' ') || text[begin - 1] == QLatin1Char('\t'))) --begin;
        out += text.mid(at, begin - at);
        if (ipv4) out += loopbackListenLines(line.port, line.parameters);
        at = end;
    }
    // Without a listen line to change, "at" is still 0 and the text comes back as it was.
    return out + text.mid(at);
}

QString siteNginxFile(const NginxLayout& layout, const SiteServing& site) {
    // Both files are needed; with only one of them the site is served over plain http.
    const bool tls = site.certificate && site.key;
    QString text;
    if (site.isolatedPhp) text += QStringLiteral("# ISOLATED_PHP_VERSION=%1\n").arg(*site.isolatedPhp);
    text += QStringLiteral(
        "# Written by the plix command-line tool; \"plix unsecure\" / \"plix unisolate\" remove it.\n\n");
    if (tls) text += redirectServer(layout, site.host);
    // Version 8.2 under the base folder /b gives "unix:/b/plix82.sock". Otherwise the surrounding
    // nginx configuration has to define $plix_sock, as nginx rejects a file that uses an unknown
    // variable.
    const QString pass =
        site.isolatedPhp
            ? QStringLiteral("\"unix:%1/plix%2.sock\"").arg(layout.baseDir, QString(*site.isolatedPhp).remove('.'))
            : QStringLiteral("$plix_sock");
    text += QStringLiteral("server {\n") + listenLine(layout, tls) +
            QStringLiteral(
                "    server_name %1;\n"
                "    root /;\n"
                "    charset utf-8;\n"
                "    client_max_body_size 512M;\n\n")
                .arg(serverNames(site.host));
    if (tls) text += tlsLines(*site.certificate, *site.key) + "\n";
    // "location /" rewrites a request to the router script's absolute path, which must then match
    // the .php location; otherwise nginx would repeat the rewrite until it gives up with an error.
    // SCRIPT_FILENAME is fixed to the router, so a requested .php file is not run directly. The
    // static location is internal: the router reaches a file through X-Accel-Redirect, while a
    // direct request gets 404. Its ^~ keeps the .php pattern from taking over such paths.
    text += QStringLiteral(
                "    location ^~ /plix-static-files/ {\n"
                "        internal;\n"
                "        alias /;\n"
                "    }\n\n"
                "    location / {\n"
                "        rewrite ^ \"%1\" last;\n"
                "    }\n\n"
                "    location = /favicon.ico { access_log off; log_not_found off; }\n"
                "    location = /robots.txt  { access_log off; log_not_found off; }\n\n"
                "    access_log off;\n"
                "    error_log \"%2/Log/nginx-error.log\";\n\n"
                "    error_page 404 \"%1\";\n\n"
                "    include \"%2/config/error_pages/*.conf\";\n\n"
                "    location ~ [^/]\\.php(/|$) {\n"
                "        fastcgi_split_path_info ^(.+\\.php)(/.+)$;\n"
                "        fastcgi_pass %3;\n"
                "        fastcgi_index \"%1\";\n"
                "        include fastcgi_params;\n"
                "        fastcgi_param SCRIPT_FILENAME \"%1\";\n"
                "        fastcgi_param PATH_INFO $fastcgi_path_info;\n"
                "        fastcgi_param PLIX_HOME_PATH \"%2\";\n"
                "    }\n\n"
                "    location ~ /\\.ht {\n"
                "        deny all;\n"
                "    }\n"
                "}\n")
                .arg(layout.routerScript, layout.baseDir, pass);
    return text;
}

// Depends on the base folder and the host but not on the target, so a host keeps its socket when
// its target changes.
QString proxyRelaySocket(const NginxLayout& layout, const QString& host) {
    return QString::fromStdString(platform::net::proxyRelaySocketPath(
        platform::net::proxyRelayFolder(layout.baseDir.toStdString()), host.toStdString()));
}

QString proxyNginxFile(const NginxLayout& layout, const QString& host, const QString& target,
                       const std::optional<QString>& certificate, const std::optional<QString>& key) {
    const bool tls = certificate && key;
    // The relay of the application forwards to the target only when the user's own server listens there.
    const QString scheme = target.section(QStringLiteral("://"), 0, 0);
    const QString rest = target.section(QStringLiteral("://"), 1);
    const qsizetype pathAt = rest.indexOf('/');
    // nginx separates a socket path from the URI by a colon, so "/app/" becomes ":/app/" and a
    // request for /users is passed on as /app/users. Without a path nothing is added and nginx
    // passes the request's URI unchanged.
    const QString path = pathAt < 0 ? QString() : ':' + rest.mid(pathAt);
    QString text =
        QString::fromUtf8(platform::net::proxyTargetMarker.data(), qsizetype(platform::net::proxyTargetMarker.size())) +
        target + '\n';
    text += QStringLiteral("# Written by \"plix proxy\"; \"plix unproxy %1\" removes it.\n\n").arg(host);
    if (tls) text += redirectServer(layout, host);
    text += QStringLiteral("server {\n") + listenLine(layout, tls) +
            QStringLiteral(
                "    server_name %1;\n"
                "    client_max_body_size 512M;\n")
                .arg(serverNames(host));
    if (tls) text += tlsLines(*certificate, *key);
    // The values go in through one arg() call, so a "%20" in the target is not taken for a
    // placeholder. HTTP/1.1 with the Upgrade and Connection headers lets WebSockets through, and
    // unbuffered answers reach the browser as they arrive. X-Accel-Redirect is ignored, so the
    // proxied server cannot point nginx at an internal location. The bare "=" of error_page lets
    // the named location set the status.
    text += QStringLiteral(
                "\n"
                "    access_log off;\n"
                "    error_log \"%1/Log/nginx-error.log\";\n\n"
                "    # Plix's own routes come before the proxied app's (the Studio's files and page, the page\n"
                "    # reports); a pattern, so that a missing file is no error.\n"
                "    include \"%1/config/error_pages/502-handler.con[f]\";\n"
                "    include \"%1/config/error_pages/plix-studio.con[f]\";\n\n"
                "    location / {\n"
                "        # Through the application's relay, which sends a request only to a\n"
                "        # server of this user at %2.\n"
                "        proxy_pass \"%3://unix:%4%5\";\n"
                "        proxy_http_version 1.1;\n"
                "        proxy_set_header Host $host;\n"
                "        proxy_set_header X-Real-IP $remote_addr;\n"
                "        proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n"
                "        proxy_set_header X-Forwarded-Proto $scheme;\n"
                "        proxy_set_header Upgrade $http_upgrade;\n"
                "        proxy_set_header Connection \"upgrade\";\n"
                "        proxy_buffering off;\n"
                "        proxy_ignore_headers X-Accel-Redirect;\n"
                "        error_page 502 504 = @plix_proxy_down;\n"
                "    }\n\n"
                "    location @plix_proxy_down {\n"
                "        default_type text/plain;\n"
                "        return 502 \"The server at %2 is not running.\\n\";\n"
                "    }\n"
                "}\n")
                .arg(layout.baseDir, target, scheme, proxyRelaySocket(layout, host), path);
    return text;
}

QString withLayoutPorts(const QString& text, const NginxLayout& layout) {
    // Finds ssl as a word of its own, wherever it stands among the parameters.
    static const QRegularExpression ssl(QStringLiteral("(^|\\s)ssl(\\s|$)"));
    QString out;
    qsizetype at = 0;
    for (const ListenLine& line : loopbackListensIn(text)) {
        const int port = ssl.match(line.parameters).hasMatch() ? layout.httpsPort : layout.httpPort;
        out += text.mid(at, line.portStart - at) + QString::number(port);
        at = line.portEnd;
    }
    out += text.mid(at);
    // The secured site's redirect names the https port unless it is the standard one.
    static const QRegularExpression redirect(
        QStringLiteral("^(\\s*return 302 https://\\$host)(?::\\d+)?(\\$request_uri;)"),
        QRegularExpression::MultilineOption);
    const QString port = layout.httpsPort == 443 ? QString() : ':' + QString::number(layout.httpsPort);
    // The pattern swallows a port written earlier, so going from 8443 back to 443 removes ":8443"
    // instead of leaving it.
    return out.replace(redirect, QStringLiteral("\\1") + port + QStringLiteral("\\2"));
}

// Only the first three lines count, so the same words further down do not mark a file. The
// taken-over marker has to be the whole line, the other two only its beginning.
bool isSiteToolFile(const QString& text) {
    // An isolated site's file names its version on the first line, the marker on the third.
    for (const QString& line : text.section('\n', 0, 2).split('\n'))
        if (line.startsWith(QLatin1String("# Written by the plix command-line tool;")) ||
            line.startsWith(QLatin1String("# Written by \"plix proxy\";")) || line == QLatin1String(takenOverMarker))
            return true;
    return false;
}

// Exactly one label may follow the prefix: "__plix-build__.test" matches,
// "__plix-build__.shop.test" does not. One matching name in the list is enough.
bool namesBuildDashboard(const QStringList& serverNames) {
    static const QRegularExpression dashboardHost(QStringLiteral("^__plix-build__\\.[^.]+$"),
                                                  QRegularExpression::CaseInsensitiveOption);
    return std::any_of(serverNames.begin(), serverNames.end(),
                       [](const QString& name) { return dashboardHost.match(name).hasMatch(); });
}

}  // namespace plix
