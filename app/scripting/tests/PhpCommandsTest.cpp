/*
 * Exercises the commands for PHP versions, Node versions and the project tool by sending them to a
 * script server that the fixture starts. The tests check the replies and errors, and also what a
 * command leaves behind: files under the base directory, stored settings and service actions.
 * Downloads go to a loopback HTTP host that can hold a request open, which lets a test look at an
 * install half-way through. Commands run on the main loop, so a test waits by spinning that loop
 * instead of blocking it. Settings, the version catalogue and the service list outlive a single
 * test, and therefore SetUp and TearDown reset them. The last test needs no server and checks the
 * sorting of records alone.
 */
#include <gtest/gtest.h>

#include <QScopeGuard>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "app/base/DefaultNotificationCenter.h"
#include "app/php/records/NodeVersion.h"
#include "app/php/records/NodeVersionManager.h"
#include "app/base/Paths.h"
#include "app/php/records/PhpVersion.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "app/php/PhpUpdates.h"
#include "app/php/QuandorInstallerManager.h"
#include "app/scripting/PhpCommands.h"
#include "app/scripting/tests/ScriptTestSupport.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/http/HttpServer.h"

using namespace plix;
using namespace plix::scripttest;

namespace {

// The PHP download host on loopback. A path may be held: its request waits until the test lets it go, so that
// an install stays suspended as long as the test needs.
class DownloadHost {
public:
    DownloadHost() {
        // The handler has its own copy of the shared pointer, so the state lives at least as long
        // as the handler. The path is recorded before the wait, which is how a test can see a
        // request that is still held. Waiting gives up the mutex, so other paths are answered
        // meanwhile. The answer is looked up after the wait: whatever was served during the hold
        // counts, and an unknown path gets 404.
        server.router().unmatched = [shared = shared](platform::http::Request& request) {
            std::unique_lock lock(shared->mutex);
            shared->requested.push_back(request.path);
            shared->changed.notify_all();
            shared->changed.wait(lock, [&] { return !shared->held.contains(request.path); });
            if (auto it = shared->answers.find(request.path); it != shared->answers.end()) return it->second;
            return platform::http::Response::empty(404);
        };
        // Port 0 lets the system pick a free port; the address can therefore be built only after
        // the start, from the port actually bound.
        EXPECT_TRUE(server.start(0));
        address = QStringLiteral("http://127.0.0.1:%1").arg(*server.boundPort());
    }
    // Wakes handlers still waiting on a held path before the members are destroyed, since nothing
    // else would end their wait.
    ~DownloadHost() { release(); }
    // A build of the version with its published digest.
    void serve(const QString& version, const std::string& body) {
        // The directory keeps the dotted version while the file name drops the dots: 8.3 is served
        // as /8.3/php83- and /8.3/php83-fpm-, each followed by the architecture.
        const std::string digits = QString(version).remove('.').toStdString();
        const std::string arch = phpBuildArchitecture().toStdString();
        std::lock_guard lock(shared->mutex);
        // An install needs both the command line build and the FPM build. They share one body
        // here, and each gets a digest beside it under the same path plus .sha256.
        for (const std::string& name : {"/" + version.toStdString() + "/php" + digits + "-" + arch,
                                        "/" + version.toStdString() + "/php" + digits + "-fpm-" + arch}) {
            platform::http::Response file;
            file.body = body;
            shared->answers[name] = file;
            platform::http::Response digest;
            // The digest is computed from the body being served, so the two match whatever body a
            // test passes. It is sent as lowercase hex text with a line end.
            digest.body = QCryptographicHash::hash(QByteArray::fromStdString(body), QCryptographicHash::Sha256)
                              .toHex()
                              .toStdString() +
                          "\n";
            shared->answers[name + ".sha256"] = digest;
        }
    }
    void hold(const std::string& path) {
        // Has to run before the request comes in: a handler checks the held paths on arrival, and
        // a path that has already been answered is not affected.
        std::lock_guard lock(shared->mutex);
        shared->held.insert(path);
    }
    void release() {
        std::lock_guard lock(shared->mutex);
        // Lets go of all held paths at once, not a single one. Calling it with nothing held is
        // harmless, so a test may release and TearDown and the destructor may do so again.
        shared->held.clear();
        shared->changed.notify_all();
    }
    // Spins the main loop, where the commands run, until the host has seen the path.
    bool waitForRequest(const std::string& path) {
        // The list of requested paths is never emptied, so a path seen earlier in the same test
        // satisfies this at once. The lock is taken anew for each check and is not kept while the
        // loop spins.
        return spinUntil([&] {
            std::lock_guard lock(shared->mutex);
            return std::find(shared->requested.begin(), shared->requested.end(), path) != shared->requested.end();
        });
    }

