/*
 * Defines, once for the linker, the logging category the header declares.
 */
#include "app/sites/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcSites, "plix.sites")
