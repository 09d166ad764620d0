#pragma once
// The application's Studio session of one site as the host drives it: readiness for each browser, the project
// folder found once and registered with the sidecar, its folder watched, and the site panel's messages handled by
// the session handlers.
#include <memory>

#include "app/studio/host/DevtoolsSessionOperations.h"

namespace plix {

class DevtoolsOrchestrator;

std::shared_ptr<DevtoolsSessionOperations> makeHostedDevtoolsSession(const QString& siteKey, std::weak_ptr<DevtoolsOrchestrator> orchestrator);

}  // namespace plix
