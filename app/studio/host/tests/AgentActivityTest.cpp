// Agent activity: sessions' busy reports reach the store that the sites window reads and the build dashboard, and
// the three queries the updater and the Studio switch ask.
#include <gtest/gtest.h>

#include <QDir>
#include <QMainWindow>
#include <QTest>

#include "app/foundation/AppState.h"
#include "app/sites/browser/SitesViewModel.h"
#include "app/sites/AgentActivityStore.h"
#include "app/sites/previews/SiteBadges.h"
#include "app/sites/tests/SiteFixtures.h"
#include "app/sites/views/SitesBrowserView.h"
#include "app/sites/views/SitesView.h"
#include "app/sites/views/tests/FakeSitePictures.h"
#include "app/studio/host/tests/HostFixture.h"
#include "app/studio/host/tests/SidecarFixture.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {
namespace {

using hosttest::Host;
using hosttest::RecordingSession;
using Json = platform::json::Value;
using sidecartest::waitFor;
using Summary = DevtoolsOrchestrator::ActivitySummary;

class Activity : public Host {
protected:
    // The store is shared by the whole process, so a site left busy here would still be busy in
    // the next test.
    void TearDown() override { AgentActivityStore::shared().setBusySites({}); }
    // As a session does when its agent starts or stops.
    void setBusy(const std::shared_ptr<RecordingSession>& session, bool busy) {
        onQueue([&] {
            // The old value is taken before the flag changes, because publishAgentBusy compares
            // the two to decide whether there is anything to report.
            const bool was = session->agentRunning;
            session->agentRunning = busy;
            session->publishAgentBusy(was);
        });
    }
    static bool busyAre(const QSet<QString>& sites) {
        // The report reaches the store some time after the queue block, hence the wait. The whole
        // set is compared, so a site that is wrongly busy fails as well as a missing one.
        return waitFor([&] { return AgentActivityStore::shared().busySites() == sites; });
    }
};

TEST_F(Activity, TwoSessionsBusyThenIdleLeaveTheRightSitesAndTheDashboardHearsEachChange) {
    auto shop = session("shop"), blog = session("blog");
    setBusy(shop, true);
    setBusy(blog, true);
    // The repeat on purpose: the flag is already true, so this call must add no message.
    setBusy(blog, true);
    ASSERT_TRUE(busyAre({"shop", "blog"}));
    setBusy(shop, false);
    ASSERT_TRUE(busyAre({"blog"}));
    setBusy(blog, false);
    ASSERT_TRUE(busyAre({}));
    // Five calls, four messages: the second true for blog is missing, and the rest keep the order
    // of the calls.
    const QList<Json> expected{{{"type", "project.activity"}, {"site", "shop"}, {"busy", true}},
                               {{"type", "project.activity"}, {"site", "blog"}, {"busy", true}},
                               {{"type", "project.activity"}, {"site", "shop"}, {"busy", false}},
                               {{"type", "project.activity"}, {"site", "blog"}, {"busy", false}}};
    EXPECT_EQ(dashboard, expected) << "an unchanged flag reports nothing";

    // The store keys hosts and URLs as site keys.
    AgentActivityStore::shared().setBusy(true, "blog");
    // Spaces, scheme, capitals, port and path all have to fall away for this to clear the "blog"
    // set just above.
    AgentActivityStore::shared().setBusy(false, " https://Blog.test:8443/path ");
    EXPECT_TRUE(AgentActivityStore::shared().busySites().isEmpty());
    // A path gives its first part and a host its name in lower case without ending or port; an
    // empty text stays empty.
    EXPECT_EQ(siteName("/shop/x"), "shop");
    EXPECT_EQ(siteName("SHOP.TEST:8080"), "shop");
    EXPECT_EQ(siteName(""), "");
}

TEST_F(Activity, TheQueriesCountAgentsPromptsBrowsersAndTheStudiosOwnProcesses) {
    EXPECT_FALSE(host->hasAgentWork());
    EXPECT_FALSE(host->hasAttachedSessions());
    EXPECT_EQ(host->activitySummary(), Summary{});

    auto shop = session("shop"), blog = session("blog"), api = session("api");
    // A connected browser is enough for an attached session, but it must not count as agent work.
    onQueue([&] { shop->subscribers.append(std::make_shared<hosttest::RecordingSocket>()); });
    EXPECT_FALSE(host->hasAgentWork()) << "a browser alone is no agent work";
    EXPECT_TRUE(host->hasAttachedSessions());
    onQueue([&] {
        // The browser goes first, so that the answers below rest on the prompt, the agent and the
        // owned processes alone.
        shop->subscribers.clear();
        blog->pendingPrompts.append({"Fix the footer", "", std::nullopt});
        blog->vite.ownsRunningInstance = true;
        blog->queueOwnsRunningInstance = true;
        api->agentRunning = true;
        api->devStack.ownsRunningInstance = true;
        api->tulnOwnsRunningInstance = true;
    });
    EXPECT_TRUE(host->hasAgentWork());
    EXPECT_TRUE(host->hasAttachedSessions());
    // blog is included for its waiting prompt though its agent is idle, and api for its running
    // agent; shop has nothing left and is absent. The 4 is the number of ownership flags set
    // above: two on blog and two on api. The names come out as api, blog although blog's session
    // was opened first.
    EXPECT_EQ(host->activitySummary(), (Summary{2, {"api", "blog"}, 4}));
}

// The sites window under the offscreen platform: the badge comes with the agent and goes with it.
TEST_F(Activity, TheSitesWindowShowsTheBadgeWhileTheAgentRuns) {
    testing::FakeSitePictures pictures;
    const QString parked = sitetest::tempDir("parked");
    for (const char* name : {"shop", "blog"})
        sitetest::write(parked + "/" + name + "/public/index.php", "<?php echo 'ok';");
    sitetest::writeConfig({parked});
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    defaults.set("sites_display_mode", QString("grid"));
    AppState::shared().setShowSitesWithoutDriver(true);
    AppState::shared().setStudioEnabled(false);
    SitesViewModel viewModel(SitesViewModel::Environment::standard());
    QMainWindow window;
    window.resize(900, 500);
    auto* view = new SitesView(
        viewModel, AppState::shared(), AgentActivityStore::shared(), defaults,
        [](SitesViewModel&, const std::function<void(bool)>&, QWidget*) -> QWidget* { return nullptr; },
        makePlainComposer);
    window.setCentralWidget(view);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The sites are loaded in the background, so the test waits for both folders before it looks
    // for shop's identifier.
    ASSERT_TRUE(waitFor([&] { return !viewModel.loading() && viewModel.parkedSites().size() == 2; }));
    viewModel.setNavigationPath({SitesViewModel::SitesRoute::allApplications});
    QString shopId;
    for (const auto& site : viewModel.parkedSites())
        if (site->site() == "shop") shopId = site->id();
    // Looks the card up afresh on each call and keeps no pointer to it, so a card that was rebuilt
    // in the meantime does no harm. Null means either that there is no card or that the card has
    // no badge.
    auto badgeOf = [&]() -> AgentActivityBadge* {
        QWidget* card = view->browser()->siteWidget(shopId);
        return card ? card->findChild<AgentActivityBadge*>() : nullptr;
    };
    // The card must exist first; otherwise the check for no badge below would pass just because
    // there is no card yet.
    ASSERT_TRUE(waitFor([&] { return view->browser()->siteWidget(shopId) != nullptr; }));
    EXPECT_EQ(badgeOf(), nullptr);

    auto shop = session("shop");
    setBusy(shop, true);
    ASSERT_TRUE(waitFor([&] { return badgeOf() != nullptr; }));
    const QString folder = QStringLiteral(PLIX_TEST_OUTPUT_DIR "/agent-activity-screenshots");
    QDir().mkpath(folder);
    // Runs the event loop briefly so that the new badge can be laid out and painted before the
    // picture is taken.
    QTest::qWait(50);
    EXPECT_TRUE(window.grab().save(folder + "/shop-busy.png"));
    setBusy(shop, false);
    // The badge has to leave the card once the agent stops, not merely be hidden, since the search
    // also finds hidden children.
    ASSERT_TRUE(waitFor([&] { return badgeOf() == nullptr; }));
    EXPECT_TRUE(window.grab().save(folder + "/shop-idle.png"));
}

}  // namespace
}  // namespace plix
