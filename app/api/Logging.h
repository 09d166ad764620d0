#pragma once
// The log lines of this room, category plix.api.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcApi)
