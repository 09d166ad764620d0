#pragma once
// The Studio's record of one site ("site.info"), also answered to the command-line tool: the site found by name
// among the parked folders, its host, URL, PHP versions, what its project can run and what it is wired to.
// Nothing is cached: every message reads the configuration and the site's files again.
#include <QString>

#include <memory>

#include "platform/json/JsonEncoder.h"

namespace plix {

class TessikSite;

// The site of that name in the first parked folder holding a directory of that name; none for "", ".", "..",
// and names with "/", "\" or NUL.
std::shared_ptr<TessikSite> findStudioSite(const QString& name);

// {"type": "site.info", "site": the site object, or null when no site has that name}.
platform::json::Value makeSiteInfoMessage(const QString& name);

// The project can run the framework's dev command with JSON events.
bool tolvaneDevCommandAvailable(const QString& projectPath);

}  // namespace plix
