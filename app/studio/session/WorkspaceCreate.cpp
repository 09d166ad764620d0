// Workspace creation from the widget: the request refused, deferred to the parent site or handed to the sidecar,
// which makes the git worktree; the command-line tool's workspace:provision, run off the queue from an argument
// vector with a time limit, serves and records it; the announcement with the first prompt and the terminal agent
// handed to the new workspace, and the failures. Also the list of the site's workspaces.
#include "app/studio/session/StudioWorkspaces.h"

#include <QDateTime>
#include <QDir>

#include "app/foundation/PlixConfig.h"
#include "app/studio/handlers/DevtoolsContracts.h"
#include "app/studio/handlers/PlixToolRun.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/host/JsonFields.h"
#include "app/studio/host/WorkspaceTool.h"
#include "app/studio/session/BrowserDispatch.h"
#include "app/studio/handlers/StudioAnalytics.h"
#include "platform/dispatch/Dispatch.h"
#include "app/studio/session/Logging.h"

namespace plix {

namespace {

using Json = platform::json::Value;
using studiohost::fromQt;

// Shown by create for two cases: the host, repository id or site folder is not known yet, or the
// sidecar could not be sent the request.
const QString stillConnecting =
    QStringLiteral("The site is still connecting to the agent service \u2014 try again in a moment.");
const QString notLinked = QStringLiteral("The workspace could not be linked. Check the Plix log for details.");

// Copying a database or installing a project's packages can take minutes; a tool that is still busy after this
// is stuck.
constexpr std::chrono::minutes provisionTimeLimit{10};

// Gives JSON null instead of leaving the value out, so the database name and driver are present in
// workspace.created even when the tool did not report them.
Json stringOrNull(const Json& object, const char* key) {
    const std::optional<QString> value = studiohost::optionalText(object, key);
    return value ? Json(value->toStdString()) : Json(nullptr);
}

// Keeps "not given" apart from false, which lets continueCreate chain fallbacks. A value of
// another type, such as 1 or "true", counts as not given.
std::optional<bool> boolean(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_boolean()) return std::nullopt;
    return found->get<bool>();
}

}  // namespace

// Reads the output from its last line back and returns the first line that parses as a JSON
// object, so progress text before or after the result does no harm. With the lines "Linking",
// {"site":"a"} and "Done", "Done" is passed over and the object is returned. The object must stand
// on one line: spread over several, its opening brace does not parse alone and the result is
// nullopt.
std::optional<Json> parseProvisionOutput(const QString& output) {
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QString trimmed = line->trimmed();
        if (!trimmed.startsWith(QLatin1Char('{'))) continue;
        if (auto parsed = platform::json::parse(trimmed.toStdString()); parsed && parsed->is_object()) return parsed;
    }
    return std::nullopt;
}

// The handlers keep a bare this, so the rows must not be called once this object is gone.
void StudioWorkspaces::addCreateRows(PartRows& rows) {
    rows.browser("workspace.create", [this](const Json& message, const PartRows::Socket&) {
        const bool hasPrompt = message.is_object() && message.contains("prompt") && message["prompt"].is_object();
        const std::optional<QString> database = browserread::string(message, "database");
        trackWorkspaceCreate(hasPrompt, database);
        // Anything but an object is replaced by null before a key is looked up in it, as the
        // message comes from the browser in whatever shape it was sent.
        const Json enter = message.is_object() ? message.value("enterAgent", Json(nullptr)) : Json(nullptr);
        // The fields are filled by position: prompt, openStudio, initiatorSite, database,
        // enterAgent. A request from the widget does not open the studio page, and its initiator
        // stays empty until create has to forward it to a parent site.
        create(
            {hasPrompt ? message["prompt"] : Json(nullptr), false, std::nullopt, database,
             WorkspaceEnterAgent::validated(browserread::string(enter, "tool"), browserread::string(enter, "prompt"))});
    });
    rows.browser("workspace.list", [this](const Json&, const PartRows::Socket&) { sendList(); });
}

