// The Applications window as the application builds it, on a real site tree listed by the application's own
// loader: the toolbar by place and display mode, search and its keys, the View Options menu, the inspector button,
// the services popover, the highlighted matches, the alias and group sheets and the browser's menus. The tests
// named "OnDisplay" run on a real X server (a child process on its own Xvfb display) with the real command-line
// tool; the popover's Start runs the distribution's Redis as an unprivileged user.
#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/sites/views/tests/FakeSitePictures.h"
#include "app/foundation/AppState.h"
#include "app/base/DefaultNotificationCenter.h"
#include "app/process/tests/ShellTestSupport.h"
#include "app/services/LocalPortProbes.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/ServicesManager.h"
#include "app/services/views/ServicesPopoverView.h"
#include "tests/support/RecordingSettingsNavigator.h"
#include "app/services/views/ServiceRunControls.h"
#include "app/services/views/tests/ServicesViewsFixture.h"
#include "app/shell/ShellWindows.h"
#include "app/shell/ToolbarCoordinator.h"
#include "app/sites/browser/SitesViewModel.h"
#include "app/sites/TessikSite.h"
#include "app/sites/AgentActivityStore.h"
#include "app/sites/browser/SiteGroupEditing.h"
#include "app/sites/tests/SiteFixtures.h"
#include "app/sites/views/FocusableTextField.h"
#include "app/sites/views/SiteGridSectionView.h"
#include "app/sites/views/SiteGroupSheets.h"
#include "app/sites/views/SiteListSectionView.h"
#include "app/sites/views/SiteViewParts.h"
#include "app/sites/views/SitesBrowserMenus.h"
#include "app/sites/views/SitesBrowserView.h"
#include "app/sites/views/ApplicationsDashboardView.h"
#include "app/sites/views/SitesView.h"
#include "app/sites/views/SitesViewController.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/RootOnly.h"
#include "tests/support/UnprivilegedRun.h"
#include "tests/support/XvfbChild.h"

namespace plix {
namespace {

using plix::testing::waitUntil;

// The folder is made on each call, and mkpath leaves an existing one as it is. A test can
// therefore save its first picture with no preparation, whichever test runs first and also when a
// child process runs one alone.
QString shotsFolder() {
    QString folder = QStringLiteral(PLIX_TEST_OUTPUT_DIR "/applications-window-screenshots");
    QDir().mkpath(folder);
    return folder;
}

// The action reached by following the titles through the submenus.
QAction* actionAt(const QMenu& menu, const QStringList& path) {
    // Goes one menu level down per title. For {"Sort By", "Path"} the first round finds "Sort By"
    // and steps into its submenu, and the second finds "Path" and returns it.
    const QMenu* at = &menu;
    for (qsizetype i = 0; i < path.size(); ++i) {
        QAction* found = nullptr;
        // Titles are compared whole, so the "…" in "Create New Group…" is part of the path. The
        // loop doesn't stop at a match: of two equal titles in one menu the later one is taken.
        for (QAction* action : at->actions())
            if (action->text() == path[i]) found = action;
        // A title that isn't in the menu ends the walk with null.
        if (!found) return nullptr;
        if (i + 1 == path.size()) return found;
        at = found->menu();
        // The path goes on, but this action opens no submenu, so there is nothing to look in.
        if (!at) return nullptr;
    }
    // Reached with an empty path alone; a longer one returns from inside the loop.
    return nullptr;
}

// The site tree on disk is written once for the suite, while the models and the window are made
// new for each test. AppState and the user defaults are shared by the process, so what a test
// changes there stays until SetUp puts it back.
class ApplicationsWindow : public ::testing::Test {
protected:
    // Pictures of the test's own: no card starts the web engine here.
    testing::FakeSitePictures pictures;
    // Runs once, before the first test. The tests share these folders, so a test that removed or
    // added a site would change the count SetUp waits for in the next one.
    static void SetUpTestSuite() {
        // The trailing slash lets names be appended directly. parkedFolder() keeps it, so the
        // paths built from it end in the same form as "blog/" in SetUp's group.
        const QString parked = sitetest::tempDir("parked") + "/";
        for (const char* name : {"blog", "shop", "api", "docs"})
            sitetest::write(parked + name + "/public/index.php", "<?php echo 'ok';");
        // A link of shop in the site tool's own folder, as its link command makes one.
        sitetest::symlink(parked + "shop", sitetest::siteTool() + "Sites/shop-admin");
        // Both folders are listed: the tool's own, where the shop-admin link lies, and the parked
        // one with the four real sites.
        sitetest::writeConfig({sitetest::siteTool() + "Sites", parked});
        // The View Options test relies on this being on: its expected menu has "Show Sites Without
        // Valid Driver" ticked.
        AppState::shared().setShowSitesWithoutDriver(true);
        AppState::shared().setStudioEnabled(false);
        parkedFolder() = parked;
    }
    // A static inside the function is built at its first use, so the static SetUpTestSuite can
    // fill it and each test's fixture object reads the same string.
    static QString& parkedFolder() {
        static QString folder;
        return folder;
    }

    void SetUp() override {
        // Tests write these three keys by clicking and choosing, for example the toolbar test ends
        // with "list" stored. Removing them makes each test begin with the defaults of a new user:
        // grid, no order, links shown.
        defaults.remove("sites_display_mode");
        defaults.remove("sites_sort_order");
        defaults.remove("sites_show_links");
        AppState::shared().setCollapsedSiteGroups({});
        // blog begins as a member of Favorites, which is why the site menu test finds that group
        // ticked before it has changed anything.
        AppState::shared().setCustomSiteGroups({{"Favorites", {parkedFolder() + "blog/"}}});
        // No stored services, so a popover opened from this window shows its empty state.
        services = plix::testing::modelOf({});
        viewModel = std::make_unique<SitesViewModel>(SitesViewModel::Environment::standard());
        makeWindow();
        // The list is loaded in the background. It has four parked sites, blog, shop, api and
        // docs; shop-admin isn't counted because it is listed among shop's links. A failure here
        // keeps the test body from running on a half-loaded list.
        ASSERT_TRUE(waitUntil([this] { return !viewModel->loading() && viewModel->parkedSites().size() == 4; }, 20000));
    }

