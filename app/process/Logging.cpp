/*
 * Defines the logging category that the process code writes to.
 */
#include "app/process/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcProcess, "plix.process")
