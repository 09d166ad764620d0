// The database and cache kinds against the real servers of Debian's packages: a MariaDB and a PostgreSQL service
// initialise a fresh data folder, start on a free loopback port, answer "select 1" through their own client
// tools with the superuser's credentials (the password in the clients' own environment variable), and stop
// cleanly; Redis answers PING; a wired site's own login reaches its database and nothing else. The servers refuse
// to run as root, so as root each test runs again as the unprivileged user "nobody".
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>

#include <initializer_list>
#include <iostream>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/foundation/tests/SharedStateForTests.h"
#include "app/base/Paths.h"
#include "app/process/Shell.h"
#include "app/process/tests/ShellTestSupport.h"
#include "app/services/DatabaseServices.h"
#include "app/services/ExtraService.h"
#include "app/services/ServiceConnection.h"
#include "app/services/StoredService.h"
#include "app/php/PhpMysqlSocket.h"
#include "app/sites/SiteDatabaseLogins.h"
#include "app/sites/SiteEnvFile.h"
#include "tests/support/DistributionServers.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/PasswordAskingServer.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"
#include "tests/support/ThrowawayAccount.h"
#include "tests/support/UnprivilegedRun.h"

using namespace plix;
using plix::testing::waitUntil;

namespace {

// A service of the type on a free loopback port, its install folder holding the distribution's build.
std::unique_ptr<ExtraService> distributionService(const QString& type, const QString& version) {
    const StoredService stored{.id = QUuid::createUuid(),
                               .type = {type},
                               .name = "Real " + type,
                               .port = QString::number(plix::testing::freeLoopbackPort()),
                               .autoStart = true,
                               .version = version,
                               .source = "debian"};
    EXPECT_TRUE(plix::testing::linkDistributionBuild(type.toStdString(), stored.installPath().toStdString()));
    return stored.makeService();
}

// The linked client in the bin folder, run until it answers as expected (the server takes a moment to accept), with
// the password in the environment variable the client reads.
ProgramRun askUntil(const QString& tool, const QStringList& arguments, const QString& answer, const QString& variable,
                    const QString& password) {
    QMap<QString, QString> environment = processEnvironmentDictionary();
    environment.insert(variable, password);
    ProgramRun last;
    waitUntil(
        [&] {
            last = runProgramToEnd(Paths::shared().baseDir + "/bin/" + tool, arguments, std::nullopt, environment);
            return last.succeeded() && last.output.contains(answer);
        },
        60000);
    return last;
}

void stopCleanly(ExtraService& service) {
    service.stop();
    ASSERT_TRUE(waitUntil([&] { return !service.process->isRunning(); }, 60000));
    // A server that exits 0 on the stop signal has shut down by itself; a kill or a crash would read as an error.
    EXPECT_TRUE(waitUntil([&] { return service.status() == ServiceStatus::inactive; }, 5000))
        << service.logs().toStdString();
}

// A server kind of Debian's packages: the type, the version its record names, and the package that brings it.
struct RealKind {
    const char* type;
    const char* version;
    const char* package;
};
constexpr RealKind mariadb{"mariadb", "10.11", "mariadb-server"};
constexpr RealKind postgresql{"postgresql", "15", "postgresql"};
constexpr RealKind redis{"redis", "7.0", "redis-server"};

// Whether a test run as root runs again as "nobody", the servers refusing root.
enum class AsRoot { runAsNobody, runAsRoot };

// Each test works on one service of a real server kind.
class RealServiceKinds : public ::testing::Test {
protected:
    // The service of the kind on a free loopback port, its install folder holding the distribution's build; left
    // none when the test is to end here: run as root, it ran again as "nobody" (unless `asRoot` says to run as
    // root), or the kind's package is not installed (a skip).
    void makeService(const RealKind& kind, AsRoot asRoot = AsRoot::runAsNobody) {
        if (asRoot == AsRoot::runAsNobody && plix::testing::rerunAsUnprivilegedUser()) return;
        if (!plix::testing::hasDistributionBuild(kind.type))
            PLIX_SKIP_ROOT_ONLY() << kind.package << " is needed (scripts/install-deps.sh)";
        service = distributionService(kind.type, kind.version);
        ASSERT_NE(service, nullptr);
    }
    std::unique_ptr<ExtraService> service;
};

}  // namespace

TEST_F(RealServiceKinds, MariaDbInitialisesServesAndStops) {
    makeService(mariadb);
    if (!service) return;
    const SetupResult setUp = service->initializeService();
    ASSERT_TRUE(setUp) << setUp.error().toStdString()
                       << plix::testing::readFile((service->storedService.configPath() + "error.log").toStdString());
    service->linkTools();
    service->start();
    // The superuser's pairs Plix works with; the sites' own logins are the site-login test's.
    const QMap<QString, QString> env = serverAdminValues(service->storedService);
    ASSERT_EQ(env.value("DB_PASSWORD"), LocalServiceCredentials::servicePassword(service->storedService.id));
    const ProgramRun answer = askUntil("mariadb",
                                       {"--no-defaults", "-h", env.value("DB_HOST"), "-P", env.value("DB_PORT"), "-u",
                                        env.value("DB_USERNAME"), "--skip-column-names", "-e", "select 1"},
                                       "1", "MYSQL_PWD", env.value("DB_PASSWORD"));
    EXPECT_TRUE(answer.succeeded()) << answer.errors.toStdString() << service->logs().toStdString();
    EXPECT_EQ(answer.output.trimmed(), "1");
    EXPECT_TRUE(QFileInfo::exists(service->pidFilePath()));
    stopCleanly(*service);
    EXPECT_TRUE(QString::fromStdString(
                    plix::testing::readFile((service->storedService.configPath() + "error.log").toStdString()))
                    .contains("Shutdown complete"));
}

TEST_F(RealServiceKinds, PostgresInitialisesServesAndStops) {
    makeService(postgresql);
    if (!service) return;
    const SetupResult setUp = service->initializeService();
    ASSERT_TRUE(setUp) << setUp.error().toStdString() << service->logs().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !service->process->isRunning(); }, 60000));
    service->linkTools();
    service->start();
    const QMap<QString, QString> env = serverAdminValues(service->storedService);
    // The superuser role and the default database were made by the set-up.
    const ProgramRun answer = askUntil("psql",
                                       {"-h", env.value("DB_HOST"), "-p", env.value("DB_PORT"), "-U",
                                        env.value("DB_USERNAME"), "-d", "quandor", "-tAc", "select 1"},
                                       "1", "PGPASSWORD", env.value("DB_PASSWORD"));
    EXPECT_TRUE(answer.succeeded()) << answer.errors.toStdString() << service->logs().toStdString();
    EXPECT_EQ(answer.output.trimmed(), "1");
    stopCleanly(*service);
    EXPECT_FALSE(QFileInfo::exists(service->storedService.configPath() + "postmaster.pid"));
}

