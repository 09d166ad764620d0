// The wizard's composer with the real wizard model, sites model and model picker store (its models from a fake
// sidecar on loopback): what shows with the developer tools off and on, with and without models; the taken name,
// the create button's rules and its reason bubble; the model picker's choice; the language and starter-kit menus
// and cards; the labels that go when the row is narrow; the prompt history keys; the installer options popover;
// and a real PHP application created with the real project tool. On a real X server: the composer and its menus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QTest>
#include <QVBoxLayout>

#include "app/foundation/Analytics.h"
#include "app/foundation/DevtoolsSwitch.h"
#include "app/base/Paths.h"
#include "app/foundation/PlixConfig.h"
#include "app/base/TessikConfig.h"
#include "app/newsite/ModelPickerStore.h"
#include "app/newsite/SitesSettings.h"
#include "app/newsite/WizardViewModel.h"
#include "app/newsite/tests/BrowserStandIn.h"
#include "app/newsite/tests/FakeSidecar.h"
#include "app/newsite/tests/ProjectFiles.h"
#include "app/newsite/views/ComposerMenus.h"
#include "app/newsite/views/PromptBuildView.h"
#include "tests/support/RecordingSettingsNavigator.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/tests/SharedServicesForTests.h"
#include "app/sites/browser/SitesViewModel.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/TempHome.h"
#include "tests/support/XvfbChild.h"

// Failures name the texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace plix {
namespace {

using Language = ProjectScaffolder::Language;
// This system cannot dictate: the composer has no dictation button.
const auto noDictation = [](WizardViewModel&, QWidget*) -> QWidget* { return nullptr; };
using plix::testing::writeFile;

bool waitFor(const std::function<bool()>& condition, int milliseconds = 20000) {
    return QTest::qWaitFor(condition, milliseconds);
}

void saveScreenshot(QWidget& widget, const QString& name) {
    QTest::qWait(50);  // laid out as the screen would show it
    const QString folder = QStringLiteral(PLIX_TEST_OUTPUT_DIR "/composer-screenshots");
    QDir().mkpath(folder);
    ASSERT_TRUE(widget.grab().save(folder + "/" + name + ".png"));
}

QJsonObject priced(const char* name, double cost) {
    return QJsonObject{{"name", name}, {"cost", QJsonObject{{"input", cost}, {"output", cost}}}};
}

// Two connected account providers and the agent's own with one free model.
QJsonObject providersAnswer(const QString& requestId, const QStringList& connected) {
    const QJsonArray all{
        QJsonObject{{"id", "zeta"},
                    {"name", "Zeta"},
                    {"models", QJsonObject{{"z2", priced("Zulu", 2)}, {"z1", priced("Yankee", 1)}}}},
        QJsonObject{{"id", "acme"}, {"name", "Acme"}, {"models", QJsonObject{{"max", priced("Max", 3)}}}},
        QJsonObject{{"id", "opencode"}, {"name", "OpenCode Zen"}, {"models", QJsonObject{{"zen", priced("Zen", 0)}}}},
    };
    return QJsonObject{{"type", "opencode.providers"},
                       {"requestId", requestId},
                       {"all", all},
                       {"connected", QJsonArray::fromStringList(connected)}};
}

QStringList menuTexts(QMenu& menu) {
    QStringList texts;
    for (QAction* action : menu.actions()) {
        if (action->isSeparator())
            texts << "—";
        else if (action->property("sectionHeader").toBool())
            texts << "[" + action->text() + "]";
        else
            texts << action->text() + (action->isChecked() ? " ✓" : "");
    }
    return texts;
}

QAction* menuItem(QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions())
        if (action->text() == text) return action;
    return nullptr;
}

// The note as laid out now.
QString shownText(QLabel* label) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return label->text();
}

// Pops the button's menu up and hands it over; the caller closes it.
QMenu* popUp(PopUpMenuButton* button) {
    button->click();
    return button->shownMenu();
}

