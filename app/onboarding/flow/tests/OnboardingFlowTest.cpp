// The onboarding flow with the real pages and a fake helper installer: the transition table, the helper check and
// installation (success, failure, cancel, a second click), the step capsules by the Studio choice, the set-up page
// left behind once its run finished, completion recorded when the success page shows, the usage events, and the
// runtimes button's title.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include "app/foundation/Analytics.h"
#include "app/foundation/AppState.h"
#include "app/foundation/DevtoolsSwitch.h"
#include "app/onboarding/OnboardingSetup.h"
#include "app/onboarding/SuccessView.h"
#include <QLabel>

#include <QPushButton>

#include "app/studio/ai/views/StudioSwitch.h"
#include "app/studio/ai/views/OnboardingAIProvidersView.h"
#include "app/onboarding/pieces/OnboardingFooter.h"
#include "app/onboarding/pieces/StudioSiteDemo.h"
#include "app/onboarding/pieces/OnboardingFooter.h"
#include "app/onboarding/flow/OnboardingPages.h"
#include "app/onboarding/flow/OnboardingView.h"
#include "app/onboarding/pieces/PermissionRow.h"
#include "platform/defaults/UserDefaults.h"
#include "app/api/InternalAPIServer.h"
#include "app/insights/tests/TestInsightsPipeline.h"

namespace plix {
namespace {

// The API server the set-up page starts the services after; it never listens here.
InternalAPIServer& setUpApi() {
    static auto* api = new InternalAPIServer(plix::testing::unreadInsightsPipeline(), nullptr);
    return *api;
}

using Step = OnboardingStep;
using Status = HelperInstallationCache::Status;

constexpr int generous = 30000;

// A helper installer the test answers: each call is kept until the test says how it ended.
struct FakeHelper {
    Status status{false, false};
    Status afterInstall{true, true};
    int installs = 0;
    int forcedReads = 0;
    int configurationWrites = 0;
    QString failure = QStringLiteral("The administrator prompt was cancelled.");
    std::function<void(bool, const QString&)> pending;

    OnboardingView::Services services() {
        return {[this](bool force) {
                    if (force) ++forcedReads;
                    return status;
                },
                [this](std::function<void(bool, const QString&)> done) {
                    ++installs;
                    pending = std::move(done);
                },
                [this] { ++configurationWrites; }, [] {}};
    }
    void finish(bool success) {
        if (success) status = afterInstall;
        std::exchange(pending, {})(success, success ? QString() : failure);
    }
};

class OnboardingFlow : public ::testing::Test {
protected:
    void SetUp() override {
        AnalyticsClient::Options options;
        options.collector = QUrl(QStringLiteral("http://127.0.0.1:9/batch"));
        options.batchSize = 100000;
        options.flushInterval = std::chrono::hours(1);
        AnalyticsClient::shared().start(options);
        platform::UserDefaults::standard().remove("onboarding_completed");
        platform::UserDefaults::standard().remove("plix_sites_path");
        setDevtoolsSwitchCacheForTesting(true);
        seen = AnalyticsClient::shared().queuedCount();
    }

    // The event names sent since the last call.
    QStringList events() {
        QStringList names;
        const QList<AnalyticsEvent> queued = AnalyticsClient::shared().queuedEvents();
        for (qsizetype i = seen; i < queued.size(); ++i) names << queued[i].name;
        seen = int(queued.size());
        return names;
    }
    static void press(OnboardingView& view) {
        ASSERT_TRUE(view.primaryButton()) << "no primary button on step " << int(view.step());
        ASSERT_TRUE(view.primaryButton()->isEnabled()) << "disabled on step " << int(view.step());
        view.primaryButton()->click();
    }
    // The flow on the permissions page with the helper installed.
    void toPermissionsWithHelper(OnboardingView& view) {
        helper.status = {true, true};
        view.checkHelper();
        press(view);
        ASSERT_EQ(view.step(), Step::permissions);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.helperInstalled(); }, generous));
    }

    FakeHelper helper;
    int seen = 0;
};

