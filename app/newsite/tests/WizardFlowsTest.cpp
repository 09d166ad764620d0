// The wizard's link, clone, set-up and start-over jobs against a stand-in command-line tool that records every
// call, with repositories served by a loopback git daemon.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include "app/foundation/AppState.h"
#include "app/base/Paths.h"
#include "app/base/TessikConfig.h"
#include "app/process/tests/ShellTestSupport.h"
#include "app/newsite/WizardViewModel.h"
#include "app/newsite/tests/GitDaemon.h"
#include "app/newsite/tests/ProjectFiles.h"
#include "app/newsite/tests/WizardFixture.h"
#include "app/services/ServiceViewModel.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

using plix::testing::git;
using plix::testing::waitUntil;

QString shownOutput(const WizardViewModel& wizard) { return wizard.installerOutput().plainText(); }

class WizardFlows : public ::testing::Test {
protected:
    void SetUp() override { sites = ::plix::testing::parkedSitesFolder(); }
    QStringList recordedCalls() { return tool.recordedCalls(); }
    void failCommand(const QString& command, bool on) { tool.fail(command, on); }
    // A wizard that never started is idle as well, so tests of a running job check isBusy() before
    // calling this. A failed ASSERT leaves only this helper, and the calling test goes on.
    void waitIdle(WizardViewModel& wizard) {
        ASSERT_TRUE(waitUntil([&] { return !wizard.isBusy(); }, 60000)) << shownOutput(wizard).toStdString();
    }
    // The daemon belongs to the fixture because starting over clones a second time, so it has to
    // serve until the test ends.
    void serveShop() { daemon = ::plix::testing::serveShop(); }
    // Clones the repository as "shop" and puts a plan of a machine the test knows in place of the built one.
    void cloneShop(WizardViewModel& wizard) {
        wizard.setName("Shop");
        wizard.setCloneRepository(daemon->url("shop.git"));
        wizard.startClone();
        ASSERT_TRUE(wizard.isBusy());
        waitIdle(wizard);
        ASSERT_FALSE(wizard.hasError()) << shownOutput(wizard).toStdString();
        ASSERT_EQ(wizard.cloneStage(), WizardViewModel::CloneStage::setup);
        // The plan may arrive after the clone has stopped being busy, so being idle is not enough
        // and the plan is waited for on its own.
        ASSERT_TRUE(waitUntil([&] { return wizard.cloneSetupPlan() != nullptr; }, 30000));
        EXPECT_EQ(wizard.cloneSetupPlan()->slug, "shop");
        EXPECT_EQ(wizard.cloneSetupPlan()->sitePath, sites + "/shop");
        wizard.setCloneSetupPlan(new CloneSetupPlan("shop", sites + "/shop", {}, ::plix::testing::noProbes()));
    }
    ::plix::testing::StandInTool tool;
    // Bound to a member of tool, so it has to be declared after it.
    const QString& calls = tool.calls;
    QString sites;
    std::unique_ptr<plix::testing::GitDaemon> daemon;
};

// How often the wizard stopped being busy, and how often without an outcome (finished or an error) set yet: the
// sheet would show the page before the job for a moment. Only a clone handing over to its set-up ends bare.
struct EndWatch {
    // The slot captures this, so a watch has to stay at the address where it was built and must
    // not be gone while its wizard can still change its busy state.
    explicit EndWatch(WizardViewModel& wizard) {
        QObject::connect(&wizard, &WizardViewModel::isBusyChanged, &wizard, [this, &wizard](bool busy) {
            if (busy) return;
            ++ends;
            // The outcome is read inside the signal, at the moment busy ends. A test that polled
            // afterwards would find the outcome set and miss that it came too late.
            if (!wizard.isFinished() && !wizard.hasError()) ++bare;
        });
    }
    int ends = 0, bare = 0;
};