    // The window as the shell makes it, over the fixture's models; shown.
    void makeWindow() {
        // The maker leaves its view and controller in the fixture's raw pointers. Calling
        // makeWindow again points both at the new window's objects, so pointers copied from them
        // earlier must not be used after that.
        window = std::make_unique<ShellWindow>(windowSpecs::applications(), defaults, [this](ShellWindow& w) {
            view = new SitesView(
                *viewModel, AppState::shared(), AgentActivityStore::shared(), defaults,
                [](SitesViewModel&, const std::function<void(bool)>&, QWidget*) -> QWidget* { return nullptr; },
                makePlainComposer);
            // Notes the title and answers false instead of opening a dialog. A test can follow
            // Delete up to the question without blocking and without touching the shared site
            // tree.
            view->presentConfirmation = [this](const SiteRemovalConfirmation& c) {
                confirmations << c.title;
                return false;
            };
            // The three actions note their names in place of opening windows. Their order here,
            // dumps, mail, settings, is the one the controller expects.
            controller = new SitesViewController(
                w, *view, *services, ServicesManager::shared(), settings,
                {[this] { opened << "dumps"; }, [this] { opened << "mail"; }, [this] { opened << "settings"; }});
            return view;
        });
        window->show();
        // Focus, visibility and pictures depend on the window being on the screen, so no test
        // begins before that.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // The view and the controller refer to the models, the services and the settings recorder, so
    // the window goes while those still exist.
    void TearDown() override { window.reset(); }

    // Lets queued work run before a test looks at widgets or takes a picture. The short wait also
    // gives timers time to fire, and the last call handles what they queued.
    void settle() {
        QCoreApplication::processEvents();
        QTest::qWait(30);
        QCoreApplication::processEvents();
    }
    // Looks at a parked site first and then at its links, so "shop-admin" is found through shop.
    // An unknown name gives null, which a caller must not dereference.
    std::shared_ptr<TessikSite> site(const QString& name) const {
        for (const auto& parked : viewModel->parkedSites()) {
            if (parked->site() == name) return parked;
            for (const auto& link : parked->links())
                if (link->site() == name) return link;
        }
        return nullptr;
    }
    SitesBrowserView& browser() { return *view->browser(); }
    SitesBrowserModel& browserModel() { return view->browserModel(); }
    // Goes from the name to the site's id and asks the browser again on each call. After a rebuild
    // or a change of display mode, call it anew rather than keep the old widget.
    QWidget* widgetOf(const QString& name) { return browser().siteWidget(site(name)->id()); }
    // Read from the shared state and not from the window, so a check on it shows that a menu's
    // edit was really stored.
    SiteGroups groups() const { return AppState::shared().customSiteGroups(); }

    // Members are destroyed from the last to the first. The models and the settings recorder stand
    // before the window because the window's content refers to them.
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    std::unique_ptr<ServiceViewModel> services;
    std::unique_ptr<SitesViewModel> viewModel;
    plix::testing::RecordingSettingsNavigator settings;
    std::unique_ptr<ShellWindow> window;
    // Set by makeWindow and owned elsewhere. They are not valid between window.reset() and the
    // next makeWindow().
    SitesView* view = nullptr;
    SitesViewController* controller = nullptr;
    QStringList confirmations, opened;
};

// The eight items the dashboard shows in grid mode, in toolbar order. The comparisons are of whole
// lists, so the order counts as much as the names.
const QStringList always{"ApplicationsDisplayMode", "ApplicationsAdd",      "ApplicationsDumps",
                         "ApplicationsMail",        "ApplicationsServices", "ApplicationsSettings",
                         "ApplicationsSearch",      "ApplicationsInspector"};
// Puts each item before the named one, or at the front when that name is empty. The pairs are
// applied in turn, so each position is looked up in the list as already extended. The named item
// must be in the list, since indexOf gives -1 for one that isn't.
QStringList with(QStringList items, const QList<std::pair<QString, QString>>& insertBefore) {
    for (const auto& [item, before] : insertBefore) items.insert(before.isEmpty() ? 0 : items.indexOf(before), item);
    return items;
}

TEST_F(ApplicationsWindow, ToolbarItemsFollowThePlaceAndTheDisplayMode) {
    // Comes out as Back, Refresh, DisplayMode, ViewOptions, Add and then the other six: eleven
    // items.
    const QStringList full = with(always, {{"ApplicationsRefresh", "ApplicationsDisplayMode"},
                                           {"ApplicationsViewOptions", "ApplicationsAdd"},
                                           {"ApplicationsBack", ""}});
    // The same without Back, because the dashboard is the first place and there is nothing to
    // return to.
    const QStringList dashboardList = with(
        always, {{"ApplicationsRefresh", "ApplicationsDisplayMode"}, {"ApplicationsViewOptions", "ApplicationsAdd"}});
    // One row per place and mode. On the dashboard the mode decides whether Refresh and View
    // Options show; in All Applications both modes give the same items.
    struct Case {
        bool allApplications;
        SitesDisplayMode mode;
        QStringList items;
        QString title;
    };
    for (const Case& c : {Case{false, SitesDisplayMode::grid, always, "Applications"},
                          Case{false, SitesDisplayMode::list, dashboardList, "Applications"},
                          Case{true, SitesDisplayMode::grid, full, "All Applications"},
                          Case{true, SitesDisplayMode::list, full, "All Applications"}}) {
        // An empty path is the dashboard, and a single route on it is All Applications.
        viewModel->setNavigationPath(c.allApplications ? QList{SitesViewModel::SitesRoute::allApplications}
                                                       : QList<SitesViewModel::SitesRoute>{});
        // Through the display-mode control: the stored default changes the items, with no change of place.
        auto* segment = controller->item("ApplicationsDisplayMode")
                            ->findChild<QToolButton*>(c.mode == SitesDisplayMode::grid ? "Grid" : "List");
        // No wait follows the click: the stored value, the items and the title must have changed
        // by the time it returns.
        QTest::mouseClick(segment, Qt::LeftButton);
        EXPECT_EQ(defaults.string("sites_display_mode"), c.mode == SitesDisplayMode::grid ? "grid" : "list");
        EXPECT_EQ(controller->shownItemIdentifiers(), c.items) << c.allApplications << int(c.mode);
        EXPECT_EQ(window->windowTitle(), c.title);
    }
    // The coordinator's lists: the default items, then the extras.
    EXPECT_EQ(controller->coordinator().allowedItemIdentifiers().mid(11),
              (QStringList{"ApplicationsBack", "ApplicationsRefresh", "ApplicationsViewOptions"}));
    // The item changes above may still have layout work queued, and the picture should show the
    // finished toolbar.
    settle();
    window->grab().save(shotsFolder() + "/toolbar-offscreen.png");
}

TEST_F(ApplicationsWindow, TheFirstCharacterSearchesAllApplicationsAndBackReturns) {
    QLineEdit* search = controller->searchField();
    search->setFocus();
    // One character does two things: it becomes the search text and it puts the All Applications
    // route on the empty path.
    QTest::keyClicks(search, "s");
    EXPECT_EQ(viewModel->searchText(), "s");
    EXPECT_EQ(viewModel->navigationPath().size(), 1);
    EXPECT_EQ(window->windowTitle(), "All Applications");
    // value(0) gives an empty string when the list is empty, so a missing toolbar fails this line
    // rather than stopping the program.
    EXPECT_EQ(controller->shownItemIdentifiers().value(0), "ApplicationsBack");
    QTest::keyClick(search, Qt::Key_Backspace);
    EXPECT_EQ(viewModel->searchText(), "");
    EXPECT_EQ(viewModel->navigationPath().size(), 1) << "clearing the field keeps the view";
    // Emptying the field didn't navigate, so Back is what takes the route off again, and with it
    // goes its own button.
    QTest::mouseClick(qobject_cast<QToolButton*>(controller->item("ApplicationsBack")), Qt::LeftButton);
    EXPECT_TRUE(viewModel->navigationPath().isEmpty());
    EXPECT_EQ(window->windowTitle(), "Applications");
    EXPECT_FALSE(controller->shownItemIdentifiers().contains("ApplicationsBack"));
}

TEST_F(ApplicationsWindow, TabHandsTheKeysToTheListEscapeLeavesTheFieldAndCtrlFReturns) {
    // Keyboard focus and window shortcuts work in the active window, so being shown isn't enough
    // here.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QLineEdit* search = controller->searchField();
    // The key goes to the window and not to the field, since the shortcut has to bring the focus
    // in from elsewhere.
    QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(search->hasFocus());
    QTest::keyClicks(search, "bl");
    QStringList posted;
    // Listens during the Tab key alone, so names posted while typing don't count. The shared
    // centre outlives this test and the lambda writes to a local list, so the connection is cut by
    // hand.
    const auto connection = QObject::connect(&DefaultNotificationCenter::shared(), &DefaultNotificationCenter::posted,
                                             [&](const QString& name) { posted << name; });
    QTest::keyClick(search, Qt::Key_Tab);
    QObject::disconnect(connection);
    // Comparing the whole list also shows that Tab posts the request once and nothing beside it.
    EXPECT_EQ(posted, QStringList{"FocusApplicationsList"});
    EXPECT_TRUE(browserModel().listFocused());
    // The model's flag is already set when the key returns, but the widget's focus may follow
    // later, hence the wait.
    EXPECT_TRUE(waitUntil([&] { return browser().hasFocus(); }, 5000)) << "the list takes the keys, not the next field";

    QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(search->hasFocus());
    // Ctrl+F selects the text already there, so the next typing replaces it.
    EXPECT_EQ(search->selectedText(), "bl");
    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_FALSE(search->hasFocus());
    EXPECT_EQ(search->text(), "bl") << "Escape leaves the text";
    // Ctrl+Shift+F is not the search's.
    QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(search->hasFocus());
}

TEST_F(ApplicationsWindow, ViewOptionsMenuChecksTheStoredOrderAndTintsWhileOneIsSet) {
    // A value the menu doesn't offer, stored before the menu is filled, to see how it is read
    // back.
    defaults.set("sites_sort_order", QString("byMood"));
    viewModel->setNavigationPath({SitesViewModel::SitesRoute::allApplications});
    // The menu shows the state as of its last update, so the test asks for one before reading the
    // outline.
    controller->menuNeedsUpdate();
    // Twelve lines, with the submenu's own lines indented by two spaces. The brackets around "Show
    // Linked Applications" belong to grid mode: in list mode, further down, the line stands
    // without them.
    const QStringList grid{"Sort By>",
                           "  None ✓",
                           "  -",
                           "  Name",
                           "  PHP Version",
                           "  Node Version",
                           "  Path",
                           "  Date Modified",
                           "  Date Created",
                           "-",
                           "(Show Linked Applications ✓)",
                           "Show Sites Without Valid Driver ✓"};
    EXPECT_EQ(menuOutline(*controller->viewOptionsMenu()), grid);
    controller->updateViewOptionsImage();
    EXPECT_FALSE(controller->viewOptionsTinted()) << "an unknown order counts as none";

    // The tint must follow from the choice itself, as updateViewOptionsImage isn't called again
    // here.
    actionAt(*controller->viewOptionsMenu(), {"Sort By", "Path"})->trigger();
    EXPECT_EQ(defaults.string("sites_sort_order"), "path");
    EXPECT_TRUE(controller->viewOptionsTinted());
    browserModel().setDisplayMode(SitesDisplayMode::list);
    controller->menuNeedsUpdate();
    QStringList lines = menuOutline(*controller->viewOptionsMenu());
    // Three ticks and no more: the one on "None" has moved to "Path".
    EXPECT_EQ(lines.filter("✓"),
              (QStringList{"  Path ✓", "Show Linked Applications ✓", "Show Sites Without Valid Driver ✓"}));
    actionAt(*controller->viewOptionsMenu(), {"Show Linked Applications"})->trigger();
    // SetUp removed this key and the entry was ticked, so an unset value counts as shown. Turning
    // it off stores a real false rather than removing the key.
    EXPECT_EQ(defaults.object("sites_show_links"), QVariant(false));
    controller->menuNeedsUpdate();
    // contains compares whole lines, so a line still ending in "✓" would not match.
    EXPECT_TRUE(menuOutline(*controller->viewOptionsMenu()).contains("Show Linked Applications"));
    // "None" has to clear the tint as well, not just move the tick.
    actionAt(*controller->viewOptionsMenu(), {"Sort By", "None"})->trigger();
    EXPECT_FALSE(controller->viewOptionsTinted());
}

TEST_F(ApplicationsWindow, InspectorButtonNeedsASelectionAndFollowsTheInspector) {
    viewModel->setInspectorVisible(false);
    QToolButton* button = controller->inspectorButton();
    EXPECT_FALSE(button->isEnabled());
    // Called directly, since a disabled button would swallow a click. The action has to check for
    // a selection on its own.
    controller->toggleInspector();
    EXPECT_FALSE(viewModel->inspectorVisible()) << "without a selection the action does nothing";
    viewModel->selectSite(site("api"));
    EXPECT_TRUE(button->isEnabled());
    // The tooltip names what the next click will do, so it changes together with the checked
    // state.
    EXPECT_EQ(button->toolTip(), "Show Inspector");
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(viewModel->inspectorVisible());
    EXPECT_TRUE(button->isChecked());
    EXPECT_EQ(button->toolTip(), "Hide Inspector");
}

// The shell deletes the window when it closes: made again over the same models, it shows what it showed.
TEST_F(ApplicationsWindow, AWindowMadeAgainShowsThePlaceTheSelectionAndTheInspectorItShowed) {
    // Place, selection and inspector are kept in the view model, which lives on while the window
    // is deleted. That is what lets a new window show them again.
    viewModel->setNavigationPath({SitesViewModel::SitesRoute::allApplications});
    viewModel->selectSite(site("api"));
    viewModel->setInspectorVisible(true);
    const QStringList items = controller->shownItemIdentifiers();
    ASSERT_TRUE(items.contains("ApplicationsBack"));
    // Needed before makeWindow: its assignment builds the new window first and then deletes the
    // old, so without this line two windows would follow the same model for a while.
    window.reset();
    makeWindow();
    settle();
    EXPECT_EQ(window->windowTitle(), "All Applications");
    EXPECT_EQ(controller->shownItemIdentifiers(), items);
    EXPECT_TRUE(view->browser()->isVisible());
    EXPECT_FALSE(view->dashboard()->isVisible());
    EXPECT_TRUE(controller->inspectorButton()->isChecked());
    EXPECT_EQ(controller->inspectorButton()->toolTip(), "Hide Inspector");
    // Stops the test here when nothing is selected, as the next line dereferences the site.
    ASSERT_NE(viewModel->selectedSite(), nullptr);
    EXPECT_EQ(viewModel->selectedSite()->site(), "api");

    // Left on the dashboard: the dashboard again.
    viewModel->setNavigationPath({});
    window.reset();
    makeWindow();
    settle();
    EXPECT_EQ(window->windowTitle(), "Applications");
    EXPECT_TRUE(view->dashboard()->isVisible());
    EXPECT_FALSE(view->browser()->isVisible());
}

TEST_F(ApplicationsWindow, ItemsOpenTheirWindowsAndAddTogglesTheComposer) {
    for (const char* item : {"ApplicationsDumps", "ApplicationsMail", "ApplicationsSettings"})
        QTest::mouseClick(qobject_cast<QToolButton*>(controller->item(item)), Qt::LeftButton);
    // The order is that of the clicks, and each button opens its own window once.
    EXPECT_EQ(opened, (QStringList{"dumps", "mail", "settings"}));
    // Starts away from the dashboard, so that Add has to navigate as well as open the composer.
    viewModel->setNavigationPath({SitesViewModel::SitesRoute::allApplications});
    QTest::mouseClick(qobject_cast<QToolButton*>(controller->item("ApplicationsAdd")), Qt::LeftButton);
    EXPECT_TRUE(viewModel->navigationPath().isEmpty()) << "the wizard opens on the dashboard";
    EXPECT_TRUE(viewModel->composerPresented());
    // The same button closes the composer, and the place stays the dashboard.
    QTest::mouseClick(qobject_cast<QToolButton*>(controller->item("ApplicationsAdd")), Qt::LeftButton);
    EXPECT_FALSE(viewModel->composerPresented());
}

TEST_F(ApplicationsWindow, ServicesOpensAFreshPopoverUnderItsButtonAndClosesIt) {
    controller->toggleServicesPopover();
    QWidget* first = controller->servicesPopoverWindow();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first));
    EXPECT_TRUE(first->windowFlags() & Qt::Popup);
    QWidget* button = controller->item("ApplicationsServices");
    // The popover's top is compared with the button's lower edge, that edge being turned into
    // screen coordinates because a separate window's position is given in those.
    EXPECT_GE(first->y(), button->mapToGlobal(QPoint(0, button->height())).y()) << "below the button";
    // The fixture's service model was made from an empty list.
    EXPECT_TRUE(controller->servicesPopover()->showsEmptyState());
    controller->toggleServicesPopover();
    EXPECT_FALSE(first->isVisible());
    // Closing hides the window but need not delete it yet. The guarded pointer turns null when the
    // object is destroyed, which must have happened once the next opening returns.
    QPointer<QWidget> old = first;
    controller->toggleServicesPopover();
    EXPECT_TRUE(old.isNull()) << "each opening builds the popover anew";
    EXPECT_TRUE(controller->servicesPopoverWindow()->isVisible());
    // Leaves no popup open when the fixture takes the window down.
    controller->toggleServicesPopover();
}

// --- Site menus, groups and aliases -------------------------------------------------------------------------

TEST_F(ApplicationsWindow, SiteMenusMoveGroupsAndAGroupOfALinkedSiteFilesItsParent) {
    viewModel->setNavigationPath({SitesViewModel::SitesRoute::allApplications});
    // The widgets are looked up by site next, so they are built now rather than whenever the
    // browser would get to it.
    browser().rebuild();
    settle();
    // contextMenuAt hands the menu over without showing it, so the test owns it and can trigger
    // its actions without a nested event loop.
    std::unique_ptr<QMenu> menu = browser().contextMenuAt(widgetOf("blog"));
    // The first twelve lines are left out. The background's menu at the end of this test, which
    // has the view options alone, is twelve lines long too.
    const QStringList commands = menuOutline(*menu).mid(12);
    EXPECT_EQ(commands, (QStringList{"-", "Add Alias", "-", "Add Site To>", "  Create New Group…", "  -",
                                     "  Favorites ✓", "-", "Delete"}));

    // "Create New Group…": the sheet, its field focused; "Work" moves blog out of Favorites.
    actionAt(*menu, {"Add Site To", "Create New Group…"})->trigger();
    QDialog* sheet = browser().sheets().groupSheet();
    ASSERT_NE(sheet, nullptr);
    // Window modality blocks this window alone, and opening the sheet doesn't hold up the caller:
    // trigger() has already returned.
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    auto* field = sheet->findChild<FocusableTextField*>("name");
    // The field gets the focus after the sheet is shown, and keys sent earlier would not show what
    // a user's typing does.
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }, 5000));
    QTest::keyClicks(field, "Work");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(browser().sheets().showAddGroupSheet());
    const QString blog = site("blog")->path();
    // Filing blog under Work takes it out of Favorites, and the emptied group is kept with no
    // members.
    EXPECT_EQ(groups(), (SiteGroups{{"Favorites", {}}, {"Work", {blog}}}));
    // Ticking Favorites moves it back; ticking it again empties the group, which stays.
    menu = browser().contextMenuAt(widgetOf("blog"));
    // The menu was made anew after the change, since its ticks show the groups as they were when
    // it was built.
    EXPECT_EQ(menuOutline(*menu).filter("  Work"), QStringList{"  Work ✓"});
    actionAt(*menu, {"Add Site To", "Favorites"})->trigger();
    EXPECT_EQ(groups(), (SiteGroups{{"Favorites", {blog}}, {"Work", {}}}));
    // The menu is a temporary that lives until the end of this statement, long enough for the
    // action to run.
    actionAt(*browser().contextMenuAt(widgetOf("blog")), {"Add Site To", "Favorites"})->trigger();
    EXPECT_EQ(groups(), (SiteGroups{{"Favorites", {}}, {"Work", {}}}));

    // The linked row of shop: Unlink; its groups are its parent's; its alias is its own.
    browserModel().setDisplayMode(SitesDisplayMode::list);
    browser().rebuild();
    settle();
    QWidget* linkedRow = widgetOf("shop-admin");
    // In list mode a link has a row type of its own. The cast checks that this is the row found
    // and not shop's.
    ASSERT_NE(qobject_cast<LinkedSiteListRowView*>(linkedRow), nullptr);
    menu = browser().contextMenuAt(linkedRow);
    EXPECT_EQ(menuOutline(*menu).last(), "Unlink");
    actionAt(*menu, {"Add Site To", "Work"})->trigger();
    // What is stored is shop's path, though the menu was opened on shop-admin.
    EXPECT_EQ(groups().value("Work"), QStringList{site("shop")->path()});
    actionAt(*browser().contextMenuAt(linkedRow), {"Add Alias"})->trigger();
    // Groups go to the parent, but an alias is made for the link itself, so the sheet has to hold
    // the link.
    EXPECT_EQ(browser().sheets().contextSite()->site(), "shop-admin");
    // Closes the sheet the action opened, so the steps below run without it.
    browser().sheets().setShowAddAliasSheet(false);

    // Delete on a site that is not selected selects it first, then asks.
    viewModel->selectSite(site("api"));
    // docs is selected by the time the trigger returns, while the question may come later through
    // the event loop, so that check waits.
    actionAt(*browser().contextMenuAt(widgetOf("docs")), {"Delete"})->trigger();
    EXPECT_EQ(viewModel->selectedSite()->site(), "docs");
    EXPECT_TRUE(waitUntil([&] { return confirmations == QStringList{"Delete Site"}; }, 5000));

    // The background has the view options alone.
    EXPECT_EQ(menuOutline(*browser().contextMenuAt(browser().scrollArea()->viewport())).size(), 12);
}

