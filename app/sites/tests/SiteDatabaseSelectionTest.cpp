// Listing, creating and choosing a site's database through the real product's tool (linked into <base>/bin)
// against a real MariaDB started here as an unprivileged user; and what the user reads when that goes wrong.
#include <gtest/gtest.h>

#include <QStandardPaths>
#include <QUrl>

#include "app/services/StoredService.h"
#include "app/services/ServiceConnection.h"
#include "app/sites/SiteEnvFile.h"
#include "app/sites/tests/SiteFixtures.h"
#include "companions/plix/tests/DatabaseTestServer.h"
#include "tests/support/DistributionServers.h"
#include "tests/support/RootOnly.h"

namespace plix {
namespace {

using sitetest::read;
using sitetest::tempDir;
using sitetest::write;

QString toolPath() { return Paths::ensuredFolder("bin", Paths::shared().baseDir) + "plix"; }

void installTool(const QString& program) {
    QFile::remove(toolPath());
    sitetest::symlink(program, toolPath());
}

void installFakeTool(const QByteArray& script) {
    const QString fake = tempDir("faketool") + "/plix";
    write(fake, "#!/bin/bash\n" + script);
    QFile(fake).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    installTool(fake);
}

QString mysqlEnv(const testing::DatabaseTestServer& server, const QString& database) {
    return "APP_NAME=Shop\nDB_CONNECTION=mysql\nDB_HOST=127.0.0.1\nDB_PORT=" + QString::number(server.port()) +
           "\nDB_DATABASE=" + database + "\nDB_USERNAME=root\nDB_PASSWORD=secret\n";
}

QString rustSite(const QString& env) {
    const QString site = tempDir("rust");
    write(site + "/Cargo.toml", "[dependencies]\nquandor-rust = \"1\"\n");
    write(site + "/.env", env.toUtf8());
    return site;
}

TEST(SiteDatabaseSelection, ListCreateAndUseOnARealServer) {
    if (!testing::hasDistributionBuild("mariadb"))
        PLIX_SKIP_MISSING_PROGRAM() << "mariadb-server is needed (scripts/install-deps.sh)";
    installTool(PLIX_TOOL);
    testing::DatabaseTestServer server;
    ASSERT_TRUE(server.start(false)) << server.log().toStdString();

    // A framework site: the tool reads the site's own .env.
    const QString site = tempDir("php site");
    write(site + "/.env", mysqlEnv(server, "old").toUtf8());
    ASSERT_EQ(SiteEnvFile::createDatabase("shop", site), SiteEnvFile::DatabaseResult());
    EXPECT_EQ(SiteEnvFile::listDatabases(site), QStringList{"shop"});
    ASSERT_EQ(SiteEnvFile::setDatabaseName("shop_test", site, true), SiteEnvFile::DatabaseResult());
    EXPECT_EQ(SiteEnvFile::currentDatabaseName(site), "shop_test");
    EXPECT_EQ(read(site + "/.env"), mysqlEnv(server, "shop_test").toUtf8());
    EXPECT_EQ(SiteEnvFile::listDatabases(site), (QStringList{"shop", "shop_test"}));
    // A name with a quote reaches the tool as one argument, which refuses it in its own words.
    const auto quoted = SiteEnvFile::createDatabase("it's", site);
    ASSERT_FALSE(quoted);
    EXPECT_NE(quoted.error().indexOf("it's"), -1) << quoted.error().toStdString();

    // A Rust app: the server comes from its DATABASE_URL, which is rewritten for the new database.
    const QString url = "mysql://root:secret@127.0.0.1:" + QString::number(server.port());
    const QString rust = rustSite("DATABASE_URL=\"" + url + "/shop\" # local\nAPP_KEY=k\n");
    EXPECT_EQ(SiteEnvFile::cliEnvArguments(nullptr, rust),
              (QStringList{"--env=DB_CONNECTION=mysql", "--env=DB_DATABASE=shop", "--env=DB_HOST=127.0.0.1",
                           "--env=DB_PASSWORD", "--env=DB_PORT=" + QString::number(server.port()),
                           "--env=DB_USERNAME=root"}));
    EXPECT_EQ(SiteEnvFile::listDatabases(rust), (QStringList{"shop", "shop_test"}));
    const QByteArray before = read(rust + "/.env");
    EXPECT_EQ(SiteEnvFile::setDatabaseName("missing", rust, false),
              SiteEnvFile::DatabaseResult(std::unexpected(QString("The server has no database named missing"))));
    EXPECT_EQ(read(rust + "/.env"), before);
    ASSERT_EQ(SiteEnvFile::setDatabaseName("shop_test", rust, false), SiteEnvFile::DatabaseResult());
    EXPECT_EQ(SiteEnvFile::currentDatabaseName(rust), "shop_test");
    ASSERT_EQ(SiteEnvFile::setDatabaseName("fresh", rust, true), SiteEnvFile::DatabaseResult());
    EXPECT_EQ(read(rust + "/.env"), ("DATABASE_URL=" + url + "/fresh\nAPP_KEY=k\nDB_CONNECTION=mysql\n").toUtf8());
    EXPECT_TRUE(SiteEnvFile::listDatabases(site)->contains("fresh"));

    // A stored service's server: created there and chosen for a site that had no .env.
    StoredService stored;
    stored.id = QUuid::createUuid();
    stored.type = {"mariadb"};
    stored.port = QString::number(server.port());
    const QString password = LocalServiceCredentials::servicePassword(stored.id);
    // As on Plix's own servers, root signs in with the service's password, and the site with a login of its own.
    ASSERT_TRUE(server.setRootPassword(password)) << server.log().toStdString();
    const QString fresh = tempDir("fresh site");
    ASSERT_EQ(SiteEnvFile::createAndUseDatabase(stored, "fresh_db", fresh, {stored}), SiteEnvFile::DatabaseResult());
    const SiteDatabaseLogin login = siteDatabaseLogin(stored, "fresh_db");
    EXPECT_EQ(read(fresh + "/.env"),
              ("DB_CONNECTION=mysql\nDB_DATABASE=fresh_db\nDB_HOST=127.0.0.1\nDB_PASSWORD=" + login.password +
               "\nDB_PORT=" + QString::number(server.port()) + "\nDB_USERNAME=plix_fresh_db\n")
                  .toUtf8());
    EXPECT_EQ(tool::listDatabases(
                  {tool::DatabaseServer::Kind::mysql, "127.0.0.1", server.port(), login.name, login.password}),
              QStringList{"fresh_db"});
    // The service's password reaches the tool in its environment, never on its command line.
    const QStringList arguments = SiteEnvFile::cliEnvArguments(&stored, fresh);
    EXPECT_TRUE(arguments.contains("--env=DB_PASSWORD"));
    EXPECT_FALSE(arguments.join(' ').contains(password));
    EXPECT_EQ(SiteEnvFile::currentSelection(SiteServiceCategory::database, fresh, {stored}),
              SiteEnvFile::CurrentSelection::service(stored.idText()));
    EXPECT_TRUE(SiteEnvFile::listDatabases(tempDir("elsewhere"), &stored)->contains("fresh_db"));
    // A service that is no longer stored: the database is made, the .env is not touched.
    EXPECT_EQ(SiteEnvFile::createAndUseDatabase(stored, "orphan_db", site, {}),
              SiteEnvFile::DatabaseResult(std::unexpected(QString("Failed to update .env"))));
    EXPECT_EQ(SiteEnvFile::currentDatabaseName(site), "shop_test");

    // A stopped server: the tool's JSON error is what the user reads.
    server.stop();
    ::testing::internal::CaptureStderr();
    const auto listed = SiteEnvFile::listDatabases(site);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "")
        << "the error is the caller's to report, not a bare log line";
    // The freed port may be taken meanwhile by another account's program (tests run beside others): then the
    // password is not sent, and that is what the user reads.
    auto unreachable = [](const QString& error) {
        return error.contains("Could not connect") || error.contains("belongs to another account");
    };
    ASSERT_FALSE(listed);
    EXPECT_TRUE(unreachable(listed.error())) << listed.error().toStdString();
    const auto created = SiteEnvFile::setDatabaseName("again", site, true);
    ASSERT_FALSE(created);
    EXPECT_TRUE(unreachable(created.error())) << created.error().toStdString();
    EXPECT_EQ(SiteEnvFile::currentDatabaseName(site), "shop_test");
}

// A password never stands on a command line, which every local user can read in /proc; it reaches the tool (and
// the server, which checks it) through the environment, awkward characters and all.
TEST(SiteDatabaseSelection, PasswordsReachTheToolOutsideItsCommandLine) {
    if (!testing::hasDistributionBuild("mariadb"))
        PLIX_SKIP_MISSING_PROGRAM() << "mariadb-server is needed (scripts/install-deps.sh)";
    testing::DatabaseTestServer server;
    ASSERT_TRUE(server.start(false)) << server.log().toStdString();
    const QString password = QStringLiteral("-p a'b\"c $(id) `id` \\ =#;@:/ %41 wörd\nend");
    ASSERT_TRUE(server.addPasswordUser("awkward", password)) << server.log().toStdString();
    // The tool behind a recorder of every command line from it up to the first process.
    const QString record = tempDir("record") + "/command-lines";
    installFakeTool("pid=$$\nwhile [ \"$pid\" -gt 1 ]; do\n  cat /proc/$pid/cmdline >> '" + record.toUtf8() +
                    "'; echo >> '" + record.toUtf8() +
                    "'\n  pid=$(sed -n 's/^PPid:\\s*//p' /proc/$pid/status)\ndone\nexec '" + QByteArray(PLIX_TOOL) +
                    "' \"$@\"\n");

    QUrl url(QStringLiteral("mysql://127.0.0.1/shop"));
    url.setPort(server.port());
    url.setUserName(QStringLiteral("awkward"));
    url.setPassword(password);
    const QString rust = rustSite("DATABASE_URL=\"" + url.toString(QUrl::FullyEncoded) + "\"\n");
    const SiteEnvFile::CliServerEnv env = SiteEnvFile::cliServerEnv(nullptr, rust);
    EXPECT_EQ(env.arguments,
              (QStringList{"--env=DB_CONNECTION=mysql", "--env=DB_DATABASE=shop", "--env=DB_HOST=127.0.0.1",
                           "--env=DB_PASSWORD", "--env=DB_PORT=" + QString::number(server.port()),
                           "--env=DB_USERNAME=awkward"}));
    EXPECT_EQ(env.secrets, (QMap<QString, QString>{{"DB_PASSWORD", password}}));

    ASSERT_EQ(SiteEnvFile::createDatabase("shop", rust), SiteEnvFile::DatabaseResult());
    EXPECT_EQ(SiteEnvFile::listDatabases(rust), QStringList{"shop"});
    const QByteArray lines = read(record);
    EXPECT_TRUE(lines.contains(QByteArray("db:list\0", 8))) << lines.toStdString();
    EXPECT_TRUE(lines.contains(QByteArray("\0--env=DB_PASSWORD\0", 19))) << lines.toStdString();
    EXPECT_FALSE(lines.contains(password.toUtf8()));
    EXPECT_FALSE(lines.contains("wörd")) << lines.toStdString();
    QFile::remove(toolPath());
}

TEST(SiteDatabaseSelection, SecretPairs) {
    struct Case {
        QString key, value;
        bool secret;
    };
    const QList<Case> cases{
        {"DB_PASSWORD", "", true},
        {"REDIS_PASSWORD", "null", true},
        {"AWS_SECRET_ACCESS_KEY", "k", true},
        {"SORVAN_APP_SECRET", "s", true},
        {"MEILISEARCH_KEY", "m", true},
        {"GITHUB_TOKEN", "t", true},
        {"MYSQL_PWD", "p", true},
        {"db_password", "p", true},
        {"DB_URI", "\"mongodb://u:p@127.0.0.1/x\"", true},
        {"DB_HOST", "127.0.0.1", false},
        {"DB_USERNAME", "root", false},
        {"AWS_ACCESS_KEY_ID", "plix", false},
        {"KEYBOARD", "us", false},
        {"DB_URI", "\"mongodb://127.0.0.1:27017/quandor\"", false},
        {"AWS_URL", "http://u@localhost:9000/b", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isSecretEnvPair(c.key, c.value), c.secret) << c.key.toStdString() << "=" << c.value.toStdString();
}

TEST(SiteDatabaseSelection, ToolFailuresAreOneSentence) {
    const QString site = tempDir("site");
    write(site + "/.env", "DB_CONNECTION=mysql\n");
    // No tool at all, a PHP warning before the JSON, JSON without the fields.
    QFile::remove(toolPath());
    EXPECT_EQ(SiteEnvFile::listDatabases(site).error(), "Plix couldn't list the databases on this server");
    installFakeTool("echo 'Warning: something'; echo '{\"databases\": [\"a\"], \"success\": true}'\n");
    EXPECT_EQ(SiteEnvFile::listDatabases(site).error(), "Plix couldn't list the databases on this server");
    EXPECT_EQ(SiteEnvFile::createDatabase("x", site).error(), "Couldn't create the x database");
    installFakeTool("echo '{\"success\": \"no\", \"error\": 5}'\n");
    EXPECT_EQ(SiteEnvFile::setDatabaseName("x", site, false).error(), "Failed to update .env");
    installFakeTool("echo '{\"databases\": [\"a\", 7, true, null], \"success\": \"YES\"}'\n");
    EXPECT_EQ(SiteEnvFile::listDatabases(site), (QStringList{"a", "7", "true", ""}));
    EXPECT_EQ(SiteEnvFile::createDatabase("x", site), SiteEnvFile::DatabaseResult());

    // Every argument reaches the tool as it is; "--" keeps a name that begins with "-" from being an option.
    const QString record = tempDir("record") + "/arguments";
    installFakeTool("printf '%s\\n' \"$@\" > '" + record.toUtf8() + "'; echo '{\"success\": true}'\n");
    ASSERT_EQ(SiteEnvFile::setDatabaseName("-it's $(x) `y`", site, true), SiteEnvFile::DatabaseResult());
    EXPECT_EQ(read(record), ("db:use\n--json\n--create\n--\n-it's $(x) `y`\n" + site + "\n").toUtf8());

    // A Rust app on SQLite has no server: no tool runs.
    QFile::remove(record);
    const QString rust = rustSite("DATABASE_URL=sqlite://storage/app/database.sqlite?mode=rwc\n");
    EXPECT_EQ(SiteEnvFile::setDatabaseName("x", rust, true).error(),
              "This app's DATABASE_URL doesn't point at a database server");
    EXPECT_FALSE(QFile::exists(record));
    EXPECT_TRUE(SiteEnvFile::cliEnvArguments(nullptr, rust).isEmpty());
    EXPECT_EQ(SiteEnvFile::currentDatabaseName(rust), "storage/app/database.sqlite");
    QFile::remove(toolPath());
}

// The new name is one path segment of the rewritten DATABASE_URL: "/" and every other reserved character encoded,
// so the app connects to that database and the name reads back unchanged.
TEST(SiteDatabaseSelection, TheRewrittenURLHoldsTheWholeNameAsOneSegment) {
    installFakeTool("echo '{\"success\": true}'\n");
    const QString rust = rustSite("DATABASE_URL=mysql://root:secret@127.0.0.1:3306/shop\n");
    const struct {
        QString name, path;
    } cases[] = {
        {"a/b", "/a%2Fb"},         {"../x", "/..%2Fx"},           {"a?b#c", "/a%3Fb%23c"},
        {"50%_off", "/50%25_off"}, {"a&b=c+d", "/a%26b%3Dc%2Bd"}, {"tab le", "/tab%20le"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(SiteEnvFile::setDatabaseName(c.name, rust, true), SiteEnvFile::DatabaseResult())
            << c.name.toStdString();
        EXPECT_EQ(read(rust + "/.env"),
                  ("DATABASE_URL=mysql://root:secret@127.0.0.1:3306" + c.path + "\nDB_CONNECTION=mysql\n").toUtf8())
            << c.name.toStdString();
        EXPECT_EQ(SiteEnvFile::currentDatabaseName(rust), c.name);
    }
    QFile::remove(toolPath());
}

}  // namespace
}  // namespace plix
