#pragma once
// The single owner of the running services: one list, started and stopped as a whole, services found and removed
// by name or by PID-file key. Lives on the main thread.
#include <QList>
#include <QObject>
#include <QString>

#include "app/foundation/ServiceRestarter.h"
#include "app/services/Service.h"

namespace plix {

class ServicesManager : public QObject, public ServiceRestarter {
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
    // A service not started yet is left alone: it reads the new settings when it starts.
    bool restartServiceForcibly(const QString& serviceName) override;

    // start of every service in list order, then the "start_services" event naming them.
    virtual void startAll();
    // stop of every service in list order, then the "stop_services" event.
    virtual void stopAll();
    // Stops the first service of that name and removes every service of that name.
    virtual void removeService(const QString& name);
    // Removes the service from the list without stopping it; the caller owns it then.
    void takeService(Service* service);
    // The same by PID-file key.
    virtual void removeServiceWithPid(const QString& pid);
    // Replaces the list, starting nothing: "Nginx", "DNSMasq", "Mails", "Plix Devtools" while the Studio switch
    // is on, one FPM pool per PHP version in use, then the stored services that start with the application.
    virtual void setUpServices();
    // Appends a service for every stored record marked to start automatically, in stored order. A record of a type
    // without a kind is skipped; one whose build is gone (its install folder or its server) is reported and skipped.
    void addExtraServices();
    // Puts the devtools sidecar right after the first mail service (or at the end) unless one is listed; one made
    // here is started, a given one only inserted.
    void startDevtools(Service* devtools = nullptr);

signals:
    void servicesChanged();

protected:
    ServicesManager() = default;

private:
    void dropAll(const std::function<bool(const Service*)>& matches);

    QList<Service*> services_;
};

}  // namespace plix
