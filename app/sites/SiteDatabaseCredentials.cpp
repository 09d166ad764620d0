/*
 * Reads a site's .env into the credentials a database program needs, and opens the database with
 * them. The dialect chooses the source: a compiled application has its DATABASE_URL parsed, a
 * framework site has its DB_* lines collected and then checked per driver. openSiteDatabase()
 * relies on that check and opens nothing when it fails.
 */
#include "app/sites/SiteDatabaseCredentials.h"

#include <QDir>
#include <QMap>

#include "app/services/Adminer.h"
#include "app/services/ExternalApp.h"

#include "app/sites/RustDatabaseURL.h"
#include "app/sites/SiteDatabaseLogins.h"
#include "app/sites/SiteEnvFile.h"

namespace plix {

// For sqlite only the driver, the file and any DB_URI are filled in; a server needs all five
// values, though an empty one still counts as present.
std::optional<DatabaseCredentials> readSiteDatabaseCredentials(const QString& siteFolder) {
    QString folder = siteFolder;
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
    const auto text = SiteEnvFile::readEnv(folder);
    if (!text) return std::nullopt;
    if (detectSiteEnvDialect(folder) != SiteEnvDialect::quandor) {
        const auto raw = SiteEnvFile::rawValue(QStringLiteral("DATABASE_URL"), *text);
        if (!raw) return std::nullopt;
        const auto url = RustDatabaseURL::parse(SiteEnvFile::cleanValue(*raw));
        if (!url) return std::nullopt;
        return DatabaseCredentials{RustDatabaseURL::frameworkConnection(url->scheme),
                                   url->host,
                                   url->user,
                                   url->password,
                                   url->database,
                                   url->port,
                                   QString()};
    }
    // Keys count only at the first character of a line; a later line replaces an earlier one.
    static const QStringList keys{"DB_CONNECTION", "DB_HOST",     "DB_USERNAME", "DB_DATABASE",
                                  "DB_PORT",       "DB_PASSWORD", "DB_URI"};
    QMap<QString, QString> found;
    for (QString line : text->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        // The "=" is part of the comparison, so a longer key such as DB_HOST_READ is not taken for
        // DB_HOST.
        for (const QString& key : keys) {
            if (!line.startsWith(key + QLatin1Char('='))) continue;
            found.insert(key, line.mid(key.size() + 1));
            break;
        }
    }
    if (!found.contains("DB_CONNECTION")) return std::nullopt;
    // Separates a missing key (nullopt) from a key with an empty value; the completeness check
    // below depends on that difference.
    auto value = [&](const char* key) -> std::optional<QString> {
        if (!found.contains(key)) return std::nullopt;
        return SiteEnvFile::cleanValue(found.value(key));
    };
    DatabaseCredentials credentials;
    credentials.driver = *value("DB_CONNECTION");
    if (found.contains("DB_URI")) credentials.uri = found.value("DB_URI");
    std::optional<QString> server = value("DB_HOST"), username = value("DB_USERNAME"), password = value("DB_PASSWORD"),
                           database = value("DB_DATABASE"), port = value("DB_PORT");
    // Wiring a site to a server leaves its default database unnamed, as the framework's own default names it.
    if (!database && credentials.driver != QLatin1String("sqlite")) database = siteDatabaseName(folder, std::nullopt);
    if (credentials.driver == QLatin1String("sqlite")) {
        // Without DB_DATABASE, a site in /srv/blog gets /srv/blog/database/database.sqlite.
        credentials.database = database.value_or(folder + QStringLiteral("/database/database.sqlite"));
        return credentials;
    }
    if (credentials.driver == QLatin1String("mongodb") && found.contains("DB_URI")) {
        const QString uri = SiteEnvFile::cleanValue(credentials.uri).remove(QStringLiteral("mongodb://"));
        const QStringList parts = uri.split(QLatin1Char('/'));
        if (parts.size() == 2) {
            const QStringList hostPort = parts[0].split(QLatin1Char(':'));
            if (hostPort.size() == 2) {
                server = hostPort[0];
                port = hostPort[1];
            }
            database = parts[1];
            // Set to empty strings, not left unset, so the check below accepts a URI site that has
            // no DB_USERNAME or DB_PASSWORD.
            username = QString();
            password = QString();
            if (!server) return std::nullopt;
        }
    }
    if (!server || !username || !password || !database || !port) return std::nullopt;
    credentials.server = *server;
    credentials.username = *username;
    credentials.password = *password;
    credentials.database = *database;
    credentials.port = *port;
    return credentials;
}

bool openSiteDatabase(const QString& siteFolder) {
    auto credentials = readSiteDatabaseCredentials(siteFolder);
    if (!credentials) return false;
    // The program that opens the file does not run in the site's folder, so a relative path such
    // as "data/app.db" is made absolute first.
    if (credentials->driver == QLatin1String("sqlite") && !credentials->database.startsWith(QLatin1Char('/')))
        credentials->database = QDir::cleanPath(siteFolder) + QLatin1Char('/') + credentials->database;
    TablePlus tablePlus;
    if (tablePlus.isInstalled())
        tablePlus.open(*credentials);
    else
        Adminer().open(*credentials);
    return true;
}

}  // namespace plix
