#pragma once
// The relational database kinds: MySQL, MariaDB and PostgreSQL. Each writes its default configuration once,
// initialises the empty data folder (the configuration folder) when it is added, runs its server in the foreground
// on 127.0.0.1 and ::1 at the record's port and on a Unix socket in its data folder, and is opened with the database
// client or the web database manager. A server whose port another account holds on either address is not started.
#include <chrono>

#include "app/services/ExtraService.h"

namespace plix {

// "127.0.0.1,::1", or "127.0.0.1" on a machine without IPv6 loopback: the servers take both loopback addresses, as
// with [::1] left free another account could listen there on the same port and meet every client that tries
// "localhost" as ::1 first.
QString loopbackAddresses();

// "127.0.0.1" and "::1", or "127.0.0.1" alone on a machine without IPv6 loopback.
QStringList loopbackAddressList();

// The database client launcher, then the web database manager launcher.
QList<std::shared_ptr<ExternalApp>> databaseExternalApps();
// The database client launcher alone.
std::shared_ptr<ExternalApp> tablePlusApp();

// A server that listens on both loopback addresses at the record's port, and is not started while a listener of
// another account holds that port on either of them.
class LoopbackService : public ConfiguredService {
    Q_OBJECT
public:
    // A run that ended while another account's listener holds the port (it bound first, between the check and the
    // server's bind) waits for the port as a refused start does: one lost race does not end the retries.
    LoopbackService(StoredService storedService, QString configFile, QObject* parent = nullptr);
    // None while another account holds the port: the run that lost its bind waits for the port instead.
    QString failureReason(int status) override;

protected:
    // Prints and logs "<name> is not started: <reason>".
    void reportUnsecured(const QString& reason);
    // When a listener of another account holds the record's port on a loopback address: reports "<name> is not
    // started: Port <port> is in use by another account" and sets the error status with that reason. A start on the
    // main thread is tried again after a pause (each later one doubles, up to portRetryLimit), with the same check,
    // until the port is free or the service is stopped or started again.
    bool portTakenByAnotherAccount();

public:
    // The first pause before a start refused its port is tried again.
    std::chrono::milliseconds portRetryDelay{1000};
    static constexpr std::chrono::milliseconds portRetryLimit{30000};

private:
    void retryOnceThePortIsFree();
    int portRetries_ = 0;
    // A new start's retry makes the one already waiting do nothing.
    quint64 portRetryRun_ = 0;
};

// Every login of these servers takes the service's password (LocalServiceCredentials::servicePassword); a server
// whose password cannot be had or set is not started.
class DatabaseService : public LoopbackService {
    Q_OBJECT
public:
    using LoopbackService::LoopbackService;
    QList<std::shared_ptr<ExternalApp>> externalApps() const override { return databaseExternalApps(); }
    std::shared_ptr<ExternalApp> preferredExternalApp() const override { return tablePlusApp(); }

protected:
    // The MySQL family's further server arguments: --socket=mysql.sock (in the data folder, where the server works),
    // --secure-file-priv=<config>.tmp/files and --init-file=<config>.tmp/root-password.sql, which gives every root
    // account the password before the server takes a connection. None (reported) without a password.
    std::optional<QStringList> securedArguments();
    // The MySQL family's server: <serverExecutable> --defaults-file=<configFile> --datadir=<config> --port=<port>
    // --bind-address=127.0.0.1,::1 (::1 where the machine has it) --tmpdir=<config>.tmp and securedArguments, in the
    // data folder, after the default configuration is written. None with no usable install, the port held by another
    // account or no password.
    std::optional<ServiceCommand> mysqlFamilyServerCommand();
};

class MySQL : public DatabaseService {
    Q_OBJECT
public:
    // configFile: the configuration folder + "/my.cnf".
    explicit MySQL(const StoredService& storedService, QObject* parent = nullptr);
    // <config>/error.log, where the server's default configuration sends its errors.
    QString errorLogPath() const override;
    QStringList serverBinaries() const override;  // <install>/bin/mysqld, <install>/bin/mysqld_safe
    QStringList clientTools() const override;  // <install>/bin/mysql, mysqld, mysqldump
    QString serverExecutable() const override;
    QString defaultConfigText() const override;
    QString configFileLabel() const override { return QStringLiteral("my.cnf"); }
    // mysqlFamilyServerCommand with mysqld.
    std::optional<ServiceCommand> launchCommand() override;
    // mysqld --initialize-insecure; root gets its password at the first start.
    SetupResult initializeService() override;
    // <config>mysql.sock
    QString socketPath() const;
};

class Mariadb : public DatabaseService {
    Q_OBJECT
public:
    explicit Mariadb(const StoredService& storedService, QObject* parent = nullptr);
    // <config>/error.log, where the server's default configuration sends its errors.
    QString errorLogPath() const override;
    QStringList serverBinaries() const override;  // <install>/bin/mariadb, <install>/bin/mariadb_safe
    QStringList clientTools() const override;  // <install>/bin/mariadb, mariadbd, mariadb-dump
    QString serverExecutable() const override;  // <install>/bin/mariadbd
    QString defaultConfigText() const override;
    QString configFileLabel() const override { return QStringLiteral("my.cnf"); }
    // mysqlFamilyServerCommand with mariadbd, printed. Its start also takes back the set-up script's grant of the
    // "test" database to every login, and drops that database while it holds no table.
    std::optional<ServiceCommand> launchCommand() override;
    // <install>/scripts/mariadb-install-db --defaults-file=<configFile> --auth-root-authentication-method=normal
    // --skip-test-db --datadir=. in the configuration folder.
    SetupResult initializeService() override;
    // <config>mysql.sock
    QString socketPath() const;
};

class PostgreSQL : public DatabaseService {
    Q_OBJECT
public:
    // configFile: the configuration folder + "/postgresql.conf".
    explicit PostgreSQL(const StoredService& storedService, QObject* parent = nullptr);
    QStringList serverBinaries() const override;  // <install>/bin/postgres
    QStringList clientTools() const override;  // <install>/bin/psql
    QString serverExecutable() const override;
    QString defaultConfigText() const override;
    QString configFileLabel() const override { return QStringLiteral("postgresql.conf"); }
    // postgres -D <config> -c config_file=<configFile> -p <port>, on 127.0.0.1 and ::1 only and on the socket
    // <config>.s.PGSQL.<port>, after applyCredentials.
    std::optional<ServiceCommand> launchCommand() override;
    // pg_ctl stop, then the stop of the runner and the PID file's removal.
    void stopThen(Completion completion) override;
    // initdb (superuser "postgres" with the password), a start (which makes the superuser "root"), createdb quandor
    // over the data folder's socket once the server accepts connections, then a stop.
    SetupResult initializeService() override;
    // The initdb arguments: the ICU locale and data checksums for version "16" exactly; --auth=scram-sha-256.
    QStringList initdbArguments() const;
    // Before a start of an initialised data folder whose marker does not hold this id and password (one made when
    // every login was trusted, a clone, a changed password): sets the password of "postgres" and "root" (making
    // "root" when missing) in single-user mode, turns every "trust" of pg_hba.conf into "scram-sha-256", then
    // writes the marker. The error says why the server may not start.
    std::expected<void, QString> applyCredentials();
    // <config>plix-credentials.sha256
    QString credentialsMarkerPath() const;
    // pg_hba.conf with every "trust" method replaced by "scram-sha-256", comments and every other byte kept.
    static QByteArray scramHostRules(const QByteArray& rules);
};

}  // namespace plix
