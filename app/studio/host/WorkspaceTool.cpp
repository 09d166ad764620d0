/*
 * Wraps runPlixTool for workspace commands, builds the argument list of a creation and posts
 * failures, with no state shared between the three. Since runWorkspaceTool hands back text alone,
 * its callers cannot tell a failed launch from a tool that printed nothing.
 */
#include "app/studio/host/WorkspaceTool.h"

#include <QDir>

#include "app/base/DefaultNotificationCenter.h"
#include "app/studio/handlers/PlixToolRun.h"
#include "app/workspaces/WorkspaceRegistry.h"

namespace plix {

QString runWorkspaceTool(const QStringList& arguments, const std::optional<QString>& directory) {
    return runPlixTool(arguments, directory, {{QStringLiteral("PLIX_WORKSPACE_SOURCE"), QStringLiteral("inspector")}})
        .output;
}

QStringList workspaceCreateArguments(const std::optional<QString>& databaseMode) {
    QStringList arguments{QStringLiteral("workspace")};
    // An unknown mode is left out, not refused: the result is then just "workspace", the same as
    // with no mode.
    if (databaseMode && workspaceDatabaseModes().contains(*databaseMode))
        arguments << QStringLiteral("--database=") + *databaseMode;
    return arguments;
}

void postWorkspaceFailure(const char* name, const QString& key, const QString& value, const QString& message) {
    DefaultNotificationCenter::shared().post(QString::fromLatin1(name),
                                             {{key, value}, {QStringLiteral("message"), message}});
}

}  // namespace plix
