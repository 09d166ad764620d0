// The FPM repair's timed states on a fake clock, against a stand-in of the helper and pools that act on restart:
// one repair at a time, success at an early probe, the fail-fast on a pool in error with its diagnosis, and the
// escalation through the web-server reload and restart when nothing comes back.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "app/base/Paths.h"
#include "app/foundation/PlixConfig.h"
#include "app/helperclient/HelperClient.h"
#include "app/process/tests/ShellTestSupport.h"
#include "app/services/Fpm.h"
#include "app/services/FpmRepair.h"
#include "app/services/ServicesManager.h"
#include "app/services/tests/FakeHelper.h"
#include "app/services/tests/LaunchSetUp.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/TempHome.h"

using namespace plix;
using namespace std::chrono_literals;
using plix::testing::waitUntil;

namespace {

QString base() { return Paths::shared().baseDir; }

void touch(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// A listening Unix socket at path, closed with the object.
struct Listener {
    explicit Listener(const QString& path) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = QFile::encodeName(path);
        std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~Listener() {
        if (fd >= 0) ::close(fd);
    }
    int fd = -1;
};

// A pool whose restart is what the test says it is.
class StubPool : public Fpm {
public:
    StubPool(QString version, std::function<void(StubPool&)> onRestart)
        : Fpm(std::move(version)), onRestart(std::move(onRestart)) {}
    void restart(bool force) override {
        EXPECT_TRUE(force);
        ++restarts;
        if (onRestart) onRestart(*this);
    }
    void start() override {}
    void stop() override {}
    std::function<void(StubPool&)> onRestart;
    int restarts = 0;
};

class StubService : public Service {
public:
    using Service::Service;
    void restart(bool force) override {
        EXPECT_TRUE(force);
        restartTimes << whenRestarted();
    }
    void start() override {}
    void stop() override {}
    std::function<std::chrono::milliseconds()> whenRestarted;
    QList<std::chrono::milliseconds> restartTimes;
};

class FpmRepairTest : public plix::testing::FakeHelper {
protected:
    void SetUp() override {
        FakeHelper::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        platform::UserDefaults::standard().set("activeVersion", QString("8.2"));
        QDir().mkpath(base() + "/bin");
        QDir().mkpath(base() + "/run");
        for (const char* digits : {"82", "83"}) {
            touch(base() + "/bin/php" + digits);
            touch(base() + "/bin/php" + digits + "-fpm");
        }
        // Without the Studio, whose sidecar's stop would end its coding agent through the helper too.
        PlixConfig::update([](PlixConfig& config) { config.studio = false; });
        // The list of this test alone: a sidecar an earlier test of this process left in it would send its stop
        // here. What the process's list held is put back afterwards, for the tests after this one.
        auto& manager = ServicesManager::shared();
        kept = manager.services();
        for (Service* service : kept) manager.takeService(service);
        plix::testing::setUpAtLaunch();
        for (Service* service : QList<Service*>(manager.services())) manager.removeService(service->name);
        nginx = new StubService("Nginx");
        nginx->whenRestarted = [this] { return elapsed(); };
        manager.appendService(nginx);

        FpmRepair::Environment environment = FpmRepair::applicationEnvironment();
        environment.now = [this] { return now; };
        environment.after = [this](std::chrono::milliseconds delay, FpmRepair::Work work) {
            pending.emplace_back(delay, std::move(work));
        };
        environment.sendEvent = [this](const QString& event, const QMap<QString, QString>& properties) {
            events << event + (properties.isEmpty() ? QString() : " healthy=" + properties.value("healthy"));
            eventTimes << elapsed();
        };
        environment.notify = [this](const QString& title, const QString& body) { notifications << title + "|" + body; };
        repair = std::make_unique<FpmRepair>(environment);
    }

    void TearDown() override {
        auto& manager = ServicesManager::shared();
        for (Service* service : QList<Service*>(manager.services())) manager.removeService(service->name);
        for (Service* service : kept) manager.appendService(service);
        FakeHelper::TearDown();
    }

    std::chrono::milliseconds elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
    }

    // Runs the repair to its end: each queued probe runs once the fake clock has moved to its time.
    void runToEnd() {
        for (int step = 0; step < 200; ++step) {
            // What the repair queued on the main queue (the pool restarts) runs before the clock moves on.
            QCoreApplication::processEvents();
            ASSERT_TRUE(waitUntil([&] { return !pending.empty() || !repair->state().repairing; }));
            // The probe may have been queued by the step that also queued the restarts: those run first.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            if (pending.empty()) return;
            auto [delay, work] = std::move(pending.front());
            pending.pop_front();
            now += delay;
            work();
        }
        FAIL() << "the repair did not end";
    }

    StubPool* addPool(const QString& version, std::function<void(StubPool&)> onRestart) {
        auto* pool = new StubPool(version, std::move(onRestart));
        ServicesManager::shared().appendService(pool);
        return pool;
    }

    FpmRepair::Clock::time_point start = FpmRepair::Clock::time_point{} + 1000h;
    FpmRepair::Clock::time_point now = start;
    std::deque<std::pair<std::chrono::milliseconds, FpmRepair::Work>> pending;
    QStringList events;
    QList<std::chrono::milliseconds> eventTimes;
    QStringList notifications;
    StubService* nginx = nullptr;
    QList<Service*> kept;
    std::unique_ptr<FpmRepair> repair;
    std::mutex mutex;
};

using plix::testing::printed;

}  // namespace

