#include "app/studio/siteinfo/DevtoolsSiteInfo.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>

#include <mutex>

#include "app/foundation/Paths.h"
#include "app/foundation/Plix.h"
#include "app/foundation/TessikConfig.h"
#include "app/services/ServiceViewModel.h"
#include "app/sites/SiteEnvFile.h"
#include "app/sites/SiteServiceCategory.h"
#include "app/sites/Sites.h"
#include "app/sites/SiteConfiguration.h"
#include "app/sites/TessikSite.h"
#include "app/sites/TessikSiteLoader.h"
#include "app/sites/drivers/AppServerSite.h"

namespace plix {
namespace {

using Json = platform::json::Value;

bool isRefusedName(const QString& name) {
    return name.isEmpty() || name == "." || name == ".." || name.contains('/') || name.contains('\\') ||
           name.contains(QChar(0));
}

// Whether the dev command's source declares "--json"; each version of the file is read once.
bool declaresJsonOption(const QString& path, const std::optional<QDateTime>& modified) {
    struct Entry {
        std::optional<QDateTime> modified;
        bool flag = false;
    };
    static std::mutex lock;
    static QHash<QString, Entry> cache;
    {
        std::lock_guard guard(lock);
        auto it = cache.find(path);
        if (it != cache.end() && it->modified == modified) return it->flag;
    }
    bool flag = false;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder(file.readAll());
        flag = !decoder.hasError() && text.contains(QStringLiteral("{--json"));
    }
    std::lock_guard guard(lock);
    cache.insert(path, Entry{modified, flag});
    return flag;
}

}  // namespace

bool tolvaneDevCommandAvailable(const QString& projectPath) {
    if (projectPath.isEmpty()) return false;
    auto exists = [&](const QString& relative) { return QFileInfo(projectPath + relative).exists() || QFileInfo(projectPath + relative).isSymLink(); };
    if (!exists(QStringLiteral("/tolvane"))) return false;
    const QFileInfo source(projectPath + QStringLiteral("/vendor/quandor/framework/src/Corvantine/Foundation/Console/DevCommand.php"));
    if (!source.exists()) return false;
    const QDateTime modified = source.lastModified();
    if (!declaresJsonOption(source.filePath(), modified.isValid() ? std::optional(modified) : std::nullopt)) return false;
    return exists(QStringLiteral("/node_modules/@quandor/multiplex"));
}

std::shared_ptr<TessikSite> findStudioSite(const QString& name) {
    if (isRefusedName(name)) return nullptr;
    const TessikConfig config = TessikConfig::load();
    for (const QString& parked : config.paths) {
        const QString folder = QDir(parked).filePath(name);
        if (!QFileInfo(folder).isDir()) continue;
        const QString path = folder + '/';
        const QString host = name + '.' + config.tld;
        const bool secured = QFileInfo::exists(TessikConfig::folder() + "Certificates/" + host + ".crt") ||
                             QFileInfo(TessikConfig::folder() + "Certificates/" + host + ".crt").isSymLink();
        const SiteConfigurations settings = loadSiteConfigurations();
        std::shared_ptr<SiteConfiguration> configuration = siteConfiguration(settings, path);
        if (!configuration) configuration = std::make_shared<SiteConfiguration>(path);
        TessikSiteLoader loader;
        const QString url = QStringLiteral("%1://%2").arg(secured ? "https" : "http", host);
        return std::make_shared<TessikSite>(configuration, name, secured ? QStringLiteral("X") : QString(), url, path,
                                            loader.phpVersionForHost(host));
    }
    return nullptr;
}

Json siteServicesRecord(const QString& siteFolder) { return siteServicesRecord(siteFolder, ServiceViewModel::shared().storedServices()); }

Json siteServicesRecord(const QString& siteFolder, const QList<StoredService>& stored) {
    const ServiceViewModel& model = ServiceViewModel::shared();
    const SiteEnvDialect dialect = detectSiteEnvDialect(siteFolder);
    Json record = Json::object();
    for (SiteServiceCategory category : allSiteServiceCategories()) {
        const SiteEnvFile::CurrentSelection selection = SiteEnvFile::currentSelection(category, siteFolder, stored);
        Json current{{"kind", selection.kind == SiteEnvFile::CurrentSelection::Kind::service  ? "service"
                              : selection.kind == SiteEnvFile::CurrentSelection::Kind::native ? "native"
                                                                                              : "unmanaged"}};
        if (selection.kind != SiteEnvFile::CurrentSelection::Kind::unmanaged) current["id"] = selection.id.toStdString();
        Json native = Json::array();
        for (const NativeServiceOption& option : NativeServiceOption::options(dialect, category))
            native.push_back(Json{{"id", option.id.toStdString()}, {"name", option.displayName.toStdString()}, {"type", "native"}});
        Json installed = Json::array();
        for (const StoredService& service : storedCandidates(stored, dialect, category))
            installed.push_back(Json{{"id", service.idText().toStdString()},
                                     {"name", service.name.toStdString()},
                                     {"type", service.type.rawValue.toStdString()},
                                     {"port", service.port.toStdString()}});
        Json available = Json::array();
        for (const AvailableService* entry : typeOptions(stored, dialect, category, model.availableServices()))
            available.push_back(Json{{"type", entry->type.toStdString()}, {"name", entry->label.toStdString()}});
        record[rawValue(category).toStdString()] =
            Json{{"current", std::move(current)}, {"native", std::move(native)}, {"installed", std::move(installed)},
                 {"available", std::move(available)}};
    }
    return record;
}

Json makeSiteInfoMessage(const QString& name) { return makeSiteInfoMessage(name, ServiceViewModel::shared().storedServices()); }

Json makeSiteInfoMessage(const QString& name, const QList<StoredService>& stored) {
    std::shared_ptr<TessikSite> site = findStudioSite(name);
    if (!site) return Json{{"type", "site.info"}, {"site", nullptr}};
    const TessikConfig config = TessikConfig::load();
    const QString host = site->site() + '.' + config.tld;
    const std::optional<QString> isolated = isolatedPhpVersion(host);
    const bool appServer = AppServerSite::lookup(site->site(), config.paths).has_value();
    Json versions = Json::array();
    for (const PhpVersion* version : Plix::phpVersions())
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
                {"services", siteServicesRecord(path, stored)},
                {"appServer", appServer}};
    const std::optional<QString> database = SiteEnvFile::currentDatabaseName(path);
    object["databaseName"] = database ? Json(database->toStdString()) : Json(nullptr);
    return Json{{"type", "site.info"}, {"site", std::move(object)}};
}

}  // namespace plix
