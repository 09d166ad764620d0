/*
 * Defines the lcPhpViews logging category, named plix.php.views for log filtering.
 */
#include "app/php/views/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcPhpViews, "plix.php.views")
