/*
 * Defines the one lcNewsite category object that Logging.h declares.
 */
#include "app/newsite/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcNewsite, "plix.newsite")
