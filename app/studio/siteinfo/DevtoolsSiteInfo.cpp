/*
 * Gathers what the Studio shows of one site into a "site.info" JSON message. makeSiteInfoMessage
 * resolves the name through findStudioSite, then adds PHP versions, project abilities, app-server
 * facts and the record from siteServicesRecord. The shorter overloads run on the main thread, copy
 * the services model and pass that copy to the full version, which reads services from the copy
 * alone. The state kept between calls here is the small cache behind the dev command check,
 * guarded by its own mutex.
 */
#include "app/studio/siteinfo/DevtoolsSiteInfo.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringDecoder>

#include <mutex>

#include "app/base/Paths.h"
#include "app/base/SiteFolders.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "app/base/TessikConfig.h"
#include "app/services/ServiceViewModel.h"
#include "app/sites/SiteEnvFile.h"
#include "app/sites/SiteServiceCategory.h"
#include "app/sites/Sites.h"
#include "app/sites/SiteConfiguration.h"
#include "app/sites/TessikSite.h"
#include "app/sites/TessikSiteLoader.h"
#include "app/sites/drivers/AppServerSite.h"
#include "app/studio/appservers/AppServerManager.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {
namespace {

using Json = platform::json::Value;

// The name is used as one folder name, so a separator or a dot name could lead out of the parked
// folders. Compared as a whole: "..." or "a.b" pass.
bool isRefusedName(const QString& name) {
    return name.isEmpty() || name == "." || name == ".." || name.contains('/') || name.contains('\\') ||
           name.contains(QChar(0));
}

// Whether the dev command's source declares "--json"; each version of the file is read once.
bool declaresJsonOption(const QString& path, const std::optional<QDateTime>& modified) {
    // The path is the key and the time lies in the value, so an edited file replaces its entry
    // instead of adding one.
    struct Entry {
        // Empty when the file system gives no valid time. Two empty values compare equal, so such
        // a file is read once and its answer then stays.
        std::optional<QDateTime> modified;
        bool flag = false;
    };
    static std::mutex lock;
    static QHash<QString, Entry> cache;
    {
        // Held for the lookup only, so reading a file doesn't block other threads. Two threads may
        // therefore read the same file at once; the later insert simply replaces the earlier one.
        std::lock_guard guard(lock);
        auto it = cache.find(path);
        // Tests for equality, not for a later time, so a file put back with an older date is read
        // again too.
        if (it != cache.end() && it->modified == modified) return it->flag;
    }
    bool flag = false;
    QFile file(path);
    // A file that can't be opened leaves the flag false, and that answer is cached for this time
    // as well.
    if (file.open(QIODevice::ReadOnly)) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder(file.readAll());
        // The brace is part of the search: "{--json}" and "{--json : text}" match, a bare "--json"
        // doesn't. The error state is valid only after the conversion to QString above has run;
        // text that isn't UTF-8 counts as not declaring the option.
        flag = !decoder.hasError() && text.contains(QStringLiteral("{--json"));
    }
    std::lock_guard guard(lock);
    cache.insert(path, Entry{modified, flag});
    return flag;
}

}  // namespace

bool tolvaneDevCommandAvailable(const QString& projectPath) {
    if (projectPath.isEmpty()) return false;
    auto exists = [&](const QString& relative) {
        // exists() follows links and is false for one whose target is gone; the second test lets
        // such a link count as present.
        return QFileInfo(projectPath + relative).exists() || QFileInfo(projectPath + relative).isSymLink();
    };
    if (!exists(QStringLiteral("/tolvane"))) return false;
    const QFileInfo source(
        projectPath + QStringLiteral("/vendor/quandor/framework/src/Corvantine/Foundation/Console/DevCommand.php"));
    if (!source.exists()) return false;
    // An invalid time is turned into an empty optional, which the cache can compare like any other
    // value.
    const QDateTime modified = source.lastModified();
    if (!declaresJsonOption(source.filePath(), modified.isValid() ? std::optional(modified) : std::nullopt))
        return false;
    return exists(QStringLiteral("/node_modules/@quandor/multiplex"));
}

