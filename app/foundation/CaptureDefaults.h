/*
 * Ties each switch's key and default to the PlixConfig member that holds it, so one loop over the
 * table can serve every switch listed, reaching the member as config.*field.
 */
#pragma once
// Defaults of the capture switches; watchViaCLI is not among them.
#include <array>
#include <utility>

#include "app/foundation/PlixConfig.h"

namespace plix {

struct CaptureDefault {
    const char* key;
    bool value;
    bool PlixConfig::*field;
};

inline const std::array<CaptureDefault, 7>& captureDefaults() {
    // Keep the size equal to the rows: with fewer, the last entries would hold a null key and a
    // null member pointer.
    static const std::array<CaptureDefault, 7> table{{
        {"watchDumps", true, &PlixConfig::watchDumps},
        {"watchQueries", true, &PlixConfig::watchQueries},
        {"watchEvents", true, &PlixConfig::watchEvents},
        {"watchHttpClient", true, &PlixConfig::watchHttpClient},
        {"watchLogs", true, &PlixConfig::watchLogs},
        {"watchCache", true, &PlixConfig::watchCache},
        {"watchViews", false, &PlixConfig::watchViews},
    }};
    return table;
}

}  // namespace plix
