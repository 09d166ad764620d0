/*
 * Builds the list of sites from the parked folders and answers lookups on it. allSites reads the
 * configuration, the secured names and the saved settings once, scans each parked folder with
 * them, joins links to the sites they point at, groups links that share a destination, marks sites
 * whose host another folder serves, and sorts last. The joining steps must precede the marking,
 * which looks only at sites still listed. The lookups by version, path and name each run a whole
 * new listing, so they cost a full scan and return new objects.
 */
#include "app/sites/TessikSiteLoader.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QStringBuilder>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>
#include <cerrno>
#include <cstring>

#include "app/base/Paths.h"
#include "app/base/SiteFolders.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "platform/defaults/UserDefaults.h"
#include "app/sites/Logging.h"

namespace plix {
namespace {

// The names in the per-site web-server folder: one folder read instead of a failed open for every site that has
// no file of its own.
QSet<QString> entryNames(const QString& folder) {
    // A folder that cannot be opened gives an empty set, and the scan then treats its sites as
    // having no file of their own. The "." and ".." entries stay in; they match no host.
    QSet<QString> names;
    if (DIR* dir = ::opendir(QFile::encodeName(folder).constData())) {
        while (const dirent* entry = ::readdir(dir)) names.insert(QFile::decodeName(entry->d_name));
        ::closedir(dir);
    }
    return names;
}

// Case is ignored and digits compare as characters, so "site10" comes before "site2".
QCollator siteNameCollator() {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(false);
    return collator;
}

// Makes names comparable despite case and punctuation: "My.App  2_" becomes "my-app--2_", then
// "my-app-2_" once repeated hyphens collapse, then "my-app-2" once the edges are trimmed.
QString normalisedName(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text.toLower()) out += (c.isLetterOrNumber() || c == '-' || c == '_') ? c : QChar('-');
    while (out.contains(QLatin1String("--"))) out.replace(QLatin1String("--"), QLatin1String("-"));
    qsizetype start = 0, end = out.size();
    auto edge = [](QChar c) { return c == '-' || c == '_'; };
    while (start < end && edge(out[start])) ++start;
    while (end > start && edge(out[end - 1])) --end;
    return out.mid(start, end - start);
}

// The sort asks for many comparisons of each name, so each name is prepared once. A locale's sort keys compare
// as its collator does; the C locale's collator compares case-insensitively code unit by code unit, which for
// ASCII names is the plain comparison of their lower-cased forms (other names go to the collator itself).
void sortByName(QList<std::shared_ptr<TessikSite>>& sites) {
    const QCollator collator = siteNameCollator();
    const bool cLocale = collator.locale().language() == QLocale::C;
    struct Keyed {
        std::shared_ptr<TessikSite> site;
        std::optional<QCollatorSortKey> key;  // other locales
        QString lowered;  // the C locale, ASCII names only
        bool ascii = false;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(sites.size()));
    for (auto& site : sites) {
        // The pointer moves out of the list, which holds null pointers until the last loop puts
        // the sites back in sorted order.
        Keyed k{std::move(site), std::nullopt, {}, false};
        const QString& name = k.site->site();
        if (!cLocale) {
            k.key = collator.sortKey(name);
        } else {
            k.ascii = std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x80; });
            if (k.ascii) k.lowered = name.toLower();
        }
        keyed.push_back(std::move(k));
    }
    // The sort is stable, so sites with equal names keep the order in which they were scanned.
    std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        if (!cLocale) return a.key->compare(*b.key) < 0;
        if (a.ascii && b.ascii) return a.lowered < b.lowered;
        return collator.compare(a.site->site(), b.site->site()) < 0;
    });
    for (qsizetype i = 0; i < sites.size(); ++i) sites[i] = std::move(keyed[size_t(i)].site);
}