QStringList StudioWorkspaces::provisionArguments(const ProvisionJob& job) {
    workspacetool::Provision provision{job.worktreePath, job.parentFolder, job.branch, job.worktreeId, job.repoId};
    // An empty text means that no base is known. The field is then left unset, so that the
    // argument builder does not receive an empty name as if it were a real one.
    if (!job.baseBranch.isEmpty()) provision.baseBranch = job.baseBranch;
    if (!job.baseCommit.isEmpty()) provision.baseCommit = job.baseCommit;
    provision.fullClone = job.fullClone;
    provision.branchCreated = job.branchCreated;
    // Anything but one of the three modes is dropped without a word: the tool takes the project's default then.
    if (job.database && workspaceDatabaseModes().contains(*job.database)) provision.database = job.database;
    return workspacetool::provisionArguments(provision);
}

// Only starts the creation. The sidecar answers later, and continueCreate and finishProvision then
// do the rest with the request kept in pendingWorkspaceCreates. Each refusal on the way goes
// through sendCreateError, so the asking widget hears of it too.
void StudioWorkspaces::create(const CreateRequest& request) {
    auto host = handed_.host.lock();
    const QString& site = link_.site();
    // A workspace's widget asks for a workspace of its parent site.
    const std::optional<SiteWorkspace> own =
        workspace() ? workspace() : (host ? WorkspaceRegistry::workspace(site) : std::nullopt);
    // The initiator is set just once, by the first workspace that forwards. If workspace W asks
    // and its parent P serves the request, initiatorSite stays W, and sendToInitiator brings
    // progress and errors back to W.
    if (own && host) {
        CreateRequest forwarded = request;
        if (!forwarded.initiatorSite) forwarded.initiatorSite = site;
        return host->sessionForSite(studioSiteKey(own->parentSite))->createWorkspaceWhenResolved(forwarded);
    }
    // Must come before isNonGit is read, so that a site which has received its first commit since
    // the last look is not refused on an old answer.
    handed_.refreshNonGit();
    if (link_.isNonGit())
        return sendCreateError(
            QStringLiteral(
                "Workspaces need a git repository with at least one commit. Commit something in this site first."),
            request.initiatorSite);
    // A copy: what the sends below set off may change the session's.
    const std::optional<QString> repoId = link_.repoId();
    // The site folder is checked here although it is used much later: continueCreate passes it on
    // as the parent folder, and the tool is not run when that is empty.
    if (!host || !repoId || !link_.sitePath()) return sendCreateError(stillConnecting, request.initiatorSite);
    // One creation at a time for each repository, since the map is keyed by repository id and a
    // second insert would replace the first request's prompt and initiator. Requests forwarded
    // from several workspaces of one parent meet at this check.
    if (host->pendingWorkspaceCreates.contains(*repoId))
        return sendCreateError(QStringLiteral("A workspace is already being created for this site."),
                               request.initiatorSite);
    // Recorded before the sidecar is asked, so that the entry is there when the answer comes. The
    // site stored is the one serving the request, which can differ from the initiator.
    host->pendingWorkspaceCreates.insert(*repoId, {site, request.prompt, request.openStudio, request.initiatorSite,
                                                   request.database, request.enterAgent});
    sendToInitiator(Json{{"type", "workspace.creating"}, {"step", "clone"}}, request.initiatorSite);
    qCInfo(lcStudioSession).noquote() << QStringLiteral("[PlixDevtools] workspace create: worktree.create repoId=") +
                                             *repoId;
    const bool baseFromOrigin = PlixConfig::load().aiAssistant.workspaceBaseFromOrigin;
    if (!link_.sendToSidecar(fromQt(devtools::createWorktree(*repoId, QString(), baseFromOrigin, true)))) {
        // Nothing reached the sidecar, so nothing will answer: the site must not stay "being created".
        host->pendingWorkspaceCreates.remove(*repoId);
        // The widget has already been told of the clone step, so it needs this error to leave that
        // state.
        sendCreateError(stillConnecting, request.initiatorSite);
    }
}

