#pragma once
// The record of one user-added service (a database, a cache, a search engine, ...), the folders derived from it,
// and the stored-services property list that keeps every record.
#include <QList>
#include <QString>
#include <QUuid>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "app/services/SiteEnvDialect.h"

namespace plix {

class ExtraService;
class Service;

// The kind of a stored service: its type text ("mysql", "redis", ...), stored as that bare text.
struct ExtraServiceIdentifier {
    QString rawValue;
    bool operator==(const ExtraServiceIdentifier&) const = default;
};
size_t qHash(const ExtraServiceIdentifier& identifier, size_t seed = 0);

struct StoredService {
    QUuid id;
    ExtraServiceIdentifier type;
    QString name;
    QString port;
    std::optional<QString> peeringPort;
    bool autoStart = false;
    std::optional<bool> secure;
    QString version;
    QString source;
    std::optional<QString> dataPath;

    // The 36-character upper-case text of the identifier, with hyphens.
    QString idText() const;

    // <base>/config/services/<ID>/, created with mode 0700 when missing.
    QString configPath() const;
    // dataPath (created with its parents) when set, else configPath.
    QString dataFolder() const;
    // <shared>/services/<type lower-cased>/<version>; the folders above the version folder are created. Only for
    // a record whose version passes isValidVersion (the service kinds check it before they use the path).
    QString installPath() const;
    // Whether a catalogue version may name a folder and reach a command line: ^[A-Za-z0-9][A-Za-z0-9._+-]{0,63}$.
    static bool isValidVersion(const QString& version);
    // <shared>/services/<type>/data/<ID> for a kind with a peering port ("typesense"), none for every other type.
    static std::optional<QString> defaultDataPath(const QUuid& id, const ExtraServiceIdentifier& type);

    // Stops and drops the running service of this record, then removes its data and configuration folders (and
    // the configuration folder's ".tmp" sibling of the database kinds). A
    // folder is removed only when, with its links resolved, it lies below the services data root or the
    // configuration services folder; anything else is refused with a printed message. False when a folder was
    // refused or could not be removed.
    bool deleteFiles() const;

    // A new service object of the record's kind, or none for a type outside the kinds' table (ServiceKinds.h;
    // compared exactly, case included). Starts and registers nothing.
    std::unique_ptr<ExtraService> makeService() const;

    // Connection texts (ServiceConnection.cpp). Lines are joined by "\n" with none after the last; `port` is
    // inserted as stored.
    // The .env lines of a framework application on PHP; empty for a type without any.
    QString frameworkEnvSnippet() const;
    // The lines for the dialect: the framework lines on PHP; for the Rust and Go editions the database URL lines,
    // REDIS_URL, the search lines with SEARCH_ENGINE, or the framework lines, by type; none for a type without any.
    std::optional<QString> envSnippet(SiteEnvDialect runtime) const;
    // The client connection URL ("mysql://root:<password>@127.0.0.1:<port>?name=<name>", ...); empty for a type
    // without one. withPassword false leaves the password out ("mysql://root@…", "redis://127.0.0.1:…"), as a
    // program Plix starts is handed it: every account reads a process's arguments.
    QString connectionURL(bool withPassword = true) const;
    // The HTTPS host a secure service is proxied under: the name lower-cased, blanks as "-", everything but
    // [a-zA-Z0-9-] removed, then ".plix." and the site tool's top-level domain.
    QString secureHost() const;

    // clearLogs, killStaleProcessThenLaunch, then the services manager takes the service.
    static void startAndRegister(Service* service);
    // On the main thread: starts the record's listed service when it is not started (the set-up at launch lists
    // the records that start with the application before anything starts them), else makes, starts and registers
    // one; a started one is left alone.
    void startUnlessRunning() const;

    // Equal when id, port, peeringPort and name are; the other fields take no part.
    bool operator==(const StoredService& other) const;
};
size_t qHash(const StoredService& service, size_t seed = 0);

// The machine-wide folder of the installed service builds and their shared data: <base>/shared/ here.
QString sharedPlixFolder();
// <shared>/services/, the root below which a record's separate data folder must lie.
QString servicesDataRoot();

// <base>/config/services.plist (the config folder is ensured).
QString storedServicesFilePath();
// The XML property list of the records, in order.
QByteArray encodeStoredServices(const QList<StoredService>& services);
// The records of the XML or binary property list; any missing required key, wrong value form or bad identifier
// fails the whole file.
std::expected<QList<StoredService>, QString> decodeStoredServices(const QByteArray& bytes);
// Reads the file. A file that cannot be decoded is renamed with the suffix ".unreadable" (a date-stamped one when
// that name is taken), so that the next save cannot replace it with fewer records; the error names both paths.
std::expected<QList<StoredService>, QString> readStoredServices(const QString& path);
// Writes the whole file atomically: a temporary file beside it, then a rename.
std::expected<void, QString> writeStoredServices(const QString& path, const QList<StoredService>& services);

}  // namespace plix
