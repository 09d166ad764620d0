// The release pages: the tour's steps by the Studio choice, its arrow keys and buttons, the Dock switch stored at
// once, the choice applied both ways; the Studio page's rows coming and going with Studio and its close-time
// report; the runtimes page's Done. And, on a display, a picture of every page.
#include <gtest/gtest.h>

#include <QTest>

#include "app/foundation/Analytics.h"
#include "app/foundation/AppState.h"
#include "app/foundation/DevtoolsSwitch.h"
#include "app/php/views/RuntimeCards.h"
#include "app/studio/ai/views/StudioSwitch.h"
#include "app/onboarding/pieces/OnboardingFooter.h"
#include "app/onboarding/pieces/StudioSiteDemo.h"
#include "app/onboarding/pieces/WhatsNewCard.h"
#include "app/onboarding/pieces/WhatsNewComponents.h"
#include "app/onboarding/whatsnew/pages/RuntimesWhatsNewView.h"
#include "app/onboarding/whatsnew/pages/StudioWhatsNewView.h"
#include "app/onboarding/whatsnew/pages/WhatsNewMocks.h"
#include "app/onboarding/whatsnew/pages/WhatsNewPages.h"
#include "app/onboarding/whatsnew/pages/WhatsNewView.h"
#include "app/studio/ai/views/OnboardingAIProvidersView.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/XvfbChild.h"

namespace plix {
namespace {

// The pages without a Studio host: no models to refresh, no work running.
WhatsNewPageParts noStudio() {
    // The second function answers with an empty list before it returns, so no test has to wait for
    // it.
    return {[] {}, [](const std::function<void(QStringList)>& answer) { answer({}); }};
}

using Step = WhatsNewStep;

// Only requests for the Applications window are recorded. With no other window reported and the
// policy ignored, a test's list holds nothing from the Dock decision.
struct FakeHost : WhatsNewHost {
    QStringList calls;
    void showSitesWindow(bool track, bool recentre) override {
        // The two flags are written as 1 or 0, hence the "sites 1 1" the tests compare with.
        calls << QStringLiteral("sites %1 %2").arg(track).arg(recentre);
    }
    bool hasOtherVisibleWindow(QWidget*) const override { return false; }
    void setActivationPolicy(ActivationPolicy) override {}
};

class Pages : public ::testing::Test {
protected:
    void SetUp() override {
        AnalyticsClient::Options options;
        // The batch size and the one-hour interval keep the events in the queue, where events()
        // reads them, instead of having them sent during a test.
        options.collector = QUrl(QStringLiteral("http://127.0.0.1:9/batch"));
        options.batchSize = 100000;
        options.flushInterval = std::chrono::hours(1);
        AnalyticsClient::shared().start(options);
        // Set before each test because the value outlives a test; the one about the declined
        // Studio changes it to false.
        setDevtoolsSwitchCacheForTesting(true);
        manager.host = &host;
    }
    void TearDown() override {
        // The closed window's deferred delete runs here, not in whichever test spins the loop next.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        manager.resetForTesting();
    }
    // The finish action for views that a test builds itself, outside the manager's window.
    void finish() { manager.closeAndShowApplications(); }
    // The events sent since the last call, each as its name and properties.
    QStringList events() {
        // The queue is read and not emptied; seen marks how far earlier calls got. A call whose
        // result is dropped therefore skips what was sent so far, which the tests do just before
        // the action they measure.
        QStringList lines;
        const QList<AnalyticsEvent> queued = AnalyticsClient::shared().queuedEvents();
        for (qsizetype i = seen; i < queued.size(); ++i) {
            QString line = queued[i].name;
            // The expected lines depend on the order in which the properties are walked:
            // autostart, badge, developer_tools_was_off, studio.
            for (auto it = queued[i].properties.begin(); it != queued[i].properties.end(); ++it)
                line += QStringLiteral(" %1=%2").arg(it.key(), it.value());
            lines << line;
        }
        seen = int(queued.size());
        return lines;
    }
    // The tour in its window, as the manager opens it.
    WhatsNewView* openTour() {
        manager.showRelease(WhatsNewRelease::tour);
        return manager.window()->findChild<WhatsNewView*>();
    }
    // ASSERT_TRUE leaves only this function, which has to return void for it; the calling test
    // goes on after a failure here.
    static void press(WhatsNewView& view) {
        ASSERT_TRUE(view.primaryButton()) << "no button on step " << int(view.step());
        view.primaryButton()->click();
    }