// Holds a request until the repository id is known. There is one slot, so a later request takes
// the place of a waiting one. Resolving is started here only when there is no worktree id either;
// otherwise the request just waits for replayDeferredCreate.
void StudioWorkspaces::createWhenResolved(const CreateRequest& request) {
    if (link_.repoId()) return create(request);
    deferredCreate_ = request;
    if (!link_.worktreeId()) link_.resolveWorktree();
}

// The slot is emptied before create runs, so one request cannot be replayed twice. It calls create
// and not createWhenResolved: if the repository id is still missing, the user gets the "still
// connecting" error instead of another silent wait.
void StudioWorkspaces::replayDeferredCreate() {
    if (const std::optional<CreateRequest> waiting = std::exchange(deferredCreate_, std::nullopt)) create(*waiting);
}

// Takes over once the sidecar has made the worktree. Everything needed from the session is copied
// into the job here, on the queue, because the tool runs on another thread where link_ must not be
// read.
void StudioWorkspaces::continueCreate(const Json& worktree, const CreateRequest& request) {
    ProvisionJob job;
    job.worktreePath = studiohost::text(worktree, "path");
    job.branch = studiohost::text(worktree, "branch");
    job.worktreeId = studiohost::text(worktree, "id");
    job.repoId = studiohost::text(worktree, "repo_id");
    // The sidecar's base branch comes first, then the branch this site is on. If neither is known
    // the text is empty and provisionArguments leaves the base out.
    job.baseBranch = studiohost::optionalText(worktree, "base_branch").value_or(link_.branch().value_or(QString()));
    job.baseCommit = studiohost::text(worktree, "base_commit");
    // Both spellings are accepted, and the first wins whenever it is a boolean: isFullClone false
    // with is_full_clone true gives false. The second is used only when the first is missing or of
    // another type.
    job.fullClone = boolean(worktree, "isFullClone").value_or(boolean(worktree, "is_full_clone").value_or(false));
    job.branchCreated = boolean(worktree, "branch_created").value_or(false);
    job.parentFolder = link_.sitePath().value_or(QString());
    job.database = request.database;
    sendToInitiator(Json{{"type", "workspace.creating"}, {"step", "link"}}, request.initiatorSite);
    // The outer function runs off the queue and returns the function that is run back on it. Job,
    // request and output are captured by value because continueCreate has returned long before.
    link_.offQueue([this, job, request]() -> std::function<void()> {
        QString output;
        // The folder comes from the sidecar: only an absolute one cannot be read as one of the tool's options.
        if (QDir::isAbsolutePath(job.worktreePath) && !job.parentFolder.isEmpty())
            output = runPlixTool(provisionArguments(job), std::nullopt,
                                 {{QStringLiteral("PLIX_WORKSPACE_SOURCE"), QStringLiteral("devtools")}}, false,
                                 provisionTimeLimit)
                         .output;
        // If the tool was not run, the output is empty, parsing gives nullopt and finishProvision
        // takes its failure path. The tool's exit status is not consulted: the JSON line alone
        // decides.
        std::optional<Json> result = parseProvisionOutput(output);
        return
            [this, job, request, output, result = std::move(result)] { finishProvision(job, request, output, result); };
    });
}