class PromptComposer : public ::testing::Test {
protected:
    void SetUp() override {
        setDevtoolsSwitchCacheForTesting(true);
        sites = plix::testing::parkedSitesFolder();
        setTopLevelDomain("local");
        services = std::make_unique<ServiceViewModel>(plix::testing::serviceViewModelParts());
        sitesModel = std::make_unique<SitesViewModel>(SitesViewModel::Environment{});
        ASSERT_TRUE(sidecar.listen());
    }
    void TearDown() override {
        view.reset();
        store.reset();
        setDevtoolsSwitchCacheForTesting(false);
    }
    void setTopLevelDomain(const QString& tld) {
        TessikConfig config = TessikConfig::load();
        config.tld = tld;
        writeFile(TessikConfig::folder() + "config.json", config.encode());
    }
    // The shared store's stand-in, its list answered by the fake sidecar with these providers connected.
    void connectStore(const QStringList& connected) {
        store = std::make_unique<ModelPickerStore>("127.0.0.1", sidecar.port());
        ASSERT_TRUE(sidecar.waitForRequests(1));
        sidecar.send(providersAnswer(sidecar.lastRequestId(), connected));
        if (!connected.isEmpty()) {
            ASSERT_TRUE(waitFor([&] { return !store->entries().isEmpty(); }));
        } else
            QTest::qWait(100);
    }
    PromptBuildView& show(QList<Language> languages = {Language::php}, int width = 760) {
        if (!store) connectStore({});
        PromptBuildView::Environment environment;
        environment.availableLanguages = [languages] { return languages; };
        environment.topLevelDomain = [] { return TessikConfig::load().tld; };
        view = std::make_unique<PromptBuildView>(
            wizard(), *store, settings, *sitesModel, *services,
            [this](WizardViewModel& prompt, QWidget* parent) -> QWidget* {
                dictationAskedFor = &prompt;
                return dictates ? new QWidget(parent) : nullptr;
            },
            [this] { ++links; }, [this] { ++clones; }, PromptBuildView::standardStarterKits(), environment);
        view->resize(width, 260);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        QApplication::processEvents();
        return *view;
    }
    WizardViewModel& wizard() { return sitesModel->composerWizard(); }
    void hover(QAbstractButton* button, bool in) {
        if (in) {
            QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), button->mapToGlobal(QPointF(2, 2)));
            QApplication::sendEvent(button, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(button, &leave);
        }
    }

    QString sites;
    FakeSidecar sidecar;
    std::unique_ptr<ServiceViewModel> services;
    std::unique_ptr<SitesViewModel> sitesModel;
    std::unique_ptr<ModelPickerStore> store;
    plix::testing::RecordingSettingsNavigator settings;
    std::unique_ptr<PromptBuildView> view;
    int links = 0, clones = 0;
    // Whether this system can dictate, and the prompt the composer asked its dictation button for.
    bool dictates = false;
    WizardViewModel* dictationAskedFor = nullptr;
};

// The dictation button is the maker's, for the composer's prompt, among the composer's controls; where the system
// cannot dictate there is none.
TEST_F(PromptComposer, TheDictationButtonIsTheMakersForThePrompt) {
    for (const bool can : {true, false}) {
        SCOPED_TRACE(can);
        dictates = can;
        dictationAskedFor = nullptr;
        PromptBuildView& composer = show();
        EXPECT_EQ(dictationAskedFor, &wizard());
        EXPECT_EQ(composer.dictationButton() != nullptr, can);
        if (can) {
            EXPECT_TRUE(composer.isAncestorOf(composer.dictationButton()));
        }
    }
}

TEST_F(PromptComposer, SwitchOffOffersCardsForPhpAndTheSentenceForRustAndGo) {
    setDevtoolsSwitchCacheForTesting(false);
    connectStore({"acme"});
    wizard().setPrompt("a shop for socks");
    wizard().setName("Shop");
    PromptBuildView& composer = show({Language::php, Language::rust, Language::go});
    EXPECT_TRUE(composer.modelPicker()->isHidden());
    EXPECT_TRUE(composer.starterKitButton()->isHidden());
    EXPECT_FALSE(composer.languageButton()->isHidden());
    // The prompt typed earlier does not count while the switch is off.
    EXPECT_EQ(composer.createTitle(), "Create App");
    EXPECT_TRUE(composer.createButton()->isEnabled());

    const QList<std::pair<Language, QString>> table{
        {Language::php, ""},
        {Language::rust, "Quandor for Rust apps start from its starter app."},
        {Language::go, "Quandor for Go apps start from its starter app."}};
    for (const auto& [language, sentence] : table) {
        wizard().setLanguage(language);
        if (sentence.isEmpty()) {
            EXPECT_EQ(composer.contentArea(), composer.starterKitCards().first()->parentWidget());
        } else {
            EXPECT_EQ(composer.contentArea(), composer.frameworkSentence());
            EXPECT_EQ(composer.frameworkSentence()->text(), sentence);
        }
        EXPECT_EQ(composer.createTitle(), "Create App");
    }
    saveScreenshot(composer, "SwitchOffGo");

    // Cards: the five kits and Custom, the chosen one marked; a click chooses and remembers.
    wizard().setLanguage(Language::php);
    QStringList cards;
    for (QAbstractButton* card : composer.starterKitCards()) cards << card->text() + (card->isChecked() ? " ✓" : "");
    EXPECT_EQ(cards, (QStringList{"No Starter Kit ✓", "React", "Vue", "Svelte", "Livewire", "Custom"}));
    composer.starterKitCards()[2]->click();
    EXPECT_EQ(wizard().selectedStarterKit(), "vue");
    EXPECT_TRUE(composer.starterKitCards()[2]->isChecked());
    EXPECT_FALSE(composer.starterKitCards()[0]->isChecked());
    EXPECT_EQ(platform::UserDefaults::standard().object("plix.newApp.lastStarterKit").toString(), "vue");
    EXPECT_FALSE(wizard().optionsPresented());
    saveScreenshot(composer, "SwitchOffCards");
    // The Custom card opens the options so that the kit can be named.
    composer.starterKitCards().last()->click();
    EXPECT_EQ(wizard().selectedStarterKit(), "custom");
    EXPECT_TRUE(wizard().optionsPresented());
    EXPECT_TRUE(composer.starterKitCards().last()->isChecked());

    // A kit the list does not have shows no card marked.
    wizard().setOptionsPresented(false);
    wizard().setSelectedStarterKit("unknown");
    for (QAbstractButton* card : composer.starterKitCards())
        EXPECT_FALSE(card->isChecked()) << card->text().toStdString();
    EXPECT_EQ(composer.starterKitTitle(), "No Starter Kit");
}

