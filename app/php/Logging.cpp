/*
 * Defines the log category under which this room's messages appear.
 */
#include "app/php/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcPhp, "plix.php")