// Success means a result with a non-empty site. Any other outcome is logged with the tool's whole
// output, while the user sees the short text.
void StudioWorkspaces::finishProvision(const ProvisionJob& job, const CreateRequest& request, const QString& output,
                                       const std::optional<Json>& result) {
    auto host = handed_.host.lock();
    const std::optional<QString> newSite = result ? studiohost::optionalText(*result, "site") : std::nullopt;
    if (!newSite || newSite->isEmpty()) {
        qCInfo(lcStudioSession).noquote() << QStringLiteral("[PlixDevtools] workspace provision failed: ") + output;
        // The worktree already exists at this point, so the sidecar is asked to remove it;
        // otherwise a failed creation would leave it behind.
        if (host) link_.sendToSidecar(fromQt(devtools::deleteWorktree(job.worktreeId)));
        return sendCreateError(notLinked, request.initiatorSite);
    }
    const QString url = studiohost::text(*result, "url");
    // A missing mode is reported as "shared". This also guarantees that the log line below finds a
    // string to read, where null would not convert.
    const Json mode = stringOrNull(*result, "database_mode");
    const Json database{{"mode", mode.is_null() ? Json("shared") : mode},
                        {"name", stringOrNull(*result, "database_name")},
                        {"driver", stringOrNull(*result, "database_driver")}};
    qCInfo(lcStudioSession).noquote() << QStringLiteral("[PlixDevtools] workspace provisioned host=") + *newSite +
                                             QStringLiteral(" url=") + url + QStringLiteral(" database=") +
                                             QString::fromStdString(database["mode"].get<std::string>());
    const Json& prompt = request.prompt;
    const bool promptGiven = prompt.is_object();
    // Stored before workspace.created is sent, so the agent is already waiting under the new site
    // if the widget opens that site as soon as it hears of it.
    if (request.enterAgent && host)
        host->workspaceEnterAgents.put(*newSite, *request.enterAgent, QDateTime::currentDateTimeUtc());
    sendToInitiator(Json{{"type", "workspace.created"},
                         {"workspace",
                          {{"host", newSite->toStdString()},
                           {"url", url.toStdString()},
                           {"branch", job.branch.toStdString()},
                           {"parentSite", link_.site().toStdString()},
                           {"createdBy", "devtools"},
                           {"busy", promptGiven},
                           {"database", database}}},
                         {"promptQueued", promptGiven}},
                    request.initiatorSite);
    if (host) host->broadcastWorkspaceList(link_.site());
    // A prompt object whose text is empty starts no run in the new workspace.
    const QString text = promptGiven ? browserread::text(prompt, "text") : QString();
    if (!text.isEmpty() && host) handed_.runs.promptWorkspace(*newSite, prompt, url);
    if (request.openStudio) {
        // Adds a slash only where the url lacks one: "site/" and "site" both become
        // "site/plix-studio".
        const QString address =
            url + (url.endsWith(QLatin1Char('/')) ? QStringLiteral("plix-studio") : QStringLiteral("/plix-studio"));
        if (host) host->openStudioPage(address);
    }
}

// This session's own widget is told in every case. The initiator is told as well when it is
// another site; comparing the site keys keeps one widget from getting the message twice. An
// initiator without an existing session is skipped.
void StudioWorkspaces::sendToInitiator(const Json& message, const std::optional<QString>& initiatorSite) {
    link_.send(message);
    if (!initiatorSite || studioSiteKey(*initiatorSite) == link_.site()) return;
    if (auto host = handed_.host.lock())
        if (auto initiator = host->existingSession(studioSiteKey(*initiatorSite))) initiator->sendJSON(message);
}

// Tells the widgets and also posts a notification, which names the parent site when this session
// belongs to a workspace. Site and message are copied, as the main thread runs the block after
// this method may have returned.
void StudioWorkspaces::sendCreateError(const QString& message, const std::optional<QString>& initiatorSite) {
    sendToInitiator(Json{{"type", "workspace.create_error"}, {"message", message.toStdString()}}, initiatorSite);
    const std::optional<SiteWorkspace>& record = workspace();
    const QString notified = record ? record->parentSite : link_.site();
    platform::dispatch::mainAsync([notified, message] {
        postWorkspaceFailure(workspaceCreateFailedNotification, QStringLiteral("site"), notified, message);
    });
}

// A workspace shows its parent's list, so the same entries appear in both places. currentHost
// marks which entry the widget is in and is null on a main site.
void StudioWorkspaces::sendList() {
    auto host = handed_.host.lock();
    if (!host) return;
    const std::optional<SiteWorkspace> own = WorkspaceRegistry::workspace(link_.site());
    Json message = host->makeWorkspaceListMessage(own ? studioSiteKey(own->parentSite) : link_.site());
    message["currentHost"] = own ? Json(own->site.toStdString()) : Json(nullptr);
    link_.send(message);
}

}  // namespace plix
