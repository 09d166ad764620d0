#include "app/api/ServedOrigin.h"

#include "app/workspaces/WorkspaceServeResult.h"

namespace plix {
namespace {

// The build dashboard's page has its own name under the domain, served without a site folder.
const QString buildDashboardName = QStringLiteral("__plix-build__");

bool isLabelCharacter(QChar c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

// Labels of letters, digits, "-" and "_", none empty: no dot at either end, no "..", nothing a path could use.
bool isPlainName(const QString& name) {
    if (name.isEmpty()) return false;
    for (const QString& label : name.split(QLatin1Char('.'))) {
        if (label.isEmpty()) return false;
        for (QChar c : label)
            if (!isLabelCharacter(c)) return false;
    }
    return true;
}

// The digits of a port, 1 to 65535, or none.
std::optional<int> portNumber(const QString& text) {
    if (text.isEmpty() || text.size() > 5) return std::nullopt;
    int value = 0;
    for (QChar c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    if (value < 1 || value > 65535) return std::nullopt;
    return value;
}

}  // namespace

std::optional<QString> servedOriginHost(const QString& origin, const ServedOrigins& served,
                                        UnservedWorkspaces unserved) {
    const QString text = origin.toLower();
    int defaultPort = 0, webServerPort = 0;
    qsizetype from = 0;
    if (text.startsWith(QLatin1String("http://"))) {
        defaultPort = 80;
        webServerPort = served.httpPort;
        from = 7;
    } else if (text.startsWith(QLatin1String("https://"))) {
        defaultPort = 443;
        webServerPort = served.httpsPort;
        from = 8;
    } else {
        return std::nullopt;
    }
    QString host = text.mid(from);
    int port = defaultPort;
    // A "[" would begin an address literal, which names no site; "/", "?", "#" and "@" are refused by the name check.
    if (const qsizetype colon = host.indexOf(QLatin1Char(':')); colon >= 0) {
        const std::optional<int> written = portNumber(host.mid(colon + 1));
        if (!written) return std::nullopt;
        port = *written;
        host.truncate(colon);
    }
    if (port != webServerPort) return std::nullopt;
    const QString domain = served.topLevelDomain.toLower();
    if (domain.isEmpty() || !isPlainName(host) || !host.endsWith(QLatin1Char('.') + domain)) return std::nullopt;
    const QString name = host.chopped(domain.size() + 1);
    if (!isPlainName(name)) return std::nullopt;
    if (name == buildDashboardName) return host;
    if (!served.isSite) return std::nullopt;
    if (served.isSite(name)) return host;
    if (unserved == UnservedWorkspaces::refused) return std::nullopt;
    // A workspace of a site that may be served on demand: "<branch>.<site>".
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot > 0 && isWorkspaceHostName(name) && served.isSite(name.mid(dot + 1))) return host;
    return std::nullopt;
}

QString studioHost(const ServedOrigins& served) {
    return QLatin1String(studioHostName) +
           (served.httpPort == 80 ? QString() : QLatin1Char(':') + QString::number(served.httpPort));
}

QString studioOrigin(const ServedOrigins& served) { return QStringLiteral("http://") + studioHost(served); }

}  // namespace plix
