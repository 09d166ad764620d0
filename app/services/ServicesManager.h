#pragma once
// The single owner of the running services: one list, started and stopped as a whole, services found and removed
// by name or by PID-file key. Lives on the main thread.
#include <QList>
#include <QObject>
#include <QString>

#include "app/services/Service.h"

namespace plix {

class ServicesManager : public QObject {
    Q_OBJECT
public:
    // Made on first use with the built-in services (setUpServices).
    static ServicesManager& shared();

    const QList<Service*>& services() const { return services_; }
    // Takes the service; the list holds it until it is removed.
    void appendService(Service* service);
    void insertService(qsizetype index, Service* service);
    Service* firstServiceNamed(const QString& name) const;
    Service* firstServiceWithPid(const QString& pid) const;

    // start of every service in list order, then the "start_services" event naming them.
    virtual void startAll();
    // stop of every service in list order, then the "stop_services" event.
    virtual void stopAll();
    // Stops the first service of that name and removes every service of that name.
    virtual void removeService(const QString& name);
    // The same by PID-file key.
    virtual void removeServiceWithPid(const QString& pid);
    // Replaces the list with the built-in services: "Nginx", "DNSMasq", "Mails", one FPM pool per PHP version in use.
    virtual void setUpServices();

signals:
    void servicesChanged();

protected:
    ServicesManager() = default;

private:
    void dropAll(const std::function<bool(const Service*)>& matches);

    QList<Service*> services_;
};

}  // namespace plix
