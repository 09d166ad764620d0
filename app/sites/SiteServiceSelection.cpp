// Choosing what serves a site's database, queue, cache and broadcasting: reading the choice back from its .env,
// the values a stored service writes, applying a choice, creating and then using a database, preparing SQLite.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <filesystem>

#include "app/services/AvailableService.h"
#include "app/services/ServiceConnection.h"
#include "app/services/ServiceKinds.h"
#include "app/services/StoredService.h"
#include "app/sites/RustDatabaseURL.h"
#include "app/sites/SiteDatabaseLogins.h"
#include "app/sites/SiteEnvFile.h"
#include "app/sites/Logging.h"

namespace plix {
namespace {

using Selection = SiteEnvFile::CurrentSelection;

// Cuts spaces and tabs only, so other white space stays. For " \tredis " the result is "redis";
// for a text of blanks alone begin reaches end, the second loop does not run and the result is
// empty.
QString trimmedBlanks(const QString& text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && (text[begin] == QLatin1Char(' ') || text[begin] == QLatin1Char('\t'))) ++begin;
    while (end > begin && (text[end - 1] == QLatin1Char(' ') || text[end - 1] == QLatin1Char('\t'))) --end;
    return text.mid(begin, end - begin);
}

// Framework values are only trimmed of blanks; compiled apps' values are cleaned of quotes and comments.
std::optional<QString> frameworkValue(const QString& key, const QString& text) {
    const auto raw = SiteEnvFile::rawValue(key, text);
    // No value stays distinct from an empty one: callers move on to an older key only when this
    // gives nullopt.
    if (!raw) return std::nullopt;
    return trimmedBlanks(*raw);
}

std::optional<QString> appValue(const QString& key, const QString& text) {
    const auto raw = SiteEnvFile::rawValue(key, text);
    if (!raw) return std::nullopt;
    return SiteEnvFile::cleanValue(*raw);
}

// The DB_CONNECTION a stored service's lines write, which a site's .env is matched against.
QString connectionWord(const QString& type) {
    // A type without a known kind, or whose kind sets no connection word, is matched under its own
    // type name.
    const ServiceKind* kind = serviceKind(type);
    return kind && !kind->envConnection.isEmpty() ? kind->envConnection : type;
}

bool isRedis(const StoredService& service) {
    return serviceKindTypes({ServiceEnvLines::keyValue}).contains(service.type.rawValue);
}

// The result points into the caller's list, so it is valid only while that list lives unchanged.
// With several services of the type, the earliest wins.
const StoredService* firstOfType(const QList<StoredService>& services, const QString& type) {
    for (const StoredService& service : services)
        if (service.type.rawValue == type) return &service;
    return nullptr;
}

// Passing null through as nullopt lets the lookups be nested without a check at each call.
std::optional<Selection> serviceSelection(const StoredService* service) {
    if (!service) return std::nullopt;
    return Selection::service(service->idText());
}

// The first candidate on the port, else (when allowed) the first candidate.
const StoredService* onPort(const QList<const StoredService*>& candidates, const std::optional<QString>& port,
                            bool firstWithoutMatch) {
    // With services on 3306 and 3307, port "3307" picks the second. Port "3310" picks the one on
    // 3306 if firstWithoutMatch is set and nothing otherwise. Ports are compared as text, so
    // "03306" does not match "3306".
    if (port) {
        for (const StoredService* candidate : candidates)
            if (candidate->port == *port) return candidate;
        if (!firstWithoutMatch) return nullptr;
    }
    // Reached without a port as well, and then the first candidate is taken whatever
    // firstWithoutMatch says.
    return candidates.isEmpty() ? nullptr : candidates.first();
}

// Collects pointers into the given list, in its order, so the list must outlive the result.
QList<const StoredService*> redisCandidates(const QList<StoredService>& services) {
    QList<const StoredService*> candidates;
    for (const StoredService& service : services)
        if (isRedis(service)) candidates << &service;
    return candidates;
}

// Reads the site's connection word first and only then looks for a stored service behind it. A
// nullopt means that no service was recognised, and currentSelection then tries the native
// options.
std::optional<Selection> frameworkService(SiteServiceCategory category, const QString& text,
                                          const QList<StoredService>& services) {
    // A REDIS_PORT that no stored service uses means the site talks to some other server, so no
    // service is claimed. Without the key, the first key-value service is assumed.
    const auto redisRule = [&]() -> std::optional<Selection> {
        const auto port = frameworkValue(QStringLiteral("REDIS_PORT"), text);
        return serviceSelection(onPort(redisCandidates(services), port, false));
    };
    switch (category) {
    case SiteServiceCategory::database: {
        const auto connection = frameworkValue(QStringLiteral("DB_CONNECTION"), text);
        // SQLite needs no service; frameworkNative recognises it from the same key.
        if (!connection || *connection == QLatin1String("sqlite")) return std::nullopt;
        QList<const StoredService*> candidates;
        for (const StoredService& service : services)
            if (connectionWord(service.type.rawValue) == *connection) candidates << &service;
        // Unlike the redis rule, an unknown DB_PORT still yields the first service with the right
        // connection word.
        return serviceSelection(onPort(candidates, frameworkValue(QStringLiteral("DB_PORT"), text), true));
    }
    case SiteServiceCategory::queue:
        // An absent key compares unequal to the word, so it leaves here too.
        if (frameworkValue(QStringLiteral("QUEUE_CONNECTION"), text) != QStringLiteral("redis")) return std::nullopt;
        return redisRule();
    case SiteServiceCategory::cache: {
        auto store = frameworkValue(QStringLiteral("CACHE_STORE"), text);
        // CACHE_DRIVER counts only when CACHE_STORE is absent. With CACHE_STORE=file and
        // CACHE_DRIVER=redis the category is not served by redis.
        if (!store) store = frameworkValue(QStringLiteral("CACHE_DRIVER"), text);
        if (store != QStringLiteral("redis")) return std::nullopt;
        return redisRule();
    }
    case SiteServiceCategory::broadcasting: {
        auto connection = frameworkValue(QStringLiteral("BROADCAST_CONNECTION"), text);
        if (!connection) connection = frameworkValue(QStringLiteral("BROADCAST_DRIVER"), text);
        if (connection != QStringLiteral("sorvan")) return std::nullopt;
        // No port is compared for broadcasting; the first stored service of the type stands for
        // the site's choice.
        return serviceSelection(firstOfType(services, QStringLiteral("sorvan")));
    }
    }
    return std::nullopt;
}

// Compares one key only, so other values of an option, such as a changed DB_DATABASE path, do not
// stop it from being recognised. CACHE_STORE=file in a framework site gives the "file" option.
std::optional<Selection> nativeMatching(SiteEnvDialect dialect, SiteServiceCategory category, const QString& key,
                                        const QString& value) {
    for (const NativeServiceOption& option : NativeServiceOption::options(dialect, category))
        if (option.envVars.value(key) == value) return Selection::native(option.id);
    return std::nullopt;
}

std::optional<Selection> frameworkNative(SiteServiceCategory category, const QString& text) {
    // The first key of the pair the site has is compared; a key an option lacks counts as empty.
    const auto byKeys = [&](const QString& first, const QString& second) -> std::optional<Selection> {
        for (const QString& key : {first, second}) {
            // An empty second name marks a category that is read from a single key.
            if (key.isEmpty()) continue;
            // The first key present decides even when no option matches it. With CACHE_STORE=redis
            // and CACHE_DRIVER=file the result is nullopt, not the "file" option.
            if (const auto value = frameworkValue(key, text))
                return nativeMatching(SiteEnvDialect::quandor, category, key, *value);
        }
        return std::nullopt;
    };
    switch (category) {
    case SiteServiceCategory::database: return byKeys(QStringLiteral("DB_CONNECTION"), {});
    case SiteServiceCategory::queue: return byKeys(QStringLiteral("QUEUE_CONNECTION"), {});
    case SiteServiceCategory::cache: return byKeys(QStringLiteral("CACHE_STORE"), QStringLiteral("CACHE_DRIVER"));
    case SiteServiceCategory::broadcasting:
        return byKeys(QStringLiteral("BROADCAST_CONNECTION"), QStringLiteral("BROADCAST_DRIVER"));
    }
    return std::nullopt;
}

// The counterpart of frameworkService and frameworkNative for Rust and Go sites, where connection
// details sit in URLs. It settles on one answer itself and reports anything it cannot place as
// unmanaged.
Selection appSelection(SiteEnvDialect dialect, SiteServiceCategory category, const QString& text,
                       const QList<StoredService>& services) {
    const auto orUnmanaged = [](std::optional<Selection> selection) {
        return selection.value_or(Selection::unmanaged());
    };
    const auto redisURLRule = [&] {
        QString port = QStringLiteral("6379");
        if (const auto url = appValue(QStringLiteral("REDIS_URL"), text)) {
            const QUrl parsed(*url, QUrl::StrictMode);
            // QUrl reports -1 for a URL without a port, which must not become the text "-1".
            if (parsed.isValid() && parsed.port() >= 0) port = QString::number(parsed.port());
        }
        return orUnmanaged(serviceSelection(onPort(redisCandidates(services), port, false)));
    };
    const auto nativeOr = [&](const QString& key) {
        const auto value = appValue(key, text);
        if (!value) return Selection::unmanaged();
        return orUnmanaged(nativeMatching(dialect, category, key, *value));
    };
    switch (category) {
    case SiteServiceCategory::database: {
        const auto raw = appValue(QStringLiteral("DATABASE_URL"), text);
        // A missing or unreadable DATABASE_URL ends as unmanaged, even if DB_CONNECTION names a
        // database.
        const auto url = raw ? RustDatabaseURL::parse(*raw) : std::nullopt;
        if (!url) return Selection::unmanaged();
        if (url->scheme == QLatin1String("sqlite")) return Selection::native(QStringLiteral("sqlite"));
        // One scheme can stand for several service types, so all of them become candidates and the
        // port picks among them.
        const QStringList types = serviceKindTypesForDatabaseURLScheme(url->scheme);
        QList<const StoredService*> candidates;
        for (const StoredService& service : services)
            if (types.contains(service.type.rawValue)) candidates << &service;
        // A URL without a port, or with one that no candidate uses, falls back to the first
        // candidate of a fitting type.
        return orUnmanaged(serviceSelection(onPort(candidates, url->port, true)));
    }
    case SiteServiceCategory::queue:
        // Once the word is redis the answer is a stored service or unmanaged; the native options
        // are not tried.
        if (appValue(QStringLiteral("QUEUE_CONNECTION"), text) == QStringLiteral("redis")) return redisURLRule();
        return nativeOr(QStringLiteral("QUEUE_CONNECTION"));
    case SiteServiceCategory::cache:
        if (appValue(QStringLiteral("CACHE_STORE"), text) == QStringLiteral("redis")) return redisURLRule();
        return nativeOr(QStringLiteral("CACHE_STORE"));
    case SiteServiceCategory::broadcasting:
        if (appValue(QStringLiteral("BROADCAST_CONNECTION"), text) == QStringLiteral("sorvan"))
            return orUnmanaged(serviceSelection(firstOfType(services, QStringLiteral("sorvan"))));
        return nativeOr(QStringLiteral("BROADCAST_CONNECTION"));
    }
    return Selection::unmanaged();
}

// Plain joining: Qt's own would take ":memory:…" for a resource path.
QString insideSite(const QString& path, const QString& siteFolder) {
    if (path.startsWith(QLatin1Char('/'))) return path;
    // Trailing slashes are cut so that the join has just one: "/srv/shop//" and
    // "database/database.sqlite" give "/srv/shop/database/database.sqlite". The size check keeps
    // the root folder "/" from becoming empty.
    QString folder = siteFolder;
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
    return folder + QLatin1Char('/') + path;
}

// Treats an empty name like none, so callers fall back to the site's default name and do not write
// an empty one.
std::optional<QString> named(const std::optional<QString>& database) {
    if (!database || database->isEmpty()) return std::nullopt;
    return database;
}

// The pairs of a stored service's snippet when every line of it is one of the category's keys, each on one line
// only: a stored field holding a line break (a port "3307\nAPP_KEY=x" in services.plist) would otherwise add lines
// of its own to the site's .env. Refused snippets are logged.
std::optional<QMap<QString, QString>> snippetValues(const StoredService& service, const QStringList& allowed) {
    const QString snippet = service.frameworkEnvSnippet();
    QStringList seen;
    for (QString line : snippet.split(QLatin1Char('\n'))) {
        // A line ending in CR LF keeps its CR after the split; it is dropped before the line is
        // checked.
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        if (line.trimmed().isEmpty() || line.trimmed().startsWith(QLatin1Char('#'))) continue;
        const QString key = line.section(QLatin1Char('='), 0, 0).trimmed();
        // The test for "=" is needed because section returns the whole line when there is none, so
        // a bare "DB_PORT" would pass as a key. A repeated key is refused because a second line
        // could override the first: port "3307\nDB_HOST=x" uses an allowed key, but adds a second
        // DB_HOST line.
        if (!line.contains(QLatin1Char('=')) || !allowed.contains(key) || seen.contains(key)) {
            // The log names the service but not the refused line, whose text may hold a password.
            qCInfo(lcSites).noquote() << QStringLiteral("[PlixAI] SiteEnvFile refused the values of the service ") +
                                             service.name +
                                             QStringLiteral(": a stored field would add lines to the .env");
            return std::nullopt;
        }
        seen << key;
    }
    // The parsing waits until each line has passed, so a refused snippet yields no partial values.
    return parseDotEnv(snippet);
}

// Gives a pointer into the list, or null when the service has been removed since it was chosen.
const StoredService* byId(const QList<StoredService>& services, const QString& id) {
    for (const StoredService& service : services)
        if (service.idText() == id) return &service;
    return nullptr;
}

}  // namespace

