#pragma once
// What the internal API's workspace routes read: the workspace name a request's host names, whether it belongs
// to a known site, the outcome of the command-line tool's workspace:serve-host, and a client's report of a
// workspace made or removed.
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

#include "platform/json/JsonEncoder.h"

namespace plix {

// The host lower-cased, cut before its first ":", without a trailing "." + the lower-cased domain.
QString workspaceNameFromHost(const QString& host, const QString& topLevelDomain);
// The name has a "." and what follows its first "." is, ignoring case, one of the non-empty site names.
bool isWorkspaceOfKnownSite(const QString& name, const QStringList& siteNames);
// Lower-case labels of letters, digits and inner hyphens, at least two of them.
bool isWorkspaceHostName(const QString& name);

struct WorkspaceServeResult {
    bool served = false;
    std::optional<QString> url;
    std::optional<QString> branch;
    std::optional<QString> error;

    // The tool's standard output with --json: the object on a line starting with "{", an error from a line
    // starting with "ERROR".
    static WorkspaceServeResult parse(const QString& output);
};

struct WorkspaceCLIEvent {
    QString event;  // "create" or "delete"
    QString source = QStringLiteral("cli");
    QString database = QStringLiteral("shared");

    static std::optional<WorkspaceCLIEvent> parse(const platform::json::Value& object);
    // The properties of the usage events "workspace_create" and "workspace_delete".
    static QMap<QString, QString> analyticsProperties(bool studioEnabled, const WorkspaceCLIEvent& event);
};

}  // namespace plix