TEST_F(WizardFlows, LinkPassesTheSlugHttpsAndTheIsolatedVersion) {
    const QString folder = sites + "/Legacy Site";
    ASSERT_TRUE(QDir().mkpath(folder));
    struct Case {
        bool secure;
        QString version;
        QString call;
    };
    // --isolate= is passed even when no version is chosen, with an empty value, whereas --secure
    // appears only when asked for.
    const QList<Case> cases{{false, "", "Legacy Site: [link] [legacy-site] [--isolate=]"},
                            {true, "8.2", "Legacy Site: [link] [legacy-site] [--secure] [--isolate=8.2]"}};
    for (const Case& c : cases) {
        // Each case compares the whole record, so calls of the case before must go first. A
        // missing record reads as no calls.
        QFile::remove(calls);
        WizardViewModel wizard([](const PromptBuildStart&) {});
        const EndWatch watch(wizard);
        wizard.setName("Legacy Site");
        wizard.setLinkedPath(folder);
        wizard.setLinkedSecure(c.secure);
        wizard.setLinkedPHPVersion(c.version);
        wizard.link();
        ASSERT_TRUE(wizard.isBusy());
        waitIdle(wizard);
        EXPECT_EQ(watch.ends, 1);
        EXPECT_EQ(watch.bare, 0) << "busy went before the job's outcome was set";
        EXPECT_TRUE(wizard.isFinished());
        EXPECT_FALSE(wizard.hasError()) << shownOutput(wizard).toStdString();
        EXPECT_EQ(recordedCalls(), QStringList{c.call});
        // Output is read on threads of its own and may come after the end.
        EXPECT_TRUE(waitUntil([&] { return shownOutput(wizard).contains("plix link"); }, 10000));
    }

    // Refused before anything runs: a name without a slug, a version Plix does not offer.
    QFile::remove(calls);
    WizardViewModel refused([](const PromptBuildStart&) {});
    refused.setLinkedPath(folder);
    refused.setName("!!!");
    refused.link();
    // A refusal happens within link() itself, so the results can be read at once without waiting.
    EXPECT_FALSE(refused.isBusy());
    EXPECT_TRUE(refused.hasError());
    EXPECT_EQ(shownOutput(refused), "Please choose a valid project name.");
    refused.setName("legacy");
    // The quotes and the command in this text would matter if it reached a shell. It has to be
    // turned down as a version that is not offered, and the empty record below shows that no
    // command ran.
    refused.setLinkedPHPVersion("8.2'; touch /tmp/x; '");
    refused.link();
    // The output has to begin with this message, so the text of the refusal before it must have
    // been replaced and not added to.
    EXPECT_TRUE(shownOutput(refused).startsWith("Plix doesn't offer PHP 8.2'")) << shownOutput(refused).toStdString();
    EXPECT_TRUE(recordedCalls().isEmpty());

    // A failing tool: its error output and status are errors, and the job still ends as finished.
    failCommand("link", true);
    WizardViewModel failing([](const PromptBuildStart&) {});
    const EndWatch failingWatch(failing);
    failing.setName("legacy");
    failing.setLinkedPath(folder);
    failing.link();
    waitIdle(failing);
    EXPECT_EQ(failingWatch.bare, 0) << "busy went before the job's outcome was set";
    // The job ends a moment after the tool does.
    EXPECT_TRUE(waitUntil([&] { return failing.hasError() && failing.isFinished(); }, 10000));
    EXPECT_TRUE(waitUntil([&] { return shownOutput(failing).contains("link broke"); }, 10000));
}

// The short owner/repository form counts as github.com and a web address gives its own host. Both
// the git@ form and text that is no repository give "ssh", so in neither case does the typed text
// come back.
TEST(WizardCloneHost, UsageEventsNameTheCodeHostOrSsh) {
    const QList<std::pair<QString, QString>> table{{"owner/repository", "github.com"},
                                                   {"https://gitlab.example.com/a/b.git", "gitlab.example.com"},
                                                   {"git@github.com:owner/repository.git", "ssh"},
                                                   {"not a repository", "ssh"}};
    for (const auto& [typed, host] : table)
        EXPECT_EQ(WizardViewModel::cloneUsageHost(typed), host) << typed.toStdString();
}

