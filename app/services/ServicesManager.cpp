/*
 * Keeps the ordered list of service objects and changes it as a whole or one entry at a time. One
 * shared instance, held in a file-level pointer, has to be made before it is asked for;
 * setUpServices then fills the list, and startAll and stopAll walk it. Entries become Qt children
 * of the manager on joining, and are released either by deferred deletion or by handing them back
 * to the caller. Changes to the list are announced through servicesChanged. The choice of the
 * "localhost" MySQL record is kept apart from the list, in the user defaults.
 */
#include "app/services/ServicesManager.h"

#include <QFileInfo>

#include <algorithm>
#include <memory>

#include "app/foundation/Analytics.h"
#include "app/foundation/DevtoolsSwitch.h"
#include "app/services/ExtraService.h"
#include "app/services/Fpm.h"
#include "app/services/PlixDevtools.h"
#include "app/services/ServiceKinds.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/Mailservice.h"
#include "app/services/PrivilegedService.h"
#include "app/services/Logging.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {

namespace {
// Set once by makeShared and not cleared here. It has no lock, in keeping with a manager that
// lives on the main thread.
ServicesManager* sharedManager = nullptr;
}  // namespace

// Picks in a single pass: the first record of the MySQL family is remembered as the fallback while
// the search for the mark goes on. With a Redis record R, then MySQL records A and B, the mark "B"
// gives B, while an empty mark, an unknown one or "R" gives A, because the kind is tested before
// the id.
std::optional<StoredService> localhostMysqlService(const QList<StoredService>& records, const QString& markedId) {
    std::optional<StoredService> first;
    for (const StoredService& record : records) {
        const ServiceKind* kind = serviceKind(record.type.rawValue);
        if (!kind || kind->envLines != ServiceEnvLines::mysqlDatabase) continue;
        if (!markedId.isEmpty() && record.idText() == markedId) return record;
        if (!first) first = record;
    }
    return first;
}

ServicesManager& ServicesManager::shared() {
    // The hook's return value is ignored: it has to go through makeShared, which sets the pointer,
    // or the next line ends the process.
    if (!sharedManager && makeSharedOnFirstUse) makeSharedOnFirstUse();
    if (!sharedManager) qFatal("The services were asked for before the composition root made them");
    return *sharedManager;
}

ServicesManager& ServicesManager::makeShared(Parts parts) {
    if (sharedManager) qFatal("The services were made twice");
    sharedManager = new ServicesManager(std::move(parts));
    return *sharedManager;
}

bool ServicesManager::restartServiceForcibly(const QString& serviceName) {
    Service* service = firstServiceNamed(serviceName);
    if (!service) return false;
    // A service counts as started by either sign, since its status can be inactive while its
    // process still runs.
    auto started = [](const Service& s) { return s.status() != ServiceStatus::inactive || s.process->isRunning(); };
    // Restarting a service not started yet would start it ahead of the launch's own start, which then stops and
    // starts it again.
    if (started(*service)) {
        service->restart(true);
        return true;
    }
    // A pool between the stop and the start of a restart starts with what changed since, but its debug pool may
    // run already with what it read before.
    if (Service* debug = firstServiceNamed(serviceName + QStringLiteral(" (Debug)")); debug && started(*debug))
        debug->restart(true);
    // True means that the service is listed, not that something was restarted; only an unknown
    // name gives false.
    return true;
}

// Becoming the parent moves the service away from any earlier parent, so one owner is left to
// delete it. Nothing here looks for an entry of the same name or key.
void ServicesManager::appendService(Service* service) {
    service->setParent(this);
    services_.append(service);
    emit servicesChanged();
}

void ServicesManager::insertService(qsizetype index, Service* service) {
    service->setParent(this);
    // An index outside the list is moved to the nearest end: with three services, -1 inserts at 0
    // and 9 appends at 3.
    services_.insert(std::clamp<qsizetype>(index, 0, services_.size()), service);
    emit servicesChanged();
}

Service* ServicesManager::firstServiceNamed(const QString& name) const {
    for (Service* service : services_) {
        if (service->name == name) return service;
    }
    return nullptr;
}

// For the service of a stored record the key is the record's idText, which is how StoredService
// finds its own entry.
Service* ServicesManager::firstServiceWithPid(const QString& pid) const {
    for (Service* service : services_) {
        if (service->pid == pid) return service;
    }
    return nullptr;
}

void ServicesManager::startAll() {
    QStringList names;
    // A start may change the list (a pool appends its debug pool): the services of the list as it was are started.
    for (Service* service : QList<Service*>(services_)) {
        service->start();
        names << service->name;
    }
    AnalyticsClient::shared().capture(QStringLiteral("start_services"),
                                      {{QStringLiteral("services"), names.join(QStringLiteral(", "))}});
}

void ServicesManager::stopAll() {
    // Walks a copy, as startAll does, so a stop that changes the list cannot disturb the loop.
    for (Service* service : QList<Service*>(services_)) service->stop();
    AnalyticsClient::shared().capture(QStringLiteral("stop_services"));
}

// Runs from the end so that taking an entry out does not shift the ones still to be looked at. The
// signal follows even when nothing matched.
void ServicesManager::dropAll(const std::function<bool(const Service*)>& matches) {
    for (qsizetype i = services_.size() - 1; i >= 0; --i) {
        if (!matches(services_[i])) continue;
        Service* service = services_.takeAt(i);
        // Events still queued for it are dropped with it.
        service->deleteLater();
    }
    emit servicesChanged();
}

