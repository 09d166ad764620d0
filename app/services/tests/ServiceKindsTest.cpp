// The service kinds and the factory: the kind made for each type, the default configuration files, the servers'
// argument vectors, environments and working folders as recorded by a stand-in executable (for the servers Debian
// lacks), the set-up steps and their failures, refused versions, the secure proxy and the database manager's
// sign-in page.
#include <gtest/gtest.h>

#include <csignal>

#include <QDir>
#include <QFile>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QTcpServer>
#include <QUrl>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/base/Paths.h"
#include "app/process/Shell.h"
#include "app/base/TessikConfig.h"
#include "app/process/tests/ShellTestSupport.h"
#include "app/services/Adminer.h"
#include "app/services/CatalogueServices.h"
#include "app/services/DatabaseServices.h"
#include "app/services/ObjectStoreServices.h"
#include "app/services/ServiceConnection.h"
#include "app/services/ServiceKinds.h"
#include "app/services/StoredService.h"
#include "platform/host/Host.h"
#include "platform/net/SocketOwner.h"
#include "platform/notify/DBusNotificationSink.h"
#include "platform/notify/UserNotificationCenter.h"
#include "platform/process/StandardStreamsOnly.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/Leftovers.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"

using namespace plix;
using plix::testing::waitUntil;

namespace {

// The name ends the file names of several server programs, as in "bin/mongod-" + machine(), so the
// expected paths follow the host the tests run on instead of one fixed architecture.
QString machine() { return QString::fromStdString(platform::host::machineName()); }

// Each call draws a new id, and the folders, the pid file's name and the service's password are
// looked up from the record, so a test has to keep the record it made: a second call with the same
// arguments describes another service. dataPath and secure stay unset; the tests that need them
// set them afterwards.
StoredService record(const QString& type, const QString& port, const QString& version = "1.0") {
    return StoredService{.id = QUuid::createUuid(),
                         .type = {type},
                         .name = type + " service",
                         .port = port,
                         .autoStart = true,
                         .version = version,
                         .source = "catalogue"};
}

// Puts the stand-in at <install>/<relative> and gives that path.
QString installStandIn(const StoredService& service, const QString& relative) {
    const QString path = service.installPath() + "/" + relative;
    QDir().mkpath(QFileInfo(path).path());
    // QFile::link fails when the name already exists, so an earlier link goes first. The old
    // record goes with it because recorded() takes the mere existence of that file as the sign of
    // a launch, and a leftover would answer for a server that did not start.
    QFile::remove(path);
    QFile::remove(path + ".record");
    // One executable serves under every server's name through a symbolic link and leaves its
    // record next to the path it was called by. This is an EXPECT because a function that returns
    // a value cannot hold a gtest ASSERT.
    EXPECT_TRUE(QFile::link(QStringLiteral(PLIX_SERVICE_STANDIN), path));
    return path;
}

struct Recording {
    QString directory;
    QStringList arguments;  // without argv[0]
    QMap<QString, QString> environment;
};

// Gives the nine permission bits alone: a regular file's 0100600 masked with 0777 is 0600. A
// failed stat gives 0, which matches none of the modes expected here, so a missing file shows up
// as a failed comparison instead of ending the test.
unsigned modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return 0;
    return info.st_mode & 0777;
}

// The record is a run of NUL-separated parts: the working folder, the argument count with argv[0]
// included, the arguments, then the environment. With a count of 3 the arguments proper are parts
// 3 and 4 (part 2 is argv[0]), and the environment begins at part 2 + 3 = 5.
std::optional<Recording> recorded(const QString& program) {
    const QString path = program + ".record";
    // The wait is bounded at 20 seconds and ends in nullopt, which callers test before they read
    // the result. The file is read as soon as it exists, so this relies on the record appearing
    // whole under its final name.
    if (!waitUntil([&] { return QFileInfo::exists(path); }, 20000)) return std::nullopt;
    const QList<QByteArray> parts = QByteArray::fromStdString(plix::testing::readFile(path.toStdString())).split('\0');
    Recording recording;
    // value() gives an empty part where the index is out of range, so a record that is too short
    // turns into an empty folder and a count of 0, not an out-of-range access.
    recording.directory = QString::fromUtf8(parts.value(0));
    const int count = parts.value(1).toInt();
    for (int i = 1; i < count; ++i) recording.arguments << QString::fromUtf8(parts.value(2 + i));
    for (qsizetype i = 2 + count; i < parts.size(); ++i) {
        const QString entry = QString::fromUtf8(parts[i]);
        // A closing NUL leaves an empty part at the end of the split, which is no variable.
        if (entry.isEmpty()) continue;
        // The name is what stands before the first "=", the value is all that follows, further
        // signs included: "A=b=c" becomes "A" with "b=c". Splitting at every sign would cut such
        // values short.
        recording.environment.insert(entry.section('=', 0, 0), entry.section('=', 1));
    }
    return recording;
}

// Starts the service, reads what its server was started with, and stops it again.
std::optional<Recording> launchAndRecord(ExtraService& service, const QString& program) {
    service.start();
    // The record is awaited before the process state because it proves that the program itself ran
    // with these arguments. The process object may learn of its start a little later, so that
    // state gets a wait of its own.
    std::optional<Recording> recording = recorded(program);
    EXPECT_TRUE(waitUntil([&] { return service.process->isRunning(); }, 5000));
    service.stop();
    // stop() can return while the server is still ending. Waiting here keeps the program from
    // running on into the caller's checks and clean-up, and the pid file is deleted only after
    // that wait.
    EXPECT_TRUE(waitUntil([&] { return !service.process->isRunning(); }, 20000));
    service.deletePidFile();
    return recording;
}

// Writes the complete default configuration with just the domain changed. The file outlives the
// call and applies to whatever reads the configuration next, so the test that uses this removes it
// again.
void setTopLevelDomain(const QString& tld) {
    TessikConfig config = TessikConfig::defaults();
    config.tld = tld;
    plix::testing::writeFile((TessikConfig::folder() + "config.json").toStdString(), config.encode().toStdString());
}

}  // namespace

TEST(ServiceFactory, MakesTheKindOfEachTypeAndNothingForOthers) {
    const StoredService base = record("mysql", "3306");
    // configPath() ends in a slash, so names made with "/my.cnf" hold a doubled one. Paths are
    // compared as text in these tests, hence the expected strings have to be built exactly as the
    // services build them; a tidied path would not be equal.
    const QString config = base.configPath();
    // Kinds without a configuration file do not derive from ConfiguredService. The cast then gives
    // null and the helper an empty string, which is what their rows in the table hold.
    auto configOf = [](ExtraService* service) {
        auto* configured = dynamic_cast<ConfiguredService*>(service);
        return configured ? configured->configFile : QString();
    };
    // The kind is a class name with its namespace, because that is what Qt's meta-object reports.
    // All rows share one record and so one configuration folder; nothing is started or written
    // there by this test.
    const struct {
        QString type;
        const char* kind;
        QString configFile;
    } cases[] = {
        {"mysql", "plix::MySQL", config + "/my.cnf"},
        {"mariadb", "plix::Mariadb", config + "/my.cnf"},
        {"postgresql", "plix::PostgreSQL", config + "/postgresql.conf"},
        {"mongodb", "plix::MongoDB", config + "/mongod.conf"},
        {"redis", "plix::Redis", config + "/redis.conf"},
        {"valkey", "plix::Valkey", config + "/valkey.conf"},
        {"meilisearch", "plix::Meilisearch", ""},
        {"typesense", "plix::Typesense", ""},
        {"minio", "plix::MinIO", ""},
        {"rustfs", "plix::RustFS", ""},
        {"sorvan", "plix::Sorvan", ""},
    };
    for (const auto& [type, kind, configFile] : cases) {
        // A copy per row, so that type is the one thing that differs between the services made.
        StoredService stored = base;
        stored.type = {type};
        auto made = stored.makeService();
        ASSERT_NE(made, nullptr) << type.toStdString();
        // The meta-object names the most derived class that declares Q_OBJECT. A kind that lacked
        // the macro would report its base class here and fail, although the factory had made the
        // right object.
        EXPECT_STREQ(made->metaObject()->className(), kind);
        EXPECT_EQ(configOf(made.get()), configFile);
        EXPECT_EQ(made->name, stored.name);
        // pid is the record's id as text, not a process number: it names the pid file, as the last
        // check of this test shows. internalId holds the same text.
        EXPECT_EQ(made->pid, stored.idText());
        EXPECT_EQ(made->internalId, stored.idText());
        EXPECT_EQ(made->status(), ServiceStatus::inactive);
    }
    // Types match by their exact text. "postgres" is not "postgresql" and "MySQL" differs from
    // "mysql" in case, so both give null, as do an empty type and one that has no server. Callers
    // have to expect null from makeService().
    for (const QString type : {"postgres", "MySQL", "", "sqlite"}) {
        StoredService stored = base;
        stored.type = {type};
        EXPECT_EQ(stored.makeService(), nullptr) << type.toStdString();
    }
    // Two services made from one record are separate objects that share their pid text, and with
    // it one pid file, <baseDir>/.pid/<id>.pid. What one of them writes or deletes there concerns
    // the other as well.
    auto first = base.makeService();
    auto second = base.makeService();
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->pid, second->pid);
    EXPECT_EQ(first->pidFilePath(), Paths::shared().baseDir + "/.pid/" + base.idText() + ".pid");
}

TEST(ServiceKinds, ExecutablesToolsAndClients) {
    // The paths are relative to the install folder, and the lists are compared as wholes, so their
    // order is part of the expectation. Nothing is launched, which is why the port may be a bare
    // "1".
    const struct {
        StoredService service;
        QStringList servers;
        QStringList tools;
        QStringList apps;
        QString preferred;
    } cases[] = {
        {record("mysql", "1"),
         {"bin/mysqld", "bin/mysqld_safe"},
         {"bin/mysql", "bin/mysqld", "bin/mysqldump"},
         {"TablePlus", "Adminer"},
         "TablePlus"},
        {record("mariadb", "1"),
         {"bin/mariadb", "bin/mariadb_safe"},
         {"bin/mariadb", "bin/mariadbd", "bin/mariadb-dump"},
         {"TablePlus", "Adminer"},
         "TablePlus"},
        {record("postgresql", "1"), {"bin/postgres"}, {"bin/psql"}, {"TablePlus", "Adminer"}, "TablePlus"},
        {record("mongodb", "1"), {"bin/mongod-" + machine()}, {"bin/mongod-" + machine()}, {"TablePlus"}, "TablePlus"},
        {record("redis", "1"), {"bin/redis-server"}, {"bin/redis-server", "bin/redis-cli"}, {"TablePlus"}, ""},
        {record("valkey", "1"), {"bin/valkey-server"}, {"bin/valkey-server", "bin/valkey-cli"}, {"TablePlus"}, ""},
        {record("meilisearch", "1"), {"meilisearch-linux-" + machine()}, {"meilisearch-linux-" + machine()}, {}, ""},
        {record("typesense", "1"), {"typesense-server"}, {}, {}, ""},
        {record("minio", "1"), {"minio-" + machine()}, {"minio-" + machine()}, {}, ""},
        {record("rustfs", "1"), {"rustfs"}, {"rustfs"}, {}, ""},
        {record("sorvan", "1"), {"tolvane"}, {}, {}, ""},
    };
    for (const auto& [service, servers, tools, apps, preferred] : cases) {
        SCOPED_TRACE(service.type.rawValue.toStdString());
        auto made = service.makeService();
        const QString install = service.installPath() + "/";
        QStringList expectedServers, expectedTools, names;
        for (const QString& server : servers) expectedServers << install + server;
        for (const QString& tool : tools) expectedTools << install + tool;
        EXPECT_EQ(made->serverBinaries(), expectedServers);
        EXPECT_EQ(made->clientTools(), expectedTools);
        for (const auto& app : made->externalApps()) names << app->name;
        EXPECT_EQ(names, apps);
        // A kind may offer client applications and still prefer none: Redis and Valkey list one
        // but give null here, which the comparison maps to an empty name. Code that opens the
        // preferred application has to allow for that.
        auto chosen = made->preferredExternalApp();
        EXPECT_EQ(chosen ? chosen->name : QString(), preferred);
        EXPECT_EQ(made->supportsUpdate(), service.type.rawValue == "sorvan");
    }
}

