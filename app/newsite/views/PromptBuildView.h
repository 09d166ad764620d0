#pragma once
// The wizard's first page for a new application: the title with the ways to clone or link instead, the name with
// the address it will have, the content area (the prompt editor while the developer tools are on; otherwise the
// starter-kit cards for PHP or a sentence for Rust and Go), and the controls row: the model picker, the language
// and starter-kit menus, "Options" with the installer options popover, and "Create App" or "Build" (Ctrl+Return)
// with a bubble saying why it cannot create. Every choice is written into the wizard; the create goes through the
// sites model. The row's labels show only while the fully labelled row fits.
//
// What costs (the taken-name check, the languages found on PATH, the remembered prompts, the top-level domain) is
// read when its inputs change, never while painting.
#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/base/RequiredFunction.h"
#include "app/newsite/ProjectScaffolder.h"
#include "app/newsite/WizardViewModel.h"
#include "platform/ui/SettingsNavigator.h"

class QAbstractButton;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class QVariantAnimation;

namespace plix {

class BuildModelPicker;
class ComposerMenuLabel;
class ModelPickerStore;
class PopUpMenuButton;
class ServiceViewModel;
class SitesViewModel;

// Up and Down walk the remembered prompts while the prompt editor has the focus and is empty, Tab takes the
// shown one and Escape dismisses it. An application event filter that acts only on the focused text editor.
class PromptHistoryKeys : public QObject {
    Q_OBJECT
public:
    explicit PromptHistoryKeys(QObject* parent = nullptr) : QObject(parent) {}
    ~PromptHistoryKeys() override { stop(); }

    void setWizard(WizardViewModel* wizard) { wizard_ = wizard; }
    bool isPromptFocused() const { return isPromptFocused_; }
    void setPromptFocused(bool focused) { isPromptFocused_ = focused; }
    bool isStarted() const { return started_; }
    void start();
    void stop();
    // Whether the key was taken (the editor does not see it).
    bool handleKeyDown(QKeyEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPlainTextEdit* promptEditor() const;

    QPointer<WizardViewModel> wizard_;
    bool isPromptFocused_ = false;
    bool started_ = false;
};

class PromptBuildView : public QWidget {
    Q_OBJECT
public:
    enum class Field { name, prompt };
    using StarterKits = QList<std::pair<QString, QString>>;
    // ("none", "No Starter Kit"), ("react", "React"), ("vue", "Vue"), ("svelte", "Svelte"), ("livewire", "Livewire").
    static StarterKits standardStarterKits();
    // The card image of a kit; "QuandorIcon" for one without its own.
    static QString starterKitImage(const QString& kit);
    static QString languageTitle(ProjectScaffolder::Language language);

    // What the view asks of its surroundings; tests put their own in place.
    struct Environment {
        std::function<QList<ProjectScaffolder::Language>()> availableLanguages;
        std::function<QString()> topLevelDomain;
        static Environment standard();
    };

    // The dictation button beside the prompt, or null where this system cannot dictate.
    using DictationButtonMaker = RequiredFunction<QWidget*(WizardViewModel& wizard, QWidget* parent)>;

    // settings is what the model picker leads to the AI pane with.
    PromptBuildView(WizardViewModel& wizard, ModelPickerStore& store, platform::ui::SettingsNavigator& settings,
                    SitesViewModel& sites, ServiceViewModel& services, const DictationButtonMaker& dictationButton,
                    std::function<void()> onLink, std::function<void()> onClone,
                    StarterKits starterKits = standardStarterKits(), Environment environment = Environment::standard(),
                    QWidget* parent = nullptr);
    ~PromptBuildView() override;

    // Derived values (read from what was last learnt, not recomputed here).
    QString slug() const;
    bool isNameTaken() const { return isNameTaken_; }
    bool isPromptBlank() const;
    bool hasPrompt() const { return !isPromptBlank(); }
    bool canCreate() const;
    std::optional<QString> nameHint() const;
    bool labelsFit() const;
    ProjectScaffolder::Language effectiveLanguage() const;
    QString starterKitTitle() const;
    const QList<ProjectScaffolder::Language>& languages() const { return languages_; }
    std::optional<Field> focus() const { return focus_; }
    int controlsWidth() const { return controlsWidth_; }
    int labeledControlsWidth() const { return labeledControlsWidth_; }
    bool buildHovered() const { return buildHovered_; }
    PromptHistoryKeys& historyKeys() { return historyKeys_; }

