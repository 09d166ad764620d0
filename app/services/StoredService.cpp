/*
 * Turns stored service records into folders on disk, into running services and into a property
 * list, and back. Saving goes from the records through encodeStoredServices to a replaced file;
 * loading decodes strictly, and moves a file it cannot decode out of the way. A record's
 * upper-case id text ties the parts together: it names the configuration folder, it is the key
 * under which ServicesManager lists the service, and it is the id in the file. Several path
 * methods create folders as they answer, so asking for a path can change the disk. Deletion first
 * takes the service out of the manager, then removes only folders that resolve to a place below
 * known roots.
 */
#include "app/services/StoredService.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <plist/plist.h>

#include <limits>
#include <mutex>

#include "app/base/Paths.h"
#include "app/base/ResourceFiles.h"
#include "app/services/ExtraService.h"
#include "app/services/ServiceConnection.h"
#include "app/services/ServiceKinds.h"
#include "app/services/ServicesManager.h"
#include "platform/defaults/PlistValues.h"
#include "app/services/Logging.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {

namespace {

using platform::defaults::plistBool;
using platform::defaults::PlistPtr;
using platform::defaults::plistString;

// Callers append a name directly to the returned text, so they rely on ensuredFolder ending its
// result with a slash.
QString configServicesFolder() {
    const QString config = Paths::ensuredFolder(QStringLiteral("config"), Paths::shared().baseDir);
    return Paths::ensuredFolder(QStringLiteral("services"), config);
}

// Whether path, with every link resolved, is a folder strictly below root (also resolved).
bool liesBelow(const QString& path, const QString& root) {
    // canonicalFilePath is empty for a path that does not exist, and an empty result on either
    // side counts as not below.
    const QString resolvedRoot = QFileInfo(root).canonicalFilePath();
    const QString resolved = QFileInfo(path).canonicalFilePath();
    if (resolvedRoot.isEmpty() || resolved.isEmpty()) return false;
    // The added slash keeps out the root itself and siblings that share its beginning: below
    // "/a/services", "/a/services/x" passes and "/a/services-old" does not.
    return resolved.startsWith(resolvedRoot + '/');
}

// False when the folder was refused or is still there.
bool removeFolderBelow(const QString& folder, const QStringList& roots, bool reportFailure) {
    // Drops the trailing slash that configPath leaves, so that a link is examined itself and not
    // the folder behind it.
    const QString path = QDir::cleanPath(folder);
    QFileInfo info(path);
    // A folder that is already gone counts as removed. A dangling link also reports that it does
    // not exist, so it is tested separately and goes on to be refused.
    if (!info.exists() && !info.isSymLink()) return true;
    bool allowed = false;
    for (const QString& root : roots) allowed = allowed || liesBelow(path, root);
    // A link is never followed into a removal, even when it points below a root.
    if (!allowed || info.isSymLink()) {
        qCInfo(lcServices).noquote()
            << QStringLiteral("Refusing to delete %1: it does not lie inside %2").arg(path, roots.join(" or "));
        return false;
    }
    if (!QDir(path).removeRecursively()) {
        // The flag silences only an incomplete removal; a refusal is logged either way.
        if (reportFailure)
            qCInfo(lcServices).noquote() << QStringLiteral("The folder %1 could not be removed completely.").arg(path);
        return false;
    }
    return true;
}

// Digits only, 1 to 65535: the port goes into .env lines, URLs and command lines.
bool isPortText(const QString& text) {
    // The digit test comes before toInt because toInt would also take a sign or surrounding
    // blanks. Ten digits can still overflow, as "9999999999" does; toInt then gives 0, which the
    // range test turns down. Leading zeros pass, and the text is kept as written.
    if (text.isEmpty() || text.size() > 10) return false;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    const int port = text.toInt();
    return port >= 1 && port <= 65535;
}

// The dictionary takes over the new node, so the caller frees nothing. The UTF-8 bytes live until
// the end of the statement, by which time the node has its own copy.
void setString(plist_t dict, const char* key, const QString& value) {
    plist_dict_set_item(dict, key, plist_new_string(value.toUtf8().constData()));
}

}  // namespace

