#pragma once
// The log lines of this room, category plix.logs.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcLogs)
