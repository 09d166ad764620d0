// What the session really runs: Vite through the devtools sidecar companion's pseudo-terminal in a fixture project
// whose dev script starts a small server that writes public/hot, and the PHP shell with php8.2 and the shell
// archive companion on a fixture application.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include <csignal>
#include <sys/stat.h>

#include "app/studio/session/DevtoolsSession.h"
#include "app/base/Paths.h"
#include "app/base/TessikConfig.h"
#include "app/studio/session/tests/GitFolders.h"
#include "app/studio/session/tests/RecordedSession.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/TempHome.h"

namespace {

using namespace plix;
using namespace plix::sessiontest;
using namespace std::chrono_literals;

const QString fixtures = QStringLiteral(DEV_RUNS_FIXTURES);

// A parked folder of the site tool holding the site "shop" made of the fixture folder.
QString parkShop(const QString& fixture) {
    const QString parked = QString::fromStdString(plix::testing::makeTempDir("parked"));
    TessikConfig config = TessikConfig::defaults();
    config.paths = {parked};
    plix::testing::writeFile((TessikConfig::folder() + "config.json").toStdString(), config.encode().toStdString());
    const QString shop = parked + "/shop";
    QProcess copy;
    copy.start("/bin/cp", {"-R", fixtures + "/" + fixture, shop});
    EXPECT_TRUE(copy.waitForFinished(10000) && copy.exitCode() == 0);
    return shop;
}

// The processes of a process group still alive.
int livingMembers(pid_t group) {
    int living = 0;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const pid_t pid = pid_t(entry.toInt(&numeric));
        if (numeric && ::getpgid(pid) == group) {
            const QByteArray stat = contents("/proc/" + entry + "/stat");
            // A zombie waits only for its reaper.
            if (!stat.contains(") Z ")) ++living;
        }
    }
    return living;
}

// ---- Vite through the sidecar's pseudo-terminal ----

class ViteInThePty : public plix::sidecartest::SidecarFixture {
protected:
    void SetUp() override {
        SidecarFixture::SetUp();
        shop = parkShop(QStringLiteral("vite-app"));
        git(shop, {"init", "-q"});
        git(shop, {"add", "."});
        git(shop, {"commit", "-q", "-m", "first"});
        providePackageManagers();
        DevtoolsOrchestrator::Options options;
        options.port = port;
        options.token = QString::fromStdString(token);
        options.makeSession = makeDevtoolsSession;
        host = DevtoolsOrchestrator::create(std::move(options));
        onQueue([&] {
            session = std::dynamic_pointer_cast<DevtoolsSession>(host->sessionForSite("shop"));
            session->addBrowser(widget);
            host->connectSidecar();
            session->resolveRepository();
        });
        ASSERT_TRUE(waitFor([&] { return read<bool>([&] { return session->worktreeId.has_value(); }); }));
    }
    void TearDown() override {
        onQueue([&] {
            session->removeBrowser(widget);
            session.reset();
        });
        DevtoolsClient::closeAll();
        // Never destroyed: its last reference could go on its own queue's thread, which cannot wait for itself.
        new std::shared_ptr<DevtoolsOrchestrator>(std::move(host));
        SidecarFixture::TearDown();
    }
    // A package manager this machine lacks is stood in for on the terminal's PATH: it runs the manifest's script.
    void providePackageManagers() {
        const QString bin = QString::fromStdString(plix::testing::makeTempDir("managers"));
        for (const char* manager : {"npm", "pnpm", "bun"})
            if (QStandardPaths::findExecutable(manager).isEmpty())
                QFile::link(fixtures + "/package-manager-stand-in", bin + "/" + manager);
        qputenv("PATH", (bin + ":" + qEnvironmentVariable("PATH")).toUtf8());
        // npm asks the registry whether it is current; tests stay on loopback.
        qputenv("NPM_CONFIG_UPDATE_NOTIFIER", "false");
    }
    void onQueue(const std::function<void()>& work) { runOnQueue(*host, work); }
    template <typename T>
    T read(const std::function<T()>& reader) {
        return readOnQueue<T>(*host, reader);
    }
    std::string lastState() {
        return read<std::string>([&] {
            for (qsizetype i = widget->received.size() - 1; i >= 0; --i)
                if (widget->received[i].value("type", "") == "vite.status")
                    return widget->received[i]["state"].get<std::string>();
            return std::string();
        });
    }
    bool hotFile() const { return QFileInfo::exists(shop + "/public/hot"); }