TEST_F(PromptComposer, ModelsFromTheSidecarAreGroupedByProviderAndTheChoiceIsStored) {
    connectStore({"zeta", "acme"});
    PromptBuildView& composer = show();
    BuildModelPicker* picker = composer.modelPicker();
    ASSERT_TRUE(picker->offersModels());
    EXPECT_TRUE(picker->connectButton()->isHidden());
    EXPECT_FALSE(composer.promptEditor()->isHidden());
    // The first paid model in the store's order, made the configured default.
    EXPECT_EQ(wizard().selectedModel(), "opencode:acme/max");
    EXPECT_EQ(PlixConfig::load().aiAssistant.defaultModel, "opencode:acme/max");
    EXPECT_EQ(picker->menuLabel()->title(), std::optional<QString>("Max"));

    QMenu* menu = popUp(picker->menuButton());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menuTexts(*menu), (QStringList{"[Acme]", "Max ✓", "[OpenCode Zen]", "Zen", "[Zeta]", "Yankee", "Zulu",
                                             "—", "Connect provider"}));
    EXPECT_TRUE(menuItem(*menu, "Connect provider")->shortcut().isEmpty());
    menuItem(*menu, "Zulu")->trigger();
    menu->close();
    EXPECT_EQ(wizard().selectedModel(), "opencode:zeta/z2");
    EXPECT_EQ(PlixConfig::load().aiAssistant.defaultModel, "opencode:zeta/z2");
    EXPECT_EQ(picker->title(), "Zulu");
    // The next menu is a new one, with the new mark.
    QMenu* second = popUp(picker->menuButton());
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, menu);
    EXPECT_TRUE(menuItem(*second, "Zulu")->isChecked());
    EXPECT_FALSE(menuItem(*second, "Max")->isChecked());
    second->close();

    // Choosing the chosen model again writes nothing.
    PlixConfig::update([](PlixConfig& config) { config.aiAssistant.defaultModel = "elsewhere"; });
    picker->select("opencode:zeta/z2");
    EXPECT_EQ(PlixConfig::load().aiAssistant.defaultModel, "elsewhere");

    // The configured default wins whenever it names an offered model.
    PlixConfig::update([](PlixConfig& config) { config.aiAssistant.defaultModel = "opencode:zeta/z1"; });
    picker->ensureSelection();
    EXPECT_EQ(wizard().selectedModel(), "opencode:zeta/z1");

    // A provider disconnected: its model gives way to the configured default when still offered, else the first
    // paid one.
    PlixConfig::update([](PlixConfig& config) { config.aiAssistant.defaultModel = "opencode:zeta/z1"; });
    sidecar.send(QJsonObject{{"type", "opencode.config.updated"}});
    ASSERT_TRUE(sidecar.waitForRequests(2));
    sidecar.send(providersAnswer(sidecar.lastRequestId(), {"acme"}));
    ASSERT_TRUE(waitFor([&] { return wizard().selectedModel() == "opencode:acme/max"; }));
    EXPECT_EQ(PlixConfig::load().aiAssistant.defaultModel, "opencode:acme/max");

    // With only free models the first is chosen.
    sidecar.send(QJsonObject{{"type", "opencode.config.updated"}});
    ASSERT_TRUE(sidecar.waitForRequests(3));
    sidecar.send(providersAnswer(sidecar.lastRequestId(), {}));
    ASSERT_TRUE(waitFor([&] { return wizard().selectedModel() == "opencode:opencode/zen"; }));

    // The placeholder asks for a description; a prompt makes the button "Build", blank space does not.
    EXPECT_EQ(composer.placeholderText()->text(),
              "Describe your app to start building with a coding agent or leave empty "
              "to create a plain Quandor app");
    wizard().setName("Shop");
    wizard().setPrompt(" \n\t ");
    EXPECT_EQ(composer.createTitle(), "Create App");
    wizard().setPrompt("a shop for socks");
    EXPECT_EQ(composer.createTitle(), "Build");
    EXPECT_TRUE(composer.createButton()->isEnabled());
    saveScreenshot(composer, "WithModelsWide");
}

// The picker as other views embed it: the platform's menu button, filled as it opens, the chosen model marked
// with a check symbol.
TEST_F(PromptComposer, TheMenuButtonStyleListsTheSameSections) {
    connectStore({"zeta", "acme"});
    wizard().setSelectedModel("opencode:zeta/z1");
    BuildModelPicker picker(*store, wizard(), settings, true, false);
    picker.show();
    ASSERT_NE(picker.menuStyleButton(), nullptr);
    EXPECT_EQ(picker.menuButton(), nullptr);
    EXPECT_EQ(picker.menuStyleButton()->text(), "Yankee");
    QMenu* menu = picker.menuStyleButton()->menu();
    emit menu->aboutToShow();
    EXPECT_EQ(menuTexts(*menu), (QStringList{"[Acme]", "Max", "[OpenCode Zen]", "Zen", "[Zeta]", "Yankee", "Zulu", "—",
                                             "Connect provider"}));
    EXPECT_FALSE(menuItem(*menu, "Yankee")->icon().isNull());
    EXPECT_TRUE(menuItem(*menu, "Zulu")->icon().isNull());
    menuItem(*menu, "Max")->trigger();
    EXPECT_EQ(wizard().selectedModel(), "opencode:acme/max");
    EXPECT_EQ(picker.menuStyleButton()->text(), "Max");
    // Opened again, it lists what the store holds then.
    emit menu->aboutToShow();
    EXPECT_EQ(menu->actions().size(), 9);
    picker.setShowLabel(false);
    EXPECT_TRUE(picker.menuStyleButton()->text().isEmpty());
}