TEST_F(ApplicationsWindow, AliasSheetRefusesBadNamesAndKeepsItsMessageUntilTheNextTry) {
    viewModel->setNavigationPath({SitesViewModel::SitesRoute::allApplications});
    SiteGroupSheets& sheets = browser().sheets();
    sheets.beginAddAlias(site("blog"));
    QDialog* sheet = sheets.aliasSheet();
    ASSERT_NE(sheet, nullptr);
    auto* error = sheet->findChild<QLabel*>("error");
    // Nothing typed: nothing happens, no message.
    QTest::mouseClick(sheet->findChild<QPushButton*>("create"), Qt::LeftButton);
    EXPECT_TRUE(sheets.showAddAliasSheet());
    EXPECT_FALSE(error->isVisible());
    // The hyphen is an allowed character inside a name, as in "my-site_v1.2", but not as the first
    // one.
    QTest::keyClicks(sheet->findChild<FocusableTextField*>("name"), "-x");
    QTest::mouseClick(sheet->findChild<QPushButton*>("create"), Qt::LeftButton);
    EXPECT_TRUE(sheets.showAddAliasSheet());
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), aliasRefusalMessage);
    // The name is checked before a command is started, so a refused one never counts as running.
    EXPECT_EQ(sheets.runningAliasCommands(), 0) << "nothing runs";
    // Close keeps the text and the message until the next Add Alias empties the name.
    QTest::mouseClick(sheet->findChild<QPushButton*>("close"), Qt::LeftButton);
    EXPECT_FALSE(sheets.showAddAliasSheet());
    EXPECT_EQ(sheets.aliasName(), "-x");
    sheets.beginAddAlias(site("blog"));
    // Opening the sheet again empties the name but leaves the message of the last refusal until
    // Create is pressed again.
    EXPECT_EQ(sheets.aliasName(), "");
    // isVisibleTo asks whether the label would show if its sheet did, so the answer doesn't depend
    // on the sheet being on the screen yet.
    EXPECT_TRUE(sheets.aliasSheet()->findChild<QLabel*>("error")->isVisibleTo(sheets.aliasSheet()));
}

