/*
 * Announces changes of a service's status and of the shared service list through Qt signals, and
 * builds service objects from stored records through factories kept by type name. The list has no
 * lock; the factory table has its own mutex.
 */
#include "app/foundation/Services.h"

#include <QHash>
#include <mutex>

#include "app/foundation/ResourceFiles.h"

namespace plix {

void Service::setStatus(ServiceStatus status) {
    status_ = status;
    // Goes out even when the status is the one already set.
    emit statusChanged(status);
}

ServicesManager& ServicesManager::shared() {
    static ServicesManager* instance = new ServicesManager;
    return *instance;
}

void ServicesManager::appendService(Service* service) {
    services_.append(service);
    emit servicesChanged();
}

Service* ServicesManager::firstServiceNamed(const QString& name) const {
    for (Service* service : services_) {
        if (service->name == name) return service;
    }
    return nullptr;
}

void ServicesManager::removeService(const QString& name) {
    for (qsizetype i = 0; i < services_.size(); ++i) {
        if (services_[i]->name != name) continue;
        printLine(QStringLiteral("Found service ") + name + QStringLiteral(" - stopping and removing"));
        // Taken off the list before stop(), so that code run by stop() no longer finds it there.
        // Deletion waits for the event loop, so receivers of servicesChanged may still hold the
        // pointer.
        Service* service = services_.takeAt(i);
        service->stop();
        service->deleteLater();
        emit servicesChanged();
        return;
    }
    printLine(QStringLiteral("Could not find service ") + name);
}

namespace {
std::mutex factoriesMutex;
QHash<QString, StoredService::Factory>& factories() {
    static QHash<QString, StoredService::Factory> table;
    return table;
}
}  // namespace

void StoredService::registerType(const QString& type, Factory factory) {
    std::lock_guard lock(factoriesMutex);
    factories().insert(type, std::move(factory));
}

std::unique_ptr<ExtraService> StoredService::makeService() const {
    Factory factory;
    {
        std::lock_guard lock(factoriesMutex);
        // The copy is called after the lock is released; a factory that itself uses the table
        // would otherwise block on this mutex.
        factory = factories().value(type);
    }
    return factory ? factory(*this) : nullptr;
}

ServiceViewModel& ServiceViewModel::shared() {
    static ServiceViewModel instance;
    return instance;
}

}  // namespace plix
