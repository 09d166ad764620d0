// The widget's message table against a real session of a real orchestrator whose sidecar and delays are recorded,
// with sockets that record their frames: every one of the types, the refusals, and the grace timers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <mutex>

#include "app/foundation/DevtoolsSwitch.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/host/tests/SidecarFixture.h"
#include "app/studio/session/BrowserDispatch.h"
#include "app/studio/session/DevtoolsSession.h"
#include "app/studio/session/tests/RecordedSession.h"
#include "tests/support/TempHome.h"
#include "app/studio/session/tests/PartProbes.h"

namespace {

using namespace plix;
using namespace plix::sessiontest;
using plix::sidecartest::waitFor;
using Json = platform::json::Value;
using namespace std::chrono_literals;

// What the pages asked of the desktop and the tool updater, each with the thread it ran on.
struct Requests {
    std::mutex mutex;
    QStringList heard;
    void note(const QString& what) {
        const bool main = QThread::currentThread() == QCoreApplication::instance()->thread();
        const std::lock_guard lock(mutex);
        heard.append(what + (main ? "@main" : "@queue"));
    }
    QStringList taken() {
        const std::lock_guard lock(mutex);
        return heard;
    }
};

class SessionDispatch : public RecordedSession {
protected:
    // The installed widget is 1.2.0. The requests are kept apart: the host outlives the case.
    void configure(DevtoolsOrchestrator::Options& options) override {
        options.newerWidgetVersion = [](const QString& running) {
            return running == "1.0.0" ? std::optional<QString>("1.2.0") : std::nullopt;
        };
        options.desktop.showSettings = [r = requests](const QString& pane) { r->note("settings " + pane); };
        options.desktop.showDumpsWindow = [r = requests] { r->note("dumps"); };
        options.desktop.showMailWindow = [r = requests] { r->note("mail"); };
        options.applyToolUpdates = [r = requests] { r->note("tool updates"); };
    }
    const std::shared_ptr<Requests> requests = std::make_shared<Requests>();
};

TEST_F(SessionDispatch, EveryTypeReachesItsRowAndAnUnknownTypeIsUnsupported) {
    const QStringList table = browserMessageTypes();
    // 81 rows; "accept" and "decline" share one.
    ASSERT_EQ(table.size(), 82);
    ASSERT_EQ(table.indexOf("dictation."), table.indexOf("settings.open") + 1);
    ASSERT_EQ(table.indexOf("opencode."), table.indexOf("opencode.providers.list") + 1);
    onQueue([&] {
        session->worktreeId = "wt";
        session->branch = "main";
        session->repoId = "repo";
    });
    auto socket = attach();

    // The desktop's windows open on the main thread, the settings only on the AI and sharing panes; the staged
    // tool updates are applied from the host's queue. Nothing is answered.
    socket->received.clear();
    for (const char* type : {"devtools.update.apply", "dumps.open", "mail.open"})
        dispatch(Json{{"type", type}}, socket);
    for (const char* pane : {"ai", "general", "ravlin"})
        dispatch(Json{{"type", "settings.open"}, {"pane", pane}}, socket);
    ASSERT_TRUE(waitFor([&] { return requests->taken().size() == 5; })) << requests->taken().join(", ").toStdString();
    EXPECT_EQ(requests->taken(), (QStringList{"tool updates@queue", "dumps@main", "mail@main", "settings ai@main",
                                              "settings ravlin@main"}));
    EXPECT_TRUE(socket->received.isEmpty());
    // A row whose handler is not there says its feature is not built yet, to the asking socket.
    onQueue([&] { session->handlers.remove("cloud.connect"); });
    dispatch(Json{{"type", "cloud.connect"}}, socket);
    ASSERT_EQ(socket->types(), QStringList{"error"});
    EXPECT_EQ(socket->received[0].value("message", ""),
              "Cloud deploys (\"cloud.connect\") is not built into this version of Plix yet.");
    // The rows handled here: what each sends to the sidecar or the browsers.
    struct Case {
        Json message;
        QStringList sidecar, browsers;
    } cases[] = {
        {{{"type", "session.hello"}, {"sessionRuns", true}}, {}, {}},
        {{{"type", "stop"}}, {"agent.stop"}, {}},
        {{{"type", "clear"}, {"sessionId", "c1"}}, {"agent.clear"}, {}},
        {{{"type", "session.delete"}, {"sessionId", "c1"}}, {"session.delete"}, {}},
        {{{"type", "session.delete"}, {"sessionId", ""}}, {}, {}},
        {{{"type", "session.list"}}, {"session.list"}, {}},
        {{{"type", "session.new"}, {"requestId", "r"}}, {"session.create"}, {}},
        {{{"type", "session.switch"}, {"sessionId", "c1"}}, {"messages.list"}, {"session.list"}},
        {{{"type", "repo.commit"}, {"prompt", "p"}}, {}, {"repo.commit.error"}},
        {{{"type", "repo.discard"}}, {}, {"repo.discard.error"}},
        {{{"type", "workspace.create"}}, {}, {"workspace.create_error"}},
        {{{"type", "workspace.merge"}}, {}, {"workspace.merge.error"}},
        // Outside a workspace the update is not asked for and answered with nothing.
        {{{"type", "workspace.pull_base"}}, {}, {}},
        {{{"type", "workspace.delete"}, {"host", "shop-x"}}, {}, {"error"}},
        {{{"type", "accept"}}, {}, {"system"}},
        {{{"type", "decline"}}, {}, {"system"}},
        {{{"type", "changes.refresh"}}, {"diff.get"}, {}},
        {{{"type", "preview.response"}, {"requestId", 7}, {"success", "yes"}, {"data", "d"}}, {"preview.response"}, {}},
        {{{"type", "ask_user.answer"}, {"questionId", "q"}, {"answer", "a"}}, {"ask_user.answer"}, {}},
        {{{"type", "dev.restart"}}, {}, {"dev.status"}},
        {{{"type", "plan.respond"}, {"approvalId", "p"}, {"approved", 1}, {"feedback", ""}}, {"plan.respond"}, {}},
        {{{"type", "host.tool.response"}, {"callId", "c"}, {"content", {{"a", 1}}}}, {"host.tool.response"}, {}},
        {{{"type", "repo.git_init"}}, {"repo.git_init"}, {}},
        {{{"type", "gondal.status.request"}}, {}, {"gondal.status"}},
        {{{"type", "gondal.stop"}}, {}, {}},
        {{{"type", "cloud.ship.cancel"}}, {}, {}},
        {{{"type", "clipboard.copy"}, {"text", ""}}, {}, {}},
        {{{"type", "settings.open"}, {"pane", "general"}}, {}, {}},
        {{{"type", "dumps.status.request"}}, {}, {"dumps.status"}},
        {{{"type", "dumps.subscribe"}}, {}, {"dumps.status", "dumps.snapshot"}},
        {{{"type", "dumps.unsubscribe"}}, {}, {}},
        {{{"type", "dumps.clear"}}, {}, {}},
        // No parked folder holds "shop", no language server runs and the folder is not known yet.
        {{{"type", "files.refresh"}}, {}, {}},
        {{{"type", "lsp.start"}}, {}, {"lsp.error"}},
        {{{"type", "lsp.tx"}, {"payload", {{"id", 1}}}}, {}, {}},
        {{{"type", "lsp.stop"}}, {}, {}},
        {{{"type", "ravlin.start"}}, {}, {"ravlin.status"}},
        {{{"type", "ravlin.stop"}}, {}, {}},
        {{{"type", "ravlin.token.set"}}, {}, {"ravlin.status"}},
        {{{"type", "file.search"}, {"query", "x"}}, {}, {"file.search.error"}},
        {{{"type", "opencode.auth.set"}, {"provider", "x"}, {"key", 3}}, {"opencode.auth.set"}, {}},
        {{{"type", "file.read"}, {"path", "a.php"}}, {"file.get"}, {}},
        {{{"type", "file.save"}, {"path", "a.php"}, {"content", "x"}}, {"file.save"}, {}},
        {{{"type", "file.read"}, {"path", ""}}, {}, {}},
        {{{"type", 5}}, {}, {"host.unsupported"}},
        {{{"type", "Session.hello"}}, {}, {"host.unsupported"}},
        {Json::array(), {}, {"host.unsupported"}},
    };
    for (const Case& c : cases) {
        toSidecar.clear();
        socket->received.clear();
        dispatch(c.message, socket);
        EXPECT_EQ(sidecarTypes(), c.sidecar) << c.message.dump();
        EXPECT_EQ(socket->types(), c.browsers) << c.message.dump();
    }
    // The members read by their rules.
    toSidecar.clear();
    dispatch(Json{{"type", "preview.response"}, {"requestId", 7}, {"success", "YES"}, {"error", 3}}, socket);
    EXPECT_EQ(toSidecar.value(0), (Json{{"type", "preview.response"}, {"requestId", "7"}, {"success", true}}));
    toSidecar.clear();
    dispatch(Json{{"type", "host.tool.response"}, {"callId", "c"}, {"content", {{"a", 1}}}, {"error", "e"}}, socket);
    EXPECT_EQ(toSidecar.value(0),
              (Json{{"type", "host.tool.response"}, {"callId", "c"}, {"success", false}, {"error", "e"}}));
    toSidecar.clear();
    const Json forwarded{{"type", "opencode.auth.set"}, {"provider", "x"}, {"nested", {{"k", Json::array({1, 2})}}}};
    dispatch(forwarded, socket);
    EXPECT_EQ(toSidecar.value(0), forwarded);
    socket->received.clear();
    dispatch(Json{{"type", 5}}, socket);
    EXPECT_EQ(socket->received.value(0), (Json{{"type", "host.unsupported"}, {"request", "5"}}));
    // Without a socket (the orchestrator's own feed) the unsupported answer goes to every browser.
    auto other = attach();
    dispatch(Json{{"type", "nope"}}, nullptr);
    EXPECT_EQ(other->types(), QStringList{"host.unsupported"});
}

// What only a Studio window the user opened may send, as the table says it and the widget is told: answers and
// plans, terminals, the PHP shell, sharing and deploys, discards, workspace merges and deletes, saved files, site
// actions, settings and provider sign-in. On any other socket (the page's frame, a window a page opened) each is
// refused with its type named and does nothing; the same messages from the window's socket, and from the host's
// own feed (no socket), reach their rows, and what needs nothing is taken from either.
TEST_F(SessionDispatch, WhatNeedsTheStudioWindowsPowersIsRefusedOnEveryOtherSocket) {
    const QStringList needed{"devtools.update.apply", "workspace.delete",  "workspace.merge",
                             "workspace.pull_base",   "term.spawn",        "term.write",
                             "term.resize",           "term.detach",       "term.kill",
                             "ask_user.answer",       "plan.respond",      "repo.discard",
                             "autostart.set",         "dev.autostart.set", "vite.autostart.set",
                             "site.action",           "site.service.set",  "site.service.install",
                             "site.database.set",     "gondal.run",        "gondal.stop",
                             "ravlin.token.set",      "ravlin.start",      "ravlin.stop",
                             "cloud.connect",         "cloud.ship",        "cloud.ship.cancel",
                             "prompt.response",       "opencode.",         "file.save"};
    EXPECT_EQ(browserMessageTypes(StudioPower::window), needed);
    for (const char* free : {"prompt", "session.list", "studio.show", "file.read", "repo.commit", "settings.open",
                             "opencode.providers.list", "dumps.preserve.set", "settings.model.set"})
        EXPECT_EQ(browserMessagePower(free), StudioPower::none) << free;
    EXPECT_EQ(browserMessagePower("opencode.auth.set"), StudioPower::window) << "the prefix row's";
    EXPECT_EQ(browserMessagePower("nope"), StudioPower::none);

    onQueue([&] {
        session->worktreeId = "wt";
        session->branch = "main";
    });
    auto framed = attach(StudioPower::none);
    auto window = attach(StudioPower::window);
    for (QString type : needed) {
        if (type.endsWith('.')) type += "auth.set";
        const Json message{{"type", type.toStdString()}, {"questionId", "q"}, {"sessionId", "c1"},
                           {"terminalId", "shell-1"},    {"path", "a.php"},   {"content", "x"},
                           {"code", "echo 1;"}};
        toSidecar.clear();
        framed->received.clear();
        dispatch(message, framed);
        ASSERT_EQ(framed->types(), QStringList{"error"}) << type.toStdString();
        EXPECT_EQ(framed->received[0].value("refused", ""), type.toStdString());
        EXPECT_TRUE(toSidecar.isEmpty()) << type.toStdString() << ": " << sidecarTypes().join(", ").toStdString();
    }
    // The window's own answer and the host's feed reach the agent; a prompt is taken from the frame.
    for (const auto& from : {window, std::shared_ptr<RecordingSocket>()}) {
        toSidecar.clear();
        dispatch(Json{{"type", "ask_user.answer"}, {"questionId", "q"}, {"sessionId", "c1"}, {"answer", "Write"}},
                 from);
        EXPECT_EQ(sidecarTypes(), QStringList{"ask_user.answer"});
    }
    framed->received.clear();
    dispatch(Json{{"type", "session.list"}}, framed);
    EXPECT_TRUE(framed->types().filter("error").isEmpty()) << framed->types().join(", ").toStdString();
    // A socket that left keeps nothing: its address, taken again by a new socket, has no powers.
    onQueue([&] { session->removeBrowser(window); });
    EXPECT_FALSE(read<bool>([&] { return session->poweredBrowsers.contains(window.get()); }));
}

TEST_F(SessionDispatch, RefusalsAndAnswersWithoutAWorktreeOrASidecar) {
    auto socket = attach();
    // A discard naming anything but paths would read as "discard everything": refused.
    dispatch(Json{{"type", "repo.discard"}, {"paths", Json::array({"a.php", 3})}}, socket);
    EXPECT_EQ(socket->types(), QStringList{"error"});
    // An action that is not exactly "commit-push" commits.
    onQueue([&] {
        session->worktreeId = "wt";
        session->sitePath = QString::fromStdString(plix::testing::makeTempDir("shop"));
    });
    toSidecar.clear();
    dispatch(Json{{"type", "repo.commit"}, {"action", "push"}, {"prompt", "p"}, {"model", 3}}, socket);
    ASSERT_EQ(toSidecar.size(), 1);
    EXPECT_EQ(toSidecar[0]["systemPromptLabel"], "Committing changes");
    EXPECT_FALSE(toSidecar[0].contains("model")) << "only a string names a model";
    onQueue([&] {
        session->worktreeId.reset();
        session->sitePath.reset();
        StudioConversationsProbe::commitRuns(session->conversations()) =
            DevtoolsCommitRuns(StudioConversationsProbe::runs(session->conversations()).sessionRuns);
    });
    socket->received.clear();

    // Without a worktree: saves and reads are not ready, a save without content is refused, a stop is only
    // recorded, a clear does nothing.
    for (const Json& content : {Json(nullptr), Json::object(), Json(3)}) {
        socket->received.clear();
        dispatch(Json{{"type", "file.save"}, {"path", "a.php"}, {"content", content}}, socket);
        ASSERT_EQ(socket->types(), QStringList{"file.save_error"});
        EXPECT_EQ(socket->received[0]["error"], "The save carried no file content; the file was left as it was.");
    }
    socket->received.clear();
    dispatch(Json{{"type", "file.read"}, {"path", "a.php"}}, socket);
    EXPECT_EQ(socket->received.value(0), (Json{{"type", "file.save_error"},
                                               {"path", "a.php"},
                                               {"error", "Worktree not ready yet \u2014 try again in a moment."}}));
    toSidecar.clear();
    dispatch(Json{{"type", "stop"}}, socket);
    dispatch(Json{{"type", "clear"}}, socket);
    EXPECT_TRUE(toSidecar.isEmpty());
    EXPECT_TRUE(StudioConversationsProbe::runs(session->conversations()).stopRequestedAll);

    // A sidecar that is not there: the answer and the plan response say so; the waiting question is cleared first.
    onQueue([&] { session->worktreeId = "wt"; });
    sidecarUp = false;
    socket->received.clear();
    dispatch(Json{{"type", "ask_user.answer"}, {"questionId", "q"}}, socket);
    dispatch(Json{{"type", "plan.respond"}, {"approvalId", "p"}}, socket);
    ASSERT_EQ(socket->types(), (QStringList{"error", "error"}));
    EXPECT_EQ(socket->received[0]["message"],
              "Your answer could not reach the agent \u2014 the AI service is offline.");
    EXPECT_EQ(socket->received[1]["message"],
              "Your plan response could not reach the agent \u2014 the AI service is offline.");

    // The hello counts only the boolean true.
    dispatch(Json{{"type", "session.hello"}, {"sessionRuns", "true"}, {"studio", 1}}, socket);
    EXPECT_TRUE(session->helloSessionRuns.isEmpty());
    EXPECT_TRUE(session->studioBrowsers.isEmpty());
    dispatch(Json{{"type", "session.hello"}, {"sessionRuns", true}, {"studio", true}}, socket);
    EXPECT_TRUE(session->helloSessionRuns.contains(socket.get()));
    EXPECT_TRUE(session->studioBrowsers.contains(socket.get()));
    // A page that runs an older widget than the installed one hears of the installed version; others do not.
    socket->received.clear();
    dispatch(Json{{"type", "session.hello"}, {"bundleVersion", "1.0.0"}}, socket);
    dispatch(Json{{"type", "session.hello"}, {"bundleVersion", "1.2.0"}}, socket);
    dispatch(Json{{"type", "session.hello"}, {"bundleVersion", 1}}, socket);
    EXPECT_EQ(socket->received, (QList<Json>{Json{{"type", "devtools.bundle"}, {"version", "1.2.0"}}}));

    // A change of the capture settings reaches the dumps stream's subscribers only, with the values the main
    // thread noted.
    DumpCaptureSettings::note({true, 0.05, true});
    auto watcher = attach();
    dispatch(Json{{"type", "dumps.subscribe"}}, watcher);
    socket->received.clear();
    watcher->received.clear();
    host->broadcastDumpsStatus();
    ASSERT_TRUE(waitFor([&] { return watcher->types() == QStringList{"dumps.status"}; }));
    EXPECT_EQ(watcher->received[0],
              (Json{{"type", "dumps.status"}, {"enabled", true}, {"minQueryDuration", 50.0}, {"preserveLogs", true}}));
    onQueue([] {});
    EXPECT_TRUE(socket->received.isEmpty());
    dispatch(Json{{"type", "dumps.unsubscribe"}}, watcher);
    EXPECT_TRUE(session->dumps().subscribers().isEmpty());
}

TEST_F(SessionDispatch, TheFanOutDropsFailingSocketsAndPicksTheVariantPerBrowser) {
    auto a = attach(), b = attach(), c = attach();
    onQueue([&] {
        StudioConversationsProbe::runs(session->conversations()) = DevtoolsRunTracker(true);
        session->helloSessionRuns.insert(b.get());
        StudioConversationsProbe::historyRequesters(session->conversations())["x"].insert(a.get());
        session->dumps().subscribe(a);
    });
    a->failing = true;
    c->failing = true;
    ::testing::internal::CaptureStdout();
    onQueue([&] {
        StudioConversationsProbe::sendPerConversationToBrowsers(session->conversations(),
                                                                {R"({"type":"one"})", R"({"type":"two"})"},
                                                                std::optional<QString>(R"({"type":"single"})"));
    });
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(session->subscribers, (QList<DevtoolsSession::Socket>{b}));
    EXPECT_TRUE(a->closed && c->closed && !b->closed);
    EXPECT_TRUE(StudioConversationsProbe::historyRequesters(session->conversations()).value("x").isEmpty());
    EXPECT_EQ(session->dumps().subscribers().size(), 1) << "kept until the disconnection is handled";
    const std::string line = "[PlixDevtools] dropping unresponsive browser socket (site: shop)\n";
    EXPECT_EQ(log, line + line);
    EXPECT_EQ(b->types(), (QStringList{"one", "two"})) << "a per-session browser gets every conversation's text";
    // With per-session runs off every browser is a legacy one, whatever its hello said.
    onQueue([&] { StudioConversationsProbe::runs(session->conversations()) = DevtoolsRunTracker(false); });
    b->received.clear();
    onQueue([&] {
        StudioConversationsProbe::sendPerConversationToBrowsers(session->conversations(), {R"({"type":"one"})"},
                                                                std::optional<QString>(R"({"type":"single"})"));
    });
    EXPECT_EQ(b->types(), QStringList{"single"});
}

TEST_F(SessionDispatch, TheLastPageLeavingArmsTheGraceTimersOnTheHostsClock) {
    auto a = attach(), b = attach();
    onQueue([&] {
        session->vite.ownsRunningInstance = true;
        session->devStack.ownsRunningInstance = true;
    });
    QStringList stops;
    for (const char* type : {"dev.stop", "lsp.stop"})
        onQueue([&] {
            session->handlers.insert(type, [&stops](DevtoolsSession&, const Json& m, const DevtoolsSession::Socket&) {
                stops.append(QString::fromStdString(m.value("type", "")) + (m.value("auto", false) ? " auto" : ""));
            });
        });
    onQueue([&] { session->removeBrowser(a); });
    EXPECT_TRUE(delayed.isEmpty()) << "one page is still there";
    onQueue([&] { session->removeBrowser(b); });
    ASSERT_EQ(delayed.size(), 2);
    EXPECT_EQ(delayed[0].first, 60s);
    EXPECT_EQ(delayed[1].first, 60s);
    EXPECT_TRUE(session->dev().graceArmed());
    EXPECT_FALSE(session->editor().graceArmed()) << "the language server had exited";
    // A page coming back cancels them: the timers fire and stop nothing.
    auto again = attach();
    onQueue([&] { session->addBrowser(again); });
    auto fire = [&] {
        auto work = std::exchange(delayed, {});
        for (auto& [delay, fn] : work) onQueue(fn);
    };
    fire();
    EXPECT_TRUE(stops.isEmpty());
    onQueue([&] { session->removeBrowser(again); });
    fire();
    EXPECT_EQ(stops, (QStringList{"dev.stop auto"}))
        << "Vite's grace ends in Vite's own stop, outside the handler table";
}

// The table walked: every row's type with the part that owns it, each row run either by the table itself (the
// session's own rows) or by what its part registered in a live session, and no part able to take a row, a sidecar
// event or a terminal that is another's.
TEST_F(SessionDispatch, EveryRowBelongsToOnePartAndIsRunByIt) {
    using P = StudioPart;
    const QList<QPair<P, QStringList>> owners = {
        {P::session,
         {"devtools.update.apply", "session.hello", "studio.show", "site.info.request", "site.action",
          "site.service.set", "site.service.install", "site.databases.request", "site.database.set", "clipboard.copy",
          "settings.open", "dictation.", "dumps.open", "mail.open", "settings.model.set", "models.refresh",
          "opencode.providers.list", "opencode."}},
        {P::conversations,
         {"prompt", "stop", "clear", "session.new", "session.switch", "session.delete", "session.list", "accept",
          "decline", "preview.response", "ask_user.answer", "plan.respond", "host.tool.response"}},
        {P::workspaces,
         {"workspace.create", "workspace.list", "workspace.delete", "workspace.merge", "workspace.pull_base",
          "changes.refresh", "repo.git_init", "repo.commit", "repo.discard"}},
        {P::terminals, {"term.spawn", "term.write", "term.resize", "term.detach", "term.kill"}},
        {P::devStack,
         {"vite.start", "vite.stop", "dev.start", "dev.stop", "dev.restart", "dev.status.request", "autostart.set",
          "dev.autostart.set", "vite.autostart.set", "logs.start", "logs.stop", "queue.start", "queue.stop"}},
        {P::cloudShip, {"cloud.status.request", "cloud.connect", "cloud.ship", "cloud.ship.cancel", "prompt.response"}},
        {P::sharing, {"ravlin.status.request", "ravlin.token.set", "ravlin.start", "ravlin.stop"}},
        {P::dumps,
         {"dumps.subscribe", "dumps.unsubscribe", "dumps.clear", "dumps.status.request", "dumps.preserve.set"}},
        {P::editor, {"files.refresh", "lsp.start", "lsp.stop", "lsp.tx", "file.read", "file.save", "file.search"}},
        {P::phpShell, {"gondal.status.request", "gondal.run", "gondal.stop"}},
    };
    QStringList walked;
    for (const auto& [part, types] : owners)
        for (const QString& type : types) {
            EXPECT_EQ(browserRowOwner(type), part) << type.toStdString();
            walked.append(type);
        }
    QStringList table = browserMessageTypes();
    std::sort(table.begin(), table.end());
    std::sort(walked.begin(), walked.end());
    EXPECT_EQ(walked, table) << "every row of the table once";
    EXPECT_EQ(browserMessageOwner("opencode.auth.set"), P::session) << "the prefix row's";
    EXPECT_EQ(browserMessageOwner("nope"), std::nullopt);

    QStringList runByNothing;
    onQueue([&] {
        const QHash<QString, StudioPart> registered = session->registeredBrowserRows();
        for (const QString& type : table) {
            if (browserRowRunsHere(type)) {
                EXPECT_FALSE(registered.contains(type)) << type.toStdString() << " runs from the table";
            } else if (!registered.contains(type)) {
                runByNothing.append(type);
            } else {
                EXPECT_EQ(registered.value(type), browserRowOwner(type)) << type.toStdString();
            }
        }
        for (const QString& type : registered.keys()) EXPECT_TRUE(table.contains(type)) << type.toStdString();
    });
    EXPECT_TRUE(runByNothing.isEmpty()) << runByNothing.join(", ").toStdString();

    // Another part's row, event or terminal is refused: what its owner registered still runs.
    bool taken = false;
    onQueue([&] {
        session->worktreeId = "wt";
        session->addPartRows(P::phpShell, [&](PartRows& rows) {
            rows.browser("term.kill", [&](const Json&, const PartRows::Socket&) { taken = true; });
            rows.browser("session.hello", [&](const Json&, const PartRows::Socket&) { taken = true; });
            rows.sidecar("terminal.exited", [&](const Json&) { taken = true; });
            // Inside the conversations' "agent." events, and a prefix over them.
            rows.sidecar("agent.completed", [&](const Json&) { taken = true; });
            rows.sidecar("agent.com", [&](const Json&) { taken = true; });
            rows.terminal("tolvane-dev", {[&](const QString&) {
                                              taken = true;
                                              return std::nullopt;
                                          },
                                          nullptr, nullptr, nullptr, nullptr});
        });
    });
    auto socket = attach();
    toSidecar.clear();
    dispatch(Json{{"type", "term.kill"}, {"terminalId", "t1"}}, socket);
    EXPECT_EQ(sidecarTypes(), QStringList{"terminal.kill"});
    onQueue([&] {
        session->handleSidecarEvent(Json{{"type", "terminal.exited"}, {"terminalId", "t1"}, {"exitCode", 0}});
        session->handleSidecarEvent(Json{{"type", "terminal.data"}, {"terminalId", "tolvane-dev"}, {"data", "x"}});
        session->handleSidecarEvent(Json{{"type", "agent.completed"}, {"worktreeId", "wt"}});
    });
    EXPECT_EQ(socket->types().count("term.exited"), 1);
    EXPECT_EQ(socket->types().count("agent.completed"), 1) << "the conversations' run";
    EXPECT_FALSE(socket->types().contains("term.data")) << "the dev stack's output goes to its own panel";
    EXPECT_FALSE(taken);
    onQueue([&] {
        EXPECT_EQ(session->registeredBrowserRows().value("term.kill"), P::terminals);
        EXPECT_EQ(session->registeredSidecarEvents().value("terminal.exited"), P::terminals);
        EXPECT_EQ(session->registeredSidecarEvents().value("agent."), P::conversations);
        EXPECT_FALSE(session->registeredSidecarEvents().contains("agent.completed"));
        EXPECT_FALSE(session->registeredSidecarEvents().contains("agent.com"));
        EXPECT_FALSE(session->registeredBrowserRows().contains("session.hello"));
    });
}

}  // namespace
