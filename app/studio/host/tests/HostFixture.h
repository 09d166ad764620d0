/*
 * Builds a real orchestrator whose links to the outside are lambdas that write into the fixture.
 * SetUp fills the options, so new sessions, messages for the sidecar or the dashboard, and delayed
 * work land in members a test can read. Tests act through helpers that run work on the host's
 * queue or wait for it, and look at the records afterwards. Time stands still and delayed work is
 * held until the test moves them. A derived fixture that wants speech sets its services before
 * calling SetUp here.
 */
#pragma once
// An orchestrator with sessions and browser sockets that record what the host asks of them, a recorded sidecar, and
// a clock and delays of the test's own.
#include <gtest/gtest.h>

#include <QMap>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "app/insights/tests/TestInsightsPipeline.h"
#include "app/foundation/DevtoolsSwitch.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "platform/http/HttpServer.h"
#include "tests/support/LoopbackPort.h"

namespace plix::hosttest {

using Json = platform::json::Value;
using namespace std::chrono_literals;

// A session that records what the host asks of it.
class RecordingSession : public DevtoolsSessionOperations {
public:
    using DevtoolsSessionOperations::DevtoolsSessionOperations;
    QStringList calls;
    QList<Json> sent;
    void note(const QString& call) { calls.append(call); }
    void greetBrowser(const Socket&) override { note("greet"); }
    void requestSessionList() override { note("sessionList"); }
    void requestHistory(const QString& id, const Socket&) override { note("history " + id); }
    void sendProjectFiles() override { note("projectFiles"); }
    void sendAgentStatus(const Socket&) override { note("agentStatus"); }
    void resolveRepository() override { note("resolveRepository"); }
    // Builds its reply from the site alone and leaves no note, so asking for it does not show in
    // calls.
    Json makeSiteInfoMessage() override { return {{"type", "site.info"}, {"site", site.toStdString()}}; }
    void sendWorkspaceList() override { note("workspaceList"); }
    void sendGondalStatus() override { note("gondal"); }
    void resetForSidecarLoss() override {
        note("reset");
        // The ids are really cleared, not just noted, so a test can see that the session has let
        // go of its repository and worktree.
        repoId.reset();
        worktreeId.reset();
    }
    void setSessionRuns(bool runs) override { note(runs ? "runs on" : "runs off"); }
    void handleBrowserMessage(const Json& message, const Socket&) override {
        // Logs the type alone: {"type":"agent.run"} becomes "browser agent.run", and a message
        // without a type leaves "browser " with nothing after the space.
        note("browser " + QString::fromStdString(message.value("type", "")));
    }
    void handleSidecarMessage(const Json& message) override {
        note("sidecar " + QString::fromStdString(message.value("type", "")));
    }
    void stopLanguageServer() override { note("stopLanguageServer"); }
    void finishDeployShip(std::optional<qint64>, const std::optional<QString>&) override { note("finishDeploy"); }
    // Noted first, then handed to the base class, unlike the overrides that only record. The
    // session's own behaviour still takes place, so a test can check its effects too.
    void stopAutoStartedDevStack() override {
        note("stopDevStack");
        DevtoolsSessionOperations::stopAutoStartedDevStack();
    }
    void rearmDevAutoStart() override {
        note("rearmDevStack");
        DevtoolsSessionOperations::rearmDevAutoStart();
    }
    void workspacesDidChange() override { note("workspacesDidChange"); }
    // Records the id but does not set worktreeId; a test that needs the session bound to a
    // worktree has to set it itself.
    void adoptWorktree(const Json& worktree) override {
        note("adopt " + QString::fromStdString(worktree.value("id", "")));
    }
    void reportWorktreeError(const QString& error) override { note("worktreeError " + error); }
    void refreshNonGitState() override {
        note("refreshNonGit");
        DevtoolsSessionOperations::refreshNonGitState();
    }
    // A request without an initiating site is logged as "none": worktree w1 gives
    // "continueWorkspace w1 for none".
    void continueWorkspaceCreate(const Json& worktree, const WorkspaceCreateRequest& request) override {
        note("continueWorkspace " + QString::fromStdString(worktree.value("id", "")) + " for " +
             request.initiatorSite.value_or("none"));
    }
    void sendWorkspaceCreateError(const QString& message, const std::optional<QString>& initiator) override {
        note("workspaceError " + message + " for " + initiator.value_or("none"));
    }
    QStringList sentTypes() const {
        QStringList types;
        for (const Json& message : sent) types.append(QString::fromStdString(message.value("type", "")));
        return types;
    }
};

// A stand-in socket that records the frames written to it.
class RecordingSocket : public platform::http::WebSocketSession {
public:
    // Frames as written, oldest first. The socket never empties the list; a test that wants only
    // new frames takes the old ones out.
    QList<std::string> texts;
    void sendText(std::string text) override { texts.append(std::move(text)); }
    // Does nothing, so the socket still counts as open afterwards and goes on recording.
    void close() override {}
    bool isOpen() const override { return true; }
    const platform::http::Request& request() const override { return request_; }
    platform::http::Request request_;
};

// An orchestrator with recording sessions, a recorded sidecar, a clock and delays of the test's own.
class Host : public ::testing::Test {
protected:
    void SetUp() override {
        // The host's own client stays closed: the sidecar here is the recorder below.
        setDevtoolsSwitchCacheForTesting(false);
        DevtoolsOrchestrator::Options options;
        options.port = plix::testing::freeLoopbackPort();
        options.makeSession = [this](const QString& key, std::weak_ptr<DevtoolsOrchestrator>) {
            auto session = std::make_shared<RecordingSession>(key);
            // Host and test share the same object; the map keeps its concrete type, so tests can
            // read the recorded calls.
            sessions[key] = session;
            return session;
        };
        // Reads the member at each call, so a test moves the host's time by changing clock.
        options.now = [this] { return clock; };
        options.after = [this](std::chrono::milliseconds delay, std::function<void()> work) {
            // Nothing runs here: the work waits for fireDelayed, and the delay is kept for tests
            // to compare.
            delayed.append({delay, std::move(work)});
        };
        options.sendToSidecar = [this](const Json& message) {
            // Recorded whatever the result: with sidecarUp false the message is in toSidecar
            // although the host is told that the send failed.
            toSidecar.append(message);
            return sidecarUp;
        };
        options.dashboardBroadcast = [this](const Json& message) { dashboard.append(message); };
        // Copied at this moment, so assigning dictation after SetUp does not reach the host.
        options.dictation = dictation;
        // The Insights tool reads what a test's API server hands its pipeline.
        options.insights = &plix::testing::unreadInsightsPipeline().store;
        host = DevtoolsOrchestrator::create(std::move(options));
    }
    // The speech services the host is made with; unset: a system without speech.
    std::shared_ptr<const DictationServices> dictation;
    // Runs on the host's queue and waits.
    void onQueue(const std::function<void()>& work) { ASSERT_TRUE(host->queue().syncFor(work, 10s)); }
    void drain() { host->queue().drain(); }
    QStringList sidecarTypes() const {
        QStringList types;
        for (const Json& message : toSidecar) types.append(QString::fromStdString(message.value("type", "")));
        return types;
    }
    std::shared_ptr<RecordingSession> session(const QString& key) {
        std::shared_ptr<DevtoolsSessionOperations> found;
        // Asked for on the host's queue, where a missing session is made. The result is then taken
        // from the map to get the recording type; a key that makeSession never saw gives a null
        // pointer.
        onQueue([&] { found = host->sessionForSite(key); });
        return sessions.value(key);
    }
    // Every message a session sends to its browsers is recorded through a socket of its own.
    std::shared_ptr<RecordingSocket> browser(const QString& host_, StudioPower power = StudioPower::window) {
        auto socket = std::make_shared<RecordingSocket>();
        host->attachBrowser(socket, host_, power);
        // Work that attaching put on the queue is finished before the socket is returned, so a
        // test can tell those frames from later ones.
        drain();
        return socket;
    }
    static QStringList types(const RecordingSocket& socket) {
        QStringList out;
        // Reads without removing, so frames from earlier steps are listed again at the next call.
        for (const std::string& text : socket.texts)
            out.append(QString::fromStdString(Json::parse(text).value("type", "")));
        return out;
    }
    void answer(const Json& message) {
        // Plays a message arriving from the sidecar and returns once the host has handled it.
        onQueue([&] { host->handleSidecarMessage(message); });
    }
    void fireDelayed() {
        // The list is swapped out first because running work may schedule more: that goes into the
        // new list and waits for the next call instead of changing the one being walked. Work runs
        // in the order it was scheduled, whatever its delay: 5 s queued before 1 s runs first. The
        // clock does not move.
        auto work = std::exchange(delayed, {});
        for (auto& [delay, fn] : work) fn();
        drain();
    }

    std::shared_ptr<DevtoolsOrchestrator> host;
    QMap<QString, std::shared_ptr<RecordingSession>> sessions;
    QList<Json> toSidecar, dashboard;
    QList<std::pair<std::chrono::milliseconds, std::function<void()>>> delayed;
    // A fixed start that a test can step: after clock += 5s the host reads 1005 s.
    DevtoolsOrchestrator::Time clock = std::chrono::steady_clock::time_point(1000s);
    // The result the host gets for each send to the sidecar; false plays a lost link.
    bool sidecarUp = true;
};

}  // namespace plix::hosttest
