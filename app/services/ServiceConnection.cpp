/*
 * Builds what a client needs to reach a stored service (.env lines, database URLs, connection
 * links) and keeps the passwords these contain in one private JSON file. Each credentials function
 * that touches the file locks it, reads it whole, and writes it back whole when something was
 * added or removed. Asking for a snippet or URL can therefore create and store a password as a
 * side effect. The text builders keep no state of their own and choose their form by the service's
 * kind.
 */
#include "app/services/ServiceConnection.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QUrl>

#include <cstdio>
#include <mutex>

#include "app/base/Paths.h"
#include "app/base/TessikConfig.h"
#include "app/services/ServiceKinds.h"
#include "app/services/StoredService.h"
#include "app/services/Logging.h"

namespace plix {

namespace {

// The database the .env lines use unless a caller names another. The document database's URI in
// frameworkEnvSnippet spells the same name out and has to change with it.
const QString quandorDatabase = QStringLiteral("quandor");

// 32 draws from 62 characters give about 190 bits. Letters and digits alone need no quoting in a
// .env file and no escaping in a URL, which redisURL relies on.
QString randomSecret() {
    static const QLatin1StringView alphabet("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    QString secret;
    for (int i = 0; i < 32; ++i) secret += alphabet.at(QRandomGenerator::system()->bounded(int(alphabet.size())));
    return secret;
}

// Ties a JSON key to the member it fills, so that current() can handle all credentials in one
// loop. A new entry in the table below gets its value made and stored at the next call.
struct CredentialKey {
    const char* key;
    QString LocalServiceCredentials::*field;
    // An identifier keeps this value; a secret without one is random.
    const char* fixedDefault;
};

// The key texts are the names in the stored file. After a rename the old value is no longer found
// and another is made, which a server set up with the old one would not know.
const CredentialKey credentialKeys[] = {
    {"objectStoreAccessKey", &LocalServiceCredentials::objectStoreAccessKey, "plix"},
    {"objectStoreSecretKey", &LocalServiceCredentials::objectStoreSecretKey, nullptr},
    {"searchEngineKey", &LocalServiceCredentials::searchEngineKey, nullptr},
    {"broadcastAppId", &LocalServiceCredentials::broadcastAppId, "1001"},
    {"broadcastAppKey", &LocalServiceCredentials::broadcastAppKey, nullptr},
    {"broadcastAppSecret", &LocalServiceCredentials::broadcastAppSecret, nullptr},
};

// Held over the whole read, change and write, so that two threads cannot drop each other's new
// entries. It is not recursive: a function that holds it must not call another one that takes it.
std::mutex credentialsMutex;

bool isSecure(const StoredService& service) { return service.secure.value_or(false); }

QString joinLines(const QStringList& lines) { return lines.join(QLatin1Char('\n')); }

QString objectStoreSnippet(const StoredService& service, const QString& product) {
    const LocalServiceCredentials keys = LocalServiceCredentials::current();
    QStringList lines = {QStringLiteral("# Create a bucket in the %1 dashboard").arg(product),
                         QStringLiteral("AWS_BUCKET=plix-bucket"),
                         QStringLiteral("AWS_ACCESS_KEY_ID=") + keys.objectStoreAccessKey,
                         QStringLiteral("AWS_USE_PATH_STYLE_ENDPOINT=true"),
                         QStringLiteral("AWS_SECRET_ACCESS_KEY=") + keys.objectStoreSecretKey,
                         QStringLiteral("AWS_DEFAULT_REGION=us-east-1")};
    const QString endpoint = isSecure(service) ? QStringLiteral("https://") + service.secureHost()
                                               : QStringLiteral("http://127.0.0.1:") + service.port;
    lines << QStringLiteral("AWS_URL=") + endpoint + QStringLiteral("/plix-bucket")
          << QStringLiteral("AWS_ENDPOINT=") + endpoint;
    return joinLines(lines);
}

// The lines sign in with the default database's own login, never the server's superuser: a project's .env is
// often readable by others.
QString databaseSnippet(const StoredService& service, const QString& connection) {
    // This makes and stores the login's password at its first use; when it cannot be stored, the
    // DB_PASSWORD line ends up empty.
    const SiteDatabaseLogin login = siteDatabaseLogin(service, quandorDatabase);
    return joinLines({QStringLiteral("DB_CONNECTION=") + connection, QStringLiteral("DB_HOST=127.0.0.1"),
                      QStringLiteral("DB_PORT=") + service.port, QStringLiteral("DB_DATABASE=") + quandorDatabase,
                      QStringLiteral("DB_USERNAME=") + login.name, QStringLiteral("DB_PASSWORD=") + login.password});
}

QString connectionWord(const StoredService& service) {
    const ServiceKind* kind = serviceKind(service.type.rawValue);
    return kind ? kind->envConnection : QString();
}

}  // namespace

// These texts are what siteEnvDialectFromRawValue reads back, so changing one makes text written
// earlier unreadable.
QString rawValue(SiteEnvDialect dialect) {
    switch (dialect) {
    case SiteEnvDialect::quandor: return QStringLiteral("quandor");
    case SiteEnvDialect::quandorRust: return QStringLiteral("quandorRust");
    case SiteEnvDialect::quandorGo: return QStringLiteral("quandorGo");
    }
    return {};
}

// Comparing with rawValue keeps both directions in step, but a new dialect must also be added to
// this list. The match is exact, including case.
std::optional<SiteEnvDialect> siteEnvDialectFromRawValue(const QString& text) {
    for (SiteEnvDialect dialect : {SiteEnvDialect::quandor, SiteEnvDialect::quandorRust, SiteEnvDialect::quandorGo}) {
        if (rawValue(dialect) == text) return dialect;
    }
    return std::nullopt;
}

QString runtimeName(SiteEnvDialect dialect) {
    switch (dialect) {
    case SiteEnvDialect::quandorRust: return QStringLiteral("Rust");
    case SiteEnvDialect::quandorGo: return QStringLiteral("Go");
    case SiteEnvDialect::quandor: break;
    }
    return QStringLiteral("PHP");
}

// The temporary file lies beside the target because rename cannot cross file systems. The rename
// replaces the target in one step, so a reader finds the old content or the new, never a part.
bool writePrivateFile(const QString& path, const QByteArray& bytes) {
    // QTemporaryFile creates its file with mode 0600, so the secrets are never readable by others.
    QTemporaryFile temporary(path + QStringLiteral(".XXXXXX"));
    // A short write, as on a full disk, counts as a failure. flush() is part of the test because
    // buffered bytes may fail only when they are passed on. On failure the temporary file removes
    // itself.
    bool written = temporary.open() && temporary.write(bytes) == bytes.size() && temporary.flush();
    if (written) {
        // From here the file must outlive its object, so automatic removal is switched off, and a
        // failed rename has to delete the file by hand.
        temporary.setAutoRemove(false);
        temporary.close();
        written =
            std::rename(QFile::encodeName(temporary.fileName()).constData(), QFile::encodeName(path).constData()) == 0;
        if (!written) QFile::remove(temporary.fileName());
    }
    return written;
}

// The file name is appended without a separator, so the folder's path must end in a slash.
QString LocalServiceCredentials::filePath() {
    return Paths::ensuredFolder(QStringLiteral("config"), Paths::shared().baseDir) +
           QStringLiteral("service-credentials.json");
}

namespace {

// The stored object; a file that is no JSON object counts as empty (what it lacks is made anew). Called with the
// credentials lock held.
QJsonObject readCredentialsFile(const QString& path) {
    QJsonObject stored;
    QFile file(path);
    // A missing file and one that cannot be opened both read as empty, which at the very first use
    // is the normal case.
    if (!file.open(QIODevice::ReadOnly)) return stored;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (document.isObject()) {
        stored = document.object();
    } else {
        qCInfo(lcServices).noquote()
            << QStringLiteral("%1 is not a JSON object: the missing service credentials are made anew").arg(path);
    }
    file.close();
    // Secrets: the user's alone, also when the file was written by hand.
    if ((file.permissions() &
         ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser)) != 0) {
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    return stored;
}

// Replaces the whole file, so `stored` must be the full object that was read plus the change, or
// the other entries are lost.
bool writeCredentialsFile(const QString& path, const QJsonObject& stored) {
    const bool written = writePrivateFile(path, QJsonDocument(stored).toJson(QJsonDocument::Indented));
    if (!written)
        qCInfo(lcServices).noquote() << QStringLiteral("Failed to store the service credentials at %1").arg(path);
    return written;
}

// Two nested maps beside the single credentials: the first goes from service id to password, the
// second from service id to a map of login name to password.
const QLatin1StringView servicePasswordsKey("servicePasswords");
const QLatin1StringView siteLoginPasswordsKey("siteLoginPasswords");

// The fixed form of an id in the file. QUuid gives lower case and JSON keys are compared exactly,
// so each lookup has to go through here to find what was stored.
QString serviceKey(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

}  // namespace

// An empty value, or one that is not a string, counts as missing and is made anew. The file is
// written only when at least one value was made, so the usual call just reads.
LocalServiceCredentials LocalServiceCredentials::current() {
    std::lock_guard lock(credentialsMutex);
    const QString path = filePath();
    QJsonObject stored = readCredentialsFile(path);
    LocalServiceCredentials credentials;
    bool changed = false;
    for (const CredentialKey& entry : credentialKeys) {
        QString value = stored.value(QLatin1String(entry.key)).toString();
        if (value.isEmpty()) {
            value = entry.fixedDefault ? QString::fromLatin1(entry.fixedDefault) : randomSecret();
            stored.insert(QLatin1String(entry.key), value);
            changed = true;
        }
        credentials.*entry.field = value;
    }
    if (changed) writeCredentialsFile(path, stored);
    return credentials;
}

// The first call for an id makes the password and later calls return the same one. An empty result
// means that a new password could not be stored, not that the service needs none.
QString LocalServiceCredentials::servicePassword(const QUuid& id) {
    std::lock_guard lock(credentialsMutex);
    const QString path = filePath();
    QJsonObject stored = readCredentialsFile(path);
    QJsonObject passwords = stored.value(servicePasswordsKey).toObject();
    const QString key = serviceKey(id);
    QString known = passwords.value(key).toString();
    if (!known.isEmpty()) return known;
    const QString made = randomSecret();
    passwords.insert(key, made);
    stored.insert(servicePasswordsKey, passwords);
    // A password that could not be kept would lock the user out of the server at its next start.
    return writeCredentialsFile(path, stored) ? made : QString();
}

// Looks up without making anything: an empty result means that no password was stored for the
// service.
QString LocalServiceCredentials::knownServicePassword(const QUuid& id) {
    std::lock_guard lock(credentialsMutex);
    const QString path = filePath();
    if (!QFileInfo::exists(path)) return {};
    return readCredentialsFile(path).value(servicePasswordsKey).toObject().value(serviceKey(id)).toString();
}

// Drops the service's own password and every site login kept for it. When neither exists, the file
// is not rewritten.
void LocalServiceCredentials::forgetServicePassword(const QUuid& id) {
    std::lock_guard lock(credentialsMutex);
    const QString path = filePath();
    if (!QFileInfo::exists(path)) return;
    QJsonObject stored = readCredentialsFile(path);
    QJsonObject passwords = stored.value(servicePasswordsKey).toObject();
    QJsonObject logins = stored.value(siteLoginPasswordsKey).toObject();
    if (!passwords.contains(serviceKey(id)) && !logins.contains(serviceKey(id))) return;
    passwords.remove(serviceKey(id));
    // QJsonObject has value semantics: `passwords` and `logins` are copies, and a removal reaches
    // the file only once they are inserted into `stored` again.
    stored.insert(servicePasswordsKey, passwords);
    if (logins.contains(serviceKey(id))) {
        logins.remove(serviceKey(id));
        stored.insert(siteLoginPasswordsKey, logins);
    }
    writeCredentialsFile(path, stored);
}

// Works like servicePassword, one level deeper: one password per service and login name. An empty
// result again means that it could not be stored.
QString LocalServiceCredentials::siteLoginPassword(const QUuid& id, const QString& login) {
    std::lock_guard lock(credentialsMutex);
    const QString path = filePath();
    QJsonObject stored = readCredentialsFile(path);
    QJsonObject services = stored.value(siteLoginPasswordsKey).toObject();
    QJsonObject logins = services.value(serviceKey(id)).toObject();
    QString known = logins.value(login).toString();
    if (!known.isEmpty()) return known;
    const QString made = randomSecret();
    // The changed copies go back from the inside out, login into service and service into the
    // file's object; leaving out one step would lose the new password.
    logins.insert(login, made);
    services.insert(serviceKey(id), logins);
    stored.insert(siteLoginPasswordsKey, services);
    return writeCredentialsFile(path, stored) ? made : QString();
}

// Goes by the form of the .env lines, not by the type's name, and so covers each kind with MySQL
// or PostgreSQL lines. A document database is not counted, which keeps databaseURL from building a
// URL for it.
bool isDatabaseServer(const StoredService& service) {
    const ServiceKind* kind = serviceKind(service.type.rawValue);
    return kind &&
           (kind->envLines == ServiceEnvLines::mysqlDatabase || kind->envLines == ServiceEnvLines::postgresDatabase);
}

// The name depends on the database alone, so it is the same at each call and serves as the key of
// the stored password. Names of up to 27 characters fit whole after the five of the prefix.
QString siteLoginName(const QString& database) {
    const QString prefix = QStringLiteral("plix_");
    constexpr qsizetype limit = 32;
    if (prefix.size() + database.size() <= limit) return prefix + database;
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(database.toUtf8(), QCryptographicHash::Sha256).toHex().left(8));
    // A name of 30 characters keeps its first 18 (32 - 5 - 1 - 8), followed by an underscore and
    // eight hex digits, 32 in all. The digest covers the full name, so long names with the same
    // beginning still get different logins.
    return prefix + database.left(limit - prefix.size() - 1 - digest.size()) + QLatin1Char('_') + digest;
}

SiteDatabaseLogin siteDatabaseLogin(const StoredService& service, const QString& database) {
    const QString name = siteLoginName(database);
    return {name, LocalServiceCredentials::siteLoginPassword(service.id, name)};
}

// These values sign in as root with the service's own password, unlike databaseSnippet, and so
// must not end up in a project's .env.
QMap<QString, QString> serverAdminValues(const StoredService& service) {
    // PostgreSQL puts the port into its socket's name, so port 5432 gives .s.PGSQL.5432, while the
    // other servers' name is fixed.
    const QString socket = service.type.rawValue == QLatin1String("postgresql")
                               ? QStringLiteral(".s.PGSQL.") + service.port
                               : QStringLiteral("mysql.sock");
    return {{QStringLiteral("DB_CONNECTION"), connectionWord(service)},
            {QStringLiteral("DB_HOST"), QStringLiteral("127.0.0.1")},
            {QStringLiteral("DB_PORT"), service.port},
            {QStringLiteral("DB_SOCKET"), service.configPath() + socket},
            {QStringLiteral("DB_USERNAME"), QStringLiteral("root")},
            {QStringLiteral("DB_PASSWORD"), servicePassword(service)}};
}

QString servicePassword(const StoredService& service) { return LocalServiceCredentials::servicePassword(service.id); }

// Nothing stands before the colon because the login has a password but no user name. The password
// goes in unescaped, as randomSecret uses only letters and digits.
QString redisURL(const StoredService& service) {
    return QStringLiteral("redis://:%1@127.0.0.1:%2").arg(servicePassword(service), service.port);
}

// Only these two keys are written, in this order; any other key in the map is left out.
QString formatDatabaseURLEnv(const QMap<QString, QString>& values) {
    QStringList lines;
    for (const QString& key : {QStringLiteral("DB_CONNECTION"), QStringLiteral("DATABASE_URL")}) {
        if (values.contains(key)) lines << key + QLatin1Char('=') + values.value(key);
    }
    return joinLines(lines);
}

// Reads the simple lines made here, not .env syntax in general: quotes stay part of the value. The
// first equals sign splits, so A=b=c gives A the value b=c; a line without one, or starting with
// one, is skipped. Of duplicate keys the last wins.
QMap<QString, QString> envSnippetValues(const QString& snippet) {
    QMap<QString, QString> values;
    for (const QString& line : snippet.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('#'))) continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0) values.insert(line.left(equals), line.mid(equals + 1));
    }
    return values;
}

