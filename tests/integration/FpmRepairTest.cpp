// The FPM repair on real php-fpm 8.2 pools (the system's PHP as 8.2 and a renamed copy as 8.4), killed through the
// real helper: a hung pool and a killed one both come back; a pool whose configuration is broken ends in the
// failure report. The repair's clock is a fake one that moves to each probe once the pools have done their part.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <deque>

#include <unistd.h>

#include "app/base/Paths.h"
#include "app/php/records/PhpConfiguration.h"
#include "app/services/Fpm.h"
#include "app/services/FpmRepair.h"
#include "app/services/LocalPortProbes.h"
#include "app/services/ServicesManager.h"
#include "app/services/StoredService.h"
#include "tests/integration/RealHelper.h"

using namespace plix;
using namespace std::chrono_literals;

namespace {

QString base() { return Paths::shared().baseDir; }

Fpm* pool(const QString& version) {
    return qobject_cast<Fpm*>(ServicesManager::shared().firstServiceNamed("FPM-" + version));
}

bool alive(qint64 pid) { return ::kill(pid_t(pid), 0) == 0; }

class FpmRepairOnPools : public plix::testing::RealHelperTest {
protected:
    void SetUp() override {
        RealHelperTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const QString fpm = QStandardPaths::findExecutable("php-fpm8.2", {"/usr/sbin", "/usr/bin"});
        const QString php = QStandardPaths::findExecutable("php8.2", {"/usr/bin"});
        if (fpm.isEmpty() || php.isEmpty())
            PLIX_SKIP_ROOT_ONLY() << "php8.2 and php-fpm8.2 are needed (scripts/install-deps.sh)";
        QDir().mkpath(base() + "/bin");
        for (const QString digits : {"82", "84"}) {
            QFile::remove(base() + "/bin/php" + digits + "-fpm");
            QFile::remove(base() + "/bin/php" + digits);
            ASSERT_TRUE(QFile::copy(fpm, base() + "/bin/php" + digits + "-fpm"));
            ASSERT_TRUE(QFile::copy(php, base() + "/bin/php" + digits));
        }
        for (const QString version : {"8.2", "8.4"}) {
            PhpConfiguration::writeFpmConfig(version);
            PhpConfiguration::writeDebugFpmConfig(version);
            PhpConfiguration::writePhpConfiguration(version);
        }
        auto& manager = ServicesManager::shared();
        // Only the pools: the web server of the set-up would bind the machine's ports.
        for (Service* service : QList<Service*>(manager.services())) manager.removeService(service->name);
        ::testing::internal::CaptureStdout();
        PhpConfiguration::usePhpVersion("8.2");
        StoredService::startAndRegister(new Fpm("8.4"));
        ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(pool("8.2") && pool("8.4"));
        ASSERT_TRUE(QTest::qWaitFor([] { return isUnixSocketAccepting(FpmRepair::healthSocketPath()); }, 20000));
        ASSERT_TRUE(QTest::qWaitFor([] { return isUnixSocketAccepting(base() + "/plix84.sock"); }, 20000));

        FpmRepair::Environment environment = FpmRepair::applicationEnvironment();
        environment.now = [this] { return now; };
        environment.after = [this](std::chrono::milliseconds delay, FpmRepair::Work work) {
            std::lock_guard lock(mutex);
            pending.emplace_back(delay, std::move(work));
        };
        environment.sendEvent = [this](const QString& event, const QMap<QString, QString>& properties) {
            std::lock_guard lock(mutex);
            events << event + (properties.isEmpty() ? QString() : " healthy=" + properties.value("healthy"));
            finishedAt = now - start;
        };
        environment.notify = [this](const QString& title, const QString& body) {
            std::lock_guard lock(mutex);
            notifications << title + "|" + body;
        };
        // Every pool of this base folder, masters and workers, and nothing of other tests' pools running beside.
        environment.killNames = {base() + "/config/fpm/"};
        repair = std::make_unique<FpmRepair>(environment);
    }

    void TearDown() override {
        QList<qint64> running;
        auto& manager = ServicesManager::shared();
        for (Service* service : manager.services())
            if (service->process->task && service->process->isRunning())
                running << service->process->task->processIdentifier();
        for (Service* service : QList<Service*>(manager.services())) manager.removeService(service->name);
        // Cleanup only: what the case checks was checked before, and hung groups are killed next.
        for (qint64 pid : running) (void)QTest::qWaitFor([&] { return !alive(pid); }, 10000);
        for (qint64 group : stoppedGroups) ::kill(-pid_t(group), SIGKILL);
        QCoreApplication::processEvents();
        RealHelperTest::TearDown();
    }

