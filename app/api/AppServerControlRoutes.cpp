// The app-server routes on the internal API server: boot (nginx asks it when a site's app does not answer), status
// and restart (a page of the site reaches them under its own host). The route table gives their Origin rules.
#include "app/api/AppServerControl.h"

#include <QDateTime>

#include "app/api/ApiReplies.h"
#include "app/api/RouteTable.h"
#include "app/studio/appservers/AppServerManager.h"
#include "app/studio/appservers/AppServerRoutes.h"

namespace plix {

using platform::http::Request;

AppServerControl::AppServerControl(const std::function<AppServerManager&()>& manager,
                                   std::function<std::shared_ptr<StudioSocketAuth>()> auth)
    : manager_(manager), auth_(std::move(auth)) {}

AppServerManager& AppServerControl::manager() const { return manager_ ? manager_() : AppServerManager::shared(); }

bool AppServerControl::carriesPageToken(const Request& request, const QString& siteName) const {
    std::shared_ptr<StudioSocketAuth> auth = auth_();
    const std::string* token = request.header("x-plix-token");
    if (!auth || !token || siteName.isEmpty()) return false;
    const ServedOrigins served = localServedOrigins();
    const QString host = siteName.toLower() + QLatin1Char('.') + served.topLevelDomain;
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    return auth->verify(QString::fromStdString(*token), studioOrigin(served), host, now);
}

void AppServerControl::addRoutes(const AddRoute& add) {
    // Every account of the machine reaches these through the web server, which runs as the user: only the token of
    // a page of the site nginx names, which Plix gives the user's own browser alone, restarts the app or reads what
    // it printed (its command line, build logs, stack traces).
    auto pageOfSite = [this](const Request& request) {
        const std::string* site = request.header("x-plix-site");
        return site && carriesPageToken(request, QString::fromStdString(*site));
    };
    add("GET", "/app-server/boot", [this, pageOfSite](Request& request) {
        return AppServerRoutes::boot(manager(), request, pageOfSite(request));
    });
    add("GET", "/app-server/status", [this, pageOfSite](Request& request) {
        return AppServerRoutes::status(manager(), request, pageOfSite(request));
    });
    add("POST", "/app-server/restart", [this, pageOfSite](Request& request) {
        if (!pageOfSite(request)) return api::forbidden();
        return AppServerRoutes::restart(manager(), request);
    });
}

}  // namespace plix
