#include "app/services/ServicesManager.h"

#include "app/foundation/Analytics.h"
#include "app/foundation/AppLinks.h"
#include "app/foundation/ResourceFiles.h"
#include "app/services/Fpm.h"
#include "app/services/Mailservice.h"
#include "app/services/PrivilegedService.h"

namespace plix {

ServicesManager& ServicesManager::shared() {
    static ServicesManager* instance = [] {
        auto* manager = new ServicesManager;
        manager->setUpServices();
        AppLinks::shared().restartServiceForcibly = [](const QString& name) {
            Service* service = ServicesManager::shared().firstServiceNamed(name);
            if (service) service->restart(true);
            return service != nullptr;
        };
        return manager;
    }();
    return *instance;
}

void ServicesManager::appendService(Service* service) {
    service->setParent(this);
    services_.append(service);
    emit servicesChanged();
}

void ServicesManager::insertService(qsizetype index, Service* service) {
    service->setParent(this);
    services_.insert(std::clamp<qsizetype>(index, 0, services_.size()), service);
    emit servicesChanged();
}

Service* ServicesManager::firstServiceNamed(const QString& name) const {
    for (Service* service : services_) {
        if (service->name == name) return service;
    }
    return nullptr;
}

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
    AnalyticsClient::shared().capture(QStringLiteral("start_services"), {{QStringLiteral("services"), names.join(QStringLiteral(", "))}});
}

void ServicesManager::stopAll() {
    for (Service* service : QList<Service*>(services_)) service->stop();
    AnalyticsClient::shared().capture(QStringLiteral("stop_services"));
}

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
        printLine(QStringLiteral("Could not find service ") + name);
        return;
    }
    printLine(QStringLiteral("Found service ") + name + QStringLiteral(" - stopping and removing"));
    found->stop();
    dropAll([&](const Service* service) { return service->name == name; });
}

void ServicesManager::removeServiceWithPid(const QString& pid) {
    Service* found = firstServiceWithPid(pid);
    if (!found) {
        printLine(QStringLiteral("Could not find service with pid ") + pid);
        return;
    }
    printLine(QStringLiteral("Found service with PID ") + pid + QStringLiteral(" (") + found->name +
              QStringLiteral("- stopping and removing"));
    found->stop();
    dropAll([&](const Service* service) { return service->pid == pid; });
}

void ServicesManager::setUpServices() {
    for (Service* service : services_) service->deleteLater();
    services_.clear();
    for (Service* service : std::initializer_list<Service*>{new Nginx, new DnsMasq, new Mailservice}) {
        service->setParent(this);
        services_.append(service);
    }
    for (const QString& version : phpVersionsInUse()) {
        auto* pool = new Fpm(version);
        pool->setParent(this);
        services_.append(pool);
    }
    emit servicesChanged();
}

}  // namespace plix
