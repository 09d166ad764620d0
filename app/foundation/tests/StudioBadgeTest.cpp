// The Studio badge's site keys, its ordered rules and the list changes of a site's choice; and the failure notice:
// once per site, through the notification centre with its "Turn off for this site", whose action sets the site
// off, rewrites the web server's snippet and reloads it.
#include <gtest/gtest.h>

#include <QFile>

#include "app/foundation/Analytics.h"
#include "app/foundation/AppState.h"
#include "app/base/Paths.h"
#include "app/foundation/PlixConfig.h"
#include "app/foundation/PlixNotificationCenter.h"
#include "app/studio/badge/StudioBadge.h"
#include "app/foundation/StudioBadgeFailure.h"
#include "app/foundation/tests/SharedStateForTests.h"
#include "app/studio/badge/StudioBadgeMode.h"
#include "app/foundation/WorkspaceSource.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notify/DBusNotificationSink.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

using namespace std::chrono_literals;
using platform::notify::RecordingNotificationSink;
using platform::notify::UserNotificationCenter;

// Both lookups either give a clean key or none at all; a bad name is never repaired into some
// other site's key. Normalising takes off outer whitespace and dots and lowers the case, so "
// Shop.Test. " becomes "shop.test", while an inner space, a non-ASCII letter or a name with
// nothing left gives nullopt.
TEST(StudioBadgeKeys, NamesAndHostsNormaliseToSiteKeys) {
    struct Name {
        QString name;
        std::optional<QString> key;
    };
    for (const Name& c : QList<Name>{{" Shop.Test. ", "shop.test"},
                                     {"", std::nullopt},
                                     {"...", std::nullopt},
                                     {"my shop", std::nullopt},
                                     {"caf\u00e9", std::nullopt},
                                     {"a_b-1.c", "a_b-1.c"},
                                     {"\tblog\n", "blog"}})
        EXPECT_EQ(normaliseBadgeSiteKey(c.name), c.key) << c.name.toStdString();
    struct Host {
        QString host, domain;
        std::optional<QString> key;
    };
    // A host must end in a dot and the domain, whatever its case, and have a valid key in front:
    // "shop.test:8080" loses its port, then ".test", and leaves "shop". The bare domain and
    // ".test" leave nothing in front, and an empty domain matches no host.
    for (const Host& c : QList<Host>{{"shop.test:8080", "test", "shop"},
                                     {"api.shop.test", "test", "api.shop"},
                                     {"Shop.TEST", "test", "shop"},
                                     {"shop.test", "", std::nullopt},
                                     {"shop.local", "test", std::nullopt},
                                     {"test", "test", std::nullopt},
                                     {".test", "test", std::nullopt},
                                     {"my shop.test", "test", std::nullopt},
                                     {"", "test", std::nullopt}})
        EXPECT_EQ(badgeSiteKey(c.host, c.domain), c.key) << c.host.toStdString() << " / " << c.domain.toStdString();
    // The mode is checked in both directions, because the text that one function gives must be
    // readable by the other.
    for (auto [text, mode] : {std::pair{"default", StudioBadgeMode::followDefault},
                              {"on", StudioBadgeMode::on},
                              {"off", StudioBadgeMode::off}}) {
        EXPECT_EQ(studioBadgeModeFromRawValue(text), mode);
        EXPECT_EQ(studioBadgeModeRawValue(mode), text);
    }
    // Raw values are matched with their exact case, unlike site keys.
    EXPECT_EQ(studioBadgeModeFromRawValue("Off"), std::nullopt);
}