TEST_F(FpmRepairTest, OneRepairAtATimeThatSucceedsOnceThePoolAnswers) {
    std::unique_ptr<Listener> listener;
    const QString poolSocket = base() + "/run/pool82.sock";
    ASSERT_EQ(::symlink(QFile::encodeName(poolSocket).constData(),
                        QFile::encodeName(FpmRepair::healthSocketPath()).constData()),
              0);
    StubPool* active = addPool("8.2", [&](StubPool&) { listener = std::make_unique<Listener>(poolSocket); });
    // Installed without a pool (8.3), and a pool whose version is not installed (8.4): neither is restarted.
    StubPool* uninstalled = addPool("8.4", {});
    const std::string out = printed([&] {
        repair->repair();
        repair->repair();
        EXPECT_TRUE(repair->state().repairing);
        runToEnd();
    });
    EXPECT_EQ(events, (QStringList{"fpm_repair_triggered", "fpm_repair_finished healthy=true"}));
    // The pools are the application's own: it ends them itself.
    EXPECT_TRUE(received().isEmpty()) << received().join(", ").toStdString();
    EXPECT_EQ(active->restarts, 1);
    EXPECT_EQ(uninstalled->restarts, 0);
    // The first probe runs before the queued restarts; the next one finds the pool.
    EXPECT_EQ(eventTimes.last(), 500ms);
    EXPECT_FALSE(repair->state().repairing);
    EXPECT_FALSE(repair->state().lastRepairError);
    EXPECT_EQ(QString::fromStdString(out).count("nginx reload"), 1) << out;
    EXPECT_EQ(out.find("escalating"), std::string::npos);
    EXPECT_NE(out.find("FPM repair: finished, healthy = true"), std::string::npos);
    EXPECT_TRUE(nginx->restartTimes.isEmpty());
    EXPECT_TRUE(notifications.isEmpty());
}

TEST_F(FpmRepairTest, APoolInErrorFailsAtTheFailFastPointWithItsRecentLogLines) {
    const QString longLine = QString(120, 'x');
    addPool("8.2", [&](StubPool& pool) {
        pool.setLogs("  first  \n\n second\t\n\t \nthird\nfourth\n" + longLine + "\n");
        pool.setStatus(ServiceStatus::error);
    });
    // A second failing pool of another version; a pool in error with an empty log gives nothing.
    addPool("8.3", [](StubPool& pool) {
        pool.setLogs("bind() failed\n");
        pool.setStatus(ServiceStatus::error);
    });
    auto* quiet = new StubPool("8.6", {});
    quiet->setStatus(ServiceStatus::error);
    ServicesManager::shared().appendService(quiet);
    const std::string out = printed([&] {
        repair->repair();
        runToEnd();
    });
    const QString diagnosis = "FPM-8.2:\nsecond\nthird\nfourth\n" + longLine + "\n\nFPM-8.3:\nbind() failed";
    EXPECT_EQ(repair->state().lastRepairError, diagnosis);
    EXPECT_EQ(eventTimes.last(), 4000ms);
    EXPECT_EQ(events.last(), "fpm_repair_finished healthy=false");
    EXPECT_EQ(out.find("reloading nginx"), std::string::npos);
    EXPECT_EQ(out.find("nginx reload"), std::string::npos);
    EXPECT_NE(out.find("FPM repair: finished, healthy = false — FPM-8.2:\nsecond"), std::string::npos) << out;
    EXPECT_EQ(notifications, QStringList{"Plix couldn't restart PHP|" + diagnosis.left(160)});
    EXPECT_TRUE(nginx->restartTimes.isEmpty());
}