    QString shop;
    std::shared_ptr<DevtoolsOrchestrator> host;
    std::shared_ptr<DevtoolsSession> session;
    std::shared_ptr<RecordingSocket> widget = std::make_shared<RecordingSocket>();
};

TEST_F(ViteInThePty, TheSessionStartsItsViteInTheTerminalAndStopsIt) {
    onQueue([&] { session->handleBrowserMessage(Json{{"type", "vite.start"}}, widget); });
    EXPECT_EQ(lastState(), "running_owned");
    ASSERT_TRUE(waitFor([&] { return hotFile(); })) << "the dev script's server writes public/hot";
    const QString url = QString::fromStdString(plix::testing::readFile((shop + "/public/hot").toStdString()));
    EXPECT_TRUE(ViteSession::isHotURLReachable(url, 500ms));
    ASSERT_TRUE(waitFor([&] {
        return read<bool>([&] { return session->dev().runnerTails().value("vite").text().contains("VITE ready"); });
    })) << "the terminal's output is the run's";

    onQueue([&] { session->handleBrowserMessage(Json{{"type", "vite.stop"}}, widget); });
    ASSERT_TRUE(waitFor([&] { return lastState() == "stopped"; }));
    EXPECT_FALSE(hotFile());
    EXPECT_FALSE(read<bool>([&] {
        return session->vite.ownsRunningInstance || session->vite.stopWatchdog.has_value();
    })) << "the end came from the terminal before the watchdog";
    EXPECT_TRUE(read<bool>([&] { return session->vite.autoStartSuppressed; }));
}

TEST_F(ViteInThePty, AServerStartedOutsideReadsExternalUntilItIsGone) {
    QProcess outside;
    outside.setWorkingDirectory(shop);
    outside.start("node", {"dev-server.js"});
    ASSERT_TRUE(outside.waitForStarted(10000));
    ASSERT_TRUE(waitFor([&] { return hotFile(); }));
    ASSERT_TRUE(waitFor([&] { return lastState() == "running_external"; })) << "the 2 s poll sees the hot file";
    // Killed outright it leaves its hot file behind: two failed probes make it stale.
    outside.kill();
    outside.waitForFinished(10000);
    ASSERT_TRUE(hotFile());
    ASSERT_TRUE(waitFor([&] { return lastState() == "stopped"; }, 30000));
    EXPECT_TRUE(read<bool>([&] { return session->vite.hotFileIsStale; }));
}

// ---- the PHP shell ----

class PhpShell : public RecordedSession {
protected:
    void SetUp() override {
        RecordedSession::SetUp();
        shop = parkShop(QStringLiteral("gondal-app"));
        const QString bin = Paths::ensuredFolder("bin", Paths::shared().baseDir);
        ASSERT_TRUE(QFile::link("/usr/bin/php8.2", bin + "php82"));
        platform::UserDefaults::standard().set(QStringLiteral("activeVersion"), QStringLiteral("8.2"));
        qputenv("PLIX_RESOURCES_DIR", GONDAL_RESOURCES);
        widget = attach();
    }
    // Runs the code and waits for its result.
    Json run(const QString& code) {
        onQueue([&] { widget->received.clear(); });
        dispatch(Json{{"type", "gondal.run"}, {"code", code.toStdString()}}, widget);
        EXPECT_TRUE(waitFor([&] { return result().has_value(); }, 30000));
        return result().value_or(Json());
    }
    std::optional<Json> result() {
        std::optional<Json> found;
        onQueue([&] {
            for (const Json& m : widget->received)
                if (m.value("type", "") == "gondal.result") found = m;
        });
        return found;
    }
    QStringList types() {
        QStringList out;
        onQueue([&] { out = widget->types(); });
        return out;
    }
    // The current run's process (its group's id); 0 when none runs.
    pid_t runningPid() {
        pid_t pid = 0;
        onQueue([&] { pid = session->phpShell().runningProcess().value_or(0); });
        return pid;
    }
    QStringList snippets() const {
        const auto folder = GondalShell::snippetFolder();
        return folder ? QDir(*folder).entryList(QDir::Files) : QStringList{"(no folder)"};
    }

