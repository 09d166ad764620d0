// The site's Vite dev server in its Studio session: started by the project's dev script in the sidecar's terminal
// "vite", watched through public/hot, stopped by hand or when nobody uses it, and what the dev stack asks of it.
#include "app/studio/session/DevtoolsSession.h"

#include <QJsonDocument>

#include "app/foundation/DevtoolsSwitch.h"
#include "app/base/ResourceFiles.h"
#include "app/studio/handlers/CommandLineChecks.h"
#include "app/studio/handlers/DevtoolsContracts.h"
#include "app/studio/host/DevServerAutoStart.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {

namespace {

using Json = platform::json::Value;
using namespace std::chrono_literals;

constexpr auto pollInterval = 2000ms, gracePeriod = 60000ms, startupLimit = 10000ms, stopLimit = 3000ms;
constexpr auto probeAttemptLimit = 500ms;
// A site request this recent keeps an unwatched Vite running for another grace period.
constexpr auto recentSiteRequest = std::chrono::seconds(300);

const QString viteStart = QStringLiteral("vite.start");
const QString devTerminal = QStringLiteral("tolvane-dev");

Json toJson(const QJsonObject& object) {
    return Json::parse(QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString());
}

// The reason an automatic start is not wanted for the site; none when it is.
std::optional<QString> autoStartRefusal(const QString& site) {
    if (!devtoolsSwitchEnabled()) return QStringLiteral("auto-start is off for this site");
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    switch (storedDevServerAutoStartMode(site, defaults)) {
    case DevServerAutoStartMode::on: return std::nullopt;
    case DevServerAutoStartMode::off: return QStringLiteral("auto-start is off for this site");
    case DevServerAutoStartMode::followDefault:
        if (devServerAutoStartDefault(defaults)) return std::nullopt;
        return QStringLiteral("auto-start is off for this site");
    }
    return std::nullopt;
}

}  // namespace

// ---- timers ----

void DevtoolsSession::armViteTimer(ViteSession::Ticket ViteSession::*field, std::chrono::milliseconds delay,
                                   void (DevtoolsSession::*fired)(), bool repeating) {
    vite.*field = std::nullopt;
    if (orchestrator.expired()) return;
    const std::uint64_t ticket = ++nextTicket_;
    vite.*field = ticket;
    scheduleViteTimer(field, ticket, delay, fired, repeating);
}

void DevtoolsSession::scheduleViteTimer(ViteSession::Ticket ViteSession::*field, std::uint64_t ticket,
                                        std::chrono::milliseconds delay, void (DevtoolsSession::*fired)(),
                                        bool repeating) {
    auto host = orchestrator.lock();
    if (!host) return;
    std::weak_ptr<DevtoolsSession> weak = shared_from_this();
    host->runAfter(delay, [weak, field, ticket, delay, fired, repeating] {
        auto self = weak.lock();
        if (!self || self->vite.*field != ticket) return;
        if (repeating) self->scheduleViteTimer(field, ticket, delay, fired, true);
        ((*self).*fired)();
    });
}

void DevtoolsSession::startVitePolling() {
    if (vite.pollTimer || orchestrator.expired()) return;
    armViteTimer(&ViteSession::pollTimer, pollInterval, &DevtoolsSession::vitePollTick, true);
}

void DevtoolsSession::stopVitePolling() { vite.pollTimer.reset(); }

void DevtoolsSession::armViteGraceTimer() {
    armViteTimer(&ViteSession::graceTimer, gracePeriod, &DevtoolsSession::viteGraceTimerFired);
}

void DevtoolsSession::armViteStartupWatchdog() {
    armViteTimer(&ViteSession::startupWatchdog, startupLimit, &DevtoolsSession::viteStartupWatchdogFired);
}

void DevtoolsSession::armViteStopWatchdog() {
    armViteTimer(&ViteSession::stopWatchdog, stopLimit, &DevtoolsSession::viteStopWatchdogFired);
}

void DevtoolsSession::viteGraceTimerFired() {
    vite.graceTimer.reset();
    if (!subscribers.isEmpty() || !vite.ownsRunningInstance) return;
    auto host = orchestrator.lock();
    if (host && lastSiteRequestAt && host->now() - *lastSiteRequestAt < recentSiteRequest) return armViteGraceTimer();
    stopVite(true);
}

