// DATABASE_URL parsing and the DB_* conversions, the service categories' tables and dialects, and a site's
// database credentials.
#include <gtest/gtest.h>

#include "app/sites/SiteDatabaseCredentials.h"
#include "app/sites/RustDatabaseURL.h"
#include "app/sites/SiteEnvFile.h"
#include "app/sites/tests/SiteFixtures.h"

namespace plix {
namespace {

using sitetest::tempDir;
using sitetest::write;

TEST(RustDatabaseURL, Parse) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        const char* port;
        const char* user;
        const char* password;
        const char* database;
    };
    for (const auto& c : {
             Case{"mysql://root:secret@db.local:3307/shop", "mysql", "db.local", "3307", "root", "secret", "shop"},
             Case{"mysql://root@127.0.0.1/shop", "mysql", "127.0.0.1", "3306", "root", "", "shop"},
             Case{"MariaDB://u:p@h/app?ssl-mode=disabled", "mariadb", "h", "3306", "u", "p", "app"},
             Case{"postgresql://app@localhost/app", "postgresql", "localhost", "5432", "app", "", "app"},
             Case{"postgres://u:p%40ss%3Aw%2Frd%23%3F%25@127.0.0.1:6543/my%20db?sslmode=disable", "postgres",
                  "127.0.0.1", "6543", "u", "p@ss:w/rd#?%", "my db"},
             Case{"mysql:///shop", "mysql", "127.0.0.1", "3306", "", "", "shop"},
             Case{"mysql://root@127.0.0.1:3306///shop", "mysql", "127.0.0.1", "3306", "root", "", "shop"},
             Case{"sqlite://storage/app/database.sqlite?mode=rwc", "sqlite", "", "", "", "",
                  "storage/app/database.sqlite"},
             Case{"sqlite:storage/database.sqlite", "sqlite", "", "", "", "", "storage/database.sqlite"},
             Case{"sqlite:///var/db/app.sqlite", "sqlite", "", "", "", "", "/var/db/app.sqlite"},
         }) {
        const auto url = RustDatabaseURL::parse(QString::fromUtf8(c.text));
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->scheme, c.scheme) << c.text;
        EXPECT_EQ(url->host, c.host) << c.text;
        EXPECT_EQ(url->port, c.port) << c.text;
        EXPECT_EQ(url->user, c.user) << c.text;
        EXPECT_EQ(url->password, QString::fromUtf8(c.password)) << c.text;
        EXPECT_EQ(url->database, QString::fromUtf8(c.database)) << c.text;
        EXPECT_EQ(url->components.has_value(), url->scheme != "sqlite") << c.text;
    }
    for (const char* text :
         {"mongodb://127.0.0.1:27017/app", "no colon", "redis://127.0.0.1", "mysql://root@host:port/x"})
        EXPECT_FALSE(RustDatabaseURL::parse(text)) << text;
}

TEST(RustDatabaseURL, FrameworkConversions) {
    EXPECT_EQ(RustDatabaseURL::frameworkEnv(*RustDatabaseURL::parse("mariadb://u:p@h:1/d")),
              (QMap<QString, QString>{{"DB_CONNECTION", "mysql"},
                                      {"DB_HOST", "h"},
                                      {"DB_PORT", "1"},
                                      {"DB_USERNAME", "u"},
                                      {"DB_PASSWORD", "p"},
                                      {"DB_DATABASE", "d"}}));
    EXPECT_EQ(RustDatabaseURL::frameworkEnv(*RustDatabaseURL::parse("postgres://h/d"))["DB_CONNECTION"], "pgsql");
    EXPECT_EQ(RustDatabaseURL::frameworkConnection("sqlite"), "sqlite");
    EXPECT_EQ(RustDatabaseURL::frameworkConnection("postgresql"), "pgsql");

    const QString url = "postgresql://u@h/d";
    EXPECT_EQ(SiteEnvFile::databaseURLValues(url, SiteEnvDialect::quandorRust),
              (QMap<QString, QString>{{"DB_CONNECTION", "postgres"}, {"DATABASE_URL", url}}));
    EXPECT_EQ(SiteEnvFile::databaseURLValues(url, SiteEnvDialect::quandorGo),
              (QMap<QString, QString>{{"DATABASE_URL", url}}));
    EXPECT_EQ(SiteEnvFile::databaseURLValues("mariadb://h/d", SiteEnvDialect::quandorRust)->value("DB_CONNECTION"),
              "mariadb");
    EXPECT_FALSE(SiteEnvFile::databaseURLValues("nope", SiteEnvDialect::quandorRust));
}

