#pragma once
// The session's workspace work that is the widget's to ask for: a workspace's creation and the list of the site's
// workspaces, its merge back into its main site, the pull of the base branch and the deletion the host carries out,
// and the changes view's git actions (the refresh, the repository's first commit, the agent's commits, the
// discards). What it needs of the conversations (the conversation a step runs in, the stop requests, the booking of
// a commit run, a new workspace's first prompt) is handed in; the runs tell it when the agent's commit ended.
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/studio/handlers/DevtoolsSessionRecords.h"
#include "app/studio/host/DevtoolsSessionOperations.h"
#include "app/studio/session/RepositoryChanges.h"
#include "app/studio/session/SessionPart.h"
#include "app/workspaces/WorkspaceMergeGit.h"
#include "app/workspaces/WorkspaceRegistry.h"

namespace plix {

class DevtoolsOrchestrator;
struct PlixToolRun;

class StudioWorkspaces {
public:
    using Json = platform::json::Value;
    using SessionId = std::optional<QString>;
    using CreateRequest = DevtoolsSessionOperations::WorkspaceCreateRequest;

    // What the workspaces read and change of the conversations.
    struct ConversationRuns {
        // The conversation an agent's step runs in when the widget names none: the current one with one run per
        // conversation, else none.
        std::function<SessionId()> runConversation;
        std::function<void()> clearStopRequests;
        std::function<bool(const SessionId&)> stopRequested;
        // The changes view's commit runs: whether the conversation has one under way, whether any has; one booked
        // (action, repository, HEAD before) before the agent is asked, and let go when the ask never reached it.
        std::function<bool(const SessionId&)> committing;
        std::function<bool()> anyCommitting;
        std::function<void(const SessionId&, const QString& action, const QString& repository,
                           const QString& headBefore)>
            bookCommit;
        std::function<void(const SessionId&)> dropCommit;
        // The new workspace's session (by its site) runs the first prompt (an object of the widget's) in a fresh
        // conversation, previewing the workspace's address unless its page reported one.
        std::function<void(const QString& site, const Json& prompt, const QString& url)> promptWorkspace;
    };
    // What the workspaces read of the session: its workspace record (none outside a workspace), the debounced
    // refresh of the file list and the changes view, and the repository's state read again (whether it is git).
    struct Handed {
        std::weak_ptr<DevtoolsOrchestrator> host;
        std::function<const std::optional<SiteWorkspace>&()> workspace;
        std::function<void(std::chrono::milliseconds)> refresh;
        std::function<void()> refreshNonGit;
        ConversationRuns runs;
    };

    StudioWorkspaces(SessionLink link, Handed handed) : link_(link), handed_(std::move(handed)) {}

    void addRows(PartRows& rows);

    // Creation. A workspace's widget creates a workspace of its parent site; a request that meets the parent before
    // its repository is known waits there (createWhenResolved; a newer one replaces it) until replayDeferredCreate.
    // The sidecar makes the worktree (continueCreate), the command-line tool serves and records it off the queue,
    // and the result is announced to the session's and the initiator's widgets; a failure becomes
    // "workspace.create_error" and "PlixWorkspaceCreateFailed".
    void create(const CreateRequest& request);
    void createWhenResolved(const CreateRequest& request);
    void replayDeferredCreate();
    void continueCreate(const Json& worktree, const CreateRequest& request);
    void sendCreateError(const QString& message, const std::optional<QString>& initiatorSite);
    // The workspaces of the site's main site, and which of them this is.
    void sendList();
    // The worktree is known: a changes refresh that waited for it asks for the diff.
    void worktreeAdopted();

    // The changes view's commit run ended (the agent's run of its conversation) or failed with the agent's words:
    // the widget hears whether everything was committed (and pushed).
    void commitFinished(const DevtoolsCommitRuns::Finished& finished);
    void commitFailed(const DevtoolsCommitRuns::Finished& finished, const QString& error);

    // The agent's run of a conversation ended (stopped: at the user's request) or failed: a merge that waited for
    // its commit goes on or ends.
    void commitRunEnded(const SessionId& sessionId, bool stopped);
    void commitRunFailed(const SessionId& sessionId);
    // The sidecar went away: a merge under way ends, and the widget hears so; a waiting changes refresh goes.
    void sidecarLost();
    // The merge of a workspace that is no git worktree of its main site: checked here, committed by the agent,
    // merged with git.
    void mergeWithAgent(const std::optional<QString>& model);
    // The environment of the merge's git: this process's, with the user's own login shell's PATH behind our tools.
    static QMap<QString, QString> mergeEnvironment();

private:
    friend struct StudioWorkspacesProbe;
    // What the tool's workspace:provision is run with for a new worktree of the request.
    struct ProvisionJob {
        QString worktreePath, parentFolder, branch, worktreeId, repoId, baseBranch, baseCommit;
        bool fullClone = false;
        bool branchCreated = false;
        std::optional<QString> database;
    };
    static QStringList provisionArguments(const ProvisionJob& job);
    void addCreateRows(PartRows& rows);
    void addChangesRows(PartRows& rows);
    void finishProvision(const ProvisionJob& job, const CreateRequest& request, const QString& output,
                         const std::optional<Json>& result);
    // To the session's own pages, and to the initiator's when that is another site with a session.
    void sendToInitiator(const Json& message, const std::optional<QString>& initiatorSite);
    void refreshChanges();
    // Commits through the agent (with the user's message when one was typed), discards by git off the queue.
    void commit(const QString& action, const QString& prompt, const std::optional<QString>& model,
                const SessionId& sessionId, const QString& commitMessage);
    void discard(const std::optional<QList<ChangedPath>>& paths);
    void finishDiscard(const std::optional<QString>& error);
    struct Merge {
        std::optional<QString> model, sessionId;
        bool awaitingCommit = false;
    };
    const std::optional<SiteWorkspace>& workspace() const { return handed_.workspace(); }
    void mergeWorkspace(const std::optional<QString>& model);
    void finishWorkspaceMerge(const PlixToolRun& run);
    void pullWorkspaceBase(const std::optional<QString>& model, const SessionId& sessionId);
    void requestWorkspaceDelete(const QString& host);
    void applyPreMergeCheck(const WorkspaceMergeGit::CommitCheck& outcome, const QString& mergeWorktreeId,
                            const std::optional<QString>& model, const SessionId& sessionId);
    void applyMergeCommitCheck(const std::optional<QString>& status);
    void mergeIntoMainSite();
    void finishMerge(const WorkspaceMergeGit::MergeOutcome& outcome);
    void requestLocalMerge();
    void failWorkspaceMerge(const QString& message);
    bool isMergeCommitRun(const SessionId& sessionId) const;
    void verifyMergeResult(const SessionId& sessionId);
    void verifyPullBaseResult(const SessionId& sessionId);
    struct AgentCheck;
    void verifyAfterAgent(const AgentCheck& check, bool stopped);

    SessionLink link_;
    Handed handed_;
    std::optional<Merge> merge_;
    std::optional<CreateRequest> deferredCreate_;
    bool changesRefreshPending_ = false;
};

// The tool's result: the last output line that, trimmed, begins with "{" and is a JSON object.
std::optional<platform::json::Value> parseProvisionOutput(const QString& output);

}  // namespace plix