std::optional<QString> databaseURL(const StoredService& service, const QString& database) {
    if (!isDatabaseServer(service)) return std::nullopt;
    // The kind is not null here, because isDatabaseServer has just found it. Where a kind has
    // several schemes, the first is used.
    const QString scheme = serviceKind(service.type.rawValue)->databaseURLSchemes.value(0);
    // Only the host is taken from these values. Port and login come from the service itself, since
    // the snippet's login belongs to the default database and not to the one asked for.
    const QMap<QString, QString> values = envSnippetValues(service.frameworkEnvSnippet());
    QUrl url;
    url.setScheme(scheme);
    url.setHost(values.value(QStringLiteral("DB_HOST"), QStringLiteral("127.0.0.1")));
    bool numeric = false;
    const int port = service.port.toInt(&numeric);
    // A port that is no number or out of range is left out of the URL.
    if (numeric && port >= 0 && port <= 65535) url.setPort(port);
    const SiteDatabaseLogin login = siteDatabaseLogin(service, database);
    url.setUserName(login.name);
    if (!login.password.isEmpty()) url.setPassword(login.password);
    setDatabasePath(url, database);
    return url.toString(QUrl::FullyEncoded);
}

// Encoding the name first keeps it one path segment: a/b becomes /a%2Fb. Strict mode takes the
// text as already encoded, where decoded mode would turn the percent sign into %25.
void setDatabasePath(QUrl& url, const QString& database) {
    url.setPath(QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(database)), QUrl::StrictMode);
}

