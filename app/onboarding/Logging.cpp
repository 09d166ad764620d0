/*
 * Names the log category the set-up code writes its messages under.
 */
#include "app/onboarding/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcOnboarding, "plix.onboarding")
