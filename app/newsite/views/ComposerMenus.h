#pragma once
// The composer's compact pop-up controls: menu items that run a stored function, a button that builds its menu on
// every click and pops it up just under itself, the compact label those buttons wear, and the picker of the AI
// model a coding agent builds with (grouped by provider, keeping a valid choice, or "Connect a provider" when no
// model is offered).
#include <QAbstractButton>
#include <QAction>
#include <QMenu>
#include <QPointer>

#include <functional>
#include <optional>

class QPushButton;
class QToolButton;

#include "app/newsite/WizardViewModel.h"
#include "platform/ui/SettingsNavigator.h"

namespace plix {

class ModelPickerStore;

// Choosing the item runs its handler with the item; it has no shortcut. State (the check mark) and icon are the
// caller's to set.
class ActionMenuItem : public QAction {
    Q_OBJECT
public:
    using Handler = std::function<void(ActionMenuItem&)>;
    ActionMenuItem(const QString& title, Handler handler, QObject* parent = nullptr);
    // Marked (on: checked) or not.
    void setState(bool on);
    void fire();

private:
    Handler handler_;
};

// The section title of a menu built in code: a disabled item in bold.
QAction* addMenuSectionHeader(QMenu& menu, const QString& title);

// A plain button whose face is the label; a click builds a fresh menu and pops it up 4 points under the label's
// bottom-left corner. The menu deletes itself when it closes.
class PopUpMenuButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int menuGap = 4;
    // Returns a new menu on each call; the button owns it while it is shown.
    using MenuMaker = std::function<QMenu*()>;
    PopUpMenuButton(MenuMaker makeMenu, QWidget* label, QWidget* parent = nullptr);
    QWidget* label() const { return label_; }
    // The menu of the last click while it is still open.
    QMenu* shownMenu() const { return shownMenu_; }
    // Where the menu's top-left corner goes, in global coordinates.
    QPoint menuPosition() const;
    void openMenu();
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {}

private:
    MenuMaker makeMenu_;
    QWidget* label_;
    QPointer<QMenu> shownMenu_;
};

// A system symbol, an optional title, and the small up-and-down chevrons on a faint circle, 6 points apart.
class ComposerMenuLabel : public QWidget {
    Q_OBJECT
public:
    ComposerMenuLabel(const QString& icon, const std::optional<QString>& title, QWidget* parent = nullptr);
    const QString& icon() const { return icon_; }
    const std::optional<QString>& title() const { return title_; }
    void setTitle(const std::optional<QString>& title);
    // The width with this title shown (the labelled row is measured with it).
    int widthWithTitle(const QString& title) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString icon_;
    std::optional<QString> title_;
};

// The chip the picker's menu-button label and its connect button sit on.
QString composerChipStyleSheet(const QWidget& widget, const QString& selector);

// The model a picker shows and sets, owned by its caller.
struct ModelChoice {
    std::function<QString()> get;
    std::function<void(const QString&)> set;
};

class BuildModelPicker : public QWidget {
    Q_OBJECT
public:
    // settings opens the AI pane to connect a provider. The wizard's choice is its selected model.
    BuildModelPicker(ModelPickerStore& store, WizardViewModel& wizard, platform::ui::SettingsNavigator& settings,
                     bool showLabel, bool composerStyle, QWidget* parent = nullptr);
    // A choice of the caller's; choiceChanged shows a change made elsewhere.
    BuildModelPicker(ModelPickerStore& store, ModelChoice choice, platform::ui::SettingsNavigator& settings,
                     bool showLabel, bool composerStyle, QWidget* parent = nullptr);
    void choiceChanged() { refresh(); }

    bool showLabel() const { return showLabel_; }
    void setShowLabel(bool show);
    // "Model" while none is chosen, else the chosen model's label (its id when no entry has it).
    QString title() const;
    // Whether the models are offered (else the connect button shows).
    bool offersModels() const;
    PopUpMenuButton* menuButton() const { return popUp_; }
    ComposerMenuLabel* menuLabel() const { return menuLabel_; }
    QToolButton* menuStyleButton() const { return menuStyle_; }
    QPushButton* connectButton() const { return connect_; }
    // The width the picker takes with its label shown or without.
    int widthWith(bool label) const;

    void select(const QString& modelId);
    void ensureSelection();
    void connectProvider();
    // The composer style's menu: a header per provider with its models, a separator, "Connect provider".
    QMenu* makeMenu();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fillMenu(QMenu& menu, bool checkMarks);
    void refresh();
    void followStore();

    ModelPickerStore& store_;
    ModelChoice choice_;
    platform::ui::SettingsNavigator& settings_;
    bool showLabel_;
    bool composerStyle_;
    QStringList lastModelIds_;
    int lastSwitches_;
    PopUpMenuButton* popUp_ = nullptr;
    ComposerMenuLabel* menuLabel_ = nullptr;
    QToolButton* menuStyle_ = nullptr;
    QPushButton* connect_;
};

}  // namespace plix