TEST(SiteServiceCategory, RawValuesAndTables) {
    EXPECT_EQ(siteServiceCategoryFromRawValue("broadcasting"), SiteServiceCategory::broadcasting);
    EXPECT_FALSE(siteServiceCategoryFromRawValue("Database"));
    EXPECT_FALSE(siteServiceCategoryFromRawValue(""));
    EXPECT_EQ(siteEnvDialectFromRawValue("quandorRust"), SiteEnvDialect::quandorRust);
    EXPECT_FALSE(siteEnvDialectFromRawValue("quandorrust"));
    for (SiteEnvDialect dialect : allSiteEnvDialects())
        EXPECT_EQ(siteEnvDialectFromRawValue(rawValue(dialect)), dialect);

    EXPECT_TRUE(serviceTypes(SiteEnvDialect::quandor, SiteServiceCategory::database).contains("mongodb"));
    EXPECT_FALSE(serviceTypes(SiteEnvDialect::quandorGo, SiteServiceCategory::database).contains("mongodb"));
    EXPECT_FALSE(managedKeys(SiteEnvDialect::quandor, SiteServiceCategory::database).contains("DB_DATABASE"));
    // The Rust SQLite option writes two keys, the Go one only DATABASE_URL; "None" is "null" on PHP, "discard" else.
    EXPECT_EQ(
        NativeServiceOption::options(SiteEnvDialect::quandorRust, SiteServiceCategory::database)[0].envVars.size(), 2);
    EXPECT_EQ(NativeServiceOption::options(SiteEnvDialect::quandorGo, SiteServiceCategory::database)[0].envVars.keys(),
              QStringList{"DATABASE_URL"});
    EXPECT_EQ(NativeServiceOption::options(SiteEnvDialect::quandor, SiteServiceCategory::broadcasting)[1].id, "null");
    EXPECT_EQ(NativeServiceOption::options(SiteEnvDialect::quandorGo, SiteServiceCategory::broadcasting)[1].id,
              "discard");
    EXPECT_EQ(frameworkExtraValues("valkey", SiteServiceCategory::cache),
              (QMap<QString, QString>{{"CACHE_DRIVER", "redis"}, {"CACHE_STORE", "redis"}}));
    EXPECT_TRUE(frameworkExtraValues("mysql", SiteServiceCategory::queue).isEmpty());
}

TEST(SiteServiceCategory, DialectDetection) {
    const QString rust = tempDir("rust"), go = tempDir("go"), php = tempDir("php");
    write(rust + "/Cargo.toml", "[dependencies]\nquandor-rust = \"1\"\n");
    write(go + "/go.mod", "module shop\nrequire quandor.dev/framework v1.0.0\n");
    write(php + "/Cargo.toml", "[dependencies]\nquandor-rust = \"1\"\n");
    write(php + "/public/index.php", "<?php");
    EXPECT_EQ(detectSiteEnvDialect(rust), SiteEnvDialect::quandorRust);
    EXPECT_EQ(detectSiteEnvDialect(go), SiteEnvDialect::quandorGo);
    EXPECT_EQ(detectSiteEnvDialect(php), SiteEnvDialect::quandor);
    EXPECT_EQ(detectSiteEnvDialect(tempDir("empty")), SiteEnvDialect::quandor);
    EXPECT_EQ(detectInstalledRuntimes().first(), SiteEnvDialect::quandor);
}

