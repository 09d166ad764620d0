// Bringing a workspace's work back into its main site. A git worktree of the main site is merged by the command-line
// tool's workspace:merge, run off the queue from an argument vector with a time limit; any other workspace is checked
// here, has the agent commit what is uncommitted, is merged with git in the main site's folder, and goes to the
// sidecar's agent when git would conflict or there is no base branch. Every git step and tool run happens on the
// shared pool and comes back to the orchestrator's queue, where the merge's state lives; the checks after the
// sidecar's merge and pull-base agents are made the same way. Also the base pull's request, and the deletion request
// that the orchestrator carries out.
#include "app/studio/session/DevtoolsSession.h"

#include <QDir>

#include "app/process/LoginShell.h"
#include "app/foundation/PlixConfig.h"
#include "app/process/Shell.h"
#include "app/services/PlixDevtools.h"
#include "app/studio/handlers/CommandLineChecks.h"
#include "app/studio/handlers/DevtoolsContracts.h"
#include "app/studio/handlers/PlixToolRun.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/host/JsonFields.h"
#include "app/studio/session/BrowserDispatch.h"
#include "app/studio/session/Logging.h"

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

// A merge that writes into the main checkout may fetch a large history; a tool still busy after this is stuck.
constexpr std::chrono::minutes mergeTimeLimit{10};