    // State used by both the test and the server's handlers. The mutex guards the three
    // containers, and the condition variable reports changes to them.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::map<std::string, platform::http::Response> answers;
        std::set<std::string> held;
        std::vector<std::string> requested;
    };
    // Declared before the server and thus destroyed after it, because members go in reverse order.
    const std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    platform::http::HttpServer server;
    QString address;
};

QString base() { return Paths::shared().baseDir; }

// Gives the catalogue's own record, not a copy: what a test sets on it is what the commands see,
// and it stays set until TearDown resets it. An unknown version throws, which fails the test at
// the call.
PhpVersion& version(const char* text) {
    for (PhpVersion* v : RuntimeCatalogue::phpVersions())
        if (v->version() == QLatin1String(text)) return *v;
    throw std::runtime_error("no such version");
}

void writeExecutable(const QString& path, const QByteArray& body) {
    // Opening a file for writing does not create its directories, so the path is made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failed assertion returns from this helper only; the calling test carries on. ASSERT_TRUE
    // also requires the function to return void.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(body);
    file.close();
    // A newly created file carries no execute permission, so a script written here could not be
    // started without this step.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

class PhpCommands : public ScriptServerTest {
protected:
    void SetUp() override {
        // No distribution PHP below this root: every install downloads.
        ::setenv("PLIX_SYSTEM_ROOT", plix::testing::makeTempDir("root").c_str(), 1);
        ::setenv("PLIX_RESOURCES_DIR", PLIX_BUILD_SHARE, 1);
        // Binaries left by an earlier test would make their version count as installed, so each
        // test begins without any.
        QDir(base() + "/bin").removeRecursively();
        auto& defaults = platform::UserDefaults::standard();
        // Both the download host and the update service point at loopback, so neither lookup
        // depends on the network. The port differs between fixtures, hence the settings are
        // written anew for each test.
        defaults.set(phpDownloadHostDefaultsKey, host.address);
        defaults.set(phpUpdateApiDefaultsKey, host.address);
        defaults.remove(QStringLiteral("activeVersion"));
        clearServices();
        actions.clear();
        // Comes last, so that the settings, the environment and the service list are in place
        // before the first command can arrive.
        startServer(registerPhpCommands);
    }
    void TearDown() override {
        // Held requests are let go before the base class tears down, so no install is still
        // waiting on the host by then.
        host.release();
        ScriptServerTest::TearDown();
        clearServices();
        // The version records belong to the catalogue and outlast the fixture. A version number or
        // update flag left here would change the answers in the next test.
        for (PhpVersion* v : RuntimeCatalogue::phpVersions()) {
            v->setInstalledVersion(std::nullopt);
            v->setUpdateAvailable(false);
        }
        // A test may have installed a runner that captures its local variables by reference; it
        // must not be called once that test has returned.
        NodeVersion::nvmRunner() = nullptr;
        ::unsetenv("PLIX_SYSTEM_ROOT");
    }
    void installFakeBinaries(const QString& digits) {
        // A version is set up as a pair, for example php84 and php84-fpm for the digits 84. Both
        // scripts exit at once with success.
        writeExecutable(base() + "/bin/php" + digits, "#!/bin/sh\nexit 0\n");
        writeExecutable(base() + "/bin/php" + digits + "-fpm", "#!/bin/sh\nexit 0\n");
    }

    DownloadHost host;
    // The recording services note their actions here in order, as texts such as "restart FPM-8.3".
    // TearDown clears the services while this list still exists.
    QStringList actions;
};

// The versions stand in catalogue order, newest first, so a change to the catalogue needs a change
// here and in the list expected from GetPHPVersionsCommand.
const std::string invalid =
    "Invalid PHP version provided. Available versions are: 8.6, 8.5, 8.4, 8.3, 8.2, 8.1, 8.0, 7.4";

}  // namespace

