/*
 * Wires a toolbar to the view model and the browser model in both directions. Clicks and shortcuts
 * call small methods that mostly just change a model; the models' signals then run the update
 * methods, which read the state afresh and set visibility, title, icons and checked buttons. The
 * constructor has a fixed order: widgets, coordinator, hidden extra items, signal connections, and
 * last one run of each update method for the starting state. Items are found again by object name,
 * which is their identifier. The services popover is separate: it is built at each opening and
 * placed by hand under its button.
 */
#include "app/sites/views/SitesViewController.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QShortcut>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/foundation/Analytics.h"
#include "app/foundation/AppState.h"
#include "app/base/DefaultNotificationCenter.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/ServicesManager.h"
#include "app/services/views/ServicesPopoverView.h"
#include "app/shell/ShellWindows.h"
#include "app/shell/ToolbarCoordinator.h"
#include "app/sites/browser/SitesViewModel.h"
#include "app/sites/AgentActivityStore.h"
#include "app/sites/browser/SitesBrowserModel.h"
#include "app/sites/views/SiteViewParts.h"
#include "app/sites/views/SitesBrowserMenus.h"
#include "app/sites/views/SitesView.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/ui/Symbols.h"

namespace plix {

namespace {

// Used for both the drawn pixmaps and the toolbar's icon size, so symbols are not scaled.
constexpr int iconSize = 16;

// Tab hands the keys to the list; Escape leaves the field and keeps its text.
class SearchField : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    // Caught in event() because QWidget handles Tab there as a focus change, before keyPressEvent
    // would see it. Returning true ends the handling. Shift+Tab arrives as Key_Backtab and keeps
    // its usual effect.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Tab) {
                DefaultNotificationCenter::shared().post(QStringLiteral("FocusApplicationsList"));
                return true;
            }
            if (key->key() == Qt::Key_Escape) {
                clearFocus();
                return true;
            }
        }
        return QLineEdit::event(event);
    }
};

// The colour is drawn into the pixmap, so an icon whose colour has to change is made anew, as
// updateViewOptionsImage does.
QIcon symbolIcon(const QString& symbol, const QColor& color) {
    return QIcon(platform::ui::symbolPixmap(symbol, iconSize, color, 2));
}

}  // namespace