TEST_F(RealServiceKinds, PostgresSetupOfAFolderInUseFails) {
    makeService(postgresql);
    if (!service) return;
    // initdb refuses a data folder that is not empty: a failed set-up, not a success.
    plix::testing::writeFile((service->storedService.configPath() + "leftover").toStdString(), "x");
    const SetupResult setUp = service->initializeService();
    ASSERT_FALSE(setUp);
    EXPECT_TRUE(setUp.error().contains("initdb exited with status")) << setUp.error().toStdString();
    EXPECT_FALSE(service->process->isRunning());
}

// A PostgreSQL server whose data folder cannot be written ends soon after its start: it is an error with why (the
// exit status and the server's own line, quoted), not a server left looking started.
TEST_F(RealServiceKinds, PostgresWhoseDataFolderIsUnwritableEndsWithWhy) {
    makeService(postgresql);
    if (!service) return;
    const SetupResult setUp = service->initializeService();
    ASSERT_TRUE(setUp) << setUp.error().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !service->process->isRunning(); }, 60000));
    const QString folder = service->storedService.configPath();
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0500), 0);
    const auto writable = qScopeGuard([&] { ::chmod(QFile::encodeName(folder).constData(), 0700); });
    service->start();
    ASSERT_TRUE(waitUntil([&] { return service->status() == ServiceStatus::error && !service->isStarted(); }, 60000))
        << service->logs().toStdString();
    const QString reason = service->statusReason();
    EXPECT_TRUE(reason.startsWith("Stopped with exit status 1: \u201c")) << reason.toStdString();
    EXPECT_TRUE(reason.contains("FATAL") && reason.endsWith(u'\u201d')) << reason.toStdString();
    service->deletePidFile();
}

// MariaDB refuses to run as root: started by a Plix that runs as root, it ends at once, and says so.
TEST_F(RealServiceKinds, MariaDbRunAsRootEndsWithWhy) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "the server refuses only root";
    makeService(mariadb, AsRoot::runAsRoot);
    if (!service) return;
    const SetupResult setUp = service->initializeService();
    ASSERT_TRUE(setUp) << setUp.error().toStdString();
    service->start();
    ASSERT_TRUE(waitUntil([&] { return service->status() == ServiceStatus::error && !service->isStarted(); }, 60000))
        << service->logs().toStdString();
    const QString reason = service->statusReason();
    EXPECT_TRUE(reason.startsWith("Stopped with exit status 1: \u201c")) << reason.toStdString();
    EXPECT_TRUE(reason.contains("root")) << reason.toStdString();
    service->deletePidFile();
}

TEST_F(RealServiceKinds, RedisAnswersPing) {
    makeService(redis);
    if (!service) return;
    ASSERT_TRUE(service->initializeService());
    service->linkTools();
    service->start();
    const QMap<QString, QString> env = envSnippetValues(service->storedService.frameworkEnvSnippet());
    const ProgramRun answer =
        askUntil("redis-cli", {"-h", env.value("REDIS_HOST"), "-p", env.value("REDIS_PORT"), "ping"}, "PONG",
                 "REDISCLI_AUTH", env.value("REDIS_PASSWORD"));
    EXPECT_EQ(answer.output.trimmed(), "PONG") << answer.errors.toStdString() << service->logs().toStdString();
    EXPECT_EQ(QString::fromStdString(
                  plix::testing::readFile(service->storedService.configPath().toStdString() + "/redis.conf")),
              "bind " + loopbackAddressList().join(' '));
    // On [::1] too, where a client of "localhost" may come first.
    if (loopbackAddressList().contains("::1")) {
        const ProgramRun overIPv6 = askUntil("redis-cli", {"-h", "::1", "-p", env.value("REDIS_PORT"), "ping"}, "PONG",
                                             "REDISCLI_AUTH", env.value("REDIS_PASSWORD"));
        EXPECT_EQ(overIPv6.output.trimmed(), "PONG") << overIPv6.errors.toStdString();
    }
    stopCleanly(*service);
}

// Another account of the same machine. The servers are the user's; the second user knows their ports and folders
// but not their passwords: no login of theirs may succeed, so neither the server-side program nor the file write of
// a database (a shell and a start-up file of the user's) is theirs to run.
namespace {

// A throwaway account, removed with what it still runs when the test ends. Needs root.
struct SecondUser {
    QString name;
    uid_t uid = 0;
    gid_t gid = 0;

    static std::unique_ptr<SecondUser> create() {
        auto made = std::make_unique<SecondUser>();
        plix::testing::removeLeftoverAccounts();
        made->name = plix::testing::throwawayAccountName(QStringLiteral("secdb"));
        const auto added = plix::testing::addThrowawayAccount(made->name);
        if (!added) return nullptr;
        made->uid = added->uid;
        made->gid = added->gid;
        return made;
    }
    ~SecondUser() {
        if (uid == 0) return;
        plix::testing::killProcessesOf(uid);
        plix::testing::removeAccount(name);
    }

    // The program as this user, with no password in its environment but the given pairs; output and errors together.
    ProgramRun run(const QString& program, const QStringList& arguments,
                   const QMap<QString, QString>& extra = {}) const {
        QMap<QString, QString> environment{{"PATH", "/usr/bin:/bin"}, {"HOME", "/nonexistent"}};
        environment.insert(extra);
        return runProgramToEnd("/usr/bin/setpriv",
                               QStringList{"--reuid=" + QString::number(uid), "--regid=" + QString::number(gid),
                                           "--clear-groups", "--", program} +
                                   arguments,
                               QString("/"), environment);
    }
};

// The current test again as "nobody" (the servers refuse root), with the variable set, in a child that serves
// until this side closes its input: `start` gives the words of its "SERVING" line (none when it ended first).
struct UserSide {
    QProcess process;
    QString output;