// Covers two ways to fail. A clone that git itself gives up on runs as a job, shows git's output
// and ends with the exit status; one refused beforehand never becomes busy and shows a single
// message.
TEST_F(WizardFlows, CloneFailuresShowTheirOutputAndAHint) {
    serveShop();
    WizardViewModel wizard([](const PromptBuildStart&) {});
    wizard.setName("gone");
    wizard.setCloneRepository(daemon->url("missing.git"));
    wizard.startClone();
    waitIdle(wizard);
    EXPECT_TRUE(wizard.hasError());
    EXPECT_EQ(wizard.cloneStage(), WizardViewModel::CloneStage::form);
    // The daemon's refusal matches none of the hint sentences.
    EXPECT_EQ(wizard.cloneHint(), std::nullopt);
    EXPECT_TRUE(shownOutput(wizard).contains("not exported")) << shownOutput(wizard).toStdString();
    // 128 is git's status for a fatal error. The status line comes last, below what git printed.
    EXPECT_TRUE(shownOutput(wizard).endsWith("Failed with exit code 128.")) << shownOutput(wizard).toStdString();

    // Refused by the cloner: its message alone, and as the hint.
    wizard.setCloneRepository("not a repository");
    wizard.startClone();
    EXPECT_FALSE(wizard.isBusy());
    // Compared as a whole, so nothing of the failed clone before it may remain in the output.
    EXPECT_EQ(shownOutput(wizard), "That doesn't look like a Git repository URL.");
    EXPECT_EQ(wizard.cloneHint(), "That doesn't look like a Git repository URL.");

    wizard.setName("!!!");
    // The address is a good one again, so the name is the only thing left to refuse.
    wizard.setCloneRepository(daemon->url("shop.git"));
    wizard.startClone();
    EXPECT_EQ(shownOutput(wizard), "Please choose a valid project name.");
}

// Follows one wizard through a clone, a set-up that fails at Composer, a second run that finishes
// it, and a start-over. The stages build on each other: the second run depends on the steps the
// first one marked as completed, and the start-over undoes what both did.
TEST_F(WizardFlows, AFailedSetUpResumesWithTheStepsNotDoneAndStartsOverWithTheSameChoices) {
    serveShop();
    WizardViewModel wizard([](const PromptBuildStart&) {});
    const EndWatch watch(wizard);
    cloneShop(wizard);
    ASSERT_EQ(watch.bare, 1) << "the clone hands over to its set-up";
    CloneSetupPlan* plan = wizard.cloneSetupPlan();
    // Seeding is what adds --seed to the migrate command expected further down.
    plan->change([](CloneSetupPlan::Choices& c) {
        c.usePlixMail = false;
        c.seed = true;
    });

    // Composer fails: the steps before it are done and the hint names the step.
    failCommand("composer", true);
    wizard.runCloneSetup();
    ASSERT_TRUE(wizard.isBusy());
    waitIdle(wizard);
    EXPECT_TRUE(wizard.hasError());
    EXPECT_FALSE(wizard.isFinished());
    EXPECT_EQ(wizard.cloneHint(),
              "“Installing Composer dependencies” failed. Start over to clone it again and change "
              "the setup, or keep the clone as it is.");
    EXPECT_TRUE(shownOutput(wizard).contains("composer broke")) << shownOutput(wizard).toStdString();
    EXPECT_TRUE(shownOutput(wizard).endsWith("Failed with exit code 3.")) << shownOutput(wizard).toStdString();
    // A step is entered only once it has succeeded, so composer is absent, and that is what makes
    // the next run begin there.
    EXPECT_EQ(plan->choices().completed, (QSet<QString>{"aliases", "secure"}));
    // The project's plix.yml asks for HTTPS and the aliases api and admin. The aliases are linked
    // first, then the site and both aliases are secured, three calls in all, before Composer is
    // reached.
    EXPECT_EQ(recordedCalls(), (QStringList{"shop: [link] [api]", "shop: [link] [admin]", "shop: [secure] [shop]",
                                            "shop: [secure] [api]", "shop: [secure] [admin]",
                                            "shop: [composer] [install] [--no-interaction] [--ansi]"}));

    // Started again: only what is left runs.
    QFile::remove(calls);
    failCommand("composer", false);
    wizard.runCloneSetup();
    waitIdle(wizard);
    EXPECT_FALSE(wizard.hasError()) << shownOutput(wizard).toStdString();
    EXPECT_TRUE(wizard.isFinished());
    // The three ends are the clone, the failed set-up and the resumed one. Only the first may come
    // without an outcome, so the bare count stays at one.
    EXPECT_EQ(watch.ends, 3);
    EXPECT_EQ(watch.bare, 1) << "a set-up's end came before its outcome";
    EXPECT_EQ(recordedCalls(), (QStringList{"shop: [composer] [install] [--no-interaction] [--ansi]",
                                            "shop: [php] [tolvane] [key:generate] [--ansi]",
                                            "shop: [php] [tolvane] [migrate] [--force] [--ansi] [--seed]"}));
    EXPECT_TRUE(::plix::testing::readFile(sites + "/shop/.env").contains("APP_URL=https://shop.test"));
    // The backup's name goes into the clone's own exclude file, which git does not commit, so the
    // project's tracked files need no change for it.
    EXPECT_TRUE(::plix::testing::readFile(sites + "/shop/.git/info/exclude").contains(".env.plix-services.bak"));

    // Start over: the site tool's changes are undone, the folder goes (a link in it leaves its target alone), and
    // the new clone comes back with the same plan and choices, nothing done yet.
    const QString outside = QString::fromStdString(::plix::testing::makeTempDir("outside"));
    ::plix::testing::writeFile(outside + "/keep", "kept");
    // A removal that followed this link would delete the file outside the clone, which the check
    // on "keep" further down would reveal.
    ASSERT_TRUE(QFile::link(outside, sites + "/shop/linked"));
    QFile::remove(calls);
    wizard.startOver();
    // These three checks run before the test waits for anything, so startOver() has to set the
    // busy state, the label and the stage before it returns.
    EXPECT_TRUE(wizard.isBusy());
    EXPECT_EQ(wizard.currentStepLabel(), "Removing the clone…");
    EXPECT_EQ(wizard.cloneStage(), WizardViewModel::CloneStage::form);
    ASSERT_TRUE(waitUntil([&] { return wizard.cloneSetupPlan() != nullptr && !wizard.isBusy(); }, 60000))
        << shownOutput(wizard).toStdString();
    // The same object and not an equal one, which is also why the test can go on reading through
    // plan.
    EXPECT_EQ(wizard.cloneSetupPlan(), plan);
    EXPECT_TRUE(plan->choices().completed.isEmpty());
    EXPECT_TRUE(plan->choices().seed);
    EXPECT_EQ(wizard.cloneStage(), WizardViewModel::CloneStage::setup);
    // Run from the bin folder; PHP was never isolated.
    EXPECT_EQ(recordedCalls(),
              (QStringList{"bin: [unsecure] [shop] [--silent]", "bin: [unsecure] [api] [--silent]",
                           "bin: [unsecure] [admin] [--silent]", "bin: [unlink] [api]", "bin: [unlink] [admin]"}));
    EXPECT_EQ(::plix::testing::readFile(outside + "/keep"), "kept");
    // The set-up made .env and the repository has none, so its absence together with a present
    // composer.json shows a fresh clone and not the old folder.
    EXPECT_FALSE(QFileInfo::exists(sites + "/shop/.env"));
    EXPECT_TRUE(QFileInfo::exists(sites + "/shop/composer.json"));
}