// A provider connected in the settings gives the configured default; the picker on screen moves to it.
TEST_F(PromptComposer, TheDefaultAfterAProviderConnectsMovesThePicker) {
    connectStore({});
    PromptBuildView& composer = show();
    ASSERT_EQ(wizard().selectedModel(), "opencode:opencode/zen");  // only the free one so far
    sidecar.send(QJsonObject{{"type", "opencode.auth.updated"}, {"providerId", "acme"}});
    ASSERT_TRUE(sidecar.waitForRequests(2));
    sidecar.send(providersAnswer(sidecar.lastRequestId(), {"acme"}));
    ASSERT_TRUE(waitFor([&] { return wizard().selectedModel() == "opencode:acme/max"; }));
    EXPECT_EQ(store->defaultModelSwitches(), 1);
    EXPECT_EQ(PlixConfig::load().aiAssistant.defaultModel, "opencode:acme/max");
    EXPECT_EQ(composer.modelPicker()->menuLabel()->title(), std::optional<QString>("Max"));
}

TEST_F(PromptComposer, WithoutModelsTheEditorHidesAndConnectLeadsToTheAIPane) {
    // Without the agent's free models nothing is offered.
    platform::UserDefaults::standard().set("ai_free_models", false);
    connectStore({});
    PromptBuildView& composer = show();
    BuildModelPicker* picker = composer.modelPicker();
    EXPECT_FALSE(picker->offersModels());
    EXPECT_TRUE(picker->menuButton()->isHidden());
    EXPECT_EQ(picker->connectButton()->text(), "Connect a provider");
    EXPECT_TRUE(composer.promptEditor()->isHidden());
    EXPECT_EQ(composer.placeholderText()->text(),
              "Connect an AI provider for agentic building or click Create App for a plain Quandor app");
    EXPECT_TRUE(composer.placeholderHint()->isHidden());
    // A plain app can still be made.
    wizard().setName("Shop");
    EXPECT_EQ(composer.createTitle(), "Create App");
    EXPECT_TRUE(composer.createButton()->isEnabled());
    // A prompt typed while models were there keeps the button disabled, with no bubble.
    wizard().setPrompt("a shop");
    EXPECT_FALSE(composer.createButton()->isEnabled());
    EXPECT_EQ(composer.nameHint(), std::nullopt);
    wizard().setPrompt("");
    saveScreenshot(composer, "WithoutModels");

    const qsizetype asked = sidecar.received.size();
    picker->connectButton()->click();
    EXPECT_EQ(settings.opened, QStringList{"ai"});
    ASSERT_TRUE(sidecar.waitForRequests(asked + 1));
    EXPECT_EQ(sidecar.received.last().value("type").toString(), "opencode.providers.list");
}

TEST_F(PromptComposer, ATakenNameIsFlaggedAndTheBubbleSaysWhy) {
    QDir().mkpath(sites + "/my-shop");
    PromptBuildView& composer = show();
    QLabel* note = composer.availabilityNote();
    // Only spaces: no address, nothing to create, and the bubble asks for a name.
    wizard().setName("   ");
    EXPECT_TRUE(note->isHidden());
    EXPECT_FALSE(composer.createButton()->isEnabled());
    hover(composer.createButton(), true);
    EXPECT_TRUE(composer.reasonBubble()->isVisible());
    EXPECT_EQ(composer.reasonBubbleText(), "Name your app first");
    hover(composer.createButton(), false);

    // The slug of the typed name, under the configured top-level domain.
    wizard().setName("My Shop");
    EXPECT_FALSE(note->isHidden());
    EXPECT_EQ(shownText(note), "my-shop.local is already taken");
    EXPECT_EQ(note->palette().color(QPalette::WindowText), QColor(255, 149, 0));
    EXPECT_FALSE(composer.createButton()->isEnabled());
    hover(composer.createButton(), true);
    EXPECT_EQ(composer.reasonBubbleText(), "A site named “my-shop” already exists");
    const QRect bubble = composer.reasonBubble()->geometry();
    const QRect button(composer.createButton()->mapTo(&composer, QPoint(0, 0)), composer.createButton()->size());
    EXPECT_EQ(bubble.right(), button.right());
    EXPECT_LT(bubble.top(), button.top());
    saveScreenshot(composer, "TakenName");
    hover(composer.createButton(), false);
    ASSERT_TRUE(waitFor([&] { return !composer.reasonBubble()->isVisible(); }, 5000));

    wizard().setName("My Blog");
    EXPECT_EQ(shownText(note), "Will be available at my-blog.local");
    EXPECT_TRUE(composer.createButton()->isEnabled());
    hover(composer.createButton(), true);
    EXPECT_FALSE(composer.reasonBubble()->isVisible());
    hover(composer.createButton(), false);
}

