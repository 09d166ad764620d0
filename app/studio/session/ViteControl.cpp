// The site's Vite dev server in its Studio session: started by the project's dev script in the sidecar's terminal
// "vite", watched through public/hot, stopped by hand or when nobody uses it, and what the dev stack asks of it.
#include "app/studio/session/DevStack.h"

#include <QJsonDocument>

#include "app/foundation/DevtoolsSwitch.h"
#include "app/base/ResourceFiles.h"
#include "app/studio/handlers/CommandLineChecks.h"
#include "app/studio/handlers/DevtoolsContracts.h"
#include "app/studio/host/DevServerAutoStart.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {

namespace {

using Json = platform::json::Value;
using namespace std::chrono_literals;

// An owned Vite gets ten seconds to write public/hot before it shows as failed, and a requested
// stop three seconds to report its exit before it is finished without one.
constexpr auto pollInterval = 2000ms, gracePeriod = 60000ms, startupLimit = 10000ms, stopLimit = 3000ms;
constexpr auto probeAttemptLimit = 500ms;
// A site request this recent keeps an unwatched Vite running for another grace period.
constexpr auto recentSiteRequest = std::chrono::seconds(300);

const QString viteStart = QStringLiteral("vite.start");
const QString devTerminal = QStringLiteral("tolvane-dev");

// Qt's JSON is written out as text and parsed again to get the session's JSON type.
Json toJson(const QJsonObject& object) {
    return Json::parse(QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString());
}

// The reason an automatic start is not wanted for the site; none when it is.
std::optional<QString> autoStartRefusal(const QString& site) {
    // The general switch comes before the site's own mode: with it off, even a site set to on is
    // refused.
    if (!devtoolsSwitchEnabled()) return QStringLiteral("auto-start is off for this site");
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    switch (storedDevServerAutoStartMode(site, defaults)) {
    case DevServerAutoStartMode::on: return std::nullopt;
    case DevServerAutoStartMode::off: return QStringLiteral("auto-start is off for this site");
    case DevServerAutoStartMode::followDefault:
        if (devServerAutoStartDefault(defaults)) return std::nullopt;
        return QStringLiteral("auto-start is off for this site");
    }
    // Reached only by a value outside the enumeration, which counts as wanted.
    return std::nullopt;
}

}  // namespace

// ---- timers ----

void DevStack::armViteTimer(ViteSession::Ticket ViteSession::*field, std::chrono::milliseconds delay,
                            void (DevStack::*fired)(), bool repeating) {
    // A timer is armed while its field holds its ticket. Arming again stores a new number: a
    // callback carrying 5 finds 6 and does nothing. Clearing first leaves the timer disarmed when
    // there is no host.
    vite_.*field = std::nullopt;
    if (!link_.hasHost()) return;
    const std::uint64_t ticket = ++nextTicket_;
    vite_.*field = ticket;
    scheduleViteTimer(field, ticket, delay, fired, repeating);
}

void DevStack::scheduleViteTimer(ViteSession::Ticket ViteSession::*field, std::uint64_t ticket,
                                 std::chrono::milliseconds delay, void (DevStack::*fired)(), bool repeating) {
    link_.after(delay, [this, field, ticket, delay, fired, repeating] {
        // Timers are cancelled by resetting the field; the scheduled call still comes and ends
        // here.
        if (vite_.*field != ticket) return;
        // The next round is scheduled before the handler runs and keeps the same ticket, so a
        // handler that resets the field stops that round too.
        if (repeating) scheduleViteTimer(field, ticket, delay, fired, true);
        (this->*fired)();
    });
}

void DevStack::startVitePolling() {
    // A poll already going is kept, otherwise each call would put off the next tick.
    if (vite_.pollTimer || !link_.hasHost()) return;
    armViteTimer(&ViteSession::pollTimer, pollInterval, &DevStack::vitePollTick, true);
}

void DevStack::stopVitePolling() { vite_.pollTimer.reset(); }

void DevStack::armViteGraceTimer() {
    armViteTimer(&ViteSession::graceTimer, gracePeriod, &DevStack::viteGraceTimerFired);
}

