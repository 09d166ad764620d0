/*
 * Defines the logging category declared in the header.
 */
#include "app/sites/previews/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcSitesPreviews, "plix.sites.previews")
