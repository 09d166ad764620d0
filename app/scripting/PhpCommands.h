#pragma once
// The script commands that install, update, list and switch PHP versions, list the installed Node versions and
// update the project tool.
#include <QList>
#include <QString>

#include "app/scripting/ScriptCommand.h"

namespace plix {

// Orders version records (objects with a "key" text) in place, stably: a before b exactly when both keys read as
// signed 64-bit decimal integers (an optional sign, digits only) and a's is the greater.
void versionRecordSort(QList<ScriptJson>& records);

// Registers InstallPHPVersionCommand, UpdatePHPVersionCommand, GetInstalledPHPVersionCommand,
// GetPHPVersionsCommand, GetPHPVersionCommand, SwitchPHPVersionCommand, GetInstalledNodeVersionsCommand and
// UpdateQuandorInstallerCommand.
void registerPhpCommands(platform::scripting::ScriptingServer& server);

}  // namespace plix
