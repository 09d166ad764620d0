/*
 * Brings the PHP-FPM pools back when the health socket no longer accepts connections. A repair
 * kills the pool processes, deletes their PID files and leftover sockets, restarts the pools of
 * the installed versions and polls the socket; nginx is then reloaded and, if the socket stays
 * silent, restarted. A run ends in finish or finishFailed, which clear the repairing flag that
 * keeps a second run out meanwhile. That flag and the last error are shared under stateMutex_,
 * while work on the registered services is posted to the main thread.
 */
#include "app/services/FpmRepair.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUuid>

#include "app/foundation/Analytics.h"
#include "app/base/Paths.h"
#include "app/php/records/PhpVersion.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "app/foundation/PlixNotificationCenter.h"
#include "app/foundation/ServiceSignals.h"
#include "app/services/Fpm.h"
#include "app/services/LocalPortProbes.h"
#include "app/services/ServicesManager.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/notify/UserNotificationCenter.h"
#include "app/services/Logging.h"

namespace plix {

namespace {

// Without an application object there is no other thread to hand the call to, so the caller counts
// as being on the main thread.
bool onMainThread() {
    auto* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

Service* firstNamed(const QString& name) { return ServicesManager::shared().firstServiceNamed(name); }

}  // namespace

FpmRepair::Environment FpmRepair::applicationEnvironment() {
    Environment environment;
    environment.now = [] { return Clock::now(); };
    environment.after = [](std::chrono::milliseconds delay, Work work) {
        platform::dispatch::globalAsyncAfter(delay, std::move(work));
    };
    // Straight to the client: the ten-second repeat filter is not for these two events.
    environment.sendEvent = [](const QString& event, const QMap<QString, QString>& properties) {
        AnalyticsClient::shared().capture(event, properties);
    };
    environment.notify = [](const QString& title, const QString& body) {
        platform::dispatch::mainAsync([title, body] {
            auto& center = platform::notify::UserNotificationCenter::current();
            center.setDelegate(&PlixNotificationCenter::shared());
            platform::notify::Request request;
            request.identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
            request.content.title = title;
            request.content.body = body;
            if (auto added = center.add(request); !added)
                qCInfo(lcServices, "FPM repair: the failure could not be notified");
        });
    };
    // Every pool's workers and every master (its command line names the pool file): all versions, debug included.
    environment.killNames = {QStringLiteral("php-fpm: pool plix"), QStringLiteral("Plix/config/fpm/")};
    return environment;
}

FpmRepair& FpmRepair::shared() {
    static FpmRepair instance(applicationEnvironment());
    return instance;
}

// The steps of a repair capture this without a guard, so an instance must outlive any repair it
// has begun; the shared one lives until the program exits.
FpmRepair::FpmRepair(Environment environment) : environment_(std::move(environment)) {}

FpmRepair::State FpmRepair::state() const {
    std::lock_guard lock(stateMutex_);
    return state_;
}

QString FpmRepair::healthSocketPath() { return Paths::shared().baseDir + QStringLiteral("/plix.sock"); }

void FpmRepair::repair() {
    {
        // Test and set happen under one lock, so of two simultaneous callers only one goes on.
        std::lock_guard lock(stateMutex_);
        if (state_.repairing) return;
        state_.repairing = true;
        state_.lastRepairError.reset();
    }
    environment_.sendEvent(QStringLiteral("fpm_repair_triggered"), {});
    qCInfo(lcServices, "FPM repair: killing Plix FPM processes");
    // The repair goes on only once the pools have ended.
    killProcessesByName(environment_.killNames, [this] { restartFpmPools(); });
}

// The probe runs without the lock, so the flag is checked again afterwards: another repair may
// have begun meanwhile. The time is noted before the repair starts, so a repair that fails also
// holds back the next request until requestInterval has passed. Direct calls of repair neither
// check nor move that time.
FpmRepair::Outcome FpmRepair::repairIfNotAnswering() {
    if (state().repairing) return Outcome::alreadyRepairing;
    if (isUnixSocketAccepting(healthSocketPath())) return Outcome::answering;
    {
        std::lock_guard lock(stateMutex_);
        if (state_.repairing) return Outcome::alreadyRepairing;
        const Clock::time_point now = environment_.now();
        if (lastRequested_ && now - *lastRequested_ < requestInterval) return Outcome::tooSoon;
        lastRequested_ = now;
    }
    repair();
    return Outcome::started;
}

void FpmRepair::deleteFpmPidFiles() {
    const QString folder = Paths::ensuredFolder(QStringLiteral(".pid"), Paths::shared().baseDir);
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (name.startsWith(QLatin1String("fpm-")) && name.endsWith(QLatin1String(".pid")))
            QFile::remove(dir.filePath(name));
    }
}

void FpmRepair::removeStaleSockets() {
    const QDir base(Paths::shared().baseDir);
    // QDir::System is what makes Qt list sockets on Unix; without it none would be found here.
    for (const QString& name : base.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        // For 8.4 this matches plix84.sock and plix-debug84.sock. The health path plix.sock
        // matches too and stays only when it is a link.
        if (!name.startsWith(QLatin1String("plix")) || !name.endsWith(QLatin1String(".sock"))) continue;
        const QFileInfo info(base.filePath(name));
        // The links to the active version's sockets stay; a leftover socket of any version goes.
        if (info.isSymLink() || info.isDir()) continue;
        QFile::remove(info.filePath());
    }
}

// Must run after the old pools have ended: the files removed here are then leftovers, and a new
// pool finds no old socket in its way.
void FpmRepair::restartFpmPools() {
    deleteFpmPidFiles();
    removeStaleSockets();
    platform::dispatch::mainAsync([] {
        for (const PhpVersion* version : RuntimeCatalogue::phpVersions()) {
            if (!version->isInstalled()) continue;
            // An installed version without a registered pool stays without one.
            if (Service* pool = firstNamed(QStringLiteral("FPM-") + version->version())) pool->restart(true);
        }
    });
    // Both limits count from now, though the restarts are only queued and may not have run yet.
    // Until failFastAfter has passed an error status is ignored, so one left from before the
    // restart does not end the wait early.
    const Clock::time_point now = environment_.now();
    waitForHealthySocket(now + poolRestartWait, now + failFastAfter,
                         [this](bool healthy) { handleFpmRestartResult(healthy); });
}

// A version without a registered pool counts as not failing, so the repair goes on to the nginx
// steps.
bool FpmRepair::activeFpmIsFailing() {
    auto failing = [] {
        Service* pool = firstNamed(QStringLiteral("FPM-") + Fpm::activePhpVersion());
        return pool && pool->status() == ServiceStatus::error;
    };
    if (onMainThread()) return failing();
    bool answer = false;
    // A blocking queued call to the caller's own thread would deadlock, hence the direct call
    // above. The captured references stay valid because this waits for the answer.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { answer = failing(); }, Qt::BlockingQueuedConnection);
    return answer;
}

// Polls by scheduling itself again, so no thread is held between probes. The socket is tried
// before the deadline is checked: a poll 1 ms before the deadline schedules one more, and that one
// can still succeed.
void FpmRepair::waitForHealthySocket(Clock::time_point deadline, std::optional<Clock::time_point> failFastPoint,
                                     std::function<void(bool)> completion) {
    // The probe gives up after its own short limit, so a hung pool reads as unhealthy instead of holding the repair.
    if (isUnixSocketAccepting(healthSocketPath())) return completion(true);
    const Clock::time_point now = environment_.now();
    // The status is asked for last, since that may block on the main thread.
    if (failFastPoint && now >= *failFastPoint && activeFpmIsFailing()) return completion(false);
    if (now >= deadline) return completion(false);
    environment_.after(probeInterval, [this, deadline, failFastPoint, completion = std::move(completion)]() mutable {
        waitForHealthySocket(deadline, failFastPoint, std::move(completion));
    });
}

// Even a healthy result reloads nginx before the repair finishes. When the active pool itself
// reports an error, nginx cannot help, so the nginx steps are skipped and the diagnosis is
// collected at once.
void FpmRepair::handleFpmRestartResult(bool healthy) {
    if (healthy) {
        reloadNginx([this] { finish(true); });
    } else if (activeFpmIsFailing()) {
        platform::dispatch::mainAsync([this] { finishFailed(collectDiagnosis()); });
    } else {
        qCInfo(lcServices, "FPM repair: socket still unhealthy, reloading nginx");
        reloadNginx([this] {
            // The wait starts once the reload has completed, and without a fail-fast point it may
            // use all of webServerWait.
            waitForHealthySocket(environment_.now() + webServerWait, std::nullopt,
                                 [this](bool healthy) { handleReloadResult(healthy); });
        });
    }
}

void FpmRepair::handleReloadResult(bool healthy) {
    if (healthy) return finish(true);
    qCInfo(lcServices, "FPM repair: escalating to full nginx restart");
    platform::dispatch::mainAsync([] {
        if (Service* nginx = firstNamed(QStringLiteral("Nginx"))) nginx->restart(true);
    });
    // The last step: whatever this wait yields ends the repair.
    waitForHealthySocket(environment_.now() + webServerWait, std::nullopt, [this](bool healthy) { finish(healthy); });
}

void FpmRepair::finish(bool healthy) {
    if (!healthy) {
        platform::dispatch::mainAsync([this] { finishFailed(collectDiagnosis()); });
        return;
    }
    {
        std::lock_guard lock(stateMutex_);
        state_.repairing = false;
        state_.lastRepairError.reset();
    }
    qCInfo(lcServices, "FPM repair: finished, healthy = true");
    environment_.sendEvent(QStringLiteral("fpm_repair_finished"),
                           {{QStringLiteral("healthy"), QStringLiteral("true")}});
}

void FpmRepair::finishFailed(const QString& diagnosis) {
    {
        // Error and flag change together, so whoever sees the repair ended also sees why.
        std::lock_guard lock(stateMutex_);
        state_.lastRepairError = diagnosis.isEmpty() ? defaultFailure : diagnosis;
        state_.repairing = false;
    }
    qCInfo(lcServices).noquote() << QStringLiteral("FPM repair: finished, healthy = false — ") +
                                        (diagnosis.isEmpty() ? QStringLiteral("no diagnosis") : diagnosis);
    environment_.sendEvent(QStringLiteral("fpm_repair_finished"),
                           {{QStringLiteral("healthy"), QStringLiteral("false")}});
    environment_.notify(QStringLiteral("Plix couldn't restart PHP"),
                        diagnosis.isEmpty() ? QStringLiteral("PHP-FPM did not come back up. Check the Services panel.")
                                            : diagnosis.left(160));
}

// Keeps the last four lines that hold more than spaces and tabs, trimmed. Of six such lines the
// first two are dropped (6 - 4 = 2); with two lines the start is held at 0 and both stay.
QString FpmRepair::recentLogExcerpt(const QString& logs) {
    QStringList lines;
    for (const QString& piece : logs.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        qsizetype start = 0, end = piece.size();
        while (start < end && (piece[start] == ' ' || piece[start] == '\t')) ++start;
        while (end > start && (piece[end - 1] == ' ' || piece[end - 1] == '\t')) --end;
        if (end > start) lines << piece.mid(start, end - start);
    }
    return lines.mid(std::max<qsizetype>(0, lines.size() - 4)).join(QLatin1Char('\n'));
}

// Reads the services directly, so it has to run on the main thread. Debug pools are left out
// because DebugFpm does not derive from Fpm. The result is empty when no pool is in error or their
// logs hold no text; finishFailed then falls back to its fixed messages.
QString FpmRepair::collectDiagnosis() {
    QStringList contributions;
    for (Service* service : ServicesManager::shared().services()) {
        if (!qobject_cast<Fpm*>(service) || service->status() != ServiceStatus::error) continue;
        const QString excerpt = recentLogExcerpt(service->logs());
        if (!excerpt.isEmpty()) contributions << service->name + QStringLiteral(":\n") + excerpt;
    }
    return contributions.join(QStringLiteral("\n\n"));
}

}  // namespace plix