    // Declared before the manager, so it is destroyed after it: the manager keeps this object's
    // address.
    FakeHost host;
    WhatsNewWindowManager manager{whatsNewPages(noStudio())};
    int seen = 0;
};

TEST_F(Pages, TheTourHasFiveStepsWhileStudioIsKeptAndItsButtonsAndArrowsMoveThroughThem) {
    // AppState is shared by the whole process, so the tests set the values they depend on rather
    // than rely on what an earlier one left.
    AppState::shared().setStudioEnabled(true);
    WhatsNewView* view = openTour();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->keepStudio());
    EXPECT_EQ(view->step(), Step::welcome);
    EXPECT_EQ(view->footer()->progress()->stepCount(), 5);
    EXPECT_FALSE(view->footer()->hasBackButton());
    EXPECT_NE(qobject_cast<WhatsNewWelcomeView*>(view->page()), nullptr);
    EXPECT_EQ(view->primaryButton()->title(), "See What's New");
    view->back();
    EXPECT_EQ(view->step(), Step::welcome);

    struct Stop {
        Step step;
        const char* button;
    };
    for (const Stop& stop :
         {Stop{Step::applications, "Continue"}, Stop{Step::ai, "Continue"}, Stop{Step::devtools, "Continue"}}) {
        view->forward();
        EXPECT_EQ(view->step(), stop.step);
        EXPECT_EQ(view->primaryButton()->title(), stop.button);
        // The progress index can be compared with the enum's number because the steps are declared
        // in the order in which they are shown.
        EXPECT_EQ(view->footer()->progress()->currentIndex(), int(stop.step));
        EXPECT_TRUE(view->footer()->hasBackButton());
    }
    // Left goes back, the button goes on, Right on the Studio page runs the choice.
    view->back();
    EXPECT_EQ(view->step(), Step::ai);
    EXPECT_NE(qobject_cast<WhatsNewMosaicView*>(view->page()), nullptr);
    press(*view);
    EXPECT_NE(qobject_cast<WhatsNewDevtoolsView*>(view->page()), nullptr);
    // Drops the events sent so far, so that the comparison below sees only those of the choice.
    events();
    // On the Studio page the right arrow does what the button does: it stores and reports the
    // choice before it moves on.
    view->forward();
    EXPECT_EQ(view->step(), Step::aiProviders);
    EXPECT_EQ(events(), (QStringList{"whats_new_studio_choice enabled=1", "show_onboarding_ai_view"}));
    EXPECT_TRUE(AppState::shared().studioEnabled());
    EXPECT_NE(qobject_cast<ai::OnboardingAIProvidersView*>(view->page()), nullptr);
    // The providers page brings its own button, found by its object name further down, so the
    // frame has none and press() would fail here.
    EXPECT_EQ(view->primaryButton(), nullptr);
    // No arrow keys on the providers page; its back button returns to the Studio page.
    EXPECT_FALSE(view->arrowKeysActive());
    // A real key event goes to the window, which tests the shortcut itself; back() below is a
    // direct call and works although the shortcut is off.
    QTest::keyClick(view->window(), Qt::Key_Left);
    EXPECT_EQ(view->step(), Step::aiProviders);
    view->back();
    EXPECT_EQ(view->step(), Step::devtools);
    EXPECT_TRUE(view->arrowKeysActive());
    // Its "Start Building" hands over to the Applications window.
    view->forward();
    auto* providers = qobject_cast<ai::OnboardingAIProvidersView*>(view->page());
    ASSERT_NE(providers, nullptr);
    auto* start = providers->findChild<OnboardingPrimaryButton*>("continue");
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->title(), "Start Building");
    start->click();
    // The closed window is deleted through a posted event. It is run here, and view and providers
    // must not be used afterwards.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(host.calls, (QStringList{"sites 1 1"}));
    EXPECT_EQ(manager.window(), nullptr);
}

