#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QPixmapCache>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <csignal>
#include <functional>
#include <unistd.h>

#include "app/foundation/AppState.h"
#include "app/base/DefaultNotificationCenter.h"
#include "app/base/Paths.h"
#include "app/services/ServicesManager.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/DesktopUrlOpener.h"
#include "app/sites/IDEHelper.h"
#include "app/shell/tests/StandInWindowContents.h"
#include "app/shell/tests/TrayMenuEntries.h"
#include "app/settings/SettingsRouters.h"
#include "app/shell/SoftwareUpdater.h"
#include "app/onboarding/whatsnew/WhatsNewWindowManager.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

// A service that records its stop calls and starts nothing.
class RecordingService : public Service {
public:
    using Service::Service;
    void start() override {}
    // Counts instead of setting a flag, so that a second quit request which stopped the service
    // again would show as 2.
    void stop() override { ++stops; }
    int stops = 0;
};

// Gives each test a fresh delegate over the process-wide defaults. Tests that need a status item,
// an updater or a window ask for it themselves, because the fixture makes none of them.
class AppDelegateTest : public ::testing::Test {
protected:
    // The stored values are cleared before the delegate is built, so neither its constructor nor
    // the test sees what an earlier test left behind.
    void SetUp() override {
        defaults().remove("activeVersion");
        defaults().remove("onboarding_completed");
        AppState::shared().setDebugModeEnabled(false);
        delegate = std::make_unique<AppDelegate>(defaults(), QStringList{}, plix::testing::standInWindowContents(),
                                                 collaborators.collaborators());
        // The hook reads the member at the time of the call, so a test could change `option` after
        // the delegate exists.
        delegate->optionKeyHeld = [this] { return option; };
        // Answers yes to every question and keeps its text, so a test can check both that it was
        // asked and what it said, with no dialog blocking the run.
        delegate->confirm = [this](const QString& text) {
            confirmations << text;
            return true;
        };
    }
    static platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

    bool option = false;
    QStringList confirmations;
    // Declared before the delegate on purpose: members are destroyed in reverse order, so the
    // collaborators outlive the delegate that was built with them.
    plix::testing::StandInCollaborators collaborators;
    std::unique_ptr<AppDelegate> delegate;
};

// Installs the versions out of order, so the order of the menu cannot simply be the order of
// installation.
TEST_F(AppDelegateTest, MenuListsInstalledVersionsInCatalogueOrderWithTheActiveOneChecked) {
    plix::testing::installPhp({"7.4", "8.4", "8.2"});
    // The active version has to be stored before the status item is set up, since the first check
    // below expects the menu to have it marked already.
    defaults().set("activeVersion", "8.2");
    delegate->setUpStatusItem();
    QMenu* menu = delegate->menu();
    const QStringList shown = plix::testing::titles(menu);
    // indexOf gives -1 for a missing title; the assertion after it ends the test there, before
    // that value is used as a start position.
    const qsizetype first = shown.indexOf("Use PHP 8.4");
    ASSERT_GE(first, 0) << shown.join(",").toStdString();
    EXPECT_EQ(shown.mid(first, 3), (QStringList{"Use PHP 8.4", "Use PHP 8.2", "Use PHP 7.4"}));
    // The shortcut's number follows the place in the menu: 8.4 is first, 8.2 second and 7.4 third,
    // so 7.4 has Ctrl+3 although it was installed first.
    EXPECT_EQ(plix::testing::item(menu, "Use PHP 7.4")->shortcut(), QKeySequence("Ctrl+3"));
    EXPECT_TRUE(plix::testing::item(menu, "Use PHP 8.2")->isChecked());
    // The active version is checked and also disabled, so it cannot be chosen again; a switch has
    // to move both marks, as the checks after the notification show.
    EXPECT_FALSE(plix::testing::item(menu, "Use PHP 8.2")->isEnabled());
    EXPECT_FALSE(plix::testing::item(menu, "Use PHP 8.4")->isChecked());
    EXPECT_EQ(shown.first(), "Applications");
    EXPECT_EQ(shown.last(), "Quit");

    // A switch made elsewhere marks its item without a rebuild; an unknown version leaves none marked.
    DefaultNotificationCenter::shared().post("SwitchPHPVersionCommandDidChangeVersion", {{"version", "8.4"}});
    // Read straight after the post, with no turn of the event loop, so the marks must change
    // within the post itself.
    EXPECT_TRUE(plix::testing::item(menu, "Use PHP 8.4")->isChecked());
    EXPECT_FALSE(plix::testing::item(menu, "Use PHP 8.2")->isChecked());
    EXPECT_TRUE(plix::testing::item(menu, "Use PHP 8.2")->isEnabled());
    // 5.6 is not among the installed versions, so no item matches it, and the mark on 8.4 has to
    // go all the same.
    DefaultNotificationCenter::shared().post("SwitchPHPVersionCommandDidChangeVersion", {{"version", "5.6"}});
    for (const QString version : {"8.4", "8.2", "7.4"})
        EXPECT_FALSE(plix::testing::item(menu, "Use PHP " + version)->isChecked());
}

