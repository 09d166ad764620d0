// The inspector's Studio blocks on a fixture site tree: when the "Build with AI" prompt may be sent, what a
// submission hands to the Studio host and the run-place menu with its database modes, the confirmation's end, and
// the "Plix Studio" section's three-way pickers with the stored choices and the web server's badge snippet.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "app/foundation/AppState.h"
#include "app/base/DefaultNotificationCenter.h"
#include "app/base/Paths.h"
#include "app/foundation/PlixConfig.h"
#include "app/process/tests/ShellTestSupport.h"
#include "app/newsite/ModelPickerStore.h"
#include "app/newsite/views/ComposerMenus.h"
#include "app/sites/inspector/SiteAiPromptBlock.h"
#include "app/sites/inspector/SiteInspectorGeneralView.h"
#include "app/sites/inspector/SiteStudioSection.h"
#include "app/sites/inspector/tests/InspectorSiteTree.h"
#include "app/sites/views/tests/FakeSitePictures.h"
#include "app/studio/handlers/DeveloperTools.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/session/DevtoolsSession.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {
namespace {

using plix::testing::waitUntil;

QStringList menuTexts(QMenu& menu, bool checkedOnly) {
    QStringList texts;
    for (QAction* action : menu.actions())
        if (!action->isSeparator() && (!checkedOnly || action->isChecked())) texts << action->text();
    return texts;
}

QAction* menuItem(QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions())
        if (action->text() == text) return action;
    return nullptr;
}

class StudioBlocks : public InspectorSiteTree {
protected:
    testing::FakeSitePictures pictures;
    void SetUp() override {
        InspectorSiteTree::SetUp();
        if (HasFatalFailure()) return;
        AppState::shared().setStudioEnabled(true);
        setDeveloperToolsEnabled(true);
        ModelPickerStore::shared().setEntries({{"claude-sonnet-4", "Sonnet", "anthropic", "Anthropic", false},
                                               {"opencode:big-pickle", "Big Pickle", "opencode", "OpenCode", true},
                                               {"gpt-5", "GPT-5", "openai", "OpenAI", false}});
        platform::UserDefaults::standard().remove("workspaceDatabaseMode");
        SiteInspectorGeneralView::handlers().openUrl = [this](const QUrl& url) { opened << url.toString(); };
        SiteInspectorGeneralView::handlers().track = [this](const QString& event,
                                                            const QMap<QString, QString>& properties) {
            QStringList parts{event};
            for (auto it = properties.begin(); it != properties.end(); ++it) parts << it.key() + "=" + it.value();
            events << parts.join(' ');
        };
    }
    void TearDown() override {
        view.reset();
        SiteInspectorGeneralView::handlers().openUrl = [](const QUrl&) {};
        SiteInspectorGeneralView::handlers().track = [](const QString&, const QMap<QString, QString>&) {};
        SiteAiPromptBlock::scheduleAfter() = [](int ms, QObject* context, std::function<void()> work) {
            QTimer::singleShot(ms, context, std::move(work));
        };
        AppState::shared().setStudioEnabled(false);
        setDeveloperToolsEnabled(false);
    }

    SiteAiPromptBlock* open(const std::shared_ptr<TessikSite>& site) {
        view = std::make_unique<SiteInspectorGeneralView>(site, *model, settings, *studio);
        view->resize(420, 1200);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return view->findChild<SiteAiPromptBlock*>();
    }

    std::unique_ptr<SiteInspectorGeneralView> view;
    QStringList opened, events;
};