// Undoing follows the completed steps, not what plix.yml lists: with "secure" but without
// "aliases" only the main site is unsecured, although the file names two aliases. Composer's work
// needs no command.
TEST(WizardStartOver, CommandsUndoOnlyWhatTheSetUpDid) {
    const QString site = QString::fromStdString(::plix::testing::makeTempDir("site"));
    ::plix::testing::writeFile(site + "/plix.yml", "aliases: [api, admin]\n");
    CloneSetupPlan plan("shop", site, {}, ::plix::testing::noProbes());
    // The commands are shell lines, so the tool's path stands in double quotes and may contain
    // spaces.
    const QString cli = "\"" + Paths::ensuredFolder("bin", Paths::shared().baseDir) + "plix\"";
    struct Case {
        QSet<QString> completed;
        QStringList commands;
    };
    const QList<Case> cases{
        {{"secure", "aliases"},
         {" unsecure 'shop' --silent", " unsecure 'api' --silent", " unsecure 'admin' --silent", " unlink 'api'",
          " unlink 'admin'"}},
        {{"secure", "php"}, {" unsecure 'shop' --silent", " unisolate --site='shop'"}},
        {{"composer"}, {}},
    };
    for (const Case& c : cases) {
        plan.change([&](CloneSetupPlan::Choices& choices) { choices.completed = c.completed; });
        QStringList expected;
        for (const QString& command : c.commands) expected << cli + command;
        EXPECT_EQ(WizardViewModel::startOverCommands(plan), expected);
    }
}

