// The force-stop of every service process against a stand-in of the helper.
#include <gtest/gtest.h>

#include <QFileInfo>

#include "app/base/Paths.h"
#include "app/process/tests/ShellTestSupport.h"
#include "app/services/ServiceProcessKill.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/ServicesManager.h"
#include "app/services/tests/LaunchSetUp.h"
#include "app/services/ExtraService.h"
#include "app/services/tests/FakeHelper.h"
#include "app/services/tests/SharedServicesForTests.h"
#include "tests/support/TempHome.h"

using namespace plix;
using plix::testing::waitUntil;
using FakeHelper = plix::testing::FakeHelper;

// Drives forceKillServiceProcesses with a fake helper that answers, with no helper to reach, and
// with a real child process whose end the completion has to wait for. Each test first rebuilds the
// shared manager's list through setUpAtLaunch, then puts services into the active state so that a
// change is visible. Statuses change after the call has returned, so the tests poll with
// waitUntil. Standard output is captured from before the kill until after that wait, because the
// reply line is printed in between.
TEST_F(FakeHelper, ForceKillNamesEveryServiceProcessAndMarksTheWebServerAndResolverInactive) {
    // The list as the launch sets it up, whatever an earlier test of this process left in the shared manager.
    auto& manager = plix::testing::setUpAtLaunch();
    Service* nginx = manager.firstServiceNamed("Nginx");
    Service* dnsmasq = manager.firstServiceNamed("DNSMasq");
    Service* mail = manager.firstServiceNamed("Mails");
    QStringList listed;
    for (Service* service : manager.services()) listed << service->name;
    ASSERT_TRUE(nginx && dnsmasq && mail) << listed.join(", ").toStdString();
    // Set by hand with no process behind them, so no process event can account for a later change
    // of status.
    for (Service* s : {nginx, dnsmasq, mail}) s->setStatus(ServiceStatus::active);
    // One record of a known kind and one of an unknown kind: the first adds two names to
    // serviceProcessNames() below, the second adds none.
    StoredService mysql{.id = QUuid::createUuid(), .type = {"mysql"}, .name = "MySQL", .version = "8.0"};
    StoredService other{.id = QUuid::createUuid(), .type = {"unknown-kind"}, .name = "Other", .version = "1"};
    ServiceViewModel::shared().setStoredServices({mysql, other});
    // The Studio's sessions close first, before their sidecar is killed under them.
    int sessionsClosed = 0;
    const plix::testing::UsingServicesPart<void()> closing(plix::testing::sharedServicesParts().closeAllStudioSessions,
                                                           [&] {
                                                               ++sessionsClosed;
                                                               EXPECT_TRUE(received().isEmpty());
                                                           });
    ::testing::internal::CaptureStdout();
    forceKillServiceProcesses();
    // Checked without waiting, so the sessions have to be closed within the call itself, exactly
    // once.
    EXPECT_EQ(sessionsClosed, 1);
    ASSERT_TRUE(waitUntil(
        [&] { return nginx->status() == ServiceStatus::inactive && dnsmasq->status() == ServiceStatus::inactive; }));
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The mail server is not among the helper's patterns, and the kill leaves its status as it
    // was.
    EXPECT_EQ(mail->status(), ServiceStatus::active);
    EXPECT_NE(out.find("KillAll response: "), std::string::npos);
    // The helper is asked only for what it started.
    ASSERT_EQ(received().size(), 1);
    QStringList patterns;
    // Drops the first five characters, splits the rest into clauses and keeps what stands between
    // the first two single quotes: a clause holding '[n]ginx' yields [n]ginx.
    for (const QString& clause : received().front().mid(5).split("; ")) patterns << clause.section('\'', 1, 1);
    // As a regular expression [n]ginx matches "nginx" but not its own text, so a command line that
    // carries the pattern does not match itself.
    EXPECT_EQ(patterns, (QStringList{"[n]ginx", "[/]usr/sbin/dnsmasq"}));
    const QString mysqld = mysql.installPath() + "/bin/mysqld";
    EXPECT_EQ(serviceProcessNames(), (QStringList{"php-fpm", "php80-fpm", "php74-fpm", "mailserver",
                                                  "plix-devtools-helper", mysqld, mysqld + "_safe"}));
    EXPECT_TRUE(QFileInfo(Paths::shared().baseDir + "/bin/tools").isDir());
}

// The system root is a fresh temporary folder and the fixture with the fake helper is left out, so
// the request has nobody to answer it. The web server must still end up inactive, and the response
// line is still printed.
TEST(ServiceProcessKill, ForceKillMarksTheServicesInactiveWhenTheHelperCannotBeReached) {
    const QString root = QString::fromStdString(plix::testing::makeTempDir("sys"));
    ::setenv("PLIX_SYSTEM_ROOT", root.toLocal8Bit().constData(), 1);
    Service* nginx = plix::testing::setUpAtLaunch().firstServiceNamed("Nginx");
    ASSERT_NE(nginx, nullptr);
    nginx->setStatus(ServiceStatus::active);
    ::testing::internal::CaptureStdout();
    forceKillServiceProcesses();
    ASSERT_TRUE(waitUntil([&] { return nginx->status() == ServiceStatus::inactive; }));
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("KillAll response: "), std::string::npos);
}

// The Restart's wait: the completion runs once every service's run has ended, which is told as stopped, not failed.
TEST_F(FakeHelper, ForceKillCompletesOnceEveryRunHasEndedAndNoEndIsAFailure) {
    auto& manager = plix::testing::setUpAtLaunch();
    // The process is a real shell: its ":" command ignores its arguments, so the mailserver path
    // matters only as text in the command line.
    auto* tool = new Service("Tool");
    manager.appendService(tool);
    // Named by the kill as a mail server of this base folder is.
    ASSERT_TRUE(tool->process->run("/bin/sh -c 'sleep 30; : " + Paths::shared().baseDir + "/mailserver'"));
    ASSERT_TRUE(waitUntil([&] { return tool->status() == ServiceStatus::active; }));
    // Starts as true so that only a completion that saw the process ended can turn it false.
    bool done = false, runningWhenDone = true;
    ::testing::internal::CaptureStdout();
    forceKillServiceProcesses([&] {
        done = true;
        // Read inside the completion: a check after the wait could also pass if the process ended
        // slightly later.
        runningWhenDone = tool->process->isRunning();
    });
    // Kept in a variable, since a failing ASSERT would return here and skip the end of the capture
    // and the removal of the tool.
    const bool completed = waitUntil([&] { return done; });
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The manager is shared by the tests of this process, so the tool leaves its list before it is
    // deleted.
    manager.takeService(tool);
    delete tool;
    ASSERT_TRUE(completed) << out;
    EXPECT_FALSE(runningWhenDone);
    EXPECT_NE(out.find("Process Tool stopped"), std::string::npos) << out;
    EXPECT_EQ(out.find("Tool failed with exit code"), std::string::npos) << out;
}
