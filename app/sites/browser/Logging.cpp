#include "app/sites/browser/Logging.h"

#include "app/base/LogOutput.h"

Q_LOGGING_CATEGORY(lcSitesBrowser, "plix.sites.browser")

namespace {
// Whatever program logs through this room prints its lines where the application always has.
[[maybe_unused]] const bool logOutputInstalled = (plix::installLogOutput(), true);
}  // namespace