// Covers two edges: a single version leaves nothing to switch to, so no items appear; two versions
// with no stored active one give items without a mark.
TEST_F(AppDelegateTest, OneInstalledVersionOrNoneActiveGivesNoVersionItemsOrNoCheck) {
    plix::testing::installPhp({"8.3"});
    delegate->setUpStatusItem();
    EXPECT_FALSE(plix::testing::titles(delegate->menu()).join(",").contains("Use PHP"));
    plix::testing::installPhp({"8.3", "8.2"});
    // The status item exists by now, so the test rebuilds its menu by hand to take in the second
    // version.
    delegate->buildStatusMenu();
    for (const QString version : {"8.3", "8.2"})
        EXPECT_FALSE(plix::testing::item(delegate->menu(), "Use PHP " + version)->isChecked());
}

TEST_F(AppDelegateTest, AltRevealsServicesAndConfigurationAndWithDebugModeTheStopAndStartItems) {
    plix::testing::installPhp({});
    // The list as the launch sets it up before the status item.
    ServicesManager::shared().setUpServices();
    delegate->setUpStatusItem();
    QMenu* menu = delegate->menu();
    // Ends the test if the item is missing, because the checks that follow use the returned
    // pointer directly.
    ASSERT_NE(plix::testing::item(menu, "Open configuration files"), nullptr);
    EXPECT_FALSE(plix::testing::item(menu, "Open configuration files")->isVisible());
    EXPECT_FALSE(plix::testing::item(menu, "Force Stop All")->isVisible());
    // Passes the key's state in directly, so no real key press is needed.
    delegate->applyOptionKey(true);
    EXPECT_TRUE(AppState::shared().optionKeyPressed());
    EXPECT_TRUE(plix::testing::item(menu, "Open configuration files")->isVisible());
    EXPECT_TRUE(plix::testing::item(menu, "Nginx: inactive")->isVisible());
    // The key alone is not enough for this item: debug mode is still off, as SetUp left it.
    EXPECT_FALSE(plix::testing::item(menu, "Force Stop All")->isVisible());
    AppState::shared().setDebugModeEnabled(true);
    // Applied a second time with the same value, so that visibility is worked out again with debug
    // mode now on.
    delegate->applyOptionKey(true);
    EXPECT_TRUE(plix::testing::item(menu, "Force Stop All")->isVisible());
    EXPECT_TRUE(plix::testing::item(menu, "Start All")->isVisible());
    // Debug mode stays on here, so this shows that releasing the key is enough to hide the items.
    // SetUp turns the mode off again for the next test.
    delegate->applyOptionKey(false);
    EXPECT_FALSE(plix::testing::item(menu, "Start All")->isVisible());
    EXPECT_FALSE(AppState::shared().optionKeyPressed());
}

TEST_F(AppDelegateTest, PhpUpdateNoticeAddsTheFirstItemAndARepeatChangesNothing) {
    plix::testing::installPhp({});
    delegate->setUpStatusItem();
    DefaultNotificationCenter::shared().post("PHPVersionUpdateAvailable", {{"updateAvailable", true}});
    // The menu may change in a later turn of the event loop, so the title is polled for up to five
    // seconds, and the title actually found is printed on failure.
    ASSERT_TRUE(plix::testing::waitUntil(
        [&] { return plix::testing::titles(delegate->menu()).first() == QString("PHP Update available"); }, 5000))
        << plix::testing::titles(delegate->menu()).first().toStdString();
    EXPECT_TRUE(delegate->phpUpdateAvailable());
    // Keeps the action pointers, not just the titles: a rebuilt menu with the same texts would
    // have different actions and fail the comparison below.
    const QList<QAction*> before = delegate->menu()->actions();
    DefaultNotificationCenter::shared().post("PHPVersionUpdateAvailable", {{"updateAvailable", true}});
    // Lets work queued by the repeated notice run first; without this a late rebuild would go
    // unnoticed.
    QCoreApplication::processEvents();
    EXPECT_EQ(delegate->menu()->actions(), before);
    // Withdrawing the update has to remove the item, which puts "Applications" back in first
    // place.
    DefaultNotificationCenter::shared().post("PHPVersionUpdateAvailable", {{"updateAvailable", false}});
    ASSERT_TRUE(plix::testing::waitUntil(
        [&] { return plix::testing::titles(delegate->menu()).first() == QString("Applications"); }, 5000))
        << plix::testing::titles(delegate->menu()).first().toStdString();
}

