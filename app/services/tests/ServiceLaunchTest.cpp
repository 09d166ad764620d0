// The launch as the application runs it, with a helper standing in on its socket: the set-up lists the web stack
// and exactly the stored services marked to start; startAll sends the web server and the resolver to the helper,
// runs the PHP pool and the Redis added from the distribution's packages, which answers PING; a stored service
// whose build is gone is reported and not started.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "app/base/Paths.h"
#include "app/foundation/PlixConfig.h"
#include "app/process/Shell.h"
#include "app/process/tests/ShellTestSupport.h"
#include "app/services/AvailableService.h"
#include "app/services/DistributionServices.h"
#include "app/services/LocalPortProbes.h"
#include "app/services/ExtraService.h"
#include "app/services/ServiceConnection.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/ServicesManager.h"
#include "app/services/tests/FakeHelper.h"
#include "app/services/tests/LaunchSetUp.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TempHome.h"

using namespace plix;
using plix::testing::printed;
using plix::testing::waitUntil;

namespace {

QStringList names(const QList<Service*>& services) {
    QStringList found;
    for (const Service* service : services) found << service->name;
    return found;
}

// What a process's descriptor refers to ("pipe:[1234]", a file's path).
QString openedObject(int pid, int fd) {
    char target[4096];
    const QByteArray link = QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(fd).toUtf8();
    const ssize_t size = ::readlink(link.constData(), target, sizeof target);
    return size > 0 ? QString::fromUtf8(target, size) : QString();
}

QStringList openedObjects(int pid) {
    QStringList objects;
    for (const QString& fd :
         QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::System | QDir::NoDotAndDotDot))
        objects << openedObject(pid, fd.toInt());
    return objects;
}

class ServiceLaunch : public plix::testing::FakeHelper {
protected:
    void SetUp() override {
        FakeHelper::SetUp();
        if (IsSkipped()) return;
        for (const char* program :
             {"/usr/bin/redis-server", "/usr/bin/redis-cli", "/usr/sbin/php-fpm8.2", "/usr/bin/php8.2"})
            if (!QFileInfo::exists(program)) PLIX_SKIP_ROOT_ONLY() << program << " is needed (scripts/install-deps.sh)";
        ::setenv("PLIX_RESOURCES_DIR", PLIX_BUILD_SHARE, 1);
        // The distribution's Redis, seen below the helper's system root.
        QDir().mkpath(root + "/usr/bin");
        for (const QString program : {"redis-server", "redis-cli"})
            QFile::link("/usr/bin/" + program, root + "/usr/bin/" + program);
    }
    void TearDown() override {
        // A case that failed half-way still ends the pools and the Redis it started.
        if (!IsSkipped()) {
            ServicesManager& manager = ServicesManager::shared();
            manager.stopAll();
            EXPECT_TRUE(waitUntil(
                [&] {
                    for (const Service* service : manager.services())
                        if (service->process->isRunning()) return false;
                    return true;
                },
                30000));
        }
        FakeHelper::TearDown();
    }
};

}  // namespace