TEST(ServiceKinds, RecordedCommandLinesOfTheStandInServers) {
    // These keys belong to the application, not to one service: both search engines below are
    // given the same searchEngineKey and both object stores the same pair. The databases and
    // key-value stores use servicePassword(id) instead, which is looked up per service.
    const LocalServiceCredentials keys = LocalServiceCredentials::current();
    // Taken from the test's own environment, to tell a server that inherits the application's
    // environment from one that is given a closed set of variables, as the object stores are.
    const QString inherited = QString::fromLocal8Bit(qgetenv("HOME"));
    {
        const StoredService stored = record("mongodb", "27018");
        const QString program = installStandIn(stored, "bin/mongod-" + machine());
        MongoDB service(stored);
        const auto seen = launchAndRecord(service, program);
        ASSERT_TRUE(seen);
        const bool ipv6 = platform::net::hasIPv6Loopback();
        EXPECT_EQ(seen->arguments,
                  (QStringList{"--config", service.configFile, "--port", "27018", "--bind_ip", loopbackAddresses()} +
                   (ipv6 ? QStringList{"--ipv6"} : QStringList{})));
        EXPECT_EQ(seen->environment.value("HOME"), inherited);
        // The record's id is new, so no configuration existed before the launch and what is read
        // here is the default text just written. It is compared to the letter, down to the absence
        // of a final newline.
        EXPECT_EQ(QString::fromStdString(plix::testing::readFile(service.configFile.toStdString())),
                  "net:\n   bindIp: " + loopbackAddresses() + "\n" + (ipv6 ? "   ipv6: true\n" : "") +
                      "storage:\n   dbPath: \"" + stored.configPath() + "\"");
    }
    {
        const StoredService stored = record("valkey", "6390");
        const QString program = installStandIn(stored, "bin/valkey-server");
        Valkey service(stored);
        ::testing::internal::CaptureStdout();
        const auto seen = launchAndRecord(service, program);
        // The capture ends before the ASSERT below. A failed ASSERT returns from the test, and a
        // capture still open would then stop the next CaptureStdout call, as gtest allows one at a
        // time.
        const std::string printed = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(seen);
        // No slash is added because configPath() already ends in one. The main configuration can
        // be the user's and is left alone once it exists, so the password goes into this second
        // file, which the command line pulls in with --include.
        const QString credentials = stored.configPath() + "credentials.conf";
        const QStringList expected = QStringList{service.configFile,  "--include",   credentials, "--dir",
                                                 stored.configPath(), "--port",      "6390",      "--loglevel",
                                                 "verbose",           "--daemonize", "no",        "--bind"} +
                                     loopbackAddressList();
        EXPECT_EQ(seen->arguments, expected);
        // The launch prints the program and its arguments joined with spaces. The captured text
        // therefore also serves below to show that the password is not among them.
        EXPECT_NE(printed.find((QStringList{program} + expected).join(' ').toStdString()), std::string::npos);
        EXPECT_EQ(QString::fromStdString(plix::testing::readFile(service.configFile.toStdString())),
                  "bind " + loopbackAddressList().join(' '));
        // The password is in a file of the user's own, never on the command line.
        const QString password = LocalServiceCredentials::servicePassword(stored.id);
        EXPECT_EQ(QString::fromStdString(plix::testing::readFile(credentials.toStdString())),
                  "requirepass \"" + password + "\"\n");
        EXPECT_FALSE(printed.find(password.toStdString()) != std::string::npos);
        // The password stands in this file as plain text, so the owner alone may read it, and the
        // folder around it is closed to other accounts too.
        EXPECT_EQ(modeOf(credentials), 0600u);
        EXPECT_EQ(modeOf(stored.configPath()), 0700u);
    }
    {
        const StoredService stored = record("meilisearch", "7701");
        const QString program = installStandIn(stored, "meilisearch-linux-" + machine());
        Meilisearch service(stored);
        const auto seen = launchAndRecord(service, program);
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->arguments, (QStringList{"--http-addr", "127.0.0.1:7701", "--db-path=" + stored.configPath()}));
        // The key reaches the server through its environment. The exact argument list above
        // already rules it out of the command line, which other accounts on the machine can read.
        EXPECT_EQ(seen->environment.value("MEILI_MASTER_KEY"), keys.searchEngineKey);
        EXPECT_EQ(seen->environment.value("HOME"), inherited);
        EXPECT_EQ(service.dashboard, "http://127.0.0.1:7701");
    }
    {
        StoredService stored = record("typesense", "8109");
        // This kind takes its data folder from the record's dataPath instead of configPath(), so
        // the record needs one before the service is made. The launch creates the folder, as the
        // last check of this block shows.
        stored.dataPath = StoredService::defaultDataPath(stored.id, stored.type);
        const QString program = installStandIn(stored, "typesense-server");
        Typesense service(stored);
        const auto seen = launchAndRecord(service, program);
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->arguments, (QStringList{"--api-port=8109", "--peering-port=8107", "--peering-address=127.0.0.1",
                                                "--data-dir=" + *stored.dataPath, "--api-address=127.0.0.1"}));
        EXPECT_EQ(seen->environment.value("TYPESENSE_API_KEY"), keys.searchEngineKey);
        EXPECT_TRUE(QFileInfo(*stored.dataPath).isDir());
    }
    {
        const StoredService stored = record("minio", "9010");
        const QString program = installStandIn(stored, "minio-" + machine());
        MinIO service(stored);
        const auto seen = launchAndRecord(service, program);
        ASSERT_TRUE(seen);
        // The console takes the port after the service's own: 9010 for the store gives 9011 for
        // the console. A second service on 9011 would therefore meet this one's console.
        EXPECT_EQ(seen->arguments,
                  (QStringList{"server", "--config-dir", stored.installPath(), "--address", "127.0.0.1:9010",
                               "--console-address", "127.0.0.1:9011", stored.configPath()}));
        // Exactly these three: the store sees nothing of the application's environment.
        EXPECT_EQ(seen->environment, (QMap<QString, QString>{{"HOME", stored.configPath()},
                                                             {"MINIO_ROOT_USER", keys.objectStoreAccessKey},
                                                             {"MINIO_ROOT_PASSWORD", keys.objectStoreSecretKey}}));
        // The address shown is the store's own port, set when the launch command is made. The
        // other object store shows its console port instead, as the next block expects (9021 for a
        // service on 9020).
        EXPECT_EQ(service.dashboard, "http://127.0.0.1:9010");
    }
    {
        const StoredService stored = record("rustfs", "9020");
        const QString program = installStandIn(stored, "rustfs");
        RustFS service(stored);
        const auto seen = launchAndRecord(service, program);
        ASSERT_TRUE(seen);
        // "data" is a relative path, so the server finds its files through its working folder. The
        // checks below belong together with it: the run has to begin in the configuration folder,
        // and the data folder has to exist there.
        EXPECT_EQ(seen->arguments, (QStringList{"server", "--address", "127.0.0.1:9020", "--console-enable",
                                                "--console-address", "127.0.0.1:9021", "data"}));
        EXPECT_EQ(QDir::cleanPath(seen->directory), QDir::cleanPath(stored.configPath()));
        EXPECT_TRUE(QFileInfo(stored.configPath() + "data").isDir());
        EXPECT_EQ(seen->environment, (QMap<QString, QString>{{"HOME", stored.configPath()},
                                                             {"RUSTFS_ACCESS_KEY", keys.objectStoreAccessKey},
                                                             {"RUSTFS_SECRET_KEY", keys.objectStoreSecretKey}}));
        EXPECT_EQ(service.dashboard, "http://127.0.0.1:9021");
    }
    {
        const StoredService stored = record("mysql", "3310", "8.4.2");
        const QString program = installStandIn(stored, "bin/mysqld");
        MySQL service(stored);
        const auto seen = launchAndRecord(service, program);
        ASSERT_TRUE(seen);
        const QString config = stored.configPath();
        const QString install = stored.installPath();
        // cleanPath drops the closing slash first, so "<folder>/" becomes "<folder>.tmp", a
        // sibling of the data folder. With the slash kept, the same concatenation would name
        // ".tmp" inside the data folder.
        const QString own = QDir::cleanPath(config) + ".tmp";
        // --defaults-file stands first because the server accepts that option in no other place.
        // The password is absent from the list: it travels in the SQL file named by --init-file,
        // which the server runs when it starts.
        EXPECT_EQ(seen->arguments,
                  (QStringList{"--defaults-file=" + service.configFile, "--datadir=" + config, "--port=3310",
                               "--bind-address=" + loopbackAddresses(), "--tmpdir=" + own, "--socket=mysql.sock",
                               "--secure-file-priv=" + own + "/files", "--init-file=" + own + "/root-password.sql"}));
        // The relative socket name lands in the data folder, where the server runs.
        EXPECT_EQ(QDir::cleanPath(seen->directory), QDir::cleanPath(config));
        // socketPath() gives the full path for clients, while the server is told only
        // "mysql.sock". The two agree as long as the server runs in the data folder.
        EXPECT_EQ(service.socketPath(), config + "mysql.sock");
        EXPECT_EQ(QString::fromStdString(plix::testing::readFile(service.configFile.toStdString())),
                  "[mysqld]\ndatadir=\"" + config + "\"\nbasedir=\"" + install +
                      "\"\nsocket=\"mysql.sock\"\nlog-error=\"" + config + "/error.log\"\nplugin-dir=\"" + install +
                      "/lib/plugin\"\nbind-address=" + loopbackAddresses() + "\ndisable_log_bin");
        const QString statements =
            QString::fromStdString(plix::testing::readFile((own + "/root-password.sql").toStdString()));
        const QString password = LocalServiceCredentials::servicePassword(stored.id);
        // Accounts are pairs of user and host, so root at each loopback name is an account of its
        // own and needs its own statement. IF EXISTS lets a statement pass for a host that has no
        // such account.
        for (const QString host : {"'localhost'", "'127.0.0.1'", "'::1'"}) {
            EXPECT_TRUE(
                statements.contains("ALTER USER IF EXISTS 'root'@" + host + " IDENTIFIED BY '" + password + "';\n"))
                << statements.toStdString();
        }
        // Nobody signs in without it: the set-up script's anonymous account goes too.
        EXPECT_TRUE(statements.contains("DROP USER IF EXISTS ''@'localhost';\n")) << statements.toStdString();
        EXPECT_EQ(modeOf(own + "/root-password.sql"), 0600u);
        // All three folders belong to the server's private files: the data, the temporary folder
        // that holds the password statement, and the folder named by --secure-file-priv.
        for (const QString& folder : {config, own, own + "/files"})
            EXPECT_EQ(modeOf(folder), 0700u) << folder.toStdString();
    }
}

