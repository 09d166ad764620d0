/*
 * Defines the lcWorkspaces logging category that the header declares for its includers.
 */
#include "app/workspaces/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcWorkspaces, "plix.workspaces")
