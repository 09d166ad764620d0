/*
 * Drives the tray menu through its titles, visibility and triggers, without opening a real popup.
 * The fixture hands the menu temporary defaults, a service list of its own, callbacks that append
 * to ran, and an option-key query that reads a plain flag. A test sets up PHP versions, defaults
 * or flags, calls build, and then reads the entries by title. AppState and the bin folder are
 * shared by the process, so the fixture resets the one and tests refill the other.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMenu>

#include "app/base/Paths.h"
#include "app/foundation/AppState.h"
#include "app/foundation/StudioQuestions.h"
#include "app/services/ServicesManager.h"
#include "app/services/tests/SharedServicesForTests.h"
#include "app/shell/TrayMenu.h"
#include "app/shell/tests/TrayMenuEntries.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notify/UserNotificationCenter.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

// The menu's own list of services: one shown, one kept out of sight.
class TwoServices : public ServicesManager {
public:
    TwoServices() : ServicesManager(plix::testing::sharedServicesParts().parts()) {
        appendService(new Service(QStringLiteral("Queue")));
        appendService(new Hidden(QStringLiteral("Sidecar")));
    }

private:
    // Overrides visibility alone, so Sidecar is in the manager's list yet has no entry in the
    // titles the tests expect.
    class Hidden : public Service {
    public:
        using Service::Service;
        bool isVisible() const override { return false; }
    };
};

class TrayMenuTest : public ::testing::Test {
protected:
    // Runs after the members are built, so tray already exists when 8.2 is stored; the tests see
    // that version because build comes later.
    void SetUp() override {
        defaults.set("activeVersion", "8.2");
        AppState::shared().setDebugModeEnabled(false);
    }
    // AppState is one object for the process; a debug mode or option key left on would change what
    // the next test finds visible.
    void TearDown() override {
        AppState::shared().setDebugModeEnabled(false);
        AppState::shared().setOptionKeyPressed(false);
    }

    // Each action records its name.
    TrayMenu::Actions actions() {
        // Gives a closure that appends the name when run, so ran shows both which actions were
        // called and in what order.
        const auto record = [this](const char* name) { return [this, name] { ran << name; }; };
        return {.showApplications = record("applications"),
                .newApplication = record("new application"),
                .showInsights = record("insights"),
                .showMail = record("mail"),
                .showLogs = record("logs"),
                .showSettings = record("settings"),
                .checkForUpdates = record("check for updates"),
                .quit = record("quit"),
                .showSettingsPane = [this](const QString& pane) { ran << "pane " + pane; },
                .refreshIcon = [this] { ++iconRefreshes; }};
    }

    platform::UserDefaults defaults{QString::fromStdString(plix::testing::makeTempDir("tray-defaults")) + "/d.plist"};
    TwoServices services;
    bool option = false;
    QStringList ran;
    int iconRefreshes = 0;
    // Declared last: it is given defaults, services and callbacks that reach ran, option and
    // iconRefreshes, so those must be constructed before it and destroyed after it. The query
    // reads option at each call, which lets a test flip the flag later.
    TrayMenu tray{defaults, services, AppState::shared(), actions(), [this] { return option; }};
};

TEST_F(TrayMenuTest, TheEntriesFollowTheGivenDefaultsServicesAndVersionsAndEachRunsItsAction) {
    plix::testing::installPhp({"8.4", "8.2"});
    tray.build(true);
    // Titles are listed whatever their visibility, so Queue, Force Stop All and Open configuration
    // files appear here although the option key is up. Sidecar is absent altogether.
    EXPECT_EQ(plix::testing::titles(tray.menu()), (QStringList{"PHP Update available",
                                                               "-",
                                                               "Applications",
                                                               "New Application",
                                                               "-",
                                                               "Insights",
                                                               "Mail",
                                                               "Services",
                                                               "Logs",
                                                               "-",
                                                               "Restart",
                                                               "Force Stop All",
                                                               "Start All",
                                                               "-",
                                                               "Queue: inactive",
                                                               "-",
                                                               "Use PHP 8.4",
                                                               "Use PHP 8.2",
                                                               "-",
                                                               "Open configuration files",
                                                               "-",
                                                               "Settings",
                                                               "-",
                                                               "Check for Updates…",
                                                               "-",
                                                               "Quit"}));
    EXPECT_EQ(iconRefreshes, 1);
    // The active version of the given defaults is checked and cannot be chosen again.
    EXPECT_TRUE(plix::testing::item(tray.menu(), "Use PHP 8.2")->isChecked());
    EXPECT_FALSE(plix::testing::item(tray.menu(), "Use PHP 8.2")->isEnabled());
    EXPECT_EQ(plix::testing::item(tray.menu(), "Use PHP 8.4")->shortcut(), QKeySequence("Ctrl+1"));
    EXPECT_EQ(plix::testing::item(tray.menu(), "Settings")->shortcut(), QKeySequence("Ctrl+,"));
    EXPECT_EQ(plix::testing::item(tray.menu(), "Check for Updates…")->shortcut(), QKeySequence("Ctrl+U"));
    EXPECT_FALSE(plix::testing::item(tray.menu(), "Queue: inactive")->isEnabled());

    // Each title is paired with the record its trigger must leave; entries that open a settings
    // pane go through showSettingsPane, which prefixes "pane ". Restart, the stop and start
    // entries and the folder entry have no callback in actions(), so they are not in the table.
    const QList<std::pair<QString, QString>> entries{
        {"PHP Update available", "pane php"},
        {"Applications", "applications"},
        {"New Application", "new application"},
        {"Insights", "insights"},
        {"Mail", "mail"},
        {"Services", "pane services"},
        {"Logs", "logs"},
        {"Settings", "settings"},
        {"Check for Updates…", "check for updates"},
        {"Quit", "quit"},
    };
    for (const auto& [title, action] : entries) {
        // Emptied for each entry so that the comparison proves exactly one action ran, not merely
        // that the right one was among them.
        ran.clear();
        plix::testing::item(tray.menu(), title)->trigger();
        EXPECT_EQ(ran, QStringList{action}) << title.toStdString();
    }

    // A service's new state reaches its item; a switch made elsewhere moves the check without a rebuild.
    emit services.services().first()->statusChanged(ServiceStatus::active);
    // The state is part of the title, so the item must now be looked up by its new one; the object
    // name carries the service's name without the state.
    EXPECT_EQ(plix::testing::item(tray.menu(), "Queue: active")->objectName(), "service:Queue");
    tray.markActiveVersion("8.4");
    EXPECT_TRUE(plix::testing::item(tray.menu(), "Use PHP 8.4")->isChecked());
    EXPECT_FALSE(plix::testing::item(tray.menu(), "Use PHP 8.2")->isChecked());
    EXPECT_TRUE(plix::testing::item(tray.menu(), "Use PHP 8.2")->isEnabled());
    // One refresh came from build; the status change and the version switch together added one
    // more.
    EXPECT_EQ(iconRefreshes, 2);

    // Without an update and with one version, neither the notice nor a version to switch to.
    plix::testing::installPhp({"8.2"});
    // installPhp empties the bin folder before writing, so 8.4 is gone and 8.2 is the single
    // version left.
    tray.build(false);
    EXPECT_EQ(plix::testing::titles(tray.menu()).first(), "Applications");
    // Joined to one string because contains on a string finds a part, such as "Use PHP" in "Use
    // PHP 8.2", where a list would compare whole titles.
    EXPECT_FALSE(plix::testing::titles(tray.menu()).join(",").contains("Use PHP"));
}

TEST_F(TrayMenuTest, TheStudioEntryListsTheWaitingQuestionsAndEachOpensItsStudioWindow) {
    // The opener below stores each URL instead of launching it, so the link behind a question can
    // be compared.
    QList<QUrl> opened;
    StudioQuestions questions({[]() -> platform::notify::UserNotificationCenter& {
                                   return platform::notify::UserNotificationCenter::current();
                               },
                               []() -> platform::notify::Delegate* { return nullptr; },
                               [&](const QUrl& url) { opened << url; }, [] { return false; }});
    // A second menu, since the fixture's own is made without questions. It is declared after
    // questions and so destroyed before the object it points to.
    TrayMenu withStudio{defaults, services, AppState::shared(), actions(), [this] { return option; }, &questions};
    withStudio.build(false);
    QStringList shown = plix::testing::titles(withStudio.menu());
    EXPECT_EQ(shown.mid(0, 9), (QStringList{"Applications", "New Application", "-", "Insights", "Mail", "Services",
                                            "Logs", "Studio", "-"}));
    QMenu* studio = withStudio.menu()->findChild<QMenu*>("StudioMenu");
    // Must stop the test on failure, as the pointer is dereferenced from here on.
    ASSERT_NE(studio, nullptr);
    EXPECT_EQ(plix::testing::titles(studio), QStringList{"No agent's question waits"});
    EXPECT_FALSE(studio->actions().first()->isEnabled());
    // A question that comes while the menu stands shows at once, without a rebuild; "&" is no mnemonic.
    questions.asked("shop.test", "c1", "Run a & b?");
    // This question has an empty conversation id; the empty string still identifies it and is what
    // cleared is given below.
    questions.asked("blog.test", "", "The agent proposes a plan.");
    EXPECT_EQ(studio->title(), "Studio: 2 questions wait");
    EXPECT_EQ(plix::testing::titles(studio),
              (QStringList{"shop.test: Run a && b?", "blog.test: The agent proposes a plan."}));
    studio->actions().first()->trigger();
    EXPECT_EQ(opened, (QList<QUrl>{QUrl("http://studio.plix.localhost/?site=shop.test&tab=chat&conversation=c1")}));
    questions.cleared("blog.test", {""});
    EXPECT_EQ(studio->title(), "Studio: a question waits");
    questions.cleared("shop.test", {"c1"});
    EXPECT_EQ(studio->title(), "Studio");
    // A rebuild shows the same entry again.
    withStudio.build(false);
    // Comparing pointers shows that build reuses the submenu: exactly one child of that name, the
    // same object as before.
    EXPECT_EQ(withStudio.menu()->findChildren<QMenu*>("StudioMenu"), QList<QMenu*>{studio});
    EXPECT_TRUE(plix::testing::titles(withStudio.menu()).contains("Studio"));
}

TEST_F(TrayMenuTest, TheOptionKeyQueryRevealsTheServicesTheFolderAndWithDebugModeTheStopAndStart) {
    plix::testing::installPhp({});
    // Looks the item up anew at each call, so a rebuild in between cannot leave the test holding
    // an old pointer.
    const auto shown = [this](const QString& title) { return plix::testing::item(tray.menu(), title)->isVisible(); };
    tray.build(false);
    EXPECT_FALSE(shown("Queue: inactive"));
    EXPECT_FALSE(shown("Open configuration files"));
    EXPECT_FALSE(shown("Force Stop All"));
    EXPECT_TRUE(shown("Restart"));

    // The query is asked as the menu is made and as it opens.
    option = true;
    tray.build(false);
    EXPECT_TRUE(shown("Queue: inactive"));
    EXPECT_TRUE(shown("Open configuration files"));
    // Option alone is not enough for this entry while debug mode is off; below, both together
    // reveal it.
    EXPECT_FALSE(shown("Start All"));
    EXPECT_TRUE(AppState::shared().optionKeyPressed());
    option = false;
    // Emitting the signals takes the place of opening and closing the menu. The query now answers
    // false, so the entry that the last build revealed is hidden again.
    emit tray.menu()->aboutToShow();
    emit tray.menu()->aboutToHide();
    EXPECT_FALSE(shown("Open configuration files"));
    EXPECT_FALSE(AppState::shared().optionKeyPressed());

    AppState::shared().setDebugModeEnabled(true);
    // Passes the key state directly, so the entries follow true although the query's flag is still
    // false. No build is needed after debug mode changes.
    tray.applyOptionKey(true);
    EXPECT_TRUE(shown("Force Stop All"));
    EXPECT_TRUE(shown("Start All"));
    tray.applyOptionKey(false);
    EXPECT_FALSE(shown("Force Stop All"));
}

TEST_F(TrayMenuTest, WhileTheOnboardingRunsOnlyQuitIsOffered) {
    plix::testing::installPhp({"8.4", "8.2"});
    // The other tests leave this key unset and still get the full menu; it is the stored false
    // that reduces it.
    defaults.set("onboarding_completed", false);
    EXPECT_TRUE(onboardingRunning(defaults));
    tray.build(true);
    EXPECT_EQ(plix::testing::titles(tray.menu()), QStringList{"Quit"});
    option = true;
    tray.build(true);
    EXPECT_EQ(plix::testing::titles(tray.menu()), QStringList{"Quit"});
    plix::testing::item(tray.menu(), "Quit")->trigger();
    EXPECT_EQ(ran, QStringList{"quit"});

    defaults.set("onboarding_completed", true);
    EXPECT_FALSE(onboardingRunning(defaults));
    tray.build(false);
    EXPECT_TRUE(plix::testing::titles(tray.menu()).contains("New Application"));
}

TEST_F(TrayMenuTest, WhileQuittingTheMenuSaysSoAndABuildDoesNotBringTheEntriesBack) {
    plix::testing::installPhp({"8.2"});
    tray.build(false);
    tray.showQuitting();
    EXPECT_EQ(plix::testing::titles(tray.menu()), QStringList{"Plix is quitting…"});
    EXPECT_FALSE(plix::testing::item(tray.menu(), "Plix is quitting…")->isEnabled());
    // An available update and the option key otherwise add or reveal entries; the quitting state
    // outlasts both.
    tray.build(true);
    tray.applyOptionKey(true);
    EXPECT_EQ(plix::testing::titles(tray.menu()), QStringList{"Plix is quitting…"});
}

}  // namespace
}  // namespace plix