// The request's model, else the configured default; none when empty.
std::optional<QString> modelOrDefault(const std::optional<QString>& requested) {
    if (requested && !requested->isEmpty()) return requested;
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

void DevtoolsSession::mergeWorkspace(const std::optional<QString>& model) {
    if (!workspace || !worktreeId) {
        sendJSON(Json{{"type", "workspace.merge.error"}, {"message", onlyInWorkspace.toStdString()}});
        return;
    }
    if (workspace->kind != QLatin1String("worktree")) return mergeWithAgent(modelOrDefault(model));
    sendJSON(Json{{"type", "workspace.merge.started"}});
    offQueue([site = workspace->site]() -> std::function<void(DevtoolsSession&)> {
        PlixToolRun run = runPlixTool(workspacetool::mergeArguments(site), std::nullopt, {}, false, mergeTimeLimit);
        return [run = std::move(run)](DevtoolsSession& self) { self.finishWorkspaceMerge(run); };
    });
}

void DevtoolsSession::finishWorkspaceMerge(const PlixToolRun& run) {
    std::optional<QString> error = extractCLIError(run.output);
    // A tool that crashed or was ended had no time to say why: its status still says the merge did not happen.
    if (!error && !run.succeeded())
        error = run.launched ? QStringLiteral("plix workspace:merge failed with status %1.").arg(run.exitStatus)
                             : QStringLiteral("plix workspace:merge could not be started.");
    if (error) {
        qCInfo(lcStudioSession).noquote()
            << QStringLiteral("[PlixDevtools] workspace merge of ") + site + QStringLiteral(" failed: ") + run.output;
        sendJSON(Json{{"type", "workspace.merge.error"}, {"message", error->toStdString()}});
        return;
    }
    sendJSON(Json{{"type", "workspace.merge.completed"}});
    scheduleWorkspaceRefresh(0ms);
}

void DevtoolsSession::mergeWithAgent(const std::optional<QString>& model) {
    if (workspaceMerge || !workspace || !worktreeId || orchestrator.expired()) return;
    const SessionId sessionId = runs.sessionRuns ? currentSessionId : std::nullopt;
    workspaceMerge = WorkspaceMerge{model, sessionId, false};
    sendJSON(Json{{"type", "workspace.merge.started"}});
    offQueue([record = *workspace, mergeWorktree = *worktreeId, model,
              sessionId]() -> std::function<void(DevtoolsSession&)> {
        const auto outcome = WorkspaceMergeGit::commitCheck(record.path, record.parentPath, record.baseBranch);
        return [outcome, mergeWorktree, model, sessionId](DevtoolsSession& session) {
            session.applyPreMergeCheck(outcome, mergeWorktree, model, sessionId);
        };
    });
}

void DevtoolsSession::applyPreMergeCheck(const WorkspaceMergeGit::CommitCheck& outcome, const QString& mergeWorktreeId,
                                         const std::optional<QString>& model, const SessionId& sessionId) {
    if (!workspaceMerge) return;
    if (const auto* refused = std::get_if<WorkspaceMergeGit::Refused>(&outcome))
        return failWorkspaceMerge(refused->message);
    if (std::holds_alternative<WorkspaceMergeGit::NothingToCommit>(outcome)) return mergeIntoMainSite();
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
    if (!workspace) return mergeIntoMainSite();
    offQueue([path = workspace->path]() -> std::function<void(DevtoolsSession&)> {
        const auto status = gitOutput(path, {QStringLiteral("status"), QStringLiteral("--porcelain")});
        return [status](DevtoolsSession& session) { session.applyMergeCommitCheck(status); };
    });
}

void DevtoolsSession::applyMergeCommitCheck(const std::optional<QString>& status) {
    if (!workspaceMerge) return;
    // A status that cannot be read does not stop the merge: git's own checks come next.
    if (status && !status->isEmpty()) return failWorkspaceMerge(notCommitted);
    mergeIntoMainSite();
}

void DevtoolsSession::mergeIntoMainSite() {
    if (!workspace || !workspace->baseBranch || workspace->baseBranch->isEmpty()) return requestLocalMerge();
    offQueue([record = *workspace]() -> std::function<void(DevtoolsSession&)> {
        const auto outcome = WorkspaceMergeGit::merge(record.name, record.path, record.parentPath, *record.baseBranch,
                                                      mergeEnvironment());
        return [outcome](DevtoolsSession& session) { session.finishMerge(outcome); };
    });
}

void DevtoolsSession::finishMerge(const WorkspaceMergeGit::MergeOutcome& outcome) {
    if (!workspaceMerge) return;
    if (const auto* failed = std::get_if<WorkspaceMergeGit::Failed>(&outcome))
        return failWorkspaceMerge(failed->message);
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

void DevtoolsSession::pullWorkspaceBase(const std::optional<QString>& model, const SessionId& sessionId) {
    if (!workspace || !worktreeId) return;
    const bool fromOrigin = PlixConfig::load().aiAssistant.workspaceBaseFromOrigin;
    const Json request =
        studiohost::fromQt(devtools::pullBase(*worktreeId, fromOrigin, modelOrDefault(model), sessionId));
    clearStopRequests();
    if (orchestrator.expired()) return;
    // Nothing is queued for a sidecar that is not there: the widget hears so instead of waiting.
    if (!sendToSidecar(request))
        sendJSON(Json{{"type", "workspace.pull_base.error"}, {"message", agentOffline.toStdString()}});
}

void DevtoolsSession::requestWorkspaceDelete(const QString& host) {
    auto studioHost = orchestrator.lock();
    if (!studioHost) return;
    if (!WorkspaceRegistry::workspace(host)) {
        sendJSON(Json{{"type", "error"}, {"message", ("Unknown workspace: " + host).toStdString()}});
        return;
    }
    studioHost->deleteWorkspace(host);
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
        if (verdict == Verdict::yes)
            message = Json{{"type", check.completed}};
        else if (verdict == Verdict::no && !stopped)
            message = Json{{"type", check.error}, {"message", check.notThere(base).toStdString()}};
        else
            message = Json{{"type", stopped ? check.stopped : check.finished}};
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
        "workspace.merge.completed",
        "workspace.merge.error",
        "workspace.merge.stopped",
        "workspace.merge.finished",
        [](const QString& base) {
            return QStringLiteral("The workspace's changes are not on ") + base +
                   QStringLiteral(" yet \u2014 the merge didn't complete. ") +
                   QStringLiteral("Check the agent's reply above: the main site may have uncommitted changes ") +
                   QStringLiteral("or newer commits that block a clean merge.");
        },
        [](const SiteWorkspace& record, const QString& base) {
            return WorkspaceMergeGit::isMergedInto(record.path, record.parentPath, base);
        }};
    verifyAfterAgent(*this, check, runs.isStopRequested(sessionId));
}

void DevtoolsSession::verifyPullBaseResult(const SessionId& sessionId) {
    static const AgentCheck check{"workspace.pull_base.completed",
                                  "workspace.pull_base.error",
                                  "workspace.pull_base.stopped",
                                  "workspace.pull_base.finished",
                                  [](const QString& base) {
                                      return QStringLiteral("The workspace does not have the latest ") + base +
                                             QStringLiteral(" yet \u2014 the update didn't complete. ") +
                                             QStringLiteral("Check the agent's reply above.");
                                  },
                                  [](const SiteWorkspace& record, const QString& base) {
                                      return WorkspaceMergeGit::hasLatestBase(record.path, record.parentPath, base);
                                  }};
    verifyAfterAgent(*this, check, runs.isStopRequested(sessionId));
}

}  // namespace plix
