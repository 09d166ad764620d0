/*
 * Defines the logging category that the header declares, for this folder's messages.
 */
#include "app/sites/inspector/workspaces/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcSitesInspectorWorkspaces, "plix.sites.inspector.workspaces")