size_t qHash(const SiteEnvFile::CurrentSelection& selection, size_t seed) {
    // The kind is hashed into the seed for the id, so a service and a native option with the same
    // id text are told apart. The leading :: reaches Qt's own overloads, which this function's
    // name hides inside the namespace.
    return ::qHash(selection.id, ::qHash(int(selection.kind), seed));
}

SiteEnvFile::CurrentSelection SiteEnvFile::currentSelection(SiteServiceCategory category, const QString& siteFolder,
                                                            const QList<StoredService>& services) {
    const auto text = readEnv(siteFolder);
    // Without a readable .env there is nothing to compare, so each category counts as unmanaged.
    if (!text) return Selection::unmanaged();
    const SiteEnvDialect dialect = detectSiteEnvDialect(siteFolder);
    if (dialect != SiteEnvDialect::quandor) return appSelection(dialect, category, *text, services);
    // Services are tried first. A value such as QUEUE_CONNECTION=database gives none, and
    // frameworkNative then finds the "database" option; a value that neither knows ends as
    // unmanaged.
    if (auto service = frameworkService(category, *text, services)) return *service;
    return frameworkNative(category, *text).value_or(Selection::unmanaged());
}

std::optional<QString> SiteEnvFile::databaseURL(const StoredService& service, const QString& database) {
    // The namespace prefix is required: without it the name would resolve to this member and the
    // call would recurse without end.
    return plix::databaseURL(service, database);
}

