/*
 * Detects which kind of application a site folder holds and keeps the fixed tables that turn a
 * dialect and a service category into .env keys, service types and built-in options. Most tables
 * switch on the category first and let the dialect choose within a case. The key names and values
 * must agree between the tables: the code that reads a choice back from a .env compares the site's
 * text with the same option values that were written. The functions keep no state beyond two
 * constant lists built on first use.
 */
#include "app/sites/SiteServiceCategory.h"

#include <QDir>
#include <QProcessEnvironment>

#include "app/php/GoToolchain.h"
#include "app/php/RustToolchain.h"
#include "app/services/ServiceKinds.h"
#include "app/sites/drivers/AppServerSite.h"

namespace plix {

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference.
const QList<SiteEnvDialect>& allSiteEnvDialects() {
    static const QList<SiteEnvDialect> all{SiteEnvDialect::quandor, SiteEnvDialect::quandorRust,
                                           SiteEnvDialect::quandorGo};
    return all;
}

SiteEnvDialect detectSiteEnvDialect(const QString& siteFolder) {
    // The matched driver's concrete class decides the dialect. A null or other driver fails both
    // casts and falls through to the framework. The local variable keeps the driver alive while
    // its raw pointer is tested.
    const auto driver = AppServerSite::matchDriver(siteFolder, AppServerSite::defaultDrivers());
    if (dynamic_cast<const RustAppServerDriver*>(driver.get())) return SiteEnvDialect::quandorRust;
    if (dynamic_cast<const GoAppServerDriver*>(driver.get())) return SiteEnvDialect::quandorGo;
    return SiteEnvDialect::quandor;
}

QList<SiteEnvDialect> detectInstalledRuntimes() {
    // The framework is put in without a probe, so the result is never empty.
    QList<SiteEnvDialect> found{SiteEnvDialect::quandor};
    QMap<QString, QString> environment;
    const QProcessEnvironment process = QProcessEnvironment::systemEnvironment();
    for (const QString& key : process.keys()) environment.insert(key, process.value(key));
    const QStringList extra{QStringLiteral("/home/linuxbrew/.linuxbrew/opt/rustup/bin"),
                            QStringLiteral("/home/linuxbrew/.linuxbrew/bin"), QStringLiteral("/usr/local/bin"),
                            QStringLiteral("/usr/bin")};
    // Only whether a tool chain was found matters here; its location is dropped. Rust is tested
    // before Go to keep the order of allSiteEnvDialects.
    if (RustToolchain::find(QDir::homePath(), environment, extra)) found << SiteEnvDialect::quandorRust;
    if (GoToolchain::find(GoToolchain::searchDirectories())) found << SiteEnvDialect::quandorGo;
    return found;
}

// siteServiceCategoryFromRawValue searches this list, so a category left out of it could be
// written as text but not read back.
const QList<SiteServiceCategory>& allSiteServiceCategories() {
    static const QList<SiteServiceCategory> all{SiteServiceCategory::database, SiteServiceCategory::queue,
                                                SiteServiceCategory::cache, SiteServiceCategory::broadcasting};
    return all;
}

// The switches here have no default label, which lets the compiler warn when a new category lacks
// a case. The return after the switch serves only values outside the enum.
QString rawValue(SiteServiceCategory category) {
    switch (category) {
    case SiteServiceCategory::database: return QStringLiteral("database");
    case SiteServiceCategory::queue: return QStringLiteral("queue");
    case SiteServiceCategory::cache: return QStringLiteral("cache");
    case SiteServiceCategory::broadcasting: return QStringLiteral("broadcasting");
    }
    return {};
}

// Inverts rawValue by comparing each category's text, so the two cannot drift apart. The match is
// exact: "queue" gives the queue category, while "Queue" or an empty text gives nullopt.
std::optional<SiteServiceCategory> siteServiceCategoryFromRawValue(const QString& text) {
    for (SiteServiceCategory category : allSiteServiceCategories())
        if (rawValue(category) == text) return category;
    return std::nullopt;
}

QStringList serviceTypes(SiteEnvDialect dialect, SiteServiceCategory category) {
    using L = ServiceEnvLines;
    switch (category) {
    case SiteServiceCategory::database:
        // Only the framework on PHP has a driver for the document database.
        if (dialect == SiteEnvDialect::quandor)
            return serviceKindTypes({L::mysqlDatabase, L::postgresDatabase, L::documentDatabase});
        return serviceKindTypes({L::mysqlDatabase, L::postgresDatabase});
    // Queue and cache are served by the same key-value types, so one stored service can be chosen
    // for both.
    case SiteServiceCategory::queue:
    case SiteServiceCategory::cache: return serviceKindTypes({L::keyValue});
    case SiteServiceCategory::broadcasting: return serviceKindTypes({L::broadcasting});
    }
    return {};
}

// For the framework, DB_DATABASE is left out of the database keys on purpose of this table's use:
// serviceEnvValues adds it to its own allowed list.
QStringList managedKeys(SiteEnvDialect dialect, SiteServiceCategory category) {
    const bool framework = dialect == SiteEnvDialect::quandor;
    switch (category) {
    case SiteServiceCategory::database:
        if (framework) return {"DB_CONNECTION", "DB_HOST", "DB_PORT", "DB_USERNAME", "DB_PASSWORD", "DB_URI"};
        if (dialect == SiteEnvDialect::quandorRust) return {"DB_CONNECTION", "DATABASE_URL"};
        return {"DATABASE_URL"};
    case SiteServiceCategory::queue:
        // The REDIS_ keys also appear under cache, so the two categories share one set of
        // connection details in the .env.
        if (framework) return {"QUEUE_CONNECTION", "REDIS_HOST", "REDIS_PORT", "REDIS_PASSWORD"};
        return {"QUEUE_CONNECTION", "REDIS_URL"};
    case SiteServiceCategory::cache:
        // Both cache keys are listed because a site may have either one; reading a choice back
        // tries CACHE_STORE first and then CACHE_DRIVER.
        if (framework) return {"CACHE_DRIVER", "CACHE_STORE", "REDIS_HOST", "REDIS_PORT", "REDIS_PASSWORD"};
        return {"CACHE_STORE", "REDIS_URL"};
    case SiteServiceCategory::broadcasting: {
        QStringList keys{"BROADCAST_CONNECTION"};
        if (framework) keys << "BROADCAST_DRIVER";
        return keys << QStringList{"SORVAN_APP_ID", "SORVAN_APP_KEY", "SORVAN_APP_SECRET",
                                   "SORVAN_HOST",   "SORVAN_PORT",    "SORVAN_SCHEME"};
    }
    }
    return {};
}

// serviceEnvValues inserts these over the service's snippet, so on a shared key the value from
// here wins. An empty map means that the snippet is used as it stands.
QMap<QString, QString> frameworkExtraValues(const QString& serviceType, SiteServiceCategory category) {
    // The test is on the kind, not on one type name, so each key-value type writes the word
    // "redis".
    const bool redis = serviceKindTypes({ServiceEnvLines::keyValue}).contains(serviceType);
    switch (category) {
    case SiteServiceCategory::database: return {};
    case SiteServiceCategory::queue:
        if (redis) return {{"QUEUE_CONNECTION", "redis"}};
        return {};
    case SiteServiceCategory::cache:
        if (redis) return {{"CACHE_DRIVER", "redis"}, {"CACHE_STORE", "redis"}};
        return {};
    case SiteServiceCategory::broadcasting:
        if (serviceType == QLatin1String("sorvan"))
            return {{"BROADCAST_CONNECTION", "sorvan"}, {"BROADCAST_DRIVER", "sorvan"}};
        return {};
    }
    return {};
}

QList<NativeServiceOption> NativeServiceOption::options(SiteEnvDialect dialect, SiteServiceCategory category) {
    if (dialect != SiteEnvDialect::quandor) return appServerOptions(dialect, category);
    switch (category) {
    case SiteServiceCategory::database:
        // The path is relative to the site folder; ensureSqliteFile resolves it when the option is
        // applied.
        return {{"sqlite", "SQLite", {{"DB_CONNECTION", "sqlite"}, {"DB_DATABASE", "database/database.sqlite"}}}};
    case SiteServiceCategory::queue:
        return {{"sync", "Sync", {{"QUEUE_CONNECTION", "sync"}}},
                {"database", "Database", {{"QUEUE_CONNECTION", "database"}}}};
    case SiteServiceCategory::cache:
        // Both keys carry the same word, so a site that has only CACHE_DRIVER=file still matches
        // the "file" option.
        return {{"array", "Array", {{"CACHE_STORE", "array"}, {"CACHE_DRIVER", "array"}}},
                {"database", "Database", {{"CACHE_STORE", "database"}, {"CACHE_DRIVER", "database"}}},
                {"file", "File", {{"CACHE_STORE", "file"}, {"CACHE_DRIVER", "file"}}}};
    case SiteServiceCategory::broadcasting:
        // The id and the value are the four letters "null" as text, not a missing value.
        return {{"log", "Log", {{"BROADCAST_CONNECTION", "log"}, {"BROADCAST_DRIVER", "log"}}},
                {"null", "None", {{"BROADCAST_CONNECTION", "null"}, {"BROADCAST_DRIVER", "null"}}}};
    }
    return {};
}

QList<NativeServiceOption> NativeServiceOption::appServerOptions(SiteEnvDialect dialect, SiteServiceCategory category) {
    switch (category) {
    case SiteServiceCategory::database:
        // Go sites get the URL alone, while Rust sites also get DB_CONNECTION, in line with what
        // managedKeys lists for each of them.
        if (dialect == SiteEnvDialect::quandorGo)
            return {{"sqlite", "SQLite", {{"DATABASE_URL", "sqlite:storage/database.sqlite"}}}};
        return {{"sqlite",
                 "SQLite",
                 {{"DB_CONNECTION", "sqlite"}, {"DATABASE_URL", "sqlite://storage/app/database.sqlite?mode=rwc"}}}};
    case SiteServiceCategory::queue:
        return {{"sync", "Sync", {{"QUEUE_CONNECTION", "sync"}}},
                {"database", "Database", {{"QUEUE_CONNECTION", "database"}}}};
    case SiteServiceCategory::cache:
        // The id equals the value written, but the words differ from the framework's: "memory" and
        // "discard" here, "array" and "file" there. An id is therefore only meaningful together
        // with its dialect.
        return {{"memory", "Memory", {{"CACHE_STORE", "memory"}}},
                {"database", "Database", {{"CACHE_STORE", "database"}}},
                {"discard", "None", {{"CACHE_STORE", "discard"}}}};
    case SiteServiceCategory::broadcasting:
        return {{"log", "Log", {{"BROADCAST_CONNECTION", "log"}}},
                {"discard", "None", {{"BROADCAST_CONNECTION", "discard"}}}};
    }
    return {};
}

}  // namespace plix
