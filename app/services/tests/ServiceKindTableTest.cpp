// The table of service kinds: every row is complete, and what each reader of it gives per kind (the service class
// made, the Rust feature, the Go driver, the connection URL's prefix, the DATABASE_URL schemes, the DB_CONNECTION
// written, the peering port) is what the kind's row says, so a kind added is checked by its row alone.
#include <gtest/gtest.h>

#include <QSet>

#include <functional>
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

// The first row of the table that holds, which a lookup by a value rows may share (a framework database, a URL
// scheme) gives.
const ServiceKind* firstKind(const std::function<bool(const ServiceKind&)>& holds) {
    for (const ServiceKind& kind : serviceKinds())
        if (holds(kind)) return &kind;
    return nullptr;
}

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

TEST(ServiceKindTable, EachReaderGivesEachKindWhatItsRowSays) {
    QSet<std::type_index> classes;
    for (const ServiceKind& kind : serviceKinds()) {
        SCOPED_TRACE(kind.type.toStdString());
        const StoredService service = record(kind.type);
        const std::unique_ptr<ExtraService> made = service.makeService();
        ASSERT_TRUE(made);
        const ExtraService& madeService = *made;
        EXPECT_FALSE(classes.contains(std::type_index(typeid(madeService)))) << "each kind makes a class of its own";
        classes.insert(std::type_index(typeid(madeService)));

        // A framework database kind two rows share finds the first of them.
        if (!kind.frameworkDatabase.isEmpty()) {
            const ServiceKind* owner =
                firstKind([&](const ServiceKind& other) { return other.frameworkDatabase == kind.frameworkDatabase; });
            EXPECT_EQ(serviceTypeForDatabaseDriver(kind.frameworkDatabase), owner->type);
            EXPECT_EQ(serviceKindForFrameworkDatabase(kind.frameworkDatabase), owner);
        }
        const auto optionalText = [](const QString& text) {
            return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
        };
        EXPECT_EQ(rustFeatureName(service.type), optionalText(kind.rustFeature));
        EXPECT_EQ(goDriverName(service.type), optionalText(kind.goDriver));

        // The URL names the user and then the password, for a kind that signs in.
        const bool signsIn = kind.envLines != ServiceEnvLines::documentDatabase;
        const QString url = service.connectionURL();
        if (kind.urlScheme.isEmpty()) {
            EXPECT_TRUE(url.isEmpty()) << url.toStdString();
        } else {
            EXPECT_TRUE(url.startsWith(kind.urlScheme + (signsIn ? kind.urlUser + ":" : QString())))
                << url.toStdString();
            EXPECT_TRUE(url.endsWith("127.0.0.1:4000?name=Main")) << url.toStdString();
        }
        EXPECT_EQ(isDatabaseServer(service), !kind.databaseURLSchemes.isEmpty());
        const std::optional<QString> databaseAddress = databaseURL(service, "app");
        EXPECT_EQ(databaseAddress.has_value(), !kind.databaseURLSchemes.isEmpty());
        if (databaseAddress && !kind.databaseURLSchemes.isEmpty()) {
            EXPECT_TRUE(databaseAddress->startsWith(kind.databaseURLSchemes.first() + "://"))
                << databaseAddress->toStdString();
            // The scheme stands for the first kind that writes its URLs with it.
            const QString scheme = kind.databaseURLSchemes.first();
            EXPECT_EQ(serviceKindForDatabaseURLScheme(scheme),
                      firstKind([&](const ServiceKind& other) { return other.databaseURLSchemes.value(0) == scheme; }));
        }
        for (const QString& scheme : kind.databaseURLSchemes)
            EXPECT_TRUE(serviceKindTypesForDatabaseURLScheme(scheme).contains(kind.type)) << scheme.toStdString();
        // A site's .env is matched against the DB_CONNECTION the server's own lines write.
        if (!kind.envConnection.isEmpty()) {
            EXPECT_EQ(envSnippetValues(service.frameworkEnvSnippet()).value("DB_CONNECTION"), kind.envConnection);
            EXPECT_EQ(serverAdminValues(service).value("DB_CONNECTION"), kind.envConnection);
        }
        EXPECT_EQ(hasPeeringPort(kind.type), kind.peering);

        // Every kind writes framework lines; the compiled editions have none only for the document database.
        EXPECT_FALSE(service.frameworkEnvSnippet().isEmpty());
        EXPECT_EQ(service.envSnippet(SiteEnvDialect::quandorRust).has_value(), signsIn);
    }
    // The lists by kind of lines and by framework database hold the kinds whose rows say so, in the table's order.
    const auto typesWhere = [](const std::function<bool(const ServiceKind&)>& holds) {
        QStringList types;
        for (const ServiceKind& kind : serviceKinds())
            if (holds(kind)) types << kind.type;
        return types;
    };
    using L = ServiceEnvLines;
    for (const L lines : {L::mysqlDatabase, L::postgresDatabase, L::documentDatabase, L::keyValue, L::meilisearch,
                          L::typesense, L::objectStore, L::broadcasting}) {
        EXPECT_EQ(serviceKindTypes({lines}),
                  typesWhere([&](const ServiceKind& kind) { return kind.envLines == lines; }));
    }
    EXPECT_EQ(serviceKindTypes({L::objectStore, L::meilisearch}), typesWhere([](const ServiceKind& kind) {
                  return kind.envLines == L::objectStore || kind.envLines == L::meilisearch;
              }));
    EXPECT_EQ(frameworkDatabaseServiceTypes(),
              typesWhere([](const ServiceKind& kind) { return !kind.frameworkDatabase.isEmpty(); }));
}

