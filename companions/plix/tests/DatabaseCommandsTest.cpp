// db:list, db:create and db:use against a real MariaDB and a real PostgreSQL started here on free loopback ports,
// as an unprivileged user (the servers refuse root), each in a private temporary folder; and the .env edit.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <grp.h>
#include <signal.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "companions/plix/SiteDatabases.h"
#include "companions/plix/tests/DatabaseTestServer.h"
#include "tests/support/DistributionServers.h"
#include "tests/support/RootOnly.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TempHome.h"
#include "tests/support/ToolRun.h"

using namespace plix::tool;
using Json = nlohmann::ordered_json;

namespace {

// What a run of the tool gave: its status, its standard output read as JSON, its standard error.
struct JsonRun {
    int status = -1;
    Json json;
    QString err;
};

JsonRun tool(const QString& folder, const QStringList& arguments,
             const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    const plix::testing::ToolRun run =
        plix::testing::runTool(QStringLiteral(PLIX_TOOL), arguments, {.folder = folder, .environment = environment});
    return {run.status, Json::parse(run.out.toStdString(), nullptr, false), run.err};
}

void exerciseServer(bool postgres) {
    plix::testing::DatabaseTestServer server;
    ASSERT_TRUE(server.start(postgres)) << server.log().toStdString();
    const QString site = QString::fromStdString(plix::testing::makeTempDir("site"));
    const std::string env = std::string("APP_NAME=\"My shop\"\r\n# DB_DATABASE=commented\n") +
                            (postgres ? "DB_CONNECTION=pgsql\n" : "DB_CONNECTION=mariadb\n") +
                            "DB_HOST=127.0.0.1\nDB_PORT=" + std::to_string(server.port()) +
                            "\nDB_USERNAME=" + (postgres ? "plix" : "root") +
                            "\nDB_PASSWORD='secret'\nDB_DATABASE=old\r\nTAIL=x";
    plix::testing::writeFile((site + "/.env").toStdString(), env);

    JsonRun created = tool(site, {"db:create", "--json", "--", "shop_dev", site});
    EXPECT_EQ(created.status, 0) << created.err.toStdString();
    EXPECT_EQ(created.json, Json({{"success", true}}));
    EXPECT_EQ(tool(site, {"db:create", "--json", "--", "shop_dev", site}).json,
              Json({{"success", true}}));  // already there

    JsonRun listed = tool(site, {"db:list", site, "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err.toStdString();
    ASSERT_TRUE(listed.json.contains("databases")) << listed.json.dump();
    EXPECT_EQ(listed.json["databases"], Json::array({"shop_dev"})) << listed.json.dump();

    // The pairs stand for the server in place of the site's .env.
    const QString elsewhere = QString::fromStdString(plix::testing::makeTempDir("elsewhere"));
    JsonRun byPairs = tool(
        elsewhere, QStringList{"db:create", "--json"} + server.envPairs() + QStringList{"--", "other-db", elsewhere});
    EXPECT_EQ(byPairs.json, Json({{"success", true}})) << byPairs.err.toStdString();
    EXPECT_EQ(tool(elsewhere, QStringList{"db:list", elsewhere, "--json"} + server.envPairs()).json["databases"],
              Json::array({"other-db", "shop_dev"}));

    // db:use with --create: the database is made, the .env names it and keeps every other byte.
    JsonRun used = tool(site, {"db:use", "--json", "--create", "--", "shop_test", site});
    EXPECT_EQ(used.json, Json({{"success", true}})) << used.err.toStdString();
    std::string expected = env;
    expected.replace(expected.find("DB_DATABASE=old"), std::string("DB_DATABASE=old").size(), "DB_DATABASE=shop_test");
    EXPECT_EQ(plix::testing::readFile((site + "/.env").toStdString()), expected);
    EXPECT_TRUE(listDatabases(server.server())->contains("shop_test"));

    // A name that could change the statement never reaches the server.
    JsonRun refused = tool(site, {"db:create", "--json", "--", "x`; DROP DATABASE shop_dev; --", site});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.json["success"], false);
    EXPECT_TRUE(refused.json["error"].is_string());
    EXPECT_EQ(refused.err.count('\n'), 1);
    EXPECT_TRUE(listDatabases(server.server())->contains("shop_dev"));
}

}  // namespace

TEST(DatabaseCommands, MariaDbListsCreatesAndSwitches) {
    if (!plix::testing::hasDistributionBuild("mariadb"))
        PLIX_SKIP_MISSING_PROGRAM() << "mariadb-server is needed (scripts/install-deps.sh)";
    exerciseServer(false);
}

TEST(DatabaseCommands, PostgresListsCreatesAndSwitches) {
    if (!plix::testing::hasDistributionBuild("postgresql"))
        PLIX_SKIP_MISSING_PROGRAM() << "postgresql is needed (scripts/install-deps.sh)";
    exerciseServer(true);
}

// "--env=KEY" takes the value from the tool's environment, byte for byte: the server checks this password.
TEST(DatabaseCommands, KeyOnlyPairTakesItsValueFromTheEnvironment) {
    if (!plix::testing::hasDistributionBuild("mariadb"))
        PLIX_SKIP_MISSING_PROGRAM() << "mariadb-server is needed (scripts/install-deps.sh)";
    plix::testing::DatabaseTestServer server;
    ASSERT_TRUE(server.start(false)) << server.log().toStdString();
    const QString password = QStringLiteral("-p a'b\"c $(id) `id` \\ =#; %41 wörd\nend");
    ASSERT_TRUE(server.addPasswordUser("awkward", password)) << server.log().toStdString();
    const QString folder = QString::fromStdString(plix::testing::makeTempDir("elsewhere"));
    const QStringList pairs{"--env=DB_CONNECTION=mysql", "--env=DB_HOST=127.0.0.1",
                            "--env=DB_PORT=" + QString::number(server.port()), "--env=DB_USERNAME=awkward",
                            "--env=DB_PASSWORD"};
    auto withPassword = [](const QString& value) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DB_PASSWORD", value);
        return environment;
    };

