#pragma once
// The script commands that query the service catalogue and the installed services, and that install, clone and
// delete services.
#include "app/scripting/ScriptCommand.h"

namespace plix {

// Registers GetInstalledServiceCommand, ListInstalledServicesCommand, GetAvailableServicesCommand,
// GetServiceVersionsCommand, InstallServiceCommand, CloneServiceCommand and DeleteServiceCommand.
void registerCatalogueCommands(platform::scripting::ScriptingServer& server);

}  // namespace plix
