#pragma once
// The web-server layout the app-server benches start from: nginx's files as the bootstrap writes them, the
// app-server pieces included, listening on a free loopback port instead of port 80.
#include "app/base/Paths.h"
#include "app/foundation/ServerConfiguration.h"
#include "app/foundation/PlixConfig.h"
#include "app/studio/appservers/AppServerWebConfig.h"
#include "bench/support/TextFiles.h"
#include "tests/support/LoopbackPort.h"

namespace plixbench {

// Writes the files for an internal API on apiPort; the port nginx will listen on.
inline int writeAppServerLayout(int apiPort) {
    using namespace plix;
    PlixConfig::update([apiPort](PlixConfig& config) { config.apiPort = apiPort; });
    ServerConfiguration::writeNginxSiteConfig();
    ServerConfiguration::writeNginxBaseConfig();
    if (const auto pages = ServerConfiguration::writeErrorPages())
        AppServerWebConfig::writeWebServerConfiguration(pages->folder);
    ServerConfiguration::writeStudioNginxSnippet();
    ServerConfiguration::writeSitesToolConfig();
    AppServerWebConfig::accessLogFolder();
    const int nginxPort = plix::testing::freeLoopbackPort();
    const QString siteConfig = Paths::shared().baseDir + "/config/nginx/plix.conf";
    writeAll(siteConfig,
             readAll(siteConfig).replace("listen 127.0.0.1:80 ", QString("listen 127.0.0.1:%1 ").arg(nginxPort)));
    return nginxPort;
}

}  // namespace plixbench
