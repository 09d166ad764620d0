// A request to a site, handed over by the dump loader through the internal API: the site's dev server comes up on
// demand (the dev stack, or Vite with the log tail where the project has no dev command), and a stack started
// that way stops once no page is open and the site went unrequested for a while.
#include "app/studio/session/DevStack.h"

#include "app/foundation/DevtoolsSwitch.h"
#include "app/sites/Sites.h"
#include "app/studio/handlers/CommandLineChecks.h"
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

bool DevStack::noteSiteRequest(std::optional<bool> hotFileAnswers) {
    if (link_.hasHost()) lastSiteRequestAt_ = link_.now();
    link_.resolveSitePath();
    if (devStack_.ownsRunningInstance) {
        if (devStack_.bootFailed || viteProcessBroken(devStack_)) return false;
        // Booting: it has not named its processes yet.
        if (devStack_.labelOrder.isEmpty()) return true;
        return devStack_.labelOrder.contains(QStringLiteral("vite"));
    }
    if (vite_.ownsRunningInstance) return !vite_.startupTimedOut && !vite_.lastFailureExitCode;
    // No server of the session runs: a hot file whose server does not answer is left over. One that answers is a
    // dev server the user runs, and stays.
    if (sitePath() && ViteSession::hotFileExists(sitePath()) && hotFileAnswers == false) vite_.hotFileIsStale = true;
    if (autoStartOnRequest()) return true;
    if (!vite_.hotFileIsStale || vite_.ownsRunningInstance || devStack_.ownsRunningInstance) return false;
    ViteSession::removeHotFile(sitePath());
    vite_.hotProbeFailures = 0;
    vite_.hotFileIsStale = false;
    return false;
}

bool DevStack::autoStartOnRequest() {
    if (!devtoolsSwitchEnabled() || !autoStartEnabled_()) return false;
    if (tolvaneDevCommandAvailable(sitePath())) {
        // A stack that failed to boot or was stopped by hand is not restarted by requests.
        if (devStack_.bootFailed || devStack_.autoStartSuppressed) return false;
        startDevStack(true);
        if (!devStack_.ownsRunningInstance && !pendingDevStart_) return false;
        if (!link_.hasPages()) startDevGraceTimer();
        return true;
    }
    const std::optional<QString> folder = sitePath();
    if (!folder) return false;
    const auto detected = ViteSession::detectVite(*folder);
    if (!detected || !detected->first) return false;
    if (vite_.startupTimedOut || vite_.lastFailureExitCode || vite_.autoStartSuppressed) return false;
    startVite(true);
    if (!vite_.ownsRunningInstance && !pendingViteStart_) return false;
    if (!link_.hasPages()) armViteGraceTimer();
    // The queue worker is never started by a request.
    if (Sites::hasLogTailPackage(*folder) && !tulnOwnsRunningInstance_) {
        startRunner(Runner::logTail);
        if (!link_.hasPages() && (tulnOwnsRunningInstance_ || pendingLogsStart_)) scheduleRunnerStop(Runner::logTail);
    }
    return true;
}

void DevStack::startDevGraceTimer() {
    if (!link_.hasHost()) return;
    const std::uint64_t ticket = ++nextTicket_;
    devGraceTicket_ = ticket;
    link_.after(std::chrono::seconds(60), [this, ticket] {
        if (devGraceTicket_ != ticket) return;
        devGraceTicket_ = 0;
        if (link_.hasPages() || !devStack_.ownsRunningInstance) return;
        if (link_.hasHost() && lastSiteRequestAt_ && link_.now() - *lastSiteRequestAt_ < requestWindow)
            return startDevGraceTimer();
        qCInfo(lcStudioSession).noquote()
            << QStringLiteral("[PlixDevtools] grace period over for ") + link_.site() + QStringLiteral(": dev.stop");
        // Through the dev panel's own stop, as automatic: the next request starts the stack again.
        link_.dispatch(Json{{"type", "dev.stop"}, {"auto", true}});
    });
}

}  // namespace plix