// Every kind's row says how its server listens, and its launch is made from it: a kind on both addresses names each
// loopback address the machine has, on its command line or in the file it writes; a kind on one names 127.0.0.1
// alone. None names "localhost" there, in its .env lines, its client address or its dashboard.
TEST(ServiceKinds, EveryKindsLaunchNamesTheAddressesItsRowSays) {
    const QString bin = Paths::ensuredFolder("bin", Paths::shared().baseDir);
    // The broadcasting server runs on an installed PHP; its dashboard's link command ends at once.
    for (const QString name : {"php82", "php82-fpm", "plix"}) {
        QFile::remove(bin + name);
        ASSERT_TRUE(QFile::link(QStringLiteral(PLIX_SERVICE_STANDIN), bin + name));
    }
    plix::testing::writeFile((bin + "plix.exit").toStdString(), "0");
    // The bin folder is shared by the tests. The guard also runs when an ASSERT returns early, so
    // the PHP links cannot remain and satisfy the test that needs PHP to be absent.
    const auto cleanUp = qScopeGuard([&] {
        for (const QString name : {"php82", "php82-fpm", "plix", "plix.exit"}) QFile::remove(bin + name);
    });
    const QStringList machine = loopbackAddressList();
    ASSERT_EQ(machine.size(), platform::net::hasIPv6Loopback() ? 2 : 1);
    // The loop runs over the application's own table, so a kind added there is checked with no
    // change here, provided the record made below suits it.
    for (const ServiceKind& kind : serviceKinds()) {
        SCOPED_TRACE(kind.type.toStdString());
        StoredService stored = record(kind.type, QString::number(plix::testing::freeLoopbackPort()),
                                      kind.type == "mysql"        ? "8.4.2"
                                      : kind.type == "postgresql" ? "15"
                                                                  : "1.0");
        // A kind with a peering port keeps its data in the folder named by the record, which is
        // therefore filled in before the service is made.
        if (kind.peering) stored.dataPath = StoredService::defaultDataPath(stored.id, stored.type);
        const std::unique_ptr<ExtraService> service = kind.make(stored);
        ASSERT_TRUE(service);
        // serverExecutable() is a full path, while installStandIn() adds the install folder
        // itself, hence the relative form. The broadcasting kind runs on the PHP linked above, so
        // it needs only its install folder to exist.
        if (kind.envLines != ServiceEnvLines::broadcasting)
            installStandIn(stored, QDir(stored.installPath()).relativeFilePath(service->serverExecutable()));
        else
            QDir().mkpath(stored.installPath());
        // Making the command has effects of its own, though no server is started: it writes the
        // default configuration and sets the dashboard. Both are read further down, so this call
        // has to come first.
        const std::optional<ServiceCommand> command = service->launchCommand();
        ASSERT_TRUE(command) << service->logs().toStdString();
        QString launched = command->arguments.join('\n');
        if (const auto* configured = dynamic_cast<const ConfiguredService*>(service.get()))
            launched += '\n' + QString::fromStdString(plix::testing::readFile(configured->configFile.toStdString()));
        // Gathers the text in which an address can reach a user or a program: command line,
        // configuration file, dashboard, environment lines and client address. "localhost" may
        // resolve to either address family, so a client using it could try one that the server
        // does not hold.
        QString told = launched + '\n' + service->dashboard + '\n' + stored.frameworkEnvSnippet() + '\n' +
                       stored.connectionURL(true);
        for (const SiteEnvDialect dialect : {SiteEnvDialect::quandorRust, SiteEnvDialect::quandorGo})
            told += '\n' + stored.envSnippet(dialect).value_or(QString());
        EXPECT_FALSE(told.contains("localhost", Qt::CaseInsensitive)) << told.toStdString();
        const QStringList expected =
            kind.listens == platform::net::LoopbackBind::bothAddresses ? machine : QStringList{"127.0.0.1"};
        for (const QString& address : QStringList{"127.0.0.1", "::1"}) {
            // The address itself, not a part of another ("::1" in "::10", "127.0.0.1" in "127.0.0.10").
            const QString other = address.contains(':') ? "[^0-9a-f:]" : "[^0-9.]";
            const QRegularExpression named("(^|" + other + ")" + QRegularExpression::escape(address) + "($|" + other +
                                           ")");
            EXPECT_EQ(launched.contains(named), expected.contains(address)) << address.toStdString() << "\n"
                                                                            << launched.toStdString();
        }
    }
}

// A database server refused its port by another account's listener says so and tries again, with the same check,
// until the port is free: it starts once the other account has gone. A stop ends the retries.
TEST(ServiceKinds, AServerRefusedItsPortStartsOnceTheOtherAccountLeaves) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "a listener of another account needs root";
    const int port = plix::testing::freeLoopbackPort();
    const StoredService stored = record("postgresql", QString::number(port), "15");
    const QString program = installStandIn(stored, "bin/postgres");
    const QString taken = QStringLiteral("Port %1 is in use by another account").arg(port);
    // The listener is built inside the optional, so reset() can end it in the middle of the test
    // and emplace() can bring it back on the same port. It runs under uid 65534, which makes it
    // another account's.
    std::optional<plix::testing::ForeignListener> squatter(std::in_place, 65534, port);
    ASSERT_TRUE(squatter->listening());

    // Stopped while it waits: no retry starts it, even once the port is free.
    PostgreSQL stopped(stored);
    // The delay before the first retry, set before start() so that the refusal already uses it. At
    // 20 milliseconds several tries fit into the waits below.
    stopped.portRetryDelay = std::chrono::milliseconds(20);
    // The refusal is decided inside start(): status and reason are read straight afterwards,
    // without a wait.
    stopped.start();
    EXPECT_EQ(stopped.status(), ServiceStatus::error);
    EXPECT_EQ(stopped.statusReason(), taken);
    stopped.stop();

    PostgreSQL service(stored);
    service.portRetryDelay = std::chrono::milliseconds(20);
    service.start();
    EXPECT_EQ(service.status(), ServiceStatus::error);
    EXPECT_EQ(service.statusReason(), taken);
    // Waiting for the port is a state of its own. The service shows an error and is not started,
    // yet it has a retry pending, and this is what separates it from a failure that is final until
    // the user acts.
    EXPECT_TRUE(service.waitsForItsPort());
    EXPECT_FALSE(service.isStarted());
    EXPECT_TRUE(waitUntil([&] { return service.logs().contains(stored.name + " tries again in"); }, 5000))
        << service.logs().toStdString();
    // Tried again while the account holds the port: still refused, nothing started.
    EXPECT_TRUE(waitUntil([&] { return service.logs().contains("tries again in 0.04 s"); }, 5000))
        << service.logs().toStdString();
    // The wait before this is the proof of a second try: the delay doubles from 20 to 40
    // milliseconds, which the log prints as 0.04 s. The server's program has still not run, so the
    // retry goes through the same port check as the first start.
    EXPECT_FALSE(QFileInfo::exists(program + ".record"));

    // No call to start() follows. The launch that comes after this has to be the pending retry,
    // which finds the port free.
    squatter.reset();
    const std::optional<Recording> started = recorded(program);
    ASSERT_TRUE(started) << service.logs().toStdString();
    EXPECT_TRUE(started->arguments.contains(QString::number(port)));
    // The refusal is cleared once the process reports its start, which may come after it runs.
    EXPECT_TRUE(waitUntil([&] { return service.process->isRunning() && service.statusReason().isEmpty(); }, 5000))
        << service.statusReason().toStdString();
    // Both objects come from one record and the port has been free for a while, so a retry left
    // over from the stopped one would have had its chance to start by now.
    EXPECT_FALSE(stopped.isStarted());

    // A run that ends while another account took the port (it lost the race for it) waits for the port again.
    QFile::remove(program + ".record");
    squatter.emplace(65534, port);
    ASSERT_TRUE(squatter->listening());
    ASSERT_TRUE(service.process->task);
    ::kill(pid_t(service.process->task->processIdentifier()), SIGKILL);
    // The process was ended by a signal, but the reason shown is the port. The check made after
    // the end finds the other account's listener, which explains why the service waits and does
    // not simply report a stopped server.
    EXPECT_TRUE(waitUntil([&] { return service.statusReason() == taken; }, 20000)) << service.logs().toStdString();
    EXPECT_TRUE(waitUntil([&] { return service.logs().contains(stored.name + " tries again in"); }, 5000))
        << service.logs().toStdString();
    squatter.reset();
    // The second automatic start, this time after a run that had ended. The assertion shows that
    // the wait is entered anew from a running state, not just from a refused first start.
    ASSERT_TRUE(recorded(program)) << service.logs().toStdString();
    EXPECT_TRUE(waitUntil([&] { return service.process->isRunning() && service.statusReason().isEmpty(); }, 5000));
    service.stop();
    EXPECT_TRUE(waitUntil([&] { return !service.process->isRunning(); }, 20000));
    service.deletePidFile();
}

// The key-value stores hold their port on [::1] too: another account's listener there, made before the start or
// after it, keeps them from starting as one on 127.0.0.1 would, and they start once it has gone.
TEST(ServiceKinds, AKeyValueStoreWaitsForAnotherAccountsListenerOnIPv6Loopback) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "a listener of another account needs root";
    // The temporary server tries the address and closes at the end of the statement. Where [::1]
    // does not exist there is no listener to make, so the test is skipped instead of failing.
    if (!QTcpServer().listen(QHostAddress::LocalHostIPv6)) GTEST_SKIP() << "no IPv6 loopback";
    const struct {
        const char* type;
        const char* binary;
    } kinds[] = {{"redis", "bin/redis-server"}, {"valkey", "bin/valkey-server"}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.type);
        const int port = plix::testing::freeLoopbackPort();
        const StoredService stored = record(kind.type, QString::number(port));
        const QString program = installStandIn(stored, kind.binary);
        const QString taken = QStringLiteral("Port %1 is in use by another account").arg(port);
        std::optional<plix::testing::ForeignListener> squatter(std::in_place, 65534, port, AF_INET6);
        ASSERT_TRUE(squatter->listening());
        // The pointer is of the common base that has portRetryDelay, so one body covers both
        // stores. The kinds are constructed directly, without the factory.
        std::unique_ptr<LoopbackService> service;
        if (QLatin1String(kind.type) == QLatin1String("redis"))
            service = std::make_unique<Redis>(stored);
        else
            service = std::make_unique<Valkey>(stored);
        service->portRetryDelay = std::chrono::milliseconds(20);
        service->start();
        EXPECT_EQ(service->status(), ServiceStatus::error);
        EXPECT_EQ(service->statusReason(), taken);
        EXPECT_TRUE(waitUntil([&] { return service->logs().contains("tries again in 0.04 s"); }, 5000))
            << service->logs().toStdString();
        EXPECT_FALSE(QFileInfo::exists(program + ".record"));

        squatter.reset();
        const std::optional<Recording> started = recorded(program);
        ASSERT_TRUE(started) << service->logs().toStdString();
        // What follows "--bind" to the end of the list has to be the addresses and nothing else.
        // If the option were absent, indexOf() would give -1, mid(0) the whole list, and the
        // comparison would still fail.
        EXPECT_EQ(started->arguments.mid(started->arguments.indexOf("--bind") + 1), loopbackAddressList());
        EXPECT_TRUE(
            waitUntil([&] { return service->process->isRunning() && service->statusReason().isEmpty(); }, 5000));

        // A listener made on [::1] after the start (the stand-in holds no port): the run that ends meanwhile waits.
        QFile::remove(program + ".record");
        squatter.emplace(65534, port, AF_INET6);
        ASSERT_TRUE(squatter->listening());
        ASSERT_TRUE(service->process->task);
        ::kill(pid_t(service->process->task->processIdentifier()), SIGKILL);
        EXPECT_TRUE(waitUntil([&] { return service->statusReason() == taken; }, 20000))
            << service->logs().toStdString();
        // Checked after the wait for the reason, while the listener is still there: the run that
        // ended has not been replaced by a new one. The record was deleted before the kill, so its
        // absence says something.
        EXPECT_FALSE(QFileInfo::exists(program + ".record"));
        squatter.reset();
        EXPECT_TRUE(recorded(program)) << service->logs().toStdString();
        service->stop();
        EXPECT_TRUE(waitUntil([&] { return !service->process->isRunning(); }, 20000));
        service->deletePidFile();
    }
}