// The window becomes the QObject parent and deletes the controller. Both models come from the
// view, so toolbar and pages work on the same state.
SitesViewController::SitesViewController(ShellWindow& window, SitesView& view, ServiceViewModel& services,
                                         ServicesManager& manager, platform::ui::SettingsNavigator& navigator,
                                         Openers openers)
    : QObject(&window),
      window_(window),
      view_(view),
      viewModel_(view.browserModel().viewModel()),
      browser_(view.browserModel()),
      services_(services),
      manager_(manager),
      settings_(navigator),
      openers_(std::move(openers)) {
    // Each opener is filled in on its own, so a caller may pass just one. None may stay empty,
    // because the open methods call them unchecked and an empty std::function throws.
    if (!openers_.dumps) openers_.dumps = [] { DefaultNotificationCenter::shared().post(QStringLiteral("openDumps")); };
    if (!openers_.mail) openers_.mail = [] { DefaultNotificationCenter::shared().post(QStringLiteral("openMails")); };
    if (!openers_.settings)
        openers_.settings = [] { DefaultNotificationCenter::shared().post(QStringLiteral("openSettings")); };

    toolbar_ = window_.addToolBar(QStringLiteral("Applications"));
    toolbar_->setObjectName(QStringLiteral("ApplicationsToolbar"));
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The toolbar swallows the right click instead of passing it on to its parent.
    toolbar_->setContextMenuPolicy(Qt::PreventContextMenu);
    toolbar_->setIconSize(QSize(iconSize, iconSize));

    QWidget* back = makeButton(toolbarItem::back, QStringLiteral("chevron.backward"), QStringLiteral("Back"),
                               QStringLiteral("Back to Dashboard"), &SitesViewController::goBack);
    QWidget* refresh = makeButton(toolbarItem::refresh, QStringLiteral("arrow.clockwise"), QStringLiteral("Refresh"),
                                  QStringLiteral("Refresh Applications"), &SitesViewController::refreshSites);
    // Built without makeButton because it opens a menu rather than running an action; its object
    // name is set further down, when it is inserted.
    viewOptionsButton_ = new QToolButton(toolbar_);
    viewOptionsButton_->setAccessibleName(QStringLiteral("View Options"));
    viewOptionsButton_->setToolTip(QStringLiteral("View Options"));
    viewOptionsButton_->setAutoRaise(true);
    viewOptionsButton_->setPopupMode(QToolButton::InstantPopup);
    viewOptionsMenu_ = new QMenu(viewOptionsButton_);
    viewOptionsMenu_->setObjectName(QStringLiteral("ViewOptionsMenu"));
    // The menu has no entries until it is about to open, so it shows the options as they are at
    // that moment.
    connect(viewOptionsMenu_, &QMenu::aboutToShow, this, &SitesViewController::menuNeedsUpdate);
    viewOptionsButton_->setMenu(viewOptionsMenu_);
    QWidget* add = makeButton(toolbarItem::add, QStringLiteral("plus"), QStringLiteral("Add"),
                              QStringLiteral("Add Application"), &SitesViewController::addSite);
    QWidget* dumps =
        makeButton(toolbarItem::dumps, QStringLiteral("sparkles.rectangle.stack"), QStringLiteral("Insights"),
                   QStringLiteral("Open Insights"), &SitesViewController::openDumps);
    QWidget* mail = makeButton(toolbarItem::mail, QStringLiteral("envelope"), QStringLiteral("Mail"),
                               QStringLiteral("Open Mail"), &SitesViewController::openMail);
    QWidget* servicesItem = makeButton(toolbarItem::services, QStringLiteral("server.rack"), QStringLiteral("Services"),
                                       QStringLiteral("Open Services"), &SitesViewController::toggleServicesPopover);
    QWidget* settings = makeButton(toolbarItem::settings, QStringLiteral("gearshape"), QStringLiteral("Settings"),
                                   QStringLiteral("Open Settings"), &SitesViewController::openSettings);

    search_ = new SearchField(toolbar_);
    search_->setPlaceholderText(QStringLiteral("Search"));
    search_->setAccessibleName(QStringLiteral("Search Applications"));
    search_->setToolTip(QStringLiteral("Search Applications"));
    search_->setClearButtonEnabled(true);
    search_->setFixedWidth(220);
    search_->addAction(
        symbolIcon(QStringLiteral("magnifyingglass"), search_->palette().color(QPalette::PlaceholderText)),
        QLineEdit::LeadingPosition);
    // Typing while the dashboard shows also moves to the browser: "a" differs from the model's
    // empty text, is stored, and the empty path becomes allApplications. Clearing the field stores
    // the empty text but leaves the path alone. Text that already equals the model's ends here,
    // which stops the two connections from calling each other in a circle.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text == viewModel_.searchText()) return;
        viewModel_.setSearchText(text);
        if (!text.isEmpty() && viewModel_.navigationPath().isEmpty())
            viewModel_.setNavigationPath({SitesViewModel::SitesRoute::allApplications});
    });
    connect(&viewModel_, &SitesViewModel::searchTextChanged, search_, [this](const QString& text) {
        // setText moves the cursor to the end and drops the undo history, so it is skipped when
        // the field already holds the text, as it does while the user types.
        if (search_->text() != text) search_->setText(text);
    });

    inspectorButton_ = new QToolButton(toolbar_);
    inspectorButton_->setAccessibleName(QStringLiteral("Inspector"));
    inspectorButton_->setIcon(
        symbolIcon(QStringLiteral("sidebar.trailing"), toolbar_->palette().color(QPalette::ButtonText)));
    inspectorButton_->setCheckable(true);
    inspectorButton_->setAutoRaise(true);
    // Connected to clicked and not toggled: setChecked in updateInspectorButton emits toggled and
    // would otherwise flip the inspector again.
    connect(inspectorButton_, &QToolButton::clicked, this, &SitesViewController::toggleInspector);

    // The first list is the toolbar's standing order. The second holds items that come and go;
    // they are registered here so that itemForIdentifier finds them, and get their places below.
    // makeDisplayModeControl runs within this expression and sets gridButton_ and listButton_,
    // which the viewOptionsChanged handler needs.
    coordinator_ =
        std::make_unique<ToolbarCoordinator>(QList<ToolbarItem>{ToolbarItem::flexibleSpace(),
                                                                {toolbarItem::displayMode, makeDisplayModeControl()},
                                                                {toolbarItem::add, add},
                                                                {toolbarItem::dumps, dumps},
                                                                {toolbarItem::mail, mail},
                                                                {toolbarItem::services, servicesItem},
                                                                {toolbarItem::settings, settings},
                                                                {toolbarItem::search, search_},
                                                                {toolbarIdentifiers::trackingSeparator, nullptr},
                                                                ToolbarItem::flexibleSpace(),
                                                                {toolbarItem::inspector, inspectorButton_}},
                                             QList<ToolbarItem>{{toolbarItem::back, back},
                                                                {toolbarItem::refresh, refresh},
                                                                {toolbarItem::viewOptions, viewOptionsButton_}});
    coordinator_->fill(*toolbar_);
    // The extra items take their places hidden: Back first, Refresh before the display mode, View Options before
    // Add. Showing one is inserting it there; hiding it, removing it.
    const auto actionOf = [this](const QString& identifier) -> QAction* {
        for (QAction* action : toolbar_->actions())
            if (QWidget* w = toolbar_->widgetForAction(action); w && w->objectName() == identifier) return action;
        // A null action makes insertWidget append the item at the end.
        return nullptr;
    };
    // The three anchors are looked up before the loop starts, so Back goes before what was the
    // first action prior to any insertion.
    for (const auto& [identifier, before] : {std::pair{toolbarItem::back, toolbar_->actions().value(0)},
                                             std::pair{toolbarItem::refresh, actionOf(toolbarItem::displayMode)},
                                             std::pair{toolbarItem::viewOptions, actionOf(toolbarItem::add)}}) {
        QWidget* widget = coordinator_->itemForIdentifier(identifier)->view;
        widget->setObjectName(identifier);
        // Visibility is set on the action, since a toolbar shows and hides an added widget through
        // its action. setShown does the same.
        toolbar_->insertWidget(before, widget)->setVisible(false);
    }

    auto* find = new QShortcut(QKeySequence::Find, &window_);
    find->setContext(Qt::WindowShortcut);
    connect(find, &QShortcut::activated, this, &SitesViewController::beginSearch);
    // The New shortcut opens the wizard, while the Add button toggles the composer.
    auto* create = new QShortcut(QKeySequence::New, &window_);
    create->setContext(Qt::WindowShortcut);
    connect(create, &QShortcut::activated, this, &SitesViewController::newApplication);

    connect(&viewModel_, &SitesViewModel::selectedSiteChanged, this, [this] {
        updateWindowTitle();
        updateInspectorButton();
    });
    connect(&viewModel_, &SitesViewModel::inspectorVisibleChanged, this, &SitesViewController::updateInspectorButton);
    // One signal stands for sort order and display mode alike, so everything that depends on
    // either is refreshed. Checking a segment emits no clicked, so the model is not set again, and
    // the exclusive group unchecks the other segment.
    connect(&browser_, &SitesBrowserModel::viewOptionsChanged, this, [this] {
        updateViewOptionsImage();
        updateToolbarItems();
        const bool list = browser_.displayMode() == SitesDisplayMode::list;
        (list ? listButton_ : gridButton_)->setChecked(true);
    });
    connect(&viewModel_, &SitesViewModel::navigationPathChanged, this, [this] {
        updateToolbarItems();
        updateWindowTitle();
    });
    connect(&window_, &ShellWindow::willClose, this, [this] {
        if (popover_) popover_->close();
        AnalyticsClient::shared().capture(QStringLiteral("close_sites_window"));
    });
    updateViewOptionsImage();
    updateInspectorButton();
    updateToolbarItems();
    updateWindowTitle();
}

