#include "app/sites/SiteRootMap.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <dirent.h>
#include <sys/stat.h>

#include "app/foundation/Paths.h"
#include "app/foundation/ResourceFiles.h"
#include "app/foundation/ServiceSignals.h"

namespace plix {
namespace {

// Host labels nginx's map can hold unquoted and the router can match: it lower-cases the host, so a folder
// with capitals is never a site.
bool isPlainName(const QString& name) {
    if (name.isEmpty() || name.startsWith('.') || name.endsWith('.') || name.contains(QLatin1String(".."))) return false;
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

// The names of the entries of a parked folder, as bytes on disk decoded; hidden entries left out, as the router
// leaves out names starting with a dot.
QStringList entryNames(const QString& folder) {
    QStringList names;
    if (DIR* dir = ::opendir(QFile::encodeName(folder).constData())) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') names << QFile::decodeName(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

QString withoutTrailingSlash(QString path) {
    while (path.size() > 1 && path.endsWith('/')) path.chop(1);
    return path;
}

}  // namespace

QByteArray siteRootMapText(const TessikConfig& config) {
    QStringList parked;
    for (const QString& path : config.paths) parked << withoutTrailingSlash(path);
    if (!isPlainName(config.tld)) return {};

    // The router's choice for a host "<name>.<tld>": in each parked folder in turn, the folder <name>, then the
    // folder named after the last label of <name> ("www.blog" is also "blog").
    auto routerFolder = [&](const QString& name) -> QString {
        const QString last = name.section('.', -1);
        for (const QString& folder : parked)
            for (const QString& candidate : {name, last})
                if (isFolder(folder + '/' + candidate)) return QFileInfo(folder + '/' + candidate).canonicalFilePath();
        return {};
    };

    QStringList names;        // every folder name the router could match, in order of first appearance
    QSet<QString> seen;
    QSet<QString> noWildcard; // last labels that a folder name this map cannot hold also ends in
    for (const QString& folder : parked) {
        for (const QString& name : entryNames(folder)) {
            if (seen.contains(name) || !isFolder(folder + '/' + name)) continue;
            seen.insert(name);
            if (isPlainName(name)) {
                names << name;
            } else if (name.contains('.')) {
                // "x~.blog" would be the router's answer for x~.blog.test, which "*.blog.test" must not take.
                noWildcard.insert(name.section('.', -1).toLower());
            }
        }
    }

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

    QByteArray text("# Written by Plix from the site tool's parked folders; changes are overwritten.\n");
    for (const QString& name : names) {
        const QString root = documentRoot(routerFolder(name));
        if (!isWritablePath(root)) continue;
        const QByteArray value = " \"" + QFile::encodeName(root) + "\";\n";
        const QByteArray host = (name + '.' + config.tld).toUtf8();
        text += host + value;
        // Any other host ending in .<name>.<tld> that names no folder of its own: the router falls back to the
        // last label, which is <name> itself.
        if (!name.contains('.') && !noWildcard.contains(name)) text += "*." + host + value;
    }
    return text;
}

QString siteRootMapPath() {
    const QString nginx = Paths::ensuredFolder(QStringLiteral("nginx"), Paths::ensuredFolder(QStringLiteral("config"), Paths::shared().baseDir));
    return Paths::ensuredFolder(QStringLiteral("site-roots"), nginx) + QStringLiteral("sites.map");
}

bool writeSiteRootMap() {
    const QByteArray text = siteRootMapText(TessikConfig::load());
    const QString path = siteRootMapPath();
    QFile current(path);
    if (current.open(QIODevice::ReadOnly) && current.readAll() == text) return false;
    QString error;
    if (!replaceFile(path, text, &error)) {
        printLine("Failed to write the site map " + path + ": " + error);
        return false;
    }
    return true;
}

void updateSiteRootMap() {
    // An nginx that is not running reads the map when it starts.
    const QString pidFile = Paths::shared().baseDir + QStringLiteral("/.pid/nginx.pid");
    if (writeSiteRootMap() && QFileInfo::exists(pidFile)) reloadNginx();
}

}  // namespace plix
