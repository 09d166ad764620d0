/*
 * Answers the browsers' site-panel messages: it reads a site's state, runs the command-line tool
 * or the PHP installer on it, and sends JSON back through the sink. A message is dispatched by its
 * type; a site action then leaves the host's queue for a background thread, hops to the main
 * thread for desktop calls and installs, and returns to the queue with its result. The tool's own
 * success is not enough: the site is read again to see that the change is there. Background work
 * keeps the host alive but holds the panel weakly.
 */
#include "app/studio/handlers/DevtoolsSitePanel.h"

#include <QRegularExpression>
#include <QUrl>

#include <future>

#include "app/studio/handlers/StudioAnalytics.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "app/php/records/PhpVersion.h"
#include "app/base/ResourceFiles.h"
#include "app/base/TessikConfig.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/StoredService.h"
#include "app/sites/TessikSite.h"
#include "app/studio/appservers/AppServerManager.h"
#include "app/studio/handlers/PlixToolRun.h"
#include "app/studio/siteinfo/DevtoolsSiteInfo.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/desktop/FileViewer.h"

namespace plix {

AppServerManager& DevtoolsSessionHost::appServers() { return AppServerManager::shared(); }

void DevtoolsSessionHost::track(const QString& event, const QMap<QString, QString>& properties) {
    sendStudioEvent(event, properties);
}

std::shared_ptr<DevtoolsSitePanel> DevtoolsSitePanel::create(QString site,
                                                             std::weak_ptr<DevtoolsSessionHost> orchestrator,
                                                             Sink sink) {
    // The constructor is private, which rules out make_shared. The panel has to be owned by a
    // shared_ptr because the handlers call weak_from_this.
    return std::shared_ptr<DevtoolsSitePanel>(
        new DevtoolsSitePanel(std::move(site), std::move(orchestrator), std::move(sink)));
}

DevtoolsSitePanel::DevtoolsSitePanel(QString site, std::weak_ptr<DevtoolsSessionHost> orchestrator, Sink sink)
    : site(std::move(site)), orchestrator(std::move(orchestrator)), sink_(std::move(sink)) {}

void DevtoolsSitePanel::sendToBrowsers(const Json& message) const {
    auto text = platform::json::encode(message, {.prettyPrinted = false, .sortedKeys = false, .escapeSlashes = false});
    if (!text || !sink_) return;
    sink_(QString::fromStdString(*text));
}

// The pointer does not keep the host alive: it is valid only as long as somebody else holds the
// host. Null once the host is gone.
platform::dispatch::SerialQueue* DevtoolsSitePanel::hostQueue() const {
    std::shared_ptr<DevtoolsSessionHost> host = orchestrator.lock();
    return host ? &host->queue() : nullptr;
}

namespace {

using Json = platform::json::Value;

// A member read as text: a string as it is, a number or Boolean as its text form, anything else as "".
QString textMember(const Json& message, const char* key) {
    auto it = message.find(key);
    if (it == message.end()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    if (it->is_boolean()) return it->get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (it->is_number_integer()) return QString::number(it->get<long long>());
    if (it->is_number_unsigned()) return QString::number(it->get<unsigned long long>());
    if (it->is_number_float()) return QString::number(it->get<double>());
    return {};
}

// Unlike textMember this converts nothing: a version sent as the number 8.3 counts as missing, and
// only the string "8.3" is taken.
std::optional<QString> stringMember(const Json& message, const char* key) {
    auto it = message.find(key);
    if (it == message.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// Only a real JSON true counts; a missing member, the string "true" or the number 1 gives false.
bool boolMember(const Json& message, const char* key) {
    auto it = message.find(key);
    return it != message.end() && it->is_boolean() && it->get<bool>();
}

std::string s(const QString& text) { return text.toStdString(); }

}  // namespace

// The return value says that the type was recognised, not that the request succeeded; failures of
// a site action go to the browsers as a message of their own.
bool DevtoolsSitePanel::handleBrowserMessage(const Json& message) {
    if (!message.is_object()) return false;
    const QString type = textMember(message, "type");
    if (type == QLatin1String("site.info.request")) {
        sendSiteInfo();
    } else if (type == QLatin1String("site.action")) {
        handleSiteAction(textMember(message, "action"), stringMember(message, "version"));
    } else if (type == QLatin1String("site.service.set")) {
        setSiteService(textMember(message, "category"), textMember(message, "kind"), stringMember(message, "serviceId"),
                       stringMember(message, "nativeId"), stringMember(message, "database"));
    } else if (type == QLatin1String("site.service.install")) {
        // Wiring is the default: only an explicit false turns it off, so a missing member or the
        // string "false" still means true. boolMember would give the opposite for a missing one.
        auto wire = message.find("wire");
        installSiteService(textMember(message, "category"), textMember(message, "serviceType"),
                           !(wire != message.end() && wire->is_boolean() && !wire->get<bool>()));
    } else if (type == QLatin1String("site.databases.request")) {
        listSiteDatabases(stringMember(message, "serviceId"));
    } else if (type == QLatin1String("site.database.set")) {
        setSiteDatabase(textMember(message, "database"), boolMember(message, "create"));
    } else {
        return false;
    }
    return true;
}

// Site information.

std::shared_ptr<TessikSite> DevtoolsSitePanel::lookupSite(const QString& name) { return findStudioSite(name); }

DevtoolsSitePanel::Json DevtoolsSitePanel::makeSiteInfoMessage(const QString& name) const {
    // The local pointer keeps the host alive while the reference to its app-server manager is in
    // use; without a host the shared manager stands in.
    std::shared_ptr<DevtoolsSessionHost> host = orchestrator.lock();
    AppServerManager& appServers = host ? host->appServers() : AppServerManager::shared();
    return plix::makeSiteInfoMessage(name, ServiceModelCopy::read(), appServers);
}

void DevtoolsSitePanel::sendSiteInfo() { sendToBrowsers(makeSiteInfoMessage(site)); }

QList<StoredService> DevtoolsSitePanel::currentStoredServices() {
    QList<StoredService> stored;
    // The block writes to a local by reference, which works because mainSync returns only after it
    // has run. The main thread must therefore not be waiting for the caller.
    platform::dispatch::mainSync([&] { stored = ServiceViewModel::shared().storedServices(); });
    return stored;
}

bool DevtoolsSitePanel::isAcceptableDatabaseName(const QString& name) {
    // One to 64 characters, the first neither a hyphen nor a dollar sign: "shop-copy" passes,
    // "-shop" and "shop.copy" do not. The \z anchor also refuses a trailing line break, which $
    // would let through.
    static const QRegularExpression pattern(QStringLiteral(R"(\A[A-Za-z0-9_][A-Za-z0-9_$-]{0,63}\z)"));
    return pattern.match(name).hasMatch();
}

// Site actions.

namespace {

// What the tool must leave behind for the action to count: the certificate, the isolation marker, or their absence.
std::optional<QString> failedCheck(const QString& action, const QString& name) {
    // The site is looked up again because the caller's record dates from before the tool ran.
    std::shared_ptr<TessikSite> site = findStudioSite(name);
    if (!site) return QStringLiteral("Site not found");
    const bool secured = site->secured() == QLatin1String("X");
    if (action == QLatin1String("secure") && !secured)
        return QStringLiteral("The certificate of %1 was not made").arg(name);
    if (action == QLatin1String("unsecure") && secured)
        return QStringLiteral("The certificate of %1 is still there").arg(name);
    return std::nullopt;
}

// With digits the site must be isolated to exactly that version, so for "83" both "82" and no
// isolation fail; without digits any isolation left is the failure.
std::optional<QString> isolationCheck(const QString& host, const std::optional<QString>& digits) {
    const std::optional<QString> isolated = isolatedPhpVersion(host);
    if (digits && isolated != digits) return QStringLiteral("%1 was not isolated to PHP %2").arg(host, *digits);
    if (!digits && isolated) return QStringLiteral("%1 is still isolated").arg(host);
    return std::nullopt;
}

// Runs the tool in the site's folder; the error line when it fails or its result is not there afterwards.
std::optional<QString> runSiteCommand(const TessikSite& site, const QString& action, const QStringList& arguments,
                                      const std::function<std::optional<QString>()>& check) {
    // The check runs only after the tool reports success, so a failed run gives the tool's own
    // error line and not a follow-up complaint about the missing result.
    const PlixToolRun run = runPlixTool(arguments, site.path(), {}, true);
    if (!run.succeeded()) return run.errorLine(action);
    return check();
}

}  // namespace

void DevtoolsSitePanel::handleSiteAction(const QString& action, const std::optional<QString>& version) {
    if (std::shared_ptr<DevtoolsSessionHost> host = orchestrator.lock())
        host->track(QStringLiteral("devtools_site_action"), {{"action", action}});
    std::shared_ptr<TessikSite> record = lookupSite(site);
    if (!record) {
        sendToBrowsers(Json{
            {"type", "site.action.result"}, {"action", s(action)}, {"success", false}, {"error", "Site not found"}});
        return;
    }
    // The host is captured strongly so that its queue still exists when the work ends; the panel
    // is captured weakly so that a long install does not prolong a closed session.
    std::shared_ptr<DevtoolsSessionHost> host = orchestrator.lock();
    std::weak_ptr<DevtoolsSitePanel> weak = weak_from_this();
    const QString name = site;
    platform::dispatch::globalAsync([weak, host, record, action, version, name] {
        std::optional<QString> error;
        const QString hostName = QUrl(record->url()).host();
        if (action == QLatin1String("open-ide")) {
            // Waits for the editor call, so the result message follows it. Showing the folder
            // below is only queued, and its success is reported without waiting.
            platform::dispatch::mainSync([&] { record->openInEditor(); });
        } else if (action == QLatin1String("open-finder")) {
            platform::dispatch::mainAsync([path = record->path()] { platform::desktop::showFolder(path); });
        } else if (action == QLatin1String("secure") || action == QLatin1String("unsecure")) {
            // By the usual command-line convention "--" ends the options, so a site name that
            // starts with a hyphen is not taken for one.
            error = runSiteCommand(*record, action, {action, QStringLiteral("--"), name},
                                   [&] { return failedCheck(action, name); });
        } else if (action == QLatin1String("unisolate")) {
            error = runSiteCommand(*record, action, {action, "--site=" + name},
                                   [&] { return isolationCheck(hostName, std::nullopt); });
        } else if (action == QLatin1String("isolate")) {
            PhpVersion* target = nullptr;
            // Only a version found in the catalogue, compared as whole text, gets as far as the
            // installer or the tool.
            for (PhpVersion* candidate : RuntimeCatalogue::phpVersions())
                if (version && candidate->version() == *version) target = candidate;
            if (!version || version->isEmpty()) {
                error = QStringLiteral("Missing PHP version");
            } else if (!target) {
                error = QStringLiteral("Unknown PHP version: ") + *version;
            } else {
                bool installed = target->isInstalled();
                if (!installed) {
                    // The installer is a method of the panel, so a missing version is not
                    // installed once the panel is gone; installed then stays false and the action
                    // ends in an error.
                    std::shared_ptr<DevtoolsSitePanel> session = weak.lock();
                    installed = session && session->runPhpInstall(*target);
                }
                if (!installed) {
                    error = QStringLiteral("Failed to install PHP ") + *version;
                } else {
                    const QString digits = target->digits();
                    error = runSiteCommand(*record, action, {action, *version, "--site=" + name},
                                           [&] { return isolationCheck(hostName, digits); });
                }
            }
        } else {
            error = QStringLiteral("Unknown action: ") + action;
        }
        if (!host) return;
        // The sink is used on the host's queue, not on this background thread, and the panel is
        // locked again there because it may have gone during the work.
        host->queue().async([weak, action, error] {
            if (std::shared_ptr<DevtoolsSitePanel> session = weak.lock())
                session->sendSiteActionResult(action, !error, error);
        });
    });
}

void DevtoolsSitePanel::sendSiteActionResult(const QString& action, bool success, const std::optional<QString>& error) {
    // Fresh site information goes out before the result, so a browser that reacts to the success
    // already has the new state. The two open actions change nothing on the site and skip it.
    if (success && action != QLatin1String("open-ide") && action != QLatin1String("open-finder")) sendSiteInfo();
    Json reply{{"type", "site.action.result"}, {"action", s(action)}, {"success", success}};
    if (error) reply["error"] = s(*error);
    sendToBrowsers(reply);
}

void DevtoolsSitePanel::sendPhpInstallProgress(const QString& version, const QString& state,
                                               std::optional<double> progress) {
    Json message{{"type", "php.install.progress"}, {"version", s(version)}, {"state", s(state)}};
    if (progress) message["progress"] = *progress;
    sendToBrowsers(message);
}

// Must run on neither the main thread nor the host's queue: it blocks until blocks queued on both
// have run, and would wait for itself. Without a host the install still takes place, just without
// notices.
bool DevtoolsSitePanel::runPhpInstall(PhpVersion& phpVersion) {
    std::shared_ptr<DevtoolsSessionHost> host = orchestrator.lock();
    std::weak_ptr<DevtoolsSitePanel> weak = weak_from_this();
    const QString version = phpVersion.version();
    auto send = [host, weak, version](const QString& state, std::optional<double> progress) {
        if (!host) return;
        host->queue().async([weak, version, state, progress] {
            if (std::shared_ptr<DevtoolsSitePanel> session = weak.lock())
                session->sendPhpInstallProgress(version, state, progress);
        });
    };
    send(QStringLiteral("started"), std::nullopt);
    // A promise cannot be copied, so the callback shares it by pointer. It takes one value only:
    // the installer has to report completion exactly once, or the wait below never ends or
    // set_value throws.
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    PhpVersion* target = &phpVersion;
    platform::dispatch::mainAsync([target, done, send] {
        target->install([done](bool ok) { done->set_value(ok); },
                        [send](double fraction) { send(QStringLiteral("progress"), fraction); });
    });
    const bool ok = result.get();
    if (host) {
        // The final notice and the broadcast run on the queue before the caller goes on to isolate.
        std::promise<void> sent;
        // The block refers to locals of this function, which is possible only because the wait
        // below holds the function until set_value.
        host->queue().async([&, ok] {
            if (std::shared_ptr<DevtoolsSitePanel> session = weak.lock())
                session->sendPhpInstallProgress(version, ok ? QStringLiteral("complete") : QStringLiteral("failed"),
                                                std::nullopt);
            // The broadcast goes to every session and does not depend on this panel still being
            // there.
            if (ok) host->broadcastSiteInfo();
            sent.set_value();
        });
        sent.get_future().wait();
    }
    return ok;
}

}  // namespace plix
