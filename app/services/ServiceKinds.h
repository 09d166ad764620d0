#pragma once
// The kinds of user-added services, one row each: what the records, the factory, the connection texts, the
// cloning, the add-site set-up and the services' views decide by a record's type. A new kind is one row here and
// its assets (its service class and its logo).
#include <QList>
#include <QStringList>
#include <QString>

#include <initializer_list>
#include <memory>

#include "platform/net/LoopbackListen.h"

namespace plix {

class ExtraService;
struct StoredService;

// Which connection lines a kind writes into a site's .env.
enum class ServiceEnvLines {
    mysqlDatabase,
    postgresDatabase,
    documentDatabase,
    keyValue,
    meilisearch,
    typesense,
    objectStore,
    broadcasting
};

struct ServiceKind {
    QString type;  // the stored type text, compared exactly
    QString displayName;  // "MySQL", as the set-up steps and the object store's lines name it
    QString category;  // the section of the services list
    // The words that find the Services settings; none for a kind the settings search leaves out.
    QStringList searchWords;
    QString logoAsset;  // the artwork's name, resolved by the views
    double logoScale = 1.0;  // the logo's size against the others'
    ServiceEnvLines envLines;
    // How its server listens: on both loopback addresses (where the server binds more than one), or on 127.0.0.1
    // alone, when its .env lines, dashboard and links name 127.0.0.1. Its command line and files take their
    // addresses from serviceListen.
    platform::net::LoopbackBind listens = platform::net::LoopbackBind::bothAddresses;
    // The keys the set-up's note says a listed service sets, on PHP and in a compiled app; empty for a database,
    // whose note names its connection keys.
    QString phpEnvKeys;
    QString compiledEnvKeys;
    // The framework's database kind (its DB_CONNECTION driver) a server of this kind is used through: "mysql",
    // "pgsql"; empty for a kind the framework's own database layer has no driver for.
    QString frameworkDatabase;
    // The DB_CONNECTION a site pointed at a server of this kind is written with ("mysql" for MariaDB too); empty
    // for a kind with no such line.
    QString envConnection;
    // The DATABASE_URL schemes that name a server of this kind, the one its URLs are written with first; none for
    // a kind not reached through a DATABASE_URL.
    QStringList databaseURLSchemes;
    QString rustFeature;  // the framework's Rust package feature; empty for none
    QString goDriver;  // the framework's Go driver; empty for none
    // The client connection URL's scheme and the user it signs in as; no URL when the scheme is empty.
    QString urlScheme;
    QString urlUser;
    // The configuration file rewritten in a clone and the file left out of it; none for a kind not cloned by
    // files.
    const char* clonedConfig = nullptr;
    const char* clonedStale = nullptr;
    bool offersHttps = false;  // the secure proxy can front it
    bool peering = false;  // a peering port beside the port and a data folder of its own
    std::unique_ptr<ExtraService> (*make)(const StoredService& record) = nullptr;
};

// Every kind, in the order the services are sorted in.
const QList<ServiceKind>& serviceKinds();
// The kind of the type text, or none.
const ServiceKind* serviceKind(const QString& type);
// The type texts of every kind, in the table's order.
const QStringList& serviceKindTypes();
// The types of the kinds writing one of these sets of lines, in the table's order.
QStringList serviceKindTypes(std::initializer_list<ServiceEnvLines> lines);
// The types of the kinds with a framework database kind, in the table's order.
QStringList frameworkDatabaseServiceTypes();
// The kind whose framework database kind that is ("pgsql" → the PostgreSQL kind), or none.
const ServiceKind* serviceKindForFrameworkDatabase(const QString& database);
// The types of the kinds a DATABASE_URL of that scheme may name ("mysql": MySQL and MariaDB), in the table's order.
QStringList serviceKindTypesForDatabaseURLScheme(const QString& scheme);
// The kind a DATABASE_URL of that scheme stands for: the one whose URLs are written with it, else the first that
// takes it ("postgresql": PostgreSQL); none for another scheme.
const ServiceKind* serviceKindForDatabaseURLScheme(const QString& scheme);
// Whether records of the type keep a peering port.
bool hasPeeringPort(const QString& type);
// The loopback addresses a server of the type listens on, as its row says (both for an unknown type).
platform::net::LoopbackListen serviceListen(const QString& type);
// The addresses as a list, 127.0.0.1 first.
QStringList addressList(const platform::net::LoopbackListen& listen);

}  // namespace plix
