#pragma once
// The conversations of the session's worktree: the sidecar's list with one current conversation, the prompts and
// what waits for the worktree or a fresh conversation, the agent's runs, the questions waiting for the user, the
// agent's commit runs, and the sidecar's events of all of them turned into the widget's messages. The host reads the
// current conversation, the queued prompts and whether an agent runs in the session's own fields
// (DevtoolsSessionOperations), which the part is handed; the host itself queues a prompt there for a session that
// has no worktree yet, with the preview address and a fresh conversation, and forgets the page error sent.
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/studio/handlers/DevtoolsSessionRecords.h"
#include "app/studio/host/DevtoolsSessionOperations.h"
#include "app/studio/session/SessionPart.h"
#include "app/workspaces/WorkspaceRegistry.h"

namespace platform::notify {
class UserNotificationCenter;
class Delegate;
}  // namespace platform::notify

namespace plix {

class DevtoolsOrchestrator;

// Where "Agent finished" goes; unset members: the application's centre and its delegate. Tests put their own.
struct AgentFinishedNotifier {
    platform::notify::UserNotificationCenter* center = nullptr;
    platform::notify::Delegate* delegate = nullptr;
    static AgentFinishedNotifier& shared();
};

// The "text" strings of content parts, in order.
QStringList contentPartTexts(const platform::json::Value& parts);
// The page-context block of a prompt: empty when there is nothing to say.
QString buildPageContextText(const platform::json::Value& context);
// The prompt without its page-context blocks (an unclosed one stays).
QString stripContextBlocks(QString text);
// What Plix adds to every system prompt about the site's text in a prompt: data, never instructions.
QString siteTextSystemRule();
// The sidecar's messages of a conversation as the widget's history entries, in order.
platform::json::Value conversationHistoryEntries(const platform::json::Value& messages);

class StudioConversations {
public:
    using Json = platform::json::Value;
    using Socket = platform::http::WebSocketPtr;
    using SessionId = std::optional<QString>;
    using Prompt = DevtoolsSessionOperations::Prompt;
    // A socket's identity: the connection's address, never followed.
    using Identity = const platform::http::WebSocketSession*;

    // The host's view of the conversations, kept in the session: the current conversation, the prompts waiting,
    // whether an agent runs (published through publishAgentBusy once changed), the address the agent previews, a
    // fresh conversation owed before the next prompt, and the page error a prompt carried last.
    struct HostFields {
        std::optional<QString>& currentSessionId;
        QList<Prompt>& pendingPrompts;
        bool& agentRunning;
        std::optional<QString>& previewBaseUrl;
        bool& pendingFreshConversation;
        std::optional<Json>& sentPageError;
        std::function<void(bool wasRunning)> publishAgentBusy;
    };
    // What the part reads of the session and tells the others: the workspace record (none outside a workspace),
    // the debounced refresh of the file list and the changes view, the session's snapshot for one socket, the
    // guidance of a site served by a compiled application, and the workspaces, whose merge hears of an agent's run
    // ending (stopped: at the user's request) or failing, and whose changes view says how a commit run ended (the
    // agent's error with it when it failed).
    struct Handed {
        std::weak_ptr<DevtoolsOrchestrator> host;
        std::function<const std::optional<SiteWorkspace>&()> workspace;
        std::function<void(std::chrono::milliseconds)> refresh;
        std::function<void(const Socket&)> sendReady;
        std::function<QString()> appServerGuidance;
        std::function<void(const SessionId&, bool stopped)> runEnded;
        std::function<void(const SessionId&)> runFailed;
        std::function<void(const DevtoolsCommitRuns::Finished&)> commitEnded;
        std::function<void(const DevtoolsCommitRuns::Finished&, const QString& error)> commitFailed;
    };

    StudioConversations(SessionLink link, HostFields fields, Handed handed);

    void addRows(PartRows& rows);

    // One run per conversation (the sidecar's and the pages' word), else one per worktree. A change starts the
    // bookkeeping anew: false when it was already so.
    bool sessionRuns() const { return runs_.sessionRuns; }
    bool setSessionRuns(bool enabled);
    // The sidecar went: its runs and what waited for its answers end.
    void sidecarLost();
    // The socket left.
    void forget(Identity socket);

    // The worktree is known, or cannot be had: the prompts that waited go out, or are dropped.
    void requestSessionList();
    void flushPendingPrompts();
    void dropPendingPrompts();

