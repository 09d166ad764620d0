#pragma once
// The app-server manager as the source of the sessions site pictures ask about: a site's picture is taken only
// while its app server runs.
#include <memory>

#include "app/sites/previews/AppServerPreviewState.h"

namespace plix {

class AppServerManager;

class AppServerPreviewSessions final : public AppServerSessions {
public:
    explicit AppServerPreviewSessions(std::weak_ptr<AppServerManager> manager) : manager_(std::move(manager)) {}
    std::optional<Session> session(const QString& siteName) const override;

    // Registers the shared manager for the application's pictures.
    static void registerShared();

private:
    std::weak_ptr<AppServerManager> manager_;
};

}  // namespace plix