// While the onboarding window runs the menu offers Quit alone, also with versions to switch and an update to
// announce; its last page hands over the whole menu.
TEST_F(AppDelegateTest, DuringTheOnboardingTheMenuOffersOnlyQuit) {
    // Two versions would normally give switch items, so their absence below is due to the
    // onboarding and not to a lack of versions.
    plix::testing::installPhp({"8.4", "8.2"});
    defaults().set("onboarding_completed", false);
    delegate->setUpStatusItem();
    EXPECT_TRUE(delegate->onboardingRunning());
    EXPECT_EQ(plix::testing::titles(delegate->menu()), QStringList{"Quit"});
    DefaultNotificationCenter::shared().post("PHPVersionUpdateAvailable", {{"updateAvailable", true}});
    // Nothing is expected to change, so there is no condition to wait for; a short fixed wait
    // gives a delayed rebuild the chance to show itself.
    QTest::qWait(50);
    EXPECT_EQ(plix::testing::titles(delegate->menu()), QStringList{"Quit"});
    delegate->applyOptionKey(true);
    EXPECT_EQ(plix::testing::titles(delegate->menu()), QStringList{"Quit"});
    delegate->applyOptionKey(false);
    // The stored flag is set before the notification is posted, so whoever handles it already
    // finds the onboarding finished.
    defaults().set("onboarding_completed", true);
    DefaultNotificationCenter::shared().post("OnboardingCompleted");
    ASSERT_TRUE(plix::testing::waitUntil(
        [&] { return plix::testing::titles(delegate->menu()).contains("New Application"); }, 5000));
    EXPECT_FALSE(delegate->onboardingRunning());
    EXPECT_NE(plix::testing::item(delegate->menu(), "Use PHP 8.2"), nullptr);
    // The update was announced while the menu held only Quit. It must have been remembered, since
    // it is not announced again after the onboarding.
    EXPECT_EQ(plix::testing::titles(delegate->menu()).first(), "PHP Update available");
    EXPECT_EQ(plix::testing::titles(delegate->menu()).last(), "Quit");
    // The defaults outlive this test, and tests outside the fixture do not run its SetUp.
    defaults().remove("onboarding_completed");
}

// The launch's table, stage by stage, with the steps each state runs: the bootstrap after a finished onboarding, else
// the onboarding with its status item; after the helper's answer the status item only where there is none yet.
TEST_F(AppDelegateTest, TheLaunchRunsItsNamedStepsStageByStageAsTheStateAsks) {
    // Collects a stage's step names in table order. With `runningOnly` it leaves out a step whose
    // `runs` condition answers false; a step without a condition counts as running. The table is
    // fetched again on each call, so changes to the defaults made between calls are taken into
    // account.
    const auto names = [this](LaunchStage stage, bool runningOnly) {
        QStringList list;
        for (const LaunchStep& step : delegate->launchSteps()) {
            if (step.stage == stage && (!runningOnly || !step.runs || step.runs())) list << step.name;
        }
        return list;
    };
    QList<LaunchStage> stages;
    for (const LaunchStep& step : delegate->launchSteps()) stages << step.stage;
    // Compares the stages by their enum order. Equal neighbours are allowed, since a stage can
    // have several steps.
    EXPECT_TRUE(std::is_sorted(stages.begin(), stages.end())) << "the table lists the stages in their order";
    EXPECT_EQ(names(LaunchStage::willFinish, false), (QStringList{"crash reporting", "notification categories"}));
    EXPECT_EQ(names(LaunchStage::didFinish, false), (QStringList{"software updater", "analytics", "theme", "bootstrap",
                                                                 "onboarding", "status item", "global shortcuts"}));
    EXPECT_EQ(names(LaunchStage::afterHelper, false), (QStringList{"helper settled", "status item", "api server"}));
    EXPECT_EQ(names(LaunchStage::afterTools, false), (QStringList{"tools linked", "services started"}));
    EXPECT_EQ(names(LaunchStage::running, false), QStringList{"running"});

    // Of the seven steps in this stage, "onboarding" and "status item" drop out and "bootstrap"
    // stays; with the flag false, the next check expects the reverse.
    defaults().set("onboarding_completed", true);
    EXPECT_EQ(names(LaunchStage::didFinish, true),
              (QStringList{"software updater", "analytics", "theme", "bootstrap", "global shortcuts"}));
    defaults().set("onboarding_completed", false);
    EXPECT_EQ(names(LaunchStage::didFinish, true),
              (QStringList{"software updater", "analytics", "theme", "onboarding", "status item", "global shortcuts"}));
    // "status item" stands in two stages. No step has been run so far, only listed, so there is no
    // status item yet and both places still ask for one.
    EXPECT_EQ(names(LaunchStage::afterHelper, true), (QStringList{"helper settled", "status item", "api server"}));
    // Once the item exists, its step drops out of both stages, so it cannot be made twice
    // whichever stage comes first.
    delegate->setUpStatusItem();
    EXPECT_EQ(names(LaunchStage::didFinish, true),
              (QStringList{"software updater", "analytics", "theme", "onboarding", "global shortcuts"}));
    EXPECT_EQ(names(LaunchStage::afterHelper, true), (QStringList{"helper settled", "api server"}));
    defaults().remove("onboarding_completed");
}

