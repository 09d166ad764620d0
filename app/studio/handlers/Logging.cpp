/*
 * Defines the logging category once for all files that include the header.
 */
#include "app/studio/handlers/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcStudioHandlers, "plix.studio.handlers")
