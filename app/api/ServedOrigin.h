#pragma once
// Whether a browser's Origin is a page of Plix's own web server: only such a page may be given a Studio token,
// open the Studio socket or call the routes that pages are meant to call. Every name under the local domain
// resolves to the loopback address and any account of the machine can listen on a free port there, so the port
// counts as much as the host.
#include <QString>

#include <functional>
#include <optional>

namespace plix {

struct ServedOrigins {
    QString topLevelDomain;  // lower-case, without dots around it
    int httpPort = 80;
    int httpsPort = 443;
    // name: the host without "." + the domain, lower-case; true when the web server serves it as a site or as a
    // workspace of one.
    std::function<bool(const QString& name)> isSite;
};

// Whether a "<branch>.<site>" name that no workspace serves yet counts: only the route that serves such a workspace
// on demand needs it; a token, a badge report or a socket needs a site or a workspace the registry has.
enum class UnservedWorkspaces { refused, accepted };

// The lower-case host of an Origin of exactly "http://" or "https://" (any letter case), a host under the domain and
// nothing more than that scheme's port of the web server (written, or left out when it is the scheme's default),
// whose name is a site (a workspace the registry has included) or the build dashboard's, or, when accepted, a
// workspace-shaped name under a site; none for anything else ("null", another port, an unknown name, a trailing
// dot, an address literal).
std::optional<QString> servedOriginHost(const QString& origin, const ServedOrigins& served,
                                        UnservedWorkspaces unserved = UnservedWorkspaces::refused);

// The Studio's own origin, which no site shares: its host is under "localhost" (which browsers resolve to the
// loopback address themselves) and only Plix's web server serves it, on its http port. The Studio's documents,
// tokens and sockets belong to it, so that no script of a site's page reaches them.
inline constexpr const char* studioHostName = "studio.plix.localhost";
QString studioOrigin(const ServedOrigins& served);
// The Studio's Host header as the web server passes it ("studio.plix.localhost", with the port unless it is 80).
QString studioHost(const ServedOrigins& served);

// The application's: the site tool's domain and web-server ports ("http-port", "https-port" of its config.json,
// else 80 and 443), and the sites its folders hold or the workspace registry names.
ServedOrigins localServedOrigins();

}  // namespace plix
