/*
 * Defines the plix.base category, whose macro also installs the log output.
 */
#include "app/base/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcBase, "plix.base")
