/*
 * Defines the lcWebviews logging category that the header declares for its includers.
 */
#include "app/webviews/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcWebviews, "plix.webviews")