    QString shop;
    std::shared_ptr<RecordingSocket> widget;
};

TEST_F(PhpShell, ASnippetRunsInTheSiteApplicationAndItsValueComesBackAsJson) {
    struct Case {
        const char* code;
        const char* type;
        Json value;
    } cases[] = {
        {"$app", "FixtureApp", Json{{"name", "fixture"}, {"booted", true}}},
        {"['a' => 1, 'b' => [2, 3]];", "array", Json{{"a", 1}, {"b", {2, 3}}}},
        {"echo 'said'; $app->greeting()", "string", "Hello from fixture"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const Json answer = run(c.code);
        ASSERT_EQ(answer["success"], true) << answer.dump();
        EXPECT_EQ(answer["data"]["type"], c.type);
        EXPECT_EQ(unordered(answer["data"]["value"]), unordered(c.value));
        EXPECT_EQ(types(), (QStringList{"gondal.status", "gondal.result", "gondal.status"}));
        EXPECT_TRUE(snippets().isEmpty()) << "the snippet file is removed after the run";
    }
    EXPECT_EQ(run("echo 'said'; $app->greeting()")["data"]["output"], "said");
    // No code runs an empty snippet.
    onQueue([&] { widget->received.clear(); });
    dispatch(Json{{"type", "gondal.run"}}, widget);
    ASSERT_TRUE(waitFor([&] { return result().has_value(); }));
    EXPECT_EQ(result().value()["data"]["type"], "null");
}

TEST_F(PhpShell, AFailedRunReportsItsErrorTextAndWhatItPrinted) {
    const Json half = run("echo 'half way'; exit(255);");
    EXPECT_EQ(
        unordered(half),
        unordered(Json{{"type", "gondal.result"}, {"success", false}, {"error", "half way"}, {"partial", "half way"}}));
    const Json silent = run("exit(255);");
    EXPECT_EQ(
        unordered(silent),
        unordered(Json{{"type", "gondal.result"}, {"success", false}, {"error", "gondal.phar exited with code 255"}}));
    const Json thrown = run("echo 'before'; throw new RuntimeException('boom');");
    EXPECT_EQ(thrown["success"], false);
    EXPECT_TRUE(QString::fromStdString(thrown["error"].get<std::string>()).startsWith("RuntimeException: boom"))
        << thrown.dump();
    EXPECT_EQ(thrown["partial"], "before");
    // Printed text that is no JSON object is no success, even with status 0.
    const QString archive = qEnvironmentVariable("PLIX_RESOURCES_DIR");
    qputenv("PLIX_RESOURCES_DIR", QString::fromStdString(plix::testing::makeTempDir("other")).toUtf8());
    plix::testing::writeFile(qEnvironmentVariable("PLIX_RESOURCES_DIR").toStdString() + "/gondal.phar", "[1, 2]");
    EXPECT_EQ(
        unordered(run("")),
        unordered(Json{{"type", "gondal.result"}, {"success", false}, {"error", "[1, 2]"}, {"partial", "[1, 2]"}}));
    qputenv("PLIX_RESOURCES_DIR", archive.toUtf8());
}

TEST_F(PhpShell, OutputLargerThanAPipeOnBothStreamsCompletes) {
    const Json answer = run("fwrite(STDERR, str_repeat('e', 300000)); echo str_repeat('o', 300000); 'done'");
    ASSERT_EQ(answer["success"], true);
    EXPECT_EQ(answer["data"]["output"].get<std::string>().size(), 300000u);
    EXPECT_EQ(answer["data"]["value"], "done");
}

TEST_F(PhpShell, StopEndsTheRunAndEverythingItStarted) {
    dispatch(Json{{"type", "gondal.stop"}}, widget);
    EXPECT_TRUE(types().isEmpty()) << "nothing runs: nothing to say";
    dispatch(Json{{"type", "gondal.run"}, {"code", "exec('sleep 60 > /dev/null 2>&1 &'); sleep(60);"}}, widget);
    ASSERT_TRUE(waitFor([&] { return runningPid() != 0 && livingMembers(runningPid()) >= 2; }));
    const pid_t group = runningPid();
    // The snippet waits in a folder of the user's alone, readable by the user alone.
    const QStringList files = snippets();
    ASSERT_EQ(files.size(), 1);
    struct stat folderInfo {
    }, fileInfo{};
    ASSERT_EQ(::stat(QFile::encodeName(*GondalShell::snippetFolder()).constData(), &folderInfo), 0);
    ASSERT_EQ(::stat(QFile::encodeName(*GondalShell::snippetFolder() + "/" + files[0]).constData(), &fileInfo), 0);
    EXPECT_EQ(folderInfo.st_mode & 0777, 0700u);
    EXPECT_EQ(fileInfo.st_mode & 0777, 0600u);
    EXPECT_TRUE(files[0].startsWith("gondal-") && files[0].endsWith(".php"));

    dispatch(Json{{"type", "gondal.stop"}}, widget);
    ASSERT_TRUE(waitFor([&] { return result().has_value(); }, 30000));
    EXPECT_EQ(result().value()["error"], "gondal.phar exited with code 15");
    EXPECT_TRUE(waitFor([&] { return livingMembers(group) == 0; }));
    EXPECT_TRUE(snippets().isEmpty());
    EXPECT_EQ(types().last(), "gondal.status");
}

TEST_F(PhpShell, ANewRunReplacesTheOneInProgressWhichEndsUnreported) {
    dispatch(Json{{"type", "gondal.run"}, {"code", "sleep(60);"}}, widget);
    ASSERT_TRUE(waitFor([&] { return runningPid() != 0; }));
    const pid_t first = runningPid();
    const Json answer = run("6 * 7");
    EXPECT_EQ(answer["data"]["value"], 42);
    ASSERT_TRUE(waitFor([&] { return livingMembers(first) == 0; }));
    onQueue([] {});
    EXPECT_EQ(types().count("gondal.result"), 1);
    EXPECT_EQ(types().last(), "gondal.status");
}

TEST_F(PhpShell, AnIsolatedSiteRunsItsOwnPhpVersion) {
    const QString bin = Paths::ensuredFolder("bin", Paths::shared().baseDir);
    const QString marker = shop + "/ran-with";
    plix::testing::writeFile((bin + "php83").toStdString(),
                             "#!/bin/sh\necho 83 > '" + marker.toStdString() + "'\nexec /usr/bin/php8.2 \"$@\"\n");
    QFile::setPermissions(bin + "php83", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir().mkpath(TessikConfig::folder() + "Nginx");
    plix::testing::writeFile((TessikConfig::folder() + "Nginx/shop.test").toStdString(),
                             "# ISOLATED_PHP_VERSION=83\nserver {}\n");
    EXPECT_EQ(run("1")["success"], true);
    EXPECT_EQ(plix::testing::readFile(marker.toStdString()), "83\n");
}

TEST_F(PhpShell, AnUnknownSiteIsReportedAsSuch) {
    onQueue([&] { session = std::dynamic_pointer_cast<DevtoolsSession>(host->sessionForSite("nowhere")); });
    onQueue([&] {
        session->subscribers.append(widget);
        session->poweredBrowsers.insert(widget.get());
    });
    EXPECT_EQ(unordered(run("1")),
              unordered(Json{{"type", "gondal.result"}, {"success", false}, {"error", "Site not found"}}));
}

}  // namespace