TEST(StudioBadgeRules, TheMostSpecificRuleDecidesASite) {
    // A site in both lists counts as off. Its two entries also collapse into one rule, whose true
    // means off.
    EXPECT_EQ(studioBadgeMode("shop", {"shop"}, {"shop"}), StudioBadgeMode::off);
    EXPECT_EQ(studioBadgeRules({"shop"}, {"shop"}), (QList<StudioBadgeRule>{{"shop", true}}));
    // A key with more labels comes before the shorter ones, so that the first rule that fits a
    // host is also the most specific one.
    EXPECT_EQ(studioBadgeRules({"shop", "blog"}, {"api.shop"}),
              (QList<StudioBadgeRule>{{"api.shop", true}, {"blog", false}, {"shop", false}}));
    EXPECT_EQ(studioBadgeMode("api.shop", {"shop"}, {}), StudioBadgeMode::followDefault)
        << "only equal keys count for the mode";

    platform::UserDefaults defaults(QString::fromStdString(plix::testing::makeTempDir("d")) + "/d.plist");
    AppState state(defaults, plix::testing::sharedStateLinks().links());
    state.setStudioBadgeEnabledSites({"shop"});
    state.setStudioBadgeDisabledSites({"api.shop"});
    ::testing::internal::CaptureStdout();
    // With the default off, a site shown as on below can only owe that to the rule for "shop".
    state.setStudioBadgeEnabled(false);
    ::testing::internal::GetCapturedStdout();
    // A host takes the nearest rule at or above it: "beta.api.shop" meets "api.shop" (off) before
    // "shop" (on), and "blog.shop" has no rule of its own and falls through to "shop". A name that
    // is no key counts as off.
    for (auto [site, shown] : {std::pair{"api.shop", false},
                               {"beta.api.shop", false},
                               {"shop", true},
                               {"blog.shop", true},
                               {"other", false},
                               {"not a key", false}})
        EXPECT_EQ(state.isStudioBadgeEnabled(site), shown) << site;
    // A rule that turns off a host below "shop" leaves "shop" itself on, so the badge is still
    // needed somewhere. In the next line the same key is in both lists, off wins, and with the
    // default off nothing remains.
    EXPECT_TRUE(anyStudioBadgeEnabled(false, {"shop"}, {"api.shop"}));
    EXPECT_FALSE(anyStudioBadgeEnabled(false, {"shop"}, {"shop"}));
}

// Where the badge is on among a server's names: a wildcard takes every host below its site, a rule of which may say
// otherwise; the last label is the top-level domain, as in nginx's map of hosts.
TEST(StudioBadgeRules, AServersNamesAreOnEveryOneSomeOrNone) {
    struct Case {
        const char* what;
        QStringList names;
        bool defaultOn;
        QStringList enabled, disabled;
        StudioBadgeReach reach;
    };
    const QStringList site{"shop.test", "*.shop.test"};
    // Only a rule that a listed name can reach, and that differs from the rest, makes the answer
    // "some". Off for "api.shop" splits "*.shop.test" but means nothing to "shop.test" alone, and
    // changes nothing where the site is off already. Rules match whole labels, so "hop" does not
    // touch "shop". Only the last label is dropped from a name, so "a.b.test" is looked up as
    // "a.b".
    for (const Case& c : QList<Case>{
             {"default on", site, true, {}, {}, StudioBadgeReach::every},
             {"the site off", site, true, {}, {"shop"}, StudioBadgeReach::none},
             {"a host below it off", site, true, {}, {"api.shop"}, StudioBadgeReach::some},
             {"a host below it off, no wildcard", {"shop.test"}, true, {}, {"api.shop"}, StudioBadgeReach::every},
             {"a host below it off as the site", site, false, {}, {"api.shop"}, StudioBadgeReach::none},
             {"only the site on", site, false, {"shop"}, {}, StudioBadgeReach::every},
             {"on, a host below it off", site, false, {"shop"}, {"api.shop"}, StudioBadgeReach::some},
             {"off, a host two below on", site, true, {"v2.api.shop"}, {"shop"}, StudioBadgeReach::some},
             {"a name below an off site", {"www.shop.test"}, true, {}, {"shop"}, StudioBadgeReach::none},
             {"another site's rule", site, true, {}, {"blog", "hop"}, StudioBadgeReach::every},
             {"a dotted name's own rule", {"a.b.test", "*.a.b.test"}, false, {"a.b"}, {}, StudioBadgeReach::every},
             {"no names", {}, true, {}, {}, StudioBadgeReach::none},
         })
        EXPECT_EQ(studioBadgeReach(c.names, c.defaultOn, studioBadgeRules(c.enabled, c.disabled)), c.reach) << c.what;
}

TEST(StudioBadgeRules, SettingAModeClearsTheSiteAndItsWorkspaces) {
    const QStringList enabled{"zeta", "Shop", "shop-feature", "not a key"}, disabled{"shop", "blog"};
    // Entries are compared by their normalised key, so "Shop" goes as well as "shop", and the
    // workspace "shop-feature" goes with its site. "not a key" stays, since an entry without a key
    // belongs to no site, and the unusable workspace name "bad one" removes nothing.
    EXPECT_EQ(studioBadgeListsAfterSetting(StudioBadgeMode::followDefault, "shop", {"shop-feature", "bad one"}, enabled,
                                           disabled),
              std::make_pair(QStringList{"zeta", "not a key"}, QStringList{"blog"}));
    auto once = studioBadgeListsAfterSetting(StudioBadgeMode::on, "shop", {}, {"blog"}, {});
    EXPECT_EQ(once, std::make_pair(QStringList{"blog", "shop"}, QStringList{}));
    // Setting the same mode twice gives the same lists, without a duplicate or a change of order.
    EXPECT_EQ(studioBadgeListsAfterSetting(StudioBadgeMode::on, "shop", {}, once.first, once.second), once);
    // The site moves from one list to the end of the other, under its normalised key and not as it
    // was typed.
    EXPECT_EQ(studioBadgeListsAfterSetting(StudioBadgeMode::off, " .Shop ", {}, {"shop"}, {"a"}),
              std::make_pair(QStringList{}, QStringList{"a", "shop"}));
    // A name without a key changes neither list, not even to tidy up "Shop" and "shop" standing in
    // both.
    EXPECT_EQ(studioBadgeListsAfterSetting(StudioBadgeMode::off, "no key!", {}, enabled, disabled),
              std::make_pair(enabled, disabled));
}