void DevtoolsSession::viteStartupWatchdogFired() {
    vite.startupWatchdog.reset();
    if (!vite.ownsRunningInstance || ViteSession::hotFileExists(sitePath)) return;
    vite.startupTimedOut = true;
    sendViteStatus(true);
}

void DevtoolsSession::viteStopWatchdogFired() {
    vite.stopWatchdog.reset();
    if (!vite.finishRequestedStop()) return;
    ViteSession::removeHotFile(sitePath);
    sendViteStatus(true);
}

// ---- status ----

void DevtoolsSession::sendViteStatus(bool force, const Socket& only) {
    const bool hot = ViteSession::hotFileExists(sitePath);
    if (hot && vite.ownsRunningInstance) {
        // An owned start that wrote its hot file is healthy.
        vite.lastFailureExitCode.reset();
        vite.startupTimedOut = false;
        vite.startupWatchdog.reset();
    } else if (!hot) {
        vite.hotProbeFailures = 0;
        vite.hotFileIsStale = false;
    }
    ViteSnapshot snapshot;
    const auto detected = sitePath ? ViteSession::detectVite(*sitePath) : std::nullopt;
    if (detected && detected->first) {
        snapshot.packageManager = detected->second;
        if (vite.ownsRunningInstance) {
            snapshot.state = vite.startupTimedOut ? ViteState::failed : ViteState::runningOwned;
        } else if (ViteSession::hotFileExists(sitePath) && !vite.hotFileIsStale) {
            snapshot.state = ViteState::runningExternal;
            vite.lastFailureExitCode.reset();
            vite.startupTimedOut = false;
        } else if (vite.lastFailureExitCode) {
            // The session's own run ended on its own with an error: shown until a start, a reset or another server.
            snapshot.state = ViteState::failed;
            snapshot.exitCode = vite.lastFailureExitCode;
        } else {
            snapshot.state = ViteState::stopped;
        }
    }
    if (!force && vite.lastSnapshot == snapshot) return;
    vite.lastSnapshot = snapshot;
    Json message{{"type", "vite.status"}, {"state", rawValue(snapshot.state).toStdString()}};
    if (snapshot.packageManager) message["packageManager"] = rawValue(*snapshot.packageManager).toStdString();
    if (snapshot.exitCode) message["exitCode"] = *snapshot.exitCode;
    sendJSON(message, only);
}

std::optional<QString> DevtoolsSession::viteAddress() {
    if (!vite.ownsRunningInstance) {
        const auto detected = sitePath ? ViteSession::detectVite(*sitePath) : std::nullopt;
        if (!detected || !detected->first) return std::nullopt;
    }
    return ViteSession::readHotURL(sitePath);
}

// ---- start and stop ----

void DevtoolsSession::startVite(bool automatic) {
    const auto refuse = [this](const QString& reason) {
        logStartSkipped(viteStart, reason);
        sendViteStatus(true);
    };
    if (automatic) {
        if (vite.autoStartSuppressed) return refuse(QStringLiteral("stopped by hand, auto-start is suppressed"));
        if (auto reason = autoStartRefusal(site)) return refuse(*reason);
    } else {
        vite.autoStartSuppressed = false;
    }
    if (devStackRuns() && !devStack.bootFailed) return refuse(QStringLiteral("the tolvane dev stack runs Vite"));
    releaseBootFailedDevStack();
    if (!worktreeId) {
        logStartSkipped(viteStart, QStringLiteral("queued until the worktree resolves"));
        pendingViteStart = true;
        resolveRepository();
        return;
    }
    if (!sitePath) return refuse(QStringLiteral("the site has no Vite"));
    const bool hot = ViteSession::hotFileExists(sitePath);
    const auto detected = ViteSession::detectVite(*sitePath);
    if (!detected || !detected->first) return refuse(QStringLiteral("the site has no Vite"));
    if (hot && !vite.ownsRunningInstance && !vite.hotFileIsStale)
        return refuse(QStringLiteral("an external dev server owns public/hot"));
    if (vite.hotFileIsStale) {
        ViteSession::removeHotFile(sitePath);
        vite.hotProbeFailures = 0;
        vite.hotFileIsStale = false;
    }
    if (hot && vite.ownsRunningInstance && !vite.startupTimedOut && !vite.lastFailureExitCode) {
        vite.clearStopRequest();
        return refuse(QStringLiteral("Vite is already running"));
    }
    if (orchestrator.expired()) return refuse(QStringLiteral("Plix Devtools is not connected"));
    const QString command = rawValue(detected->second) + QStringLiteral(" run dev");
    if (!sendToSidecar(toJson(devtools::runScript(*worktreeId, command))))
        return refuse(QStringLiteral("Plix Devtools is not connected"));
    runnerTails.remove(devtools::viteTerminal);
    if (!orchestrator.expired()) sendToSidecar(toJson(devtools::spawnTerminal(*worktreeId)));
    vite.ownsRunningInstance = true;
    vite.clearStopRequest();
    vite.lastFailureExitCode.reset();
    vite.startupTimedOut = false;
    armViteStartupWatchdog();
    sendViteStatus(true);
}