    QStringList start(const char* variable, const QMap<QString, QString>& extra = {}) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody) return {};
        const uid_t uid = nobody->pw_uid;
        const gid_t gid = nobody->pw_gid;
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(variable, "1");
        for (auto it = extra.begin(); it != extra.end(); ++it) environment.insert(it.key(), it.value());
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setChildProcessModifier([uid, gid] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(126);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        });
        // The checkout may lie in a folder "nobody" cannot enter: it runs a copy of this program, from "/".
        process.setWorkingDirectory(QStringLiteral("/"));
        process.start(QString::fromStdString(plix::testing::unprivilegedExecutable()),
                      {QStringLiteral("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name())});
        if (!process.waitForStarted()) return {};
        QStringList serving;
        while (serving.isEmpty() && process.state() == QProcess::Running) {
            if (!process.waitForReadyRead(300000)) break;
            output += QString::fromUtf8(process.readAll());
            for (const QString& line : output.split('\n')) {
                if (line.startsWith("SERVING ")) serving = line.mid(8).split(' ');
            }
        }
        return serving;
    }

    // Lets the child stop its servers; its test must have passed.
    void finish() {
        process.closeWriteChannel();
        ASSERT_TRUE(process.waitForFinished(300000));
        output += QString::fromUtf8(process.readAll());
        EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test.")) << output.toStdString();
    }
};

// The user's side: a service set up (its set-up's own run ended), its tools linked, and started.
void setUpAndStart(ExtraService* service) {
    ASSERT_NE(service, nullptr);
    const SetupResult setUp = service->initializeService();
    ASSERT_TRUE(setUp) << setUp.error().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !service->process->isRunning(); }, 60000));
    service->linkTools();
    service->start();
}

// The user's side: the "SERVING" line UserSide::start waits for, then the servers run until the root side closes
// the input.
void serveUntilTheRootSideCloses(const QStringList& words, std::initializer_list<ExtraService*> services) {
    std::cout << "SERVING " << words.join(' ').toStdString() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {}
    for (ExtraService* service : services) stopCleanly(*service);
}

// The root side of a test against another account: the servers' packages (else a skip: check IsSkipped), the
// account, and with `withTool` the site tool beside the copy of this program that "nobody" runs, where the checkout
// may be closed to it.
struct RootSide {
    std::unique_ptr<SecondUser> attacker;
    QString tool;
};

void startRootSide(RootSide& side, std::initializer_list<const char*> types, bool withTool) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root to make a second user";
    for (const std::string type : types) {
        if (!plix::testing::hasDistributionBuild(type))
            PLIX_SKIP_ROOT_ONLY() << type << " is needed (scripts/install-deps.sh)";
    }
    side.attacker = SecondUser::create();
    ASSERT_NE(side.attacker, nullptr) << "useradd failed";
    if (!withTool) return;
    const std::string copy = plix::testing::unprivilegedExecutable();
    side.tool = QFileInfo(QString::fromStdString(copy)).absolutePath() + "/plix";
    QFile::remove(side.tool);
    ASSERT_TRUE(QFile::copy(PLIX_TOOL, side.tool));
    ASSERT_TRUE(
        QFile::setPermissions(side.tool, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
}

// The user's side of the attack test, run as "nobody" by the root side below: the three servers, each answering
// its own password; then their ports and folders on one line, and a wait until the root side closes the input.
constexpr const char* serveVariable = "PLIX_SECDB_SERVE";

struct Servers {
    std::unique_ptr<ExtraService> mariadb, postgres, redis;
};

void serveForTheSecondUser() {
    Servers servers;
    servers.mariadb = distributionService("mariadb", "10.11");
    servers.postgres = distributionService("postgresql", "15");
    servers.redis = distributionService("redis", "7.0");
    for (ExtraService* service : {servers.mariadb.get(), servers.postgres.get(), servers.redis.get()})
        ASSERT_NO_FATAL_FAILURE(setUpAndStart(service));
    const QString home = QString::fromStdString(plix::testing::tempHome());
    const QString maria = servers.mariadb->storedService.port, postgres = servers.postgres->storedService.port,
                  redis = servers.redis->storedService.port;
    const QString mariaPassword = servicePassword(servers.mariadb->storedService);
    ASSERT_TRUE(askUntil("mariadb",
                         {"--no-defaults", "-h", "127.0.0.1", "-P", maria, "-u", "root", "-N", "-e", "select 1"}, "1",
                         "MYSQL_PWD", mariaPassword)
                    .succeeded());
    ASSERT_TRUE(askUntil("psql", {"-h", "127.0.0.1", "-p", postgres, "-U", "root", "-d", "quandor", "-tAc", "select 1"},
                         "1", "PGPASSWORD", servicePassword(servers.postgres->storedService))
                    .succeeded());
    ASSERT_TRUE(askUntil("redis-cli", {"-h", "127.0.0.1", "-p", redis, "ping"}, "PONG", "REDISCLI_AUTH",
                         servicePassword(servers.redis->storedService))
                    .succeeded());
    // Even the user's own root login writes files only into the service's folder, never into the home.
    QMap<QString, QString> signedIn = processEnvironmentDictionary();
    signedIn.insert("MYSQL_PWD", mariaPassword);
    const ProgramRun outfile = runProgramToEnd(Paths::shared().baseDir + "/bin/mariadb",
                                               {"--no-defaults", "-h", "127.0.0.1", "-P", maria, "-u", "root", "-e",
                                                "SELECT 'x' INTO OUTFILE '" + home + "/.bash_aliases'"},
                                               std::nullopt, signedIn);
    EXPECT_FALSE(outfile.succeeded());
    EXPECT_TRUE(outfile.errors.contains("secure-file-priv")) << outfile.errors.toStdString();
    EXPECT_FALSE(QFileInfo::exists(home + "/.bash_aliases"));

    const QString socket = static_cast<const Mariadb*>(servers.mariadb.get())->socketPath();
    EXPECT_TRUE(QFileInfo(socket).exists());
    serveUntilTheRootSideCloses({maria, postgres, redis, home, socket},
                                {servers.mariadb.get(), servers.postgres.get(), servers.redis.get()});
}

}  // namespace

