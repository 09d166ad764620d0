// The framework's log tail ("tolvane tuln") and queue worker ("tolvane queue:listen"), each run by the session in a
// sidecar terminal of its own: started, reported, stopped on request and 60 s after the last page left, and left to
// the dev stack while it runs them itself.
#include "app/studio/session/DevtoolsSession.h"

#include "app/base/ResourceFiles.h"
#include "app/sites/Sites.h"
#include "app/studio/host/DevtoolsOrchestrator.h"

namespace plix {

namespace {

using Json = platform::json::Value;
using Runner = DevtoolsSession::Runner;

constexpr std::chrono::seconds gracePeriod{60};
// A site requested within this time keeps its log tail through the grace period.
constexpr std::chrono::seconds recentRequest{300};

struct RunnerTraits {
    const char* startType;
    const char* statusType;
    const char* terminal;
    const char* arguments;
    const char* devStackReason;
    const char* ownedReason;
};

const RunnerTraits& traits(Runner runner) {
    static const RunnerTraits logTail{"logs.start",
                                      "tuln.status",
                                      "tuln-logs",
                                      "tolvane tuln --timeout=0",
                                      "the tolvane dev stack tails Tuln",
                                      "Tuln is already running"};
    static const RunnerTraits queueWorker{"queue.start",
                                          "queue.status",
                                          "queue-listen",
                                          "tolvane queue:listen --tries=1 --timeout=0",
                                          "the tolvane dev stack runs the queue worker",
                                          "the queue worker is already running"};
    return runner == Runner::logTail ? logTail : queueWorker;
}

bool& ownedFlag(DevtoolsSession& session, Runner runner) {
    return runner == Runner::logTail ? session.tulnOwnsRunningInstance : session.queueOwnsRunningInstance;
}

bool& pendingFlag(DevtoolsSession& session, Runner runner) {
    return runner == Runner::logTail ? session.pendingLogsStart : session.pendingQueueStart;
}

}  // namespace

void DevtoolsSession::sendRunnerStatus(Runner runner, const Socket& target) {
    sendJSON(Json{{"type", traits(runner).statusType}, {"running", ownedFlag(*this, runner)}}, target);
}

void DevtoolsSession::startRunner(Runner runner) {
    const RunnerTraits& t = traits(runner);
    const QString operation = QString::fromLatin1(t.startType);
    if (devStack.ownsRunningInstance && !devStack.bootFailed) {
        logStartSkipped(operation, QString::fromLatin1(t.devStackReason));
        return sendRunnerStatus(runner);
    }
    releaseBootFailedDevStack();
    if (!worktreeId) {
        logStartSkipped(operation, QStringLiteral("queued until the worktree resolves"));
        pendingFlag(*this, runner) = true;
        if (!worktreeId) resolveRepository();
        return;
    }
    bool& owned = ownedFlag(*this, runner);
    if (owned) return logStartSkipped(operation, QString::fromLatin1(t.ownedReason));
    const std::optional<QString> folder = runnerSiteFolder();
    if (!folder) return logStartSkipped(operation, QStringLiteral("the site could not be resolved"));
    if (runner == Runner::logTail && !Sites::hasLogTailPackage(*folder)) {
        logStartSkipped(operation, QStringLiteral("quandor/tuln is not installed"));
        return sendRunnerStatus(runner);
    }
    const QString command = runnerCommand(QString::fromLatin1(t.arguments));
    const std::string worktree = worktreeId->toStdString();
    if (orchestrator.expired()) return logStartSkipped(operation, QStringLiteral("Plix Devtools is not connected"));
    if (!sendToSidecarIfThere(Json{{"type", "run_script.run"},
                                   {"worktreeId", worktree},
                                   {"terminalId", t.terminal},
                                   {"command", command.toStdString()}}))
        return logStartSkipped(operation, QStringLiteral("Plix Devtools is not connected"));
    runnerTails.remove(QString::fromLatin1(t.terminal));
    if (!orchestrator.expired())
        sendToSidecarIfThere(Json{
            {"type", "terminal.spawn"}, {"worktreeId", worktree}, {"terminalId", t.terminal}, {"forceReplay", true}});
    if (!std::exchange(owned, true)) sendRunnerStatus(runner);
}

void DevtoolsSession::stopRunner(Runner runner) {
    if (!ownedFlag(*this, runner) || !worktreeId || orchestrator.expired()) return;
    sendToSidecarIfThere(Json{
        {"type", "terminal.kill"}, {"worktreeId", worktreeId->toStdString()}, {"terminalId", traits(runner).terminal}});
}

bool DevtoolsSession::runnerGraceArmed(Runner runner) const { return runnerGraceTickets_.value(int(runner)) != 0; }

void DevtoolsSession::scheduleRunnerStop(Runner runner) {
    auto host = orchestrator.lock();
    if (!host) return;
    const std::uint64_t ticket = ++nextTicket_;
    runnerGraceTickets_[int(runner)] = ticket;
    std::weak_ptr<DevtoolsSession> weak = shared_from_this();
    host->runAfter(gracePeriod, [weak, runner, ticket] {
        auto self = weak.lock();
        if (!self || self->runnerGraceTickets_.value(int(runner)) != ticket) return;
        self->runnerGraceTickets_.remove(int(runner));
        if (!self->subscribers.isEmpty()) return;
        if (runner == Runner::queueWorker) return self->stopRunner(runner);
        // The log tail stays while a start waits or the site is still being requested.
        if (self->pendingLogsStart) return self->scheduleRunnerStop(runner);
        if (!self->tulnOwnsRunningInstance) return;
        auto host = self->orchestrator.lock();
        if (host && self->lastSiteRequestAt && host->now() - *self->lastSiteRequestAt < recentRequest)
            return self->scheduleRunnerStop(runner);
        self->stopRunner(runner);
    });
}

}  // namespace plix
