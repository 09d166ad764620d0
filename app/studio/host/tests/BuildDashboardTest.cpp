// The build dashboard through a widget socket on "__plix-build__" of the running internal API server: the project
// list in recent order without workspaces, its search and busy flags, the models on connect, the messages for the
// sidecar, the default model saved, and the window requests that reach the shell's window factories. Also the
// page title rule and the bounded caches.
#include <gtest/gtest.h>

#include <QWidget>

#include "app/base/TessikConfig.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/tests/StandInWindowContents.h"
#include "app/studio/host/BuildDashboardSession.h"
#include "app/studio/host/tests/DashboardFixture.h"
#include "app/studio/session/BrowserDispatch.h"
#include "app/workspaces/WorkspaceRegistry.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {
namespace {

using dashboardtest::Dashboard;
using dashboardtest::names;
using Json = platform::json::Value;

// Each row is a page and the title expected from it, with nullopt where no usable title is found.
// Runs of white space become one space before the ends are trimmed, so a title of white space
// alone counts as none.
TEST(BuildDashboardPageTitle, TheTitleElementIsDecodedFoldedTrimmedAndCut) {
    // Longer than the limit of 120 UTF-16 units. The emoji row tests the edge of that limit: 119
    // letters and a surrogate pair make 121 units, and a plain cut at 120 would leave half the
    // pair, so the whole character goes and 119 letters remain. The row with 70000 leading spaces
    // shows that a title so far into the page is not looked for.
    const QString long300 = QString(300, 'x');
    const struct {
        QString page;
        std::optional<QString> title;
    } cases[] = {
        {"<html><head><title>\n    Tom &amp; Jerry\n    Shop  </title></head>", "Tom & Jerry Shop"},
        {"<TITLE lang=\"en\">&lt;b&gt; &quot;x&quot; &#39;y&apos;</TITLE>", "<b> \"x\" 'y'"},
        {"<title>&amp;lt;</title>", "&lt;"},  // decoded once
        {"<title>" + long300 + "</title>", QString(120, 'x')},
        {"<title>" + QString(119, 'a') + QString::fromUtf8("\xF0\x9F\x98\x80") + "</title>", QString(119, 'a')},
        {"<title> \n </title>", std::nullopt},
        {"<h1>No title</h1>", std::nullopt},
        {"<title>Unclosed", std::nullopt},
        {QString(70000, ' ') + "<title>Too late</title>", std::nullopt},
        {"<title>First</title><title>Second</title>", "First"},
    };
    // The page is shortened in the failure text because one row is more than 70000 characters
    // long.
    for (const auto& c : cases) EXPECT_EQ(extractPageTitle(c.page), c.title) << c.page.left(80).toStdString();
}

// Two separate rules are checked here: which redirect targets count as the same site, and which
// entry a full cache gives up.
TEST(BuildDashboardPageTitle, RedirectsStayOnTheSitesHostAndTheCachesKeepTheNewestEntries) {
    const QUrl site("http://shop.test");
    EXPECT_TRUE(isSameHostRedirect(site, QUrl("http://shop.test/landing")));
    // Scheme, port and the case of letters do not matter; the host decides.
    EXPECT_TRUE(isSameHostRedirect(site, QUrl("https://SHOP.test:8443/")));
    EXPECT_FALSE(isSameHostRedirect(site, QUrl("http://blog.test/")));
    // The site's host is only the beginning of this one, so a comparison by prefix would wrongly
    // accept it.
    EXPECT_FALSE(isSameHostRedirect(site, QUrl("http://shop.test.evil.example/")));

    // With room for two keys, "a" and "b" fill the cache. Writing "a" again changes its value but
    // not its age, so "c" pushes out "a", although "a" was written after "b". Neither reading nor
    // rewriting a key is shown to prolong its stay.
    BoundedTextCache cache(2);
    cache.insert("a", "1");
    cache.insert("b", "2");
    cache.insert("a", "3");  // a change is no new entry
    cache.insert("c", "4");
    EXPECT_EQ(cache.size(), 2);
    EXPECT_EQ(cache.value("a"), std::nullopt) << "the oldest key goes";
    EXPECT_EQ(cache.value("b"), "2");
    EXPECT_EQ(cache.value("c"), "4");
}

// 30 parked sites, site00 the oldest; site25 to site29 are workspaces; the last site is the oldest one.
class DashboardProjects : public Dashboard {
protected:
    void SetUp() override {
        // Has to come before the base SetUp, which picks the session factory by this flag. The
        // tests below need the application's own sessions, since a recording one stands in
        // otherwise.
        hostedSessions = true;
        Dashboard::SetUp();
        const QString parked = QString::fromStdString(plix::testing::makeTempDir("parked"));
        // Folder times rise by a minute per number, so site29 is the newest. The number is padded
        // to two digits, which makes "site2" match site20 to site29 but not site02.
        for (int i = 0; i < 30; ++i)
            dashboardtest::makeSiteFolder(parked + QStringLiteral("/site%1").arg(i, 2, 10, QChar('0')),
                                          1'700'000'000 + i * 60);
        TessikConfig config = TessikConfig::defaults();
        config.paths = {parked};
        ASSERT_TRUE(QDir().mkpath(TessikConfig::folder()));
        // Closed, and so surely written out, when SetUp returns, which is before a test opens its
        // page and asks for the list.
        QFile file(TessikConfig::folder() + "config.json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(config.encode());
        QList<SiteWorkspace> workspaces;
        // The five newest folders become workspaces. Were they not left out, they would stand near
        // the top of the list, so their absence shows; 30 folders less these 5 give the total of
        // 25.
        for (int i = 25; i < 30; ++i)
            workspaces.append(
                SiteWorkspace{.name = "w", .site = QStringLiteral("site%1").arg(i), .parentSite = "site00"});
        WorkspaceRegistry::save(workspaces);
        // The oldest folder is made the last site, so its first place in the list can't come from
        // its time.
        PlixConfig::update([&](PlixConfig& c) { c.lastSite = parked + "/site00"; });
    }
};

// The page is opened before the agent starts, so the activity message reaches it as a change and
// not as part of a list.
TEST_F(DashboardProjects, TheListIsInRecentOrderWithoutWorkspacesAndTheSearchCountsEverySite) {
    auto page = widget();
    // The agent of site23 starts: its session is busy, and the page hears of it.
    onQueue([&] {
        // The sidecar names a worktree and not a site, so the session has to carry this id before
        // the message comes; through it the run is counted for site23.
        host->sessionForSite("site23")->worktreeId = "wt-23";
        host->handleSidecarMessage({{"type", "agent.started"}, {"worktreeId", "wt-23"}});
    });
    ASSERT_TRUE(page->waitFor([&] { return page->forSite("project.activity", "site23").has_value(); }));
    EXPECT_EQ((*page->forSite("project.activity", "site23"))["busy"], true);
    page->send({{"type", "projects.list"}});
    ASSERT_TRUE(page->waitFor([&] { return page->ofType("projects").size() == 1; }));
    const Json listed = page->ofType("projects")[0];
    // The total counts the sites that could be listed, while the list itself stops at 12: site00
    // as the last site, then the eleven newest from site24 down to site14.
    EXPECT_EQ(listed["total"], 25);
    EXPECT_FALSE(listed.contains("query"));
    EXPECT_EQ(names(listed), (QStringList{"site00", "site24", "site23", "site22", "site21", "site20", "site19",
                                          "site18", "site17", "site16", "site15", "site14"}))
        << "the last site first although it is the oldest";
    // Index 2 is site23, behind site00 and site24.
    const Json& busy = listed["projects"][2];
    EXPECT_EQ(busy["url"], "http://site23.test");
    EXPECT_TRUE(QString::fromStdString(busy["path"]).endsWith("/site23/")) << busy.dump();
    EXPECT_EQ(busy["busy"], true);
    EXPECT_EQ(listed["projects"][1]["busy"], false);

    // Both searches are sent at once and told apart by the order of their answers: index 0 is the
    // list from before, 1 the search with a text, 2 the one without.
    page->send({{"type", "projects.search"}, {"query", "SITE2"}});
    page->send({{"type", "projects.search"}});
    ASSERT_TRUE(page->waitFor([&] { return page->ofType("projects").size() == 3; }));
    const Json searched = page->ofType("projects")[1];
    EXPECT_EQ(searched["query"], "SITE2") << "as sent";
    // The total does not shrink to the five matches; it stays the count of sites searched.
    EXPECT_EQ(searched["total"], 25);
    EXPECT_EQ(names(searched), (QStringList{"site24", "site23", "site22", "site21", "site20"}))
        << "workspaces stay out";
    // A search without a text acts as an empty one: it gives the same 12 entries as the plain
    // list, but its answer carries the "query" key, which the plain list's lacks.
    const Json empty = page->ofType("projects")[2];
    EXPECT_EQ(empty["query"], "");
    EXPECT_EQ(names(empty).size(), 12);
}

TEST_F(DashboardProjects, TheAgentRunsOfASiteKeepItsBusyFlagInEitherRunMode) {
    auto page = widget();
    // Handles one sidecar event and returns the busy flag right after it. Both happen in one piece
    // of work on the host's queue, so no other queued work can change the flag in between. Without
    // a conversation the "sessionId" key is left out altogether.
    auto event = [&](const char* type, std::optional<std::string> conversation) {
        Json message{{"type", type}, {"worktreeId", "wt-7"}};
        if (conversation) message["sessionId"] = *conversation;
        bool busy = false;
        onQueue([&] {
            host->handleSidecarMessage(message);
            busy = host->isAgentRunning("site07");
        });
        return busy;
    };
    // The flags of the activity messages the page has received so far, in order of arrival.
    auto activity = [&] {
        QList<bool> seen;
        for (const Json& m : page->ofType("project.activity")) seen.append(m["busy"].get<bool>());
        return seen;
    };
    // Ties the events' worktree to site07; the events name no site themselves.
    onQueue([&] { host->sessionForSite("site07")->worktreeId = "wt-7"; });
    // One run at a time: the run ends whatever conversation it names.
    EXPECT_TRUE(event("agent.started", "c1"));
    EXPECT_TRUE(event("agent.message", std::nullopt)) << "other events leave it";
    // Ends the run although it was started for "c1": in this mode the conversation is not
    // compared.
    EXPECT_FALSE(event("agent.completed", "c9"));
    EXPECT_TRUE(event("agent.started", std::nullopt));
    EXPECT_FALSE(event("agent.cleared", std::nullopt));
    // Runs per conversation: the switch drops the runs of the old mode; the site is busy while any run goes on.
    EXPECT_TRUE(event("agent.started", std::nullopt));
    // From here on the runs are counted by conversation. The run started just before has none, so
    // it could not be ended by name later; it is dropped, and the site is idle again.
    onQueue([&] { host->handleSidecarMessage({{"type", "server.info"}, {"sessionRuns", true}}); });
    EXPECT_FALSE(event("agent.message", std::nullopt)) << "dropped with the mode";
    EXPECT_FALSE(event("agent.started", std::nullopt)) << "a run without a conversation is none";
    EXPECT_TRUE(event("agent.started", "c1"));
    EXPECT_TRUE(event("agent.started", "c2"));
    // "c2" still runs, so the site stays busy; only the end of the last run clears the flag. An
    // error ends a run just as a completion does.
    EXPECT_TRUE(event("agent.completed", "c1"));
    EXPECT_FALSE(event("agent.error", "c2"));
    // Eight changes in all: on and off twice with one run at a time, on once more and off by the
    // switch, then on with "c1" and off with the error of "c2". The start of "c2" and the end of
    // "c1" send nothing, as the flag stays the same.
    ASSERT_TRUE(page->waitFor([&] { return activity().size() == 8; })) << Json(page->received).dump();
    EXPECT_EQ(activity(), (QList<bool>{true, false, true, false, true, false, true, false})) << "each change once";
}

TEST_F(Dashboard, APageGetsTheModelsAndItsMessagesReachTheSidecarAndTheSettings) {
    auto first = widget();
    ASSERT_TRUE(sidecarGot({{"type", "models.list"}})) << "asked on connect";
    // Stands for the sidecar's answer, since the recorder only stores what it is sent. The host
    // keeps the list and passes it to the open page.
    onQueue([&] { host->handleSidecarMessage({{"type", "models.result"}, {"models", {{{"id", "claude-x"}}}}}); });
    ASSERT_TRUE(first->waitFor([&] { return first->ofType("models").size() == 1; }));
    auto second = widget();
    ASSERT_TRUE(second->waitFor([&] { return second->ofType("models").size() == 1; })) << "the cached list at once";
    ASSERT_TRUE(first->waitFor([&] { return first->ofType("models").size() == 2; })) << "the others hear it again";

    // The "extra" key means nothing to the test beyond showing that the host sends the message on
    // whole instead of rebuilding it from keys it knows.
    const Json forwarded{{"type", "opencode.auth.set"}, {"providerId", "acme"}, {"key", "k-1"}, {"extra", {1, 2}}};
    first->send(forwarded);
    EXPECT_TRUE(sidecarGot(forwarded)) << "unchanged, with all its keys";
    first->send({{"type", "opencode.providers.list"}, {"raw", true}});
    ASSERT_TRUE(plix::testing::waitUntil([&] {
        for (const Json& m : toSidecar())
            if (m.value("type", "") == "opencode.providers.list") return true;
        return false;
    }));
    // Checks each request of this type, so a forwarded copy beside the host's own would fail too.
    for (const Json& m : toSidecar())
        if (m.value("type", "") == "opencode.providers.list") {
            EXPECT_FALSE(m.contains("raw")) << "asked by the host, not forwarded";
            EXPECT_EQ(m["connectedOnly"], true);
        }
    // Counted only after the providers request was seen, so the next message to arrive is the one
    // the refresh causes.
    const auto before = toSidecar().size();
    first->send({{"type", "models.refresh"}});
    ASSERT_TRUE(plix::testing::waitUntil([&] { return toSidecar().size() > before; }));
    EXPECT_EQ(toSidecar().back(), (Json{{"type", "models.list"}, {"refresh", true}})) << "asks the providers again";

    first->send({{"type", "settings.model.set"}, {"model", "claude-x"}});
    // The page gets no answer to wait for, so the stored settings are read again until the change
    // shows.
    ASSERT_TRUE(plix::testing::waitUntil([] { return PlixConfig::load().aiAssistant.defaultModel == "claude-x"; }));
    first->send({{"type", "settings.model.set"}});
    ASSERT_TRUE(plix::testing::waitUntil([] { return PlixConfig::load().aiAssistant.defaultModel.isEmpty(); }))
        << "no model stores the empty text";
}

// A provider's sign-in or removal changes what every agent may run: only the Studio window the user opened may send
// it. A page's frame of the dashboard is told so, and each such message from it is refused with its type named and
// does nothing; it still lists, searches, asks for the models and providers and chooses the default model, as a
// site's Studio stores the model its conversations' picker chose on every socket.
TEST_F(Dashboard, WhatChangesTheAgentIsRefusedOnAPageWithoutTheWindowsPowers) {
    // The entry is a prefix and not a full type: its closing dot takes in each type that begins
    // with it, unless a type has a row of its own.
    EXPECT_EQ(dashboardMessageTypes(StudioPower::window), (QStringList{"opencode."}));
    EXPECT_EQ(dashboardMessagePower("settings.model.set"), browserMessagePower("settings.model.set"))
        << "the same for the dashboard's picker as for the conversations'";
    // "opencode.providers.list" begins with the restricted prefix yet needs no power, so its own
    // row must win over the prefix row. The unknown type "nope" needs none either.
    for (const char* free : {"projects.list", "projects.search", "models.refresh", "settings.open",
                             "settings.model.set", "opencode.providers.list", "applications.open", "nope"})
        EXPECT_EQ(dashboardMessagePower(free), StudioPower::none) << free;
    EXPECT_EQ(dashboardMessagePower("opencode.auth.remove"), StudioPower::window) << "the prefix row's";

    // A known start value, different from the one chosen at the end, so that the later change can
    // be told from what was stored before.
    PlixConfig::update([](PlixConfig& config) { config.aiAssistant.defaultModel = "claude-x"; });
    // Two pages on the same server, differing only in the powers their tokens were minted with.
    auto framed = widget(false);
    auto window = widget(true);
    for (const auto& [page, powered] : {std::pair{framed.get(), false}, std::pair{window.get(), true}}) {
        ASSERT_TRUE(page->waitFor([&] { return !page->ofType("studio.powers").isEmpty(); }));
        // Each page is told its own state, while the list of what needs the powers is the same for
        // both.
        EXPECT_EQ(page->ofType("studio.powers").value(0),
                  (Json{{"type", "studio.powers"}, {"powers", powered}, {"needed", Json::array({"opencode."})}}));
    }

    const QList<Json> refused{
        {{"type", "opencode.auth.set"}, {"providerId", "acme"}, {"key", "k-1"}},
        {{"type", "opencode.auth.remove"}, {"providerId", "acme"}},
        {{"type", "opencode.auth.oauth.start"}, {"providerId", "acme"}},
    };
    for (const Json& message : refused) framed->send(message);
    // One socket's messages are taken in order: once its list is answered, all of the above were handled.
    framed->send({{"type", "projects.list"}});
    // Has the restricted prefix but only reads, so it must get through from the same page whose
    // three messages before were refused.
    framed->send({{"type", "opencode.providers.list"}});
    ASSERT_TRUE(framed->waitFor([&] { return !framed->ofType("projects").isEmpty(); }));
    ASSERT_TRUE(plix::testing::waitUntil([&] {
        for (const Json& m : toSidecar())
            if (m.value("type", "") == "opencode.providers.list") return true;
        return false;
    })) << "the read-only list is asked for";
    const QList<Json> errors = framed->ofType("error");
    // One error for each refused message and no more, which also shows that the two requests after
    // them were accepted. The errors keep the order of sending, so they are compared by index.
    ASSERT_EQ(errors.size(), refused.size()) << Json(framed->received).dump();
    for (qsizetype i = 0; i < refused.size(); ++i) EXPECT_EQ(errors[i]["refused"], refused[i]["type"]);
    // Has to run before the window sends its own sign-in below, which does reach the sidecar.
    for (const Json& m : toSidecar())
        EXPECT_FALSE(QString::fromStdString(m.value("type", "")).startsWith("opencode.auth")) << m.dump();
    EXPECT_TRUE(window->ofType("error").isEmpty()) << "the refusal goes to the asking page alone";

    // The same from the window is taken; the default model is chosen in the page's frame too.
    window->send(refused[0]);
    // The sidecar had no such message until now, so this one can only be the window's.
    EXPECT_TRUE(sidecarGot(refused[0]));
    framed->send({{"type", "settings.model.set"}, {"model", "page-chosen"}});
    ASSERT_TRUE(plix::testing::waitUntil([] { return PlixConfig::load().aiAssistant.defaultModel == "page-chosen"; }));
    EXPECT_EQ(framed->ofType("error").size(), refused.size()) << "and not refused";
}

TEST_F(Dashboard, TheWindowRequestsReachTheShellsWindowFactories) {
    plix::testing::StandInCollaborators collaborators;
    AppDelegate delegate(platform::UserDefaults::standard(), {}, plix::testing::standInWindowContents(),
                         collaborators.collaborators());
    QStringList made;
    delegate.contents.applications = [&](ShellWindow&) {
        made.append("applications");
        return new QWidget;
    };
    delegate.contents.settings = [&](ShellWindow&) {
        made.append("settings");
        return new QWidget;
    };
    auto page = widget();
    page->send({{"type", "settings.open"}, {"pane", "general"}});
    page->send({{"type", "settings.open"}});
    page->send({{"type", "unknown.kind"}});
    // Sent last as a marker. Once its factory has run, the three requests before it have had their
    // turn, and the list must hold this one name alone: neither the "general" pane, nor a missing
    // pane, nor an unknown type made a window.
    page->send({{"type", "applications.open"}});
    ASSERT_TRUE(plix::testing::waitUntil([&] { return made.contains("applications"); }));
    EXPECT_EQ(made, QStringList{"applications"}) << "another pane opens nothing";
    ASSERT_NE(delegate.sitesWindow(), nullptr);
    EXPECT_TRUE(delegate.sitesWindow()->isVisible());

    // "ai" is the pane that does open the settings from here; the delegate must show that pane
    // too, and not just the window.
    page->send({{"type", "settings.open"}, {"pane", "ai"}});
    ASSERT_TRUE(plix::testing::waitUntil([&] { return made.contains("settings"); }));
    EXPECT_EQ(delegate.currentSettingsPane(), "ai");
    EXPECT_TRUE(delegate.settingsWindow()->isVisible());
    EXPECT_TRUE(page->ofType("projects").isEmpty()) << "nothing answers the window requests";
}

}  // namespace
}  // namespace plix
