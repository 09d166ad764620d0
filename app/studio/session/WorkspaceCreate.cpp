// Workspace creation from the widget: the request refused, deferred to the parent site or handed to the sidecar,
// which makes the git worktree; the command-line tool's workspace:provision, run off the queue from an argument
// vector with a time limit, serves and records it; the announcement with the first prompt and the terminal agent
// handed to the new workspace, and the failures.
#include <QDateTime>
#include <QDir>

#include "app/foundation/PlixConfig.h"
#include "app/studio/handlers/DevtoolsContracts.h"
#include "app/studio/handlers/PlixToolRun.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/host/JsonFields.h"
#include "app/studio/host/WorkspaceTool.h"
#include "app/studio/session/BrowserDispatch.h"
#include "app/studio/session/DevtoolsSession.h"
#include "platform/dispatch/Dispatch.h"
#include "app/studio/session/Logging.h"

namespace plix {

namespace {

using Json = platform::json::Value;
using studiohost::fromQt;

const QString stillConnecting =
    QStringLiteral("The site is still connecting to the agent service \u2014 try again in a moment.");
const QString notLinked = QStringLiteral("The workspace could not be linked. Check the Plix log for details.");

// Copying a database or installing a project's packages can take minutes; a tool that is still busy after this
// is stuck.
constexpr std::chrono::minutes provisionTimeLimit{10};

Json stringOrNull(const Json& object, const char* key) {
    const std::optional<QString> value = studiohost::optionalText(object, key);
    return value ? Json(value->toStdString()) : Json(nullptr);
}

std::optional<bool> boolean(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_boolean()) return std::nullopt;
    return found->get<bool>();
}

}  // namespace

std::optional<Json> parseProvisionOutput(const QString& output) {
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QString trimmed = line->trimmed();
        if (!trimmed.startsWith(QLatin1Char('{'))) continue;
        if (auto parsed = platform::json::parse(trimmed.toStdString()); parsed && parsed->is_object()) return parsed;
    }
    return std::nullopt;
}

QStringList DevtoolsSession::provisionArguments(const WorkspaceProvisionJob& job) {
    workspacetool::Provision provision{job.worktreePath, job.parentFolder, job.branch, job.worktreeId, job.repoId};
    if (!job.baseBranch.isEmpty()) provision.baseBranch = job.baseBranch;
    if (!job.baseCommit.isEmpty()) provision.baseCommit = job.baseCommit;
    provision.fullClone = job.fullClone;
    provision.branchCreated = job.branchCreated;
    // Anything but one of the three modes is dropped without a word: the tool takes the project's default then.
    if (job.database && workspaceDatabaseModes().contains(*job.database)) provision.database = job.database;
    return workspacetool::provisionArguments(provision);
}

void DevtoolsSession::createWorkspace(const WorkspaceCreateRequest& request) {
    auto host = orchestrator.lock();
    // A workspace's widget asks for a workspace of its parent site.
    const std::optional<SiteWorkspace> own =
        workspace ? workspace : (host ? WorkspaceRegistry::workspace(site) : std::nullopt);
    if (own && host) {
        const auto parent = host->sessionForSite(studioSiteKey(own->parentSite));
        WorkspaceCreateRequest forwarded = request;
        if (!forwarded.initiatorSite) forwarded.initiatorSite = site;
        if (parent->repoId) return parent->createWorkspace(forwarded);
        parent->pendingWorkspaceCreateRequest = forwarded;
        if (!parent->worktreeId) parent->resolveRepository();
        return;
    }
    refreshNonGitState();
    if (isNonGit)
        return sendWorkspaceCreateError(
            QStringLiteral(
                "Workspaces need a git repository with at least one commit. Commit something in this site first."),
            request.initiatorSite);
    if (!host || !repoId || !sitePath) return sendWorkspaceCreateError(stillConnecting, request.initiatorSite);
    if (host->pendingWorkspaceCreates.contains(*repoId))
        return sendWorkspaceCreateError(QStringLiteral("A workspace is already being created for this site."),
                                        request.initiatorSite);
    host->pendingWorkspaceCreates.insert(*repoId, {site, request.prompt, request.openStudio, request.initiatorSite,
                                                   request.database, request.enterAgent});
    sendToInitiator(Json{{"type", "workspace.creating"}, {"step", "clone"}}, request.initiatorSite);
    qCInfo(lcStudioSession).noquote() << QStringLiteral("[PlixDevtools] workspace create: worktree.create repoId=") +
                                             *repoId;
    const bool baseFromOrigin = PlixConfig::load().aiAssistant.workspaceBaseFromOrigin;
    if (!sendToSidecar(fromQt(devtools::createWorktree(*repoId, QString(), baseFromOrigin, true)))) {
        // Nothing reached the sidecar, so nothing will answer: the site must not stay "being created".
        host->pendingWorkspaceCreates.remove(*repoId);
        sendWorkspaceCreateError(stillConnecting, request.initiatorSite);
    }
}

