#pragma once
// The document database, the key-value stores and the search engines of the catalogue: MongoDB, Redis, Valkey,
// Meilisearch and Typesense, each run in the foreground on loopback at the record's port (the databases and the
// key-value stores on both loopback addresses, the search engines on 127.0.0.1, which their lines name); and the
// mappings of service types to framework drivers, Rust features and Go drivers.
#include "app/services/DatabaseServices.h"

namespace plix {

// The service type of a framework database driver: "mysql", "mariadb", "pgsql" → "postgresql"; none otherwise.
std::optional<QString> serviceTypeForDatabaseDriver(const QString& driver);
// The feature of the framework's Rust package a service type needs ("database-mysql", "database-postgres",
// "redis", "s3", "search"); none otherwise.
std::optional<QString> rustFeatureName(const ExtraServiceIdentifier& type);
// The driver package of the framework's Go library ("mysql", "postgres"); none otherwise.
std::optional<QString> goDriverName(const ExtraServiceIdentifier& type);

class MongoDB : public LoopbackService {
    Q_OBJECT
public:
    // configFile: the configuration folder + "/mongod.conf".
    explicit MongoDB(StoredService storedService, QObject* parent = nullptr);
    QStringList serverBinaries() const override;  // <install>/bin/mongod-<machine>
    QStringList clientTools() const override { return serverBinaries(); }
    QString serverExecutable() const override;
    QList<std::shared_ptr<ExternalApp>> externalApps() const override;
    std::shared_ptr<ExternalApp> preferredExternalApp() const override;
    QString configFileLabel() const override { return QStringLiteral("mongod.conf"); }
    // net.bindIp 127.0.0.1,::1 and ipv6 where the machine has it.
    QString defaultConfigText() const override;
    // mongod --config <configFile> --port <port> --bind_ip 127.0.0.1,::1 --ipv6 (127.0.0.1 alone without IPv6
    // loopback); none while another account holds the port.
    std::optional<ServiceCommand> launchCommand() override;
};

class Redis : public LoopbackService {
    Q_OBJECT
public:
    explicit Redis(StoredService storedService, QObject* parent = nullptr);
    QStringList serverBinaries() const override;  // <install>/bin/redis-server
    QStringList clientTools() const override;  // redis-server, redis-cli
    QString serverExecutable() const override;
    QList<std::shared_ptr<ExternalApp>> externalApps() const override;
    QString defaultConfigText() const override;  // bind 127.0.0.1 ::1 (::1 where the machine has it)
    QString configFileLabel() const override { return QStringLiteral("redis.conf"); }
    // redis-server <configFile> --include <config>credentials.conf (requirepass) --port <port> --daemonize no
    // --bind 127.0.0.1 ::1 (::1 where the machine has it); none while another account holds the port.
    std::optional<ServiceCommand> launchCommand() override;
};

class Valkey : public LoopbackService {
    Q_OBJECT
public:
    explicit Valkey(StoredService storedService, QObject* parent = nullptr);
    QStringList serverBinaries() const override;  // <install>/bin/valkey-server
    QStringList clientTools() const override;  // valkey-server, valkey-cli
    QString serverExecutable() const override;
    QList<std::shared_ptr<ExternalApp>> externalApps() const override;
    QString defaultConfigText() const override;  // bind 127.0.0.1 ::1 (::1 where the machine has it)
    QString configFileLabel() const override { return QStringLiteral("valkey.conf"); }
    // valkey-server <configFile> --include <config>credentials.conf (requirepass) --dir <config> --port <port>
    // --loglevel verbose --daemonize no --bind 127.0.0.1 ::1 (::1 where the machine has it); printed. None while
    // another account holds the port.
    std::optional<ServiceCommand> launchCommand() override;
};

class Meilisearch : public ExtraService {
    Q_OBJECT
public:
    using ExtraService::ExtraService;
    QStringList serverBinaries() const override;  // <install>/meilisearch-linux-<machine>
    QStringList clientTools() const override { return serverBinaries(); }
    QString serverExecutable() const override;
    // meilisearch --http-addr 127.0.0.1:<port> --db-path=<config>, the search key as MEILI_MASTER_KEY in the
    // application's environment (not on the command line, which every user can read); the dashboard becomes
    // http://127.0.0.1:<port>. The server binds one address: its lines and links name 127.0.0.1.
    std::optional<ServiceCommand> launchCommand() override;
    QStringList givenSecrets() const override;  // the search key
};

class Typesense : public ExtraService {
    Q_OBJECT
public:
    using ExtraService::ExtraService;
    QStringList serverBinaries() const override;  // <install>/typesense-server
    QString serverExecutable() const override;
    // typesense-server --api-port=<port> --peering-port=<peering port or 8107> --peering-address=127.0.0.1
    // --data-dir=<data folder> --api-address=127.0.0.1, the search key as TYPESENSE_API_KEY in the environment.
    std::optional<ServiceCommand> launchCommand() override;
    QStringList givenSecrets() const override;  // the search key
};

}  // namespace plix
