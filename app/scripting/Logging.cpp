/*
 * Defines the plix.scripting log category that the script commands write to.
 */
#include "app/scripting/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcScripting, "plix.scripting")