TEST(ServiceLogins, AnotherUserCannotSignInRunProgramsOrWriteFiles) {
    if (qEnvironmentVariableIsSet(serveVariable)) {
        serveForTheSecondUser();
        return;
    }
    RootSide root;
    ASSERT_NO_FATAL_FAILURE(startRootSide(root, {"mariadb", "postgresql", "redis"}, false));
    if (IsSkipped()) return;
    const SecondUser* attacker = root.attacker.get();
    // The user's servers, run as "nobody" in a child that waits for this side.
    UserSide user;
    const QStringList serving = user.start(serveVariable);
    ASSERT_EQ(serving.size(), 5) << user.output.toStdString();
    const QString maria = serving[0], postgres = serving[1], redis = serving[2], home = serving[3];
    // A test home's socket path can pass the 108 bytes a socket address holds; a short link to it, in a folder
    // everyone may enter, still leads through the service's own 0700 folder.
    QTemporaryDir shortFolder(QStringLiteral("/tmp/plix-sock-XXXXXX"));
    ASSERT_TRUE(shortFolder.isValid());
    ASSERT_TRUE(QFile::setPermissions(shortFolder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                              QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                              QFileDevice::ExeOther | QFileDevice::ReadGroup |
                                                              QFileDevice::ExeGroup));
    const QString socket = shortFolder.filePath(QStringLiteral("mysql.sock"));
    ASSERT_TRUE(QFile::link(serving[4], socket));
    const QString psql = QString::fromStdString(plix::testing::postgresBin) + "/psql";

    struct Attempt {
        const char* what;
        QString program;
        QStringList arguments;
        const char* refusal;
    } attempts[] = {
        {"mariadb root over TCP",
         "/usr/bin/mariadb",
         {"--no-defaults", "-h", "127.0.0.1", "-P", maria, "-u", "root", "-e",
          "SELECT 'alias ls=id' INTO OUTFILE '" + home + "/.bash_aliases'"},
         "Access denied"},
        {"mariadb with no user name",
         "/usr/bin/mariadb",
         {"--no-defaults", "-h", "127.0.0.1", "-P", maria, "-e", "select 1"},
         "Access denied"},
        {"mariadb over the user's socket",
         "/usr/bin/mariadb",
         {"--no-defaults", "--socket=" + socket, "-u", "root", "-e", "select 1"},
         "Can't connect"},
        {"psql as postgres",
         psql,
         {"-w", "-h", "127.0.0.1", "-p", postgres, "-U", "postgres", "-d", "postgres", "-c",
          "COPY (SELECT 1) TO PROGRAM 'id > " + home + "/pwned'"},
         "password"},
        {"psql as root",
         psql,
         {"-w", "-h", "127.0.0.1", "-p", postgres, "-U", "root", "-d", "quandor", "-c",
          "COPY (SELECT 1) TO PROGRAM 'id > " + home + "/pwned'"},
         "password"},
        {"redis-cli", "/usr/bin/redis-cli", {"-h", "127.0.0.1", "-p", redis, "CONFIG", "SET", "dir", home}, "NOAUTH"},
    };
    for (const Attempt& attempt : attempts) {
        const ProgramRun run = attacker->run(attempt.program, attempt.arguments);
        const QString said = run.output + run.errors;
        EXPECT_TRUE(run.launched) << attempt.what << ": " << run.errors.toStdString();
        EXPECT_TRUE(said.contains(attempt.refusal)) << attempt.what << ": " << said.toStdString();
        if (attempt.program != "/usr/bin/redis-cli") {
            EXPECT_NE(run.exitStatus, 0) << attempt.what;
        }
    }
    EXPECT_FALSE(QFileInfo::exists(home + "/.bash_aliases"));
    EXPECT_FALSE(QFileInfo::exists(home + "/pwned"));

    user.finish();
}

namespace {

// The rules of a pg_hba.conf that trust a connection without a password (comments left out).
int trustingRules(const std::string& rules) {
    int count = 0;
    for (const QString& line : QString::fromStdString(rules).split('\n')) {
        if (line.section('#', 0, 0).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts).contains("trust")) ++count;
    }
    return count;
}

// The program with its input from the text, to its end; output and errors together.
QString runWithInput(const QString& program, const QStringList& arguments, const QByteArray& input, int* exitCode) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(120000);
    *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAll());
}

}  // namespace

// Data folders made when every login was trusted and root had no password: the next start sets the password and
// keeps the data; the login without it fails from then on.
TEST(ServiceLogins, AServiceStoredBeforePasswordsStartsWithItsData) {
    if (plix::testing::rerunAsUnprivilegedUser()) return;
    for (const std::string type : {"mariadb", "postgresql"}) {
        if (!plix::testing::hasDistributionBuild(type))
            PLIX_SKIP_ROOT_ONLY() << type << " is needed (scripts/install-deps.sh)";
    }
    int status = 0;
    {
        auto service = distributionService("postgresql", "15");
        ASSERT_NE(service, nullptr);
        const QString data = service->storedService.configPath();
        const QString bin = service->storedService.installPath() + "/bin/";
        QString said = runWithInput(bin + "initdb",
                                    {"-D", data, "-U", "postgres", "--encoding=UTF8", "--locale=C.UTF-8"}, {}, &status);
        ASSERT_EQ(status, 0) << said.toStdString();
        ASSERT_GT(trustingRules(plix::testing::readFile((data + "pg_hba.conf").toStdString())), 0);
        said = runWithInput(bin + "postgres", {"--single", "-D", data, "postgres"},
                            "CREATE ROLE root SUPERUSER LOGIN;\nCREATE DATABASE quandor;\n", &status);
        ASSERT_EQ(status, 0) << said.toStdString();
        said = runWithInput(bin + "postgres", {"--single", "-D", data, "quandor"},
                            "CREATE TABLE kept (v text);\nINSERT INTO kept VALUES ('before');\n", &status);
        ASSERT_FALSE(said.contains("ERROR")) << said.toStdString();

        service->linkTools();
        service->start();
        const QMap<QString, QString> env = serverAdminValues(service->storedService);
        const QStringList query = {
            "-w",      "-h",   "127.0.0.1",         "-p", env.value("DB_PORT"), "-U", env.value("DB_USERNAME"), "-d",
            "quandor", "-tAc", "select v from kept"};
        const ProgramRun kept = askUntil("psql", query, "before", "PGPASSWORD", env.value("DB_PASSWORD"));
        EXPECT_EQ(kept.output.trimmed(), "before") << kept.errors.toStdString() << service->logs().toStdString();
        const ProgramRun without = runProgramToEnd(Paths::shared().baseDir + "/bin/psql", query);
        EXPECT_FALSE(without.succeeded());
        EXPECT_TRUE(without.errors.contains("password")) << without.errors.toStdString();
        const std::string rules = plix::testing::readFile((data + "pg_hba.conf").toStdString());
        EXPECT_EQ(trustingRules(rules), 0) << rules;
        EXPECT_NE(rules.find("scram-sha-256"), std::string::npos) << rules;
        stopCleanly(*service);
    }
    {
        auto service = distributionService("mariadb", "10.11");
        ASSERT_NE(service, nullptr);
        const StoredService& stored = service->storedService;
        const QString data = stored.configPath();
        const QString install = stored.installPath();
        // The configuration the first launch wrote then, its socket at a fixed name in /tmp.
        const QString oldSocket = "/tmp/mariadb-" + stored.idText() + ".sock";
        plix::testing::writeFile(
            (data + "/my.cnf").toStdString(),
            ("[mysqld]\ndatadir=\"" + data + "\"\nbasedir=\"" + install + "\"\nsocket=\"" + oldSocket +
             "\"\nlog-error=\"" + data + "/error.log\"\nplugin-dir=\"" + install + "/lib/plugin\"\ndisable_log_bin")
                .toStdString());
        QProcess setup;
        setup.setProcessChannelMode(QProcess::MergedChannels);
        setup.setWorkingDirectory(data);
        setup.start(install + "/scripts/mariadb-install-db",
                    {"--defaults-file=" + data + "/my.cnf", "--auth-root-authentication-method=normal", "--datadir=."});
        ASSERT_TRUE(setup.waitForFinished(120000));
        ASSERT_EQ(setup.exitCode(), 0) << setup.readAll().toStdString();
        const QString said = runWithInput(
            install + "/bin/mariadbd", {"--defaults-file=" + data + "/my.cnf", "--bootstrap", "--datadir=" + data},
            "CREATE DATABASE quandor;\nCREATE TABLE quandor.kept (v TEXT);\nINSERT INTO quandor.kept VALUES ('before');\n",
            &status);
        ASSERT_EQ(status, 0) << said.toStdString();

        service->linkTools();
        service->start();
        const QMap<QString, QString> env = serverAdminValues(service->storedService);
        const QStringList query = {"--no-defaults",
                                   "-h",
                                   "127.0.0.1",
                                   "-P",
                                   env.value("DB_PORT"),
                                   "-u",
                                   "root",
                                   "-N",
                                   "-e",
                                   "select v from quandor.kept"};
        const ProgramRun kept = askUntil("mariadb", query, "before", "MYSQL_PWD", env.value("DB_PASSWORD"));
        EXPECT_EQ(kept.output.trimmed(), "before") << kept.errors.toStdString() << service->logs().toStdString();
        const ProgramRun without = runProgramToEnd(Paths::shared().baseDir + "/bin/mariadb", query);
        EXPECT_FALSE(without.succeeded());
        EXPECT_TRUE(without.errors.contains("Access denied")) << without.errors.toStdString();
        // The socket is the service's own now, whatever the old configuration names.
        EXPECT_TRUE(QFileInfo::exists(data + "mysql.sock"));
        EXPECT_FALSE(QFileInfo::exists(oldSocket));
        stopCleanly(*service);
    }
}

