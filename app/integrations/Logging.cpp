#include "app/integrations/Logging.h"

#include "app/base/LogOutput.h"

Q_LOGGING_CATEGORY(lcIntegrations, "plix.integrations")

namespace {
// Whatever program logs through this room prints its lines where the application always has.
[[maybe_unused]] const bool logOutputInstalled = (plix::installLogOutput(), true);
}  // namespace