void DevtoolsSession::stopVite(bool automatic) {
    if (!vite.ownsRunningInstance || !worktreeId) return;
    // A stop by hand keeps automatic starts away until a start by hand.
    vite.beginStop(!automatic);
    if (!orchestrator.expired()) sendToSidecar(toJson(devtools::killTerminal(*worktreeId)));
    armViteStopWatchdog();
}

void DevtoolsSession::viteTerminalExited(qint64 exitCode) {
    const bool failure = exitCode != 0 && !vite.stopRequested;
    const bool owned = std::exchange(vite.ownsRunningInstance, false);
    vite.clearStopRequest();
    vite.graceTimer.reset();
    vite.startupWatchdog.reset();
    if (owned) {
        vite.lastFailureExitCode = failure ? std::optional(exitCode) : std::nullopt;
        vite.startupTimedOut = false;
        ViteSession::removeHotFile(sitePath);
        vite.hotProbeFailures = 0;
        vite.hotFileIsStale = false;
    }
    sendViteStatus(true);
}

void DevtoolsSession::releaseTimedOutVite() {
    if (!vite.ownsRunningInstance || !vite.startupTimedOut) return;
    vite.ownsRunningInstance = false;
    vite.clearStopRequest();
    vite.startupWatchdog.reset();
    vite.graceTimer.reset();
    if (worktreeId && !orchestrator.expired()) sendToSidecar(toJson(devtools::killTerminal(*worktreeId)));
}

// ---- the poll and a foreign public/hot ----

void DevtoolsSession::vitePollTick() {
    sendViteStatus(false);
    probeExternalVite();
    const bool external = externalViteRunning();
    if (devStack.lastExternalVite && *devStack.lastExternalVite != external)
        sendDevStatus();
    else
        devStack.lastExternalVite = external;
}

void DevtoolsSession::probeExternalVite() {
    if (vite.hotProbeInFlight || vite.ownsRunningInstance) return;
    auto host = orchestrator.lock();
    if (!host) return;
    const auto url = ViteSession::readHotURL(sitePath);
    if (!url) return;
    vite.hotProbeInFlight = true;
    const auto targets = ViteSession::probeCandidates(*url);
    if (targets.isEmpty()) return externalViteProbeFinished(true);
    std::weak_ptr<DevtoolsSession> weak = shared_from_this();
    ViteSession::probeEndpoints(targets, 0, host->queue(), probeAttemptLimit, [weak](bool alive) {
        if (auto self = weak.lock()) self->externalViteProbeFinished(alive);
    });
}

void DevtoolsSession::externalViteProbeFinished(bool alive) {
    vite.hotProbeInFlight = false;
    if (vite.ownsRunningInstance) return;
    if (alive) {
        vite.hotProbeFailures = 0;
        if (std::exchange(vite.hotFileIsStale, false)) sendViteStatus(false);
        return;
    }
    ++vite.hotProbeFailures;
    const bool stale = vite.hotProbeFailures > 1;
    if (stale == vite.hotFileIsStale) return;
    vite.hotFileIsStale = stale;
    sendViteStatus(false);
}

// ---- A site request ----

std::optional<QString> DevtoolsSession::foreignHotURL() {
    if (vite.ownsRunningInstance || devStackRuns()) return std::nullopt;
    return ViteSession::readHotURL(sitePath);
}

}  // namespace plix
