// The command-line tool's reads of the application's state (status, a site's record and its last PHP error, the
// Node versions) and its doors into the Studio host's dev processes. Main-thread state is read in one block run
// on the main thread; the Studio host answers on its own queue.
#include "app/api/CommandLineRoutes.h"

#include <condition_variable>
#include <mutex>

#include "app/api/ApiReplies.h"
#include "platform/dispatch/Dispatch.h"
#include "app/api/MailCLIQuery.h"
#include "app/foundation/AppState.h"
#include "app/php/records/NodeVersionManager.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "app/foundation/PlixConfig.h"
#include "app/services/FpmRepair.h"
#include "app/services/LocalPortProbes.h"
#include "app/services/ServicesManager.h"
#include "app/services/StoredService.h"
#include "app/sites/SiteEnvFile.h"
#include "app/sites/SiteServiceCategory.h"
#include "app/sites/TessikSiteLoader.h"
#include "app/studio/appservers/AppServerManager.h"
#include "app/studio/host/StudioHost.h"
#include "app/studio/siteinfo/DevtoolsSiteInfo.h"
#include "PlixBuildInfo.h"

namespace plix {
namespace {

using platform::http::Request;
using platform::http::Response;
using Json = platform::json::Value;

const QString studioOffText = QStringLiteral(
    "Plix Studio is off, so Plix runs no dev processes. Run them yourself in a terminal, or turn Studio on in Plix's "
    "settings under AI.");
const QString unknownProcessText = QStringLiteral("unknown process; use app, dev, vite, tuln or queue");
// "app" is missing on purpose from this list: the handlers test it separately, because it may be
// used while Studio is switched off.
const QStringList studioProcesses{QStringLiteral("dev"), QStringLiteral("vite"), QStringLiteral("tuln"),
                                  QStringLiteral("queue")};

std::string s(const QString& text) { return text.toStdString(); }

// A JSON string field of the body; empty when missing or of another type.
QString bodyText(const Json& body, const char* key) {
    // A wrong type reads like a missing field, so the handlers' checks for an empty text cover
    // both.
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// NodeVersion.shortVersion: the major number, "0.<minor>" for 0.x, empty for a version of one component.
QString nodeShortVersion(const QString& version) {
    // "v20.11.1" gives "20" and "0.12.18" gives "0.12", since under 0 the second number tells the
    // release lines apart. A bare "20" has one part only and gives an empty text.
    const QStringList parts = (version.startsWith('v') ? version.mid(1) : version).split('.');
    if (parts.size() < 2) return {};
    return parts[0] == "0" ? "0." + parts[1] : parts[0];
}

}  // namespace

// An absent parameter and an empty one both come back as an empty text, so handlers need a single
// isEmpty test. The value is decoded here and must not be decoded again.
QString CommandLineRoutes::queryValue(const Request& request, const char* name) {
    const std::string* raw = request.queryValue(name);
    return raw ? decodeCLIQueryValue(*raw) : QString();
}

// Sets the default way of listing Node versions. It is a replaceable member, and cliNode also
// copes with it being empty.
CommandLineRoutes::CommandLineRoutes(Collaborators collaborators) : c_(std::move(collaborators)) {
    fetchInstalledNodeVersions = [](std::function<void(QList<NodeVersionInfo>)> completion) {
        // The manager's records carry the update checks already made; the completion runs on the main thread.
        NodeVersionManager::shared().fetchInstalledVersions(
            [completion = std::move(completion)](const NodeVersions& listed) {
                // Copies the two values that are needed out of the manager's records, so cliNode
                // holds plain data on its own thread and no record of the manager.
                QList<NodeVersionInfo> versions;
                for (const auto& version : listed) versions.append({version->version(), version->updateAvailable()});
                completion(versions);
            });
    };
}

// A provider among the collaborators takes precedence; the shared manager is used only when none
// was given.
AppServerManager& CommandLineRoutes::appServerManager() {
    return c_.appServerManager ? c_.appServerManager() : AppServerManager::shared();
}

void CommandLineRoutes::addRoutesOfStatus(const AddRoute& add) {
    add("GET", "/cli/status", [this](Request& request) { return cliStatus(request); });
    add("GET", "/cli/site-info", [this](Request& request) { return cliSiteInfo(request); });
    add("GET", "/cli/site/error", [this](Request& request) { return cliSiteError(request); });
    add("GET", "/cli/processes", [this](Request& request) { return cliProcesses(request); });
    add("GET", "/cli/processes/all", [this](Request& request) { return cliProcessesAll(request); });
    add("POST", "/cli/processes", [this](Request& request) { return cliProcessControl(request); });
    add("GET", "/cli/processes/output", [this](Request& request) { return cliProcessOutput(request); });
    add("POST", "/cli/site/services", [this](Request& request) { return cliSiteServices(request); });
    add("GET", "/cli/node", [this](Request& request) { return cliNode(request); });
}

// Collects what belongs to the main thread in one block and does the rest, configuration, mail
// state and socket probe, after it, so that the main thread is held no longer than needed.
Json CommandLineRoutes::statusRecord() {
    Json services = Json::array();
    Json extraServices = Json::array();
    bool intercepting = false;
    Json php;
    platform::dispatch::mainSync(*c_.link.gate, [&] {
        const QList<Service*> managed = c_.managedServices();
        const QList<StoredService> stored = c_.storedServices();
        // Splits the managed services in two: those whose id belongs to a stored service are left
        // out of "services" and reported under "extraServices", so none is listed twice.
        QSet<QString> storedIDs;
        for (const StoredService& service : stored) storedIDs.insert(service.idText());
        for (Service* service : managed)
            if (!storedIDs.contains(service->pid))
                services.push_back(Json{{"name", s(service->name)}, {"status", s(statusText(service->status()))}});
        for (const StoredService& service : stored) {
            // A stored service that has no managed counterpart keeps "stopped"; otherwise the
            // status of the first managed service with its id replaces it.
            QString status = QStringLiteral("stopped");
            for (Service* running : managed)
                if (running->pid == service.idText()) {
                    status = statusText(running->status());
                    break;
                }
            extraServices.push_back(Json{{"id", s(service.idText())},
                                         {"name", s(service.name)},
                                         {"type", s(service.type.rawValue)},
                                         {"port", s(service.port)},
                                         {"version", s(service.version)},
                                         {"status", s(status)}});
        }
        intercepting = AppState::shared().interceptDumps();
        Json installed = Json::array();
        for (const PhpVersion* version : RuntimeCatalogue::phpVersions())
            if (version->isInstalled()) installed.push_back(s(version->version()));
        php = Json{{"default", s(TessikSiteLoader().activePhpVersion())}, {"installed", std::move(installed)}};
    });
    const PlixConfig config = PlixConfig::load();
    // Called after the block above and not inside it, because mailServiceState makes its own
    // synchronous call to the main thread.
    const bool catchingMails = mailServiceState().listed;
    // The probe tries the socket itself, so "healthy" means that something accepts connections
    // there at this moment. It runs outside the main-thread block, which a slow socket would
    // otherwise hold up.
    const Json fpm{{"healthy", isUnixSocketAccepting(FpmRepair::healthSocketPath())},
                   {"repairing", FpmRepair::shared().state().repairing}};
    return Json{{"version", PLIX_VERSION},
                {"services", std::move(services)},
                {"extraServices", std::move(extraServices)},
                {"php", std::move(php)},
                {"fpm", fpm},
                {"mail", {{"enabled", catchingMails}, {"smtpPort", config.smtpPort}}},
                {"dumps", {{"intercepting", intercepting}, {"apiPort", config.apiPort}}}};
}

Response CommandLineRoutes::cliStatus(Request&) { return api::cliReply(200, statusRecord()); }

Response CommandLineRoutes::cliSiteInfo(Request& request) {
    const QString site = queryValue(request, "site");
    if (site.isEmpty()) return api::cliError(400, QStringLiteral("missing site"));
    // Only the services model is read on the main thread: the app server's state is asked of its own queue, which
    // may itself be waiting for the main thread.
    ServiceModelCopy model;
    platform::dispatch::mainSync(*c_.link.gate, [&] { model = ServiceModelCopy::of(c_.storedServices()); });
    Json message = makeSiteInfoMessage(site, model, appServerManager());
    // The message builder labels its result with a "type", which is dropped here as the route
    // already says what the record is.
    message.erase("type");
    return api::cliReply(200, message);
}

Response CommandLineRoutes::cliProcesses(Request& request) {
    const QString site = queryValue(request, "site");
    if (site.isEmpty()) return api::cliError(400, QStringLiteral("missing site"));
    // The local pointer keeps the host alive until the reply is built, even if the collaborators
    // let go of theirs in the meantime.
    std::shared_ptr<StudioHost> host = c_.studio.host;
    if (!host) return api::cliError(503, studioOffText);
    return api::cliReply(200, host->processStatus(site));
}

Response CommandLineRoutes::cliProcessesAll(Request&) {
    std::shared_ptr<StudioHost> host = c_.studio.host;
    // Without a host the answer is an empty list with status 200, as nothing runs anywhere; asking
    // for a single site in cliProcesses gives 503 instead.
    return api::cliReply(200, Json{{"sites", host ? host->allProcessStatus() : Json::array()}});
}

Response CommandLineRoutes::cliProcessControl(Request& request) {
    const Json body = api::jsonObject(request);
    const QString site = bodyText(body, "site").trimmed();
    const QString process = bodyText(body, "process");
    const QString action = bodyText(body, "action");
    if (site.isEmpty()) return api::cliError(400, QStringLiteral("missing site"));
    // Any other word is refused here, because the call to the host below reduces the action to a
    // yes or no, and a misspelt "start" would otherwise act as a stop.
    if (action != "start" && action != "stop")
        return api::cliError(400, QStringLiteral("action must be start or stop"));
    // Only a start needs Studio to be on, and "app" is exempt even then. A stop passes this test,
    // so processes still running after Studio was switched off can be ended.
    if (action == "start" && process != "app" && !c_.studio.isOn()) return api::cliError(503, studioOffText);
    // Without a Studio host nothing runs, so there is nothing to start or stop.
    std::shared_ptr<StudioHost> host = c_.studio.host;
    if (!host) return api::cliError(503, studioOffText);
    // The process name is not checked beforehand in this route: the host returns no value for a
    // name it does not know, and that becomes the 400 below.
    std::optional<Json> result = host->controlProcess(site, process, action == "start");
    if (!result) return api::cliError(400, unknownProcessText);
    return api::cliReply(200, *result);
}

Response CommandLineRoutes::cliProcessOutput(Request& request) {
    const QString site = queryValue(request, "site");
    const QString process = queryValue(request, "process");
    if (site.isEmpty()) return api::cliError(400, QStringLiteral("missing site"));
    // The name is checked before the Studio switch, so a misspelt process gets the list of valid
    // names even while Studio is off.
    if (process != "app" && !studioProcesses.contains(process)) return api::cliError(400, unknownProcessText);
    if (process != "app" && !c_.studio.isOn()) return api::cliError(503, studioOffText);
    std::shared_ptr<StudioHost> host = c_.studio.host;
    if (!host) return api::cliError(503, studioOffText);
    const std::optional<qint64> asked = parseCLIInteger(queryValue(request, "lines"));
    // Missing or unreadable counts give 50 lines; 0 becomes 1 and 900 becomes 500. Clamping before
    // the cast keeps large values from overflowing the int.
    const int lines = int(std::clamp<qint64>(asked.value_or(50), 1, 500));
    return api::cliReply(
        200, Json{{"site", s(site)}, {"process", s(process)}, {"output", host->processOutput(site, process, lines)}});
}

// Category, site and choice are all checked before the environment file is written, so a refused
// request leaves it as it was. The write comes next, then the broadcast, then the record for the
// reply.
Response CommandLineRoutes::cliSiteServices(Request& request) {
    const Json body = api::jsonObject(request);
    const QString siteName = bodyText(body, "site");
    const QString kind = bodyText(body, "kind");
    const QString id = bodyText(body, "id");
    const std::optional<SiteServiceCategory> category = siteServiceCategoryFromRawValue(bodyText(body, "category"));
    if (!category) {
        QStringList names;
        for (SiteServiceCategory each : allSiteServiceCategories()) names << rawValue(each);
        return api::cliError(400, "unknown category; use one of " + names.join(", "));
    }
    std::shared_ptr<TessikSite> site;
    platform::dispatch::mainSync(*c_.link.gate, [&] { site = findStudioSite(siteName); });
    if (!site) return api::cliError(404, QStringLiteral("site not found"));
    QList<StoredService> stored;
    // A copy taken on the main thread. The match found further down points into this list, so the
    // list has to stay unchanged until the selection has been made from it.
    platform::dispatch::mainSync(*c_.link.gate, [&] { stored = c_.storedServices(); });
    const QString folder = site->path();
    SiteEnvFile::CurrentSelection selection;
    if (kind == "unmanaged") {
        selection = SiteEnvFile::CurrentSelection::unmanaged();
    } else if (kind == "native") {
        // The options depend on how this site's environment file is written as well as on the
        // category, so an id that one site accepts may be unknown for another. The error lists
        // those that fit.
        const QList<NativeServiceOption> options =
            NativeServiceOption::options(detectSiteEnvDialect(folder), *category);
        QStringList ids;
        for (const NativeServiceOption& option : options) ids << option.id;
        if (!ids.contains(id))
            return api::cliError(400,
                                 "unknown native option for " + rawValue(*category) + "; use one of " + ids.join(", "));
        selection = SiteEnvFile::CurrentSelection::native(id);
    } else if (kind == "service") {
        // The id, name or type may be given, in any case, and the first stored service that fits
        // by one of them wins. With two services of one type, the type's name picks the earlier;
        // its id picks a particular one.
        const StoredService* match = nullptr;
        for (const StoredService& service : stored) {
            const QString wanted = id.toLower();
            if (service.idText().toLower() == wanted || service.name.toLower() == wanted ||
                service.type.rawValue.toLower() == wanted) {
                match = &service;
                break;
            }
        }
        if (!match) return api::cliError(404, "no installed service matches [" + id + "]");
        // Finding the service is not enough: its type must suit the category for this site's
        // dialect, or the request is refused before anything is written.
        if (!serviceTypes(detectSiteEnvDialect(folder), *category).contains(match->type.rawValue))
            return api::cliError(400, match->name + " is a " + match->type.rawValue +
                                          " service and cannot be used for " + rawValue(*category));
        // Only the id goes into the selection, and applySelection gets the list of stored services
        // beside it.
        selection = SiteEnvFile::CurrentSelection::service(match->idText());
    } else {
        return api::cliError(400, QStringLiteral("kind must be unmanaged, native or service"));
    }
    QString why;
    if (!SiteEnvFile::applySelection(selection, *category, folder, stored, std::nullopt, &why))
        return api::cliError(500, QStringLiteral("failed to update .env: ") + why);
    // Sent only after a successful write, so open Studio views are told of the new state and not
    // of an attempt. Without a host there is nobody to tell and the change stands all the same.
    if (std::shared_ptr<StudioHost> host = c_.studio.host) host->broadcastSiteInfo();
    Json record;
    // The services are read again instead of reusing the earlier copy, so the reply shows the site
    // as it is after the write.
    platform::dispatch::mainSync(*c_.link.gate, [&] { record = siteServicesRecord(folder, c_.storedServices()); });
    return api::cliReply(
        200, Json{{"success", true}, {"category", s(rawValue(*category))}, {"services", std::move(record)}});
}

Response CommandLineRoutes::cliNode(Request&) {
    // The box outlives a listing that ends after the time-out; its late result is dropped.
    struct Box {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        QList<NodeVersionInfo> versions;
    };
    // Shared by this frame and the callback. If the wait runs out first, the callback still has a
    // valid box to write to, which a local variable would not give it.
    auto box = std::make_shared<Box>();
    if (fetchInstalledNodeVersions) {
        fetchInstalledNodeVersions([box](QList<NodeVersionInfo> versions) {
            std::lock_guard guard(box->lock);
            box->versions = std::move(versions);
            box->finished = true;
            box->done.notify_all();
        });
    } else {
        // With no way to list versions the box counts as finished, so the wait below ends at once
        // and the answer is an empty list. No lock is needed, as nobody else has the box yet.
        box->finished = true;
    }
    QList<NodeVersionInfo> versions;
    {
        std::unique_lock guard(box->lock);
        // The condition is a flag under the lock, so a callback that finished before the wait
        // began is not missed. On a time-out the list stays empty and the route still answers 200.
        if (c_.link.gate->waitFor(guard, box->done, nodeListTimeout, [&] { return box->finished; }))
            versions = box->versions;
    }
    // A short version that is not a whole number counts as 0 and so sorts to the end.
    auto major = [](const NodeVersionInfo& v) { return parseCLIInteger(nodeShortVersion(v.version)).value_or(0); };
    // Newest major first. The sort is stable, so versions with the same major, say two of 20, keep
    // the order in which they were listed.
    std::stable_sort(versions.begin(), versions.end(),
                     [&](const NodeVersionInfo& a, const NodeVersionInfo& b) { return major(a) > major(b); });
    Json out = Json::array();
    for (const NodeVersionInfo& version : versions)
        out.push_back(Json{{"major", s(nodeShortVersion(version.version))},
                           {"version", s(version.version)},
                           {"updateAvailable", version.updateAvailable}});
    return api::cliReply(200, out);
}

}  // namespace plix