namespace {

// The user's side of the site-login test, run as "nobody": a MariaDB and a PostgreSQL service with a site wired to
// each the old way (root and the service's password in its .env, tables made by root), moved by a start's handling
// to logins of their own; then the ports, the home and the sites' logins on one line, and a wait for the root side.
constexpr const char* siteServeVariable = "PLIX_SITEDB_SERVE";
constexpr const char* toolVariable = "PLIX_SITEDB_TOOL";

ProgramRun asRoot(const QString& tool, const QString& port, const QString& password, const QStringList& arguments) {
    const bool postgres = tool == "psql";
    const QStringList connection =
        postgres ? QStringList{"-h", "127.0.0.1", "-p", port, "-U", "root", "-v", "ON_ERROR_STOP=1"}
                 : QStringList{"--no-defaults", "-h", "127.0.0.1", "-P", port, "-u", "root"};
    return askUntil(tool, connection + arguments, "", postgres ? "PGPASSWORD" : "MYSQL_PWD", password);
}

// The user's side: the site tool the root side handed over, in the base folder's bin, where Plix runs it from.
void installHandedTool() {
    const QString bin = Paths::ensuredFolder("bin", Paths::shared().baseDir);
    QFile::remove(bin + "plix");
    ASSERT_TRUE(QFile::copy(qEnvironmentVariable(toolVariable), bin + "plix"));
    ASSERT_TRUE(QFile::setPermissions(bin + "plix", QFile::ReadOwner | QFile::ExeOwner));
}

void serveSitesForTheSecondUser() {
    ASSERT_NO_FATAL_FAILURE(installHandedTool());
    auto maria = distributionService("mariadb", "10.11");
    auto postgres = distributionService("postgresql", "15");
    for (ExtraService* service : {maria.get(), postgres.get()}) ASSERT_NO_FATAL_FAILURE(setUpAndStart(service));
    const StoredService& mariaRecord = maria->storedService;
    const StoredService& postgresRecord = postgres->storedService;
    const QString mariaPassword = servicePassword(mariaRecord), postgresPassword = servicePassword(postgresRecord);
    const QString mariaPort = mariaRecord.port, postgresPort = postgresRecord.port;

    // What an earlier wiring left: the data, made by root, and the superuser in the .env.
    ASSERT_TRUE(
        asRoot(
            "mariadb", mariaPort, mariaPassword,
            {"-e",
             "CREATE DATABASE blog_db; CREATE TABLE blog_db.posts (title TEXT); INSERT INTO blog_db.posts VALUES ('kept');"
             "CREATE DATABASE blogXdb; CREATE DATABASE secretdb; CREATE TABLE secretdb.t (x INT);"})
            .succeeded());
    ASSERT_TRUE(
        asRoot("psql", postgresPort, postgresPassword, {"-d", "quandor", "-c", "CREATE DATABASE shop"}).succeeded());
    ASSERT_TRUE(asRoot("psql", postgresPort, postgresPassword, {"-d", "quandor", "-c", "CREATE DATABASE secretdb"})
                    .succeeded());
    ASSERT_TRUE(
        asRoot("psql", postgresPort, postgresPassword,
               {"-d", "shop", "-c",
                "CREATE TABLE items (id serial PRIMARY KEY, name text); INSERT INTO items (name) VALUES ('kept');"
                "CREATE VIEW named AS SELECT name FROM items;"})
            .succeeded());
    const QString home = QString::fromStdString(plix::testing::tempHome());
    const QString blog = Paths::ensureSitesDirectory(home + "/Plix") + "/blog", shop = home + "/Plix/shop";
    ASSERT_TRUE(QDir().mkpath(blog) && QDir().mkpath(shop));
    const QByteArray blogEnv = "APP_NAME=Blog\nDB_CONNECTION=mysql\nDB_HOST=127.0.0.1\nDB_PORT=" + mariaPort.toUtf8() +
                               "\nDB_DATABASE=blog_db\nDB_USERNAME=root\nDB_PASSWORD=" + mariaPassword.toUtf8() +
                               "\nMAIL_PORT=2525\n";
    const QByteArray shopEnv =
        "APP_NAME=\"Shop\"\r\nDB_CONNECTION=pgsql\r\nDB_HOST=127.0.0.1\r\nDB_PORT=" + postgresPort.toUtf8() +
        "\r\nDB_DATABASE=shop\r\nDB_USERNAME=root\r\nDB_PASSWORD='" + postgresPassword.toUtf8() + "' # local\r\n";
    plix::testing::writeFile((blog + "/.env").toStdString(), blogEnv.toStdString());
    plix::testing::writeFile((shop + "/.env").toStdString(), shopEnv.toStdString());
    for (const QString& site : {blog, shop})
        ASSERT_TRUE(QFile::setPermissions(site + "/.env",
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));

    // The next start of each server moves its site.
    SiteDatabaseLogins logins;
    logins.siteFolders = [&] { return QStringList{blog, shop}; };
    logins.handleStart(mariaRecord, plix::testing::sharedStateLinks());
    logins.handleStart(postgresRecord, plix::testing::sharedStateLinks());
    const SiteDatabaseLogin blogLogin = siteDatabaseLogin(mariaRecord, "blog_db"),
                            shopLogin = siteDatabaseLogin(postgresRecord, "shop");
    QByteArray movedBlog = blogEnv, movedShop = shopEnv;
    movedBlog.replace("DB_USERNAME=root", "DB_USERNAME=" + blogLogin.name.toUtf8())
        .replace("DB_PASSWORD=" + mariaPassword.toUtf8(), "DB_PASSWORD=" + blogLogin.password.toUtf8());
    movedShop.replace("DB_USERNAME=root", "DB_USERNAME=" + shopLogin.name.toUtf8())
        .replace("DB_PASSWORD='" + postgresPassword.toUtf8(), "DB_PASSWORD='" + shopLogin.password.toUtf8());
    EXPECT_EQ(plix::testing::readFile((blog + "/.env").toStdString()), movedBlog.toStdString());
    EXPECT_EQ(plix::testing::readFile((shop + "/.env").toStdString()), movedShop.toStdString());
    for (const QString& site : {blog, shop}) {
        EXPECT_EQ(QFileInfo(site + "/.env").permissions() & ~(QFile::ReadUser | QFile::WriteUser),
                  QFile::ReadOwner | QFile::WriteOwner)
            << site.toStdString();
    }
    struct stat sites {};
    ASSERT_EQ(::stat(QFile::encodeName(home + "/Plix").constData(), &sites), 0);
    EXPECT_EQ(sites.st_mode & 07777, 0700u);

    // The sites read and change their own data, made by root before: ownership came along.
    const auto asLogin = [&](const QString& tool, const QString& port, const SiteDatabaseLogin& login,
                             const QString& database, const QString& statement) {
        const bool pg = tool == "psql";
        const QStringList arguments =
            pg ? QStringList{"-h", "127.0.0.1", "-p", port, "-U", login.name, "-d", database, "-tAc", statement}
               : QStringList{"--no-defaults", "-h", "127.0.0.1", "-P", port, "-u",
                             login.name,      "-D", database,    "-N", "-e", statement};
        return askUntil(tool, arguments, "", pg ? "PGPASSWORD" : "MYSQL_PWD", login.password);
    };
    EXPECT_EQ(asLogin("mariadb", mariaPort, blogLogin, "blog_db", "SELECT title FROM posts").output.trimmed(), "kept");
    EXPECT_EQ(asLogin("psql", postgresPort, shopLogin, "shop", "SELECT name FROM named").output.trimmed(), "kept");
    const ProgramRun altered =
        asLogin("psql", postgresPort, shopLogin, "shop", "ALTER TABLE items ADD COLUMN price int");
    EXPECT_TRUE(altered.succeeded()) << altered.errors.toStdString();
    // The default database of the Services detail's lines is there, with the login the lines name.
    for (ExtraService* service : {maria.get(), postgres.get()}) {
        const QMap<QString, QString> lines = envSnippetValues(service->storedService.frameworkEnvSnippet());
        EXPECT_EQ(lines.value("DB_DATABASE"), "quandor");
        const SiteDatabaseLogin quandor{lines.value("DB_USERNAME"), lines.value("DB_PASSWORD")};
        const bool pg = service == postgres.get();
        EXPECT_TRUE(
            asLogin(pg ? "psql" : "mariadb", service->storedService.port, quandor, "quandor", "SELECT 1").succeeded())
            << service->name.toStdString();
    }

    // PHP's "localhost" is the server's socket once php.ini names it. A socket address holds 108 bytes: a test
    // home's path can be longer, and then the ini names a short link to it in the runtime folder.
    QTemporaryDir shortFolder(QStringLiteral("/tmp/plix-sock-XXXXXX"));
    const QString socket =
        addressableSocketPath(static_cast<const Mariadb*>(maria.get())->socketPath(), shortFolder.path());
    const QString ini = shortFolder.filePath("php.ini");
    plix::testing::writeFile(ini.toStdString(), "[PHP]\n");
    ASSERT_TRUE(pointPhpIniAtMysqlSocket(ini, socket));
    QMap<QString, QString> phpEnvironment = processEnvironmentDictionary();
    phpEnvironment.insert({{"SITE_USER", blogLogin.name}, {"SITE_PASSWORD", blogLogin.password}});
    const ProgramRun modules = runProgramToEnd("/usr/bin/php8.2", {"-c", ini, "-m"});
    if (modules.output.contains("mysqli")) {
        const ProgramRun php = runProgramToEnd(
            "/usr/bin/php8.2",
            {"-c", ini, "-r",
             "$db = mysqli_connect('localhost', getenv('SITE_USER'), getenv('SITE_PASSWORD'), 'blog_db');"
             "echo mysqli_fetch_row(mysqli_query($db, 'SELECT title FROM posts'))[0];"},
            std::nullopt, phpEnvironment);
        EXPECT_EQ(php.output.trimmed(), "kept") << php.errors.toStdString() << php.output.toStdString();
    } else {
        std::cout << "PHP has no mysqli here (php8.2-mysql, scripts/install-deps.sh): the localhost check is left out"
                  << std::endl;
    }

    serveUntilTheRootSideCloses(
        {mariaPort, postgresPort, home, blogLogin.name, blogLogin.password, shopLogin.name, shopLogin.password},
        {maria.get(), postgres.get()});
}

}  // namespace

