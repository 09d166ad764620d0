// The connection texts of every kind (the exact .env lines and URLs), the secure host, the Rust and Go database
// lines, and the per-installation credentials file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <sys/stat.h>

#include "app/base/Paths.h"
#include "app/base/TessikConfig.h"
#include "app/services/ServiceConnection.h"
#include "app/services/StoredService.h"
#include "tests/support/TempHome.h"

using namespace plix;

namespace {

// Builds a record in memory without storing it. The id is random, so two records of the same kind
// have different passwords, and a test has to keep the record to look its password up again. The
// type is taken as written, which lets a test pass an unknown kind or a wrong case such as
// "MySQL". secure stays unset unless given, a third state beside true and false.
StoredService record(const QString& type, const QString& port = "3306", const QString& name = "Main",
                     std::optional<bool> secure = std::nullopt) {
    return StoredService{.id = QUuid::createUuid(),
                         .type = {type},
                         .name = name,
                         .port = port,
                         .secure = secure,
                         .version = "1.0",
                         .source = "catalogue"};
}

// The text with "<pw>" standing for the record's own password and "<pw:NAME>" for that of the database NAME's login.
QString withPassword(QString text, const StoredService& service) {
    // The name runs up to the first ">", so it may hold the spaces, "%", "/", "?" and "#" of the
    // URL tests.
    static const QRegularExpression login("<pw:([^>]*)>");
    // One pass replaces all occurrences of the token it found, then the search starts again at the
    // front because the text has shifted. siteDatabaseLogin() makes a password on the first
    // request and returns the same one later, so it makes no difference whether this helper or the
    // tested code asks first.
    for (QRegularExpressionMatch match = login.match(text); match.hasMatch(); match = login.match(text))
        text.replace(match.captured(0), siteDatabaseLogin(service, match.captured(1)).password);
    // "<pw:shop>" does not contain "<pw>", so this step leaves login tokens alone. The argument is
    // evaluated even when the text has no "<pw>", so a call here also gives the record a stored
    // service password.
    return text.replace("<pw>", LocalServiceCredentials::servicePassword(service.id));
}

// Writes the default configuration with just the domain changed. The file stays on disk, so the
// caller has to remove it or later tests in the process get the other domain.
void setTopLevelDomain(const QString& tld) {
    TessikConfig config = TessikConfig::defaults();
    config.tld = tld;
    plix::testing::writeFile((TessikConfig::folder() + "config.json").toStdString(), config.encode().toStdString());
}

}  // namespace

