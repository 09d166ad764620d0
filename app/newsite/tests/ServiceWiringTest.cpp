// A Redis from the distribution's package, installed through the service model as a project's suggestion asks,
// started, waited for and wired into the project's .env, as an unprivileged user.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <thread>

#include "app/process/Shell.h"
#include "app/process/tests/ShellTestSupport.h"
#include "app/newsite/CloneSetup.h"
#include "app/newsite/RepositoryCloner.h"
#include "app/newsite/tests/ProjectFiles.h"
#include "app/services/LocalPortProbes.h"
#include "app/services/ServiceConnection.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/ServicesManager.h"
#include "app/sites/SiteEnvFile.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/DistributionServers.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"
#include "tests/support/UnprivilegedRun.h"

namespace plix {
namespace {

using plix::testing::readFile;
using plix::testing::writeFile;

using plix::testing::waitUntil;
using Suggestion = CloneSetupPlan::ServiceSuggestion;

// Runs the action on a thread of its own while the main thread serves the model; its result or failure.
QString runAction(const std::function<QString()>& action) {
    QString result;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        try {
            result = action();
        } catch (const RepositoryCloner::StepError& error) {
            result = "failed: " + error.message;
        }
        done = true;
    });
    const bool ended = waitUntil([&] { return done.load(); }, 180000);
    worker.join();
    EXPECT_TRUE(ended);
    return result;
}

TEST(ServiceWiringOnARealServer, RedisInstalledStartedAndWired) {
    if (plix::testing::rerunAsUnprivilegedUser()) return;
    if (!plix::testing::hasDistributionBuild("redis"))
        PLIX_SKIP_ROOT_ONLY() << "redis-server is needed (scripts/install-deps.sh)";
    platform::UserDefaults::standard().remove(serviceCatalogueDefaultsKey);
    const QString site = QString::fromStdString(plix::testing::makeTempDir("site"));
    writeFile(site + "/.env", "APP_NAME=Shop\n# REDIS_HOST=old\nCACHE_STORE=file\n");
    Suggestion suggestion;
    suggestion.type = "redis";
    suggestion.wiring = Suggestion::Wiring::envBlock();
    // Outside the kernel's range of ephemeral ports, which any client socket on the machine may take between this
    // choice and the server's bind, and away from the default ports other tests' servers start from.
    suggestion.port = firstFreeLocalPort(std::uint16_t(20000 + QRandomGenerator::global()->bounded(10000)), 500, {});
    ASSERT_TRUE(suggestion.port);
    QStringList reports;
    std::mutex reportsMutex;
    auto report = [&](const QString& text) {
        std::lock_guard lock(reportsMutex);
        reports << text;
    };
    const QString result =
        runAction([&] { return wireServiceSuggestion(suggestion, SiteEnvDialect::quandor, site, report); });
    ASSERT_EQ(ServiceViewModel::shared().storedServices().size(), 1) << result.toStdString();
    const StoredService redis = ServiceViewModel::shared().storedServices()[0];
    const std::unique_ptr<const StoredService, void (*)(const StoredService*)> stopAtEnd(
        &redis, [](const StoredService* record) {
            ServicesManager::shared().removeServiceWithPid(record->idText());
            waitUntil([&] { return isLocalPortFree(std::uint16_t(record->port.toUInt())); }, 30000);
        });
    EXPECT_EQ(result, "Using " + redis.name);
    EXPECT_EQ(redis.port, QString::number(*suggestion.port));
    ASSERT_GE(reports.size(), 3);
    EXPECT_EQ(reports.first(), "Installing Redis…");
    EXPECT_TRUE(reports.contains("Starting " + redis.name + "…"));
    EXPECT_EQ(reports.last(), "Pointing .env at " + redis.name + "…");
    EXPECT_FALSE(isLocalPortFree(std::uint16_t(redis.port.toUInt())));
    const QByteArray password = servicePassword(redis).toUtf8();
    EXPECT_EQ(readFile(site + "/.env"), "APP_NAME=Shop\nREDIS_HOST=127.0.0.1\nCACHE_STORE=file\nREDIS_PASSWORD=" +
                                            password + "\nREDIS_PORT=" + redis.port.toUtf8() + "\n");
    const ProgramRun ping =
        runProgramToEnd("/usr/bin/redis-cli", {"-h", "127.0.0.1", "-p", redis.port, "ping"}, std::nullopt, [&] {
            auto environment = processEnvironmentDictionary();
            environment.insert("REDISCLI_AUTH", QString::fromUtf8(password));
            return environment;
        }());
    EXPECT_EQ(ping.output.trimmed(), "PONG") << ping.errors.toStdString();

    // The same Redis for the cache: found, not installed again, wired through the site's service editor with a backup.
    reports.clear();
    suggestion.wiring = Suggestion::Wiring::forCategory(SiteServiceCategory::cache);
    suggestion.port.reset();
    EXPECT_EQ(runAction([&] { return wireServiceSuggestion(suggestion, SiteEnvDialect::quandor, site, report); }),
              "Using " + redis.name);
    EXPECT_EQ(ServiceViewModel::shared().storedServices().size(), 1);
    EXPECT_EQ(reports, (QStringList{"Starting " + redis.name + "…", "Pointing .env at " + redis.name + "…"}));
    EXPECT_EQ(parseDotEnv(QString::fromUtf8(readFile(site + "/.env"))).value("CACHE_STORE"), "redis");
    EXPECT_EQ(SiteEnvFile::readBackup(site).value("cache").value("CACHE_STORE"),
              SiteEnvFile::BackupValue::present("file"));

    suggestion.wiring = Suggestion::Wiring::startOnly();
    EXPECT_EQ(runAction([&] { return wireServiceSuggestion(suggestion, SiteEnvDialect::quandor, site, {}); }),
              redis.name + " is running");
}

}  // namespace
}  // namespace plix
