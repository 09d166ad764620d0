/*
 * Defines the log category that the onboarding flow writes to.
 */
#include "app/onboarding/flow/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcOnboardingFlow, "plix.onboarding.flow")