TEST(SiteAliases, TheCharacterRuleAndNamesTheToolWouldMisread) {
    // Letters of other scripts, digits, combining marks, hyphen, underscore and dot pass. Spaces,
    // tabs, other punctuation, slashes and a zero-width space don't. "-x", "." and ".." consist of
    // allowed characters and are refused for what they mean as a whole.
    const QList<std::pair<QString, bool>> cases{
        {"blog2", true}, {"café", true},  {"日本", true},    {"my-site_v1.2", true}, {"e\u0301", true},
        {"a b", false},  {"hi!", false},  {"a/b", false},    {"-x", false},          {"..", false},
        {".", false},    {"a\tb", false}, {"x\u200B", false}};
    for (const auto& [name, allowed] : cases) {
        // The result is the message to show, and no value means the name is accepted.
        const auto refusal = aliasRefusal(name);
        EXPECT_EQ(!refusal.has_value(), allowed) << name.toStdString();
        if (refusal) {
            EXPECT_EQ(*refusal, aliasRefusalMessage);
        }
    }
    // The sheet deals with an empty name itself: pressing Create then does nothing and shows no
    // message.
    EXPECT_FALSE(aliasRefusal("").has_value()) << "an empty name is not checked";
}

TEST(SiteGroups, EditsTakeThePathOutOfEveryOtherGroupAndNamesSortByCodePoint) {
    // "/a/" is put in two groups at once, a state the edits don't produce themselves, to show that
    // they clear it.
    const SiteGroups start{{"Favorites", {"/a/", "/b/"}}, {"Work", {"/a/"}}};
    // "/a/" was in Favorites, so toggling takes it out, and out of Work too. "/b/" isn't touched.
    EXPECT_EQ(toggledGroupMembership(start, "/a/", "Favorites"), (SiteGroups{{"Favorites", {"/b/"}}, {"Work", {}}}));
    // A group that doesn't exist is made. "/a/" stays in both its groups, because just the edited
    // path is taken out.
    EXPECT_EQ(toggledGroupMembership(start, "/c/", "New"),
              (SiteGroups{{"Favorites", {"/a/", "/b/"}}, {"New", {"/c/"}}, {"Work", {"/a/"}}}));
    // The name isn't trimmed: " Work " with spaces is a new group beside "Work", which is left
    // empty.
    EXPECT_EQ(movedToGroup(start, "/a/", " Work "),
              (SiteGroups{{"Favorites", {"/b/"}}, {"Work", {}}, {" Work ", {"/a/"}}}));
    // An empty name is taken as it is and becomes a group of its own.
    EXPECT_EQ(movedToGroup({}, "/a/", ""), (SiteGroups{{"", {"/a/"}}}));
    // "Z" (U+005A) comes before "a" (U+0061), and "É" (U+00C9) after both. The last name begins
    // with a plain E and a combining accent, yet doesn't sort first: it is compared as if written
    // with "É", so "c" ties and "l" comes before "o". The names returned keep their own spelling.
    EXPECT_EQ(sortedGroupNames({{"zeta", {}}, {"Zeta", {}}, {"Éclair", {}}, {"E\u0301cole", {}}, {"alpha", {}}}),
              (QStringList{"Zeta", "alpha", "zeta", "Éclair", "E\u0301cole"}));
}