void DevStack::armViteStartupWatchdog() {
    armViteTimer(&ViteSession::startupWatchdog, startupLimit, &DevStack::viteStartupWatchdogFired);
}

void DevStack::armViteStopWatchdog() {
    armViteTimer(&ViteSession::stopWatchdog, stopLimit, &DevStack::viteStopWatchdogFired);
}

void DevStack::viteGraceTimerFired() {
    // A timer that fired clears its field itself, so a set field means one still to come.
    vite_.graceTimer.reset();
    if (link_.hasPages() || !vite_.ownsRunningInstance) return;
    // With the last request 100 s ago the timer is armed again, looks at 160, 220 and 280 s, and
    // stops Vite at 340 s unless another request came.
    if (link_.hasHost() && lastSiteRequestAt_ && link_.now() - *lastSiteRequestAt_ < recentSiteRequest)
        return armViteGraceTimer();
    // Stopped as automatic, so a later automatic start is not suppressed.
    stopVite(true);
}

void DevStack::viteStartupWatchdogFired() {
    vite_.startupWatchdog.reset();
    if (!vite_.ownsRunningInstance || ViteSession::hotFileExists(sitePath())) return;
    // Vite is not killed here and stays owned, only shown as failed; if public/hot still appears,
    // sendViteStatus takes the failure back.
    vite_.startupTimedOut = true;
    sendViteStatus(true);
}

void DevStack::viteStopWatchdogFired() {
    vite_.stopWatchdog.reset();
    // Without a requested stop left to finish, public/hot must stay, as a running server may be
    // using it.
    if (!vite_.finishRequestedStop()) return;
    ViteSession::removeHotFile(sitePath());
    sendViteStatus(true);
}

// ---- status ----

void DevStack::sendViteStatus(bool force, const Socket& only) {
    // Besides reporting, this brings the failure and stale marks in line with public/hot, so the
    // poll's calls matter even when no message goes out.
    const bool hot = ViteSession::hotFileExists(sitePath());
    if (hot && vite_.ownsRunningInstance) {
        // An owned start that wrote its hot file is healthy.
        vite_.lastFailureExitCode.reset();
        vite_.startupTimedOut = false;
        vite_.startupWatchdog.reset();
    } else if (!hot) {
        // Without the file there is nothing to be stale; a file written later starts with no
        // failed probes.
        vite_.hotProbeFailures = 0;
        vite_.hotFileIsStale = false;
    }
    ViteSnapshot snapshot;
    const std::optional<QString> folder = sitePath();
    const auto detected = folder ? ViteSession::detectVite(*folder) : std::nullopt;
    if (detected && detected->first) {
        snapshot.packageManager = detected->second;
        // The order decides what is shown: the session's own run first, then another server's live
        // hot file, then the last failure, and stopped when none applies.
        if (vite_.ownsRunningInstance) {
            snapshot.state = vite_.startupTimedOut ? ViteState::failed : ViteState::runningOwned;
        } else if (ViteSession::hotFileExists(sitePath()) && !vite_.hotFileIsStale) {
            snapshot.state = ViteState::runningExternal;
            vite_.lastFailureExitCode.reset();
            vite_.startupTimedOut = false;
        } else if (vite_.lastFailureExitCode) {
            // The session's own run ended on its own with an error: shown until a start, a reset or another server.
            snapshot.state = ViteState::failed;
            snapshot.exitCode = vite_.lastFailureExitCode;
        } else {
            snapshot.state = ViteState::stopped;
        }
    }
    // The poll asks without force, so the pages hear only changes instead of a message every two
    // seconds.
    if (!force && vite_.lastSnapshot == snapshot) return;
    vite_.lastSnapshot = snapshot;
    Json message{{"type", "vite.status"}, {"state", rawValue(snapshot.state).toStdString()}};
    if (snapshot.packageManager) message["packageManager"] = rawValue(*snapshot.packageManager).toStdString();
    if (snapshot.exitCode) message["exitCode"] = *snapshot.exitCode;
    link_.send(message, only);
}