TEST_F(PhpCommands, RefusalsCarryTheirNumbersAndMessages) {
    // Makes 8.4 the one installed version: the table needs it for the "already installed" refusal,
    // while 8.3 stays absent.
    installFakeBinaries("84");
    struct Case {
        std::string command;
        Json arguments;
        std::string message;
        // Set for the one command that sends a record along with its error, and left empty in the
        // other rows.
        std::optional<Json> value;
    };
    const std::string use = "Parameter missing. You have to specify which PHP version to use";
    // Two kinds of refusal are kept apart. A number, a null or an argument under another name
    // counts as missing. A text must equal a listed version exactly, so 8.4.12, 84, 8 and 8.4 with
    // a space before or after it are invalid, as is one with shell text appended.
    const std::vector<Case> table = {
        {"InstallPHPVersionCommand", Json(), use, {}},
        {"InstallPHPVersionCommand", {{"", 8.4}}, use, {}},
        {"UpdatePHPVersionCommand",
         Json::object(),
         "Parameter missing. You have to specify which PHP version to update",
         {}},
        {"GetInstalledPHPVersionCommand", {{"direct", "8.4"}}, use, {}},
        {"SwitchPHPVersionCommand", {{"", nullptr}}, use, {}},
        {"InstallPHPVersionCommand", {{"", "9.0"}}, invalid, {}},
        {"InstallPHPVersionCommand", {{"", "8.4.12"}}, invalid, {}},
        {"InstallPHPVersionCommand", {{"", "84"}}, invalid, {}},
        {"InstallPHPVersionCommand", {{"", " 8.4"}}, invalid, {}},
        {"InstallPHPVersionCommand", {{"", "8.2; touch x"}}, invalid, {}},
        {"UpdatePHPVersionCommand", {{"", "8.4 "}}, invalid, {}},
        {"SwitchPHPVersionCommand", {{"", "8"}}, invalid, {}},
        // The query still answers its record together with the error.
        {"GetInstalledPHPVersionCommand", {{"", "9.0"}}, invalid, Json{{"status", "uninstalled"}}},
        {"InstallPHPVersionCommand", {{"", "8.4"}}, "The PHP version is already installed.", {}},
        // The flag as it stands decides, whatever the check it starts finds later.
        {"UpdatePHPVersionCommand", {{"", "8.3"}}, "No update available for 8.3", {}},
    };
    for (const Case& c : table) expectError(c.command, c.arguments, 10, c.message, c.value);
    // A refusal must also leave no trace: no version chosen, no binary fetched and no service
    // added.
    EXPECT_FALSE(platform::UserDefaults::standard().contains(QStringLiteral("activeVersion")));
    EXPECT_FALSE(QFileInfo::exists(base() + "/bin/php83")) << "nothing was downloaded";
    EXPECT_TRUE(ServicesManager::shared().services().isEmpty());
}

