// The app-server routes on the internal API server: boot (nginx asks it when a site's app does not answer), status
// and restart (a page of the site reaches them under its own host). The route table gives their Origin rules.
#include "app/api/InternalAPIServer.h"
#include "app/studio/appservers/AppServerManager.h"
#include "app/studio/appservers/AppServerRoutes.h"

namespace plix {

using platform::http::Request;

void InternalAPIServer::registerAppServerRoutes() {
    auto manager = [this]() -> AppServerManager& {
        return appServerManager ? appServerManager() : AppServerManager::shared();
    };
    addRoute("GET", "/app-server/boot", [manager](Request& request) { return AppServerRoutes::boot(manager(), request); });
    addRoute("GET", "/app-server/status",
             [manager](Request& request) { return AppServerRoutes::status(manager(), request); });
    addRoute("POST", "/app-server/restart",
             [manager](Request& request) { return AppServerRoutes::restart(manager(), request); });
}

}  // namespace plix
