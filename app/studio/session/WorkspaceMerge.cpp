// Bringing a workspace's work back into its main site. A git worktree of the main site is merged by the command-line
// tool's workspace:merge, run off the queue from an argument vector with a time limit; any other workspace is checked
// here, has the agent commit what is uncommitted, is merged with git in the main site's folder, and goes to the
// sidecar's agent when git would conflict or there is no base branch. Every git step and tool run happens on the
// shared pool and comes back to the orchestrator's queue, where the merge's state lives; the checks after the
// sidecar's merge and pull-base agents are made the same way. Also the base pull's request, and the deletion request
// that the orchestrator carries out.
#include "app/studio/session/StudioWorkspaces.h"

#include <QDir>

#include "app/process/LoginShell.h"
#include "app/foundation/PlixConfig.h"
#include "app/process/Shell.h"
#include "app/services/PlixDevtools.h"
#include "app/studio/handlers/CommandLineChecks.h"
#include "app/studio/handlers/DevtoolsContracts.h"
#include "app/studio/handlers/PlixToolRun.h"
#include "app/studio/handlers/StudioAnalytics.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/host/JsonFields.h"
#include "app/studio/session/BrowserDispatch.h"
#include "app/studio/session/Logging.h"

namespace plix {

namespace {

using Json = platform::json::Value;
using Socket = platform::http::WebSocketPtr;
using namespace std::chrono_literals;

const QString agentOffline = QStringLiteral("The agent service is offline \u2014 try again in a moment.");
const QString onlyInWorkspace = QStringLiteral("Merging is only available inside a workspace.");
// Used both when the commit run itself fails and when it ends but git still reports changes.
const QString notCommitted = QStringLiteral("The workspace changes could not be committed, so nothing was merged.");
// The agent is held to committing because the merge is a separate step that follows in
// mergeIntoMainSite, after the result of the commit has been checked.
const QString commitInstruction = QStringLiteral(
    "Commit all current changes in this workspace with a clear, descriptive commit message summarising what changed. "
    "Only stage and commit \u2014 do NOT merge, push, pull, or run any other git command. If there is nothing to commit, do nothing.");

// A merge that writes into the main checkout may fetch a large history; a tool still busy after this is stuck.
constexpr std::chrono::minutes mergeTimeLimit{10};

// The sidecar's words for a failed step, else the fallback.
QString sidecarError(const Json& event, const char* fallback) {
    // If an event carries both, "error" wins over "message".
    if (auto error = browserread::string(event, "error")) return *error;
    if (auto message = browserread::string(event, "message")) return *message;
    return QString::fromLatin1(fallback);
}

// The request's model, else the configured default; none when empty.
std::optional<QString> modelOrDefault(const std::optional<QString>& requested) {
    // An empty name counts as no choice: a request of "" with a default of "m" gives "m". With
    // neither set the result is nullopt, and the request goes out without a model.
    if (requested && !requested->isEmpty()) return requested;
    const QString configured = PlixConfig::load().aiAssistant.defaultModel;
    if (configured.isEmpty()) return std::nullopt;
    return configured;
}

}  // namespace

void StudioWorkspaces::addRows(PartRows& rows) {
    addCreateRows(rows);
    addChangesRows(rows);
    rows.browser("workspace.delete", [this](const Json& message, const Socket&) {
        sendStudioEvent(QStringLiteral("devtools_workspace_delete"), {});
        requestWorkspaceDelete(browserread::text(message, "host"));
    });
    rows.browser("workspace.merge", [this](const Json& message, const Socket&) {
        sendStudioEvent(QStringLiteral("devtools_workspace_merge"), {});
        mergeWorkspace(browserread::string(message, "model"));
    });
    // The conversation is read when the button is pressed, so the pull runs in the one that is
    // open at that moment.
    rows.browser("workspace.pull_base", [this](const Json& message, const Socket&) {
        sendStudioEvent(QStringLiteral("devtools_workspace_pull_base"), {});
        pullWorkspaceBase(browserread::string(message, "model"), handed_.runs.runConversation());
    });
    rows.sidecar("merge.completed", [this](const Json&) {
        link_.send(Json{{"type", "workspace.merge.completed"}});
        handed_.refresh(0ms);
    });
    // That the agent has finished does not say that the merge happened, so git is asked before the
    // widget hears a result. merge.completed, by contrast, is passed on as it is.
    rows.sidecar("merge.agent_finished",
                 [this](const Json& event) { verifyMergeResult(browserread::nonEmptyString(event, "sessionId")); });
    rows.sidecar("pull_base.completed",
                 [this](const Json& event) { verifyPullBaseResult(browserread::nonEmptyString(event, "sessionId")); });
    rows.sidecar("merge.error", [this](const Json& event) {
        link_.send(
            Json{{"type", "workspace.merge.error"}, {"message", sidecarError(event, "Merge failed").toStdString()}});
    });
    rows.sidecar("pull_base.error", [this](const Json& event) {
        link_.send(Json{{"type", "workspace.pull_base.error"},
                        {"message", sidecarError(event, "Update from main failed").toStdString()}});
    });
}

// Second stage of the agent merge, entered when a run ends. Runs that are not the merge's commit
// run are ignored. After a normal end the folder's status is read off the queue and
// applyMergeCommitCheck decides whether to go on.
void StudioWorkspaces::commitRunEnded(const SessionId& sessionId, bool stopped) {
    if (!merge_ || !isMergeCommitRun(sessionId)) return;
    // Cleared before anything else, so that a second end event for the same run no longer matches
    // and cannot start the merge twice.
    merge_->awaitingCommit = false;
    // A stop by the user ends the whole merge, not just the commit: nothing is merged afterwards.
    if (stopped) {
        merge_.reset();
        link_.send(Json{{"type", "workspace.merge.stopped"}});
        return;
    }
    const std::optional<SiteWorkspace>& record = workspace();
    // Without a record there is no folder to check. mergeIntoMainSite then finds no base branch
    // either and hands the merge to the sidecar.
    if (!record) return mergeIntoMainSite();
    link_.offQueue([this, path = record->path]() -> std::function<void()> {
        // Porcelain status prints nothing for a folder without changes and one line for each
        // changed or untracked file, so any text means that something was left uncommitted.
        const auto status = gitOutput(path, {QStringLiteral("status"), QStringLiteral("--porcelain")});
        return [this, status] { applyMergeCommitCheck(status); };
    });
}

void StudioWorkspaces::commitRunFailed(const SessionId& sessionId) {
    if (isMergeCommitRun(sessionId)) failWorkspaceMerge(notCommitted);
}

// Dropping merge_ also cancels the steps still running off the queue: when their results come
// back, the callbacks find it empty and return without a second message. A merge made by the
// command-line tool has no merge_ and carries on.
void StudioWorkspaces::sidecarLost() {
    changesRefreshPending_ = false;
    if (!merge_) return;
    merge_.reset();
    link_.send(
        Json{{"type", "workspace.merge.error"}, {"message", "The agent service went away before the merge finished."}});
}

// Replaces PATH alone and keeps the rest of the process environment. Git passes its environment on
// to the hooks and filters it starts, so they look for their programs along this path too.
QMap<QString, QString> StudioWorkspaces::mergeEnvironment() {
    QMap<QString, QString> environment = processEnvironmentDictionary();
    environment.insert(QStringLiteral("PATH"), PlixDevtools::toolSearchPath(loginShellPath(), QDir::homePath()));
    return environment;
}

// Chooses between two routes. A record of kind "worktree" is merged by the command-line tool,
// which needs no model; any other kind goes through mergeWithAgent, where the model matters if an
// agent has to step in.
void StudioWorkspaces::mergeWorkspace(const std::optional<QString>& model) {
    const std::optional<SiteWorkspace>& record = workspace();
    if (!record || !link_.worktreeId()) {
        link_.send(Json{{"type", "workspace.merge.error"}, {"message", onlyInWorkspace.toStdString()}});
        return;
    }
    if (record->kind != QLatin1String("worktree")) return mergeWithAgent(modelOrDefault(model));
    link_.send(Json{{"type", "workspace.merge.started"}});
    // The site is copied out of the record, which is only a reference into the session and may
    // change while the tool runs.
    link_.offQueue([this, site = record->site]() -> std::function<void()> {
        PlixToolRun run = runPlixTool(workspacetool::mergeArguments(site), std::nullopt, {}, false, mergeTimeLimit);
        return [this, run = std::move(run)] { finishWorkspaceMerge(run); };
    });
}

// An error found in the output counts even if the tool exited with status 0; the status is used
// only when the output names none. A silent exit with status 3 gives "plix workspace:merge failed
// with status 3."
void StudioWorkspaces::finishWorkspaceMerge(const PlixToolRun& run) {
    std::optional<QString> error = extractCLIError(run.output);
    // A tool that crashed or was ended had no time to say why: its status still says the merge did not happen.
    if (!error && !run.succeeded())
        error = run.launched ? QStringLiteral("plix workspace:merge failed with status %1.").arg(run.exitStatus)
                             : QStringLiteral("plix workspace:merge could not be started.");
    if (error) {
        qCInfo(lcStudioSession).noquote() << QStringLiteral("[PlixDevtools] workspace merge of ") + link_.site() +
                                                 QStringLiteral(" failed: ") + run.output;
        link_.send(Json{{"type", "workspace.merge.error"}, {"message", error->toStdString()}});
        return;
    }
    link_.send(Json{{"type", "workspace.merge.completed"}});
    handed_.refresh(0ms);
}

// Starts the merge in stages: check for uncommitted work, have it committed if there is any, merge
// with git, and fall back to the sidecar on a conflict. While merge_ is set another request is
// ignored, so two merges of one workspace cannot overlap here.
void StudioWorkspaces::mergeWithAgent(const std::optional<QString>& model) {
    const std::optional<SiteWorkspace>& workspaceRecord = workspace();
    const std::optional<QString>& worktreeId = link_.worktreeId();
    if (merge_ || !workspaceRecord || !worktreeId || handed_.host.expired()) return;
    // Fixed once for the whole merge, so the commit and a later merge.local run in the same
    // conversation even if the user switches to another in between.
    const SessionId sessionId = handed_.runs.runConversation();
    // Set before the work leaves the queue, so a second click during the check is already turned
    // away. The false is awaitingCommit, which becomes true when the commit prompt is about to be
    // sent.
    merge_ = Merge{model, sessionId, false};
    link_.send(Json{{"type", "workspace.merge.started"}});
    link_.offQueue(
        [this, record = *workspaceRecord, mergeWorktree = *worktreeId, model, sessionId]() -> std::function<void()> {
            const auto outcome = WorkspaceMergeGit::commitCheck(record.path, record.parentPath, record.baseBranch);
            return [this, outcome, mergeWorktree, model, sessionId] {
                applyPreMergeCheck(outcome, mergeWorktree, model, sessionId);
            };
        });
}

void StudioWorkspaces::applyPreMergeCheck(const WorkspaceMergeGit::CommitCheck& outcome, const QString& mergeWorktreeId,
                                          const std::optional<QString>& model, const SessionId& sessionId) {
    // The merge may have been dropped while git was running, for example by sidecarLost, which has
    // already told the widget.
    if (!merge_) return;
    if (const auto* refused = std::get_if<WorkspaceMergeGit::Refused>(&outcome))
        return failWorkspaceMerge(refused->message);
    if (std::holds_alternative<WorkspaceMergeGit::NothingToCommit>(outcome)) return mergeIntoMainSite();
    // Set before the prompt is sent, so that the end of the run is recognised however soon it
    // comes. If sending fails, failWorkspaceMerge discards the whole state, this flag included.
    merge_->awaitingCommit = true;
    Json request{{"type", "agent.prompt"},
                 {"worktreeId", mergeWorktreeId.toStdString()},
                 {"prompt", commitInstruction.toStdString()},
                 {"systemPromptLabel", "Committing workspace changes"},
                 {"previewUrl", link_.previewUrl().toStdString()}};
    if (model) request["model"] = model->toStdString();
    if (sessionId) request["sessionId"] = sessionId->toStdString();
    handed_.runs.clearStopRequests();
    if (!link_.sendToSidecar(request)) failWorkspaceMerge(agentOffline);
}

// An id missing on either side counts as a match, since an event without one cannot be told apart.
// Merge "a" with event "a" or with no id matches; merge "a" with event "b" does not. Outside the
// commit stage nothing matches.
bool StudioWorkspaces::isMergeCommitRun(const SessionId& sessionId) const {
    if (!merge_ || !merge_->awaitingCommit) return false;
    return !merge_->sessionId || !sessionId || *merge_->sessionId == *sessionId;
}

// An empty status lets the merge go on, and a line such as " M a.txt" ends it with notCommitted.
void StudioWorkspaces::applyMergeCommitCheck(const std::optional<QString>& status) {
    if (!merge_) return;
    // A status that cannot be read does not stop the merge: git's own checks come next.
    if (status && !status->isEmpty()) return failWorkspaceMerge(notCommitted);
    mergeIntoMainSite();
}

// Reached with the work committed, or with nothing to commit. Git needs a branch to merge into, so
// a missing or empty base branch sends the merge to the sidecar instead.
void StudioWorkspaces::mergeIntoMainSite() {
    const std::optional<SiteWorkspace>& workspaceRecord = workspace();
    if (!workspaceRecord || !workspaceRecord->baseBranch || workspaceRecord->baseBranch->isEmpty())
        return requestLocalMerge();
    link_.offQueue([this, record = *workspaceRecord]() -> std::function<void()> {
        // The base branch was checked just before the record was copied, so reading it here on the
        // pool holds even if the session's record changes meanwhile.
        const auto outcome = WorkspaceMergeGit::merge(record.name, record.path, record.parentPath, *record.baseBranch,
                                                      mergeEnvironment());
        return [this, outcome] { finishMerge(outcome); };
    });
}

// A failure ends the merge with git's reason, while a conflict is not reported as an error: the
// sidecar's agent gets the task of resolving it.
void StudioWorkspaces::finishMerge(const WorkspaceMergeGit::MergeOutcome& outcome) {
    if (!merge_) return;
    if (const auto* failed = std::get_if<WorkspaceMergeGit::Failed>(&outcome))
        return failWorkspaceMerge(failed->message);
    if (std::holds_alternative<WorkspaceMergeGit::Conflict>(outcome)) return requestLocalMerge();
    merge_.reset();
    link_.send(Json{{"type", "workspace.merge.completed"}});
    handed_.refresh(0ms);
}

// Hands the merge over and keeps no state for it. The result arrives later as merge.completed,
// merge.agent_finished or merge.error, which have their own rows in addRows.
void StudioWorkspaces::requestLocalMerge() {
    std::optional<QString> model;
    SessionId sessionId;
    // Model and conversation must be taken out before the reset below, which destroys them.
    if (merge_) {
        model = merge_->model;
        sessionId = merge_->sessionId;
    }
    // From here on the merge is the sidecar's.
    merge_.reset();
    const std::optional<QString>& worktreeId = link_.worktreeId();
    if (!worktreeId) {
        link_.send(Json{{"type", "workspace.merge.error"}, {"message", onlyInWorkspace.toStdString()}});
        return;
    }
    Json request{{"type", "merge.local"}, {"worktreeId", worktreeId->toStdString()}};
    if (model) request["model"] = model->toStdString();
    if (sessionId) request["sessionId"] = sessionId->toStdString();
    // verifyMergeResult asks later whether this conversation was stopped. A stop left over from an
    // earlier run would make it report this merge as stopped.
    handed_.runs.clearStopRequests();
    link_.sendToSidecar(request);
}

// The state is dropped first, so the user can start a new merge as soon as the error shows.
void StudioWorkspaces::failWorkspaceMerge(const QString& message) {
    merge_.reset();
    link_.send(Json{{"type", "workspace.merge.error"}, {"message", message.toStdString()}});
    handed_.refresh(0ms);
}

// Pulls the base branch into the workspace, the opposite direction of a merge. It uses no merge_
// state: the result comes back through the pull_base events, and only a request that could not be
// sent is answered here.
void StudioWorkspaces::pullWorkspaceBase(const std::optional<QString>& model, const SessionId& sessionId) {
    const std::optional<QString>& worktreeId = link_.worktreeId();
    if (!workspace() || !worktreeId) return;
    // The same setting that create reads, so a workspace is updated from the kind of base it was
    // started from, as long as the setting has not changed.
    const bool fromOrigin = PlixConfig::load().aiAssistant.workspaceBaseFromOrigin;
    const Json request =
        studiohost::fromQt(devtools::pullBase(*worktreeId, fromOrigin, modelOrDefault(model), sessionId));
    handed_.runs.clearStopRequests();
    if (handed_.host.expired()) return;
    // Nothing is queued for a sidecar that is not there: the widget hears so instead of waiting.
    if (!link_.sendToSidecar(request))
        link_.send(Json{{"type", "workspace.pull_base.error"}, {"message", agentOffline.toStdString()}});
}

// The host is text from the browser, so it must name a registered workspace before the
// orchestrator is asked to delete anything.
void StudioWorkspaces::requestWorkspaceDelete(const QString& host) {
    auto studioHost = handed_.host.lock();
    if (!studioHost) return;
    if (!WorkspaceRegistry::workspace(host)) {
        link_.send(Json{{"type", "error"}, {"message", ("Unknown workspace: " + host).toStdString()}});
        return;
    }
    studioHost->deleteWorkspace(host);
}

namespace {

// The third value stands for a question that git could not answer or that was not asked. It must
// not be read as no, which would report an error nobody has established.
enum class Verdict { yes, no, undecided };

Verdict verdictOf(const std::optional<bool>& answer) {
    if (!answer) return Verdict::undecided;
    return *answer ? Verdict::yes : Verdict::no;
}

}  // namespace

// What the checks after a sidecar agent say: yes, no while not stopped, else stopped or finished.
struct StudioWorkspaces::AgentCheck {
    // These four are the message types sent to the widget for the possible outcomes; conclude
    // picks exactly one of them.
    const char* completed;
    const char* error;
    const char* stopped;
    const char* finished;
    // Writes the error text for a clear no. It gets the base branch so that the message can name
    // it.
    std::function<QString(const QString& base)> notThere;
    // Runs off the queue, so it must work from the record it is given and not touch session state.
    // nullopt means that it could not tell.
    std::function<std::optional<bool>(const SiteWorkspace&, const QString& base)> ask;
};

// What git shows outweighs the stop: yes is reported as completed even after a stop. No gives an
// error, or "stopped" if the user stopped the run. Undecided gives "stopped" or "finished",
// neither of which claims that the work arrived.
void StudioWorkspaces::verifyAfterAgent(const AgentCheck& check, bool stopped) {
    const std::optional<SiteWorkspace>& workspaceRecord = workspace();
    const QString base = workspaceRecord ? workspaceRecord->baseBranch.value_or(QString()) : QString();
    // Captures by value because it usually runs after this method has returned. It sends to the
    // widget and refreshes, so it must run on the queue; the worker only returns it wrapped with
    // its verdict.
    auto conclude = [this, check, stopped, base](Verdict verdict) {
        Json message;
        if (verdict == Verdict::yes)
            message = Json{{"type", check.completed}};
        else if (verdict == Verdict::no && !stopped)
            message = Json{{"type", check.error}, {"message", check.notThere(base).toStdString()}};
        else
            message = Json{{"type", stopped ? check.stopped : check.finished}};
        link_.send(message);
        handed_.refresh(0ms);
    };
    // Without a record or a base branch there is nothing to compare, so the end is reported at
    // once without running git.
    if (!workspaceRecord || base.isEmpty()) return conclude(Verdict::undecided);
    link_.offQueue([record = *workspaceRecord, base, check, conclude]() -> std::function<void()> {
        const Verdict verdict = verdictOf(check.ask(record, base));
        return [conclude, verdict] { conclude(verdict); };
    });
}

void StudioWorkspaces::verifyMergeResult(const SessionId& sessionId) {
    // Built once and shared by all sessions, which works because its functions capture nothing and
    // get the record and base as arguments.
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
    // The stop is looked up now, before git runs, so a stop or a new run during the check does not
    // change how this one is reported.
    verifyAfterAgent(check, handed_.runs.stopRequested(sessionId));
}

void StudioWorkspaces::verifyPullBaseResult(const SessionId& sessionId) {
    // Asks the reverse of the merge check: whether the workspace has the base's latest commits,
    // not whether the base has the workspace's.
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
    verifyAfterAgent(check, handed_.runs.stopRequested(sessionId));
}

}  // namespace plix
