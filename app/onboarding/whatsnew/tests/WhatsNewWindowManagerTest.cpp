// The What's New window manager: which release page is due for a running and a stored version, the one window
// per launch, the About pane's buttons, and the steps of the close in their order (the Studio report before the
// dismissal callback, then the Dock decision).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include "app/foundation/Analytics.h"
#include "app/foundation/AppState.h"
#include "app/onboarding/whatsnew/WhatsNewWindowManager.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {
namespace {

const QString lastSeenKey = QStringLiteral("whats_new_last_seen_version");

// The delegate's side, recorded in one list with the manager's own calls.
struct RecordingHost : WhatsNewHost {
    QStringList* calls;
    bool otherWindow = false;
    explicit RecordingHost(QStringList* log) : calls(log) {}
    void showSitesWindow(bool track, bool recentre) override {
        *calls << QStringLiteral("sites track=%1 centre=%2").arg(track).arg(recentre);
    }
    bool hasOtherVisibleWindow(QWidget*) const override { return otherWindow; }
    void setActivationPolicy(ActivationPolicy policy) override {
        *calls << (policy == ActivationPolicy::regular ? QStringLiteral("regular") : QStringLiteral("accessory"));
    }
};

class Manager : public ::testing::Test {
protected:
    Manager() : host(&calls) { manager.host = &host; }
    ~Manager() override {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        manager.resetForTesting();
        WhatsNewWindowManager::runningVersionForTesting.clear();
    }
    static void given(const char* running, std::optional<QString> stored, bool onboardingCompleted = true) {
        WhatsNewWindowManager::runningVersionForTesting = QString::fromLatin1(running);
        platform::UserDefaults& defaults = platform::UserDefaults::standard();
        if (stored)
            defaults.set(lastSeenKey, *stored);
        else
            defaults.remove(lastSeenKey);
        defaults.set(QStringLiteral("onboarding_completed"), onboardingCompleted);
    }
    static std::optional<QString> stored() { return platform::UserDefaults::standard().string(lastSeenKey); }
    void closeWindow() {
        ASSERT_NE(manager.window(), nullptr);
        manager.window()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QStringList calls;
    WhatsNewWindowManager manager{{[](WhatsNewRelease, WhatsNewWindowManager&) { return new QWidget; },
                                   [this](bool wasOff) { calls << QStringLiteral("report wasOff=%1").arg(wasOff); }}};
    RecordingHost host;
};

TEST_F(Manager, TheDueReleaseFollowsTheRunningAndTheStoredVersion) {
    struct Case {
        const char* running;
        std::optional<QString> stored;
        bool onboarded;
        std::optional<WhatsNewRelease> due;
    };
    using R = WhatsNewRelease;
    const Case cases[] = {
        {"2.1.0", "2.1.0", true, std::nullopt},  // seen already
        {"2.0.3", "2.0.0", true, std::nullopt},  // the tour seen, 2.1 not reached
        {"2.1.0", "2.0.3", true, R::studio},
        {"2.4.2", "2.0.3", true, R::studio},  // the earliest unseen release only
        {"2.4.0", std::nullopt, true, R::tour},
        {"2.4.0", std::nullopt, false, std::nullopt},
        {"2.1.0", "2.4.1", true, std::nullopt},  // a downgrade
        {"2.1.0", "garbage", true, R::tour},  // counts as 0.0.0
        {"2.1.0", "2.0.0", true, R::studio},  // a release equal to the running version counts as reached
        {"2.4.0-beta", "2.1", true, R::runtimes},
        {"1.0.0", std::nullopt, true, std::nullopt},  // this build predates every release
        {"2.10.0", "2.9.0", true, std::nullopt},
    };
    for (const Case& c : cases) {
        given(c.running, c.stored, c.onboarded);
        EXPECT_EQ(manager.pendingStep(), c.due) << c.running << " over " << c.stored.value_or("none").toStdString();
    }
}

TEST_F(Manager, ShowIfNeededOpensOneWindowALaunchAndStoresTheRunningVersion) {
    given("2.4.2", QStringLiteral("2.0.3"));
    manager.showIfNeeded();
    ASSERT_NE(manager.window(), nullptr);
    EXPECT_EQ(manager.window()->release(), WhatsNewRelease::studio);
    EXPECT_EQ(manager.window()->objectName(), "WhatsNew");
    // 1280 × 760, fixed, or the size that fits a smaller screen (the test screen is 800 points wide).
    const QSize room = QGuiApplication::primaryScreen()->availableGeometry().size();
    EXPECT_EQ(manager.window()->size(), QSize(1280, 760).boundedTo(room));
    EXPECT_EQ(manager.window()->minimumSize(), manager.window()->maximumSize());
    EXPECT_TRUE(manager.window()->isVisible());
    // The running version, not the release's: the runtimes page is not shown by itself later.
    EXPECT_EQ(stored(), "2.4.2");
    EXPECT_TRUE(manager.didShowThisLaunch());
    WhatsNewWindow* first = manager.window();
    manager.showIfNeeded();
    EXPECT_EQ(manager.window(), first);
    closeWindow();
    EXPECT_EQ(manager.window(), nullptr);
    // Due again (the value was reset), still not a second time this launch.
    platform::UserDefaults::standard().remove(lastSeenKey);
    manager.showIfNeeded();
    EXPECT_EQ(manager.window(), nullptr);

    // Nothing due: nothing stored, and the launch has shown nothing.
    manager.resetForTesting();
    given("2.1.0", QStringLiteral("2.4.1"));
    manager.showIfNeeded();
    EXPECT_EQ(manager.window(), nullptr);
    EXPECT_FALSE(manager.didShowThisLaunch());
    EXPECT_EQ(stored(), "2.4.1");
}

TEST_F(Manager, ClosingTheStudioPageReportsBeforeTheDismissalAndThenDropsTheDockIcon) {
    AppState::shared().setShowDockIcon(false);
    AppState::shared().setStudioBadgeEnabled(false);
    given("2.1.0", QStringLiteral("2.0.3"));
    manager.onDismiss = [this] { calls << QStringLiteral("dismiss"); };
    manager.showIfNeeded();
    // Turned on while the page is open: the report still says it was off at the opening.
    AppState::shared().setStudioBadgeEnabled(true);
    closeWindow();
    EXPECT_EQ(calls, (QStringList{"regular", "report wasOff=1", "dismiss", "accessory"}));
    EXPECT_FALSE(bool(manager.onDismiss));

    // The tour has no report; with another window open the Dock icon stays; the About pane's path stores nothing.
    calls.clear();
    host.otherWindow = true;
    platform::UserDefaults::standard().remove(lastSeenKey);
    manager.onDismiss = [this] { calls << QStringLiteral("dismiss"); };
    manager.showRelease(WhatsNewRelease::tour);
    EXPECT_FALSE(stored());
    closeWindow();
    EXPECT_EQ(calls, (QStringList{"regular", "dismiss"}));

    // With the Dock icon wanted nothing is hidden.
    calls.clear();
    host.otherWindow = false;
    AppState::shared().setShowDockIcon(true);
    manager.showRelease(WhatsNewRelease::runtimes);
    closeWindow();
    EXPECT_EQ(calls, (QStringList{"regular"}));
}

TEST_F(Manager, DoneShowsTheApplicationsWindowFirstAndTheAboutButtonsOnlyRaiseAnOpenWindow) {
    AppState::shared().setShowDockIcon(true);
    AppState::shared().setStudioBadgeEnabled(true);
    manager.showOrRaise(WhatsNewRelease::runtimes);
    ASSERT_NE(manager.window(), nullptr);
    WhatsNewWindow* open = manager.window();
    manager.showOrRaise(WhatsNewRelease::tour);
    EXPECT_EQ(manager.window(), open);
    EXPECT_EQ(open->release(), WhatsNewRelease::runtimes);
    EXPECT_FALSE(manager.didShowThisLaunch());

    calls.clear();
    manager.onDismiss = [this] { calls << QStringLiteral("dismiss"); };
    manager.closeAndShowApplications();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(manager.window(), nullptr);
    EXPECT_EQ(calls, (QStringList{"sites track=1 centre=1", "dismiss"}));

    // Without the application's delegate it only closes.
    manager.host = nullptr;
    calls.clear();
    manager.showRelease(WhatsNewRelease::studio);
    manager.closeAndShowApplications();
    EXPECT_EQ(manager.window(), nullptr);
    EXPECT_EQ(calls, (QStringList{"report wasOff=0"}));
}

}  // namespace
}  // namespace plix