size_t qHash(const ExtraServiceIdentifier& identifier, size_t seed) { return qHash(identifier.rawValue, seed); }

// Folder names, list keys, the "localhost" mark and the property list share this spelling. Another
// form would leave existing folders and marks unmatched.
QString StoredService::idText() const { return id.toString(QUuid::WithoutBraces).toUpper(); }

QString StoredService::configPath() const {
    const QString services = configServicesFolder();
    // mkdir creates just the last level, so the parent has to be ensured first. A folder that
    // exists keeps the permissions it has.
    const QString folder = services + idText();
    // A server's data, and the sockets and secrets some kinds keep beside it: the user's alone.
    if (!QFileInfo(folder).isDir()) QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return folder + '/';
}

QString StoredService::dataFolder() const {
    if (dataPath) {
        // Runs at each call, so a data folder removed in the meantime comes back empty. The result
        // is the stored text and, unlike configPath, gets no slash added.
        QDir().mkpath(*dataPath);
        return *dataPath;
    }
    return configPath();
}

QString sharedPlixFolder() { return Paths::ensuredFolder(QStringLiteral("shared"), Paths::shared().baseDir); }

QString servicesDataRoot() { return Paths::ensuredFolder(QStringLiteral("services"), sharedPlixFolder()); }

QString StoredService::installPath() const {
    // Type "MySQL" with version "8.0.1" gives <shared>/services/mysql/8.0.1. The version folder
    // itself is not created, which lets callers test whether the build is there.
    return Paths::ensuredFolder(type.rawValue.toLower(), servicesDataRoot()) + version;
}

bool StoredService::isValidVersion(const QString& version) {
    // \z is used because $ would also match before a final line break and let "8.0\n" through. The
    // first character must be a letter or digit, which rules out ".." and anything that reads as a
    // command option; with no slash allowed, the text stays a single folder name of at most 64
    // characters.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._+-]{0,63}\\z"));
    return pattern.match(version).hasMatch();
}

std::optional<QString> StoredService::defaultDataPath(const QUuid& id, const ExtraServiceIdentifier& type) {
    if (!hasPeeringPort(type.rawValue)) return std::nullopt;
    const QString kindFolder = Paths::ensuredFolder(type.rawValue, servicesDataRoot());
    // A throwaway record, used only to spell the id as idText does. The last folder is not created
    // here; dataFolder does that once the path is stored in a record.
    StoredService record;
    record.id = id;
    return Paths::ensuredFolder(QStringLiteral("data"), kindFolder) + record.idText();
}

bool StoredService::deleteFiles() const {
    auto& manager = ServicesManager::shared();
    // The service is stopped and delisted before its folders are touched, so that it is not left
    // listed with its files gone.
    if (manager.firstServiceWithPid(idText())) manager.removeServiceWithPid(idText());
    const QString config = configPath();
    const QString data = dataFolder();
    const QString configRoot = configServicesFolder();
    bool removed = true;
    // Without a dataPath both names mean the same folder, which the next step removes. A separate
    // one may lie below either root.
    if (QDir::cleanPath(data) != QDir::cleanPath(config))
        removed = removeFolderBelow(data, {servicesDataRoot(), configRoot}, false);
    // The call stands to the left of && so that it runs even after an earlier failure; the other
    // way round, one refused folder would leave the rest in place.
    removed = removeFolderBelow(config, {configRoot}, true) && removed;
    // The database kinds' temporary folder beside the configuration folder is the record's too.
    removed = removeFolderBelow(QDir::cleanPath(config) + QStringLiteral(".tmp"), {configRoot}, true) && removed;
    // The logins' password goes with the data it guards, not while that data is still there.
    if (!QFileInfo::exists(config)) LocalServiceCredentials::forgetServicePassword(id);
    return removed;
}