    JsonRun created = tool(folder, QStringList{"db:create", "--json"} + pairs + QStringList{"--", "shop", folder},
                           withPassword(password));
    EXPECT_EQ(created.json, Json({{"success", true}})) << created.err.toStdString();
    JsonRun listed = tool(folder, QStringList{"db:list", folder, "--json"} + pairs, withPassword(password));
    EXPECT_EQ(listed.json["databases"], Json::array({"shop"})) << listed.err.toStdString();

    // The server really checks it: one character less is refused.
    JsonRun wrong = tool(folder, QStringList{"db:list", folder, "--json"} + pairs, withPassword(password.chopped(1)));
    EXPECT_EQ(wrong.json["success"], false);
    EXPECT_NE(wrong.json.value("error", std::string()).find("Access denied"), std::string::npos) << wrong.json.dump();
}

TEST(DatabaseCommands, ServersThatCannotBeUsedAreOneSentence) {
    const QString site = QString::fromStdString(plix::testing::makeTempDir("site"));
    struct Case {
        std::string env;
        QStringList arguments;
        std::string error;
    };
    const int closed = plix::testing::freeLoopbackPort();
    const QList<Case> cases{
        {"DB_CONNECTION=sqlite\n", {"db:list", site, "--json"}, "is not a MySQL, MariaDB or PostgreSQL server"},
        {"DB_CONNECTION=mysql\nDB_PORT=" + std::to_string(closed) + "\n",
         {"db:list", site, "--json"},
         "Could not connect"},
        {"DB_CONNECTION=pgsql\nDB_PORT=" + std::to_string(closed) + "\n",
         {"db:create", "--json", "--", "x", site},
         "Could not connect"},
        {"DB_CONNECTION=mysql\nDB_PORT=99999\n", {"db:list", site, "--json"}, "is not a port"},
        {"", {"db:use", "--json", "--", "a b", site}, "is not a database name"},
        {"", {"db:list", site, "--json", "--env==x"}, "is not KEY=VALUE or KEY"},
        {"", {"db:list", site, "--json", "--env=NOT SET"}, "is not KEY=VALUE or KEY"},
        {"",
         {"db:list", site, "--json", "--env=PLIX_NOT_SET_HERE"},
         "takes PLIX_NOT_SET_HERE from the environment, where it is not set"},
    };
    for (const Case& c : cases) {
        plix::testing::writeFile((site + "/.env").toStdString(), c.env);
        JsonRun run = tool(site, c.arguments);
        EXPECT_EQ(run.status, 1) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(run.json["success"], false) << run.json.dump();
        EXPECT_NE(run.json.value("error", std::string()).find(c.error), std::string::npos) << run.json.dump();
        EXPECT_EQ(plix::testing::readFile((site + "/.env").toStdString()), c.env);
    }
    QFile::remove(site + "/.env");
    EXPECT_EQ(tool(site, {"db:list", site, "--json"}).json["success"], false);
}

