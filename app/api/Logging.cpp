#include "app/api/Logging.h"

#include "app/base/LogOutput.h"

Q_LOGGING_CATEGORY(lcApi, "plix.api")

namespace {
// Whatever program logs through this room prints its lines where the application always has.
[[maybe_unused]] const bool logOutputInstalled = (plix::installLogOutput(), true);
}  // namespace