// The plan is set by hand and names an existing folder, so a matching path and slug alone must not
// count as proof that this wizard cloned it. The folder stays, and the new clone then fails
// because its name is taken.
TEST_F(WizardFlows, AStartOverNeverRemovesAFolderItDidNotClone) {
    const QString foreign = sites + "/foreign";
    ::plix::testing::writeFile(foreign + "/index.php", "<?php");
    WizardViewModel wizard([](const PromptBuildStart&) {});
    wizard.setName("foreign");
    wizard.setCloneRepository("owner/foreign");
    wizard.setCloneSetupPlan(new CloneSetupPlan("foreign", foreign, {}, ::plix::testing::noProbes()));
    wizard.startOver();
    waitIdle(wizard);
    EXPECT_TRUE(QFileInfo::exists(foreign + "/index.php"));
    EXPECT_TRUE(wizard.hasError());
    EXPECT_TRUE(shownOutput(wizard).startsWith("A folder named “foreign” already exists"))
        << shownOutput(wizard).toStdString();
}

TEST_F(WizardFlows, ASetUpWithoutStepsFinishesAtOnce) {
    const QString site = sites + "/bare";
    QDir().mkpath(site);
    int reloads = 0;
    // Serves as the connection's context. AppState outlives the test, and the connection ends with
    // this object, which is destroyed before the counter it was declared after.
    QObject sitesList;
    QObject::connect(&AppState::shared(), &AppState::sitesReloadWanted, &sitesList, [&] { ++reloads; });
    WizardViewModel wizard([](const PromptBuildStart&) {});
    wizard.setCloneSetupPlan(new CloneSetupPlan("bare", site, {}, ::plix::testing::noProbes()));
    // Makes sure the case is what its name says. With a step to run, the checks that follow would
    // be about an ordinary job.
    ASSERT_TRUE(cloneSetupSteps(*wizard.cloneSetupPlan()).isEmpty());
    wizard.runCloneSetup();
    EXPECT_FALSE(wizard.isBusy());
    EXPECT_TRUE(wizard.isFinished());
    EXPECT_TRUE(waitUntil([&] { return reloads == 1; }, 10000));
}

TEST(WizardDatabaseInstall, TheInstalledServiceBecomesTheDatabase) {
    StoredService mysql;
    mysql.id = QUuid::createUuid();
    mysql.type = {"mysql"};
    StoredService postgres = mysql;
    postgres.id = QUuid::createUuid();
    postgres.type = {"postgresql"};
    StoredService redis = mysql;
    redis.id = QUuid::createUuid();
    redis.type = {"redis"};
    struct Case {
        std::optional<StoredService> service;
        std::optional<QString> error;
        QString database;
        std::optional<QUuid> id;
        std::optional<QString> shownError;
    };
    // Redis installs without error but has no database kind, so the wizard stays on sqlite with no
    // link and no message. With neither a service nor an error a general message is shown, so a
    // failure never passes silently.
    const QList<Case> cases{
        {mysql, std::nullopt, "mysql", mysql.id, std::nullopt},
        {postgres, std::nullopt, "pgsql", postgres.id, std::nullopt},
        {redis, std::nullopt, "sqlite", std::nullopt, std::nullopt},
        {std::nullopt, QString("No space left."), "sqlite", std::nullopt, QString("No space left.")},
        {std::nullopt, std::nullopt, "sqlite", std::nullopt, QString("Couldn't install the service.")}};
    for (const Case& c : cases) {
        WizardViewModel wizard([](const PromptBuildStart&) {});
        // Gives the wait below something to see end. Without a progress value it would be
        // satisfied at once, before the result had been taken over.
        wizard.setDatabaseInstallProgress(0.5);
        // From another thread, as the service model may call it.
        std::thread([&] { wizard.databaseInstallFinished(c.service, c.error); }).join();
        // The join shows only that the call has returned. The wizard may take the result over
        // later on its own thread, so the test waits for the progress to go before reading the
        // rest.
        ASSERT_TRUE(waitUntil([&] { return !wizard.databaseInstallProgress().has_value(); }, 10000));
        EXPECT_EQ(wizard.database(), c.database);
        EXPECT_EQ(wizard.databaseServiceId(), c.id);
        EXPECT_EQ(wizard.databaseInstallError(), c.shownError);
    }
}

}  // namespace
}  // namespace plix
