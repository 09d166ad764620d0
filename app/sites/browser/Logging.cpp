/*
 * Defines the category that the header declares for this folder's log lines.
 */
#include "app/sites/browser/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcSitesBrowser, "plix.sites.browser")
