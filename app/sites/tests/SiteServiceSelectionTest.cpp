// Choosing what serves a site's database, queue, cache and broadcasting: the choice read back from the .env,
// the values each stored service writes per dialect, applying and clearing, native SQLite, and the catalogue
// entries still on offer.
#include <gtest/gtest.h>

#include <QTest>

#include "app/services/AvailableService.h"
#include "app/services/ServiceConnection.h"
#include "app/services/StoredService.h"
#include "app/sites/SiteDatabaseCredentials.h"
#include "app/sites/SiteEnvFile.h"
#include "app/sites/tests/SiteFixtures.h"

namespace plix {
namespace {

using sitetest::read;
using sitetest::storedService;
using sitetest::tempDir;
using sitetest::write;
using Selection = SiteEnvFile::CurrentSelection;

// The manifest decides the dialect: Cargo.toml for "rust", go.mod for "go", neither for "php". A
// null env leaves the folder without a .env, while "" writes an empty one, so QByteArray() and ""
// set up different cases.
QString site(const QByteArray& env, const char* kind = "php") {
    const QString folder = tempDir(kind);
    if (QByteArray(kind) == "rust") write(folder + "/Cargo.toml", "[dependencies]\nquandor-rust = \"1\"\n");
    if (QByteArray(kind) == "go") write(folder + "/go.mod", "module shop\nrequire quandor.dev/framework v1.0.0\n");
    if (!env.isNull()) write(folder + "/.env", env);
    return folder;
}

// MySQL and MariaDB sit on different ports so that a port can tell them apart; Redis and Valkey
// share 6379 and differ by type.
const StoredService mysql = storedService("mysql", "3306");
const StoredService mariadb = storedService("mariadb", "3307");
const StoredService postgres = storedService("postgresql", "5432");
const StoredService redis = storedService("redis", "6379");
const StoredService valkey = storedService("valkey", "6379");
const StoredService sorvan = storedService("sorvan", "8080");

// The password hangs on the record's id, so expectations ask for it here instead of spelling out a
// fixed text.
QString password(const StoredService& record) { return LocalServiceCredentials::servicePassword(record.id); }

TEST(SiteServiceSelection, CurrentSelectionReadsTheEnv) {
    // With DB_CONNECTION=mysql, port 3307 picks MariaDB, while 3310 matches neither record and
    // falls back to MySQL. The reverse does not hold: DB_CONNECTION=mariadb in the PHP project is
    // unmanaged even with a MariaDB record at hand.
    const QList<StoredService> databases{mysql, mariadb};
    struct Case {
        QByteArray env;
        const char* kind;
        SiteServiceCategory category;
        QList<StoredService> services;
        Selection expected;
    };
    const auto db = SiteServiceCategory::database;
    // Redis is stricter about ports than the databases are: REDIS_PORT=6380, or a REDIS_URL on
    // 6380 in Rust, is unmanaged against a record on 6379. Without a port the type is enough, and
    // Valkey also answers to "redis".
    const auto queue = SiteServiceCategory::queue;
    const auto cache = SiteServiceCategory::cache;
    const auto broadcasting = SiteServiceCategory::broadcasting;
    // In a DATABASE_URL the scheme limits the kinds and the port chooses among them: mysql on 3307
    // gives MariaDB, but mariadb on 3306 still gives the MariaDB on 3307, as no other kind fits.
    // Quotes and a trailing comment are stripped for Rust but kept for PHP, where such a value
    // matches nothing; PHP does trim spaces and tabs.
    for (const Case& c : QList<Case>{
             {"DB_CONNECTION=mysql\nDB_PORT=3307\n", "php", db, databases, Selection::service(mariadb.idText())},
             {"DB_CONNECTION=mysql\nDB_PORT=3310\n", "php", db, databases, Selection::service(mysql.idText())},
             {"DB_CONNECTION= mysql\t\n", "php", db, databases, Selection::service(mysql.idText())},
             {"DB_CONNECTION=pgsql\n", "php", db, databases, Selection::unmanaged()},
             {"DB_CONNECTION=sqlite\n", "php", db, databases, Selection::native("sqlite")},
             {"QUEUE_CONNECTION=redis\nREDIS_PORT=6380\n", "php", queue, {redis}, Selection::unmanaged()},
             {"QUEUE_CONNECTION=redis\n", "php", queue, {mysql, valkey}, Selection::service(valkey.idText())},
             {"QUEUE_CONNECTION=database\n", "php", queue, {redis}, Selection::native("database")},
             {"QUEUE_CONNECTION=\"redis\" # local\n", "php", queue, {redis}, Selection::unmanaged()},
             {"CACHE_DRIVER=file\n", "php", cache, {redis}, Selection::native("file")},
             {"CACHE_DRIVER=redis\nREDIS_PORT=6379\n", "php", cache, {redis}, Selection::service(redis.idText())},
             {"BROADCAST_CONNECTION=null\n", "php", broadcasting, {sorvan}, Selection::native("null")},
             {"BROADCAST_DRIVER=sorvan\n", "php", broadcasting, {sorvan}, Selection::service(sorvan.idText())},
             {"BROADCAST_CONNECTION=sorvan\n", "php", broadcasting, {}, Selection::unmanaged()},
             {"DATABASE_URL=mysql://root@127.0.0.1:3307/shop\n", "rust", db, databases,
              Selection::service(mariadb.idText())},
             {"DATABASE_URL=mariadb://root@127.0.0.1:3306/shop\n", "go", db, databases,
              Selection::service(mariadb.idText())},
             {"DATABASE_URL=postgres://u@h/shop\n", "go", db, databases, Selection::unmanaged()},
             // Each scheme names the kinds whose servers it reaches: a MariaDB URL never a MySQL server.
             {"DATABASE_URL=mariadb://root@127.0.0.1:3306/shop\n", "go", db, {mysql}, Selection::unmanaged()},
             {"DATABASE_URL=mysql://root@127.0.0.1:3306/shop\n", "go", db, {postgres}, Selection::unmanaged()},
             {"DATABASE_URL=postgres://u@h/shop\n", "go", db, {mysql, postgres}, Selection::service(postgres.idText())},
             {"DATABASE_URL=postgresql://u@h:5432/shop\n",
              "rust",
              db,
              {mariadb, postgres},
              Selection::service(postgres.idText())},
             {"DB_CONNECTION=pgsql\n", "php", db, {mysql, postgres}, Selection::service(postgres.idText())},
             {"DB_CONNECTION=mariadb\n", "php", db, databases, Selection::unmanaged()},
             {"DATABASE_URL=sqlite:storage/database.sqlite\n", "go", db, databases, Selection::native("sqlite")},
             {"QUEUE_CONNECTION=\"redis\" # local\n", "rust", queue, {redis}, Selection::service(redis.idText())},
             {"QUEUE_CONNECTION=redis\nREDIS_URL=redis://127.0.0.1:6380\n",
              "rust",
              queue,
              {redis},
              Selection::unmanaged()},
             {"CACHE_STORE=redis\n", "rust", cache, {valkey}, Selection::service(valkey.idText())},
             {"CACHE_STORE=memory\n", "go", cache, {valkey}, Selection::native("memory")},
             {"BROADCAST_CONNECTION=discard\n", "rust", broadcasting, {sorvan}, Selection::native("discard")},
             {"BROADCAST_CONNECTION=sorvan\n", "rust", broadcasting, {sorvan}, Selection::service(sorvan.idText())},
             {QByteArray(), "php", db, databases, Selection::unmanaged()},
         }) {
        // Every case gets a folder of its own, so no .env carries over. The inputs are printed
        // because all the cases fail at this same line.
        EXPECT_EQ(SiteEnvFile::currentSelection(c.category, site(c.env, c.kind), c.services), c.expected)
            << c.kind << " " << rawValue(c.category).toStdString() << " " << c.env.toStdString();
    }
}

// Where a whole map is compared, a surplus key fails the test just as a wrong value does. An empty
// optional means that the service cannot serve the category.
TEST(SiteServiceSelection, ValuesEachServiceWrites) {
    const QString php = site("");
    // With no database given and none in the .env, the login is the one for "quandor", hence
    // plix_quandor. DB_DATABASE stays out of the map, so applying the choice leaves the project's
    // own value alone.
    EXPECT_EQ(SiteEnvFile::serviceEnvValues(mysql, SiteServiceCategory::database, php, std::nullopt),
              (QMap<QString, QString>{{"DB_CONNECTION", "mysql"},
                                      {"DB_HOST", "127.0.0.1"},
                                      {"DB_PORT", "3306"},
                                      {"DB_USERNAME", "plix_quandor"},
                                      {"DB_PASSWORD", siteDatabaseLogin(mysql, "quandor").password}}));
    EXPECT_EQ(SiteEnvFile::serviceEnvValues(postgres, SiteServiceCategory::database, php, QString("shop"))
                  ->value("DB_DATABASE"),
              "shop");
    // An empty name counts as no name: the key is absent instead of blank.
    EXPECT_EQ(SiteEnvFile::serviceEnvValues(postgres, SiteServiceCategory::database, php, QString(""))
                  ->contains("DB_DATABASE"),
              false);
    // Valkey is reached through the REDIS_ keys and the redis driver, which goes under both
    // CACHE_DRIVER and CACHE_STORE so that a project reading either key gets the same cache.
    EXPECT_EQ(SiteEnvFile::serviceEnvValues(valkey, SiteServiceCategory::cache, php, std::nullopt),
              (QMap<QString, QString>{{"REDIS_HOST", "127.0.0.1"},
                                      {"REDIS_PASSWORD", password(valkey)},
                                      {"REDIS_PORT", "6379"},
                                      {"CACHE_DRIVER", "redis"},
                                      {"CACHE_STORE", "redis"}}));
    const auto broadcast = SiteEnvFile::serviceEnvValues(sorvan, SiteServiceCategory::broadcasting, php, std::nullopt);
    ASSERT_TRUE(broadcast);
    EXPECT_EQ(broadcast->value("BROADCAST_DRIVER"), "sorvan");
    EXPECT_EQ(broadcast->value("SORVAN_PORT"), "8080");
    // Redis is no database, so there is no map at all; an empty map would look like a choice with
    // nothing to write.
    EXPECT_FALSE(SiteEnvFile::serviceEnvValues(redis, SiteServiceCategory::database, php, std::nullopt));

    // Go keeps the database of its DATABASE_URL, or "quandor"; Rust writes DB_CONNECTION too. Each signs in as the
    // database's own login.
    EXPECT_EQ(
        SiteEnvFile::serviceEnvValues(mysql, SiteServiceCategory::database,
                                      site("DATABASE_URL=\"postgres://u@h/shop\"\n", "go"), std::nullopt),
        (QMap<QString, QString>{{"DATABASE_URL", "mysql://plix_shop:" + siteDatabaseLogin(mysql, "shop").password +
                                                     "@127.0.0.1:3306/shop"}}));
    // Without a .env there is no DATABASE_URL to take a name from, so "quandor" serves for both
    // the login and the path.
    EXPECT_EQ(
        SiteEnvFile::serviceEnvValues(mysql, SiteServiceCategory::database, site(QByteArray(), "go"), std::nullopt),
        (QMap<QString, QString>{
            {"DATABASE_URL",
             "mysql://plix_quandor:" + siteDatabaseLogin(mysql, "quandor").password + "@127.0.0.1:3306/quandor"}}));
    // The name passed in shapes login and path alike: "app" gives plix_app and /app. Rust's driver
    // is "postgres", although the stored type is "postgresql".
    EXPECT_EQ(
        SiteEnvFile::serviceEnvValues(postgres, SiteServiceCategory::database, site("", "rust"), QString("app")),
        (QMap<QString, QString>{{"DB_CONNECTION", "postgres"},
                                {"DATABASE_URL", "postgres://plix_app:" + siteDatabaseLogin(postgres, "app").password +
                                                     "@127.0.0.1:5432/app"}}));
    // The colon straight after the slashes leaves the user empty: Redis signs in with the password
    // alone.
    EXPECT_EQ(SiteEnvFile::serviceEnvValues(redis, SiteServiceCategory::queue, site("", "rust"), std::nullopt),
              (QMap<QString, QString>{{"QUEUE_CONNECTION", "redis"},
                                      {"REDIS_URL", "redis://:" + password(redis) + "@127.0.0.1:6379"}}));
    // MongoDB has no values for a Go project, though the PHP project in the next test can select
    // it.
    EXPECT_FALSE(SiteEnvFile::serviceEnvValues(storedService("mongodb", "27017"), SiteServiceCategory::database,
                                               site("", "go"), std::nullopt));
    // "x" is not a port number, so the URL drops the port together with its colon.
    StoredService oddPort = storedService("mariadb", "x");
    EXPECT_EQ(SiteEnvFile::databaseURL(oddPort, "d"),
              "mariadb://plix_d:" + siteDatabaseLogin(oddPort, "d").password + "@127.0.0.1/d");
}

// One folder goes from its own database to MongoDB, to MySQL, through three refused choices and
// back. The order matters, as each step starts from the .env the earlier ones left.
TEST(SiteServiceSelection, ApplyingChoicesAndBackToTheProjectsOwn) {
    const QByteArray original =
        "APP_NAME=Shop\nDB_CONNECTION=mysql\nDB_HOST=db.internal\nDB_DATABASE=shop\nDB_USERNAME=shop\nDB_PASSWORD=s\n";
    const QString folder = site(original);
    const QList<StoredService> services{mysql, storedService("mongodb", "27017"), redis};
    ASSERT_TRUE(SiteEnvFile::applySelection(Selection::service(services[1].idText()), SiteServiceCategory::database,
                                            folder, services, std::nullopt));
    const QString mongo = QString::fromUtf8(read(folder + "/.env"));
    EXPECT_EQ(SiteEnvFile::rawValue("DB_CONNECTION", mongo), "mongodb");
    // MongoDB takes no host or user: the project's own ones come back from the backup.
    EXPECT_EQ(SiteEnvFile::rawValue("DB_HOST", mongo), "db.internal");
    EXPECT_EQ(SiteEnvFile::rawValue("DB_USERNAME", mongo), "shop");
    EXPECT_EQ(SiteEnvFile::rawValue("DB_DATABASE", mongo), "shop");
    // What was written reads back as the same service, so writing and reading agree on how MongoDB
    // is named.
    EXPECT_EQ(SiteEnvFile::currentSelection(SiteServiceCategory::database, folder, services),
              Selection::service(services[1].idText()));
    ASSERT_TRUE(SiteEnvFile::applySelection(Selection::service(mysql.idText()), SiteServiceCategory::database, folder,
                                            services, QString("other")));
    const QString mysqlText = QString::fromUtf8(read(folder + "/.env"));
    // The project never had a DB_URI, so none may outlive the switch away from MongoDB.
    EXPECT_EQ(SiteEnvFile::rawValue("DB_URI", mysqlText), std::nullopt);
    EXPECT_EQ(SiteEnvFile::rawValue("DB_DATABASE", mysqlText), "other");
    // A service or option that is gone, or a type that does not serve the category: false, nothing written.
    for (const Selection& gone : {Selection::service(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()),
                                  Selection::service(redis.idText()), Selection::native("memory")})
        EXPECT_FALSE(SiteEnvFile::applySelection(gone, SiteServiceCategory::database, folder, services, std::nullopt));
    // The whole text is compared with the one taken after the MySQL step, so a partial write by
    // any of the three refusals would show.
    EXPECT_EQ(QString::fromUtf8(read(folder + "/.env")), mysqlText);
    ASSERT_TRUE(SiteEnvFile::applySelection(Selection::unmanaged(), SiteServiceCategory::database, folder, services,
                                            std::nullopt));
    // DB_DATABASE is the database picker's, not the category's.
    QByteArray expected = original;
    expected.replace("DB_DATABASE=shop", "DB_DATABASE=other");
    // Comparing bytes also covers the order of the lines and shows that no added key stays behind.
    EXPECT_EQ(read(folder + "/.env"), expected);
}

// What is prepared depends on the dialect: the PHP project gets the database file itself, the Go
// project its folder without the file. The two helpers are then tried directly on edge cases.
TEST(SiteServiceSelection, NativeSqlitePreparesItsDatabase) {
    const QString php = site("DB_CONNECTION=mysql\n");
    // The folder is made beforehand; ensureSqliteFile, tried below, does not create a missing
    // parent.
    sitetest::mkdir(php + "/database");
    ASSERT_TRUE(
        SiteEnvFile::applySelection(Selection::native("sqlite"), SiteServiceCategory::database, php, {}, std::nullopt));
    EXPECT_TRUE(QFileInfo(php + "/database/database.sqlite").isFile());
    // An empty file is a valid new SQLite database.
    EXPECT_EQ(QFileInfo(php + "/database/database.sqlite").size(), 0);
    const QString rust = site("", "rust");
    ASSERT_TRUE(SiteEnvFile::applySelection(Selection::native("sqlite"), SiteServiceCategory::database, rust, {},
                                            std::nullopt));
    // The folder has to exist: mode=rwc in the URL lets SQLite create the file when it connects,
    // but SQLite does not create folders.
    EXPECT_TRUE(QFileInfo(rust + "/storage/app").isDir());
    // Both keys are new to the empty .env and land in key order, DATABASE_URL before
    // DB_CONNECTION.
    EXPECT_EQ(read(rust + "/.env"),
              "DATABASE_URL=sqlite://storage/app/database.sqlite?mode=rwc\nDB_CONNECTION=sqlite\n");
    const QString go = site("", "go");
    ASSERT_TRUE(
        SiteEnvFile::applySelection(Selection::native("sqlite"), SiteServiceCategory::database, go, {}, std::nullopt));
    EXPECT_TRUE(QFileInfo(go + "/storage").isDir());
    EXPECT_FALSE(QFile::exists(go + "/storage/database.sqlite"));

    const QString folder = tempDir("sqlite");
    // An in-memory database must leave nothing on disk. The emptiness check has to come before the
    // ":memory:x" call, which does create a file.
    SiteServiceMutation::ensureSqliteDirectory(":memory:x/y", folder);
    SiteServiceMutation::ensureSqliteFile(":memory:", folder);
    EXPECT_TRUE(QDir(folder).isEmpty());
    // One letter more than ":memory:" makes it an ordinary file name, taken relative to the
    // project folder.
    SiteServiceMutation::ensureSqliteFile(":memory:x", folder);
    EXPECT_TRUE(QFileInfo(folder + "/:memory:x").isFile());
    SiteServiceMutation::ensureSqliteFile("missing/app.db", folder);
    EXPECT_FALSE(QFile::exists(folder + "/missing"));
    write(folder + "/kept.db", "data");
    // An existing file keeps its content, so choosing SQLite again cannot wipe a database. The
    // path is absolute this time.
    SiteServiceMutation::ensureSqliteFile(folder + "/kept.db", folder);
    EXPECT_EQ(read(folder + "/kept.db"), "data");
}

// storedCandidates picks among the services already stored, typeOptions among the catalogue types
// that could still be added.
TEST(SiteServiceSelection, OfferedChoices) {
    const QList<StoredService> services{postgres, redis, mysql, sorvan};
    EXPECT_EQ(storedCandidates(services, SiteEnvDialect::quandorGo, SiteServiceCategory::database).size(), 2);
    EXPECT_EQ(storedCandidates(services, SiteEnvDialect::quandor, SiteServiceCategory::cache).first().idText(),
              redis.idText());
    // Owns the entries as their QObject parent and deletes them when the test ends; the catalogue
    // list holds bare pointers and frees nothing.
    QObject owner;
    QList<AvailableService*> catalogue;
    for (const auto& [type, label] : QList<std::pair<QString, QString>>{{"valkey", "Valkey"},
                                                                        {"redis", "Redis"},
                                                                        {"mongodb", "MongoDB"},
                                                                        {"mariadb", "MariaDB 11"},
                                                                        {"mariadb", "MariaDB 10"},
                                                                        {"meilisearch", "Meilisearch"}}) {
        auto* entry = new AvailableService(&owner);
        entry->type = type;
        entry->label = label;
        catalogue << entry;
    }
    // A Redis record is already stored, so that type is no longer offered and Valkey is left.
    const auto cache = typeOptions(services, SiteEnvDialect::quandor, SiteServiceCategory::cache, catalogue);
    ASSERT_EQ(cache.size(), 1);
    EXPECT_EQ(cache[0]->type, "valkey");
    QStringList labels;
    for (const AvailableService* entry :
         typeOptions(services, SiteEnvDialect::quandor, SiteServiceCategory::database, catalogue))
        labels << entry->label;
    // MariaDB appears once, under the label listed first, and ahead of MongoDB although the
    // catalogue has them the other way round. Meilisearch is no database.
    EXPECT_EQ(labels, (QStringList{"MariaDB 11", "MongoDB"}));
    // Rust is offered one type where the quandor dialect above gets two; the count is checked, not
    // which type remains.
    EXPECT_TRUE(typeOptions(services, SiteEnvDialect::quandorRust, SiteServiceCategory::database, catalogue).size() ==
                1);
}

// A script placed first on PATH takes the place of the database program and saves its first
// argument, which shows what openSiteDatabase passes on.
TEST(SiteServiceSelection, OpeningASitesDatabase) {
    const QString record = tempDir("record") + "/opened";
    const QString bin = tempDir("bin");
    // Written aside and moved in place: the test reads it as soon as it exists.
    write(bin + "/tableplus", "#!/bin/sh\nprintf '%s' \"$1\" > '" + record.toUtf8() + ".part' && mv '" +
                                  record.toUtf8() + ".part' '" + record.toUtf8() + "'\n");
    // Without the execute bit the PATH search would pass the script over.
    QFile(bin + "/tableplus").setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // PATH belongs to the whole process, so the old value is kept and put back below; otherwise
    // later tests would find the script too.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", bin.toUtf8() + ":" + path);
    const QString folder = site("DB_CONNECTION=sqlite\nDB_DATABASE=storage/app.db\n");
    EXPECT_TRUE(openSiteDatabase(folder));
    // The script runs as its own process and may finish after the call has returned, so the record
    // is awaited for up to ten seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(record); }, 10000));
    // The relative storage/app.db is resolved against the project folder. The database file is
    // never created here, so the path is passed on without it.
    EXPECT_EQ(read(record), (folder + "/storage/app.db").toUtf8());
    // Removed so that the last check speaks for the second call alone.
    QFile::remove(record);
    EXPECT_FALSE(openSiteDatabase(site("DB_CONNECTION=mysql\n")));
    qputenv("PATH", path);
    EXPECT_FALSE(QFile::exists(record));
}

}  // namespace
}  // namespace plix
