/*
 * Sets up the logging category lcDumpsViews under the name plix.dumps.views.
 */
#include "app/dumps/views/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcDumpsViews, "plix.dumps.views")