TEST_F(StudioBlocks, ThePromptGoesOnlyWithTextTheSwitchAndAModel) {
    struct Case {
        QString prompt;
        bool developerTools;
        bool models;
        bool sendable;
    };
    const Case cases[] = {
        {"Add a page", true, true, true},
        {" \n\t \n", true, true, false},
        {"Add a page", false, true, false},
        {"Add a page", true, false, false},
    };
    const auto entries = ModelPickerStore::shared().entries();
    for (const Case& c : cases) {
        setDeveloperToolsEnabled(c.developerTools);
        ModelPickerStore::shared().setEntries(c.models ? entries : QList<ModelPickerEntry>{});
        SiteAiPromptBlock* block = open(shop);
        ASSERT_NE(block, nullptr);
        block->promptField()->setPlainText(c.prompt);
        EXPECT_EQ(block->submitButton()->isEnabled(), c.sendable) << c.prompt.toStdString();
        QTest::keyClick(block->promptField(), Qt::Key_Return);
        // Refused: nothing is sent, nothing is cleared.
        if (!c.sendable) {
            EXPECT_EQ(view->state().aiPrompt, c.prompt);
        }
        EXPECT_EQ(opened.size(), c.sendable ? 1 : 0);
        opened.clear();
    }
    ModelPickerStore::shared().setEntries(entries);
    // Without the Studio switch there is no block at all.
    AppState::shared().setStudioEnabled(false);
    EXPECT_EQ(open(shop), nullptr);
    EXPECT_EQ(view->findChild<SiteStudioSection*>(), nullptr);
}

// With no model offered the picker is the titled "Connect a provider" button, which opens Settings → AI; once
// models come it shows the chosen one's name beside the model symbol.
TEST_F(StudioBlocks, TheModelPickerIsTitledWithOrWithoutAProvider) {
    const auto entries = ModelPickerStore::shared().entries();
    ModelPickerStore::shared().setEntries({});
    SiteAiPromptBlock* block = open(blog);
    ASSERT_NE(block, nullptr);
    BuildModelPicker* picker = block->modelPicker();
    ASSERT_TRUE(picker->connectButton()->isVisibleTo(block));
    EXPECT_EQ(picker->connectButton()->text(), "Connect a provider");
    EXPECT_FALSE(picker->connectButton()->icon().isNull());
    picker->connectButton()->click();
    EXPECT_EQ(settings.opened, QStringList{"ai"});
    ModelPickerStore::shared().setEntries(entries);
    EXPECT_FALSE(picker->connectButton()->isVisibleTo(block));
    EXPECT_TRUE(picker->menuButton()->isVisibleTo(block));
    EXPECT_FALSE(view->state().selectedModel.isEmpty()) << "an offered model is chosen";
    EXPECT_EQ(picker->menuLabel()->title(),
              std::optional<QString>(ModelPickerStore::shared().label(view->state().selectedModel)));
    // The picture once the layout took the new title.
    QCoreApplication::processEvents();
    QDir().mkpath(PLIX_TEST_OUTPUT_DIR "/inspector-screenshots");
    block->grab().save(PLIX_TEST_OUTPUT_DIR "/inspector-screenshots/ai-prompt-block.png");
}

TEST_F(StudioBlocks, APromptInTheSiteFolderReachesTheStudioHostAndOpensTheStudio) {
    SiteAiPromptBlock* block = open(blog);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->runPlaceButton(), nullptr) << "not a git repository: no run-place menu";
    // The composer's picker: the model's symbol and its name.
    BuildModelPicker* picker = block->modelPicker();
    EXPECT_TRUE(picker->offersModels());
    EXPECT_EQ(picker->menuLabel()->icon(), "cpu");
    picker->select("opencode:big-pickle");
    EXPECT_EQ(picker->menuLabel()->title(), std::optional<QString>(picker->title()));
    EXPECT_NE(picker->title(), "Model");
    block->promptField()->setPlainText("  Add a contact page\n");
    QTest::keyClick(block->promptField(), Qt::Key_Return);

    EXPECT_TRUE(block->promptField()->toPlainText().isEmpty());
    EXPECT_EQ(opened, QStringList{"http://blog.test/plix-studio?from=site_inspector"});
    EXPECT_TRUE(block->feedbackLabel()->isVisibleTo(block));
    EXPECT_EQ(block->feedbackLabel()->text(), "Prompt started. Opening studio…");
    EXPECT_EQ(events, QStringList{"general_site_click button=AI Session"});
    std::optional<StudioSession> session;
    DevtoolsOrchestrator& host = *studio;
    ASSERT_TRUE(host.queue().syncFor([&] { session = host.session("blog"); }, std::chrono::seconds(30)));
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->pageAddress, "http://blog.test");
    ASSERT_FALSE(session->pendingPrompts.isEmpty());
    EXPECT_EQ(session->pendingPrompts.last(),
              (StudioSession::Prompt{"Add a contact page", "opencode", QString("opencode:big-pickle")}));

    const std::pair<QString, QString> agents[] = {{"claude-sonnet-4", "claude"},
                                                  {"opencode:x", "opencode"},
                                                  {"cursor:fast", "cursor"},
                                                  {"gpt-5", "codex"},
                                                  {"claude", "codex"}};
    for (const auto& [model, agent] : agents) EXPECT_EQ(agentForModel(model), agent) << model.toStdString();
}

