#pragma once
// The hosts whose document root nginx looks up by itself, so that existing files of those sites are served
// without the site router: a map block's entries, "<name>.<tld>" and "*.<name>.<tld>" to the real path of the
// document root the router would choose for them. A host the map leaves out still reaches the router, so the map only ever holds answers the
// router would give; entries it cannot write safely in nginx's syntax are left to the router.
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "app/base/TessikConfig.h"

class QSocketNotifier;

namespace plix {

// A folder whose changes can change the map. An empty name means any entry of it, "/" any entry whose name does
// not begin with a dot; otherwise only the entry of that name (a site's "public", the site tool's "config.json", a
// parked folder not created yet).
struct SiteRootMapInput {
    QString folder;
    QString entry;
    friend bool operator==(const SiteRootMapInput&, const SiteRootMapInput&) = default;
};

// A link in a site's document root to a folder inside the site's own folder (a framework's public/storage):
// nginx sends the files below it from where it leads, as the router would.
struct SiteRootLink {
    QString name;  // the link's name in the document root
    QString target;  // the real path of the folder it leads to
    friend bool operator==(const SiteRootLink&, const SiteRootLink&) = default;
};

// One host of the map and the document root nginx serves it from: "<name>.<tld>" or "*.<name>.<tld>".
struct SiteRootHost {
    QString host;
    QString root;
    // A site that is no app-server site (no project file naming an app server, and a PHP marker or no app marker)
    // never takes an app-server route; a static one (no PHP marker either) is served by nginx alone.
    bool appServer = false;
    bool staticFiles = false;
    QList<SiteRootLink> links;
    bool frontController = false;  // the document root holds index.php as a plain file (not a link)
};

struct SiteRootMap {
    QByteArray text;
    QList<SiteRootHost> hosts;  // the map's entries, in its order
    // "<host> \"\";" lines (no app route) for the hosts whose site is no app-server site: nginx routes those
    // without asking the app-server script, which costs more than all the rest of such a request.
    QByteArray plainPhpHosts;
    // "<host> <name>;" lines for the hosts of the app-server sites: nginx finds the site without the script.
    QByteArray appServerHosts;
    QStringList appServerSites;  // the names of the sites that may be app-server sites, sorted
    QList<SiteRootMapInput> inputs;  // the parked folders and the folders of the sites the map holds
};

// A folder name the map can hold as a site's name: lower-case letters, digits, "-", "_" and inner single dots.
bool isPlainSiteName(const QString& name);
// The map for the configuration's parked folders as they are on disk now.
SiteRootMap siteRootMap(const TessikConfig& config);
QByteArray siteRootMapText(const TessikConfig& config);
// <base>/config/nginx/site-roots/sites.map, the file plix.conf's map block includes.
QString siteRootMapPath();
// <base>/config/nginx/site-roots/plain-php.hosts, beside it (not a .map, which plix.conf's map would take in).
QString plainPhpHostsPath();
// <base>/config/nginx/site-roots/app-servers.names, beside it: the entries of the map from a host to the name of
// its app-server site.
QString appServerHostsPath();
// <base>/app-relays/<16 hex digits>.sock: the socket of the site's relay to its app, a fixed hash of the name.
QString appRelaySocketPath(const QString& site);
// "plix_app_" and the socket's digits: the nginx upstream of the site's relay.
QString appRelayUpstreamName(const QString& site);
// <base>/config/nginx/site-roots/app-relays.conf: an upstream with kept connections for every relay socket the
// sites may run (plix.conf includes the folder's .conf files at http level).
QString appRelayUpstreamsPath();
// <base>/config/nginx/site-roots/app-relays.pass: the entries of the app-server piece's map from a site's name to
// its relay's upstream.
QString appRelayPassPath();
// <base>/config/nginx/site-roots/app-relays.sockets: the entries of the map from a site's name to "unix:<socket>:",
// the upstream its running app is told by (the boot route knows the request failed at the running app by it).
QString appRelaySocketsPath();
// <base>/config/app-servers/<site>.running: the port the site's app listens on, while it runs.
QString appServerPortFile(const QString& site);
// The texts of those three files for the sites. Straight to the apps (Plix's nginx module loads), a site's upstream
// connects to the port of its state file and checks each new connection's listener; else it is its relay's socket.
QByteArray appRelayUpstreamsText(const QStringList& sites, bool straightToApps);
QByteArray appRelayPassText(const QStringList& sites);
QByteArray appRelaySocketsText(const QStringList& sites);
// One server per site of the map: the default server of plix.conf (`defaultServer`, from its "server {" line to
// its closing brace) with the site's names and its document root written in, so that nginx picks the root with the
// server instead of looking it up in the map at every use. A name that a file of the site tool's own (a secured,
// isolated or proxied site, named by its host in `ownFiles`) serves too is left to that file.
// The server of a site that is no app-server site takes the error-pages folder's pieces (`errorPieces`, the ".conf"
// files in it) without the app-server route, with the app-server locations from <base>/config/nginx/app-server/plain/.
// The server of a static site sends its files and folder indexes (index.php, else index.html) with nginx's own
// 404 for a missing path; PHP files and hidden paths are handled as on every site.
// A site's links into its own folder get a location each that sends their files; a path with a hidden part or a
// PHP name below one goes to the router, which never runs code reached through a link.
QByteArray siteServersText(const SiteRootMap& map, const QString& defaultServer, const QSet<QString>& ownFiles,
                           const QStringList& errorPieces = {});
// The default server block of plix.conf's text; empty when it has none.
QString defaultServerBlock(const QString& siteConfig);
// <base>/config/nginx/site-roots/sites.conf, the servers plix.conf includes.
QString siteServersPath();
// Writes the map for the current site-tool configuration when its text changed; true when it did. The folders
// it was made from go to inputs, the site-tool folder's config.json among them.
bool writeSiteRootMap(QList<SiteRootMapInput>* inputs = nullptr);
// The same, reloading a running nginx after a change so that it serves the new site list.
void updateSiteRootMap(QList<SiteRootMapInput>* inputs = nullptr);
// Saves the site tool's configuration (TessikConfig::save) and, once it reached the file, brings the map in step
// at once rather than after the watcher's settling: what the application parks is served as soon as it says so.
std::expected<void, TessikConfig::SaveError> saveSiteToolConfiguration(const TessikConfig& config,
                                                                       const QString& folder = TessikConfig::folder());

// Keeps sites.map in step with the disk while the application runs: the folders the map was made from are
// watched (inotify), and a change among them (a site added, removed or linked, a document root appearing, the
// configuration saved by anyone) rewrites the map shortly after, reloading nginx when its text changed.
class SiteRootMapWatcher : public QObject {
    Q_OBJECT

public:
    explicit SiteRootMapWatcher(QObject* parent = nullptr);
    ~SiteRootMapWatcher() override;

    // Writes the map now and starts watching; false when inotify is not available.
    bool start();
    // The map is rewritten this long after the first change of a burst (a tool creating a site touches several
    // entries in a row).
    static constexpr int settleMilliseconds = 50;

signals:
    // After every rewrite the watcher made, changed or not.
    void mapChecked();

private:
    void readEvents();
    void rebuild();
    void watch(const QList<SiteRootMapInput>& inputs);

    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QTimer settle_;
    QHash<int, QList<QString>> entriesByWatch_;  // watch → the entry names that matter; an empty name: any
};

}  // namespace plix
