#include "app/helperclient/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcHelperclient, "plix.helperclient")
