#pragma once
// The Applications window's controller: it hosts the SitesView, builds the toolbar "ApplicationsToolbar" through a
// ToolbarCoordinator, keeps the optional items (Back, Refresh, View Options), the title and the inspector button in
// step with the navigation path, the selection, the inspector and the view options, and turns the items into
// view-model changes, user-defaults writes and other windows. Ctrl+F focuses the search; Tab in the search hands
// the keys to the list, Escape leaves the field. Main thread only.
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

#include "app/sites/views/SitesView.h"
#include "platform/ui/SettingsNavigator.h"

class QLineEdit;
class QMenu;
class QToolBar;
class QToolButton;
class QWidget;

namespace plix {

class AppState;
class ServiceViewModel;
class ServicesManager;
class ServicesPopoverView;
class ShellWindow;
class SitesBrowserModel;
class SitesView;
class SitesViewModel;
class ToolbarCoordinator;

namespace toolbarItem {
inline const QString back = QStringLiteral("ApplicationsBack");
inline const QString refresh = QStringLiteral("ApplicationsRefresh");
inline const QString displayMode = QStringLiteral("ApplicationsDisplayMode");
inline const QString viewOptions = QStringLiteral("ApplicationsViewOptions");
inline const QString add = QStringLiteral("ApplicationsAdd");
inline const QString dumps = QStringLiteral("ApplicationsDumps");
inline const QString mail = QStringLiteral("ApplicationsMail");
inline const QString services = QStringLiteral("ApplicationsServices");
inline const QString settings = QStringLiteral("ApplicationsSettings");
inline const QString search = QStringLiteral("ApplicationsSearch");
inline const QString inspector = QStringLiteral("ApplicationsInspector");
}  // namespace toolbarItem

class SitesViewController : public QObject {
    Q_OBJECT
public:
    // The windows the items open; by default the named notifications the shell answers.
    struct Openers {
        std::function<void()> dumps, mail, settings;
    };

    // settings is what the services popover opens Settings → Services with.
    SitesViewController(ShellWindow& window, SitesView& view, ServiceViewModel& services, ServicesManager& manager,
                        platform::ui::SettingsNavigator& settings, Openers openers = {});
    ~SitesViewController() override;

    QToolBar* toolbar() const { return toolbar_; }
    const ToolbarCoordinator& coordinator() const { return *coordinator_; }
    // The identifiers of the items the toolbar shows now, in order (the flexible spaces and the separator left out).
    QStringList shownItemIdentifiers() const;
    QWidget* item(const QString& identifier) const;
    QLineEdit* searchField() const { return search_; }
    QToolButton* inspectorButton() const { return inspectorButton_; }
    QMenu* viewOptionsMenu() const { return viewOptionsMenu_; }
    // Whether the View Options symbol is drawn in the accent colour (a sort order is set).
    bool viewOptionsTinted() const { return viewOptionsTinted_; }
    ServicesPopoverView* servicesPopover() const;
    QWidget* servicesPopoverWindow() const { return popover_; }

    // The items' actions.
    void goBack();
    void refreshSites();
    void addSite();
    void newApplication();
    void openDumps();
    void openMail();
    void openSettings();
    void toggleServicesPopover();
    void toggleInspector();
    // Ctrl+F.
    void beginSearch();

    // Rebuilds the View Options menu, as each opening does.
    void menuNeedsUpdate();
    void updateToolbarItems();
    void updateWindowTitle();
    void updateInspectorButton();
    void updateViewOptionsImage();

private:
    QWidget* makeButton(const QString& identifier, const QString& symbol, const QString& label, const QString& toolTip,
                        void (SitesViewController::*action)());
    QWidget* makeDisplayModeControl();
    void setShown(const QString& identifier, bool shown);

    ShellWindow& window_;
    SitesView& view_;
    SitesViewModel& viewModel_;
    SitesBrowserModel& browser_;
    ServiceViewModel& services_;
    ServicesManager& manager_;
    platform::ui::SettingsNavigator& settings_;
    Openers openers_;
    QToolBar* toolbar_ = nullptr;
    std::unique_ptr<ToolbarCoordinator> coordinator_;
    QLineEdit* search_ = nullptr;
    QToolButton* inspectorButton_ = nullptr;
    QToolButton* viewOptionsButton_ = nullptr;
    QMenu* viewOptionsMenu_ = nullptr;
    QToolButton* gridButton_ = nullptr;
    QToolButton* listButton_ = nullptr;
    bool viewOptionsTinted_ = false;
    QPointer<QWidget> popover_;
};

// The Applications window's content: the SitesView with its controller (owned by the window) and the inspector
// makeInspector makes.
QWidget* makeSitesWindowContent(ShellWindow& window, platform::ui::SettingsNavigator& settings,
                                SitesViewModel& viewModel, const SiteInspectorMaker& makeInspector,
                                const WizardViewMaker& makeWizardView);

}  // namespace plix
