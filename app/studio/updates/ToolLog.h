#pragma once
// The text of the tool updater's errors in its log lines.
#include <QString>

#include "app/studio/updates/ToolArchive.h"

namespace plix::updates {

inline QString describe(const ToolError& error) {
    return error.code ? QStringLiteral("%1 error %2: %3").arg(error.domain).arg(error.code).arg(error.description)
                      : error.description;
}

}  // namespace plix::updates
