#pragma once
// The log lines of this room, category plix.studio.handlers.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcStudioHandlers)
