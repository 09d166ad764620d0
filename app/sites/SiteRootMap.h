#pragma once
// The hosts whose document root nginx looks up by itself, so that existing files of those sites are served
// without the site router: a map block's entries, "<name>.<tld>" and "*.<name>.<tld>" to the real path of the
// document root the router would choose for them. A host the map leaves out still reaches the router, so the map only ever holds answers the
// router would give; entries it cannot write safely in nginx's syntax are left to the router.
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "app/foundation/TessikConfig.h"

class QSocketNotifier;

namespace plix {

// A folder whose changes can change the map. An empty name means any entry of it; otherwise only the entry of
// that name (a site's "public", the site tool's "config.json", a parked folder not created yet).
struct SiteRootMapInput {
    QString folder;
    QString entry;
    friend bool operator==(const SiteRootMapInput&, const SiteRootMapInput&) = default;
};

struct SiteRootMap {
    QByteArray text;
    // "<host> \"\";" lines (no app route) for the hosts whose site is a plain PHP site (a PHP marker and no project
    // file): nginx routes those without asking the app-server script, which costs more than all the rest of such a
    // request.
    QByteArray plainPhpHosts;
    QList<SiteRootMapInput> inputs;  // the parked folders and the folders of the sites the map holds
};

// The map for the configuration's parked folders as they are on disk now.
SiteRootMap siteRootMap(const TessikConfig& config);
QByteArray siteRootMapText(const TessikConfig& config);
// <base>/config/nginx/site-roots/sites.map, the file plix.conf's map block includes.
QString siteRootMapPath();
// <base>/config/nginx/site-roots/plain-php.hosts, beside it (not a .map, which plix.conf's map would take in).
QString plainPhpHostsPath();
// Writes the map for the current site-tool configuration when its text changed; true when it did. The folders
// it was made from go to inputs, the site-tool folder's config.json among them.
bool writeSiteRootMap(QList<SiteRootMapInput>* inputs = nullptr);
// The same, reloading a running nginx after a change so that it serves the new site list.
void updateSiteRootMap(QList<SiteRootMapInput>* inputs = nullptr);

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
    QHash<QString, int> watchByFolder_;
};

}  // namespace plix
