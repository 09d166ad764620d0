/*
 * Turns a stored service record into the program, arguments, environment and working folder that
 * start a MongoDB, Redis, Valkey, Meilisearch or Typesense server. Each launchCommand gives none
 * without a checked install path; the first three servers also need a free port and then write
 * their default configuration file, because the command names it. The key-value stores get their
 * password through an included file and the search engines their key through the environment,
 * which keeps both out of the arguments. The lookups for drivers and features start nothing and
 * only read the table of service kinds.
 */
#include "app/services/CatalogueServices.h"

#include <QFile>

#include "app/process/Shell.h"
#include "app/services/DatabaseServices.h"
#include "app/services/ServiceConnection.h"
#include "app/services/ServiceKinds.h"
#include "platform/net/LoopbackListen.h"
#include "platform/host/Host.h"
#include "app/services/Logging.h"

namespace plix {

namespace {

// Ends the file names of the MongoDB and Meilisearch server programs, so its spelling must match
// the installed files.
QString machine() { return QString::fromStdString(platform::host::machineName()); }

QList<std::shared_ptr<ExternalApp>> tablePlusList() { return {tablePlusApp()}; }

// The application's environment plus the search key under the server's own variable: on the command line the key
// would be readable by every user of the machine in the process list.
QMap<QString, QString> withSecret(const QString& variable) {
    QMap<QString, QString> environment = processEnvironmentDictionary();
    // Inserted into the copy last, so the stored key replaces a value the application's
    // environment already has under this name.
    environment.insert(variable, LocalServiceCredentials::current().searchEngineKey);
    return environment;
}

// The key-value stores' further arguments: "--include" of a file in the service's own folder that sets
// requirepass to the service's password (on the command line it would be open to every user in the process
// list). The user's own configuration file comes first and stays as it is. None (printed and logged) without a
// password.
std::optional<QStringList> requirePassword(ExtraService& service) {
    const QString folder = service.storedService.configPath();
    // The folder is closed to other users before the password file is written into it; the execute
    // bit lets the owner enter it.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString password = servicePassword(service.storedService);
    // configPath() already ends in a slash, so none is added here.
    const QString file = folder + QStringLiteral("credentials.conf");
    // The empty check comes first, so no file with an empty requirepass is written: the servers
    // read that as no password at all.
    if (password.isEmpty() || !writePrivateFile(file, QStringLiteral("requirepass \"%1\"\n").arg(password).toUtf8())) {
        const QString message = QStringLiteral("%1 is not started: its password could not be stored").arg(service.name);
        qCInfo(lcServices).noquote() << message;
        service.appendLogs(message + QLatin1Char('\n'));
        return std::nullopt;
    }
    return QStringList{QStringLiteral("--include"), file};
}

// "bind 127.0.0.1 ::1": the key-value stores' loopback addresses as their configuration takes them.
QString keyValueBindLine(const ExtraService& service) {
    return QStringLiteral("bind ") + QString::fromStdString(service.listen().joined(" "));
}

}  // namespace

// Looks the kind up by the framework's driver name and answers with the kind's own type, which is
// how "pgsql" becomes "postgresql".
std::optional<QString> serviceTypeForDatabaseDriver(const QString& driver) {
    const ServiceKind* kind = serviceKindForFrameworkDatabase(driver);
    if (!kind) return std::nullopt;
    return kind->type;
}

std::optional<QString> rustFeatureName(const ExtraServiceIdentifier& type) {
    const ServiceKind* kind = serviceKind(type.rawValue);
    // None has two causes: an unknown type, or a known kind whose feature text is empty. Callers
    // therefore never receive an empty name.
    if (!kind || kind->rustFeature.isEmpty()) return std::nullopt;
    return kind->rustFeature;
}

std::optional<QString> goDriverName(const ExtraServiceIdentifier& type) {
    const ServiceKind* kind = serviceKind(type.rawValue);
    if (!kind || kind->goDriver.isEmpty()) return std::nullopt;
    return kind->goDriver;
}

// MongoDB

MongoDB::MongoDB(StoredService record, QObject* parent)
    : LoopbackService(record, record.configPath() + QStringLiteral("/mongod.conf"), parent) {}

QStringList MongoDB::serverBinaries() const { return installedPaths({QStringLiteral("bin/mongod-") + machine()}); }

// value(0) gives an empty text when the list is empty, where first() would need at least one
// element.
QString MongoDB::serverExecutable() const { return serverBinaries().value(0); }

QList<std::shared_ptr<ExternalApp>> MongoDB::externalApps() const { return tablePlusList(); }

std::shared_ptr<ExternalApp> MongoDB::preferredExternalApp() const { return tablePlusApp(); }

QString MongoDB::defaultConfigText() const {
    const platform::net::LoopbackListen addresses = listen();
    return QStringLiteral("net:\n   bindIp: %1\n%2storage:\n   dbPath: \"%3\"")
        .arg(QString::fromStdString(addresses.joined(",")),
             addresses.includesIPv6() ? QStringLiteral("   ipv6: true\n") : QString(), storedService.configPath());
}

std::optional<ServiceCommand> MongoDB::launchCommand() {
    // The port check is more than a question: when another account holds the port it logs the
    // refusal, sets the status and, on the main thread, schedules a new start. The install check
    // stands first so that an unusable version never begins such retries.
    if (!checkedInstallPath() || portTakenByAnotherAccount()) return std::nullopt;
    writeDefaultConfigFile();
    // Asked once and used for both the address list and the switch below, so the two agree.
    const platform::net::LoopbackListen addresses = listen();
    // An IPv6 address in the list needs the server's IPv6 switch, whatever the configuration file says.
    QStringList arguments{QStringLiteral("--config"),  configFile,
                          QStringLiteral("--port"),    storedService.port,
                          QStringLiteral("--bind_ip"), QString::fromStdString(addresses.joined(","))};
    if (addresses.includesIPv6()) arguments << QStringLiteral("--ipv6");
    // The two empty fields are the environment and the working folder.
    return ServiceCommand{serverExecutable(), arguments, std::nullopt, std::nullopt};
}

// Redis

Redis::Redis(StoredService record, QObject* parent)
    : LoopbackService(record, record.configPath() + QStringLiteral("/redis.conf"), parent) {}

QString Redis::defaultConfigText() const { return keyValueBindLine(*this); }

QStringList Redis::serverBinaries() const { return installedPaths({QStringLiteral("bin/redis-server")}); }

QStringList Redis::clientTools() const {
    return installedPaths({QStringLiteral("bin/redis-server"), QStringLiteral("bin/redis-cli")});
}

QString Redis::serverExecutable() const { return serverBinaries().value(0); }

QList<std::shared_ptr<ExternalApp>> Redis::externalApps() const { return tablePlusList(); }

std::optional<ServiceCommand> Redis::launchCommand() {
    if (!checkedInstallPath() || portTakenByAnotherAccount()) return std::nullopt;
    writeDefaultConfigFile();
    // Comes after the port check, so a refused start writes no password file. In the command the
    // include follows the configuration file: the server applies its settings in order and the
    // last one counts, so this password wins over a requirepass in the user's file.
    const std::optional<QStringList> password = requirePassword(*this);
    // Without a stored password the server stays down rather than running open to every local
    // user.
    if (!password) return std::nullopt;
    // Run in the service's own folder: a save without a "dir" setting lands there, not in the bin folder.
    return ServiceCommand{serverExecutable(),
                          QStringList{configFile} + *password +
                              QStringList{QStringLiteral("--port"), storedService.port, QStringLiteral("--daemonize"),
                                          QStringLiteral("no"), QStringLiteral("--bind")} +
                              addressList(listen()),
                          std::nullopt, storedService.configPath()};
}

// Valkey

Valkey::Valkey(StoredService record, QObject* parent)
    : LoopbackService(record, record.configPath() + QStringLiteral("/valkey.conf"), parent) {}

QString Valkey::defaultConfigText() const { return keyValueBindLine(*this); }

QStringList Valkey::serverBinaries() const { return installedPaths({QStringLiteral("bin/valkey-server")}); }

QStringList Valkey::clientTools() const {
    return installedPaths({QStringLiteral("bin/valkey-server"), QStringLiteral("bin/valkey-cli")});
}

QString Valkey::serverExecutable() const { return serverBinaries().value(0); }

QList<std::shared_ptr<ExternalApp>> Valkey::externalApps() const { return tablePlusList(); }

std::optional<ServiceCommand> Valkey::launchCommand() {
    if (!checkedInstallPath() || portTakenByAnotherAccount()) return std::nullopt;
    writeDefaultConfigFile();
    const std::optional<QStringList> password = requirePassword(*this);
    if (!password) return std::nullopt;
    // "--dir" follows the configuration file and so overrides a "dir" set there; saves land in the
    // service's folder without a working folder being set. "--daemonize no" keeps the server as
    // the started process instead of a detached child. "--bind" stands last because it takes each
    // address as an argument of its own.
    ServiceCommand command{
        serverExecutable(),
        QStringList{configFile} + *password +
            QStringList{QStringLiteral("--dir"), storedService.configPath(), QStringLiteral("--port"),
                        storedService.port, QStringLiteral("--loglevel"), QStringLiteral("verbose"),
                        QStringLiteral("--daemonize"), QStringLiteral("no"), QStringLiteral("--bind")} +
            addressList(listen()),
        std::nullopt, std::nullopt};
    // The printed line shows the path of the password file, not the password; a secret added to
    // the arguments would end up in this log.
    qCInfo(lcServices).noquote() << (QStringList{command.program} + command.arguments).join(QLatin1Char(' '));
    return command;
}

// Meilisearch

QStringList Meilisearch::serverBinaries() const {
    return installedPaths({QStringLiteral("meilisearch-linux-") + machine()});
}

QString Meilisearch::serverExecutable() const { return serverBinaries().value(0); }

std::optional<ServiceCommand> Meilisearch::launchCommand() {
    if (!checkedInstallPath()) return std::nullopt;
    // One address only: its lines and its dashboard name 127.0.0.1, which "localhost" would not be first.
    dashboard = QStringLiteral("http://") + firstHostPort(storedService.port);
    // Built with the same firstHostPort call as the dashboard, so the link and the bound address
    // cannot differ. No configuration file is written here.
    return ServiceCommand{serverExecutable(),
                          {QStringLiteral("--http-addr"), firstHostPort(storedService.port),
                           QStringLiteral("--db-path=") + storedService.configPath()},
                          withSecret(QStringLiteral("MEILI_MASTER_KEY")),
                          std::nullopt};
}

// The same key launchCommand hands over through withSecret; the two must stay in step.
QStringList Meilisearch::givenSecrets() const { return {LocalServiceCredentials::current().searchEngineKey}; }

// Typesense

QStringList Typesense::serverBinaries() const { return installedPaths({QStringLiteral("typesense-server")}); }

QString Typesense::serverExecutable() const { return serverBinaries().value(0); }

std::optional<ServiceCommand> Typesense::launchCommand() {
    if (!checkedInstallPath()) return std::nullopt;
    // One address only: its lines name 127.0.0.1.
    const QString address = QString::fromStdString(listen().addresses().front());
    // The address is the first of the list, and it serves the API and the peering port alike, so
    // neither listens beyond loopback. A record without a peering port gets 8107.
    return ServiceCommand{
        serverExecutable(),
        {QStringLiteral("--api-port=") + storedService.port,
         QStringLiteral("--peering-port=") + storedService.peeringPort.value_or(QStringLiteral("8107")),
         QStringLiteral("--peering-address=") + address, QStringLiteral("--data-dir=") + storedService.dataFolder(),
         QStringLiteral("--api-address=") + address},
        withSecret(QStringLiteral("TYPESENSE_API_KEY")),
        std::nullopt};
}

QStringList Typesense::givenSecrets() const { return {LocalServiceCredentials::current().searchEngineKey}; }

}  // namespace plix
