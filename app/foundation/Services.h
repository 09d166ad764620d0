#pragma once
// What the foundation needs of the managed services: their names and published status, the shared list of
// running services, and the stored extra services with the executables they run.
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace plix {

enum class ServiceStatus { active, inactive, error };

class Service : public QObject {
    Q_OBJECT
public:
    explicit Service(QString name, QObject* parent = nullptr) : QObject(parent), name(std::move(name)) {}

    const QString name;
    ServiceStatus status() const { return status_; }
    void setStatus(ServiceStatus status);
    virtual void stop() {}

signals:
    void statusChanged(plix::ServiceStatus status);

private:
    ServiceStatus status_ = ServiceStatus::inactive;
};

class ServicesManager : public QObject {
    Q_OBJECT
public:
    // Used on the main thread.
    static ServicesManager& shared();

    const QList<Service*>& services() const { return services_; }
    void appendService(Service* service);
    Service* firstServiceNamed(const QString& name) const;
    // Stops and removes the first service of that name.
    void removeService(const QString& name);

signals:
    void servicesChanged();

private:
    QList<Service*> services_;
};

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
