/*
 * Opens the scripting socket in the user's runtime directory and serves two reload commands on it.
 * Both handlers pass their work to the main thread; the nginx one keeps its reply open until the
 * reload reports back, while the sites one answers as soon as its signal is queued. The commands
 * are registered before the server starts.
 */
#include "app/scripting/ScriptingCommands.h"

#include <QString>

#include <unistd.h>

#include "app/foundation/AppState.h"
#include "app/foundation/ServiceSignals.h"
#include "platform/dispatch/Dispatch.h"
#include "app/scripting/Logging.h"

namespace plix {

void registerReloadNginxCommand(platform::scripting::ScriptingServer& server) {
    // Answered once nginx serves the change, so that the command-line tool returns when it holds.
    server.registerAsyncCommand(
        "reload nginx", [](const platform::scripting::Json&, std::shared_ptr<platform::scripting::PendingReply> reply) {
            platform::dispatch::mainAsync(
                [reply] { reloadNginxUntilServed([reply](bool served) { reply->resume(served); }); });
        });
}

void registerReloadSitesCommand(platform::scripting::ScriptingServer& server) {
    server.registerCommand("reload sites",
                           [](const platform::scripting::Json&)
                               -> std::expected<platform::scripting::Json, platform::scripting::ScriptError> {
                               // The true answered below means only that the reload was queued;
                               // the signal goes out on a later main-thread turn.
                               platform::dispatch::mainAsync([] {
                                   qCInfo(lcScripting, "Sites reload asked for by the command-line tool");
                                   emit AppState::shared().sitesReloadWanted();
                               });
                               return true;
                           });
}

std::unique_ptr<platform::scripting::ScriptingServer> startScriptingServer() {
    std::string runtime = qEnvironmentVariable("XDG_RUNTIME_DIR").toStdString();
    // An unset and an empty variable both arrive here as empty text.
    if (runtime.empty()) runtime = "/run/user/" + std::to_string(::getuid());
    auto server = platform::scripting::ScriptingServer::listen(platform::scripting::scriptingSocketPath(runtime));
    if (!server) {
        qCInfo(lcScripting).noquote() << QStringLiteral("The scripting socket could not be opened: ") +
                                             QString::fromStdString(server.error());
        return nullptr;
    }
    // The first star opens the expected, the second the pointer it holds.
    registerReloadNginxCommand(**server);
    registerReloadSitesCommand(**server);
    (*server)->start();
    return std::move(*server);
}

}  // namespace plix
