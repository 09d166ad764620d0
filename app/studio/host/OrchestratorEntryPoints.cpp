// What the rest of the application calls: commands hop onto the host's queue and return; queries wait for it with
// a time limit, their answer boxed so that a late run writes nowhere anyone reads.

#include <mutex>

#include "app/foundation/DevtoolsSwitch.h"
#include "app/sites/TessikSiteLoader.h"
#include "app/studio/appservers/AppServerManager.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {

namespace {

using Json = platform::json::Value;

// Names that could leave a parked folder name no site.
bool isPlainName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

// A site with no Studio session: nothing of the Studio runs for it.
Json idleReport(const QString& key, Json app) {
    const auto section = [] { return Json{{"available", false}, {"running", false}, {"pending", false}}; };
    return Json{{"site", key.toStdString()}, {"path", nullptr},   {"app", std::move(app)}, {"dev", section()},
                {"vite", section()},         {"tuln", section()}, {"queue", section()}};
}

// The message kind that controls a process of the Studio's own: its label in the dev stack.
std::optional<QString> messageKind(const QString& process) {
    const auto label = cliProcessStackLabels().constFind(process);
    return label == cliProcessStackLabels().cend() ? std::nullopt : std::optional(*label);
}

// Runs the work on the queue and waits at most 10 s for its answer: the fallback when it is late. The answer is
// boxed, so a late run writes nowhere anyone still reads.
template <typename T, typename Work>
T answerOn(platform::dispatch::SerialQueue& queue, Work work, T fallback) {
    struct Box {
        std::mutex lock;
        std::optional<T> value;
    };
    auto box = std::make_shared<Box>();
    queue.syncFor(
        [box, work = std::move(work)] {
            std::optional<T> value = work();
            std::lock_guard guard(box->lock);
            box->value = std::move(value);
        },
        std::chrono::seconds(10));
    std::lock_guard guard(box->lock);
    return box->value ? std::move(*box->value) : std::move(fallback);
}

// The manager lives as long as the application (or the test), so its queue may hold it by reference.
std::shared_ptr<DevProcessSession> existingAppServerSession(AppServerManager& manager, const QString& key) {
    using Session = std::shared_ptr<DevProcessSession>;
    return answerOn<Session>(
        manager.queue(), [&manager, key]() -> std::optional<Session> { return manager.existingSession(key); }, nullptr);
}

}  // namespace

const QMap<QString, QString>& cliProcessStackLabels() {
    static const QMap<QString, QString> labels{{QStringLiteral("dev"), QStringLiteral("dev")},
                                               {QStringLiteral("vite"), QStringLiteral("vite")},
                                               {QStringLiteral("tuln"), QStringLiteral("logs")},
                                               {QStringLiteral("queue"), QStringLiteral("queue")}};
    return labels;
}

AppServerManager& DevtoolsOrchestrator::appServers() const {
    return options_.appServers ? *options_.appServers : AppServerManager::shared();
}

template <typename T>
T DevtoolsOrchestrator::waitOnQueue(std::function<T(DevtoolsOrchestrator&)> work, T fallback) {
    std::weak_ptr<DevtoolsOrchestrator> weak = weak_from_this();
    return answerOn<T>(
        queue_,
        [weak, work = std::move(work)]() -> std::optional<T> {
            auto self = weak.lock();
            return self ? std::optional<T>(work(*self)) : std::nullopt;
        },
        std::move(fallback));
}

