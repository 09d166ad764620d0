#pragma once
// The web-server layout the app-server benches start from: nginx's files as the bootstrap writes them, the
// app-server pieces included, listening on a free loopback port instead of port 80.
#include <cstdio>
#include <cstdlib>

#include "app/foundation/ServerConfiguration.h"
#include "app/foundation/PlixConfig.h"
#include "app/studio/appservers/AppServerWebConfig.h"
#include "tests/integration/SitesHttpPort.h"
#include "tests/support/LoopbackPort.h"

namespace plixbench {

// Writes the files for an internal API on apiPort; the port nginx will listen on.
inline int writeAppServerLayout(int apiPort) {
    using namespace plix;
    PlixConfig::update([apiPort](PlixConfig& config) { config.apiPort = apiPort; });
    const int nginxPort = plix::testing::freeLoopbackPort();
    if (const QString failed = plix::testing::writeSitesHttpPort(nginxPort); !failed.isEmpty()) {
        std::fprintf(stderr, "the web server's port could not be set: %s\n", qPrintable(failed));
        std::exit(2);
    }
    ServerConfiguration::writeNginxSiteConfig();
    ServerConfiguration::writeNginxBaseConfig();
    if (const auto pages = ServerConfiguration::writeErrorPages())
        AppServerWebConfig::writeWebServerConfiguration(pages->folder);
    ServerConfiguration::writeStudioNginxSnippet();
    AppServerWebConfig::accessLogFolder();
    return nginxPort;
}

}  // namespace plixbench