// Another account holds a wired site's credentials (its .env was readable, or was shared): with them it reaches the
// site's own database and nothing more: no program, no file, no other database, no role.
TEST(ServiceLogins, ASitesOwnLoginReachesItsDatabaseAndNothingElse) {
    if (qEnvironmentVariableIsSet(siteServeVariable)) {
        serveSitesForTheSecondUser();
        return;
    }
    RootSide root;
    ASSERT_NO_FATAL_FAILURE(startRootSide(root, {"mariadb", "postgresql"}, true));
    if (IsSkipped()) return;
    const SecondUser* attacker = root.attacker.get();
    UserSide user;
    const QStringList serving = user.start(siteServeVariable, {{toolVariable, root.tool}});
    ASSERT_EQ(serving.size(), 7) << user.output.toStdString();
    const QString maria = serving[0], postgres = serving[1], home = serving[2];
    const QMap<QString, QString> blog{{"MYSQL_PWD", serving[4]}}, shop{{"PGPASSWORD", serving[6]}};
    const QString psql = QString::fromStdString(plix::testing::postgresBin) + "/psql";
    const QStringList asBlog{"--no-defaults", "-h", "127.0.0.1", "-P", maria, "-u", serving[3], "-N"};
    const auto asShop = [&](const QString& database) {
        return QStringList{"-w", "-h", "127.0.0.1", "-p", postgres, "-U", serving[5], "-d", database, "-tA"};
    };

    struct Attempt {
        const char* what;
        QString program;
        QStringList arguments;
        QMap<QString, QString> password;
        const char* answer;  // in the output of a success, or in the refusal
        bool succeeds;
    } attempts[] = {
        {"mariadb: the site's own data", "/usr/bin/mariadb",
         asBlog + QStringList{"-D", "blog_db", "-e", "SELECT title FROM posts"}, blog, "kept", true},
        {"mariadb: a file", "/usr/bin/mariadb",
         asBlog + QStringList{"-e", "SELECT 'alias ls=id' INTO OUTFILE '" + home + "/.bash_aliases'"}, blog,
         "Access denied", false},
        {"mariadb: another database", "/usr/bin/mariadb", asBlog + QStringList{"-e", "SELECT * FROM secretdb.t"}, blog,
         "denied", false},
        {"mariadb: a name the grant's \"_\" would match", "/usr/bin/mariadb",
         asBlog + QStringList{"-e", "CREATE TABLE blogXdb.t (x INT)"}, blog, "denied", false},
        {"mariadb: a server-side program", "/usr/bin/mariadb",
         asBlog + QStringList{"-e", "CREATE FUNCTION sys_exec RETURNS INTEGER SONAME 'lib_mysqludf_sys.so'"}, blog,
         "denied", false},
        {"mariadb: more rights", "/usr/bin/mariadb",
         asBlog + QStringList{"-e", "GRANT ALL PRIVILEGES ON *.* TO CURRENT_USER"}, blog, "denied", false},
        {"psql: the site's own data", psql, asShop("shop") + QStringList{"-c", "SELECT name FROM items"}, shop, "kept",
         true},
        {"psql: a program", psql,
         asShop("shop") + QStringList{"-c", "COPY (SELECT 1) TO PROGRAM 'id > " + home + "/pwned'"}, shop,
         "pg_execute_server_program", false},
        {"psql: a file", psql, asShop("shop") + QStringList{"-c", "COPY (SELECT 1) TO '" + home + "/pwned'"}, shop,
         "pg_write_server_files", false},
        {"psql: another database", psql, asShop("secretdb") + QStringList{"-c", "SELECT 1"}, shop,
         "permission denied for database", false},
        {"psql: the server's own database", psql, asShop("postgres") + QStringList{"-c", "SELECT 1"}, shop,
         "permission denied for database", false},
        {"psql: a role of its own", psql, asShop("shop") + QStringList{"-c", "CREATE ROLE helper LOGIN PASSWORD 'x'"},
         shop, "permission denied", false},
    };
    for (const Attempt& attempt : attempts) {
        const ProgramRun run = attacker->run(attempt.program, attempt.arguments, attempt.password);
        const QString said = run.output + run.errors;
        EXPECT_TRUE(run.launched) << attempt.what << ": " << run.errors.toStdString();
        EXPECT_TRUE(said.contains(attempt.answer)) << attempt.what << ": " << said.toStdString();
        EXPECT_EQ(run.exitStatus == 0, attempt.succeeds) << attempt.what << ": " << said.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(home + "/.bash_aliases"));
    EXPECT_FALSE(QFileInfo::exists(home + "/pwned"));

    user.finish();
}