// The text is parsed only to check it and to read its scheme; DATABASE_URL keeps it unchanged.
// Without a scheme there is no result.
std::optional<QMap<QString, QString>> databaseURLEnvValues(const QString& text, SiteEnvDialect dialect) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
    QMap<QString, QString> values{{QStringLiteral("DATABASE_URL"), text}};
    if (dialect == SiteEnvDialect::quandorRust) {
        const QString scheme = url.scheme();
        // Both postgres and postgresql become postgres, and any other scheme, such as mysql, is
        // used as it is.
        values.insert(QStringLiteral("DB_CONNECTION"),
                      scheme.startsWith(QLatin1String("postgres")) ? QStringLiteral("postgres") : scheme);
    }
    return values;
}

// An empty text means an unknown type. The database, key-value, search, object store and
// broadcasting lines fetch credentials, so the first call for a service may write the credentials
// file.
QString StoredService::frameworkEnvSnippet() const {
    const ServiceKind* kind = serviceKind(type.rawValue);
    if (!kind) return {};
    switch (kind->envLines) {
    case ServiceEnvLines::mysqlDatabase:
    case ServiceEnvLines::postgresDatabase: return databaseSnippet(*this, kind->envConnection);
    case ServiceEnvLines::documentDatabase:
        return joinLines({QStringLiteral("DB_CONNECTION=mongodb"), QStringLiteral("DB_PORT=") + port,
                          QStringLiteral("DB_URI=\"mongodb://127.0.0.1:%1/quandor\"").arg(port)});
    case ServiceEnvLines::keyValue:
        return joinLines({QStringLiteral("REDIS_HOST=127.0.0.1"),
                          QStringLiteral("REDIS_PASSWORD=") + servicePassword(*this),
                          QStringLiteral("REDIS_PORT=") + port});
    case ServiceEnvLines::meilisearch:
        return joinLines({QStringLiteral("KELVO_DRIVER=meilisearch"),
                          QStringLiteral("MEILISEARCH_HOST=http://127.0.0.1:") + port,
                          QStringLiteral("MEILISEARCH_KEY=") + LocalServiceCredentials::current().searchEngineKey});
    case ServiceEnvLines::typesense:
        return joinLines({QStringLiteral("KELVO_DRIVER=typesense"),
                          QStringLiteral("TYPESENSE_API_KEY=") + LocalServiceCredentials::current().searchEngineKey,
                          QStringLiteral("TYPESENSE_HOST=127.0.0.1")});
    case ServiceEnvLines::objectStore: return objectStoreSnippet(*this, kind->displayName);
    // When secured, clients go through the host name with https on 443; otherwise they reach the
    // server's own port directly over http. Host, port and scheme must switch together, or the
    // lines contradict each other.
    case ServiceEnvLines::broadcasting: {
        const LocalServiceCredentials keys = LocalServiceCredentials::current();
        const bool secured = isSecure(*this);
        return joinLines(
            {QStringLiteral("SORVAN_APP_ID=") + keys.broadcastAppId,
             QStringLiteral("SORVAN_APP_KEY=") + keys.broadcastAppKey,
             QStringLiteral("SORVAN_APP_SECRET=") + keys.broadcastAppSecret,
             QStringLiteral("SORVAN_HOST=\"%1\"").arg(secured ? secureHost() : QStringLiteral("127.0.0.1")),
             QStringLiteral("SORVAN_PORT=") + (secured ? QStringLiteral("443") : port),
             QStringLiteral("SORVAN_SCHEME=") + (secured ? QStringLiteral("https") : QStringLiteral("http"))});
    }
    }
    return {};
}

