#pragma once
// What the services core needs of the user-added services so far: the service kind a stored record makes, with
// the executables it runs, and the shared list of stored records.
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "app/services/Service.h"

namespace plix {

// A service added by the user (a database, a cache, ...).
class ExtraService : public Service {
    Q_OBJECT
public:
    using Service::Service;
    // Absolute paths of the server executables this service runs.
    virtual QStringList serverBinaryPaths() const { return {}; }
};

struct StoredService {
    QString type;
    QString version;
    QString name;

    // The service object of its type, or none for a type no kind registered. Starts nothing.
    std::unique_ptr<ExtraService> makeService() const;

    using Factory = std::function<std::unique_ptr<ExtraService>(const StoredService&)>;
    // Each kind of extra service registers its factory under its type name.
    static void registerType(const QString& type, Factory factory);
};

class ServiceViewModel {
public:
    static ServiceViewModel& shared();
    QList<StoredService> storedServices;
};

}  // namespace plix
