// The framework's log tail ("tolvane tuln") and queue worker ("tolvane queue:listen"), each run by the session in a
// sidecar terminal of its own: started, reported, stopped on request and 60 s after the last page left, and left to
// the dev stack while it runs them itself.
#include "app/studio/session/DevStack.h"

#include "app/base/ResourceFiles.h"
#include "app/sites/Sites.h"

namespace plix {

namespace {

using Json = platform::json::Value;
using Runner = DevStack::Runner;
using Socket = DevStack::Socket;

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

}  // namespace

bool& DevStack::ownedFlag(Runner runner) {
    return runner == Runner::logTail ? tulnOwnsRunningInstance_ : queueOwnsRunningInstance_;
}

bool& DevStack::pendingFlag(Runner runner) {
    return runner == Runner::logTail ? pendingLogsStart_ : pendingQueueStart_;
}

void DevStack::sendRunnerStatus(Runner runner, const Socket& target) {
    link_.send(Json{{"type", traits(runner).statusType}, {"running", ownedFlag(runner)}}, target);
}

void DevStack::startRunner(Runner runner) {
    const RunnerTraits& t = traits(runner);
    const QString operation = QString::fromLatin1(t.startType);
    if (devStack_.ownsRunningInstance && !devStack_.bootFailed) {
        logStartSkipped(operation, QString::fromLatin1(t.devStackReason));
        return sendRunnerStatus(runner);
    }
    releaseBootFailedDevStack();
    if (!worktreeId()) {
        logStartSkipped(operation, QStringLiteral("queued until the worktree resolves"));
        pendingFlag(runner) = true;
        if (!worktreeId()) link_.resolveWorktree();
        return;
    }
    bool& owned = ownedFlag(runner);
    if (owned) return logStartSkipped(operation, QString::fromLatin1(t.ownedReason));
    const std::optional<QString> folder = runnerSiteFolder();
    if (!folder) return logStartSkipped(operation, QStringLiteral("the site could not be resolved"));
    if (runner == Runner::logTail && !Sites::hasLogTailPackage(*folder)) {
        logStartSkipped(operation, QStringLiteral("quandor/tuln is not installed"));
        return sendRunnerStatus(runner);
    }
    const QString command = runnerCommand(QString::fromLatin1(t.arguments));
    const std::string worktree = worktreeId().value_or(QString()).toStdString();
    if (!link_.hasHost()) return logStartSkipped(operation, QStringLiteral("Plix Devtools is not connected"));
    if (!link_.sendToSidecar(Json{{"type", "run_script.run"},
                                  {"worktreeId", worktree},
                                  {"terminalId", t.terminal},
                                  {"command", command.toStdString()}}))
        return logStartSkipped(operation, QStringLiteral("Plix Devtools is not connected"));
    runnerTails_.remove(QString::fromLatin1(t.terminal));
    if (link_.hasHost())
        link_.sendToSidecar(Json{
            {"type", "terminal.spawn"}, {"worktreeId", worktree}, {"terminalId", t.terminal}, {"forceReplay", true}});
    if (!std::exchange(owned, true)) sendRunnerStatus(runner);
}

void DevStack::stopRunner(Runner runner) {
    if (!ownedFlag(runner) || !worktreeId() || !link_.hasHost()) return;
    link_.sendToSidecar(Json{{"type", "terminal.kill"},
                             {"worktreeId", worktreeId().value_or(QString()).toStdString()},
                             {"terminalId", traits(runner).terminal}});
}

void DevStack::runnerExited(Runner runner) {
    if (std::exchange(ownedFlag(runner), false)) sendRunnerStatus(runner);
}

void DevStack::scheduleRunnerStop(Runner runner) {
    if (!link_.hasHost()) return;
    const std::uint64_t ticket = ++nextTicket_;
    runnerGraceTickets_[int(runner)] = ticket;
    link_.after(gracePeriod, [this, runner, ticket] {
        if (runnerGraceTickets_.value(int(runner)) != ticket) return;
        runnerGraceTickets_.remove(int(runner));
        if (link_.hasPages()) return;
        if (runner == Runner::queueWorker) return stopRunner(runner);
        // The log tail stays while a start waits or the site is still being requested.
        if (pendingLogsStart_) return scheduleRunnerStop(runner);
        if (!tulnOwnsRunningInstance_) return;
        if (link_.hasHost() && lastSiteRequestAt_ && link_.now() - *lastSiteRequestAt_ < recentRequest)
            return scheduleRunnerStop(runner);
        stopRunner(runner);
    });
}

}  // namespace plix
