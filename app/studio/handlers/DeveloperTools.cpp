/*
 * Forwards both calls to the process-wide devtools switch and keeps no state itself.
 */
#include "app/studio/handlers/DeveloperTools.h"

#include "app/foundation/DevtoolsSwitch.h"

namespace plix {

bool developerToolsEnabled() { return devtoolsSwitchEnabled(); }

void setDeveloperToolsEnabled(bool enabled) { setDevtoolsSwitchCacheForTesting(enabled); }

}  // namespace plix
