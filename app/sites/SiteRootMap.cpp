#include "app/sites/SiteRootMap.h"
#include "app/sites/SiteFolderChoices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <QSocketNotifier>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/base/Paths.h"
#include "app/base/ResourceFiles.h"
#include "app/base/SiteFolders.h"
#include "app/foundation/NginxAppModule.h"
#include "app/foundation/ServiceSignals.h"
#include "app/foundation/SiteNginxFile.h"
#include "app/base/TessikConfig.h"
#include "app/sites/drivers/AppServerConfig.h"
#include "app/sites/drivers/AppServerSite.h"
#include "app/sites/Logging.h"
#include "platform/net/ProxyRelay.h"

namespace plix {
namespace {

// Host labels nginx's map can hold unquoted and the router can match. The router lower-cases the host: a folder
// with capitals is served at its lower-case name, which it finds through `Parked::lowered`.
bool isPlainName(const QString& name) {
    if (name.isEmpty() || name.startsWith('.') || name.endsWith('.') || name.contains(QLatin1String("..")))
        return false;
    for (QChar c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.')) return false;
    return true;
}

// Written between double quotes; "$" would start a variable there, quotes and backslashes would need escapes.
bool isWritablePath(const QString& path) {
    for (QChar c : path)
        if (c == '"' || c == '\\' || c == '$' || c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
    return !path.isEmpty();
}

bool isFolder(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A parked folder as the router sees it.
struct Parked {
    QString path;
    QString real;  // the folder's real path, so that a plain subfolder needs no lookup
    QHash<QString, bool> folders;  // the subfolders (links to folders included) → whether it is a link
    // A lower-case name → the subfolder with capitals the router serves at it when no folder has the name itself:
    // the first in byte order of those whose name in lower case it is.
    QHash<QString, QString> lowered;
};

// The parked folders' subfolders; what the map is made of goes to inputs (a missing folder: its nearest parent).
QList<Parked> readParkedFolders(const TessikConfig& config, QList<SiteRootMapInput>& inputs) {
    QList<Parked> parked;
    for (const QString& path : config.paths) {
        Parked folder{withoutTrailingSlash(path), {}, {}};
        const QByteArray encoded = QFile::encodeName(folder.path);
        if (char* real = ::realpath(encoded.constData(), nullptr)) {
            folder.real = QFile::decodeName(real);
            ::free(real);
        }
        if (DIR* dir = ::opendir(encoded.constData())) {
            const int fd = ::dirfd(dir);
            while (const dirent* entry = ::readdir(dir)) {
                // Hidden entries left out, as the router leaves out names starting with a dot.
                if (entry->d_name[0] == '.') continue;
                bool isFolder = entry->d_type == DT_DIR, isLink = entry->d_type == DT_LNK;
                if (entry->d_type == DT_UNKNOWN) {
                    struct stat st {};
                    isLink = ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
                    isFolder = !isLink && S_ISDIR(st.st_mode);
                }
                if (isLink) {
                    struct stat st {};
                    isFolder = ::fstatat(fd, entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
                }
                if (!isFolder) continue;
                const QString name = QFile::decodeName(entry->d_name);
                folder.folders.insert(name, isLink);
                if (const QString lower = asciiLower(name); lower != name) {
                    auto chosen = folder.lowered.find(lower);
                    if (chosen == folder.lowered.end())
                        folder.lowered.insert(lower, name);
                    else if (servesBefore(name, *chosen))
                        *chosen = name;
                }
            }
            ::closedir(dir);
            inputs << SiteRootMapInput{folder.path, {}};
        } else {
            // A parked folder made later: its nearest folder that exists says when.
            QString missing = folder.path;
            for (QString above = QFileInfo(missing).path(); missing != above; above = QFileInfo(missing).path()) {
                if (isFolder(above)) {
                    inputs << SiteRootMapInput{above, missing.section('/', -1)};
                    break;
                }
                missing = above;
            }
        }
        parked << std::move(folder);
    }
    return parked;
}

// The links in a document root that lead to a folder inside the site's own folder, with no hidden part on either
// side: the router serves their files, so nginx may send them itself. Any other link stays the router's, which
// checks it at every request.
QList<SiteRootLink> linksIntoSite(const QString& site, const QString& root) {
    static const QRegularExpression hiddenPart(QStringLiteral("/\\.(?!well-known(/|$))"));
    QList<SiteRootLink> links;
    QString siteReal;
    if (char* real = ::realpath(QFile::encodeName(site).constData(), nullptr)) {
        siteReal = QFile::decodeName(real);
        ::free(real);
    }
    DIR* dir = siteReal.isEmpty() ? nullptr : ::opendir(QFile::encodeName(root).constData());
    while (const dirent* entry = dir ? ::readdir(dir) : nullptr) {
        if (entry->d_name[0] == '.' || (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)) continue;
        const QString name = QFile::decodeName(entry->d_name);
        const QByteArray path = QFile::encodeName(root + '/' + name);
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode) || !isWritablePath(name)) continue;
        char* real = ::realpath(path.constData(), nullptr);
        if (!real) continue;
        const QString target = QFile::decodeName(real);
        ::free(real);
        if (!target.startsWith(siteReal + '/') || hiddenPart.match(target.mid(siteReal.size())).hasMatch() ||
            !isFolder(target) || !isWritablePath(target))
            continue;
        links << SiteRootLink{name, target};
    }
    if (dir) ::closedir(dir);
    std::sort(links.begin(), links.end(), [](const SiteRootLink& a, const SiteRootLink& b) { return a.name < b.name; });
    return links;
}

}  // namespace

bool isPlainSiteName(const QString& name) { return isPlainName(name); }

SiteRootMap siteRootMap(const TessikConfig& config) {
    SiteRootMap map;
    const QList<Parked> parked = readParkedFolders(config, map.inputs);
    if (!isPlainName(config.tld)) {
        map.inputs.clear();
        return map;
    }

    // The router's choice for a host "<name>.<tld>": in each parked folder in turn, the folder <name>, then the
    // folder named after the last label of <name> ("www.blog" is also "blog").
    auto routerFolder = [&](const QString& name) -> QString {
        const QString last = name.section('.', -1);
        for (const Parked& folder : parked)
            for (QString candidate : {name, last}) {
                auto found = folder.folders.constFind(candidate);
                if (found == folder.folders.constEnd()) {
                    // A folder with capitals whose lower-case name this is.
                    const auto spelled = folder.lowered.constFind(candidate);
                    if (spelled == folder.lowered.constEnd()) continue;
                    candidate = *spelled;
                    found = folder.folders.constFind(candidate);
                }
                if (!*found && !folder.real.isEmpty())
                    return folder.real + (folder.real.endsWith('/') ? "" : "/") + candidate;
                const QByteArray site = QFile::encodeName(folder.path + '/' + candidate);
                char* real = ::realpath(site.constData(), nullptr);
                if (!real) return {};
                QString path = QFile::decodeName(real);
                ::free(real);
                return path;
            }
        return {};
    };

    QStringList names;  // every folder name the router could match, in order of first appearance
    QSet<QString> seen;
    QSet<QString> noWildcard;  // last labels that a folder name this map cannot hold also ends in
    for (const Parked& folder : parked) {
        for (auto it = folder.folders.constBegin(); it != folder.folders.constEnd(); ++it) {
            // A folder with capitals is its lower-case name's, which the router's choice below settles.
            const QString name = asciiLower(it.key());
            if (seen.contains(name)) continue;
            seen.insert(name);
            if (isPlainName(name)) {
                names << name;
            } else if (name.contains('.')) {
                // "x~.blog" would be the router's answer for x~.blog.test, which "*.blog.test" must not take.
                noWildcard.insert(name.section('.', -1).toLower());
            }
        }
    }
    names.sort();  // the folders' own order is arbitrary; a sorted map changes only where the sites did

    // The router's document root: the site folder's public/ when it is a folder. A public/ that is a link is left
    // to the router, which resolves it on every request (nginx would pass the link's path, not the real one).
    auto documentRoot = [](const QString& site) -> QString {
        if (site.isEmpty()) return {};
        struct stat st {};
        const QByteArray publicFolder = QFile::encodeName(site + "/public");
        if (::lstat(publicFolder.constData(), &st) != 0) return site;
        if (S_ISDIR(st.st_mode)) return site + "/public";
        return S_ISLNK(st.st_mode) && isFolder(site + "/public") ? QString() : site;
    };

    // What the app-server script would make of a site: an app when a project file names an app server, or when
    // there is no PHP marker and an app marker. The files that decide it are watched, so that a site turned into
    // an app is asked of the script again.
    struct Kind {
        bool appServer = false;
        bool staticFiles = false;
    };
    QHash<QString, Kind> kinds;
    const QStringList appMarkers = AppServerSite::allMarkers();
    auto kindOf = [&](const QString& site) {
        const auto known = kinds.constFind(site);
        if (known != kinds.constEnd()) return *known;
        for (const QString& marker : AppServerSite::phpMarkers() + appMarkers) {
            const QString folder = marker.contains('/') ? site + '/' + marker.section('/', 0, -2) : site;
            map.inputs << SiteRootMapInput{folder, marker.section('/', -1)};
        }
        map.inputs << SiteRootMapInput{site, AppServerConfig::fileName};
        Kind kind;
        const bool php = AppServerSite::hasPhpMarker(site);
        kind.appServer = AppServerConfig::read(site).has_value() ||
                         (!php && std::any_of(appMarkers.begin(), appMarkers.end(), [&](const QString& marker) {
                             return QFileInfo::exists(site + '/' + marker);
                         }));
        kind.staticFiles = !kind.appServer && !php;
        kinds.insert(site, kind);
        return kind;
    };

    // The links of each document root, read once; its entries are watched, so that a link made later (php artisan
    // storage:link) is taken in.
    QHash<QString, QList<SiteRootLink>> linksByRoot;
    auto linksOf = [&](const QString& site, const QString& root) {
        const auto known = linksByRoot.constFind(root);
        if (known != linksByRoot.constEnd()) return *known;
        map.inputs << SiteRootMapInput{root, QStringLiteral("/")};
        return *linksByRoot.insert(root, linksIntoSite(site, root));
    };

    QSet<QString> siteFolders;
    map.text = "# Written by Plix from the site tool's parked folders; changes are overwritten.\n";
    map.plainPhpHosts = map.text;
    map.appServerHosts = map.text;
    for (const QString& name : names) {
        const QString site = routerFolder(name);
        if (!site.isEmpty() && !siteFolders.contains(site)) {
            siteFolders.insert(site);
            map.inputs << SiteRootMapInput{site, QStringLiteral("public")};
        }
        const QString root = documentRoot(site);
        if (!isWritablePath(root)) continue;
        const QByteArray value = " \"" + QFile::encodeName(root) + "\";\n";
        const QByteArray host = (name + '.' + config.tld).toUtf8();
        const Kind kind = kindOf(site);
        const QList<SiteRootLink> links = linksOf(site, root);
        // A plain file, not a link: a named front controller is sent to PHP without the link rule, so an index.php
        // that is a link keeps try_files' link-checked look. The root's entries are watched (see linksOf).
        struct stat front {};
        const bool hasFront =
            ::lstat(QFile::encodeName(root + "/index.php").constData(), &front) == 0 && S_ISREG(front.st_mode);
        if (kind.appServer) map.appServerSites << name;
        map.text += host + value;
        map.hosts << SiteRootHost{QString::fromUtf8(host), root, kind.appServer, kind.staticFiles, links, hasFront};
        if (!kind.appServer) map.plainPhpHosts += host + " \"\";\n";
        if (kind.appServer) map.appServerHosts += host + ' ' + name.toUtf8() + ";\n";
        // Any other host ending in .<name>.<tld> that names no folder of its own: the router falls back to the
        // last label, which is <name> itself.
        if (!name.contains('.') && !noWildcard.contains(name)) {
            map.text += "*." + host + value;
            map.hosts << SiteRootHost{
                "*." + QString::fromUtf8(host), root, kind.appServer, kind.staticFiles, links, hasFront};
            if (!kind.appServer) map.plainPhpHosts += "*." + host + " \"\";\n";
            if (kind.appServer) map.appServerHosts += "*." + host + ' ' + name.toUtf8() + ";\n";
        }
    }
    return map;
}

QByteArray siteRootMapText(const TessikConfig& config) { return siteRootMap(config).text; }

QString siteRootMapPath() {
    const QString nginx = Paths::ensuredFolder(QStringLiteral("nginx"),
                                               Paths::ensuredFolder(QStringLiteral("config"), Paths::shared().baseDir));
    return Paths::ensuredFolder(QStringLiteral("site-roots"), nginx) + QStringLiteral("sites.map");
}

QString siteServersPath() { return QFileInfo(siteRootMapPath()).path() + QStringLiteral("/sites.conf"); }

QString appRelaySocketPath(const QString& site) {
    return QString::fromStdString(platform::net::proxyRelaySocketPath(
        (Paths::shared().baseDir + QStringLiteral("/app-relays")).toStdString(), site.toStdString()));
}

QString appRelayUpstreamName(const QString& site) {
    return QStringLiteral("plix_app_") + QFileInfo(appRelaySocketPath(site)).completeBaseName();
}

QString appRelayUpstreamsPath() { return QFileInfo(siteRootMapPath()).path() + QStringLiteral("/app-relays.conf"); }

QString appRelaySocketsPath() { return QFileInfo(siteRootMapPath()).path() + QStringLiteral("/app-relays.sockets"); }

QString appRelayPassPath() { return QFileInfo(siteRootMapPath()).path() + QStringLiteral("/app-relays.pass"); }

QString appServerPortFile(const QString& site) {
    return Paths::shared().baseDir + QStringLiteral("/config/app-servers/") + site + QStringLiteral(".running");
}

QByteArray appRelayUpstreamsText(const QStringList& sites, bool straightToApps) {
    QByteArray text = "# Written by Plix from the site tool's parked folders; changes are overwritten.\n";
    for (const QString& site : sites) {
        text += "upstream " + appRelayUpstreamName(site).toUtf8() + " {\n";
        if (straightToApps && isPlainSiteName(site)) {
            // nginx reaches the app itself through Plix's module: the port is the one in the site's state file at
            // each new connection (9, where nothing listens, is never used), whose listener is checked before a byte
            // goes to it; a kept connection was checked when it was made.
            text += "    server " + AppServerLaunch::listenAddress.toUtf8() +
                    ":9;\n    keepalive 8;\n"
                    "    plix_app_port \"" +
                    QFile::encodeName(appServerPortFile(site)) + "\";\n}\n";
            continue;
        }
        // nginx keeps connections to a relay, and the relay its own to the app for as long: a request reuses both.
        text += "    server \"unix:" + QFile::encodeName(appRelaySocketPath(site)) + "\";\n    keepalive 8;\n}\n";
    }
    return text;
}

QByteArray appRelayPassText(const QStringList& sites) {
    QByteArray text = "# Written by Plix from the site tool's parked folders; changes are overwritten.\n";
    for (const QString& site : sites) text += site.toUtf8() + ' ' + appRelayUpstreamName(site).toUtf8() + ";\n";
    return text;
}

QByteArray appRelaySocketsText(const QStringList& sites) {
    QByteArray text = "# Written by Plix from the site tool's parked folders; changes are overwritten.\n";
    for (const QString& site : sites)
        text += site.toUtf8() + " \"unix:" + QFile::encodeName(appRelaySocketPath(site)) + ":\";\n";
    return text;
}

namespace {

// The depth of nginx's braces after `line`, from `depth` before it. Braces are counted outside comments and quoted
// strings, which may hold them. `closed`: the depth fell to 0 on the line (what follows it there is not counted).
int depthAfter(const QString& line, int depth, bool& closed) {
    closed = false;
    QChar quote;
    for (qsizetype c = 0; c < line.size(); ++c) {
        const QChar ch = line[c];
        if (!quote.isNull()) {
            if (ch == '\\')
                ++c;
            else if (ch == quote)
                quote = QChar();
            continue;
        }
        if (ch == '#') break;
        if (ch == '"' || ch == '\'') {
            quote = ch;
        } else if (ch == '{') {
            ++depth;
        } else if (ch == '}' && --depth == 0) {
            closed = true;
            return depth;
        }
    }
    return depth;
}

}  // namespace

QString defaultServerBlock(const QString& siteConfig) {
    const QStringList lines = siteConfig.split('\n');
    qsizetype start = -1;
    int depth = 0;
    QString block;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString trimmed = lines[i].trimmed();
        if (start < 0) {
            if (trimmed != QLatin1String("server {")) continue;
            // The default server is the one whose listen line says so.
            bool isDefault = false;
            for (qsizetype j = i + 1; j < lines.size() && !lines[j].startsWith('}'); ++j)
                isDefault = isDefault || (lines[j].trimmed().startsWith(QLatin1String("listen ")) &&
                                          lines[j].contains(QLatin1String(" default_server")));
            if (!isDefault) continue;
            start = i;
        }
        block += lines[i] + '\n';
        bool closed = false;
        depth = depthAfter(lines[i], depth, closed);
        if (closed) return block;
    }
    return {};
}

namespace {

// The names a site tool's own file of that host serves: the host, www. and every sub-domain (see the tool's site
// files); an exact name or a wildcard of ours that equals one of them would be a conflicting server name.
bool servedByOwnFile(const QString& host, const QSet<QString>& ownFiles) {
    if (host.startsWith(QLatin1String("*."))) return ownFiles.contains(host.mid(2));
    return ownFiles.contains(host) || (host.startsWith(QLatin1String("www.")) && ownFiles.contains(host.mid(4)));
}

// The default server turned into a static site's: the folder index in "location /", nginx's own 404 for a path
// where nothing is, no front page run as PHP. None when the server lacks a part this expects (a plix.conf of an
// earlier version), whose site then keeps the PHP site's server.
std::optional<QString> staticServer(QString server) {
    static const QRegularExpression front(QStringLiteral("\\n    location = / \\{\\n.*?\\n    \\}\\n"),
                                          QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression notFound(QStringLiteral("\\n    error_page 404 [^;\\n]*;\\n"));
    static const QRegularExpression files(
        QStringLiteral("(\\n    location / \\{\\n(?:(?!\\n    \\}).)*?)try_files \\$uri @plix_front;"),
        QRegularExpression::DotMatchesEverythingOption);
    const QString router = QStringLiteral("\n    location @plix_router {\n");
    // The location of names with an extension, to its closing brace: nested in "location /", or of an earlier
    // plix.conf, a location of the server's own.
    static const QRegularExpression extension(
        QStringLiteral("\\n( {4}| {8})location ~\\*? \"[^\"\\n]*\\[\\^/\\.\\]\\+\\+?\\$\" \\{\\n.*?\\n\\1\\}\\n"),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch extensionMatch = extension.match(server);
    const QString extensionBlock = extensionMatch.captured();
    if (!front.match(server).hasMatch() || !notFound.match(server).hasMatch() || !files.match(server).hasMatch() ||
        !extensionBlock.contains(QLatin1String(" error_page ")) || !server.contains(router))
        return std::nullopt;
    // Its lines from the error_page on, at the depth of "location /"'s own.
    const qsizetype depth = extensionMatch.capturedLength(1);
    const QStringList blockLines = extensionBlock.split('\n');
    QStringList refusalLines;
    for (const QString& line : blockLines)
        if ((!refusalLines.isEmpty() || line.trimmed().startsWith(QLatin1String("error_page "))) &&
            line.startsWith(QString(depth + 4, ' ')))
            refusalLines << QStringLiteral("        ") + line.mid(depth + 4);
    const QString refusals =
        refusalLines.join('\n').replace(QStringLiteral("@plix_front"), QStringLiteral("@plix_missing"));
    // The blank line before it goes with it.
    const qsizetype extensionAt = extensionMatch.capturedStart();
    server.replace(extensionAt, extensionMatch.capturedLength(),
                   extensionAt > 0 && server[extensionAt - 1] == '\n' ? QString() : QStringLiteral("\n"));
    // The document root holds no index.php: one there would make the site a PHP site (and it is watched, so the
    // servers are written again when it comes). The front page is its index.html, looked up once and sent from this
    // location: the folder index would send the request through every phase and location again.
    // A page nginx writes the Studio's badge into is in memory whole: sent with the answer's head in one write,
    // where sendfile would send the file's parts around the badge one by one.
    server.replace(front, QStringLiteral("\n    location = / {\n"
                                         "        root $plix_site_root;\n"
                                         "        disable_symlinks on from=$plix_site_root;\n"
                                         "        open_file_cache max=512 inactive=10s;\n"
                                         "        open_file_cache_valid 1s;\n"
                                         "        sendfile off;\n"
                                         "        try_files /index.html @plix_missing;\n") +
                              refusals + QStringLiteral("\n    }\n"));
    server.replace(notFound, QStringLiteral("\n"));
    // Without a front controller every path is the file handler's, as the location of names with an extension makes
    // it for a PHP site: that location went (a request is matched against one expression less) and "location /"
    // takes its refusals. The file handler and the folder index open a file once, where try_files would look at it
    // first. The router's order: a folder's index.php runs before its index.html is sent. What they refuse (nothing
    // there, a link, a folder without an index) is decided in @plix_missing.
    // A page goes out in one write, as the front page does (sendfile would send its parts around the badge one by
    // one); the site's other files are read as nginx does by default: telling the pages apart would take an
    // expression on every request, where sendfile saves little below a large file. Nothing nested: a path with a
    // hidden part or "ph" after a point goes on to the server's location of those, the one expression any request
    // here is matched against.
    if (const QRegularExpressionMatch fileLocation = files.match(server); fileLocation.hasMatch())
        server.replace(fileLocation.capturedStart(), fileLocation.capturedLength(),
                       fileLocation.captured(1) +
                           QStringLiteral("sendfile off;\n        index index.php index.html;\n") + refusals);
    // Nothing at the path: nginx's 404. Something the checks refused (a link, which the router checks by its real
    // path): the router decides.
    server.replace(router, QStringLiteral("\n    location @plix_missing {\n"
                                          "        if (-e $plix_site_root$uri) {\n"
                                          "            error_page 418 = @plix_router;\n"
                                          "            return 418;\n"
                                          "        }\n"
                                          "        return 404;\n"
                                          "    }\n") +
                               router);
    return server;
}

// The text with `lines` after the opening line of each location nested in it one level below the server's.
QString withLinesInNestedLocations(const QString& text, const QString& lines) {
    static const QRegularExpression opening(QStringLiteral("^(        location [^\\n]*\\{\\n)"),
                                            QRegularExpression::MultilineOption);
    return QString(text).replace(opening, QStringLiteral("\\1") + lines);
}

// Each line of `lines` with `indent` before it.
QString withIndent(const QString& lines, const QString& indent) {
    QString indented;
    for (const QStringView line : QStringView(lines).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        indented += indent + line.toString() + '\n';
    return indented;
}

// The lines one level inside the server's braces (see depthAfter): its own, and the opening lines of its locations.
QStringList serverLevelLines(const QString& server) {
    QStringList own;
    int depth = 0;
    bool closed = false;
    for (const QString& line : server.split('\n')) {
        if (depth == 1) own << line;
        depth = depthAfter(line, depth, closed);
    }
    return own;
}

// The server's FastCGI parameters for its document root's index.php, as try_files /index.php leaves them (the
// script's name, the document's and the file's), one level deeper, each after a line break; none when the server's
// parameters are not the form Plix writes or another of them depends on the path.
std::optional<QString> frontControllerParameters(const QString& server) {
    static const QRegularExpression parameter(QStringLiteral("^    fastcgi_param [^\\n]*$"),
                                              QRegularExpression::MultilineOption);
    // A location with parameters of its own inherits none of the server's: one written otherwise, or a file the
    // server includes (which may hold some), would be lost for the paths "location /" runs. Plix's own pieces hold
    // none.
    static const QRegularExpression pieces(
        QStringLiteral("^    include \"[^\"\\n]*/config/error_pages/\\*\\.conf\";$"));
    for (const QString& line : serverLevelLines(server)) {
        const QString word = line.trimmed();
        if (word.startsWith(QLatin1String("include"))
                ? !pieces.match(line).hasMatch()
                : word.startsWith(QLatin1String("fastcgi_param")) && !parameter.match(line).hasMatch())
            return std::nullopt;
    }
    const std::pair<QString, QString> byPath[] = {
        {QStringLiteral("    fastcgi_param  SCRIPT_NAME        $fastcgi_script_name;"),
         QStringLiteral("    fastcgi_param  SCRIPT_NAME        /index.php;")},
        {QStringLiteral("    fastcgi_param  DOCUMENT_URI       $document_uri;"),
         QStringLiteral("    fastcgi_param  DOCUMENT_URI       /index.php;")},
        {QStringLiteral("    fastcgi_param  SCRIPT_FILENAME    $plix_site_root$fastcgi_script_name;"),
         QStringLiteral("    fastcgi_param  SCRIPT_FILENAME    $plix_site_root/index.php;")}};
    static const QRegularExpression pathWords(
        QStringLiteral("\\$(?:uri|document_uri|fastcgi_script_name|fastcgi_path_info|request_filename|document_root|"
                       "realpath_root)\\b"));
    QString parameters;
    int replaced = 0;
    for (auto it = parameter.globalMatch(server); it.hasNext();) {
        QString line = it.next().captured();
        const auto known =
            std::find_if(std::begin(byPath), std::end(byPath), [&](const auto& entry) { return entry.first == line; });
        if (known != std::end(byPath)) {
            line = known->second;
            ++replaced;
        } else if (pathWords.match(line).hasMatch()) {
            return std::nullopt;
        }
        parameters += QStringLiteral("\n    ") + line;
    }
    if (replaced != int(std::size(byPath))) return std::nullopt;
    return parameters;
}

// Whether every line of `text` is blank or belongs to a location nested one level below the server's.
bool onlyNestedLocations(const QString& text) {
    bool inside = false;
    for (const QString& line : text.split('\n')) {
        if (inside)
            inside = line != QLatin1String("        }");
        else if (line.startsWith(QLatin1String("        location ")) && line.endsWith('{'))
            inside = true;
        else if (!line.isEmpty())
            return false;
    }
    return !inside;
}

// A PHP site's "location /" with its front controller first. A path where nothing is, looked at through links as
// the router looks, runs the document root's index.php at once: one look at the path, as a framework's own server
// pays, where the link-checked try_files walked the path part by part first. Only a path where something is goes on
// to @plix_files, which sends a regular file reached without a link and hands anything else (a folder, a link, which
// the router checks by its real path) to the router. The names with an extension nested in "location /" keep the
// link check of each file they send. The server as it is when its "location /" or its front controller is not the
// form Plix writes: a plix.conf the user edited keeps its own.
// `knownFront`: the document root holds index.php, which the map is written again without when it goes. The
// script is named in the FastCGI parameters then, as try_files would have named it, and nothing here keeps what
// it found: a path where nothing is costs one look and no lookup of a kept entry, which every such path would miss.
QString withFrontControllerFirst(QString server, bool knownFront) {
    const QString files = QStringLiteral(
        "\n    location / {\n"
        "        root $plix_site_root;\n"
        "        disable_symlinks on from=$plix_site_root;\n"
        "        open_file_cache max=512 inactive=10s;\n"
        "        open_file_cache_valid 1s;\n"
        "        try_files $uri @plix_front;\n");
    const QString front = QStringLiteral("\n    location @plix_front {\n");
    const QString blockEnd = QStringLiteral("\n    }\n");
    const qsizetype filesAt = server.indexOf(files), frontAt = server.indexOf(front);
    // What follows its first lines (the locations nested in it) to its closing brace, which may follow at once.
    const qsizetype restAt = filesAt + files.size() - 1;
    const qsizetype filesEnd = filesAt < 0 ? -1 : server.indexOf(blockEnd, restAt);
    const qsizetype frontEnd = frontAt < 0 ? -1 : server.indexOf(blockEnd, frontAt);
    if (filesEnd < 0 || frontEnd < 0) return server;
    // The front controller as a release wrote it, with its own socket, whatever an earlier release or the user named
    // there: a line the user added (a parameter, a time-out) would be lost for the paths "location /" now runs.
    static const QRegularExpression generatedFront(
        QStringLiteral("^\\n    location @plix_front \\{\\n        root \\$plix_site_root;\\n"
                       "(?:        open_file_cache max=512 inactive=10s;\\n        open_file_cache_valid 1s;\\n)?"
                       "        if \\(-e (?:\\$plix_site_root\\$uri|\\$request_filename)\\) \\{\\n"
                       "            error_page 418 = @plix_router;\\n            return 418;\\n        \\}\\n"
                       "        try_files /index\\.php @plix_router;(\\n        fastcgi_pass [^;\\n]+;)\\z"));
    const QRegularExpressionMatch frontForm = generatedFront.match(server.mid(frontAt, frontEnd - frontAt));
    // After its first lines only the locations nested in it: a line of the user's there applied to the files it
    // sends, which @plix_files would not keep. A nested location with a link rule of its own is the user's too: a
    // second would stop nginx from starting.
    const QString rest = server.mid(restAt, filesEnd - restAt);
    if (!frontForm.hasMatch() || !onlyNestedLocations(rest) || rest.contains(QLatin1String("disable_symlinks")))
        return server;
    const QString passLine = frontForm.captured(1);
    const QString look = QStringLiteral(
        "        if (-e $plix_site_root$uri) {\n"
        "            error_page 418 = @plix_files;\n"
        "            return 418;\n"
        "        }\n");
    const QString cache = QStringLiteral("open_file_cache max=512 inactive=10s;\nopen_file_cache_valid 1s;\n");
    const std::optional<QString> frontParameters = knownFront ? frontControllerParameters(server) : std::nullopt;
    if (frontParameters) {
        // The locations nested here state the file cache this one no longer has.
        const QString nested =
            withLinesInNestedLocations(rest, QStringLiteral("            disable_symlinks on from=$plix_site_root;\n") +
                                                 withIndent(cache, QStringLiteral("            ")));
        server.replace(filesAt, filesEnd - filesAt,
                       QStringLiteral("\n    location / {\n        root $plix_site_root;\n") + look + passLine.mid(1) +
                           *frontParameters + nested);
    } else {
        const QString nested =
            withLinesInNestedLocations(rest, QStringLiteral("            disable_symlinks on from=$plix_site_root;\n"));
        server.replace(filesAt, filesEnd - filesAt,
                       QStringLiteral("\n    location / {\n        root $plix_site_root;\n") +
                           withIndent(cache, QStringLiteral("        ")) + look +
                           QStringLiteral("        try_files /index.php @plix_router;") + passLine + nested);
    }
    // A file that goes between the look and the sending is the router's, as it was before.
    server.insert(server.indexOf(front), QStringLiteral("\n    location @plix_files {\n"
                                                        "        root $plix_site_root;\n"
                                                        "        disable_symlinks on from=$plix_site_root;\n"
                                                        "        open_file_cache max=512 inactive=10s;\n"
                                                        "        open_file_cache_valid 1s;\n"
                                                        "        try_files $uri @plix_router;\n"
                                                        "        recursive_error_pages on;\n"
                                                        "    }\n"));
    return server;
}

// The server with the location of PHP files first among its expressions, where an earlier plix.conf nests it first in
// the location of hidden parts and PHP names (`hiddenOrPhp`, its opening line): every path it takes is one of those,
// so it takes the same paths, each decided by one expression instead of two; a path it does not take is decided as
// before. Only the form Plix writes is changed: each of the two locations holds nothing of its own but the lines Plix
// writes there (so the nested one inherits nothing it would lose), else the server stays as it is.
QString withPhpFilesFirst(QString server, const QString& hiddenOrPhp) {
    const QString phpFiles = QStringLiteral("\n        location ~ \"^(?:[^/\\n]++|/(?!\\.))*+(?<=[^/]\\.php)$\" {\n");
    const qsizetype outerAt = server.indexOf(hiddenOrPhp);
    const qsizetype outerEnd = outerAt < 0 ? -1 : server.indexOf(QLatin1String("\n    }\n"), outerAt);
    const qsizetype at = outerAt < 0 ? -1 : server.indexOf(phpFiles, outerAt);
    const qsizetype closing = at < 0 ? -1 : server.indexOf(QLatin1String("\n        }\n"), at);
    if (at < 0 || at > outerEnd || closing < 0 || closing > outerEnd) return server;
    const qsizetype end = closing + 11;
    const QString block = server.mid(at, end - at);
    static const QRegularExpression written(
        QStringLiteral("^ *(?:root \\$plix_site_root|disable_symlinks on from=\\$plix_site_root|open_file_cache "
                       "max=512 inactive=10s|open_file_cache_valid 1s|try_files \\$uri @plix_(?:front|php_router)|"
                       "fastcgi_pass [^;{}]+);$"));
    const auto own = [](QStringView lines) {
        return std::all_of(lines.begin(), lines.end(), [](QChar c) { return c != '{' && c != '}'; }) &&
               std::ranges::all_of(lines.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                                   [](QStringView line) { return written.match(line).hasMatch(); });
    };
    // The outer location's own lines before its first nested location, and the nested one's.
    const QStringView before = QStringView(server).mid(outerAt + hiddenOrPhp.size(), at - outerAt - hiddenOrPhp.size());
    const QStringView inside = QStringView(block).mid(phpFiles.size(), block.size() - phpFiles.size() - 11);
    if (!own(before) || !own(inside) || !inside.contains(QLatin1String("fastcgi_pass "))) return server;
    // Nor may it inherit one of them (a link rule the user left out of it alone): at the server's level it would have
    // none. try_files is never inherited.
    QSet<QStringView> insideLines;
    for (const QStringView line : inside.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        insideLines.insert(line.trimmed());
    for (const QStringView line : before.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!line.trimmed().startsWith(QLatin1String("try_files ")) && !insideLines.contains(line.trimmed()))
            return server;
    // What follows it in the outer location: its other nested locations, each whole, and nothing of its own.
    static const QRegularExpression nestedOnly(
        QStringLiteral("^(?:\\n|\\n        location [^\\n{}]*\\{\\n(?:            [^\\n{}]*\\n)*        \\})*$"));
    if (!nestedOnly.match(QStringView(server).mid(end - 1, outerEnd - end + 1)).hasMatch()) return server;
    QString outer;
    for (const QStringView line : QStringView(block).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        outer += QLatin1Char('\n');
        outer += line.mid(4);
    }
    server.remove(at, end - at);
    server.insert(outerAt, outer + QLatin1Char('\n'));
    return server;
}

// The server with a location for each of the site's links into its own folder, before the router's: its files
// are sent from the real folder, with no further link below it (what nginx refuses there the router decides, as
// for a missing file: the front controller, or a static site's 404). A hidden part, a PHP name or a folder goes to
// the router, which never runs code reached through a link. What a path leads to is kept for up to a second, as in
// the server's other locations of the site's files: the check of each part of the path costs a system call.
QString withLinkLocations(QString server, const QList<SiteRootLink>& links, const QString& fileBadge) {
    const QString router = QStringLiteral("\n    location @plix_router {\n");
    const qsizetype at = server.indexOf(router);
    if (at < 0) return server;
    const QString refused = server.contains(QLatin1String("\n    location @plix_missing {\n"))
                                ? QStringLiteral("@plix_missing")
                                : QStringLiteral("@plix_front");
    QString locations;
    for (const SiteRootLink& link : links)
        locations += QStringLiteral(
                         "\n    location ^~ \"/%1/\" {\n%4"
                         "        alias \"%2/\";\n"
                         "        disable_symlinks on \"from=%2\";\n"
                         "        error_page 403 404 405 = %3;\n"
                         "        recursive_error_pages on;\n"
                         "        log_not_found off;\n"
                         "        open_file_cache max=512 inactive=10s;\n"
                         "        open_file_cache_valid 1s;\n"
                         "        location ~* \"(/\\.|\\.ph|/$)\" {\n"
                         "            error_page 418 = @plix_router;\n"
                         "            return 418;\n"
                         "        }\n"
                         "    }\n")
                         .arg(link.name, link.target, refused, fileBadge);
    server.insert(at, locations);
    return server;
}

// The server with the Studio's badge for pages sent from a file in the locations that send the site's files or
// nginx's own pages and hand nothing to PHP: "location /" (what it cannot send goes to named locations, which keep
// the badge that copies a PHP run's id), or where it runs the front controller itself the locations nested in it,
// @plix_files and, of a static site's server, the front page (its own form of the badge, `frontPageBadge`) and the
// 404 page.
QString withFileBadge(QString server, const QString& fileBadge, const QString& frontPageBadge) {
    if (fileBadge.isEmpty()) return server;
    const QString frontPage = QStringLiteral("\n    location = / {\n");
    for (const QString& location :
         {QStringLiteral("\n    location / {\n"), frontPage, QStringLiteral("\n    location @plix_missing {\n"),
          QStringLiteral("\n    location @plix_files {\n")}) {
        const qsizetype at = server.indexOf(location);
        if (at < 0) continue;
        const qsizetype end = server.indexOf(QLatin1String("\n    }\n"), at);
        const QString block = server.mid(at, end - at);
        if (!block.contains(QLatin1String("fastcgi_pass")))
            server.insert(at + location.size(), location == frontPage ? frontPageBadge : fileBadge);
        else if (location == QLatin1String("\n    location / {\n"))
            server.replace(at, block.size(), withLinesInNestedLocations(block, QStringLiteral("    ") + fileBadge));
    }
    return server;
}

// A static site's server with nginx's 404 page that has the Studio's badge in it already, when the Studio writes one:
// in @plix_missing, after the check that hands what is there to the router and before nginx's own page, which
// answers with the Studio off (and takes the badge of the location's files until the page is written).
QString withNotFoundPage(QString server, const QString& notFoundPage) {
    if (notFoundPage.isEmpty()) return server;
    const qsizetype at = server.indexOf(QLatin1String("\n    location @plix_missing {\n"));
    if (at < 0) return server;
    const qsizetype end = server.indexOf(QLatin1String("        return 404;\n    }\n"), at);
    if (end < 0) return server;
    server.insert(end, notFoundPage);
    return server;
}

}  // namespace

QByteArray siteServersText(const SiteRootMap& map, const QString& defaultServer, const QSet<QString>& ownFiles,
                           const QStringList& errorPieces) {
    QByteArray text = "# Written by Plix from the site tool's parked folders; changes are overwritten.\n";
    if (defaultServer.isEmpty()) return text;
    // The template without its comments, which speak of the map.
    QString server;
    for (const QString& line : defaultServer.split('\n'))
        if (!line.trimmed().startsWith('#')) server += line + '\n';
    server.replace(QRegularExpression(QStringLiteral("\\n\\n+")), QStringLiteral("\n\n"));
    // The expressions of an earlier plix.conf, exactly as it wrote them, as the template has them now: the one of
    // hidden parts and PHP names without a capture (nginx keeps no captures of the path for it) and starting at the
    // point, and the one of PHP files reading the path once.
    const QString hiddenOrPhp = QStringLiteral("\n    location ~* \"\\.(?:ph|(?<=/\\.))\" {\n");
    server.replace(QStringLiteral("\n    location ~* (/\\.|\\.ph) {\n"), hiddenOrPhp);
    server.replace(QStringLiteral("\n    location ~* \"(?:/\\.|\\.ph)\" {\n"), hiddenOrPhp);
    server.replace(QStringLiteral("\n        location ~ ^(?!.*/\\.).*[^/]\\.php$ {\n"),
                   QStringLiteral("\n        location ~ \"^(?:[^/\\n]++|/(?!\\.))*+(?<=[^/]\\.php)$\" {\n"));
    server = withPhpFilesFirst(server, hiddenOrPhp);
    // Every word that names the map's variable, quoted as a whole with the root in its place (the root is a path
    // nginx can hold between quotes, see isWritablePath).
    static const QRegularExpression rootWord(QStringLiteral("[^\\s(]*\\$plix_site_root[^\\s;)]*"));
    QHash<QString, QStringList> namesByRoot;
    QHash<QString, QList<SiteRootLink>> linksByRoot;
    QSet<QString> plainRoots, staticRoots, frontRoots;
    QStringList roots;
    for (const SiteRootHost& entry : map.hosts) {
        if (servedByOwnFile(entry.host, ownFiles)) continue;
        if (!namesByRoot.contains(entry.root)) roots << entry.root;
        namesByRoot[entry.root] << entry.host;
        linksByRoot.insert(entry.root, entry.links);
        if (!entry.appServer) plainRoots.insert(entry.root);
        if (entry.staticFiles) staticRoots.insert(entry.root);
        // An app-server site's server keeps the look at every request.
        if (entry.frontController && !entry.appServer) frontRoots.insert(entry.root);
    }
    // The pieces of every site's server, and those of a site that is no app-server site.
    const QString errorPages = Paths::shared().baseDir + QStringLiteral("/config/error_pages/");
    const QString allPieces = QStringLiteral("include \"%1*.conf\";").arg(errorPages);
    // Each piece by name, the app-server piece without its route for a site that is no app-server site, the build
    // dashboard's only where a name is the dashboard's host.
    auto pieces = [&](bool plain, bool dashboard) {
        QString included;
        for (const QString& piece : errorPieces) {
            if (piece == buildDashboardPiece && !dashboard) continue;
            if (piece == QLatin1String("app-server.conf") && plain)
                included += QStringLiteral("include \"%1/config/nginx/app-server/plain/*.conf\";\n    ")
                                .arg(Paths::shared().baseDir);
            else
                // A pattern that matches only the piece: a piece removed before the servers are written again
                // leaves nothing to include rather than a file nginx cannot find.
                included += QStringLiteral("include \"%1%2[.]conf\";\n    ").arg(errorPages, piece.chopped(5));
        }
        included = included.trimmed();
        return included.isEmpty() ? QStringLiteral("# no pieces") : included;
    };
    // The four kinds of server's includes, made once: [plain][dashboard].
    const QString piecesOf[2][2] = {{pieces(false, false), pieces(false, true)},
                                    {pieces(true, false), pieces(true, true)}};
    const bool piecesWritable = isWritablePath(errorPages);
    // The Studio's badge of a page sent from a file, when the Studio writes one.
    const QString badgeFolder = Paths::shared().baseDir + QStringLiteral("/config/nginx/") + studioFileBadgeFolder;
    const QString fileBadge =
        isWritablePath(badgeFolder) ? QStringLiteral("        include \"%1/*.conf\";\n").arg(badgeFolder) : QString();
    const QString frontPageFolder = Paths::shared().baseDir + QStringLiteral("/config/nginx/") + studioFrontPageFolder;
    const QString frontPageBadge = isWritablePath(frontPageFolder)
                                       ? QStringLiteral("        include \"%1/*.conf\";\n").arg(frontPageFolder)
                                       : fileBadge;
    const QString notFoundFolder = Paths::shared().baseDir + QStringLiteral("/config/nginx/") + studioNotFoundFolder;
    const QString notFoundPage = isWritablePath(notFoundFolder)
                                     ? QStringLiteral("        include \"%1/*.conf\";\n").arg(notFoundFolder)
                                     : QString();
    // The site's favicon and robots.txt are its files like any other, under the same rules: the default server's
    // locations of them, as an earlier plix.conf has them, send a path of the server's root (the file system's),
    // whose 404 went to the router. Ones the user wrote there are theirs.
    static const QRegularExpression rootFiles(QStringLiteral(
        "\\n    location = /(?:favicon\\.ico|robots\\.txt) +\\{ *access_log off; *log_not_found off; *\\}(?=\\n)"));
    server.remove(rootFiles);
    const std::optional<QString> staticSite = staticServer(server);
    // A site whose document root holds index.php names it; one without looks for it at every request.
    const QString phpSite = withFileBadge(withFrontControllerFirst(server, false), fileBadge, fileBadge);
    const QString phpSiteWithFront = withFileBadge(withFrontControllerFirst(server, true), fileBadge, fileBadge);
    const std::optional<QString> staticBadged =
        staticSite
            ? std::optional(withNotFoundPage(withFileBadge(*staticSite, fileBadge, frontPageBadge), notFoundPage))
            : std::nullopt;
    for (const QString& root : roots) {
        QString site = staticRoots.contains(root) && staticBadged ? *staticBadged
                       : frontRoots.contains(root)                ? phpSiteWithFront
                                                                  : phpSite;
        if (piecesWritable && site.contains(allPieces))
            site.replace(allPieces, piecesOf[plainRoots.contains(root)][namesBuildDashboard(namesByRoot.value(root))]);
        if (const QList<SiteRootLink> links = linksByRoot.value(root); !links.isEmpty())
            site = withLinkLocations(site, links, fileBadge);
        // The names go once, after the first listen line (one for each loopback address).
        {
            QString named;
            qsizetype from = 0;
            bool first = true;
            for (const ListenLine& line : loopbackListensIn(site)) {
                QStringList parameters = line.parameters.split(QLatin1Char(' '), Qt::SkipEmptyParts);
                if (parameters.removeAll(QStringLiteral("default_server")) == 0) continue;
                named += site.mid(from, line.start - from) + line.lead + line.address + QLatin1Char(':') +
                         QString::number(line.port) +
                         (parameters.isEmpty() ? QString() : QLatin1Char(' ') + parameters.join(QLatin1Char(' '))) +
                         QLatin1Char(';');
                if (first) named += QStringLiteral("\n    server_name ") + namesByRoot.value(root).join(' ') + ';';
                first = false;
                from = line.end;
            }
            site = named + site.mid(from);
        }
        QString out;
        qsizetype at = 0;
        for (auto it = rootWord.globalMatch(site); it.hasNext();) {
            const auto match = it.next();
            out += site.mid(at, match.capturedStart() - at);
            out += '"' + match.captured().replace(QLatin1String("$plix_site_root"), root) + '"';
            at = match.capturedEnd();
        }
        out += site.mid(at);
        text += "\n" + out.toUtf8();
    }
    return text;
}

namespace {

QString ownSiteFilesFolder() { return TessikConfig::folder() + QStringLiteral("Nginx"); }
QString errorPagesFolder() { return Paths::shared().baseDir + QStringLiteral("/config/error_pages"); }

}  // namespace

QString plainPhpHostsPath() { return QFileInfo(siteRootMapPath()).path() + QStringLiteral("/plain-php.hosts"); }

QString appServerHostsPath() { return QFileInfo(siteRootMapPath()).path() + QStringLiteral("/app-servers.names"); }

bool writeSiteRootMap(QList<SiteRootMapInput>* inputs) {
    SiteRootMap map = siteRootMap(TessikConfig::load());
    if (inputs) {
        *inputs = std::move(map.inputs);
        *inputs << SiteRootMapInput{withoutTrailingSlash(TessikConfig::folder()), QStringLiteral("config.json")};
    }
    // The site tool's own files: the names they serve are theirs.
    const QString ownFolder = ownSiteFilesFolder();
    QSet<QString> ownFiles;
    for (const QString& name : QDir(ownFolder).entryList(QDir::Files | QDir::Hidden)) ownFiles.insert(name);
    if (inputs) *inputs << SiteRootMapInput{ownFolder, {}};
    QFile siteFile(Paths::shared().baseDir + QStringLiteral("/config/nginx/plix.conf"));
    const QString siteConfig = siteFile.open(QIODevice::ReadOnly) ? QString::fromUtf8(siteFile.readAll()) : QString();
    const QString errorPages = errorPagesFolder();
    const QStringList errorPieces = QDir(errorPages).entryList({QStringLiteral("*.conf")}, QDir::Files, QDir::Name);
    if (inputs) *inputs << SiteRootMapInput{errorPages, {}};
    const QByteArray servers = siteServersText(map, defaultServerBlock(siteConfig), ownFiles, errorPieces);
    bool changed = false;
    for (const auto& [path, text] :
         {std::pair{siteRootMapPath(), map.text}, std::pair{plainPhpHostsPath(), map.plainPhpHosts},
          std::pair{appRelayUpstreamsPath(), appRelayUpstreamsText(map.appServerSites, NginxAppModule::inUse())},
          std::pair{appServerHostsPath(), map.appServerHosts},
          std::pair{appRelayPassPath(), appRelayPassText(map.appServerSites)},
          std::pair{appRelaySocketsPath(), appRelaySocketsText(map.appServerSites)},
          std::pair{siteServersPath(), servers},
          std::pair{siteFolderChoicesPath(), siteFolderChoicesText(TessikConfig::load().paths)}}) {
        QFile current(path);
        if (current.open(QIODevice::ReadOnly) && current.readAll() == text) continue;
        QString error;
        if (!replaceFile(path, text, &error)) {
            qCInfo(lcSites).noquote() << "Failed to write the site map " + path + ": " + error;
            continue;
        }
        changed = true;
    }
    return changed;
}

void updateSiteRootMap(QList<SiteRootMapInput>* inputs) {
    // An nginx that is not running reads the map when it starts.
    const QString pidFile = Paths::shared().baseDir + QStringLiteral("/.pid/nginx.pid");
    if (writeSiteRootMap(inputs) && QFileInfo::exists(pidFile)) reloadNginx();
}

std::expected<void, TessikConfig::SaveError> saveSiteToolConfiguration(const TessikConfig& config,
                                                                       const QString& folder) {
    auto saved = config.save(folder);
    if (saved) updateSiteRootMap();
    return saved;
}

namespace {

// Entries made, removed or renamed; config.json may also be rewritten in place.
constexpr uint32_t watchedEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

SiteRootMapWatcher::SiteRootMapWatcher(QObject* parent) : QObject(parent) {
    settle_.setSingleShot(true);
    settle_.setInterval(settleMilliseconds);
    connect(&settle_, &QTimer::timeout, this, &SiteRootMapWatcher::rebuild);
}

SiteRootMapWatcher::~SiteRootMapWatcher() {
    if (fd_ >= 0) ::close(fd_);
}

bool SiteRootMapWatcher::start() {
    if (fd_ >= 0) return true;
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        qCInfo(lcSites).noquote() << QStringLiteral("The site map cannot follow the site folders: ") +
                                         QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SiteRootMapWatcher::readEvents);
    // The map itself is written by whoever starts the web server; from here on it follows the folders.
    SiteRootMap map = siteRootMap(TessikConfig::load());
    map.inputs << SiteRootMapInput{withoutTrailingSlash(TessikConfig::folder()), QStringLiteral("config.json")}
               << SiteRootMapInput{ownSiteFilesFolder(), {}} << SiteRootMapInput{errorPagesFolder(), {}};
    watch(map.inputs);
    return true;
}

void SiteRootMapWatcher::readEvents() {
    alignas(inotify_event) char buffer[16 * 1024];
    bool relevant = false;
    for (;;) {
        const ssize_t length = ::read(fd_, buffer, sizeof buffer);
        if (length <= 0) break;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                relevant = true;
                continue;
            }
            const auto entries = entriesByWatch_.constFind(event->wd);
            if (entries == entriesByWatch_.constEnd()) continue;  // a watch given up already
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                // The folder itself went: watched again, under its path, if it comes back.
                if (!(event->mask & IN_IGNORED)) ::inotify_rm_watch(fd_, event->wd);
                entriesByWatch_.remove(event->wd);
                relevant = true;
                continue;
            }
            const QString name = event->len ? QFile::decodeName(event->name) : QString();
            const bool named =
                entries->contains(name) || (!name.isEmpty() && !name.startsWith('.') && entries->contains("/"));
            if (event->mask & IN_CLOSE_WRITE) {
                relevant = relevant || named;
            } else {
                relevant = relevant || named || entries->contains(QString());
            }
        }
    }
    if (relevant && !settle_.isActive()) settle_.start();
}

void SiteRootMapWatcher::rebuild() {
    QList<SiteRootMapInput> inputs;
    updateSiteRootMap(&inputs);
    watch(inputs);
    emit mapChecked();
}

void SiteRootMapWatcher::watch(const QList<SiteRootMapInput>& inputs) {
    QHash<QString, int> folders;
    QHash<int, QList<QString>> entries;
    bool full = false;
    for (const SiteRootMapInput& input : inputs) {
        int wd = folders.value(input.folder, -1);
        if (wd < 0) {
            // Asked again at every rebuild, never taken from the last: a folder removed while something still has it
            // open (a terminal working in it) keeps its watch, and the one made again under its path is another
            // folder, with a watch of its own. The same folder keeps its watch.
            wd = ::inotify_add_watch(fd_, QFile::encodeName(input.folder).constData(), watchedEvents);
            if (wd < 0) {
                if (errno == ENOSPC && !full) {
                    qCInfo(lcSites, "The site map cannot follow every site folder: no inotify watches left");
                    full = true;
                }
                continue;
            }
        }
        folders.insert(input.folder, wd);
        if (!entries[wd].contains(input.entry)) entries[wd] << input.entry;
    }
    for (auto it = entriesByWatch_.constBegin(); it != entriesByWatch_.constEnd(); ++it)
        if (!entries.contains(it.key())) ::inotify_rm_watch(fd_, it.key());
    entriesByWatch_ = std::move(entries);
}

}  // namespace plix
