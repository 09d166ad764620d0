#pragma once
// Plix's nginx module for app-server upstreams (nginxmodule/): nginx connects to a site's app itself and checks, on
// every new connection and before a byte goes to it, that the listener that took it is this user's (or root's). A
// module loads only into the nginx whose ABI it was built for: when the installed nginx cannot load it, Plix says so
// and the apps are reached through Plix's relay, which makes the same check.
#include <QString>

#include <expected>

namespace plix::NginxAppModule {

// <resources>/nginx-module/ngx_http_plix_app_module.so
QString modulePath();
// <base>/config/nginx/modules/: nginx.conf includes its "*.conf" in its main context.
QString loadFolder();
// Whether the installed nginx loads the module, with the reason when not: asked once per run of the application for
// each module file (nginx -t of a small configuration that loads it and uses its directive).
std::expected<void, QString> loads();
// Writes modules/plix-app.conf with the module's load line when nginx loads it, else removes it and says why in the
// log, once per run. True when the module is in use.
bool writeLoadFile();
// The line of nginx.conf's main context that loads what the folder holds.
inline const QString includeLine = QStringLiteral("include modules/*.conf;");
// Whether the load file is there and nginx.conf includes it, so that the app-server upstreams may use the module's
// directive.
bool inUse();
// The sentence for the web server's log when the module does not load.
QString relayNotice(const QString& reason);

}  // namespace plix::NginxAppModule