TEST(ServiceKinds, RedisRunsInItsOwnFolderAndDatabasesPrintOnlyMariadb) {
    const StoredService stored = record("redis", "6391");
    Redis redis(stored);
    const auto command = redis.launchCommand();
    ASSERT_TRUE(command);
    EXPECT_EQ(command->arguments, QStringList({redis.configFile, "--include", stored.configPath() + "credentials.conf",
                                               "--port", "6391", "--daemonize", "no", "--bind"}) +
                                      loopbackAddressList());
    // The server's working folder is its configuration folder, so relative names that it writes
    // land there. No environment is set for it, in contrast to the object stores, which are given
    // a map of their own.
    EXPECT_EQ(command->directory, stored.configPath());
    EXPECT_EQ(command->environment, std::nullopt);

    Mariadb maria(record("mariadb", "3320", "10.11"));
    MySQL mysql(record("mysql", "3321"));
    PostgreSQL postgres(record("postgresql", "5440", "15"));
    ::testing::internal::CaptureStdout();
    const auto mariaCommand = maria.launchCommand();
    const std::string mariaPrinted = ::testing::internal::GetCapturedStdout();
    ::testing::internal::CaptureStdout();
    mysql.launchCommand();
    const auto postgresCommand = postgres.launchCommand();
    // The first capture was closed after MariaDB's command, so this one holds what the other two
    // printed. Neither option with which they pass their port may be in it: "--port" for MySQL and
    // " -p " for PostgreSQL.
    const std::string othersPrinted = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(mariaCommand && postgresCommand);
    EXPECT_EQ(mariaCommand->program, maria.storedService.installPath() + "/bin/mariadbd");
    EXPECT_NE(mariaPrinted.find("--bind-address=" + loopbackAddresses().toStdString()), std::string::npos);
    // Where this machine has [::1], the servers take it too.
    if (QTcpServer probe; probe.listen(QHostAddress::LocalHostIPv6)) {
        EXPECT_EQ(loopbackAddresses(), "127.0.0.1,::1");
    }
    EXPECT_EQ(othersPrinted.find("--port"), std::string::npos);
    EXPECT_EQ(othersPrinted.find(" -p "), std::string::npos);
    // The configuration file is named apart from the data folder given with -D. PostgreSQL runs in
    // its data folder, so "." as the socket folder means that folder; the sign-in page reaches the
    // server through the same place.
    EXPECT_EQ(
        postgresCommand->arguments,
        (QStringList{"-D", postgres.storedService.configPath(), "-c", "config_file=" + postgres.configFile, "-p",
                     "5440", "-c", "listen_addresses=" + loopbackAddresses(), "-c", "unix_socket_directories=."}));
    EXPECT_EQ(QString::fromStdString(plix::testing::readFile(postgres.configFile.toStdString())),
              "listen_addresses = '" + loopbackAddresses() +
                  "'\nmax_connections = 100\nshared_buffers = 128MB\ndynamic_shared_memory_type = posix\n"
                  "datestyle = 'iso, mdy'\ntimezone = 'UTC'\ndefault_text_search_config = 'pg_catalog.english'");
}

TEST(ServiceKinds, AUsersConfigurationIsNeverOverwritten) {
    for (const QString type : {"mysql", "mariadb", "postgresql", "mongodb", "redis", "valkey"}) {
        auto made = record(type, "1").makeService();
        auto* configured = dynamic_cast<ConfiguredService*>(made.get());
        ASSERT_NE(configured, nullptr);
        // The rule is that the file exists, not what it says: a file the user has emptied counts
        // as theirs and stays empty. Both paths that can write the default are tried, the launch
        // and the direct call.
        for (const std::string text : {"", "port 1\n# mine"}) {
            plix::testing::writeFile(configured->configFile.toStdString(), text);
            configured->launchCommand();
            configured->writeDefaultConfigFile();
            EXPECT_EQ(plix::testing::readFile(configured->configFile.toStdString()), text) << type.toStdString();
        }
    }
}

TEST(ServiceKinds, AServerWhosePasswordCannotBeStoredIsNotStarted) {
    const QString path = LocalServiceCredentials::filePath();
    // The credentials file is shared with the other tests, so its content is put back when this
    // object goes out of scope at the end of the test.
    plix::testing::RestoredFiles restored({path.toStdString()});
    QFile::remove(path);
    // A folder in the file's place makes both reading and writing fail. Taking away permissions
    // would not do for a test that may run as root, whom file modes do not hold back.
    ASSERT_TRUE(QDir().mkpath(path));
    for (const QString type : {"mysql", "mariadb", "postgresql", "redis", "valkey"}) {
        const StoredService stored = record(type, "1", "15");
        // An initialised PostgreSQL folder, whose roles would need the password.
        plix::testing::writeFile((stored.configPath() + "PG_VERSION").toStdString(), "15\n");
        auto made = stored.makeService();
        ASSERT_NE(made, nullptr);
        ::testing::internal::CaptureStdout();
        // The refusal lies in launchCommand() itself, so a caller gets no command that would start
        // a server without its password. The log line arrives later, which is why it is awaited
        // and not read at once.
        EXPECT_EQ(made->launchCommand(), std::nullopt) << type.toStdString();
        ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(waitUntil([&] { return made->logs().contains("is not started"); })) << type.toStdString();
    }
    // The folder has to be gone before the test ends, since `restored` then writes the file back
    // to this very path.
    ASSERT_TRUE(QDir(path).removeRecursively());
}

TEST(ServiceKinds, PostgresInitialisationOptionsFollowTheVersion) {
    // The ICU options and the checksums go with the version text "16" alone: "16.4" gets none of
    // them, nor do 15 and 17. The password rule --auth=scram-sha-256 closes the list in all four
    // cases.
    for (const QString version : {"16", "16.4", "15", "17"}) {
        PostgreSQL service(record("postgresql", "5432", version));
        const QStringList arguments = service.initdbArguments();
        EXPECT_EQ(arguments.mid(0, 5),
                  (QStringList{"-D", service.storedService.configPath(), "-U", "postgres", "--encoding=UTF8"}));
        // Position 5 is the locale, after the five fixed entries. It depends on the locales the
        // machine has, so either value is accepted, and the comparison resumes at position 6.
        EXPECT_TRUE(arguments.at(5) == "--locale=en_US.UTF-8" || arguments.at(5) == "--locale=C.UTF-8");
        const QStringList icu = {"--locale-provider=icu", "--icu-locale=en-US", "--data-checksums"};
        EXPECT_EQ(arguments.mid(6), (version == "16" ? icu : QStringList{}) + QStringList{"--auth=scram-sha-256"})
            << version.toStdString();
    }
}

TEST(ServiceKinds, PostgresTrustRulesBecomePasswordRules) {
    // Only the word in the method's place may change; spacing, tabs, line ends, comments and a
    // missing final newline stay byte for byte. That place moves: it is the fourth field of a
    // "local" line, the fifth of a "host" line, and the sixth when the address is followed by a
    // separate mask.
    const struct {
        QByteArray rules;
        QByteArray expected;
    } cases[] = {
        {"local   all   all   trust\n", "local   all   all   scram-sha-256\n"},
        {"host\tall\tall\t127.0.0.1/32\ttrust # mine\r\n", "host\tall\tall\t127.0.0.1/32\tscram-sha-256 # mine\r\n"},
        // An address with a mask, and options after the method.
        {"host all all 127.0.0.1 255.255.255.255 trust map=x",
         "host all all 127.0.0.1 255.255.255.255 scram-sha-256 map=x"},
        // A user or database named "trust" is no method; other methods and comments stay.
        {"host trust trust ::1/128 md5\n# host all all all trust\nlocal all all peer",
         "host trust trust ::1/128 md5\n# host all all all trust\nlocal all all peer"},
        {"hostssl all all samehost reject\nhost all all all trust",
         "hostssl all all samehost reject\nhost all all all scram-sha-256"},
    };
    for (const auto& [rules, expected] : cases)
        EXPECT_EQ(PostgreSQL::scramHostRules(rules), expected) << rules.toStdString();
}

TEST(ServiceKinds, SetupToolsAndTheirFailures) {
    // The records are made before the table because their folders, built from their ids, are part
    // of the expected arguments.
    const StoredService mysql = record("mysql", "3330", "8.0"), mariadb = record("mariadb", "3331", "10.11");
    // The set-up uses the same sibling folder as the server's launch does: the configuration path
    // without its closing slash, with ".tmp" added.
    const auto ownTemporary = [](const StoredService& stored) {
        return "--tmpdir=" + QDir::cleanPath(stored.configPath()) + ".tmp";
    };
    const struct {
        StoredService stored;
        QString tool;  // below the install folder
        QStringList arguments;
        bool readsTheServersConfiguration;  // written before the set-up, not the system's own server's
    } databases[] = {
        {mysql,
         "bin/mysqld",
         {"--initialize-insecure", "--datadir=" + mysql.configPath(), "--basedir=" + mysql.installPath(),
          "--plugin-dir=" + mysql.installPath() + "/lib/plugin", "--log-error=" + mysql.configPath() + "/error.log",
          "--port=3330", "--socket=mysql.sock", ownTemporary(mysql)},
         false},
        {mariadb,
         "scripts/mariadb-install-db",
         {"--defaults-file=" + mariadb.configPath() + "/my.cnf", "--auth-root-authentication-method=normal",
          "--skip-test-db", "--datadir=.", ownTemporary(mariadb)},
         true},
    };
    for (const auto& c : databases) {
        SCOPED_TRACE(c.tool.toStdString());
        const QString program = installStandIn(c.stored, c.tool);
        plix::testing::writeFile((program + ".exit").toStdString(), "0");
        const auto service = c.stored.makeService();
        ASSERT_NE(service, nullptr);
        ASSERT_TRUE(service->initializeService());
        const auto seen = recorded(program);
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->arguments, c.arguments);
        // The working folder gives the relative names their meaning: "--datadir=." is the data
        // folder itself, and "--socket=mysql.sock" lies in it.
        EXPECT_EQ(QDir::cleanPath(seen->directory), QDir::cleanPath(c.stored.configPath()));
        if (c.readsTheServersConfiguration) {
            EXPECT_TRUE(QFileInfo::exists(c.stored.configPath() + "/my.cnf"));
        }
        // A set-up tool that fails or is missing is a failed set-up, with its words in the message and the log.
        QFile::remove(program + ".record");
        // The same service is set up once more with a tool that ends with status 3. The record was
        // removed, but the link is still there, so this is the case of a tool that runs and fails.
        plix::testing::writeFile((program + ".exit").toStdString(), "3");
        const SetupResult failed = service->initializeService();
        // An ASSERT, because the result holds an error text only when the set-up has failed;
        // reading it from a success would be invalid.
        ASSERT_FALSE(failed);
        EXPECT_TRUE(failed.error().contains("exited with status 3")) << failed.error().toStdString();
        EXPECT_TRUE(waitUntil([&] { return service->logs().contains("exited with status 3"); }));
        // With the link gone the tool cannot be started at all, which has its own message. A user
        // can so tell an incomplete install from a tool that ran and refused.
        QFile::remove(program);
        const SetupResult missing = service->initializeService();
        ASSERT_FALSE(missing);
        EXPECT_TRUE(missing.error().contains("could not be started")) << missing.error().toStdString();
    }
    {
        // Sorvan's dependency install: composer from the bin folder, in the install folder's name.
        const StoredService stored = record("sorvan", "8090", "1.2");
        QDir().mkpath(stored.installPath());
        const QString composer = Paths::ensuredFolder("bin", Paths::shared().baseDir) + "composer";
        QFile::remove(composer);
        QFile::remove(composer + ".record");
        ASSERT_TRUE(QFile::link(QStringLiteral(PLIX_SERVICE_STANDIN), composer));
        plix::testing::writeFile((composer + ".exit").toStdString(), "0");
        Sorvan service(stored);
        ASSERT_TRUE(service.initializeService());
        const auto seen = recorded(composer);
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->arguments, (QStringList{"update", "--no-dev", "--no-ansi", "--ignore-platform-reqs",
                                                "--working-dir=" + stored.installPath()}));
        EXPECT_TRUE(waitUntil([&] { return service.logs().startsWith("\n Initializing: \n"); }));
        plix::testing::writeFile((composer + ".exit").toStdString(), "2");
        EXPECT_FALSE(service.initializeService());
        // Both files leave the shared bin folder, so that later tests do not find a composer there
        // that ends with status 2.
        QFile::remove(composer);
        QFile::remove(composer + ".exit");
    }
}

