#pragma once
// The log lines of this room, category plix.services.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcServices)