// Works out what would be written to the .env without writing it. A nullopt means the service
// cannot serve this site, and applySelection stops on it before changing the file. Framework sites
// start from the service's snippet, while Rust and Go sites get URLs for all but broadcasting.
std::optional<QMap<QString, QString>> SiteEnvFile::serviceEnvValues(const StoredService& service,
                                                                    SiteServiceCategory category,
                                                                    const QString& siteFolder,
                                                                    const std::optional<QString>& database) {
    const SiteEnvDialect dialect = detectSiteEnvDialect(siteFolder);
    // Stops a service of the wrong type early; a document database, for example, is refused for a
    // Rust or Go site. The cases further down rely on this and do not check the type again.
    if (!serviceTypes(dialect, category).contains(service.type.rawValue)) return std::nullopt;
    // DB_DATABASE is no key of the category, but the snippet names the database a site uses by default.
    const QStringList allowed = managedKeys(dialect, category) << QStringLiteral("DB_DATABASE");
    if (dialect == SiteEnvDialect::quandor) {
        auto snippet = snippetValues(service, allowed);
        if (!snippet) return std::nullopt;
        QMap<QString, QString> values = *snippet;
        const QMap<QString, QString> extra = frameworkExtraValues(service.type.rawValue, category);
        // Inserting replaces, so these fixed values win over the same keys in the snippet.
        for (auto it = extra.begin(); it != extra.end(); ++it) values.insert(it.key(), it.value());
        if (category == SiteServiceCategory::database) {
            // The snippet's default database name is dropped, and the key comes back only for a
            // name given by the caller or for a site leaving SQLite. In other cases the result has
            // no DB_DATABASE at all.
            values.remove(QStringLiteral("DB_DATABASE"));
            if (const auto name = named(database))
                values.insert(QStringLiteral("DB_DATABASE"), *name);
            else if (isDatabaseServer(service) && namesSqliteFile(siteFolder))
                // A site coming from SQLite gets the server's database, not its file's path.
                values.insert(QStringLiteral("DB_DATABASE"), siteDatabaseName(siteFolder, std::nullopt));
            if (isDatabaseServer(service)) {
                // The site signs in with its database's own login.
                const SiteDatabaseLogin login =
                    siteDatabaseLogin(service, siteDatabaseName(siteFolder, named(database)));
                // An empty password means there is no usable login, so the whole selection is
                // refused and the server's own credentials from the snippet are not passed on.
                if (login.password.isEmpty()) return std::nullopt;
                // Replaces the user and password that the snippet brought for the service itself.
                values.insert(QStringLiteral("DB_USERNAME"), login.name);
                values.insert(QStringLiteral("DB_PASSWORD"), login.password);
            }
        }
        return values;
    }
    switch (category) {
    case SiteServiceCategory::database: {
        // The URL must contain a database name, so one is worked out even when the caller gives
        // none.
        const QString name = siteDatabaseName(siteFolder, named(database));
        const auto url = databaseURL(service, name);
        if (!url) return std::nullopt;
        return databaseURLValues(*url, dialect);
    }
    case SiteServiceCategory::queue:
        // The type check above leaves only key-value services here, so the word can be fixed.
        // Queue and cache write the same REDIS_URL key, which holds a single server for both.
        return QMap<QString, QString>{{"QUEUE_CONNECTION", "redis"}, {"REDIS_URL", redisURL(service)}};
    case SiteServiceCategory::cache:
        return QMap<QString, QString>{{"CACHE_STORE", "redis"}, {"REDIS_URL", redisURL(service)}};
    case SiteServiceCategory::broadcasting: {
        auto snippet = snippetValues(service, allowed);
        if (!snippet) return std::nullopt;
        QMap<QString, QString> values = *snippet;
        // frameworkExtraValues is not used for Rust and Go sites, so the connection word is set
        // here. BROADCAST_DRIVER is left out because it is no key of these dialects.
        values.insert(QStringLiteral("BROADCAST_CONNECTION"), QStringLiteral("sorvan"));
        return values;
    }
    }
    return std::nullopt;
}