TEST(SiteDatabaseCredentials, FrameworkSites) {
    struct Case {
        const char* env;
        std::optional<DatabaseCredentials> expected;
    };
    const QString site = tempDir("creds");
    const QString mysql = "DB_CONNECTION=mysql\nDB_HOST=127.0.0.1\nDB_PORT=3306\nDB_DATABASE=shop\nDB_USERNAME=root\n";
    for (
        const auto& c : {
            Case{
                "DB_CONNECTION=mysql\nDB_HOST=127.0.0.1\nDB_PORT=3306\nDB_DATABASE=shop\nDB_USERNAME=root\nDB_PASSWORD=\n",
                DatabaseCredentials{"mysql", "127.0.0.1", "root", "", "shop", "3306", QString()}},
            Case{"DB_CONNECTION=mysql\nDB_HOST=127.0.0.1\nDB_PORT=3306\nDB_DATABASE=shop\nDB_USERNAME=root\n",
                 std::nullopt},
            // A site wired to a server uses the framework's default database, which its lines leave unnamed.
            Case{"DB_CONNECTION=mysql\nDB_HOST=127.0.0.1\nDB_PORT=3306\nDB_USERNAME=quandor_login\nDB_PASSWORD=pw\n",
                 DatabaseCredentials{"mysql", "127.0.0.1", "quandor_login", "pw", "quandor", "3306", QString()}},
            // Quotes and comments are removed as for compiled apps; a later line wins; CR LF ends count.
            Case{
                "DB_CONNECTION=\"pgsql\"\r\nDB_HOST=a\r\nDB_HOST=db # local\r\nDB_PORT='5432'\r\nDB_DATABASE=\"shop\"\r\n"
                "DB_USERNAME=app\r\nDB_PASSWORD=\"p#ss word\"\r\n",
                DatabaseCredentials{"pgsql", "db", "app", "p#ss word", "shop", "5432", QString()}},
            Case{"DB_CONNECTION=mysql\n  DB_HOST=indented\nDB_PORT=1\nDB_DATABASE=d\nDB_USERNAME=u\nDB_PASSWORD=p\n",
                 std::nullopt},
            Case{"DB_CONNECTION=sqlite\nDB_HOST=ignored\n",
                 DatabaseCredentials{"sqlite", "", "", "", site + "/database/database.sqlite", "", QString()}},
            Case{"DB_CONNECTION=sqlite\nDB_DATABASE=storage/app.db\n",
                 DatabaseCredentials{"sqlite", "", "", "", "storage/app.db", "", QString()}},
            Case{"DB_CONNECTION=mongodb\nDB_URI=\"mongodb://127.0.0.1:27017/app\"\n",
                 DatabaseCredentials{"mongodb", "127.0.0.1", "", "", "app", "27017",
                                     "\"mongodb://127.0.0.1:27017/app\""}},
            Case{"DB_HOST=x\n", std::nullopt},
        }) {
        write(site + "/.env", c.env);
        EXPECT_EQ(readSiteDatabaseCredentials(site + "/"), c.expected) << c.env;
    }
    QFile::remove(site + "/.env");
    EXPECT_FALSE(readSiteDatabaseCredentials(site));
}

TEST(SiteDatabaseCredentials, CompiledAppsReadTheirDatabaseURL) {
    const QString site = tempDir("rust");
    write(site + "/Cargo.toml", "[dependencies]\nquandor-rust = \"1\"\n");
    write(site + "/.env", "DATABASE_URL=\"postgres://app:s%3Ac@127.0.0.1:5433/shop\" # local\n");
    EXPECT_EQ(readSiteDatabaseCredentials(site),
              (DatabaseCredentials{"pgsql", "127.0.0.1", "app", "s:c", "shop", "5433", QString()}));
    write(site + "/.env", "DB_CONNECTION=mysql\n");
    EXPECT_FALSE(readSiteDatabaseCredentials(site));
}

}  // namespace
}  // namespace plix