// The name is checked before the configuration is loaded or a folder looked up. The host is
// lowercased while the site keeps the name as given: "Shop" under the top-level domain "test" gets
// the host "shop.test". The site object is built anew on each call.
std::shared_ptr<TessikSite> findStudioSite(const QString& name) {
    if (isRefusedName(name)) return nullptr;
    const TessikConfig config = TessikConfig::load();
    // The folder that serves the host name, a folder with capitals included.
    if (const std::optional<ServingFolder> served = servingSiteFolder(name, config.paths)) {
        // The slash is added once here, and both the configuration lookup and the site use this
        // form of the path.
        const QString path = served->path + '/';
        const QString host = asciiLower(name) + '.' + config.tld;
        // A site counts as secured by its certificate file alone, a dangling link included; this
        // decides between https and http below.
        const bool secured = QFileInfo::exists(TessikConfig::folder() + "Certificates/" + host + ".crt") ||
                             QFileInfo(TessikConfig::folder() + "Certificates/" + host + ".crt").isSymLink();
        const SiteConfigurations settings = loadSiteConfigurations();
        std::shared_ptr<SiteConfiguration> configuration = siteConfiguration(settings, path);
        // A site without stored settings gets a fresh configuration for its path, so the site
        // object is never built with a null one.
        if (!configuration) configuration = std::make_shared<SiteConfiguration>(path);
        TessikSiteLoader loader;
        const QString url = QStringLiteral("%1://%2").arg(secured ? "https" : "http", host);
        // The secured state travels as text, "X" or empty; makeSiteInfoMessage compares with
        // exactly this "X".
        return std::make_shared<TessikSite>(configuration, name, secured ? QStringLiteral("X") : QString(), url, path,
                                            loader.phpVersionForHost(host));
    }
    return nullptr;
}

ServiceModelCopy ServiceModelCopy::read() {
    ServiceModelCopy copy;
    // The hop is synchronous, so the block may write to the local variable by reference: it has
    // finished before the return.
    platform::dispatch::mainSync([&] { copy = of(ServiceViewModel::shared().storedServices()); });
    return copy;
}

ServiceModelCopy ServiceModelCopy::of(const QList<StoredService>& stored) {
    platform::dispatch::assertMainThread();
    ServiceModelCopy copy;
    copy.stored = stored;
    // The strings are copied out of the entries, so the result can be read off the main thread.
    // Catalogue order is kept because siteServicesRecord takes the first entry of each type.
    for (const AvailableService* entry : ServiceViewModel::shared().availableServices())
        copy.catalogue.push_back({entry->type, entry->label});
    return copy;
}

namespace {

// The app's command as shown in the inspector and its session's state; nulls for a site without an app server.
std::pair<Json, Json> appServerFacts(const std::optional<AppServerSite>& appServer, const QString& name,
                                     AppServerManager& manager) {
    if (!appServer) return {Json(nullptr), Json(nullptr)};
    // The command may be missing even for a site with an app server; it is then null while the
    // state is still given.
    const std::optional<QString> command = AppServerManager::displayedCommand(*appServer);
    std::shared_ptr<DevProcessSession> session;
    // The session is looked up on the manager's own queue, with a wait of at most ten seconds;
    // existingSession only asks for a session and none is started here.
    manager.queue().syncFor([&] { session = manager.existingSession(name); }, std::chrono::seconds(10));
    const DevProcessSession::State state = session ? session->snapshot().state : DevProcessSession::State::stopped;
    return {command ? Json(command->toStdString()) : Json(nullptr),
            Json(DevProcessSession::stateName(state).toStdString())};
}

}  // namespace

Json siteServicesRecord(const QString& siteFolder) {
    platform::dispatch::assertMainThread();
    return siteServicesRecord(siteFolder, ServiceViewModel::shared().storedServices());
}

Json siteServicesRecord(const QString& siteFolder, const QList<StoredService>& stored) {
    platform::dispatch::assertMainThread();
    return siteServicesRecord(siteFolder, ServiceModelCopy::of(stored));
}

