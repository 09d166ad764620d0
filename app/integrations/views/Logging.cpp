/*
 * Defines the logging category under which these views write their messages.
 */
#include "app/integrations/views/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcIntegrationsViews, "plix.integrations.views")
