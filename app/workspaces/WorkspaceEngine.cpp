/*
 * Books leases for running workspace operations and runs a Plix Devtools sidecar for them while
 * the Studio switch is off. acquireLease() starts it, and a repeating timer calls checkIdle(),
 * which stops it once no lease is held and a minute has passed since one last ended. helper_ is
 * cleared before a stop begins, and stopping_ holds back a new start until the old process has
 * ended. HandedOverSidecar moves the sidecar between the engine and ServicesManager.
 */
#include "app/workspaces/WorkspaceEngine.h"

#include <QUuid>

#include "app/foundation/Analytics.h"
#include "app/foundation/DevtoolsSwitch.h"
#include "app/services/PlixDevtools.h"
#include "app/services/ServicesManager.h"
#include "app/workspaces/Logging.h"

namespace plix {

namespace {}  // namespace

bool WorkspaceEngineLeases::release(const QString& lease, const QDateTime& now) {
    if (!held.remove(lease)) return false;
    if (!lastReleased || now > *lastReleased) lastReleased = now;
    return true;
}

void WorkspaceEngineLeases::pruneExpired(const QDateTime& now) {
    for (auto it = held.begin(); it != held.end();) {
        // A lease taken at 12:00:00 expires at 12:30:00. Pruned at 12:30:10 it still counts as
        // released at 12:30:00, so the idle minute runs from the expiry and not from the check.
        const QDateTime expiry = it.value().addSecs(leaseLifetimeSeconds);
        if (expiry > now) {
            ++it;
            continue;
        }
        // A client that never released counts as having released when its lease ran out.
        if (!lastReleased || expiry > *lastReleased) lastReleased = expiry;
        it = held.erase(it);
    }
}

WorkspaceEngine& WorkspaceEngine::shared() {
    // Never deleted, so its destructor does not run at exit; ending the sidecar is left to
    // shutDown().
    static WorkspaceEngine* engine = new WorkspaceEngine;
    return *engine;
}

WorkspaceEngine::WorkspaceEngine(Hooks hooks) : hooks_(std::move(hooks)) {
    // Every hook is filled here, because calling an empty std::function throws.
    if (!hooks_.now) hooks_.now = [] { return QDateTime::currentDateTimeUtc(); };
    if (!hooks_.studioEnabled) hooks_.studioEnabled = [] { return devtoolsSwitchEnabled(); };
    if (!hooks_.makeSidecar)
        hooks_.makeSidecar = [] { return new PlixDevtools(ServicesManager::shared().parts().closeAllStudioSessions); };
    if (!hooks_.closeStudioSessions)
        hooks_.closeStudioSessions = [] { ServicesManager::shared().parts().closeAllStudioSessions(); };
    if (!hooks_.track)
        hooks_.track = [](const QString& event, const QMap<QString, QString>& properties) {
            AnalyticsClient::shared().capture(event, properties);
        };
}

WorkspaceEngine::~WorkspaceEngine() {
    *alive_ = false;
    cancelTimer();
}

QString WorkspaceEngine::acquireLease(const QString& source) {
    lastSource_ = source;
    const QDateTime now = hooks_.now();
    leases.pruneExpired(now);
    const QString lease = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    leases.held.insert(lease, now);
    // A sidecar in error is forgotten, not stopped: its PID file goes with it, or the replacement's start would end
    // it as a stale process whenever it already runs the sidecar's executable.
    if (helper_ && helper_->status() == ServiceStatus::error) {
        if (helper_->process->isRunning()) helper_->deletePidFile();
        helper_ = nullptr;
    }
    // While an old sidecar is stopping, the lease is only booked; sidecarDidStop() finds it in the
    // book and starts the new one.
    if (!studioOn() && !helper_ && !stopping_) startSidecar();
    return lease;
}

void WorkspaceEngine::startSidecar() {
    qCInfo(lcWorkspaces, "[WorkspaceEngine] Starting Plix Devtools for a workspace operation");
    PlixDevtools* sidecar = hooks_.makeSidecar();
    sidecar->name = QStringLiteral("Plix Devtools");
    sidecar->processName = QStringLiteral("plix-devtools-helper");
    helper_ = sidecar;
    sidecar->clearLogs();
    sidecar->killStaleProcessThenLaunch();
    scheduleTimer();
    hooks_.track(QStringLiteral("workspace_engine_started"), {{QStringLiteral("source"), lastSource_}});
}

void WorkspaceEngine::scheduleTimer() {
    if (timer_) return;
    timer_ = new QTimer;
    timer_->setInterval(idleCheckMilliseconds);
    QObject::connect(timer_, &QTimer::timeout, [this] { checkIdle(); });
    timer_->start();
}

void WorkspaceEngine::cancelTimer() {
    if (!timer_) return;
    timer_->stop();
    // checkIdle() gets here from this timer's own timeout signal, so the timer must not be deleted
    // on the spot.
    timer_->deleteLater();
    timer_ = nullptr;
}

void WorkspaceEngine::checkIdle() {
    const QDateTime now = hooks_.now();
    leases.pruneExpired(now);
    if (!helper_ || !leases.held.isEmpty()) return;
    // With a check every 15 s, a lease released at 12:00:00 lets the sidecar stop at the first
    // tick from 12:01:00 on.
    if (leases.lastReleased && leases.lastReleased->secsTo(now) < idleStopSeconds) return;
    qCInfo(lcWorkspaces, "[WorkspaceEngine] No workspace operation for a minute, stopping Plix Devtools");
    QPointer<PlixDevtools> sidecar = helper_;
    // From here the sidecar can no longer be handed over; the local pointer keeps it reachable for
    // the callback.
    helper_ = nullptr;
    stopping_ = true;
    cancelTimer();
    hooks_.closeStudioSessions();
    sidecar->process->terminate(
        [this, alive = std::weak_ptr<bool>(alive_), sidecar] {
            if (sidecar) sidecar->deleteLater();
            // The token no longer locks once the engine is destroyed, so the callback then leaves
            // the engine's members alone.
            if (alive.lock()) sidecarDidStop();
        },
        sidecarGraceSeconds);
}

void WorkspaceEngine::sidecarDidStop() {
    stopping_ = false;
    // A lease came in while the sidecar was stopping.
    if (!leases.held.isEmpty() && !studioOn()) startSidecar();
}

// The leases stay in the book, and with the timer gone the engine no longer stops this sidecar for
// idleness.
PlixDevtools* WorkspaceEngine::handOverSidecar() {
    if (!helper_ || stopping_) return nullptr;
    PlixDevtools* sidecar = helper_;
    helper_ = nullptr;
    cancelTimer();
    return sidecar;
}

bool WorkspaceEngine::adoptSidecar(PlixDevtools* service) {
    leases.pruneExpired(hooks_.now());
    if (leases.held.isEmpty() || helper_ || stopping_) return false;
    // Without a parent, the service is not deleted along with its former owner.
    service->setParent(nullptr);
    helper_ = service;
    scheduleTimer();
    return true;
}

void WorkspaceEngine::shutDown() {
    cancelTimer();
    if (PlixDevtools* sidecar = helper_) {
        hooks_.closeStudioSessions();
        // A launch still on its way would start the sidecar after the shutdown.
        sidecar->cancelPendingLaunch();
        // Its own process group only: another program that merely names the coding agent's path is not ours.
        sidecar->process->terminate({}, sidecarGraceSeconds);
    }
    helper_ = nullptr;
}

void HandedOverSidecar::listDevtoolsService() {
    ServicesManager::shared().startDevtools(WorkspaceEngine::shared().handOverSidecar());
}

void HandedOverSidecar::releaseDevtoolsService() {
    ServicesManager& manager = ServicesManager::shared();
    auto* sidecar = qobject_cast<PlixDevtools*>(manager.firstServiceNamed(QStringLiteral("Plix Devtools")));
    // Adoption comes first because it can refuse, for instance when the last lease has just
    // expired. Only an adopted sidecar is taken off the list alive; otherwise the service is
    // removed by name below.
    if (sidecar && WorkspaceEngine::shared().adoptSidecar(sidecar)) {
        manager.parts().closeAllStudioSessions();
        manager.takeService(sidecar);
        return;
    }
    manager.removeService(QStringLiteral("Plix Devtools"));
}

}  // namespace plix