// Contrasts two ways of closing. The settings window stays as an object and gives up only its
// drawing resources, while the Applications window is deleted with its content and only its size
// is carried over to the next one.
TEST_F(AppDelegateTest, WindowsAreMadeOnceAndKeptWhenClosedButTheApplicationsWindowIsMadeAgain) {
    // The settings window is kept when closed: its widgets stay, its surface and pixels go.
    delegate->showSettings();
    ShellWindow* settings = delegate->settingsWindow();
    ASSERT_NE(settings, nullptr);
    // Kept to compare by address later: the same pointer after closing and reopening shows that
    // the content was not made again.
    QWidget* settingsContent = settings->centralWidget();
    ASSERT_NE(settings->backingStore(), nullptr);
    // What the pixmap cache kept for the window goes with it.
    QPixmap drawn(8, 8);
    drawn.fill(Qt::red);
    // insert can refuse a pixmap; without this check the later disappearance would prove nothing.
    ASSERT_TRUE(QPixmapCache::insert("a window's icon", drawn));
    settings->close();
    EXPECT_TRUE(plix::testing::waitUntil([&] { return !QPixmapCache::find("a window's icon", &drawn); }, 5000));
    EXPECT_FALSE(settings->isVisible());
    // The native window is released some time after the close, so this waits; the backing store is
    // expected to be gone by then too.
    EXPECT_TRUE(plix::testing::waitUntil([&] { return settings->windowHandle() == nullptr; }, 5000));
    EXPECT_EQ(settings->backingStore(), nullptr);
    EXPECT_EQ(settings->centralWidget(), settingsContent);
    delegate->showSettings();
    EXPECT_EQ(delegate->settingsWindow(), settings);
    EXPECT_TRUE(settings->isVisible());
    EXPECT_NE(settings->backingStore(), nullptr);
    EXPECT_EQ(settings->centralWidget(), settingsContent);
    settings->close();

    // The Applications window goes when closed, content and all, and the next request makes it again where the
    // user left it.
    delegate->showSitesWindow(true, false);
    // A QPointer turns null when its object is deleted, which is how the wait further down sees
    // the window go; a plain pointer would be left dangling.
    QPointer<ShellWindow> sites = delegate->sitesWindow();
    ASSERT_NE(sites, nullptr);
    EXPECT_EQ(sites->objectName(), "Applications");
    // Its minimum, as far as the test's screen (800 points wide) holds it.
    EXPECT_EQ(sites->minimumSize(),
              QSize(900, 560).boundedTo(QGuiApplication::primaryScreen()->availableGeometry().size()));
    EXPECT_TRUE(sites->isVisible());
    const QPointer<QWidget> content = sites->centralWidget();
    ASSERT_NE(content, nullptr);
    const QRect frame(QPoint(40, 50), QSize(1000, 640));
    sites->setGeometry(frame);
    sites->close();
    // The delegate lets go of the window during the close itself, while the object may still be
    // waiting for its deletion.
    EXPECT_EQ(delegate->sitesWindow(), nullptr);
    EXPECT_FALSE(delegate->hasOtherVisibleWindow());
    EXPECT_TRUE(plix::testing::waitUntil([&] { return sites.isNull() && content.isNull(); }, 5000));
    delegate->showSitesWindow(false, false);
    ShellWindow* again = delegate->sitesWindow();
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->isVisible());
    EXPECT_NE(again->centralWidget(), nullptr);
    // Compares the size alone, 1000 × 640 from the geometry set before the close, and says nothing
    // about the position.
    EXPECT_EQ(again->geometry().size(), frame.size());
    EXPECT_TRUE(delegate->hasOtherVisibleWindow());
    // The argument is a window to leave out of the search; with the only visible one left out,
    // there is no other.
    EXPECT_FALSE(delegate->hasOtherVisibleWindow(again));
    // Closed and asked for again before the old one is gone: the new one is the window.
    again->close();
    delegate->showSitesWindow(false, false);
    ASSERT_NE(delegate->sitesWindow(), nullptr);
    EXPECT_NE(delegate->sitesWindow(), again);
    EXPECT_TRUE(delegate->sitesWindow()->isVisible());
    // Carries out the pending deletions now. The end of the old window must not clear the
    // delegate's pointer to the new one, which is why the pointer is checked again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_NE(delegate->sitesWindow(), nullptr);
    EXPECT_TRUE(delegate->sitesWindow()->isVisible());

    delegate->showDumpsWindow(false);
    EXPECT_EQ(delegate->dumpWindow()->windowTitle(), "Insights");
    // The window is expected as soon as the post returns, so the request is handled within it and
    // not queued.
    DefaultNotificationCenter::shared().post("openMails");
    EXPECT_EQ(delegate->mailWindow()->objectName(), "Mails");
    DefaultNotificationCenter::shared().post("openLogs", {{"path", "/srv/site"}});
    EXPECT_EQ(delegate->logWindow()->objectName(), "LogViewer");
    // The Applications window's Settings item: the settings window, on no particular pane.
    DefaultNotificationCenter::shared().post("openSettings");
    ASSERT_NE(delegate->settingsWindow(), nullptr);
    EXPECT_TRUE(delegate->settingsWindow()->isVisible());
}

