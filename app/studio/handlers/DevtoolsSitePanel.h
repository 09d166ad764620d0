#pragma once
// A site's Studio session as its site-panel handlers see it: the site name, the Studio host (its serial queue, the
// "site.info" broadcast to every session, the app-server manager, usage events) and the browsers' sink. Every
// handler runs on the host's queue and answers there; background work holds the session weakly and sends nothing
// once it is gone. Nothing is cached: each message reads the configuration and the site's files again.
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "platform/json/JsonEncoder.h"

namespace platform::dispatch {
class SerialQueue;
}

namespace plix {

class AppServerManager;
class PhpVersion;
class TessikSite;
struct StoredService;
struct ServiceModelCopy;

class DevtoolsSessionHost {
public:
    virtual ~DevtoolsSessionHost() = default;
    virtual platform::dispatch::SerialQueue& queue() = 0;
    // Queues on queue() a fresh "site.info" for every open session.
    virtual void broadcastSiteInfo() = 0;
    virtual AppServerManager& appServers();
    // A usage event, never filtered for repeats.
    virtual void track(const QString& event, const QMap<QString, QString>& properties);
};

// The installer behind "site.service.install": type, version, port, completion (service or none, error text or
// none), progress. Called on the main thread.
using ServiceInstaller =
    std::function<void(const QString& type, const std::optional<QString>& version, std::optional<quint16> port,
                       std::function<void(std::optional<StoredService>, std::optional<QString>)> completion,
                       std::function<void(double)> progress)>;

class DevtoolsSitePanel : public std::enable_shared_from_this<DevtoolsSitePanel> {
public:
    using Json = platform::json::Value;
    using Sink = std::function<void(const QString& text)>;

    static std::shared_ptr<DevtoolsSitePanel> create(QString site, std::weak_ptr<DevtoolsSessionHost> orchestrator,
                                                     Sink sink);

    const QString site;
    const std::weak_ptr<DevtoolsSessionHost> orchestrator;
    // The service view model's installer unless set.
    ServiceInstaller serviceInstaller;

    // Compact JSON as one text to every browser; a message that cannot be serialised is dropped.
    void sendToBrowsers(const Json& message) const;
    // The dispatcher for the site panel's messages; false for a type it does not handle. On the host's queue.
    bool handleBrowserMessage(const Json& message);

    // The site record of the name, read afresh; none for refused names and sites no parked folder holds.
    static std::shared_ptr<TessikSite> lookupSite(const QString& name);
    // {"type": "site.info", "site": ...} for the name; the services model is copied on the main thread.
    Json makeSiteInfoMessage(const QString& name) const;
    void sendSiteInfo();

    // "site.action": secure, unsecure, isolate (installing a missing PHP version first), unisolate, open-finder,
    // open-ide.
    void handleSiteAction(const QString& action, const std::optional<QString>& version);
    // Blocking, off the host's queue: installs the version with "php.install.progress" notices; true on success.
    bool runPhpInstall(PhpVersion& phpVersion);

    // "site.service.set", "site.databases.request", "site.database.set".
    void setSiteService(const QString& category, const QString& kind, const std::optional<QString>& serviceId,
                        const std::optional<QString>& nativeId, const std::optional<QString>& database);
    void listSiteDatabases(const std::optional<QString>& serviceId);
    void setSiteDatabase(const QString& name, bool create);

    // "site.service.install".
    void installSiteService(const QString& category, const QString& serviceType, bool wire);

    // The database names the widget may send: [A-Za-z0-9_][A-Za-z0-9_$-]{0,63}.
    static bool isAcceptableDatabaseName(const QString& name);
    // The stored services, copied on the main thread (a synchronous hop from any other thread).
    static QList<StoredService> currentStoredServices();

private:
    DevtoolsSitePanel(QString site, std::weak_ptr<DevtoolsSessionHost> orchestrator, Sink sink);
    platform::dispatch::SerialQueue* hostQueue() const;
    void sendSiteActionResult(const QString& action, bool success, const std::optional<QString>& error);
    void sendPhpInstallProgress(const QString& version, const QString& state, std::optional<double> progress);
    void sendServiceSetResult(const QString& category, bool success, const std::optional<QString>& error);
    void sendDatabaseListError(const QString& error, const std::optional<QString>& serviceId);
    void sendServiceInstallProgress(const QString& category, const QString& serviceType, const QString& state,
                                    std::optional<double> progress);
    void finishServiceInstall(const std::optional<StoredService>& service, const std::optional<QString>& error,
                              const QString& category, bool wire, const QString& sitePath,
                              const std::shared_ptr<DevtoolsSessionHost>& host);

    Sink sink_;
};

}  // namespace plix