void DevtoolsSession::continueWorkspaceCreate(const Json& worktree, const WorkspaceCreateRequest& request) {
    WorkspaceProvisionJob job;
    job.worktreePath = studiohost::text(worktree, "path");
    job.branch = studiohost::text(worktree, "branch");
    job.worktreeId = studiohost::text(worktree, "id");
    job.repoId = studiohost::text(worktree, "repo_id");
    job.baseBranch = studiohost::optionalText(worktree, "base_branch").value_or(branch.value_or(QString()));
    job.baseCommit = studiohost::text(worktree, "base_commit");
    job.fullClone = boolean(worktree, "isFullClone").value_or(boolean(worktree, "is_full_clone").value_or(false));
    job.branchCreated = boolean(worktree, "branch_created").value_or(false);
    job.parentFolder = sitePath.value_or(QString());
    job.database = request.database;
    job.request = request;
    sendToInitiator(Json{{"type", "workspace.creating"}, {"step", "link"}}, request.initiatorSite);
    offQueue([job]() -> std::function<void(DevtoolsSession&)> {
        QString output;
        // The folder comes from the sidecar: only an absolute one cannot be read as one of the tool's options.
        if (QDir::isAbsolutePath(job.worktreePath) && !job.parentFolder.isEmpty())
            output = runPlixTool(provisionArguments(job), std::nullopt,
                                 {{QStringLiteral("PLIX_WORKSPACE_SOURCE"), QStringLiteral("devtools")}}, false,
                                 provisionTimeLimit)
                         .output;
        std::optional<Json> result = parseProvisionOutput(output);
        return [job, output, result = std::move(result)](DevtoolsSession& self) {
            self.finishWorkspaceProvision(job, output, result);
        };
    });
}

void DevtoolsSession::finishWorkspaceProvision(const WorkspaceProvisionJob& job, const QString& output,
                                               const std::optional<Json>& result) {
    auto host = orchestrator.lock();
    const std::optional<QString> newSite = result ? studiohost::optionalText(*result, "site") : std::nullopt;
    if (!newSite || newSite->isEmpty()) {
        qCInfo(lcStudioSession).noquote() << QStringLiteral("[PlixDevtools] workspace provision failed: ") + output;
        if (host) sendToSidecar(fromQt(devtools::deleteWorktree(job.worktreeId)));
        return sendWorkspaceCreateError(notLinked, job.request.initiatorSite);
    }
    const QString url = studiohost::text(*result, "url");
    const Json mode = stringOrNull(*result, "database_mode");
    const Json database{{"mode", mode.is_null() ? Json("shared") : mode},
                        {"name", stringOrNull(*result, "database_name")},
                        {"driver", stringOrNull(*result, "database_driver")}};
    qCInfo(lcStudioSession).noquote() << QStringLiteral("[PlixDevtools] workspace provisioned host=") + *newSite +
                                             QStringLiteral(" url=") + url + QStringLiteral(" database=") +
                                             QString::fromStdString(database["mode"].get<std::string>());
    const Json& prompt = job.request.prompt;
    const bool promptGiven = prompt.is_object();
    if (job.request.enterAgent && host)
        host->workspaceEnterAgents.put(*newSite, *job.request.enterAgent, QDateTime::currentDateTimeUtc());
    sendToInitiator(Json{{"type", "workspace.created"},
                         {"workspace",
                          {{"host", newSite->toStdString()},
                           {"url", url.toStdString()},
                           {"branch", job.branch.toStdString()},
                           {"parentSite", site.toStdString()},
                           {"createdBy", "devtools"},
                           {"busy", promptGiven},
                           {"database", database}}},
                         {"promptQueued", promptGiven}},
                    job.request.initiatorSite);
    if (host) host->broadcastWorkspaceList(site);
    const QString text = promptGiven ? browserread::text(prompt, "text") : QString();
    if (!text.isEmpty() && host)
        if (auto target = std::dynamic_pointer_cast<DevtoolsSession>(host->sessionForSite(studioSiteKey(*newSite)))) {
            target->conversations().setSystemPromptBase(browserread::string(prompt, "systemPromptBase")
                                                            ? browserread::string(prompt, "systemPromptBase")
                                                            : conversations_.systemPromptBase());
            if (!url.isEmpty() && !target->previewBaseUrl) target->previewBaseUrl = url;
            target->pendingFreshConversation = true;
            target->conversations().sendAgentPrompt({text, browserread::string(prompt, "agent").value_or(QString()),
                                                     browserread::string(prompt, "model"),
                                                     browserread::string(prompt, "effortLevel")});
        }
    if (job.request.openStudio) {
        const QString address =
            url + (url.endsWith(QLatin1Char('/')) ? QStringLiteral("plix-studio") : QStringLiteral("/plix-studio"));
        if (host) host->openStudioPage(address);
    }
}

void DevtoolsSession::sendToInitiator(const Json& message, const std::optional<QString>& initiatorSite) {
    sendJSON(message);
    if (!initiatorSite || studioSiteKey(*initiatorSite) == site) return;
    if (auto host = orchestrator.lock())
        if (auto initiator = host->existingSession(studioSiteKey(*initiatorSite))) initiator->sendJSON(message);
}

void DevtoolsSession::sendWorkspaceCreateError(const QString& message, const std::optional<QString>& initiatorSite) {
    sendToInitiator(Json{{"type", "workspace.create_error"}, {"message", message.toStdString()}}, initiatorSite);
    const QString notified = workspace ? workspace->parentSite : site;
    platform::dispatch::mainAsync([notified, message] {
        postWorkspaceFailure(workspaceCreateFailedNotification, QStringLiteral("site"), notified, message);
    });
}

}  // namespace plix