TEST_F(PromptComposer, TheCreateButtonsRules) {
    connectStore({"acme"});
    PromptBuildView& composer = show();
    wizard().setName("Shop");
    struct Case {
        const char* what;
        std::function<void()> set;
        bool enabled;
    };
    const QList<Case> table{
        {"a named app", [] {}, true},
        {"a custom kit without a name", [&] { wizard().setSelectedStarterKit("custom"); }, false},
        {"a custom kit of spaces and tabs", [&] { wizard().setCustomStarterKit(" \t "); }, false},
        {"a custom kit named", [&] { wizard().setCustomStarterKit("acme/kit"); }, true},
        {"a database being installed", [&] { wizard().setDatabaseInstallProgress(0.4); }, false},
        {"the install over", [&] { wizard().setDatabaseInstallProgress(std::nullopt); }, true},
    };
    for (const Case& c : table) {
        c.set();
        EXPECT_EQ(composer.createButton()->isEnabled(), c.enabled) << c.what;
        EXPECT_EQ(composer.nameHint(), std::nullopt) << c.what;
    }
    // The custom kit's title follows its name.
    EXPECT_EQ(composer.starterKitTitle(), "acme/kit");
    wizard().setCustomStarterKit("");
    EXPECT_EQ(composer.starterKitTitle(), "Custom");
}

TEST_F(PromptComposer, LanguageAndStarterKitMenus) {
    connectStore({"acme"});
    PromptBuildView& composer = show({Language::php, Language::go});
    ASSERT_FALSE(composer.languageButton()->isHidden());
    ASSERT_FALSE(composer.starterKitButton()->isHidden());
    EXPECT_EQ(composer.languageLabel()->title(), std::optional<QString>("PHP"));
    EXPECT_EQ(composer.starterKitLabel()->title(), std::optional<QString>("No Starter Kit"));

    // Each click builds its own menu, just under the label.
    QMenu* languages = popUp(composer.languageButton());
    ASSERT_NE(languages, nullptr);
    EXPECT_EQ(menuTexts(*languages), (QStringList{"PHP ✓", "Go"}));
    ASSERT_TRUE(waitFor([&] { return languages->isVisible(); }));
    const QPoint under = composer.languageLabel()->mapToGlobal(QPoint(0, composer.languageLabel()->height() + 4));
    EXPECT_EQ(languages->pos(), under);
    // Closing without a choice runs nothing.
    languages->close();
    EXPECT_EQ(wizard().language(), Language::php);
    languages = popUp(composer.languageButton());
    int chosen = 0;
    QObject::connect(&wizard(), &WizardViewModel::languageChanged, [&] { ++chosen; });
    menuItem(*languages, "Go")->trigger();
    languages->close();
    EXPECT_EQ(chosen, 1);
    EXPECT_EQ(wizard().language(), Language::go);
    // No kit menu for Go; the row names the language.
    EXPECT_TRUE(composer.starterKitButton()->isHidden());
    EXPECT_EQ(composer.languageLabel()->title(), std::optional<QString>("Go"));

    // A stored language no longer offered: treated as PHP, and no item is marked.
    wizard().setLanguage(Language::rust);
    EXPECT_EQ(composer.effectiveLanguage(), Language::php);
    EXPECT_FALSE(composer.starterKitButton()->isHidden());
    languages = popUp(composer.languageButton());
    EXPECT_EQ(menuTexts(*languages), (QStringList{"PHP", "Go"}));
    languages->close();
    wizard().setLanguage(Language::php);

    QMenu* kits = popUp(composer.starterKitButton());
    EXPECT_EQ(menuTexts(*kits),
              (QStringList{"No Starter Kit ✓", "React", "Vue", "Svelte", "Livewire", "—", "Custom…"}));
    menuItem(*kits, "Livewire")->trigger();
    kits->close();
    EXPECT_EQ(wizard().selectedStarterKit(), "livewire");
    EXPECT_EQ(platform::UserDefaults::standard().object("plix.newApp.lastStarterKit").toString(), "livewire");
    EXPECT_FALSE(wizard().optionsPresented());
    EXPECT_EQ(composer.starterKitLabel()->title(), std::optional<QString>("Livewire"));
    kits = popUp(composer.starterKitButton());
    EXPECT_TRUE(menuItem(*kits, "Livewire")->isChecked());
    menuItem(*kits, "Custom…")->trigger();
    kits->close();
    EXPECT_EQ(wizard().selectedStarterKit(), "custom");
    EXPECT_TRUE(wizard().optionsPresented());
    EXPECT_EQ(composer.starterKitLabel()->title(), std::optional<QString>("Custom"));
}

TEST_F(PromptComposer, OnlyPhpOfferedHasNoLanguageMenu) {
    PromptBuildView& composer = show({Language::php});
    EXPECT_TRUE(composer.languageButton()->isHidden());
}