// A window made for a larger screen than the one it opens on (the Logs window's 1000 × 800, its minimum too, on a
// 1280 × 720 screen) opens inside it, centred, its minimum lowered as far; one that fits keeps its size and minimum;
// one of a fixed size (the onboarding's 1280 × 760) stays fixed, at the size that fits, so its buttons stay in reach.
TEST(ShellWindowOnItsScreen, OpensInsideTheScreen) {
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // Derived from the real screen, so the cases stay too large whatever its size: an 800 wide
    // screen gives a width of 1000.
    const QSize larger = available.size() + QSize(200, 120);
    // The offscreen screen has no window manager, so no frame.
    const QSize room = available.size();
    // One window to open, with its wanted size and minimum, whether its size is fixed, and the
    // size and minimum it should have once centred.
    struct Case {
        const char* name;
        QSize size, minimum;
        bool fixed;
        QSize expected, expectedMinimum;
    };
    // An empty QSize is (-1, -1), meaning no minimum was given, and a widget then reports (0, 0),
    // as the second case expects. In the cases that are only too tall, the width of 400 must stay
    // as it is, since each dimension is limited by itself.
    const std::vector<Case> cases{
        {"larger than the screen", larger, {300, 200}, false, room, {300, 200}},
        {"taller only", {400, larger.height()}, {}, false, {400, room.height()}, {0, 0}},
        {"fits", {400, 300}, {350, 250}, false, {400, 300}, {350, 250}},
        {"a minimum larger than the screen", larger, larger, false, room, room},
        {"a minimum taller than the screen",
         {400, larger.height()},
         {400, larger.height()},
         false,
         {400, room.height()},
         {400, room.height()}},
        {"a fixed size larger than the screen", larger, larger, true, room, room},
        {"a fixed size taller than the screen",
         {400, larger.height()},
         {400, larger.height()},
         true,
         {400, room.height()},
         {400, room.height()}},
        {"a fixed size that fits", {400, 300}, {400, 300}, true, {400, 300}, {400, 300}},
    };
    for (const Case& c : cases) {
        ShellWindow window({"Window", "Window", {}, c.size, c.minimum}, platform::UserDefaults::standard(),
                           [](ShellWindow& parent) { return new QWidget(&parent); });
        // Has to come before centring: it makes minimum and maximum equal, and that is the state
        // `centre` must keep while shrinking the window.
        if (c.fixed) window.setFixedSize(c.size);
        window.centre();
        EXPECT_EQ(window.size(), c.expected) << c.name;
        EXPECT_EQ(window.minimumSize(), c.expectedMinimum) << c.name;
        // Checks both directions: a fixed window is still fixed after shrinking, and a resizable
        // one has not become fixed.
        EXPECT_EQ(window.maximumSize() == window.minimumSize(), c.fixed) << c.name;
        const QRect frame = window.frameGeometry();
        // Allows one pixel on each axis, because an odd number of spare pixels cannot be halved
        // exactly.
        EXPECT_LE((frame.center() - available.center()).manhattanLength(), 2) << c.name;
        EXPECT_TRUE(available.contains(frame)) << c.name;
    }
}

// "Open in Editor" without an editor says so and leads to the setting; a second one shows the same notice.
TEST_F(AppDelegateTest, NoEditorSaysSoAndOffersTheGeneralSettings) {
    // Starts on another pane, so that "general" at the end can only come from the button's click.
    delegate->showSettingsPane("services");
    DefaultNotificationCenter::shared().post(IDEHelper::noEditorNotification, {{"path", "/srv/shop"}});
    QMessageBox* notice = delegate->noEditorNotice();
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), "No editor is installed");
    EXPECT_TRUE(notice->informativeText().contains("Settings → General"));
    DefaultNotificationCenter::shared().post(IDEHelper::noEditorNotification, {{"path", "/srv/shop"}});
    // The same pointer means that the second request reused the open notice and did not stack
    // another on top.
    EXPECT_EQ(delegate->noEditorNotice(), notice);
    QAbstractButton* settings = nullptr;
    // Finds the button by its visible text; the assertion after the loop ends the test if no
    // button carries it.
    for (QAbstractButton* button : notice->buttons())
        if (button->text() == "Open Settings") settings = button;
    ASSERT_NE(settings, nullptr);
    settings->click();
    EXPECT_EQ(delegate->currentSettingsPane(), "general");
    ASSERT_NE(delegate->settingsWindow(), nullptr);
    EXPECT_TRUE(delegate->settingsWindow()->isVisible());
    // The notice clears itself after the click, possibly in a later turn of the event loop, so the
    // test waits for the pointer to become null.
    EXPECT_TRUE(QTest::qWaitFor([&] { return delegate->noEditorNotice() == nullptr; }, 5000));
}

