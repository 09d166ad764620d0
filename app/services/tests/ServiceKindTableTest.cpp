// The table of service kinds: every row is complete, and what each list that reads it gives per kind (the service
// class made, the Rust feature, the Go driver, the connection URL's prefix, the DATABASE_URL schemes, the
// DB_CONNECTION written, the cloned files, the peering port, the secure proxy, the settings search words) is what
// each kind had before the table.
#include <gtest/gtest.h>

#include <QSet>

#include <optional>
#include <typeindex>

#include "app/services/CatalogueServices.h"
#include "app/services/DatabaseServices.h"
#include "app/services/ObjectStoreServices.h"
#include "app/services/ServiceConnection.h"
#include "app/services/ServiceKinds.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/StoredService.h"

using namespace plix;

namespace {

StoredService record(const QString& type) {
    return StoredService{.id = QUuid::createUuid(),
                         .type = {type},
                         .name = "Main",
                         .port = "4000",
                         .version = "1.0",
                         .source = "catalogue"};
}

struct Expected {
    QString type;
    std::type_index made = typeid(void);
    QString displayName;
    QString category;
    QString logoAsset;
    double logoScale = 1.0;
    std::optional<QString> frameworkDatabase;
    std::optional<QString> rust;
    std::optional<QString> go;
    QString urlPrefix;  // the connection URL up to the password; empty for none
    QString envConnection;  // the DB_CONNECTION its framework lines write; empty for none
    QStringList databaseURLSchemes;  // the one its URLs are written with first
    const char* clonedConfig = nullptr;
    const char* clonedStale = nullptr;
    bool peering = false;
    bool https = false;
    QStringList searchWords;
};

// In the order the services are sorted in.
const std::vector<Expected>& expectedKinds() {
    static const std::vector<Expected> kinds = {
        {.type = "mysql",
         .made = typeid(MySQL),
         .displayName = "MySQL",
         .category = "Database",
         .logoAsset = "MySQLLogo",
         .frameworkDatabase = "mysql",
         .rust = "database-mysql",
         .go = "mysql",
         .urlPrefix = "mysql://root:",
         .envConnection = "mysql",
         .databaseURLSchemes = {"mysql"},
         .clonedConfig = "my.cnf",
         .clonedStale = "auto.cnf",
         .searchWords = {"mysql"}},
        {.type = "mariadb",
         .made = typeid(Mariadb),
         .displayName = "MariaDB",
         .category = "Database",
         .logoAsset = "MariaDBLogo",
         .frameworkDatabase = "mariadb",
         .rust = "database-mysql",
         .go = "mysql",
         .urlPrefix = "mariadb://root:",
         .envConnection = "mysql",
         .databaseURLSchemes = {"mariadb", "mysql"},
         .clonedConfig = "my.cnf",
         .clonedStale = "auto.cnf",
         .searchWords = {"mariadb"}},
        {.type = "postgresql",
         .made = typeid(PostgreSQL),
         .displayName = "PostgreSQL",
         .category = "Database",
         .logoAsset = "PostgreSQLLogo",
         .frameworkDatabase = "pgsql",
         .rust = "database-postgres",
         .go = "postgres",
         .urlPrefix = "postgresql://postgres:",
         .envConnection = "pgsql",
         .databaseURLSchemes = {"postgres", "postgresql"},
         .clonedConfig = "postmaster.opts",
         .clonedStale = "postmaster.pid",
         .searchWords = QStringList{"postgresql", "postgres"}},
        {.type = "mongodb",
         .made = typeid(MongoDB),
         .displayName = "MongoDB",
         .category = "Database",
         .logoAsset = "MongoDBLogo",
         .urlPrefix = "mongodb://127.0.0.1:4000?name=Main",
         .clonedConfig = "mongod.conf",
         .clonedStale = "mongod.lock"},
        {.type = "redis",
         .made = typeid(Redis),
         .displayName = "Redis",
         .category = "Cache & Queue",
         .logoAsset = "RedisLogo",
         .rust = "redis",
         .urlPrefix = "redis://:",
         .clonedConfig = "redis.conf",
         .searchWords = {"redis"}},
        {.type = "valkey",
         .made = typeid(Valkey),
         .displayName = "Valkey",
         .category = "Cache & Queue",
         .logoAsset = "ValkeyLogo",
         .rust = "redis",
         .urlPrefix = "redis://:",
         .clonedConfig = "valkey.conf",
         .searchWords = {"valkey"}},
        {.type = "sorvan",
         .made = typeid(Sorvan),
         .displayName = "Sorvan",
         .category = "Broadcasting",
         .logoAsset = "SorvanLogo",
         .logoScale = 0.8,
         .https = true,
         .searchWords = {"sorvan"}},
        {.type = "meilisearch",
         .made = typeid(Meilisearch),
         .displayName = "Meilisearch",
         .category = "Search",
         .logoAsset = "MeilisearchLogo",
         .rust = "search",
         .searchWords = {"meilisearch"}},
        {.type = "typesense",
         .made = typeid(Typesense),
         .displayName = "Typesense",
         .category = "Search",
         .logoAsset = "TypesenseLogo",
         .rust = "search",
         .peering = true,
         .searchWords = {"typesense"}},
        {.type = "minio",
         .made = typeid(MinIO),
         .displayName = "MinIO",
         .category = "Storage",
         .logoAsset = "MinIOLogo",
         .rust = "s3",
         .https = true,
         .searchWords = {"minio"}},
        {.type = "rustfs",
         .made = typeid(RustFS),
         .displayName = "RustFS",
         .category = "Storage",
         .logoAsset = "RustFSLogo",
         .logoScale = 0.85,
         .rust = "s3",
         .https = true},
    };
    return kinds;
}

QString text(const char* name) { return name ? QString::fromLatin1(name) : QString(); }

}  // namespace

