// Switching the global PHP version between two installed versions on real php-fpm 8.2 pools: the system's PHP as
// 8.2 and a renamed copy of it as 8.4, both in the bin folder of the private base folder. Pools are stopped through
// the real helper, as in the application.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <optional>

#include "app/foundation/Analytics.h"
#include "app/services/Fpm.h"
#include "app/base/Paths.h"
#include "app/php/records/PhpConfiguration.h"
#include "app/services/ServicesManager.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/integration/RealHelper.h"
#include "app/services/tests/SharedServicesForTests.h"

using namespace plix;

namespace {

QString base() { return Paths::shared().baseDir; }

bool accepts(const QString& socketPath) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    if (fd < 0 || size_t(path.size()) >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

bool waitUntilAccepting(const QString& socketPath) {
    return QTest::qWaitFor([&] { return accepts(socketPath); }, 20000);
}

QString linkTarget(const QString& path) { return QFileInfo(path).symLinkTarget(); }

// What a link holds as written, not resolved.
std::string storedTarget(const QString& path) {
    char stored[4096];
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), stored, sizeof stored);
    return length < 0 ? std::string() : std::string(stored, size_t(length));
}

QList<Service*> servicesNamed(const QString& name) {
    QList<Service*> found;
    for (Service* service : ServicesManager::shared().services())
        if (service->name == name) found << service;
    return found;
}

Fpm* pool(const QString& name) {
    auto found = servicesNamed(name);
    return found.size() == 1 ? qobject_cast<Fpm*>(found.first()) : nullptr;
}

template <typename F>
std::string printed(F&& step) {
    ::testing::internal::CaptureStdout();
    step();
    return ::testing::internal::GetCapturedStdout();
}

bool ended(qint64 pid) {
    return QTest::qWaitFor([&] { return ::kill(pid_t(pid), 0) != 0; }, 10000);
}

class PhpSwitch : public plix::testing::RealHelperTest {
protected:
    void SetUp() override {
        RealHelperTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const QString fpm = QStandardPaths::findExecutable("php-fpm8.2", {"/usr/sbin", "/usr/bin"});
        const QString php = QStandardPaths::findExecutable("php8.2", {"/usr/bin"});
        if (fpm.isEmpty() || php.isEmpty())
            PLIX_SKIP_ROOT_ONLY() << "php8.2 and php-fpm8.2 are needed (scripts/install-deps.sh)";
        QDir(base() + "/bin").removeRecursively();
        QDir().mkpath(base() + "/bin");
        for (const QString digits : {"82", "84"}) {
            ASSERT_TRUE(QFile::copy(fpm, base() + "/bin/php" + digits + "-fpm"));
            ASSERT_TRUE(QFile::copy(php, base() + "/bin/php" + digits));
        }
        for (const QString version : {"8.2", "8.4"}) {
            PhpConfiguration::writeFpmConfig(version);
            PhpConfiguration::writeDebugFpmConfig(version);
            PhpConfiguration::writePhpConfiguration(version);
        }
        // The built-in services as the launch sets them up; no version is global yet.
        ServicesManager::shared().setUpServices();
    }

    void TearDown() override {
        QList<qint64> running;
        for (Service* service : ServicesManager::shared().services())
            if (service->process->task && service->process->isRunning())
                running << service->process->task->processIdentifier();
        for (Service* service : QList<Service*>(ServicesManager::shared().services()))
            ServicesManager::shared().removeService(service->name);
        // The kills go through the helper: it stays until they are done.
        for (qint64 pid : running) ended(pid);
        QCoreApplication::processEvents();
        // A pool of this test's folder that is no service of the list any more (one restarted as the test ended)
        // goes with the test too; its master ends its workers.
        for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool number = false;
            const qint64 pid = entry.toLongLong(&number);
            QFile command("/proc/" + entry + "/cmdline");
            if (!number || !command.open(QIODevice::ReadOnly)) continue;
            if (!QString::fromLocal8Bit(command.readAll())
                     .startsWith("php-fpm: master process (" + base() + "/config/fpm/"))
                continue;
            ::kill(pid_t(pid), SIGTERM);
            EXPECT_TRUE(ended(pid)) << "a pool of this test outlives it: " << pid;
        }
        // A pool the test retired tells its end (and removes its PID file) a moment after its process ended: here,
        // not in the next test, whose pool of the same version writes the same file.
        QTest::qWait(300);
        QDir pids(base() + "/.pid");
        for (const QString& file : pids.entryList(QDir::Files)) pids.remove(file);
        RealHelperTest::TearDown();
    }
};

