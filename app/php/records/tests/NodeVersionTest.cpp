/*
 * Checks how Node.js versions are listed, merged, checked for updates and installed, with nvm
 * mostly replaced by a table of answers. A FakeNvm takes over the process-wide runner for as long
 * as it lives, so it is declared before the records and managers that use it. Update checks answer
 * later through a callback, which is why the tests hold the answer in an optional and wait for it
 * to fill. The install tests instead feed events straight into a record, or give it a shell that
 * cannot start. One test goes through a real login shell with an nvm function written into its
 * start-up files.
 */
#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "app/base/DefaultNotificationCenter.h"
#include "app/process/LoginShell.h"
#include "app/php/records/NodeVersionManager.h"
#include "app/php/records/NodeInstallation.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "app/process/Shell.h"
#include "app/process/ShellEvent.h"
#include "tests/support/TempHome.h"
#include "tests/support/EventLoopWait.h"

using namespace plix;

namespace {

// Puts order, version and installed state into one comparable list: an installed 18.17.0 becomes
// "18.17.0*", a supported major that is not installed stays "24.x".
QStringList versionsOf(const NodeVersions& list) {
    QStringList out;
    for (const auto& v : list) out << v->version() + (v->isInstalled() ? "*" : "");
    return out;
}

// Answers nvm command lines from a table and counts the calls.
struct FakeNvm {
    // Keyed by the whole command line. A command without an entry answers with an empty string, so
    // a test fills in just the answers it needs, before the call that asks for them.
    std::map<QString, QString> answers;
    std::mutex mutex;
    QStringList calls;
    // Initialised before the constructor's body runs, so it holds the runner that was in place
    // before the fake one.
    NodeVersion::NvmRunner saved = NodeVersion::nvmRunner();

    FakeNvm() {
        // The runner keeps a pointer to this object, so a check must have got its answers before
        // the object goes away; the tests wait for that.
        NodeVersion::nvmRunner() = [this](const QString& command) {
            std::lock_guard lock(mutex);
            calls << command;
            auto it = answers.find(command);
            return it == answers.end() ? QString() : it->second;
        };
    }
    ~FakeNvm() { NodeVersion::nvmRunner() = saved; }
    qsizetype count() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
};

}  // namespace

TEST(NodeVersion, ShortVersionTable) {
    // A major of 0 keeps its second number, since 0.10 and 0.12 are separate release lines:
    // "0.12.18" gives "0.12". A lone "18" has no second piece and gives an empty string, which
    // CheckEdgeCases relies on.
    const std::pair<const char*, const char*> cases[] = {
        {"18.17.0", "18"}, {"18.x", "18"}, {"18", ""}, {"0.12.18", "0.12"}, {"24.x", "24"}, {"0.10", "0.10"},
    };
    for (const auto& [version, expected] : cases) {
        EXPECT_EQ(NodeVersion(version).shortVersion(), QString(expected)) << version;
    }
}

