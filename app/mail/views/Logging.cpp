/*
 * Defines the category lcMailViews once, for all that include the header.
 */
#include "app/mail/views/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcMailViews, "plix.mail.views")
