/*
 * Defines the one logging category object behind the header's declaration.
 */
#include "app/php/records/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcPhpRecords, "plix.php.records")
