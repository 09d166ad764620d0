#include "app/studio/host/Logging.h"

#include "app/base/LogOutput.h"

Q_LOGGING_CATEGORY(lcStudioHost, "plix.studio.host")

namespace {
// Whatever program logs through this room prints its lines where the application always has.
[[maybe_unused]] const bool logOutputInstalled = (plix::installLogOutput(), true);
}  // namespace
