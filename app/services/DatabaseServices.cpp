#include "app/services/DatabaseServices.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QThread>

#include <locale.h>

#include "app/foundation/ResourceFiles.h"
#include "app/services/Adminer.h"

namespace plix {

namespace {

QString quotedConfigValue(const QString& value) { return QLatin1Char('"') + value + QLatin1Char('"'); }

// The server's files and the PID of its runner; nothing to run without a usable install folder.
std::optional<ServiceCommand> serverCommand(const QString& executable, QStringList arguments) {
    if (executable.isEmpty()) return std::nullopt;
    return ServiceCommand{executable, std::move(arguments), std::nullopt, std::nullopt};
}

// A temporary-file folder of the service's own beside its data folder: at start these servers delete every "#sql"
// file in their temporary folder, so servers sharing /tmp (two services, a clone, the system's own) delete each
// other's live temporary tables.
QString serverTemporaryFolder(const StoredService& record) {
    const QString folder = QDir::cleanPath(record.configPath()) + QStringLiteral(".tmp");
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return folder;
}

QString mysqlConfigText(const StoredService& record, const QString& install, const QString& socket) {
    const QString config = record.configPath();
    return QStringList{QStringLiteral("[mysqld]"),
                       QStringLiteral("datadir=") + quotedConfigValue(config),
                       QStringLiteral("basedir=") + quotedConfigValue(install),
                       QStringLiteral("socket=") + quotedConfigValue(socket),
                       QStringLiteral("log-error=") + quotedConfigValue(config + QStringLiteral("/error.log")),
                       QStringLiteral("plugin-dir=") + quotedConfigValue(install + QStringLiteral("/lib/plugin")),
                       QStringLiteral("bind-address=127.0.0.1"),
                       QStringLiteral("disable_log_bin")}
        .join(QLatin1Char('\n'));
}

// The locale initdb gets: en_US.UTF-8, or C.UTF-8 on a system that has not generated it (initdb refuses an
// unknown locale).
QString postgresLocale() {
    if (locale_t probe = ::newlocale(LC_ALL_MASK, "en_US.UTF-8", locale_t(nullptr))) {
        ::freelocale(probe);
        return QStringLiteral("en_US.UTF-8");
    }
    return QStringLiteral("C.UTF-8");
}

}  // namespace

QList<std::shared_ptr<ExternalApp>> databaseExternalApps() { return {std::make_shared<TablePlus>(), std::make_shared<Adminer>()}; }

std::shared_ptr<ExternalApp> tablePlusApp() { return std::make_shared<TablePlus>(); }

// MySQL

MySQL::MySQL(StoredService record, QObject* parent)
    : DatabaseService(record, record.configPath() + QStringLiteral("/my.cnf"), parent) {}

QString MySQL::socketPath() const { return QStringLiteral("/tmp/mysql-%1.sock").arg(storedService.idText()); }

QStringList MySQL::serverBinaries() const { return installedPaths({"bin/mysqld", "bin/mysqld_safe"}); }

QStringList MySQL::clientTools() const { return installedPaths({"bin/mysql", "bin/mysqld", "bin/mysqldump"}); }

QString MySQL::serverExecutable() const { return installedPath(QStringLiteral("bin/mysqld")); }

QString MySQL::defaultConfigText() const { return mysqlConfigText(storedService, storedService.installPath(), socketPath()); }

std::optional<ServiceCommand> MySQL::launchCommand() {
    if (!checkedInstallPath()) return std::nullopt;
    writeDefaultConfigFile();
    return serverCommand(serverExecutable(), {QStringLiteral("--defaults-file=") + configFile,
                                              QStringLiteral("--datadir=") + storedService.configPath(),
                                              QStringLiteral("--port=") + storedService.port,
                                              QStringLiteral("--bind-address=127.0.0.1"),
                                              QStringLiteral("--tmpdir=") + serverTemporaryFolder(storedService)});
}

SetupResult MySQL::initializeService() {
    const std::optional<QString> install = checkedInstallPath();
    if (!install) return std::unexpected(QStringLiteral("The version of ") + name + QStringLiteral(" is not valid"));
    const QString config = storedService.configPath();
    return runSetupTool(QStringLiteral("Initialising the data folder of ") + name, serverExecutable(),
                        {QStringLiteral("--initialize-insecure"), QStringLiteral("--datadir=") + config,
                         QStringLiteral("--basedir=") + *install, QStringLiteral("--plugin-dir=") + *install + QStringLiteral("/lib/plugin"),
                         QStringLiteral("--log-error=") + config + QStringLiteral("/error.log"),
                         QStringLiteral("--port=") + storedService.port, QStringLiteral("--socket=") + socketPath(),
                         QStringLiteral("--tmpdir=") + serverTemporaryFolder(storedService)});
}

// MariaDB

Mariadb::Mariadb(StoredService record, QObject* parent)
    : DatabaseService(record, record.configPath() + QStringLiteral("/my.cnf"), parent) {}

QString Mariadb::socketPath() const { return QStringLiteral("/tmp/mariadb-%1.sock").arg(storedService.idText()); }

QStringList Mariadb::serverBinaries() const { return installedPaths({"bin/mariadb", "bin/mariadb_safe"}); }

QStringList Mariadb::clientTools() const { return installedPaths({"bin/mariadb", "bin/mariadbd", "bin/mariadb-dump"}); }

QString Mariadb::serverExecutable() const { return installedPath(QStringLiteral("bin/mariadbd")); }

QString Mariadb::defaultConfigText() const { return mysqlConfigText(storedService, storedService.installPath(), socketPath()); }

std::optional<ServiceCommand> Mariadb::launchCommand() {
    if (!checkedInstallPath()) return std::nullopt;
    writeDefaultConfigFile();
    auto command = serverCommand(serverExecutable(), {QStringLiteral("--defaults-file=") + configFile,
                                                      QStringLiteral("--datadir=") + storedService.configPath(),
                                                      QStringLiteral("--port=") + storedService.port,
                                                      QStringLiteral("--bind-address=127.0.0.1"),
                                                      QStringLiteral("--tmpdir=") + serverTemporaryFolder(storedService)});
    if (command) printLine((QStringList{command->program} + command->arguments).join(QLatin1Char(' ')));
    return command;
}

SetupResult Mariadb::initializeService() {
    const std::optional<QString> install = checkedInstallPath();
    if (!install) return std::unexpected(QStringLiteral("The version of ") + name + QStringLiteral(" is not valid"));
    // The set-up reads the same configuration the server runs with, not whatever the system's own server has.
    writeDefaultConfigFile();
    return runSetupTool(QStringLiteral("Initialising the data folder of ") + name, *install + QStringLiteral("/scripts/mariadb-install-db"),
                        {QStringLiteral("--defaults-file=") + configFile, QStringLiteral("--auth-root-authentication-method=normal"),
                         QStringLiteral("--datadir=."), QStringLiteral("--tmpdir=") + serverTemporaryFolder(storedService)},
                        storedService.configPath());
}

// PostgreSQL

PostgreSQL::PostgreSQL(StoredService record, QObject* parent)
    : DatabaseService(record, record.configPath() + QStringLiteral("/postgresql.conf"), parent) {}

QStringList PostgreSQL::serverBinaries() const { return installedPaths({"bin/postgres"}); }

QStringList PostgreSQL::clientTools() const { return installedPaths({"bin/psql"}); }

QString PostgreSQL::serverExecutable() const { return installedPath(QStringLiteral("bin/postgres")); }

QString PostgreSQL::defaultConfigText() const {
    return QStringLiteral(
        "listen_addresses = 'localhost'\n"
        "max_connections = 100\n"
        "shared_buffers = 128MB\n"
        "dynamic_shared_memory_type = posix\n"
        "datestyle = 'iso, mdy'\n"
        "timezone = 'UTC'\n"
        "default_text_search_config = 'pg_catalog.english'");
}

std::optional<ServiceCommand> PostgreSQL::launchCommand() {
    if (!checkedInstallPath()) return std::nullopt;
    writeDefaultConfigFile();
    // TCP on 127.0.0.1 only, whatever the configuration file says; no Unix socket (the distribution's socket
    // folder belongs to its own server, and every client here connects over TCP).
    return serverCommand(serverExecutable(), {QStringLiteral("-D"), storedService.configPath(), QStringLiteral("-c"),
                                              QStringLiteral("config_file=") + configFile, QStringLiteral("-p"), storedService.port,
                                              QStringLiteral("-c"), QStringLiteral("listen_addresses=127.0.0.1"),
                                              QStringLiteral("-c"), QStringLiteral("unix_socket_directories=")});
}

void PostgreSQL::stopThen(Completion completion) {
    cancelPendingLaunch();
    if (StoredService::isValidVersion(storedService.version)) {
        runProgramToEnd(storedService.installPath() + QStringLiteral("/bin/pg_ctl"),
                        {QStringLiteral("stop"), QStringLiteral("-D"), storedService.configPath()});
    }
    process->terminate(std::move(completion), extraServiceStopGrace);
    deletePidFile();
}

QStringList PostgreSQL::initdbArguments() const {
    QStringList arguments = {QStringLiteral("-D"), storedService.configPath(), QStringLiteral("-U"), QStringLiteral("postgres"),
                             QStringLiteral("--encoding=UTF8"), QStringLiteral("--locale=") + postgresLocale()};
    if (storedService.version == QLatin1String("16")) {
        arguments << QStringLiteral("--locale-provider=icu") << QStringLiteral("--icu-locale=en-US") << QStringLiteral("--data-checksums");
    }
    return arguments;
}

SetupResult PostgreSQL::initializeService() {
    const std::optional<QString> install = checkedInstallPath();
    if (!install) return std::unexpected(QStringLiteral("The version of ") + name + QStringLiteral(" is not valid"));
    const QString bin = *install + QStringLiteral("/bin/");
    const QString step = QStringLiteral("Initialising the data folder of ") + name;
    if (auto created = runSetupTool(step, bin + QStringLiteral("initdb"), initdbArguments()); !created) return created;

    clearLogs();
    killStaleProcessThenLaunch();
    const QStringList connection = {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-U"), QStringLiteral("postgres"),
                                    QStringLiteral("-p"), storedService.port};
    // The server answers once it has started up: ask until the role is made, within a bound, instead of waiting a
    // fixed time that a slow machine overruns.
    SetupResult role = std::unexpected(QString());
    QElapsedTimer waited;
    waited.start();
    while (true) {
        const ProgramRun run = runProgramToEnd(bin + QStringLiteral("createuser"), connection + QStringList{QStringLiteral("-s"), QStringLiteral("root")});
        if (run.succeeded()) {
            role = {};
            break;
        }
        if (!process->isRunning() || waited.elapsed() > 60000) {
            role = runSetupTool(step, bin + QStringLiteral("createuser"), connection + QStringList{QStringLiteral("-s"), QStringLiteral("root")});
            break;
        }
        QThread::msleep(100);
    }
    SetupResult result = role ? runSetupTool(step, bin + QStringLiteral("createdb"), connection + QStringList{QStringLiteral("quandor")}) : role;
    stop();
    return result;
}

}  // namespace plix