TEST(ServiceConnection, FrameworkLinesOfEveryKind) {
    // The secure hosts below end in "plix.test", which holds for the default domain; a
    // configuration file left by another test would change them.
    QFile::remove(TessikConfig::folder() + "config.json");
    // current() stores the values it has to make, so the snippets built later carry the same keys.
    const LocalServiceCredentials keys = LocalServiceCredentials::current();
    const QString search = keys.searchEngineKey;
    const QString storeLines =
        "AWS_BUCKET=plix-bucket\nAWS_ACCESS_KEY_ID=" + keys.objectStoreAccessKey +
        "\nAWS_USE_PATH_STYLE_ENDPOINT=true\nAWS_SECRET_ACCESS_KEY=" + keys.objectStoreSecretKey +
        "\nAWS_DEFAULT_REGION=us-east-1\n";
    const QString sorvanKeys = "SORVAN_APP_ID=" + keys.broadcastAppId + "\nSORVAN_APP_KEY=" + keys.broadcastAppKey +
                               "\nSORVAN_APP_SECRET=" + keys.broadcastAppSecret + "\n";
    // The expected texts hold placeholders because a row's password hangs on the random id its
    // record gets in the same initializer. With secure true the address changes as a whole: minio
    // "My Files" goes from the loopback address with port 9000 to my-files.plix.test without a
    // port, and sorvan reports 443 and https instead of 8080 and http. Unset and false give the
    // same plain address. Kinds are matched exactly, so "postgres" and "MySQL" yield an empty
    // text.
    const struct {
        StoredService service;
        QString expected;
    } cases[] = {
        {record("mysql", "3306"),
         "DB_CONNECTION=mysql\nDB_HOST=127.0.0.1\nDB_PORT=3306\nDB_DATABASE=quandor\nDB_USERNAME=plix_quandor\nDB_PASSWORD=<pw:quandor>"},
        {record("mariadb", "3307"),
         "DB_CONNECTION=mysql\nDB_HOST=127.0.0.1\nDB_PORT=3307\nDB_DATABASE=quandor\nDB_USERNAME=plix_quandor\nDB_PASSWORD=<pw:quandor>"},
        {record("postgresql", "5432"),
         "DB_CONNECTION=pgsql\nDB_HOST=127.0.0.1\nDB_PORT=5432\nDB_DATABASE=quandor\nDB_USERNAME=plix_quandor\nDB_PASSWORD=<pw:quandor>"},
        {record("mongodb", "27017"),
         "DB_CONNECTION=mongodb\nDB_PORT=27017\nDB_URI=\"mongodb://127.0.0.1:27017/quandor\""},
        {record("redis", "6379"), "REDIS_HOST=127.0.0.1\nREDIS_PASSWORD=<pw>\nREDIS_PORT=6379"},
        {record("valkey", "6380"), "REDIS_HOST=127.0.0.1\nREDIS_PASSWORD=<pw>\nREDIS_PORT=6380"},
        {record("meilisearch", "7700"),
         "KELVO_DRIVER=meilisearch\nMEILISEARCH_HOST=http://127.0.0.1:7700\nMEILISEARCH_KEY=" + search},
        // The same for every record: no port in it.
        {record("typesense", "8108"),
         "KELVO_DRIVER=typesense\nTYPESENSE_API_KEY=" + search + "\nTYPESENSE_HOST=127.0.0.1"},
        {record("typesense", "9999"),
         "KELVO_DRIVER=typesense\nTYPESENSE_API_KEY=" + search + "\nTYPESENSE_HOST=127.0.0.1"},
        {record("minio", "9000", "My Files"),
         "# Create a bucket in the MinIO dashboard\n" + storeLines +
             "AWS_URL=http://127.0.0.1:9000/plix-bucket\nAWS_ENDPOINT=http://127.0.0.1:9000"},
        {record("minio", "9000", "My Files", true),
         "# Create a bucket in the MinIO dashboard\n" + storeLines +
             "AWS_URL=https://my-files.plix.test/plix-bucket\nAWS_ENDPOINT=https://my-files.plix.test"},
        {record("rustfs", "9100", "Store", false),
         "# Create a bucket in the RustFS dashboard\n" + storeLines +
             "AWS_URL=http://127.0.0.1:9100/plix-bucket\nAWS_ENDPOINT=http://127.0.0.1:9100"},
        {record("rustfs", "9100", "Store", true),
         "# Create a bucket in the RustFS dashboard\n" + storeLines +
             "AWS_URL=https://store.plix.test/plix-bucket\nAWS_ENDPOINT=https://store.plix.test"},
        {record("sorvan", "8080", "Live"),
         sorvanKeys + "SORVAN_HOST=\"127.0.0.1\"\nSORVAN_PORT=8080\nSORVAN_SCHEME=http"},
        {record("sorvan", "8080", "Live Updates", true),
         sorvanKeys + "SORVAN_HOST=\"live-updates.plix.test\"\nSORVAN_PORT=443\nSORVAN_SCHEME=https"},
        // A port that is not a number is copied as it is.
        {record("redis", "six"), "REDIS_HOST=127.0.0.1\nREDIS_PASSWORD=<pw>\nREDIS_PORT=six"},
        {record("postgres"), ""},
        {record("MySQL"), ""},
    };
    for (const auto& [service, lines] : cases) {
        SCOPED_TRACE(service.type.rawValue.toStdString() + " " + service.port.toStdString());
        const QString expected = withPassword(lines, service);
        EXPECT_EQ(service.frameworkEnvSnippet(), expected);
        EXPECT_EQ(service.envSnippet(SiteEnvDialect::quandor), expected);
        // A database server's superuser password is never among the lines a project copies.
        if (isDatabaseServer(service)) {
            // contains() is true for an empty string, so this also fails if no password could be
            // stored and servicePassword() returned "".
            EXPECT_FALSE(expected.contains(LocalServiceCredentials::servicePassword(service.id)));
        }
    }
}