// Narrowing the row drops its labels one after another, the Ctrl+Return hint first and the model picker's last;
// what shows always fits the row.
TEST_F(PromptComposer, LabelsGoOneAfterAnotherAsTheRowNarrowsAndWhatShowsFits) {
    connectStore({});
    const QString longName = "Max Reasoning Preview with Extended Thinking";
    store->setEntries({{"opencode:acme/max", longName, "acme", "Acme", false}});
    PromptBuildView& composer = show({Language::php, Language::rust}, 1400);
    EXPECT_TRUE(composer.labelsFit());
    EXPECT_GT(composer.labeledControlsWidth(), 760);
    EXPECT_LT(composer.labeledControlsWidth(), 1400);
    const int labelledCreate = composer.createButton()->sizeHint().width();
    const int labelledOptions = composer.optionsButton()->sizeHint().width();
    // In the order they go.
    const auto shown = [&] {
        return QList<bool>{composer.createButton()->sizeHint().width() == labelledCreate,
                           composer.starterKitLabel()->title().has_value(),
                           composer.languageLabel()->title().has_value(),
                           composer.optionsButton()->sizeHint().width() == labelledOptions,
                           composer.modelPicker()->menuLabel()->title().has_value()};
    };
    EXPECT_EQ(shown(), QList<bool>(5, true));

    QList<int> counts;
    for (int width = 1400; width >= 420; width -= 20) {
        composer.resize(width, composer.height());
        QApplication::processEvents();
        const QList<bool> now = shown();
        const int count = int(now.count(true));
        // A label shows only while every label that goes after it shows too.
        EXPECT_EQ(now, QList<bool>(5 - count, false) + QList<bool>(count, true)) << width;
        const QWidget* create = composer.createButton();
        EXPECT_LE(create->mapTo(&composer, QPoint(create->width(), 0)).x(), width) << width;
        if (counts.isEmpty() || counts.last() != count) counts << count;
    }
    EXPECT_EQ(counts, (QList<int>{5, 4, 3, 2, 1, 0})) << "each label went on its own";
    saveScreenshot(composer, "IconsOnlyNarrow");

    composer.resize(1400, composer.height());
    ASSERT_TRUE(waitFor([&] { return composer.labelsFit(); }, 5000));
    EXPECT_EQ(shown(), QList<bool>(5, true));
    EXPECT_EQ(composer.starterKitLabel()->title(), std::optional<QString>("No Starter Kit"));
    saveScreenshot(composer, "LabelledWide");
}

// Without a provider the picker is its "Connect a provider" button, whose text stays when the row is too narrow
// for the others'.
TEST_F(PromptComposer, ConnectAProviderKeepsItsTextInANarrowRow) {
    PromptBuildView& composer = show({Language::php, Language::rust}, 480);
    QApplication::processEvents();
    EXPECT_FALSE(composer.labelsFit());
    EXPECT_EQ(composer.modelPicker()->connectButton()->text(), "Connect a provider");
    EXPECT_EQ(composer.starterKitLabel()->title(), std::nullopt);
    saveScreenshot(composer, "ConnectNarrow");
}

// Beside an open inspector the column is narrower than the title and its links side by side: the links go under the
// title, so the composer asks no more width than the column has, and come back beside it when there is room.
TEST_F(PromptComposer, ANarrowHeaderPutsTheLinksUnderTheTitleAndHoldsTheComposerNoWider) {
    PromptBuildView& composer = show({Language::php}, 1000);
    const auto linksBelowTitle = [&] {
        return composer.cloneLink()->mapTo(&composer, QPoint(0, 0)).y() > composer.cloneLink()->height() + 22;
    };
    EXPECT_FALSE(linksBelowTitle());
    const int oneLine = composer.cloneLink()->mapTo(&composer, QPoint(0, 0)).y();
    for (int width : {560, 600}) {
        composer.resize(width, composer.height());
        QApplication::processEvents();
        EXPECT_TRUE(linksBelowTitle()) << width;
        EXPECT_LE(composer.minimumSizeHint().width(), width) << width;
        const QWidget* link = composer.linkLink();
        EXPECT_LE(link->mapTo(&composer, QPoint(link->width(), 0)).x(), width) << width;
    }
    saveScreenshot(composer, "HeaderNarrow");
    composer.resize(1000, composer.height());
    EXPECT_TRUE(waitFor([&] { return composer.cloneLink()->mapTo(&composer, QPoint(0, 0)).y() == oneLine; }, 2000))
        << composer.cloneLink()->mapTo(&composer, QPoint(0, 0)).y();
}

