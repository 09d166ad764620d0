// Switching staged versions in by each tool's policy, the devtools helper's restart with its health check and
#include <future>
// rollback, and the two notices the user sees.
#include <QPointer>

#include "app/process/Shell.h"
#include "app/services/Service.h"
#include "app/studio/updates/BundledToolUpdater.h"
#include "app/studio/updates/ToolLog.h"
#include "platform/notify/UserNotificationCenter.h"
#include "app/studio/updates/Logging.h"

namespace plix::updates {

// Records a version that is installed in its own folder but not yet switched in. activatePending
// later finds it through `pending`, and notifyLongPending measures the waiting time from
// `pendingSince`. checkTool runs this inside onQueue, as it does its other write of the state.
void BundledToolUpdater::markStaged(const BundledTool& tool, const RemoteResource& resource) {
    BundledToolState state = readState(tool);
    state.pending = resource.version;
    state.pendingSince = options_.clock->now();
    persistState(tool, state);
    stagedInternalVersions_[tool.executableName] = resource.internalVersion;
}

// The set is read inside onQueue because activatePending and endActivation change it there.
bool BundledToolUpdater::isActivating(const QString& executableName) {
    bool answer = false;
    onQueue([&] { answer = activating_.contains(executableName); });
    return answer;
}

// Gives back the claim that activatePending took. Every route that still has the updater must end
// here once, since a name left in the set makes each later activatePending for that tool return at
// once. The name leaves the set before the signal goes out, and the signal is sent on the main
// thread only if the updater still exists by then.
void BundledToolUpdater::endActivation(const BundledTool& tool) {
    onQueue([&] { activating_.remove(tool.executableName); });
    platform::dispatch::mainAsync([this, alive = alive_, name = tool.executableName] {
        if (*alive) emit activationFinished(name);
    });
}

// Called after a check, on a retry and on a wake that comes too soon for a new check. With `force`
// the policies skip their wait for running agents or a busy sidecar.
void BundledToolUpdater::applyPendingUpdates(bool force) {
    for (const BundledTool& tool : options_.tools)
        if (readState(tool).pending) activatePending(tool, force);
}

void BundledToolUpdater::activatePending(const BundledTool& tool, bool force) {
    const std::optional<QString> pending = readState(tool).pending;
    if (!pending) return;
    bool already = false;
    // Test and insert share one queue block, so two callers, say a wake and a finishing check,
    // cannot both claim the tool. The one that finds the name already there leaves without calling
    // endActivation, because the claim is not its own. `already` is read right after, so onQueue
    // has to have run the block by the time it returns.
    onQueue([&] {
        already = activating_.contains(tool.executableName);
        activating_.insert(tool.executableName);
    });
    if (already) return;
    const QString version = *pending;
    // An immediate switch is done on the calling thread. The other two policies may block on the
    // host or the main thread, so each gets a background task.
    switch (tool.activation) {
    case BundledToolActivation::immediate:
        onQueue([&] { applyVersion(tool, version); });
        endActivation(tool);
        break;
    case BundledToolActivation::whenNoAgentRunning:
        spawn([this, tool, version, force] { activateWhenNoAgentRunning(tool, version, force); });
        break;
    case BundledToolActivation::whenDevtoolsIdle:
        spawn([this, tool, version, force] { activateWhenDevtoolsIdle(tool, version, force); });
        break;
    }
}

// Expects to run inside onQueue, as its callers arrange. A failed switch is only logged and not
// reported back, so a caller carries on with whichever version is active.
void BundledToolUpdater::applyVersion(const BundledTool& tool, const QString& version) {
    BundledToolState state = readState(tool);
    if (auto switched = switchActiveVersion(tool, version, state); !switched) {
        qCInfo(lcStudioUpdates, "[ToolUpdater] %s",
               qUtf8Printable(QStringLiteral("Failed to activate %1 %2: %3")
                                  .arg(tool.executableName, version, describe(switched.error()))));
        return;
    }
    qCInfo(lcStudioUpdates, "[ToolUpdater] %s",
           qUtf8Printable(QStringLiteral("Activated %1 %2").arg(tool.executableName, version)));
    if (options_.host.broadcastToolUpdate)
        options_.host.broadcastToolUpdate(tool.executableName, version, QStringLiteral("applied"));
}

void BundledToolUpdater::activateWhenNoAgentRunning(const BundledTool& tool, const QString& version, bool force) {
    if (!force && !noAgentRunInFlight()) {
        qCInfo(lcStudioUpdates, "[ToolUpdater] %s",
               qUtf8Printable(QStringLiteral("%1 %2 staged; an agent run is in flight, retrying later")
                                  .arg(tool.executableName, version)));
        // The retry goes through activatePending again, which is why the claim is given back here
        // although the version stays pending.
        scheduleRetry();
        return endActivation(tool);
    }
    onQueue([&] { applyVersion(tool, version); });
    // The running coding agents still run the old build: they end (our own processes of that executable only),
    // and the sidecar starts the new one for the next run.
    if (options_.host.stopCodingAgent) {
        // The promise is shared because it cannot be copied and both nested lambdas hold it. The
        // host must call back exactly once: the wait has no time limit, and a second set_value
        // throws. Waiting on the main thread would keep the posted block from ever running, so
        // this method belongs in a background task.
        auto finished = std::make_shared<std::promise<void>>();
        auto ended = finished->get_future();
        platform::dispatch::mainAsync(
            [this, finished] { options_.host.stopCodingAgent([finished] { finished->set_value(); }); });
        ended.wait();
    }
    endActivation(tool);
}

void BundledToolUpdater::activateWhenDevtoolsIdle(const BundledTool& tool, const QString& version, bool force) {
    const BusySummary summary = devtoolsBusySummary();
    switch (summary.kind) {
    // With no sidecar running there is nothing to stop or to health-check, so switching the
    // version is enough.
    case BusySummary::Kind::notRunning: onQueue([&] { applyVersion(tool, version); }); return endActivation(tool);
    case BusySummary::Kind::idle: return restartDevtoolsWithVersion(tool, version);
    case BusySummary::Kind::busy:
        if (force) {
            qCInfo(lcStudioUpdates, "[ToolUpdater] %s",
                   qUtf8Printable(QStringLiteral("%1 %2 applied on request while busy (%3)")
                                      .arg(tool.executableName, version, summary.reason)));
            return restartDevtoolsWithVersion(tool, version);
        }
        qCInfo(lcStudioUpdates, "[ToolUpdater] %s",
               qUtf8Printable(QStringLiteral("%1 %2 staged; sidecar busy (%3), retrying later")
                                  .arg(tool.executableName, version, summary.reason)));
        // The version stays pending here. The claim is released for the retry, and the user hears
        // of the delay only once notifyLongPending finds it long enough.
        endActivation(tool);
        scheduleRetry();
        notifyLongPending(tool, readState(tool));
        return;
    }
}

// Control changes threads several times: the main thread closes the sessions and stops the
// service, a background task switches the version, the main thread starts the service again, and
// the background task waits for its health. If that fails, the version is rolled back and the
// service is stopped and started once more. The tool stays claimed until the last step, so no
// second activation can cut in.
void BundledToolUpdater::restartDevtoolsWithVersion(const BundledTool& tool, const QString& version) {
    QPointer<Service> service;
    // The service is looked up on the main thread. The QPointer turns null if the service is
    // destroyed between steps, which is why later steps test it again.
    platform::dispatch::mainSync(
        [&] { service = options_.host.findDevtoolsService ? options_.host.findDevtoolsService() : nullptr; });
    if (!service) {
        onQueue([&] { applyVersion(tool, version); });
        return endActivation(tool);
    }
    auto alive = alive_;
    // Stop (main thread), switch, start, then the health check in a background task.
    auto afterStop = [this, alive, tool, version, service] {
        // The method calls this handler directly on the main thread when the service has gone, so
        // the blocking work below moves to a task of its own.
        spawn([this, alive, tool, version, service] {
            onQueue([&] { applyVersion(tool, version); });
            // The switch may have been turned off during the stop. The new version then stays
            // switched in, but the service is not started and no health check is made.
            if (options_.host.devtoolsSwitchOn && !options_.host.devtoolsSwitchOn()) return endActivation(tool);
            platform::dispatch::mainSync([&] {
                if (service) service->start();
            });
            // A host without waitUntilHealthy counts as unhealthy, which leads to the rollback.
            const bool healthy = options_.host.waitUntilHealthy && options_.host.waitUntilHealthy(options_.healthLimit);
            if (healthy) {
                qCInfo(lcStudioUpdates, "[ToolUpdater] %s",
                       qUtf8Printable(QStringLiteral("plix-devtools-helper %1 is up").arg(version)));
                return endActivation(tool);
            }
            qCInfo(lcStudioUpdates, "[ToolUpdater] %s",
                   qUtf8Printable(
                       QStringLiteral("plix-devtools-helper %1 failed its health check, rolling back").arg(version)));
            // The rollback comes before the second stop, so that the start after it picks up the
            // earlier version.
            onQueue([&] { rollBack(tool, version); });
            platform::dispatch::mainAsync([this, alive, tool, service] {
                if (!*alive) return;
                if (options_.host.closeAllSessions) options_.host.closeAllSessions();
                if (!service) return endActivation(tool);
                service->process->terminate(
                    [this, alive, tool, service] {
                        if (!*alive) return;
                        if (service) service->start();
                        spawn([this, tool] { endActivation(tool); });
                    },
                    options_.rollbackStopGrace);
            });
        });
    };
    // Sessions are closed before the service they use is stopped. If the service has gone in the
    // meantime, the version is still switched.
    platform::dispatch::mainAsync([this, alive, service, afterStop] {
        if (!*alive) return;
        if (options_.host.closeAllSessions) options_.host.closeAllSessions();
        if (!service) return afterStop();
        service->process->terminate(afterStop, options_.stopGrace);
    });
}

// Goes back to `previous` and bars the failed version. For example, with 1.5 failed and `previous`
// 1.4, the tool returns to 1.4, 1.5 joins `rejected` and `previous` becomes empty. Expects to run
// inside onQueue, like applyVersion.
void BundledToolUpdater::rollBack(const BundledTool& tool, const QString& failedVersion) {
    BundledToolState state = readState(tool);
    // Without a different earlier version there is nowhere to go back to: the failed one stays
    // active and is not marked as rejected.
    if (!state.previous || *state.previous == failedVersion) return;
    const QString previous = *state.previous;
    if (auto switched = switchActiveVersion(tool, previous, state); !switched) {
        qCInfo(lcStudioUpdates, "[ToolUpdater] %s",
               qUtf8Printable(QStringLiteral("Rollback of %1 to %2 failed: %3")
                                  .arg(tool.executableName, previous, describe(switched.error()))));
        return;
    }
    // Read afresh, so that what is saved below builds on the state after the switch and not on the
    // copy from before it.
    state = readState(tool);
    // checkTool skips a version in this list, which keeps the next check from downloading and
    // activating the same failing version again.
    if (!state.rejected.contains(failedVersion)) state.rejected.append(failedVersion);
    state.previous.reset();
    persistState(tool, state);
    pruneVersions(tool, state);
    if (options_.host.broadcastToolUpdate)
        options_.host.broadcastToolUpdate(tool.executableName, failedVersion, QStringLiteral("failed"));
    postToolNotification(QStringLiteral("tool.update.rollback.") + tool.executableName,
                         QStringLiteral("Plix Devtools update rolled back"),
                         QStringLiteral("Version %1 of %2 didn't start; Plix switched back to %3.")
                             .arg(failedVersion, tool.executableName, previous));
}

void BundledToolUpdater::notifyLongPending(const BundledTool& tool, const BundledToolState& state) {
    if (!state.pendingSince || !state.pending) return;
    // 259200 is three of the 86400 periods at which start schedules the check. A wait of exactly
    // that length is still too short for a notice.
    if (options_.clock->now() - *state.pendingSince <= 259200) return;
    bool told = false;
    // Looking up and recording the version in one queue block gives one notice per version,
    // however many retries find it still waiting. A newer staged version has its own entry and can
    // be announced in turn.
    onQueue([&] {
        told = longPendingNotified_.contains(*state.pending);
        longPendingNotified_.insert(*state.pending);
    });
    if (told) return;
    postToolNotification(
        QStringLiteral("tool.update.pending.") + tool.executableName, QStringLiteral("Plix Devtools update waiting"),
        QStringLiteral("Version %1 is ready and will install the next time your terminals and agents are idle \u2014 "
                       "or apply it now from the Studio.")
            .arg(*state.pending));
}

void BundledToolUpdater::postToolNotification(const QString& identifier, const QString& title, const QString& body) {
    platform::notify::Request request;
    request.identifier = identifier;
    request.content.title = title;
    request.content.body = body;
    // The block runs after this method has returned, so it holds its own copy of the request and
    // tests `alive` before it touches the options.
    platform::dispatch::mainAsync([this, alive = alive_, request] {
        if (*alive && options_.host.postNotification) options_.host.postNotification(request);
    });
}

}  // namespace plix::updates
