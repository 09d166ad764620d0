/*
 * Checks where the host sends each message that comes from its companion process: to a waiting
 * callback, a session, the browsers or the dashboard. The first test uses the real link and has
 * the companion play a prepared feed over HTTP, then looks at every receiver. The other tests hand
 * single messages to the host with answer(), so they can arrange what is waiting beforehand. Host
 * state is set and read on the host's queue, and browser texts are cleared or counted before a
 * step so that only its own messages matter.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>

#include <mutex>

#include "app/foundation/DevtoolsSwitch.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/host/tests/HostFixture.h"
#include "app/studio/host/tests/SidecarFixture.h"

namespace plix {
namespace {

using Json = platform::json::Value;
using hosttest::Host;
using hosttest::RecordingSession;
using hosttest::RecordingSocket;
using sidecartest::waitFor;
using namespace std::chrono_literals;

// What reached one browser, as parsed messages.
QList<Json> messages(const RecordingSocket& socket) {
    QList<Json> out;
    for (const std::string& text : socket.texts) out.append(Json::parse(text));
    return out;
}
// Keeps the order of arrival, so last() is the newest error shown to that browser.
QStringList errorTexts(const RecordingSocket& socket) {
    QStringList out;
    for (const Json& m : messages(socket))
        if (m.value("type", "") == "error") out.append(QString::fromStdString(m.value("message", "")));
    return out;
}

class SidecarFeed : public sidecartest::SidecarFixture {};

// The companion's feed holds one message of every dispatched type; each must reach its handler through the real link.
TEST_F(SidecarFeed, EveryDispatchedTypeReachesItsHandlerOrTheSessionOfItsWorktree) {
    // Guards sessions and outgoing, which the host's callbacks fill while the test's thread waits
    // and reads.
    std::mutex lock;
    QMap<QString, std::shared_ptr<RecordingSession>> sessions;
    QList<Json> dashboard;
    DevtoolsOrchestrator::Options options;
    options.port = port;
    options.token = QString::fromStdString(token);
    options.makeSession = [&](const QString& key, std::weak_ptr<DevtoolsOrchestrator>) {
        auto session = std::make_shared<RecordingSession>(key);
        std::lock_guard guard(lock);
        sessions[key] = session;
        return session;
    };
    options.dashboardBroadcast = [&](const Json& message) { dashboard.append(message); };
    // The host's own requests stay here, so that only the feed answers the lookups below.
    QStringList outgoing;
    options.sendToSidecar = [&](const Json& message) {
        std::lock_guard guard(lock);
        outgoing.append(QString::fromStdString(message.value("type", "")));
        // The host is told that the message went out, although it was only noted.
        return true;
    };
    auto host = DevtoolsOrchestrator::create(std::move(options));
    const QString folder = QDir::homePath() + "/feed-project";
    // ASSERT_TRUE leaves only this lambda when it fails; the test itself carries on with the next
    // line.
    auto onQueue = [&](const std::function<void()>& work) { ASSERT_TRUE(host->queue().syncFor(work, 10s)); };

    auto shop = std::make_shared<RecordingSocket>();
    auto blog = std::make_shared<RecordingSocket>();
    host->attachBrowser(shop, "shop.test", StudioPower::window);
    host->attachBrowser(blog, "blog.test", StudioPower::window);
    // A server.info request from the host is the sign that it has begun talking to the companion.
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard guard(lock);
        return outgoing.contains("server.info");
    }));
    // The feed goes to the clients the companion has registered, which may come just after the client's open.
    ASSERT_TRUE(waitFor([&] {
        // Parsed without exceptions, so an answer that is not yet usable counts as not ready and
        // is asked for again.
        const Json status = Json::parse(sidecartest::httpRequest(port, "GET", "/api/status").body, nullptr, false);
        return status.is_object() && status.value("clients", 0) >= 1;
    }));
    // These ids are the ones posted with the feed below. Only shop gets them, which leaves blog as
    // the counterpart that must not receive messages meant for one repository or worktree.
    onQueue([&] {
        sessions["shop"]->repoId = "R1";
        sessions["shop"]->worktreeId = "W1";
        sessions["shop"]->expectingWorktreeForRepoId = "R1";
    });
    std::optional<QString> resolved;
    std::optional<Json> listed;
    // The lookup has a trailing slash and the feed's path has none; they must still meet. The text
    // "none" keeps an answer without an id apart from no answer, which leaves resolved empty.
    host->ensureRepo(folder + "/", false,
                     [&](std::optional<QString> id, bool, std::optional<QString>) { resolved = id.value_or("none"); });
    onQueue([&] { host->listWorktrees("R1", [&](const Json& worktrees) { listed = worktrees; }); });
    // Removes the messages from attaching, so that the exact error list at the end holds the
    // feed's errors alone.
    onQueue([&] {
        shop->texts.clear();
        blog->texts.clear();
    });

    const auto sent =
        sidecartest::httpRequest(port, "POST", "/test/feed?token=" + encodedToken(),
                                 Json{{"repoId", "R1"}, {"worktreeId", "W1"}, {"path", folder.toStdString()}}.dump());
    ASSERT_EQ(sent.status, 200);
    // The last routed message is the worktree's own; the error relay after it is the end of the feed.
    ASSERT_TRUE(waitFor([&] {
        // Stays false when the queue does not run the check in time, and waitFor then tries again.
        bool done = false;
        host->queue().syncFor([&] { done = errorTexts(*blog).contains("agent.run_error: feed run error"); }, 10s);
        return done;
    }));

    // Everything is compared in one step on the queue, so no handler can change the state between
    // two checks.
    onQueue([&] {
        EXPECT_EQ(host->sidecarVersion(), "9.9.9");
        ASSERT_TRUE(host->cachedModels().has_value());
        EXPECT_NE(host->cachedModels()->dump().find("feed-model"), std::string::npos);
        EXPECT_EQ(resolved, "R1");
        // An empty array is an answer; if the callback had not run, listed would be empty and the
        // comparison would fail.
        EXPECT_EQ(listed, Json::array());
        const QStringList calls = sessions["shop"]->calls;
        EXPECT_TRUE(calls.contains("refreshNonGit"));
        EXPECT_TRUE(calls.contains("adopt feed-worktree"));
        EXPECT_TRUE(calls.contains("worktreeError worktree.create failed"));
        EXPECT_TRUE(calls.contains("sidecar session.status"));
        // The status belongs to worktree W1, so it goes to shop's session and not to blog's.
        EXPECT_FALSE(sessions["blog"]->calls.contains("sidecar session.status"));

        QStringList shopTypes, blogTypes;
        for (const Json& m : messages(*shop)) shopTypes.append(QString::fromStdString(m.value("type", "")));
        for (const Json& m : messages(*blog)) blogTypes.append(QString::fromStdString(m.value("type", "")));
        // A browser's tool reaches every site's browsers; the auth change too, and the dashboard.
        for (const QStringList& types : {shopTypes, blogTypes}) {
            EXPECT_TRUE(types.contains("host.tool.call"));
            EXPECT_TRUE(types.contains("opencode.auth.updated"));
            // A type the host does not know is dropped, not passed on to the browsers.
            EXPECT_FALSE(types.contains("feed.unknown"));
            // The status was handed to the session object; the host does not also write it to the
            // sockets itself.
            EXPECT_FALSE(types.contains("session.status"));
        }
        // Git answers go only to the sessions of that repository.
        EXPECT_TRUE(shopTypes.contains("repo.git_initialized"));
        EXPECT_FALSE(blogTypes.contains("repo.git_initialized"));
        for (const Json& m : messages(*shop))
            if (m.value("type", "") == "repo.git_init_error") {
                EXPECT_EQ(m.value("error", ""), "git init failed");
            }
        for (const Json& m : messages(*blog))
            if (m.value("type", "") == "host.tool.call") {
                EXPECT_EQ(m.value("callId", ""), "feed-call");
                EXPECT_EQ(m.value("name", ""), "BrowserTool");
                EXPECT_EQ(m["args"], (Json{{"x", 1}}));
            }
        // The full list for a site without a repository: a general error keeps its bare text,
        // while the relayed one has its type in front. The git and worktree errors of R1 are
        // absent.
        EXPECT_EQ(errorTexts(*blog), (QStringList{"feed general error", "agent.run_error: feed run error"}));
        bool dashboardHeard = false;
        for (const Json& m : dashboard) dashboardHeard |= m.value("type", "") == "opencode.auth.updated";
        EXPECT_TRUE(dashboardHeard);
    });
}

// The rows whose outcome depends on what waits: lookups, workspace creations and the sessions' repositories.
TEST_F(Host, WaitingLookupsAndWorkspaceCreationsTakeTheirAnswersAndNothingElseSeesThem) {
    auto shop = session("shop");
    auto socket = browser("shop.test");
    auto other = browser("blog.test");

    // A resolve error written with a tilde and a trailing slash completes the lookups of the standardised folder.
    std::optional<QString> failed;
    host->ensureRepo(QDir::homePath() + "/proj", false,
                     [&](std::optional<QString> id, bool, std::optional<QString> error) {
                         // Separates three outcomes: an id, an error text, and an answer with
                         // neither.
                         failed = id ? QString("id") : error.value_or("no error");
                     });
    drain();
    answer({{"type", "repo.resolve_error"}, {"path", "~/proj/"}, {"error", "no such repo"}});
    EXPECT_EQ(failed, "no such repo");

    // A general error completes every waiting lookup and shows nothing; the same with nobody waiting is shown.
    int completed = 0;
    // Adds one only when the error text is exactly "boom", so the total of 2 proves that both
    // callbacks ran with that message.
    host->ensureRepo("/a", false, [&](auto, bool, std::optional<QString> error) { completed += error == "boom"; });
    host->ensureRepo("/b", false, [&](auto, bool, std::optional<QString> error) { completed += error == "boom"; });
    drain();
    answer({{"type", "error"}, {"message", "boom"}});
    EXPECT_EQ(completed, 2);
    EXPECT_TRUE(errorTexts(*other).isEmpty());
    // Nobody is waiting now, yet nothing is shown: this text is suppressed, and the capitals show
    // that case does not matter.
    answer({{"type", "error"}, {"message", "Worktree has ALREADY BEEN ADDED"}});
    EXPECT_TRUE(errorTexts(*other).isEmpty());
    // The same message as the one that completed the lookups. With none left waiting it reaches
    // the browser.
    answer({{"type", "error"}, {"message", "boom"}});
    EXPECT_EQ(errorTexts(*other), QStringList{"boom"});

    // A workspace creation takes a new worktree unless it is the repository's own checkout, and its error.
    onQueue([&] {
        shop->sitePath = QDir::homePath() + "/shop";
        // The creation waits under its repository id "R" and names both the site it came from,
        // "shop", and "blog", the name that returns in the calls expected below.
        host->pendingWorkspaceCreates.insert("R", {"shop", Json("build it"), true, "blog", std::nullopt, std::nullopt});
        shop->expectingWorktreeForRepoId = "R";
    });
    // The repository's own checkout is adopted by shop, which expects a worktree of R, and the
    // creation keeps waiting.
    answer(
        {{"type", "worktree.created"}, {"worktree", {{"repo_id", "R"}, {"id", "own"}, {"is_repo_workspace", true}}}});
    // This one is not the own checkout, so it uses up the waiting creation.
    answer({{"type", "worktree.created"}, {"worktree", {{"repo_id", "R"}, {"id", "ws1"}, {"branch", "b"}}}});
    // No creation is waiting any more, so the error goes to the session as a worktree error. The
    // identical message further down finds a new creation and becomes a workspace error.
    answer({{"type", "worktree.create_error"}, {"repoId", "R"}, {"message", "disk full"}});
    onQueue([&] {
        host->pendingWorkspaceCreates.insert("R", {"shop", Json(nullptr), false, "blog", std::nullopt, std::nullopt});
    });
    answer({{"type", "worktree.create_error"}, {"repoId", "R"}, {"message", "disk full"}});
    // No session or creation belongs to this repository and the message has no text, so the
    // browsers get a fallback text.
    answer({{"type", "worktree.create_error"}, {"repoId", "nobody"}});
    onQueue([&] {
        // The filter leaves out unrelated calls but keeps their order, so the four entries match
        // the answers one by one.
        EXPECT_EQ(shop->calls.filter(QRegularExpression("^(adopt|continueWorkspace|workspaceError|worktreeError)")),
                  (QStringList{"adopt own", "continueWorkspace ws1 for blog", "worktreeError disk full",
                               "workspaceError The workspace clone failed: disk full for blog"}));
    });
    EXPECT_EQ(errorTexts(*other).last(), "Worktree create failed: worktree.create failed");

    // Numbers and booleans are read as text: repository 42 is the session's "42".
    onQueue([&] { shop->repoId = "42"; });
    // The id arrives as the number 42 and must match the session's text "42".
    answer({{"type", "repo.git_initialized"}, {"repoId", 42}});
    EXPECT_TRUE(types(*socket).contains("repo.git_initialized"));
}

TEST_F(Host, OtherProviderErrorsAreBroadcastAndUnroutedErrorsAreRelayedWithTheirType) {
    auto shop = session("shop");
    auto socket = browser("shop.test");
    onQueue([&] { shop->worktreeId = "W"; });
    answer({{"type", "opencode.error"}, {"action", "opencode.auth.set"}, {"error", "bad key"}});
    EXPECT_TRUE(types(*socket).contains("opencode.error"));
    ASSERT_FALSE(dashboard.isEmpty());
    // The dashboard gets the provider's error as well, with its action intact.
    EXPECT_EQ(dashboard.last().value("action", ""), "opencode.auth.set");

    // The detail after the type comes from "error" or from "message". With neither, the type
    // itself stands in, which gives "x_error: x_error".
    const QList<std::pair<Json, QString>> relayed{
        {{{"type", "terminal.spawn_error"}, {"worktreeId", "unknown"}, {"error", "no pty"}},
         "terminal.spawn_error: no pty"},
        {{{"type", "agent.error"}, {"message", "crashed"}}, "agent.error: crashed"},
        {{{"type", "x_error"}}, "x_error: x_error"},
    };
    for (const auto& [message, expected] : relayed) {
        answer(message);
        EXPECT_EQ(errorTexts(*socket).last(), expected) << message.dump();
    }
    // The four messages that follow must not add a single text to the browser.
    const qsizetype before = socket->texts.size();
    // The same type as in the first row above, but W is shop's worktree, so the session takes it
    // and no browser error is relayed.
    answer({{"type", "terminal.spawn_error"}, {"worktreeId", "W"}});
    // An unknown worktree alone does not cause a relay; this type is no error and is dropped.
    answer({{"type", "session.status"}, {"worktreeId", "unknown"}});
    // Messages that are not objects, here an array and then null, are ignored without a reply.
    answer(Json::array({1, 2}));
    answer(Json(nullptr));
    EXPECT_EQ(socket->texts.size(), before);
    onQueue([&] { EXPECT_TRUE(shop->calls.contains("sidecar terminal.spawn_error")); });
}

}  // namespace
}  // namespace plix