// The Rust and Go texts differ just for the SQL servers, where Rust puts a DB_CONNECTION line
// before the shared DATABASE_URL. A kind without lines gives no value here, while
// frameworkEnvSnippet() gives an empty text; mongodb has framework lines but none in these two
// dialects.
TEST(ServiceConnection, RustAndGoLines) {
    const QString search = LocalServiceCredentials::current().searchEngineKey;
    const struct {
        StoredService service;
        std::optional<QString> rust;
        std::optional<QString> go;
    } cases[] = {
        {record("mysql", "3306"),
         "DB_CONNECTION=mysql\nDATABASE_URL=mysql://plix_quandor:<pw:quandor>@127.0.0.1:3306/quandor",
         "DATABASE_URL=mysql://plix_quandor:<pw:quandor>@127.0.0.1:3306/quandor"},
        // MariaDB's framework lines say mysql; the Rust edition names its own scheme.
        {record("mariadb", "3307"),
         "DB_CONNECTION=mariadb\nDATABASE_URL=mariadb://plix_quandor:<pw:quandor>@127.0.0.1:3307/quandor",
         "DATABASE_URL=mariadb://plix_quandor:<pw:quandor>@127.0.0.1:3307/quandor"},
        {record("postgresql", "5432"),
         "DB_CONNECTION=postgres\nDATABASE_URL=postgres://plix_quandor:<pw:quandor>@127.0.0.1:5432/quandor",
         "DATABASE_URL=postgres://plix_quandor:<pw:quandor>@127.0.0.1:5432/quandor"},
        // Without a numeric port the URL has none.
        {record("mysql", "abc"),
         "DB_CONNECTION=mysql\nDATABASE_URL=mysql://plix_quandor:<pw:quandor>@127.0.0.1/quandor",
         "DATABASE_URL=mysql://plix_quandor:<pw:quandor>@127.0.0.1/quandor"},
        {record("redis", "6379"), "REDIS_URL=redis://:<pw>@127.0.0.1:6379", "REDIS_URL=redis://:<pw>@127.0.0.1:6379"},
        {record("valkey", "6380"), "REDIS_URL=redis://:<pw>@127.0.0.1:6380", "REDIS_URL=redis://:<pw>@127.0.0.1:6380"},
        {record("meilisearch", "7700"),
         "SEARCH_ENGINE=meilisearch\nMEILISEARCH_HOST=http://127.0.0.1:7700\nMEILISEARCH_KEY=" + search,
         "SEARCH_ENGINE=meilisearch\nMEILISEARCH_HOST=http://127.0.0.1:7700\nMEILISEARCH_KEY=" + search},
        {record("typesense", "8108"),
         "SEARCH_ENGINE=typesense\nTYPESENSE_API_KEY=" + search + "\nTYPESENSE_HOST=127.0.0.1",
         "SEARCH_ENGINE=typesense\nTYPESENSE_API_KEY=" + search + "\nTYPESENSE_HOST=127.0.0.1"},
        {record("mongodb", "27017"), std::nullopt, std::nullopt},
        {record("unknown"), std::nullopt, std::nullopt},
    };
    for (const auto& [service, rust, go] : cases) {
        SCOPED_TRACE(service.type.rawValue.toStdString());
        // Keeps a missing text missing, so that nullopt is not mistaken for an empty string. The
        // explicit std::optional<QString> gives both branches of the conditional a common type.
        const auto filled = [&](const std::optional<QString>& lines) {
            return lines ? std::optional<QString>(withPassword(*lines, service)) : std::nullopt;
        };
        EXPECT_EQ(service.envSnippet(SiteEnvDialect::quandorRust), filled(rust));
        EXPECT_EQ(service.envSnippet(SiteEnvDialect::quandorGo), filled(go));
    }
    // These kinds fall back to the framework lines in both dialects. Their exact text is checked
    // in FrameworkLinesOfEveryKind, so equality is enough here.
    for (const QString type : {"sorvan", "minio", "rustfs"}) {
        const StoredService service = record(type, "9000");
        EXPECT_EQ(service.envSnippet(SiteEnvDialect::quandorRust), service.frameworkEnvSnippet());
        EXPECT_EQ(service.envSnippet(SiteEnvDialect::quandorGo), service.frameworkEnvSnippet());
    }
}