std::optional<QString> DevStack::viteAddress() {
    // An owned run was started after Vite was detected, so the project is looked at only for a
    // foreign one.
    if (!vite_.ownsRunningInstance) {
        const std::optional<QString> folder = sitePath();
        const auto detected = folder ? ViteSession::detectVite(*folder) : std::nullopt;
        if (!detected || !detected->first) return std::nullopt;
    }
    return ViteSession::readHotURL(sitePath());
}

// ---- start and stop ----

void DevStack::startVite(bool automatic) {
    // A refusal sends the status even when unchanged, so the page that asked gets an answer.
    const auto refuse = [this](const QString& reason) {
        logStartSkipped(viteStart, reason);
        sendViteStatus(true);
    };
    if (automatic) {
        if (vite_.autoStartSuppressed) return refuse(QStringLiteral("stopped by hand, auto-start is suppressed"));
        if (auto reason = autoStartRefusal(link_.site())) return refuse(*reason);
    } else {
        // A start by hand lifts the suppression even if it is refused further down.
        vite_.autoStartSuppressed = false;
    }
    // A dev stack whose boot failed does not stand in the way; it is released on the next line
    // before Vite starts.
    if (devStackRuns() && !devStack_.bootFailed) return refuse(QStringLiteral("the tolvane dev stack runs Vite"));
    releaseBootFailedDevStack();
    const std::optional<QString> worktree = worktreeId();
    if (!worktree) {
        logStartSkipped(viteStart, QStringLiteral("queued until the worktree resolves"));
        // Nothing has been sent or marked as owned yet; the start waits in this flag for the
        // worktree.
        pendingViteStart_ = true;
        link_.resolveWorktree();
        return;
    }
    const std::optional<QString> folder = sitePath();
    if (!folder) return refuse(QStringLiteral("the site has no Vite"));
    const bool hot = ViteSession::hotFileExists(folder);
    const auto detected = ViteSession::detectVite(*folder);
    if (!detected || !detected->first) return refuse(QStringLiteral("the site has no Vite"));
    // A foreign hot file blocks the start only while its server counts as alive; a stale one is
    // removed below and the start goes on.
    if (hot && !vite_.ownsRunningInstance && !vite_.hotFileIsStale)
        return refuse(QStringLiteral("an external dev server owns public/hot"));
    if (vite_.hotFileIsStale) {
        ViteSession::removeHotFile(folder);
        vite_.hotProbeFailures = 0;
        vite_.hotFileIsStale = false;
    }
    if (hot && vite_.ownsRunningInstance && !vite_.startupTimedOut && !vite_.lastFailureExitCode) {
        vite_.clearStopRequest();
        return refuse(QStringLiteral("Vite is already running"));
    }
    if (!link_.hasHost()) return refuse(QStringLiteral("Plix Devtools is not connected"));
    const QString command = rawValue(detected->second) + QStringLiteral(" run dev");
    // The run is marked as owned only once this message was taken; after a failed send the earlier
    // state stands.
    if (!link_.sendToSidecar(toJson(devtools::runScript(*worktree, command))))
        return refuse(QStringLiteral("Plix Devtools is not connected"));
    // The tail still holds the previous run's output, which must not pass for this one's.
    runnerTails_.remove(devtools::viteTerminal);
    if (link_.hasHost()) link_.sendToSidecar(toJson(devtools::spawnTerminal(*worktree)));
    // Owned from here on, before public/hot exists; the startup watchdog covers the time until the
    // file appears.
    vite_.ownsRunningInstance = true;
    vite_.clearStopRequest();
    vite_.lastFailureExitCode.reset();
    vite_.startupTimedOut = false;
    armViteStartupWatchdog();
    sendViteStatus(true);
}

// Only asks for the stop: the run stays owned until its exit is reported or the stop watchdog
// gives up waiting.
void DevStack::stopVite(bool automatic) {
    const std::optional<QString> worktree = worktreeId();
    if (!vite_.ownsRunningInstance || !worktree) return;
    // A stop by hand keeps automatic starts away until a start by hand.
    vite_.beginStop(!automatic);
    if (link_.hasHost()) link_.sendToSidecar(toJson(devtools::killTerminal(*worktree)));
    armViteStopWatchdog();
}

