/*
 * Defines the logging category for the window's shown, raised and closed lines.
 */
#include "app/onboarding/whatsnew/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcOnboardingWhatsnew, "plix.onboarding.whatsnew")