TEST_F(PhpSwitch, SwitchesTheLinksAndTheRunningPoolAndRetiresTheOldOne) {
    // A dangling link left by an uninstalled version is replaced.
    ASSERT_EQ(::symlink("/nonexistent/php81", QFile::encodeName(base() + "/bin/php").constData()), 0);

    std::string log = printed([] { PhpConfiguration::usePhpVersion("8.2"); });
    EXPECT_NE(log.find("Service FPM-8.2 is not running...adding it now\n"), std::string::npos) << log;
    // Versions that are not installed have no pools, and nothing is said of them.
    EXPECT_EQ(log.find("Could not find service"), std::string::npos) << log;
    EXPECT_EQ(platform::UserDefaults::standard().string("activeVersion"), QString("8.2"));
    EXPECT_EQ(linkTarget(base() + "/bin/php"), base() + "/bin/php82");
    EXPECT_EQ(linkTarget(base() + "/plix.sock"), base() + "/plix82.sock");
    EXPECT_EQ(linkTarget(base() + "/plix-debug.sock"), base() + "/plix-debug82.sock");
    Fpm* first = pool("FPM-8.2");
    ASSERT_NE(first, nullptr);
    const int firstPid = first->processIdentifier();
    EXPECT_GT(firstPid, 0);
    // The global socket leads to the running pool.
    ASSERT_TRUE(waitUntilAccepting(base() + "/plix.sock"));

    log = printed([] { PhpConfiguration::usePhpVersion("8.4"); });
    EXPECT_NE(log.find("Service FPM-8.4 is not running...adding it now\n"), std::string::npos) << log;
    EXPECT_NE(
        log.find(
            "Found service FPM-8.2 - stopping and removing\nFound service FPM-8.2 (Debug) - stopping and removing\n"),
        std::string::npos)
        << log;
    EXPECT_TRUE(servicesNamed("FPM-8.2").isEmpty());
    EXPECT_TRUE(ended(firstPid)) << "the retired pool still runs";
    // The master is gone; its workers are ended through the helper a moment later.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !accepts(base() + "/plix82.sock"); }, 10000));
    EXPECT_EQ(linkTarget(base() + "/bin/php"), base() + "/bin/php84");
    EXPECT_EQ(linkTarget(base() + "/plix.sock"), base() + "/plix84.sock");
    EXPECT_EQ(linkTarget(base() + "/plix-debug.sock"), base() + "/plix-debug84.sock");
    // Each socket's link names its socket beside it, so that nginx's connect at every request walks the path once.
    EXPECT_EQ(storedTarget(base() + "/plix.sock"), "plix84.sock");
    EXPECT_EQ(storedTarget(base() + "/plix-debug.sock"), "plix-debug84.sock");
    ASSERT_NE(pool("FPM-8.4"), nullptr);
    EXPECT_TRUE(waitUntilAccepting(base() + "/plix.sock"));
    EXPECT_EQ(platform::UserDefaults::standard().string("activeVersion"), QString("8.4"));

    // The version that is already global: its pool is restarted, not added twice.
    const int before = pool("FPM-8.4")->processIdentifier();
    log = printed([] { PhpConfiguration::usePhpVersion("8.4"); });
    EXPECT_EQ(log.find("is not running"), std::string::npos) << log;
    ASSERT_NE(pool("FPM-8.4"), nullptr);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return !QList<qint64>{0, before}.contains(pool("FPM-8.4")->processIdentifier());
        },
        10000));
    EXPECT_TRUE(ended(before));
    EXPECT_TRUE(waitUntilAccepting(base() + "/plix.sock"));
}

// What the switch and the start commands wait for before they answer: the pool of the latest start accepting on
// its socket, so that the site is served the moment they return; a stopped pool is named once the limit passes.
TEST_F(PhpSwitch, TheWaitForThePoolsEndsOnceTheLatestStartAcceptsOnItsSocket) {
    const auto waitFor = [](std::chrono::milliseconds limit) {
        std::optional<QStringList> silent;
        whenPoolsAnswer({"8.2", "8.3"}, limit, [&](const QStringList& names) { silent = names; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return silent.has_value(); }, 30000));
        return silent.value_or(QStringList{"no answer"});
    };
    for (const char* step : {"the first start", "the restart of the global version"}) {
        SCOPED_TRACE(step);
        const qint64 before = pool("FPM-8.2") ? pool("FPM-8.2")->processIdentifier() : 0;
        PhpConfiguration::usePhpVersion("8.2");
        // 8.3 has no pool and is not waited for.
        EXPECT_EQ(waitFor(std::chrono::seconds(20)), QStringList{});
        EXPECT_TRUE(accepts(base() + "/plix.sock")) << "served at the moment of the answer";
        ASSERT_NE(pool("FPM-8.2"), nullptr);
        EXPECT_NE(pool("FPM-8.2")->processIdentifier(), before);
    }
    pool("FPM-8.2")->stop();
    EXPECT_EQ(waitFor(std::chrono::milliseconds(300)), QStringList{"8.2"});
}