// Ownership passes to the manager. The service joins the list after the launch call, so those who
// listen to servicesChanged first see it once that call has returned. It must not be listed
// already, as appendService does not check.
void StoredService::startAndRegister(Service* service) {
    service->clearLogs();
    service->killStaleProcessThenLaunch();
    ServicesManager::shared().appendService(service);
}

void StoredService::startUnlessRunning() const {
    platform::dispatch::assertMainThread();
    // The cast gives null when the entry found is no ExtraService, and the method then goes on to
    // make a new one.
    if (auto* listed = qobject_cast<ExtraService*>(ServicesManager::shared().firstServiceWithPid(idText()))) {
        if (listed->isStarted()) return;
        // The listed object was made from the record as it was at set-up. The current record and
        // name are copied in before the start, so that changes made since then take effect.
        listed->storedService = *this;
        listed->name = name;
        listed->start();
        return;
    }
    // A type outside the kinds' table gives no service, and the call then ends without doing
    // anything.
    if (std::unique_ptr<ExtraService> service = makeService()) startAndRegister(service.release());
}

bool StoredService::operator==(const StoredService& other) const {
    return id == other.id && port == other.port && peeringPort == other.peeringPort && name == other.name;
}

// Uses exactly the fields that operator== compares. Adding another, such as version, could give
// equal records different hashes and break lookups in hashed containers.
size_t qHash(const StoredService& service, size_t seed) {
    seed = qHashMulti(seed, service.id, service.port);
    // The leading 1 or 0 tells a record with a peering port, even an empty one, from a record
    // without.
    seed = service.peeringPort ? qHashMulti(seed, 1, *service.peeringPort) : qHashMulti(seed, 0);
    return qHashMulti(seed, service.name);
}

QString storedServicesFilePath() {
    return Paths::ensuredFolder(QStringLiteral("config"), Paths::shared().baseDir) + QStringLiteral("services.plist");
}

// Optional fields that are unset are left out, not written as empty text, so the decoder can tell
// the two apart. Each dictionary belongs to the root array once appended, and PlistPtr frees the
// whole tree.
QByteArray encodeStoredServices(const QList<StoredService>& services) {
    PlistPtr root(plist_new_array());
    for (const StoredService& service : services) {
        plist_t dict = plist_new_dict();
        setString(dict, "id", service.idText());
        setString(dict, "type", service.type.rawValue);
        setString(dict, "name", service.name);
        setString(dict, "port", service.port);
        if (service.peeringPort) setString(dict, "peeringPort", *service.peeringPort);
        plist_dict_set_item(dict, "autoStart", plist_new_bool(service.autoStart));
        if (service.secure) plist_dict_set_item(dict, "secure", plist_new_bool(*service.secure));
        setString(dict, "version", service.version);
        setString(dict, "source", service.source);
        if (service.dataPath) setString(dict, "dataPath", *service.dataPath);
        plist_array_append_item(root.get(), dict);
    }
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    // Copies the text, because the buffer belongs to the property list library's caller and is
    // freed on the next line.
    QByteArray bytes(xml, qsizetype(length));
    std::free(xml);
    return bytes;
}

