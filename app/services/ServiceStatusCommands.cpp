#include "app/services/ServiceStatusCommands.h"

#include <QString>

#include "app/services/ServicesManager.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {

namespace {

platform::scripting::ScriptingServer::Handler markService(ServiceStatus status, const char* missing) {
    return [status, missing](const platform::scripting::Json& arguments)
               -> std::expected<platform::scripting::Json, platform::scripting::ScriptError> {
        const auto direct = arguments.find("direct");
        if (direct == arguments.end() || !direct->is_string()) {
            return std::unexpected(platform::scripting::ScriptError{10, missing});
        }
        const QString name = QString::fromStdString(direct->get<std::string>());
        platform::dispatch::mainAsync([name, status] {
            if (Service* service = ServicesManager::shared().firstServiceNamed(name)) service->setStatus(status);
        });
        return platform::scripting::Json();
    };
}

}  // namespace

void registerServiceStatusCommands(platform::scripting::ScriptingServer& server) {
    server.registerCommand(
        "activate service",
        markService(ServiceStatus::active, "Parameter missing. You have to specify which service to mark as active"));
    server.registerCommand("deactivate service",
                           markService(ServiceStatus::inactive,
                                       "Parameter missing. You have to specify which service to mark as inactive"));
}

}  // namespace plix