// --- Search highlighting -----------------------------------------------------------------------------------

TEST(SearchHighlighting, RunsKeepTheNamesOwnCharactersAndNeverOverlap) {
    using Runs = QList<SearchTextRun>;
    // Matching ignores case and accents, reads "ß" as "ss" and trims the query. In "Straße" the
    // query "s" hits both halves of "ß", which is marked once as a whole character. "aaaa" gives
    // two neighbouring runs that aren't joined. A blank query and an empty text each give one
    // plain run, so there is at least one run to draw.
    const QList<std::tuple<QString, QString, Runs>> cases{
        {"Café Olé", "cafe", {{"Café", true}, {" Olé", false}}},
        {"CAFÉ", "café", {{"CAFÉ", true}}},
        {"Straße", "strasse", {{"Straße", true}}},
        {"Straße", "s", {{"S", true}, {"tra", false}, {"ß", true}, {"e", false}}},
        {"Jose\u0301-app", "jose", {{"Jose\u0301", true}, {"-app", false}}},
        {"aaaa", "aa", {{"aa", true}, {"aa", true}}},
        {"aaa", "aa", {{"aa", true}, {"a", false}}},
        {"my blog", "  blog ", {{"my ", false}, {"blog", true}}},
        {"blog", "   ", {{"blog", false}}},
        {"blog", "shop", {{"blog", false}}},
        {"", "a", {{"", false}}},
    };
    for (const auto& [text, query, runs] : cases) {
        EXPECT_EQ(highlightedSearchText(text, query), runs) << text.toStdString() << " / " << query.toStdString();
        // The filter and the marks must agree: a text matches exactly when at least one of its
        // runs is highlighted. Otherwise a site could be listed with nothing marked in it.
        EXPECT_EQ(matchesSearchText(text, query),
                  std::any_of(runs.begin(), runs.end(), [](const auto& r) { return r.highlighted; }))
            << text.toStdString() << " / " << query.toStdString();
    }
    // One fold of the whole name maps back to its characters.
    const FoldedSearchText folded = foldForSearch("Aß\u0301x");
    EXPECT_EQ(folded.folded, "assx");
    // Each folded character holds the index it came from, and one more entry holds the length, 4.
    // "ß" at 1 gives two "s", its accent at 2 gives nothing, and "x" is at 3. A match on "ss" runs
    // from origin[1] = 1 up to origin[3] = 3 and so takes the accent along.
    EXPECT_EQ(folded.origin, (QList<qsizetype>{0, 1, 1, 3, 4}));
}