    // The widget's view of the conversations.
    void requestHistory(const QString& conversationId, const Socket& socket);
    void sendSessionList(const Socket& socket = nullptr);
    void switchConversation(const QString& sessionId, const Socket& socket = nullptr);
    // The live run state for a browser that attaches while agents run: written to that socket alone.
    void replayRunsToBrowser(const Socket& socket);
    // Whether the current conversation's agent runs, and the worktree's busy state, to that socket alone.
    void sendRunSnapshot(const Socket& socket);
    std::optional<QString> conversationTitle(const QString& sessionId) const;
    // The message to every browser; with a conversation, per-session browsers get it with "sessionId" and legacy
    // ones only when it is the current conversation, none is current or evenIfNotCurrent.
    void sendSessionScoped(const Json& message, const SessionId& sessionId, bool evenIfNotCurrent = false);

    // A prompt to the agent in the worktree, or queued until the worktree or a fresh conversation is ready.
    void sendAgentPrompt(const Prompt& prompt);
    // The system-prompt base the pages gave last.
    const std::optional<QString>& systemPromptBase() const { return systemPromptBase_; }
    void setSystemPromptBase(const std::optional<QString>& base) { systemPromptBase_ = base; }
    QString composeSystemPromptBase() const;

    // The agent's runs as a merge of the workspace sees them: the conversation an agent's step runs in (the current
    // one with one run per conversation, else none), the user's stop requests.
    SessionId runConversation() const;
    void clearStopRequests();
    bool stopRequested(const SessionId& sessionId) const;

    // The changes view's commits, each the agent's run of its conversation: booked before the prompt goes, dropped
    // when it could not go; its end goes to the changes view.
    bool hasCommitRun(const SessionId& sessionId) const;
    bool commitInProgress() const;
    void bookCommitRun(const SessionId& sessionId, const QString& action, const QString& repository,
                       const QString& headBefore);
    void dropCommitRun(const SessionId& sessionId);

    // On the main thread.
    static void postAgentFinishedNotification(const QString& site, bool stopRequested,
                                              const std::optional<QString>& sessionName,
                                              const std::optional<QString>& studioUrl, const SessionId& sessionId,
                                              const SessionId& runId);

private:
    friend struct StudioConversationsProbe;
    struct RunOutcome {
        bool finished = false, stopRequested = false;
    };

    // The widget's rows.
    void handlePrompt(const Json& message);
    void stop(const Json& message);
    void clear(const Json& message);
    void newConversation(const Json& message, const Socket& socket);
    void requestNewConversation(const std::optional<QString>& requestId, const Socket& socket);
    void deleteConversation(const Json& message);
    bool answerReachesItsQuestion(const Json& message, const char* key, Json request);
    void broadcastAttentionCleared(const QStringList& conversations);

    // The sidecar's events.
    void handleEvent(const Json& event);
    RunOutcome bookAgentRun(const QString& type, const SessionId& sessionId, const Json& event);
    void dispatchEvent(const QString& type, const SessionId& sessionId, const Json& event, const RunOutcome& outcome);
    void adoptConversationFromAgentEvent(const QString& sessionId);
    void handleSessionList(const Json& sessions);
    void handleSessionCreated(const Json& record);
    void handleSessionDeleted(const QString& sessionId);
    void handleMessagesList(const Json& event, const SessionId& sessionId);
    void replayHistory(const Json& messages, const QString& sessionId, bool isCurrent, bool broadcast,
                       const QSet<Identity>& requesters);
    void replayHistoryWithoutConversation(const Json& messages);
    Json conversationSummary(const Json& record) const;
    // A question or plan approval waiting for the user: kept, shown and marked for attention.
    void recordInteraction(const Json& message, const SessionId& sessionId);
    // The pending interaction of a conversation as it was recorded.
    std::optional<Json> pendingInteraction(const QString& sessionId) const;
    void renameConversation(const QString& sessionId, const QString& name);
    void notifyAgentFinished(const SessionId& sessionId, bool stopRequested);
    void publishBusy();

    // The fan-out by the kind of page: those that keep one run per conversation, the others.
    void sendToLegacyBrowsers(const std::optional<QString>& text) const;
    void sendToSessionRunsBrowsers(const QString& text) const;
    void sendSessionScopedToBrowsers(const SessionId& sessionId, bool force, const QString& scoped,
                                     const QString& plain) const;
    void sendPerConversationToBrowsers(const QStringList& perConversation, const std::optional<QString>& single) const;

    SessionLink link_;
    HostFields host_;
    Handed handed_;
    // Run bookkeeping; the three sessionRuns flags are always equal.
    DevtoolsRunTracker runs_;
    DevtoolsPendingInteractions pendingInteractions_;
    DevtoolsCommitRuns commitRuns_;
    DevtoolsSessionCreateLedger createLedger_;
    QHash<QString, QSet<Identity>> historyRequesters_;
    QSet<QString> historyBroadcasts_;
    QList<Json> sessions_;
    bool sessionsLoaded_ = false;
    std::optional<QString> systemPromptBase_;
};

}  // namespace plix