void ServicesManager::removeService(const QString& name) {
    Service* found = firstServiceNamed(name);
    if (!found) {
        qCInfo(lcServices).noquote() << QStringLiteral("Could not find service ") + name;
        return;
    }
    qCInfo(lcServices).noquote() << QStringLiteral("Found service ") + name +
                                        QStringLiteral(" - stopping and removing");
    found->stop();
    // The name may be a reference into the service being dropped. It stays readable through the
    // whole pass because the deletion waits for the event loop.
    dropAll([&](const Service* service) { return service->name == name; });
}

void ServicesManager::takeService(Service* service) {
    if (!services_.removeAll(service)) return;
    // Without a parent the service is no longer deleted along with the manager. A service that is
    // not listed keeps its parent and causes no signal.
    service->setParent(nullptr);
    emit servicesChanged();
}

void ServicesManager::removeServiceWithPid(const QString& pid) {
    Service* found = firstServiceWithPid(pid);
    if (!found) {
        qCInfo(lcServices).noquote() << QStringLiteral("Could not find service with pid ") + pid;
        return;
    }
    qCInfo(lcServices).noquote() << QStringLiteral("Found service with PID ") + pid + QStringLiteral(" (") +
                                        found->name + QStringLiteral("- stopping and removing");
    found->stop();
    dropAll([&](const Service* service) { return service->pid == pid; });
}

// The result has no parent and is in no list yet; the caller has to add it.
Service* ServicesManager::makeDevtools() const {
    auto* devtools = new PlixDevtools(parts_.closeAllStudioSessions);
    devtools->processName = QStringLiteral("plix-devtools-helper");
    return devtools;
}

void ServicesManager::setUpServices() {
    // The old entries are deleted later without a stop from here, so pointers to them must not be
    // kept past this call.
    for (Service* service : services_) service->deleteLater();
    services_.clear();
    auto* mail = new Mailservice(parts_.apiServerProblem);
    // The callback is optional, and calling an empty std::function throws, so the connection is
    // made only when there is one. It ends with either the mail service or the manager.
    if (parts_.mailServerListens) connect(mail, &Mailservice::listens, this, [this] { parts_.mailServerListens(); });
    QList<Service*> services{new Nginx, new DnsMasq, mail};
    if (devtoolsSwitchEnabled()) services << makeDevtools();
    for (const QString& version : phpVersionsInUse(parts_.isolatedSitePhpVersions())) services << new Fpm(version);
    // The built-in services are added directly to give one signal for the group; the stored ones
    // that follow go through appendService and signal one by one.
    for (Service* service : services) {
        service->setParent(this);
        services_.append(service);
    }
    emit servicesChanged();
    addExtraServices();
}

void ServicesManager::addExtraServices() {
    for (const StoredService& record : ServiceViewModel::shared().storedServices()) {
        if (!record.autoStart) continue;
        // The pointer frees the service on each path that skips the record; release hands it to
        // the list at the end.
        std::unique_ptr<ExtraService> service = record.makeService();
        if (!service) continue;
        // The build must still be there: its folder, and the server it runs (a distribution build's link dangles
        // once the package is removed).
        QString missing;
        // The version is checked first because installPath puts it into a path as it stands. The
        // tests stop at the first problem, and a service that names no server executable is judged
        // by its folder alone.
        if (!StoredService::isValidVersion(record.version))
            missing = QStringLiteral("the version names no folder");
        else if (const QString build = record.installPath(); !QFileInfo(build).isDir())
            missing = build + QStringLiteral(" is missing");
        else if (const QString server = service->serverExecutable();
                 !server.isEmpty() && !QFileInfo(server).isExecutable())
            missing = server + QStringLiteral(" is missing");
        if (!missing.isEmpty()) {
            qCInfo(lcServices).noquote() << QStringLiteral(
                                                "%1 is not started: its build %2 %3 is no longer installed (%4)")
                                                .arg(record.name, record.type.rawValue, record.version, missing);
            continue;
        }
        appendService(service.release());
    }
}

std::optional<StoredService> ServicesManager::localhostMysqlService(const QList<StoredService>& records) const {
    // The namespace is spelled out because the member of the same name would otherwise hide the
    // free function.
    return plix::localhostMysqlService(
        records, platform::UserDefaults::standard().string(localhostMysqlDefaultsKey).value_or(QString()));
}

void ServicesManager::markLocalhostMysqlService(const QUuid& id) {
    // Has to be the same spelling as StoredService::idText, since the mark is compared as text.
    const QString text = id.toString(QUuid::WithoutBraces).toUpper();
    if (platform::UserDefaults::standard().string(localhostMysqlDefaultsKey) == text) return;
    platform::UserDefaults::standard().set(localhostMysqlDefaultsKey, text);
    emit localhostMysqlServiceChanged();
}

void ServicesManager::startDevtools(Service* devtools) {
    // When the sidecar is already listed, a service passed in is neither inserted nor deleted and
    // stays with the caller.
    if (firstServiceNamed(QStringLiteral("Plix Devtools"))) return;
    const bool made = devtools == nullptr;
    if (made) devtools = makeDevtools();
    const auto mail = std::find_if(services_.begin(), services_.end(),
                                   [](const Service* service) { return qobject_cast<const Mailservice*>(service); });
    if (mail == services_.end())
        appendService(devtools);
    else
        insertService(std::distance(services_.begin(), mail) + 1, devtools);
    // Launched only after it is in the list, so whoever reacts to the launch can already find it
    // by name.
    if (made) {
        devtools->clearLogs();
        devtools->killStaleProcessThenLaunch();
    }
}

}  // namespace plix