TEST_F(PhpSwitch, AVersionThatIsNotInstalledGetsNoPoolAndTheLinksAllTheSame) {
    PhpConfiguration::usePhpVersion("8.2");
    ASSERT_NE(pool("FPM-8.2"), nullptr);
    const std::string log = printed([] { PhpConfiguration::usePhpVersion("8.6"); });
    EXPECT_NE(log.find("PHP 8.6 is not installed: no pool is started for it\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("adding it now"), std::string::npos) << log;
    EXPECT_EQ(log.find("Could not find service"), std::string::npos) << log;
    EXPECT_TRUE(servicesNamed("FPM-8.6").isEmpty());
    EXPECT_TRUE(servicesNamed("FPM-8.6 (Debug)").isEmpty());
    EXPECT_EQ(platform::UserDefaults::standard().string("activeVersion"), QString("8.6"));
    EXPECT_EQ(linkTarget(base() + "/plix.sock"), base() + "/plix86.sock");
}

TEST_F(PhpSwitch, TheSwitchIsReportedToAnalyticsAtOnce) {
    // A loopback collector that only gathers what reaches it.
    QTcpServer collector;
    ASSERT_TRUE(collector.listen(QHostAddress::LocalHost));
    QByteArray received;
    QObject::connect(&collector, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = collector.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, [&, socket] { received += socket->readAll(); });
    });
    AnalyticsClient::Options options;
    options.collector = QUrl(QStringLiteral("http://127.0.0.1:%1/batch").arg(collector.serverPort()));
    options.flushInterval = std::chrono::hours(1);  // only the switch's own send can deliver the event
    AnalyticsClient::shared().start(options);

    PhpConfiguration::usePhpVersion("8.2");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return received.contains(R"("event":"use_php")") && received.contains(R"("properties":{"version":"8.2"})");
        },
        10000))
        << received.toStdString();
    AnalyticsClient::shared().start({});
}

TEST_F(PhpSwitch, APoolIsolatedForASiteStays) {
    QStringList isolated{"8.2"};
    const plix::testing::UsingServicesPart<QStringList()> sites(
        plix::testing::sharedServicesParts().isolatedSitePhpVersions, [&] { return isolated; });
    PhpConfiguration::usePhpVersion("8.2");
    PhpConfiguration::usePhpVersion("8.4");
    ASSERT_NE(pool("FPM-8.2"), nullptr);
    ASSERT_NE(pool("FPM-8.4"), nullptr);
    EXPECT_TRUE(waitUntilAccepting(base() + "/plix82.sock"));
    EXPECT_TRUE(waitUntilAccepting(base() + "/plix84.sock"));
    EXPECT_EQ(phpVersionsInUse(isolated), (QStringList{"8.4", "8.2"}));

    // Once no site needs it, the next switch retires it.
    isolated.clear();
    PhpConfiguration::usePhpVersion("8.4");
    EXPECT_TRUE(servicesNamed("FPM-8.2").isEmpty());
}

