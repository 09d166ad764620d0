// A request to a site, handed over by the dump loader through the internal API: the site's dev server comes up on
// demand (the dev stack, or Vite with the log tail where the project has no dev command), and a stack started
// that way stops once no page is open and the site went unrequested for a while.
#include "app/studio/session/DevtoolsSession.h"

#include "app/foundation/DevtoolsSwitch.h"
#include "app/sites/Sites.h"
#include "app/studio/handlers/CommandLineChecks.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/session/Logging.h"

namespace plix {

namespace {

using Json = platform::json::Value;

// A request within this time keeps an automatically started stack through its grace period.
constexpr std::chrono::seconds requestWindow{300};

bool viteProcessBroken(const TolvaneDevSession& stack) {
    const auto found = stack.processes.find(QStringLiteral("vite"));
    return found != stack.processes.end() &&
           (found->state == DevProcessState::failed || found->state == DevProcessState::errored);
}

}  // namespace

bool DevtoolsSession::noteSiteRequest(std::optional<bool> hotFileAnswers) {
    if (auto host = orchestrator.lock()) lastSiteRequestAt = host->now();
    resolveSitePath();
    if (devStack.ownsRunningInstance) {
        if (devStack.bootFailed || viteProcessBroken(devStack)) return false;
        // Booting: it has not named its processes yet.
        if (devStack.labelOrder.isEmpty()) return true;
        return devStack.labelOrder.contains(QStringLiteral("vite"));
    }
    if (vite.ownsRunningInstance) return !vite.startupTimedOut && !vite.lastFailureExitCode;
    // No server of the session runs: a hot file whose server does not answer is left over. One that answers is a
    // dev server the user runs, and stays.
    if (sitePath && ViteSession::hotFileExists(sitePath) && hotFileAnswers == false) vite.hotFileIsStale = true;
    if (autoStartOnRequest()) return true;
    if (!vite.hotFileIsStale || vite.ownsRunningInstance || devStack.ownsRunningInstance) return false;
    ViteSession::removeHotFile(sitePath);
    vite.hotProbeFailures = 0;
    vite.hotFileIsStale = false;
    return false;
}

bool DevtoolsSession::autoStartOnRequest() {
    if (!devtoolsSwitchEnabled() || !autoStartEnabled()) return false;
    if (tolvaneDevCommandAvailable(sitePath)) {
        // A stack that failed to boot or was stopped by hand is not restarted by requests.
        if (devStack.bootFailed || devStack.autoStartSuppressed) return false;
        startDevStack(true);
        if (!devStack.ownsRunningInstance && !pendingDevStart) return false;
        if (subscribers.isEmpty()) startDevGraceTimer();
        return true;
    }
    if (!sitePath) return false;
    const auto detected = ViteSession::detectVite(*sitePath);
    if (!detected || !detected->first) return false;
    if (vite.startupTimedOut || vite.lastFailureExitCode || vite.autoStartSuppressed) return false;
    startVite(true);
    if (!vite.ownsRunningInstance && !pendingViteStart) return false;
    if (subscribers.isEmpty()) armViteGraceTimer();
    // The queue worker is never started by a request.
    if (Sites::hasLogTailPackage(*sitePath) && !tulnOwnsRunningInstance) {
        startRunner(Runner::logTail);
        if (subscribers.isEmpty() && (tulnOwnsRunningInstance || pendingLogsStart)) scheduleRunnerStop(Runner::logTail);
    }
    return true;
}

void DevtoolsSession::startDevGraceTimer() {
    auto host = orchestrator.lock();
    if (!host) return;
    const std::uint64_t ticket = ++nextTicket_;
    graceTickets_[int(Grace::dev)] = ticket;
    std::weak_ptr<DevtoolsSession> weak = shared_from_this();
    host->runAfter(std::chrono::seconds(60), [weak, ticket] {
        auto self = weak.lock();
        if (!self || self->graceTickets_.value(int(Grace::dev)) != ticket) return;
        self->graceTickets_.remove(int(Grace::dev));
        if (!self->subscribers.isEmpty() || !self->devStack.ownsRunningInstance) return;
        auto host = self->orchestrator.lock();
        if (host && self->lastSiteRequestAt && host->now() - *self->lastSiteRequestAt < requestWindow)
            return self->startDevGraceTimer();
        qCInfo(lcStudioSession).noquote()
            << QStringLiteral("[PlixDevtools] grace period over for ") + self->site + QStringLiteral(": dev.stop");
        // Through the dev panel's own stop, as automatic: the next request starts the stack again.
        self->handleBrowserMessage(Json{{"type", "dev.stop"}, {"auto", true}}, nullptr);
    });
}

}  // namespace plix
