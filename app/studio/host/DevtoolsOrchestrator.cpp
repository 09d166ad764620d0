/*
 * Links the browsers of local sites with the sidecar that runs their agents, holding one session
 * per site key. Sidecar callbacks and browser frames are posted to queue_, where the session,
 * lookup and page-report maps are worked on without locks. A sidecar message settles a waiting
 * callback, goes to the session of its worktree or is broadcast; a browser message finds its
 * session through browserBindings_. Workspace tool runs go to a background queue and post their
 * outcome back, while window work goes to the main thread. Instances come from create(), because
 * start() needs a shared pointer to exist before it can wire the callbacks.
 */
#include "app/studio/host/DevtoolsOrchestrator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <mutex>
#include <thread>

#include "app/base/DefaultNotificationCenter.h"
#include "app/foundation/DevtoolsSwitch.h"
#include "app/base/TessikConfig.h"
#include "app/integrations/PromptBridge.h"
#include "platform/json/JsonEncoder.h"
#include "app/services/PlixDevtools.h"
#include "app/sites/TessikSiteLoader.h"
#include "app/studio/handlers/CommandLineChecks.h"
#include "app/studio/handlers/DevtoolsContracts.h"
#include "app/studio/handlers/StudioAnalytics.h"
#include "app/studio/host/BuildDashboardSession.h"
#include "app/studio/host/BrowserSocketFrames.h"
#include "app/studio/host/DevtoolsDictation.h"
#include "app/studio/host/DevtoolsFileWatcher.h"
#include "app/studio/host/JsonFields.h"
#include "app/studio/host/WorkspaceTool.h"
#include "platform/defaults/UserDefaults.h"
#include "app/studio/host/Logging.h"