// Three stored prompts walked with the arrow keys in the focused, empty editor.
TEST_F(PromptComposer, HistoryKeysWalkTakeAndDismiss) {
    connectStore({"acme"});
    PromptBuildView& composer = show();
    EXPECT_TRUE(composer.placeholderHint()->isHidden());  // no history yet
    for (const char* prompt : {"oldest", "second", "newest"})
        recordPromptHistory(prompt, platform::UserDefaults::standard());
    composer.hide();
    composer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&composer));
    QPlainTextEdit* editor = composer.promptEditor();
    QApplication::setActiveWindow(&composer);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&composer));
    editor->setFocus();
    ASSERT_TRUE(waitFor([&] { return composer.focus() == PromptBuildView::Field::prompt; }, 5000));
    EXPECT_TRUE(composer.historyKeys().isPromptFocused());
    EXPECT_EQ(composer.placeholderHint()->text(), "↑ Previous prompts");

    // What reaches the editor: the keys the history does not take.
    QList<int> passed;
    struct Recorder : QObject {
        QList<int>* keys;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() != QEvent::KeyPress) return false;
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (!QList<int>{Qt::Key_Shift, Qt::Key_Control, Qt::Key_Alt, Qt::Key_Meta}.contains(key)) *keys << key;
            return false;
        }
    } recorder;
    recorder.keys = &passed;
    editor->installEventFilter(&recorder);

    const QList<std::pair<Qt::Key, std::optional<QString>>> walk{
        {Qt::Key_Up, "newest"}, {Qt::Key_Up, "second"}, {Qt::Key_Down, "newest"}, {Qt::Key_Down, std::nullopt}};
    for (const auto& [key, shown] : walk) {
        QTest::keyClick(editor, key);
        EXPECT_EQ(wizard().promptPreview(), shown);
    }
    EXPECT_TRUE(passed.isEmpty());
    QTest::keyClick(editor, Qt::Key_Down);  // nothing shown: the editor has it
    EXPECT_EQ(passed, QList<int>{Qt::Key_Down});

    // Modified arrows are never the history's.
    for (const auto modifier : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier})
        QTest::keyClick(editor, Qt::Key_Up, modifier);
    EXPECT_EQ(wizard().promptPreview(), std::nullopt);
    EXPECT_EQ(passed.size(), 5);

    // Up beyond the oldest is taken and changes nothing; the preview shows with its hint.
    for (int i = 0; i < 4; ++i) QTest::keyClick(editor, Qt::Key_Up);
    EXPECT_EQ(wizard().promptPreview(), "oldest");
    EXPECT_EQ(passed.size(), 5);
    EXPECT_EQ(composer.placeholderText()->text(), "oldest");
    EXPECT_EQ(composer.placeholderHint()->text(), "Tab to use");
    saveScreenshot(composer, "HistoryPreview");

    // Escape dismisses it, ahead of the window's own Escape (the wizard's "Back"); without a preview Escape is the
    // window's.
    int backs = 0;
    QShortcut back(QKeySequence(Qt::Key_Escape), &composer);
    QObject::connect(&back, &QShortcut::activated, [&] { ++backs; });
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_EQ(wizard().promptPreview(), std::nullopt);
    EXPECT_EQ(backs, 0);
    EXPECT_EQ(passed.size(), 5);
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_EQ(backs, 1);
    back.setEnabled(false);
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_EQ(passed.size(), 6);
    // The walk starts again from the newest; Tab takes it with the caret at its end.
    QTest::keyClick(editor, Qt::Key_Up);
    EXPECT_EQ(wizard().promptPreview(), "newest");
    QTest::keyClick(editor, Qt::Key_Tab);
    EXPECT_EQ(wizard().prompt(), "newest");
    EXPECT_EQ(editor->toPlainText(), "newest");
    ASSERT_TRUE(waitFor([&] { return editor->textCursor().position() == 6; }, 5000));
    EXPECT_EQ(passed.size(), 6);
    // With text in the editor the arrows move the caret.
    QTest::keyClick(editor, Qt::Key_Up);
    EXPECT_EQ(wizard().promptPreview(), std::nullopt);
    EXPECT_EQ(passed.size(), 7);

    // Focus leaving the editor drops a preview.
    wizard().setPrompt("");
    QTest::keyClick(editor, Qt::Key_Up);
    ASSERT_EQ(wizard().promptPreview(), "newest");
    composer.nameField()->setFocus();
    ASSERT_TRUE(waitFor([&] { return composer.focus() == PromptBuildView::Field::name; }, 5000));
    EXPECT_EQ(wizard().promptPreview(), std::nullopt);
    EXPECT_FALSE(composer.historyKeys().isPromptFocused());

    // Hidden, the composer's keys stop.
    composer.hide();
    EXPECT_FALSE(composer.historyKeys().isStarted());
}

TEST_F(PromptComposer, OptionsOpenFromTheButtonWithAUsageEventAndFromTheCustomKitWithout) {
    AnalyticsClient::Options options;
    options.collector = QUrl(QStringLiteral("http://127.0.0.1:9/batch"));
    options.batchSize = 1000;
    options.flushInterval = std::chrono::hours(1);
    AnalyticsClient::shared().start(options);
    setDevtoolsSwitchCacheForTesting(false);
    PromptBuildView& composer = show();
    const int before = AnalyticsClient::shared().queuedCount();
    composer.optionsButton()->click();
    EXPECT_TRUE(wizard().optionsPresented());
    ASSERT_TRUE(waitFor([&] { return composer.optionsPopover() && composer.optionsPopover()->isVisible(); }));
    // Beside the button, never over it.
    const QRect button(composer.optionsButton()->mapToGlobal(QPoint(0, 0)), composer.optionsButton()->size());
    EXPECT_FALSE(composer.optionsPopover()->geometry().intersects(button));
    EXPECT_EQ(AnalyticsClient::shared().queuedCount(), before + 1);
    composer.optionsButton()->click();
    EXPECT_FALSE(wizard().optionsPresented());
    EXPECT_EQ(composer.optionsPopover(), nullptr);
    EXPECT_EQ(AnalyticsClient::shared().queuedCount(), before + 1);

    // The popover closed by a click elsewhere clears the flag.
    composer.optionsButton()->click();
    ASSERT_TRUE(waitFor([&] { return composer.optionsPopover() && composer.optionsPopover()->isVisible(); }));
    composer.optionsPopover()->hide();
    EXPECT_FALSE(wizard().optionsPresented());
    EXPECT_EQ(AnalyticsClient::shared().queuedCount(), before + 2);

    composer.starterKitCards().last()->click();
    EXPECT_TRUE(wizard().optionsPresented());
    ASSERT_TRUE(waitFor([&] { return composer.optionsPopover() && composer.optionsPopover()->isVisible(); }));
    EXPECT_EQ(AnalyticsClient::shared().queuedCount(), before + 2);
}