// The popover is a child of the window, not of the controller, and would otherwise live on with
// references handed out here. If the window deleted it first, the QPointer is null and the delete
// does nothing.
SitesViewController::~SitesViewController() { delete popover_; }

// The identifier becomes the object name, by which setShown and shownItemIdentifiers find the
// button on the toolbar. The action takes no argument; Qt drops the checked value that clicked
// carries.
QWidget* SitesViewController::makeButton(const QString& identifier, const QString& symbol, const QString& label,
                                         const QString& toolTip, void (SitesViewController::*action)()) {
    auto* button = new QToolButton(toolbar_);
    button->setObjectName(identifier);
    button->setIcon(symbolIcon(symbol, toolbar_->palette().color(QPalette::ButtonText)));
    button->setText(label);
    button->setToolTip(toolTip);
    button->setAccessibleName(label);
    button->setAccessibleDescription(toolTip);
    button->setAutoRaise(true);
    connect(button, &QToolButton::clicked, this, action);
    return button;
}

QWidget* SitesViewController::makeDisplayModeControl() {
    auto* control = new QWidget(toolbar_);
    auto* row = new QHBoxLayout(control);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    auto* group = new QButtonGroup(control);
    group->setExclusive(true);
    const bool list = browser_.displayMode() == SitesDisplayMode::list;
    for (const auto& [symbol, name, mode] :
         {std::tuple{QStringLiteral("square.grid.2x2"), QStringLiteral("Grid"), SitesDisplayMode::grid},
          std::tuple{QStringLiteral("list.bullet"), QStringLiteral("List"), SitesDisplayMode::list}}) {
        auto* segment = new QToolButton(control);
        segment->setObjectName(name);
        segment->setIcon(symbolIcon(symbol, toolbar_->palette().color(QPalette::ButtonText)));
        segment->setToolTip(name);
        segment->setAccessibleName(name);
        segment->setCheckable(true);
        segment->setAutoRaise(true);
        // Checked when the segment's mode is the current one. In grid mode list is false: the grid
        // segment compares false with false and is checked, the list segment compares true with
        // false and is not.
        segment->setChecked((mode == SitesDisplayMode::list) == list);
        group->addButton(segment);
        row->addWidget(segment);
        // Before C++20 a lambda cannot capture a structured binding, hence the copy.
        const SitesDisplayMode chosen = mode;
        connect(segment, &QToolButton::clicked, this, [this, chosen] { browser_.setDisplayMode(chosen); });
        (mode == SitesDisplayMode::list ? listButton_ : gridButton_) = segment;
    }
    control->setToolTip({});
    return control;
}

