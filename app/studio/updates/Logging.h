#pragma once
// The log lines of this room, category plix.studio.updates.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcStudioUpdates)
