/*
 * Turns two scripting commands into status changes on services. Both handlers come from
 * markService, which checks the arguments where the command arrives and then queues the lookup and
 * the change onto the main thread. The reply therefore tells only that the arguments were usable,
 * not that a service was found.
 */
#include "app/services/ServiceStatusCommands.h"

#include <QString>

#include "app/services/PrivilegedService.h"
#include "app/services/ServicesManager.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {

namespace {

platform::scripting::ScriptingServer::Handler markService(ServiceStatus status, const char* missing) {
    // The error text is captured as a bare pointer, so it must outlive the handler; the string
    // literals passed below do.
    return [status, missing](const platform::scripting::Json& arguments)
               -> std::expected<platform::scripting::Json, platform::scripting::ScriptError> {
        const auto direct = arguments.find("direct");
        if (direct == arguments.end() || !direct->is_string()) {
            return std::unexpected(platform::scripting::ScriptError{10, missing});
        }
        const QString name = QString::fromStdString(direct->get<std::string>());
        const auto failedArgument = arguments.find("failed");
        // Only a JSON boolean true counts as a failure: a missing key, "true" as text or 1 all
        // read as false.
        const bool failed =
            failedArgument != arguments.end() && failedArgument->is_boolean() && failedArgument->get<bool>();
        platform::dispatch::mainAsync([name, status, failed] {
            Service* service = ServicesManager::shared().firstServiceNamed(name);
            if (!service) return;
            // The helper's services: an end by itself says why and is tried again.
            if (auto* privileged = qobject_cast<PrivilegedService*>(service);
                privileged && status == ServiceStatus::inactive)
                privileged->helperReportedEnd(failed);
            else
                service->setStatus(status);
        });
        // This empty answer does not wait for the queued change.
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
