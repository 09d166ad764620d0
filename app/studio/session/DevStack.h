#pragma once
// The dev panel of a site's Studio: the framework's dev stack in the sidecar terminal "tolvane-dev", Vite in
// "vite", the log tail and the queue worker in terminals of their own, the app server of a site served by a compiled
// app shown as the one process "app", the automatic start on a site request and the grace periods once the last page
// left, and what the command-line tool reads of these processes. The host sees the processes' state in the
// session's own fields (DevtoolsSessionOperations), which the part is handed and alone changes.
#include <QHash>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/studio/handlers/ViteSession.h"
#include "app/studio/host/TolvaneDevSession.h"
#include "app/studio/session/AppServerDevFeed.h"
#include "app/studio/session/OutputTail.h"
#include "app/studio/session/SessionPart.h"

namespace plix {

class AppServerManager;

class DevStack {
public:
    using Json = platform::json::Value;
    using Socket = platform::http::WebSocketPtr;
    using TimePoint = std::chrono::steady_clock::time_point;

    // The host's view of the processes, kept in the session: the dev stack's and Vite's runs, whether the session
    // runs the log tail and the queue worker, the starts and the stop waiting for the worktree, the last request.
    struct HostFields {
        TolvaneDevSession& devStack;
        ViteSession& vite;
        bool &tulnOwnsRunningInstance, &queueOwnsRunningInstance;
        bool &pendingViteStart, &pendingLogsStart, &pendingQueueStart, &pendingDevStart, &pendingAutoStartStop;
        std::optional<TimePoint>& lastSiteRequestAt;
    };
    // The framework's log tail and queue worker.
    enum class Runner { logTail, queueWorker };

    // appServers: the manager of the compiled apps' servers; autoStartEnabled: whether the site's dev server starts
    // on its own (the Studio is on and the site's choice, or the default it follows, says so).
    DevStack(SessionLink link, HostFields fields, std::function<AppServerManager&()> appServers,
             std::function<bool()> autoStartEnabled);

    void addRows(PartRows& rows);

    // A page came: the grace periods end. The first page starts the app server's feed and Vite's poll.
    void wake();
    void startAppServerFeed();
    void stopAppServerFeed();
    void startVitePolling();
    // The dev panel's state for a page that attached: the dev stack's status and output, Vite's and the runners'.
    void greet(const Socket& socket);
    // The last page left: the poll and the feed stop, and what runs gets its grace period.
    void rest();
    // The sidecar went: what it ran is no longer the session's.
    void resetForSidecarLoss();
    // The worktree is known: the stop, then the starts that waited for it.
    void runDeferred();

    // A site request: the automatic start of its dev server (see DevtoolsSessionOperations::noteSiteRequest).
    bool noteSiteRequest(std::optional<bool> hotFileAnswers);
    // A request's start of the dev stack, or of Vite and the log tail without one; true when one started or waits.
    bool autoStartOnRequest();
    std::optional<QString> foreignHotURL();
    std::optional<QString> viteAddress();
    // The command-line tool's view of the site's processes; hotProbe: whether the site's Vite server answered just
    // before (none when it was not asked).
    Json processStatus(std::optional<bool> hotProbe);
    Json processOutput(const QString& process, int lines);
    void stopAutoStartedDevStack();
    void rearmDevAutoStart();
    // The guidance of a site served by a compiled application; empty: none.
    QString appServerGuidance();
    // The runners' site folder: the workspace's, else the site's when it is a folder; none when the site is not
    // served.
    std::optional<QString> runnerSiteFolder();

    // The dev stack.
    void sendDevStatus(const Socket& target = {});
    void sendDevReplay(const Socket& target);
    void startDevStack(bool automatic);
    void stopDevStack(bool automatic);
    void handleDevStackOutput(const QString& text);
    void handleDevStackExit(qint64 exitCode);
    bool externalViteRunning() const;
    // The dev stack's grace timer: stops it once no page is open and the site went unrequested for 300 s.
    void startDevGraceTimer();
    bool graceArmed() const { return devGraceTicket_ != 0; }
    void cancelGrace() { devGraceTicket_ = 0; }