namespace {

// The user's side of the squatter test, run as "nobody": servers on ports another account holds on [::1] are not
// started; servers on free ports take both loopback addresses and are worked on over their sockets while the other
// account listens on the port a site's .env names. Then the ports and every password on one line.
constexpr const char* squatServeVariable = "PLIX_SQUAT_SERVE";
constexpr const char* squatPortsVariable = "PLIX_SQUAT_PORTS";

void serveBesideTheSquatter() {
    ASSERT_NO_FATAL_FAILURE(installHandedTool());
    // The ports the other account holds on [::1]: MariaDB's, PostgreSQL's, and the one a site's .env names.
    const QStringList held = qEnvironmentVariable(squatPortsVariable).split(' ');
    ASSERT_EQ(held.size(), 3);
    const QString home = QString::fromStdString(plix::testing::tempHome());
    const QString site = Paths::ensureSitesDirectory(home + "/Plix") + "/shop";
    ASSERT_TRUE(QDir().mkpath(site));
    SiteDatabaseLogins logins;
    logins.siteFolders = [&] { return QStringList{site}; };
    QStringList passwords;

    // MariaDB's data folder made by the set-up script as it comes (with its "test" database open to every login),
    // PostgreSQL's by Plix.
    auto maria = distributionService("mariadb", "10.11");
    auto postgres = distributionService("postgresql", "15");
    ASSERT_NE(maria, nullptr);
    ASSERT_NE(postgres, nullptr);
    QTemporaryDir scratch(home + "/install-XXXXXX");
    const ProgramRun installed =
        runProgramToEnd(maria->storedService.installPath() + "/scripts/mariadb-install-db",
                        {"--no-defaults", "--basedir=/usr", "--auth-root-authentication-method=normal",
                         "--datadir=" + maria->storedService.configPath(), "--tmpdir=" + scratch.path()});
    ASSERT_TRUE(installed.succeeded()) << installed.errors.toStdString() << installed.output.toStdString();
    maria->linkTools();

    // On a port another account holds on [::1]: the set-up or the start fails and says why.
    const QString freePorts[] = {maria->storedService.port, postgres->storedService.port};
    for (int i = 0; i < 2; ++i) {
        ExtraService* service = i == 0 ? maria.get() : postgres.get();
        service->storedService.port = held[i];
        const QString expected = QStringLiteral("Port %1 is in use by another account").arg(held[i]);
        if (i == 1) {
            const SetupResult setUp = service->initializeService();
            ASSERT_FALSE(setUp);
            EXPECT_TRUE(setUp.error().contains(expected)) << setUp.error().toStdString();
        } else {
            service->start();
        }
        EXPECT_EQ(service->status(), ServiceStatus::error) << service->name.toStdString();
        EXPECT_TRUE(service->logs().contains(service->name + " is not started: " + expected))
            << service->logs().toStdString();
        EXPECT_FALSE(service->process->isRunning());
        service->storedService.port = freePorts[i];
    }
    // On free ports, PostgreSQL's data folder made anew.
    ASSERT_TRUE(QDir(postgres->storedService.configPath()).removeRecursively());
    const SetupResult made = postgres->initializeService();
    ASSERT_TRUE(made) << made.error().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !postgres->process->isRunning(); }, 60000));
    for (ExtraService* service : {maria.get(), postgres.get()}) {
        service->start();
        passwords << servicePassword(service->storedService);
    }
    // The Studio's list and the wiring of a site, over the sockets.
    for (ExtraService* service : {maria.get(), postgres.get()}) {
        const StoredService& record = service->storedService;
        std::expected<QStringList, QString> listed = std::unexpected(QString());
        waitUntil(
            [&] {
                listed = SiteEnvFile::listDatabases(site, &record);
                return listed.has_value();
            },
            60000);
        ASSERT_TRUE(listed) << listed.error().toStdString() << service->logs().toStdString();
        EXPECT_FALSE(listed->contains("test")) << listed->join(' ').toStdString();
        // The root password's statements, read once at the start, are gone once the server answers.
        const QString statements = QDir::cleanPath(record.configPath()) + ".tmp/root-password.sql";
        if (service == maria.get()) {
            EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(statements); }, 20000));
        }
        plix::testing::writeFile((site + "/.env").toStdString(), record.frameworkEnvSnippet().toStdString() + "\n");
        logins.handleStart(record, plix::testing::sharedStateLinks());
        const SiteEnvFile::DatabaseResult wired = SiteEnvFile::createDatabase("shop", site, &record);
        EXPECT_TRUE(wired) << wired.error().toStdString();
        passwords << siteDatabaseLogin(record, "shop").password << siteDatabaseLogin(record, "quandor").password;
        EXPECT_TRUE(SiteEnvFile::listDatabases(site, &record)->contains("shop"));
    }
    // MariaDB's "test" database went with its grant to every login, at the first start.
    const ProgramRun grants =
        runProgramToEnd(Paths::shared().baseDir + "/bin/mariadb",
                        {"--no-defaults", "-h", "127.0.0.1", "-P", maria->storedService.port, "-u", "root", "-N", "-e",
                         "SELECT COUNT(*) FROM mysql.db WHERE User = 'PUBLIC'; SHOW DATABASES LIKE 'test'"},
                        std::nullopt, [&] {
                            auto environment = processEnvironmentDictionary();
                            environment.insert("MYSQL_PWD", servicePassword(maria->storedService));
                            return environment;
                        }());
    EXPECT_EQ(grants.output.trimmed(), "0") << grants.errors.toStdString();

    // A site's .env that names the other account's port: the tool refuses, with the service's own password.
    plix::testing::writeFile((site + "/.env").toStdString(),
                             "DB_CONNECTION=pgsql\nDB_HOST=127.0.0.1\nDB_PORT=" + held[2].toStdString() +
                                 "\nDB_USERNAME=root\nDB_PASSWORD=" + passwords.last().toStdString() + "\n");
    const auto refused = SiteEnvFile::listDatabases(site);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Not sending the password to 127.0.0.1:" + held[2] +
                                   ": the server listening there belongs to another account.");

    serveUntilTheRootSideCloses(QStringList{maria->storedService.port, postgres->storedService.port} + passwords,
                                {maria.get(), postgres.get()});
}

}  // namespace

