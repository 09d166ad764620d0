// The set-up at launch: the built-in services, the Studio's sidecar, one FPM pool per PHP version the sites and
// the user use, the stored services that start with the application, and the sidecar added later.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/base/Paths.h"
#include "app/foundation/PlixConfig.h"
#include "app/process/tests/ShellTestSupport.h"
#include "app/services/tests/LaunchSetUp.h"
#include "app/services/tests/SharedServicesForTests.h"
#include "app/services/Fpm.h"
#include "app/services/Mailservice.h"
#include "app/services/PlixDevtools.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/ServicesManager.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/TempHome.h"

using namespace plix;

namespace {

QStringList names(const QList<Service*>& services) {
    QStringList found;
    for (const Service* service : services) found << service->name;
    return found;
}

// Both programs of the version in the bin folder.
void installPhp(const QString& digits) {
    const QString bin = Paths::shared().baseDir + "/bin";
    QDir().mkpath(bin);
    for (const QString& program : {"php" + digits, "php" + digits + "-fpm"})
        QFile::link("/bin/true", bin + "/" + program);
}

// A site-tool web-server file naming the pool of a version by its marker.
void siteConfiguration(const QString& file, const QString& text) {
    const QString folder = Paths::shared().baseDir + "/config/tessik/Nginx";
    QDir().mkpath(folder);
    plix::testing::writeFile((folder + "/" + file).toStdString(), text.toStdString());
}

void studio(bool on) {
    PlixConfig::update([on](PlixConfig& config) { config.studio = on; });
}

}  // namespace

TEST(ServiceSetup, TheBuiltInServicesThenOnePoolPerVersionInUseWithTheStudioOff) {
    studio(false);
    installPhp("82");
    platform::UserDefaults::standard().set("activeVersion", QString("8.2"));
    auto& manager = plix::testing::setUpAtLaunch();
    EXPECT_EQ(names(manager.services()), (QStringList{"Nginx", "DNSMasq", "Mails", "FPM-8.2"}));
    EXPECT_NE(qobject_cast<Fpm*>(manager.firstServiceNamed("FPM-8.2")), nullptr);
    for (Service* service : manager.services())
        EXPECT_EQ(service->status(), ServiceStatus::inactive);  // nothing started
}

TEST(ServiceSetup, TheStudioPutsItsSidecarBetweenTheMailServerAndThePools) {
    studio(true);
    installPhp("82");
    platform::UserDefaults::standard().set("activeVersion", QString("8.2"));
    auto& manager = plix::testing::setUpAtLaunch();
    EXPECT_EQ(names(manager.services()), (QStringList{"Nginx", "DNSMasq", "Mails", "Plix Devtools", "FPM-8.2"}));
    auto* devtools = qobject_cast<PlixDevtools*>(manager.firstServiceNamed("Plix Devtools"));
    ASSERT_NE(devtools, nullptr);
    EXPECT_EQ(devtools->processName, "plix-devtools-helper");

    // Listed already: another sidecar is not added, and the one given is not started.
    PlixDevtools other([] {});
    manager.startDevtools(&other);
    EXPECT_EQ(manager.services().size(), 5);
    EXPECT_EQ(other.parent(), nullptr);
}

TEST(ServiceSetup, TheSidecarAddedLaterGoesAfterTheMailServerOrAtTheEnd) {
    studio(false);
    auto& manager = ServicesManager::shared();
    for (Service* service : QList<Service*>(manager.services())) manager.removeService(service->name);
    manager.appendService(new Service("One"));
    auto* given = new PlixDevtools([] {});
    manager.startDevtools(given);
    EXPECT_EQ(names(manager.services()), (QStringList{"One", "Plix Devtools"}));
    EXPECT_EQ(given->status(), ServiceStatus::inactive);  // given: inserted, not started

    manager.setUpServices();
    ASSERT_EQ(names(manager.services()), (QStringList{"Nginx", "DNSMasq", "Mails"}));
    // Without one given (the Studio switched on, no sidecar to hand over) it adds one of its own and starts it;
    // without a program to run it is not shown and stays inactive, with no error.
    const std::string out = plix::testing::printed([&] { manager.startDevtools(); });
    EXPECT_EQ(names(manager.services()), (QStringList{"Nginx", "DNSMasq", "Mails", "Plix Devtools"}));
    Service* sidecar = manager.firstServiceNamed("Plix Devtools");
    EXPECT_FALSE(sidecar->isVisible());
    EXPECT_EQ(sidecar->status(), ServiceStatus::inactive);
    EXPECT_NE(out.find("Plix Devtools is not installed: "), std::string::npos) << out;
    manager.removeService("Mails");
    manager.removeService("Plix Devtools");
    manager.startDevtools(new PlixDevtools([] {}));
    EXPECT_EQ(names(manager.services()), (QStringList{"Nginx", "DNSMasq", "Plix Devtools"}));
}

