#pragma once
// The MCP commands: "mcp:status" reports which coding agents the tool knows, where the application's MCP server
// (the entry "plix") is registered for the user as a whole and, with --path, in one project's agent configuration
// files; "mcp:install" and "mcp:uninstall" add or remove that entry, for --project (the folder of --path, else the
// current one) or --global. Other keys of a file are kept, files are replaced atomically, and a file that holds
// comments is never rewritten (its agent is reported "manual"). With --json every reply is one JSON line.
#include <QHash>
#include <QString>

#include "companions/plix/ApiCommands.h"

namespace plix::tool {

const QHash<QString, ApiCommand>& mcpCommands();

}  // namespace plix::tool
