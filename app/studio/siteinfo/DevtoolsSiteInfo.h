#pragma once
// The Studio's record of one site ("site.info"), also answered to the command-line tool: the site found by name
// among the parked folders, its host, URL, PHP versions, what its project can run and what it is wired to.
// Nothing is cached: every message reads the configuration and the site's files again.
#include <QList>
#include <QString>

#include <memory>

#include "platform/json/JsonEncoder.h"

namespace plix {

class TessikSite;
struct StoredService;

// The site of that name in the first parked folder holding a directory of that name; none for "", ".", "..",
// and names with "/", "\" or NUL.
std::shared_ptr<TessikSite> findStudioSite(const QString& name);

// Per category ("database", "queue", "cache", "broadcasting") what the site's .env uses now, the native options,
// the stored services that can serve it and the catalogue's types not installed yet. Main thread (it reads the
// services model).
platform::json::Value siteServicesRecord(const QString& siteFolder);
platform::json::Value siteServicesRecord(const QString& siteFolder, const QList<StoredService>& stored);

// {"type": "site.info", "site": the site object, or null when no site has that name}. Main thread.
platform::json::Value makeSiteInfoMessage(const QString& name);
platform::json::Value makeSiteInfoMessage(const QString& name, const QList<StoredService>& stored);

// The project can run the framework's dev command with JSON events.
bool tolvaneDevCommandAvailable(const QString& projectPath);

}  // namespace plix