TEST_F(ServiceLaunch, StartsTheWebStackAndTheStoredServicesMarkedToStart) {
    if (IsSkipped()) return;
    PlixConfig::update([](PlixConfig& config) { config.studio = false; });
    const QString bin = Paths::shared().baseDir + "/bin";
    QDir().mkpath(bin);
    ASSERT_TRUE(QFile::link("/usr/sbin/php-fpm8.2", bin + "/php82-fpm"));
    ASSERT_TRUE(QFile::link("/usr/bin/php8.2", bin + "/php82"));
    platform::UserDefaults::standard().set("activeVersion", QString("8.2"));

    // Redis added from the distribution source: its entry links the build into its version folder.
    DistributionBuild redisBuild;
    for (const DistributionBuild& build : findDistributionBuilds(helper::SystemRoot::fromEnvironment()))
        if (build.type == "redis") redisBuild = build;
    ASSERT_FALSE(redisBuild.version.isEmpty());
    std::unique_ptr<AvailableService> entry(makeAvailableService(redisBuild));
    std::optional<bool> installed;
    entry->install([&](bool ok) { installed = ok; });
    ASSERT_EQ(installed, true);

    const QString port = QString::number(plix::testing::freeLoopbackPort());
    auto record = [&](const QString& name, bool autoStart, const QString& version) {
        return StoredService{.id = QUuid::createUuid(),
                             .type = {"redis"},
                             .name = name,
                             .port = port,
                             .autoStart = autoStart,
                             .version = version,
                             .source = entry->source};
    };
    ASSERT_TRUE(writeStoredServices(storedServicesFilePath(),
                                    {record("Cache", true, redisBuild.version),
                                     record("By hand", false, redisBuild.version), record("Gone", true, "6.0.99")}));

    ServicesManager* manager = nullptr;
    const std::string out = printed([&] { manager = &plix::testing::setUpAtLaunch(); });
    EXPECT_NE(out.find("Gone is not started: its build redis 6.0.99 is no longer installed"), std::string::npos) << out;
    ASSERT_EQ(names(manager->services()), (QStringList{"Nginx", "DNSMasq", "Mails", "FPM-8.2", "Cache"}));

    // What the application holds open without close-on-exec, as the web engine leaves its sockets, pipes and
    // /dev/shm files: none of it reaches a service.
    int leaked[2];
    ASSERT_EQ(::pipe(leaked), 0);
    const QString shm = QStringLiteral("/dev/shm/plix-launch-test-%1").arg(::getpid());
    const int shmFile = ::open(QFile::encodeName(shm).constData(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(shmFile, 0);
    struct Closer {
        std::vector<int> fds;
        QString path;
        ~Closer() {
            for (int fd : fds) ::close(fd);
            QFile::remove(path);
        }
    } closer{{leaked[0], leaked[1], shmFile}, shm};
    const QStringList ours = {openedObject(::getpid(), leaked[0]), openedObject(::getpid(), leaked[1]),
                              openedObject(::getpid(), shmFile)};

    manager->startAll();
    ASSERT_TRUE(waitUntil([&] { return monitorRequests().size() == 2; }));
    // Each goes on its own connection, so they may arrive in either order.
    QStringList privileged{monitorRequests()[0].name, monitorRequests()[1].name};
    privileged.sort();
    EXPECT_EQ(privileged, (QStringList{"DNSMasq", "Nginx"}));
    Service* cache = manager->firstServiceNamed("Cache");
    auto* stored = qobject_cast<ExtraService*>(cache);
    ASSERT_NE(stored, nullptr);
    QMap<QString, QString> signedIn = processEnvironmentDictionary();
    signedIn.insert("REDISCLI_AUTH", LocalServiceCredentials::servicePassword(stored->storedService.id));
    ProgramRun ping;
    EXPECT_TRUE(waitUntil(
        [&] {
            ping = runProgramToEnd(record("", true, redisBuild.version).installPath() + "/bin/redis-cli",
                                   {"-h", "127.0.0.1", "-p", port, "ping"}, std::nullopt, signedIn);
            return ping.output.trimmed() == "PONG";
        },
        30000))
        << ping.output.toStdString() << ping.errors.toStdString() << cache->logs().toStdString();
    EXPECT_TRUE(waitUntil([&] { return cache->status() == ServiceStatus::active; })) << cache->logs().toStdString();
    EXPECT_TRUE(waitUntil([&] { return isUnixSocketAccepting(Paths::shared().baseDir + "/plix82.sock"); }))
        << manager->firstServiceNamed("FPM-8.2")->logs().toStdString();

    for (Service* service : {cache, manager->firstServiceNamed("FPM-8.2")}) {
        const int pid = service->process->task ? service->process->task->processIdentifier() : 0;
        ASSERT_GT(pid, 0) << service->name.toStdString();
        const QStringList held = openedObjects(pid);
        ASSERT_FALSE(held.isEmpty()) << service->name.toStdString();
        for (const QString& object : ours) EXPECT_FALSE(held.contains(object)) << service->name.toStdString();
    }

    manager->stopAll();
    EXPECT_TRUE(waitUntil(
        [&] { return !cache->process->isRunning() && !manager->firstServiceNamed("FPM-8.2")->process->isRunning(); }));
    EXPECT_TRUE(waitUntil([&] { return isLocalPortFree(std::uint16_t(port.toUInt())); }));
}
