#pragma once
// What wires a stored service into an application besides the record's own texts (StoredService's
// frameworkEnvSnippet, envSnippet, connectionURL and secureHost): the local credentials the servers start with and
// the .env lines carry, and the database URLs of the Rust and Go editions.
#include <QMap>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <expected>
#include <optional>

#include "app/services/SiteEnvDialect.h"

namespace plix {

struct StoredService;

// The credentials of this installation's local servers. The identifiers keep their well-known defaults ("plix",
// "1001"); the secrets are random per installation, generated once. All six are kept in a file of the base folder
// readable by the user alone, where the user may change them.
struct LocalServiceCredentials {
    QString objectStoreAccessKey;  // AWS_ACCESS_KEY_ID; the object stores' root user
    QString objectStoreSecretKey;  // AWS_SECRET_ACCESS_KEY; the object stores' root password
    QString searchEngineKey;  // MEILISEARCH_KEY, TYPESENSE_API_KEY; the search engines' master or API key
    QString broadcastAppId;  // SORVAN_APP_ID
    QString broadcastAppKey;  // SORVAN_APP_KEY
    QString broadcastAppSecret;  // SORVAN_APP_SECRET

    // The credentials from the file; missing or empty ones are generated and the file (re)written atomically with
    // mode 0600. When the file cannot be written the values still hold for this run and the failure is printed.
    static LocalServiceCredentials current();
    // <base>/config/service-credentials.json
    static QString filePath();

    // The password of one stored service's logins (the database servers' root and superuser, the key-value stores'
    // requirepass): random, made the first time it is asked for and kept in the same file, one per service id.
    // Empty only when the file can hold none (it cannot be written): a login that nobody can know is never made.
    static QString servicePassword(const QUuid& id);
    // The same when one was made already; empty otherwise, and none is made.
    static QString knownServicePassword(const QUuid& id);
    // Forgets the password of a deleted service, and those of its sites' logins.
    static void forgetServicePassword(const QUuid& id);
    // The password of a site's own login on the service's server (`siteLoginName`): random, made the first time,
    // kept in the same file beside the service's. Empty only when the file cannot be written.
    static QString siteLoginPassword(const QUuid& id, const QString& login);
};

// Whether the record is a MySQL, MariaDB or PostgreSQL server, whose sites each get a login of their own.
bool isDatabaseServer(const StoredService& service);

// The login of a site's database: "plix_" and the database name, the name cut and followed by "_" and 8 digits of
// its SHA-256 where the whole would pass 32 characters (MySQL's limit for a user name).
QString siteLoginName(const QString& database);

// What signs a site in to its database: the login of the database and its password.
struct SiteDatabaseLogin {
    QString name;
    QString password;
};
SiteDatabaseLogin siteDatabaseLogin(const StoredService& service, const QString& database);

// The pairs that point the product's tool at the server as its superuser (DB_CONNECTION, DB_HOST, DB_PORT,
// DB_SOCKET the server's socket in its data folder, DB_USERNAME "root", DB_PASSWORD the service's password): for
// Plix's own work on the server only, never for a project's .env. The tool signs in over that socket.
QMap<QString, QString> serverAdminValues(const StoredService& service);

// Writes the file atomically with mode 0600 (a temporary file beside it, then a rename): no other user ever reads
// the secret, not even for a moment.
bool writePrivateFile(const QString& path, const QByteArray& bytes);

// The language an application of the dialect runs on, as users read it: "PHP", "Rust", "Go".
QString runtimeName(SiteEnvDialect dialect);

// The password of the record's logins: LocalServiceCredentials::servicePassword of its id.
QString servicePassword(const StoredService& service);

// "redis://:<password>@127.0.0.1:<port>": the REDIS_URL of a key-value store.
QString redisURL(const StoredService& service);

// "DB_CONNECTION=<value>" and "DATABASE_URL=<value>", in that order, for those of the two keys present, joined by
// "\n"; empty when neither is.
QString formatDatabaseURLEnv(const QMap<QString, QString>& values);

// The DATABASE_URL of a "mysql", "mariadb" or "postgresql" record for the database: scheme "mysql", "mariadb" or
// "postgres", host DB_HOST of its framework lines, the record's port when it is a number, the database's own login
// (`siteDatabaseLogin`) as user and password, path "/" + database. None for every other type.
std::optional<QString> databaseURL(const StoredService& service, const QString& database);

// Makes the URL's path "/" + the database name as one segment, whatever the name holds (a server reports it):
// "%", "/", "?", "#" and the other reserved characters percent-encoded.
void setDatabasePath(QUrl& url, const QString& database);

// The .env values of a DATABASE_URL for the dialect: for the Rust edition DB_CONNECTION (the URL's scheme, any
// "postgres…" scheme written "postgres") and DATABASE_URL, for the others DATABASE_URL alone. None when the text
// is not a URL with a scheme.
std::optional<QMap<QString, QString>> databaseURLEnvValues(const QString& url, SiteEnvDialect dialect);

// The "KEY=value" lines of a snippet as a map (comment lines left out; values kept as written, quotes included).
QMap<QString, QString> envSnippetValues(const QString& snippet);

}  // namespace plix