TEST(ServiceKinds, AVersionThatCannotNameAFolderIsRefused) {
    // The version becomes part of a path and so has to be one plain folder name. Refused are texts
    // that climb out of the folder, an empty one, one that begins with a dash and could pass for
    // an option, one with a space, and one of 65 characters.
    for (const QString& version : QStringList{"../../etc", "1.0/../../x", "", "-rf", "1 0", QString(65, QChar(0x61))}) {
        for (const QString type : {"mysql", "mariadb", "postgresql", "redis", "minio", "sorvan"}) {
            StoredService stored = record(type, "1", version);
            auto made = stored.makeService();
            ASSERT_NE(made, nullptr);
            EXPECT_EQ(made->launchCommand(), std::nullopt) << type.toStdString() << " " << version.toStdString();
            // The lists of programs are empty too, so nothing can run a path built from such a
            // version by another route than the launch.
            EXPECT_TRUE(made->serverBinaries().isEmpty());
            EXPECT_TRUE(made->clientTools().isEmpty());
            if (auto* configured = dynamic_cast<ConfiguredService*>(made.get())) {
                EXPECT_FALSE(QFileInfo::exists(configured->configFile));
            }
            // Set-up has to fail for the four kinds that run a tool from the install folder or
            // work in it. For Redis and the object store this test accepts either outcome.
            EXPECT_FALSE(made->initializeService() &&
                         (type == "mysql" || type == "mariadb" || type == "postgresql" || type == "sorvan"));
        }
    }
    // 64 characters are the longest accepted name, against the 65 refused above. Dots, dashes and
    // a plus sign are allowed inside a name, as real version texts hold them.
    for (const QString& version :
         QStringList{"8.4.2", "RELEASE.2024-01-01T00-00-00Z", "7.2+build", "a", QString(64, QChar(0x61))}) {
        EXPECT_TRUE(StoredService::isValidVersion(version)) << version.toStdString();
    }
}

// Puts the script in the place of the server's program.
void replaceWithScript(const QString& program, const QString& script) {
    QDir().mkpath(QFileInfo(program).path());
    QFile::remove(program);
    plix::testing::writeFile(program.toStdString(), script.toStdString());
    QFile(program).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Every kind's server that ends with an error soon after its start (MariaDB refusing to run as root, PostgreSQL
// finding its data folder another's) is an error with why: the exit status and the line of this run's output or
// error log that says it, quoted; nothing of it runs any more, and the error log's lines of an earlier run are not
// taken for this one's.
TEST(ServiceKinds, AServerThatEndsSoonAfterItsStartSaysWhy) {
    for (const ServiceKind& kind : serviceKinds()) {
        // The broadcasting server runs on PHP: its refusal is the PHP test's.
        if (kind.type == "sorvan") continue;
        SCOPED_TRACE(kind.type.toStdString());
        const StoredService stored = record(kind.type, QString::number(plix::testing::freeLoopbackPort()));
        std::unique_ptr<ExtraService> service = stored.makeService();
        ASSERT_NE(service, nullptr);
        // Called before start() to learn where the server's program lies, so that the script can
        // be put there. The start then makes its own command, which has to name the same program.
        const std::optional<ServiceCommand> command = service->launchCommand();
        ASSERT_TRUE(command);
        // A kind either has an error log of its own or speaks on its output. The reason has to be
        // found in both cases, so the script writes to whichever place this kind is read from.
        const bool logsToFile = !service->errorLogPath().isEmpty();
        const QString said = "2027-01-03 1:50:01 0 [ERROR] server: Please read <b>Security</b> to run it as root!";
        QString script = "#!/bin/sh\n";
        if (logsToFile) {
            // The old line carries the same "[ERROR]" mark as the new ones and stands first in the
            // file. Were the log read from its beginning, this line would be quoted in place of
            // this run's.
            plix::testing::writeFile(service->errorLogPath().toStdString(), "[ERROR] an earlier run's complaint\n");
            // The line wanted stands in the middle: after a harmless note and before "[ERROR]
            // Aborting", which tells nothing of the cause. Taking the last line, or the last
            // error, would give the wrong one. The script appends, so the earlier run's line stays
            // in the file.
            script += "printf '%s\\n' '[Note] starting' '" + said + "' '[ERROR] Aborting' >> '" +
                      service->errorLogPath() + "'\n";
        } else {
            // The complaint goes to standard error and its neighbours to standard output, so both
            // streams have to be collected for the right line to be found.
            script += "echo starting\necho '" + said + "' >&2\necho bye\n";
        }
        script += "exit 3\n";
        replaceWithScript(command->program, script);
        service->start();
        // Both conditions are awaited together: the error has to be shown and the run has to be
        // over, as the reason is complete only after the exit status is known.
        ASSERT_TRUE(
            waitUntil([&] { return service->status() == ServiceStatus::error && !service->isStarted(); }, 20000))
            << service->logs().toStdString();
        // The line is quoted to the letter, with its time stamp and its angle brackets. Whatever
        // displays the reason has to treat it as plain text.
        EXPECT_EQ(service->statusReason(), QStringLiteral("Stopped with exit status 3: \u201c") + said + u'\u201d')
            << service->logs().toStdString();
        service->deletePidFile();
    }
}

// A server's text may hold the secrets it was given (the object store prints its root password in its start banner,
// a database may name its password in a complaint): the reason quotes the line that says why with each of them
// masked, before the line is cut to its length, whether the line came from the output or from the error log.
TEST(ServiceKinds, TheReasonShowsNoSecretTheServerWasGiven) {
    const LocalServiceCredentials keys = LocalServiceCredentials::current();
    // The length puts the secret across the cut. "# Error: " and the filler are 9 + 283 = 292
    // characters, and the cut keeps 299, so 7 characters of the secret would remain if the line
    // were cut first, and the whole secret would no longer be found to mask. With masking first, 7
    // asterisks and the ellipsis remain.
    const QString filler(283, 'x');
    const struct {
        const char* type;
        QStringList said;  // with "%1" for the secret
        QString reason;
    } cases[] = {
        {"minio",
         {"API: http://127.0.0.1:9000", "RootUser: " + keys.objectStoreAccessKey, "RootPass: %1"},
         "\u201cRootPass: ********\u201d"},
        {"mariadb",
         {"[ERROR] Access denied for user 'root'@'localhost' (using password: %1)", "[ERROR] Aborting"},
         "\u201c[ERROR] Access denied for user 'root'@'localhost' (using password: ********)\u201d"},
        {"redis",
         {"# Error: " + filler + "%1 end"},
         "\u201c" + ("# Error: " + filler + "******** end").left(299) + "\u2026\u201d"},
        {"meilisearch",
         {"Error: the master key %1 is refused, %1 again"},
         "\u201cError: the master key ******** is refused, ******** again\u201d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const StoredService stored = record(c.type, QString::number(plix::testing::freeLoopbackPort()));
        std::unique_ptr<ExtraService> service = stored.makeService();
        ASSERT_NE(service, nullptr);
        const std::optional<ServiceCommand> command = service->launchCommand();
        ASSERT_TRUE(command);
        const QString type = QString::fromLatin1(c.type);
        // The object store and the search engine are given the application's keys. The other two
        // have a password of their own, found by the record's id, so it can be worked out only
        // after the record exists.
        const QString secret = type == "minio"         ? keys.objectStoreSecretKey
                               : type == "meilisearch" ? keys.searchEngineKey
                                                       : LocalServiceCredentials::servicePassword(stored.id);
        // Without a secret the test would prove nothing: there would be no text to mask, and every
        // string contains an empty one.
        ASSERT_FALSE(secret.isEmpty());
        // The lines from a file: a secret is nothing for a shell to read.
        const QString lines = command->program + ".said";
        // arg() replaces each "%1" in the joined text, so the line that names the key twice holds
        // it twice and the masking has to catch both.
        plix::testing::writeFile(lines.toStdString(), c.said.join('\n').arg(secret).toStdString() + "\n");
        const QString errorLog = service->errorLogPath();
        replaceWithScript(command->program, "#!/bin/sh\ncat '" + lines + "' " +
                                                (errorLog.isEmpty() ? QString(">&2") : ">> '" + errorLog + "'") +
                                                "\nexit 3\n");
        service->start();
        ASSERT_TRUE(
            waitUntil([&] { return service->status() == ServiceStatus::error && !service->isStarted(); }, 20000))
            << service->logs().toStdString();
        EXPECT_EQ(service->statusReason(), "Stopped with exit status 3: " + c.reason);
        // The comparison above already fixes the whole reason. This adds that no first part of the
        // secret, eight characters long, is left in it.
        EXPECT_FALSE(service->statusReason().contains(secret.left(8)));
        service->deletePidFile();
    }
}

// A start that makes no command and says nothing of why is told as such, not by the last line an earlier run left in
// the log (the start empties the log only later, on the main queue).
TEST(ServiceKinds, AStartWithoutACommandIsNotExplainedByTheLastRunsLog) {
    // The base class is used directly, with a type that has no server behind it, so it makes no
    // launch command and gives no explanation of its own.
    ExtraService service(record("plain", QString::number(plix::testing::freeLoopbackPort())));
    service.appendLogs("Ready to accept connections\n");
    service.start();
    EXPECT_EQ(service.status(), ServiceStatus::error);
    // The fallback is built from the service's name, here "plain" + " service" as record() makes
    // it. The line appended just before is still in the log when the reason is chosen and must not
    // be taken for an explanation.
    EXPECT_EQ(service.statusReason(), QString("plain service could not be started"));
    EXPECT_FALSE(service.isStarted());
}

TEST(ServiceKinds, TheReasonQuotesOneTellingLineOfTheServersText) {
    const auto quoted = [](const QString& line) { return QChar(0x201c) + line + QChar(0x201d); };
    // 406 characters, of which 299 are kept and an ellipsis added, so the quoted text is 300
    // characters long without its quotation marks.
    const QString longLine = "error " + QString(400, 'x');
    // An emoji whose first half is the last unit the cut keeps goes as a whole.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // "error " and the filler take 298 units and the emoji the next two, as a surrogate pair. A
    // cut after 299 would leave half a character, so the cut steps back to 298 and then adds the
    // ellipsis.
    const QString emojiAtCut = "error " + QString(292, 'x') + emoji + QString(100, 'x');
    // The choice runs as follows: the first line that tells of an error wins, a bare "Aborting" or
    // a warning is passed over, and with no telling line the last one that is not blank is taken.
    // Blank text gives an empty result without quotation marks. Control and direction characters
    // are dropped, which leaves "[0m" of a colour code. The last case has 297 + 2 = 299 units and
    // is not cut.
    const struct {
        QString text, quoted;
    } cases[] = {
        {"", ""},
        {"\n \n", ""},
        {"ready\nbye\n", quoted("bye")},
        {"FATAL: no\r\nshutting down\r\n", quoted("FATAL: no")},
        {"[ERROR] Can't open the mysql.plugin table\n[ERROR] Aborting\n",
         quoted("[ERROR] Can't open the mysql.plugin table")},
        {"[Warning] Could not increase max_open_files\nmariadbd: Please consult the manual to run it as root!\n"
         "2027-01-03  2:17:55 0 [ERROR] Aborting\n",
         quoted("mariadbd: Please consult the manual to run it as root!")},
        {"# Failed listening on port 6379 (tcp), aborting.\n",
         quoted("# Failed listening on port 6379 (tcp), aborting.")},
        {"Permission denied\x1b[0m\t\u200e\n", quoted("Permission denied[0m")},
        {longLine, quoted(longLine.left(299) + QChar(0x2026))},
        {emojiAtCut, quoted("error " + QString(292, 'x') + QChar(0x2026))},
        {"error " + QString(291, 'x') + emoji, quoted("error " + QString(291, 'x') + emoji)},
    };
    for (const auto& c : cases) EXPECT_EQ(quotedLogLine(c.text), c.quoted) << c.text.toStdString();
}

TEST(ServiceKinds, ConsolePortsAndDashboards) {
    // The console port is the service's port plus one. A port that is no number falls back to
    // 9001, the same value that 9000 gives, so the row with 9500 is the one that shows the sum.
    EXPECT_EQ(RustFS(record("rustfs", "9000")).consolePort(), 9001);
    EXPECT_EQ(RustFS(record("rustfs", "not-a-port")).consolePort(), 9001);
    EXPECT_EQ(RustFS(record("rustfs", "9500")).consolePort(), 9501);
    RustFS unparsable(record("rustfs", "x"));
    // The dashboard is filled in when the command is made, so it has to be asked for after this
    // call. The fallback port reaches the address too.
    unparsable.launchCommand();
    EXPECT_EQ(unparsable.dashboard, "http://127.0.0.1:9001");
    MinIO minio(record("minio", "9400"));
    minio.launchCommand();
    EXPECT_EQ(minio.dashboard, "http://127.0.0.1:9400");
}

TEST(ServiceKinds, TheBroadcastingServerNeedsAnInstalledPhp) {
    const StoredService stored = record("sorvan", "8095", "1.0");
    // The install folder exists, so a missing PHP is the one thing that can keep the service from
    // starting.
    QDir().mkpath(stored.installPath());
    const QString bin = Paths::ensuredFolder("bin", Paths::shared().baseDir);
    // The bin folder is shared with the other tests, and a link left there would count as an
    // installed PHP.
    for (const QString name : {"php82", "php82-fpm", "plix"}) QFile::remove(bin + name);
    {
        Sorvan service(stored);
        ::testing::internal::CaptureStdout();
        service.start();
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_FALSE(service.process->isRunning());
        // Not left looking started: the error says why.
        EXPECT_EQ(service.status(), ServiceStatus::error);
        // The same message goes to three places: the reason, the terminal and the log. It
        // recommends one PHP version, though an older one will do, as the second half of this test
        // shows with 8.2.
        EXPECT_TRUE(service.statusReason().contains("Please install PHP version 8.5 and try again."))
            << service.statusReason().toStdString();
        // A start that came to nothing leaves no pid file, and no dashboard address that would
        // lead nowhere.
        EXPECT_FALSE(QFileInfo::exists(service.pidFilePath()));
        EXPECT_TRUE(service.dashboard.isEmpty());
        EXPECT_NE(printed.find("Please install PHP version 8.5 and try again."), std::string::npos);
        EXPECT_TRUE(
            waitUntil([&] { return service.logs().contains("Please install PHP version 8.5 and try again."); }));
    }
    // With PHP 8.2 in the bin folder it runs there, on loopback, and serves its dashboard site.
    for (const QString name : {"php82", "php82-fpm", "plix"})
        ASSERT_TRUE(QFile::link(QStringLiteral(PLIX_SERVICE_STANDIN), bin + name));
    for (const QString name : {"php82", "plix"}) QFile::remove(bin + name + ".record");
    // The dashboard's link command ends at once, as the real one does; the server waits until it is stopped.
    plix::testing::writeFile((bin + "plix.exit").toStdString(), "0");
    Sorvan service(stored);
    // The process of this service is the PHP program. The server's own file is just an argument to
    // it, so the record is looked for beside php82 and not in the install folder.
    const auto seen = launchAndRecord(service, bin + "php82");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->arguments, (QStringList{"-d", "auto_prepend_file=", stored.installPath() + "/tolvane",
                                            "sorvan:start", "--debug", "--host=127.0.0.1", "--port=8095"}));
    EXPECT_EQ(service.dashboard, "http://sorvan-dashboard.plix.test");
    // The launch runs a second program besides the server, which links the dashboard's site. It
    // has a record of its own and may end before or after the server's is written, hence its own
    // wait.
    const auto link = recorded(bin + "plix");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->arguments, (QStringList{"link", "--", "sorvan-dashboard.plix.test"}));
    // The link command's arguments give the host name but no folder, so the folder it is run in is
    // part of what it is told.
    EXPECT_EQ(QDir::cleanPath(link->directory), QDir::cleanPath(stored.installPath()));
    for (const QString name : {"php82", "php82-fpm", "plix"}) QFile::remove(bin + name);
    QFile::remove(bin + "plix.exit");
}

