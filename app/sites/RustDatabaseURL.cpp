/*
 * Splits a DATABASE_URL into its parts and maps them to the framework's DB_* keys. parse() handles
 * sqlite by hand and leaves server URLs to QUrl, once the service table knows their scheme. A
 * result therefore has either a sqlite path alone or a full set of server fields with defaults
 * filled in.
 */
#include "app/sites/RustDatabaseURL.h"

#include "app/services/ServiceKinds.h"

namespace plix {

std::optional<RustDatabaseURL> RustDatabaseURL::parse(const QString& text) {
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0) return std::nullopt;
    RustDatabaseURL url;
    url.scheme = text.left(colon).toLower();
    if (url.scheme == QLatin1String("sqlite")) {
        QString rest = text.mid(colon + 1);
        if (rest.startsWith(QStringLiteral("//"))) rest.remove(0, 2);
        url.database = rest.section(QLatin1Char('?'), 0, 0);
        return url;
    }
    // The servers' schemes are the kinds' own (the table's DATABASE_URL schemes).
    if (!serviceKindForDatabaseURLScheme(url.scheme)) return std::nullopt;
    const QUrl components(text, QUrl::StrictMode);
    if (!components.isValid()) return std::nullopt;
    // The prefix covers both "postgres" and "postgresql".
    const bool postgres = url.scheme.startsWith(QLatin1String("postgres"));
    url.host = components.host(QUrl::FullyDecoded);
    if (url.host.isEmpty()) url.host = QStringLiteral("127.0.0.1");
    url.port = components.port() >= 0 ? QString::number(components.port()) : QString(postgres ? "5432" : "3306");
    url.user = components.userName(QUrl::FullyDecoded);
    url.password = components.password(QUrl::FullyDecoded);
    QString path = components.path(QUrl::FullyDecoded);
    while (path.startsWith(QLatin1Char('/'))) path.remove(0, 1);
    url.database = path;
    // Kept only for servers; its presence tells a caller the URL can be rebuilt.
    url.components = components;
    return url;
}

QString RustDatabaseURL::frameworkConnection(const QString& scheme) {
    if (scheme == QLatin1String("sqlite")) return scheme;
    const ServiceKind* kind = serviceKindForDatabaseURLScheme(scheme);
    // A kind without a connection name of its own falls through to "mysql", like an unknown
    // scheme.
    if (kind && !kind->envConnection.isEmpty()) return kind->envConnection;
    return QStringLiteral("mysql");
}

QMap<QString, QString> RustDatabaseURL::frameworkEnv(const RustDatabaseURL& url) {
    return {{"DB_CONNECTION", frameworkConnection(url.scheme)},
            {"DB_HOST", url.host},
            {"DB_PORT", url.port},
            {"DB_USERNAME", url.user},
            {"DB_PASSWORD", url.password},
            {"DB_DATABASE", url.database}};
}

}  // namespace plix
