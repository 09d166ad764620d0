#pragma once
// The bookkeeping a Studio session keeps of the coding agent it relays: runs and their owner, stop requests and
// prompt echoes, commits in flight, waiting questions and approvals, and the conversations asked for. Plain values
// without input or output; the session decides when to call them. Three of them work either per conversation
// (`sessionRuns`) or with the one slot of a sidecar that runs one agent run at a time.
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace plix {

using SessionId = std::optional<QString>;

struct DevtoolsRunTracker {
    bool sessionRuns = false;
    QSet<QString> runningSessionIds;
    QStringList runOrder;
    bool legacyRunning = false;
    std::optional<QString> owner;
    QSet<QString> stopRequestedSessions;
    bool stopRequestedAll = false;
    QHash<QString, QString> promptEchoes;
    std::optional<QString> legacyPromptEcho;

    explicit DevtoolsRunTracker(bool perSession = false) : sessionRuns(perSession) {}

    bool isBusy() const { return sessionRuns ? !runningSessionIds.isEmpty() : legacyRunning; }
    void requestStop(const SessionId& id);
    bool isStopRequested(const SessionId& id) const;
    void markStarted(const SessionId& id);
    bool markCompleted(const SessionId& id);
    std::optional<QString> markFailed(const SessionId& id);
    void markCleared(const SessionId& id);
    bool removeRunning(const QString& id);
    std::optional<QString> promptEcho(const SessionId& id) const;
    void setPromptEcho(const QString& text, const SessionId& id);
};

struct DevtoolsCommitRuns {
    struct Run {
        QString action;
        QString repoPath;
        bool awaitingStart = false;
        // HEAD when the commit was asked for (empty without a commit yet): a HEAD other than it is the run's commit.
        QString headBefore;
        friend bool operator==(const Run&, const Run&) = default;
    };
    struct Finished {
        std::optional<QString> sessionId;
        Run run;
        friend bool operator==(const Finished&, const Finished&) = default;
    };

    bool sessionRuns = false;
    std::optional<Run> legacyRun;
    QHash<QString, Run> runs;

    explicit DevtoolsCommitRuns(bool perSession = false) : sessionRuns(perSession) {}

    bool hasRun(const SessionId& id) const;
    void markStarted(const SessionId& id);
    std::optional<Finished> finish(const SessionId& id);
};

struct DevtoolsPendingInteractions {
    bool sessionRuns = false;
    QHash<QString, QJsonObject> bySession;
    std::optional<QPair<QString, QJsonObject>> legacySlot;

    explicit DevtoolsPendingInteractions(bool perSession = false) : sessionRuns(perSession) {}

    void put(const QJsonObject& interaction, const SessionId& id, const SessionId& currentSessionId);
    QStringList take(const SessionId& id);
    // The conversation's pending interaction when its key member is value (an answered question): that
    // conversation's id, or none.
    QStringList takeAnswered(const QString& id, const char* key, const QString& value);
    bool hasPending(const QString& id) const;
    QList<QPair<QString, QJsonObject>> all() const;
};

struct DevtoolsSessionCreateLedger {
    struct Widget {
        std::optional<QString> requestId;
        friend bool operator==(const Widget&, const Widget&) = default;
    };
    struct Native {
        friend bool operator==(const Native&, const Native&) = default;
    };
    using Origin = std::variant<Widget, Native>;

    struct Created {
        QString sessionId;
        friend bool operator==(const Created&, const Created&) = default;
    };
    struct Pending {
        friend bool operator==(const Pending&, const Pending&) = default;
    };
    struct NotFound {
        friend bool operator==(const NotFound&, const NotFound&) = default;
    };
    using Lookup = std::variant<Created, Pending, NotFound>;

    static constexpr qsizetype resolvedLimit = 64;

    QList<Origin> inFlight;
    QHash<QString, QString> resolved;
    QStringList resolvedOrder;

    Lookup lookup(const std::optional<QString>& requestId) const;
    std::optional<Origin> resolveNext(const QString& sessionId);
    void removeResolved(const QString& sessionId);
};

}  // namespace plix
