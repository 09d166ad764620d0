/*
 * Checks how the new-site wizard's view model remembers, resets and derives its choices; no case
 * here starts a creation, so the prompt-build callback is an empty lambda throughout. State lives
 * in three stores outside the view model: the user defaults, the default model in PlixConfig and
 * the config.json that TessikConfig reads. The fixture puts them in a known state before each
 * case. A case then seeds a store, constructs a WizardViewModel, and checks both its getters and
 * what it wrote back.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>

#include "app/base/Paths.h"
#include "app/foundation/PlixConfig.h"
#include "app/base/TessikConfig.h"
#include "app/newsite/SitesSettings.h"
#include "app/newsite/WizardViewModel.h"
#include "app/newsite/tests/ProjectFiles.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

// Each case starts from no remembered choices, no configured model and no parked folders.
class WizardState : public ::testing::Test {
protected:
    void SetUp() override {
        // The defaults store is shared by the cases, so a kit or model left by an earlier one
        // would decide what the next wizard starts with.
        for (const char* key :
             {"plix.newApp.lastStarterKit", "plix.newApp.lastModel", "plix.newApp.promptHistory", "lastStarterKits"})
            defaults().remove(key);
        // An empty default model counts as not configured, which lets the remembered model
        // through.
        setConfiguredModel("");
        sites = QString::fromStdString(::plix::testing::makeTempDir("sites"));
        defaults().set("plix_sites_path", sites);
        writeTessikPaths({});
    }
    // Only the model and the parked paths are put back here; the remembered choices are cleared by
    // the next SetUp().
    void TearDown() override {
        setConfiguredModel("");
        writeTessikPaths({});
    }
    static platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }
    static void setConfiguredModel(const QString& model) {
        PlixConfig::update([&](PlixConfig& config) { config.aiAssistant.defaultModel = model; });
    }
    // Starts from the default configuration and not from the stored one, so each call replaces the
    // whole file and paths from an earlier call are gone.
    static void writeTessikPaths(const QStringList& paths) {
        TessikConfig config = TessikConfig::defaults();
        config.paths = paths;
        ::plix::testing::writeFile(TessikConfig::folder() + "config.json", config.encode());
    }
    QString sites;
};

TEST_F(WizardState, RemembersOnlyTheFixedStarterKits) {
    // Neither the marker "custom" nor a repository name is accepted from the store: both give
    // "none", as no kit could be named by the marker alone.
    for (const char* stored : {"custom", "acme/kit"}) {
        defaults().set("plix.newApp.lastStarterKit", QString(stored));
        WizardViewModel wizard([](const PromptBuildStart&) {});
        EXPECT_EQ(wizard.selectedStarterKit(), "none") << stored;
    }
    defaults().set("plix.newApp.lastStarterKit", QString("vue"));
    WizardViewModel wizard([](const PromptBuildStart&) {});
    EXPECT_EQ(wizard.selectedStarterKit(), "vue");

    wizard.setSelectedStarterKit("livewire");
    EXPECT_EQ(defaults().object("plix.newApp.lastStarterKit").toString(), "livewire");
    // Choosing a custom kit changes the selection but not the stored key, which still holds the
    // last fixed kit. The optional second argument also fills in the project name.
    wizard.useCustomStarterKit("acme/kit", QString("Shop"));
    EXPECT_EQ(wizard.selectedStarterKit(), "custom");
    EXPECT_EQ(defaults().object("plix.newApp.lastStarterKit").toString(), "livewire");
    EXPECT_TRUE(wizard.optionsPresented());
    EXPECT_EQ(wizard.name(), "Shop");
}

TEST_F(WizardState, TheConfiguredModelWinsOverTheRememberedOne) {
    defaults().set("plix.newApp.lastModel", QString("remembered"));
    setConfiguredModel("configured");
    {
        // The inner scope ends this wizard before the configuration changes, so the next one
        // starts from the new state alone.
        WizardViewModel wizard([](const PromptBuildStart&) {});
        EXPECT_EQ(wizard.selectedModel(), "configured");
    }
    setConfiguredModel("");
    WizardViewModel wizard([](const PromptBuildStart&) {});
    EXPECT_EQ(wizard.selectedModel(), "remembered");
    // Falling back to the remembered model also writes it to the configuration, where it then
    // counts as the configured one.
    EXPECT_EQ(PlixConfig::load().aiAssistant.defaultModel, "remembered");
    wizard.setSelectedModel("picked");
    EXPECT_EQ(PlixConfig::load().aiAssistant.defaultModel, "picked");
}

TEST_F(WizardState, PromptHistoryKeys) {
    WizardViewModel wizard([](const PromptBuildStart&) {});
    EXPECT_FALSE(wizard.stepPromptHistory(true));  // nothing remembered
    // Recorded oldest first, so the last call is the newest entry. The wizard already exists at
    // this point and still sees them, so the history can't be a copy taken at construction.
    for (const char* prompt : {"oldest", "middle", "newest"}) recordPromptHistory(prompt, defaults());

    wizard.setPrompt("typing");
    // Stepping is refused while the prompt holds typed text, so a preview can't cover it.
    EXPECT_FALSE(wizard.stepPromptHistory(true));
    wizard.setPrompt("");
    EXPECT_FALSE(wizard.stepPromptHistory(false));  // Down with nothing shown

    // Each pair is a direction (true is older) and the preview expected after it. Stepping down
    // from the newest entry is still a taken step: it returns true and leaves no preview.
    const QList<std::pair<bool, std::optional<QString>>> walk{
        {true, "newest"}, {true, "middle"}, {false, "newest"}, {false, std::nullopt}};
    for (const auto& [older, shown] : walk) {
        EXPECT_TRUE(wizard.stepPromptHistory(older));
        EXPECT_EQ(wizard.promptPreview(), shown);
    }
    EXPECT_FALSE(wizard.stepPromptHistory(false));

    // Three steps from no preview pass newest and middle and stop at oldest.
    for (int i = 0; i < 3; ++i) wizard.stepPromptHistory(true);
    ASSERT_EQ(wizard.promptPreview(), "oldest");
    QSignalSpy previews(&wizard, &WizardViewModel::promptPreviewChanged);
    // At the end of the history the step still returns true but changes nothing, so no signal may
    // be sent.
    EXPECT_TRUE(wizard.stepPromptHistory(true));  // already the oldest
    EXPECT_EQ(previews.count(), 0);

    // Accepting moves the preview into the prompt and clears it, which is why a second accept has
    // nothing to take and returns false.
    EXPECT_TRUE(wizard.acceptPromptPreview());
    EXPECT_EQ(wizard.prompt(), "oldest");
    EXPECT_EQ(wizard.promptPreview(), std::nullopt);
    EXPECT_FALSE(wizard.acceptPromptPreview());

    // Typing drops a shown entry; the walk starts again from the newest.
    wizard.setPrompt("");
    wizard.stepPromptHistory(true);
    wizard.setPrompt("x");
    EXPECT_EQ(wizard.promptPreview(), std::nullopt);
    // The prompt has to be emptied again, as a step is refused while it holds text.
    wizard.setPrompt("");
    wizard.stepPromptHistory(true);
    EXPECT_EQ(wizard.promptPreview(), "newest");
}

TEST_F(WizardState, ResetClearsTheJobButKeepsTheChoices) {
    // Gives the reset a stored kit to return to, different from the custom one chosen below.
    defaults().set("plix.newApp.lastStarterKit", QString("react"));
    WizardViewModel wizard([](const PromptBuildStart&) {});
    wizard.setLanguage(ProjectScaffolder::Language::go);
    wizard.setDatabase("pgsql");
    wizard.setVirel(false);
    wizard.setWorkingDirectory(sites);
    wizard.useCustomStarterKit("acme/kit", QString("Shop"));
    wizard.setPrompt("a shop");
    wizard.setCloneProject(true);
    wizard.setCloneRepository("acme/shop");
    wizard.setCloneHint(QString("The remote refused."));
    wizard.setCloneSetupPage(1);
    // The plan is handed to the wizard and never deleted by the test; after the reset the getter
    // must return null.
    wizard.setCloneSetupPlan(new CloneSetupPlan("shop", sites, {}, ::plix::testing::noProbes()));
    // Without this check the null expected after the reset would prove nothing.
    ASSERT_NE(wizard.cloneSetupPlan(), nullptr);
    wizard.installerOutput().replaceText("output\r\n");

    wizard.reset();
    EXPECT_EQ(wizard.language(), ProjectScaffolder::Language::go);
    EXPECT_EQ(wizard.database(), "pgsql");
    EXPECT_FALSE(wizard.virel());
    EXPECT_EQ(wizard.workingDirectory(), sites);
    // The kit is read from the store again: "react" was never overwritten, because custom kits are
    // not stored under that key.
    EXPECT_EQ(wizard.selectedStarterKit(), "react");
    EXPECT_EQ(wizard.customStarterKit(), "");
    EXPECT_EQ(wizard.name(), "");
    EXPECT_EQ(wizard.prompt(), "");
    EXPECT_FALSE(wizard.cloneProject());
    EXPECT_EQ(wizard.cloneRepository(), "");
    EXPECT_EQ(wizard.cloneHint(), std::nullopt);
    EXPECT_EQ(wizard.cloneSetupPage(), 0);
    EXPECT_EQ(wizard.cloneSetupPlan(), nullptr);
    EXPECT_FALSE(wizard.optionsPresented());
    EXPECT_FALSE(wizard.installerOutput().hasOutput());

    // Nothing remembered: a custom kit gives way to none.
    defaults().remove("plix.newApp.lastStarterKit");
    wizard.useCustomStarterKit("acme/kit");
    wizard.reset();
    EXPECT_EQ(wizard.selectedStarterKit(), "none");
}

TEST_F(WizardState, CustomStarterKitsAreKeptSortedAndAtMostTen) {
    WizardViewModel wizard([](const PromptBuildStart&) {});
    // With no custom kit chosen this does nothing, and the key is not even created.
    wizard.rememberCustomStarterKit();
    EXPECT_FALSE(defaults().contains("lastStarterKits"));
    // The repeated "m/kit" is stored once, and "b/kit" sorts ahead of it although it came later.
    for (const char* kit : {"m/kit", "b/kit", "m/kit"}) {
        wizard.useCustomStarterKit(kit);
        wizard.rememberCustomStarterKit();
    }
    EXPECT_EQ(*defaults().stringList("lastStarterKits"), (QStringList{"b/kit", "m/kit"}));
    // The number is padded to two digits so that text order matches number order. With "b/kit" and
    // "m/kit" in the list, kit-00 to kit-07 fill the ten places; kit-08 to kit-11 sort behind them
    // and are cut off. The limit therefore trims the end of the sorted list, not the oldest entry.
    for (int i = 0; i < 12; ++i) {
        wizard.useCustomStarterKit(QString("z/kit-%1").arg(i, 2, 10, QChar('0')));
        wizard.rememberCustomStarterKit();
    }
    const QStringList kits = *defaults().stringList("lastStarterKits");
    EXPECT_EQ(kits.size(), 10);
    EXPECT_EQ(kits.first(), "b/kit");
    EXPECT_EQ(kits.last(), "z/kit-07");
}

TEST_F(WizardState, InstallFoldersAndTheTargetFolder) {
    const QString root = QString::fromStdString(::plix::testing::makeTempDir("parked"));
    const QString first = root + "/first";
    const QString second = root + "/second";
    QDir().mkpath(first);
    QDir().mkpath(second);
    const QString ownSites = TessikConfig::folder() + "Sites";
    // Created on disk so that its absence from the result comes from the rule about this folder
    // and not from a missing directory.
    QDir().mkpath(ownSites);
    // Six entries give three folders: the tool's own Sites folder and the missing one are left
    // out, and "second/" equals "second" once the trailing slash is ignored. The configured order
    // is kept.
    writeTessikPaths({ownSites, root + "/missing", first, second, second + "/", sites});

    WizardViewModel wizard([](const PromptBuildStart&) {});
    EXPECT_EQ(wizard.installFolders(),
              (QList<QUrl>{QUrl::fromLocalFile(first), QUrl::fromLocalFile(second), QUrl::fromLocalFile(sites)}));
    // The parked sites path is the default projects folder.
    EXPECT_EQ(wizard.workingDirectory(), sites);
    EXPECT_EQ(wizard.targetFolderPath(), sites + "/");

    wizard.setWorkingDirectory(root + "/elsewhere");
    // Listing the folders also picks a working directory, but must not replace one already chosen.
    wizard.installFolders();
    EXPECT_EQ(wizard.workingDirectory(), root + "/elsewhere");
    // A chosen folder that does not exist gives way to the default one.
    EXPECT_EQ(wizard.targetFolderPath(), defaultNewAppFolder() + "/");

    // The sites path is no longer parked, and "second" is listed first so that configured order
    // and name order give different answers.
    writeTessikPaths({second, first});
    WizardViewModel other([](const PromptBuildStart&) {});
    other.installFolders();
    EXPECT_EQ(other.workingDirectory(), second);  // nothing matches the default: the first listed
}

TEST_F(WizardState, WithOnlyTheSiteToolsOwnFolderParkedTheSitesPathIsParkedAndOffered) {
    const QString ownSites = TessikConfig::folder() + "Sites";
    QDir().mkpath(ownSites);
    writeTessikPaths({ownSites + "/"});

    WizardViewModel wizard([](const PromptBuildStart&) {});
    EXPECT_EQ(wizard.installFolders(), QList<QUrl>{QUrl::fromLocalFile(sites + "/")});
    // Listing the folders has written to the configuration: the sites path is appended, with a
    // trailing slash, behind the existing entry.
    EXPECT_EQ(TessikConfig::load().paths, (QStringList{ownSites + "/", sites + "/"}));
    EXPECT_EQ(wizard.targetFolderPath(), sites + "/");
    wizard.installFolders();
    EXPECT_EQ(TessikConfig::load().paths.count(sites + "/"), 1) << "parked once";
}

TEST_F(WizardState, SiteHostAndScaffoldOptions) {
    WizardViewModel wizard([](const PromptBuildStart&) {});
    wizard.setName("My Shop");
    EXPECT_EQ(wizard.siteHost(), "my-shop");
    wizard.setSelectedStarterKit("livewire");
    wizard.setDatabase("mariadb");
    wizard.setAuthProvider("workos");
    wizard.setTestingFramework("phpunit");
    wizard.setGit(true);
    wizard.setTeams(true);
    wizard.setUseVolt(false);
    wizard.setVirel(false);
    wizard.setLanguage(ProjectScaffolder::Language::rust);
    const ProjectScaffolder::Options options = wizard.scaffoldOptions();
    EXPECT_EQ(options.name, "My Shop");
    EXPECT_EQ(options.starterKit, "livewire");
    EXPECT_EQ(options.database, "mariadb");
    EXPECT_EQ(options.authProvider, "workos");
    EXPECT_EQ(options.testingFramework, "phpunit");
    EXPECT_TRUE(options.git);
    // Never set above, so this is the value the options carry by default.
    EXPECT_TRUE(options.npm);
    EXPECT_TRUE(options.teams);
    EXPECT_FALSE(options.useVolt);
    EXPECT_FALSE(options.virel);
    // Whether Rust is offered depends on availableLanguages(); where it is not, the options fall
    // back to PHP although the wizard was set to Rust.
    EXPECT_EQ(options.language, ProjectScaffolder::availableLanguages().contains(ProjectScaffolder::Language::rust)
                                    ? ProjectScaffolder::Language::rust
                                    : ProjectScaffolder::Language::php);

    // A second wizard shows that database, sign-in provider, Volt and Virel are not carried over:
    // the first one's "mariadb" does not reach it.
    WizardViewModel fresh([](const PromptBuildStart&) {});
    EXPECT_TRUE(fresh.useVolt());
    EXPECT_TRUE(fresh.virel());
    EXPECT_EQ(fresh.database(), "sqlite");
    EXPECT_EQ(fresh.authProvider(), "quandor");
    EXPECT_EQ(fresh.currentStepLabel(), "Setting up your Quandor app…");
    EXPECT_EQ(fresh.selectedProjectType(), "new");
}

}  // namespace
}  // namespace plix