// Carries out a choice in a fixed order: find the values, write the .env, then prepare the
// database. Returns false when the values cannot be had or the .env is not written; trouble in
// preparing the database afterwards does not change the result.
bool SiteEnvFile::applySelection(const CurrentSelection& selection, SiteServiceCategory category,
                                 const QString& siteFolder, const QList<StoredService>& services,
                                 const std::optional<QString>& database, QString* error) {
    // The error pointer may be null, for callers that need only the result.
    const auto refuse = [error](const QString& reason) {
        if (error) *error = reason;
        return false;
    };
    switch (selection.kind) {
    // Unmanaged is also a choice: it takes the category's settings back out through clear.
    case CurrentSelection::Kind::unmanaged: return clear(category, siteFolder, error);
    case CurrentSelection::Kind::service: {
        // The selection holds only an id, so the service is looked up again and may have been
        // deleted in the meantime.
        const StoredService* service = byId(services, selection.id);
        if (!service) return refuse(QStringLiteral("the service is gone"));
        const auto values = serviceEnvValues(*service, category, siteFolder, database);
        if (!values)
            return refuse(QStringLiteral("the service ") + service->name +
                          QStringLiteral(" gives no values for this site"));
        if (!apply(category, *values, siteFolder, error)) return false;
        // A server that is not running yet makes them when it next runs (SiteDatabaseLogins).
        if (category == SiteServiceCategory::database) {
            // This comes after the .env has been written, and a failure is only logged. A stopped
            // server therefore does not block the choice.
            if (auto made = ensureSiteDatabase(*service, siteFolder); !made)
                qCInfo(lcSites).noquote() << QStringLiteral("[PlixAI] The database of ") + siteFolder +
                                                 QStringLiteral(" is made when ") + service->name +
                                                 QStringLiteral(" runs: ") + made.error();
        }
        return true;
    }
    case CurrentSelection::Kind::native: {
        // The dialect decides which options exist. The id "file" is valid for the cache of a
        // framework site but ends in "no such option" for a Rust or Go site.
        const SiteEnvDialect dialect = detectSiteEnvDialect(siteFolder);
        for (const NativeServiceOption& option : NativeServiceOption::options(dialect, category)) {
            if (option.id != selection.id) continue;
            if (!apply(category, option.envVars, siteFolder, error)) return false;
            if (category == SiteServiceCategory::database && option.id == QLatin1String("sqlite")) {
                // Framework sites get an empty database file, whereas Rust and Go sites get only
                // the directory for it. The path comes from the option just applied, so it agrees
                // with the .env.
                if (dialect == SiteEnvDialect::quandor) {
                    SiteServiceMutation::ensureSqliteFile(option.envVars.value(QStringLiteral("DB_DATABASE")),
                                                          siteFolder);
                } else if (const auto url =
                               RustDatabaseURL::parse(option.envVars.value(QStringLiteral("DATABASE_URL")))) {
                    SiteServiceMutation::ensureSqliteDirectory(url->database, siteFolder);
                }
            }
            return true;
        }
        return refuse(QStringLiteral("no such option"));
    }
    }
    return false;
}