// --- Focusable text field ----------------------------------------------------------------------------------

TEST(FocusableTextFieldKeys, StripsWhileTypingAndReportsReturnAndTabsWithoutMovingTheFocus) {
    QWidget host;
    QString bound, plainBound;
    QStringList reported;
    FocusableTextField::Options strip;
    strip.stripWhitespaces = true;
    strip.onChange = [&] { reported << "change"; };
    strip.onCommit = [&] { reported << "commit"; };
    strip.onBackTabKeystroke = [&] { reported << "backtab"; };
    // Has actions for change, commit and back-tab but none for Tab, which the key checks below
    // depend on.
    auto* field = new FocusableTextField(
        {}, [&](const QString& t) { bound = t; }, strip, &host);
    // The same field with default options, to show that the stripping is an option and not the
    // rule.
    auto* plain = new FocusableTextField(
        {}, [&](const QString& t) { plainBound = t; }, {}, &host);
    plain->move(0, 40);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    field->setFocus();
    QTest::keyClicks(field, "a b");
    EXPECT_EQ(bound, "ab");
    EXPECT_EQ(field->text(), "ab");
    // Three keys, three reports: the space is reported as well, though it is stripped and the text
    // stays "ab".
    EXPECT_EQ(reported.count("change"), 3);
    QTest::keyClick(field, Qt::Key_Tab);  // no Tab action: nothing at all
    EXPECT_TRUE(field->hasFocus());
    QTest::keyClick(field, Qt::Key_Backtab, Qt::ShiftModifier);
    QTest::keyClick(field, Qt::Key_Return);
    // Return with Alt held must not commit. It leaves no entry, so the list below has a single
    // "commit".
    QTest::keyClick(field, Qt::Key_Return, Qt::AltModifier);
    // The first three entries are the changes from typing. Tab and Alt+Return added none.
    EXPECT_EQ(reported.mid(3), (QStringList{"backtab", "commit"}));
    EXPECT_TRUE(field->hasFocus());
    plain->setFocus();
    QTest::keyClicks(plain, " x y ");
    EXPECT_EQ(plainBound, " x y ");

    // A focus request names a tag: the field of that tag takes the focus and the request is reset.
    FocusTagRequest request;
    FocusableTextField::Options tagged;
    // The tag must differ from 0, the value a request has once it was answered.
    tagged.tag = 2;
    tagged.focusTag = &request;
    auto* target = new FocusableTextField({}, {}, tagged, &host);
    // A child added to a parent that is already shown stays hidden until it is shown itself, and a
    // hidden field can't take the focus.
    target->show();
    request.setValue(2);
    EXPECT_TRUE(waitUntil([&] { return target->hasFocus(); }, 5000));
    // The reset lets the same tag be requested again later as a new change.
    EXPECT_TRUE(waitUntil([&] { return request.value() == 0; }, 5000));
}

// --- Services popover --------------------------------------------------------------------------------------

struct Popover {
    // The view refers to the model and the settings recorder and its dismiss action writes to the
    // counter, so it is declared last and destroyed first.
    std::unique_ptr<ServiceViewModel> model;
    int dismissed = 0;
    plix::testing::RecordingSettingsNavigator settings;
    std::unique_ptr<ServicesPopoverView> view;
    explicit Popover(const QList<StoredService>& records) : model(plix::testing::modelOf(records)) {
        view =
            std::make_unique<ServicesPopoverView>([this] { ++dismissed; }, *model, ServicesManager::shared(), settings);
        view->show();
    }
};

// Names and ports count up from "Cache 0" on 7100, so each record can be told from the others.
// With count 0 the list is empty.
QList<StoredService> records(int count) {
    QList<StoredService> list;
    for (int i = 0; i < count; ++i)
        list << plix::testing::storedRecord("redis", QString("Cache %1").arg(i), QString::number(7100 + i));
    return list;
}

TEST(ServicesPopover, ListsTheRecordsAndScrollsFromEight) {
    {
        Popover none(records(0));
        EXPECT_TRUE(none.view->showsEmptyState());
        // With no records the empty state's own button replaces the one in the header, and there
        // is nothing to manage.
        EXPECT_EQ(none.view->headerAddButton(), nullptr);
        EXPECT_EQ(none.view->manageButton(), nullptr);
        EXPECT_NE(none.view->emptyStateAddButton(), nullptr);
        none.view->grab().save(shotsFolder() + "/popover-empty.png");
    }
    {
        Popover seven(records(7));
        EXPECT_EQ(seven.view->rows().size(), 7);
        // Seven rows still fit without scrolling; this is the last count that does.
        EXPECT_EQ(seven.view->scrollArea(), nullptr);
        EXPECT_NE(seven.view->headerAddButton(), nullptr);
        EXPECT_NE(seven.view->manageButton(), nullptr);
        const ServicesPopoverRow* row = seven.view->rows().first();
        EXPECT_EQ(row->height(), 44);
        EXPECT_EQ(row->findChild<QLabel*>("detail")->text(), "v7.0 · Port 7100");
        EXPECT_EQ(row->indicatorKind(), "none") << "not running: a dot without a state";
        EXPECT_EQ(qobject_cast<ServiceRunButton*>(row->runButton())->button()->text(), "Start");
    }
    Popover eight(records(8));
    ASSERT_NE(eight.view->scrollArea(), nullptr);
    // 308 is 7 × 44, the height of seven rows, so from eight records on the list keeps this height
    // and scrolls.
    EXPECT_EQ(eight.view->scrollArea()->height(), 308);
    EXPECT_EQ(eight.view->rows().size(), 8);
    eight.view->grab().save(shotsFolder() + "/popover-eight.png");
    // A record being updated shows the progress in place of its dot.
    eight.model->setUpdatingService(eight.model->storedServices()[3]);
    // The rows are matched by id, so the check doesn't depend on the order they are listed in. One
    // shows the progress and the other seven stay as they were.
    for (ServicesPopoverRow* row : eight.view->rows())
        EXPECT_EQ(row->indicatorKind(),
                  row->storedService().id == eight.model->storedServices()[3].id ? "progress" : "none");
    // A record added while it shows is listed.
    eight.model->setStoredServices(eight.model->storedServices().mid(0, 2));
    // The records were cut from eight to the first two, so the rows must be fewer and the scroll
    // area gone as well. The view follows the model a little later, hence the wait.
    EXPECT_TRUE(waitUntil([&] { return eight.view->rows().size() == 2 && !eight.view->scrollArea(); }, 5000));
}

