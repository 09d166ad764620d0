/*
 * Defines the logging category that the header declares for use elsewhere.
 */
#include "app/onboarding/pieces/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcOnboardingPieces, "plix.onboarding.pieces")
