#pragma once
// After a change to the web-server files the running application reloads its web server; the tool asks it
// through the application's scripting socket.

namespace plix::tool {

// The scripting command the application registers for it.
inline constexpr const char* kReloadNginxCommand = "reload nginx";

// 0 when the application reloaded the server or is not running (the change is read when it starts the server;
// the tool says so); 1 with the reason on standard error when the application refused.
int requestNginxReload();

}  // namespace plix::tool
