/*
 * Defines the log category that the inspector's code writes to.
 */
#include "app/sites/inspector/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcSitesInspector, "plix.sites.inspector")
