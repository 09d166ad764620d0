#pragma once
// The configuration of the web server, the resolver and the site tool, written from templates.
#include <QString>
#include <functional>

namespace plix {

class ServerConfiguration {
public:
    // Configuration files of the web server, the resolver and the site tool. Files copied from templates are
    // written only when missing, so that edits survive; the error pages and the Studio snippet are rewritten
    // on every call. Each writer prints its own failures.
    static void writeNginxSiteConfig();
    static void writeNginxBaseConfig();
    static void writeDnsmasqConfig();
    static void writeSitesToolConfig();
    static void writeErrorPages();
    static void writeStudioNginxSnippet();
    // The server block of the web database manager (database.plix.<tld>), rewritten on every call with this
    // user's paths and the site tool's web-server port: <base>/config/nginx/default-sites/adminer.conf.
    static void writeDatabaseManagerSite();
    // Set by the app-server manager: writes its pieces of the web-server configuration for the internal API
    // port and the error-pages folder (with its trailing "/").
    static inline std::function<void(qint64 apiPort, const QString& errorPagesFolder)> appServerNginxWriter;
};

}  // namespace plix