TEST(ServicesPopover, CopyConnectionURLAndAddServiceThroughTheSettings) {
    const StoredService redis = plix::testing::storedRecord("redis", "Cache", "6379");
    const StoredService minio = plix::testing::storedRecord("minio", "Store", "9000");
    Popover popover({redis, minio});
    ServicesPopoverRow* redisRow = nullptr;
    ServicesPopoverRow* minioRow = nullptr;
    // The conditional picks which of the two pointers is set. With two records, a row that isn't
    // Redis must be the MinIO one.
    for (ServicesPopoverRow* row : popover.view->rows())
        (row->storedService().id == redis.id ? redisRow : minioRow) = row;
    ASSERT_TRUE(redisRow && minioRow);
    EXPECT_EQ(redisRow->contextMenuEntries(), QStringList{"Copy Connection URL"});
    EXPECT_EQ(minioRow->contextMenuEntries(), QStringList{}) << "an object store has no connection URL";
    // A known text is put there first, so a copy that did nothing could not pass because of what
    // an earlier test had left.
    QGuiApplication::clipboard()->setText("before");
    redisRow->copyConnectionURL();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), redis.connectionURL());
    EXPECT_TRUE(redis.connectionURL().startsWith("redis://"));

    // Each step notes, at the moment the settings open, how often the popover was dismissed and
    // whether the add sheet is pending. This checks the order: both must be done before the
    // settings open, not after.
    QStringList steps;
    popover.settings.whenOpened = [&](const QString& pane) {
        steps << QString("%1 after %2 dismiss, pending %3")
                     .arg(pane)
                     .arg(popover.dismissed)
                     .arg(popover.model->pendingAddServiceSheet());
    };
    QTest::mouseClick(qobject_cast<QAbstractButton*>(popover.view->headerAddButton()), Qt::LeftButton);
    QTest::mouseClick(qobject_cast<QAbstractButton*>(popover.view->manageButton()), Qt::LeftButton);
    EXPECT_EQ(steps, (QStringList{"services after 1 dismiss, pending 1", "services after 2 dismiss, pending 1"}));
}

// Start in the popover runs the distribution's Redis; the row then follows the running service. Redis would run as
// root, but the application never is: as root the test runs again as "nobody".
TEST(ServicesPopoverOnRealRedis, StartRunsTheStoredService) {
    // True means the test has already been run again in another process, so this one has nothing
    // left to do.
    if (plix::testing::rerunAsUnprivilegedUser()) return;
    if (!plix::testing::hasDistributionBuild("redis"))
        PLIX_SKIP_ROOT_ONLY() << "redis-server is needed (scripts/install-deps.sh)";
    // A free port keeps the test clear of a Redis that may already be running on the machine.
    const StoredService redis =
        plix::testing::storedRecord("redis", "Cache", QString::number(plix::testing::freeLoopbackPort()));
    // The build is linked at the record's own install path, so the service is started from there
    // as an installed one would be.
    ASSERT_TRUE(plix::testing::linkDistributionBuild("redis", redis.installPath().toStdString()));
    ServicesManager& manager = ServicesManager::shared();
    // Declared before the popover, so it acts after the popover is gone. It also runs when an
    // assertion ends the test early, and no server is left behind.
    const auto stopServers = plix::testing::stopExtraServicesOnExit(manager);
    Popover popover({redis});
    ServicesPopoverRow* row = popover.view->rows().value(0);
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(qobject_cast<ServiceRunButton*>(row->runButton())->button(), Qt::LeftButton);
    // The button is fetched from the row on each try, and its text turning to "Stop" shows that
    // the row has seen the service running. The steps below need the server, so a failure ends the
    // test.
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<ServiceRunButton*>(row->runButton())->button()->text() == "Stop"; },
                          30000));
    // Asks the server itself, since the label alone would only show what the manager believes.
    EXPECT_TRUE(plix::testing::answersPing(redis, redis.port));
    EXPECT_EQ(row->indicatorKind(), "dot");
    popover.view->grab().save(shotsFolder() + "/popover-redis-running.png");
    // The same button now stops the service.
    QTest::mouseClick(qobject_cast<ServiceRunButton*>(row->runButton())->button(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return row->indicatorKind() == "none"; }, 30000));
    // Stopped, not only left out of the list: the server lets its port go.
    EXPECT_TRUE(waitUntil([&] { return isLocalPortFree(std::uint16_t(redis.port.toUInt())); }, 30000));
}

// --- On a real X server ------------------------------------------------------------------------------------