    // Runs the repair to its end. Each queued probe waits, in real time, until `settled` holds (at most 20 s), then
    // the fake clock moves to the probe's time and it runs.
    void runToEnd(const std::function<bool()>& settled) {
        for (int step = 0; step < 200; ++step) {
            QCoreApplication::processEvents();
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    std::lock_guard lock(mutex);
                    return !pending.empty() || !repair->state().repairing;
                },
                20000))
                << "the repair stalled with no probe queued";
            std::pair<std::chrono::milliseconds, FpmRepair::Work> next;
            {
                std::lock_guard lock(mutex);
                if (pending.empty()) return;
                next = std::move(pending.front());
                pending.pop_front();
            }
            // A probe may rightly run on a state that never settles: the case's assertions judge the end.
            (void)QTest::qWaitFor(settled, 20000);
            now += next.first;
            next.second();
        }
        FAIL() << "the repair did not end";
    }

    std::mutex mutex;
    FpmRepair::Clock::time_point start = FpmRepair::Clock::time_point{} + 1000h;
    FpmRepair::Clock::time_point now = start;
    std::chrono::nanoseconds finishedAt{};
    std::deque<std::pair<std::chrono::milliseconds, FpmRepair::Work>> pending;
    QStringList events;
    QStringList notifications;
    QList<qint64> stoppedGroups;
    std::unique_ptr<FpmRepair> repair;
};

}  // namespace

TEST_F(FpmRepairOnPools, AHungPoolAndAKilledPoolAreBothRestarted) {
    const qint64 hung = pool("8.2")->processIdentifier();
    const qint64 killed = pool("8.4")->processIdentifier();
    ASSERT_GT(hung, 0);
    ASSERT_GT(killed, 0);
    // The active pool hangs, master and workers; the other one is gone with its workers.
    stoppedGroups << hung;
    ASSERT_EQ(::kill(-pid_t(hung), SIGSTOP), 0);
    ASSERT_EQ(::kill(-pid_t(killed), SIGKILL), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !isUnixSocketAccepting(base() + "/plix84.sock"); }, 10000));

    ::testing::internal::CaptureStdout();
    repair->repair();
    runToEnd([] {
        Fpm* active = pool("8.2");
        return active && active->processIdentifier() != 0 && isUnixSocketAccepting(FpmRepair::healthSocketPath());
    });
    const std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(events, (QStringList{"fpm_repair_triggered", "fpm_repair_finished healthy=true"})) << out;
    EXPECT_FALSE(repair->state().repairing);
    EXPECT_FALSE(repair->state().lastRepairError);
    EXPECT_TRUE(notifications.isEmpty());
    EXPECT_EQ(out.find("reloading nginx"), std::string::npos) << out;
    // The hung master was killed; both versions run again under new processes and answer.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !alive(hung); }, 10000));
    for (const QString version : {"8.2", "8.4"}) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return pool(version)->processIdentifier() != 0; }, 20000))
            << version.toStdString();
        EXPECT_FALSE(QList<qint64>({hung, killed}).contains(pool(version)->processIdentifier()));
    }
    EXPECT_TRUE(QTest::qWaitFor([] { return isUnixSocketAccepting(base() + "/plix84.sock"); }, 20000));
    EXPECT_TRUE(isUnixSocketAccepting(FpmRepair::healthSocketPath()));
    EXPECT_TRUE(QFileInfo(FpmRepair::healthSocketPath()).isSymLink());
}

TEST_F(FpmRepairOnPools, APoolWithABrokenConfigurationEndsInTheFailureReport) {
    QFile config(fpmPaths("8.2", false).poolFile);
    ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    config.write("[global]\nerror_log = /proc/self/fd/2\n[plix]\nlisten = \npm = nonsense\n");
    config.close();

    ::testing::internal::CaptureStdout();
    repair->repair();
    // The other pool's part is its restart: until it is back it reads as failing too, from the repair's own kill.
    runToEnd([] {
        return pool("8.2") && pool("8.2")->status() == ServiceStatus::error && pool("8.2")->logs().contains("ERROR") &&
               pool("8.4") && pool("8.4")->status() == ServiceStatus::active &&
               isUnixSocketAccepting(base() + "/plix84.sock");
    });
    const std::string out = ::testing::internal::GetCapturedStdout();

    ASSERT_TRUE(repair->state().lastRepairError) << out;
    const QString diagnosis = *repair->state().lastRepairError;
    EXPECT_TRUE(diagnosis.startsWith("FPM-8.2:\n")) << diagnosis.toStdString();
    EXPECT_LE(diagnosis.section('\n', 1).count('\n'), 3);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(finishedAt), 4000ms);
    EXPECT_EQ(events.last(), "fpm_repair_finished healthy=false");
    ASSERT_EQ(notifications.size(), 1);
    EXPECT_EQ(notifications.front(), "Plix couldn't restart PHP|" + diagnosis.left(160));
    EXPECT_EQ(out.find("reloading nginx"), std::string::npos) << out;
    // The other version came back.
    EXPECT_TRUE(QTest::qWaitFor([] { return isUnixSocketAccepting(base() + "/plix84.sock"); }, 20000));
}