// The fixture is its own workspace source, for the shared links as well as for the notice. A
// failure goes through the real notification centre into a recording sink, and an action invoked
// on that sink comes back through the same objects to the state. A test fills the workspaces
// before it calls fail.
class BadgeFailureNotice : public ::testing::Test, public WorkspaceSource {
protected:
    std::optional<QList<WorkspaceSites>> loadWorkspaces() override { return workspaces; }
    void SetUp() override {
        plix::testing::sharedStateLinks().workspaces = this;
        auto recording = std::make_unique<RecordingNotificationSink>();
        // The pointer is taken before the centre becomes the sink's owner, and is good only as
        // long as the centre lives.
        sink = recording.get();
        center = std::make_unique<UserNotificationCenter>(std::move(recording));
        state = std::make_unique<AppState>(defaults, plix::testing::sharedStateLinks().links());
        AnalyticsClient::Options options;
        // A loopback address, an hour between flushes and a batch of 1000 keep the events in the
        // queue, where events() reads them.
        options.collector = QUrl("http://127.0.0.1:9/collect");
        options.flushInterval = 1h;
        options.batchSize = 1000;
        analytics.start(options);
        plix = std::make_unique<PlixNotificationCenter>(
            *center, *state, analytics,
            DesktopOpener{[](const QUrl&) {}, [](const QUrl&, std::function<void(bool)> done) { done(false); }},
            nullptr);
        plix->registerCategories();
        // Waits until a notification of the failure category would carry the turn-off action; a
        // notice shown earlier could lack its button.
        ASSERT_TRUE(plix::testing::waitUntil([&] {
            return center->shownForm({"x", {"t", {}, {}, studioBadgeFailedCategory, {}}}, 0)
                .actions.contains(studioBadgeTurnOffAction);
        }));
    }
    // The shared links outlive each fixture, so the pointer to this one must not stay in them.
    void TearDown() override { plix::testing::sharedStateLinks().workspaces = nullptr; }
    void fail(const QString& host, const QString& reason = "import") {
        notifyStudioBadgeFailure(host, reason, {*state, defaults, *center, *plix, analytics, *this});
    }
    // Gives each failure event as its name and reason, for example "studio_badge_failed_shown
    // import", and leaves out other queued events.
    QStringList events() const {
        QStringList all;
        for (const AnalyticsEvent& event : analytics.queuedEvents())
            if (event.name.startsWith("studio_badge_failed"))
                all << event.name + " " + event.properties.value("reason");
        return all;
    }

    // Members are destroyed in reverse order, so what is declared later may refer to what stands
    // above it: the notification centre object goes first, then the analytics, the state and the
    // centre it was given, and the defaults last.
    platform::UserDefaults defaults{QString::fromStdString(plix::testing::makeTempDir("d")) + "/d.plist"};
    QList<WorkspaceSites> workspaces;
    RecordingNotificationSink* sink = nullptr;
    std::unique_ptr<UserNotificationCenter> center;
    std::unique_ptr<AppState> state;
    AnalyticsClient analytics;
    std::unique_ptr<PlixNotificationCenter> plix;
};