TEST_F(OnboardingFlow, WalksThePagesInTheOrderOfTheTransitionTable) {
    OnboardingView view(
        helper.services(), setUpApi(), [] {}, [] {});
    EXPECT_EQ(view.step(), Step::welcome);
    EXPECT_FALSE(view.hasBackAction());
    EXPECT_NE(qobject_cast<WelcomeIntroView*>(view.page()), nullptr);
    toPermissionsWithHelper(view);
    EXPECT_NE(qobject_cast<HelperPermissionsView*>(view.page()), nullptr);
    EXPECT_EQ(helper.installs, 0) << "an installed helper is not installed again";
    EXPECT_EQ(events(), (QStringList{"show_onboarding_step_1"}));
    EXPECT_EQ(helper.configurationWrites, 0);

    // Permissions → set-up, with the default sites folder made and the configuration a grant would have written.
    press(view);
    EXPECT_EQ(view.step(), Step::setup);
    EXPECT_EQ(helper.configurationWrites, 1);
    EXPECT_NE(qobject_cast<OnboardingSetupView*>(view.page()), nullptr);
    EXPECT_FALSE(view.hasBackAction());
    EXPECT_EQ(view.primaryButton(), nullptr) << "the set-up page advances by itself";
    EXPECT_EQ(platform::UserDefaults::standard().string("plix_sites_path"), QDir::homePath() + "/Plix");
    EXPECT_TRUE(QFileInfo(QDir::homePath() + "/Plix").isDir());
    view.setupFinished();
    EXPECT_EQ(view.step(), Step::runtimes);
    EXPECT_NE(qobject_cast<OnboardingRuntimesView*>(view.page()), nullptr);

    // Back from the runtimes page and Continue again: the set-up is not run twice.
    view.back();
    EXPECT_EQ(view.step(), Step::permissions);
    platform::UserDefaults::standard().remove("plix_sites_path");
    press(view);
    EXPECT_EQ(view.step(), Step::runtimes);
    EXPECT_EQ(platform::UserDefaults::standard().string("plix_sites_path"), QDir::homePath() + "/Plix")
        << "the sites-folder step runs again";
    EXPECT_EQ(helper.configurationWrites, 1) << "written once";
    EXPECT_EQ(events(),
              (QStringList{"show_onboarding_setup_view", "show_onboarding_rust_view", "show_onboarding_rust_view"}));

    press(view);
    EXPECT_EQ(view.step(), Step::studio);
    view.back();
    EXPECT_EQ(view.step(), Step::runtimes);
    press(view);
    ASSERT_EQ(view.step(), Step::studio);
    EXPECT_TRUE(view.keepStudio());

    // Studio kept: AI providers, then success; back from success to the AI providers.
    press(view);
    EXPECT_EQ(view.step(), Step::aiProviders);
    EXPECT_EQ(view.primaryButton(), nullptr) << "the page has its own button";
    view.back();
    EXPECT_EQ(view.step(), Step::studio);
    press(view);
    auto* providers = qobject_cast<ai::OnboardingAIProvidersView*>(view.page());
    ASSERT_NE(providers, nullptr);
    EXPECT_FALSE(platform::UserDefaults::standard().boolean("onboarding_completed"));
    auto* continueButton = providers->findChild<QPushButton*>(QStringLiteral("continue"));
    ASSERT_NE(continueButton, nullptr);
    continueButton->click();
    EXPECT_EQ(view.step(), Step::success);
    EXPECT_NE(qobject_cast<SuccessView*>(view.page()), nullptr);
    EXPECT_TRUE(platform::UserDefaults::standard().boolean("onboarding_completed"));
    EXPECT_EQ(events(),
              (QStringList{"show_onboarding_studio_view", "show_onboarding_rust_view", "show_onboarding_studio_view",
                           "onboarding_studio_choice", "show_onboarding_ai_view", "show_onboarding_studio_view",
                           "onboarding_studio_choice", "show_onboarding_ai_view", "onboarding_ai_skipped",
                           "show_onboarding_success_view"}));
    view.back();
    EXPECT_EQ(view.step(), Step::aiProviders);
}

TEST_F(OnboardingFlow, DecliningStudioDropsTheAiPageFromTheCapsulesAndTheWay) {
    setDevtoolsSwitchCacheForTesting(false);
    OnboardingView view(
        helper.services(), setUpApi(), [] {}, [] {});
    EXPECT_FALSE(view.keepStudio());
    const QList<Step> six{Step::welcome, Step::permissions, Step::setup, Step::runtimes, Step::studio, Step::success};
    EXPECT_EQ(view.progressSteps(), six);
    EXPECT_EQ(view.footer()->progress()->stepCount(), 6);
    toPermissionsWithHelper(view);
    press(view);
    view.setupFinished();
    press(view);
    ASSERT_EQ(view.step(), Step::studio);
    auto* page = qobject_cast<OnboardingStudioView*>(view.page());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->demonstration()->presentation(), 0) << "declined from the start: grey without an animation";

    // The page's switch adds the AI page's capsule at once; only Continue applies the choice.
    page->choice()->panel()->toggle()->click();
    EXPECT_TRUE(view.keepStudio());
    EXPECT_EQ(view.footer()->progress()->stepCount(), 7);
    EXPECT_EQ(view.footer()->progress()->currentIndex(), 4);
    EXPECT_FALSE(devtoolsSwitchEnabled());
    page->choice()->panel()->toggle()->click();
    EXPECT_EQ(view.footer()->progress()->stepCount(), 6);
    events();
    press(view);
    EXPECT_EQ(view.step(), Step::success);
    EXPECT_FALSE(AppState::shared().studioEnabled());
    const QList<AnalyticsEvent> queued = AnalyticsClient::shared().queuedEvents();
    const auto choice = std::find_if(queued.rbegin(), queued.rend(),
                                     [](const AnalyticsEvent& e) { return e.name == "onboarding_studio_choice"; });
    ASSERT_NE(choice, queued.rend());
    EXPECT_EQ(choice->properties, (QMap<QString, QString>{{"enabled", "0"}}));
    // Back from success by the Studio switch: off, so the Studio page.
    view.back();
    EXPECT_EQ(view.step(), Step::studio);
}

