#pragma once
// The log lines of this room, category plix.logs.views.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcLogsViews)
