/*
 * Defines the log category that the launchers' Logging.h declares.
 */
#include "app/shell/launchers/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcShellLaunchers, "plix.shell.launchers")
