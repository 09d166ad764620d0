#pragma once
// The internal API server on a free loopback port, as the Insights page of the resources reaches it.
#include <QString>

#include "app/api/InternalAPIServer.h"
#include "app/dumps/views/web/DumpWebView.h"
#include "app/foundation/PlixConfig.h"

namespace plixbench {

// Starts the server, makes the configuration name its port and points the page's web views at the page folder;
// gives the port. A view gets the server's token from the link it is made with.
inline quint16 serveDumpsPage(plix::InternalAPIServer& server, const QString& pageFolder) {
    plix::PlixConfig::update([](plix::PlixConfig& config) { config.apiPort = 0; });
    server.sendPortToHelper = [](quint16) {};
    server.start();
    const quint16 port = server.port();
    plix::PlixConfig::update([port](plix::PlixConfig& config) { config.apiPort = port; });
    plix::DumpWebView::pageFolderOverride = [pageFolder] { return pageFolder; };
    return port;
}

}  // namespace plixbench