// Asks the coordinator, so an item is found whether it is shown or hidden. Null for an unknown
// identifier and for an entry without a widget, such as the separator.
QWidget* SitesViewController::item(const QString& identifier) const {
    const ToolbarItem* found = coordinator_->itemForIdentifier(identifier);
    return found ? found->view.data() : nullptr;
}

// Goes by the action's visibility, not the widget's, so the answer is right even before the window
// is on screen. The name prefix keeps the toolbar's other entries out, so a new item's identifier
// has to begin with "Applications" to be listed.
QStringList SitesViewController::shownItemIdentifiers() const {
    QStringList shown;
    for (QAction* action : toolbar_->actions()) {
        QWidget* widget = toolbar_->widgetForAction(action);
        if (!action->isVisible() || !widget || !widget->objectName().startsWith(QLatin1String("Applications")))
            continue;
        shown << widget->objectName();
    }
    return shown;
}

// The action stays in the toolbar while hidden, so the item comes back in the same place. An
// identifier that is not on the toolbar changes nothing.
void SitesViewController::setShown(const QString& identifier, bool shown) {
    for (QAction* action : toolbar_->actions()) {
        if (QWidget* widget = toolbar_->widgetForAction(action); widget && widget->objectName() == identifier) {
            action->setVisible(shown);
            return;
        }
    }
}