// No value means that there are no lines for this runtime, as for a document database outside the
// first dialect. The first dialect always gets a text, though an empty one for an unknown type.
std::optional<QString> StoredService::envSnippet(SiteEnvDialect runtime) const {
    if (runtime == SiteEnvDialect::quandor) return frameworkEnvSnippet();
    const ServiceKind* kind = serviceKind(type.rawValue);
    if (!kind) return std::nullopt;
    switch (kind->envLines) {
    case ServiceEnvLines::mysqlDatabase:
    case ServiceEnvLines::postgresDatabase: {
        const std::optional<QString> url = databaseURL(*this, quandorDatabase);
        if (!url) return std::nullopt;
        // The Go dialect gets DATABASE_URL alone, the Rust one DB_CONNECTION as well.
        const auto values = databaseURLEnvValues(*url, runtime);
        if (!values) return std::nullopt;
        return formatDatabaseURLEnv(*values);
    }
    case ServiceEnvLines::keyValue: return QStringLiteral("REDIS_URL=") + redisURL(*this);
    case ServiceEnvLines::meilisearch:
    case ServiceEnvLines::typesense:
        // Only the key's name differs: KELVO_DRIVER=meilisearch becomes SEARCH_ENGINE=meilisearch,
        // and the other lines stay the same.
        return frameworkEnvSnippet().replace(QStringLiteral("KELVO_DRIVER="), QStringLiteral("SEARCH_ENGINE="));
    case ServiceEnvLines::broadcasting:
    case ServiceEnvLines::objectStore: return frameworkEnvSnippet();
    case ServiceEnvLines::documentDatabase: return std::nullopt;
    }
    return std::nullopt;
}