TEST_F(PhpCommands, QueriesAnswerTextsInTheirRecords) {
    installFakeBinaries("84");
    version("8.4").setInstalledVersion(QStringLiteral("8.4.12"));
    version("8.4").setUpdateAvailable(true);
    auto* fpm = new RecordingService(QStringLiteral("FPM-8.3"), actions);
    // The status in a version's record comes from its FPM service, not from its binaries. So 8.3
    // is listed with "error" although it is not installed, and 8.4, which has no service, gets a
    // blank status.
    fpm->setStatus(ServiceStatus::error);
    ServicesManager::shared().appendService(fpm);

    EXPECT_EQ(expectValue("GetInstalledPHPVersionCommand", {{"", "8.4"}}), (Json{{"status", "installed"}}));
    EXPECT_EQ(expectValue("GetInstalledPHPVersionCommand", {{"", "8.3"}}), (Json{{"status", "uninstalled"}}));

    const Json versions = expectValue("GetPHPVersionsCommand", Json());
    // Stops the test if the count is off, because the records at positions 2 and 3 are read by
    // index below.
    ASSERT_EQ(versions["versions"].size(), 8u);
    std::vector<std::string> cycles;
    for (const Json& record : versions["versions"]) cycles.push_back(record["cycle"]);
    EXPECT_EQ(cycles, (std::vector<std::string>{"8.6", "8.5", "8.4", "8.3", "8.2", "8.1", "8.0", "7.4"}));
    // Flags travel as the texts "true" and "false", not as JSON booleans, and "latest" carries the
    // full installed version that was set above.
    EXPECT_EQ(versions["versions"][2], (Json{{"cycle", "8.4"},
                                             {"key", "84"},
                                             {"latest", "8.4.12"},
                                             {"status", ""},
                                             {"installed", "true"},
                                             {"updateAvailable", "true"}}));
    EXPECT_EQ(versions["versions"][3], (Json{{"cycle", "8.3"},
                                             {"key", "83"},
                                             {"latest", ""},
                                             {"status", "error"},
                                             {"installed", "false"},
                                             {"updateAvailable", "false"}}));

    // Without a stored choice: the preferred installed version; a stored one is answered as it is.
    EXPECT_EQ(expectValue("GetPHPVersionCommand", Json()), (Json{{"version", "8.4"}}));
    // 7.0 is not among the catalogue's versions, which shows that a stored choice is passed on
    // without being checked against it.
    platform::UserDefaults::standard().set(QStringLiteral("activeVersion"), QStringLiteral("7.0"));
    EXPECT_EQ(expectValue("GetPHPVersionCommand", Json()), (Json{{"version", "7.0"}}));
}

TEST_F(PhpCommands, SwitchingRecordsTheVersionAndAnnouncesIt) {
    ServicesManager::shared().appendService(new RecordingService(QStringLiteral("FPM-8.3"), actions));
    QVariantMap announced;
    auto connection = QObject::connect(&DefaultNotificationCenter::shared(), &DefaultNotificationCenter::posted,
                                       [&](const QString& name, const QVariantMap& info) {
                                           if (name == QLatin1String("SwitchPHPVersionCommandDidChangeVersion"))
                                               announced = info;
                                       });
    // The switch is accepted only for an installed version, so the binaries must exist before the
    // command is sent.
    installFakeBinaries("83");
    const Json reply = expectValue("SwitchPHPVersionCommand", {{"", "8.3"}});
    EXPECT_TRUE(reply.is_null());
    EXPECT_EQ(platform::UserDefaults::standard().string(QStringLiteral("activeVersion")),
              std::optional<QString>("8.3"));
    // The reply and the announcement are separate, so the test spins the loop until the
    // announcement is there and does not assume it came first.
    EXPECT_TRUE(spinUntil([&] { return !announced.isEmpty(); }));
    EXPECT_EQ(announced.value(QStringLiteral("version")).toString(), QStringLiteral("8.3"));
    // The pool of the version restarts (and, serving no site, is retired by the switch afterwards).
    ASSERT_FALSE(actions.isEmpty());
    EXPECT_EQ(actions.first(), "restart FPM-8.3");
    QObject::disconnect(connection);
}