// The list reaches the rooms above through the manager's parts: the pools of the sites' isolated versions, the mail
// server held back while the API server does not listen, the sidecar closing the Studio's sessions as it stops.
TEST(ServiceSetup, TheListReadsTheRoomsAboveThroughTheManagersParts) {
    studio(true);
    installPhp("82");
    installPhp("83");
    platform::UserDefaults::standard().set("activeVersion", QString("8.2"));
    int sessionsClosed = 0;
    ServicesManager manager({
        .isolatedSitePhpVersions =
            [] {
                return QStringList{"8.3", "7.4"};
            },
        .apiServerProblem = [] { return QString("the internal API server is not listening"); },
        .closeAllStudioSessions = [&] { ++sessionsClosed; },
    });
    EXPECT_TRUE(manager.services().isEmpty()) << "nothing is listed until the list is set up";
    manager.setUpServices();
    EXPECT_EQ(names(manager.services()),
              (QStringList{"Nginx", "DNSMasq", "Mails", "Plix Devtools", "FPM-8.3", "FPM-8.2"}));

    const QString tools = Paths::ensuredFolder("bin/tools", Paths::shared().baseDir);
    QFile::link("/bin/true", tools + "mailserver");
    Service* mail = manager.firstServiceNamed("Mails");
    std::string out = plix::testing::printed([&] {
        mail->start();
        ASSERT_TRUE(plix::testing::waitUntil([&] { return mail->status() == ServiceStatus::error; }));
    });
    EXPECT_TRUE(mail->logs().contains("The mail server is not started: the internal API server is not listening"))
        << mail->logs().toStdString();
    EXPECT_TRUE(qobject_cast<Mailservice*>(mail)->waitsForApiServer());
    mail->stop();

    plix::testing::printed([&] { manager.firstServiceNamed("Plix Devtools")->stop(); });
    EXPECT_EQ(sessionsClosed, 1);
}

TEST(ServiceSetup, ThePhpVersionsTheSitesNameAndTheActiveOneWhenInstalled) {
    studio(false);
    // 8.4 and 8.5 installed, 7.4 not; the sites name 8.4 and 7.4, the user made 8.5 active.
    installPhp("84");
    installPhp("85");
    siteConfiguration("blog.test", "fastcgi_pass $plix_sock_84;\n");
    siteConfiguration("shop.test", "fastcgi_pass $plix_sock_74;\n# plix_sock_845 names no version\n");
    siteConfiguration(".hidden", "fastcgi_pass $plix_sock_83;\n");
    installPhp("83");
    platform::UserDefaults::standard().set("activeVersion", QString("8.5"));
    EXPECT_EQ(phpVersionsInUse({}), (QStringList{"8.5", "8.4"}));
    EXPECT_EQ(phpVersionsForSetup(), (QStringList{"8.5", "8.4", "7.4"}));
    EXPECT_EQ(names(plix::testing::setUpAtLaunch().services()),
              (QStringList{"Nginx", "DNSMasq", "Mails", "FPM-8.5", "FPM-8.4"}));
}

TEST(ServiceSetup, WithoutSiteConfigurationsOnlyTheActiveVersionRuns) {
    installPhp("82");
    platform::UserDefaults::standard().set("activeVersion", QString("8.2"));
    EXPECT_EQ(phpVersionsInUse({}), QStringList{"8.2"});
    EXPECT_EQ(phpVersionsForSetup(), QStringList{"8.5"});
    // An active version that is not installed runs nothing.
    platform::UserDefaults::standard().set("activeVersion", QString("8.3"));
    EXPECT_TRUE(phpVersionsInUse({}).isEmpty());
}