TEST_F(StudioBlocks, TheRunPlaceMenuChoosesAWorkspaceAndItsDatabase) {
    sitetest::mkdir(parked + "shop/.git");
    SiteAiPromptBlock* block = open(shop);
    ASSERT_NE(block, nullptr);
    ASSERT_NE(block->runPlaceButton(), nullptr);
    EXPECT_EQ(block->runPlaceButton()->text(), "This directory");
    {
        std::unique_ptr<QMenu> menu(block->workspaceMenu(nullptr));
        EXPECT_EQ(menuTexts(*menu, true), QStringList({"This directory", "Shared with this site"}));
        EXPECT_EQ(menuItem(*menu, "Copy of this site's database")->toolTip(),
                  "A copy of the site's current database — migrations and data changes stay in the workspace.");
        menuItem(*menu, "A new workspace")->trigger();
    }
    EXPECT_EQ(block->runPlaceButton()->text(), "Workspace");
    {
        std::unique_ptr<QMenu> menu(block->workspaceMenu(nullptr));
        menuItem(*menu, "This directory")->trigger();
    }
    {
        std::unique_ptr<QMenu> menu(block->workspaceMenu(nullptr));
        menuItem(*menu, "Empty database")->trigger();
    }
    EXPECT_EQ(platform::UserDefaults::standard().string("workspaceDatabaseMode"), "empty");
    EXPECT_EQ(block->runPlaceButton()->text(), "Workspace · empty DB");
    view->state().aiWorkspaceDatabase = "clone";
    EXPECT_EQ(block->workspaceMenuTitle(), "Workspace · DB copy");

    // A stored mode outside the three checks none, titles "Workspace" and is reported as "shared".
    view->state().aiWorkspaceDatabase = "mirror";
    {
        std::unique_ptr<QMenu> menu(block->workspaceMenu(nullptr));
        EXPECT_EQ(menuTexts(*menu, true), QStringList{"A new workspace"});
    }
    EXPECT_EQ(block->workspaceMenuTitle(), "Workspace");
    block->promptField()->setPlainText("Try a new layout");
    block->submitButton()->click();
    EXPECT_TRUE(block->promptField()->toPlainText().isEmpty());
    EXPECT_FALSE(view->state().aiRunInWorkspace);
    EXPECT_EQ(block->runPlaceButton()->text(), "This directory");
    EXPECT_EQ(block->feedbackLabel()->text(), "Workspace started. Opening studio…");
    EXPECT_TRUE(opened.isEmpty()) << "the Studio opens once the workspace is ready";
    EXPECT_EQ(events, QStringList{"workspace_create database=shared source=inspector_prompt studio=1"});

    // The folder stopped being a repository: the prompt runs in the site's folder.
    QDir(parked + "shop/.git").removeRecursively();
    view->state().aiRunInWorkspace = true;
    block->promptField()->setPlainText("Fix the footer");
    block->submitPrompt();
    EXPECT_EQ(opened, QStringList{"http://shop.test/plix-studio?from=site_inspector"});
}

