// The app-server routes on the internal API server: boot (nginx asks it when a site's app does not answer), status
// and restart (a page of the site reaches them under its own host). The route table gives their Origin rules.
#include "app/api/ApiReplies.h"
#include "app/api/InternalAPIServer.h"
#include "app/studio/appservers/AppServerManager.h"
#include "app/studio/appservers/AppServerRoutes.h"

namespace plix {

using platform::http::Request;

void InternalAPIServer::registerAppServerRoutes() {
    auto manager = [this]() -> AppServerManager& {
        return appServerManager ? appServerManager() : AppServerManager::shared();
    };
    // Every account of the machine reaches these through the web server, which runs as the user: only the token of
    // a page of the site nginx names, which Plix gives the user's own browser alone, restarts the app or reads what
    // it printed (its command line, build logs, stack traces).
    auto pageOfSite = [this](const Request& request) {
        const std::string* site = request.header("x-plix-site");
        return site && carriesPageToken(request, QString::fromStdString(*site));
    };
    addRoute("GET", "/app-server/boot", [manager, pageOfSite](Request& request) {
        return AppServerRoutes::boot(manager(), request, pageOfSite(request));
    });
    addRoute("GET", "/app-server/status", [manager, pageOfSite](Request& request) {
        return AppServerRoutes::status(manager(), request, pageOfSite(request));
    });
    addRoute("POST", "/app-server/restart", [manager, pageOfSite](Request& request) {
        if (!pageOfSite(request)) return api::forbidden();
        return AppServerRoutes::restart(manager(), request);
    });
}

}  // namespace plix