TEST_F(PhpSwitch, APoolLeftRunningByAnEarlierRunIsEndedBeforeTheNewOneStarts) {
    // An earlier run's pool, still holding its socket, as after a crash of the application.
    auto earlier = std::make_unique<Fpm>("8.2");
    earlier->start();
    ASSERT_TRUE(waitUntilAccepting(base() + "/plix82.sock"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(earlier->pidFilePath()); }, 20000));
    const int stale = earlier->processIdentifier();

    ::testing::internal::CaptureStdout();
    PhpConfiguration::usePhpVersion("8.2");
    EXPECT_TRUE(ended(stale));
    ASSERT_NE(pool("FPM-8.2"), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pool("FPM-8.2")->processIdentifier() != 0; }, 10000));
    EXPECT_TRUE(waitUntilAccepting(base() + "/plix.sock"));
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Found existing PID file " + earlier->pidFilePath().toStdString()), std::string::npos) << log;
    EXPECT_NE(log.find("Successfully killed process with pid " + std::to_string(stale)), std::string::npos) << log;
    EXPECT_NE(pool("FPM-8.2")->processIdentifier(), stale);

    // A PID file naming a process that is no FPM (its number reused) ends nothing.
    QProcess unrelated;
    unrelated.start("cat", {});
    ASSERT_TRUE(unrelated.waitForStarted());
    Fpm other("8.4");
    QFile pidFile(other.pidFilePath());
    ASSERT_TRUE(pidFile.open(QIODevice::WriteOnly));
    pidFile.write(QByteArray::number(unrelated.processId()));
    pidFile.close();
    const std::string untrusted = printed([&] { other.start(); });
    EXPECT_NE(untrusted.find("Error FPM-8.4:  "), std::string::npos) << untrusted;
    EXPECT_TRUE(QTest::qWaitFor([&] { return other.processIdentifier() != 0; }, 10000));
    EXPECT_EQ(unrelated.state(), QProcess::Running);
    EXPECT_EQ(::kill(pid_t(unrelated.processId()), 0), 0);
    const qint64 otherPid = other.processIdentifier();
    other.stop();
    EXPECT_TRUE(ended(otherPid));
    unrelated.closeWriteChannel();
    EXPECT_TRUE(unrelated.waitForFinished());
}

TEST_F(PhpSwitch, LinkFailuresArePrintedAndTheOtherLinksAreStillMade) {
    // A folder where the PHP link belongs cannot be replaced by a link.
    QDir().mkpath(base() + "/bin/php/occupied");
    const std::string log = printed([] { PhpConfiguration::usePhpVersion("8.2"); });
    EXPECT_NE(log.find("Unable to create symbolic link for PHP\nFile exists\n"), std::string::npos) << log;
    EXPECT_EQ(linkTarget(base() + "/plix.sock"), base() + "/plix82.sock");
    EXPECT_EQ(linkTarget(base() + "/plix-debug.sock"), base() + "/plix-debug82.sock");
}

}  // namespace

TEST_F(PhpSwitch, TheLaunchPointsTheGlobalSocketsAtTheActiveVersionOnlyWhenItIsInstalled) {
    auto& defaults = platform::UserDefaults::standard();
    const QString link = base() + "/plix.sock", debugLink = base() + "/plix-debug.sock";
    auto place = [&](const QString& digits) {
        QFile::remove(link);
        QFile::remove(debugLink);
        if (digits == "none") return;
        if (digits == "file") {
            // A socket file some earlier server left in the link's place.
            plix::testing::writeFile(link.toStdString(), "");
            return;
        }
        ASSERT_TRUE(QFile::link(base() + "/plix" + digits + ".sock", link));
        ASSERT_TRUE(QFile::link(base() + "/plix-debug" + digits + ".sock", debugLink));
    };
    const struct {
        const char* active;
        const char* before;
        bool changed;
        const char* after;  // digits both links end at; "none": no links
    } cases[] = {
        {"8.4", "none", true, "84"},  // a first start
        {"8.4", "82", true, "84"},  // the links went astray of the active version
        {"8.4", "file", true, "84"},    {"8.4", "84", false, "84"},  // already right: left alone
        {"8.1", "82", false, "82"},  // the active version is not installed: nothing to point at
        {"8.1", "none", false, "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.active) + " from " + c.before);
        defaults.set("activeVersion", QString(c.active));
        place(c.before);
        bool changed = false;
        const std::string out = printed([&] { changed = PhpConfiguration::linkGlobalPhpSockets(); });
        EXPECT_EQ(changed, c.changed) << out;
        if (QString(c.after) == "none") {
            EXPECT_FALSE(QFileInfo(link).isSymLink());
            EXPECT_FALSE(QFileInfo(debugLink).isSymLink());
        } else {
            EXPECT_EQ(linkTarget(link), base() + "/plix" + c.after + ".sock");
            EXPECT_EQ(linkTarget(debugLink), base() + "/plix-debug" + c.after + ".sock");
            // Named beside the link, also where a link by the whole path already led there.
            if (QString(c.active).remove('.') == c.after) {
                EXPECT_EQ(storedTarget(link), "plix" + std::string(c.after) + ".sock");
            }
        }
        EXPECT_EQ(out.find("Pointed plix.sock and plix-debug.sock at PHP ") != std::string::npos, c.changed) << out;
    }
    defaults.remove("activeVersion");
}