    // The log tail and the queue worker.
    void startRunner(Runner runner);
    void stopRunner(Runner runner);
    bool runnerGraceArmed(Runner runner) const { return runnerGraceTickets_.value(int(runner)) != 0; }
    // The runners' and Vite's last output, by terminal.
    const QHash<QString, OutputTail>& runnerTails() const { return runnerTails_; }
    QHash<QString, OutputTail>& runnerTailsForTests() { return runnerTails_; }

    // Vite.
    void sendViteStatus(bool force, const Socket& only = nullptr);
    void startVite(bool automatic);
    void stopVite(bool automatic);

    // The app server's feed.
    void flushAppServerFeed();
    const AppServerDevFeed& appServerFeed() const { return appServer_; }

private:
    void logStartSkipped(const QString& operation, const QString& reason) const;
    // "clear && '<bin>/php84' " followed by the arguments: the site's isolated PHP version, else the active one.
    QString runnerCommand(const QString& arguments) const;
    void startDevStartupWatchdog();
    void releaseBootFailedDevStack();
    void stopAllDevRunners();
    bool devStackRuns() const { return devStack_.ownsRunningInstance; }

    void sendRunnerStatus(Runner runner, const Socket& target = {});
    void scheduleRunnerStop(Runner runner);
    void runnerExited(Runner runner);
    bool& ownedFlag(Runner runner);
    bool& pendingFlag(Runner runner);

    void viteTerminalExited(qint64 exitCode);
    void releaseTimedOutVite();
    void stopVitePolling();
    void armViteGraceTimer();
    void vitePollTick();
    void probeExternalVite();
    void externalViteProbeFinished(bool alive);
    void armViteStartupWatchdog();
    void armViteStopWatchdog();
    void viteStartupWatchdogFired();
    void viteStopWatchdogFired();
    void viteGraceTimerFired();
    // Arms one of Vite's timers: a fire runs only while the field still holds its ticket.
    void armViteTimer(ViteSession::Ticket ViteSession::*field, std::chrono::milliseconds delay,
                      void (DevStack::*fired)(), bool repeating = false);
    void scheduleViteTimer(ViteSession::Ticket ViteSession::*field, std::uint64_t ticket,
                           std::chrono::milliseconds delay, void (DevStack::*fired)(), bool repeating);

    void scheduleAppServerFlush();
    // False when the site is no app-server site.
    bool sendAppServerDevStatus(const Socket& target);
    void sendAppServerReplay(const Socket& socket);
    // False when the site is no app-server site; the dev stack's start and stop go on then.
    bool controlAppServer(bool start, bool automatic);
    // The app of an app-server site stopped and started again, or started when it was not running; false elsewhere.
    bool restartAppServer();

    const std::optional<QString>& sitePath() const { return link_.sitePath(); }
    const std::optional<QString>& worktreeId() const { return link_.worktreeId(); }

    SessionLink link_;
    TolvaneDevSession& devStack_;
    ViteSession& vite_;
    bool &tulnOwnsRunningInstance_, &queueOwnsRunningInstance_;
    bool &pendingViteStart_, &pendingLogsStart_, &pendingQueueStart_, &pendingDevStart_, &pendingAutoStartStop_;
    std::optional<TimePoint>& lastSiteRequestAt_;
    std::function<AppServerManager&()> appServers_;
    std::function<bool()> autoStartEnabled_;

    AppServerDevFeed appServer_;
    QHash<QString, OutputTail> runnerTails_;
    // The part of a suppressed dev-stack chunk that may begin a clear-screen sequence.
    QString devSuppressedCarry_;
    std::uint64_t nextTicket_ = 0, devGraceTicket_ = 0;
    QHash<int, std::uint64_t> runnerGraceTickets_;
};

}  // namespace plix
