#pragma once
// What the tests read and set of a part's state that no message reaches directly.
#include "app/studio/session/StudioConversations.h"
#include "app/studio/session/StudioWorkspaces.h"

namespace plix {

struct StudioWorkspacesProbe {
    // Whether a merge is under way, and whether it waits for the agent's commit.
    static bool merging(const StudioWorkspaces& part) { return part.merge_.has_value(); }
    static bool awaitingCommit(const StudioWorkspaces& part) { return part.merge_ && part.merge_->awaitingCommit; }
    // A merge under way, as one that just started.
    static void startMerge(StudioWorkspaces& part) { part.merge_ = StudioWorkspaces::Merge{}; }
    static void endMerge(StudioWorkspaces& part) { part.merge_.reset(); }
    // The merge handed to the sidecar's agent, as after a conflict.
    static void requestLocalMerge(StudioWorkspaces& part) { part.requestLocalMerge(); }
    // The creation that waits for the repository; whether a changes refresh waits for the worktree.
    static const std::optional<StudioWorkspaces::CreateRequest>& deferredCreate(const StudioWorkspaces& part) {
        return part.deferredCreate_;
    }
    static bool changesRefreshPending(const StudioWorkspaces& part) { return part.changesRefreshPending_; }
};

struct StudioConversationsProbe {
    using Part = StudioConversations;
    // The runs' bookkeeping, the questions waiting, the commit runs, the creations asked for, and who waits for
    // which conversation's history.
    static DevtoolsRunTracker& runs(Part& part) { return part.runs_; }
    static DevtoolsPendingInteractions& pendingInteractions(Part& part) { return part.pendingInteractions_; }
    static DevtoolsCommitRuns& commitRuns(Part& part) { return part.commitRuns_; }
    static DevtoolsSessionCreateLedger& createLedger(Part& part) { return part.createLedger_; }
    static QHash<QString, QSet<Part::Identity>>& historyRequesters(Part& part) { return part.historyRequesters_; }
    static void sendPerConversationToBrowsers(Part& part, const QStringList& perConversation,
                                              const std::optional<QString>& single) {
        part.sendPerConversationToBrowsers(perConversation, single);
    }
};

}  // namespace plix
