#pragma once
// The two scripting commands through which the helper reports that a supervised process of a given name started
// ("activate service") or stopped or failed ("deactivate service"); the direct parameter is the service's name.
#include "platform/scripting/ScriptingSocket.h"

namespace plix {

// Registers both commands; the status changes on the main thread, on the first service of that name.
void registerServiceStatusCommands(platform::scripting::ScriptingServer& server);

}  // namespace plix