// Follows one page from due, to shown, to closed, to seen, and checks at each point whether the
// Applications window may open.
TEST_F(AppDelegateTest, ADueWhatsNewPageTakesTheApplicationsWindowsPlaceAndAStartFromTheDesktopRespectsIt) {
    WhatsNewWindowManager& whatsNew = plix::testing::standInWhatsNew();
    WhatsNewWindowManager::runningVersionForTesting = "2.1.0";
    // The last version seen, 2.0.3, is older than the running 2.1.0, which is what makes a page
    // due.
    defaults().set("whats_new_last_seen_version", QString("2.0.3"));
    defaults().set("onboarding_completed", true);
    AppState::shared().setShowDockIcon(true);
    // A due page not shown yet keeps a start from the desktop from opening the Applications window; so does a
    // launch that has not finished.
    delegate->handleReopen();
    delegate->setUpUpdater();
    delegate->handleReopen();
    EXPECT_EQ(delegate->sitesWindow(), nullptr);

    delegate->showWhatsNewOrSites();
    ASSERT_NE(whatsNew.window(), nullptr);
    EXPECT_EQ(whatsNew.window()->release(), WhatsNewRelease::studio);
    EXPECT_EQ(delegate->sitesWindow(), nullptr);
    EXPECT_EQ(whatsNew.host, delegate.get());
    WhatsNewWindow* page = whatsNew.window();
    delegate->handleReopen();
    // A start from the desktop while the page is open leaves that same page in place and opens
    // nothing beside it.
    EXPECT_EQ(whatsNew.window(), page);
    EXPECT_EQ(delegate->sitesWindow(), nullptr);

    // Closed: the Applications window follows; from then on a start from the desktop opens it again.
    page->close();
    // No other call is made between closing the page and this check, so the close itself has to
    // bring up the Applications window.
    ASSERT_NE(delegate->sitesWindow(), nullptr);
    EXPECT_TRUE(delegate->sitesWindow()->isVisible());
    EXPECT_EQ(delegate->activationPolicy(), ActivationPolicy::regular);
    delegate->sitesWindow()->close();
    delegate->handleReopen();
    EXPECT_TRUE(delegate->sitesWindow()->isVisible());
    // Nothing due at the next launch: the Applications window at once.
    delegate->sitesWindow()->close();
    // The running version is still 2.1.0, yet the page is not due a second time, so the
    // Applications window opens directly.
    whatsNew.resetForTesting();
    delegate->showWhatsNewOrSites();
    EXPECT_EQ(whatsNew.window(), nullptr);
    EXPECT_TRUE(delegate->sitesWindow()->isVisible());
    // The version is a static member and would otherwise still apply in later tests. The pending
    // deletions are then carried out while the delegate still exists.
    WhatsNewWindowManager::runningVersionForTesting.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Each window is made once, on its first request, around the content its own factory makes for it.
TEST(AppDelegateWindows, EachWindowHoldsTheContentOfItsOwnFactory) {
    QStringList made;
    AppDelegate::WindowContents contents = plix::testing::standInWindowContents();
    // Notes the window's name each time the factory runs, so the list shows how often content was
    // made and for which window.
    contents.settings = [&made](ShellWindow& window) {
        made << window.objectName();
        auto* content = new QWidget;
        content->setObjectName("SettingsContent");
        return content;
    };
    plix::testing::StandInCollaborators collaborators;
    // Created after `made` and the collaborators, so it is destroyed before them; the settings
    // factory holds a reference to `made`.
    AppDelegate delegate(platform::UserDefaults::standard(), {}, contents, collaborators.collaborators());
    EXPECT_EQ(delegate.settingsWindow(), nullptr);
    delegate.showSettings();
    ASSERT_NE(delegate.settingsWindow(), nullptr);
    EXPECT_EQ(delegate.settingsWindow()->centralWidget()->objectName(), "SettingsContent");
    // Asks for the same window on another pane: the list must still hold a single "Settings", so
    // the factory has not run again.
    delegate.showSettingsPane("about");
    EXPECT_EQ(made, QStringList{"Settings"});
    delegate.showMails();
    ASSERT_NE(delegate.mailWindow(), nullptr);
    EXPECT_EQ(delegate.mailWindow()->centralWidget()->objectName(), "StandIn-Mails");
    delegate.settingsWindow()->hide();
    delegate.mailWindow()->hide();
}

TEST_F(AppDelegateTest, SettingsRequestsOpenTheRightPlaceAndSitesOpensTheApplicationsWindow) {
    // "sites" is not a settings pane, so the request opens the Applications window and leaves the
    // settings window unmade.
    delegate->showSettingsPane("sites");
    EXPECT_EQ(delegate->settingsWindow(), nullptr);
    ASSERT_NE(delegate->sitesWindow(), nullptr);
    DefaultNotificationCenter::shared().post("ShowSettingsPanel", {{"panel", "nvm"}});
    ASSERT_NE(delegate->settingsWindow(), nullptr);
    EXPECT_TRUE(delegate->settingsWindow()->isVisible());
    // A panel name can stand for a place inside a pane: "nvm" leads to the "runtimes" pane with
    // node selected, and the location, the history and the router must all agree on it.
    EXPECT_EQ(delegate->currentSettingsPane(), "runtimes");
    EXPECT_EQ(delegate->currentSettingsLocation()->runtime, RuntimeSettingsDestination::node);
    auto& history = delegate->settingsHistory();
    ASSERT_TRUE(history.current());
    EXPECT_EQ(*history.current(), *settingsLocationFor("nvm"));
    EXPECT_EQ(RuntimeSettingsRouter::shared().destination(), RuntimeSettingsDestination::node);
    DefaultNotificationCenter::shared().post("ShowSettingsPanel", {{"panel", "integrations"}});
    EXPECT_EQ(GeneralSettingsRouter::shared().destination(), GeneralSettingsDestination::integrations);
    EXPECT_EQ(delegate->currentSettingsPane(), "general");
    // A replayed history step is shown but not recorded again.
    const qsizetype backSize = history.backStack().size();
    // Going back from "integrations" to "nvm" moves one entry from the back stack to the forward
    // stack. If showing the replayed step recorded it as a new visit, the sizes checked below
    // would not come out at one less and one.
    history.goBack();
    EXPECT_EQ(delegate->currentSettingsPane(), "runtimes");
    // The general pane's router held "integrations" before; leaving that pane by going back must
    // clear it.
    EXPECT_EQ(GeneralSettingsRouter::shared().destination(), std::nullopt);
    EXPECT_EQ(history.backStack().size(), backSize - 1);
    EXPECT_EQ(history.forwardStack().size(), 1);
    // A panel that is no text, or none at all, is ignored.
    DefaultNotificationCenter::shared().post("ShowSettingsPanel", {{"panel", 3}});
    DefaultNotificationCenter::shared().post("ShowSettingsPanel", {});
    EXPECT_EQ(delegate->currentSettingsPane(), "runtimes");
    EXPECT_EQ(history.forwardStack().size(), 1);
}

TEST_F(AppDelegateTest, HandedOverLinksAreRoutedAndACreateSiteLinkIsConfirmedFirst) {
    delegate->handleHandOver("plix://create-site?starter-kit=react&name=My%20App");
    ASSERT_EQ(confirmations.size(), 1);
    EXPECT_TRUE(confirmations[0].contains("\"react\"")) << confirmations[0].toStdString();
    EXPECT_TRUE(confirmations[0].contains("\"My App\""));
    EXPECT_EQ(delegate->pendingStarterKit, "react");
    ASSERT_NE(delegate->sitesWindow(), nullptr);
    // An argument that is no link is handed over between two real ones and must not stop the next
    // from being routed.
    delegate->handleHandOver("--something");
    delegate->handleHandOver("plix://settings/ai");
    EXPECT_EQ(delegate->currentSettingsPane(), "ai");
    // The Mail pane's link opens the feature pages on Mail.
    delegate->handleHandOver("plix://settings/mail");
    EXPECT_EQ(delegate->currentSettingsPane(), featurePagesPane);
    ASSERT_TRUE(delegate->currentSettingsLocation());
    EXPECT_EQ(delegate->currentSettingsLocation()->feature, FeatureSettingsPage::mail);
}

TEST_F(AppDelegateTest, QuitAsksEveryServiceToStopAtOnceAndEndsOneSecondLater) {
    // The services go into the manager shared by the whole process, so the test takes them out
    // again by name at the end.
    auto* first = new RecordingService("RecordingOne");
    auto* second = new RecordingService("RecordingTwo");
    ServicesManager::shared().appendService(first);
    ServicesManager::shared().appendService(second);
    bool ended = false;
    // Replaces the real end of the process, which would otherwise take the test run down with it.
    delegate->terminate = [&] { ended = true; };
    delegate->shutDown();
    EXPECT_EQ(first->stops, 1);
    EXPECT_EQ(second->stops, 1);
    // The stop calls are made before `shutDown` returns, but the end comes later, so the services
    // have time to stop.
    EXPECT_FALSE(ended);
    // This test sets up no status item, so the text is checked only if there is a menu.
    if (delegate->menu()) {
        EXPECT_EQ(plix::testing::titles(delegate->menu()), QStringList{"Plix is quitting…"});
    }
    delegate->shutDown();
    EXPECT_EQ(first->stops, 1) << "a second quit request changes nothing";
    // Three seconds leave room for the one second delay on a slow machine.
    ASSERT_TRUE(plix::testing::waitUntil([&] { return ended; }, 3000));
    ServicesManager::shared().removeService("RecordingOne");
    ServicesManager::shared().removeService("RecordingTwo");
}

// A browser or editor Plix opened is the user's and lives on after Quit; a server of Plix's own, in a process
// group it leads, ends with it.
TEST_F(AppDelegateTest, WhatIsOpenedForTheUserOutlivesTheQuitAndPlixsOwnGroupsDoNot) {
    const QString bin = QString::fromStdString(plix::testing::makeTempDir("opener"));
    // Gets one line for each opened address: process id, target of the error output, address. The
    // script ends in `exec`, which keeps the process id, so the noted id is that of the `sleep`
    // still running.
    const QString opened = bin + "/opened";
    // The desktop's opener stands in for the browser it would start: it notes itself, where its errors go and what
    // it was given, and stays.
    plix::testing::writeFile((bin + "/xdg-open").toStdString(),
                             "#!/bin/sh\nprintf '%s %s %s\\n' $$ \"$(readlink /proc/$$/fd/2)\" \"$1\" >> '" +
                                 opened.toStdString() + "'\nexec sleep 60\n");
    QFile::setPermissions(bin + "/xdg-open", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", bin.toUtf8() + ":" + path);
    // Gives an empty list while the file does not exist yet, so it can be polled before the first
    // program has written its line.
    const auto openedLines = [&opened] {
        QFile file(opened);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)
                                              : QStringList();
    };
    QProcess server;
    // Whatever the outcome: the PATH back, and the stand-ins the opener left running (ours, by their ids) ended.
    struct CleanUp {
        // Runs from the destructor, so a failed assertion that leaves the test early still cleans
        // up. What it uses is declared before it and therefore still exists at that point.
        std::function<void()> run;
        ~CleanUp() { run(); }
    } cleanUp{[&] {
        qputenv("PATH", path);
        for (const QString& line : openedLines()) ::kill(pid_t(line.section(' ', 0, 0).toLongLong()), SIGKILL);
        server.kill();
        server.waitForFinished(5000);
    }};

    // Runs in the child before `sleep` starts and makes it the leader of a new process group, the
    // kind of process the quit is expected to end.
    server.setChildProcessModifier([] { ::setpgid(0, 0); });
    server.start("sleep", {"60"});
    ASSERT_TRUE(server.waitForStarted());

    DesktopUrlOpener opener;
    const QString editorLink = IDEHelper::editorURL("/srv/shop/app.php", "12");
    QDesktopServices::openUrl(QUrl("https://shop.test/cart"));
    QDesktopServices::openUrl(QUrl(editorLink));
    // The programs start on their own, so the test waits until both have written their line; a
    // failure prints what has arrived.
    ASSERT_TRUE(QTest::qWaitFor([&] { return openedLines().size() == 2; }, 10000))
        << openedLines().join('\n').toStdString();
    const QStringList lines = openedLines();
    QList<pid_t> openedPids;
    QStringList addresses;
    for (const QString& line : lines) {
        openedPids << pid_t(line.section(' ', 0, 0).toLongLong());
        EXPECT_EQ(line.section(' ', 1, 1), "/dev/null") << "its messages reach Plix's output: " << line.toStdString();
        // Takes everything from the third word to the end of the line, so an address would stay
        // whole even with a space in it.
        addresses << line.section(' ', 2);
    }
    // The two programs may write in either order, so both lists are sorted before they are
    // compared.
    addresses.sort();
    // The editor's link is this desktop's: a file address when only its text editor is found.
    QStringList expected{"https://shop.test/cart", editorLink};
    expected.sort();
    EXPECT_EQ(addresses, expected);
    // getpgid(0) is the group of the test process itself; an opened program in that group could be
    // reached by a signal sent to the whole group.
    for (pid_t pid : openedPids) EXPECT_NE(::getpgid(pid), ::getpgid(0)) << pid;

    bool ended = false;
    delegate->terminate = [&] { ended = true; };
    delegate->shutDown();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 3000));
    // The quit has to end `sleep 60` itself: five seconds are far too short for it to finish by
    // running out.
    EXPECT_TRUE(server.waitForFinished(5000)) << "Plix's own process group outlived the quit";
    for (pid_t pid : openedPids) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        ASSERT_TRUE(stat.open(QIODevice::ReadOnly)) << "the opened program " << pid << " ended with the quit";
        // The program's name stands in brackets and may contain spaces or brackets, so the state
        // is looked up after the last ")". In "4711 (sleep) S 1", skipping two characters from the
        // bracket leads to "S". "Z" would be a process that has ended but still has its entry, so
        // opening the file alone does not prove that it is alive.
        const QByteArray text = stat.readAll();
        EXPECT_NE(text.mid(text.lastIndexOf(')') + 2, 1), "Z") << pid;
    }
}