TEST_F(StudioBlocks, OnlyTheNewestConfirmationEndsItsOwnFourSeconds) {
    QList<std::pair<int, std::function<void()>>> scheduled;
    SiteAiPromptBlock::scheduleAfter() = [&](int ms, QObject*, std::function<void()> work) {
        scheduled.append({ms, std::move(work)});
    };
    SiteAiPromptBlock* block = open(blog);
    block->showFeedback("First");
    block->showFeedback("Second");
    ASSERT_EQ(scheduled.size(), 2);
    EXPECT_EQ(scheduled[0].first, 4000);
    scheduled[0].second();
    EXPECT_EQ(block->feedbackLabel()->text(), "Second");
    EXPECT_TRUE(block->feedbackLabel()->isVisibleTo(block));
    scheduled[1].second();
    EXPECT_FALSE(view->state().aiFeedback.has_value());
    EXPECT_FALSE(block->feedbackLabel()->isVisibleTo(block));
}

TEST_F(StudioBlocks, TheDevServerPickerStoresThroughTheHostAndFollowsTheDefault) {
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    defaults.remove("devtools.autostart.site.blog");
    defaults.set(SiteStudioSection::expandedKey, true);
    AppState::shared().setDevServerAutoStartEnabled(true);
    open(blog);
    SiteStudioSection* section = view->findChild<SiteStudioSection*>();
    ASSERT_NE(section, nullptr);
    EXPECT_TRUE(section->body()->isVisibleTo(section));
    QComboBox* picker = section->autoStartPicker();
    EXPECT_EQ(picker->currentText(), "Default (On)");
    EXPECT_EQ(picker->itemText(1), "On");
    EXPECT_EQ(picker->itemText(2), "Off");

    QSignalSpy changed(&DefaultNotificationCenter::shared(), &DefaultNotificationCenter::posted);
    picker->setCurrentIndex(2);
    emit picker->activated(2);
    EXPECT_EQ(picker->currentText(), "Off") << "at once";
    ASSERT_TRUE(waitUntil([&] { return defaults.string("devtools.autostart.site.blog") == "off"; }, 30000));
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& call : changed)
                if (call[0].toString() == "PlixDevServerAutoStartChanged" && call[1].toMap().value("site") == "blog")
                    return true;
            return false;
        },
        30000));
    EXPECT_EQ(picker->currentText(), "Off") << "after the reload";
    QDir().mkpath(PLIX_TEST_OUTPUT_DIR "/inspector-screenshots");
    view->scrollArea()->ensureWidgetVisible(section);
    view->grab().save(PLIX_TEST_OUTPUT_DIR "/inspector-screenshots/studio-section.png");
    EXPECT_EQ(events, QStringList{"dev_autostart_site_set mode=off source=inspector"});
    emit picker->activated(2);
    EXPECT_EQ(events.size(), 1) << "the option shown already does nothing";

    AppState::shared().setDevServerAutoStartEnabled(false);
    EXPECT_EQ(picker->itemText(0), "Default (Off)");
    emit picker->activated(0);
    ASSERT_TRUE(waitUntil([&] { return !defaults.contains("devtools.autostart.site.blog"); }, 30000));
    AppState::shared().setDevServerAutoStartEnabled(true);

    // One flag folds every section.
    section->setExpanded(false);
    open(shop);
    EXPECT_FALSE(view->findChild<SiteStudioSection*>()->body()->isVisibleTo(view.get()));
}

