// The PHP pool's stop and restart with a helper that refuses the application: the application ends its own pool
// itself (SIGTERM to its group first), so the restarted pool finds the socket free and the end of the old one is
// no failure.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>

#include <unistd.h>

#include "app/base/Paths.h"
#include "app/php/records/PhpConfiguration.h"
#include "app/base/ResourceFiles.h"
#include "app/process/Shell.h"
#include "app/process/tests/ShellTestSupport.h"
#include "app/services/Fpm.h"
#include "app/services/LocalPortProbes.h"
#include "app/services/ServicesManager.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/xpc/XpcServer.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"

using namespace plix;
using plix::testing::waitUntil;

namespace {

// Listens where the helper would and turns every client away before any route runs.
class RefusingHelper : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            PLIX_SKIP_ROOT_ONLY() << "needs root: the client trusts only a helper socket served by root";
        for (const char* program : {"/usr/sbin/php-fpm8.2", "/usr/bin/php8.2", "/usr/lib/php/20220829/xdebug.so"})
            if (!QFileInfo::exists(program)) PLIX_SKIP_ROOT_ONLY() << program << " is needed (scripts/install-deps.sh)";
        const QString root = QString::fromStdString(plix::testing::makeTempDir("sys"));
        QDir().mkpath(root + "/run");
        // The distribution's PHP and its extensions, seen below the system root.
        QDir().mkpath(root + "/usr/bin");
        QDir().mkpath(root + "/usr/lib");
        ASSERT_TRUE(QFile::link("/usr/bin/php8.2", root + "/usr/bin/php8.2"));
        ASSERT_TRUE(QFile::link("/usr/lib/php", root + "/usr/lib/php"));
        ::setenv("PLIX_SYSTEM_ROOT", root.toLocal8Bit().constData(), 1);
        ::setenv("PLIX_RESOURCES_DIR", PLIX_BUILD_SHARE, 1);
        auto fd = platform::xpc::listenOnPath((root + "/run/de.tarvimox.plix.helper.sock").toStdString());
        ASSERT_TRUE(fd);
        server = std::make_unique<platform::xpc::XpcServer>(
            *fd, [this](const platform::xpc::PeerCredentials&) -> std::expected<void, std::string> {
                ++refusals;
                return std::unexpected(std::string("The client does not satisfy the server's requirement"));
            });
        server->start();
        const QString bin = Paths::ensuredFolder(QStringLiteral("bin"), Paths::shared().baseDir);
        QFile::remove(bin + "php82-fpm");
        ASSERT_TRUE(QFile::link("/usr/sbin/php-fpm8.2", bin + "php82-fpm"));
        platform::UserDefaults::standard().set("activeVersion", QString("8.2"));
    }
    void TearDown() override {
        if (server) server->stop();
    }

    std::unique_ptr<platform::xpc::XpcServer> server;
    std::atomic<int> refusals = 0;
};

}  // namespace

TEST_F(RefusingHelper, APoolRestartEndsTheOldPoolItselfAndTheEndIsNoFailure) {
    if (IsSkipped()) return;
    // A pool of its own registry: the shared list would start the web stack too.
    Fpm fpm("8.2");
    QStringList failures;
    QObject::connect(fpm.process, &Shell::publisher, [&](const ShellEvent& event) {
        if (event.kind == ShellEvent::Kind::failed) failures << describe(event);
    });
    const QString socket = Paths::shared().baseDir + "/plix82.sock";
    fpm.start();
    ASSERT_TRUE(waitUntil([&] { return isUnixSocketAccepting(socket); })) << fpm.logs().toStdString();
    const pid_t first = pid_t(fpm.processIdentifier());
    ASSERT_GT(first, 1);
    ASSERT_TRUE(waitUntil([&] { return liveProcessGroupMembers(first) >= 2; })) << "the master and its workers";

    fpm.restart(false);
    ASSERT_TRUE(waitUntil([&] {
        const qint64 now = fpm.processIdentifier();
        return now > 1 && now != first && isUnixSocketAccepting(socket);
    })) << fpm.logs().toStdString();
    // The old master and its workers are gone, so nothing else holds the socket.
    EXPECT_EQ(liveProcessGroupMembers(first), 0);
    EXPECT_FALSE(fpm.logs().contains("Another FPM instance seems to already listen")) << fpm.logs().toStdString();
    EXPECT_TRUE(waitUntil([&] { return fpm.status() == ServiceStatus::active; }));
    // The debug pool beside it loads the distribution's Xdebug, as no build is bundled.
    Service* debug = ServicesManager::shared().firstServiceNamed("FPM-8.2 (Debug)");
    ASSERT_NE(debug, nullptr);
    EXPECT_TRUE(waitUntil([&] { return debug->status() == ServiceStatus::active; })) << debug->logs().toStdString();
    EXPECT_FALSE(debug->logs().contains("Failed loading")) << debug->logs().toStdString();
    EXPECT_TRUE(
        readValidUtf8(fpmPaths("8.2", true).iniFile).value_or("").contains("/usr/lib/php/20220829/xdebug.so\"\n"));

    // The forced restart ends the pool by its name, also without the helper, and is no failure either.
    const pid_t beforeForced = pid_t(fpm.processIdentifier());
    fpm.restart(true);
    ASSERT_TRUE(waitUntil([&] {
        const qint64 now = fpm.processIdentifier();
        return now > 1 && now != beforeForced && isUnixSocketAccepting(socket);
    })) << fpm.logs().toStdString();
    EXPECT_EQ(liveProcessGroupMembers(beforeForced), 0);

    const pid_t second = pid_t(fpm.processIdentifier());
    fpm.stop();
    EXPECT_TRUE(waitUntil([&] { return !fpm.process->isRunning() && liveProcessGroupMembers(second) == 0; }));
    EXPECT_TRUE(waitUntil([&] { return fpm.status() == ServiceStatus::inactive; }));
    EXPECT_TRUE(failures.isEmpty()) << failures.join(", ").toStdString();
    EXPECT_EQ(refusals.load(), 0) << "the application asked the helper to end its own pool";
    EXPECT_TRUE(waitUntil([&] { return !debug->process->isRunning(); }));
}

// As root the pool's user is root, which FPM refuses unless told it is meant: the one case the command line carries
// -R for.
TEST_F(RefusingHelper, AsRootThePoolStartsOnlyWithTheRootFlag) {
    if (IsSkipped()) return;
    PhpConfiguration::writeFpmConfig("8.2");
    const FpmPaths paths = fpmPaths("8.2", false);
    const QString command = fpmCommand(paths);
    ASSERT_TRUE(command.endsWith(" -R")) << command.toStdString();
    const ProgramRun refused =
        runProgramToEnd("/bin/bash", {"-c", "exec " + command.chopped(3)}, std::nullopt, fpmEnvironment(paths));
    EXPECT_NE(refused.exitStatus, 0);
    EXPECT_TRUE(refused.errors.contains("please specify user and group other than root"))
        << refused.errors.toStdString();
}