TEST_F(AppDelegateTest, CheckForUpdatesShowsItsAnswerAndABackgroundCheckOnlyAnUpdate) {
    // With no feed address stored, both checks end without an update source, so the same outcome
    // is tested once silently and once with an answer.
    defaults().remove("updateFeedURL");
    delegate->setUpUpdater();
    // Connected before the first check starts, so its signal cannot be missed. Each `wait` needs a
    // new signal, so the second does not count the first one again.
    QSignalSpy finished(delegate.get(), &AppDelegate::updateCheckFinished);
    // A check the application makes by itself: nothing to show when it finds no update.
    delegate->updater()->checkForUpdates();
    ASSERT_TRUE(finished.wait());
    EXPECT_EQ(delegate->updateResult(), nullptr);

    // Goes through the delegate and not straight to the updater as above; that is what marks the
    // check as asked for by the user and makes its result visible.
    delegate->checkForUpdates();
    ASSERT_TRUE(finished.wait());
    QMessageBox* shown = delegate->updateResult();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->text(), "No Update Source");
    EXPECT_TRUE(shown->informativeText().startsWith("No update source is set for this copy of Plix"))
        << shown->informativeText().toStdString();
    // Trying again would not help when no source is set, so the text must not suggest it.
    EXPECT_FALSE(shown->informativeText().contains("try again")) << shown->informativeText().toStdString();
    // It says how: both ways Plix is installed, each with its commands.
    for (const char* how : {"git pull and make run", "sudo apt install ./build/default/deb/"})
        EXPECT_TRUE(shown->informativeText().contains(how)) << shown->informativeText().toStdString();
    shown->close();
    // Closing the message must also clear the delegate's pointer to it, which may take a turn of
    // the event loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return delegate->updateResult() == nullptr; }));
}

}  // namespace
}  // namespace plix