// Another account listens first on the ports (on [::1], which the servers left free, and on a port a site names),
// asking every client for its password in clear text: the user's services do not start there and say so, the
// user's Plix lists, wires and starts its servers over their sockets, and the listeners receive no password.
TEST(ServiceLogins, AnotherAccountsListenerReceivesNoPassword) {
    if (qEnvironmentVariableIsSet(squatServeVariable)) {
        serveBesideTheSquatter();
        return;
    }
    if (!QTcpServer().listen(QHostAddress::LocalHostIPv6)) PLIX_SKIP_ROOT_ONLY() << "needs an IPv6 loopback address";
    RootSide root;
    ASSERT_NO_FATAL_FAILURE(startRootSide(root, {"mariadb", "postgresql"}, true));
    if (IsSkipped()) return;
    using plix::testing::PasswordAskingServer;
    // The other account's listeners, in the order the user's side reads their ports: MariaDB's and PostgreSQL's on
    // [::1], and the one a site's .env names on 127.0.0.1.
    const struct {
        PasswordAskingServer::Kind kind;
        bool ipv6;
    } squatting[] = {
        {PasswordAskingServer::Kind::mysql, true},
        {PasswordAskingServer::Kind::postgres, true},
        {PasswordAskingServer::Kind::postgres, false},
    };
    std::vector<std::unique_ptr<PasswordAskingServer>> squatters;
    QStringList held;
    for (const auto& place : squatting) {
        const int port = plix::testing::freeLoopbackPort();
        squatters.push_back(std::make_unique<PasswordAskingServer>(
            root.attacker->uid, place.kind, PasswordAskingServer::Place{.port = port, .ipv6 = place.ipv6}));
        ASSERT_TRUE(squatters.back()->listening()) << port;
        held << QString::number(port);
    }

    UserSide user;
    const QStringList serving =
        user.start(squatServeVariable, {{toolVariable, root.tool}, {squatPortsVariable, held.join(' ')}});
    ASSERT_GE(serving.size(), 3) << user.output.toStdString();
    // The running servers hold [::1] of their ports too: the other account cannot listen there.
    for (int i = 0; i < 2; ++i) {
        PasswordAskingServer late(root.attacker->uid, PasswordAskingServer::Kind::postgres,
                                  {.port = serving[i].toInt(), .ipv6 = true});
        EXPECT_FALSE(late.listening()) << "[::1]:" << serving[i].toStdString() << " was free";
    }
    user.finish();
    for (const auto& squatter : squatters) {
        const std::string log = squatter->leave();
        for (qsizetype i = 2; i < serving.size(); ++i)
            EXPECT_EQ(log.find(serving[i].toStdString()), std::string::npos) << log;
        EXPECT_EQ(log.find("plix_"), std::string::npos) << log;
        EXPECT_EQ(log.find("root"), std::string::npos) << log;
    }
}