void DevtoolsOrchestrator::queueAsync(std::function<void(DevtoolsOrchestrator&)> work) {
    std::weak_ptr<DevtoolsOrchestrator> weak = weak_from_this();
    queue_.async([weak, work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

bool DevtoolsOrchestrator::servesSite(const QString& siteKey) const {
    if (siteKey == buildSiteKey || !isPlainName(siteKey)) return false;
    if (options_.isServedSite) return options_.isServedSite(siteKey);
    return siteFolderExists(siteKey) || WorkspaceRegistry::workspace(siteKey).has_value() ||
           appServers().lookupSite(siteKey).has_value();
}

Json DevtoolsOrchestrator::appServerEntry(const QString& siteKey) const {
    AppServerManager& manager = appServers();
    const std::optional<AppServerSite> site = isPlainName(siteKey) ? manager.lookupSite(siteKey) : std::nullopt;
    if (!site) return Json{{"available", false}};
    const auto session = existingAppServerSession(manager, siteKey);
    const std::optional<DevProcessSession::Snapshot> snapshot =
        session ? std::optional(session->snapshot()) : std::nullopt;
    const auto state = snapshot ? snapshot->state : DevProcessSession::State::stopped;
    const auto command = AppServerManager::displayedCommand(*site);
    Json entry{{"available", true},
               {"command", command ? Json(command->toStdString()) : Json(nullptr)},
               {"directory", site->directory.toStdString()},
               {"state", DevProcessSession::stateName(state).toStdString()},
               {"running", state == DevProcessSession::State::running},
               {"pending", state == DevProcessSession::State::starting}};
    if (snapshot && snapshot->phase) entry["phase"] = snapshot->phase->toStdString();
    if (snapshot && snapshot->pid) entry["pid"] = *snapshot->pid;
    if (snapshot && snapshot->exitCode && state == DevProcessSession::State::failed)
        entry["exitCode"] = *snapshot->exitCode;
    return entry;
}

Json DevtoolsOrchestrator::sessionReport(const QString& siteKey) {
    const std::optional<QString> vite = waitOnQueue<std::optional<QString>>(
        [siteKey](DevtoolsOrchestrator& self) -> std::optional<QString> {
            auto session = self.existingSession(siteKey);
            return session ? session->viteAddress() : std::nullopt;
        },
        std::nullopt);
    const std::optional<bool> viteAnswers =
        vite ? std::optional(ViteSession::isHotURLReachable(*vite, std::chrono::milliseconds(500))) : std::nullopt;
    Json report = waitOnQueue<Json>(
        [siteKey, viteAnswers](DevtoolsOrchestrator& self) -> Json {
            auto session = self.existingSession(siteKey);
            return session ? session->processStatus(viteAnswers) : Json(nullptr);
        },
        Json(nullptr));
    if (!report.is_object()) return idleReport(siteKey, appServerEntry(siteKey));
    report["app"] = appServerEntry(siteKey);
    return report;
}

Json DevtoolsOrchestrator::processReport(const QString& site) {
    const QString key = studioSiteKey(site);
    if (!devtoolsSwitchEnabled()) return Json{{"site", key.toStdString()}, {"app", appServerEntry(key)}};
    if (!servesSite(key)) return idleReport(key, appServerEntry(key));
    waitOnQueue<bool>([key](DevtoolsOrchestrator& self) { return self.sessionForSite(key) != nullptr; }, false);
    return sessionReport(key);
}

Json DevtoolsOrchestrator::allProcessReports() {
    const QStringList keys =
        devtoolsSwitchEnabled()
            ? waitOnQueue<QStringList>([](DevtoolsOrchestrator& self) { return self.sessions_.keys(); }, {})
            : QStringList();
    AppServerManager& manager = appServers();
    QStringList appKeys = answerOn<QStringList>(manager.queue(),
                                                [&manager]() -> std::optional<QStringList> {
                                                    QStringList sites;
                                                    for (const auto& session : manager.allSessions())
                                                        sites.append(session->site);
                                                    return sites;
                                                },
                                                {});
    appKeys.sort();
    Json reports = Json::array();
    // A session may exist for a host that is no site (the widget on the page of a name nothing serves): it is no
    // site's processes.
    for (const QString& key : keys)
        if (servesSite(key)) reports.push_back(sessionReport(key));
    for (const QString& key : appKeys)
        if (!keys.contains(key)) reports.push_back(Json{{"site", key.toStdString()}, {"app", appServerEntry(key)}});
    return reports;
}

std::optional<Json> DevtoolsOrchestrator::controlProcess(const QString& site, const QString& process, bool start) {
    const QString key = studioSiteKey(site);
    if (process == QLatin1String("app")) {
        AppServerManager& manager = appServers();
        if (start) {
            // Starting is what the command-line tool asks for, so a site that never ran gets its session now.
            if (isPlainName(key)) manager.performOnSession(key);
        } else {
            manager.stop(key);
        }
        return processReport(site);
    }
    const std::optional<QString> kind = messageKind(process);
    if (!kind) return std::nullopt;
    if (!devtoolsSwitchEnabled() || !servesSite(key)) return processReport(site);
    const Json message{{"type", (*kind + (start ? QStringLiteral(".start") : QStringLiteral(".stop"))).toStdString()}};
    waitOnQueue<bool>(
        [key, message](DevtoolsOrchestrator& self) {
            auto session = self.sessionForSite(key);
            self.client_->connect();
            session->resolveSitePath();
            session->handleBrowserMessage(message, nullptr);
            return true;
        },
        false);
    return sessionReport(key);
}

Json DevtoolsOrchestrator::processOutput(const QString& site, const QString& process, int lines) {
    const QString key = studioSiteKey(site);
    if (process == QLatin1String("app")) {
        AppServerManager& manager = appServers();
        const auto session = existingAppServerSession(manager, key);
        const QStringList output = session ? session->snapshot().output : QStringList();
        Json array = Json::array();
        for (qsizetype i = std::max<qsizetype>(0, output.size() - std::max(lines, 1)); i < output.size(); ++i)
            array.push_back(output[i].toStdString());
        return Json{{"app", std::move(array)}};
    }
    if (!servesSite(key)) return Json::object();
    return waitOnQueue<Json>(
        [key, process, lines](DevtoolsOrchestrator& self) {
            return self.sessionForSite(key)->processOutput(process, lines);
        },
        Json::object());
}

bool DevtoolsOrchestrator::ensureDevServer(const QString& site) {
    const QString key = studioSiteKey(site);
    if (key == buildSiteKey || !devtoolsSwitchEnabled() || !servesSite(key)) return false;
    // A public/hot that no server of the session wrote is probed here, off the queue: only a dead one is taken as
    // left over.
    const std::optional<QString> hotURL = waitOnQueue<std::optional<QString>>(
        [key](DevtoolsOrchestrator& self) {
            auto session = self.sessionForSite(key);
            self.client_->connect();
            session->resolveSitePath();
            return session->foreignHotURL();
        },
        std::nullopt);
    const std::optional<bool> hotAnswers =
        hotURL ? std::optional(ViteSession::isHotURLReachable(*hotURL, std::chrono::milliseconds(500))) : std::nullopt;
    return waitOnQueue<bool>(
        [key, hotAnswers](DevtoolsOrchestrator& self) {
            auto session = self.sessionForSite(key);
            return session->noteSiteRequest(hotAnswers);
        },
        false);
}

bool DevtoolsOrchestrator::isAgentRunning(const QString& site) const {
    const auto session = existingSession(studioSiteKey(site));
    return session && session->agentRunning;
}

void DevtoolsOrchestrator::broadcastToolUpdate(const QString& tool, const QString& version, const QString& state) {
    const Json message{{"type", "devtools.update"},
                       {"tool", tool.toStdString()},
                       {"version", version.toStdString()},
                       {"state", state.toStdString()}};
    queueAsync([message](DevtoolsOrchestrator& self) { self.broadcastToSessions(message); });
}

void DevtoolsOrchestrator::deliverPageContext(const QString& site, const Json& context) {
    queueAsync([site, context](DevtoolsOrchestrator& self) { self.recordPageContext(site, context); });
}

void DevtoolsOrchestrator::deliverPageError(const QString& site, const Json& error, const Json& request,
                                            const Json& context) {
    // A PHP error is Plix's own word, from the dump loader: a page that reports one is not heard.
    const bool claimsPhp = error.is_object() && error.value("type", Json("")) == Json("php");
    const Json heard = claimsPhp ? Json(nullptr) : error;
    queueAsync([site, heard, request, context](DevtoolsOrchestrator& self) {
        self.recordPageError(site, heard, context, request);
    });
}

void DevtoolsOrchestrator::deliverPhpFatal(const Json& entry) {
    queueAsync([entry](DevtoolsOrchestrator& self) { self.recordPhpFatal(entry); });
}

void DevtoolsOrchestrator::relayToSite(const QString& site, const Json& message) {
    queueAsync([site, message](DevtoolsOrchestrator& self) { self.sendToSite(site, message); });
}

void DevtoolsOrchestrator::relayCloudShipEnd(const QString& site, std::optional<qint64> exitCode,
                                             const std::optional<QString>& reason) {
    queueAsync([site, exitCode, reason](DevtoolsOrchestrator& self) { self.finishCloudShip(site, exitCode, reason); });
}

void DevtoolsOrchestrator::broadcastSiteInfo() {
    queueAsync([](DevtoolsOrchestrator& self) {
        for (const QString& key : self.sessionOrder_) {
            const auto& session = self.sessions_.value(key);
            session->sendJSON(session->makeSiteInfoMessage());
        }
    });
}

void DevtoolsOrchestrator::broadcastDumpsStatus() {
    queueAsync([](DevtoolsOrchestrator& self) {
        for (const QString& key : self.sessionOrder_) self.sessions_.value(key)->dumpsStatusChanged();
    });
}

}  // namespace plix