Json siteServicesRecord(const QString& siteFolder, const ServiceModelCopy& model) {
    const QList<StoredService>& stored = model.stored;
    const SiteEnvDialect dialect = detectSiteEnvDialect(siteFolder);
    // Holds the types of all stored services, not just those that fit one category, and so is
    // built once before the loop.
    QSet<QString> storedTypes;
    for (const StoredService& service : stored) storedTypes.insert(service.type.rawValue);
    Json record = Json::object();
    for (SiteServiceCategory category : allSiteServiceCategories()) {
        const SiteEnvFile::CurrentSelection selection = SiteEnvFile::currentSelection(category, siteFolder, stored);
        Json current{{"kind", selection.kind == SiteEnvFile::CurrentSelection::Kind::service  ? "service"
                              : selection.kind == SiteEnvFile::CurrentSelection::Kind::native ? "native"
                                                                                              : "unmanaged"}};
        // An unmanaged selection carries no "id" key at all, so readers must look at "kind" first.
        if (selection.kind != SiteEnvFile::CurrentSelection::Kind::unmanaged)
            current["id"] = selection.id.toStdString();
        Json native = Json::array();
        for (const NativeServiceOption& option : NativeServiceOption::options(dialect, category))
            native.push_back(
                Json{{"id", option.id.toStdString()}, {"name", option.displayName.toStdString()}, {"type", "native"}});
        Json installed = Json::array();
        for (const StoredService& service : storedCandidates(stored, dialect, category))
            installed.push_back(Json{{"id", service.idText().toStdString()},
                                     {"name", service.name.toStdString()},
                                     {"type", service.type.rawValue.toStdString()},
                                     {"port", service.port.toStdString()}});
        // Types no stored service has, the first catalogue entry of each, by label.
        const QStringList types = serviceTypes(dialect, category);
        QSet<QString> kept;
        QList<ServiceModelCopy::Entry> entries;
        for (const ServiceModelCopy::Entry& entry : model.catalogue) {
            // With a stored mysql and the catalogue redis "A", redis "B", mysql "C", only redis
            // "A" is left: "B" repeats a kept type and mysql is already stored.
            if (!types.contains(entry.type) || storedTypes.contains(entry.type) || kept.contains(entry.type)) continue;
            kept.insert(entry.type);
            entries.push_back(entry);
        }
        // Stable, so entries with equal labels stay in catalogue order. The comparison goes by
        // character code, which puts "Z" before "a".
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return a.label < b.label; });
        Json available = Json::array();
        for (const ServiceModelCopy::Entry& entry : entries)
            available.push_back(Json{{"type", entry.type.toStdString()}, {"name", entry.label.toStdString()}});
        record[rawValue(category).toStdString()] = Json{{"current", std::move(current)},
                                                        {"native", std::move(native)},
                                                        {"installed", std::move(installed)},
                                                        {"available", std::move(available)}};
    }
    return record;
}

Json makeSiteInfoMessage(const QString& name) {
    platform::dispatch::assertMainThread();
    return makeSiteInfoMessage(name, ServiceViewModel::shared().storedServices());
}

// The stored services come from the caller, but the catalogue is still read from the shared model,
// hence the main thread.
Json makeSiteInfoMessage(const QString& name, const QList<StoredService>& stored) {
    platform::dispatch::assertMainThread();
    return makeSiteInfoMessage(name, ServiceModelCopy::of(stored), AppServerManager::shared());
}

Json makeSiteInfoMessage(const QString& name, const ServiceModelCopy& model, AppServerManager& appServers) {
    std::shared_ptr<TessikSite> site = findStudioSite(name);
    // An unknown or refused name still gets a full message with a null site, so the receiver can
    // tell the answer from a failure.
    if (!site) return Json{{"type", "site.info"}, {"site", nullptr}};
    const TessikConfig config = TessikConfig::load();
    const QString host = site->site() + '.' + config.tld;
    const std::optional<QString> isolated = isolatedPhpVersion(host);
    const std::optional<AppServerSite> appServerSite = AppServerSite::lookup(site->site(), config.paths);
    // Decides more than its own field: a site with an app server reports no queue, whatever its
    // queue connection says.
    const bool appServer = appServerSite.has_value();
    auto [command, state] = appServerFacts(appServerSite, site->site(), appServers);
    Json versions = Json::array();
    // Versions that aren't installed are listed too, each with its flag.
    for (const PhpVersion* version : RuntimeCatalogue::phpVersions())
        versions.push_back(Json{{"version", version->version().toStdString()}, {"installed", version->isInstalled()}});
    const QString path = site->path();
    Json object{{"name", site->site().toStdString()},
                {"host", host.toStdString()},
                {"url", site->url().toStdString()},
                {"path", path.toStdString()},
                {"secured", site->secured() == QLatin1String("X")},
                {"phpVersion", site->phpVersion().toStdString()},
                {"isolatedPhpVersion", isolated ? Json(isolated->toStdString()) : Json(nullptr)},
                {"defaultPhpVersion", TessikSiteLoader().activePhpVersion().toStdString()},
                {"availablePhpVersions", std::move(versions)},
                {"hasTuln", Sites::hasLogTailPackage(path)},
                {"hasQueue", !appServer && Sites::queueConnection(path)},
                {"hasDevCommand", tolvaneDevCommandAvailable(path)},
                {"services", siteServicesRecord(path, model)},
                {"appServer", appServer},
                {"appServerCommand", std::move(command)},
                {"appServerState", std::move(state)}};
    // Null stands for a site whose environment file yields no database name, which keeps the key
    // present in each site object.
    const std::optional<QString> database = SiteEnvFile::currentDatabaseName(path);
    object["databaseName"] = database ? Json(database->toStdString()) : Json(nullptr);
    return Json{{"type", "site.info"}, {"site", std::move(object)}};
}

}  // namespace plix
