#include "app/newsite/views/Logging.h"

#include "app/base/LogOutput.h"

Q_LOGGING_CATEGORY(lcNewsiteViews, "plix.newsite.views")

namespace {
// Whatever program logs through this room prints its lines where the application always has.
[[maybe_unused]] const bool logOutputInstalled = (plix::installLogOutput(), true);
}  // namespace
