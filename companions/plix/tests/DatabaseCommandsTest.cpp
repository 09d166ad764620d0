// db:list, db:create and db:use against a real MariaDB and a real PostgreSQL started here on free loopback ports,
// as an unprivileged user (the servers refuse root), each in a private temporary folder; and the .env edit.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThread>

#include <grp.h>
#include <signal.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/base/Paths.h"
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

// Parsing runs with exceptions off: output that is not JSON gives a discarded value instead of
// ending the test, so runs without --json can still be checked by status and standard error.
JsonRun tool(const QString& folder, const QStringList& arguments,
             const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    const plix::testing::ToolRun run =
        plix::testing::runTool(QStringLiteral(PLIX_TOOL), arguments, {.folder = folder, .environment = environment});
    return {run.status, Json::parse(run.out.toStdString(), nullptr, false), run.err};
}

// One scenario for both servers, whose steps build on each other: shop_dev, other-db and shop_test
// are made in that order and later lists expect the earlier ones. It returns void because the
// ASSERT macros leave the function with a plain return; they end this helper, not the calling
// test.
void exerciseServer(bool postgres) {
    plix::testing::DatabaseTestServer server;
    ASSERT_TRUE(server.start(postgres)) << server.log().toStdString();
    const QString site = QString::fromStdString(plix::testing::makeTempDir("site"));
    // The file mixes CR LF and LF, has a commented DB_DATABASE, quoted values and no final line
    // end, so that the byte comparison after db:use would notice any tidying. The database "old"
    // it names is never created, so creating and listing must work without it.
    const std::string env = std::string("APP_NAME=\"My shop\"\r\n# DB_DATABASE=commented\n") +
                            (postgres ? "DB_CONNECTION=pgsql\n" : "DB_CONNECTION=mariadb\n") +
                            "DB_HOST=127.0.0.1\nDB_PORT=" + std::to_string(server.port()) +
                            "\nDB_USERNAME=" + (postgres ? "plix" : "root") +
                            "\nDB_PASSWORD='secret'\nDB_DATABASE=old\r\nTAIL=x";
    plix::testing::writeFile((site + "/.env").toStdString(), env);

    // Everything after "--" is positional: first the database name, then the site folder.
    JsonRun created = tool(site, {"db:create", "--json", "--", "shop_dev", site});
    EXPECT_EQ(created.status, 0) << created.err.toStdString();
    EXPECT_EQ(created.json, Json({{"success", true}}));
    EXPECT_EQ(tool(site, {"db:create", "--json", "--", "shop_dev", site}).json,
              Json({{"success", true}}));  // already there

    JsonRun listed = tool(site, {"db:list", site, "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err.toStdString();
    ASSERT_TRUE(listed.json.contains("databases")) << listed.json.dump();
    // The databases a server brings with it are left out of the list, and "old" is not there
    // either.
    EXPECT_EQ(listed.json["databases"], Json::array({"shop_dev"})) << listed.json.dump();

    // The pairs stand for the server in place of the site's .env.
    const QString elsewhere = QString::fromStdString(plix::testing::makeTempDir("elsewhere"));
    // This folder has no .env, so the connection can come only from the pairs. They stand before
    // "--", or they would be taken as positional arguments. The hyphen in "other-db" is a name
    // both servers accept only as a quoted identifier.
    JsonRun byPairs = tool(
        elsewhere, QStringList{"db:create", "--json"} + server.envPairs() + QStringList{"--", "other-db", elsewhere});
    EXPECT_EQ(byPairs.json, Json({{"success", true}})) << byPairs.err.toStdString();
    // The list is in name order: other-db comes first although shop_dev was made before it.
    EXPECT_EQ(tool(elsewhere, QStringList{"db:list", elsewhere, "--json"} + server.envPairs()).json["databases"],
              Json::array({"other-db", "shop_dev"}));

    // A site without .env: a WordPress folder's wp-config.php names the server, and the answer says it was read.
    const QString wordPress = QString::fromStdString(plix::testing::makeTempDir("wordpress"));
    // The define lines vary in blanks and quote characters on purpose, and DB_HOST carries the
    // port after a colon, as WordPress allows.
    plix::testing::writeFile(
        (wordPress + "/wp-config.php").toStdString(),
        "<?php\ndefine( 'DB_NAME', 'wordpress' );\ndefine( 'DB_USER', '" + std::string(postgres ? "plix" : "root") +
            "' );\ndefine('DB_PASSWORD', \"secret\");\ndefine( 'DB_HOST', '127.0.0.1:" + std::to_string(server.port()) +
            "' );\n");
    // WordPress settings stand for a MySQL-type server, so with PostgreSQL the file is written but
    // not read.
    if (!postgres) {
        JsonRun fromConfig = tool(wordPress, {"db:list", wordPress, "--json"});
        EXPECT_EQ(fromConfig.status, 0) << fromConfig.err.toStdString();
        EXPECT_EQ(fromConfig.json["databases"], Json::array({"other-db", "shop_dev"})) << fromConfig.json.dump();
        // The remark about the source goes to standard error, so standard output stays plain JSON.
        EXPECT_EQ(fromConfig.err,
                  wordPress + " has no .env: the database settings were read from " + wordPress + "/wp-config.php.\n");
    }
    // Neither file: the answer says how to name the server.
    JsonRun neither = tool(elsewhere, {"db:list", elsewhere});
    EXPECT_EQ(neither.status, 1);
    EXPECT_TRUE(neither.err.startsWith(elsewhere + " has no .env and no wp-config.php: name the server with"))
        << neither.err.toStdString();

    // db:use with --create: the database is made, the .env names it and keeps every other byte.
    JsonRun used = tool(site, {"db:use", "--json", "--create", "--", "shop_test", site});
    EXPECT_EQ(used.json, Json({{"success", true}})) << used.err.toStdString();
    std::string expected = env;
    // The search finds the real line because the commented one reads "DB_DATABASE=commented". The
    // CR after "old" is outside the replaced text, so "shop_test" must be followed by CR LF too.
    expected.replace(expected.find("DB_DATABASE=old"), std::string("DB_DATABASE=old").size(), "DB_DATABASE=shop_test");
    EXPECT_EQ(plix::testing::readFile((site + "/.env").toStdString()), expected);
    // This asks the server through the library directly and not through the tool, so it shows that
    // --create made the database and not just that the answer said so.
    EXPECT_TRUE(listDatabases(server.server())->contains("shop_test"));

    // A name that could change the statement never reaches the server.
    JsonRun refused = tool(site, {"db:create", "--json", "--", "x`; DROP DATABASE shop_dev; --", site});
    // The backtick would close a quoted MySQL identifier and let the rest run as a statement of
    // its own.
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.json["success"], false);
    EXPECT_TRUE(refused.json["error"].is_string());
    // With --json a failure is told twice: as an "error" string in the JSON and as exactly one
    // line on standard error.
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
    // The password starts like an option and holds quotes, command substitutions, a backslash,
    // "=", "#", a percent escape, a letter outside ASCII and a line end. A shell, an option
    // parser, a .env reader or URL decoding on the way would each change it, and the login would
    // fail.
    const QString password = QStringLiteral("-p a'b\"c $(id) `id` \\ =#; %41 wörd\nend");
    ASSERT_TRUE(server.addPasswordUser("awkward", password)) << server.log().toStdString();
    const QString folder = QString::fromStdString(plix::testing::makeTempDir("elsewhere"));
    // The last pair has a key but no value, so the password is not in the tool's argument list.
    const QStringList pairs{"--env=DB_CONNECTION=mysql", "--env=DB_HOST=127.0.0.1",
                            "--env=DB_PORT=" + QString::number(server.port()), "--env=DB_USERNAME=awkward",
                            "--env=DB_PASSWORD"};
    // Starts from the whole system environment and sets one variable, so the tool keeps everything
    // else it may need to run.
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
    // Nothing listens on this port, so a connection to it is refused at once and no server is
    // needed for these cases.
    const int closed = plix::testing::freeLoopbackPort();
    // Each case gives the .env, the command and a part of the expected error. Where the .env is
    // empty the fault lies in the arguments: a blank in the database name, a pair with no key
    // ("=x"), a key with a blank, or a variable the environment does not have. 99999 lies above
    // 65535, the highest port.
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
        {"APP_X=\"open\nDB_DATABASE=old\nAPP_KEY=k\n",
         {"db:use", "--json", "--", "shop", site},
         "has a quoted value that is never closed (line 1)"},
        {"", {"db:list", site, "--json", "--env==x"}, "is not KEY=VALUE or KEY"},
        {"", {"db:list", site, "--json", "--env=NOT SET"}, "is not KEY=VALUE or KEY"},
        {"",
         {"db:list", site, "--json", "--env=PLIX_NOT_SET_HERE"},
         "takes PLIX_NOT_SET_HERE from the environment, where it is not set"},
    };
    for (const Case& c : cases) {
        // Rewritten for each case, so no case sees the settings of the one before.
        plix::testing::writeFile((site + "/.env").toStdString(), c.env);
        JsonRun run = tool(site, c.arguments);
        EXPECT_EQ(run.status, 1) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(run.json["success"], false) << run.json.dump();
        EXPECT_NE(run.json.value("error", std::string()).find(c.error), std::string::npos) << run.json.dump();
        // A failed command leaves the file byte for byte as it was, db:use included.
        EXPECT_EQ(plix::testing::readFile((site + "/.env").toStdString()), c.env);
    }
    // With no .env and no wp-config.php in the folder, the answer is still a JSON failure.
    QFile::remove(site + "/.env");
    EXPECT_EQ(tool(site, {"db:list", site, "--json"}).json["success"], false);
}

