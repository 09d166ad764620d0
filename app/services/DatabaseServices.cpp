#include "app/services/DatabaseServices.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSysInfo>
#include <QThread>
#include <QTimer>

#include <locale.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/process/Shell.h"
#include "app/services/Adminer.h"
#include "app/services/ServiceConnection.h"
#include "app/services/ServiceKinds.h"
#include "app/services/Logging.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/net/LoopbackListen.h"
#include "platform/net/SocketOwner.h"
#include "platform/process/StandardStreamsOnly.h"

namespace plix {

namespace {

QString quotedConfigValue(const QString& value) { return QLatin1Char('"') + value + QLatin1Char('"'); }

// The server's files and the PID of its runner; nothing to run without a usable install folder.
std::optional<ServiceCommand> serverCommand(const QString& executable, QStringList arguments,
                                            std::optional<QString> directory = std::nullopt) {
    if (executable.isEmpty()) return std::nullopt;
    return ServiceCommand{executable, std::move(arguments), std::nullopt, std::move(directory)};
}

// A temporary-file folder of the service's own beside its data folder: at start these servers delete every "#sql"
// file in their temporary folder, so servers sharing /tmp (two services, a clone, the system's own) delete each
// other's live temporary tables.
QString serverTemporaryFolder(const StoredService& record) {
    QString folder = QDir::cleanPath(record.configPath()) + QStringLiteral(".tmp");
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return folder;
}

constexpr QFileDevice::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// The data folder, closed to other users: it holds the server's socket, and a data folder made before that rule
// may still be open to them.
QString ownDataFolder(const StoredService& record) {
    QString folder = record.configPath();
    QFile::setPermissions(folder, ownerOnly);
    return folder;
}

// The only folder SELECT … INTO OUTFILE and LOAD DATA may reach: one of the service's own, so that the server's
// file statements can never write into the user's home.
QString serverFilesFolder(const StoredService& record) {
    QString folder = serverTemporaryFolder(record) + QStringLiteral("/files");
    QDir().mkpath(folder);
    QFile::setPermissions(folder, ownerOnly);
    return folder;
}

// A text inside single quotes; the MySQL family reads a backslash there as an escape, PostgreSQL as itself.
QString sqlText(const QString& text, bool backslashEscapes = true) {
    QString escaped = text;
    if (backslashEscapes) escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

// The statements the MySQL-family server runs at each start, before it takes a connection: every root account the
// set-up tools make gets the service's password and the anonymous ones go, so a data folder made without a password
// is secured by its next start and a clone takes its own password.
QByteArray rootPasswordStatements(const QString& password, bool mariadb) {
    // The set-up script names the machine's root account as the server's hostname does, lower-cased, "_" escaped.
    QString host = QSysInfo::machineHostName().toLower();
    host.replace(QLatin1Char('_'), QStringLiteral("\\_"));
    QStringList hosts = {QStringLiteral("localhost"), QStringLiteral("127.0.0.1"), QStringLiteral("::1")};
    if (!host.isEmpty() && !hosts.contains(host)) hosts << host;
    QStringList statements;
    for (const QString& each : hosts) {
        statements
            << QStringLiteral("ALTER USER IF EXISTS 'root'@%1 IDENTIFIED BY %2;").arg(sqlText(each), sqlText(password));
    }
    // The anonymous accounts the set-up script makes would let anyone sign in without a password.
    for (const QString& each : {QStringLiteral("localhost"), host}) {
        if (!each.isEmpty()) statements << QStringLiteral("DROP USER IF EXISTS ''@%1;").arg(sqlText(each));
    }
    if (mariadb) {
        // The set-up script's "test" database is open to every login (a grant to PUBLIC): the grant goes, and the
        // database with it while it holds no table.
        statements << QStringLiteral(
                          "DELETE FROM mysql.db WHERE User = 'PUBLIC' AND Host = '' AND Db IN ('test', "
                          "'test\\\\_%');")
                   << QStringLiteral("FLUSH PRIVILEGES;")
                   << QStringLiteral(
                          "SET @plix_test_tables = (SELECT COUNT(*) FROM information_schema.tables WHERE "
                          "table_schema = 'test');")
                   << QStringLiteral(
                          "EXECUTE IMMEDIATE IF(@plix_test_tables = 0, 'DROP DATABASE IF EXISTS test', "
                          "'DO 0');");
    }
    return (statements.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

// Whether the user's own server on the port greets a client: a MySQL-family server does so only once it has run its
// init file (its socket takes connections before, and answers none of them until then).
bool ownServerGreets(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool greeted = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        platform::net::connectedServerIsOwnUser(fd)) {
        pollfd wait{fd, POLLIN, 0};
        char byte;
        greeted = ::poll(&wait, 1, 1000) == 1 && ::recv(fd, &byte, 1, MSG_PEEK) == 1;
    }
    ::close(fd);
    return greeted;
}

// The password statements are read once, at the server's start: they go as soon as the server has run them.
void removeOnceRun(const QString& statements, quint16 port) {
    std::thread([statements, port] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (ownServerGreets(port)) {
                QFile::remove(statements);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }).detach();
}

// The arguments that keep a MySQL-family server to the service's own folders and set root's password: the socket in
// the data folder (named relative to it, where the server works, so the path stays within what a socket address
// holds), the file statements' folder, and the password statements. None when the password cannot be had.
std::optional<QStringList> mysqlFamilyArguments(const StoredService& record) {
    const bool mariadb = record.type.rawValue == QLatin1String("mariadb");
    ownDataFolder(record);
    const QString password = servicePassword(record);
    if (password.isEmpty()) return std::nullopt;
    const QString statements = serverTemporaryFolder(record) + QStringLiteral("/root-password.sql");
    if (!writePrivateFile(statements, rootPasswordStatements(password, mariadb))) return std::nullopt;
    if (const uint port = record.port.toUInt(); port > 0 && port <= 65535) removeOnceRun(statements, quint16(port));
    return QStringList{QStringLiteral("--socket=mysql.sock"),
                       QStringLiteral("--secure-file-priv=") + serverFilesFolder(record),
                       QStringLiteral("--init-file=") + statements};
}

// The kind's addresses as the MySQL family and PostgreSQL take them: "127.0.0.1,::1".
QString joinedAddresses(const StoredService& record) {
    return QString::fromStdString(serviceListen(record.type.rawValue).joined(","));
}

QString mysqlConfigText(const StoredService& record, const QString& install) {
    const QString config = record.configPath();
    return QStringList{QStringLiteral("[mysqld]"),
                       QStringLiteral("datadir=") + quotedConfigValue(config),
                       QStringLiteral("basedir=") + quotedConfigValue(install),
                       QStringLiteral("socket=") + quotedConfigValue(QStringLiteral("mysql.sock")),
                       QStringLiteral("log-error=") + quotedConfigValue(config + QStringLiteral("/error.log")),
                       QStringLiteral("plugin-dir=") + quotedConfigValue(install + QStringLiteral("/lib/plugin")),
                       QStringLiteral("bind-address=") + joinedAddresses(record),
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

QStringList loopbackAddressList() { return addressList(platform::net::LoopbackListen::forBind()); }

QString loopbackAddresses() { return loopbackAddressList().join(QLatin1Char(',')); }

QList<std::shared_ptr<ExternalApp>> databaseExternalApps() {
    return {std::make_shared<TablePlus>(), std::make_shared<Adminer>()};
}

std::shared_ptr<ExternalApp> tablePlusApp() { return std::make_shared<TablePlus>(); }

LoopbackService::LoopbackService(StoredService storedService, QString configFile, QObject* parent)
    : ConfiguredService(std::move(storedService), std::move(configFile), parent) {
    connect(this, &Service::statusChanged, this, [this](ServiceStatus status) {
        if (status == ServiceStatus::error && statusReason().isEmpty()) portTakenByAnotherAccount();
    });
}

QString LoopbackService::failureReason(int status) {
    bool valid = false;
    const uint port = storedService.port.toUInt(&valid);
    if (valid && port > 0 && port <= 65535 && listen().heldByAnotherAccount(quint16(port))) return {};
    return ConfiguredService::failureReason(status);
}

void LoopbackService::reportUnsecured(const QString& reason) {
    const QString message = QStringLiteral("%1 is not started: %2").arg(name, reason);
    qCInfo(lcServices).noquote() << message;
    appendLogs(message + '\n');
}

bool LoopbackService::portTakenByAnotherAccount() {
    bool valid = false;
    const uint port = storedService.port.toUInt(&valid);
    if (!valid || port == 0 || port > 65535 || !listen().heldByAnotherAccount(quint16(port))) {
        portRetries_ = 0;
        return false;
    }
    const QString reason = QStringLiteral("Port %1 is in use by another account").arg(port);
    reportUnsecured(reason);
    setPortHeldByAnotherAccount(reason);
    postServiceChange();
    // The set-up's own check (off the main thread) answers its caller; a start waits for the port.
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
        retryOnceThePortIsFree();
    return true;
}

void LoopbackService::retryOnceThePortIsFree() {
    const std::chrono::milliseconds delay =
        std::min<std::chrono::milliseconds>(portRetryDelay * (1 << std::min(portRetries_, 16)), portRetryLimit);
    ++portRetries_;
    const QString message = QStringLiteral("%1 tries again in %2 s").arg(name).arg(double(delay.count()) / 1000.0);
    qCInfo(lcServices).noquote() << message;
    // After the start's emptying of the log, which is posted: the refusal stays in the log with the retry.
    platform::dispatch::mainAsync([self = QPointer<LoopbackService>(this), message] {
        if (!self) return;
        const QString refused = QStringLiteral("%1 is not started: %2\n").arg(self->name, self->statusReason());
        if (!self->logs().contains(refused)) self->appendLogs(refused);
        self->appendLogs(message + '\n');
    });
    const quint64 run = ++portRetryRun_;
    const quint64 request = startRequest();
    QTimer::singleShot(delay, this, [this, run, request] {
        // A stop, or a start of the user's meanwhile, ends this one's retries.
        if (run != portRetryRun_ || request != startRequest() || isStarted() || status() != ServiceStatus::error)
            return;
        start();
    });
}

std::optional<QStringList> DatabaseService::securedArguments() {
    std::optional<QStringList> arguments = mysqlFamilyArguments(storedService);
    if (!arguments)
        reportUnsecured(QStringLiteral("its root password could not be stored in ") +
                        LocalServiceCredentials::filePath());
    return arguments;
}

std::optional<ServiceCommand> DatabaseService::mysqlFamilyServerCommand() {
    if (!checkedInstallPath() || portTakenByAnotherAccount()) return std::nullopt;
    writeDefaultConfigFile();
    const std::optional<QStringList> secured = securedArguments();
    if (!secured) return std::nullopt;
    return serverCommand(serverExecutable(),
                         QStringList{QStringLiteral("--defaults-file=") + configFile,
                                     QStringLiteral("--datadir=") + storedService.configPath(),
                                     QStringLiteral("--port=") + storedService.port,
                                     QStringLiteral("--bind-address=") + joinedAddresses(storedService),
                                     QStringLiteral("--tmpdir=") + serverTemporaryFolder(storedService)} +
                             *secured,
                         storedService.configPath());
}

// MySQL

MySQL::MySQL(const StoredService& record, QObject* parent)
    : DatabaseService(record, record.configPath() + QStringLiteral("/my.cnf"), parent) {}

QString MySQL::errorLogPath() const { return storedService.configPath() + QStringLiteral("error.log"); }

QString MySQL::socketPath() const { return storedService.configPath() + QStringLiteral("mysql.sock"); }

QStringList MySQL::serverBinaries() const { return installedPaths({"bin/mysqld", "bin/mysqld_safe"}); }

QStringList MySQL::clientTools() const { return installedPaths({"bin/mysql", "bin/mysqld", "bin/mysqldump"}); }

QString MySQL::serverExecutable() const { return installedPath(QStringLiteral("bin/mysqld")); }

QString MySQL::defaultConfigText() const { return mysqlConfigText(storedService, storedService.installPath()); }

std::optional<ServiceCommand> MySQL::launchCommand() { return mysqlFamilyServerCommand(); }

SetupResult MySQL::initializeService() {
    const std::optional<QString> install = checkedInstallPath();
    if (!install) return std::unexpected(QStringLiteral("The version of ") + name + QStringLiteral(" is not valid"));
    const QString config = storedService.configPath();
    return runSetupTool(QStringLiteral("Initialising the data folder of ") + name, serverExecutable(),
                        {QStringLiteral("--initialize-insecure"), QStringLiteral("--datadir=") + config,
                         QStringLiteral("--basedir=") + *install,
                         QStringLiteral("--plugin-dir=") + *install + QStringLiteral("/lib/plugin"),
                         QStringLiteral("--log-error=") + config + QStringLiteral("/error.log"),
                         QStringLiteral("--port=") + storedService.port, QStringLiteral("--socket=mysql.sock"),
                         QStringLiteral("--tmpdir=") + serverTemporaryFolder(storedService)},
                        ownDataFolder(storedService));
}

// MariaDB

Mariadb::Mariadb(const StoredService& record, QObject* parent)
    : DatabaseService(record, record.configPath() + QStringLiteral("/my.cnf"), parent) {}

QString Mariadb::errorLogPath() const { return storedService.configPath() + QStringLiteral("error.log"); }

QString Mariadb::socketPath() const { return storedService.configPath() + QStringLiteral("mysql.sock"); }

QStringList Mariadb::serverBinaries() const { return installedPaths({"bin/mariadb", "bin/mariadb_safe"}); }

QStringList Mariadb::clientTools() const { return installedPaths({"bin/mariadb", "bin/mariadbd", "bin/mariadb-dump"}); }

QString Mariadb::serverExecutable() const { return installedPath(QStringLiteral("bin/mariadbd")); }

QString Mariadb::defaultConfigText() const { return mysqlConfigText(storedService, storedService.installPath()); }

std::optional<ServiceCommand> Mariadb::launchCommand() {
    auto command = mysqlFamilyServerCommand();
    if (command)
        qCInfo(lcServices).noquote() << (QStringList{command->program} + command->arguments).join(QLatin1Char(' '));
    return command;
}

SetupResult Mariadb::initializeService() {
    const std::optional<QString> install = checkedInstallPath();
    if (!install) return std::unexpected(QStringLiteral("The version of ") + name + QStringLiteral(" is not valid"));
    // The set-up reads the same configuration the server runs with, not whatever the system's own server has.
    writeDefaultConfigFile();
    return runSetupTool(
        QStringLiteral("Initialising the data folder of ") + name,
        *install + QStringLiteral("/scripts/mariadb-install-db"),
        {QStringLiteral("--defaults-file=") + configFile, QStringLiteral("--auth-root-authentication-method=normal"),
         QStringLiteral("--skip-test-db"), QStringLiteral("--datadir=."),
         QStringLiteral("--tmpdir=") + serverTemporaryFolder(storedService)},
        storedService.configPath());
}

// PostgreSQL

PostgreSQL::PostgreSQL(const StoredService& record, QObject* parent)
    : DatabaseService(record, record.configPath() + QStringLiteral("/postgresql.conf"), parent) {}

QStringList PostgreSQL::serverBinaries() const { return installedPaths({"bin/postgres"}); }

QStringList PostgreSQL::clientTools() const { return installedPaths({"bin/psql"}); }

QString PostgreSQL::serverExecutable() const { return installedPath(QStringLiteral("bin/postgres")); }

QString PostgreSQL::defaultConfigText() const {
    return QStringLiteral(
               "listen_addresses = '%1'\n"
               "max_connections = 100\n"
               "shared_buffers = 128MB\n"
               "dynamic_shared_memory_type = posix\n"
               "datestyle = 'iso, mdy'\n"
               "timezone = 'UTC'\n"
               "default_text_search_config = 'pg_catalog.english'")
        .arg(joinedAddresses(storedService));
}

std::optional<ServiceCommand> PostgreSQL::launchCommand() {
    if (!checkedInstallPath() || portTakenByAnotherAccount()) return std::nullopt;
    writeDefaultConfigFile();
    if (const auto refused = applyCredentials(); !refused) {
        reportUnsecured(refused.error());
        return std::nullopt;
    }
    // TCP on the loopback addresses only, whatever the configuration file says; the Unix socket in the data folder
    // (the server works there; the distribution's socket folder belongs to its own server), where Plix's own
    // connections go: only the user can enter that folder.
    return serverCommand(serverExecutable(),
                         {QStringLiteral("-D"), storedService.configPath(), QStringLiteral("-c"),
                          QStringLiteral("config_file=") + configFile, QStringLiteral("-p"), storedService.port,
                          QStringLiteral("-c"), QStringLiteral("listen_addresses=") + joinedAddresses(storedService),
                          QStringLiteral("-c"), QStringLiteral("unix_socket_directories=.")});
}

void PostgreSQL::stopThen(Completion completion) {
    cancelPendingLaunch();
    if (StoredService::isValidVersion(storedService.version)) {
        runProgramToEnd(storedService.installPath() + QStringLiteral("/bin/pg_ctl"),
                        {QStringLiteral("stop"), QStringLiteral("-D"), storedService.configPath()});
    }
    // Only the file naming this run: a start after this stop may have written its own.
    const qint64 own = process->isRunning() && process->task ? process->task->processIdentifier() : 0;
    process->terminate(std::move(completion), extraServiceStopGrace);
    if (own > 1) deletePidFileUnlessAnother(own);
}

QStringList PostgreSQL::initdbArguments() const {
    QStringList arguments = {
        QStringLiteral("-D"),       storedService.configPath(),        QStringLiteral("-U"),
        QStringLiteral("postgres"), QStringLiteral("--encoding=UTF8"), QStringLiteral("--locale=") + postgresLocale()};
    if (storedService.version == QLatin1String("16")) {
        arguments << QStringLiteral("--locale-provider=icu") << QStringLiteral("--icu-locale=en-US")
                  << QStringLiteral("--data-checksums");
    }
    // Every connection signs in with a password, from the first start on.
    arguments << QStringLiteral("--auth=scram-sha-256");
    return arguments;
}

QString PostgreSQL::credentialsMarkerPath() const {
    return storedService.configPath() + QStringLiteral("plix-credentials.sha256");
}

namespace {

QByteArray credentialsDigest(const StoredService& record, const QString& password) {
    return QCryptographicHash::hash((record.idText() + QLatin1Char('\n') + password).toUtf8(),
                                    QCryptographicHash::Sha256)
        .toHex();
}

}  // namespace

QByteArray PostgreSQL::scramHostRules(const QByteArray& rules) {
    static const QList<QByteArray> methods = {"trust", "reject", "scram-sha-256", "md5",    "password", "gss", "sspi",
                                              "ident", "peer",   "ldap",          "radius", "cert",     "pam", "bsd"};
    QList<QByteArray> lines = rules.split('\n');
    for (QByteArray& line : lines) {
        // The fields before any comment, each with where it starts.
        QList<std::pair<qsizetype, QByteArray>> fields;
        for (qsizetype i = 0; i < line.size() && line[i] != '#';) {
            if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
                ++i;
                continue;
            }
            const qsizetype begin = i;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '#') ++i;
            fields.append({begin, line.mid(begin, i - begin)});
        }
        if (fields.isEmpty()) continue;
        // local DATABASE USER METHOD; host… DATABASE USER ADDRESS [MASK] METHOD: the first method name from there.
        for (qsizetype field = fields[0].second == "local" ? 3 : 4; field < fields.size(); ++field) {
            if (!methods.contains(fields[field].second)) continue;
            if (fields[field].second == "trust") line.replace(fields[field].first, 5, "scram-sha-256");
            break;
        }
    }
    return lines.join('\n');
}

std::expected<void, QString> PostgreSQL::applyCredentials() {
    const QString data = storedService.configPath();
    // Nothing to secure before initdb has made the folder; initdb itself gets the password.
    if (!QFileInfo::exists(data + QStringLiteral("PG_VERSION"))) return {};
    const QString password = servicePassword(storedService);
    if (password.isEmpty())
        return std::unexpected(QStringLiteral("its password could not be stored in ") +
                               LocalServiceCredentials::filePath());
    const QByteArray digest = credentialsDigest(storedService, password);
    QFile marker(credentialsMarkerPath());
    if (marker.open(QIODevice::ReadOnly) && marker.readAll().trimmed() == digest) return {};
    marker.close();

    // The roles get the password in single-user mode, which takes no connection at all: a data folder made when
    // every login was trusted is never open while it changes.
    const QString statements = serverTemporaryFolder(storedService) + QStringLiteral("/credentials.sql");
    const QString quoted = sqlText(password, false);
    const QByteArray sql =
        QStringLiteral(
            "SET password_encryption = 'scram-sha-256';\n"
            "ALTER ROLE postgres PASSWORD %1;\n"
            "DO $plix$BEGIN IF EXISTS (SELECT FROM pg_roles WHERE rolname = 'root') THEN ALTER ROLE root PASSWORD %1; "
            "ELSE CREATE ROLE root SUPERUSER LOGIN PASSWORD %1; END IF; END$plix$;\n")
            .arg(quoted)
            .toUtf8();
    if (!writePrivateFile(statements, sql))
        return std::unexpected(QStringLiteral("its password could not be written to ") + statements);
    QProcess single;
    platform::process::passOnlyStandardStreams(single);
    single.setProcessChannelMode(QProcess::MergedChannels);
    single.setStandardInputFile(statements);
    single.setWorkingDirectory(data);
    single.start(installedPath(QStringLiteral("bin/postgres")),
                 {QStringLiteral("--single"), QStringLiteral("-D"), data, QStringLiteral("-c"),
                  QStringLiteral("config_file=") + configFile, QStringLiteral("postgres")});
    const bool finished = single.waitForFinished(120000);
    if (!finished) {
        single.kill();
        single.waitForFinished(5000);
    }
    QFile::remove(statements);
    // Single-user mode reports a failed statement but still exits 0; its STATEMENT lines repeat the password.
    QStringList problems;
    for (const QString& line : QString::fromUtf8(single.readAll()).split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("ERROR:")) || line.contains(QLatin1String("FATAL:")))
            problems << QString(line).replace(password, QStringLiteral("***"));
    }
    if (!finished || single.exitStatus() != QProcess::NormalExit || single.exitCode() != 0 || !problems.isEmpty()) {
        return std::unexpected(QStringLiteral("its password could not be set: ") +
                               (problems.isEmpty() ? single.errorString() : problems.join(QLatin1Char('\n'))));
    }

    QFile rulesFile(data + QStringLiteral("pg_hba.conf"));
    if (!rulesFile.open(QIODevice::ReadOnly))
        return std::unexpected(QStringLiteral("its pg_hba.conf could not be read"));
    const QByteArray rules = rulesFile.readAll();
    rulesFile.close();
    const QByteArray secured = scramHostRules(rules);
    if (secured != rules && !writePrivateFile(data + QStringLiteral("pg_hba.conf"), secured)) {
        return std::unexpected(QStringLiteral("its pg_hba.conf could not be rewritten"));
    }
    if (!writePrivateFile(credentialsMarkerPath(), digest + '\n'))
        return std::unexpected(QStringLiteral("its data folder could not be written"));
    return {};
}

SetupResult PostgreSQL::initializeService() {
    const std::optional<QString> install = checkedInstallPath();
    if (!install) return std::unexpected(QStringLiteral("The version of ") + name + QStringLiteral(" is not valid"));
    const QString bin = *install + QStringLiteral("/bin/");
    const QString step = QStringLiteral("Initialising the data folder of ") + name;
    const QString password = servicePassword(storedService);
    if (password.isEmpty())
        return std::unexpected(step + QStringLiteral(" failed: the password could not be stored in ") +
                               LocalServiceCredentials::filePath());
    // initdb reads the superuser's password from a file: one of the service's own, gone once it has run.
    const QString passwordFile = serverTemporaryFolder(storedService) + QStringLiteral("/initdb-password");
    if (!writePrivateFile(passwordFile, password.toUtf8() + '\n'))
        return std::unexpected(step + QStringLiteral(" failed: ") + passwordFile +
                               QStringLiteral(" could not be written"));
    const SetupResult created = runSetupTool(step, bin + QStringLiteral("initdb"),
                                             initdbArguments() << QStringLiteral("--pwfile=") + passwordFile);
    QFile::remove(passwordFile);
    if (!created) return created;

    // The start gives the "root" role of the .env lines the same password (applyCredentials).
    clearLogs();
    if (portTakenByAnotherAccount())
        return std::unexpected(step +
                               QStringLiteral(" failed: Port %1 is in use by another account").arg(storedService.port));
    killStaleProcessThenLaunch();
    // Over the server's socket in the data folder, which only the user can enter: a listener of another account on
    // the port would be sent the password. A data folder whose socket path is too long for a socket address is
    // reached over TCP once the listener there is the user's.
    QString data = storedService.configPath();
    data.chop(1);
    const bool socketFits = (data + QStringLiteral("/.s.PGSQL.") + storedService.port).toUtf8().size() <
                            qsizetype(sizeof(sockaddr_un::sun_path));
    const QStringList connection = {QStringLiteral("-h"), socketFits ? data : QStringLiteral("127.0.0.1"),
                                    QStringLiteral("-U"), QStringLiteral("postgres"),
                                    QStringLiteral("-p"), storedService.port};
    QMap<QString, QString> environment = processEnvironmentDictionary();
    environment.insert(QStringLiteral("PGPASSWORD"), password);
    const QStringList createdb = connection + QStringList{QStringLiteral("quandor")};
    // The server answers once it has started up: ask until the database is made, within a bound, instead of waiting
    // a fixed time that a slow machine overruns.
    SetupResult result = std::unexpected(QString());
    QElapsedTimer waited;
    waited.start();
    const auto ownListener = [this] {
        const std::optional<uid_t> owner = platform::net::loopbackListenerOwner(quint16(storedService.port.toUInt()));
        return owner && *owner == ::geteuid() && !listen().heldByAnotherAccount(quint16(storedService.port.toUInt()));
    };
    while (true) {
        if (!socketFits && !ownListener()) {
            if (!process->isRunning() || waited.elapsed() > 60000) {
                result = std::unexpected(
                    step + QStringLiteral(" failed: Port %1 is in use by another account").arg(storedService.port));
                break;
            }
            QThread::msleep(100);
            continue;
        }
        const ProgramRun run = runProgramToEnd(bin + QStringLiteral("createdb"), createdb, std::nullopt, environment);
        if (run.succeeded()) {
            result = {};
            break;
        }
        if (!process->isRunning() || waited.elapsed() > 60000) {
            result = runSetupTool(step, bin + QStringLiteral("createdb"), createdb, std::nullopt, environment);
            break;
        }
        QThread::msleep(100);
    }
    stop();
    return result;
}

}  // namespace plix