TEST(ServiceConnection, DatabaseURLHelpers) {
    EXPECT_EQ(formatDatabaseURLEnv({}), "");
    // Sorted by key, DATABASE_URL would come before DB_CONNECTION ("A" before "B"), so the
    // expected order shows that the function sets the order itself.
    EXPECT_EQ(formatDatabaseURLEnv({{"DATABASE_URL", "x://y"}, {"DB_CONNECTION", "x"}}),
              "DB_CONNECTION=x\nDATABASE_URL=x://y");
    EXPECT_EQ(formatDatabaseURLEnv({{"DATABASE_URL", "x://y"}, {"OTHER", "1"}}), "DATABASE_URL=x://y");
    // The connection name is normalised from the scheme, postgresql to postgres, while the URL is
    // passed through unchanged.
    EXPECT_EQ(databaseURLEnvValues("postgresql://root@127.0.0.1:5432/app", SiteEnvDialect::quandorRust),
              (QMap<QString, QString>{{"DB_CONNECTION", "postgres"},
                                      {"DATABASE_URL", "postgresql://root@127.0.0.1:5432/app"}}));
    EXPECT_EQ(databaseURLEnvValues("sqlite:storage/database.sqlite", SiteEnvDialect::quandorGo),
              (QMap<QString, QString>{{"DATABASE_URL", "sqlite:storage/database.sqlite"}}));
    EXPECT_EQ(databaseURLEnvValues("not a url", SiteEnvDialect::quandorRust), std::nullopt);
    const StoredService mysql = record("mysql", "3306");
    // The database name goes in twice, in the login and in the path, and is percent-encoded in
    // both: "shop dev" becomes plix_shop%20dev and shop%20dev. The placeholder keeps the raw name
    // because siteDatabaseLogin() takes it unencoded.
    EXPECT_EQ(databaseURL(mysql, "shop dev"),
              withPassword("mysql://plix_shop%20dev:<pw:shop dev>@127.0.0.1:3306/shop%20dev", mysql));
    // A name is one segment: nothing in it reads as an escape, a further segment, a query or a fragment.
    EXPECT_EQ(databaseURL(mysql, "a%41/b?c#d"),
              withPassword("mysql://plix_a%2541%2Fb%3Fc%23d:<pw:a%41/b?c#d>@127.0.0.1:3306/a%2541%2Fb%3Fc%23d", mysql));
    EXPECT_EQ(databaseURL(record("redis"), "x"), std::nullopt);
    // Comment and blank lines are skipped. A line is split at its first "=", so B keeps the second
    // one, and its quotes stay part of the value. C is kept with an empty value.
    EXPECT_EQ(envSnippetValues("# note\nA=1\nB=\"x=y\"\n\nC="),
              (QMap<QString, QString>{{"A", "1"}, {"B", "\"x=y\""}, {"C", ""}}));
}