TEST_F(FpmRepairTest, NothingAnsweringReloadsThenRestartsTheWebServerThenFails) {
    addPool("8.2", {});
    const std::string out = printed([&] {
        repair->repair();
        runToEnd();
    });
    const size_t reload = out.find("FPM repair: socket still unhealthy, reloading nginx");
    const size_t escalate = out.find("FPM repair: escalating to full nginx restart");
    ASSERT_NE(reload, std::string::npos) << out;
    ASSERT_NE(escalate, std::string::npos) << out;
    EXPECT_LT(reload, escalate);
    EXPECT_EQ(nginx->restartTimes, (QList<std::chrono::milliseconds>{15000ms}));
    EXPECT_EQ(eventTimes.last(), 20000ms);
    EXPECT_EQ(repair->state().lastRepairError, FpmRepair::defaultFailure);
    EXPECT_NE(out.find("FPM repair: finished, healthy = false — no diagnosis\n"), std::string::npos);
    EXPECT_EQ(notifications,
              QStringList{"Plix couldn't restart PHP|PHP-FPM did not come back up. Check the Services panel."});

    // The next repair starts afresh.
    printed([&] { repair->repair(); });
    EXPECT_TRUE(repair->state().repairing);
    EXPECT_FALSE(repair->state().lastRepairError);
    printed([&] { runToEnd(); });
}

TEST_F(FpmRepairTest, AnAskedRepairActsOnlyOnAPoolThatDoesNotAnswerAndAtMostOncePerHalfMinute) {
    std::unique_ptr<Listener> listener;
    const QString poolSocket = base() + "/run/pool82.sock";
    ASSERT_EQ(::symlink(QFile::encodeName(poolSocket).constData(),
                        QFile::encodeName(FpmRepair::healthSocketPath()).constData()),
              0);
    StubPool* pool = addPool("8.2", [&](StubPool&) { listener = std::make_unique<Listener>(poolSocket); });
    listener = std::make_unique<Listener>(poolSocket);
    // The pool goes away with its socket file, so that its restart can listen there again.
    auto down = [&] {
        listener.reset();
        QFile::remove(poolSocket);
    };
    // An answering pool is left alone, however often it is asked.
    const std::string healthy = printed([&] {
        // (Fewer than the listener's backlog: it accepts none of the probes.)
        for (int i = 0; i < 5; ++i) EXPECT_EQ(repair->repairIfNotAnswering(), FpmRepair::Outcome::answering);
    });
    EXPECT_EQ(pool->restarts, 0);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(healthy.find("killing"), std::string::npos) << healthy;

    down();
    printed([&] {
        EXPECT_EQ(repair->repairIfNotAnswering(), FpmRepair::Outcome::started);
        EXPECT_EQ(repair->repairIfNotAnswering(), FpmRepair::Outcome::alreadyRepairing);
        runToEnd();
    });
    EXPECT_EQ(pool->restarts, 1);
    EXPECT_EQ(events, (QStringList{"fpm_repair_triggered", "fpm_repair_finished healthy=true"}));
    // Down again within half a minute of the last start: nothing until the half minute is over.
    down();
    now = start + 29s;
    EXPECT_EQ(repair->repairIfNotAnswering(), FpmRepair::Outcome::tooSoon);
    EXPECT_EQ(pool->restarts, 1);
    now = start + 30s;
    printed([&] {
        EXPECT_EQ(repair->repairIfNotAnswering(), FpmRepair::Outcome::started);
        runToEnd();
    });
    EXPECT_EQ(pool->restarts, 2);
}