QString StoredService::connectionURL(bool withPassword) const {
    // The characters a URL host allows, less those that would end or split the query's name value.
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(name, "!$'()*,;:[]"));
    const ServiceKind* kind = serviceKind(type.rawValue);
    if (!kind || kind->urlScheme.isEmpty()) return {};
    // Nothing is put between scheme and address, so the kind's urlScheme must already contain the
    // separator.
    QString address = kind->urlScheme;
    // A document database has no login here; every other kind's client signs in (a key-value store with no user).
    if (kind->envLines != ServiceEnvLines::documentDatabase && withPassword) {
        address += kind->urlUser + QLatin1Char(':') +
                   QString::fromLatin1(QUrl::toPercentEncoding(servicePassword(*this))) + QLatin1Char('@');
    } else if (kind->envLines != ServiceEnvLines::documentDatabase && !kind->urlUser.isEmpty()) {
        address += kind->urlUser + QLatin1Char('@');
    }
    return address + QStringLiteral("127.0.0.1:") + port + QStringLiteral("?name=") + encoded;
}

// Spaces become hyphens before the other characters are removed, or words would run together: "My
// App_1" gives my-app1, followed by .plix. and the configured top-level domain. Names that differ
// only in case or removed characters share one host.
QString StoredService::secureHost() const {
    static const QRegularExpression removed(QStringLiteral("[^a-zA-Z0-9-]"));
    QString host = name.toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
    host.remove(removed);
    return host + QStringLiteral(".plix.") + TessikConfig::load(TessikConfig::folder()).tld;
}

}  // namespace plix