TEST(ServiceKindTable, EveryRowIsCompleteAndItsTypeUnique) {
    QSet<QString> types;
    QSet<QString> assets;
    for (const ServiceKind& kind : serviceKinds()) {
        SCOPED_TRACE(kind.type.toStdString());
        EXPECT_FALSE(kind.type.isEmpty());
        EXPECT_EQ(kind.type, kind.type.toLower()) << "the type names the install folder as it is";
        EXPECT_FALSE(kind.displayName.isEmpty());
        EXPECT_FALSE(kind.category.isEmpty());
        EXPECT_FALSE(kind.logoAsset.isEmpty());
        EXPECT_GT(kind.logoScale, 0.0);
        EXPECT_LE(kind.logoScale, 1.0);
        ASSERT_NE(kind.make, nullptr);
        // A database's note names its connection keys; every other kind names the keys it sets, in both editions.
        const bool database = kind.category == "Database";
        EXPECT_EQ(kind.phpEnvKeys.isEmpty(), database);
        EXPECT_EQ(kind.compiledEnvKeys.isEmpty(), database);
        // A stale file is left out only of a kind whose configuration is rewritten in a clone.
        if (kind.clonedStale) {
            EXPECT_NE(kind.clonedConfig, nullptr);
        }
        EXPECT_TRUE(kind.urlUser.isEmpty() || !kind.urlScheme.isEmpty());
        EXPECT_FALSE(types.contains(kind.type));
        EXPECT_FALSE(assets.contains(kind.logoAsset));
        types.insert(kind.type);
        assets.insert(kind.logoAsset);
        EXPECT_EQ(serviceKind(kind.type), &kind);
    }
    EXPECT_EQ(types.size(), serviceKinds().size());
    EXPECT_EQ(serviceKind("MySQL"), nullptr) << "types compare exactly";
    EXPECT_EQ(serviceKind("couchdb"), nullptr);
    EXPECT_EQ(serviceKind(""), nullptr);
}