// A version without its binaries would leave no site with PHP: refused as the tool's isolate refuses it, with
// nothing switched, announced or restarted.
TEST_F(PhpCommands, SwitchingToAVersionThatIsNotInstalledIsRefusedAndChangesNothing) {
    // 8.2 is installed, chosen and has a recording pool, so that a refused switch which still
    // touched the choice or the pool would show up below.
    installFakeBinaries("82");
    platform::UserDefaults::standard().set(QStringLiteral("activeVersion"), QStringLiteral("8.2"));
    ServicesManager::shared().appendService(new RecordingService(QStringLiteral("FPM-8.2"), actions));
    bool announced = false;
    auto connection = QObject::connect(&DefaultNotificationCenter::shared(), &DefaultNotificationCenter::posted,
                                       [&](const QString& name, const QVariantMap&) {
                                           if (name == QLatin1String("SwitchPHPVersionCommandDidChangeVersion"))
                                               announced = true;
                                       });
    // The lambda writes to a local variable, so the connection has to end however the test is
    // left.
    const auto guard = qScopeGuard([&] { QObject::disconnect(connection); });
    // The system root is still an empty temporary directory at this point, so no package can offer
    // 8.3.
    expectError("SwitchPHPVersionCommand", {{"", "8.3"}}, 10,
                "PHP 8.3 is not installed, and it is not offered by this system's packages.");
    // The distribution's packages hold 8.1: installing it is the way.
    const QString root = qEnvironmentVariable("PLIX_SYSTEM_ROOT");
    // Distribution packages name their binaries with the dot, php8.1 and php-fpm8.1, in usr/bin
    // and usr/sbin, unlike the php81 of the base directory. Finding them there changes the message
    // but does not make 8.1 installed.
    writeExecutable(root + "/usr/bin/php8.1", "#!/bin/sh\nexit 0\n");
    writeExecutable(root + "/usr/sbin/php-fpm8.1", "#!/bin/sh\nexit 0\n");
    expectError("SwitchPHPVersionCommand", {{"", "8.1"}}, 10, "PHP 8.1 is not installed; install it in Plix first.");

    // Delivers an announcement that may still be queued; without this, the check that none was
    // made could pass too early.
    QCoreApplication::processEvents();
    EXPECT_FALSE(announced);
    EXPECT_TRUE(actions.isEmpty()) << actions.join(", ").toStdString();
    EXPECT_EQ(platform::UserDefaults::standard().string(QStringLiteral("activeVersion")),
              std::optional<QString>("8.2"));
    EXPECT_FALSE(QFileInfo::exists(base() + "/bin/php")) << "bin/php was not pointed anywhere";
}

TEST_F(PhpCommands, AnInstallAnswersOnceWhenDoneWhileOtherClientsAreServed) {
    const std::string arch = phpBuildArchitecture().toStdString();
    host.serve("8.3", "#!/bin/sh\nexit 0\n");
    const std::string held = "/8.3/php83-" + arch + ".sha256";
    // The digest of the command line build is the path held, and the hold is in place before the
    // client starts, so the install cannot slip past it.
    host.hold(held);
    ServicesManager::shared().appendService(new RecordingService(QStringLiteral("FPM-8.3"), actions));

    auto installing = startClient({"InstallPHPVersionCommand", R"({"":"8.3"})"});
    // Once the host has seen the held path, the install is known to be under way and stuck, so the
    // next query really overlaps with it.
    ASSERT_TRUE(host.waitForRequest(held));
    // Suspended: another client is answered meanwhile.
    const ClientRun meanwhile = client({"GetInstalledPHPVersionCommand", R"({"":"8.3"})"});
    EXPECT_EQ(meanwhile.exitCode, 0);
    EXPECT_EQ(meanwhile.out, "{\"status\":\"uninstalled\"}\n");
    // The first client has no answer yet, although a later one has already been served.
    EXPECT_EQ(installing->state(), QProcess::Running);
    host.release();
    const ClientRun done = finish(*installing);
    EXPECT_EQ(done.exitCode, 0) << done.err;
    // Success has no value to report, so the client prints nothing.
    EXPECT_EQ(done.out, "");
    EXPECT_TRUE(version("8.3").isInstalled());
    // The listed pool restarts with the new build.
    EXPECT_EQ(actions, QStringList{"restart FPM-8.3"});
}

