/*
 * Defines the logging category that the header declares.
 */
#include "app/api/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcApi, "plix.api")