TEST_F(Pages, DeclinedStudioMakesFourStepsAndStartBuildingAppliesItAndCloses) {
    setDevtoolsSwitchCacheForTesting(false);
    AppState::shared().setStudioEnabled(true);
    // The view starts with Studio declined while AppState still has it on: the choice stays in the
    // view until the button applies it.
    WhatsNewView view(
        Step::devtools, false, AppState::shared(), [] {}, [this] { finish(); });
    EXPECT_EQ(view.steps().size(), 4);
    EXPECT_EQ(view.primaryButton()->title(), "Start Building");
    // Right does nothing while Studio is declined; Left goes back.
    view.forward();
    EXPECT_EQ(view.step(), Step::devtools);
    // Changing the choice on the open page must update both the button's title and the number of
    // steps.
    view.setKeepStudio(true);
    EXPECT_EQ(view.primaryButton()->title(), "Continue");
    EXPECT_EQ(view.footer()->progress()->stepCount(), 5);
    view.setKeepStudio(false);
    events();
    press(view);
    EXPECT_FALSE(AppState::shared().studioEnabled());
    EXPECT_EQ(events(), (QStringList{"whats_new_studio_choice enabled=0"}));
    EXPECT_EQ(host.calls, (QStringList{"sites 1 1"}));
    // The view is a local of the test and not in the manager's window, so it is still there after
    // finish and can go back.
    view.back();
    EXPECT_EQ(view.step(), Step::ai);
}

TEST_F(Pages, TheDockSwitchIsStoredAtEveryFlipAndTheCardsCarryTheirMocks) {
    AppState::shared().setShowDockIcon(true);
    WhatsNewView view(
        Step::applications, true, AppState::shared(), [] {}, [this] { finish(); });
    auto* panel = view.page()->findChild<WhatsNewTogglePanel*>();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->toggle()->isChecked());
    panel->toggle()->click();
    // Read from the stored defaults right after the click: the switch does not wait for a button
    // or for the page to close.
    EXPECT_EQ(platform::UserDefaults::standard().boolean("show_dock_icon"), false);
    panel->toggle()->click();
    EXPECT_EQ(platform::UserDefaults::standard().boolean("show_dock_icon"), true);
    // A change made elsewhere shows.
    AppState::shared().setShowDockIcon(false);
    EXPECT_FALSE(panel->toggle()->isChecked());

    // Every card of both pages shows its live illustration (no picture of that name is shipped).
    QStringList shown;
    for (WhatsNewCardView* card : view.page()->findChildren<WhatsNewCardView*>()) {
        EXPECT_EQ(card->shownPicture(), WhatsNewCard::Picture::mock) << card->card().title.toStdString();
        // The class name comes from the meta object, so a mock without Q_OBJECT of its own would
        // be listed under the name of its base class.
        shown << QString::fromLatin1(card->mockView()->metaObject()->className());
    }
    // The step change brings a new page, so the cards are looked up again from view.page().
    view.goTo(Step::ai);
    for (WhatsNewCardView* card : view.page()->findChildren<WhatsNewCardView*>()) {
        EXPECT_EQ(card->shownPicture(), WhatsNewCard::Picture::mock) << card->card().title.toStdString();
        shown << QString::fromLatin1(card->mockView()->metaObject()->className());
    }
    // Sorted, because the test asks which mocks are there and not in which order the cards were
    // found. The expected list is alphabetical for the same reason.
    shown.sort();
    EXPECT_EQ(shown,
              (QStringList{"plix::WhatsNewAIProvidersMock", "plix::WhatsNewCloudMock", "plix::WhatsNewDictationMock",
                           "plix::WhatsNewEditBadgeMock", "plix::WhatsNewPromptMock", "plix::WhatsNewServicesMock",
                           "plix::WhatsNewTerminalMock"}));
    const double start = illustrationClockNow();
    auto* terminal = view.page()->findChild<WhatsNewTerminalMock*>();
    ASSERT_NE(terminal, nullptr);
    // The terminal's script has to start when its page is made, not at clock zero, or the user
    // would find it already finished. Five seconds leave room for a slow machine.
    EXPECT_NEAR(terminal->start(), start, 5);
    EXPECT_TRUE(whatsNewApplicationsCards()[1].captionUsesAsset());
}

