#include "app/services/Logging.h"

#include "app/base/LogOutput.h"

Q_LOGGING_CATEGORY(lcServices, "plix.services")

namespace {
// Whatever program logs through this room prints its lines where the application always has.
[[maybe_unused]] const bool logOutputInstalled = (plix::installLogOutput(), true);
}  // namespace