// The kinds the catalogue had when the table was made, with what each reader gave them then: a row's content changed
// by mistake shows here.
TEST(ServiceKindTable, TheFirstKindsKeepWhatTheyHad) {
    const StoredService mysql = record("mysql");
    const std::unique_ptr<ExtraService> made = mysql.makeService();
    ASSERT_TRUE(made);
    const ExtraService& madeService = *made;
    EXPECT_EQ(std::type_index(typeid(madeService)), std::type_index(typeid(MySQL)));
    EXPECT_TRUE(mysql.connectionURL().startsWith("mysql://root:"));
    EXPECT_EQ(rustFeatureName(mysql.type), "database-mysql");
    EXPECT_EQ(serviceTypeForDatabaseDriver("pgsql"), "postgresql");
    EXPECT_TRUE(record("postgresql").connectionURL().startsWith("postgresql://postgres:"));
    EXPECT_TRUE(record("redis").connectionURL().startsWith("redis://:"));
    EXPECT_EQ(goDriverName(record("mariadb").type), "mysql");
    EXPECT_TRUE(hasPeeringPort("typesense"));
    EXPECT_EQ(envSnippetValues(record("mariadb").frameworkEnvSnippet()).value("DB_CONNECTION"), "mysql");
    EXPECT_EQ(serviceKindForFrameworkDatabase(""), nullptr);
    EXPECT_EQ(serviceKindForFrameworkDatabase("postgresql"), nullptr) << "a type is not a framework database kind";
    EXPECT_EQ(serviceTypeForDatabaseDriver("sqlsrv"), std::nullopt);
    EXPECT_TRUE(serviceKindTypesForDatabaseURLScheme("mysql").contains("mariadb"));
    EXPECT_EQ(serviceKindTypesForDatabaseURLScheme("sqlite"), QStringList());
    EXPECT_EQ(serviceKindForDatabaseURLScheme("postgresql"), serviceKind("postgresql"));
    EXPECT_EQ(serviceKindForDatabaseURLScheme("mysql"), serviceKind("mysql")) << "the kind written with it first";
    EXPECT_EQ(serviceKindForDatabaseURLScheme("sqlite"), nullptr);
    EXPECT_EQ(serviceKindForDatabaseURLScheme(""), nullptr);
    EXPECT_FALSE(record("couchdb").makeService());
    EXPECT_TRUE(record("couchdb").connectionURL().isEmpty());
    EXPECT_FALSE(hasPeeringPort("couchdb"));
}