TEST_F(Pages, TheStudioPageShowsItsTwoRowsOnlyWhileStudioIsOnAndFollowsAppState) {
    AppState& state = AppState::shared();
    state.setStudioEnabled(false);
    StudioWhatsNewView page(
        state, [](const std::function<void(QStringList)>& answer) { answer({}); }, [this] { finish(); });
    EXPECT_EQ(page.autoStartSwitch(), nullptr);
    EXPECT_EQ(page.badgeSwitch(), nullptr);
    EXPECT_EQ(page.primaryButton()->title(), "Done");
    EXPECT_FALSE(page.studioSwitch()->toggle()->isChecked());
    // A click on the page's own switch has to reach AppState and add the two rows in the same
    // call, since nothing runs the event loop before the checks.
    page.studioSwitch()->toggle()->click();
    EXPECT_TRUE(state.studioEnabled());
    ASSERT_NE(page.autoStartSwitch(), nullptr);
    ASSERT_NE(page.badgeSwitch(), nullptr);

    // Set in AppState while the page is open: the two new rows have to follow it, one on and one
    // off, so that a mix-up between them would show.
    state.setDevServerAutoStartEnabled(true);
    state.setStudioBadgeEnabled(false);
    EXPECT_TRUE(page.autoStartSwitch()->isChecked());
    EXPECT_FALSE(page.badgeSwitch()->isChecked());
    page.autoStartSwitch()->click();
    EXPECT_FALSE(state.devServerAutoStartEnabled());
    EXPECT_EQ(platform::UserDefaults::standard().boolean("devtools.autostart.default"), false);
    page.badgeSwitch()->click();
    EXPECT_TRUE(state.studioBadgeEnabled());
    // Changed in the settings window: the page follows.
    state.setStudioBadgeEnabled(false);
    EXPECT_FALSE(page.badgeSwitch()->isChecked());

    // Switching Studio off takes the rows away again. This is why the test asks the page for a
    // switch each time and keeps no pointer to one.
    state.setStudioEnabled(false);
    EXPECT_EQ(page.autoStartSwitch(), nullptr);
    EXPECT_EQ(page.badgeSwitch(), nullptr);
}

TEST_F(Pages, TheStudioReportTakesTheSwitchesAtCloseAndTheBadgeAsItWasAtTheOpening) {
    struct Case {
        bool studio, autostart, badge, wasOff;
        const char* line;
    };
    // The second case has Studio off and still expects autostart=1: the report gives the stored
    // switches as they are, whether or not the page shows their rows.
    const Case cases[] = {
        {true, true, true, false, "whats_new_studio_settings autostart=1 badge=1 developer_tools_was_off=0 studio=1"},
        {false, true, false, true, "whats_new_studio_settings autostart=1 badge=0 developer_tools_was_off=1 studio=0"},
        {true, false, true, true, "whats_new_studio_settings autostart=0 badge=1 developer_tools_was_off=1 studio=1"},
    };
    AppState& state = AppState::shared();
    for (const Case& c : cases) {
        state.setStudioEnabled(c.studio);
        state.setDevServerAutoStartEnabled(c.autostart);
        state.setStudioBadgeEnabled(c.badge);
        // Drops whatever the setters above may have sent, so that the report is the only line
        // compared.
        events();
        trackStudioWhatsNewSettings(c.wasOff);
        EXPECT_EQ(events(), QStringList{c.line});
    }

    // Through the window: shown, badge turned on on the page, closed without Done.
    state.setStudioEnabled(true);
    state.setDevServerAutoStartEnabled(true);
    // Off when the window opens, which is what the report must remember as
    // developer_tools_was_off=1 although the badge is on by the time it closes.
    state.setStudioBadgeEnabled(false);
    events();
    manager.showRelease(WhatsNewRelease::studio);
    auto* page = manager.window()->findChild<StudioWhatsNewView*>();
    ASSERT_NE(page, nullptr);
    page->badgeSwitch()->click();
    // Closed as by the title bar: the report must be sent without Done, and the host must get no
    // request for the Applications window.
    manager.window()->close();
    EXPECT_EQ(events(),
              (QStringList{"show_whats_new_studio_window",
                           "whats_new_studio_settings autostart=1 badge=1 developer_tools_was_off=1 studio=1"}));
    EXPECT_TRUE(host.calls.isEmpty()) << "the close button opens no Applications window";
}

