// The dev panel as the widget meets it: the fixture framework project's dev stack, log tail and queue worker run in
// the devtools sidecar companion's pseudo-terminals with the system's PHP 8.2; a compiled app's server is the
// process "app" of the same panel.
#include <QFile>

#include <functional>

#include "app/base/Paths.h"
#include "app/studio/appservers/AppServerManager.h"
#include "app/studio/appservers/tests/AppServerTestSupport.h"
#include "app/studio/session/tests/WidgetSessions.h"
#include "platform/defaults/UserDefaults.h"

namespace plix::sessiontest {
namespace {

QList<Json> ofType(Widget& w, const std::string& type) {
    QList<Json> out;
    for (const Json& m : w.messages())
        if (m.value("type", "") == type) out.append(m);
    return out;
}

std::optional<Json> lastOfType(Widget& w, const std::string& type) {
    const QList<Json> all = ofType(w, type);
    return all.isEmpty() ? std::nullopt : std::optional(all.last());
}

bool statusSays(Widget& w, const std::string& type, const std::function<bool(const Json&)>& holds) {
    const auto last = lastOfType(w, type);
    return last && holds(*last);
}

class DevPanelSessions : public StudioSessions {
protected:
    void configure(DevtoolsOrchestrator::Options& options) override {
        // A manager of its own: the process-wide one keeps the sessions of a case run before, whose output counts
        // would make this case's first lines a replay.
        apps = AppServerManager::create();
        options.appServers = apps.get();
    }
    void SetUp() override {
        StudioSessions::SetUp();
        QFile::link("/usr/bin/php8.2", Paths::ensuredFolder("bin", Paths::shared().baseDir) + "php82");
        platform::UserDefaults::standard().set("activeVersion", "8.2");
        QProcess copy;
        copy.start("cp", {"-R", PLIX_DEV_FIXTURE, parked1 + "/shop"});
        ASSERT_TRUE(copy.waitForFinished(30000));
        makeRepository(parked1 + "/shop");
    }
    void TearDown() override {
        apptest::stopEverything(*apps);
        StudioSessions::TearDown();
        // The host keeps asking its manager, so the manager stays too.
        new std::shared_ptr<AppServerManager>(std::move(apps));
    }
    // Sends the message and waits for the process's terminal to be gone from the sidecar.
    void awaitNoTerminals() {
        ASSERT_TRUE(waitFor([&] {
            return sidecartest::httpRequest(port, "GET", "/api/status").body.find("\"ptys\":0") != std::string::npos;
        }));
    }

