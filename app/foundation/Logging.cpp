/*
 * Gives the category declared in the header its single definition.
 */
#include "app/foundation/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcFoundation, "plix.foundation")
