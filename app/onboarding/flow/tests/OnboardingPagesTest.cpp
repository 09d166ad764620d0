// The onboarding pages by themselves: the helper row's accessory rules and its error line, the launch-at-login
// switch writing the autostart entry, the runtimes page sending no install event when left alone, the AI page's
// continue button and the Studio switch with its confirmation; and, on a display, every page of the flow.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>

#include "app/foundation/Analytics.h"
#include "app/foundation/AppState.h"
#include "app/foundation/DevtoolsSwitch.h"
#include <QLabel>

#include "app/studio/ai/views/StudioSwitch.h"
#include "app/onboarding/TessikImport.h"
#include "app/onboarding/pieces/OnboardingFooter.h"
#include "app/onboarding/pieces/StudioSiteDemo.h"
#include "app/onboarding/flow/OnboardingPages.h"
#include "app/onboarding/flow/OnboardingView.h"
#include "app/onboarding/pieces/PermissionRow.h"
#include "app/onboarding/pieces/StudioMocks.h"
#include "app/settings/pages/LaunchAtLogin.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/XvfbChild.h"
#include "app/api/InternalAPIServer.h"
#include "app/insights/tests/TestInsightsPipeline.h"

namespace plix {
namespace {

// The API server the set-up page starts the services after; it never listens here.
InternalAPIServer& setUpApi() {
    // Created on the first call and never deleted, so the reference handed to a view stays valid
    // until the process ends and no destructor runs at exit.
    static auto* api = new InternalAPIServer(plix::testing::unreadInsightsPipeline(), nullptr);
    return *api;
}

using State = HelperPermissionsView::State;
using Accessory = HelperPermissionsView::Accessory;

// Puts the shared client in a state where sent events can be counted: with a batch of 100000 and a
// flush interval of one hour a test reaches neither limit, so its events stay in the queue that
// eventsSince reads. Call it before taking the first count.
void recordUsageEvents() {
    AnalyticsClient::Options options;
    options.collector = QUrl(QStringLiteral("http://127.0.0.1:9/batch"));
    options.batchSize = 100000;
    options.flushInterval = std::chrono::hours(1);
    AnalyticsClient::shared().start(options);
}

// The count is a queue length taken earlier with queuedCount; with 7 events then and 9 now, the
// result is the last two. It holds only while nothing leaves the queue in between, as the position
// is all that marks the start.
QList<AnalyticsEvent> eventsSince(int count) { return AnalyticsClient::shared().queuedEvents().mid(count); }

// The flags of a state stand in the order error, installed, installing. Installed wins over
// installing, installing wins over the button, and the error flag never changes the accessory:
// with it set, the last two cases still differ only by installing.
TEST(HelperPermissionsView, TheAccessoryFollowsTheFirstRuleAndTheErrorLineItsOwnFlag) {
    struct Case {
        State state;
        Accessory accessory;
    };
    LaunchAtLogin launch("/usr/bin/true");
    int asked = 0;
    HelperPermissionsView page(
        State{}, [&] { ++asked; }, launch);
    // One page goes through all the states in turn, so the test also covers leaving a state: from
    // the fifth case to the sixth the accessory returns from installing to the button while the
    // error line stays.
    for (const Case& c :
         {Case{{false, false, false}, Accessory::grantAccess}, Case{{false, false, true}, Accessory::installing},
          Case{{false, true, false}, Accessory::granted}, Case{{false, true, true}, Accessory::granted},
          Case{{true, false, true}, Accessory::installing}, Case{{true, false, false}, Accessory::grantAccess}}) {
        EXPECT_EQ(HelperPermissionsView::accessoryFor(c.state), c.accessory);
        page.setState(c.state);
        EXPECT_EQ(page.shownAccessory(), c.accessory);
        // The page itself is never shown here, so isVisible() would be false for every child;
        // isVisibleTo asks whether the line would show along with the page.
        EXPECT_EQ(page.errorLine()->isVisibleTo(&page), c.state.showError);
    }
    // Each click asks the flow again; guarding a second start is the flow's task.
    page.setState({});
    // The page's callback only counts and nobody calls setState between the clicks, so the button
    // must still be there and enabled for the second one.
    page.grantButton()->click();
    page.grantButton()->click();
    EXPECT_EQ(asked, 2);
}

TEST(HelperPermissionsView, TheLaunchAtLoginSwitchWritesTheAutostartEntryAtOnce) {
    LaunchAtLogin launch("/opt/plix/Plix");
    // Removes an entry that an earlier run may have left, so that the switch is known to start
    // unchecked and the first click turns it on.
    ASSERT_TRUE(launch.setEnabled(false));
    HelperPermissionsView page(
        State{}, [] {}, launch);
    EXPECT_FALSE(page.launchAtLoginSwitch()->isChecked());
    page.launchAtLoginSwitch()->click();
    EXPECT_TRUE(launch.isEnabled());
    EXPECT_TRUE(QFile::exists(LaunchAtLogin::entryPath()));
    page.launchAtLoginSwitch()->click();
    EXPECT_FALSE(launch.isEnabled());
    EXPECT_FALSE(QFile::exists(LaunchAtLogin::entryPath()));
    // A change made elsewhere shows at once.
    ASSERT_TRUE(launch.setEnabled(true));
    // The change goes through the same LaunchAtLogin object the page was given, and no event loop
    // runs in between: the switch has to follow within the call.
    EXPECT_TRUE(page.launchAtLoginSwitch()->isChecked());
    // Leaves no autostart entry behind for the account the tests run under.
    ASSERT_TRUE(launch.setEnabled(false));
}

TEST(OnboardingRuntimesView, LeftWithoutAnInstallSendsNoInstallEvent) {
    recordUsageEvents();
    const int before = AnalyticsClient::shared().queuedCount();
    {
        // The inner braces destroy the page before the queue is read, so an event sent while the
        // page goes away would be caught too. Other events are allowed; only the two install names
        // are not.
        OnboardingRuntimesView page;
        page.show();
        QTest::qWait(50);
    }
    for (const AnalyticsEvent& event : eventsSince(before)) {
        EXPECT_NE(event.name, "onboarding_rust_install");
        EXPECT_NE(event.name, "onboarding_go_install");
    }
}

// An outcome lists the PHP versions that are ready, those left out, and whether Node.js was
// installed. Only the last decides on Try Again: 8.5 left out with Node.js missing gives the
// button, 8.5 left out with Node.js ready does not.
TEST(OnboardingRuntimesView, SaysWhatTheSetUpLeftOutAndOffersToTryAgain) {
    int retries = 0;
    OnboardingRuntimesView complete(SetupOutcome{{"8.2"}, {}, true}, [&] { ++retries; });
    EXPECT_EQ(complete.retryButton(), nullptr);
    OnboardingRuntimesView missing(SetupOutcome{{"8.2"}, {"8.5"}, false}, [&] { ++retries; });
    ASSERT_NE(missing.retryButton(), nullptr);
    EXPECT_EQ(missing.retryButton()->text(), "Try Again");
    bool named = false;
    for (const QLabel* label : missing.findChildren<QLabel*>())
        named = named ||
                (label->objectName() == "description" &&
                 label->text().contains("PHP 8.2 is ready, but Node.js could not be installed. PHP 8.5 was left out"));
    EXPECT_TRUE(named);
    EXPECT_EQ(missing.systemNodeButton(), nullptr) << "this system has no Node.js of its own";
    // The callback does nothing but count, so the disabled state and the new label checked below
    // come from the page itself.
    missing.retryButton()->click();
    EXPECT_EQ(retries, 1);
    EXPECT_FALSE(missing.retryButton()->isEnabled()) << "Node.js is being installed again";
    EXPECT_EQ(missing.retryButton()->text(), "Installing Node.js…");

    // The reason of the failure, and this system's own Node.js offered in its place.
    SetupOutcome offline{{"8.2"}, {}, false};
    // The reason is put after a colon in the page's sentence; the outcome above has none, and
    // there the sentence ends after "could not be installed".
    offline.nodeFailure = "the latest Node.js LTS version could not be resolved (is the network reachable?)";
    offline.systemNode = "v18.19.0, /usr/bin/node";
    int taken = 0;
    OnboardingRuntimesView withSystemNode(
        offline, [&] { ++retries; }, [&] { ++taken; });
    bool said = false;
    for (const QLabel* label : withSystemNode.findChildren<QLabel*>())
        said = said || (label->objectName() == "description" &&
                        label->text().contains(
                            "PHP 8.2 is ready, but Node.js could not be installed: the latest Node.js LTS version "
                            "could not be resolved (is the network reachable?). This system's Node.js (v18.19.0, "
                            "/usr/bin/node) can be used instead. Try Again installs Node.js once more."));
    EXPECT_TRUE(said);
    ASSERT_NE(withSystemNode.systemNodeButton(), nullptr);
    withSystemNode.systemNodeButton()->click();
    EXPECT_EQ(taken, 1);
    // The copy keeps the failure reason and the system's version text. Once Node.js counts as
    // installed the reason must no longer appear, and the version text moves into the sentence
    // saying what is ready.
    SetupOutcome taking = offline;
    taking.nodeInstalled = true;
    taking.usesSystemNode = true;
    EXPECT_EQ(setupOutcomeText(taking), "PHP 8.2 and Node.js (this system's, v18.19.0, /usr/bin/node) are ready.");
    // A PHP version the packages lack stays missing however often the set-up runs: no Try Again for it.
    OnboardingRuntimesView packagesLack(SetupOutcome{{"8.2"}, {"8.5"}, true}, [&] { ++retries; });
    EXPECT_EQ(packagesLack.retryButton(), nullptr);
}

// At the window's size the red lines and the buttons end above the footer's row, and the intro's text is shown
// whole, with Node.js ready and with its failure and both buttons.
TEST(OnboardingRuntimesView, TheRedLinesAndButtonsStayAboveTheFooterAndTheIntroIsWhole) {
    // The fullest page: a left-out PHP version, a reason and a system Node.js give the long intro
    // and both buttons. The other outcome has neither button, hence the null check in the loop
    // below.
    SetupOutcome failed{{"8.2"}, {"8.5"}, false};
    failed.nodeFailure = "the latest Node.js LTS version could not be resolved (is the network reachable?)";
    failed.systemNode = "v18.19.0, /usr/bin/node";
    for (const SetupOutcome& outcome : {SetupOutcome{{"8.2"}, {}, true}, failed}) {
        OnboardingRuntimesView page(
            outcome, [] {}, [] {});
        page.setFixedSize(1280, 760);
        auto* warnings = page.findChild<QLabel*>("SetupWarnings");
        ASSERT_NE(warnings, nullptr);
        // Replaces whatever the page found out about this machine, so the height measured is that
        // of two known lines on every system.
        warnings->setText(
            "Nginx is run by another account: Plix's sites are not served.\n"
            ".test names will not resolve: this system's resolver cannot be told about them.");
        warnings->show();
        page.show();
        // Positions and heights are read only after the window is exposed, when the layout has
        // given the children their final geometry.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        QTest::qWait(50);
        const int limit = page.height() - onboardingFooterClearance;
        // The point at the label's full height, mapped to the page, is its lower edge; it may
        // touch the limit but not pass it.
        EXPECT_LE(warnings->mapTo(&page, QPoint(0, warnings->height())).y(), limit);
        for (QWidget* button :
             {static_cast<QWidget*>(page.retryButton()), static_cast<QWidget*>(page.systemNodeButton())})
            if (button) {
                EXPECT_LE(button->mapTo(&page, QPoint(0, button->height())).y(), limit);
            }
        for (const QLabel* label : page.findChildren<QLabel*>())
            if (label->objectName() == "description" && label->wordWrap()) {
                // A wrapped label lower than the height its text needs at its present width would
                // cut off the last lines.
                EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
            }
        page.grab().save(QString(PLIX_TEST_OUTPUT_DIR "/OnboardingRuntimes") +
                         (outcome.retryHelps() ? "Failed" : "Ready") + ".png");
    }
}

TEST(StudioSwitch, TurningOffAsksWhenStudioWorkRunsAndReportsWhatItDid) {
    recordUsageEvents();
    AppState::shared().setStudioEnabled(true);
    QStringList running;
    std::optional<bool> confirm;
    QString asked;
    std::optional<bool> drawnWhileAsking;
    StudioSwitch* shown = nullptr;
    // The hook is static and shared by every StudioSwitch, and it holds references to this test's
    // locals, so it has to be cleared before they go. It reads the answer without a check: each
    // case with running work must set confirm, while the case without work leaves it empty because
    // no question may come.
    StudioSwitch::confirmTurnOff = [&](QWidget*, const QString& message) {
        asked = message;
        drawnWhileAsking = shown->toggle()->isChecked();
        return *confirm;
    };
    // The list of running work is answered within the call, so the whole turn-off, question
    // included, is over when click() returns; that is why isAsking can be checked right after it.
    StudioSwitch control("whats_new", [&](const std::function<void(QStringList)>& answer) { answer(running); });
    shown = &control;
    EXPECT_TRUE(control.toggle()->isChecked());
    struct Case {
        QStringList work;
        std::optional<bool> confirm;
        bool studioAfter;
        QString stoppedWork;
    };
    // Nothing running turns Studio off unasked, a refusal keeps it on and sends nothing, a
    // confirmation turns it off. The event's stopped_work is a flag and not a count: three running
    // items still give "1".
    for (const Case& c : {Case{{}, std::nullopt, false, "0"}, Case{{"2 agent runs", "1 terminal"}, false, true, ""},
                          Case{{"2 agent runs", "1 terminal", "the dev server of blog"}, true, false, "1"}}) {
        AppState::shared().setStudioEnabled(true);
        ASSERT_TRUE(control.toggle()->isChecked());
        running = c.work;
        confirm = c.confirm;
        asked.clear();
        // Taken after Studio was turned on again for this case, so that only what the click sends
        // is compared.
        const int before = AnalyticsClient::shared().queuedCount();
        control.toggle()->click();
        EXPECT_FALSE(control.isAsking());
        EXPECT_EQ(AppState::shared().studioEnabled(), c.studioAfter) << c.work.join(",").toStdString();
        EXPECT_EQ(control.toggle()->isChecked(), c.studioAfter);
        EXPECT_EQ(asked, c.work.isEmpty() ? QString() : StudioSwitch::turnOffMessage(c.work));
        // Studio is on until the question is answered, and the switch says so meanwhile.
        if (!c.work.isEmpty()) {
            // Reading the value also empties it, so a case cannot pass on what the hook noted in
            // an earlier one.
            EXPECT_EQ(std::exchange(drawnWhileAsking, std::nullopt), std::optional<bool>(true));
        }
        const QList<AnalyticsEvent> sent = eventsSince(before);
        if (c.stoppedWork.isEmpty()) {
            EXPECT_TRUE(sent.isEmpty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent[0].name, "studio_toggled");
        EXPECT_EQ(sent[0].properties,
                  (QMap<QString, QString>{{"enabled", "0"}, {"stopped_work", c.stoppedWork}, {"source", "whats_new"}}));
    }
    EXPECT_EQ(StudioSwitch::turnOffMessage({"2 agent runs", "1 terminal", "the dev server of blog"}),
              "This stops 2 agent runs, 1 terminal, and the dev server of blog.");
    // On again: no question.
    const int before = AnalyticsClient::shared().queuedCount();
    // The last case ended with Studio off, so this click turns it on.
    control.toggle()->click();
    EXPECT_TRUE(AppState::shared().studioEnabled());
    ASSERT_EQ(eventsSince(before).size(), 1);
    EXPECT_EQ(eventsSince(before)[0].properties.value("enabled"), "1");
    StudioSwitch::confirmTurnOff = nullptr;
}

// Every page of the flow in its 1280 × 760 window, with the helper and the clock held.
TEST(OnboardingPagesOnDisplay, EveryPage) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    double now = 5000;
    // A global hook that refers to the local clock; it is cleared at the end of the test, before
    // that variable goes away. Time for the illustrations moves only where the test adds to it,
    // however long the waits take.
    illustrationClock = [&] { return now; };
    HelperInstallationCache::Status status{false, false};
    std::function<void(bool, const QString&)> pending;
    setDevtoolsSwitchCacheForTesting(true);
    OnboardingView view(
        {[&](bool) { return status; },
         [&](std::function<void(bool, const QString&)> done) { pending = std::move(done); }, [] {}, [] {}},
        setUpApi(), [] {}, [] {});
    view.setFixedSize(1280, 760);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto shoot = [&](const QString& name) {
        // The old page fades for 0.5 s, so 700 ms leaves 200 ms to spare before the picture is
        // taken.
        QTest::qWait(700);  // the fade of the last page change
        view.grab().save(QString(PLIX_TEST_OUTPUT_DIR "/Onboarding%1.png").arg(name));
    };
    shoot("Welcome");
    view.primaryButton()->click();
    shoot("Permissions");
    view.installHelper();
    shoot("PermissionsInstalling");
    pending(false, helperInstallFailureText(HelperBlessError::refused, {}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.showError(); }, 10000));
    shoot("PermissionsError");
    view.installHelper();
    // Has to come before the completion is called: on success the flow probes the helper again,
    // and the old status would end in the error line instead of the granted state.
    status = {true, true};
    pending(true, {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.helperInstalled(); }, 10000));
    shoot("PermissionsGranted");
    // The set-up page's run is the desktop test's; here the flow moves on as when it ends.
    view.goTo(OnboardingStep::runtimes);
    shoot("Runtimes");
    ASSERT_TRUE(view.primaryButton());
    // Kept as the reference for the AI providers page, where the view has no primary button to
    // measure.
    const QRect footerButton(view.primaryButton()->mapTo(&view, QPoint(0, 0)), view.primaryButton()->size());
    // How red the bottom strip left of the capsules is: the window's glow.
    auto bottomRedness = [](const QImage& shot) {
        // Red minus green is 0 for any grey, and a pixel of red 120 and green 60 adds 60. The sum
        // covers 40 rows and every fourth of 400 columns, so 4000 samples, which is the divisor
        // below.
        double sum = 0;
        for (int y = shot.height() - 40; y < shot.height(); ++y)
            for (int x = 0; x < 400; x += 4) sum += shot.pixelColor(x, y).red() - shot.pixelColor(x, y).green();
        return sum / (40 * 100);
    };
    const double glow = bottomRedness(view.grab().toImage());
    EXPECT_GT(glow, 20) << "no glow under the runtimes page";
    {
        // What the takeover of an earlier site tool left out is said in red on the page too, not only in the log.
        const QString old = earlierTessikFolder();
        QDir().mkpath(old + "/Certificates");
        // The target nowhere.crt is never made, so the link leads to nothing and the takeover has
        // a certificate it must leave out.
        ASSERT_TRUE(QFile::link(old + "/nowhere.crt", old + "/Certificates/shop.test.crt"));
        // Runs before the page is made. The outcome given to that page says nothing about
        // certificates, so the red line can only come from what the takeover noted.
        migrateTessikConfiguration(true);
        OnboardingRuntimesView missing(SetupOutcome{{"8.2"}, {"8.5"}, false}, [] {});
        missing.setFixedSize(1280, 760);
        missing.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&missing));
        QTest::qWait(300);
        missing.grab().save(QString(PLIX_TEST_OUTPUT_DIR "/OnboardingRuntimesMissing.png"));
        const auto* warnings = missing.findChild<QLabel*>(QStringLiteral("SetupWarnings"));
        ASSERT_TRUE(warnings);
        EXPECT_TRUE(warnings->isVisibleTo(&missing));
        EXPECT_TRUE(warnings->text().contains(
            "The earlier certificate file shop.test.crt was not taken over: its link leads to nothing."))
            << warnings->text().toStdString();
        // Removes the made-up folder, so that a later takeover does not find it.
        QDir(old).removeRecursively();
    }
    view.goTo(OnboardingStep::studio);
    // Moves the held clock from 5000 to 5005.5, so the picture shows a fixed moment of the
    // demonstration; the 700 ms wait does not count towards it.
    now += 5.5;
    shoot("StudioKept");
    view.setKeepStudio(false);
    view.goTo(OnboardingStep::studio);
    now += 2;
    shoot("StudioDeclined");
    // Without Studio the footer has no capsule for the AI providers page, so the choice is
    // restored before going there.
    view.setKeepStudio(true);
    view.goTo(OnboardingStep::aiProviders);
    shoot("AIProviders");
    {
        // Its own button where the footer puts every other page's, and the red glow of the window along the bottom
        // as under the other pages.
        auto* own = view.page()->findChild<QPushButton*>(QStringLiteral("continue"));
        ASSERT_TRUE(own);
        // Only the lower right corners are compared, since the two buttons may differ in width.
        EXPECT_EQ(QRect(own->mapTo(&view, QPoint(0, 0)), own->size()).bottomRight(), footerButton.bottomRight());
        // Leaves room for small differences between pages: a glow of 30 under the runtimes page
        // asks for more than 21 here.
        EXPECT_GT(bottomRedness(view.grab().toImage()), glow * 0.7) << "the page covers the glow";
    }
    view.goTo(OnboardingStep::success);
    shoot("Success");
    illustrationClock = nullptr;
}

// Runs the display suite under Xvfb, which gives it the xcb platform it asserts. The filter needs
// the suite name up to the dot, so it does not match this test and the run cannot start itself
// again.
TEST(OnboardingPages, OnADisplay) { testing::runOnXvfb("OnboardingPagesOnDisplay.*"); }

}  // namespace
}  // namespace plix
