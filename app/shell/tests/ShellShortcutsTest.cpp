// The application's global shortcuts on a virtual X display, keys typed by xdotool: nothing acts before a
// combination is recorded, then each recorded one does its job while the windows run on another display plugin.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QToolButton>

#include "app/api/InternalAPIServer.h"
#include "app/foundation/ServiceRestarter.h"
#include "app/foundation/AppState.h"
#include "app/foundation/tests/SharedStateForTests.h"
#include "app/base/Paths.h"
#include "app/foundation/PlixConfig.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/tests/StandInWindowContents.h"
#include "app/shell/ShellShortcuts.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/shortcuts/GlobalShortcuts.h"
#include "tests/support/TempHome.h"
#include "tests/support/VirtualDisplay.h"

namespace plix {
namespace {

using platform::shortcuts::GlobalShortcuts;
using plix::testing::spinEventsUntil;

// The fixture is itself the restarter that the shared links point to, so a toggle's restart lands
// in its own list. The link is a bare pointer and has to be withdrawn before the fixture goes.
class ShellShortcuts : public ::testing::Test, public ServiceRestarter {
protected:
    // Stands for the services: records the restarts asked for.
    bool restartServiceForcibly(const QString& name) override {
        restarted << name;
        return true;
    }
    void SetUp() override {
        // Skipping leaves SetUp here, yet gtest still runs TearDown. That is why TearDown touches
        // shared state alone and not the pointers, which are still null then.
        if (const QString missing = plix::testing::VirtualDisplay::missingProgram(); !missing.isEmpty())
            GTEST_SKIP() << missing.toStdString() << " is needed (scripts/install-deps.sh)";
        ASSERT_FALSE(screen.start().isEmpty()) << screen.errors().toStdString();
        const QString bin = Paths::ensuredFolder("bin", Paths::shared().baseDir);
        // Opening for writing is enough to create the empty files. They stand for PHP 8.4, the
        // version whose pool the restart checks expect as "FPM-8.4".
        for (const QString name : {"php84", "php84-fpm"}) QFile(bin + name).open(QIODevice::WriteOnly);
        plix::testing::sharedStateLinks().restarter = this;
        AppState::shared().setInterceptDumps(false);
        // Cleared after the flag is reset, so a restart asked for by that reset isn't counted by
        // the test.
        restarted.clear();
        shortcuts = std::make_unique<GlobalShortcuts>(defaults, platform::shortcuts::makeX11Backend(screen.display()));
        delegate = std::make_unique<AppDelegate>(defaults, QStringList{}, plix::testing::standInWindowContents(),
                                                 collaborators.collaborators());
        registerShellShortcuts(*shortcuts, *delegate, plix::testing::standInInternalApi());
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        // The link goes first, so resetting the flag below can't call back into a fixture that is
        // being torn down.
        plix::testing::sharedStateLinks().restarter = nullptr;
        AppState::shared().setInterceptDumps(false);
    }

    // An ASSERT in a helper ends the helper and not the test, so a refused combination shows up as
    // a failure here and again in the waits that follow.
    void record(const QString& name, const char* keys) {
        ASSERT_TRUE(shortcuts->setShortcut(name, QKeySequence(QString::fromLatin1(keys))));
        QCoreApplication::processEvents();
    }
    void press(const QString& keys) { ASSERT_TRUE(screen.press(keys)) << keys.toStdString(); }

    // Members are destroyed from the bottom up: the delegate before the collaborators it was built
    // from, and the shortcuts before the display their backend is connected to.
    plix::testing::VirtualDisplay screen;
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    QStringList restarted;
    std::unique_ptr<GlobalShortcuts> shortcuts;
    plix::testing::StandInCollaborators collaborators;
    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(ShellShortcuts, ToggleDumpsTwiceRestartsThePoolsTwiceAndMailsOpenItsWindow) {
    // Nothing recorded: the keys go by.
    press("ctrl+alt+d");
    // A key that does nothing gives no event to wait for. The mail window opened further down
    // serves as the marker: once it is there, the earlier presses have had their chance, and the
    // flag and the restart list are checked.
    press("ctrl+alt+m");
    record("openMails", "Ctrl+Alt+M");
    press("ctrl+alt+m");
    ASSERT_TRUE(spinEventsUntil([&] { return delegate->mailWindow() != nullptr; }));
    EXPECT_TRUE(delegate->mailWindow()->isVisible());
    EXPECT_FALSE(AppState::shared().interceptDumps());
    EXPECT_TRUE(restarted.isEmpty());

    record("toggleDumps", "Ctrl+Alt+D");
    press("ctrl+alt+d");
    // Waiting for the first restart before pressing again keeps the two toggles apart: off to on
    // with one restart, then on to off with a second.
    ASSERT_TRUE(spinEventsUntil([&] { return restarted.size() == 1; }));
    EXPECT_TRUE(AppState::shared().interceptDumps());
    // The flag has to reach the saved configuration as well as the state in memory.
    EXPECT_TRUE(PlixConfig::load().dumps);
    press("ctrl+alt+d");
    ASSERT_TRUE(spinEventsUntil([&] { return restarted.size() == 2; }));
    EXPECT_EQ(restarted, (QStringList{"FPM-8.4", "FPM-8.4"}));
    EXPECT_FALSE(AppState::shared().interceptDumps());
    EXPECT_FALSE(PlixConfig::load().dumps);
}

TEST_F(ShellShortcuts, ClearDumpsEmptiesTheServersPayloadsAndSiteShortcutsWaitForALastSite) {
    // One stored payload is put in first, since an empty list from the start would satisfy the
    // wait below at once.
    plix::testing::standInInternalApi().payloads().setStoredPayloads({StoredPayload{}});
    record("clearDumps", "Ctrl+Alt+C");
    record("openLastSiteInTerminal", "Ctrl+Alt+T");
    record("showSites", "Ctrl+Alt+S");
    // Without a last site the terminal shortcut does nothing; the next one still acts.
    PlixConfig::update([](PlixConfig& c) { c.lastSite.reset(); });
    press("ctrl+alt+t");
    press("ctrl+alt+c");
    ASSERT_TRUE(
        spinEventsUntil([&] { return plix::testing::standInInternalApi().payloads().storedPayloads().isEmpty(); }));
    press("ctrl+alt+s");
    ASSERT_TRUE(spinEventsUntil([&] { return delegate->sitesWindow() != nullptr; }));
    EXPECT_TRUE(delegate->sitesWindow()->isVisible());
}

}  // namespace
}  // namespace plix
