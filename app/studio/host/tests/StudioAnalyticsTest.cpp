// The Studio's usage events as the analytics client queues them: the widget's allow-list and value rules, the
// five events of the Studio itself, and the relay of a bound browser's "analytics.track".
#include <gtest/gtest.h>

#include "app/foundation/Analytics.h"
#include "app/studio/handlers/StudioAnalytics.h"
#include "app/studio/host/DevServerAutoStart.h"
#include "app/studio/host/tests/HostFixture.h"
#include "app/studio/host/tests/RecordedAnalytics.h"

namespace plix {
namespace {

using Json = platform::json::Value;
using Properties = QMap<QString, QString>;
using namespace std::chrono_literals;

using plix::studiotest::Recorded;

// The two empty results differ: nullopt refuses the whole event, while an empty Properties lets
// the event out with nothing attached. A property that fails is dropped alone, so {"Tab": "chat"}
// still yields studio_tab_opened, only without the key. Keys are listed by event: tab passes with
// studio_tab_opened but is dropped from studio_element_picked, where widget_version stays.
TEST(StudioTelemetry, TheAllowListKeepsListedKeysWithShortPlainValuesOnly) {
    const QString v48(48, 'a'), v49(49, 'a');
    struct Case {
        const char* what;
        QString event;
        Json props;
        std::optional<Properties> expected;
    } cases[] = {
        {"unknown event", "studio_secret", Json{{"widget_version", "1.0"}}, std::nullopt},
        {"event names are exact", "Studio_Opened", Json::object(), std::nullopt},
        {"common key only", "studio_element_picked", Json{{"widget_version", "1.2.0"}, {"tab", "chat"}},
         Properties{{"widget_version", "1.2.0"}}},
        {"both keys of commit", "studio_commit", Json{{"route", "home"}, {"action", "push"}, {"extra", "x"}},
         Properties{{"route", "home"}, {"action", "push"}}},
        {"key in another case", "studio_tab_opened", Json{{"Tab", "chat"}}, Properties{}},
        {"48 characters pass, 49 do not", "studio_tab_opened",
         Json{{"tab", v48.toStdString()}, {"widget_version", v49.toStdString()}}, Properties{{"tab", v48}}},
        {"empty value", "studio_opened", Json{{"entry", ""}}, Properties{}},
        {"numbers, booleans and objects are not converted", "studio_commit",
         Json{{"route", 5}, {"action", true}, {"widget_version", Json{{"a", "b"}}}}, Properties{}},
        {"props that are no object", "studio_opened", Json::array({"entry"}), Properties{}},
        {"colon, full stop, hyphen, underscore", "studio_palette_command", Json{{"command", "git:push_all.now-1"}},
         Properties{{"command", "git:push_all.now-1"}}},
    };
    // Presence is an ASSERT because the block below dereferences c.expected; going on after a
    // mismatch would read an empty optional.
    for (const Case& c : cases) {
        const auto filtered = filterStudioTelemetryEvent(c.event, c.props);
        ASSERT_EQ(filtered.has_value(), c.expected.has_value()) << c.what;
        if (filtered) {
            EXPECT_EQ(filtered->name, c.event) << c.what;
            EXPECT_EQ(filtered->properties, *c.expected) << c.what;
        }
    }
    // Odd values are dropped, never cleaned.
    for (const char* odd : {"a b", "a/b", "a@b", "a+b", "caf\u00e9", "line\n", "\u0430"})
        EXPECT_EQ(sanitiseStudioTelemetryValue(QString::fromUtf8(odd)), std::nullopt) << odd;
}

TEST(StudioTelemetry, ModelAndProviderAreSplitAndSanitised) {
    struct Case {
        std::optional<QString> model;
        QString provider, name;
    } cases[] = {
        {std::nullopt, "default", "default"},
        {QString(), "default", "default"},
        {"opencode:anthropic/claude-sonnet-4", "anthropic", "anthropic/claude-sonnet-4"},
        {"opencode:", "opencode", "other"},
        {"opencode://x", "x", "//x"},
        {"cursor:gpt-5", "cursor", "gpt-5"},
        {"claude-opus-4", "anthropic", "claude-opus-4"},
        {"gpt-5-codex", "openai", "gpt-5-codex"},
        {QString(65, 'm'), "openai", "other"},
        {QString(64, 'm'), "openai", QString(64, 'm')},
        {"my model", "openai", "other"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(modelProviderForAnalytics(c.model), std::make_pair(c.provider, c.name))
            << c.model.value_or("<none>").toStdString();
}

// Nine calls give eight events. The last argument of trackPromptSent stands in for the random draw
// here: 0 is reported and 3 is not, so events[1] is already the database service. The size is
// asserted first because the lines below index up to events[7].
TEST(StudioTelemetry, TheFiveStudioEventsCarryTheirProperties) {
    Recorded recorded;
    trackPromptSent("", "opencode:anthropic/claude-sonnet-4", true, false, 0);
    trackPromptSent("codex", "gpt-5", false, true, 3);  // not drawn
    trackServiceSet("database", "my sql");
    trackServiceInstall("cache", "redis 7");
    trackWorkspaceCreate(true, QString("mysql"));
    trackWorkspaceCreate(false, QString("no such/db"));
    trackWorkspaceCreate(false, std::nullopt);
    trackAutostartSiteSet(DevServerAutoStartMode::followDefault);
    trackAutostartSiteSet(DevServerAutoStartMode::off);
    const QList<AnalyticsEvent> events = recorded.events();
    ASSERT_EQ(events.size(), 8) << recorded.names().join(",").toStdString();
    EXPECT_EQ(events[0].name, "devtools_prompt_sent");
    // An empty agent is sent as "default" and the flags as "1" and "0". The sample_rate of "10"
    // goes with the event because only the drawn prompts are queued, so a count of these events is
    // not a count of prompts.
    EXPECT_EQ(events[0].properties, (Properties{{"agent", "default"},
                                                {"provider", "anthropic"},
                                                {"model", "anthropic/claude-sonnet-4"},
                                                {"has_images", "1"},
                                                {"plan_mode", "0"},
                                                {"sample_rate", "10"}}));
    EXPECT_EQ(events[1].properties, (Properties{{"category", "database"}, {"kind", "my sql"}}))
        << "the kind is not sanitised";
    EXPECT_EQ(events[2].name, "devtools_service_install");
    // The same kind of free text travels under another key here: service_type for an install, kind
    // for a set. The space in "redis 7" survives too.
    EXPECT_EQ(events[2].properties, (Properties{{"category", "cache"}, {"service_type", "redis 7"}}));
    EXPECT_EQ(events[3].properties, (Properties{{"with_prompt", "1"}, {"database", "mysql"}}));
    // A database name that is not accepted and no name at all both end as "default", so the text a
    // user typed does not reach the event.
    EXPECT_EQ(events[4].properties, (Properties{{"with_prompt", "0"}, {"database", "default"}}));
    EXPECT_EQ(events[5].properties, (Properties{{"with_prompt", "0"}, {"database", "default"}}));
    EXPECT_EQ(events[6].name, "dev_autostart_site_set");
    EXPECT_EQ(events[6].properties, (Properties{{"mode", "default"}, {"source", "studio"}}));
    EXPECT_EQ(events[7].properties, (Properties{{"mode", "off"}, {"source", "studio"}}));
}

// No draw is passed here, so trackPromptSent makes its own. A one-in-ten chance over 2000 prompts
// gives 200 on average with a standard deviation of about 13, which puts each bound some six
// deviations away.
TEST(StudioTelemetry, AboutOnePromptInTenIsReported) {
    Recorded recorded;
    for (int i = 0; i < 2000; ++i) trackPromptSent("claude", "claude-opus-4", false, false);
    const qsizetype sent = recorded.events().size();
    // The count of a fair one-in-ten draw over 2000 prompts lies within 120 to 280 all but never.
    EXPECT_GT(sent, 120);
    EXPECT_LT(sent, 280);
    // Each event is sent as is: the same event twice in a row is not dropped as a repeat.
    EXPECT_EQ(recorded.names().count("devtools_prompt_sent"), sent);
}

using hosttest::Host;

// Five messages give three events. The first loses only its "user" key, page_scrolled is not on
// the list, and props that are a string count as no properties, so the dashboard event goes out
// empty.
TEST_F(Host, ABoundBrowsersAnalyticsMessagesPassTheAllowList) {
    Recorded recorded;
    auto shop = browser("shop.test");
    auto stranger = std::make_shared<hosttest::RecordingSocket>();
    host->handleBrowserMessage(
        shop, R"({"type": "analytics.track", "event": "studio_tab_opened", "props": {"tab": "chat", "user": "me"}})");
    host->handleBrowserMessage(
        shop, R"({"type": "analytics.track", "event": "studio_tab_opened", "props": {"tab": "chat"}})");
    host->handleBrowserMessage(shop, R"({"type": "analytics.track", "event": "page_scrolled"})");
    host->handleBrowserMessage(shop,
                               R"({"type": "analytics.track", "event": "studio_dashboard_opened", "props": "x"})");
    // This event is on the list and was accepted by name in the filter test above; it is left out
    // only because the socket was not attached to a site.
    host->handleBrowserMessage(stranger, R"({"type": "analytics.track", "event": "studio_opened"})");
    drain();
    const QList<AnalyticsEvent> events = recorded.events();
    // Comparing the whole list also proves what is absent, and its length covers the index 2 used
    // below. The events are read after drain(), once the host's queued work has run.
    ASSERT_EQ(recorded.names(), (QStringList{"studio_tab_opened", "studio_tab_opened", "studio_dashboard_opened"}));
    EXPECT_EQ(events[0].properties, (Properties{{"tab", "chat"}}));
    EXPECT_TRUE(events[2].properties.isEmpty());
}

}  // namespace
}  // namespace plix