TEST_F(OnboardingFlow, GrantAccessReportsSuccessFailureAndCancelAndStartsOneInstallationAtATime) {
    struct Case {
        const char* name;
        bool reported;
        Status afterwards;
        bool installed;
    };
    for (const Case& c : {Case{"success", true, {true, true}, true}, Case{"failure", false, {false, false}, false},
                          Case{"cancel", false, {false, false}, false},
                          Case{"installed but still outdated", true, {true, false}, false}}) {
        helper = FakeHelper{};
        helper.afterInstall = c.afterwards;
        OnboardingView view(
            helper.services(), setUpApi(), [] {}, [] {});
        view.checkHelper();
        press(view);
        auto* page = qobject_cast<HelperPermissionsView*>(view.page());
        ASSERT_NE(page, nullptr);
        // The first check said missing: "Grant Access", Continue disabled.
        QTest::qWait(50);
        EXPECT_EQ(page->shownAccessory(), HelperPermissionsView::Accessory::grantAccess) << c.name;
        EXPECT_FALSE(view.primaryButton()->isEnabled()) << c.name;

        // Two clicks before the first installation ends start one.
        page->grantButton()->click();
        EXPECT_TRUE(view.isInstallingHelper()) << c.name;
        EXPECT_EQ(page->shownAccessory(), HelperPermissionsView::Accessory::installing) << c.name;
        view.installHelper();
        EXPECT_EQ(helper.installs, 1) << c.name;
        EXPECT_FALSE(view.primaryButton()->isEnabled()) << c.name;

        helper.finish(c.reported);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isInstallingHelper(); }, generous)) << c.name;
        EXPECT_EQ(helper.forcedReads, c.reported ? 1 : 0) << c.name;
        EXPECT_EQ(view.helperInstalled(), c.installed) << c.name;
        EXPECT_EQ(view.showError(), !c.installed) << c.name;
        EXPECT_EQ(page->errorLine()->isVisibleTo(page), !c.installed) << c.name;
        // The page says why: the prompt's own outcome, or a helper that was installed and still does not answer.
        if (!c.installed) {
            EXPECT_EQ(page->errorLine()->text(),
                      c.reported ? "The helper was installed but does not answer yet. Click Grant Access to try again."
                                 : helper.failure)
                << c.name;
        }
        EXPECT_EQ(page->shownAccessory(), c.installed ? HelperPermissionsView::Accessory::granted
                                                      : HelperPermissionsView::Accessory::grantAccess)
            << c.name;
        EXPECT_EQ(view.primaryButton()->isEnabled(), c.installed) << c.name;
        if (c.installed) {
            // The installation wrote the configuration: Continue does not write it again.
            press(view);
            EXPECT_EQ(view.step(), Step::setup) << c.name;
            EXPECT_EQ(helper.configurationWrites, 0) << c.name;
            continue;
        }

        // Continue does nothing while the helper is missing; trying again clears the error first.
        view.continueFromPermissions();
        EXPECT_EQ(view.step(), Step::permissions) << c.name;
        page->grantButton()->click();
        EXPECT_FALSE(view.showError()) << c.name;
        EXPECT_EQ(helper.installs, 2) << c.name;
        helper.afterInstall = {true, true};
        helper.finish(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.helperInstalled(); }, generous)) << c.name;
        EXPECT_FALSE(view.showError()) << c.name;
        // Back clears an error too.
        view.back();
        EXPECT_EQ(view.step(), Step::welcome);
    }
}

TEST_F(OnboardingFlow, TheFirstCheckIsDroppedWhenAnInstallationStartedMeanwhile) {
    OnboardingView view(
        helper.services(), setUpApi(), [] {}, [] {});
    press(view);
    // The check's answer comes after the installation began: it must not say installed.
    helper.status = {true, true};
    view.installHelper();
    view.checkHelper();
    QTest::qWait(200);
    EXPECT_TRUE(view.isInstallingHelper());
    EXPECT_FALSE(view.helperInstalled());
    helper.afterInstall = {false, false};
    helper.finish(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isInstallingHelper(); }, generous));
    EXPECT_FALSE(view.helperInstalled());
    EXPECT_TRUE(view.showError());
}

TEST(OnboardingRuntimesButton, SkipsOnlyWhileBothToolchainsAreKnownMissingAndIdle) {
    struct Case {
        bool rustIdle, rustMissing, goIdle, goMissing;
        const char* title;
    };
    for (const Case& c : {Case{true, true, true, true, "Skip for now"}, Case{false, true, true, true, "Continue"},
                          Case{true, false, true, true, "Continue"}, Case{true, true, false, true, "Continue"},
                          Case{true, true, true, false, "Continue"}, Case{false, false, false, false, "Continue"}})
        EXPECT_EQ(OnboardingView::runtimesButtonTitle(c.rustIdle, c.rustMissing, c.goIdle, c.goMissing), c.title)
            << c.rustIdle << c.rustMissing << c.goIdle << c.goMissing;
}

}  // namespace
}  // namespace plix