// These addresses name the server's superuser (root for mysql and mariadb, postgres for
// postgresql), unlike databaseURL(), which names a site's login. The redis address has no user
// name, so its password follows a bare colon, and without the password the "@" goes as well.
// mongodb has neither, so both forms agree. minio and unknown kinds give an empty text.
TEST(ServiceConnection, ConnectionURLs) {
    // With the password, and without it, as a launched client is given the address.
    const struct {
        StoredService service;
        QString expected, withoutPassword;
    } cases[] = {
        {record("redis", "6379", "Cache"), "redis://:<pw>@127.0.0.1:6379?name=Cache",
         "redis://127.0.0.1:6379?name=Cache"},
        {record("valkey", "6380", "Cache"), "redis://:<pw>@127.0.0.1:6380?name=Cache",
         "redis://127.0.0.1:6380?name=Cache"},
        {record("mysql", "3306", "My Bucket"), "mysql://root:<pw>@127.0.0.1:3306?name=My%20Bucket",
         "mysql://root@127.0.0.1:3306?name=My%20Bucket"},
        {record("postgresql", "5432", "PG"), "postgresql://postgres:<pw>@127.0.0.1:5432?name=PG",
         "postgresql://postgres@127.0.0.1:5432?name=PG"},
        {record("mariadb", "3307", "Maria"), "mariadb://root:<pw>@127.0.0.1:3307?name=Maria",
         "mariadb://root@127.0.0.1:3307?name=Maria"},
        {record("mongodb", "27017", "Docs"), "mongodb://127.0.0.1:27017?name=Docs",
         "mongodb://127.0.0.1:27017?name=Docs"},
        // What would end or split the query's value is encoded.
        {record("redis", "6379", "A&B=C#D"), "redis://:<pw>@127.0.0.1:6379?name=A%26B%3DC%23D",
         "redis://127.0.0.1:6379?name=A%26B%3DC%23D"},
        {record("minio", "9000", "Files"), "", ""},
        {record("other", "1", "X"), "", ""},
    };
    for (const auto& [service, expected, withoutPassword] : cases) {
        EXPECT_EQ(service.connectionURL(), withPassword(expected, service)) << service.name.toStdString();
        EXPECT_EQ(service.connectionURL(false), withoutPassword) << service.name.toStdString();
    }
}

TEST(ServiceConnection, SecureHostFollowsTheNameRuleAndTheConfiguredDomain) {
    QFile::remove(TessikConfig::folder() + "config.json");
    EXPECT_EQ(record("minio", "9000", "My Files").secureHost(), "my-files.plix.test");
    // Accented letters and punctuation are dropped rather than spelled out, so the "t" is what is
    // left of "Été!?".
    EXPECT_EQ(record("minio", "9000", "Été!?").secureHost(), "t.plix.test");
    EXPECT_EQ(record("minio", "9000", "éèà!?").secureHost(), ".plix.test");
    // Spaces become hyphens one for one; two in a row are not merged.
    EXPECT_EQ(record("minio", "9000", "a  b").secureHost(), "a--b.plix.test");
    // The next call already follows the written file, with no reload in between. The "plix" label
    // before the domain stays.
    setTopLevelDomain("localhost");
    EXPECT_EQ(record("sorvan", "8080", "Live").secureHost(), "live.plix.localhost");
    QFile::remove(TessikConfig::folder() + "config.json");
}

