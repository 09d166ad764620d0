#pragma once
// The per-host web-server files in the site-tool folder's "Nginx" folder: a secured site (TLS, with port 80
// redirecting), an isolated site (its own PHP version's pool, marked on the first line for the application), or a
// proxy host forwarding to a local address.
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace plix {

struct NginxLayout {
    QString baseDir;  // the application's base folder, no trailing "/"
    QString routerScript;  // the site router every request of a site goes through
    int httpPort = 80;
    int httpsPort = 443;
};

struct SiteServing {
    QString host;  // blog.test
    std::optional<QString> isolatedPhp;  // "8.2": FastCGI goes to that version's pool
    std::optional<QString> certificate;  // with its key: served over TLS
    std::optional<QString> key;
};

// The listen lines of a server block at the loopback port, each indented by four spaces and with the parameters
// ("default_server", "ssl http2"): on 127.0.0.1, and on [::1] where the machine has IPv6 loopback. Every server block
// of Plix's web server listens through these, so that no other account serves [::1] at the port beside it (a
// browser tries "localhost" names there first).
QString loopbackListenLines(int port, const QString& parameters = {});
// A listen line on a loopback address ("listen 127.0.0.1:80 default_server;", "listen [::1]:443 ssl http2;") as it
// stands in a text: where it begins and where its ";" ends it, what comes before the address (the indent and
// "listen "), the address ("127.0.0.1" or "[::1]"), the port and the parameters ("default_server", "" for none).
struct ListenLine {
    qsizetype start = 0;
    qsizetype end = 0;
    QString lead;
    QString address;
    int port = 0;
    qsizetype portStart = 0;  // where the port's digits stand
    qsizetype portEnd = 0;
    QString parameters;
};
// Every such line of the text, in order: what each reader and writer of listen lines goes through.
QList<ListenLine> loopbackListensIn(const QString& text);
// The configuration text with each of its "listen 127.0.0.1:<port> <parameters>;" lines written as
// loopbackListenLines: for the templates of server blocks, and for files of before (a [::1] line that one of them
// brings is not written twice).
QString withLoopbackListens(const QString& text);

// The file for a site; its first line is "# ISOLATED_PHP_VERSION=<version>" when isolated.
QString siteNginxFile(const NginxLayout& layout, const SiteServing& site);

// The socket of the application's relay for a proxy host, in <base>/proxy-relays/.
QString proxyRelaySocket(const NginxLayout& layout, const QString& host);
// The file of a proxy host, its first line naming the target; TLS when a certificate is given. nginx reaches the
// target through the relay's socket.
QString proxyNginxFile(const NginxLayout& layout, const QString& host, const QString& target,
                       const std::optional<QString>& certificate, const std::optional<QString>& key);

// The text with every listen line on a loopback address (127.0.0.1 or [::1]) moved to the layout's port (a line
// with "ssl" to httpsPort, any other to httpPort), and a secured site's redirect to httpsPort. The rest of the text
// stays as it is.
QString withLayoutPorts(const QString& text, const NginxLayout& layout);
// Whether the text is a file the command-line tool wrote (its own site and proxy files), which it may rewrite, or
// one taken over from the earlier site tool (takenOverMarker), whose listen lines follow the ports as its own do.
bool isSiteToolFile(const QString& text);
// The line a site file taken over from the earlier site tool carries among its first three.
inline constexpr const char* takenOverMarker =
    "# Taken over from the earlier site tool; Plix moves its listen lines with the web server's ports.";

// The piece of the error pages' folder that sends the build dashboard's front page to the Studio's page of projects
// (written with the Studio on), and whether a server of these names needs it: one named "__plix-build__.<tld>",
// the dashboard's host. Every other server is spared the look at each request's host.
inline constexpr QLatin1StringView buildDashboardPiece{"plix-build-dashboard.conf"};
bool namesBuildDashboard(const QStringList& serverNames);

// The folder of config/nginx holding the Studio's badge for a page nginx sends from a site's file (written with the
// Studio on): no PHP run answered it, so the badge names none and nginx does not look for one in the answer's
// headers. The site servers include it in the locations that send files and nothing else.
inline constexpr QLatin1StringView studioFileBadgeFolder{"studio-files"};

// The folder of config/nginx holding nginx's 404 page with the Studio's badge already in it (written with the Studio
// on), which a static site's server answers when nothing is at a path, before its own "return 404;".
inline constexpr QLatin1StringView studioNotFoundFolder{"studio-not-found"};

// The folder of config/nginx holding the badge that makes no ETag (written with the Studio on), for a static site's
// front page, which sends nothing but the site's index.html, whose ETag the badge filter drops anyway, and for the
// files of a static site whose every name shows the badge: Last-Modified answers their conditional requests.
inline constexpr QLatin1StringView studioFrontPageFolder{"studio-front-page"};

}  // namespace plix
