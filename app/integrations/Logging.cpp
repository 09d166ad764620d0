#include "app/integrations/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcIntegrations, "plix.integrations")