TEST_F(PhpCommands, AFailedInstallIsReportedWithItsReasonAndAddsNoPool) {
    const std::string arch = phpBuildArchitecture().toStdString();
    // The host has no 8.1: the download fails, and the answer says how.
    const ClientRun failed = client({"InstallPHPVersionCommand", R"({"":"8.1"})"});
    EXPECT_EQ(failed.exitCode, 10);
    EXPECT_EQ(failed.err, "error 10: Couldn't install PHP 8.1: " + host.address.toStdString() + "/8.1/php81-" + arch +
                              " answered 404.\n");
    EXPECT_TRUE(ServicesManager::shared().services().isEmpty());
    EXPECT_FALSE(version("8.1").isInstalled());

    // An update that fails says so too.
    installFakeBinaries("80");
    // Gets the command past the "No update available" refusal, so that it reaches the download and
    // fails there.
    version("8.0").setUpdateAvailable(true);
    expectError("UpdatePHPVersionCommand", {{"", "8.0"}}, 10,
                "Couldn't install PHP 8.0: " + host.address.toStdString() + "/8.0/php80-" + arch + " answered 404.");

    // Without a download service, a version the system's packages lack: as Settings says it.
    platform::UserDefaults::standard().remove(phpDownloadHostDefaultsKey);
    // The same command now fails for another reason: with no download host set it turns to the
    // system's packages, and the root holds none.
    const ClientRun unoffered = client({"InstallPHPVersionCommand", R"({"":"8.1"})"});
    EXPECT_EQ(unoffered.err, "error 10: Couldn't install PHP 8.1: PHP 8.1 is not offered by this system's packages.\n");
}

TEST_F(PhpCommands, AnInstallWithoutAPoolAddsAndLaunchesOne) {
    host.serve("8.1", "#!/bin/sh\nexit 0\n");
    const Json reply = expectValue("InstallPHPVersionCommand", {{"", "8.1"}});
    EXPECT_TRUE(reply.is_null());
    // The service list was empty before, so a pool found under this name was added by the install
    // itself.
    Service* added = ServicesManager::shared().firstServiceNamed(QStringLiteral("FPM-8.1"));
    ASSERT_NE(added, nullptr);
    // The stand-in build exits at once: the pool (and the debug pool it brings) end by themselves.
    EXPECT_TRUE(spinUntil([&] {
        const auto& services = ServicesManager::shared().services();
        // Waits until no service counts as started, so the short-lived processes have ended before
        // TearDown clears the services.
        return std::none_of(services.begin(), services.end(), [](const Service* s) { return s->isStarted(); });
    }));
}

TEST_F(PhpCommands, AClientThatLeavesBeforeTheInstallEndsHarmsNothing) {
    const std::string arch = phpBuildArchitecture().toStdString();
    host.serve("8.0", "#!/bin/sh\nexit 0\n");
    const std::string held = "/8.0/php80-" + arch + ".sha256";
    host.hold(held);
    ServicesManager::shared().appendService(new RecordingService(QStringLiteral("FPM-8.0"), actions));
    auto leaving = startClient({"InstallPHPVersionCommand", R"({"":"8.0"})"});
    ASSERT_TRUE(host.waitForRequest(held));
    // The client is killed and its end awaited before the host lets go, so the install finishes
    // with nobody left to answer.
    leaving->kill();
    finish(*leaving);
    host.release();
    // With no reply to wait for, the restart of the pool is the sign that the install has come to
    // its end.
    ASSERT_TRUE(spinUntil([&] { return !actions.isEmpty(); }));
    EXPECT_EQ(actions, QStringList{"restart FPM-8.0"});
    // Shows that the server still answers and that the install was completed, not dropped along
    // with its client.
    const ClientRun after = client({"GetInstalledPHPVersionCommand", R"({"":"8.0"})"});
    EXPECT_EQ(after.out, "{\"status\":\"installed\"}\n");
}

