// Databases of a site: the tool's command lines and JSON, DATABASE_URL rewriting for Rust and Go applications.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

#include "app/base/Paths.h"
#include "app/process/Shell.h"
#include "app/services/ServiceConnection.h"
#include "app/services/StoredService.h"
#include "app/sites/RustDatabaseURL.h"
#include "app/sites/SiteEnvFile.h"

namespace plix {
namespace {

// Shared by the failures in setAppServerDatabaseName that come from the URL itself: missing,
// unparsable, SQLite, or no longer valid once the name is changed.
const QString kNoServer = QStringLiteral("This app's DATABASE_URL doesn't point at a database server");

// The JSON type decides: a number counts when it is not zero, a string when its lowercase form is
// in the list, so "Yes" is true and "on" is false. Null, arrays, objects and a missing field are
// false, so a reply without a success field reads as a failure.
bool truthy(const QJsonValue& value) {
    if (value.isBool()) return value.toBool();
    if (value.isDouble()) return value.toDouble() != 0;
    if (value.isString()) {
        static const QStringList yes{"true", "y", "t", "yes", "1"};
        return yes.contains(value.toString().toLower());
    }
    return false;
}

// A reply that is no object, or whose error is not a string, gives nullopt, and the callers'
// value_or then supplies their own message.
std::optional<QString> errorText(const QJsonValue& json) {
    const QJsonValue error = json.toObject().value(QStringLiteral("error"));
    if (error.isString()) return error.toString();
    return std::nullopt;
}

// The value is stripped of quotes and a trailing comment before parsing. An unreadable .env, a
// missing key and an unparsable URL all end as nullopt, so callers cannot tell them apart.
std::optional<RustDatabaseURL> siteDatabaseURL(const QString& siteFolder) {
    const auto text = SiteEnvFile::readEnv(siteFolder);
    if (!text) return std::nullopt;
    const auto raw = SiteEnvFile::rawValue(QStringLiteral("DATABASE_URL"), *text);
    if (!raw) return std::nullopt;
    return RustDatabaseURL::parse(SiteEnvFile::cleanValue(*raw));
}

// A secret is named on the command line and handed over in the environment: /proc/PID/cmdline is open to every
// local user, /proc/PID/environ only to the process's own.
SiteEnvFile::CliServerEnv serverEnv(const QMap<QString, QString>& pairs) {
    // Port 3306 under DB_PORT becomes the argument --env=DB_PORT=3306, while a DB_PASSWORD becomes
    // the bare --env=DB_PASSWORD with its value in secrets under the same key. Both halves must
    // reach runCliJSON together.
    SiteEnvFile::CliServerEnv made;
    for (auto it = pairs.begin(); it != pairs.end(); ++it) {
        if (isSecretEnvPair(it.key(), it.value())) {
            made.arguments << QStringLiteral("--env=") + it.key();
            made.secrets.insert(it.key(), it.value());
        } else {
            made.arguments << QStringLiteral("--env=") + it.key() + QLatin1Char('=') + it.value();
        }
    }
    return made;
}

}  // namespace

std::optional<QMap<QString, QString>> SiteEnvFile::databaseURLValues(const QString& databaseURL,
                                                                     SiteEnvDialect dialect) {
    // Only a URL the site model can read back; the values themselves are the service kinds' own.
    if (!RustDatabaseURL::parse(databaseURL)) return std::nullopt;
    return databaseURLEnvValues(databaseURL, dialect);
}

QJsonValue SiteEnvFile::runCliJSON(const QStringList& arguments, const QMap<QString, QString>& secrets) {
    QStringList words{
        shellQuoted(Paths::ensuredFolder(QStringLiteral("bin"), Paths::shared().baseDir) + QStringLiteral("plix"))};
    // The words are joined into one shell command line, so each argument is quoted here. The
    // redirection is added after this loop because quoting would turn it into an ordinary
    // argument.
    for (const QString& argument : arguments) words << shellQuoted(argument);
    // The tool's JSON carries its error, which the caller reports with its context; the same line on the tool's
    // standard error would land in Plix's log bare (a server still starting up is asked again in silence).
    words << QStringLiteral("2>/dev/null");
    // Stays unset without secrets. Otherwise it starts as a copy of this process's environment,
    // and the insert lets a secret replace an inherited variable of the same name.
    std::optional<QMap<QString, QString>> environment;
    if (!secrets.isEmpty()) {
        environment = processEnvironmentDictionary();
        environment->insert(secrets);
    }
    Shell shell;
    const QByteArray output = shell.captureOutput(words.join(QLatin1Char(' ')), environment).trimmed().toUtf8();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(output, &error);
    // Empty output is a parse error too. The null returned becomes an empty object in toObject(),
    // so callers need no separate check for a tool that printed nothing usable.
    if (error.error != QJsonParseError::NoError) return QJsonValue(QJsonValue::Null);
    if (document.isObject()) return document.object();
    if (document.isArray()) return document.array();
    return QJsonValue(QJsonValue::Null);
}

// The server comes from the service when one is given, else from the site's DATABASE_URL. An empty
// result adds no --env arguments, leaving the tool with just the site folder.
SiteEnvFile::CliServerEnv SiteEnvFile::cliServerEnv(const StoredService* service, const QString& siteFolder) {
    if (service) {
        if (isDatabaseServer(*service)) return serverEnv(serverAdminValues(*service));
        QMap<QString, QString> pairs = parseDotEnv(service->frameworkEnvSnippet());
        // The pairs describe the server to reach; createDatabase passes the database's name as an
        // argument of its own.
        pairs.remove(QStringLiteral("DB_DATABASE"));
        return serverEnv(pairs);
    }
    if (detectSiteEnvDialect(siteFolder) == SiteEnvDialect::quandor) return {};
    const auto url = siteDatabaseURL(siteFolder);
    if (!url || url->scheme == QLatin1String("sqlite")) return {};
    return serverEnv(RustDatabaseURL::frameworkEnv(*url));
}

// Secrets appear here by key alone; their values are available from cliServerEnv.
QStringList SiteEnvFile::cliEnvArguments(const StoredService* service, const QString& siteFolder) {
    return cliServerEnv(service, siteFolder).arguments;
}

std::expected<QStringList, QString> SiteEnvFile::listDatabases(const QString& siteFolder,
                                                               const StoredService* service) {
    const CliServerEnv server = cliServerEnv(service, siteFolder);
    const QJsonValue json = runCliJSON(QStringList{"db:list", siteFolder, "--json"} + server.arguments, server.secrets);
    const QJsonValue databases = json.toObject().value(QStringLiteral("databases"));
    // An empty array is a successful, empty list; a reply without an array is the failure.
    if (!databases.isArray())
        return std::unexpected(
            errorText(json).value_or(QStringLiteral("Plix couldn't list the databases on this server")));
    QStringList names;
    // Each element yields one entry, so a null, array or object becomes an empty name instead of
    // shortening the list.
    for (const QJsonValue& element : databases.toArray()) {
        if (element.isString())
            names << element.toString();
        else if (element.isDouble()) {
            // A name that arrives as a JSON number turns back into text: 2024 equals its whole
            // part and gives "2024", without a decimal point or exponent, while 1.5 gives "1.5".
            const double number = element.toDouble();
            names << (number == double(qint64(number)) ? QString::number(qint64(number))
                                                       : QString::number(number, 'g', 15));
        } else if (element.isBool())
            names << QString(element.toBool() ? "true" : "false");
        else
            names << QString();
    }
    return names;
}

SiteEnvFile::DatabaseResult SiteEnvFile::createDatabase(const QString& name, const QString& siteFolder,
                                                        const StoredService* service) {
    CliServerEnv server = cliServerEnv(service, siteFolder);
    if (service && isDatabaseServer(*service)) {
        // The database comes with its own login, the one the site's .env names.
        const SiteDatabaseLogin login = siteDatabaseLogin(*service, name);
        // Checked before the tool runs, so no database is made with a login whose password was not
        // kept.
        if (login.password.isEmpty())
            return std::unexpected(QStringLiteral("The password of the login ") + login.name +
                                   QStringLiteral(" could not be stored"));
        server.arguments << QStringLiteral("--env=DB_LOGIN_USERNAME=") + login.name
                         << QStringLiteral("--env=DB_LOGIN_PASSWORD");
        server.secrets.insert(QStringLiteral("DB_LOGIN_PASSWORD"), login.password);
    }
    // The "--" ends the options, so a database name beginning with a dash is still read as a name.
    const QJsonValue json = runCliJSON(
        QStringList{"db:create", "--json"} + server.arguments + QStringList{"--", name, siteFolder}, server.secrets);
    if (truthy(json.toObject().value(QStringLiteral("success")))) return {};
    return std::unexpected(
        errorText(json).value_or(QStringLiteral("Couldn't create the ") + name + QStringLiteral(" database")));
}

SiteEnvFile::DatabaseResult SiteEnvFile::setDatabaseName(const QString& name, const QString& siteFolder, bool create) {
    const SiteEnvDialect dialect = detectSiteEnvDialect(siteFolder);
    if (dialect != SiteEnvDialect::quandor) return setAppServerDatabaseName(name, siteFolder, create, dialect);
    QStringList arguments{"db:use", "--json"};
    if (create) arguments << QStringLiteral("--create");
    arguments << QStringList{"--", name, siteFolder};
    const QJsonValue json = runCliJSON(arguments);
    if (truthy(json.toObject().value(QStringLiteral("success")))) return {};
    return std::unexpected(errorText(json).value_or(QStringLiteral("Failed to update .env")));
}

// The .env is written last, so a failure to create or find the database leaves the site on its
// current one.
SiteEnvFile::DatabaseResult SiteEnvFile::setAppServerDatabaseName(const QString& name, const QString& siteFolder,
                                                                  bool create, SiteEnvDialect dialect) {
    const auto url = siteDatabaseURL(siteFolder);
    if (!url || url->scheme == QLatin1String("sqlite") || !url->components) return std::unexpected(kNoServer);
    QUrl components = *url->components;
    setDatabasePath(components, name);
    if (!components.isValid()) return std::unexpected(kNoServer);
    // Fully encoded, since the default form would write some characters decoded, such as a bare
    // space in place of %20.
    const QString newURL = components.toString(QUrl::FullyEncoded);
    if (newURL.isEmpty()) return std::unexpected(kNoServer);
    // Without a service the server is the one the current DATABASE_URL names.
    if (create) {
        // No service is passed, so createDatabase adds no login and the site keeps the user and
        // password its URL already has.
        if (auto created = createDatabase(name, siteFolder); !created) return created;
    } else {
        const auto names = listDatabases(siteFolder);
        if (!names) return std::unexpected(names.error());
        // The comparison is exact, including upper and lower case.
        if (!names->contains(name)) return std::unexpected(QStringLiteral("The server has no database named ") + name);
    }
    const auto values = databaseURLValues(newURL, dialect);
    if (!values) return std::unexpected(kNoServer);
    // No error pointer is passed: apply logs the detailed reason, and the caller gets this general
    // one.
    if (!apply(SiteServiceCategory::database, *values, siteFolder))
        return std::unexpected(QStringLiteral("Failed to update .env"));
    return {};
}

// An empty DB_DATABASE value comes back as an empty string, not nullopt. Quotes and comments are
// removed: "shop" # live gives shop.
std::optional<QString> SiteEnvFile::currentDatabaseName(const QString& siteFolder) {
    const auto text = readEnv(siteFolder);
    if (!text) return std::nullopt;
    if (detectSiteEnvDialect(siteFolder) != SiteEnvDialect::quandor) {
        const auto raw = rawValue(QStringLiteral("DATABASE_URL"), *text);
        if (!raw) return std::nullopt;
        const auto url = RustDatabaseURL::parse(cleanValue(*raw));
        if (!url) return std::nullopt;
        return url->database;
    }
    const auto raw = rawValue(QStringLiteral("DB_DATABASE"), *text);
    if (!raw) return std::nullopt;
    return cleanValue(*raw);
}

// SiteEnvFile::apply relies on this to decide whether DB_DATABASE belongs in the backup.
bool SiteEnvFile::namesSqliteFile(const QString& siteFolder) {
    if (detectSiteEnvDialect(siteFolder) != SiteEnvDialect::quandor) return false;
    const auto text = readEnv(siteFolder);
    if (!text) return false;
    const auto connection = rawValue(QStringLiteral("DB_CONNECTION"), *text);
    if (connection && cleanValue(*connection) == QLatin1String("sqlite")) return true;
    const auto raw = rawValue(QStringLiteral("DB_DATABASE"), *text);
    if (!raw) return false;
    const QString name = cleanValue(*raw);
    // Without DB_CONNECTION=sqlite the name's form decides: database/app.db counts for its slash,
    // while a plain shop.db does not.
    return name.endsWith(QLatin1String(".sqlite")) || name.contains(QLatin1Char('/'));
}

}  // namespace plix
