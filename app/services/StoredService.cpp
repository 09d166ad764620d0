#include "app/services/StoredService.h"

#include <QHash>

#include <mutex>

namespace plix {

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
        factory = factories().value(type);
    }
    return factory ? factory(*this) : nullptr;
}

ServiceViewModel& ServiceViewModel::shared() {
    static ServiceViewModel instance;
    return instance;
}

}  // namespace plix
