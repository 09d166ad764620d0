/*
 * Defines the logging category for the What's New pages.
 */
#include "app/onboarding/whatsnew/pages/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcOnboardingWhatsnewPages, "plix.onboarding.whatsnew.pages")