// Folders whose names differ only by case share one host name, which one of them serves (servingSiteFolder's
// choice: the first parked folder holding any, there the lower-case name, else the first in byte order); the
// others are told which.
void markShadowedSites(const QList<std::shared_ptr<TessikSite>>& sites, const QStringList& parkedFolders) {
    QHash<QString, QList<std::shared_ptr<TessikSite>>> byLabel;
    for (const auto& site : sites) byLabel[asciiLower(site->site())] << site;
    for (const auto& group : std::as_const(byLabel)) {
        if (group.size() < 2) continue;
        // The place of the site's parent among the parked folders. A parent that is not listed
        // gets the list's size, one past the last index, and so loses to every parked one.
        auto parkedIndex = [&](const TessikSite& site) {
            const QString parent = withoutTrailingSlash(QFileInfo(withoutTrailingSlash(site.path())).path());
            for (qsizetype i = 0; i < parkedFolders.size(); ++i)
                if (withoutTrailingSlash(parkedFolders[i]) == parent) return i;
            return parkedFolders.size();
        };
        std::shared_ptr<TessikSite> server;
        for (const auto& site : group) {
            // With /a parked before /b, /a/Blog serves "blog" even though /b/blog has the
            // lower-case name; servesBefore decides only between sites in the same parked folder.
            if (!server || parkedIndex(*site) < parkedIndex(*server) ||
                (parkedIndex(*site) == parkedIndex(*server) && servesBefore(site->site(), server->site())))
                server = site;
        }
        for (const auto& site : group)
            if (site != server) site->setServedBy(withoutTrailingSlash(server->path()));
    }
}

}  // namespace

// The answer stays in defaultPhpVersion, so while it is held this loader does not notice a changed
// setting. A stored value that is not text counts as missing.
QString TessikSiteLoader::activePhpVersion() {
    if (defaultPhpVersion) return *defaultPhpVersion;
    const QVariant stored = platform::UserDefaults::standard().object(QStringLiteral("activeVersion"));
    defaultPhpVersion =
        stored.typeId() == QMetaType::QString ? stored.toString() : RuntimeCatalogue::preferredPhpVersion();
    return *defaultPhpVersion;
}

QString TessikSiteLoader::phpVersionForHost(const QString& host) {
    return phpVersionForHost(host, Paths::ensuredFolder(QStringLiteral("Nginx"), TessikConfig::folder()));
}

QString TessikSiteLoader::phpVersionForHost(const QString& host, const QString& nginxFolder) {
    // A version of the host's own wins over the active one, and both pass through the same
    // normalising, so results can be compared as text.
    return normalisedPhpVersion(isolatedPhpVersion(host, nginxFolder).value_or(activePhpVersion()));
}

QString TessikSiteLoader::normalisedPhpVersion(QString text) {
    // An optional "php" or "php@", a digit, any one character, a digit: "84", "php81" and "php@8.1" alike.
    static const QRegularExpression version(QStringLiteral("(?:php@?)?([0-9+])(?:.)?([0-9+])"));
    return text.replace(version, QStringLiteral("\\1.\\2"));
}

