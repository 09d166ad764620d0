#include "app/integrations/views/Logging.h"

#include "app/base/LogOutput.h"

Q_LOGGING_CATEGORY(lcIntegrationsViews, "plix.integrations.views")

namespace {
// Whatever program logs through this room prints its lines where the application always has.
[[maybe_unused]] const bool logOutputInstalled = (plix::installLogOutput(), true);
}  // namespace