    std::shared_ptr<AppServerManager> apps;
};

TEST_F(DevPanelSessions, TheDevStackRunsInTheSidecarsTerminalReportsItsProcessesAndStops) {
    auto w = widget("shop");
    ASSERT_TRUE(waitFor([&] { return w->count("session.ready") == 1; }));
    const Json first = *lastOfType(*w, "dev.status");
    EXPECT_EQ(first["available"], true);
    EXPECT_EQ(first["running"], false);

    w->send(Json{{"type", "dev.start"}});
    ASSERT_TRUE(waitFor([&] {
        return statusSays(*w, "dev.status", [](const Json& s) { return s["processes"].size() == 2; }) &&
               w->count("dev.output") == 2;
    })) << w->types().join(",").toStdString();
    const Json running = *lastOfType(*w, "dev.status");
    EXPECT_EQ(running["running"], true);
    EXPECT_EQ(running["processes"][0]["label"], "web");
    EXPECT_EQ(running["processes"][1]["label"], "queue");
    EXPECT_EQ(running["processes"][1]["state"], "running");
    EXPECT_EQ(ofType(*w, "dev.output")[1], (Json{{"type", "dev.output"},
                                                 {"label", "queue"},
                                                 {"stream", "stderr"},
                                                 {"text", "Processing jobs from the [default] queue"}}));

    // A second page gets each label's output replayed.
    auto second = widget("shop");
    ASSERT_TRUE(waitFor([&] { return second->count("dev.replay") == 2; }));
    EXPECT_EQ(ofType(*second, "dev.replay")[0]["label"], "web");
    EXPECT_EQ(ofType(*second, "dev.replay")[0]["lines"][0]["text"], "Server running on http://127.0.0.1:8000");

    w->send(Json{{"type", "dev.stop"}});
    ASSERT_TRUE(
        waitFor([&] { return statusSays(*w, "dev.status", [](const Json& s) { return s["running"] == false; }); }));
    const Json stopped = *lastOfType(*w, "dev.status");
    EXPECT_EQ(stopped["bootFailed"], false);
    EXPECT_EQ(stopped["processes"][0]["state"], "exited");
    awaitNoTerminals();

    // A stack that dies before its first event failed to boot; its exit code is shown.
    plix::testing::writeFile((parked1 + "/shop/storage/dev-mode").toStdString(), "fail");
    w->forget();
    w->send(Json{{"type", "dev.start"}});
    ASSERT_TRUE(
        waitFor([&] { return statusSays(*w, "dev.status", [](const Json& s) { return s["bootFailed"] == true; }); }));
    const Json failed = *lastOfType(*w, "dev.status");
    EXPECT_EQ(failed["running"], false);
    EXPECT_EQ(failed["exitCode"], 255);
    EXPECT_EQ(failed["processes"], Json::array());
}

TEST_F(DevPanelSessions, TheLogTailAndQueueWorkerRunTheirCommandsAndEndWhenStopped) {
    auto w = widget("shop");
    ASSERT_TRUE(waitFor([&] { return w->count("session.ready") == 1; }));
    EXPECT_EQ(*lastOfType(*w, "tuln.status"), (Json{{"type", "tuln.status"}, {"running", false}}));
    w->send(Json{{"type", "logs.start"}});
    w->send(Json{{"type", "queue.start"}});
    ASSERT_TRUE(waitFor([&] {
        return terminalText(*w, "tuln-logs").contains("Tailing storage/logs/tolvane.log") &&
               terminalText(*w, "queue-listen").contains("Listening on the [default] queue");
    }));
    EXPECT_EQ(*lastOfType(*w, "tuln.status"), (Json{{"type", "tuln.status"}, {"running", true}}));
    EXPECT_EQ(*lastOfType(*w, "queue.status"), (Json{{"type", "queue.status"}, {"running", true}}));

    // The dev stack is refused while they run on their own.
    w->send(Json{{"type", "dev.start"}});
    ASSERT_TRUE(
        waitFor([&] { return statusSays(*w, "dev.status", [](const Json& s) { return s["available"] == false; }); }));

    w->send(Json{{"type", "logs.stop"}});
    w->send(Json{{"type", "queue.stop"}});
    ASSERT_TRUE(waitFor([&] {
        return statusSays(*w, "tuln.status", [](const Json& s) { return s["running"] == false; }) &&
               statusSays(*w, "queue.status", [](const Json& s) { return s["running"] == false; });
    }));
    awaitNoTerminals();

    // A script run again in its terminal replaces the one running there: one terminal, and one end is reported.
    const std::string worktree = session("shop")->worktreeId.value_or(QString()).toStdString();
    w->forget();
    auto run = [&](const std::string& command) {
        orchestrator->queue().async([this, worktree, command] {
            orchestrator->sendToSidecar(Json{{"type", "run_script.run"},
                                             {"worktreeId", worktree},
                                             {"terminalId", "tuln-logs"},
                                             {"command", command}});
            orchestrator->sendToSidecar(Json{{"type", "terminal.spawn"},
                                             {"worktreeId", worktree},
                                             {"terminalId", "tuln-logs"},
                                             {"forceReplay", true}});
        });
    };
    run("echo first-run; exec sleep 30");
    ASSERT_TRUE(waitFor([&] { return terminalText(*w, "tuln-logs").contains("first-run"); }));
    run("echo second-run; exec sleep 30");
    ASSERT_TRUE(waitFor([&] { return terminalText(*w, "tuln-logs").contains("second-run"); }));
    ASSERT_TRUE(waitFor([&] {
        return sidecartest::httpRequest(port, "GET", "/api/status").body.find("\"ptys\":1") != std::string::npos;
    }));
    orchestrator->queue().async([this, worktree] {
        orchestrator->sendToSidecar(
            Json{{"type", "terminal.kill"}, {"worktreeId", worktree}, {"terminalId", "tuln-logs"}});
    });
    awaitNoTerminals();
    // The replaced script ended long before the kill: had its end been reported, it would be here first.
    ASSERT_TRUE(waitFor([&] { return w->count("term.exited") >= 1; }));
    EXPECT_EQ(w->count("term.exited"), 1) << "the replaced script's end is no one's";
}

TEST_F(DevPanelSessions, ACompiledAppIsTheProcessAppStartedRestartedAndStoppedFromThePanel) {
    apptest::commandSite(parked2 + "/api", "seq -f 'line %g' 1000; exec php8.2 -S 127.0.0.1:{{port}} >/dev/null 2>&1");
    makeRepository(parked2 + "/api");
    auto w = widget("api");
    ASSERT_TRUE(waitFor([&] { return w->count("session.ready") == 1; }));
    EXPECT_EQ((*lastOfType(*w, "dev.status"))["appServer"], true);
    w->forget();
    w->send(Json{{"type", "dev.start"}});
    ASSERT_TRUE(waitFor([&] {
        return statusSays(*w, "dev.status",
                          [](const Json& s) { return s["running"] == true && s["processes"][0].contains("pid"); });
    }));
    // The burst arrives in a few coalesced flushes, each line at most once and in order.
    ASSERT_TRUE(
        waitFor([&] { return statusSays(*w, "dev.output", [](const Json& m) { return m["text"] == "line 1000"; }); }));
    const QList<Json> outputs = ofType(*w, "dev.output");
    EXPECT_LE(outputs.size(), 1001);
    int last = 0;
    for (const Json& m : outputs) {
        const QString text = QString::fromStdString(m.value("text", ""));
        if (!text.startsWith("line ")) continue;
        EXPECT_GT(text.mid(5).toInt(), last);
        last = text.mid(5).toInt();
    }
    EXPECT_LE(w->count("dev.status"), 6) << "a status per change of state, not per line";

    // Restarted, it is the same one process under a new pid; the status follows it there.
    const Json pid = (*lastOfType(*w, "dev.status"))["processes"][0]["pid"];
    w->send(Json{{"type", "dev.restart"}});
    auto runsAnew = [&](const Json& before) {
        return waitFor([&] {
            return statusSays(*w, "dev.status", [&](const Json& s) {
                return s["running"] == true && s["processes"].size() == 1 && s["processes"][0].contains("pid") &&
                       s["processes"][0]["pid"] != before;
            });
        });
    };
    ASSERT_TRUE(runsAnew(pid));
    w->send(Json{{"type", "dev.stop"}});
    ASSERT_TRUE(
        waitFor([&] { return statusSays(*w, "dev.status", [](const Json& s) { return s["running"] == false; }); }));
    // A stopped app has nothing to restart: Restart starts it.
    w->send(Json{{"type", "dev.restart"}});
    ASSERT_TRUE(runsAnew(Json(nullptr)));
    w->send(Json{{"type", "dev.stop"}});
    ASSERT_TRUE(
        waitFor([&] { return statusSays(*w, "dev.status", [](const Json& s) { return s["running"] == false; }); }));
}

}  // namespace
}  // namespace plix::sessiontest