// Dashboard with grid shows none of the three extra items, dashboard with list shows Refresh and
// View Options, and the browser shows all three in either mode. Both the path and the display mode
// matter, so a change of either has to call this.
void SitesViewController::updateToolbarItems() {
    const bool dashboard = viewModel_.navigationPath().isEmpty();
    setShown(toolbarItem::back, !dashboard);
    // The dashboard's grid has nothing to refresh or order; its list shows the same options as the browser.
    const bool options = !dashboard || browser_.displayMode() == SitesDisplayMode::list;
    setShown(toolbarItem::refresh, options);
    setShown(toolbarItem::viewOptions, options);
}

void SitesViewController::updateWindowTitle() {
    window_.setWindowTitle(viewModel_.navigationPath().isEmpty() ? QStringLiteral("Applications")
                                                                 : QStringLiteral("All Applications"));
}

// Without a selection the button is disabled but still shows the model's visibility as its checked
// state.
void SitesViewController::updateInspectorButton() {
    const bool visible = viewModel_.inspectorVisible();
    inspectorButton_->setEnabled(viewModel_.selectedSite() != nullptr);
    inspectorButton_->setChecked(visible);
    inspectorButton_->setToolTip(visible ? QStringLiteral("Hide Inspector") : QStringLiteral("Show Inspector"));
}

// The flag is kept so that the tint can be asked for without looking at the icon's pixels.
void SitesViewController::updateViewOptionsImage() {
    viewOptionsTinted_ = browser_.sortOrder() != SitesSortOrder::none;
    const QColor color =
        viewOptionsTinted_ ? siteColors::accent(*viewOptionsButton_) : toolbar_->palette().color(QPalette::ButtonText);
    viewOptionsButton_->setIcon(symbolIcon(QStringLiteral("slider.horizontal.3"), color));
}

void SitesViewController::menuNeedsUpdate() {
    // Emptied first; entries from the last opening would otherwise pile up above the new ones.
    viewOptionsMenu_->clear();
    addViewOptions(*viewOptionsMenu_, browser_);
}

// Only the path is changed here; its signal brings back the dashboard, hides Back and sets the
// title.
void SitesViewController::goBack() { viewModel_.setNavigationPath({}); }

void SitesViewController::refreshSites() { viewModel_.reloadSites(false, false); }

void SitesViewController::addSite() { viewModel_.toggleComposer(); }

void SitesViewController::newApplication() { viewModel_.openSiteWizard(); }

void SitesViewController::openDumps() { openers_.dumps(); }

void SitesViewController::openMail() { openers_.mail(); }

void SitesViewController::openSettings() { openers_.settings(); }

void SitesViewController::toggleInspector() {
    if (!viewModel_.selectedSite()) {
        // A checkable button has already flipped itself by the time clicked arrives, so it is set
        // back to what the model says.
        updateInspectorButton();
        return;
    }
    viewModel_.setInspectorVisible(!viewModel_.inspectorVisible());
    // Run directly as well, so the button matches the model even if the setter changed nothing and
    // sent no signal.
    updateInspectorButton();
}

void SitesViewController::beginSearch() {
    search_->setFocus(Qt::ShortcutFocusReason);
    // Selects the old text so that typing replaces it, also when the field already had the focus
    // and setFocus does nothing.
    search_->selectAll();
}

