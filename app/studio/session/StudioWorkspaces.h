#pragma once
// The session's workspace work that is the widget's to ask for: a workspace's merge back into its main site, the
// pull of the base branch and the deletion the host carries out. What a merge needs of the conversations' runs (the
// conversation it runs in, the stop requests) is handed in; the runs tell it when the agent's commit ended.
#include <QMap>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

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

    // What a merge reads and changes of the conversations' runs.
    struct ConversationRuns {
        // The conversation an agent's merge step runs in: the current one with one run per conversation, else none.
        std::function<SessionId()> runConversation;
        std::function<void()> clearStopRequests;
        std::function<bool(const SessionId&)> stopRequested;
    };
    // What the merge reads of the session: its workspace record (none outside a workspace) and the debounced
    // refresh of the file list and the changes view.
    struct Handed {
        std::weak_ptr<DevtoolsOrchestrator> host;
        std::function<const std::optional<SiteWorkspace>&()> workspace;
        std::function<void(std::chrono::milliseconds)> refresh;
        ConversationRuns runs;
    };

    StudioWorkspaces(SessionLink link, Handed handed) : link_(link), handed_(std::move(handed)) {}

    void addRows(PartRows& rows);

    // The agent's run of a conversation ended (stopped: at the user's request) or failed: a merge that waited for
    // its commit goes on or ends.
    void commitRunEnded(const SessionId& sessionId, bool stopped);
    void commitRunFailed(const SessionId& sessionId);
    // The sidecar went away: a merge under way ends, and the widget hears so.
    void sidecarLost();
    // The merge of a workspace that is no git worktree of its main site: checked here, committed by the agent,
    // merged with git.
    void mergeWithAgent(const std::optional<QString>& model);
    // The environment of the merge's git: this process's, with the user's own login shell's PATH behind our tools.
    static QMap<QString, QString> mergeEnvironment();

private:
    friend struct StudioWorkspacesProbe;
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
};

}  // namespace plix
