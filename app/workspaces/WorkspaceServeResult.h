#pragma once
// What the internal API's workspace routes read: the workspace name a request's host names, whether it belongs
// to a known site, the outcome of the command-line tool's workspace:serve-host, and a client's report of a
// workspace made or removed.
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

#include "platform/json/JsonEncoder.h"

namespace plix {

// The host lower-cased, cut before its first ":", without a trailing "." + the lower-cased domain.
QString workspaceNameFromHost(const QString& host, const QString& topLevelDomain);
// The name has a "." and what follows its first "." is one of the non-empty site names, lower-cased.
bool isWorkspaceOfKnownSite(const QString& name, const QStringList& siteNames);
// Lower-case labels of letters, digits and inner hyphens, at least two of them.
bool isWorkspaceHostName(const QString& name);

struct WorkspaceServeResult {
    bool served = false;
    std::optional<QString> url;
    std::optional<QString> branch;
    std::optional<QString> error;

    // The tool's standard output with --json, from its last line back: the first line that is a JSON object
    // ("served", "workspace" with "url" and "branch", "error") or begins with "ERROR" decides.
    static WorkspaceServeResult parse(const QString& output);
    friend bool operator==(const WorkspaceServeResult&, const WorkspaceServeResult&) = default;
};

struct WorkspaceCLIEvent {
    enum class Kind { create, remove };
    Kind kind = Kind::create;
    QString source = QStringLiteral("cli");  // "cli" or "mcp"
    std::optional<QString> database;  // a create's database mode
    friend bool operator==(const WorkspaceCLIEvent&, const WorkspaceCLIEvent&) = default;

    // {"event": "create" or "delete", "source", "database"}; none for anything else.
    static std::optional<WorkspaceCLIEvent> parse(const platform::json::Value& object);
    // "create" or "delete".
    QString kindText() const;
    // The properties of the usage events "workspace_create" and "workspace_delete".
    QMap<QString, QString> analyticsProperties(bool studioEnabled) const;
};

// An agent to open in the Studio of a newly created workspace, with its first prompt.
struct WorkspaceEnterAgent {
    static constexpr qsizetype longestTool = 32;
    static constexpr qsizetype longestPrompt = 65536;

    QString tool;
    std::optional<QString> prompt;
    friend bool operator==(const WorkspaceEnterAgent&, const WorkspaceEnterAgent&) = default;

    // None without a valid tool (1 to 32 of a-z, 0-9 and "-", a letter first); a blank or oversized prompt is
    // dropped alone.
    static std::optional<WorkspaceEnterAgent> validated(const std::optional<QString>& tool,
                                                        const std::optional<QString>& prompt);
    // {"type": "workspace.enter_agent", "tool", "prompt" when there is one}.
    QJsonObject message() const;
};

// The hand-offs waiting for the new workspaces' Studio pages, by lower-cased site name, with their expiry.
struct WorkspaceEnterAgentQueue {
    static constexpr qint64 keptSeconds = 300;

    QHash<QString, QPair<WorkspaceEnterAgent, QDateTime>> pending;

    // Drops the expired entries, then stores the hand-off for 300 s, replacing the site's earlier one.
    void put(const QString& site, const WorkspaceEnterAgent& agent, const QDateTime& now);
    // Drops the expired entries, then takes the site's.
    std::optional<WorkspaceEnterAgent> take(const QString& site, const QDateTime& now);
    void dropExpired(const QDateTime& now);
};

}  // namespace plix