TessikSiteLoader::Sites TessikSiteLoader::scanParkedFolder(const TessikConfig& config, const QString& folder,
                                                           const QStringList& securedNames,
                                                           const SiteConfigurations& settings) {
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) {
        qCInfo(lcSites).noquote() << QStringLiteral("The folder %1 could not be opened: %2")
                                         .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }
    // Everything the sites share is gathered before the loop, so most entries need no file access
    // of their own.
    const QSet<QString> secured(securedNames.begin(), securedNames.end());
    QHash<QString, std::shared_ptr<SiteConfiguration>> records;
    for (const auto& record : settings)
        if (!records.contains(record->id())) records.insert(record->id(), record);
    const QString nginxFolder = Paths::ensuredFolder(QStringLiteral("Nginx"), TessikConfig::folder());
    const QSet<QString> siteFiles = entryNames(nginxFolder);
    const QString active = normalisedPhpVersion(activePhpVersion());
    const QString parent = folder.endsWith('/') ? folder : folder + '/';

    Sites sites;
    // The descriptor belongs to dir and ends with closedir, so it must not be closed separately.
    const int fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        // Skips hidden entries and, with them, "." and "..".
        if (entry->d_name[0] == '.') continue;
        bool isFolder = entry->d_type == DT_DIR;
        // Whether the entry is a link is known from the folder read on most file systems.
        std::optional<bool> isLink;
        // When the file system does not report a type, this stays unset and isLinked() asks lstat
        // later.
        if (entry->d_type != DT_UNKNOWN) isLink = entry->d_type == DT_LNK;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            // Linked sites: a link counts when its destination is a folder.
            struct stat st {};
            // The flag 0 makes the call follow links, so a link to a folder passes, while a link
            // to a file or to a missing destination is dropped.
            isFolder = ::fstatat(fd, entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        if (!isFolder) continue;
        // File names are UTF-8 to Qt on this system (what decodeName does), without its detour per name.
        const QString name = QString::fromUtf8(entry->d_name, qsizetype(std::strlen(entry->d_name)));
        // The closing "/" matters: this path is the key for the saved record and part of the
        // site's id.
        const QString path = parent % name % u'/';
        // A folder with capitals is served at its lower-case name, its address everywhere.
        const QString label = asciiLower(name);
        const bool isSecured = secured.contains(label);
        const QString host = label % u'.' % config.tld;
        const QString url = (isSecured ? QStringLiteral("https://") : QStringLiteral("http://")) % host;
        auto record = records.value(path);
        // A site with nothing saved still gets a record of its own, made for its path.
        if (!record) record = std::make_shared<SiteConfiguration>(path);
        // Only a host with an entry in the Nginx folder is looked up there; the others take the
        // version worked out above.
        const QString php = siteFiles.contains(host) ? phpVersionForHost(host, nginxFolder) : active;
        auto site = std::make_shared<TessikSite>(std::move(record), name, isSecured ? QStringLiteral("X") : QString(),
                                                 url, path, php);
        if (isLink) site->setKnownLinked(*isLink);
        sites << std::move(site);
    }
    ::closedir(dir);
    return sites;
}

TessikSiteLoader::Sites TessikSiteLoader::allSites() {
    const TessikConfig config = TessikConfig::load();
    const QStringList securedNames = securedSiteNames(config.tld);
    const SiteConfigurations settings = loadSiteConfigurations();

    Sites sites;
    QSet<QString> ids;
    // Runs from the last parked folder to the first. This order carries through to the grouping of
    // links, where the first match is chosen, and to equal names in the sort.
    for (auto folder = config.paths.crbegin(); folder != config.paths.crend(); ++folder) {
        for (auto& site : scanParkedFolder(config, *folder, securedNames, settings)) {
            // The id is path plus name, so a folder parked twice lists its sites once, while equal
            // names in different folders both stay.
            if (ids.contains(site->id())) continue;
            ids.insert(site->id());
            sites << std::move(site);
        }
    }

    // Links whose destination is written exactly as a listed site's folder join that site.
    QHash<QString, Sites> linksByTarget;
    for (const auto& site : sites)
        if (site->isLinked())
            if (auto target = site->linkedPath()) linksByTarget[*target] << site;
    QSet<const TessikSite*> attached;
    for (const auto& site : sites) {
        if (site->isLinked()) continue;
        // The comparison is on plain text: a link stored as "/code/blog" joins the site at
        // /code/blog/, but one stored as "../blog" does not and goes on to the grouping of links
        // below.
        auto it = linksByTarget.constFind(withoutTrailingSlash(site->path()));
        if (it == linksByTarget.constEnd()) continue;
        site->setLinks(*it);
        for (const auto& link : *it) attached.insert(link.get());
    }
    // Removal waits until the loop is over, as the loop still walks the list. The raw pointers
    // stay valid because linksByTarget shares ownership of the links.
    sites.removeIf([&](const std::shared_ptr<TessikSite>& site) { return attached.contains(site.get()); });

    sites = resolveLinkedSites(sites);
    markShadowedSites(sites, config.paths);

    sortByName(sites);
    return sites;
}