TEST_F(Pages, TheRuntimesPageOffersBothToolchainsAndDoneClosesIt) {
    manager.showRelease(WhatsNewRelease::runtimes);
    auto* page = manager.window()->findChild<RuntimesWhatsNewView*>();
    ASSERT_NE(page, nullptr);
    EXPECT_NE(page->intro()->rustCard(), nullptr);
    EXPECT_NE(page->intro()->goCard(), nullptr);
    page->primaryButton()->click();
    EXPECT_EQ(host.calls, (QStringList{"sites 1 1"}));
    // No posted events were run since the click, so the manager has to let go of the window during
    // the close itself, before the widget is deleted.
    EXPECT_EQ(manager.window(), nullptr);
}

// Pictures of every step of the tour and of the two other pages, in their 1280 × 760 window.
TEST(WhatsNewPagesOnDisplay, EveryPage) {
    // The pictures need a real X display, so on any other platform the test stops here before it
    // makes a window.
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    setDevtoolsSwitchCacheForTesting(true);
    AppState::shared().setStudioEnabled(true);
    WhatsNewWindowManager manager(whatsNewPages(noStudio()));
    // The assertion inside leaves only the lambda, so after a failed exposure the test goes on
    // with the next page.
    auto save = [&](const QString& name) {
        QWidget* window = manager.window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        QTest::qWait(700);  // past the page fade
        const QImage picture = window->grab().toImage();
        // A grabbed picture is measured in device pixels, so the window's size is multiplied by
        // its pixel ratio: 2560 × 1520 at a ratio of 2.
        EXPECT_EQ(picture.size(), QSize(1280, 760) * window->devicePixelRatio());
        picture.save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/whatsnew-") + name + ".png");
    };
    manager.showRelease(WhatsNewRelease::tour);
    auto* tour = manager.window()->findChild<WhatsNewView*>();
    for (Step step : {Step::welcome, Step::applications, Step::ai, Step::devtools, Step::aiProviders}) {
        // The tour opens on the welcome step, so there is nothing to move to the first time.
        if (step != Step::welcome) tour->goTo(step);
        // Indexed by the enum's number: a step added or moved in WhatsNewStep needs the same
        // change here, or the pictures get the wrong names.
        static const char* names[] = {"welcome", "applications", "ai", "devtools", "aiproviders"};
        save(QString::fromLatin1(names[int(step)]));
    }
    // Each release starts from a manager without a window, so save() cannot pick up the page
    // before.
    manager.resetForTesting();
    manager.showRelease(WhatsNewRelease::studio);
    save("studio");
    manager.resetForTesting();
    manager.showRelease(WhatsNewRelease::runtimes);
    save("runtimes");
    manager.resetForTesting();
}

// The pattern names the suite above and has to be changed along with it.
TEST(WhatsNewPages, OnADisplay) { testing::runOnXvfb("WhatsNewPagesOnDisplay.*"); }

}  // namespace
}  // namespace plix
