#pragma once
// The script commands that list the sites, read the recent site, act on one site and open folders in the editor,
// a terminal or the scratchpad app. Site scans (and their .env reads) run on workers while the command waits.

#include "app/scripting/ScriptCommand.h"

namespace plix {

class ShellActions;

// A Node version a client may hand to the site tool: "20", "v20.11" or "20.11.1".
bool isScriptNodeVersion(const QString& text);

// Registers PerformSiteActionCommand, OpenSitesCommand, OpenIdeCommand, TerminalCommand, GetSites, GetRecentSite,
// GetTessikPathCommand and GondalCommand. The shell (the application delegate, which outlives the server) opens
// the windows.
void registerSiteCommands(platform::scripting::ScriptingServer& server, ShellActions& shell);

}  // namespace plix