namespace plix {

namespace {

using Json = platform::json::Value;
using studiohost::optionalText;
using studiohost::text;

// Used by finishWorkspaceDelete when the tool's output holds no error text that can be shown.
const QString deleteFallbackMessage =
    QStringLiteral("Plix couldn't remove the workspace. Check the Plix log for details.");

// The platform's path standardisation: "~" expanded, "." and ".." folded, no trailing separator.
QString standardizedPath(const QString& path) {
    QString expanded = path;
    // Just a lone "~" or a leading "~/" is expanded. A form such as "~ann/site" keeps its tilde,
    // because swapping its first character for the home folder would build a wrong path.
    // "~/code/../site/" becomes the home folder followed by "/site".
    if (expanded == QLatin1String("~") || expanded.startsWith(QLatin1String("~/")))
        expanded.replace(0, 1, QDir::homePath());
    if (expanded.isEmpty()) return {};
    return QDir::cleanPath(expanded);
}

std::string toStd(const QString& value) { return value.toStdString(); }

// A lookup's key: the folder itself, as the sidecar names it in its answer, so that a site reached through a link
// (as every linked site is) meets the answer about its target.
QString repoLookupKey(const QString& path) {
    // Standardised twice: first so that the link resolver gets an expanded path, then so that its
    // result has the same form as other keys. An empty path stays empty, which applyRepoRecords
    // takes as a sign to skip the record.
    const QString standardized = standardizedPath(path);
    return standardized.isEmpty() ? standardized : standardizedPath(resolvedRealPath(standardized));
}

}  // namespace

// The form in which sessions, browser bindings and page reports are keyed. "Blog.Test" and "blog"
// both become "blog", and "api.blog.test" becomes "api.blog"; one ".test" at the end is cut and
// other endings stay. A map read with a raw host instead of this key would miss its entry.
QString studioSiteKey(const QString& host) {
    QString key = host.toLower();
    if (key.endsWith(QLatin1String(".test"))) key.chop(5);
    return key;
}

QString studioSiteAddress(const QString& site) {
    const TessikConfig config = TessikConfig::load();
    const bool secured = securedSiteNames(config.tld).contains(site);
    return (secured ? QStringLiteral("https://") : QStringLiteral("http://")) + site + QLatin1Char('.') + config.tld +
           QLatin1Char('/');
}

Json makeDevtoolsStatusMessage(const DevtoolsClient::ConnectionStatus& status) {
    Json message{{"type", "devtools.status"}, {"status", toStd(status.name())}};
    // The text goes out for the error kind alone; other kinds send just their name.
    if (status.kind == DevtoolsClient::ConnectionStatus::Kind::error) message["message"] = toStd(status.message);
    return message;
}

// A missing error, or one that is not an object, becomes an explicit null, so the field is present
// in both cases and a window can be told that its error is gone.
Json makeContextErrorMessage(const std::optional<Json>& storedError) {
    return {{"type", "context.error"},
            {"error", storedError && storedError->is_object() ? *storedError : Json(nullptr)}};
}

// Decides whether a later report without an error clears the stored one; storePageError passes the
// new request as the context. A failing status is tested before the page load flag, so a load
// answered with 500 keeps the error. After an error on GET /cart, a background GET /cart with
// status 200 clears it and GET /items does not, while a page load with 200 clears it whatever its
// path.
bool contextSupersedesError(const Json& error, const Json& context) {
    if (!context.is_object()) return true;
    // A missing status counts as 0 and so as not failing; 400 itself already counts as failing.
    const Json status = context.value("status", Json(0));
    if (status.is_number() && status.get<double>() >= 400) return false;
    const Json pageLoad = context.value("pageLoad", Json(false));
    if (pageLoad.is_boolean() && pageLoad.get<bool>()) return true;
    // An error without a request reads as an empty method and path, so a background request that
    // names either one does not match it.
    const Json request = error.is_object() ? error.value("request", Json::object()) : Json::object();
    return text(request, "method") == text(context, "method") && text(request, "path") == text(context, "path");
}

DevtoolsOrchestrator::DevtoolsOrchestrator(Options options)
    : options_(std::move(options)), queue_(QStringLiteral("plix.devtools.orchestrator")) {
    client_ = DevtoolsClient::create(options_.host, options_.port, options_.token);
}

std::shared_ptr<DevtoolsOrchestrator> DevtoolsOrchestrator::create(Options options) {
    // The last holder may be work on the orchestrator's own queue, whose thread cannot wait for itself when the
    // queue ends: the orchestrator then ends on a thread of its own.
    std::shared_ptr<DevtoolsOrchestrator> orchestrator(new DevtoolsOrchestrator(std::move(options)),
                                                       [](DevtoolsOrchestrator* ending) {
                                                           if (ending->queue_.isCurrent())
                                                               std::thread([ending] { delete ending; }).detach();
                                                           else
                                                               delete ending;
                                                       });
    // Called once the shared pointer owns the object: inside the constructor weak_from_this()
    // would still be empty, and the callbacks wired by start() could not lock it.
    orchestrator->start();
    return orchestrator;
}

DevtoolsOrchestrator::~DevtoolsOrchestrator() {
    // The handlers hold weak pointers, so one that is already running while the object ends finds
    // nothing to lock and does nothing.
    client_->onMessage = nullptr;
    client_->onStatusChange = nullptr;
}

void DevtoolsOrchestrator::start() {
    // The callbacks hold weak pointers because the client and the options they are stored in
    // belong to this object; strong ones would keep it alive for good. They lock twice, once to
    // reach the queue and once when the task runs, since the last holder may let go in between.
    std::weak_ptr<DevtoolsOrchestrator> weak = weak_from_this();
    // A timer given in the options is kept. The default one runs its work on queue_, where the
    // session maps may be touched.
    if (!options_.after)
        options_.after = [weak](std::chrono::milliseconds delay, std::function<void()> work) {
            if (auto self = weak.lock()) self->queue_.asyncAfter(delay, std::move(work));
        };
    client_->onMessage = [weak](const Json& message) {
        if (auto self = weak.lock())
            self->queue_.async([weak, message] {
                if (auto self = weak.lock()) self->handleSidecarMessage(message);
            });
    };
    client_->onStatusChange = [weak](const DevtoolsClient::ConnectionStatus& status) {
        if (auto self = weak.lock())
            self->queue_.async([weak, status] {
                if (auto self = weak.lock()) self->handleClientStatus(status);
            });
    };
    // The hosts known at the start are noted before watching begins, as the baseline for later
    // changes. When the registry cannot be read, the set is left as it was.
    if (const auto records = WorkspaceRegistry::load()) {
        const QMap<QString, QString> hosts = workspaceHostMap(*records);
        knownWorkspaceHosts_ = QSet<QString>(hosts.keyBegin(), hosts.keyEnd());
    }
    workspaceRegistry.onChange = [weak] {
        if (auto self = weak.lock())
            self->queue_.async([weak] {
                if (auto self = weak.lock()) self->workspaceRegistryDidChange();
            });
    };
    // Started last, so the handler and the host baseline are in place before a change can be
    // reported.
    workspaceRegistry.startWatching();
}

std::shared_ptr<DevtoolsOrchestrator> DevtoolsOrchestrator::createForApplication(ApplicationParts parts) {
    const DevtoolsSettings settings = DevtoolsSettings::current();
    Options options;
    options.host = settings.host;
    // Text that is not a number gives port 0.
    options.port = settings.port.toInt();
    options.token = PlixDevtools::accessToken();
    options.makeSession = std::move(parts.makeSession);
    // Held as a plain pointer and not owned, so the insights have to outlive the orchestrator.
    options.insights = &parts.insights;
    options.pendingToolUpdateMessage = std::move(parts.pendingToolUpdateMessage);
    options.openStudioPage = std::move(parts.openStudioPage);
    options.newerWidgetVersion = std::move(parts.newerWidgetVersion);
    // The application keeps its speech services as long as its host.
    options.dictation = std::shared_ptr<const DictationServices>(&parts.dictation, [](const DictationServices*) {});
    options.desktop = {
        .showSettings = std::move(parts.showSettings),
        .showDumpsWindow = std::move(parts.showDumpsWindow),
        .showMailWindow = std::move(parts.showMailWindow),
        .preserveLogs = std::move(parts.preserveLogs),
        .invalidatePreview = std::move(parts.invalidatePreview),
    };
    options.applyToolUpdates = std::move(parts.applyToolUpdates);
    return create(std::move(options));
}

DevtoolsDictationController& DevtoolsOrchestrator::dictation() {
    // Made at the first use. Without speech services an unavailable service takes their place, so
    // callers get a controller either way. The controller is owned here and is therefore given a
    // weak pointer; the work it hands back runs on queue_.
    if (!dictation_) {
        std::weak_ptr<DevtoolsOrchestrator> weak = weak_from_this();
        dictation_ = std::make_shared<DevtoolsDictationController>(
            options_.dictation ? options_.dictation->make() : makeUnavailableDictationService(),
            [weak](std::function<void()> work) {
                if (auto self = weak.lock()) self->queue_.async(std::move(work));
            });
    }
    return *dictation_;
}

bool DevtoolsOrchestrator::dictationLastKnownAvailable() const {
    // Reads the services' last known answer without building the controller, and is false when
    // there are no services.
    return options_.dictation && options_.dictation->lastKnownAvailability();
}

void DevtoolsOrchestrator::showSettings(const QString& pane) const {
    // The function is copied into the task instead of being reached through this, so the task can
    // still run after the orchestrator has gone. The other window calls below do the same.
    platform::dispatch::mainAsync([show = options_.desktop.showSettings, pane] { show(pane); });
}

void DevtoolsOrchestrator::showDumpsWindow() const { platform::dispatch::mainAsync(options_.desktop.showDumpsWindow); }

void DevtoolsOrchestrator::showMailWindow() const { platform::dispatch::mainAsync(options_.desktop.showMailWindow); }

void DevtoolsOrchestrator::invalidatePreview(const QString& site) const {
    platform::dispatch::mainAsync([invalidate = options_.desktop.invalidatePreview, site] { invalidate(site); });
}

void DevtoolsOrchestrator::openStudioPage(const QString& address) const {
    // The opener is optional; without one the request is dropped before a task is posted to the
    // main thread.
    if (!options_.openStudioPage) return;
    platform::dispatch::mainAsync([open = options_.openStudioPage, address] { open(address); });
}

// The work receives the orchestrator as an argument, so callers need not capture it and risk
// keeping it alive until the timer fires. If it has gone by then, the work is skipped.
void DevtoolsOrchestrator::after(std::chrono::milliseconds delay, std::function<void(DevtoolsOrchestrator&)> work) {
    std::weak_ptr<DevtoolsOrchestrator> weak = weak_from_this();
    options_.after(delay, [weak, work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

bool DevtoolsOrchestrator::sendToSidecar(const Json& message) {
    // A sender given in the options replaces the client's link entirely, its return value
    // included.
    if (options_.sendToSidecar) return options_.sendToSidecar(message);
    return client_->send(message);
}

void DevtoolsOrchestrator::connectSidecar() { client_->connect(); }

void DevtoolsOrchestrator::sendToDashboard(const Json& message) { buildDashboard().broadcast(message); }

BuildDashboardSession& DevtoolsOrchestrator::buildDashboard() {
    // Made at the first use, with a weak pointer back, since the orchestrator owns the dashboard.
    if (!buildDashboard_)
        buildDashboard_ = std::make_shared<BuildDashboardSession>(weak_from_this(), options_.dashboardBroadcast);
    return *buildDashboard_;
}

// Finds the site's session or makes it; existingSession is the lookup that does not create. The
// site key must already have passed through studioSiteKey, or a second session would arise for the
// same site.
std::shared_ptr<DevtoolsSessionOperations> DevtoolsOrchestrator::sessionForSite(const QString& siteKey) {
    if (auto found = sessions_.constFind(siteKey); found != sessions_.cend()) return *found;
    if (!options_.makeSession) qFatal("The Studio host was made without a session factory");
    auto session = options_.makeSession(siteKey, weak_from_this());
    std::weak_ptr<DevtoolsOrchestrator> weak = weak_from_this();
    // The session is stored in sessions_, so a strong pointer in its callback would make the two
    // keep each other alive.
    session->reportAgentActivity = [weak, siteKey](bool busy) {
        if (auto self = weak.lock()) self->publishProjectActivity(siteKey, busy);
    };
    sessions_.insert(siteKey, session);
    // sessions_ and sessionOrder_ must hold the same keys: the loops over the order use
    // sessions_.value(key) without a null check. The list also fixes which session comes first
    // when several match.
    sessionOrder_.append(siteKey);
    // A new session is told the current value here, because handleServerInfo informs existing
    // sessions just when the value changes.
    session->setSessionRuns(sidecarSessionRuns_);
    return session;
}

std::shared_ptr<DevtoolsSessionOperations> DevtoolsOrchestrator::existingSession(const QString& siteKey) const {
    return sessions_.value(siteKey);
}

void DevtoolsOrchestrator::broadcastToSessions(const Json& message) {
    for (const QString& key : sessionOrder_) sessions_.value(key)->sendJSON(message);
}

void DevtoolsOrchestrator::broadcastError(const QString& message) {
    broadcastToSessions(Json{{"type", "error"}, {"message", toStd(message)}});
}

void DevtoolsOrchestrator::handleClientStatus(const DevtoolsClient::ConnectionStatus& status) {
    using Kind = DevtoolsClient::ConnectionStatus::Kind;
    // Sent before the switch, so browsers hear of a lost link before the failures and resets that
    // follow from it.
    broadcastToSessions(makeDevtoolsStatusMessage(status));
    switch (status.kind) {
    case Kind::idle:
    case Kind::connecting: return;
    case Kind::open:
        // These requests are repeated on each opening of the link, not just the first, so a
        // sidecar that was restarted learns of the host's tools again.
        sendToSidecar(Json{{"type", "server.info"}});
        sendToSidecar(Json{{"type", "host.tools.register"}, {"tools", Json::array({DevtoolsDumpTool::definition()})}});
        sendToSidecar(Json{{"type", "models.list"}});
        fetchOpenCodeProviders();
        // A lookup asked for while the link was still being opened went nowhere: it is asked again.
        for (auto path = pendingRepoLookups_.keyBegin(); path != pendingRepoLookups_.keyEnd(); ++path)
            sendRepoResolve(*path);
        for (const QString& key : sessionOrder_) {
            // A session that already works in a worktree keeps it; the others in use ask for their
            // repository anew, which also makes up for lookups dropped when an earlier link was
            // lost.
            const auto& session = sessions_.value(key);
            if (session->inUse() && !session->worktreeId) session->resolveRepository();
        }
        reconcileStaleWorkspaces();
        return;
    case Kind::disconnected:
    case Kind::error:
        // A worktree asked of the sidecar that went will never be reported: the creation fails instead of
        // blocking every later one of its site.
        for (const PendingWorkspaceCreate& entry : std::exchange(pendingWorkspaceCreates, {}))
            if (const auto parent = existingSession(studioSiteKey(entry.parentSite)))
                parent->sendWorkspaceCreateError(
                    QStringLiteral("The workspace clone failed: the agent service went away."), entry.initiatorSite);
        // The sessions are reset first, then the lookups still waiting are dropped without calling
        // their callbacks. Sessions in use without a worktree ask again once the link is open.
        for (const QString& key : sessionOrder_) sessions_.value(key)->resetForSidecarLoss();
        pendingRepoLookups_.clear();
        repoLookupNonGit_.clear();
        // The answer to this request cannot arrive over the lost link, so it no longer counts as
        // outstanding.
        openCodeProvidersRequest_ = {};
        return;
    }
}

void DevtoolsOrchestrator::handleServerInfo(const Json& message) {
    sidecarVersion_ = optionalText(message, "version");
    // Taken just when it is an integer; a missing or differently typed version leaves the stored
    // one empty, which skips the check below.
    const Json protocol = message.value("protocolVersion", Json(nullptr));
    sidecarProtocolVersion_ =
        protocol.is_number_integer() ? std::optional<qint64>(protocol.get<qint64>()) : std::nullopt;
    // A newer protocol is noted in the log and nothing is refused: the link stays in use.
    if (sidecarProtocolVersion_ && *sidecarProtocolVersion_ >= 2)
        qCInfo(lcStudioHost).noquote() << QStringLiteral("[Devtools] plix-devtools-helper ") +
                                              sidecarVersion_.value_or(QStringLiteral("?")) +
                                              QStringLiteral(" speaks protocol ") +
                                              QString::number(*sidecarProtocolVersion_) +
                                              QStringLiteral("; this Plix supports 1");
    // A missing field, or one that is not a boolean, counts as false. The sessions are told just
    // when the value differs from the last one, so repeated server.info answers cause no extra
    // work.
    const Json runs = message.value("sessionRuns", Json(nullptr));
    const bool sessionRuns = runs.is_boolean() && runs.get<bool>();
    if (sessionRuns != sidecarSessionRuns_) {
        sidecarSessionRuns_ = sessionRuns;
        for (const QString& key : sessionOrder_) sessions_.value(key)->setSessionRuns(sessionRuns);
    }
}

// The dispatcher's reading of a field: strings as they are, numbers and booleans as text, anything else empty.
QString DevtoolsOrchestrator::fieldText(const Json& object, const char* key) {
    // Null, a missing key and an object or array all give the empty string, so callers cannot tell
    // them apart. A number keeps its JSON spelling: an id sent as 7 reads "7" and matches an id
    // stored as text.
    if (!object.is_object()) return {};
    const auto found = object.find(key);
    if (found == object.end()) return {};
    if (found->is_string()) return QString::fromStdString(found->get<std::string>());
    if (found->is_boolean()) return found->get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (found->is_number()) return QString::fromStdString(found->dump());
    return {};
}

void DevtoolsOrchestrator::handleSidecarMessage(const Json& message) {
    // The tests below run from the exact to the general, and their order matters. A message that
    // is not an object gets an empty type, so it does not reach the branches that read members
    // directly. What matches no branch is dropped without a log line.
    const QString type = message.is_object() ? fieldText(message, "type") : QString();
    if (type == QLatin1String("server.info")) return handleServerInfo(message);
    if (type == QLatin1String("models.result")) return handleModelsResult(message);
    if (type == QLatin1String("host.tool.call")) {
        // This one tool is answered by the host itself; other tool calls are passed on to the
        // browsers.
        if (fieldText(message, "name") == QLatin1String("GetPlixInsights")) return handleInsightsToolCall(message);
        // A tool of a browser: every session's browsers hear of it, the one that has it answers.
        broadcastToSessions(Json{{"type", "host.tool.call"},
                                 {"callId", toStd(fieldText(message, "callId"))},
                                 {"name", toStd(fieldText(message, "name"))},
                                 {"args", message.value("args", Json(nullptr))}});
        return;
    }
    // This answer and its error are caught before the "opencode." prefix test, which would
    // otherwise relay them raw and leave the outstanding request unsettled.
    if (type == QLatin1String("opencode.providers")) return handleProvidersResult(message);
    if (type == QLatin1String("opencode.error") &&
        fieldText(message, "action") == QLatin1String("opencode.providers.list"))
        return failProvidersRequest(message);
    if (type.startsWith(QLatin1String("opencode."))) {
        // A provider connected or removed changes what can run: every open picker hears the new list at once.
        if (type == QLatin1String("opencode.auth.updated") || type == QLatin1String("opencode.config.updated")) {
            // The cached providers go before the models are asked for again. The flag below
            // records whether that request went out, so a failed send does not leave it waiting
            // for an answer.
            invalidateProvidersCache();
            modelsAfterProviderChange_ = sendToSidecar(Json{{"type", "models.list"}});
        }
        broadcastToSessions(message);
        sendToDashboard(message);
        return;
    }
    // The single record is wrapped in an array of one, so a direct answer and a whole list take
    // the same path.
    if (type == QLatin1String("repo.resolved"))
        return applyRepoRecords(Json::array({message.value("repo", Json(nullptr))}));
    // The path goes through the same key function as in ensureRepo; a differing spelling would
    // leave the waiters in place for good. They get no id, just the error text.
    if (type == QLatin1String("repo.resolve_error"))
        return completeRepoLookups(repoLookupKey(fieldText(message, "path")), std::nullopt, false,
                                   fieldText(message, "error"));
    if (type == QLatin1String("repo.list")) return applyRepoRecords(message.value("repos", Json(nullptr)));
    if (type == QLatin1String("repo.git_initialized") || type == QLatin1String("repo.git_init_error")) {
        const QString repo = fieldText(message, "repoId");
        const bool failed = type == QLatin1String("repo.git_init_error");
        for (const QString& key : sessionOrder_) {
            const auto& session = sessions_.value(key);
            // Several sites can share one repository, so the loop goes on after a match. Sessions
            // of other repositories hear nothing.
            if (!session->repoId || *session->repoId != repo) continue;
            if (!failed) {
                session->sendJSON(Json{{"type", "repo.git_initialized"}});
                continue;
            }
            // The session works out its own state before its browsers get the error. Success is
            // passed on as it is, without this step.
            session->refreshNonGitState();
            session->sendJSON(
                Json{{"type", "repo.git_init_error"},
                     {"error", toStd(optionalText(message, "error").value_or(QStringLiteral("git init failed")))}});
        }
        return;
    }
    if (type == QLatin1String("worktree.list")) {
        // Taken out of the map before the waiters run, so one that asks for the list again starts
        // a new entry instead of growing the one being walked. One answer settles the waiters of
        // its repository together; a second answer then finds none.
        const auto waiters = pendingWorktreeListLookups_.take(fieldText(message, "repoId"));
        const Json worktrees = message.value("worktrees", Json(nullptr));
        for (const auto& waiter : waiters) waiter(worktrees);
        return;
    }
    if (type == QLatin1String("worktree.created"))
        return handleWorktreeCreated(message.value("worktree", Json(nullptr)));
    if (type == QLatin1String("worktree.create_error")) return handleWorktreeCreateError(message);
    if (type == QLatin1String("error")) {
        const QString text = fieldText(message, "message");
        qCInfo(lcStudioHost).noquote() << QStringLiteral("[PlixDevtools] helper error: ") + text;
        // Adding a repository that is already there does no harm, so this complaint ends in the
        // log and does not fail the lookups below.
        if (text.contains(QLatin1String("already been added"), Qt::CaseInsensitive)) return;
        // This kind of error names no path, so it cannot be matched to one lookup: with some
        // waiting, they all fail with its text. When none waits, the browsers are told instead.
        if (!pendingRepoLookups_.isEmpty()) {
            const auto lookups = std::exchange(pendingRepoLookups_, {});
            for (const auto& waiters : lookups)
                for (const auto& waiter : waiters) waiter(std::nullopt, false, text);
            return;
        }
        return broadcastError(text);
    }
    // Messages of one worktree go to the session that works in it.
    if (const QString worktree = fieldText(message, "worktreeId"); !worktree.isEmpty()) {
        // The first match in creation order takes the message. If no session works in that
        // worktree, the message falls through to the error test, where ordinary ones are dropped
        // and failures are still shown.
        for (const QString& key : sessionOrder_) {
            const auto& session = sessions_.value(key);
            if (session->worktreeId == worktree) return session->handleSidecarMessage(message);
        }
    }
    if (type.endsWith(QLatin1String(".error")) || type.endsWith(QLatin1String("_error"))) {
        // The text comes from "error", then "message", then the type itself. A bare
        // "agent.start_error" is thus shown as "agent.start_error: agent.start_error" and not as
        // an empty line.
        const QString text = optionalText(message, "error").value_or(optionalText(message, "message").value_or(type));
        qCInfo(lcStudioHost).noquote() << QStringLiteral("[PlixDevtools] unhandled helper error event ") + type +
                                              QStringLiteral(": ") + text;
        broadcastError(type + QStringLiteral(": ") + text);
    }
}

void DevtoolsOrchestrator::handleWorktreeCreated(const Json& worktree) {
    const QString repo = fieldText(worktree, "repo_id");
    const QString branch = fieldText(worktree, "branch");
    // A workspace being created for this repository comes before a session that expects a worktree
    // of its own. There is one pending creation per repository id.
    if (const auto pending = pendingWorkspaceCreates.constFind(repo); pending != pendingWorkspaceCreates.cend()) {
        const auto parent = existingSession(studioSiteKey(pending->parentSite));
        // When isRepoWorkspace holds for the parent's folder, the worktree is not taken for the
        // requested clone. The pending entry then stays for a later message, and this worktree may
        // still go to a session that expects one.
        if (parent && !isRepoWorkspace(worktree, parent->sitePath)) {
            // Taken out before the session continues, so the repository is free for another
            // creation. The iterator found above is invalid from here on, which is why the entry
            // is used in its place.
            const PendingWorkspaceCreate entry = pendingWorkspaceCreates.take(repo);
            qCInfo(lcStudioHost).noquote() << QStringLiteral("[PlixDevtools] workspace worktree.created repoId=") +
                                                  repo + QStringLiteral(" branch=") + branch;
            parent->continueWorkspaceCreate(worktree, entry.request());
            return;
        }
    }
    if (const auto session = sessionExpectingWorktree(repo)) {
        qCInfo(lcStudioHost).noquote() << QStringLiteral("[PlixDevtools] worktree.created repoId=") + repo +
                                              QStringLiteral(" id=") + fieldText(worktree, "id") +
                                              QStringLiteral(" branch=") + branch;
        session->adoptWorktree(worktree);
        return;
    }
    // Gathered for the log line alone; the worktree is left without a session.
    QStringList expected;
    for (const QString& key : sessionOrder_)
        if (const auto& wanted = sessions_.value(key)->expectingWorktreeForRepoId)
            expected.append(QLatin1Char('"') + *wanted + QLatin1Char('"'));
    qCInfo(lcStudioHost).noquote() << QStringLiteral("[PlixDevtools] worktree.created repoId=") + repo +
                                          QStringLiteral(" \u2014 no matching session (expected one of: [") +
                                          expected.join(QStringLiteral(", ")) + QStringLiteral("])");
}

void DevtoolsOrchestrator::handleWorktreeCreateError(const Json& message) {
    const QString repo = fieldText(message, "repoId");
    const QString error =
        optionalText(message, "error")
            .value_or(optionalText(message, "message").value_or(QStringLiteral("worktree.create failed")));
    qCInfo(lcStudioHost).noquote() << QStringLiteral("[PlixDevtools] worktree.create_error repoId=") + repo +
                                          QStringLiteral(": ") + error;
    // The same order as for a created worktree: pending creation, expecting session, then the
    // browsers at large. The entry is removed even when its parent session has gone, since it
    // would otherwise block later creations for the repository.
    if (const auto pending = pendingWorkspaceCreates.constFind(repo); pending != pendingWorkspaceCreates.cend()) {
        const PendingWorkspaceCreate entry = pendingWorkspaceCreates.take(repo);
        if (const auto parent = existingSession(studioSiteKey(entry.parentSite)))
            parent->sendWorkspaceCreateError(QStringLiteral("The workspace clone failed: ") + error,
                                             entry.initiatorSite);
        return;
    }
    if (const auto session = sessionExpectingWorktree(repo)) return session->reportWorktreeError(error);
    broadcastError(QStringLiteral("Worktree create failed: ") + error);
}

std::shared_ptr<DevtoolsSessionOperations> DevtoolsOrchestrator::sessionExpectingWorktree(const QString& repoId) const {
    for (const QString& key : sessionOrder_) {
        const auto& session = sessions_.value(key);
        // An empty optional does not equal a string, not even an empty one, so a session that
        // expects nothing is passed over. When two expect the same repository, the older session
        // wins.
        if (session->expectingWorktreeForRepoId == repoId) return session;
    }
    return nullptr;
}

// ---- browsers ----

void DevtoolsOrchestrator::attachBrowser(const Socket& socket, const QString& host, StudioPower power) {
    std::weak_ptr<DevtoolsOrchestrator> weak = weak_from_this();
    queue_.async([weak, socket, host, power] {
        // The whole greeting runs as one task on the queue, so the binding is in place before a
        // later task looks up this socket. If the orchestrator has gone, the browser is not taken
        // up.
        auto self = weak.lock();
        if (!self) return;
        // Set before the first write: messages are sent on the shared queue, and a browser that
        // stops reading would otherwise hold up the other sites.
        setSocketSendTimeout(10, *socket);
        const QString key = studioSiteKey(host);
        // Bound by the socket's address. detachBrowser has to remove the entry, because a later
        // socket may get the same address.
        self->browserBindings_.insert(socket.get(), key);
        self->attachedBrowsers_ = self->browserBindings_.size();
        // The dashboard keeps its own browsers, so this key gets no site session here and none of
        // the greeting below.
        if (key == buildSiteKey) return self->buildDashboard().addBrowser(socket, power);
        auto session = self->sessionForSite(key);
        // Noted for showStudioWindows, which sends to the browsers in this set alone.
        if (power == StudioPower::window) session->poweredBrowsers.insert(socket.get());
        session->addBrowser(socket);
        // start() does not open the sidecar link; a browser's arrival does. The requests below may
        // therefore be made before it is open, and a repository lookup made too early is sent
        // again by handleClientStatus.
        self->client_->connect();
        session->greetBrowser(socket);
        session->requestSessionList();
        if (session->currentSessionId) session->requestHistory(*session->currentSessionId, socket);
        session->sendProjectFiles();
        session->sendAgentStatus(socket);
        if (!session->worktreeId) session->resolveRepository();
        // Sent without a socket, so it goes to the whole session and not just the new browser; the
        // page context below is given the socket and goes to this one alone.
        if (self->cachedModels_) session->sendJSON(self->makeModelsMessage(*self->cachedModels_));
        session->sendJSON(self->contextErrorFor(key, *session));
        if (const auto latest = self->latestPageContext(key))
            if (auto message = pageContextMessage(*latest)) session->sendJSON(*message, socket);
        session->sendJSON(session->makeSiteInfoMessage());
        // The notice is a Qt JSON object while the session sends the platform's JSON type, so it
        // passes through text. One that cannot be parsed back is left out.
        if (self->options_.pendingToolUpdateMessage)
            if (const auto notice = self->options_.pendingToolUpdateMessage())
                if (auto json =
                        platform::json::parse(QJsonDocument(*notice).toJson(QJsonDocument::Compact).toStdString()))
                    session->sendJSON(*json);
        session->sendWorkspaceList();
        session->sendGondalStatus();
        // A question of the running cloud ship that no page has answered yet.
        if (session->cloudPromptToken)
            if (auto question = PromptBridge::shared().pendingPayload(*session->cloudPromptToken))
                session->sendJSON(*question);
    });
}

void DevtoolsOrchestrator::detachBrowser(const Socket& socket) {
    std::weak_ptr<DevtoolsOrchestrator> weak = weak_from_this();
    queue_.async([weak, socket] {
        auto self = weak.lock();
        if (!self) return;
        // A socket without a binding is ignored, so detaching twice does no harm.
        const auto binding = self->browserBindings_.constFind(socket.get());
        if (binding == self->browserBindings_.cend()) return;
        // Copied before the erase, which destroys the value the iterator points to. The session
        // itself stays when its last browser leaves, with its conversation state ready for the
        // next one.
        const QString key = *binding;
        self->browserBindings_.erase(binding);
        self->attachedBrowsers_ = self->browserBindings_.size();
        if (key == buildSiteKey) return self->buildDashboard().removeBrowser(socket);
        if (auto session = self->existingSession(key)) session->removeBrowser(socket);
    });
}

void DevtoolsOrchestrator::handleBrowserMessage(const Socket& socket, const std::string& messageText) {
    std::weak_ptr<DevtoolsOrchestrator> weak = weak_from_this();
    queue_.async([weak, socket, messageText] {
        auto self = weak.lock();
        if (!self) return;
        // A frame from a socket that was not attached, or is already detached, is dropped before
        // it is parsed.
        const auto binding = self->browserBindings_.constFind(socket.get());
        if (binding == self->browserBindings_.cend()) return;
        // A page's frame: nested past the bound it reads as no message, before any deep value is built.
        const Json message = platform::json::parse(messageText).value_or(Json(nullptr));
        // Analytics are taken out first, so they are handled alike for the dashboard and the
        // sites.
        if (text(message, "type") == QLatin1String("analytics.track")) return forwardBrowserAnalytics(message);
        if (*binding == buildSiteKey) return self->buildDashboard().handleMessage(message, socket);
        // A binding can outlive its session, since removeSession leaves the bindings alone; the
        // message is then dropped, and no new session is made for it.
        if (auto session = self->existingSession(*binding)) session->handleBrowserMessage(message, socket);
    });
}

void DevtoolsOrchestrator::closeAllSessions() {
    std::weak_ptr<DevtoolsOrchestrator> weak = weak_from_this();
    queue_.async([weak] {
        auto self = weak.lock();
        if (!self) return;
        // The sessions are reset but stay in the map with their browsers bound, so they can be
        // used again.
        for (const QString& key : self->sessionOrder_) self->sessions_.value(key)->resetForSidecarLoss();
        self->pendingRepoLookups_.clear();
    });
}

void DevtoolsOrchestrator::shutDownSessions() {
    // Unlike closeAllSessions this waits for the queue, so that the language servers are told to
    // stop before the caller goes on. The wait is limited to ten seconds, so a blocked queue
    // cannot hold it up for good.
    queue_.syncFor(
        [this] {
            for (const QString& key : sessionOrder_) sessions_.value(key)->stopLanguageServer();
        },
        std::chrono::seconds(10));
}

// ---- repositories ----

void DevtoolsOrchestrator::ensureRepo(const QString& path, bool nonGit, RepoCompletion completion) {
    // Worked out before the task is posted, so links are resolved on the caller's thread and not
    // on the shared queue.
    const QString standardized = repoLookupKey(path);
    std::weak_ptr<DevtoolsOrchestrator> weak = weak_from_this();
    queue_.async([weak, standardized, nonGit, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) return;
        qCInfo(lcStudioHost).noquote() << QStringLiteral("[PlixDevtools] ensureRepo path=") + standardized +
                                              QStringLiteral(" nonGit=") +
                                              (nonGit ? QStringLiteral("true") : QStringLiteral("false"));
        // Requests for one folder are joined. The first finds the list empty and sends the lookup;
        // a second for the same folder is just appended, and the single answer then calls both.
        QList<RepoCompletion>& waiting = self->pendingRepoLookups_[standardized];
        const bool outstanding = !waiting.isEmpty();
        waiting.append(completion);
        if (outstanding) return;
        // The flag of the request that started the lookup counts; that of a joined one is not
        // used. It is kept until the answer, because handleClientStatus may have to send the
        // lookup again.
        self->repoLookupNonGit_.insert(standardized, nonGit);
        self->sendRepoResolve(standardized);
    });
}

void DevtoolsOrchestrator::sendRepoResolve(const QString& path) {
    Json message{{"type", "repo.resolve"}, {"path", toStd(path)}};
    // The field is sent when true and left out otherwise; a path without a stored flag reads as
    // false.
    if (repoLookupNonGit_.value(path)) message["nonGit"] = true;
    sendToSidecar(message);
}

void DevtoolsOrchestrator::completeRepoLookups(const QString& path, std::optional<QString> repoId, bool nonGit,
                                               std::optional<QString> error) {
    // Both entries are removed before the callbacks run, so a new request for the same folder
    // counts as a first one and is sent. For a path that nobody waits for this does nothing.
    repoLookupNonGit_.remove(path);
    const auto waiters = pendingRepoLookups_.take(path);
    for (const auto& waiter : waiters) waiter(repoId, nonGit, error);
}

void DevtoolsOrchestrator::applyRepoRecords(const Json& records) {
    if (!records.is_array()) return;
    // Matching sessions are brought up to date before the waiters are called, so a waiter sees
    // their new state. Records that nobody asked for still refresh the sessions of their
    // repository.
    for (const Json& record : records) {
        const QString path = repoLookupKey(text(record, "path"));
        if (path.isEmpty()) continue;
        const Json flag = record.value("non_git", Json(false));
        const bool nonGit = flag.is_boolean() && flag.get<bool>();
        const QString id = text(record, "id");
        for (const QString& key : sessionOrder_) {
            const auto& session = sessions_.value(key);
            if (!session->repoId || *session->repoId != id) continue;
            // The sidecar's word counts only for a folder without a commit of its own.
            session->reportedNonGit = nonGit;
            session->refreshNonGitState();
        }
        // A record without an id reaches the waiters as neither id nor error, so they must cope
        // with both being empty.
        completeRepoLookups(path, id.isEmpty() ? std::nullopt : std::optional(id), nonGit, std::nullopt);
    }
}

void DevtoolsOrchestrator::listWorktrees(const QString& repoId, std::function<void(const Json&)> completion) {
    // The callback is stored before the request is sent, so the answer cannot find it missing.
    // Unlike ensureRepo, a request goes out for each call, though the first answer settles the
    // callbacks waiting by then.
    pendingWorktreeListLookups_[repoId].append(std::move(completion));
    sendToSidecar(Json{{"type", "worktree.list"}, {"repoId", toStd(repoId)}});
}

// ---- relays and page reports ----

void DevtoolsOrchestrator::focusAgentSession(const QString& site, const std::optional<QString>& sessionId,
                                             std::function<void(bool)> completion) {
    // The session is asked on the calling thread and just the outcome goes to the main thread, so
    // callers have to be on the queue that owns the sessions. A site without a session answers
    // false.
    auto session = existingSession(studioSiteKey(site));
    const bool answered = session && session->sendSessionFocus(sessionId);
    platform::dispatch::mainAsync([completion = std::move(completion), answered] {
        if (completion) completion(answered);
    });
}

void DevtoolsOrchestrator::showStudioWindows(const QString& site, const QString& conversation,
                                             std::function<void(bool)> completion) {
    qsizetype shown = 0;
    if (auto session = existingSession(studioSiteKey(site))) {
        Json show{{"type", "studio.show"}};
        if (!conversation.isEmpty()) show["sessionId"] = conversation.toStdString();
        // Walks a copy, because a failed write removes the browser from the session's own list
        // during the loop. With two Studio windows of which one fails, shown ends at 1 and the
        // caller hears true.
        for (const Socket& socket : QList<Socket>(session->subscribers)) {
            if (!session->poweredBrowsers.contains(socket.get())) continue;
            session->sendJSON(show, socket);
            // A browser whose write failed was dropped.
            if (session->subscribers.contains(socket)) ++shown;
        }
    }
    platform::dispatch::mainAsync([completion = std::move(completion), shown] {
        if (completion) completion(shown > 0);
    });
}

void DevtoolsOrchestrator::sendToSite(const QString& site, const Json& message) {
    // For a site without a session the message is dropped, not kept for later.
    if (auto session = existingSession(studioSiteKey(site))) session->sendJSON(message);
}

void DevtoolsOrchestrator::finishCloudShip(const QString& site, std::optional<qint64> exitCode,
                                           const std::optional<QString>& reason) {
    if (auto session = existingSession(studioSiteKey(site))) session->reportCloudShipEnd(exitCode, reason);
}

void DevtoolsOrchestrator::recordPageContext(const QString& site, const Json& context) {
    const QString key = studioSiteKey(site);
    // Stored even when no session exists yet, so attachBrowser can give the latest page to a
    // browser that comes later.
    latestContextBySite_.insert(key, context);
    auto session = existingSession(key);
    if (!session) return;
    session->lastSiteRequestAt = options_.now();
    if (auto message = pageContextMessage(context)) session->sendJSON(*message);
}

// The Studio windows follow the page the user is on: its address and title as the page reported them, data cut to
// bounds, which a window shows above its prompt box and sends with its prompts.
std::optional<DevtoolsOrchestrator::Json> DevtoolsOrchestrator::pageContextMessage(const Json& context) {
    // A report that names no page says nothing of where the user is.
    if (!context.is_object() || text(context, "url").isEmpty()) return std::nullopt;
    // The limit counts the UTF-16 units of the string; the UTF-8 text that is sent can be longer
    // in bytes.
    const auto member = [&](const char* name, qsizetype limit) {
        return text(context, name).left(limit).toStdString();
    };
    return Json{{"type", "page.context"},
                {"url", member("url", 2000)},
                {"pathname", member("pathname", 2000)},
                {"title", member("title", 300)}};
}

namespace {

// The run a page load names, as the dump loader told the page; "" for none.
std::string phpRunOf(const Json& request) {
    // Just a page load is matched to a PHP run; a background request gives an empty run even if it
    // names one.
    const QString run = request.is_object() && request.value("pageLoad", Json(false)) == Json(true)
                            ? text(request, "phpRun")
                            : QString();
    // Twenty lowercase hexadecimal digits; one fewer, or a capital letter, gives "", and the error
    // is then stored without waiting for a PHP report.
    static const QRegularExpression shape(QStringLiteral("^[0-9a-f]{20}$"));
    return shape.match(run).hasMatch() ? run.toStdString() : std::string();
}

// The page's error from its run's fatal error, as PHP prints it: "Fatal error: <message> in <file> on line <n>",
// the uncaught exception's trace for its stack.
Json phpPageError(const Json& entry, const Json& context, const Json& request) {
    const Json data = entry.value("data", Json::object());
    const Json details = data.is_object() ? data.value("context", Json::object()) : Json::object();
    const QString kind = text(details, "fatal");
    QString message = text(data, "message");
    // PHP appends the trace to the message of an uncaught exception. It is cut off here, since the
    // trace is sent separately as the stack: "Uncaught Exception: no\nStack trace:\n#0 {main}"
    // keeps just its first line.
    const qsizetype trace = message.indexOf(QLatin1String("\nStack trace:"));
    if (trace >= 0) message.truncate(trace);
    const QString file = text(details, "file");
    const Json line = details.is_object() ? details.value("line", Json(nullptr)) : Json(nullptr);
    // An uncaught exception's message names where it was thrown already.
    if (!message.contains(QLatin1String(" in ")) && !file.isEmpty())
        message += QStringLiteral(" in ") + file +
                   (line.is_number_integer() ? QStringLiteral(" on line ") + QString::number(line.get<long long>())
                                             : QString());
    Json error{{"type", "php"}, {"message", toStd((kind + QStringLiteral(": ") + message).left(2000))}};
    if (!file.isEmpty()) error["filename"] = toStd(file);
    if (line.is_number_integer()) error["lineno"] = line;
    const Json exception = details.is_object() ? details.value("exception", Json(nullptr)) : Json(nullptr);
    if (const QString stack = text(exception, "trace"); !stack.isEmpty()) error["stack"] = toStd(stack.left(6000));
    if (const QString address = text(context, "url"); !address.isEmpty()) error["url"] = toStd(address);
    if (const Json status = request.value("status", Json(nullptr)); status.is_number_integer())
        error["status"] = status;
    // The method is fixed because phpRunOf lets through page loads alone. contextSupersedesError
    // later compares this method and path with those of new requests.
    error["request"] = Json{{"method", "GET"}, {"path", toStd(text(request, "path"))}};
    return error;
}

// How many PHP errors wait for their page, and pages for their PHP error.
constexpr std::size_t phpRunsKept = 32;

}  // namespace

void DevtoolsOrchestrator::recordPageError(const QString& site, const Json& error, const Json& context,
                                           const Json& request) {
    // The page's report and PHP's fatal error for one run can arrive in either order. The one that
    // comes first is kept under the run's id, and the second finds it there and joins the two.
    // Reports without a run are stored at once.
    const std::string run = phpRunOf(request);
    if (run.empty()) return storePageError(site, error, context, request);
    const auto fatal =
        std::find_if(phpFatals_.begin(), phpFatals_.end(), [&](const auto& known) { return known.first == run; });
    if (fatal != phpFatals_.end()) {
        // Built before the erase, which destroys the entry it reads from. PHP's account replaces
        // the page's own error.
        const Json shown = phpPageError(fatal->second, context, request);
        phpFatals_.erase(fatal);
        return storePageError(site, shown, context, request);
    }
    // The page is remembered for a fatal error still to come, and its own report is stored below
    // right away, since such an error may not follow. If it does, recordPhpFatal stores a new
    // error over this one.
    phpRunPages_.emplace_back(run, PhpRunPage{site, context, request});
    if (phpRunPages_.size() > phpRunsKept) phpRunPages_.pop_front();
    storePageError(site, error, context, request);
}

void DevtoolsOrchestrator::recordPhpFatal(const Json& entry) {
    // An entry without a run id cannot be matched to a page and is ignored.
    const std::string run = entry.is_object() ? toStd(text(entry, "request_id")) : std::string();
    if (run.empty()) return;
    const auto page =
        std::find_if(phpRunPages_.begin(), phpRunPages_.end(), [&](const auto& known) { return known.first == run; });
    if (page == phpRunPages_.end()) {
        phpFatals_.emplace_back(run, entry);
        if (phpFatals_.size() > phpRunsKept) phpFatals_.pop_front();
        return;
    }
    // Moved out before the erase, because the site, context and request are still needed
    // afterwards.
    const PhpRunPage shown = std::move(page->second);
    phpRunPages_.erase(page);
    storePageError(shown.site, phpPageError(entry, shown.context, shown.request), shown.context, shown.request);
}

void DevtoolsOrchestrator::storePageError(const QString& site, const Json& error, const Json& context,
                                          const Json& request) {
    const QString key = studioSiteKey(site);
    const auto session = existingSession(key);
    // An object is a new error and replaces the stored one; anything else means that the request
    // went without an error, and may clear it. The error's context is kept beside it, since the
    // user may move to another page before it is asked for.
    if (error.is_object()) {
        latestErrorBySite_.insert(key, error);
        latestErrorContextBySite_.insert(key, context);
        // A page reports an error once for each time it happens: the failing page loaded again brings it anew.
        if (session) session->sentPageError.reset();
    } else {
        const auto stored = latestErrorBySite_.constFind(key);
        // Nothing is sent when no error was stored or when the stored one still stands, so the
        // windows keep what they show.
        if (stored == latestErrorBySite_.cend() || !contextSupersedesError(*stored, request)) return;
        latestErrorBySite_.remove(key);
        latestErrorContextBySite_.remove(key);
        // Gone from the site: when it comes back it is new again.
        if (session) session->sentPageError.reset();
    }
    // Reached after an actual change, so the browsers get either the new error or the null that
    // clears the old one.
    if (session) session->sendJSON(contextErrorFor(key, *session));
}

Json DevtoolsOrchestrator::contextErrorFor(const QString& siteKey, const DevtoolsSessionOperations& session) const {
    const auto stored = latestErrorBySite_.constFind(siteKey);
    // An error equal to the one the session has marked as sent is shown as null, until
    // storePageError resets that mark.
    if (stored == latestErrorBySite_.cend() || (session.sentPageError && *session.sentPageError == *stored))
        return makeContextErrorMessage(std::nullopt);
    return makeContextErrorMessage(*stored);
}

std::optional<Json> DevtoolsOrchestrator::latestPageContext(const QString& siteKey) const {
    const auto found = latestContextBySite_.constFind(siteKey);
    return found == latestContextBySite_.cend() ? std::nullopt : std::optional(*found);
}

std::optional<Json> DevtoolsOrchestrator::latestPageError(const QString& siteKey) const {
    const auto found = latestErrorBySite_.constFind(siteKey);
    return found == latestErrorBySite_.cend() || !found->is_object() ? std::nullopt : std::optional(*found);
}

std::pair<std::optional<Json>, std::optional<Json>> DevtoolsOrchestrator::latestSiteError(const QString& site) {
    std::pair<std::optional<Json>, std::optional<Json>> answer;
    // Waits for the queue, because the maps are changed there, and gives up after ten seconds.
    queue_.syncFor(
        [&] {
            const QString key = studioSiteKey(site);
            if (auto error = latestErrorBySite_.constFind(key);
                error != latestErrorBySite_.cend() && error->is_object())
                answer.first = *error;
            // The context stored with the error comes first and the site's latest page second, so
            // an error is paired with the page it happened on. With no error stored, the latest
            // page is still returned on its own.
            std::optional<Json> context;
            if (auto found = latestErrorContextBySite_.constFind(key); found != latestErrorContextBySite_.cend())
                context = *found;
            else if (auto found = latestContextBySite_.constFind(key); found != latestContextBySite_.cend())
                context = *found;
            if (context && context->is_object()) answer.second = *context;
        },
        std::chrono::seconds(10));
    return answer;
}

// ---- workspaces, prompts, auto-start ----

void DevtoolsOrchestrator::startPromptBuild(const QString& siteHost, const QString& prompt,
                                            const std::optional<QString>& agent, const std::optional<QString>& model,
                                            const QString& pageAddress) {
    const QString key = studioSiteKey(siteHost);
    // Makes the session before a browser is attached, so the prompt has a place to wait. An
    // address that is already set is kept, and a missing agent becomes an empty string while a
    // missing model stays unset.
    auto session = sessionForSite(key);
    if (!session->pageAddress) session->pageAddress = pageAddress;
    session->isBuild = true;
    session->pendingPrompts.append({prompt, agent.value_or(QString()), model});
    qCInfo(lcStudioHost).noquote() << QStringLiteral("[PlixDevtools] prompt build for ") + key;
}

std::optional<StudioSession> DevtoolsOrchestrator::session(const QString& siteKey) const {
    // Looks the key up as given and makes no session, so callers have to reduce a host with
    // studioSiteKey first.
    const auto found = existingSession(siteKey);
    if (!found) return std::nullopt;
    return StudioSession{found->site, found->pageAddress, found->isBuild, found->pendingPrompts,
                         found->pendingAutoStartStop};
}

void DevtoolsOrchestrator::requestWorkspaceCreate(const QString& parentSite, const QJsonObject& request,
                                                  bool openStudio, const std::optional<QString>& databaseMode) {
    // The inspector's prompt goes on to the new workspace's agent, as a fresh conversation of its own.
    const QString prompt = request.value(QStringLiteral("text")).toString().trimmed();
    // Hides the imported function of the same name, because the request here is a Qt JSON object.
    // An empty or missing value becomes "not set".
    auto optionalText = [&](const char* key) {
        const QString value = request.value(QLatin1String(key)).toString();
        return value.isEmpty() ? std::nullopt : std::optional(value);
    };
    const std::optional<QString> agent = optionalText("agent"), model = optionalText("model");
    std::weak_ptr<DevtoolsOrchestrator> weak = weak_from_this();
    // The tool blocks while it works, so this runs away from the queue. The values are captured by
    // copy, and the orchestrator is locked just where it is needed afterwards.
    platform::dispatch::globalAsync([weak, parentSite, databaseMode, prompt, agent, model, openStudio] {
        const std::shared_ptr<TessikSite> site = TessikSiteLoader().findSiteNamed(parentSite);
        std::optional<QString> error;
        QString output;
        // The workspaces are listed before the tool runs, because the new one is found by
        // comparison: {blog-a} before and {blog-a, blog-b} after means that blog-b was made.
        QSet<QString> before;
        for (const SiteWorkspace& known : WorkspaceRegistry::workspaces(parentSite)) before.insert(known.site);
        if (!site) {
            error = QStringLiteral("Plix couldn't find the site ") + parentSite + QLatin1Char('.');
        } else {
            output = runWorkspaceTool(workspaceCreateArguments(databaseMode), site->path());
            // Failure is read from the tool's output. The full output goes to the log, and the
            // extracted error to the notification.
            error = extractCLIError(output);
        }
        if (error) {
            qCInfo(lcStudioHost).noquote() << QStringLiteral("[PlixDevtools] workspace create for ") + parentSite +
                                                  QStringLiteral(" failed: ") + output;
            postWorkspaceFailure(workspaceCreateFailedNotification, QStringLiteral("site"), parentSite, *error);
            return;
        }
        DefaultNotificationCenter::shared().post(QString::fromLatin1(workspacesChangedNotification));
        // The workspace the tool made: the parent's one that was not there before.
        std::optional<SiteWorkspace> made;
        for (const SiteWorkspace& known : WorkspaceRegistry::workspaces(parentSite))
            if (!before.contains(known.site)) made = known;
        // The change has been announced by now, but without a new record there is no site to send
        // the prompt to or to open.
        if (!made) return;
        const QString address = made->url.isEmpty() ? studioSiteAddress(made->site) : made->url;
        // Posted before the page is opened, so the prompt is on the queue ahead of the browser
        // that the page will attach. The task locks again, as the orchestrator may go before it
        // runs.
        if (auto self = weak.lock(); self && !prompt.isEmpty())
            self->queue_.async([weak, workspace = made->site, prompt, agent, model, address] {
                if (auto host = weak.lock()) host->startFreshPrompt(workspace, prompt, agent, model, address);
            });
        if (auto self = weak.lock(); self && openStudio) {
            QString page = address;
            if (page.endsWith(QLatin1Char('/'))) page.chop(1);
            self->openStudioPage(page + QStringLiteral("/plix-studio?from=site_inspector"));
        }
    });
}

void DevtoolsOrchestrator::deleteWorkspace(const QString& site) {
    const std::optional<SiteWorkspace> record = WorkspaceRegistry::workspace(site);
    if (!record) {
        qCInfo(lcStudioHost).noquote() << QStringLiteral("[PlixDevtools] deleteWorkspace: no registry entry for ") +
                                              site;
        return;
    }
    qCInfo(lcStudioHost).noquote() << QStringLiteral("[PlixDevtools] deleteWorkspace ") + site;
    // What the workspace's session runs in the folder stops before the folder goes.
    if (const auto session = existingSession(studioSiteKey(site))) {
        // An agent can be stopped just by its worktree id, so a running one without a worktree
        // gets no message.
        if (session->agentRunning && session->worktreeId)
            sendToSidecar(studiohost::fromQt(devtools::stopAgent(*session->worktreeId)));
        session->stopLanguageServer();
        session->stopGondalRun();
    }
    // Read before the tool runs: once the workspace is deleted, its record no longer tells which
    // site it belonged to.
    const QString parentSite = record->parentSite;
    const QString parentUrl = studioSiteAddress(parentSite);
    std::weak_ptr<DevtoolsOrchestrator> weak = weak_from_this();
    platform::dispatch::globalAsync([weak, site, parentSite, parentUrl] {
        // Runs away from the queue, since the tool may take long. Its output goes back to the
        // queue, where finishWorkspaceDelete changes the sessions; if the orchestrator has gone
        // meanwhile, the outcome is dropped.
        const QString output = runWorkspaceTool(workspacetool::deleteArguments(site));
        auto self = weak.lock();
        if (!self) return;
        self->queue_.async([weak, site, output, parentSite, parentUrl] {
            if (auto self = weak.lock()) self->finishWorkspaceDelete(site, output, parentSite, parentUrl);
        });
    });
}

void DevtoolsOrchestrator::finishWorkspaceDelete(const QString& site, const QString& output, const QString& parentSite,
                                                 const QString& parentUrl) {
    const QString key = studioSiteKey(site), parentKey = studioSiteKey(parentSite);
    // The registry decides, not the tool's words; one that cannot be read shows nothing gone.
    const auto records = WorkspaceRegistry::load();
    // If the tool reports an error but the record has gone, the deletion counts as done; if it
    // reports success and the record remains, it counts as failed.
    const bool gone = records && std::none_of(records->cbegin(), records->cend(),
                                              [&](const SiteWorkspace& r) { return r.site == site; });
    if (gone) {
        Json deleted{{"type", "workspace.deleted"}, {"host", toStd(site)}, {"parentUrl", toStd(parentUrl)}};
        // A branch kept for commits that are on no other branch is named to the widgets.
        if (const auto kept = workspacetool::keptBranchNote(output)) deleted["message"] = toStd(*kept);
        // The workspace's own browsers are told before its session is removed, as they can no
        // longer be reached through it afterwards. The parent's browsers get the same message,
        // followed by the new list.
        if (const auto session = existingSession(key)) session->sendJSON(deleted);
        removeSession(key);
        if (const auto parent = existingSession(parentKey)) parent->sendJSON(deleted);
        broadcastWorkspaceList(parentSite);
        DefaultNotificationCenter::shared().post(QString::fromLatin1(workspacesChangedNotification));
        return;
    }
    qCInfo(lcStudioHost).noquote() << QStringLiteral("[PlixDevtools] deleteWorkspace ") + site +
                                          QStringLiteral(" failed: ") + output;
    if (!records)
        qCInfo(lcStudioHost).noquote() << QStringLiteral("[PlixDevtools] deleteWorkspace ") + site +
                                              QStringLiteral(": the workspace registry cannot be read");
    // The tool's own error is preferred to the general sentence. Here the session is kept, so the
    // browsers of both the parent and the workspace can be told.
    const QString message = extractCLIError(output).value_or(deleteFallbackMessage);
    const Json error{{"type", "error"}, {"message", toStd(message)}};
    if (const auto parent = existingSession(parentKey)) parent->sendJSON(error);
    if (const auto session = existingSession(key)) session->sendJSON(error);
    platform::dispatch::mainAsync([site, message] {
        postWorkspaceFailure(workspaceDeleteFailedNotification, QStringLiteral("host"), site, message);
    });
}

void DevtoolsOrchestrator::removeSession(const QString& siteKey) {
    // Removed from both containers, since a key left in sessionOrder_ would make the next
    // broadcast use a null session. Browser bindings stay until their sockets detach.
    sessions_.remove(siteKey);
    sessionOrder_.removeAll(siteKey);
}

}  // namespace plix
