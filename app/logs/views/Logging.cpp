/*
 * Defines the category lcLogsViews, under which these views write their log lines.
 */
#include "app/logs/views/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcLogsViews, "plix.logs.views")