    // What shows.
    QLineEdit* nameField() const { return name_; }
    QLabel* availabilityNote() const { return note_; }
    QPlainTextEdit* promptEditor() const { return editor_; }
    QLabel* placeholderText() const { return placeholderMain_; }
    QLabel* placeholderHint() const { return placeholderHint_; }
    QLabel* frameworkSentence() const { return sentence_; }
    QWidget* contentArea() const;
    QList<QAbstractButton*> starterKitCards() const { return cards_; }
    BuildModelPicker* modelPicker() const { return picker_; }
    PopUpMenuButton* languageButton() const { return languageButton_; }
    PopUpMenuButton* starterKitButton() const { return kitButton_; }
    ComposerMenuLabel* languageLabel() const { return languageLabel_; }
    ComposerMenuLabel* starterKitLabel() const { return kitLabel_; }
    QAbstractButton* optionsButton() const;
    QAbstractButton* createButton() const;
    QWidget* dictationButton() const { return dictation_; }
    QPushButton* cloneLink() const { return cloneLink_; }
    QPushButton* linkLink() const { return linkLink_; }
    QWidget* controlsRow() const { return controls_; }
    // The reason bubble over the create button, and its text.
    QWidget* reasonBubble() const;
    QString reasonBubbleText() const;
    QFrame* optionsPopover() const { return popover_; }
    QString createTitle() const;

    // Operations.
    void focusDefaultField();
    void focusPromptAfterName();
    void toggleInstallerOptions();
    void createApp();
    void selectLanguage(ProjectScaffolder::Language language);
    void selectStarterKit(const QString& kit);
    void chooseCustomStarterKit();
    QMenu* makeLanguageMenu();
    QMenu* makeStarterKitMenu();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class CreateButton;
    class OptionsButton;
    class ReasonBubble;
    class StarterKitCard;

    void buildHeader(QVBoxLayout& column);
    // Puts the clone and link buttons beside the title or, in a narrow header, under it.
    void placeHeaderLinks();
    void buildNameRow(QVBoxLayout& column);
    void buildContent(QVBoxLayout& column);
    void buildEditorPage();
    void buildCardsPage();
    void buildControls(QVBoxLayout& column, WizardViewModel& wizard, const DictationButtonMaker& dictationButton);
    void addCreateShortcuts();
    void wireViews(WizardViewModel& wizard);
    void followModels(WizardViewModel& wizard);
    void composerDidAppear();
    void composerDidDisappear();
    void focusDidChange(std::optional<Field> focus);
    void setFocusField(std::optional<Field> field);
    void checkNameTaken();
    void readHistory();
    void refresh();
    void refreshLabels();
    void placeBubble();
    void followOptionsPresented();
    void setBuildHovered(bool hovered);

    QPointer<WizardViewModel> wizard_;
    ModelPickerStore& store_;
    platform::ui::SettingsNavigator& settings_;
    SitesViewModel& sites_;
    ServiceViewModel& services_;
    std::function<void()> onLink_;
    std::function<void()> onClone_;
    StarterKits starterKits_;
    Environment environment_;

    QList<ProjectScaffolder::Language> languages_;
    QString topLevelDomain_;
    bool isNameTaken_ = false;
    int historyCount_ = 0;
    std::optional<Field> focus_;
    int controlsWidth_ = 0;
    int labeledControlsWidth_ = 0;
    bool buildHovered_ = false;
    bool shown_ = false;
    PromptHistoryKeys historyKeys_;

    QWidget* header_;
    QLabel* headerTitle_;
    QWidget* headerLinks_;
    bool headerLinksBelow_ = false;
    QPushButton* cloneLink_;
    QPushButton* linkLink_;
    QLineEdit* name_;
    QLabel* note_;
    QStackedWidget* content_;
    QWidget* editorPage_;
    QWidget* placeholder_;
    QLabel* placeholderMain_;
    QLabel* placeholderHint_;
    QPlainTextEdit* editor_;
    QLabel* sentence_;
    QWidget* cardsPage_;
    QList<QAbstractButton*> cards_;
    QWidget* controls_;
    BuildModelPicker* picker_;
    ComposerMenuLabel* languageLabel_;
    PopUpMenuButton* languageButton_;
    ComposerMenuLabel* kitLabel_;
    PopUpMenuButton* kitButton_;
    OptionsButton* options_;
    CreateButton* create_;
    QWidget* dictation_ = nullptr;
    ReasonBubble* bubble_;
    QPointer<QFrame> popover_;
};

}  // namespace plix
