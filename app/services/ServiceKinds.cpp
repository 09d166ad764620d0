/*
 * Holds one constant table of service kinds and answers questions about a service type from it.
 * The lookups walk the rows from the top, so row order decides both the order of the returned
 * lists and which row wins when several match. Kinds are handed out as pointers into the table,
 * which stay valid while the program runs and must not be deleted. Text is compared exactly, case
 * included; where nothing matches, the answer is a null pointer, an empty list, false or, for
 * listening, both loopback addresses. Creating a service from a record goes through the same rows.
 */
#include "app/services/ServiceKinds.h"

#include <algorithm>

#include "app/services/CatalogueServices.h"
#include "app/services/DatabaseServices.h"
#include "app/services/ObjectStoreServices.h"
#include "app/services/StoredService.h"

namespace plix {

namespace {

// Each instantiation has the same signature whatever class it builds, because the result is
// converted to a pointer to the base. That is what lets a row keep it as a plain function pointer
// in its make field.
template <typename Kind>
std::unique_ptr<ExtraService> make(const StoredService& record) {
    return std::make_unique<Kind>(record);
}

// Every kind, one row each, in the order the services are sorted in: data at namespace scope, so that a row more
// grows no function. Nothing reads it before main (a namespace-scope value made from it in another file would find
// it unmade).
const struct {
    using L = ServiceEnvLines;
    using B = platform::net::LoopbackBind;
    // Designated initializers must follow the order in which ServiceKind declares its fields. A
    // field left out takes its default: MongoDB's row names no frameworkDatabase, so that text is
    // empty and the lookups below pass over the row. envLines has no default of its own and would
    // silently become mysqlDatabase, the first enumerator, so each row names it.
    const QList<ServiceKind> rows = {
        {.type = "mysql",
         .displayName = "MySQL",
         .category = "Database",
         .searchWords = QStringList{"mysql"},
         .logoAsset = "MySQLLogo",
         .envLines = L::mysqlDatabase,
         .listens = B::bothAddresses,
         .frameworkDatabase = "mysql",
         .envConnection = "mysql",
         .databaseURLSchemes = QStringList{"mysql"},
         .rustFeature = "database-mysql",
         .goDriver = "mysql",
         .urlScheme = "mysql://",
         .urlUser = "root",
         .clonedConfig = "my.cnf",
         .clonedStale = "auto.cnf",
         .make = &make<MySQL>},
        {.type = "mariadb",
         .displayName = "MariaDB",
         .category = "Database",
         .searchWords = QStringList{"mariadb"},
         .logoAsset = "MariaDBLogo",
         .envLines = L::mysqlDatabase,
         .listens = B::bothAddresses,
         .frameworkDatabase = "mariadb",
         .envConnection = "mysql",
         .databaseURLSchemes = QStringList{"mariadb", "mysql"},
         .rustFeature = "database-mysql",
         .goDriver = "mysql",
         .urlScheme = "mariadb://",
         .urlUser = "root",
         .clonedConfig = "my.cnf",
         .clonedStale = "auto.cnf",
         .make = &make<Mariadb>},
        {.type = "postgresql",
         .displayName = "PostgreSQL",
         .category = "Database",
         .searchWords = QStringList{"postgresql", "postgres"},
         .logoAsset = "PostgreSQLLogo",
         .envLines = L::postgresDatabase,
         .listens = B::bothAddresses,
         .frameworkDatabase = "pgsql",
         .envConnection = "pgsql",
         .databaseURLSchemes = QStringList{"postgres", "postgresql"},
         .rustFeature = "database-postgres",
         .goDriver = "postgres",
         .urlScheme = "postgresql://",
         .urlUser = "postgres",
         .clonedConfig = "postmaster.opts",
         .clonedStale = "postmaster.pid",
         .make = &make<PostgreSQL>},
        {.type = "mongodb",
         .displayName = "MongoDB",
         .category = "Database",
         .logoAsset = "MongoDBLogo",
         .envLines = L::documentDatabase,
         .listens = B::bothAddresses,
         .urlScheme = "mongodb://",
         .clonedConfig = "mongod.conf",
         .clonedStale = "mongod.lock",
         .make = &make<MongoDB>},
        {.type = "redis",
         .displayName = "Redis",
         .category = "Cache & Queue",
         .searchWords = QStringList{"redis"},
         .logoAsset = "RedisLogo",
         .envLines = L::keyValue,
         .listens = B::bothAddresses,
         .phpEnvKeys = "REDIS_HOST and REDIS_PORT",
         .compiledEnvKeys = "REDIS_URL",
         .rustFeature = "redis",
         .urlScheme = "redis://",
         .clonedConfig = "redis.conf",
         .make = &make<Redis>},
        {.type = "valkey",
         .displayName = "Valkey",
         .category = "Cache & Queue",
         .searchWords = QStringList{"valkey"},
         .logoAsset = "ValkeyLogo",
         .envLines = L::keyValue,
         .listens = B::bothAddresses,
         .phpEnvKeys = "REDIS_HOST and REDIS_PORT",
         .compiledEnvKeys = "REDIS_URL",
         .rustFeature = "redis",
         .urlScheme = "redis://",
         .clonedConfig = "valkey.conf",
         .make = &make<Valkey>},
        {.type = "sorvan",
         .displayName = "Sorvan",
         .category = "Broadcasting",
         .searchWords = QStringList{"sorvan"},
         .logoAsset = "SorvanLogo",
         .logoScale = 0.8,
         .envLines = L::broadcasting,
         .listens = B::ipv4Only,
         .phpEnvKeys = "the SORVAN_ keys",
         .compiledEnvKeys = "the SORVAN_ keys",
         .offersHttps = true,
         .make = &make<Sorvan>},
        {.type = "meilisearch",
         .displayName = "Meilisearch",
         .category = "Search",
         .searchWords = QStringList{"meilisearch"},
         .logoAsset = "MeilisearchLogo",
         .envLines = L::meilisearch,
         .listens = B::ipv4Only,
         .phpEnvKeys = "KELVO_DRIVER and MEILISEARCH_HOST",
         .compiledEnvKeys = "SEARCH_ENGINE and MEILISEARCH_HOST",
         .rustFeature = "search",
         .make = &make<Meilisearch>},
        {.type = "typesense",
         .displayName = "Typesense",
         .category = "Search",
         .searchWords = QStringList{"typesense"},
         .logoAsset = "TypesenseLogo",
         .envLines = L::typesense,
         .listens = B::ipv4Only,
         .phpEnvKeys = "KELVO_DRIVER and TYPESENSE_HOST",
         .compiledEnvKeys = "SEARCH_ENGINE and TYPESENSE_HOST",
         .rustFeature = "search",
         .peering = true,
         .make = &make<Typesense>},
        {.type = "minio",
         .displayName = "MinIO",
         .category = "Storage",
         .searchWords = QStringList{"minio"},
         .logoAsset = "MinIOLogo",
         .envLines = L::objectStore,
         .listens = B::ipv4Only,
         .phpEnvKeys = "the AWS_ keys",
         .compiledEnvKeys = "the AWS_ keys",
         .rustFeature = "s3",
         .offersHttps = true,
         .make = &make<MinIO>},
        {.type = "rustfs",
         .displayName = "RustFS",
         .category = "Storage",
         .logoAsset = "RustFSLogo",
         .logoScale = 0.85,
         .envLines = L::objectStore,
         .listens = B::ipv4Only,
         .phpEnvKeys = "the AWS_ keys",
         .compiledEnvKeys = "the AWS_ keys",
         .rustFeature = "s3",
         .offersHttps = true,
         .make = &make<RustFS>},
    };
} kinds;

}  // namespace

const QList<ServiceKind>& serviceKinds() { return kinds.rows; }

// The loop binds to the rows by reference, so the address returned is that of the table's own row
// and not of a copy that ends with the loop.
const ServiceKind* serviceKind(const QString& type) {
    for (const ServiceKind& kind : serviceKinds())
        if (kind.type == type) return &kind;
    return nullptr;
}

const QStringList& serviceKindTypes() {
    // Built once, on the first call, and then shared by reference; this is sound because the table
    // is constant.
    static const QStringList types = [] {
        QStringList list;
        for (const ServiceKind& kind : serviceKinds()) list.append(kind.type);
        return list;
    }();
    return types;
}

// The outer loop runs over the table and not over the argument, so the order of the argument has
// no effect and a value given twice adds no type twice. {keyValue} gives "redis", "valkey"; an
// empty list gives no types.
QStringList serviceKindTypes(std::initializer_list<ServiceEnvLines> lines) {
    QStringList types;
    for (const ServiceKind& kind : serviceKinds())
        if (std::find(lines.begin(), lines.end(), kind.envLines) != lines.end()) types.append(kind.type);
    return types;
}

// Gives "mysql", "mariadb", "postgresql"; "mongodb" is in the Database category too but has no
// framework database kind, so the category can't be used in place of this test.
QStringList frameworkDatabaseServiceTypes() {
    QStringList types;
    for (const ServiceKind& kind : serviceKinds())
        if (!kind.frameworkDatabase.isEmpty()) types.append(kind.type);
    return types;
}

const ServiceKind* serviceKindForFrameworkDatabase(const QString& database) {
    // Rows without a framework database kind hold an empty text, so without this check an empty
    // argument would match the first of them, MongoDB.
    if (database.isEmpty()) return nullptr;
    for (const ServiceKind& kind : serviceKinds())
        if (kind.frameworkDatabase == database) return &kind;
    return nullptr;
}

// Looks at all the schemes of a row, not just the first, so one scheme can give several types
// while "mariadb" gives MariaDB alone. An empty scheme is in no row's list and gives no types.
QStringList serviceKindTypesForDatabaseURLScheme(const QString& scheme) {
    QStringList types;
    for (const ServiceKind& kind : serviceKinds())
        if (kind.databaseURLSchemes.contains(scheme)) types.append(kind.type);
    return types;
}

// An exact first scheme beats a mere mention, wherever the rows stand. "mariadb" is the first
// scheme of MariaDB's row and returns it; "mysql" returns MySQL, and would still do so if
// MariaDB's row, which lists it second, came earlier.
const ServiceKind* serviceKindForDatabaseURLScheme(const QString& scheme) {
    const ServiceKind* taking = nullptr;
    for (const ServiceKind& kind : serviceKinds()) {
        // value(0) gives an empty text for a row with no schemes, so the check on the scheme keeps
        // an empty one from matching such a row.
        if (kind.databaseURLSchemes.value(0) == scheme && !scheme.isEmpty()) return &kind;
        // Remembers the first row that merely lists the scheme and goes on, since a later row may
        // have it as its first. For "postgresql" none does, so the remembered PostgreSQL row is
        // returned after the loop.
        if (!taking && kind.databaseURLSchemes.contains(scheme)) taking = &kind;
    }
    return taking;
}

// An unknown type counts as having no peering port.
bool hasPeeringPort(const QString& type) {
    const ServiceKind* kind = serviceKind(type);
    return kind && kind->peering;
}

// The fallback for an unknown type is the same as the default of the listens field.
platform::net::LoopbackListen serviceListen(const QString& type) {
    const ServiceKind* kind = serviceKind(type);
    return platform::net::LoopbackListen::forBind(kind ? kind->listens : platform::net::LoopbackBind::bothAddresses);
}

// Keeps the order in which the listen value gives its addresses, and only converts each to a
// QString.
QStringList addressList(const platform::net::LoopbackListen& listen) {
    QStringList addresses;
    for (const std::string& address : listen.addresses()) addresses << QString::fromStdString(address);
    return addresses;
}

// The caller owns the new service, and must expect null for a type without a row. The row's make
// is called without a check of its own, so a new row has to set it: the field defaults to null.
std::unique_ptr<ExtraService> StoredService::makeService() const {
    const ServiceKind* kind = serviceKind(type.rawValue);
    return kind ? kind->make(*this) : nullptr;
}

}  // namespace plix
