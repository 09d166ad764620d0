/*
 * Defines lcServices, the category this folder's sources log to.
 */
#include "app/services/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcServices, "plix.services")
