#pragma once
// The configuration of the web server, the resolver and the site tool, written from templates.
#include <QString>
#include <functional>
#include <optional>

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
    struct ErrorPages {
        qint64 apiPort;
        QString folder;  // with its trailing "/"
    };
    // The port they name and where they went; none when they could not be written.
    static std::optional<ErrorPages> writeErrorPages();
    // Leaves the Studio off (its files removed) while heldWebServerPortReason says why, as it is then.
    static void writeStudioNginxSnippet();
    // "Port <port> is in use by another account" while another account's listener holds the web server's http or
    // https port on a loopback address: the web server is not started beside it, and no page asks the browser for
    // the Studio there. Empty otherwise.
    static QString heldWebServerPortReason();
    // The server block of the web database manager (database.plix.<tld>), rewritten on every call with this
    // user's paths and the site tool's web-server port: <base>/config/nginx/default-sites/adminer.conf.
    static void writeDatabaseManagerSite();
};

}  // namespace plix
