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
    // Moves the loopback listen lines of plix.conf and of the command-line tool's files in the site tool's "Nginx"
    // folder to the site tool's current "http-port" and "https-port": those files are written once (plix.conf) or
    // at a link (the tool's), so a port changed later would leave their servers behind. Other edits are kept.
    static void followSitesToolPorts();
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
    // Where a browser opens the database manager: "http://database.plix.localhost/", with the site tool's
    // web-server port when it is not 80. A name under "localhost" resolves to loopback in the browsers with no
    // hosts line; the manager's server answers database.plix.<tld> too, where that resolves.
    static QString databaseManagerAddress();
    // Where the desktop opens the Studio window of a site at a conversation's Conversations tab:
    // "http://studio.plix.localhost/?site=<site>&tab=chat&conversation=<id>", with the site tool's web-server port
    // when it is not 80.
    static QString studioWindowAddress(const QString& site, const QString& conversation);
};

}  // namespace plix
