/*
 * Defines the log category plix.app that the header declares.
 */
#include "app/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcApp, "plix.app")