// The composer's Create App makes a real PHP application with the real project tool; the sites model follows the
// build and the wizard reports it finished.
TEST_F(PromptComposer, CreateAppMakesARealPhpApplication) {
    const QString bin = Paths::ensuredFolder("bin", Paths::shared().baseDir);
    for (const char* name : {"php84", "php84-fpm"}) writeFile(bin + name, "#!/bin/sh\n", true);
    plix::testing::installProjectToolStandIns(bin);
    QFile::remove(bin + "quandor");
    ASSERT_TRUE(QFile::link(PLIX_QUANDOR, bin + "quandor"));
    BrowserStandIn browser;
    PromptBuildView& composer = show();
    wizard().setName("My Blog");
    wizard().setOptionsPresented(true);
    composer.activateWindow();
    composer.nameField()->setFocus();
    ASSERT_TRUE(waitFor([&] { return composer.nameField()->hasFocus(); }, 5000));
    // Ctrl+Return creates.
    QTest::keyClick(composer.nameField(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(wizard().isBusy());
    EXPECT_FALSE(wizard().optionsPresented());
    ASSERT_TRUE(sitesModel->pendingBuild());
    EXPECT_EQ(sitesModel->pendingBuild()->host, "my-blog");
    EXPECT_FALSE(composer.createButton()->isEnabled());  // busy
    ASSERT_TRUE(waitFor([&] { return !wizard().isBusy(); }, 60000));
    EXPECT_TRUE(wizard().isFinished());
    EXPECT_FALSE(wizard().hasError());
    EXPECT_TRUE(QFile::exists(sites + "/my-blog/composer.json"));
    EXPECT_TRUE(plix::testing::readFile(sites + "/my-blog/.env").contains("\nAPP_URL=http://my-blog.local\n"));
    EXPECT_EQ(browser.pages(), QStringList{"http://my-blog.local"});
}

// On a real X server: the composer in a window, its menus open under their buttons and the options popover.
TEST(PromptComposerOnDisplay, TheComposerAndItsMenus) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    setDevtoolsSwitchCacheForTesting(true);
    plix::testing::parkedSitesFolder();
    FakeSidecar sidecar;
    ASSERT_TRUE(sidecar.listen());
    ModelPickerStore store("127.0.0.1", sidecar.port());
    ASSERT_TRUE(sidecar.waitForRequests(1));
    sidecar.send(providersAnswer(sidecar.lastRequestId(), {"zeta", "acme"}));
    ASSERT_TRUE(waitFor([&] { return !store.entries().isEmpty(); }));
    ServiceViewModel services{plix::testing::serviceViewModelParts()};
    SitesViewModel sites(SitesViewModel::Environment{});
    WizardViewModel& wizard = sites.composerWizard();
    wizard.setName("Sock Shop");
    PromptBuildView::Environment environment{[] {
                                                 return QList<Language>{Language::php, Language::go};
                                             },
                                             [] { return QStringLiteral("test"); }};
    QWidget window;
    window.resize(760, 280);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    plix::testing::RecordingSettingsNavigator settings;
    auto* composer = new PromptBuildView(
        wizard, store, settings, sites, services, noDictation, [] {}, [] {}, PromptBuildView::standardStarterKits(),
        environment);
    layout->addWidget(composer);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(100);
    saveScreenshot(window, "ComposerOnDisplay");
    QMenu* models = popUp(composer->modelPicker()->menuButton());
    ASSERT_NE(models, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(models));
    EXPECT_EQ(models->pos(), composer->modelPicker()->menuButton()->mapToGlobal(
                                 QPoint(0, composer->modelPicker()->menuButton()->height() + 4)));
    saveScreenshot(*models, "ModelMenuOnDisplay");
    models->close();
    QMenu* kits = popUp(composer->starterKitButton());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(kits));
    saveScreenshot(*kits, "StarterKitMenuOnDisplay");
    kits->close();
    composer->optionsButton()->click();
    ASSERT_TRUE(waitFor([&] { return composer->optionsPopover() && composer->optionsPopover()->isVisible(); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(composer->optionsPopover()));
    QTest::qWait(100);
    saveScreenshot(*composer->optionsPopover(), "OptionsPopoverOnDisplay");
    setDevtoolsSwitchCacheForTesting(false);
}

TEST(PromptComposerDisplay, UnderXvfb) { plix::testing::runOnXvfb("PromptComposerOnDisplay.*"); }

}  // namespace
}  // namespace plix