void DevStack::viteTerminalExited(qint64 exitCode) {
    // Must be read before clearStopRequest below. A process that is killed commonly ends with a
    // code other than 0, which is no failure when the stop was asked for.
    const bool failure = exitCode != 0 && !vite_.stopRequested;
    // Ownership goes before the status is sent, or the ended run would still show as running.
    const bool owned = std::exchange(vite_.ownsRunningInstance, false);
    vite_.clearStopRequest();
    vite_.graceTimer.reset();
    vite_.startupWatchdog.reset();
    if (owned) {
        vite_.lastFailureExitCode = failure ? std::optional(exitCode) : std::nullopt;
        vite_.startupTimedOut = false;
        // A hot file left behind would look like an external server's. When the run was not owned
        // the file may really be another server's, so it is touched only in this branch.
        ViteSession::removeHotFile(sitePath());
        vite_.hotProbeFailures = 0;
        vite_.hotFileIsStale = false;
    }
    sendViteStatus(true);
}

void DevStack::releaseTimedOutVite() {
    if (!vite_.ownsRunningInstance || !vite_.startupTimedOut) return;
    // Given up before the kill is sent: the exit that follows finds no owned run and so records no
    // failure and leaves public/hot alone.
    vite_.ownsRunningInstance = false;
    vite_.clearStopRequest();
    vite_.startupWatchdog.reset();
    vite_.graceTimer.reset();
    if (const std::optional<QString> worktree = worktreeId(); worktree && link_.hasHost())
        link_.sendToSidecar(toJson(devtools::killTerminal(*worktree)));
}

// ---- the poll and a foreign public/hot ----

void DevStack::vitePollTick() {
    sendViteStatus(false);
    probeExternalVite();
    const bool external = externalViteRunning();
    // The first tick has nothing to compare with and only notes the answer; later ones send the
    // dev status when it changed.
    if (devStack_.lastExternalVite && *devStack_.lastExternalVite != external)
        sendDevStatus();
    else
        devStack_.lastExternalVite = external;
}

void DevStack::probeExternalVite() {
    // One probe at a time, and none for the session's own run, which the startup watchdog and the
    // terminal's exit look after.
    if (vite_.hotProbeInFlight || vite_.ownsRunningInstance) return;
    platform::dispatch::SerialQueue* queue = link_.queue();
    if (!queue) return;
    const auto url = ViteSession::readHotURL(sitePath());
    if (!url) return;
    vite_.hotProbeInFlight = true;
    const auto targets = ViteSession::probeCandidates(*url);
    // An address that yields nothing to probe counts as alive, so it is never marked stale for
    // that.
    if (targets.isEmpty()) return externalViteProbeFinished(true);
    // The answer is passed through the session's queue before it touches the state kept here.
    ViteSession::probeEndpoints(targets, 0, *queue, probeAttemptLimit, [this, onQueue = link_.toQueue()](bool alive) {
        onQueue([this, alive] { externalViteProbeFinished(alive); });
    });
}

void DevStack::externalViteProbeFinished(bool alive) {
    vite_.hotProbeInFlight = false;
    // The session may have started its own Vite while the probe ran; the answer then concerns a
    // server that no longer matters.
    if (vite_.ownsRunningInstance) return;
    if (alive) {
        vite_.hotProbeFailures = 0;
        if (std::exchange(vite_.hotFileIsStale, false)) sendViteStatus(false);
        return;
    }
    ++vite_.hotProbeFailures;
    // One miss may be chance: the first makes the count 1 and changes nothing, the second makes it
    // 2 and the file stale. An answer in between sets the count back to 0.
    const bool stale = vite_.hotProbeFailures > 1;
    // Further misses leave the mark as it is and need no new status.
    if (stale == vite_.hotFileIsStale) return;
    vite_.hotFileIsStale = stale;
    sendViteStatus(false);
}

// ---- A site request ----

std::optional<QString> DevStack::foreignHotURL() {
    // While the session or its dev stack runs Vite, public/hot is their own and not foreign.
    if (vite_.ownsRunningInstance || devStackRuns()) return std::nullopt;
    return ViteSession::readHotURL(sitePath());
}

}  // namespace plix
