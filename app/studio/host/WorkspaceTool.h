#pragma once
// Runs the product's command-line tool for its workspace commands: the program itself from an argument vector (no
// shell reads the folder or a site name), the application's bin folder and the login shell's PATH as search path,
// PLIX_WORKSPACE_SOURCE=inspector in its environment. Blocking: callers run it off the main thread.
#include <QString>
#include <QStringList>

#include <optional>

#include "app/studio/handlers/PlixToolRun.h"

namespace plix {

// Standard output beyond this is read and dropped, so a runaway tool can neither block nor fill memory.
inline constexpr qsizetype workspaceToolOutputLimit = plixToolOutputLimit;

// The tool's standard output (standard error is not read; the exit status does not count), read to its end; the
// empty text when it cannot be launched. Runs in the bin folder when no directory is given.
QString runWorkspaceTool(const QStringList& arguments, const std::optional<QString>& directory = std::nullopt);

// The arguments of a creation: "workspace", and "--database=<mode>" only for one of the three modes.
QStringList workspaceCreateArguments(const std::optional<QString>& databaseMode);

// A workspace failure for the site inspector: the named notification ("PlixWorkspaceCreateFailed" or
// "PlixWorkspaceDeleteFailed") on the default centre, user information {key: value, "message": message}. On the
// main thread.
void postWorkspaceFailure(const char* name, const QString& key, const QString& value, const QString& message);

}  // namespace plix