// Creates the database first and points the site at it second, so the .env never names a database
// whose creation failed.
SiteEnvFile::DatabaseResult SiteEnvFile::createAndUseDatabase(const StoredService& service, const QString& name,
                                                              const QString& siteFolder,
                                                              const QList<StoredService>& services) {
    // The creation error is handed on unchanged, and the .env has not been touched at this point.
    if (auto created = createDatabase(name, siteFolder, &service); !created) return created;
    // The values come from the list's entry with this id, not from the object passed in; a service
    // missing from the list ends in the error below.
    const StoredService* stored = byId(services, service.idText());
    const auto values =
        stored ? serviceEnvValues(*stored, SiteServiceCategory::database, siteFolder, name) : std::nullopt;
    // No error pointer is passed, so missing values and a failed write give the same message. The
    // database that was created stays.
    if (!values || !apply(SiteServiceCategory::database, *values, siteFolder))
        return std::unexpected(QStringLiteral("Failed to update .env"));
    return {};
}

// Returns copies in the order of the given list, so the result does not depend on how long that
// list lives.
QList<StoredService> storedCandidates(const QList<StoredService>& services, SiteEnvDialect dialect,
                                      SiteServiceCategory category) {
    const QStringList types = serviceTypes(dialect, category);
    QList<StoredService> candidates;
    for (const StoredService& service : services)
        if (types.contains(service.type.rawValue)) candidates << service;
    return candidates;
}

