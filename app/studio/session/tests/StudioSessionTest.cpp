// Sessions as the widget meets them: Beast clients with tokens minted from the running server's key file open their
// sockets on the internal API server, whose Studio host is a real orchestrator linked to the devtools sidecar
// companion; the site folders are real git repositories in parked folders and workspaces.
#include "app/studio/session/tests/WidgetSessions.h"

#include "app/studio/session/tests/PartProbes.h"

#include <QFile>

#include <algorithm>
#include <functional>

namespace {

using namespace plix;
using namespace plix::sessiontest;
using plix::sidecartest::waitFor;
using Json = platform::json::Value;
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;

// What a fresh session sends a new widget, through the first "session.ready" after the worktree was adopted.
const QStringList freshAttach{"autostart.status", "dumps.status", "vite.status",    "ravlin.status", "worktree.busy",
                              "context.error",    "site.info",    "workspace.list", "gondal.status", "devtools.status"};

TEST_F(StudioSessions, TwoWidgetsShareTheSessionTheyGetEveryBroadcastAndAStalledOneIsDropped) {
    makeRepository(parked1 + "/shop");
    auto first = widget("shop");
    ASSERT_TRUE(waitFor([&] { return first->count("session.ready") == 1; }));
    // Before the worktree is known no "session.ready" goes out at attach: it comes once the worktree is adopted.
    const QStringList seen = upTo(first->types(), "session.ready");
    for (const QString& type : freshAttach) EXPECT_TRUE(seen.contains(type)) << type.toStdString();
    // What the socket may do comes with the attach, before the session's own.
    EXPECT_EQ(seen.mid(0, 10),
              (QStringList{"autostart.status", "dev.status", "vite.status", "tuln.status", "queue.status",
                           "dumps.status", "ravlin.status", "studio.powers", "studio.windows", "worktree.busy"}));
    EXPECT_EQ(seen.last(), "session.ready");
    const Json ready = first->messages()[seen.size() - 1];
    EXPECT_EQ(ready["branch"], "main");
    EXPECT_EQ(ready["sessionRuns"], false) << "a widget that said no hello is a legacy one";
    EXPECT_FALSE(ready.contains("workspace"));

    // The second widget meets a session with a worktree: its snapshot is the fixed order, "session.ready" first of
    // the session's own.
    auto second = widget("shop", true);
    ASSERT_TRUE(waitFor([&] { return second->count("gondal.status") == 1; }));
    // The sharing state comes with the attach; the share controller's own reports may come at any later point.
    QStringList snapshot = upTo(second->types(), "gondal.status");
    EXPECT_EQ(snapshot.value(6), "ravlin.status");
    snapshot.removeAll("ravlin.status");
    EXPECT_EQ(snapshot,
              (QStringList{"autostart.status", "dev.status", "vite.status", "tuln.status", "queue.status",
                           "dumps.status", "studio.powers", "studio.windows", "session.ready", "worktree.busy",
                           "models", "context.error", "site.info", "workspace.list", "gondal.status"}));
    auto shop = session("shop");
    ASSERT_TRUE(shop);
    EXPECT_EQ(shop->subscribers.size(), 2);
    EXPECT_EQ(countReceived("worktree.create"), 1) << "the second page reuses the worktree";

    // Every broadcast reaches both.
    first->forget();
    second->forget();
    orchestrator->relayToSite("shop", Json{{"type", "probe"}, {"n", 1}});
    ASSERT_TRUE(waitFor([&] { return first->count("probe") == 1 && second->count("probe") == 1; }));

    // The second stops reading: large messages fill its socket, the write that outlives the send time-out drops it.
    second->pause();
    ::testing::internal::CaptureStdout();
    const std::string big(1 << 20, 'x');
    for (int i = 0; i < 8; ++i) orchestrator->relayToSite("shop", Json{{"type", "bulk"}, {"data", big}});
    ASSERT_TRUE(waitFor([&] { return first->count("bulk") == 8; }, 30000));
    // Ticks from one work item of the host's queue: the disconnection cannot overtake the fan-out that finds the
    // dead socket.
    std::atomic<bool> dropped{false}, finished{false};
    orchestrator->queue().async([&] {
        for (int i = 0; i < 600 && !dropped; ++i) {
            shop->sendJSON(Json{{"type", "tick"}});
            dropped = shop->subscribers.size() == 1;
            if (!dropped) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        finished = true;
    });
    ASSERT_TRUE(waitFor([&] { return finished.load(); }, 90000));
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(dropped);
    EXPECT_NE(log.find("[PlixDevtools] dropping unresponsive browser socket (site: shop)"), std::string::npos);
    first->forget();
    orchestrator->relayToSite("shop", Json{{"type", "after"}});
    ASSERT_TRUE(waitFor([&] { return first->count("after") == 1; }));
}

TEST_F(StudioSessions, AnAttachingWidgetHearsOfAStagedToolUpdateRightAfterTheSiteInfo) {
    makeRepository(parked1 + "/shop");
    const std::optional<QJsonObject> staged(QJsonObject{
        {"type", "devtools.update"}, {"tool", "plix-devtools-helper"}, {"version", "1.2.0"}, {"state", "pending"}});
    pendingToolUpdate = &staged;
    auto page = widget("shop");
    const bool heard = waitFor([&] { return page->count("devtools.update") == 1; });
    pendingToolUpdate = nullptr;
    ASSERT_TRUE(heard);
    const QStringList types = page->types();
    EXPECT_EQ(types.indexOf("devtools.update"), types.indexOf("site.info") + 1);
    const Json notice = page->messages()[types.indexOf("devtools.update")];
    EXPECT_EQ(notice["version"], "1.2.0");
    EXPECT_EQ(notice["state"], "pending");
}

TEST_F(StudioSessions, PerSessionAndLegacyWidgetsGetTheirOwnReadyAndTheResetWhenTheSidecarGoes) {
    makeRepository(parked1 + "/shop");
    auto perSession = widget("shop");
    perSession->send(Json{{"type", "session.hello"}, {"sessionRuns", true}, {"studio", true}});
    auto legacy = widget("shop");
    legacy->send(Json{{"type", "session.hello"}, {"sessionRuns", "true"}});
    ASSERT_TRUE(
        waitFor([&] { return perSession->count("session.ready") >= 1 && legacy->count("session.ready") >= 1; }));
    auto shop = session("shop");
    // The sidecar says it runs per session, so the hello with the boolean makes a per-session browser.
    ASSERT_TRUE(waitFor([&] { return StudioConversationsProbe::runs(shop->conversations()).sessionRuns; }));
    perSession->forget();
    legacy->forget();
    orchestrator->queue().async([shop] { shop->sendSessionReady(nullptr); });
    ASSERT_TRUE(
        waitFor([&] { return perSession->count("session.ready") == 1 && legacy->count("session.ready") == 1; }));
    auto readyOf = [](Widget& w) {
        for (const Json& m : w.messages())
            if (m.value("type", "") == "session.ready") return m;
        return Json();
    };
    EXPECT_EQ(readyOf(*perSession)["sessionRuns"], true);
    EXPECT_EQ(readyOf(*legacy)["sessionRuns"], false);

    // Two conversations run when the companion goes away: per-session widgets hear both ends in run order.
    orchestrator->queue().async([shop] {
        StudioConversationsProbe::runs(shop->conversations()).markStarted(QString("c2"));
        StudioConversationsProbe::runs(shop->conversations()).markStarted(QString("c1"));
        shop->agentRunning = true;
        shop->cloud().shipForTests().running = true;
        StudioWorkspacesProbe::startMerge(shop->workspaces());
    });
    perSession->forget();
    legacy->forget();
    sidecar.reset();
    ASSERT_TRUE(
        waitFor([&] { return legacy->count("agent.completed") == 1 && perSession->count("agent.completed") == 2; }));
    QStringList ended;
    for (const Json& m : perSession->messages())
        if (m.value("type", "") == "agent.completed") ended.append(QString::fromStdString(m.value("sessionId", "")));
    EXPECT_EQ(ended, (QStringList{"c2", "c1"}));
    for (Widget* w : {perSession.get(), legacy.get()}) {
        EXPECT_EQ(w->count("workspace.merge.error"), 1);
        EXPECT_EQ(w->count("cloud.exited"), 1);
    }
    for (const Json& m : legacy->messages())
        if (m.value("type", "") == "agent.completed") {
            EXPECT_FALSE(m.contains("sessionId"));
        }
    EXPECT_FALSE(shop->worktreeId);

    // The companion back: the repository is resolved again and both widgets are ready once more.
    perSession->forget();
    legacy->forget();
    startSidecar();
    ASSERT_TRUE(
        waitFor([&] { return perSession->count("session.ready") == 1 && legacy->count("session.ready") == 1; }, 60000));
    EXPECT_TRUE(shop->worktreeId);
}

TEST_F(StudioSessions, TheFolderIsFoundInTheParkedFoldersAndWorkspacesRegisterTheirOwnOrTheirParentsRepository) {
    // Folder 1 holds only a file of that name; folder 2 holds the site.
    plix::testing::writeFile((parked1 + "/blog").toStdString(), "not a folder");
    makeRepository(parked2 + "/blog");
    auto blog = widget("blog");
    ASSERT_TRUE(waitFor([&] { return blog->count("session.ready") == 1; }));
    EXPECT_EQ(session("blog")->sitePath, parked2 + "/blog/");

    // A worktree workspace of shop registers its own folder, a clone its parent's.
    const QString shopPath = makeRepository(parked1 + "/shop");
    const QString worktreePath = QString::fromStdString(plix::testing::makeTempDir("ws")) + "/shop-feature";
    git(shopPath, {"worktree", "add", "-q", "-b", "feature", worktreePath});
    const QString clonePath = QString::fromStdString(plix::testing::makeTempDir("clone")) + "/shop-copy";
    git(shopPath, {"clone", "-q", shopPath, clonePath});
    SiteWorkspace tree{.name = "feature",
                       .site = "shop-feature",
                       .url = "https://shop-feature.test",
                       .path = worktreePath,
                       .parentSite = "shop",
                       .parentPath = shopPath,
                       .branch = "feature"};
    tree.kind = "worktree";
    SiteWorkspace clone{.name = "copy",
                        .site = "shop-copy",
                        .url = "https://shop-copy.test",
                        .path = clonePath,
                        .parentSite = "shop",
                        .parentPath = shopPath,
                        .branch = "main"};
    SiteWorkspace broken{.name = "lost",
                         .site = "shop-lost",
                         .url = "https://shop-lost.test",
                         .path = clonePath,
                         .parentSite = "gone",
                         .parentPath = parked1 + "/gone",
                         .branch = "main"};
    WorkspaceRegistry::save({tree, clone, broken});

    auto feature = widget("shop-feature");
    ASSERT_TRUE(waitFor([&] { return feature->count("session.ready") == 1; }));
    Json ready;
    for (const Json& m : feature->messages())
        if (m.value("type", "") == "session.ready") ready = m;
    EXPECT_EQ(ready["branch"], "feature");
    EXPECT_EQ(ready["workspace"]["kind"], "worktree");
    EXPECT_EQ(ready["workspace"]["parentUrl"], "http://shop.test/");
    EXPECT_EQ(ready["workspace"]["baseBranch"], nullptr);
    auto featureSession = session("shop-feature");
    EXPECT_EQ(featureSession->sitePath, worktreePath);

    auto copy = widget("shop-copy");
    ASSERT_TRUE(waitFor([&] { return session("shop-copy") && session("shop-copy")->repoId.has_value(); }));
    auto copySession = session("shop-copy");
    EXPECT_EQ(copySession->sitePath, clonePath);
    EXPECT_NE(copySession->repoId, featureSession->repoId) << "the worktree has a repository id of its own folder";
    std::shared_ptr<DevtoolsSession> shop;
    auto shopWidget = widget("shop");
    ASSERT_TRUE(waitFor([&] { return (shop = session("shop")) && shop->repoId.has_value(); }));
    EXPECT_EQ(copySession->repoId, shop->repoId) << "a clone registers its parent's repository";

    // A parent folder that is gone: the sidecar's error reaches the widget and the queued prompts are dropped.
    std::shared_ptr<DevtoolsSession> lostSession;
    std::atomic<bool> queued{false};
    orchestrator->queue().async([&] {
        lostSession = std::dynamic_pointer_cast<DevtoolsSession>(orchestrator->sessionForSite("shop-lost"));
        lostSession->pendingPrompts.append({"hello", "", std::nullopt});
        queued = true;
    });
    ASSERT_TRUE(waitFor([&] { return queued.load(); }));
    auto lost = widget("shop-lost");
    ASSERT_TRUE(waitFor([&] {
        for (const Json& m : lost->messages())
            if (m.value("type", "") == "error" && m.value("message", "").find("No such folder") != std::string::npos)
                return true;
        return false;
    }));
    ASSERT_TRUE(waitFor([&] { return !lostSession->resolutionInFlight; }));
    EXPECT_TRUE(lostSession->pendingPrompts.isEmpty());
    EXPECT_FALSE(lostSession->repoId);
}

TEST_F(StudioSessions, ASiteReachedThroughALinkBecomesReadyWithGitAndWithout) {
    // A linked site: its entry in the parked folder is a link to the project, wherever that is.
    const QString elsewhere = QString::fromStdString(plix::testing::makeTempDir("linked"));
    makeRepository(elsewhere + "/shop");
    QDir().mkpath(elsewhere + "/notes");
    plix::testing::writeFile((elsewhere + "/notes/index.php").toStdString(), "<?php echo 2;\n");
    for (const char* name : {"shop", "notes"})
        ASSERT_TRUE(QFile::link(elsewhere + "/" + name, parked1 + "/" + name)) << name;
    auto shop = widget("shop");
    auto notes = widget("notes");
    ASSERT_TRUE(waitFor([&] { return shop->count("session.ready") == 1; }));
    ASSERT_TRUE(waitFor([&] {
        for (const Json& m : notes->messages())
            if (m.value("type", "") == "session.non_git" && m.value("isNonGit", false)) return true;
        return false;
    }));
    EXPECT_TRUE(session("shop")->worktreeId);
    EXPECT_TRUE(session("notes")->repoId);
}

TEST_F(StudioSessions, ASiteWithoutAFolderIsToldAtOnceAndTheLastPageLeavingPutsTheSessionToRest) {
    // A name the web server serves for no site opens no socket at all.
    EXPECT_FALSE(Widget(server->port(), "nowhere", mint("nowhere")).opened());
    // An entry of the site tool's own folder that is no project: a site to the web server, none to the Studio.
    QDir().mkpath(TessikConfig::folder() + "Sites");
    plix::testing::writeFile((TessikConfig::folder() + "Sites/nowhere").toStdString(), "");
    auto nowhere = widget("nowhere");
    ASSERT_TRUE(waitFor([&] { return nowhere->count("error") >= 1; }, 5000)) << "answered without waiting for anything";
    bool named = false;
    for (const Json& m : nowhere->messages())
        named = named ||
                m.value("message", "") == "No parked site found for \"nowhere.test\". Park the project in Plix first.";
    EXPECT_TRUE(named);
    nowhere->send(Json{{"type", "dumps.subscribe"}});
    auto s = session("nowhere");
    ASSERT_TRUE(waitFor([&] { return s->dumps().subscribers().size() == 1; }));
    nowhere.reset();
    ASSERT_TRUE(waitFor([&] { return s->subscribers.isEmpty() && s->dumps().subscribers().isEmpty(); }));
}

TEST_F(StudioSessions, TheWidgetsTerminalsRunInTheSidecarsPseudoTerminals) {
    makeRepository(parked1 + "/shop");
    auto w = widget("shop");
    // Asked for before the session knows its worktree: opened once it does, with the size given meanwhile.
    w->send(Json{{"type", "term.spawn"}, {"terminalId", "t1"}});
    w->send(Json{{"type", "term.resize"}, {"terminalId", "t1"}, {"cols", 100}, {"rows", 33}});
    ASSERT_TRUE(waitFor([&] { return w->count("session.ready") == 1; }));
    w->send(Json{{"type", "term.write"}, {"terminalId", "t1"}, {"data", "stty size\n"}});
    ASSERT_TRUE(waitFor([&] { return terminalText(*w, "t1").contains("33 100"); }))
        << terminalText(*w, "t1").toStdString();
    w->send(Json{{"type", "term.resize"}, {"terminalId", "t1"}, {"cols", 132}, {"rows", 50}});
    w->send(Json{{"type", "term.write"}, {"terminalId", "t1"}, {"data", "stty size\n"}});
    ASSERT_TRUE(waitFor([&] { return terminalText(*w, "t1").contains("50 132"); }));

    // Detached, the shell goes on and its output is kept; the next spawn replays it.
    w->send(Json{{"type", "term.detach"}, {"terminalId", "t1"}});
    w->send(Json{{"type", "term.write"}, {"terminalId", "t1"}, {"data", "echo marker-$((6*7))\n"}});
    auto status = [&] { return sidecartest::httpRequest(port, "GET", "/api/status").body; };
    ASSERT_TRUE(waitFor([&] { return status().find("\"ptys\":1") != std::string::npos; }));
    // The widget saw none of it; the replay brings it.
    EXPECT_FALSE(terminalText(*w, "t1").contains("marker-42"));
    w->send(Json{{"type", "term.spawn"}, {"terminalId", "t1"}});
    ASSERT_TRUE(waitFor([&] { return terminalText(*w, "t1").contains("marker-42"); }));

    // Killed: the widget hears the end with the shell's exit code, and the sidecar runs no terminal any more.
    w->send(Json{{"type", "term.kill"}, {"terminalId", "t1"}});
    ASSERT_TRUE(waitFor([&] { return w->count("term.exited") == 1; }));
    for (const Json& m : w->messages())
        if (m.value("type", "") == "term.exited") {
            EXPECT_EQ(m["terminalId"], "t1");
            EXPECT_EQ(m["exitCode"], 128 + SIGHUP);
        }
    ASSERT_TRUE(waitFor([&] { return status().find("\"ptys\":0") != std::string::npos; }));

    // The main terminal has no id; a script's own exit code comes back.
    w->send(Json{{"type", "term.spawn"}});
    w->send(Json{{"type", "term.write"}, {"data", "exit 7\n"}});
    ASSERT_TRUE(waitFor([&] { return w->count("term.exited") == 2; }));
    EXPECT_EQ(w->messages().last(), (Json{{"type", "term.exited"}, {"exitCode", 7}}));
}

// A socket is told what its token grants, and every socket how many Studio windows with powers are open. The page's
// frame (no powers) opens no terminal, however it asks; its "Answer in the Studio window" brings the open window to
// the conversation instead of opening another; and the page the user is on, as its reports say, reaches the windows.
TEST_F(StudioSessions, OnlyTheStudioWindowsSocketRunsAndThePanelBringsThatWindowToTheQuestion) {
    makeRepository(parked1 + "/shop");
    auto window = widget("shop");
    ASSERT_TRUE(waitFor([&] { return window->count("studio.powers") == 1; }));
    EXPECT_EQ(window->first("studio.powers")["powers"], true);
    auto panel = widget("shop", false, false);
    ASSERT_TRUE(waitFor([&] { return panel->count("studio.powers") == 1 && panel->count("session.ready") == 1; }));
    const Json powers = panel->first("studio.powers");
    EXPECT_EQ(powers["powers"], false);
    EXPECT_NE(std::find(powers["needed"].begin(), powers["needed"].end(), Json("term.spawn")), powers["needed"].end());
    Json windows;
    for (const Json& m : panel->messages())
        if (m.value("type", "") == "studio.windows") windows = m;
    EXPECT_EQ(windows["open"], 1) << "the window's socket";

    panel->send(Json{{"type", "term.spawn"}, {"terminalId", "t1"}});
    panel->send(Json{{"type", "term.write"}, {"terminalId", "t1"}, {"data", "touch ran-from-the-frame\n"}});
    ASSERT_TRUE(waitFor([&] { return panel->count("error") == 2; }));
    for (const Json& m : panel->messages())
        if (m.value("type", "") == "error") {
            EXPECT_NE(m.value("refused", ""), "");
        }
    auto status = [&] { return sidecartest::httpRequest(port, "GET", "/api/status").body; };
    EXPECT_NE(status().find("\"ptys\":0"), std::string::npos) << status();
    EXPECT_FALSE(QFile::exists(parked1 + "/shop/ran-from-the-frame"));

    // "Answer in the Studio window": the open window is told, the panel hears that it was.
    panel->send(Json{{"type", "studio.show"}, {"sessionId", "conversation-2"}});
    ASSERT_TRUE(waitFor([&] { return window->count("studio.show") == 1 && panel->count("studio.shown") == 1; }));
    EXPECT_EQ(window->first("studio.show")["sessionId"], "conversation-2");
    EXPECT_EQ(panel->first("studio.shown")["windows"], 1);
    EXPECT_EQ(panel->count("studio.show"), 0);

    // The page the user is on, as its loader reported it: data, cut to bounds, to every Studio of the site.
    server->studioHost->receiveAIContext(
        "shop.test",
        Json{{"url", "http://shop.test/cart?x=1"}, {"pathname", "/cart"}, {"title", std::string(500, 't')}});
    ASSERT_TRUE(waitFor([&] { return window->count("page.context") == 1; }));
    EXPECT_EQ(window->first("page.context"), (Json{{"type", "page.context"},
                                                   {"url", "http://shop.test/cart?x=1"},
                                                   {"pathname", "/cart"},
                                                   {"title", std::string(300, 't')}}));

    // The window gone, the panel hears no window is open, and its next ask is answered so.
    window.reset();
    ASSERT_TRUE(waitFor([&] {
        Json last;
        for (const Json& m : panel->messages())
            if (m.value("type", "") == "studio.windows") last = m;
        return last.value("open", -1) == 0;
    }));
    panel->send(Json{{"type", "studio.show"}});
    ASSERT_TRUE(waitFor([&] { return panel->count("studio.shown") == 2; }));
    EXPECT_EQ(panel->messages().last(), (Json{{"type", "studio.shown"}, {"windows", 0}}));
}

TEST_F(StudioSessions, ASupersededDeploysRealClearEndsItsSuppressionAndItsExitEndsTheShip) {
    makeRepository(parked1 + "/shop");
    auto w = widget("shop");
    ASSERT_TRUE(waitFor([&] { return w->count("session.ready") == 1; }));
    auto shop = session("shop");
    std::atomic<bool> sent{false};
    orchestrator->queue().async([&] {
        shop->cloud().shipForTests().suppressing = true;
        shop->cloud().shipForTests().running = true;
        sent =
            orchestrator->sendToSidecar(Json{{"type", "run_script.run"},
                                             {"worktreeId", shop->worktreeId->toStdString()},
                                             {"terminalId", "cloud-deploy"},
                                             {"script", "printf 'old output'; sleep 0.5; clear; printf 'new output'"}});
    });
    ASSERT_TRUE(waitFor([&] { return sent.load(); }));
    ASSERT_TRUE(waitFor([&] { return w->count("cloud.exited") == 1; }));
    const QString shown = terminalText(*w, "cloud-deploy");
    EXPECT_TRUE(shown.startsWith("\x1b[2J")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("new output"));
    EXPECT_FALSE(shown.contains("old output"));
    std::atomic<bool> read{false};
    QString tail;
    orchestrator->queue().async([&] {
        tail = shop->cloud().ship().tail.text();
        read = true;
    });
    ASSERT_TRUE(waitFor([&] { return read.load(); }));
    EXPECT_TRUE(tail.startsWith("old output") && tail.endsWith("new output")) << "the tail keeps all of it";
}

// The messages of one widget from the first of that type on, with their conversation ids.
QStringList typesFrom(Widget& w, const QString& first) {
    QStringList out;
    bool on = false;
    for (const Json& m : w.messages()) {
        const QString type = QString::fromStdString(m.value("type", ""));
        on = on || type == first;
        // A legacy widget's history replay names no conversation ("sessionId": null).
        const bool named = m.contains("sessionId") && m["sessionId"].is_string();
        if (on)
            out.append(type + (named ? "@" + QString::fromStdString(m["sessionId"].get<std::string>()) : QString()));
    }
    return out;
}

Json firstOf(Widget& w, const std::string& type) {
    for (const Json& m : w.messages())
        if (m.value("type", "") == type) return m;
    return Json();
}

// A scripted run of the coding agent companion: a tool call, a question answered, a plan approved, a file changed,
// a rename and the end, as the per-session widget and the legacy one receive them.
void playFullRun(StudioSessions& fixture, Widget& perSession, Widget& legacy, Widget& asker) {
    asker.send(Json{{"type", "prompt"}, {"text", "Make the buttons blue play:full-run"}, {"agent", "opencode"}});
    ASSERT_TRUE(waitFor([&] { return asker.count("ask_user.question") == 1; }));
    const Json question = firstOf(asker, "ask_user.question");
    Json answer{{"type", "ask_user.answer"}, {"questionId", "question-1"}, {"answer", "navy"}};
    if (question.contains("sessionId")) answer["sessionId"] = question["sessionId"];
    asker.send(answer);
    ASSERT_TRUE(waitFor([&] { return asker.count("agent.plan_approval") == 1; }));
    Json response{{"type", "plan.respond"}, {"approvalId", "plan-1"}, {"approved", true}};
    if (question.contains("sessionId")) response["sessionId"] = question["sessionId"];
    asker.send(response);
    ASSERT_TRUE(
        waitFor([&] { return perSession.count("agent.completed") == 1 && legacy.count("agent.completed") == 1; }));
    // The end refreshes the changes view: the sidecar's diff with the git status of the folder.
    ASSERT_TRUE(waitFor([&] { return perSession.count("changes") >= 1; }));
    (void)fixture;
}

TEST_F(StudioSessions, AScriptedPerSessionRunReachesEachWidgetInItsOwnForm) {
    const QString shopPath = makeRepository(parked1 + "/shop");
    plix::testing::writeFile((shopPath + "/style.css").toStdString(), "button { color: red; }\n");
    git(shopPath, {"add", "style.css"});
    git(shopPath, {"commit", "-q", "-m", "style"});
    auto perSession = widget("shop");
    perSession->send(Json{{"type", "session.hello"}, {"sessionRuns", true}, {"studio", true}});
    auto legacy = widget("shop");
    ASSERT_TRUE(
        waitFor([&] { return perSession->count("session.ready") >= 1 && legacy->count("session.ready") >= 1; }));
    ASSERT_TRUE(waitFor([&] { return StudioConversationsProbe::runs(session("shop")->conversations()).sessionRuns; }));
    playFullRun(*this, *perSession, *legacy, *perSession);
    const QString c = "@conversation-1";
    EXPECT_EQ(typesFrom(*perSession, "chat.user_message")
                  .filter(QRegularExpression("^(chat|agent|ask_user|session\\.(busy|attention|renamed)|worktree)")),
              (QStringList{"chat.user_message",
                           "session.renamed" + c,
                           "session.busy" + c,
                           "worktree.busy",
                           "agent.started" + c,
                           "agent.system_prompt" + c,
                           "agent.thinking" + c,
                           "agent.tool_use" + c,
                           "agent.tool_result" + c,
                           "ask_user.question" + c,
                           "session.attention" + c,
                           "session.attention.cleared" + c,
                           "agent.plan_approval" + c,
                           "session.attention" + c,
                           "session.attention.cleared" + c,
                           "agent.plan_responded" + c,
                           "agent.tool_use" + c,
                           "agent.tool_result" + c,
                           "session.renamed" + c,
                           "agent.message" + c,
                           "session.busy.cleared" + c,
                           "worktree.busy",
                           "agent.completed" + c}));
    // The legacy widget shows the conversation that became current with the run.
    EXPECT_EQ(typesFrom(*legacy, "chat.user_message")
                  .filter(QRegularExpression("^(chat|agent|ask_user|session\\.(busy|attention|renamed)|worktree)")),
              (QStringList{"chat.user_message",
                           "session.renamed" + c,
                           "session.busy" + c,
                           "worktree.busy",
                           "agent.started",
                           "agent.system_prompt",
                           "agent.thinking",
                           "agent.tool_use",
                           "agent.tool_result",
                           "ask_user.question",
                           "session.attention.cleared" + c,
                           "agent.plan_approval",
                           "session.attention.cleared" + c,
                           "agent.plan_responded",
                           "agent.tool_use",
                           "agent.tool_result",
                           "session.renamed" + c,
                           "agent.message",
                           "session.busy.cleared" + c,
                           "worktree.busy",
                           "agent.completed"}));
    EXPECT_EQ(firstOf(*perSession, "agent.tool_result")["result"], "button { color: red; }");
    // Named from its first prompt by the sidecar, then as the agent named it (below).
    EXPECT_EQ(firstOf(*perSession, "session.renamed")["name"], "Make the buttons blue play:full-run");
    EXPECT_EQ(firstOf(*legacy, "chat.user_message")["text"], "Make the buttons blue play:full-run");
    const Json changes = firstOf(*perSession, "changes");
    EXPECT_NE(changes.value("diff", "").find("+button { color: navy; }"), std::string::npos) << changes.dump();
    ASSERT_EQ(changes["files"].size(), 1u) << changes.dump();
    EXPECT_EQ(changes["files"][0]["path"], "style.css");
    EXPECT_NE(changes["files"][0].value("diff", "").find("+button { color: navy; }"), std::string::npos)
        << "the file's own patch";
    EXPECT_EQ(changes["hasRemote"], false);
    auto shop = session("shop");
    EXPECT_FALSE(shop->agentRunning);
    EXPECT_EQ(shop->currentSessionId, "conversation-1");
    EXPECT_EQ(shop->conversations().conversationTitle("conversation-1"), "Navy buttons");
}

Json lastOf(Widget& w, const std::string& type, const std::string& sessionId = {}) {
    Json found;
    for (const Json& m : w.messages())
        if (m.value("type", "") == type &&
            (sessionId.empty() || (m.contains("sessionId") && m["sessionId"] == sessionId)))
            found = m;
    return found;
}

// Waits for the widget's first message of that type after the ones it had, and returns it.
Json awaitNext(Widget& w, const std::string& type, std::size_t after, const std::string& sessionId = {}) {
    Json found;
    waitFor(
        [&] {
            const QList<Json> messages = w.messages();
            for (qsizetype i = qsizetype(after); i < messages.size(); ++i)
                if (messages[i].value("type", "") == type &&
                    (sessionId.empty() ||
                     (messages[i].contains("sessionId") && messages[i]["sessionId"] == sessionId))) {
                    found = messages[i];
                    return true;
                }
            return false;
        },
        30000);
    return found;
}

// Waits for the widget's first message of that type after the ones it had that matches: the reply a step causes,
// not a late one of the step before.
Json awaitMatching(Widget& w, const std::string& type, std::size_t after,
                   const std::function<bool(const Json&)>& matches) {
    Json found;
    waitFor(
        [&] {
            const QList<Json> messages = w.messages();
            for (qsizetype i = qsizetype(after); i < messages.size(); ++i)
                if (messages[i].value("type", "") == type && matches(messages[i])) {
                    found = messages[i];
                    return true;
                }
            return false;
        },
        30000);
    return found;
}

TEST_F(StudioSessions, ConversationsAreCreatedOncePerRequestSwitchedReplayedAndDeleted) {
    makeRepository(parked1 + "/shop");
    auto perSession = widget("shop");
    perSession->send(Json{{"type", "session.hello"}, {"sessionRuns", true}, {"studio", true}});
    auto legacy = widget("shop");
    ASSERT_TRUE(
        waitFor([&] { return perSession->count("session.ready") >= 1 && legacy->count("session.ready") >= 1; }));
    ASSERT_TRUE(waitFor([&] { return StudioConversationsProbe::runs(session("shop")->conversations()).sessionRuns; }));
    // One request id, asked twice: one conversation.
    std::size_t mark = perSession->messages().size();
    perSession->send(Json{{"type", "session.new"}, {"requestId", "r1"}});
    perSession->send(Json{{"type", "session.new"}, {"requestId", "r1"}});
    const Json focus = awaitNext(*perSession, "session.focus", mark);
    ASSERT_EQ(focus["requestId"], "r1");
    const std::string first = focus["sessionId"];
    EXPECT_EQ(countReceived("session.create"), 1);
    // A run in it, its prompt carrying the page context.
    mark = perSession->messages().size();
    perSession->send(Json{{"type", "prompt"},
                          {"text", "Make it blue play:reply"},
                          {"sessionId", first},
                          {"context", {{"url", "http://shop.test/"}, {"title", "Shop"}}}});
    ASSERT_FALSE(awaitNext(*perSession, "agent.completed", mark, first).is_null());
    // A second conversation, then back to the first: its history in the widget's format, the block stripped.
    mark = perSession->messages().size();
    perSession->send(Json{{"type", "session.new"}, {"requestId", "r2"}});
    const std::string second = awaitNext(*perSession, "session.focus", mark)["sessionId"];
    ASSERT_NE(second, first);
    mark = perSession->messages().size();
    perSession->send(Json{{"type", "session.switch"}, {"sessionId", first}});
    const Json history = awaitNext(*perSession, "history.replay", mark, first);
    EXPECT_EQ(nlohmann::json::parse(history["messages"].dump()), nlohmann::json::parse(R"([
        {"kind": "user", "text": "Make it blue play:reply"},
        {"kind": "thinking", "text": "The colour is in the stylesheet."},
        {"kind": "tool", "name": "Read", "args": {"path": "style.css"}},
        {"kind": "agent", "text": "Done."}])"));
    // The legacy widget follows the current conversation; odd messages of the sidecar still make entries.
    mark = legacy->messages().size();
    legacy->send(Json{{"type", "session.switch"}, {"sessionId", second}});
    ASSERT_FALSE(awaitNext(*legacy, "history.replay", mark, second).is_null());
    const std::string worktree = session("shop")->worktreeId->toStdString();
    mark = legacy->messages().size();
    inject(Json{{"type", "messages.list"},
                {"worktreeId", worktree},
                {"sessionId", second},
                {"messages",
                 Json::array({{{"role", "user"}, {"content", "<plix-context>\nunclosed\nFix"}},
                              {{"role", "tool_use"}, {"content", "Bash ls"}, {"metadata", R"({"tool": "Bash"})"}}})}});
    // The replay of the injected list: the switch's own replay of the same conversation may come later.
    const Json injected = awaitMatching(*legacy, "history.replay", mark, [](const Json& m) {
        return m.contains("messages") && m["messages"].is_array() && m["messages"].size() == 2;
    });
    EXPECT_EQ(nlohmann::json::parse(injected["messages"].dump()), nlohmann::json::parse(R"([
        {"kind": "user", "text": "<plix-context>\nunclosed\nFix"}, {"kind": "tool", "name": "Bash", "args": {}}])"));
    // Deleting the current one moves to the other; deleting that leaves none and an empty history.
    mark = legacy->messages().size();
    legacy->send(Json{{"type", "session.delete"}, {"sessionId", second}});
    ASSERT_FALSE(awaitNext(*legacy, "session.deleted", mark).is_null());
    ASSERT_TRUE(waitFor([&] { return session("shop")->currentSessionId == QString::fromStdString(first); }));
    mark = legacy->messages().size();
    legacy->send(Json{{"type", "session.delete"}, {"sessionId", first}});
    // The replay the delete causes names no conversation; the switch to the first one may still send its own.
    const Json empty = awaitMatching(*legacy, "history.replay", mark,
                                     [](const Json& m) { return m.contains("sessionId") && m["sessionId"].is_null(); });
    EXPECT_EQ(empty, (Json{{"type", "history.replay"}, {"messages", Json::array()}, {"sessionId", nullptr}}));
    // In order, leaving out a late replay of the conversation switched to before.
    QStringList after;
    for (const Json& m : legacy->messages().mid(qsizetype(mark)))
        if (m.value("type", "") != "history.replay" || m["sessionId"].is_null())
            after << QString::fromStdString(m.value("type", ""));
    EXPECT_EQ(after.mid(after.indexOf("session.deleted"), 3),
              (QStringList{"session.deleted", "session.list", "history.replay"}));
    EXPECT_EQ(lastOf(*legacy, "session.list")["sessions"], Json::array());
    EXPECT_FALSE(session("shop")->currentSessionId);
}

TEST_F(StudioSessions, AWidgetAttachingDuringARunGetsItsStateAndTheWaitingQuestionsMark) {
    makeRepository(parked1 + "/shop");
    plix::testing::writeFile((parked1 + "/shop/style.css").toStdString(), "button { color: red; }\n");
    auto perSession = widget("shop");
    perSession->send(Json{{"type", "session.hello"}, {"sessionRuns", true}, {"studio", true}});
    ASSERT_TRUE(waitFor([&] {
        return perSession->count("session.ready") >= 1 &&
               StudioConversationsProbe::runs(session("shop")->conversations()).sessionRuns;
    }));
    perSession->send(Json{{"type", "prompt"}, {"text", "Make the buttons blue play:full-run"}});
    const Json question = awaitNext(*perSession, "ask_user.question", 0);
    const std::string conversation = question["sessionId"];
    ASSERT_FALSE(conversation.empty());
    auto late = widget("shop");
    late->send(Json{{"type", "session.hello"}, {"sessionRuns", true}});
    ASSERT_FALSE(awaitNext(*late, "ask_user.question", 0).is_null());
    // Before its hello it was a legacy widget with its snapshot; the hello brings the replay.
    QStringList replay = typesFrom(*late, "session.ready")
                             .filter(QRegularExpression("^(session\\.(ready|list)|worktree|agent|chat|ask_user)"));
    replay = replay.mid(replay.lastIndexOf("session.ready"));
    EXPECT_EQ(replay.mid(0, 6), (QStringList{"session.ready", "session.list", "worktree.busy",
                                             "agent.started@" + QString::fromStdString(conversation),
                                             "chat.user_message@" + QString::fromStdString(conversation),
                                             "ask_user.question@" + QString::fromStdString(conversation)}));
    EXPECT_EQ(lastOf(*late, "worktree.busy")["busy"], true);
    EXPECT_EQ(lastOf(*late, "chat.user_message")["text"], "Make the buttons blue play:full-run");
    // The list the late widget got marks the conversation that waits for the user; the answer clears it.
    Json summary;
    const Json list = lastOf(*late, "session.list");
    for (const Json& s : list["sessions"])
        if (s["id"] == conversation) summary = s;
    EXPECT_EQ(summary["attention"], true);
    EXPECT_EQ(summary["busy"], true);
    const std::size_t mark = late->messages().size();
    late->send(Json{
        {"type", "ask_user.answer"}, {"sessionId", conversation}, {"questionId", "question-1"}, {"answer", "navy"}});
    ASSERT_FALSE(awaitNext(*late, "session.attention.cleared", mark, conversation).is_null());
    ASSERT_FALSE(awaitNext(*perSession, "agent.plan_approval", 0).is_null());
    perSession->send(
        Json{{"type", "plan.respond"}, {"sessionId", conversation}, {"approvalId", "plan-1"}, {"approved", true}});
    ASSERT_FALSE(awaitNext(*late, "agent.completed", mark, conversation).is_null());
}

// Conversations waiting at once on questions of the same id (the scripted agent names every question alike): an
// answer reaches the conversation it names and clears that one's question alone, in any order; an answer that names
// a conversation whose question it no longer is goes nowhere and says so.
TEST_F(StudioSessions, AnAnswerReachesTheConversationItNamesAlone) {
    makeRepository(parked1 + "/shop");
    plix::testing::writeFile((parked1 + "/shop/style.css").toStdString(), "button { color: red; }\n");
    auto w = widget("shop");
    w->send(Json{{"type", "session.hello"}, {"sessionRuns", true}, {"studio", true}});
    ASSERT_TRUE(waitFor([&] {
        return w->count("session.ready") >= 1 &&
               StudioConversationsProbe::runs(session("shop")->conversations()).sessionRuns;
    }));
    std::vector<std::string> conversations;
    for (const char* request : {"a", "b", "c"}) {
        std::size_t mark = w->messages().size();
        w->send(Json{{"type", "session.new"}, {"requestId", request}});
        conversations.push_back(awaitNext(*w, "session.focus", mark)["sessionId"]);
        ASSERT_FALSE(conversations.back().empty());
        w->send(Json{{"type", "prompt"}, {"text", "Make it blue play:full-run"}, {"sessionId", conversations.back()}});
        ASSERT_FALSE(awaitNext(*w, "ask_user.question", mark, conversations.back()).is_null());
    }
    auto waiting = [&] {
        QStringList out;
        std::atomic<bool> read{false};
        orchestrator->queue().async([&] {
            for (const auto& [id, interaction] :
                 StudioConversationsProbe::pendingInteractions(session("shop")->conversations()).all())
                out << id;
            read = true;
        });
        waitFor([&] { return read.load(); });
        return out;
    };
    auto ids = [&](std::initializer_list<std::size_t> which) {
        QStringList out;
        for (std::size_t i : which) out << QString::fromStdString(conversations[i]);
        out.sort();
        return out;
    };
    ASSERT_EQ(waiting(), ids({0, 1, 2}));
    // Answered in another order than they were asked: each answer moves its own conversation on, no other.
    for (const std::size_t i : {std::size_t(1), std::size_t(2), std::size_t(0)}) {
        const std::size_t mark = w->messages().size();
        w->send(Json{{"type", "ask_user.answer"},
                     {"sessionId", conversations[i]},
                     {"questionId", "question-1"},
                     {"answer", "navy"}});
        ASSERT_FALSE(awaitNext(*w, "agent.plan_approval", mark, conversations[i]).is_null());
        for (qsizetype m = qsizetype(mark); m < w->messages().size(); ++m) {
            const Json message = w->messages()[m];
            if (message.value("type", "") == "session.attention.cleared" ||
                message.value("type", "") == "agent.plan_approval") {
                EXPECT_EQ(message.value("sessionId", ""), conversations[i]) << message.dump();
            }
        }
        EXPECT_TRUE(waiting().contains(QString::fromStdString(conversations[i]))) << "its plan waits now";
    }
    // The question was answered: the same answer again finds nothing waiting in that conversation.
    std::size_t mark = w->messages().size();
    w->send(Json{
        {"type", "ask_user.answer"}, {"sessionId", conversations[0]}, {"questionId", "question-1"}, {"answer", "sky"}});
    const Json refused = awaitNext(*w, "error", mark);
    EXPECT_NE(refused.value("message", "").find("no longer waits"), std::string::npos) << refused.dump();
    EXPECT_EQ(waiting(), ids({0, 1, 2})) << "every plan still waits";
    // Their plans, answered in yet another order, end each run.
    for (const std::size_t i : {std::size_t(2), std::size_t(0), std::size_t(1)}) {
        mark = w->messages().size();
        w->send(Json{
            {"type", "plan.respond"}, {"sessionId", conversations[i]}, {"approvalId", "plan-1"}, {"approved", true}});
        ASSERT_FALSE(awaitNext(*w, "agent.completed", mark, conversations[i]).is_null());
    }
    EXPECT_TRUE(waiting().isEmpty());
}

// A site repository with a local bare origin it tracks.
QString makeTrackedRepository(const QString& folder, const QString& origin) {
    makeRepository(folder);
    git(origin, {"init", "-q", "--bare", "-b", "main"});
    git(folder, {"remote", "add", "origin", origin});
    git(folder, {"push", "-q", "-u", "origin", "main"});
    return folder;
}

TEST_F(StudioSessions, TheScriptedAgentCommitsAndPushesAndTheSessionChecksWithGit) {
    const QString origin = QString::fromStdString(plix::testing::makeTempDir("origin"));
    const QString shop = makeTrackedRepository(parked1 + "/shop", origin);
    auto w = widget("shop");
    w->send(Json{{"type", "session.hello"}, {"sessionRuns", true}});
    ASSERT_TRUE(waitFor([&] {
        return w->count("session.ready") >= 1 &&
               StudioConversationsProbe::runs(session("shop")->conversations()).sessionRuns;
    }));
    plix::testing::writeFile((shop + "/index.php").toStdString(), "<?php echo 2;\n");
    std::size_t mark = w->messages().size();
    w->send(Json{{"type", "repo.commit"}, {"action", "commit-push"}, {"prompt", "Commit and push play:commit-push"}});
    ASSERT_FALSE(awaitNext(*w, "repo.commit.started", mark).is_null());
    Json done = awaitNext(*w, "repo.commit.completed", mark);
    ASSERT_FALSE(done.is_null()) << w->types().join(' ').toStdString();
    EXPECT_EQ(done["pushed"], true);
    QProcess remote;
    remote.start("git", {"-C", origin, "log", "-1", "--format=%s", "main"});
    remote.waitForFinished();
    EXPECT_EQ(remote.readAllStandardOutput().trimmed(), "Commit the current changes");
    // On a branch without upstream the push cannot happen: the user's commit lands with their message, and the
    // run ends with git's reason.
    git(shop, {"checkout", "-q", "-b", "topic"});
    git(shop, {"config", "user.name", "Ada Tester"});
    git(shop, {"config", "user.email", "ada@example.invalid"});
    plix::testing::writeFile((shop + "/index.php").toStdString(), "<?php echo 3;\n");
    mark = w->messages().size();
    w->send(Json{{"type", "repo.commit"},
                 {"action", "commit-push"},
                 {"prompt", "Please commit and push my changes."},
                 {"message", "Echo three"}});
    done = awaitNext(*w, "repo.commit.error", mark);
    ASSERT_FALSE(done.is_null()) << w->types().join(' ').toStdString();
    EXPECT_NE(done.value("message", "").find("git push -q failed"), std::string::npos) << done.dump();
    EXPECT_EQ(git(shop, {"log", "-1", "--format=%s"}).trimmed(), "Echo three");
    // A change the agent is not asked to commit stays: finished.
    plix::testing::writeFile((shop + "/index.php").toStdString(), "<?php echo 4;\n");
    mark = w->messages().size();
    w->send(Json{{"type", "repo.commit"}, {"prompt", "Look around first play:reply"}});
    ASSERT_FALSE(awaitNext(*w, "repo.commit.finished", mark).is_null());
}

class StudioWorkspaces : public StudioSessions {
protected:
    // The main site "shop" on main, its workspace "shop-feature" on feature (a folder of its own, merged with git).
    void SetUp() override {
        StudioSessions::SetUp();
        main = makeRepository(parked1 + "/shop");
        git(main, {"config", "user.name", "Test"});
        git(main, {"config", "user.email", "test@example.test"});
        workspacePath = QString::fromStdString(plix::testing::makeTempDir("ws")) + "/shop-feature";
        git(main, {"worktree", "add", "-q", "-b", "feature", workspacePath});
        SiteWorkspace record{.name = "feature",
                             .site = "shop-feature",
                             .url = "https://shop-feature.test",
                             .path = workspacePath,
                             .parentSite = "shop",
                             .parentPath = main,
                             .branch = "feature"};
        record.baseBranch = "main";
        record.kind = "clone";
        WorkspaceRegistry::save({record});
        w = widget("shop-feature");
        w->send(Json{{"type", "session.hello"}, {"sessionRuns", true}});
        ASSERT_TRUE(waitFor([&] {
            return w->count("session.ready") >= 1 &&
                   StudioConversationsProbe::runs(session("shop-feature")->conversations()).sessionRuns;
        })) << w->types().join(' ').toStdString()
            << " " << received().dump();
    }
    QString log(const QString& folder) {
        QProcess run;
        run.start("git", {"-C", folder, "log", "--format=%s"});
        run.waitForFinished();
        return QString::fromUtf8(run.readAllStandardOutput()).trimmed();
    }
    // The merge from the widget, until it ends with that message.
    Json merge(const std::string& end) {
        const std::size_t mark = w->messages().size();
        w->send(Json{{"type", "workspace.merge"}});
        const Json result = awaitNext(*w, end, mark);
        EXPECT_FALSE(result.is_null()) << w->types().mid(qsizetype(mark)).join(' ').toStdString();
        return result;
    }
    QString main, workspacePath;
    std::unique_ptr<Widget> w;
};

TEST_F(StudioWorkspaces, UncommittedWorkIsCommittedByTheAgentThenMergedInTheMainSite) {
    plix::testing::writeFile((workspacePath + "/feature.php").toStdString(), "<?php // new\n");
    merge("workspace.merge.completed");
    EXPECT_EQ(log(main).split('\n').value(0), "Commit the current changes");
    EXPECT_TRUE(QFileInfo::exists(main + "/feature.php"));
    EXPECT_EQ(countReceived("merge.local"), 0);
}

TEST_F(StudioWorkspaces, AConflictIsMergedByTheSidecarsAgentAndVerifiedOnTheBaseBranch) {
    plix::testing::writeFile((workspacePath + "/conflict.txt").toStdString(), "the workspace's\n");
    git(workspacePath, {"add", "."});
    git(workspacePath, {"commit", "-q", "-m", "workspace side"});
    plix::testing::writeFile((main + "/conflict.txt").toStdString(), "the main site's\n");
    git(main, {"add", "."});
    git(main, {"commit", "-q", "-m", "main side"});
    merge("workspace.merge.completed");
    EXPECT_EQ(countReceived("merge.local"), 1);
    EXPECT_EQ(plix::testing::readFile((main + "/conflict.txt").toStdString()), "resolved by the agent\n");
    EXPECT_TRUE(log(main).contains("workspace side"));
    // The main site moved on: pulling the base brings it into the workspace.
    plix::testing::writeFile((main + "/base.txt").toStdString(), "newer\n");
    git(main, {"add", "."});
    git(main, {"commit", "-q", "-m", "newer on main"});
    const std::size_t mark = w->messages().size();
    w->send(Json{{"type", "workspace.pull_base"}});
    ASSERT_FALSE(awaitNext(*w, "workspace.pull_base.completed", mark).is_null())
        << w->types().mid(qsizetype(mark)).join(' ').toStdString();
    EXPECT_TRUE(QFileInfo::exists(workspacePath + "/base.txt"));
}

class LegacyStudioSessions : public StudioSessions {
protected:
    void SetUp() override {
        sidecarSessionRuns = false;
        StudioSessions::SetUp();
    }
};

TEST_F(LegacyStudioSessions, AScriptedRunOfASidecarWithOneRunAtATimeReachesBothWidgetsPlain) {
    makeRepository(parked1 + "/shop");
    auto hello = widget("shop");
    hello->send(Json{{"type", "session.hello"}, {"sessionRuns", true}, {"studio", true}});
    auto legacy = widget("shop");
    ASSERT_TRUE(waitFor([&] { return hello->count("session.ready") >= 1 && legacy->count("session.ready") >= 1; }));
    playFullRun(*this, *hello, *legacy, *legacy);
    // The sidecar names no conversation: every widget gets the single-conversation forms, and nothing waits.
    const QStringList expected{
        "chat.user_message", "worktree.busy",     "agent.started",     "agent.system_prompt", "agent.thinking",
        "agent.tool_use",    "agent.tool_result", "ask_user.question", "agent.plan_approval", "agent.plan_responded",
        "agent.tool_use",    "agent.tool_result", "agent.message",     "worktree.busy",       "agent.completed"};
    for (Widget* w : {hello.get(), legacy.get()})
        EXPECT_EQ(typesFrom(*w, "chat.user_message")
                      .filter(QRegularExpression("^(chat|agent|ask_user|session\\.(busy|attention)|worktree)")),
                  expected);
    // A failing run is reported as the agent's error.
    legacy->forget();
    legacy->send(Json{{"type", "prompt"}, {"text", "play:fails"}});
    ASSERT_TRUE(waitFor([&] { return legacy->count("error") == 1; }));
    EXPECT_EQ(firstOf(*legacy, "error")["message"], "The coding agent stopped with exit code 3.");
    EXPECT_FALSE(session("shop")->agentRunning);
}

}  // namespace