TEST(FpmRepairSweep, KeepsTheLinksAndRemovesLeftoverSocketsAndPoolPidFiles) {
    const QString b = base();
    QDir().mkpath(b + "/.pid");
    QDir().mkpath(b + "/nested");
    for (const QString name :
         {"plix84.sock", "plix-debug84.sock", "plix82.sock", "nested/plix81.sock", "other.sock", ".pid/fpm-8_4.pid",
          ".pid/fpm-8_4 (debug).pid", ".pid/nginx.pid", ".pid/fpm-8_4.pid.bak"})
        touch(b + "/" + name);
    ASSERT_EQ(::symlink("plix82.sock", QFile::encodeName(b + "/plix.sock").constData()), 0);
    ASSERT_EQ(::symlink("plix-debug82.sock", QFile::encodeName(b + "/plix-debug.sock").constData()), 0);
    FpmRepair::removeStaleSockets();
    FpmRepair::deleteFpmPidFiles();
    EXPECT_TRUE(QFileInfo(b + "/plix.sock").isSymLink());
    EXPECT_TRUE(QFileInfo(b + "/plix-debug.sock").isSymLink());
    for (const char* gone :
         {"/plix84.sock", "/plix-debug84.sock", "/plix82.sock", "/.pid/fpm-8_4.pid", "/.pid/fpm-8_4 (debug).pid"})
        EXPECT_FALSE(QFileInfo::exists(b + gone)) << gone;
    for (const char* kept : {"/nested/plix81.sock", "/other.sock", "/.pid/nginx.pid", "/.pid/fpm-8_4.pid.bak"})
        EXPECT_TRUE(QFileInfo::exists(b + kept)) << kept;
}

TEST(FpmRepairSweep, RecentLogExcerptKeepsTheLastFourNonEmptyTrimmedLines) {
    const struct {
        const char* logs;
        const char* excerpt;
    } cases[] = {
        {"", ""}, {" \n\t\n\n", ""}, {"one\n", "one"}, {"\ta b \n c\n", "a b\nc"}, {"1\n2\n3\n4\n5\n6\n", "3\n4\n5\n6"},
    };
    for (const auto& c : cases) EXPECT_EQ(FpmRepair::recentLogExcerpt(c.logs), c.excerpt) << c.logs;
}

TEST_F(FpmRepairTest, OnTheApplicationsClockTheLaterProbesRunOnAnotherThread) {
    std::unique_ptr<Listener> listener;
    const QString poolSocket = base() + "/run/pool82.sock";
    ASSERT_EQ(::symlink(QFile::encodeName(poolSocket).constData(),
                        QFile::encodeName(FpmRepair::healthSocketPath()).constData()),
              0);
    addPool("8.2", [&](StubPool&) { listener = std::make_unique<Listener>(poolSocket); });
    FpmRepair::Environment environment = FpmRepair::applicationEnvironment();
    environment.sendEvent = [this](const QString& event, const QMap<QString, QString>&) {
        std::lock_guard lock(mutex);
        events << event;
    };
    environment.notify = [](const QString&, const QString&) {};
    FpmRepair onTime(environment);
    printed([&] {
        onTime.repair();
        EXPECT_TRUE(waitUntil([&] { return !onTime.state().repairing; }));
    });
    std::lock_guard lock(mutex);
    EXPECT_EQ(events, (QStringList{"fpm_repair_triggered", "fpm_repair_finished"}));
    EXPECT_FALSE(onTime.state().lastRepairError);
}

TEST_F(FpmRepairTest, ThePoolStateIsReadOnTheMainThreadWhenAskedFromAnother) {
    StubPool* active = addPool("8.2", {});
    active->setStatus(ServiceStatus::error);
    std::atomic<int> answer = -1;
    std::thread worker([&] { answer = FpmRepair::activeFpmIsFailing() ? 1 : 0; });
    EXPECT_TRUE(waitUntil([&] { return answer != -1; }));
    worker.join();
    EXPECT_EQ(answer, 1);
    active->setStatus(ServiceStatus::active);
    EXPECT_FALSE(FpmRepair::activeFpmIsFailing());
}
