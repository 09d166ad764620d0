#pragma once
// The app-server control of the internal API server: boot (nginx asks it when a site's app does not answer),
// status and restart (a page of the site reaches them under its own host, with the page token the Studio minted).
#include <QString>

#include <functional>
#include <memory>

#include "app/api/ApiRouteGroup.h"
#include "app/api/StudioSocketAuth.h"
#include "platform/http/HttpServer.h"

namespace plix {

class AppServerManager;

class AppServerControl {
public:
    // The manager is the server's slot (the shared one unless set), read at each call; the key is the one the
    // server minted at its start.
    AppServerControl(const std::function<AppServerManager&()>& manager,
                     std::function<std::shared_ptr<StudioSocketAuth>()> auth);

    void addRoutes(const AddRoute& add);

private:
    AppServerManager& manager() const;
    // The request carries, in "X-Plix-Token", a fresh token minted for the Studio's origin and this site: a page of
    // the site has none to give.
    bool carriesPageToken(const platform::http::Request& request, const QString& siteName) const;

    const std::function<AppServerManager&()>& manager_;
    std::function<std::shared_ptr<StudioSocketAuth>()> auth_;
};

}  // namespace plix
