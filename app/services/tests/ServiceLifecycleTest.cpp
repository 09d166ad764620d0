// The view model's operations on real Redis servers from the distribution's packages, with a helper standing in on
// its socket for the group kills: a Redis added from the sheet answers PING; a new port restarts it there; a clone
// taken while it runs holds its data and answers on its own port beside it; an update ends the old server before
// the new one starts; a deletion removes the record's folders and leaves the clone running; an install by type and
// version runs a third.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <csignal>

#include "app/base/Paths.h"
#include "app/process/Shell.h"
#include "app/process/tests/ShellTestSupport.h"
#include "app/services/LocalPortProbes.h"
#include "app/services/ExtraService.h"
#include "app/services/ServiceConnection.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/ServicesManager.h"
#include "app/services/tests/FakeHelper.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/LoopbackPort.h"

using namespace plix;
using plix::testing::waitUntil;

namespace {

class ServiceLifecycle : public plix::testing::FakeHelper {
protected:
    void SetUp() override {
        FakeHelper::SetUp();
        if (IsSkipped()) return;
        for (const char* program : {"/usr/bin/redis-server", "/usr/bin/redis-cli"})
            if (!QFileInfo::exists(program)) PLIX_SKIP_ROOT_ONLY() << program << " is needed (scripts/install-deps.sh)";
        // The distribution's Redis, seen below the helper's system root; no catalogue host.
        QDir().mkpath(root + "/usr/bin");
        for (const QString program : {"redis-server", "redis-cli"})
            QFile::link("/usr/bin/" + program, root + "/usr/bin/" + program);
        platform::UserDefaults::standard().remove(serviceCatalogueDefaultsKey);
    }
    void TearDown() override {
        if (!IsSkipped()) {
            ServicesManager::shared().stopAll();
            // Until each end has been handled, not only seen: the handling posts the services' change notification,
            // which a later test of this process would count as its own.
            for (Service* service : ServicesManager::shared().services())
                waitUntil([&] { return !service->process->isRunning() && service->status() != ServiceStatus::active; },
                          60000);
        }
        FakeHelper::TearDown();
    }

    // Signed in with the password of the stored service on the port, handed over as the client reads it.
    static ProgramRun redis(const QString& port, const QStringList& command) {
        QMap<QString, QString> environment = processEnvironmentDictionary();
        for (const StoredService& stored :
             readStoredServices(storedServicesFilePath()).value_or(QList<StoredService>{})) {
            if (stored.port == port)
                environment.insert("REDISCLI_AUTH", LocalServiceCredentials::servicePassword(stored.id));
        }
        return runProgramToEnd("/usr/bin/redis-cli", QStringList{"-h", "127.0.0.1", "-p", port} + command, std::nullopt,
                               environment);
    }
    static bool answers(const QString& port) {
        return waitUntil([&] { return redis(port, {"ping"}).output.trimmed() == "PONG"; }, 30000);
    }
    static qint64 serverPid(const QString& port) {
        const QString info = redis(port, {"info", "server"}).output;
        const qsizetype at = info.indexOf("process_id:");
        return at < 0 ? 0 : info.mid(at + 11).section('\r', 0, 0).section('\n', 0, 0).toLongLong();
    }

    QStringList alerts;
};

}  // namespace