// As a new user would: the window the application builds, a right-click on a parked site's card, "Add Alias",
// "blog2" typed into the sheet and Return: the real command-line tool links it, the list reloads and shows it.
// Screenshots of the toolbar, the context menu, the sheet, the popover and the list with the alias.
TEST(ApplicationsWindowOnDisplay, AddAliasRunsTheToolAndTheListShowsIt) {
    testing::FakeSitePictures pictures;
    // The menu and the keyboard are to be tried on a real X server. ApplicationsWindowDesktop
    // below starts this test on one.
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    const QString tool = TessikSite::toolPath();
    // A link can't be made where a file already stands, so whatever is at the tool's path goes
    // first. The link then leads to the tool built with these tests.
    QFile::remove(tool);
    sitetest::symlink(PLIX_TOOL, tool);
    const QString parked = sitetest::tempDir("parked") + "/";
    for (const char* name : {"blog", "shop", "docs"})
        sitetest::write(parked + name + "/public/index.php", "<?php echo 'ok';");
    sitetest::writeConfig({sitetest::siteTool() + "Sites", parked});
    AppState::shared().setShowSitesWithoutDriver(true);
    AppState::shared().setStudioEnabled(false);
    // The right-click below is meant for a card, so the mode is set and not left to what was
    // stored before.
    platform::UserDefaults::standard().set("sites_display_mode", QString("grid"));
    platform::UserDefaults::standard().remove(serviceCatalogueDefaultsKey);
    // Written before the window is made, so that its services are read from the file as in the
    // application. The popover is expected to list these three.
    ASSERT_TRUE(writeStoredServices(storedServicesFilePath(),
                                    {plix::testing::storedRecord("redis", "Cache", "6379"),
                                     plix::testing::storedRecord("mariadb", "Shop database", "3306", "11.4"),
                                     plix::testing::storedRecord("minio", "Uploads", "9000", "2024")}));
    plix::testing::RecordingSettingsNavigator settings;
    // The model as the application makes it, following the parked folders and the wizard's requests.
    SitesViewModel model(SitesViewModel::Environment::standard());
    // Without this the model would not follow changes in the parked folders.
    model.followApplication();
    ShellWindow window(
        windowSpecs::applications(), platform::UserDefaults::standard(), [&settings, &model](ShellWindow& w) {
            return makeSitesWindowContent(
                w, settings, model,
                [](SitesViewModel&, const std::function<void(bool)>&, QWidget*) -> QWidget* { return nullptr; },
                makePlainComposer);
        });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(waitUntil([&] { return !model.loading() && model.parkedSites().size() == 3; }, 20000));
    // The content is built by the application's own function, which hands back no controller, so
    // it is looked up among the window's children.
    auto* controller = window.findChild<SitesViewController*>();
    ASSERT_NE(controller, nullptr);
    // The dashboard's Recent Applications, whose section comes a moment after the list.
    QPushButton* seeAll = nullptr;
    // The assignment inside the condition keeps the button that was found for the click that
    // follows.
    ASSERT_TRUE(waitUntil([&] { return (seeAll = window.findChild<QPushButton*>("seeAll")) != nullptr; }, 10000));
    QTest::mouseClick(seeAll, Qt::LeftButton);
    auto* browser = window.findChild<SitesBrowserView*>();
    ASSERT_TRUE(waitUntil([&] { return browser->isVisible() && browser->scrollArea()->widget(); }, 5000));
    QTest::qWait(200);
    window.grab().save(shotsFolder() + "/window-all-applications.png");
    // Cuts out the strip across the top: the toolbar's height and four pixels below it.
    window.grab(QRect(0, 0, window.width(), controller->toolbar()->height() + 4)).save(shotsFolder() + "/toolbar.png");

    // The popover under the Services button.
    QTest::mouseClick(qobject_cast<QToolButton*>(controller->item("ApplicationsServices")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil(
        [&] { return controller->servicesPopoverWindow() && controller->servicesPopoverWindow()->isVisible(); }, 5000));
    QTest::qWait(200);
    controller->servicesPopoverWindow()->grab().save(shotsFolder() + "/services-popover.png");
    EXPECT_EQ(controller->servicesPopover()->rows().size(), 3);
    // Closed before the right-click, as an open popup would take the mouse and keys meant for the
    // card and its menu.
    controller->toggleServicesPopover();

    // A right-click on blog's card opens its menu; "Add Alias" is chosen from it with the keyboard.
    std::shared_ptr<TessikSite> blog;
    for (const auto& s : model.parkedSites())
        if (s->site() == "blog") blog = s;
    ASSERT_TRUE(blog);
    QWidget* card = browser->siteWidget(blog->id());
    ASSERT_NE(card, nullptr);
    QStringList menuLines;
    // The menu is read and answered once it is up, however long a loaded machine takes to show it: the right click
    // below returns only when the menu has closed.
    QTimer menuWatch;
    // The menu runs its own event loop inside the right-click, and this timer goes on firing
    // there. It is the one place from which the test can act while the menu is open.
    QObject::connect(&menuWatch, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // Waits for the next tick while no menu is up. Once the lines are read, later ticks do
        // nothing, so Return is pressed once.
        if (!menu || !menuLines.isEmpty()) return;
        menuLines = menuOutline(*menu);
        menu->grab().save(shotsFolder() + "/site-context-menu.png");
        QScreen* screen = menu->screen();
        // Window 0 stands for the whole screen, so this picture also shows where the menu opened.
        screen->grabWindow(0).save(shotsFolder() + "/site-context-menu-on-screen.png");
        // Marks the entry as the arrow keys would, so that Return chooses it.
        menu->setActiveAction(actionAt(*menu, {"Add Alias"}));
        QTest::keyClick(menu, Qt::Key_Return);
    });
    // Must be started before the event is sent, because that call doesn't come back while the menu
    // is open.
    menuWatch.start(50);
    const QPoint at(card->width() / 2, card->height() / 2);
    // Carries the middle of the card twice, in the card's own coordinates and in the screen's, as
    // a real right-click does.
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, card->mapToGlobal(at));
    QApplication::sendEvent(card, &click);
    menuWatch.stop();
    // If the entry was missing, the failure prints the menu as it was read.
    ASSERT_TRUE(menuLines.contains("Add Alias")) << menuLines.join('\n').toStdString();
    SiteGroupSheets& sheets = browser->sheets();
    ASSERT_TRUE(waitUntil([&] { return sheets.aliasSheet() && sheets.aliasSheet()->isVisible(); }, 5000));
    auto* field = sheets.aliasSheet()->findChild<FocusableTextField*>("name");
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }, 5000)) << "the sheet's field takes the keys";
    QTest::keyClicks(field, "blog2");
    sheets.aliasSheet()->grab().save(shotsFolder() + "/add-alias-sheet.png");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(sheets.showAddAliasSheet()) << "the sheet goes as the tool starts";
    // The tool runs as a separate process after the sheet has closed. Its result can be looked for
    // once none is counted as running.
    ASSERT_TRUE(waitUntil([&] { return sheets.runningAliasCommands() == 0; }, 30000));
    EXPECT_TRUE(QFileInfo(sitetest::siteTool() + "Sites/blog2").isSymLink()) << "the tool made the link";
    // Goes through the model's sites again on each try, because a reload may put new site objects
    // in place of those held here.
    auto aliasShown = [&] {
        for (const auto& s : model.parkedSites())
            if (s->site() == "blog")
                for (const auto& link : s->links())
                    if (link->site() == "blog2") return true;
        return false;
    };
    ASSERT_TRUE(waitUntil(aliasShown, 20000)) << "the reloaded list holds the alias";
    // The list mode shows it as a row under blog.
    QTest::mouseClick(controller->item("ApplicationsDisplayMode")->findChild<QToolButton*>("List"), Qt::LeftButton);
    // The rows are collected afresh on each try, since the change to list mode and the reload
    // build them anew.
    auto aliasRow = [&] {
        for (SiteRowBase* r : browser->findChildren<SiteRowBase*>())
            if (r->site()->site() == "blog2") return true;
        return false;
    };
    EXPECT_TRUE(waitUntil(aliasRow, 10000));
    window.grab().save(shotsFolder() + "/list-with-alias.png");
}

// The pattern is the name of the suite above, so the two must be renamed together. This suite's
// own name doesn't match it, which keeps the child process from starting another.
TEST(ApplicationsWindowDesktop, UnderXvfb) { plix::testing::runOnXvfb("ApplicationsWindowOnDisplay.*"); }

}  // namespace
}  // namespace plix
