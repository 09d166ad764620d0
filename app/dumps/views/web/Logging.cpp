/*
 * Defines the logging category that the views in this folder write to.
 */
#include "app/dumps/views/web/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcDumpsViewsWeb, "plix.dumps.views.web")
