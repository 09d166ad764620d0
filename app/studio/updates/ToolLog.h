#pragma once
// The tool updater's log lines on standard output, and the text of its errors in them.
#include <QString>

#include "app/base/ResourceFiles.h"
#include "app/studio/updates/ToolArchive.h"

namespace plix::updates {

inline void toolLog(const QString& line) { printLine(QStringLiteral("[ToolUpdater] ") + line); }

inline QString describe(const ToolError& error) {
    return error.code ? QStringLiteral("%1 error %2: %3").arg(error.domain).arg(error.code).arg(error.description)
                      : error.description;
}

}  // namespace plix::updates
