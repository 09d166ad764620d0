#pragma once
// The Studio's record of one site ("site.info"), also answered to the command-line tool: the site found by name
// among the parked folders, its host, URL, PHP versions, what its project can run and what it is wired to.
// Nothing is cached: every message reads the configuration and the site's files again.
#include <QList>
#include <QString>

#include <memory>

#include "platform/json/JsonEncoder.h"

namespace plix {

class AppServerManager;
class TessikSite;
struct StoredService;

// What the snapshot reads of the services model: the stored services and, per catalogue entry, its type and label.
// The model lives on the main thread; `read` copies it there (a synchronous hop from any other thread).
struct ServiceModelCopy {
    struct Entry {
        QString type;
        QString label;
    };
    QList<StoredService> stored;
    QList<Entry> catalogue;
    static ServiceModelCopy read();
    // The same on the main thread, with these stored services.
    static ServiceModelCopy of(const QList<StoredService>& stored);
};

// The site of that name in the first parked folder holding a directory of that name; none for "", ".", "..",
// and names with "/", "\" or NUL.
std::shared_ptr<TessikSite> findStudioSite(const QString& name);

// Per category ("database", "queue", "cache", "broadcasting") what the site's .env uses now, the native options,
// the stored services that can serve it and the catalogue's types not installed yet. Main thread (it reads the
// services model).
platform::json::Value siteServicesRecord(const QString& siteFolder);
platform::json::Value siteServicesRecord(const QString& siteFolder, const QList<StoredService>& stored);
// Any thread.
platform::json::Value siteServicesRecord(const QString& siteFolder, const ServiceModelCopy& model);

// {"type": "site.info", "site": the site object, or null when no site has that name}. Main thread. The app-server
// command and state come from the shared manager.
platform::json::Value makeSiteInfoMessage(const QString& name);
platform::json::Value makeSiteInfoMessage(const QString& name, const QList<StoredService>& stored);
// Any thread; the state is that of the manager's session (none made: "stopped").
platform::json::Value makeSiteInfoMessage(const QString& name, const ServiceModelCopy& model,
                                          AppServerManager& appServers);

// The project can run the framework's dev command with JSON events.
bool tolvaneDevCommandAvailable(const QString& projectPath);

}  // namespace plix
