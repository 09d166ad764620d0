// The database and cache kinds against the real servers of Debian's packages: a MariaDB and a PostgreSQL service
// initialise a fresh data folder, start on a free loopback port, answer "select 1" through their own client
// tools with the credentials of their .env lines, and stop cleanly; Redis answers PING. The servers refuse to run
// as root, so as root each test runs again as the unprivileged user "nobody".
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include "app/foundation/Paths.h"
#include "app/foundation/Shell.h"
#include "app/foundation/tests/ShellTestSupport.h"
#include "app/services/ExtraService.h"
#include "app/services/ServiceConnection.h"
#include "app/services/StoredService.h"
#include "tests/support/DistributionServers.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"
#include "tests/support/UnprivilegedRun.h"

using namespace plix;
using plix::testing::waitUntil;

namespace {

// A service of the type on a free loopback port, its install folder holding the distribution's build.
std::unique_ptr<ExtraService> distributionService(const QString& type, const QString& version) {
    const StoredService stored{.id = QUuid::createUuid(), .type = {type}, .name = "Real " + type,
                               .port = QString::number(plix::testing::freeLoopbackPort()), .autoStart = true,
                               .version = version, .source = "debian"};
    EXPECT_TRUE(plix::testing::linkDistributionBuild(type.toStdString(), stored.installPath().toStdString()));
    return stored.makeService();
}

// The linked client in the bin folder, run until it answers as expected (the server takes a moment to accept).
ProgramRun askUntil(const QString& tool, const QStringList& arguments, const QString& answer) {
    ProgramRun last;
    waitUntil([&] {
        last = runProgramToEnd(Paths::shared().baseDir + "/bin/" + tool, arguments);
        return last.succeeded() && last.output.contains(answer);
    }, 60000);
    return last;
}

void stopCleanly(ExtraService& service) {
    service.stop();
    ASSERT_TRUE(waitUntil([&] { return !service.process->isRunning(); }, 60000));
    // A server that exits 0 on the stop signal has shut down by itself; a kill or a crash would read as an error.
    EXPECT_TRUE(waitUntil([&] { return service.status() == ServiceStatus::inactive; }, 5000)) << service.logs().toStdString();
}

}  // namespace

TEST(RealServiceKinds, MariaDbInitialisesServesAndStops) {
    if (plix::testing::rerunAsUnprivilegedUser()) return;
    if (!plix::testing::hasDistributionBuild("mariadb")) PLIX_SKIP_ROOT_ONLY() << "mariadb-server is needed (scripts/install-deps.sh)";
    auto service = distributionService("mariadb", "10.11");
    ASSERT_NE(service, nullptr);
    const SetupResult setUp = service->initializeService();
    ASSERT_TRUE(setUp) << setUp.error().toStdString()
                       << plix::testing::readFile((service->storedService.configPath() + "error.log").toStdString());
    service->linkTools();
    service->start();
    const QMap<QString, QString> env = envSnippetValues(service->storedService.frameworkEnvSnippet());
    ASSERT_EQ(env.value("DB_PASSWORD"), "");
    const ProgramRun answer = askUntil("mariadb", {"--no-defaults", "-h", env.value("DB_HOST"), "-P", env.value("DB_PORT"), "-u",
                                                   env.value("DB_USERNAME"), "--skip-column-names", "-e", "select 1"},
                                       "1");
    EXPECT_TRUE(answer.succeeded()) << answer.errors.toStdString() << service->logs().toStdString();
    EXPECT_EQ(answer.output.trimmed(), "1");
    EXPECT_TRUE(QFileInfo::exists(service->pidFilePath()));
    stopCleanly(*service);
    EXPECT_TRUE(QString::fromStdString(plix::testing::readFile((service->storedService.configPath() + "error.log").toStdString()))
                    .contains("Shutdown complete"));
}

TEST(RealServiceKinds, PostgresInitialisesServesAndStops) {
    if (plix::testing::rerunAsUnprivilegedUser()) return;
    if (!plix::testing::hasDistributionBuild("postgresql")) PLIX_SKIP_ROOT_ONLY() << "postgresql is needed (scripts/install-deps.sh)";
    auto service = distributionService("postgresql", "15");
    ASSERT_NE(service, nullptr);
    const SetupResult setUp = service->initializeService();
    ASSERT_TRUE(setUp) << setUp.error().toStdString() << service->logs().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !service->process->isRunning(); }, 60000));
    service->linkTools();
    service->start();
    const QMap<QString, QString> env = envSnippetValues(service->storedService.frameworkEnvSnippet());
    // The role and database of the .env lines were made by the set-up.
    const ProgramRun answer = askUntil("psql", {"-h", env.value("DB_HOST"), "-p", env.value("DB_PORT"), "-U", env.value("DB_USERNAME"),
                                                "-d", env.value("DB_DATABASE"), "-tAc", "select 1"},
                                       "1");
    EXPECT_TRUE(answer.succeeded()) << answer.errors.toStdString() << service->logs().toStdString();
    EXPECT_EQ(answer.output.trimmed(), "1");
    stopCleanly(*service);
    EXPECT_FALSE(QFileInfo::exists(service->storedService.configPath() + "postmaster.pid"));
}

TEST(RealServiceKinds, PostgresSetupOfAFolderInUseFails) {
    if (plix::testing::rerunAsUnprivilegedUser()) return;
    if (!plix::testing::hasDistributionBuild("postgresql")) PLIX_SKIP_ROOT_ONLY() << "postgresql is needed (scripts/install-deps.sh)";
    auto service = distributionService("postgresql", "15");
    ASSERT_NE(service, nullptr);
    // initdb refuses a data folder that is not empty: a failed set-up, not a success.
    plix::testing::writeFile((service->storedService.configPath() + "leftover").toStdString(), "x");
    const SetupResult setUp = service->initializeService();
    ASSERT_FALSE(setUp);
    EXPECT_TRUE(setUp.error().contains("initdb exited with status")) << setUp.error().toStdString();
    EXPECT_FALSE(service->process->isRunning());
}

TEST(RealServiceKinds, RedisAnswersPing) {
    if (plix::testing::rerunAsUnprivilegedUser()) return;
    if (!plix::testing::hasDistributionBuild("redis")) PLIX_SKIP_ROOT_ONLY() << "redis-server is needed (scripts/install-deps.sh)";
    auto service = distributionService("redis", "7.0");
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(service->initializeService());
    service->linkTools();
    service->start();
    const QMap<QString, QString> env = envSnippetValues(service->storedService.frameworkEnvSnippet());
    const ProgramRun answer = askUntil("redis-cli", {"-h", env.value("REDIS_HOST"), "-p", env.value("REDIS_PORT"), "ping"}, "PONG");
    EXPECT_EQ(answer.output.trimmed(), "PONG") << answer.errors.toStdString() << service->logs().toStdString();
    EXPECT_EQ(plix::testing::readFile(service->storedService.configPath().toStdString() + "/redis.conf"), "bind 127.0.0.1");
    stopCleanly(*service);
}
