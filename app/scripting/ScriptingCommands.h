#pragma once
// The application's scripting socket and the commands the application itself serves on it.
#include <memory>

#include "platform/scripting/ScriptingSocket.h"

namespace plix {

// "reload nginx": the command-line tool changed the web-server files; the web server is reloaded on the main
// queue (by its PID file, through the helper) and the answer comes at once.
void registerReloadNginxCommand(platform::scripting::ScriptingServer& server);
// "reload sites": the command-line tool linked or unlinked a site; the sites list (and the windows showing it)
// reloads on the main queue, and the answer comes at once.
void registerReloadSitesCommand(platform::scripting::ScriptingServer& server);

// Listens on $XDG_RUNTIME_DIR/plix/scripting.sock (/run/user/<uid> without it) with the commands above; none
// when the socket cannot be made (the reason is printed).
std::unique_ptr<platform::scripting::ScriptingServer> startScriptingServer();

}  // namespace plix