TEST_F(BadgeFailureNotice, OneNoticePerSiteWhoseActionTurnsTheSiteOff) {
    // The port and the reason play no part in what counts as the same site: both calls come down
    // to the key "shop", so the second adds neither a notice nor an event.
    fail("shop.test:8080", "import");
    fail("shop.test", "mount");
    ASSERT_EQ(sink->shown.size(), 1);
    const auto& shown = sink->shown.first();
    EXPECT_EQ(shown.summary, "Plix Studio");
    EXPECT_EQ(shown.body, "Plix Studio couldn't load on shop.test and may be interfering with its JavaScript.");
    EXPECT_TRUE(shown.actions.contains("Turn off for this site"));
    EXPECT_EQ(defaults.stringList(studioBadgeFailureNoticesKey), QStringList{"shop"});
    EXPECT_EQ(events(), QStringList{"studio_badge_failed_shown import"});

    // Nothing for a host outside the domain, the domain alone, a site the badge is off for, or with Studio off.
    state->setStudioBadgeDisabledSites({"blog"});
    for (const QString host : {"shop.local", "test", "blog.test", "bad host.test"}) fail(host);
    ::testing::internal::CaptureStdout();
    // "news.test" has not failed before and its badge is on by default, so only the Studio switch
    // holds this notice back.
    state->setStudioEnabled(false);
    fail("news.test");
    state->setStudioEnabled(true);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(sink->shown.size(), 1);

    // "Turn off for this site": the site's mode is off, the snippet holds its rule, the web server is reloaded.
    state->setStudioBadgeDisabledSites({});
    ::testing::internal::CaptureStdout();
    sink->invoke(sink->shown.firstKey(), studioBadgeTurnOffAction);
    // The action's effect is waited for, and stdout stays captured until then, so that the reload
    // line printed on the way is caught. The disabled list was emptied just before, so "shop" can
    // only come from the action.
    ASSERT_TRUE(plix::testing::waitUntil([&] { return state->studioBadgeDisabledSites() == QStringList{"shop"}; }));
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("nginx reload: "), std::string::npos) << output;
    // The choice must also be in the configuration when it is loaded anew, not just in the running
    // state.
    EXPECT_EQ(PlixConfig::load().aiAssistant.disabledSites, QStringList{"shop"});
    EXPECT_FALSE(state->isStudioBadgeEnabled("shop"));
    const QString snippet = QString::fromStdString(
        plix::testing::readFile((Paths::shared().baseDir + "/config/nginx/studio/plix-studio.conf").toStdString()));
    // The optional prefix must end in a dot and one last label must follow: the pattern fits
    // "shop.test" and "api.shop.test", but not "myshop.test".
    EXPECT_TRUE(snippet.contains(R"(    "~^(.+\.)?shop\.[^.]+$" 1;)")) << snippet.toStdString();
    EXPECT_TRUE(QFile::exists(Paths::shared().baseDir + "/config/error_pages/plix-studio.conf"))
        << "the widget is still served elsewhere";

    // Set on again, a later failure is reported again; an unknown reason counts as "other".
    ::testing::internal::CaptureStdout();
    state->setStudioBadgeMode(StudioBadgeMode::on, "shop");
    ::testing::internal::GetCapturedStdout();
    // Turning the site on takes it off the list of notified sites, which is what lets the next
    // failure through.
    EXPECT_EQ(defaults.stringList(studioBadgeFailureNoticesKey).value_or(QStringList()), QStringList{});
    fail("shop.test", "timeout");
    EXPECT_EQ(events(), (QStringList{"studio_badge_failed_shown import", "studio_badge_failed_shown other"}));
}

TEST_F(BadgeFailureNotice, TheStoredListOfNotifiedSitesKeepsTheLatestOnly) {
    QVariantList earlier;
    // Fills the list exactly to its limit, oldest first, so that one more site must push out
    // "site-0".
    for (int i = 0; i < maxStudioBadgeFailureNotices; ++i) earlier << QStringLiteral("site-%1").arg(i);
    defaults.set(studioBadgeFailureNoticesKey, earlier);
    fail("newest.test");
    ASSERT_EQ(sink->shown.size(), 1);
    const QStringList kept = defaults.stringList(studioBadgeFailureNoticesKey).value_or(QStringList());
    EXPECT_EQ(kept.size(), maxStudioBadgeFailureNotices);
    EXPECT_EQ(kept.last(), "newest");
    EXPECT_FALSE(kept.contains("site-0")) << "the oldest went";
    EXPECT_EQ(kept.first(), "site-1");
    // A site still listed is not told again; one that fell off the end may be.
    fail("site-1.test");
    fail("newest.test");
    EXPECT_EQ(sink->shown.size(), 1);
    // "site-0" was pushed out above, so it counts as new; storing it again must still keep the
    // list at its limit.
    fail("site-0.test");
    EXPECT_EQ(sink->shown.size(), 2);
    EXPECT_EQ(defaults.stringList(studioBadgeFailureNoticesKey).value_or(QStringList()).size(),
              maxStudioBadgeFailureNotices);
}

TEST_F(BadgeFailureNotice, AWorkspacesNoticePointsToItsParentsInspector) {
    // The first name is the workspace, the second its parent site. The notice names the parent's
    // inspector in its text and offers no button.
    workspaces = {{"shop-feature", "shop"}};
    fail("shop-feature.test");
    ASSERT_EQ(sink->shown.size(), 1);
    EXPECT_EQ(sink->shown.first().body,
              "Plix Studio couldn't load on shop-feature.test and may be interfering with its JavaScript. "
              "You can turn the badge off in shop's inspector.");
    EXPECT_FALSE(sink->shown.first().actions.contains("Turn off for this site"));
}

}  // namespace
}  // namespace plix