TEST_F(PhpCommands, NodeVersionsAreListedOffTheMainThreadHighestFirst) {
    // This machine's own Node.js would stand for its major: left out here.
    auto& manager = NodeVersionManager::shared();
    const auto findSystemNode = manager.findSystemNode;
    // The manager is shared by the whole process, so its lookup is replaced for this test and put
    // back by the guard below, even when an assertion ends the test early.
    manager.findSystemNode = [] { return std::optional<NodeInstallation::SystemNode>(); };
    const auto restore = qScopeGuard([&] { manager.findSystemNode = findSystemNode; });
    // Atomic because the runner may set it from another thread while the test reads it on this
    // one.
    std::atomic<bool> listedOnMain{false};
    NodeVersion::nvmRunner() = [&](const QString& command) -> QString {
        if (platform::dispatch::isMainThread()) listedOnMain = true;
        // Only the listing command gets an answer. Its text includes the arrow marking the current
        // version and a "system" line, neither of which may become a record or part of one.
        if (command == QLatin1String("nvm ls node"))
            return QStringLiteral("       v0.12.18\n->     v22.11.0\n       v18.20.4\n         system\n");
        return {};
    };
    const Json reply = expectValue("GetInstalledNodeVersionsCommand", Json());
    EXPECT_FALSE(listedOnMain.load());
    // Four lines give three records. From 1.0 on the cycle is the major number, so v22.11.0
    // becomes 22, while v0.12.18 keeps two parts as 0.12 and its key drops the dot to 012.
    ASSERT_EQ(reply["versions"].size(), 3u) << reply.dump();
    EXPECT_EQ(reply["versions"][0], (Json{{"cycle", "22"},
                                          {"key", "22"},
                                          {"latest", "22.11.0"},
                                          {"installed", "true"},
                                          {"updateAvailable", "false"}}));
    EXPECT_EQ(reply["versions"][1]["cycle"], "18");
    EXPECT_EQ(reply["versions"][2]["cycle"], "0.12");
    EXPECT_EQ(reply["versions"][2]["key"], "012");

    // An nvm that prints nothing yields a list without entries, not an error.
    NodeVersion::nvmRunner() = [](const QString&) { return QString(); };
    EXPECT_EQ(expectValue("GetInstalledNodeVersionsCommand", Json()), (Json{{"versions", Json::array()}}));
}

TEST_F(PhpCommands, AFailedProjectToolUpdateIsReported) {
    // The release page answers nothing usable.
    platform::UserDefaults::standard().set(quandorReleasePageDefaultsKey, host.address + "/quandor/cli");
    expectError("UpdateQuandorInstallerCommand", Json(), 10, "Couldn't update the Quandor CLI.");
    // Neither SetUp nor TearDown touches this setting, so the test that writes it takes it out
    // again.
    platform::UserDefaults::standard().remove(quandorReleasePageDefaultsKey);
}

TEST(VersionRecordSort, NumbersHighestFirstAndOtherKeysStayPut) {
    auto keyed = [](std::vector<std::string> keys) {
        // Each record holds just the key, the one field the order is meant to depend on. The sort
        // works in place, and the keys are read back in their new order.
        QList<ScriptJson> records;
        for (const std::string& key : keys) records << ScriptJson{{"key", key}};
        versionRecordSort(records);
        std::vector<std::string> out;
        for (const ScriptJson& record : records) out.push_back(record["key"]);
        return out;
    };
    EXPECT_EQ(keyed({"74", "86", "80", "84"}), (std::vector<std::string>{"86", "84", "80", "74"}));
    // Keys compare as numbers: 012 counts as 12 and lands below 22. A leading sign is read too, so
    // +5 sorts as 5 and -3 comes last.
    EXPECT_EQ(keyed({"012", "24", "22"}), (std::vector<std::string>{"24", "22", "012"}));
    EXPECT_EQ(keyed({"+5", "-3", "7"}), (std::vector<std::string>{"7", "+5", "-3"}));
    // Ties keep their order; a key that is no number ties with everything.
    EXPECT_EQ(keyed({"x", "10", "10"}), (std::vector<std::string>{"x", "10", "10"}));
    EXPECT_EQ(keyed({"1", "", "2"}), (std::vector<std::string>{"1", "", "2"}));
    // Twenty nines do not fit a 64-bit integer. The record must keep its place ahead of 1 and not
    // wrap round to some smaller value.
    EXPECT_EQ(keyed({"99999999999999999999", "1"}), (std::vector<std::string>{"99999999999999999999", "1"}));
}