TEST(ServiceKindTable, EachListGivesEachKindWhatItHadBefore) {
    const std::vector<Expected>& expected = expectedKinds();
    ASSERT_EQ(serviceKinds().size(), qsizetype(expected.size()));
    QStringList order;
    for (const Expected& want : expected) order.append(want.type);
    EXPECT_EQ(serviceKindTypes(), order) << "the catalogue's types and their order in a tab";

    for (qsizetype i = 0; i < qsizetype(expected.size()); ++i) {
        const Expected& want = expected[size_t(i)];
        const ServiceKind& kind = serviceKinds()[i];
        SCOPED_TRACE(want.type.toStdString());
        ASSERT_EQ(kind.type, want.type);
        const StoredService service = record(want.type);

        const std::unique_ptr<ExtraService> made = service.makeService();
        ASSERT_TRUE(made);
        const ExtraService& madeService = *made;
        EXPECT_EQ(std::type_index(typeid(madeService)), want.made);

        EXPECT_EQ(kind.displayName, want.displayName);
        EXPECT_EQ(kind.category, want.category);
        EXPECT_EQ(kind.logoAsset, want.logoAsset);
        EXPECT_EQ(kind.logoScale, want.logoScale);
        EXPECT_EQ(kind.frameworkDatabase.isEmpty() ? std::nullopt : std::optional(kind.frameworkDatabase),
                  want.frameworkDatabase);
        if (want.frameworkDatabase) {
            EXPECT_EQ(serviceTypeForDatabaseDriver(*want.frameworkDatabase), want.type);
            EXPECT_EQ(serviceKindForFrameworkDatabase(*want.frameworkDatabase), &kind);
        }
        EXPECT_EQ(rustFeatureName(service.type), want.rust);
        EXPECT_EQ(goDriverName(service.type), want.go);

        const QString url = service.connectionURL();
        if (want.urlPrefix.isEmpty()) {
            EXPECT_TRUE(url.isEmpty()) << url.toStdString();
        } else {
            EXPECT_TRUE(url.startsWith(want.urlPrefix)) << url.toStdString();
            EXPECT_TRUE(url.endsWith("127.0.0.1:4000?name=Main")) << url.toStdString();
        }
        EXPECT_EQ(kind.databaseURLSchemes, want.databaseURLSchemes);
        EXPECT_EQ(isDatabaseServer(service), !want.databaseURLSchemes.isEmpty());
        const std::optional<QString> databaseAddress = databaseURL(service, "app");
        EXPECT_EQ(databaseAddress.has_value(), !want.databaseURLSchemes.isEmpty());
        if (databaseAddress && !want.databaseURLSchemes.isEmpty()) {
            EXPECT_TRUE(databaseAddress->startsWith(want.databaseURLSchemes.first() + "://"))
                << databaseAddress->toStdString();
            EXPECT_EQ(serviceKindForDatabaseURLScheme(want.databaseURLSchemes.first()), &kind);
        }
        for (const QString& scheme : want.databaseURLSchemes)
            EXPECT_TRUE(serviceKindTypesForDatabaseURLScheme(scheme).contains(want.type)) << scheme.toStdString();
        // A site's .env is matched against the DB_CONNECTION the server's own lines write.
        EXPECT_EQ(kind.envConnection, want.envConnection);
        if (!want.envConnection.isEmpty()) {
            EXPECT_EQ(envSnippetValues(service.frameworkEnvSnippet()).value("DB_CONNECTION"), want.envConnection);
            EXPECT_EQ(serverAdminValues(service).value("DB_CONNECTION"), want.envConnection);
        }

        EXPECT_EQ(text(kind.clonedConfig), text(want.clonedConfig));
        EXPECT_EQ(text(kind.clonedStale), text(want.clonedStale));
        EXPECT_EQ(hasPeeringPort(want.type), want.peering);
        EXPECT_EQ(kind.offersHttps, want.https);
        EXPECT_EQ(kind.searchWords, want.searchWords);

        // Every kind writes framework lines; the compiled editions have none only for the document database.
        EXPECT_FALSE(service.frameworkEnvSnippet().isEmpty());
        EXPECT_EQ(service.envSnippet(SiteEnvDialect::quandorRust).has_value(), want.type != "mongodb");
    }
    using L = ServiceEnvLines;
    EXPECT_EQ(serviceKindTypes({L::mysqlDatabase, L::postgresDatabase, L::documentDatabase}),
              QStringList({"mysql", "mariadb", "postgresql", "mongodb"}));
    EXPECT_EQ(frameworkDatabaseServiceTypes(), QStringList({"mysql", "mariadb", "postgresql"}));
    EXPECT_EQ(serviceKindForFrameworkDatabase(""), nullptr);
    EXPECT_EQ(serviceKindForFrameworkDatabase("postgresql"), nullptr) << "a type is not a framework database kind";
    EXPECT_EQ(serviceTypeForDatabaseDriver("sqlsrv"), std::nullopt);
    EXPECT_EQ(serviceKindTypesForDatabaseURLScheme("mysql"), QStringList({"mysql", "mariadb"}));
    EXPECT_EQ(serviceKindTypesForDatabaseURLScheme("postgresql"), QStringList({"postgresql"}));
    EXPECT_EQ(serviceKindTypesForDatabaseURLScheme("sqlite"), QStringList());
    EXPECT_EQ(serviceKindForDatabaseURLScheme("postgresql"), serviceKind("postgresql"));
    EXPECT_EQ(serviceKindForDatabaseURLScheme("mysql"), serviceKind("mysql")) << "the kind written with it first";
    EXPECT_EQ(serviceKindForDatabaseURLScheme("sqlite"), nullptr);
    EXPECT_EQ(serviceKindForDatabaseURLScheme(""), nullptr);
    EXPECT_EQ(serviceKindTypes({L::keyValue}), QStringList({"redis", "valkey"}));
    EXPECT_EQ(serviceKindTypes({L::broadcasting}), QStringList({"sorvan"}));
    EXPECT_EQ(serviceKindTypes({L::objectStore, L::meilisearch}), QStringList({"meilisearch", "minio", "rustfs"}));
    EXPECT_FALSE(record("couchdb").makeService());
    EXPECT_TRUE(record("couchdb").connectionURL().isEmpty());
    EXPECT_FALSE(hasPeeringPort("couchdb"));
}
