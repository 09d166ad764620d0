#include "app/studio/host/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcStudioHost, "plix.studio.host")