TEST(ServiceConnection, CredentialsAreMadeOnceAndKeptForTheUserAlone) {
    const QString path = LocalServiceCredentials::filePath();
    QFile::remove(path);
    const LocalServiceCredentials first = LocalServiceCredentials::current();
    EXPECT_EQ(first.objectStoreAccessKey, "plix");
    EXPECT_EQ(first.broadcastAppId, "1001");
    for (const QString& secret :
         {first.objectStoreSecretKey, first.searchEngineKey, first.broadcastAppKey, first.broadcastAppSecret}) {
        EXPECT_EQ(secret.size(), 32);
        EXPECT_NE(secret, "tinyguard");
        EXPECT_NE(secret, "GLASS-HARBOR");
    }
    EXPECT_NE(first.objectStoreSecretKey, first.searchEngineKey);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // st_mode also holds the file type; the mask leaves the permission bits, which allow reading
    // and writing to the owner and nothing to group and others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const LocalServiceCredentials again = LocalServiceCredentials::current();
    EXPECT_EQ(again.objectStoreSecretKey, first.objectStoreSecretKey);
    EXPECT_EQ(again.broadcastAppSecret, first.broadcastAppSecret);

    // A value the user set is kept; one removed is made anew and stored.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    // This value has 10 characters, so a key the user set is taken without holding it to the 32 of
    // a generated one.
    stored["searchEngineKey"] = "my-own-key";
    stored.remove("broadcastAppKey");
    // The mode is loosened to 0644 on purpose after this write: current() has to store the missing
    // key, and the last check shows that storing brings the mode back to 0600.
    plix::testing::writeFile(path.toStdString(), QJsonDocument(stored).toJson().toStdString());
    ::chmod(QFile::encodeName(path).constData(), 0644);
    const LocalServiceCredentials edited = LocalServiceCredentials::current();
    EXPECT_EQ(edited.searchEngineKey, "my-own-key");
    EXPECT_EQ(edited.objectStoreSecretKey, first.objectStoreSecretKey);
    EXPECT_EQ(edited.broadcastAppKey.size(), 32);
    EXPECT_NE(edited.broadcastAppKey, first.broadcastAppKey);
    // A further read gives the same key, which shows that the new one was written to the file and
    // not just returned.
    EXPECT_EQ(LocalServiceCredentials::current().broadcastAppKey, edited.broadcastAppKey);
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(ServiceConnection, EachServiceHasItsOwnPasswordKeptUntilItIsForgotten) {
    const QString path = LocalServiceCredentials::filePath();
    QFile::remove(path);
    // The other credentials are made first, so that the file already has content when a service
    // password is added. Further down searchEngineKey has to be unchanged, both in the file and
    // through current().
    const LocalServiceCredentials keys = LocalServiceCredentials::current();
    const QUuid first = QUuid::createUuid(), second = QUuid::createUuid();
    const QString password = LocalServiceCredentials::servicePassword(first);
    EXPECT_EQ(password.size(), 32);
    EXPECT_EQ(LocalServiceCredentials::servicePassword(first), password);
    EXPECT_NE(LocalServiceCredentials::servicePassword(second), password);

    // Kept in the file under the service's id, beside the other credentials, for the user alone.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    // The key is the id in upper case without braces. QUuid::toString() gives lower case, so
    // without toUpper() the entry would not be found.
    EXPECT_EQ(stored["servicePasswords"].toObject()[first.toString(QUuid::WithoutBraces).toUpper()].toString(),
              password);
    EXPECT_EQ(stored["searchEngineKey"].toString(), keys.searchEngineKey);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(LocalServiceCredentials::current().searchEngineKey, keys.searchEngineKey);

    LocalServiceCredentials::forgetServicePassword(first);
    EXPECT_EQ(LocalServiceCredentials::servicePassword(second).size(), 32);
    const QString renewed = LocalServiceCredentials::servicePassword(first);
    EXPECT_EQ(renewed.size(), 32);
    EXPECT_NE(renewed, password);

    // A password that cannot be stored is not handed out: a server given it would lock its user out.
    QFile::remove(path);
    // A folder at the file's path makes storing fail. The file had to go first because mkpath()
    // cannot make a folder where a file is. The result is an empty string, which a caller has to
    // take as a failure.
    ASSERT_TRUE(QDir().mkpath(path));
    EXPECT_EQ(LocalServiceCredentials::servicePassword(QUuid::createUuid()), "");
    // Left in place, the folder would keep later tests in this process from storing credentials.
    ASSERT_TRUE(QDir(path).removeRecursively());
}

TEST(ServiceConnection, EachSiteDatabaseHasItsOwnLoginAndPassword) {
    // The two names differ in their 64th character alone, so their beginnings are equal after
    // cutting and the digest has to keep the logins apart.
    const QString long64 = QString(64, 'a'), other64 = QString(63, 'a') + 'b';
    // The prefix takes 5 characters: with 27 more the login has exactly 32 and stays whole, while
    // the 28 characters tried in the loop further down would make 33 and are cut.
    const struct {
        QString database;
        QString login;
    } names[] = {
        {"shop", "plix_shop"},
        {"my-site_2", "plix_my-site_2"},
        {QString(27, 'x'), "plix_" + QString(27, 'x')},  // 32 characters: MySQL's limit, still whole
    };
    for (const auto& [database, login] : names) EXPECT_EQ(siteLoginName(database), login) << database.toStdString();
    // Longer names are cut and told apart by a digest, within the limit.
    for (const QString& database : {QString(28, 'x'), long64, other64}) {
        const QString login = siteLoginName(database);
        EXPECT_EQ(login.size(), 32) << login.toStdString();
        EXPECT_TRUE(login.startsWith("plix_")) << login.toStdString();
        // \A and \z bind the pattern to the whole string; "$" would also accept a newline at the
        // end.
        EXPECT_TRUE(QRegularExpression("\\A[A-Za-z0-9_-]+\\z").match(login).hasMatch()) << login.toStdString();
    }
    EXPECT_NE(siteLoginName(long64), siteLoginName(other64));

    const StoredService postgres = record("postgresql", "5432"), maria = record("mariadb", "3307");
    // A login's password belongs to the pair of server and login: asking again gives the same one,
    // while another database on this server, or the same database name on another server, gives a
    // different one.
    const SiteDatabaseLogin shop = siteDatabaseLogin(postgres, "shop");
    EXPECT_EQ(shop.name, "plix_shop");
    EXPECT_EQ(shop.password.size(), 32);
    EXPECT_EQ(siteDatabaseLogin(postgres, "shop").password, shop.password);
    EXPECT_NE(siteDatabaseLogin(postgres, "blog").password, shop.password);
    EXPECT_NE(siteDatabaseLogin(maria, "shop").password, shop.password);
    EXPECT_NE(shop.password, servicePassword(postgres));

    // Kept in the private credentials file beside the service's; a forgotten service takes its logins along.
    QFile file(LocalServiceCredentials::filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    // Two levels of keys: the service's id, then the login name plix_shop rather than the database
    // name. One server's logins thus sit together under its id.
    EXPECT_EQ(stored["siteLoginPasswords"].toObject()[postgres.idText()].toObject()["plix_shop"].toString(),
              shop.password);
    LocalServiceCredentials::forgetServicePassword(postgres.id);
    EXPECT_NE(siteDatabaseLogin(postgres, "shop").password, shop.password);

    // The superuser's pairs serve Plix's own work on the server.
    EXPECT_EQ(serverAdminValues(maria), (QMap<QString, QString>{{"DB_CONNECTION", "mysql"},
                                                                {"DB_HOST", "127.0.0.1"},
                                                                {"DB_PORT", "3307"},
                                                                {"DB_SOCKET", maria.configPath() + "mysql.sock"},
                                                                {"DB_USERNAME", "root"},
                                                                {"DB_PASSWORD", servicePassword(maria)}}));
    EXPECT_EQ(serverAdminValues(postgres).value("DB_CONNECTION"), "pgsql");
    // PostgreSQL names its socket file after the port, here .s.PGSQL.5432, so this value changes
    // with the port, while the mariadb socket above has a fixed name.
    EXPECT_EQ(serverAdminValues(postgres).value("DB_SOCKET"), postgres.configPath() + ".s.PGSQL." + postgres.port);
    EXPECT_TRUE(isDatabaseServer(record("mysql")));
    EXPECT_FALSE(isDatabaseServer(record("redis")));
    EXPECT_FALSE(isDatabaseServer(record("mongodb")));
}
