#pragma once
// The single owner of the running services: one list, started and stopped as a whole, services found and removed
// by name or by PID-file key. Lives on the main thread.
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

#include "app/base/RequiredFunction.h"
#include "app/foundation/ServiceRestarter.h"
#include "app/services/Service.h"
#include "app/services/StoredService.h"

namespace plix {

// The user default that holds the id of the MySQL-family record marked in the Services list for "localhost".
inline const QString localhostMysqlDefaultsKey = QStringLiteral("localhostMySQLService");

// The MySQL or MariaDB record whose socket PHP's "localhost" reaches, among records in the order they were added:
// the one whose id text is marked, else the first. None without such a record.
std::optional<StoredService> localhostMysqlService(const QList<StoredService>& records, const QString& markedId);

class ServicesManager : public QObject, public ServiceRestarter {
    Q_OBJECT
public:
    // What the services reach in the rooms above them, given by whoever makes the manager.
    struct Parts {
        // The PHP versions that sites are isolated to (the site model's): each has its pool.
        RequiredFunction<QStringList()> isolatedSitePhpVersions;
        // Why the mail companion may not run now, empty while the internal API server listens.
        RequiredFunction<QString()> apiServerProblem;
        // Closes all the Studio host's sessions without waiting, before its sidecar goes.
        RequiredFunction<void()> closeAllStudioSessions;
        // Called each time the mail companion holds its port (on both loopback addresses): the sites' settings that
        // follow Plix's mail port may name it now, and not before. None: nothing follows it.
        std::function<void()> mailServerListens = {};
    };

    // The one the composition root made with makeShared; asking before that ends the process. Its list is empty
    // until the launch sets it up (setUpServices).
    static ServicesManager& shared();
    // Called once by the composition root; the manager is kept until the process ends.
    static ServicesManager& makeShared(Parts parts);
    // Test and benchmark programs, which have no composition root, make it here on its first use
    // (app/services/tests/SharedServicesForTests.h); none in the application.
    static inline ServicesManager* (*makeSharedOnFirstUse)() = nullptr;
    explicit ServicesManager(Parts parts) : parts_(std::move(parts)) {}

    const Parts& parts() const { return parts_; }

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
    // localhostMysqlService of the records (the stored services) with the mark kept in the user defaults.
    std::optional<StoredService> localhostMysqlService(const QList<StoredService>& records) const;
    // Marks the record as the one "localhost" reaches, from now and at every later start.
    void markLocalhostMysqlService(const QUuid& id);

    // Puts the devtools sidecar right after the first mail service (or at the end) unless one is listed; one made
    // here is started, a given one only inserted.
    void startDevtools(Service* devtools = nullptr);

signals:
    void servicesChanged();
    // The record "localhost" reaches may be another one now.
    void localhostMysqlServiceChanged();

private:
    void dropAll(const std::function<bool(const Service*)>& matches);
    Service* makeDevtools() const;

    Parts parts_;
    QList<Service*> services_;
};

}  // namespace plix
