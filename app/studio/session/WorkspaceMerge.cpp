// Bringing a workspace's work back into its main site, for workspaces that are no git worktree of it: check both
// checkouts, let the agent commit what is uncommitted, merge with git in the main site's folder, and hand the merge
// to the sidecar's agent when git would conflict or there is no base branch. Every git step runs on the shared pool
// and comes back to the orchestrator's queue, where the merge's state lives; the checks after the sidecar's merge
// and pull-base agents are made the same way.
#include "app/studio/session/DevtoolsSession.h"

#include <QDir>

#include "app/foundation/LoginShell.h"
#include "app/foundation/PlixConfig.h"
#include "app/foundation/Shell.h"
#include "app/services/PlixDevtools.h"
#include "app/studio/session/BrowserDispatch.h"

namespace plix {

namespace {

using Json = platform::json::Value;
using namespace std::chrono_literals;

const QString agentOffline = QStringLiteral("The agent service is offline \u2014 try again in a moment.");
const QString onlyInWorkspace = QStringLiteral("Merging is only available inside a workspace.");
const QString notCommitted = QStringLiteral("The workspace changes could not be committed, so nothing was merged.");
const QString commitInstruction = QStringLiteral(
    "Commit all current changes in this workspace with a clear, descriptive commit message summarising what changed. "
    "Only stage and commit \u2014 do NOT merge, push, pull, or run any other git command. If there is nothing to commit, do nothing.");

// The request's model, else the configured default; none when empty.
std::optional<QString> requestedModel(const Json& message) {
    if (auto model = browserread::nonEmptyString(message, "model")) return model;
    const QString configured = PlixConfig::load().aiAssistant.defaultModel;
    if (configured.isEmpty()) return std::nullopt;
    return configured;
}

}  // namespace

QMap<QString, QString> DevtoolsSession::mergeEnvironment() {
    QMap<QString, QString> environment = processEnvironmentDictionary();
    environment.insert(QStringLiteral("PATH"), PlixDevtools::toolSearchPath(loginShellPath(), QDir::homePath()));
    return environment;
}

void DevtoolsSession::clearStopRequests() {
    if (!runs.sessionRuns) return;
    runs.stopRequestedSessions.clear();
    runs.stopRequestedAll = false;
}

void DevtoolsSession::handleWorkspaceMergeRequest(const Json& message) {
    if (!workspace || !worktreeId) {
        sendJSON(Json{{"type", "workspace.merge.error"}, {"message", onlyInWorkspace.toStdString()}});
        return;
    }
    // A git worktree of the main site is merged by the workspace handlers.
    if (workspace->kind == QLatin1String("worktree")) return replyNotBuilt(QStringLiteral("workspace.merge"), nullptr);
    startWorkspaceMerge(requestedModel(message));
}

void DevtoolsSession::startWorkspaceMerge(const std::optional<QString>& model) {
    if (workspaceMerge || !workspace || !worktreeId || orchestrator.expired()) return;
    const SessionId sessionId = runs.sessionRuns ? currentSessionId : std::nullopt;
    workspaceMerge = WorkspaceMerge{model, sessionId, false};
    sendJSON(Json{{"type", "workspace.merge.started"}});
    offQueue([record = *workspace, mergeWorktree = *worktreeId, model, sessionId]() -> std::function<void(DevtoolsSession&)> {
        const auto outcome = WorkspaceMergeGit::commitCheck(record.path, record.parentPath, record.baseBranch);
        return [outcome, mergeWorktree, model, sessionId](DevtoolsSession& session) {
            session.applyPreMergeCheck(outcome, mergeWorktree, model, sessionId);
        };
    });
}

void DevtoolsSession::applyPreMergeCheck(const WorkspaceMergeGit::CommitCheck& outcome, const QString& mergeWorktreeId,
                                         const std::optional<QString>& model, const SessionId& sessionId) {
    if (!workspaceMerge) return;
    if (const auto* refused = std::get_if<WorkspaceMergeGit::Refused>(&outcome)) return failWorkspaceMerge(refused->message);
    if (std::holds_alternative<WorkspaceMergeGit::NothingToCommit>(outcome)) return mergeWorkspace();
    workspaceMerge->awaitingCommit = true;
    Json request{{"type", "agent.prompt"},
                 {"worktreeId", mergeWorktreeId.toStdString()},
                 {"prompt", commitInstruction.toStdString()},
                 {"systemPromptLabel", "Committing workspace changes"},
                 {"previewUrl", defaultPreviewUrl().toStdString()}};
    if (model) request["model"] = model->toStdString();
    if (sessionId) request["sessionId"] = sessionId->toStdString();
    clearStopRequests();
    if (!sendToSidecar(request)) failWorkspaceMerge(agentOffline);
}

bool DevtoolsSession::isMergeCommitRun(const SessionId& sessionId) const {
    if (!workspaceMerge || !workspaceMerge->awaitingCommit) return false;
    return !workspaceMerge->sessionId || !sessionId || *workspaceMerge->sessionId == *sessionId;
}

void DevtoolsSession::continueMergeAfterCommit(bool stopRequested) {
    if (workspaceMerge) workspaceMerge->awaitingCommit = false;
    if (stopRequested) {
        workspaceMerge.reset();
        sendJSON(Json{{"type", "workspace.merge.stopped"}});
        return;
    }
    if (!workspace) return mergeWorkspace();
    offQueue([path = workspace->path]() -> std::function<void(DevtoolsSession&)> {
        const auto status = gitOutput(path, {QStringLiteral("status"), QStringLiteral("--porcelain")});
        return [status](DevtoolsSession& session) { session.applyMergeCommitCheck(status); };
    });
}

void DevtoolsSession::applyMergeCommitCheck(const std::optional<QString>& status) {
    if (!workspaceMerge) return;
    // A status that cannot be read does not stop the merge: git's own checks come next.
    if (status && !status->isEmpty()) return failWorkspaceMerge(notCommitted);
    mergeWorkspace();
}

void DevtoolsSession::mergeWorkspace() {
    if (!workspace || !workspace->baseBranch || workspace->baseBranch->isEmpty()) return requestLocalMerge();
    offQueue([record = *workspace]() -> std::function<void(DevtoolsSession&)> {
        const auto outcome = WorkspaceMergeGit::merge(record.name, record.path, record.parentPath, *record.baseBranch, mergeEnvironment());
        return [outcome](DevtoolsSession& session) { session.finishMerge(outcome); };
    });
}

void DevtoolsSession::finishMerge(const WorkspaceMergeGit::MergeOutcome& outcome) {
    if (!workspaceMerge) return;
    if (const auto* failed = std::get_if<WorkspaceMergeGit::Failed>(&outcome)) return failWorkspaceMerge(failed->message);
    if (std::holds_alternative<WorkspaceMergeGit::Conflict>(outcome)) return requestLocalMerge();
    workspaceMerge.reset();
    sendJSON(Json{{"type", "workspace.merge.completed"}});
    scheduleWorkspaceRefresh(0ms);
}

void DevtoolsSession::requestLocalMerge() {
    std::optional<QString> model;
    SessionId sessionId;
    if (workspaceMerge) {
        model = workspaceMerge->model;
        sessionId = workspaceMerge->sessionId;
    }
    // From here on the merge is the sidecar's.
    workspaceMerge.reset();
    if (!worktreeId) {
        sendJSON(Json{{"type", "workspace.merge.error"}, {"message", onlyInWorkspace.toStdString()}});
        return;
    }
    Json request{{"type", "merge.local"}, {"worktreeId", worktreeId->toStdString()}};
    if (model) request["model"] = model->toStdString();
    if (sessionId) request["sessionId"] = sessionId->toStdString();
    clearStopRequests();
    sendToSidecar(request);
}

void DevtoolsSession::failWorkspaceMerge(const QString& message) {
    workspaceMerge.reset();
    sendJSON(Json{{"type", "workspace.merge.error"}, {"message", message.toStdString()}});
    scheduleWorkspaceRefresh(0ms);
}

void DevtoolsSession::handlePullBaseRequest(const Json& message) {
    if (!workspace || !worktreeId) {
        sendJSON(Json{{"type", "workspace.pull_base.error"},
                      {"message", "Updating from the base branch is only available inside a workspace."}});
        return;
    }
    const std::optional<QString> model = requestedModel(message);
    const SessionId sessionId = runs.sessionRuns ? currentSessionId : std::nullopt;
    offQueue([parent = workspace->parentPath, model, sessionId, updating = *worktreeId]() -> std::function<void(DevtoolsSession&)> {
        // With an origin the agent brings in the base branch as the remote has it.
        const bool fromOrigin = WorkspaceMergeGit::exitStatus(parent, {QStringLiteral("remote"), QStringLiteral("get-url"), QStringLiteral("origin")}) == 0;
        return [fromOrigin, model, sessionId, updating](DevtoolsSession& session) {
            if (session.worktreeId != updating) return;
            Json request{{"type", "worktree.pull_base"}, {"worktreeId", updating.toStdString()}, {"baseFromOrigin", fromOrigin}};
            if (model) request["model"] = model->toStdString();
            if (sessionId) request["sessionId"] = sessionId->toStdString();
            session.clearStopRequests();
            if (!session.sendToSidecar(request))
                session.sendJSON(Json{{"type", "workspace.pull_base.error"}, {"message", agentOffline.toStdString()}});
        };
    });
}

namespace {

enum class Verdict { yes, no, undecided };

Verdict verdictOf(const std::optional<bool>& answer) {
    if (!answer) return Verdict::undecided;
    return *answer ? Verdict::yes : Verdict::no;
}

// What the checks after a sidecar agent say: yes, no while not stopped, else stopped or finished.
struct AgentCheck {
    const char* completed;
    const char* error;
    const char* stopped;
    const char* finished;
    std::function<QString(const QString& base)> notThere;
    std::function<std::optional<bool>(const SiteWorkspace&, const QString& base)> ask;
};

void verifyAfterAgent(DevtoolsSession& session, const AgentCheck& check, bool stopped) {
    const QString base = session.workspace ? session.workspace->baseBranch.value_or(QString()) : QString();
    auto conclude = [check, stopped, base](DevtoolsSession& self, Verdict verdict) {
        Json message;
        if (verdict == Verdict::yes) message = Json{{"type", check.completed}};
        else if (verdict == Verdict::no && !stopped) message = Json{{"type", check.error}, {"message", check.notThere(base).toStdString()}};
        else message = Json{{"type", stopped ? check.stopped : check.finished}};
        self.sendJSON(message);
        self.scheduleWorkspaceRefresh(0ms);
    };
    if (!session.workspace || base.isEmpty()) return conclude(session, Verdict::undecided);
    session.offQueue([record = *session.workspace, base, check, conclude]() -> std::function<void(DevtoolsSession&)> {
        const Verdict verdict = verdictOf(check.ask(record, base));
        return [conclude, verdict](DevtoolsSession& self) { conclude(self, verdict); };
    });
}

}  // namespace

void DevtoolsSession::verifyMergeResult(const SessionId& sessionId) {
    static const AgentCheck check{
        "workspace.merge.completed", "workspace.merge.error", "workspace.merge.stopped", "workspace.merge.finished",
        [](const QString& base) {
            return QStringLiteral("The workspace's changes are not on ") + base + QStringLiteral(" yet \u2014 the merge didn't complete. ") +
                   QStringLiteral("Check the agent's reply above: the main site may have uncommitted changes ") +
                   QStringLiteral("or newer commits that block a clean merge.");
        },
        [](const SiteWorkspace& record, const QString& base) { return WorkspaceMergeGit::isMergedInto(record.path, record.parentPath, base); }};
    verifyAfterAgent(*this, check, runs.isStopRequested(sessionId));
}

void DevtoolsSession::verifyPullBaseResult(const SessionId& sessionId) {
    static const AgentCheck check{
        "workspace.pull_base.completed", "workspace.pull_base.error", "workspace.pull_base.stopped", "workspace.pull_base.finished",
        [](const QString& base) {
            return QStringLiteral("The workspace does not have the latest ") + base + QStringLiteral(" yet \u2014 the update didn't complete. ") +
                   QStringLiteral("Check the agent's reply above.");
        },
        [](const SiteWorkspace& record, const QString& base) { return WorkspaceMergeGit::hasLatestBase(record.path, record.parentPath, base); }};
    verifyAfterAgent(*this, check, runs.isStopRequested(sessionId));
}

}  // namespace plix