// A .env that is a named pipe is never waited on, and a read-only one is never replaced.
TEST(DatabaseCommands, AnEnvThatMayNotBeReplacedIsRefused) {
    const QString site = QString::fromStdString(plix::testing::makeTempDir("site"));
    const QByteArray env = QFile::encodeName(site + "/.env");
    ASSERT_EQ(::mkfifo(env.constData(), 0600), 0);
    for (const QStringList& arguments :
         {QStringList{"db:use", "--json", "--", "shop", site}, QStringList{"db:list", site, "--json"}}) {
        JsonRun run = tool(site, arguments);
        EXPECT_EQ(run.status, 1) << arguments.join(' ').toStdString();
        EXPECT_EQ(run.json.value("error", std::string()), (site + "/.env is not a regular file").toStdString())
            << run.json.dump();
    }
    ASSERT_EQ(::unlink(env.constData()), 0);
    plix::testing::writeFile(env.toStdString(), "DB_DATABASE=old\n");
    ASSERT_EQ(::chmod(env.constData(), 0444), 0);
    JsonRun run = tool(site, {"db:use", "--json", "--", "shop", site});
    EXPECT_EQ(run.json.value("error", std::string()), (site + "/.env is read-only").toStdString()) << run.json.dump();
    EXPECT_EQ(plix::testing::readFile(env.toStdString()), "DB_DATABASE=old\n");
    struct stat info {};
    ASSERT_EQ(::stat(env.constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0444u);
}

TEST(DatabaseCommands, EnvEditKeepsEveryOtherByte) {
    EXPECT_EQ(withDatabaseName("A=1\nDB_DATABASE=old # note\r\nB=2", "new"),
              QByteArray("A=1\nDB_DATABASE=new # note\r\nB=2"));
    EXPECT_EQ(withDatabaseName("DB_DATABASE=\"a #b\"\n", "new"), QByteArray("DB_DATABASE=new\n"));
    EXPECT_EQ(withDatabaseName("A=1", "new"), QByteArray("A=1\nDB_DATABASE=new\n"));
    EXPECT_EQ(withDatabaseName("", "new"), QByteArray("DB_DATABASE=new\n"));
    EXPECT_EQ(withDatabaseName("# DB_DATABASE=x\nexport DB_DATABASE = y\n", "n"),
              QByteArray("# DB_DATABASE=x\nexport DB_DATABASE = n\n"));
    auto values = parseDotEnv(
        "export DB_HOST=db.local\nDB_PASSWORD=\"a \\\"b\\\"\"\nDB_USERNAME='it''s' \nDB_PORT=3307 # comment\n");
    EXPECT_EQ(values["DB_HOST"], "db.local");
    EXPECT_EQ(values["DB_PASSWORD"], "a \"b\"");
    EXPECT_EQ(values["DB_PORT"], "3307");
}