TEST(NodeVersion, ParsesNvmListingFromTheEnd) {
    // nvm lists in ascending order, so reading from the end meets the newest release of a major
    // first and passes over the older ones: of 18.16.1, 18.17.0 and 20.5.0, the result is 20.5.0
    // and then 18.17.0. Lines such as "system" or "default -> 18 (-> v18.17.0)" add no entry,
    // although the latter contains a version.
    const std::pair<const char*, QStringList> cases[] = {
        {"", {}},
        {"system", {}},
        {"->     v18.17.0 *", {"18.17.0*"}},
        {"v18.16.1\nv18.17.0\nv20.5.0", {"20.5.0*", "18.17.0*"}},
        {"       v16.20.2\n->     v18.17.0\n         system\ndefault -> 18 (-> v18.17.0)\nnode -> stable",
         {"18.17.0*", "16.20.2*"}},
        {"\x1b[0;32mv18.1.0\x1b[0m", {}},  // colour codes are not removed: the line is not recognised
        {"  v0.12.18  ", {"0.12.18*"}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(versionsOf(parseNvmLsOutput(text)), expected) << text;
    }
}

TEST(NodeVersion, ListingMergesSupportedMajorsHighestFirst) {
    FakeNvm nvm;
    // The table has no answer for "nvm ls node" yet, so the listing is empty and the supported
    // majors stand alone.
    EXPECT_EQ(versionsOf(listInstalledNodeVersions()), (QStringList{"24.x", "22.x", "20.x", "18.x", "16.x"}));
    nvm.answers["nvm ls node"] = "v18.16.1\nv18.17.0\nv21.1.0\nv0.12.18";
    const NodeVersions list = listInstalledNodeVersions();
    // 18.17.0 takes the place of 18.x and hides 18.16.1. 21.1.0 and 0.12.18 belong to no supported
    // major but are listed all the same, each at its place in numeric order.
    EXPECT_EQ(versionsOf(list), (QStringList{"24.x", "22.x", "21.1.0*", "20.x", "18.17.0*", "16.x", "0.12.18*"}));
    // Majors not installed are the supported records themselves.
    EXPECT_EQ(list[0].get(), RuntimeCatalogue::nodeVersions()[0].get());
}

TEST(NodeVersion, MergeKeepsCachedObjectsAndDropsGoneMajors) {
    NodeVersionManager manager;
    auto v18 = std::make_shared<NodeVersion>("18.17.0");
    v18->setIsInstalled(true);
    auto v20 = std::make_shared<NodeVersion>("20.5.0");
    v20->setIsInstalled(true);
    // The cache is empty here, so these two objects themselves become the cached records, and the
    // flags set below are set on them.
    manager.mergeIntoCache({v20, v18});
    v18->setHasCheckedForUpdates(true);
    v18->setUpdateAvailable(true);
    v20->setHasCheckedForUpdates(true);

    auto fresh18 = std::make_shared<NodeVersion>("18.20.4");
    fresh18->setIsInstalled(true);
    auto fresh20 = std::make_shared<NodeVersion>("20.5.0");
    fresh20->setIsInstalled(true);
    // The new listing has no major 20, so that record leaves the cache. For major 18 the cached
    // object stays and takes over the version, so whoever holds the pointer sees 18.20.4.
    const NodeVersions merged = manager.mergeIntoCache({fresh18});
    ASSERT_EQ(merged.size(), 1);
    EXPECT_EQ(merged[0].get(), v18.get());
    EXPECT_EQ(v18->version(), "18.20.4");
    // The earlier check was about 18.17.0, so its result is cleared when the version changes.
    EXPECT_FALSE(v18->hasCheckedForUpdates());
    EXPECT_FALSE(v18->updateAvailable());

    // A major new to the cache comes in as it is; a busy record keeps its version.
    manager.mergeIntoCache({fresh20, fresh18});
    // Busy stands for a running install, during which a listing must not change the version:
    // 20.6.0 is not taken over and the record stays at 20.5.0.
    fresh20->setIsBusy(true);
    auto newer20 = std::make_shared<NodeVersion>("20.6.0");
    newer20->setIsInstalled(true);
    manager.mergeIntoCache({newer20});
    EXPECT_EQ(manager.cachedInstalledNodeVersions()[0].get(), fresh20.get());
    EXPECT_EQ(fresh20->version(), "20.5.0");
}

TEST(NodeVersion, CheckSetsVersionAndUpdateFlag) {
    FakeNvm nvm;
    nvm.answers["nvm version 18"] = "v18.17.0";
    nvm.answers["nvm version-remote 18"] = "v18.20.4";
    // Deliberately behind the 18.17.0 that nvm reports, so the check has to correct the version as
    // well as compare it with the remote 18.20.4.
    NodeVersion record("18.16.1");
    record.setIsInstalled(true);
    std::optional<bool> answer;
    record.checkForUpdate(false, [&](bool flag) { answer = flag; });
    EXPECT_TRUE(record.checkingForUpdates());
    // A second row asking meanwhile gets the current flag without nvm running again.
    std::optional<bool> second;
    record.checkForUpdate(false, [&](bool flag) { second = flag; });
    // An empty optional does not equal false, so this also proves that the callback ran within the
    // call, without waiting.
    EXPECT_EQ(second, false);
    ASSERT_TRUE(plix::testing::waitUntil([&] { return answer.has_value(); }, 5000));
    EXPECT_TRUE(*answer);
    EXPECT_EQ(record.version(), "18.17.0");
    EXPECT_TRUE(record.updateAvailable());
    EXPECT_FALSE(record.checkingForUpdates());
    EXPECT_TRUE(record.hasCheckedForUpdates());
    // One command for the local version and one for the remote; the second request added none.
    EXPECT_EQ(nvm.count(), 2);

    // Unforced and already checked: answered at once.
    std::optional<bool> cached;
    record.checkForUpdate(false, [&](bool flag) { cached = flag; });
    EXPECT_EQ(cached, true);
    EXPECT_EQ(nvm.count(), 2);

    // Forced, with the remote release installed: no update.
    nvm.answers["nvm version 18"] = "v18.20.4";
    // Without the reset the wait below would end at once on the answer of the first check.
    answer.reset();
    record.checkForUpdate(true, [&](bool flag) { answer = flag; });
    ASSERT_TRUE(plix::testing::waitUntil([&] { return answer.has_value(); }, 5000));
    EXPECT_FALSE(*answer);
    EXPECT_EQ(record.version(), "18.20.4");
}

TEST(NodeVersion, CheckEdgeCases) {
    FakeNvm nvm;
    // Not installed: unchanged, nothing run.
    NodeVersion missing("22.x");
    std::optional<bool> answer;
    missing.checkForUpdate(true, [&](bool flag) { answer = flag; });
    // As above, equality with false requires that the callback has already run.
    EXPECT_EQ(answer, false);
    // One piece: empty major, checked at once.
    NodeVersion single("18");
    single.setIsInstalled(true);
    answer.reset();
    single.checkForUpdate(false, [&](bool flag) { answer = flag; });
    EXPECT_EQ(answer, false);
    EXPECT_TRUE(single.hasCheckedForUpdates());
    // Covers both records so far: neither the one that is not installed nor the one with an empty
    // major reaches nvm.
    EXPECT_EQ(nvm.count(), 0);
    // N/A answers leave the version and report no update; 0.12 asks for its own line.
    nvm.answers["nvm version 0.12"] = "N/A";
    nvm.answers["nvm version-remote 0.12"] = "N/A";
    NodeVersion old("0.12.18");
    old.setIsInstalled(true);
    answer.reset();
    old.checkForUpdate(false, [&](bool flag) { answer = flag; });
    ASSERT_TRUE(plix::testing::waitUntil([&] { return answer.has_value(); }, 5000));
    EXPECT_FALSE(*answer);
    EXPECT_EQ(old.version(), "0.12.18");
    EXPECT_TRUE(nvm.calls.contains("nvm version 0.12"));
}

TEST(NodeVersion, CheckingAllPostsTheOverallFlag) {
    FakeNvm nvm;
    nvm.answers["nvm ls node"] = "v20.5.0\nv18.17.0";
    nvm.answers["nvm version 20"] = "v20.5.0";
    nvm.answers["nvm version-remote 20"] = "v20.5.0";
    nvm.answers["nvm version 18"] = "v18.17.0";
    nvm.answers["nvm version-remote 18"] = "v18.20.4";
    NodeVersionManager manager;
    // Must listen before the check starts, or the notification could be posted unseen.
    QSignalSpy posted(&DefaultNotificationCenter::shared(), &DefaultNotificationCenter::posted);
    std::optional<bool> overall;
    manager.checkForUpdates([&](bool flag) { overall = flag; });
    ASSERT_TRUE(plix::testing::waitUntil([&] { return overall.has_value(); }, 5000));
    // One outdated version is enough: 20.5.0 equals its remote release, while 18.17.0 is behind
    // 18.20.4.
    EXPECT_TRUE(*overall);
    bool seen = false;
    for (const auto& call : posted) {
        // The notification centre is shared, so other notifications may be among the recorded
        // ones.
        if (call[0].toString() != "NodeVersionUpdateAvailable") continue;
        seen = true;
        EXPECT_EQ(call[1].toMap().value("updateAvailable"), QVariant(true));
    }
    // Without this the test would pass when nothing was posted, as the loop would then check
    // nothing.
    EXPECT_TRUE(seen);
    for (const auto& v : manager.cachedInstalledNodeVersions()) {
        if (v->version() == "18.17.0") {
            EXPECT_TRUE(v->updateAvailable());
        }
        if (v->version() == "20.5.0") {
            EXPECT_FALSE(v->updateAvailable());
        }
    }
}

// The real runner: the account's login shell, a bash whose start-up file defines nvm, or another shell (an account
// made with sh, say) that gets nvm from the nvm folder's nvm.sh.
TEST(NodeVersion, ListsThroughTheLoginShell) {
    const QString home = QString::fromStdString(plix::testing::tempHome());
    // Answers just "nvm ls node". The arrow, the star and the alias line are there so that the
    // parser meets them in output that came through a shell.
    const std::string nvm =
        "nvm() { if [ \"$1 $2\" = 'ls node' ]; then printf '%s\\n' '       v18.17.0' "
        "'->     v20.5.0 *' 'default -> 20 (-> v20.5.0)'; fi; }\n";
    if (detectUserShellName(userLoginShellPath()) == QStringLiteral("bash")) {
        plix::testing::writeFile((home + "/.bashrc").toStdString(), nvm);
    } else {
        ASSERT_TRUE(QDir().mkpath(NodeInstallation::nvmFolder()));
        plix::testing::writeFile((NodeInstallation::nvmFolder() + "/nvm.sh").toStdString(), nvm);
    }
    const QByteArray shell = qgetenv("SHELL");
    qputenv("SHELL", "/bin/bash");
    NodeVersionManager manager;
    std::optional<NodeVersions> listed;
    manager.fetchInstalledVersions([&](const NodeVersions& list) { listed = list; });
    // A real shell has to start and read its files here, hence the longer limit than with the fake
    // runner.
    ASSERT_TRUE(plix::testing::waitUntil([&] { return listed.has_value(); }, 20000));
    qputenv("SHELL", shell);
    // The alias line names 20.5.0 again but adds no second entry, and majors without an installed
    // release keep their ".x" record.
    EXPECT_EQ(versionsOf(*listed), (QStringList{"24.x", "22.x", "20.5.0*", "18.17.0*", "16.x"}));
    EXPECT_EQ(versionsOf(manager.cachedInstalledNodeVersions()), versionsOf(*listed));
}

namespace {

// A runner whose task cannot be started: its shell does not exist.
class UnstartableShell : public Shell {
public:
    // Changes just the program to launch, so the command is built as usual and the failure comes
    // when the task is started.
    std::shared_ptr<platform::Task> makeRcSourcingTask(const QString& command) override {
        auto task = Shell::makeRcSourcingTask(command);
        task->launchPath = QStringLiteral("/nonexistent/bash");
        return task;
    }
};

}  // namespace

TEST(NodeVersionInstall, EventsSetVersionOutputAndEnd) {
    FakeNvm nvm;
    NodeVersion record("24.x");
    record.setIsBusy(true);
    record.setUpdateAvailable(true);
    // A line split across two chunks is not read.
    record.handleShellEvent(ShellEvent::output("Now using no"));
    // Each chunk is searched by itself. The two pieces form a full "Now using node" line in the
    // stored output, yet neither holds it alone, so the version stays 24.x.
    record.handleShellEvent(ShellEvent::output("de v24.11.1 (npm v11.6.2)\n"));
    EXPECT_EQ(record.version(), "24.x");
    EXPECT_FALSE(record.isInstalled());
    record.handleShellEvent(ShellEvent::error("Downloading...\n"));
    // Here the whole line is within one chunk, behind another line. It sets the version, marks the
    // record installed and clears the update flag, but the record stays busy until an ending
    // event.
    record.handleShellEvent(ShellEvent::output("Checksums matched!\nNow using node v24.11.1 (npm v11.6.2)\n"));
    EXPECT_EQ(record.version(), "24.11.1");
    EXPECT_TRUE(record.isInstalled());
    EXPECT_FALSE(record.updateAvailable());
    EXPECT_TRUE(record.isBusy());
    // Normal and error output share one text in order of arrival, so the split line reads as whole
    // here.
    EXPECT_EQ(record.output(),
              "Now using node v24.11.1 (npm v11.6.2)\nDownloading...\nChecksums matched!\nNow using node "
              "v24.11.1 (npm v11.6.2)\n");
    // A failure ends the busy state but does not finish the record; the stopped event below does
    // that.
    record.handleShellEvent(ShellEvent::failed(3));
    EXPECT_FALSE(record.isBusy());
    EXPECT_FALSE(record.isFinished());
    record.handleShellEvent(ShellEvent::stopped());
    EXPECT_TRUE(record.isFinished());
    // The end starts the check of every version.
    ASSERT_TRUE(QTest::qWaitFor([&] { return nvm.count() > 0; }, 10000));
}

TEST(NodeVersionInstall, OutputKeepsTheNewestMebibyte) {
    NodeVersion record("22.x");
    record.handleShellEvent(ShellEvent::output(QString(NodeVersion::maximumOutputSize - 10, 'a')));
    record.handleShellEvent(ShellEvent::output(QString(20, 'b')));
    // The two chunks exceed the limit by 10 characters, so the 10 oldest are dropped: of the limit
    // - 10 letters "a", limit - 20 remain, followed by all 20 "b".
    ASSERT_EQ(record.output().size(), NodeVersion::maximumOutputSize);
    EXPECT_TRUE(record.output().endsWith(QString(20, 'b')));
    EXPECT_EQ(record.output().count('a'), NodeVersion::maximumOutputSize - 20);
}

TEST(NodeVersionInstall, ARunThatCannotStartEndsFailedAndIdle) {
    FakeNvm nvm;
    NodeVersion record("22.x");
    record.setProcess(std::make_unique<UnstartableShell>());
    record.install();
    // Checked without waiting: the failed start is reported before install() returns.
    EXPECT_FALSE(record.isBusy());
    EXPECT_TRUE(record.isFinished());
    EXPECT_TRUE(record.output().startsWith("Could not start nvm: ")) << record.output().toStdString();
    // Its timer ends on the first tick, which clears the update flag and counts that tick.
    record.setUpdateAvailable(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return record.installTimeInSeconds() == 1.0; }, 5000));
    EXPECT_FALSE(record.updateAvailable());
}