TEST(ServiceKinds, OnlyASecureObjectStoreRegistersItsProxyHost) {
    // Without a configuration file the default domain applies, and the expected host names end in
    // ".test". A file left by another test could change them.
    QFile::remove(TessikConfig::folder() + "config.json");
    const QString plixTool = Paths::ensuredFolder("bin", Paths::shared().baseDir) + "plix";
    QFile::remove(plixTool);
    ASSERT_TRUE(QFile::link(QStringLiteral(PLIX_SERVICE_STANDIN), plixTool));
    plix::testing::writeFile((plixTool + ".exit").toStdString(), "0");
    // A record without the setting and one that has it switched off have to behave alike: neither
    // registers a host.
    for (std::optional<bool> secure : {std::optional<bool>(), std::optional<bool>(false)}) {
        QFile::remove(plixTool + ".record");
        StoredService stored = record("minio", "9000");
        stored.secure = secure;
        ASSERT_TRUE(MinIO(stored).initializeService());
        // The proxy runs in the background: a run that never comes shows only as no record after a second run's.
        StoredService marker = record("rustfs", "9050");
        marker.name = "Marker";
        marker.secure = true;
        // This run leaves its record at the same path that the first service would have used. What
        // is found there can be compared with the marker's arguments: a proxy registered for the
        // insecure service would show a different host and port.
        ASSERT_TRUE(RustFS(marker).initializeService());
        const auto seen = recorded(plixTool);
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->arguments,
                  (QStringList{"proxy", "--secure", "--", "marker.plix.test", "http://127.0.0.1:9050"}));
    }
    QFile::remove(plixTool + ".record");
    StoredService secured = record("minio", "9060");
    secured.name = "My Files";
    secured.secure = true;
    ASSERT_TRUE(MinIO(secured).initializeService());
    const auto seen = recorded(plixTool);
    ASSERT_TRUE(seen);
    // The host comes from the service's name, in lower case and with the space turned into a dash:
    // "My Files" gives my-files.plix.test. The "--" ends the options, so a name cannot be read as
    // one.
    EXPECT_EQ(seen->arguments, (QStringList{"proxy", "--secure", "--", "my-files.plix.test", "http://127.0.0.1:9060"}));
    QFile::remove(plixTool);
    QFile::remove(plixTool + ".exit");
}

