/*
 * Defines the log category once, so that every includer of the header links to it.
 */
#include "app/studio/appservers/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcStudioAppservers, "plix.studio.appservers")
