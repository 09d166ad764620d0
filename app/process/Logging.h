#pragma once
// The log lines of this room, category plix.process.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcProcess)