// Lists what could still be added for the category: catalogue entries of a fitting type that no
// stored service has yet. The returned pointers are the catalogue's own entries, not copies.
QList<AvailableService*> typeOptions(const QList<StoredService>& services, SiteEnvDialect dialect,
                                     SiteServiceCategory category, const QList<AvailableService*>& catalogue) {
    const QStringList types = serviceTypes(dialect, category);
    QStringList taken;
    // Starts with the types of all stored services, whatever their category, and then grows with
    // each entry chosen. If the catalogue holds two entries of one type, only the first is
    // offered.
    for (const StoredService& service : services) taken << service.type.rawValue;
    QList<AvailableService*> options;
    for (AvailableService* entry : catalogue) {
        if (!types.contains(entry->type) || taken.contains(entry->type)) continue;
        taken << entry->type;
        options << entry;
    }
    // Entries with equal labels keep their catalogue order. The comparison goes by character code,
    // so upper-case letters sort before lower-case ones.
    std::stable_sort(options.begin(), options.end(),
                     [](const AvailableService* a, const AvailableService* b) { return a->label < b->label; });
    return options;
}

void SiteServiceMutation::ensureSqliteDirectory(const QString& path, const QString& siteFolder) {
    // A prefix test, so an in-memory name with something after it, such as
    // ":memory:?cache=shared", creates no directory either.
    if (path.isEmpty() || path.startsWith(QStringLiteral(":memory:"))) return;
    // The path names the database file, and absolutePath drops that last part:
    // "storage/app/database.sqlite" in "/srv/shop" gives "/srv/shop/storage/app".
    const QString folder = QFileInfo(insideSite(path, siteFolder)).absolutePath();
    std::error_code error;
    // Makes missing parents too, and a directory that already exists is no error. With the error
    // code passed in, a file system failure is logged and not thrown.
    std::filesystem::create_directories(QFile::encodeName(folder).toStdString(), error);
    if (error)
        qCInfo(lcSites).noquote() << QStringLiteral("[PlixAI] SiteServiceMutation: couldn't create ") + folder +
                                         QStringLiteral(": ") + QString::fromStdString(error.message());
}

// Creates an empty file, which SQLite accepts as a new, empty database.
void SiteServiceMutation::ensureSqliteFile(const QString& path, const QString& siteFolder) {
    if (path.isEmpty() || path == QLatin1String(":memory:")) return;
    const QString file = insideSite(path, siteFolder);
    // An existing file is left alone, so choosing SQLite again keeps the site's data.
    if (QFileInfo::exists(file)) return;
    // Missing parent folders are not made here, unlike in ensureSqliteDirectory; the call then
    // ends without a log line.
    if (!QFileInfo(QFileInfo(file).absolutePath()).isDir()) return;
    QFile created(file);
    // NewOnly makes the open fail if the file has appeared since the check above, where a plain
    // WriteOnly would empty it. The QFile closes itself when it goes out of scope.
    if (!created.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        qCInfo(lcSites).noquote() << QStringLiteral("[PlixAI] SiteServiceMutation: couldn't create ") + file;
}

}  // namespace plix
