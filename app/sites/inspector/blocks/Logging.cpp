/*
 * Defines the logging category plix.sites.inspector.blocks through the PLIX_LOGGING_CATEGORY
 * macro.
 */
#include "app/sites/inspector/blocks/Logging.h"

#include "app/base/LogOutput.h"

PLIX_LOGGING_CATEGORY(lcSitesInspectorBlocks, "plix.sites.inspector.blocks")