TEST(Adminer, AddressesAndASignInPageThatKeepsThePasswordOutOfTheAddress) {
    // A name under localhost, which browsers resolve with no hosts line, whatever the domain; the web server's port
    // when it is not 80.
    setTopLevelDomain("test");
    EXPECT_EQ(Adminer().url, "http://database.plix.localhost/");
    plix::testing::writeFile((TessikConfig::folder() + "config.json").toStdString(), R"({"http-port": 8080})");
    // A new object is made for each check because the address is a field settled at construction;
    // an existing object would not follow a later change of the configuration.
    EXPECT_EQ(Adminer().url, "http://database.plix.localhost:8080/");
    QFile::remove(TessikConfig::folder() + "config.json");
    // Made after the configuration file is gone, so the address has no port. The rest of the test
    // uses this one object.
    const Adminer adminer;
    EXPECT_EQ(adminer.url, "http://database.plix.localhost/");
    EXPECT_TRUE(adminer.isInstalled());
    EXPECT_EQ(adminer.name, "Adminer");
    EXPECT_EQ(adminer.action, "Open");

    // A database service is reached over its socket, in its own folder, never at its port.
    const StoredService mysqlRecord = record("mysql", "3306");
    // The form takes the server as "localhost:" followed by the socket's path. configPath() brings
    // the slash between the folder and the file name.
    const QString mysqlSocket = "localhost:" + mysqlRecord.configPath() + "mysql.sock";
    const auto mysql = adminer.login(mysqlRecord);
    // The address names the server and the user but not the password, since addresses end up in
    // histories and logs. The path's slashes are percent-encoded, while the colon is left as it
    // is.
    EXPECT_EQ(mysql.action, "http://database.plix.localhost/?mysql&server=" +
                                QUrl::toPercentEncoding(mysqlSocket, ":") + "&username=root");
    // The service's password signs in, in the form's body only.
    EXPECT_EQ(mysql.fields,
              (Adminer::Fields{{"auth[driver]", "server"},
                               {"auth[server]", mysqlSocket},
                               {"auth[username]", "root"},
                               {"auth[password]", LocalServiceCredentials::servicePassword(mysqlRecord.id)},
                               {"auth[db]", ""}}));
    const StoredService postgresRecord = record("postgresql", "5432");
    // Entry 1 of the fields is the server. PostgreSQL is given the folder of its socket and the
    // port, not the socket file, and the folder goes without its closing slash, which chopped(1)
    // removes.
    EXPECT_EQ(adminer.login(postgresRecord).fields.value(1).second, postgresRecord.configPath().chopped(1) + ":5432");
    const auto mongo = adminer.login(record("mongodb", "27017"));
    // The document database has no socket form here and no user to sign in: it is reached at its
    // address, and the user name, entry 2 of the fields, is empty.
    EXPECT_EQ(mongo.action, "http://database.plix.localhost/?mongo&server=127.0.0.1:27017");
    EXPECT_EQ(mongo.fields.value(2).second, "");

    // The password holds a quotation mark, angle brackets and an ampersand, so a step that put it
    // into a page or an address without care would show. It has to arrive unchanged in the fields.
    const DatabaseCredentials site{.driver = "pgsql",
                                   .server = "127.0.0.1",
                                   .username = "app",
                                   .password = "s\"3<cr>t&x",
                                   .database = "shop",
                                   .port = "5433"};
    const auto pg = adminer.login(site);
    EXPECT_EQ(pg.action, "http://database.plix.localhost/?pgsql=127.0.0.1:5433&username=app&db=shop");
    EXPECT_FALSE(pg.action.contains("s\"3"));
    EXPECT_EQ(pg.fields.value(3), (QPair<QString, QString>{"auth[password]", "s\"3<cr>t&x"}));
    const DatabaseCredentials documents{.driver = "mongodb",
                                        .server = "127.0.0.1",
                                        .username = "u",
                                        .password = "p",
                                        .database = "docs",
                                        .port = "27017"};
    EXPECT_EQ(adminer.login(documents).action, "http://database.plix.localhost/?mongo=127.0.0.1:27017&db=docs");
    // MySQL's "localhost" would be the library's default socket: the server at the port is 127.0.0.1's.
    const DatabaseCredentials maria{
        .driver = "mariadb", .server = "localhost", .username = "root", .database = "app", .port = "3306"};
    EXPECT_EQ(adminer.login(maria).action,
              "http://database.plix.localhost/?mariadb&server=127.0.0.1:3306&username=root&db=app");
    // A site of a stored database service goes over that service's socket, whatever loopback name it uses.
    const StoredService sitesServer = record("mariadb", "3310");
    // Two stored services on neighbouring ports, so that the lookups below can show that the kind
    // of the driver, the host and the port all take part in finding the right one.
    ASSERT_TRUE(writeStoredServices(storedServicesFilePath(), {sitesServer, record("postgresql", "3311")}));
    const auto removeServices = qScopeGuard([] { QFile::remove(storedServicesFilePath()); });
    for (const QString& host : {QStringLiteral("127.0.0.1"), QStringLiteral("localhost"), QStringLiteral("::1")}) {
        // The site says "mysql" and the service is MariaDB: the two count as one family, so the
        // socket is found. The three loopback names lead to the same service.
        const DatabaseCredentials wired{.driver = "mysql", .server = host, .username = "plix_app", .port = "3310"};
        EXPECT_EQ(adminer.login(wired).fields.value(1).second, "localhost:" + sitesServer.configPath() + "mysql.sock")
            << host.toStdString();
    }
    // The port is the stored service's, but the driver is PostgreSQL's, so the service does not
    // match and the address is used as it stands.
    const DatabaseCredentials otherKind{.driver = "pgsql", .server = "127.0.0.1", .username = "u", .port = "3310"};
    EXPECT_EQ(adminer.login(otherKind).fields.value(1).second, "127.0.0.1:3310");
    // The same port on another machine is not the local service; the host has to be a loopback
    // name for the socket to be used.
    const DatabaseCredentials remote{.driver = "mysql", .server = "db.example", .username = "u", .port = "3310"};
    EXPECT_EQ(adminer.login(remote).fields.value(1).second, "db.example:3310");

    // Both the address and the token go into HTML attributes, so each is escaped: the ampersands
    // of the query become "&amp;", and the token t<&" becomes t&lt;&amp;&quot;. Without this a
    // quotation mark would end the attribute early.
    const QString page = Adminer::loginPage(pg.action, "t<&\"");
    EXPECT_TRUE(page.contains(
        "<form method=\"post\" action=\"http://database.plix.localhost/?pgsql=127.0.0.1:5433&amp;username=app&amp;db=shop\">"));
    EXPECT_TRUE(page.contains("<input type=\"hidden\" name=\"plix_token\" value=\"t&lt;&amp;&quot;\">"));
    EXPECT_TRUE(page.contains("document.forms[0].submit()"));

    // Opening writes the page for the user alone and hands the desktop a file address; the page carries a token,
    // never the password, which waits in the token's own file for the manager's front.
    const QString tools = QString::fromStdString(plix::testing::makeTempDir("opener"));
    ASSERT_TRUE(QFile::link(QStringLiteral(PLIX_SERVICE_STANDIN), tools + "/xdg-open"));
    plix::testing::writeFile((tools + "/xdg-open.exit").toStdString(), "0");
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", (tools + ":").toLocal8Bit() + path);
    // A token file left from long ago goes when the next one is made.
    QDir().mkpath(Adminer::tokenFolder());
    const QString stale = Adminer::tokenFolder() + "/stale.json";
    plix::testing::writeFile(stale.toStdString(), "{}");
    QFile old(stale);
    ASSERT_TRUE(old.open(QIODevice::ReadWrite));
    // The file is made to look ten minutes old. Stale files are told by their time of
    // modification, so a fresh one in the same folder, such as that of a sign-in still under way,
    // would not be cleared with it.
    ASSERT_TRUE(old.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-600), QFileDevice::FileModificationTime));
    old.close();
    plix::testing::removeLeftoverFolders(QDir::tempPath(), "plix-adminer-*", std::chrono::minutes(10));
    const QString written = adminer.openLogin(pg);
    // The page's folder goes with the test; the application's timer would remove it only a minute later.
    const auto removePage = qScopeGuard([&] {
        if (!written.isEmpty()) QDir(QFileInfo(written).path()).removeRecursively();
    });
    // PATH is put back only after the opener has run, because the program is looked up through it.
    // The checks come after that, so a failing ASSERT does not leave the changed PATH behind.
    const auto opened = recorded(tools + "/xdg-open");
    qputenv("PATH", path);
    ASSERT_FALSE(written.isEmpty());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->arguments, QStringList{QUrl::fromLocalFile(written).toString()});
    EXPECT_FALSE(QFileInfo::exists(stale));
    const QString text = QString::fromStdString(plix::testing::readFile(written.toStdString()));
    // The password would appear in its escaped form if it were in the page, so the search is for
    // its beginning as HTML would write it.
    EXPECT_FALSE(text.contains("s&quot;3")) << text.toStdString();
    // 43 characters of this alphabet are what 32 random bytes take at 6 bits each without padding:
    // 256 / 6, rounded up. The alphabet needs no escaping in HTML or in a file name.
    const QRegularExpression tokenField("name=\"plix_token\" value=\"([A-Za-z0-9_-]{43})\"");
    const QString token = tokenField.match(text).captured(1);
    ASSERT_FALSE(token.isEmpty()) << text.toStdString();
    EXPECT_EQ(text, Adminer::loginPage(pg.action, token));
    // The file is named by the token's SHA-256 and not by the token. A listing of the folder so
    // gives nothing that could be sent in to claim the sign-in.
    const QString tokenFile = Adminer::tokenFolder() + "/" +
                              QCryptographicHash::hash(token.toLatin1(), QCryptographicHash::Sha256).toHex() + ".json";
    const QJsonObject stored =
        QJsonDocument::fromJson(QByteArray::fromStdString(plix::testing::readFile(tokenFile.toStdString()))).object();
    EXPECT_EQ(stored, (QJsonObject{{"driver", "pgsql"},
                                   {"server", "127.0.0.1:5433"},
                                   {"username", "app"},
                                   {"password", "s\"3<cr>t&x"},
                                   {"db", "shop"}}));
    struct stat info {};
    // The private files and the folders above them are checked alike: files for the owner to read
    // and write, folders for the owner to enter. The password waits in the token's file, so its
    // folder and that folder's parent are closed as well.
    for (const auto& [file, mode] : {std::pair{written, 0600u},
                                     {QFileInfo(written).path(), 0700u},
                                     {tokenFile, 0600u},
                                     {Adminer::tokenFolder(), 0700u},
                                     {QFileInfo(Adminer::tokenFolder()).path(), 0700u}}) {
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0) << file.toStdString();
        EXPECT_EQ(info.st_mode & 0777, mode) << file.toStdString();
    }
    // Each opening has a token of its own.
    EXPECT_NE(Adminer::issueToken(pg), token);
    // The manager's front claims the token at the sign-in (a rename, as its index.php does): the page goes then.
    ASSERT_TRUE(QFile::rename(tokenFile, tokenFile + ".claimed"));
    // The application notices that the token's file has left its name and removes the page with
    // its folder. The token can be claimed once, so the page would be of no further use.
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(QFileInfo(written).path()); }, 10000));
    QFile::remove(tokenFile + ".claimed");
}

// The desktop database client gets a connection address (the password in it) only for a port where a server of
// the user's listens: another account's listener on either loopback address, or none at all, gets nothing, and the
// user is told why in a desktop notification.
TEST(TablePlus, TheAddressGoesOnlyToAPortTheUsersOwnServerHolds) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root to listen as another account";
    auto recording = std::make_unique<platform::notify::RecordingNotificationSink>();
    // The pointer is taken before the sink moves into the notification centre, which owns it from
    // then on. It is good for as long as the centre keeps this sink, so it is used only within
    // this test.
    platform::notify::RecordingNotificationSink* shown = recording.get();
    platform::notify::UserNotificationCenter::current().setSink(std::move(recording));
    const QString tools = QString::fromStdString(plix::testing::makeTempDir("client"));
    ASSERT_TRUE(QFile::link(QStringLiteral(PLIX_SERVICE_STANDIN), tools + "/tableplus"));
    plix::testing::writeFile((tools + "/tableplus.exit").toStdString(), "0");
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", (tools + ":").toLocal8Bit() + path);
    const auto restorePath = qScopeGuard([&] { qputenv("PATH", path); });
    const bool ipv6 = QTcpServer().listen(QHostAddress::LocalHostIPv6);

    const int port = plix::testing::freeLoopbackPort();
    const QString portText = QString::number(port);
    const StoredService postgres = record("postgresql", portText);
    const DatabaseCredentials site{.driver = "pgsql",
                                   .server = "127.0.0.1",
                                   .username = "plix_shop",
                                   .password = "pw",
                                   .database = "shop",
                                   .port = portText};
    const QString foreign = "Not sending the password to 127.0.0.1:" + portText +
                            ": the server listening there belongs to another account.";
    // One row per state of the port: held by another account on either address, held by nobody,
    // held by the user. An empty refusal marks the row in which the client is to be opened.
    const struct {
        const char* name;
        int family;  // of the listener; none with 0
        bool another;  // the listener is another account's
        QString refusal;  // empty: the client is opened
    } cases[] = {
        {"another account on 127.0.0.1", AF_INET, true, foreign},
        {"another account on [::1]", AF_INET6, true, foreign},
        {"nothing listening", 0, false,
         "Not sending the password to 127.0.0.1:" + portText +
             ": no server is listening there. Start it, then open it again."},
        {"the user's own server", AF_INET, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.family == AF_INET6 && !ipv6) continue;
        // Both possible listeners live for one turn of the loop and release the port at its end,
        // as every row uses the same one.
        std::optional<plix::testing::ForeignListener> squatter;
        QTcpServer own;
        if (c.another) {
            squatter.emplace(65534, port, c.family);
            ASSERT_TRUE(squatter->listening());
        } else if (c.family) {
            ASSERT_TRUE(own.listen(QHostAddress::LocalHost, quint16(port)));
        }
        // handOverRefusal() gives no value when the client may be opened. The same text is
        // expected in the notification further down, so the decision and what the user reads
        // cannot drift apart.
        EXPECT_EQ(TablePlus::handOverRefusal(portText, true).value_or(QString()), c.refusal);
        // The client can be opened for a stored service or for a site's credentials. Both ways
        // have to pass the same check of the port, so each row is run with both.
        for (int opening = 0; opening < 2; ++opening) {
            QFile::remove(tools + "/tableplus.record");
            // Notifications pile up over the whole test. The count taken before opening tells a
            // new one from those of earlier rows, whose text may be the same.
            const qsizetype before = shown->shown.size();
            opening == 0 ? TablePlus().open(postgres) : TablePlus().open(site);
            if (c.refusal.isEmpty()) {
                const auto launched = recorded(tools + "/tableplus");
                ASSERT_TRUE(launched);
                // connectionURL(false) is the service's address without its password. The site's
                // address comes from another function and has to be free of it too.
                EXPECT_EQ(launched->arguments, QStringList{opening == 0 ? postgres.connectionURL(false)
                                                                        : TablePlus::connectionAddress(site)});
                // Opened without its password, which the user is told of.
                ASSERT_TRUE(waitUntil([&] { return shown->shown.size() > before; }, 5000));
                EXPECT_EQ(shown->shown.last().summary, "TablePlus opens without the password");
                continue;
            }
            ASSERT_TRUE(waitUntil([&] { return shown->shown.size() > before; }, 5000));
            EXPECT_EQ(shown->shown.last().summary, "TablePlus was not opened");
            EXPECT_EQ(shown->shown.last().body, c.refusal);
            // Checked after the notification has come, so the decision has been made by then and a
            // client started in spite of it would have had time to leave its record.
            EXPECT_FALSE(QFileInfo::exists(tools + "/tableplus.record")) << "the client was started";
        }
    }
}