TEST(ServiceSetup, OnlyStoredServicesMarkedToStartWhoseBuildIsThereAreListed) {
    studio(false);
    auto redis = [](const QString& name, bool autoStart, const QString& version) {
        return StoredService{.id = QUuid::createUuid(),
                             .type = {"redis"},
                             .name = name,
                             .port = "6379",
                             .autoStart = autoStart,
                             .version = version,
                             .source = "s"};
    };
    // 7.2.4 is installed; 7.0.15 was linked from a package removed since; 6.2 and the bad version never were.
    const QList<StoredService> records{
        {.id = QUuid::createUuid(),
         .type = {"oracle"},
         .name = "Kindless",
         .port = "1521",
         .autoStart = true,
         .version = "23",
         .source = "s"},
        redis("Manual", false, "7.2.4"),
        redis("Cache", true, "7.2.4"),
        redis("Removed", true, "7.0.15"),
        redis("Never", true, "6.2"),
        redis("Escaping", true, "../7.2.4"),
        redis("Queue", true, "7.2.4"),
    };
    const QString installed = records[2].installPath();
    QDir().mkpath(installed + "/bin");
    ASSERT_TRUE(QFile::link("/bin/true", installed + "/bin/redis-server"));
    QDir().mkpath(records[3].installPath() + "/bin");
    ASSERT_TRUE(QFile::link("/nowhere/redis-server", records[3].installPath() + "/bin/redis-server"));
    ASSERT_TRUE(writeStoredServices(storedServicesFilePath(), records));

    std::string out;
    QStringList listed;
    out = plix::testing::printed([&] { listed = names(plix::testing::setUpAtLaunch().services()); });
    EXPECT_EQ(listed, (QStringList{"Nginx", "DNSMasq", "Mails", "Cache", "Queue"}));
    for (const char* reported : {"Removed is not started", "Never is not started", "Escaping is not started"})
        EXPECT_NE(out.find(reported), std::string::npos) << reported << "\n" << out;
    EXPECT_EQ(out.find("Kindless"), std::string::npos) << out;
    EXPECT_EQ(out.find("Manual"), std::string::npos) << out;
    for (Service* service : ServicesManager::shared().services()) EXPECT_EQ(service->status(), ServiceStatus::inactive);
}

TEST(ServiceSetup, AStoredServiceListedAtLaunchIsStoppedUntilStartedAndThenStartsOnce) {
    studio(false);
    const StoredService record{.id = QUuid::createUuid(),
                               .type = {"redis"},
                               .name = "Cache",
                               .port = "6379",
                               .autoStart = true,
                               .version = "7.2.4",
                               .source = "s"};
    QDir().mkpath(record.installPath() + "/bin");
    ASSERT_TRUE(QFile::link(QStringLiteral(PLIX_SERVICE_STANDIN), record.installPath() + "/bin/redis-server"));
    ASSERT_TRUE(writeStoredServices(storedServicesFilePath(), {record}));

    // The list set up after the record was stored lists it, not started.
    auto& manager = plix::testing::setUpAtLaunch();
    Service* listed = manager.firstServiceWithPid(record.idText());
    ASSERT_NE(listed, nullptr);
    EXPECT_FALSE(listed->isStarted());
    EXPECT_EQ(listed->status(), ServiceStatus::inactive);

    // A start starts that one; a second start while it runs leaves it alone.
    const qsizetype count = manager.services().size();
    record.startUnlessRunning();
    EXPECT_TRUE(listed->isStarted());
    const quint64 run = listed->process->currentRun();
    ASSERT_TRUE(
        plix::testing::waitUntil([&] { return QFile::exists(record.installPath() + "/bin/redis-server.record"); }));
    EXPECT_TRUE(plix::testing::waitUntil([&] { return listed->status() == ServiceStatus::active; }));
    record.startUnlessRunning();
    EXPECT_EQ(listed->process->currentRun(), run);
    EXPECT_EQ(manager.services().size(), count);

    // Stopped, it is started again by the next start.
    listed->stop();
    ASSERT_TRUE(plix::testing::waitUntil([&] { return !listed->isStarted(); }));
    record.startUnlessRunning();
    EXPECT_TRUE(listed->isStarted());
    EXPECT_NE(listed->process->currentRun(), run);
    EXPECT_EQ(manager.services().size(), count);
    listed->stop();
    EXPECT_TRUE(plix::testing::waitUntil([&] { return !listed->process->isRunning(); }));
}
