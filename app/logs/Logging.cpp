/*
 * Defines the plix.logs category that the header declares for other sources.
 */
#include "app/logs/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcLogs, "plix.logs")
