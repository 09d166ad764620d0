#pragma once
// The helper's log: one plain line per message on standard error (the system log here); the text is never
// used as a format.
#include <QString>

#include <functional>

namespace plix::helper {

void helperLog(const QString& line);

// Tests read the log through a sink; an empty sink restores standard error.
void setHelperLogSink(std::function<void(const QString&)> sink);

}  // namespace plix::helper