TEST_F(ServiceLifecycle, AddEditCloneUpdateAndDeleteARealRedis) {
    if (IsSkipped()) return;
    ServicesManager::shared();  // made at launch, before any service is added
    ServiceViewModel model({[this](const ServiceAlert& alert) {
        alerts << alert.messageText;
        return 0;
    }});
    plix::testing::printed(
        [&] { ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isFetchingAvailableServices(); }, 20000)); });
    model.setSelectedCategory(AvailableServiceCategory::cacheAndQueue);
    ASSERT_TRUE(model.selectedService()->isDistributionBuild()) << model.selectedService()->type.toStdString();

    // Added from the sheet on a free port.
    model.suggestName();
    EXPECT_EQ(model.name(), "Redis");
    const QString first = QString::number(plix::testing::freeLoopbackPort());
    model.setPort(first);
    model.submitServiceForm();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.recentlyStoredService().has_value(); }, 30000))
        << alerts.join('\n').toStdString();
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
    EXPECT_TRUE(model.initialized());
    EXPECT_FALSE(model.installing() || model.initializing());
    const StoredService added = *model.recentlyStoredService();
    ASSERT_EQ(model.storedServices().size(), 1);
    EXPECT_EQ(readStoredServices(storedServicesFilePath())->size(), 1);
    ASSERT_TRUE(answers(first));
    Service* running = ServicesManager::shared().firstServiceWithPid(added.idText());
    ASSERT_NE(running, nullptr);

    // A new port restarts it there; the old port is let go.
    const QString second = QString::number(plix::testing::freeLoopbackPort());
    ASSERT_TRUE(model.editService(added, "Cache", second, true));
    ASSERT_TRUE(answers(second)) << running->logs().toStdString();
    EXPECT_TRUE(waitUntil([&] { return isLocalPortFree(std::uint16_t(first.toUInt())); }, 30000));
    EXPECT_EQ(running->name, "Cache");
    const StoredService cache = model.storedServices()[0];
    EXPECT_EQ(cache.port, second);

    // Cloned while it runs, with data that was never saved by hand: the stop before the copy writes it out.
    ASSERT_EQ(redis(second, {"set", "greeting", "hello"}).output.trimmed(), "OK");
    auto clone = model.cloneService(cache, model.cloneName(cache.name), std::nullopt, true);
    ASSERT_TRUE(clone) << clone.error().toStdString();
    EXPECT_EQ(clone->name, "Cache (clone)");
    EXPECT_NE(clone->port, cache.port);
    ASSERT_TRUE(answers(clone->port));
    ASSERT_TRUE(answers(second));  // the source runs again
    EXPECT_EQ(redis(clone->port, {"get", "greeting"}).output.trimmed(), "hello");
    EXPECT_EQ(redis(second, {"get", "greeting"}).output.trimmed(), "hello");
    // Each writes on its own.
    ASSERT_EQ(redis(clone->port, {"set", "greeting", "clone"}).output.trimmed(), "OK");
    EXPECT_EQ(redis(second, {"get", "greeting"}).output.trimmed(), "hello");

    // The update ends the old server before the new one starts: no orphan keeps the port.
    const qint64 before = serverPid(clone->port);
    ASSERT_GT(before, 0);
    model.updateService(*clone);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.updatingService().has_value(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.updatingService().has_value(); }, 60000));
    ASSERT_TRUE(answers(clone->port));
    const qint64 after = serverPid(clone->port);
    EXPECT_NE(after, before);
    EXPECT_TRUE(waitUntil([&] { return ::kill(pid_t(before), 0) != 0; }, 10000)) << "the old server still runs";
    EXPECT_EQ(redis(clone->port, {"get", "greeting"}).output.trimmed(), "clone");

    // Deleted: the source's folders go, the clone's stay and it keeps running.
    const QString sourceFolder = cache.configPath();
    const QString cloneFolder = clone->configPath();
    model.deleteService(cache);
    EXPECT_EQ(alerts, QStringList{"Are you sure you want to delete the service \"Cache\"?"});
    ASSERT_EQ(model.storedServices().size(), 1);
    EXPECT_EQ(model.storedServices()[0].id, clone->id);
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(sourceFolder); }, 60000));
    EXPECT_TRUE(waitUntil([&] { return isLocalPortFree(std::uint16_t(second.toUInt())); }, 30000));
    EXPECT_EQ(ServicesManager::shared().firstServiceWithPid(cache.idText()), nullptr);
    EXPECT_TRUE(QFileInfo::exists(cloneFolder + "dump.rdb"));
    EXPECT_TRUE(answers(clone->port));
    EXPECT_TRUE(QFileInfo::exists(clone->installPath()));  // the shared build stays

    // Installed by type and version from elsewhere in the application: stored, started, reported.
    const std::uint16_t third = std::uint16_t(plix::testing::freeLoopbackPort());
    std::optional<StoredService> installed;
    std::optional<QString> message;
    bool reported = false;
    model.installService("redis", QString("7"), third,
                         [&](std::optional<StoredService> stored, std::optional<QString> said) {
                             installed = stored;
                             message = said;
                             reported = true;
                         });
    ASSERT_TRUE(QTest::qWaitFor([&] { return reported; }, 30000));
    ASSERT_TRUE(installed) << message.value_or("").toStdString();
    EXPECT_TRUE(installed->name.startsWith("Redis (7.")) << installed->name.toStdString();
    EXPECT_TRUE(installed->autoStart);
    EXPECT_EQ(installed->secure, false);
    EXPECT_EQ(model.recentlyStoredService()->id, installed->id);
    EXPECT_TRUE(answers(QString::number(third)));
    EXPECT_EQ(model.storedServices().size(), 2);
}