TEST(DevServerAutoStart, LegacyKeysAreFoldedOnceAndReadBackFromTheFile) {
    const QString file = QString::fromStdString(plix::testing::makeTempDir("defaults")) + "/plix.plist";
    {
        platform::UserDefaults defaults(file);
        defaults.set("devtools.autostart.dev.shop", false);
        defaults.set("devtools.autostart.vite.blog", true);
        defaults.set("devtools.autostart.vite.api", false);
        defaults.set("devtools.autostart.dev.", false);  // no site key: removed, no choice written
        defaults.set("devtools.autostart.site.docs", "on");
        defaults.set("devtools.autostart.site.wiki", "sometimes");
        defaults.set("devtools.autostart.default", false);
        EXPECT_EQ(storedDevServerAutoStartMode("other", defaults), DevServerAutoStartMode::followDefault);
        defaults.set("devtools.autostart.dev.late", false);  // after the migration: left alone
    }
    platform::UserDefaults defaults(file);
    const std::pair<const char*, DevServerAutoStartMode> table[] = {
        {"shop", DevServerAutoStartMode::off},
        {"blog", DevServerAutoStartMode::followDefault},
        {"api", DevServerAutoStartMode::off},
        {"docs", DevServerAutoStartMode::on},
        {"wiki", DevServerAutoStartMode::followDefault},
        {"late", DevServerAutoStartMode::followDefault},
    };
    for (const auto& [key, mode] : table) EXPECT_EQ(storedDevServerAutoStartMode(key, defaults), mode) << key;
    for (const char* gone :
         {"devtools.autostart.dev.shop", "devtools.autostart.vite.blog", "devtools.autostart.vite.api"})
        EXPECT_FALSE(defaults.contains(gone)) << gone;
    EXPECT_FALSE(defaults.contains("devtools.autostart.dev."));
    EXPECT_FALSE(defaults.contains("devtools.autostart.site."));
    EXPECT_TRUE(defaults.contains("devtools.autostart.dev.late"));
    EXPECT_FALSE(effectiveDevServerAutoStart("blog", defaults)) << "the default, off here";
    EXPECT_TRUE(effectiveDevServerAutoStart("docs", defaults));
    setDevServerAutoStartMode(DevServerAutoStartMode::on, "late", defaults);
    EXPECT_FALSE(platform::UserDefaults(file).contains("devtools.autostart.dev.late"));
    EXPECT_EQ(platform::UserDefaults(file).string("devtools.autostart.site.late"), "on");
}

TEST_F(StudioBlocks, TheBadgePickerWritesTheListsAndTheWebServerSnippet) {
    PlixConfig config = PlixConfig::load();
    config.aiAssistant.enabled = true;
    config.aiAssistant.enabledSites = {};
    config.aiAssistant.disabledSites = {};
    PlixConfig::save(config);
    AppState::shared().setStudioBadgeEnabled(true);
    AppState::shared().setStudioBadgeEnabledSites({});
    AppState::shared().setStudioBadgeDisabledSites({});
    platform::UserDefaults::standard().set(SiteStudioSection::expandedKey, true);
    open(blog);
    SiteStudioSection* section = view->findChild<SiteStudioSection*>();
    QComboBox* picker = section->badgePicker();
    EXPECT_EQ(picker->currentText(), "Default (On)");
    const QString snippet = Paths::shared().baseDir + "/config/nginx/studio/plix-studio.conf";

    emit picker->activated(2);
    EXPECT_EQ(picker->currentText(), "Off");
    EXPECT_EQ(PlixConfig::load().aiAssistant.disabledSites, QStringList{"blog"});
    EXPECT_TRUE(sitetest::read(snippet).contains(R"("~^(.+\.)?blog\.[^.]+$" 1;)"))
        << sitetest::read(snippet).toStdString();
    emit picker->activated(1);
    EXPECT_EQ(PlixConfig::load().aiAssistant.enabledSites, QStringList{"blog"});
    EXPECT_TRUE(sitetest::read(snippet).contains(R"("~^(.+\.)?blog\.[^.]+$" 0;)"));
    EXPECT_EQ(events, QStringList({"studio_badge_site_set mode=off source=inspector",
                                   "studio_badge_site_set mode=on source=inspector"}));

    // A key in both lists reads as off; a choice already in force sends nothing.
    AppState::shared().setStudioBadgeDisabledSites({"blog"});
    EXPECT_EQ(picker->currentText(), "Off");
    events.clear();
    emit picker->activated(2);
    EXPECT_TRUE(events.isEmpty());
    AppState::shared().setStudioBadgeMode(StudioBadgeMode::followDefault, "blog");
}

}  // namespace
}  // namespace plix
