#pragma once
// The workspace commands: "workspace" makes a git worktree of the site in the current folder on a new branch,
// serves it under a site name of its own and records it in <base>/config/tessik/workspaces.json;
// "workspace:info" lists a project's worktrees that no workspace serves and its default database mode;
// "workspace:delete" takes a workspace away again. Failures are one "ERROR …" line on standard output, which the
// application reads, and leave nothing half-made.
#include <QHash>
#include <QString>

#include "companions/plix/ApiCommands.h"

namespace plix::tool {

const QHash<QString, ApiCommand>& workspaceCommands();

// A workspace name the command accepts: 1 to 40 of lower-case letters, digits and "-", not beginning or ending
// with "-" (it becomes part of a host name, a branch and a folder).
std::optional<QString> workspaceNameError(const QString& name);

}  // namespace plix::tool