// Closing only hides the popover, so this can return a view that is no longer on screen; it is
// null before the first opening.
ServicesPopoverView* SitesViewController::servicesPopover() const {
    return popover_ ? popover_->findChild<ServicesPopoverView*>() : nullptr;
}

// At most one popover exists. An open one is closed and kept hidden; the next call deletes it and
// builds a fresh one. The size has to be settled before the position is worked out, and the
// position before it is shown.
void SitesViewController::toggleServicesPopover() {
    if (popover_ && popover_->isVisible()) {
        popover_->close();
        return;
    }
    delete popover_;
    auto* popup = new QWidget(&window_, Qt::Popup);
    popup->setObjectName(QStringLiteral("ServicesPopover"));
    // A click outside only closes it (a click on the Services button must not open it again at once).
    popup->setAttribute(Qt::WA_NoMouseReplay);
    // A popup has no window frame: its own line sets it off from the window under it.
    popup->setAttribute(Qt::WA_StyledBackground);
    popup->setStyleSheet(
        QStringLiteral("QWidget#ServicesPopover { background: palette(window); "
                       "border: 1px solid palette(mid); }"));
    auto* frame = new QVBoxLayout(popup);
    // One pixel on each side leaves the border drawn by the style sheet uncovered.
    frame->setContentsMargins(1, 1, 1, 1);
    // Holds the popup at its content's size hint, so it follows when the content grows or shrinks.
    frame->setSizeConstraint(QLayout::SetFixedSize);
    // The close callback may be kept and called after the popup is deleted; the guarded pointer
    // makes that call do nothing.
    QPointer<QWidget> self = popup;
    frame->addWidget(new ServicesPopoverView(
        [self] {
            if (self) self->close();
        },
        services_, manager_, settings_, popup));
    popover_ = popup;
    popup->adjustSize();
    // Under the button, centred on it, whole on its screen.
    QWidget* anchor = item(toolbarItem::services);
    // With a button 40 wide and 28 high and a popup 300 wide, the offset is 20 - 150 = -130 across
    // and 32 down. The popup then runs from -130 to 170 around the button's middle at 20.
    const QPoint below = anchor->mapToGlobal(QPoint(anchor->width() / 2 - popup->width() / 2, anchor->height() + 4));
    QRect placed(below, popup->size());
    if (const QScreen* screen = anchor->screen()) {
        const QRect area = screen->availableGeometry();
        // Pulls the popup back onto the screen. On an area from 0 to 1919 a popup 300 wide may
        // start at 1619 at most, so a start of 1700 becomes 1619. std::clamp needs its upper bound
        // not below its lower; the inner max sees to that, and a popup wider than the area sits at
        // the left edge.
        placed.moveLeft(std::clamp(placed.left(), area.left(), std::max(area.left(), area.right() - placed.width())));
        placed.moveTop(std::clamp(placed.top(), area.top(), std::max(area.top(), area.bottom() - placed.height())));
    }
    popup->move(placed.topLeft());
    popup->show();
}

// The view is returned without a parent, so the caller has to place it in a window or delete it.
// The models, agents and defaults other than viewModel are the shared instances of the process.
QWidget* makeSitesWindowContent(ShellWindow& window, platform::ui::SettingsNavigator& settings,
                                SitesViewModel& viewModel, const SiteInspectorMaker& makeInspector,
                                const WizardViewMaker& makeWizardView) {
    auto* view = new SitesView(viewModel, AppState::shared(), AgentActivityStore::shared(),
                               platform::UserDefaults::standard(), makeInspector, makeWizardView);
    // Gives a minimum of 580 by 500; 450 is the width InspectorColumn hints. An explicit minimum
    // takes the place of the one the layout would work out from its children.
    view->setMinimumSize(1030 - 450, 500);
    // The pointer is not kept because the window owns the controller. No openers are passed, so
    // the notification defaults apply.
    new SitesViewController(window, *view, ServiceViewModel::shared(), ServicesManager::shared(), settings);
    return view;
}

}  // namespace plix
