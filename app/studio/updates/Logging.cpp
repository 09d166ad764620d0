/*
 * Defines the category that the updater's log lines are written under.
 */
#include "app/studio/updates/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcStudioUpdates, "plix.studio.updates")
