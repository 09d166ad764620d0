#pragma once
// The script commands that open the windows and settings panes, switch dump capture, run a capture session, open
// the Logs window for a site, start update checks and read single configuration and state values.
#include <QString>

#include <optional>

#include "app/foundation/PlixConfig.h"
#include "app/scripting/ScriptCommand.h"

namespace plix {

class AppDelegate;
class InternalAPIServer;

// One configuration field as GetConfigurationValueCommand answers it: the text, or the unsupported type's name.
struct ConfigurationValue {
    std::optional<QString> text;
    QString printed;  // the value as the diagnostic line shows it
    QString typeName;  // unqualified
};
// The field of that exact name, in declaration order; none when no field has it.
std::optional<ConfigurationValue> configurationValue(const PlixConfig& config, const QString& key);

// Registers OpenMailsCommand, OpenDumpsCommand, ClearDumpsCommand, ToggleDumpsInterceptCommand,
// ToggleDumpsPinCommand, ToggleDumpsPinWindowCommand, ToggleDumpsWatchCLICommand, StartDumpSessionCommand,
// StopDumpSessionCommand, LogsCommand, OpenSettingsCommand, CheckForUpdatesCommand, GetConfigurationValueCommand
// and GetAppStateValueCommand. Without a delegate the window and update commands do nothing; the capture session
// lives in the given internal API server, which the clear tells its Dumps pages.
void registerWindowCommands(platform::scripting::ScriptingServer& server, AppDelegate* delegate,
                            InternalAPIServer& api);

}  // namespace plix
