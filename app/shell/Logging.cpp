/*
 * Defines the logging category that the shell's sources print under.
 */
#include "app/shell/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcShell, "plix.shell")