std::expected<QList<StoredService>, QString> decodeStoredServices(const QByteArray& bytes) {
    if (bytes.isEmpty()) return std::unexpected(QStringLiteral("The file is empty."));
    // The parser takes a 32-bit length; without this test the cast below could cut a larger size
    // short.
    if (bytes.size() > std::numeric_limits<uint32_t>::max())
        return std::unexpected(QStringLiteral("The file is too large."));
    plist_t parsed = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &parsed);
    // Takes ownership at once, so each early return below frees the tree. The nodes read from it
    // are borrowed and must not be freed.
    PlistPtr root(parsed);
    if (!root) return std::unexpected(QStringLiteral("The data is not a property list."));
    if (plist_get_node_type(root.get()) != PLIST_ARRAY)
        return std::unexpected(QStringLiteral("The root is not an array."));
    QList<StoredService> services;
    const uint32_t count = plist_array_get_size(root.get());
    for (uint32_t i = 0; i < count; ++i) {
        plist_t dict = plist_array_get_item(root.get(), i);
        // Record numbers in the messages count from 0, so "Record 1" is the second one.
        auto fail = [i](const char* what) {
            return std::unexpected(QStringLiteral("Record %1: %2").arg(i).arg(QLatin1String(what)));
        };
        if (plist_get_node_type(dict) != PLIST_DICT) return fail("not a dictionary");
        auto id = plistString(dict, "id");
        auto type = plistString(dict, "type");
        auto name = plistString(dict, "name");
        auto port = plistString(dict, "port");
        auto autoStart = plistBool(dict, "autoStart");
        auto version = plistString(dict, "version");
        auto source = plistString(dict, "source");
        // These are optionals, so the test asks whether a value was read: an autoStart of false
        // passes, a missing one does not.
        if (!id || !type || !name || !port || !autoStart || !version || !source)
            return fail(
                "a required key (id, type, name, port, autoStart, version, source) is missing or of the wrong form");
        if (!isPortText(*port)) return fail("\"port\" is not a port from 1 to 65535");
        StoredService service;
        // fromString answers malformed text with the null UUID, which is why the null test serves
        // as the format check.
        service.id = QUuid::fromString(*id);
        if (service.id.isNull()) return fail("\"id\" is not a UUID");
        service.type = {*type};
        service.name = *name;
        service.port = *port;
        service.autoStart = *autoStart;
        service.version = *version;
        service.source = *source;
        // Optional keys may be missing, but one of the wrong type fails the file. Otherwise it
        // would read as unset and the next save would drop it.
        for (const char* key : {"peeringPort", "dataPath", "secure"}) {
            plist_t node = plist_dict_get_item(dict, key);
            if (!node) continue;
            // Comparing with a string_view compares the characters, not the addresses of the two
            // literals.
            const bool isBool = key == std::string_view("secure");
            if (plist_get_node_type(node) != (isBool ? PLIST_BOOLEAN : PLIST_STRING))
                return std::unexpected(
                    QStringLiteral("Record %1: \"%2\" is of the wrong form").arg(i).arg(QLatin1String(key)));
        }
        service.peeringPort = plistString(dict, "peeringPort");
        service.dataPath = plistString(dict, "dataPath");
        // A missing key becomes false, not unset, so a record that had no "secure" key gets one at
        // the next save.
        service.secure = plistBool(dict, "secure").value_or(false);
        services << service;
    }
    return services;
}

std::expected<QList<StoredService>, QString> readStoredServices(const QString& path) {
    QFile file(path);
    // A file that cannot be opened, including one that does not exist, is reported as an error and
    // stays where it is; only undecodable content leads to the rename below.
    if (!file.open(QIODevice::ReadOnly)) return std::unexpected(QStringLiteral("%1: %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    file.close();
    auto decoded = decodeStoredServices(bytes);
    if (decoded) return decoded;
    QString aside = path + QStringLiteral(".unreadable");
    if (QFileInfo::exists(aside))
        aside += QLatin1Char('-') + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    // QFile::rename does not overwrite an existing file, so a copy set aside earlier survives even
    // if the new name is taken too.
    if (!QFile::rename(path, aside)) {
        return std::unexpected(
            QStringLiteral("%1 cannot be decoded (%2) and could not be moved aside").arg(path, decoded.error()));
    }
    return std::unexpected(
        QStringLiteral("%1 cannot be decoded (%2); it was kept as %3").arg(path, decoded.error(), aside));
}

std::expected<void, QString> writeStoredServices(const QString& path, const QList<StoredService>& services) {
    QString error;
    if (!replaceFile(path, encodeStoredServices(services), &error)) return std::unexpected(error);
    return {};
}

}  // namespace plix
