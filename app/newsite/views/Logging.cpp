/*
 * Defines the log category that the header declares for these views.
 */
#include "app/newsite/views/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcNewsiteViews, "plix.newsite.views")
