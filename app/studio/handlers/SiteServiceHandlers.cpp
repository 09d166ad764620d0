// The site panel's services: pointing a category of the site's .env at a stored service, a native option or back
// to the project's own values; listing and switching databases; installing a service from the catalogue.
#include <QUuid>

#include "app/services/ServiceViewModel.h"
#include "app/services/StoredService.h"
#include "app/sites/SiteEnvFile.h"
#include "app/sites/SiteDatabaseLogins.h"
#include "app/sites/SiteServiceCategory.h"
#include "app/sites/TessikSite.h"
#include "app/studio/handlers/DevtoolsSitePanel.h"
#include "platform/dispatch/Dispatch.h"
#include "app/studio/handlers/Logging.h"

namespace plix {
namespace {

using Json = platform::json::Value;
std::string s(const QString& text) { return text.toStdString(); }

// The pointer leads into the caller's list and is good only while that list lives unchanged; work
// that runs later needs a copy of the service. Null when no id matches.
const StoredService* findService(const QList<StoredService>& stored, const QString& id) {
    for (const StoredService& service : stored)
        if (service.idText() == id) return &service;
    return nullptr;
}

const QString badDatabaseName = QStringLiteral(
    "A database name has 1 to 64 letters, digits, \"_\", \"$\" or \"-\" and does not begin with \"$\" or \"-\"");

}  // namespace

void DevtoolsSitePanel::sendServiceSetResult(const QString& category, bool success,
                                             const std::optional<QString>& error) {
    // Sent before the result, so the browsers already have the new state when they learn that the
    // change succeeded.
    if (success) sendSiteInfo();
    Json reply{{"type", "site.action.result"},
               {"action", "site.service.set"},
               {"category", s(category)},
               {"success", success}};
    if (error) reply["error"] = s(*error);
    sendToBrowsers(reply);
}

void DevtoolsSitePanel::sendDatabaseListError(const QString& error, const std::optional<QString>& serviceId) {
    // The list is present, though empty, even with an error, so a receiver can read the same field
    // in both cases. The service id is echoed only when the request named one.
    Json reply{{"type", "site.databases"}, {"databases", Json::array()}, {"error", s(error)}};
    if (serviceId) reply["serviceId"] = s(*serviceId);
    sendToBrowsers(reply);
}

// Checks the category, the site and then the selection, and stops at the first failure with one
// reply. What passes either changes .env within this call or, for a service with a database name,
// in the background with the reply sent later.
void DevtoolsSitePanel::setSiteService(const QString& categoryText, const QString& kind,
                                       const std::optional<QString>& serviceId, const std::optional<QString>& nativeId,
                                       const std::optional<QString>& database) {
    const std::optional<SiteServiceCategory> category = siteServiceCategoryFromRawValue(categoryText);
    // For failures before both category and site are known; this reply has no category field,
    // unlike those of sendServiceSetResult. It captures by reference and so must not outlive this
    // call.
    auto refuse = [&](const QString& error) {
        sendToBrowsers(Json{
            {"type", "site.action.result"}, {"action", "site.service.set"}, {"success", false}, {"error", s(error)}});
    };
    if (!category) return refuse(QStringLiteral("Unknown category: ") + categoryText);
    const QString canonical = rawValue(*category);
    // Counted once the category is known but before the site is looked up, so a request for a
    // missing site is counted too.
    if (std::shared_ptr<DevtoolsSessionHost> host = orchestrator.lock())
        host->track(QStringLiteral("devtools_service_set"), {{"category", canonical}, {"kind", kind}});
    std::shared_ptr<TessikSite> record = lookupSite(site);
    if (!record) return refuse(QStringLiteral("Site not found"));
    const QString path = record->path();
    const QList<StoredService> stored = currentStoredServices();
    const SiteEnvDialect dialect = detectSiteEnvDialect(path);

    SiteEnvFile::CurrentSelection selection;
    // Used only when applySelection fails at the end; the other failures bring their own text.
    QString failure = QStringLiteral("Failed to update .env");
    const StoredService* service = nullptr;
    if (kind == QLatin1String("unmanage")) {
        selection = SiteEnvFile::CurrentSelection::unmanaged();
        failure = QStringLiteral("Failed to restore .env");
    } else if (kind == QLatin1String("native")) {
        // A missing nativeId matches no option and is refused here, so the dereference below has a
        // value to read.
        bool known = false;
        for (const NativeServiceOption& option : NativeServiceOption::options(dialect, *category))
            known = known || (nativeId && option.id == *nativeId);
        if (!known)
            return sendServiceSetResult(canonical, false,
                                        QStringLiteral("Unknown native option for category ") + canonical);
        selection = SiteEnvFile::CurrentSelection::native(*nativeId);
    } else if (kind == QLatin1String("service")) {
        if (!serviceId) return sendServiceSetResult(canonical, false, QStringLiteral("Missing serviceId"));
        service = findService(stored, *serviceId);
        if (!service) return sendServiceSetResult(canonical, false, QStringLiteral("Service not found"));
        // The accepted types depend on the site's dialect as well as on the category, so a stored
        // service can fit one site and not another.
        if (!serviceTypes(dialect, *category).contains(service->type.rawValue))
            return sendServiceSetResult(canonical, false, QStringLiteral("Service does not belong to this category"));
        selection = SiteEnvFile::CurrentSelection::service(*serviceId);
    } else {
        return sendServiceSetResult(canonical, false, QStringLiteral("Unknown selection kind: ") + kind);
    }

    // A missing name and a blank one both become empty and lead to the plain selection below; "
    // shop " becomes "shop". For any other kind or category the name is ignored.
    const QString name = database.value_or(QString()).trimmed();
    if (*category == SiteServiceCategory::database && service && !name.isEmpty()) {
        // Checked before anything runs: a line break would add variables to .env.
        if (!isAcceptableDatabaseName(name)) return sendServiceSetResult(canonical, false, badDatabaseName);
        std::shared_ptr<DevtoolsSessionHost> host = orchestrator.lock();
        std::weak_ptr<DevtoolsSitePanel> weak = weak_from_this();
        // Copied because the pointer leads into this call's own list, which is gone by the time
        // the background block runs.
        const StoredService chosen = *service;
        // The creation runs off the calling thread and its result returns to the host's queue,
        // where the panel is used again. The panel is held weakly, so closing it drops the reply
        // but not the work; the host is held strongly to keep its queue.
        platform::dispatch::globalAsync([host, weak, chosen, name, path, stored, canonical] {
            const SiteEnvFile::DatabaseResult result = SiteEnvFile::createAndUseDatabase(chosen, name, path, stored);
            // Without a host the database work is still done, but there is no queue to answer on.
            if (!host) return;
            host->queue().async([weak, result, canonical] {
                if (std::shared_ptr<DevtoolsSitePanel> session = weak.lock())
                    session->sendServiceSetResult(canonical, result.has_value(),
                                                  result ? std::nullopt : std::optional<QString>(result.error()));
            });
        });
        return;
    }
    // Reached by the unmanage and native kinds, and by a service without a database name or
    // outside the database category. It runs within this call, so the reply follows at once.
    const bool applied = SiteEnvFile::applySelection(selection, *category, path, stored, std::nullopt);
    sendServiceSetResult(canonical, applied, applied ? std::nullopt : std::optional<QString>(failure));
}

// Lists the databases of the named service, or passes no service and leaves the site's path to go
// by. Refusals are answered at once, the listing itself from the background.
void DevtoolsSitePanel::listSiteDatabases(const std::optional<QString>& serviceId) {
    std::shared_ptr<TessikSite> record = lookupSite(site);
    if (!record) return sendDatabaseListError(QStringLiteral("Site not found"), serviceId);
    const QString path = record->path();
    std::optional<StoredService> service;
    if (serviceId) {
        const QList<StoredService> stored = currentStoredServices();
        const StoredService* found = findService(stored, *serviceId);
        // An unknown id and a service of a type unfit for databases get the same answer.
        if (!found ||
            !serviceTypes(detectSiteEnvDialect(path), SiteServiceCategory::database).contains(found->type.rawValue))
            return sendDatabaseListError(QStringLiteral("Service not found"), serviceId);
        // Copied out, as the list it was found in ends with this block.
        service = *found;
    }
    std::shared_ptr<DevtoolsSessionHost> host = orchestrator.lock();
    std::weak_ptr<DevtoolsSitePanel> weak = weak_from_this();
    platform::dispatch::globalAsync([host, weak, path, service, serviceId] {
        // The pointer leads to the block's own copy of the service, which lasts for the whole
        // call.
        const std::expected<QStringList, QString> listed =
            SiteEnvFile::listDatabases(path, service ? &*service : nullptr);
        // Built in the background; only the sending moves to the host's queue. Two names found
        // give an array of two strings, a failure gives an empty array and an error.
        Json reply{{"type", "site.databases"}, {"databases", Json::array()}};
        if (listed)
            for (const QString& name : *listed) reply["databases"].push_back(s(name));
        else
            reply["error"] = s(listed.error());
        if (serviceId) reply["serviceId"] = s(*serviceId);
        if (!host) return;
        host->queue().async([weak, reply] {
            if (std::shared_ptr<DevtoolsSitePanel> session = weak.lock()) session->sendToBrowsers(reply);
        });
    });
}

// Switches the site to the named database; the create flag is passed on to useSiteDatabase. Unlike
// setSiteService it checks and uses the name as given, without trimming.
void DevtoolsSitePanel::setSiteDatabase(const QString& name, bool create) {
    std::shared_ptr<DevtoolsSessionHost> host = orchestrator.lock();
    // Counted before any check, so refused requests are included.
    if (host) host->track(QStringLiteral("devtools_site_action"), {{"action", "database-set"}});
    // Holds a plain this and serves only the refusals made within this call. The background block
    // must not use it, since the panel may be gone by then; it builds its own message from the
    // locked session.
    auto reply = [this](bool success, const std::optional<QString>& error) {
        Json message{{"type", "site.action.result"}, {"action", "site.database.set"}, {"success", success}};
        if (error) message["error"] = s(*error);
        sendToBrowsers(message);
    };
    std::shared_ptr<TessikSite> record = lookupSite(site);
    if (!record) return reply(false, QStringLiteral("Site not found"));
    // Checked before anything runs: a line break would add variables to .env.
    if (!isAcceptableDatabaseName(name)) return reply(false, badDatabaseName);
    const QString path = record->path();
    std::weak_ptr<DevtoolsSitePanel> weak = weak_from_this();
    platform::dispatch::globalAsync([host, weak, name, path, create] {
        const SiteEnvFile::DatabaseResult result = useSiteDatabase(name, path, create, currentStoredServices());
        if (!host) return;
        host->queue().async([weak, result] {
            std::shared_ptr<DevtoolsSitePanel> session = weak.lock();
            if (!session) return;
            // The new state goes out before the result, in the same order as in
            // sendServiceSetResult.
            if (result) session->sendSiteInfo();
            Json message{
                {"type", "site.action.result"}, {"action", "site.database.set"}, {"success", result.has_value()}};
            if (!result) message["error"] = s(result.error());
            session->sendToBrowsers(message);
        });
    });
}

// Service installs.

void DevtoolsSitePanel::sendServiceInstallProgress(const QString& category, const QString& serviceType,
                                                   const QString& state, std::optional<double> progress) {
    Json message{{"type", "service.install.progress"},
                 {"category", s(category)},
                 {"serviceType", s(serviceType)},
                 {"state", s(state)}};
    // Only the "progress" state comes with a fraction; "started", "complete" and "failed" are sent
    // without the field.
    if (progress) message["progress"] = *progress;
    sendToBrowsers(message);
}

// Moves through three places: the checks run on the calling thread, the installer is started on
// the main thread, and its outcome is handled on the host's queue. The wire flag decides whether
// the site's .env is pointed at the new service afterwards.
void DevtoolsSitePanel::installSiteService(const QString& categoryText, const QString& serviceType, bool wire) {
    // Holds a plain this, so it is for refusals within this call only; later outcomes go through
    // finishServiceInstall.
    auto result = [this](const QString& category, const QString& error) {
        sendToBrowsers(Json{{"type", "site.action.result"},
                            {"action", "site.service.install"},
                            {"category", s(category)},
                            {"success", false},
                            {"error", s(error)}});
    };
    const std::optional<SiteServiceCategory> category = siteServiceCategoryFromRawValue(categoryText);
    // There is no canonical name yet, so the reply repeats the text that was received.
    if (!category) return result(categoryText, QStringLiteral("Unknown category: ") + categoryText);
    const QString canonical = rawValue(*category);
    // The framework's list for the database whatever the site's dialect; checked before the site is looked up.
    if (!serviceTypes(SiteEnvDialect::quandor, *category).contains(serviceType))
        return result(canonical, QStringLiteral("Service does not belong to this category"));
    std::shared_ptr<TessikSite> record = lookupSite(site);
    if (!record) return result(canonical, QStringLiteral("Site not found"));
    std::shared_ptr<DevtoolsSessionHost> host = orchestrator.lock();
    if (host)
        host->track(QStringLiteral("devtools_service_install"),
                    {{"category", canonical}, {"service_type", serviceType}});
    const QString path = record->path();
    std::weak_ptr<DevtoolsSitePanel> weak = weak_from_this();
    // Copied from the member because the main thread uses it later, when the panel may no longer
    // exist. An empty one is replaced by the shared view model's installer.
    ServiceInstaller installer = serviceInstaller;
    if (!installer)
        installer = [](const QString& type, const std::optional<QString>& version, std::optional<quint16> port,
                       std::function<void(std::optional<StoredService>, std::optional<QString>)> completion,
                       std::function<void(double)> progress) {
            ServiceViewModel::shared().installService(type, version, port, std::move(completion), std::move(progress));
        };
    // Owns copies of all it needs, so the installer's callbacks can use it after this call has
    // returned. Each notice is sent from the host's queue and is dropped when the panel or the
    // host is gone.
    auto notice = [host, weak, canonical, serviceType](const QString& state, std::optional<double> progress) {
        if (!host) return;
        host->queue().async([weak, canonical, serviceType, state, progress] {
            if (std::shared_ptr<DevtoolsSitePanel> session = weak.lock())
                session->sendServiceInstallProgress(canonical, serviceType, state, progress);
        });
    };
    notice(QStringLiteral("started"), std::nullopt);
    // Naming a member inside these blocks would make [=] capture this and bypass the weak pointer,
    // so the panel is reached only through a locked session.
    platform::dispatch::mainAsync([=] {
        // A panel closed before this point cancels the install. Closed later, it does not stop the
        // installer, but finishServiceInstall is then skipped and .env stays as it was.
        if (!weak.lock()) return;
        installer(
            serviceType, std::nullopt, std::nullopt,
            [=](std::optional<StoredService> service, std::optional<QString> error) {
                // This reports the installation alone. A "complete" can still be followed by a
                // result with success false, when writing .env fails in finishServiceInstall.
                notice(service ? QStringLiteral("complete") : QStringLiteral("failed"), std::nullopt);
                if (!host) return;
                host->queue().async([=] {
                    if (std::shared_ptr<DevtoolsSitePanel> session = weak.lock())
                        session->finishServiceInstall(service, error, canonical, wire, path, host);
                });
            },
            [notice](double fraction) { notice(QStringLiteral("progress"), fraction); });
    });
}

// Runs on the host's queue after the installer has answered: connects the service to the site if
// asked, then sends the new state and the final result.
void DevtoolsSitePanel::finishServiceInstall(const std::optional<StoredService>& service,
                                             const std::optional<QString>& installError, const QString& category,
                                             bool wire, const QString& sitePath,
                                             const std::shared_ptr<DevtoolsSessionHost>& host) {
    std::optional<QString> error = installError;
    bool success = service.has_value();
    if (service && wire) {
        // Dereferenced without a check, so the caller must pass a category name that parses;
        // installSiteService passes the canonical one.
        const SiteServiceCategory which = *siteServiceCategoryFromRawValue(category);
        const std::optional<QMap<QString, QString>> values =
            SiteEnvFile::serviceEnvValues(*service, which, sitePath, std::nullopt);
        // Either failure turns the result into an error, although the service itself stays
        // installed.
        if (!values || !SiteEnvFile::apply(which, *values, sitePath)) {
            success = false;
            error = QStringLiteral("Service installed but failed to update .env");
        } else if (which == SiteServiceCategory::database) {
            // A failure here is only logged: .env already points at the service, so the install
            // still counts as a success.
            if (auto made = ensureSiteDatabase(*service, sitePath); !made)
                qCInfo(lcStudioHandlers).noquote() << QStringLiteral("[PlixAI] ") + made.error();
        }
    }
    if (success) {
        sendSiteInfo();
        // Has the host broadcast site information as well, after this panel has sent its own.
        if (host) host->broadcastSiteInfo();
    }
    Json reply{{"type", "site.action.result"},
               {"action", "site.service.install"},
               {"category", s(category)},
               {"success", success}};
    // Success starts as the presence of a service and can only be cleared after that, so there is
    // a service to read here.
    if (success) reply["serviceId"] = s(service->idText());
    if (error) reply["error"] = s(*error);
    sendToBrowsers(reply);
}

}  // namespace plix
