#include "app/studio/session/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcStudioSession, "plix.studio.session")