// Groups links that lead to the same folder and lists one of them, the primary, with the others as
// its links. Real folders, and sites that already have links, pass through untouched.
TessikSiteLoader::Sites TessikSiteLoader::resolveLinkedSites(const Sites& sites) {
    static const QString unresolved = QStringLiteral("__unresolved__");
    // Keeps the destinations in the order first seen, since a QHash gives no dependable order.
    QList<QString> keys;
    QHash<QString, Sites> groups;
    for (const auto& site : sites) {
        if (!site->isLinked() || !site->links().isEmpty()) continue;
        QString key;
        if (auto target = site->linkedPath(); target && !target->isEmpty()) {
            const QString linkFolder = QFileInfo(withoutTrailingSlash(site->path())).path();
            // A relative target counts from the folder holding the link: /sites/shop/ with the
            // target "../code/shop" gives /code/shop. cleanPath works on the text alone, so
            // further links inside the path are not resolved.
            key = QDir::cleanPath(QDir::isAbsolutePath(*target) ? *target : linkFolder + '/' + *target);
        } else {
            // The id makes this key unique, so links without a readable target are never grouped
            // with one another.
            key = unresolved + site->id();
        }
        if (!groups.contains(key)) keys << key;
        groups[key] << site;
    }

    const QCollator collator = siteNameCollator();
    QSet<QString> removed;
    for (const auto& key : keys) {
        const Sites& group = groups[key];
        if (group.size() < 2 || key.startsWith(unresolved)) continue;
        // The link named like its destination becomes the primary: for a folder "My Shop" the link
        // "my-shop" is chosen over "store".
        const QString folderName = normalisedName(key.section('/', -1));
        std::shared_ptr<TessikSite> primary;
        for (const auto& member : group)
            if (normalisedName(member->site()) == folderName) {
                primary = member;
                break;
            }
        if (!primary) {
            // Without such a link, the first name in the collator's order is taken; names that
            // compare equal leave the earlier one in place.
            primary = group.first();
            for (const auto& member : group)
                if (collator.compare(member->site(), primary->site()) < 0) primary = member;
        }
        Sites others;
        for (const auto& member : group)
            if (member->id() != primary->id()) {
                others << member;
                removed.insert(member->id());
            }
        primary->setLinks(others);
    }
    Sites kept;
    for (const auto& site : sites)
        if (!removed.contains(site->id())) kept << site;
    return kept;
}

// Compares the exact text, so the argument must have the normalised form, such as "8.3". Links
// attached to another site are not in the listing and are not counted here.
TessikSiteLoader::Sites TessikSiteLoader::sitesUsingPhpVersion(const QString& phpVersion) {
    Sites using_;
    for (const auto& site : allSites())
        if (site->phpVersion() == phpVersion) using_ << site;
    return using_;
}

std::shared_ptr<TessikSite> TessikSiteLoader::findSiteAtPath(const QString& path) {
    for (const auto& site : allSites())
        if (site->path() == path || site->path() == path + '/') return site;
    return nullptr;
}

std::shared_ptr<TessikSite> TessikSiteLoader::findSiteNamed(const QString& name) {
    for (const auto& site : allSites())
        if (site->site() == name) return site;
    return nullptr;
}

bool siteFolderExists(const QString& name) {
    if (name.isEmpty()) return false;
    QStringList folders{TessikConfig::folder() + "Sites"};
    folders << TessikConfig::load().paths;
    for (const auto& folder : folders) {
        struct stat st {};
        // stat follows links, so a link without a destination does not count here, whereas an
        // entry of any kind does, a plain file included.
        if (::stat(QFile::encodeName(withoutTrailingSlash(folder) + '/' + name).constData(), &st) == 0) return true;
    }
    // A host name whose folder has capitals (MyApp for myapp), linked or parked.
    return servingSiteFolder(name, folders).has_value();
}

// Differs from the loader's activePhpVersion in two ways: a missing setting gives "none" instead
// of the preferred version, and the setting is read anew on each call.
QString storedActivePhpVersion() {
    const QVariant stored = platform::UserDefaults::standard().object(QStringLiteral("activeVersion"));
    return stored.typeId() == QMetaType::QString ? stored.toString() : QStringLiteral("none");
}

}  // namespace plix
