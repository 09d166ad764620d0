#pragma once
// After a change to the web-server files the running application reloads its web server; the tool asks it
// through the application's scripting socket.
#include <QString>

#include <chrono>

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
// After a secure: returns once the web server on 127.0.0.1 at the port answers a plain request for the host with a
// redirect (old workers may still answer it for a moment after the reload), or nothing listens there, or after
// `limit`. True when it redirects.
bool awaitHttpRedirect(const QString& host, int port, std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace plix::tool