// A MySQL host "localhost" goes where PHP's goes: the socket Plix's php.ini names (the last line of it), not the
// client library's compiled-in one; a socket named in the site's files, another host or PostgreSQL keep theirs.
TEST(DatabaseCommands, LocalhostIsTheSocketOfPlixsPhpIni) {
    const QString base = plix::Paths::shared().baseDir;
    const QString folder = QString::fromStdString(plix::testing::makeTempDir("sockets"));
    const QString socket = folder + "/mysql.sock";
    ASSERT_TRUE(QDir().mkpath(base + "/config/php/82") && QDir().mkpath(base + "/config/php/83"));
    // The base folder is shared with the other tests, which would otherwise find these sockets for
    // "localhost". The guard also runs when an ASSERT leaves the test early.
    const auto removeInis = qScopeGuard([&] { QDir(base + "/config/php").removeRecursively(); });
    // Of the three lines the first is overridden, the second is a comment and the third counts.
    // The carriage return and the quotes are not part of the path.
    plix::testing::writeFile((base + "/config/php/82/php.ini").toStdString(),
                             "[MySQLi]\nmysqli.default_socket = \"/old.sock\"\r\n"
                             "; mysqli.default_socket = \"/commented.sock\"\n"
                             "mysqli.default_socket = \"" +
                                 socket.toStdString() + "\"\n");
    plix::testing::writeFile((base + "/config/php/83/php.ini").toStdString(),
                             "mysqli.default_socket = \"/later.sock\"\n");
    // The answer comes from folder 82, although 83 names a socket as well.
    EXPECT_EQ(phpLocalhostMysqlSocket(), socket);
    struct Case {
        QMap<QString, QString> values;
        QString socket;
    };
    const QList<Case> cases{
        {{{"DB_HOST", "localhost"}}, socket},
        {{{"DB_HOST", "localhost"}, {"DB_SOCKET", "/own.sock"}}, "/own.sock"},
        {{{"DB_HOST", "127.0.0.1"}}, ""},
        {{{"DB_CONNECTION", "pgsql"}, {"DB_HOST", "localhost"}}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(databaseServer(c.values)->socket, c.socket) << c.values.keys().join(',').toStdString();

    // A WordPress folder on "localhost": the tool knocks at that socket (a listener of ours that hangs up).
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    const auto closeListener = qScopeGuard([&] { ::close(listener); });
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socket);
    // A socket path has a small fixed space in the address. Strictly less leaves room for the
    // final zero byte, which is there because the address was zeroed.
    ASSERT_LT(size_t(path.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // Listening starts before the thread and the tool do, so a connection waits in the queue even
    // if accept() has not been reached yet.
    ASSERT_EQ(::listen(listener, 4), 0);
    // Takes one connection and closes it without a greeting, so the tool's login fails but its
    // error names where it connected. No ASSERT may stand between here and the join: leaving the
    // test with a joinable thread ends the whole program.
    std::thread hangUp([&] {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client >= 0) ::close(client);
    });
    const QString wordPress = QString::fromStdString(plix::testing::makeTempDir("wordpress"));
    plix::testing::writeFile((wordPress + "/wp-config.php").toStdString(),
                             "<?php\ndefine('DB_NAME', 'wp');\ndefine('DB_USER', 'wp');\ndefine('DB_PASSWORD', 'x');\n"
                             "define('DB_HOST', 'localhost');\n");
    JsonRun listed = tool(wordPress, {"db:list", wordPress, "--json"});
    ::shutdown(listener, SHUT_RDWR);
    // The shutdown above comes first because it wakes accept() on Linux: had the tool never
    // connected, the join would otherwise wait forever.
    hangUp.join();
    EXPECT_EQ(listed.status, 1);
    // The path in the message shows that the tool used the php.ini's socket, since wp-config.php
    // says only "localhost".
    EXPECT_NE(listed.json.value("error", std::string()).find("at " + socket.toStdString() + ":"), std::string::npos)
        << listed.json.dump();
}

// A .env that is a named pipe is never waited on, and a read-only one is never replaced.
TEST(DatabaseCommands, AnEnvThatMayNotBeReplacedIsRefused) {
    const QString site = QString::fromStdString(plix::testing::makeTempDir("site"));
    const QByteArray env = QFile::encodeName(site + "/.env");
    // Opening a pipe for reading blocks until someone opens it for writing, so a tool that simply
    // opened the file would hang here.
    ASSERT_EQ(::mkfifo(env.constData(), 0600), 0);
    // Both the command that edits the file and the one that only reads it must refuse.
    for (const QStringList& arguments :
         {QStringList{"db:use", "--json", "--", "shop", site}, QStringList{"db:list", site, "--json"}}) {
        JsonRun run = tool(site, arguments);
        EXPECT_EQ(run.status, 1) << arguments.join(' ').toStdString();
        EXPECT_EQ(run.json.value("error", std::string()), (site + "/.env is not a regular file").toStdString())
            << run.json.dump();
    }
    // The pipe has to go first: writing to the same path would otherwise open the pipe and wait
    // for a reader.
    ASSERT_EQ(::unlink(env.constData()), 0);
    plix::testing::writeFile(env.toStdString(), "DB_DATABASE=old\n");
    // Replacing a file by renaming needs write permission on the folder, not on the file, so the
    // mode alone would not stop the edit; the tool has to look at it.
    ASSERT_EQ(::chmod(env.constData(), 0444), 0);
    JsonRun run = tool(site, {"db:use", "--json", "--", "shop", site});
    EXPECT_EQ(run.json.value("error", std::string()), (site + "/.env is read-only").toStdString()) << run.json.dump();
    EXPECT_EQ(plix::testing::readFile(env.toStdString()), "DB_DATABASE=old\n");
    struct stat info {};
    ASSERT_EQ(::stat(env.constData(), &info), 0);
    // Together with the unchanged text this shows the file was not swapped for one with other
    // permissions.
    EXPECT_EQ(info.st_mode & 07777, 0444u);
}

// A .env with a second name (a workspace's hard link to the site's) is written where it is: both names keep one
// file, which shows the new database, its mode as it was.
TEST(DatabaseCommands, AHardLinkedEnvKeepsItsOtherNames) {
    const QString site = QString::fromStdString(plix::testing::makeTempDir("site"));
    const QString other = QString::fromStdString(plix::testing::makeTempDir("workspace"));
    const QByteArray env = QFile::encodeName(site + "/.env"), linked = QFile::encodeName(other + "/.env");
    plix::testing::writeFile(env.toStdString(), "APP_KEY=k\nDB_DATABASE=old\n");
    ASSERT_EQ(::chmod(env.constData(), 0640), 0);
    // A hard link works only within one file system, so both temporary folders must be on the same
    // one.
    ASSERT_EQ(::link(env.constData(), linked.constData()), 0);
    struct stat before {};
    ASSERT_EQ(::stat(env.constData(), &before), 0);

    JsonRun run = tool(site, {"db:use", "--json", "--", "shop", site});
    EXPECT_EQ(run.status, 0) << run.err.toStdString() << run.json.dump();
    // Writing a new file and renaming it over .env would change only this name and leave the
    // workspace's with "old".
    EXPECT_EQ(plix::testing::readFile(env.toStdString()), "APP_KEY=k\nDB_DATABASE=shop\n");
    EXPECT_EQ(plix::testing::readFile(linked.toStdString()), "APP_KEY=k\nDB_DATABASE=shop\n");
    struct stat after {};
    ASSERT_EQ(::stat(env.constData(), &after), 0);
    // The same inode and a link count of 2 show that the file was written in place, and the mode
    // must survive as well.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
}

// The same lines as the site model's .env editor: only the value's bytes change, whatever ends the lines, and a
// DB_DATABASE= inside another key's multi-line value is no key.
TEST(DatabaseCommands, EnvEditKeepsEveryOtherByte) {
    // Each case is the file before, the new name and the exact bytes after. The value "a #b" shows
    // that "#" inside quotes starts no comment, and its quotes go because "new" needs none. A
    // missing key is appended: "A=1" gets a line end before the new line but none after it, an
    // empty file gets one after it, and a CR-only file gets CR. A blank or "#" brings single
    // quotes; a path with a single quote gets double ones, with "$" escaped.
    const struct {
        const char* name;
        QByteArray env;
        QString database;
        QByteArray expected;
    } cases[] = {
        {"a comment after the value, CR LF", "A=1\nDB_DATABASE=old # note\r\nB=2", "new",
         "A=1\nDB_DATABASE=new # note\r\nB=2"},
        {"a quoted value", "DB_DATABASE=\"a #b\"\n", "new", "DB_DATABASE=new\n"},
        {"a quoted value with a comment", "DB_DATABASE='old' # mine\n", "new", "DB_DATABASE=new # mine\n"},
        {"no final line end", "A=1", "new", "A=1\nDB_DATABASE=new"},
        {"an empty file", "", "new", "DB_DATABASE=new\n"},
        {"exported, blanks around =", "# DB_DATABASE=x\nexport DB_DATABASE = y\n", "n",
         "# DB_DATABASE=x\nexport DB_DATABASE = n\n"},
        {"CR-only lines", "APP_NAME=Shop\rDB_DATABASE=old\rAPP_KEY=base64:k\rDB_HOST=h\r", "new",
         "APP_NAME=Shop\rDB_DATABASE=new\rAPP_KEY=base64:k\rDB_HOST=h\r"},
        {"CR-only lines, appended in their own line end", "APP_KEY=k\rA=1\r", "new",
         "APP_KEY=k\rA=1\rDB_DATABASE=new\r"},
        {"inside another key's multi-line value",
         "CERT=\"-----BEGIN\nDB_DATABASE=inside\n-----END\"\nDB_DATABASE=old\n", "new",
         "CERT=\"-----BEGIN\nDB_DATABASE=inside\n-----END\"\nDB_DATABASE=new\n"},
        {"inside another key's single-quoted multi-line value",
         "JWT_KEY='-----BEGIN KEY-----\r\nDB_DATABASE=inside\r\n-----END KEY-----'\r\nDB_DATABASE=old\r\n", "new",
         "JWT_KEY='-----BEGIN KEY-----\r\nDB_DATABASE=inside\r\n-----END KEY-----'\r\nDB_DATABASE=new\r\n"},
        {"byte-order mark and comments", "\xEF\xBB\xBF# Shop\nDB_DATABASE=old\n# end\n", "new",
         "\xEF\xBB\xBF# Shop\nDB_DATABASE=new\n# end\n"},
        {"a path that needs quotes", "DB_DATABASE=old\n", "/home/a b/#1.sqlite", "DB_DATABASE='/home/a b/#1.sqlite'\n"},
        {"a path with a single quote", "DB_DATABASE=old\n", "/srv/it's $x.sqlite",
         "DB_DATABASE=\"/srv/it's \\$x.sqlite\"\n"},
    };
    // The edit works on bytes in memory, so these cases need neither a file nor a server.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto edited = withDatabaseName(c.env, c.database);
        ASSERT_TRUE(edited) << edited.error().toStdString();
        EXPECT_EQ(*edited, c.expected);
        // Read back: what was set, and every other value as before.
        QMap<QString, QString> before = parseDotEnv(c.env), after = parseDotEnv(*edited);
        // take() also removes the key from the map, so that the comparison below is about the
        // other values only.
        EXPECT_EQ(after.take("DB_DATABASE"), c.database);
        // Does nothing in the cases where the key was appended, as it was not there before.
        before.remove("DB_DATABASE");
        EXPECT_EQ(after, before);
    }
    // What the line model cannot take apart is refused, naming the file.
    const auto unclosed = withDatabaseName("APP_X=\"open\nDB_DATABASE=old\nAPP_KEY=k\n", "new", "/s/.env");
    ASSERT_FALSE(unclosed);
    // The line number is that of the opening quote, not of the DB_DATABASE line, which counts as
    // part of the open value.
    EXPECT_EQ(unclosed.error(),
              "/s/.env has a quoted value that is never closed (line 1); Plix leaves the file as it "
              "is until the quote is closed.");
    // Only a comment may follow a closing quote: 'old' # mine is edited in the cases above, while
    // "a"b and 'a' b are refused.
    for (const QByteArray& env : {QByteArray("DB_DATABASE=\"a\"b\n"), QByteArray("DB_DATABASE='a' b\n")}) {
        const auto trailing = withDatabaseName(env, "new", "/s/.env");
        ASSERT_FALSE(trailing) << trailing->toStdString();
        EXPECT_EQ(trailing.error(),
                  "/s/.env has text after the closing quote of its DB_DATABASE value; Plix leaves the file as it is "
                  "until the line is mended.");
    }
    // A quoted value may span lines: its inner line ends stay and the quotes go.
    EXPECT_EQ(parseDotEnv("JWT_KEY='-----BEGIN KEY-----\nab\n-----END KEY-----'\nX=1\n")["JWT_KEY"],
              "-----BEGIN KEY-----\nab\n-----END KEY-----");
    // The byte E9 is an accented letter in Latin-1, but in UTF-8 it opens a three-byte sequence,
    // which the line end after it cannot continue.
    const auto latin1 = withDatabaseName("APP_NAME=Caf\xE9\nDB_DATABASE=old\n", "new", "/s/.env");
    ASSERT_FALSE(latin1);
    EXPECT_EQ(latin1.error(), "/s/.env is not UTF-8 text");
    // Reading drops the "export" prefix and the comment after the port, and turns escaped quotes
    // within double quotes into plain ones.
    auto values = parseDotEnv(
        "export DB_HOST=db.local\nDB_PASSWORD=\"a \\\"b\\\"\"\nDB_USERNAME='it''s' \nDB_PORT=3307 # comment\n");
    EXPECT_EQ(values["DB_HOST"], "db.local");
    EXPECT_EQ(values["DB_PASSWORD"], "a \"b\"");
    EXPECT_EQ(values["DB_PORT"], "3307");
}
