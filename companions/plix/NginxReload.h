#pragma once
// After a change to the web-server files the running application reloads its web server; the tool asks it
// through the application's scripting socket.

namespace plix::tool {

// The scripting commands the application registers for them.
inline constexpr const char* kReloadNginxCommand = "reload nginx";
inline constexpr const char* kReloadSitesCommand = "reload sites";

// 0 when the application reloaded the server or is not running (the change is read when it starts the server;
// the tool says so); 1 with the reason on standard error when the application refused.
int requestNginxReload();
// After a link or unlink the running application reloads its sites list, so its windows show the change. Nothing
// is said when it is not running; a refusal is only reported on standard error: the link itself is made.
void requestSitesReload();

}  // namespace plix::tool
