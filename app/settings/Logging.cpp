/*
 * Defines the settings log category that the header declares.
 */
#include "app/settings/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcSettings, "plix.settings")