namespace {

// Another account's watcher of every process's command line (the caller is root): a program of its own under uid
// 65534 (started, not forked, so that it holds nothing of this process while another thread launches one) gives
// every command line that names `marker`; it says on `seen()` when it first found one.
class CommandLineWatcher {
public:
    explicit CommandLineWatcher(const QString& marker) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The marker goes in through the environment. On the watcher's own command line it would
        // be found there, and the watcher would report itself before the client was started.
        environment.insert("PLIX_WATCH_MARKER", marker);
        watcher_.setProcessEnvironment(environment);
        platform::process::passOnlyStandardStreams(watcher_);
        watcher_.start(PLIX_COMMAND_LINE_WATCHER, {"65534"});
        watcher_.waitForStarted(20000);
    }
    ~CommandLineWatcher() {
        // stop() may already have been called by the test. It does nothing to a process that has
        // ended and just gathers the output again, so calling it here is harmless. A watcher that
        // does not end when asked is killed.
        stop();
        if (watcher_.state() != QProcess::NotRunning) {
            watcher_.kill();
            watcher_.waitForFinished(5000);
        }
    }
    // Waits until a command line naming the marker was seen.
    bool seen() {
        // What the event loop already took in is read first: waiting is only for output still to come.
        QDeadlineTimer deadline(20000);
        // The output is read once before the first wait and again after each one. The loop ends
        // when the first line says "seen", when the watcher has ended, or after 20 seconds; the
        // least wait of 1 millisecond keeps it from asking with a time of zero.
        for (output_ += watcher_.readAllStandardOutput();
             !output_.startsWith("seen\n") && watcher_.state() == QProcess::Running && !deadline.hasExpired();
             output_ += watcher_.readAllStandardOutput())
            watcher_.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        return output_.startsWith("seen\n");
    }
    // Lets the watcher go; what it saw.
    std::string stop() {
        if (watcher_.state() == QProcess::Running) {
            // A byte on its standard input, followed by the closing of that channel, tells the
            // watcher to finish and write what it has gathered.
            watcher_.write("x");
            watcher_.closeWriteChannel();
            watcher_.waitForFinished(20000);
        }
        output_ += watcher_.readAllStandardOutput();
        // The command lines follow the line "end", and 4 is the length of "end\n". Output without
        // that line means that the watcher did not finish properly; the empty text returned then
        // fails the caller's search for the client, so a broken watcher cannot pass for one that
        // found no password.
        const qsizetype end = output_.indexOf("end\n");
        return end < 0 ? std::string() : output_.mid(end + 4).toStdString();
    }

private:
    QProcess watcher_;
    QByteArray output_;
};

}  // namespace

// The desktop database client is opened for a site's database and for every kind of service while another account
// watches every command line: it sees the client's, and no password in it. The user is told where the password is.
TEST(TablePlus, NoPasswordIsOnTheCommandLineOfTheClient) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root to watch as another account";
    auto recording = std::make_unique<platform::notify::RecordingNotificationSink>();
    platform::notify::RecordingNotificationSink* shown = recording.get();
    platform::notify::UserNotificationCenter::current().setSink(std::move(recording));
    // The client writes its arguments and runs until the test lets it go, so that the watcher sees it. It is no
    // child of the test: its id, written first, is what ends it when a case stops before letting it go.
    const QString tools = QString::fromStdString(plix::testing::makeTempDir("client"));
    // The arguments are written under a temporary name and renamed, so ".args" exists only when it
    // is complete. The read from the named pipe then blocks, which keeps the script alive and its
    // command line visible until the test writes to the pipe.
    plix::testing::writeFile((tools + "/tableplus").toStdString(),
                             "#!/bin/sh\necho $$ > \"$0.pid\"\n"
                             "printf '%s\\n' \"$@\" > \"$0.args.tmp\" && mv \"$0.args.tmp\" \"$0.args\"\n"
                             "read line < \"$0.go\"\n");
    ::chmod((tools + "/tableplus").toLocal8Bit().constData(), 0755);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", (tools + ":").toLocal8Bit() + path);
    const auto restorePath = qScopeGuard([&] { qputenv("PATH", path); });
    QTcpServer own;
    // The test itself listens on the port, under its own account, so the check before opening
    // finds a server of the user's. All cases share this one port.
    ASSERT_TRUE(own.listen(QHostAddress::LocalHost));
    const QString port = QString::number(own.serverPort());
    // The clipboard belongs to a QGuiApplication; without one the checks of where the password
    // went could not be made.
    ASSERT_NE(qobject_cast<QGuiApplication*>(QCoreApplication::instance()), nullptr) << "a desktop session's clipboard";
    const auto clearClipboard = qScopeGuard([] { QGuiApplication::clipboard()->clear(); });

    // Sites and services are opened by different calls, so each case carries its own as a
    // function. The loop below can then treat them alike.
    struct Case {
        QString name;
        std::function<void()> open;
        QString password;  // empty: the kind has none
        QString login;  // where the notice says the password is for
    };
    std::vector<Case> cases;
    for (const char* driver : {"mysql", "pgsql"}) {
        // The password ends in characters that have a meaning in a URL, so its plain and its
        // percent-encoded form differ and both have to be looked for.
        const DatabaseCredentials site{.driver = driver,
                                       .server = "127.0.0.1",
                                       .username = "plix_shop",
                                       .password = QString("site-pw-") + driver + ":@/%",
                                       .database = "shop",
                                       .port = port};
        cases.push_back({QString("site ") + driver, [site] { TablePlus().open(site); }, site.password,
                         "plix_shop@127.0.0.1:" + port});
    }
    for (const char* type : {"mysql", "mariadb", "postgresql", "redis", "valkey", "mongodb"}) {
        const StoredService service = record(type, port);
        const ServiceKind* kind = serviceKind(type);
        ASSERT_NE(kind, nullptr) << type;
        // The document database is set up without a password, which its row in the table of kinds
        // tells. Its case expects that no notice comes.
        const bool signsIn = kind->envLines != ServiceEnvLines::documentDatabase;
        const QString password = signsIn ? servicePassword(service) : QString();
        if (signsIn) {
            ASSERT_FALSE(password.isEmpty()) << type;
        }
        cases.push_back({QString("service ") + type, [service] { TablePlus().open(service); }, password,
                         (kind->urlUser.isEmpty() ? QString() : kind->urlUser + "@") + "127.0.0.1:" + port});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QFile::remove(tools + "/tableplus.args");
        QFile::remove(tools + "/tableplus.go");
        QFile::remove(tools + "/tableplus.pid");
        // The pipe has to exist before the client starts. The script's read would otherwise fail
        // at once and the client would be gone before the watcher could see it. Each case makes a
        // new one, the old one having been removed above.
        ASSERT_EQ(::mkfifo((tools + "/tableplus.go").toLocal8Bit().constData(), 0600), 0);
        // A client still running when the case ends (an assertion failed before it was let go) is ended: by its
        // id, while that is still the client's.
        const auto endClient = qScopeGuard([&] {
            // toInt() leaves this false when the id file is missing or empty, as when the case
            // ends before the client ran, and then nothing is killed. The command line is compared
            // as well, since an id can be given to a new process once its owner has ended.
            bool number = false;
            const pid_t pid =
                pid_t(QString::fromStdString(plix::testing::readFile((tools + "/tableplus.pid").toStdString()))
                          .trimmed()
                          .toInt(&number));
            QFile command(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (number && pid > 0 && command.open(QIODevice::ReadOnly) &&
                command.readAll().contains((tools + "/tableplus").toLocal8Bit()))
                ::kill(pid, SIGKILL);
        });
        // Started before the client, so that the command line can be seen from the client's
        // beginning on.
        CommandLineWatcher watcher(tools + "/tableplus");
        const qsizetype before = shown->shown.size();
        c.open();
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(tools + "/tableplus.args"); }, 20000));
        // Asked for while the client still waits at its pipe. Its command line disappears with the
        // process, so letting it go first could leave the watcher with nothing to find.
        const bool seen = watcher.seen();
        // Lets the client end.
        QFile go(tools + "/tableplus.go");
        // Opening a named pipe for writing waits until the other side has opened it for reading,
        // so the line written next reaches the script's read.
        ASSERT_TRUE(go.open(QIODevice::WriteOnly));
        go.write("\n");
        go.close();
        const std::string watched = watcher.stop();
        EXPECT_TRUE(seen) << "the watcher saw no client";
        // The client's path has to be in what was seen. Without this the absence of the password
        // below would also hold for a watcher that saw nothing.
        EXPECT_NE(watched.find((tools + "/tableplus").toStdString()), std::string::npos) << watched;
        const QString arguments =
            QString::fromStdString(plix::testing::readFile((tools + "/tableplus.args").toStdString()));
        EXPECT_TRUE(arguments.contains("127.0.0.1:" + port)) << arguments.toStdString();
        // With no password there is nothing to tell the user: the count of notifications stays as
        // it was, and the checks of the clipboard do not apply.
        if (c.password.isEmpty()) {
            EXPECT_EQ(shown->shown.size(), before);
            continue;
        }
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(c.password));
        // The encoded form is how the password would stand in a connection address, so a search
        // for the plain text alone could miss it.
        for (const QString& secret : {c.password, encoded}) {
            EXPECT_FALSE(QString::fromStdString(watched).contains(secret)) << watched;
            EXPECT_FALSE(arguments.contains(secret)) << arguments.toStdString();
        }
        ASSERT_TRUE(waitUntil([&] { return shown->shown.size() > before; }, 5000));
        EXPECT_EQ(shown->shown.last().summary, "TablePlus opens without the password");
        // The password is on the session's clipboard instead, and the notice says so.
        EXPECT_EQ(
            shown->shown.last().body,
            "The password of " + c.login + " is on the clipboard for 45 seconds: paste it when TablePlus asks for it.");
        // The clipboard holds the password as it is, unencoded, because the user pastes it into a
        // password field. The notice itself must not repeat it, as the next check says.
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.password);
        EXPECT_FALSE(shown->shown.last().body.contains(c.password));
    }
}

TEST(ServiceKinds, TypesMapToDriversFeaturesAndClientAddresses) {
    EXPECT_EQ(serviceTypeForDatabaseDriver("mysql"), "mysql");
    EXPECT_EQ(serviceTypeForDatabaseDriver("mariadb"), "mariadb");
    EXPECT_EQ(serviceTypeForDatabaseDriver("pgsql"), "postgresql");
    // SQLite is a file without a server, so no kind of service belongs to it and the caller gets
    // no value.
    EXPECT_EQ(serviceTypeForDatabaseDriver("sqlite"), std::nullopt);
    // No value means that the type has nothing to name for that framework. MariaDB shares MySQL's
    // names and Valkey those of Redis, so a project is set up alike for either of a pair.
    const struct {
        QString type;
        std::optional<QString> feature;
        std::optional<QString> driver;
    } cases[] = {{"mysql", "database-mysql", "mysql"},
                 {"mariadb", "database-mysql", "mysql"},
                 {"postgresql", "database-postgres", "postgres"},
                 {"redis", "redis", std::nullopt},
                 {"valkey", "redis", std::nullopt},
                 {"minio", "s3", std::nullopt},
                 {"rustfs", "s3", std::nullopt},
                 {"meilisearch", "search", std::nullopt},
                 {"typesense", "search", std::nullopt},
                 {"mongodb", std::nullopt, std::nullopt},
                 {"sorvan", std::nullopt, std::nullopt}};
    for (const auto& [type, feature, driver] : cases) {
        EXPECT_EQ(rustFeatureName({type}), feature) << type.toStdString();
        EXPECT_EQ(goDriverName({type}), driver) << type.toStdString();
    }
    const TablePlus client;
    EXPECT_EQ(client.name, "TablePlus");
    EXPECT_EQ(client.url, "tableplus://");
}
