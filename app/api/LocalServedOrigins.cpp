/*
 * Tells the caller which host names and ports count as served on this machine. The site tool's
 * config.json supplies the top-level domain and both ports, cached behind a lock until the file's
 * stat data changes. The returned value also carries a callback that looks a name up among site
 * folders, workspaces and Nginx files at the moment it is called.
 */
#include "app/api/ServedOrigin.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <mutex>
#include <sys/stat.h>

#include "app/base/Paths.h"
#include "app/base/TessikConfig.h"
#include "app/sites/TessikSiteLoader.h"
#include "app/workspaces/WorkspaceRegistry.h"

namespace plix {
namespace {

// Takes only a whole JSON number from 1 to 65535: 8080 passes, while 0, 8080.5 and the string
// "8080" give the fallback. The range is tested before the cast to int, which would be undefined
// for a huge double.
int configuredPort(const QJsonObject& config, const char* key, int fallback) {
    const QJsonValue value = config.value(QLatin1String(key));
    if (!value.isDouble()) return fallback;
    const double port = value.toDouble();
    return port >= 1 && port <= 65535 && port == double(int(port)) ? int(port) : fallback;
}

struct Settings {
    QString tld;
    int httpPort = 80;
    int httpsPort = 443;
};

// Read anew whenever the file changed; a stat per request instead of a read and a parse.
Settings siteToolSettings() {
    struct Seen {
        bool valid = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        Settings settings;
    };
    static std::mutex lock;
    static Seen seen;
    const QString folder = Paths::shared().baseDir + QStringLiteral("/config/tessik/");
    struct stat info {};
    if (::stat(qPrintable(folder + "config.json"), &info) != 0) return {TessikConfig::defaults().tld.toLower()};
    std::lock_guard guard(lock);
    if (seen.valid && seen.device == info.st_dev && seen.inode == info.st_ino && seen.size == info.st_size &&
        seen.modified.tv_sec == info.st_mtim.tv_sec && seen.modified.tv_nsec == info.st_mtim.tv_nsec)
        return seen.settings;
    Settings settings{TessikConfig::load(folder).tld.toLower()};
    if (QFile file(folder + "config.json"); file.open(QIODevice::ReadOnly)) {
        const QJsonObject config = QJsonDocument::fromJson(file.read(1 << 20)).object();
        settings.httpPort = configuredPort(config, "http-port", 80);
        settings.httpsPort = configuredPort(config, "https-port", 443);
    }
    // The stat data was taken before the file was read, so a write in between leaves an old stamp
    // here and the next request reads again.
    seen = Seen{true, info.st_dev, info.st_ino, info.st_size, info.st_mtim, settings};
    return settings;
}

}  // namespace

ServedOrigins localServedOrigins() {
    // The callback below captures its own copy of the domain, so it does not depend on this local.
    const Settings settings = siteToolSettings();
    // A host the site tool has a file of its own for is served too: a `plix proxy` host has no folder.
    return {settings.tld, settings.httpPort, settings.httpsPort, [tld = settings.tld](const QString& name) {
                return siteFolderExists(name) || WorkspaceRegistry::workspace(name).has_value() ||
                       QFileInfo(TessikConfig::folder() + QStringLiteral("Nginx/") + name + '.' + tld).isFile();
            }};
}

}  // namespace plix
